// The formula language: compiles a formula text over a list of named variables into a
// postfix program of token codes, holds the programs in numbered slots, and evaluates them
// for one set of variable values or for many points at once.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

constexpr std::size_t FORMULA_LEN = 8192;      // formula texts handed between modules
constexpr std::size_t PARSER_TEXT_LEN = 10023;  // longest recorded message
constexpr std::size_t ERROR_TEXT_LEN = 255;     // the callers' copies of parser_error

// Token codes of a program.
constexpr std::int32_t TOKEN_NUMBER = 10;
constexpr std::int32_t TOKEN_BRACKET = 11;  // the tokenizer's only
constexpr std::int32_t TOKEN_UNKNOWN = 12;
constexpr std::int32_t TOKEN_COMMA = 13;
constexpr std::int32_t TOKEN_END = 14;  // also fills the positions after the program
constexpr std::int32_t TOKEN_VARIABLE = 1000;  // + the variable's number, from 1
constexpr std::int32_t TOKEN_VARIABLE_LAST = 9999;

// Operators, code 500 + row of the operator table.
enum operator_code : std::int32_t {
  OP_NE = 500, OP_EQEQ, OP_GE, OP_GE2, OP_LE, OP_LE2, OP_EQ, OP_GT, OP_LT,
  OP_POW2, OP_POW, OP_MUL, OP_DIV, OP_ADD, OP_SUB
};

// Functions, code 100 + row of the function table.
enum function_code : std::int32_t {
  FN_ANINT = 100, FN_LOG10, FN_SQRT, FN_ACOS, FN_ASIN, FN_ATAN, FN_COSH, FN_SINH, FN_TANH, FN_AINT,
  FN_COS, FN_SIN, FN_TAN, FN_EXP, FN_LOG, FN_ABS, FN_DELTA, FN_STEP, FN_HAT,
  FN_MAX, FN_MIN,
  FN_BESJ0, FN_BESJ1, FN_BESJN, FN_BESY0, FN_BESY1, FN_BESYN, FN_LOGN,
  FN_ERF, FN_ERFC, FN_LGAMMA, FN_GAMMA, FN_CSCH, FN_SECH, FN_COTH, FN_IF, FN_GAUSS, FN_SINC,
  FN_BESI0, FN_BESI1, FN_BESK0, FN_BESK1, FN_IERFC, FN_BESIN, FN_BESKN, FN_CBRT,
  FN_FRESC, FN_FRESS, FN_EXPI, FN_SINI, FN_COSI, FN_LOGI, FN_IERF, FN_ELLE, FN_ELLK, FN_IELLE, FN_IELLF,
  FN_RAND, FN_FLOOR, FN_CEILING, FN_HATSMTH, FN_SAW, FN_ATAN2
};

struct function_row {
  std::string_view func_name;  // with its opening parenthesis
  std::int32_t func_arg_count = 1;
};
extern const std::array<function_row, 63> function_table;

struct operator_row {
  std::string_view op_text;
  std::int32_t op_precedence = 0;
};
extern const std::array<operator_row, 15> operator_table;

// One compiled formula: positions 1..n of the program in evaluation order, code 14 after
// them, and always in the last position.
struct parsed_function {
  bool in_use = false;
  std::vector<std::int32_t> token_code;  // position p at index p - 1
  std::vector<double> token_value;       // numbers; a variable's uncertainty
  // The tally of a command's own formula, kept by the evaluators once tally_refusals has
  // begun it: the points evaluated, those where an operation was refused and its stand-in
  // value taken, and the first refusal's message.
  bool tally = false;
  std::string text;  // as the command names it
  std::int64_t points = 0, refused_points = 0;
  std::string first_refusal;
};

struct fn_slots_t {
  bool created = false;
  std::vector<parsed_function> slot;  // slot number k at index k - 1
};
extern fn_slots_t fn_slots;

// "OK", or the first error recorded since an entry point last reset it.
extern std::string parser_error;

// Records message when parser_error reads "OK" and the message is not blank.
void S_SETERROR(std::string_view message);
// The text without blanks, A-Z turned into a-z.
std::string F_CLEAN(std::string_view text);
// The number of names in a blank-separated list.
std::int32_t F_NUMBERVARS(std::string_view list);

// Compiles text for the blank-separated variable list (names, each optionally followed by
// its uncertainty in square brackets). fn_id is 0 when the list was in error. With
// error_text, a compilation error is also copied there and printed in the error box, and a
// formula that compiled without a character of no formula that ended one of its texts (the
// formula or a bracket's inside: "3#", "(2$)*x") says so in one warning line.
void S_CREATEFN(std::string_view text, std::string_view variable_list, std::int32_t& fn_id,
                std::string* error_text = nullptr);
void S_DESTROYFN(std::int32_t fn_id);
// Begins the tally of a command's formula, named by its text in the warning.
void tally_refusals(std::int32_t fn_id, std::string_view text);
// Frees a command's formula; when its tally holds refused points it first says once, as a
// warning, at how many of the points evaluated and with the first refusal's message.
void release_tallied_formula(std::int32_t fn_id);
// The slot of fn_id when it is in use, else nullptr; creates the table on first use.
const parsed_function* find_fn_slot(std::int32_t fn_id);

// Runs a program from position + 1 to its end token; values in the order of the variable
// list. Increments, when not empty, are the uncertainty estimate's displacements.
void S_EVALUATE_REAL(const parsed_function& program, std::int32_t& position, std::span<const double> values,
                     double& result, std::span<double> increments = {});
void S_EVALUATEFN_REAL(std::int32_t fn_id, std::span<const double> values, double& result,
                       std::string* error_text = nullptr);

// The same at many points: values holds nrows variable values per point, point after
// point; result holds one value per point.
void S_EVALUATE_ARRAY(const parsed_function& program, std::int32_t& position, std::span<const double> values,
                      std::int64_t nrows, std::span<double> result, std::span<double> increments = {});
void S_EVALUATEFN_ARRAY(std::int32_t fn_id, std::span<const double> values, std::int64_t nrows,
                        std::span<double> result, std::string* error_text = nullptr);

// Uncertainty of a formula's value from the uncertainties given with its variables.
void S_EVALUATEERR(std::int32_t fn_id, std::span<const double> values, double& uncertainty,
                   std::string* error_text = nullptr);
void S_VARIABLEERR(const parsed_function& program, double& change, std::span<const double> values, double factor,
                   std::int32_t i);
void S_ERRPRECISION(double& v);

// The ten-line box of "#" in which the language reports an error in a formula.
void say_function_error_box(std::string_view message);

}  // namespace trelk

// The formula compiler and the slot table. The compiler is a tokenizer of atoms and a
// recursive-descent parser that climbs operator precedences, emitting each operand as soon
// as it is read and each operator or function after its operands.
#include "expr/math_parser.hpp"

#include <algorithm>
#include <climits>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"

namespace trelk {

const std::array<function_row, 63> function_table = {{
    {"anint(", 1},  {"log10(", 1},  {"sqrt(", 1},   {"acos(", 1},    {"asin(", 1},   {"atan(", 1},
    {"cosh(", 1},   {"sinh(", 1},   {"tanh(", 1},   {"aint(", 1},    {"cos(", 1},    {"sin(", 1},
    {"tan(", 1},    {"exp(", 1},    {"log(", 1},    {"abs(", 1},     {"delta(", 1},  {"step(", 1},
    {"hat(", 1},    {"max(", 2},    {"min(", 2},    {"besj0(", 1},   {"besj1(", 1},  {"besjn(", 2},
    {"besy0(", 1},  {"besy1(", 1},  {"besyn(", 2},  {"logn(", 2},    {"erf(", 1},    {"erfc(", 1},
    {"lgamma(", 1}, {"gamma(", 1},  {"csch(", 1},   {"sech(", 1},    {"coth(", 1},   {"if(", 3},
    {"gauss(", 1},  {"sinc(", 1},   {"besi0(", 1},  {"besi1(", 1},   {"besk0(", 1},  {"besk1(", 1},
    {"ierfc(", 1},  {"besin(", 2},  {"beskn(", 2},  {"cbrt(", 1},    {"fresc(", 1},  {"fress(", 1},
    {"expi(", 1},   {"sini(", 1},   {"cosi(", 1},   {"logi(", 1},    {"ierf(", 1},   {"elle(", 1},
    {"ellk(", 1},   {"ielle(", 2},  {"iellf(", 2},  {"rand(", 1},    {"floor(", 1},  {"ceiling(", 1},
    {"hatsmth(", 2}, {"saw(", 1},   {"atan2(", 2},
}};

const std::array<operator_row, 15> operator_table = {{
    {"!=", 10}, {"==", 10}, {">=", 10}, {"=>", 10}, {"<=", 10}, {"=<", 10}, {"=", 10}, {">", 10},
    {"<", 10}, {"**", 10000}, {"^", 10000}, {"*", 1000}, {"/", 1000}, {"+", 100}, {"-", 100},
}};

fn_slots_t fn_slots;
std::string parser_error = "OK";

namespace {

constexpr std::int32_t PRECEDENCE_ATOM = INT32_MAX;  // numbers, names and brackets
constexpr std::size_t INITIAL_CAPACITY = 10;
constexpr std::size_t INITIAL_SLOTS = 10;
constexpr std::size_t SLOT_GROWTH = 11;

// The variables of the compilation in progress.
struct variable_table_t {
  std::vector<std::string> var_name;  // lower case
  std::vector<double> var_uncert;     // 0 when none was given
};
variable_table_t variable_table;

// The characters of no formula that ended a text (the whole formula or a bracket's inside)
// in the compilation in progress, at their places in the cleaned text: each is left out, and
// a reader that meets it twice (a peek, then the read) counts it once.
std::vector<const char*> left_out;

struct atom {
  std::int32_t code = TOKEN_UNKNOWN;
  double value = 0.0;
  std::int32_t precedence = PRECEDENCE_ATOM;
};

bool is_operator(std::int32_t c) { return c >= OP_NE && c <= OP_SUB; }
bool is_comparison(std::int32_t c) { return c >= OP_NE && c <= OP_LT; }
bool is_function(std::int32_t c) { return c >= FN_ANINT && c <= FN_ATAN2; }
bool is_sign(std::int32_t c) { return c == OP_ADD || c == OP_SUB; }
// A sign after a comma or a comparison is unary.
bool unary_after(std::int32_t c) { return c == TOKEN_COMMA || is_comparison(c); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void record(std::string_view prefix, std::string_view rest) {
  if (parser_error != "OK") return;  // only the first error counts; spare the concatenation
  std::string m(prefix);
  m.append(rest);
  S_SETERROR(m);
}

void S_FUNCPUSH(parsed_function& program, std::int32_t& n, std::int32_t code, double value) {
  ++n;
  const auto pos = static_cast<std::size_t>(n);
  if (pos >= program.token_code.size()) {
    // Grow with room to spare; the last position keeps the end code.
    program.token_code.resize(pos + 5, TOKEN_END);
    program.token_value.resize(pos + 5, 0.0);
  }
  program.token_code[pos - 1] = code;
  program.token_value[pos - 1] = value;
}

// Reads a number: digits, points up to the exponent letter, one exponent letter (d or e)
// and a sign directly after it.
atom S_READNUMBER(std::string_view& text) {
  std::size_t i = 0;
  bool exponent = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) continue;
    if (c == '.' && !exponent) continue;
    if ((c == 'd' || c == 'D' || c == 'e' || c == 'E') && !exponent) {
      exponent = true;
      continue;
    }
    if ((c == '+' || c == '-') && i > 0 && exponent &&
        (text[i - 1] == 'd' || text[i - 1] == 'D' || text[i - 1] == 'e' || text[i - 1] == 'E'))
      continue;
    break;
  }
  atom a;
  a.code = TOKEN_NUMBER;
  const std::string_view digits = text.substr(0, i);
  if (!read_real(digits, a.value)) {
    record("Not a valid number: ", digits);
    a.value = 0.0;
  }
  text.remove_prefix(i);
  return a;
}

atom S_READTEXT(std::string_view& text) {
  atom a;
  for (std::size_t r = 0; r < function_table.size(); ++r) {
    const std::string_view name = function_table[r].func_name;
    if (text.size() > name.size() && text.substr(0, name.size()) == name) {
      a.code = FN_ANINT + static_cast<std::int32_t>(r);
      text.remove_prefix(name.size() - 1);  // the parenthesis stays as the next atom
      return a;
    }
  }
  // The longest variable name that begins the text; of equal lengths the first.
  std::size_t best = 0, best_len = 0;
  for (std::size_t i = 0; i < variable_table.var_name.size(); ++i) {
    const std::string& v = variable_table.var_name[i];
    if (v.size() > best_len && text.substr(0, v.size()) == v) {
      best = i + 1;
      best_len = v.size();
    }
  }
  if (best > 0) {
    a.code = TOKEN_VARIABLE + static_cast<std::int32_t>(best);
    a.value = variable_table.var_uncert[best - 1];
    text.remove_prefix(best_len);
    return a;
  }
  record("Unknown text: ", text);
  text = {};
  return a;
}

atom S_READOPERATOR(std::string_view& text) {
  atom a;
  std::size_t best = operator_table.size(), best_len = 0;
  for (std::size_t r = 0; r < operator_table.size(); ++r) {
    const std::string_view op = operator_table[r].op_text;
    if (op.size() > best_len && text.substr(0, op.size()) == op) {
      best = r;
      best_len = op.size();
    }
  }
  if (best == operator_table.size()) {
    record("Unknown operator: ", text);
    text = {};
    return a;
  }
  a.code = OP_NE + static_cast<std::int32_t>(best);
  a.precedence = operator_table[best].op_precedence;
  text.remove_prefix(best_len);
  return a;
}

// Consumes a bracketed group and returns its inside; the three kinds of bracket are counted
// apart, and the group ends where the count of its own kind returns to zero.
std::string_view S_READBRACKET(std::string_view& text) {
  const char open = text[0];
  int round = 0, square = 0, curly = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '(': ++round; break;
      case ')': --round; break;
      case '[': ++square; break;
      case ']': --square; break;
      case '{': ++curly; break;
      case '}': --curly; break;
      default: break;
    }
    const int own = open == '(' ? round : (open == '[' ? square : curly);
    if (own == 0) {
      close = i;
      break;
    }
  }
  const std::string_view inner =
      close == std::string_view::npos ? text.substr(1) : text.substr(1, close - 1);
  if (round != 0 || square != 0 || curly != 0) {
    record("Unbalanced brackets: ", text);
    text = {};
  } else if (inner.empty()) {
    record("Empty brackets encountered: ", text);
    text = {};
  } else {
    text.remove_prefix(close + 1);
  }
  return inner;
}

atom S_GETNEXTATOM(std::string_view& text) {
  atom a;
  if (text.empty()) {
    a.code = TOKEN_END;
    return a;
  }
  const char c = text[0];
  if (is_digit(c) || c == '.') return S_READNUMBER(text);
  switch (c) {
    case '+': case '-': case '/': case '*': case '^': case '>': case '!': case '<': case '=':
      return S_READOPERATOR(text);
    case '(': case '[': case '{':
      a.code = TOKEN_BRACKET;  // left for S_READBRACKET
      return a;
    case ',':
      a.code = TOKEN_COMMA;
      a.precedence = 0;
      text.remove_prefix(1);
      return a;
    default: break;
  }
  if (is_letter(c)) return S_READTEXT(text);
  a.code = TOKEN_END;
  // A closing bracket that opened no group: every group is consumed whole by S_READBRACKET.
  if (c == ')' || c == ']' || c == '}') {
    record("Unbalanced brackets: ", text);
    text = {};
    return a;
  }
  // A single character of no formula at the end of a text ends it: it is left out, and the
  // compilation says so. One with more text after it is an error.
  if (text.size() > 1)
    record("Unknown input: ", text);
  else if (std::find(left_out.begin(), left_out.end(), text.data()) == left_out.end())
    left_out.push_back(text.data());
  text = {};
  return a;
}

// Reads a copy: nothing is consumed (an error in the atom is recorded already here).
atom S_PEEKNEXTATOM(std::string_view text) { return S_GETNEXTATOM(text); }

void S_CHECKOPERATIONS(std::string_view text, std::int32_t previous, std::int32_t next) {
  if ((is_comparison(previous) && next >= OP_NE && next <= OP_DIV) ||
      (previous >= OP_POW2 && previous <= OP_SUB && is_operator(next)))
    record("Operator following operator: ", text);
  else if (is_operator(previous) && next == TOKEN_END)
    S_SETERROR("Premature end of function");
}

// A sign may open an operand; any other operator needs one before it, and at the start of a
// formula, of a bracket's inside or of a function argument there is none.
void check_operand_before(std::string_view text, std::int32_t next) {
  if (is_operator(next) && !is_sign(next)) record("Operator without an operand before it: ", text);
}

void S_CHECKCOMPONENTS(std::int32_t nargs, std::int32_t code) {
  const function_row& f = function_table[static_cast<std::size_t>(code - FN_ANINT)];
  if (nargs != f.func_arg_count) record("Incorrect components for: ", f.func_name);
}

void S_PARSEFN(std::string_view& text, parsed_function& program, std::int32_t& n, std::int32_t& nargs);

void S_PARSEATOM(std::string_view& text, parsed_function& program, std::int32_t& n, const atom& a,
                 std::int32_t& nargs);

// Consumes the bracketed group at the front of text and compiles its inside; a comma at the
// inside's own level adds to nargs.
void S_PARSEGROUP(std::string_view& text, parsed_function& program, std::int32_t& n, std::int32_t& nargs) {
  std::string_view inner = S_READBRACKET(text);
  S_PARSEFN(inner, program, n, nargs);
}

// Reads and emits the right-hand operand of the operator (or comma) of the given code.
void S_PARSEBLOCK(std::int32_t code, std::string_view& text, parsed_function& program, std::int32_t& n,
                  std::int32_t precedence, std::int32_t& nargs) {
  atom next = S_PEEKNEXTATOM(text);
  S_CHECKOPERATIONS(text, code, next.code);
  if (code == TOKEN_COMMA) check_operand_before(text, next.code);
  if (is_sign(next.code) && unary_after(code)) S_FUNCPUSH(program, n, TOKEN_NUMBER, 0.0);
  while (next.precedence > precedence && next.code != TOKEN_END) {
    const atom a = S_GETNEXTATOM(text);
    S_PARSEATOM(text, program, n, a, nargs);
    next = S_PEEKNEXTATOM(text);
  }
}

void S_PARSEATOM(std::string_view& text, parsed_function& program, std::int32_t& n, const atom& a,
                 std::int32_t& nargs) {
  if (a.code == TOKEN_NUMBER || (a.code >= TOKEN_VARIABLE && a.code <= TOKEN_VARIABLE_LAST)) {
    S_FUNCPUSH(program, n, a.code, a.value);
  } else if (a.code == TOKEN_COMMA) {
    S_PARSEBLOCK(TOKEN_COMMA, text, program, n, 0, nargs);
    ++nargs;
  } else if (a.code == TOKEN_BRACKET) {
    // A plain bracket groups one operand: a comma in it separates nothing. Only a function's
    // own bracket takes its commas (below).
    const std::string_view group = text;
    std::int32_t commas = 0;
    S_PARSEGROUP(text, program, n, commas);
    if (commas != 0) record("Comma outside a function: ", group.substr(0, group.size() - text.size()));
  } else if (is_operator(a.code)) {
    S_PARSEBLOCK(a.code, text, program, n, a.precedence, nargs);
    S_FUNCPUSH(program, n, a.code, 0.0);
  } else if (is_function(a.code)) {
    S_GETNEXTATOM(text);  // the opening parenthesis, which S_READTEXT left in the text
    std::int32_t args = 1;
    S_PARSEGROUP(text, program, n, args);
    S_CHECKCOMPONENTS(args, a.code);
    S_FUNCPUSH(program, n, a.code, 0.0);
  }
}

void S_PARSEFN(std::string_view& text, parsed_function& program, std::int32_t& n, std::int32_t& nargs) {
  const std::string_view start = text;
  atom a = S_GETNEXTATOM(text);
  // A text that is nothing but a character of no formula leaves no formula.
  if (a.code == TOKEN_END && !start.empty()) record("Unknown input: ", start);
  check_operand_before(start, a.code);
  if (is_sign(a.code)) S_FUNCPUSH(program, n, TOKEN_NUMBER, 0.0);  // a leading sign is unary
  while (a.code != TOKEN_END) {
    S_PARSEATOM(text, program, n, a, nargs);
    a = S_GETNEXTATOM(text);
  }
}

// The checks of the text let through what is whole only as a program: each operator and
// function finds its operands, and one value is left at the end. Two operands in a row (2x,
// (a)(b)) leave two values, an empty argument (max(,u), if(c,1,)) starves its function, and an
// empty operand after an operator (max(1+,2)) starves the operator; a comma outside a
// function's brackets (u,v) separates nothing. A blank formula, the empty program, is 0.
void check_program(const parsed_function& program, std::int32_t n, std::int32_t top_commas, std::string_view text) {
  if (parser_error != "OK") return;
  if (top_commas != 0) {
    record("Comma outside a function: ", text);
    return;
  }
  std::int32_t depth = 0;
  for (std::size_t p = 0; p < static_cast<std::size_t>(n); ++p) {
    const std::int32_t c = program.token_code[p];
    if (c == TOKEN_NUMBER || (c >= TOKEN_VARIABLE && c <= TOKEN_VARIABLE_LAST)) {
      ++depth;
      continue;
    }
    if (is_operator(c)) {
      if (depth < 2) {
        record("Operator without an operand after it: ", operator_table[static_cast<std::size_t>(c - OP_NE)].op_text);
        return;
      }
      --depth;
    } else if (is_function(c)) {
      const function_row& f = function_table[static_cast<std::size_t>(c - FN_ANINT)];
      if (depth < f.func_arg_count) {
        record("Empty argument of: ", f.func_name);
        return;
      }
      depth -= f.func_arg_count - 1;
    }
  }
  if (depth > 1) record("Two operands without an operator between them: ", text);
}

void S_READVARERROR(std::string_view spec, double& uncertainty) {
  uncertainty = 0.0;
  const std::string s = trim(spec);
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') {
    record("Not a correct error: ", s);
    return;
  }
  std::string_view inside = std::string_view(s).substr(1, s.size() - 2);
  if (inside.empty() || !(is_digit(inside[0]) || inside[0] == '.')) {
    record("Not correct error format: ", inside);
    return;
  }
  uncertainty = S_READNUMBER(inside).value;
  if (!trim(inside).empty()) record("Not correct error format: ", inside);
}

std::vector<std::string> split_blanks(std::string_view list) {
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    const std::size_t b = i;
    while (i < list.size() && list[i] != ' ') ++i;
    if (i > b) items.emplace_back(list.substr(b, i - b));
  }
  return items;
}

void S_ALLOCATEVARIABLES(std::string_view list) {
  variable_table = variable_table_t{};
  // The table is sized once, for the names the list holds.
  const auto nvars = static_cast<std::size_t>(F_NUMBERVARS(list));
  variable_table.var_name.reserve(nvars);
  variable_table.var_uncert.reserve(nvars);
  for (std::string item : split_blanks(list)) {
    LOCASE(item);
    const std::size_t bracket = item.find('[');
    double u = 0.0;
    if (bracket != std::string::npos) S_READVARERROR(std::string_view(item).substr(bracket), u);
    // An empty name would match everywhere without consuming anything: it matches nothing.
    variable_table.var_name.push_back(item.substr(0, bracket));
    variable_table.var_uncert.push_back(u);
  }
}

void S_DEALLOCATEVARIABLES() { variable_table = variable_table_t{}; }

void create_slots() {
  if (fn_slots.created) return;
  fn_slots.slot.assign(INITIAL_SLOTS, parsed_function{});
  fn_slots.created = true;
}

std::string cut_to(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

// The one warning of a formula that compiled without the characters of no formula that ended
// its texts: the value is the formula's without them.
void say_left_out(std::string_view text, const std::vector<std::string>& characters) {
  std::string named;
  for (std::size_t i = 0; i < characters.size(); ++i)
    named += (i == 0 ? "" : i + 1 == characters.size() ? " and " : ", ") + in_quotes(characters[i]);
  const bool one = characters.size() == 1;
  say("     WARNING: the function " + in_quotes(text) + " holds " + named + (one ? ", which is" : ", which are") +
      " not part of a formula; " + (one ? "it is" : "they are") + " left out.");
}

}  // namespace

void S_SETERROR(std::string_view message) {
  if (parser_error != "OK") return;
  std::size_t n = message.size();
  while (n > 0 && message[n - 1] == ' ') --n;
  if (n == 0) return;
  // Assigned into the text's own storage: recording an error during evaluation allocates
  // nothing once the text has held a message that long.
  parser_error.assign(message.substr(0, std::min(n, PARSER_TEXT_LEN)));
}

std::string F_CLEAN(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ') continue;
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::int32_t F_NUMBERVARS(std::string_view list) { return static_cast<std::int32_t>(split_blanks(list).size()); }

void say_function_error_box(std::string_view message) {
  // A formula in error refuses the command or statement that gave it.
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  say("");
  say("     ###########  ERROR! Function parser returned the following error:  ###########");
  say("     #");
  say(std::string("     #  ") + std::string(message));
  say("     #");
  say("     #  It is strongly recommended that this input function");
  say("     #  be corrected, as it may return incorrect results.");
  say("     #");
  say("     ##############################################################################");
  say("");
}

void S_CREATEFN(std::string_view text, std::string_view variable_list, std::int32_t& fn_id, std::string* error_text) {
  std::vector<std::string> characters;  // those left out, in the order of the text
  fn_id = 0;
  parser_error = "OK";
  create_slots();
  const bool has_list = !trim(variable_list).empty();
  if (has_list) S_ALLOCATEVARIABLES(variable_list);
  if (parser_error == "OK") {
    std::size_t k = 0;
    while (k < fn_slots.slot.size() && fn_slots.slot[k].in_use) ++k;
    if (k == fn_slots.slot.size()) fn_slots.slot.resize(fn_slots.slot.size() + SLOT_GROWTH);
    fn_id = static_cast<std::int32_t>(k + 1);
    parsed_function& program = fn_slots.slot[k];
    program.in_use = true;
    program.token_code.assign(INITIAL_CAPACITY, TOKEN_END);
    program.token_value.assign(INITIAL_CAPACITY, 0.0);
    const std::string clean = F_CLEAN(text);
    std::string_view rest = clean;
    std::int32_t n = 0, nargs = 0;
    left_out.clear();
    S_PARSEFN(rest, program, n, nargs);
    check_program(program, n, nargs, clean);
    for (const char* c : left_out) characters.emplace_back(1, *c);
    left_out.clear();
  }
  if (has_list) S_DEALLOCATEVARIABLES();
  if (error_text != nullptr) {
    *error_text = cut_to(parser_error, ERROR_TEXT_LEN);
    if (parser_error != "OK") {
      std::string line(1, '"');
      line += trim_trailing(*error_text);
      line += "\".";
      say_function_error_box(line);
    } else if (!characters.empty()) {
      say_left_out(trim(text), characters);
    }
  }
}

const parsed_function* find_fn_slot(std::int32_t fn_id) {
  create_slots();
  if (fn_id < 1 || static_cast<std::size_t>(fn_id) > fn_slots.slot.size()) return nullptr;
  const parsed_function& p = fn_slots.slot[static_cast<std::size_t>(fn_id) - 1];
  return p.in_use ? &p : nullptr;
}

void tally_refusals(std::int32_t fn_id, std::string_view text) {
  if (find_fn_slot(fn_id) == nullptr) return;
  parsed_function& f = fn_slots.slot[static_cast<std::size_t>(fn_id) - 1];
  f.tally = true;
  f.text = trim(text);
  f.points = f.refused_points = 0;
  f.first_refusal.clear();
}

void release_tallied_formula(std::int32_t fn_id) {
  const parsed_function* f = find_fn_slot(fn_id);
  if (f != nullptr && f->tally && f->refused_points > 0)
    say("     WARNING: the function \"" + f->text + "\" could not be evaluated at " + fmt_i(f->refused_points) +
        " of " + fmt_i(f->points) + " points (\"" + f->first_refusal + "\"); a stand-in value was taken there.");
  S_DESTROYFN(fn_id);
}

void S_DESTROYFN(std::int32_t fn_id) {
  if (find_fn_slot(fn_id) != nullptr)
    fn_slots.slot[static_cast<std::size_t>(fn_id) - 1] = parsed_function{};
  else
    S_SETERROR("Function does not exist");
}

}  // namespace trelk

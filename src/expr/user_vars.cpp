#include "expr/user_vars.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"
#include "expr/simplify.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

usrvar_table_t usrvar_table;

namespace {

bool is_delimiter(char c) {
  constexpr std::string_view delimiters = ", ^*/!=+-<>()[]{}";
  return delimiters.find(c) != std::string_view::npos;
}

// Appends directly after the last non-blank character, so the blanks of a text vanish.
void append_piece(std::string& out, std::string_view piece) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out.append(piece);
}

void say_too_long(std::string_view what) {
  say("     Error! Function longer than " + fmt_i(static_cast<std::int64_t>(FORMULA_LEN)) + " characters " +
      std::string(what) + " - function not evaluated.");
}

}  // namespace

std::string INSERT_INTO_FUNCTION_STRING(std::string_view name_in, std::string_view value_in, std::string_view text_in,
                                        bool* fits) {
  if (fits != nullptr) *fits = true;
  const std::string name = trim(name_in), value = trim(value_in), text = trim(text_in);
  const std::size_t len = text.size(), m = name.size();
  std::string out;
  std::size_t i = 0;
  // A blank name occurs nowhere.
  while (m > 0 && i + m <= len) {
    if (text.compare(i, m, name) == 0) {
      const bool whole = (i == 0 || is_delimiter(text[i - 1])) && (i + m >= len || is_delimiter(text[i + m]));
      if (whole) {
        append_piece(out, "(");
        append_piece(out, value);
        append_piece(out, ")");
      } else {
        append_piece(out, name);
      }
      i += m;
    } else {
      append_piece(out, std::string_view(text).substr(i, 1));
      ++i;
    }
  }
  for (; i < len; ++i) append_piece(out, std::string_view(text).substr(i, 1));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > FORMULA_LEN) {
    say_too_long("after inserting user variable \"" + name + "\"");
    if (fits != nullptr) *fits = false;
    return std::string(text_in);
  }
  return out;
}

namespace {

enum class argument_status { ok, too_long, compile_error, evaluation_error };

// The one road of a numeric argument; error_text holds the language's error when the status
// says so.
argument_status evaluate_argument(std::string_view text, double& value, std::string& error_text) {
  value = 0.0;
  std::string work = trim(text);
  if (work.size() > FORMULA_LEN) {
    say_too_long("in a numeric argument");
    return argument_status::too_long;
  }
  // User variables are macros: the last defined is put in first, so that later variables
  // may use earlier ones.
  const auto count = static_cast<std::size_t>(std::max<std::int32_t>(usrvar_table.Nusrvar, 0));
  const std::size_t nvar = std::min({count, usrvar_table.usrvar_name.size(), usrvar_table.usrvar_value.size()});
  for (std::size_t i = nvar; i >= 1; --i) {
    bool fits = true;
    work = INSERT_INTO_FUNCTION_STRING(usrvar_table.usrvar_name[i - 1], usrvar_table.usrvar_value[i - 1], work, &fits);
    if (!fits) return argument_status::too_long;
  }
  work = SIMPLIFY_FUNCTION(work);
  std::int32_t fn_id = 0;
  S_CREATEFN(trim(work), STANDARD_VARIABLES, fn_id, &error_text);
  const bool compiled = (trim(error_text) == "OK");
  const std::array<double, 7> values = {stepping_state.t, 0.0, 0.0, 0.0, 0.0, run_settings.RKV, 0.0};
  std::string evaluation_error;
  S_EVALUATEFN_REAL(fn_id, values, value, &evaluation_error);
  S_DESTROYFN(fn_id);
  if (!compiled) return argument_status::compile_error;
  if (trim(evaluation_error) != "OK") {
    error_text = evaluation_error;
    return argument_status::evaluation_error;
  }
  return argument_status::ok;
}

}  // namespace

std::string function_evaluation_line(std::string_view label, double value) {
  return "     Function evaluation: " + trim(label) + " = " + fmt_g0(value, 15);
}

double CALCULATE_USER_FUNCTION(std::string_view text, std::optional<std::string_view> label) {
  double value = 0.0;
  std::string error_text;
  evaluate_argument(text, value, error_text);
  if (label.has_value()) say(function_evaluation_line(*label, value));
  return value;
}

bool EVALUATE_USER_FUNCTION(std::string_view text, double& value) {
  double v = 0.0;
  std::string error_text;
  switch (evaluate_argument(text, v, error_text)) {
    case argument_status::too_long:
    case argument_status::compile_error:  // S_CREATEFN has shown its box
      return false;
    case argument_status::evaluation_error: {
      std::string line(1, '"');
      line += trim_trailing(error_text);
      say_function_error_box(line + "\".");
      return false;
    }
    case argument_status::ok:
      break;
  }
  if (!std::isfinite(v)) {
    say_function_error_box("\"Result is not a finite number\".");
    return false;
  }
  value = v;
  return true;
}

}  // namespace trelk

#include "command/cli_args.hpp"
#include "command/option_reader.hpp"

#include <algorithm>
#include <cmath>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "expr/user_vars.hpp"

namespace trelk {

void command_report::write() {
  for (const std::string& line : lines) say(line);
  lines.clear();
}

std::string command_word(const command_line_t& cl) { return UCASE(token_text(cl, 1)); }

namespace {

void say_not_actioned(const command_line_t& cl, const std::string& why) {
  say("     Error: " + why + " - " + in_quotes(command_word(cl)) + " not actioned.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
}

}  // namespace

bool have_args(const command_line_t& cl, std::int32_t first, std::span<const std::string_view> names,
               std::string_view what) {
  std::string missing;
  std::int32_t count = 0, k = first;
  for (std::string_view name : names) {
    if (k > cl.Ntokens) {
      if (count > 0) missing.push_back(' ');
      missing.append(name);
      ++count;
    }
    ++k;
  }
  if (count == 0) return true;
  std::string why = std::string(count > 1 ? "missing parameters " : "missing parameter ") + missing;
  if (!what.empty()) why += " after " + in_quotes(what);
  say_not_actioned(cl, why);
  return false;
}

bool arg_real(const command_line_t& cl, std::int32_t k, double& x) {
  if (k < 1 || k > cl.Ntokens) {
    say_not_actioned(cl, "parameter " + fmt_i(k - 1) + " missing");
    return false;
  }
  const std::string_view token = token_text(cl, k);
  if (!EVALUATE_USER_FUNCTION(LCASE(token), x)) {
    say_not_actioned(cl, in_quotes(token) + " is not a valid value");
    return false;
  }
  return true;
}

bool arg_real(const command_line_t& cl, std::int32_t k, double& x, std::string_view label, command_report& report) {
  if (!arg_real(cl, k, x)) return false;
  report.add(function_evaluation_line(label, x));
  return true;
}

bool rounded_integer(const command_line_t& cl, std::int32_t k, double x, std::int32_t& n) {
  const double r = std::round(x);
  if (!(std::fabs(r) <= 2147483647.0)) return false;
  // A count computed from t, which advances by the configuration's single-precision dt, misses
  // its integer by a rounding of that precision: it is whole.
  if (std::fabs(x - r) > 0x1p-23 * std::max(1.0, std::fabs(x)))
    say("     WARNING: " + in_quotes(token_text(cl, k)) + " is not a whole number; it is rounded to " +
        fmt_i(static_cast<std::int32_t>(r)) + ".");
  n = static_cast<std::int32_t>(r);
  return true;
}

bool arg_int(const command_line_t& cl, std::int32_t k, std::int32_t& n) {
  double x = 0.0;
  if (!arg_real(cl, k, x)) return false;
  if (!rounded_integer(cl, k, x, n)) {
    say_not_actioned(cl, in_quotes(token_text(cl, k)) + " = " + fmt_g0(x, 7) + " is not an integer in range");
    return false;
  }
  return true;
}

char option_letter(const command_line_t& cl, std::int32_t i) {
  const std::string_view t = token_text(cl, i);
  if (t.empty() || t[0] != '-') return 0;
  if (t.size() < 2) return ' ';
  const char c = t[1];
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void warn_passed_over(const command_line_t& cl, std::int32_t i) {
  const std::string_view token = token_text(cl, i);
  if (token.empty()) return;
  const std::string what = token[0] == '-' ? " is not an option of " : " is an extra argument of ";
  say("     WARNING: " + in_quotes(token) + what + in_quotes(command_word(cl)) + "; it is ignored.");
}

void warn_passed_over_from(const command_line_t& cl, std::int32_t first) {
  for (std::int32_t i = first; i <= cl.Ntokens; ++i) warn_passed_over(cl, i);
}

bool option_values_present(const command_line_t& cl, std::int32_t i, std::int32_t count) {
  if (i + count <= cl.Ntokens) return true;
  say("     WARNING: option \"" + std::string(token_text(cl, i)) + "\" needs " +
      (count == 1 ? std::string("a value") : fmt_i(count) + " values") + " after it; the option is ignored.");
  return false;
}

bool file_name_at(const command_line_t& cl, std::int32_t k, std::string& name, std::size_t length) {
  const std::string given(token_text(cl, k).substr(0, length));
  if (trim(given).starts_with('-')) {
    say_not_actioned(cl, "the file name " + in_quotes(given) + " begins with \"-\" (an option where none is taken)");
    return false;
  }
  name = given;
  return true;
}

bool file_name_arg(const command_line_t& cl, std::int32_t k, std::string fallback, std::string& name) {
  if (k > cl.Ntokens) {
    name = std::move(fallback);
    return true;
  }
  return file_name_at(cl, k, name);
}

bool file_name_option(const command_line_t& cl, char letter, std::string& name) {
  const char option[] = {letter, 0};
  return read_options(cl, {file_option(option, name)});
}

}  // namespace trelk

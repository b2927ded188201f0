/*
 * Small text helpers: trimming, change of case, number formatting and edits of file names, plus a
 * boxed title for the console. Apart from error messages and the box they work on their arguments
 * alone and keep no state. Trimming removes blanks only, so tabs and line ends stay.
 */
#include "base/text_utils.hpp"

#include "base/console.hpp"
#include "base/format.hpp"

namespace trelk {

namespace {

// Only the 26 unaccented letters change, whatever the locale; other bytes pass through, so UTF-8
// text stays intact.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string trim_trailing(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

std::string trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return trim_trailing(s.substr(b));
}

std::string in_quotes(std::string_view s) {
  std::string q(1, '"');
  q.append(s);
  q.push_back('"');
  return q;
}

std::string LCASE(std::string_view s) {
  std::string r = trim_trailing(s);
  for (char& c : r) c = lower(c);
  return r;
}

std::string UCASE(std::string_view s) {
  std::string r = trim_trailing(s);
  for (char& c : r) c = upper(c);
  return r;
}

// Changes the text in place and keeps its length; LCASE, by contrast, returns a copy without
// trailing blanks.
void LOCASE(std::string& s) {
  for (char& c : s) c = lower(c);
}

void UPCASE(std::string& s) {
  for (char& c : s) c = upper(c);
}

// Looks at the first character only: "7x" passes, "-7" does not.
bool IS_CHAR_NUM(std::string_view c) { return !c.empty() && c[0] >= '0' && c[0] <= '9'; }

// Stores the lowest byte first on any machine: 0x41424344 gives D, C, B, A. No terminating zero is
// added.
void MOVE_CHARS(std::int32_t i, char c[4]) {
  const auto u = static_cast<std::uint32_t>(i);
  for (int k = 0; k < 4; ++k) c[k] = static_cast<char>((u >> (8 * k)) & 0xffu);
}

std::string num_to_str_trimmed(double x, int sigfigs) {
  if (sigfigs < 1) {
    say("     ***** Error in \"num_to_str_no_trailing_zeroes()\" function: \"sigfigs\" argument must be "
        "greater than zero. *****");
    say("");
    sigfigs = 1;  // the nearest meaningful request
  }
  std::string s = fmt_g0(x, sigfigs);
  const std::size_t epos = s.find('E');
  std::string mantissa = s.substr(0, epos);
  const std::string exponent = (epos == std::string::npos) ? std::string() : s.substr(epos);
  // Zeros are dropped only behind a decimal point, so "100" keeps its value. "1.500E+03" becomes
  // "1.5E+03" and "2.000" becomes "2", but with an exponent the point stays: "2.E+05".
  if (mantissa.find('.') != std::string::npos) {
    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
    if (exponent.empty() && !mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + exponent;
}

std::string NUM_TO_STR_NO_TRAILING_ZEROES(double x, int sigfigs) {
  // Uses the same lower limit of 1 as the call below; 6 digits give a field of 18.
  const int width = (sigfigs < 1 ? 1 : sigfigs) + 12;
  return pad_right(num_to_str_trimmed(x, sigfigs), static_cast<std::size_t>(width));
}

// The result is n characters wide in every case: 42 in 5 places gives "00042", a negative value
// gives asterisks and one too long gives X's. Zero has no digits of its own here and comes out as
// all zeros.
std::string INT_TO_STR_LEADING_ZEROS(int n, std::int64_t v) {
  if (n <= 0) return {};
  if (v < 0) return std::string(static_cast<std::size_t>(n), '*');
  int count = 0;
  for (std::int64_t t = v; t > 0; t /= 10) ++count;
  if (count > n) return std::string(static_cast<std::size_t>(n), 'X');
  const std::string digits = (v == 0) ? std::string() : std::to_string(v);
  return std::string(static_cast<std::size_t>(n) - digits.size(), '0') + digits;
}

std::string ADD_STRING_BEFORE_EXTENSION(std::string_view name, std::string_view insert) {
  const std::string n = trim(name);
  // The extension belongs to the last path component: a dot in a folder name is not one.
  const std::size_t slash = n.find_last_of('/');
  const std::size_t from = (slash == std::string::npos) ? 0 : slash + 1;
  std::size_t dot = n.find_last_of('.');
  // Without an extension the insert goes at the end: "_1" turns "out.d/run" into "out.d/run_1",
  // and "out.d/run.plt" into "out.d/run_1.plt".
  if (dot == std::string::npos || dot < from) dot = n.size();
  return trim(n.substr(0, dot)) + trim(insert) + trim(n.substr(dot));
}

void PUT_TEXT_IN_BOX(std::string_view t) {
  const std::string body = trim_trailing(t);
  const std::string dashes(body.size(), '-');
  // The dashes match the trimmed text, and the fixed parts make each line one character shorter
  // than the one above, which gives the box its slanted right edge.
  say("    .-" + dashes + "---.");
  say("   /  " + body + "  /");
  say("   `--" + dashes + "-'");
}

}  // namespace trelk

#include "expr/classify.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/conventions.hpp"
#include "expr/math_parser.hpp"
#include "expr/simplify.hpp"

namespace trelk {

namespace {

// Whether a name of the list stands as a whole name in the formula, read as the compiler
// reads it: without blanks and case. A character of no formula is the compiler's to judge
// (it said so when it compiled the formula); it is passed over, and the names after it count
// as the compiler reads them ("(2#)*x" reads x).
template <std::size_t N>
bool has_name(std::string_view text, const std::array<std::string_view, N>& names) {
  const std::string w = F_CLEAN(text);
  bool found = false;
  for (std::size_t p = 0; p < w.size();) {
    const char ch = w[p];
    if ((ch >= '0' && ch <= '9') || ch == '.') {
      double v = 0.0;
      std::int32_t nchars = 0;
      READNUMBER(std::string_view(w).substr(p), v, nchars);
      p += static_cast<std::size_t>(std::max<std::int32_t>(nchars, 1));
    } else if (ch >= 'a' && ch <= 'z') {
      const std::size_t b = p++;
      while (p < w.size() && ((w[p] >= 'a' && w[p] <= 'z') || w[p] == '_' || (w[p] >= '0' && w[p] <= '9'))) ++p;
      const std::string_view name = std::string_view(w).substr(b, std::min<std::size_t>(p - b, 100));
      for (const std::string_view n : names) found = found || name == n;
    } else {
      ++p;
    }
  }
  return found;
}

}  // namespace

bool ISFUNCSPATIAL(std::string_view text) {
  static constexpr std::array<std::string_view, 5> names = {"x", "y", "z", "sr", "rand"};
  return has_name(text, names);
}

bool ISFUNCTEMPORAL(std::string_view text) {
  static constexpr std::array<std::string_view, 3> names = {"t", "sr", "rand"};
  return has_name(text, names);
}

std::vector<bool> formula_reads(std::int32_t fn_id, std::size_t nvars) {
  const parsed_function* f = find_fn_slot(fn_id);
  if (f == nullptr) return std::vector<bool>(nvars, true);
  std::vector<bool> reads(nvars, false);
  for (const std::int32_t c : f->token_code)
    if (c > TOKEN_VARIABLE && c <= TOKEN_VARIABLE_LAST && uz(c - TOKEN_VARIABLE) <= nvars)
      reads[uz(c - TOKEN_VARIABLE - 1)] = true;
  return reads;
}

}  // namespace trelk

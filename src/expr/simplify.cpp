// Folding of constant parts of formula texts. The text is cut into components (numbers,
// names, operators, brackets, commas, comparisons); cycles of rewriting rules act on the
// component table until a cycle changes nothing, and the text is rebuilt from the table.
// Every rule keeps the value of the formula as the compiler groups it: operators associate
// to the left, powers bind tightest, then products and quotients, sums, comparisons. A fold
// whose value is not finite is not made: the text has no way to write it, and the
// evaluator has its own rules for division by zero and arguments out of range.
#include "expr/simplify.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"

namespace trelk {

namespace {

enum component_kind : int {
  K_NUMBER = 1,
  K_NAME = 2,
  K_OPERATOR = 3,  // one of + - * / ^
  K_OPEN = 4,
  K_CLOSE = 5,
  K_COMMA = 6,
  K_COMPARISON = 7,  // a run of < = > !
  K_FUNCTION = 10,   // a name followed by an opening bracket
  K_FUNCTION_OPEN = 11,
  K_FUNCTION_CLOSE = 12,
};

struct formula_component {
  int comp_start = 0;  // positions in the working text, from 0
  int comp_end = 0;    // last character
  int comp_kind = 0;
  double comp_value = 0.0;
};

// The working text and its components during one simplification.
struct simplify_state {
  std::string work;
  std::vector<formula_component> c;

  int size() const { return static_cast<int>(c.size()); }
  int kind(int i) const { return (i >= 0 && i < size()) ? c[static_cast<std::size_t>(i)].comp_kind : 0; }
  formula_component& at(int i) { return c[static_cast<std::size_t>(i)]; }
  char chr(int i) const { return work[static_cast<std::size_t>(c[static_cast<std::size_t>(i)].comp_start)]; }
  void set_chr(int i, char ch) { work[static_cast<std::size_t>(c[static_cast<std::size_t>(i)].comp_start)] = ch; }
  std::string_view text(int i) const {
    const formula_component& e = c[static_cast<std::size_t>(i)];
    return std::string_view(work).substr(static_cast<std::size_t>(e.comp_start),
                                         static_cast<std::size_t>(e.comp_end - e.comp_start + 1));
  }
  bool num(int i) const { return kind(i) == K_NUMBER; }
  double value(int i) const { return c[static_cast<std::size_t>(i)].comp_value; }
  bool op(int i, char ch) const { return kind(i) == K_OPERATOR && chr(i) == ch; }
  bool arith(int i) const { return kind(i) == K_OPERATOR; }
  bool sign(int i) const { return op(i, '+') || op(i, '-'); }
  bool opening(int i) const { return kind(i) == K_OPEN || kind(i) == K_FUNCTION_OPEN; }
  bool closing(int i) const { return kind(i) == K_CLOSE || kind(i) == K_FUNCTION_CLOSE; }
  bool comparison(int i) const { return kind(i) == K_COMPARISON; }
  // The last component of an operand: a sign after it is binary.
  bool operand_end(int i) const { return num(i) || kind(i) == K_NAME || closing(i); }
  void erase(int from, int to) { c.erase(c.begin() + from, c.begin() + to); }  // [from, to)
};

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_lower(char ch) { return ch >= 'a' && ch <= 'z'; }
bool is_exponent_letter(char ch) { return ch == 'd' || ch == 'e' || ch == 'D' || ch == 'E'; }

// ---- the rules of a cycle; each returns the number of rewrites it made ----

int fold_powers(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 2 < s.size();) {
    // A number that is itself an exponent (x^2^3 = (x^2)^3) is not folded with the next one.
    if (s.num(i) && s.op(i + 1, '^') && s.num(i + 2) && !s.op(i - 1, '^') &&
        std::isfinite(std::pow(s.value(i), s.value(i + 2)))) {
      s.at(i).comp_value = std::pow(s.value(i), s.value(i + 2));
      s.erase(i + 1, i + 3);
      ++changes;
    } else {
      ++i;
    }
  }
  return changes;
}

int fold_divisions(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 1 < s.size(); ++i) {
    if (!(s.op(i, '/') && s.num(i + 1))) continue;
    if (s.op(i + 2, '^')) break;  // a division further on waits until this power is folded
    if (!std::isfinite(1.0 / s.value(i + 1))) continue;  // x/0 is the evaluator's to judge
    s.at(i + 1).comp_value = 1.0 / s.value(i + 1);
    s.set_chr(i, '*');
    ++changes;
  }
  return changes;
}

int fold_products(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 2 < s.size();) {
    // Not after "/": a/b*c is (a/b)*c, never a/(b*c).
    if (s.num(i) && s.op(i + 1, '*') && s.num(i + 2) && !s.op(i - 1, '^') && !s.op(i - 1, '/') &&
        !s.op(i + 3, '^') && std::isfinite(s.value(i) * s.value(i + 2))) {
      s.at(i).comp_value *= s.value(i + 2);
      s.erase(i + 1, i + 3);
      ++changes;
    } else {
      ++i;
    }
  }
  return changes;
}

int fold_comparisons(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 2 < s.size();) {
    // Not after another comparison: a<b<c is (a<b)<c.
    if (s.num(i) && s.comparison(i + 1) && s.num(i + 2) && !s.arith(i - 1) && !s.comparison(i - 1) &&
        !s.arith(i + 3)) {
      const std::string_view t = s.text(i + 1);
      const double a = s.value(i), b = s.value(i + 2);
      int r = -1;
      if (t == "==" || t == "=") r = a == b;
      else if (t == ">=" || t == "=>") r = a >= b;
      else if (t == "<=" || t == "=<") r = a <= b;
      else if (t == ">") r = a > b;
      else if (t == "<") r = a < b;
      if (r >= 0) {
        s.at(i).comp_value = r;
        s.erase(i + 1, i + 3);
        ++changes;
        continue;
      }
    }
    ++i;
  }
  return changes;
}

int fold_choices(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 3 < s.size(); ++i) {
    if (!(s.kind(i) == K_FUNCTION && s.text(i) == "if" && s.kind(i + 1) == K_FUNCTION_OPEN && s.num(i + 2) &&
          s.kind(i + 3) == K_COMMA))
      continue;
    // The second comma and the closing bracket at the bracket's own depth; exactly three
    // arguments, none empty.
    int comma2 = -1, close = -1, depth = 0;
    for (int j = i + 4; j < s.size() && close < 0; ++j) {
      if (s.opening(j)) {
        ++depth;
      } else if (s.closing(j)) {
        if (depth == 0) close = j;
        --depth;
      } else if (depth == 0 && s.kind(j) == K_COMMA) {
        if (comma2 >= 0) break;
        comma2 = j;
      }
    }
    if (comma2 < 0 || close < 0 || s.kind(close) != K_FUNCTION_CLOSE || comma2 == i + 4 || close == comma2 + 1)
      continue;
    const bool first = !(s.value(i + 2) == 0.0);  // not a number counts as true
    const int from = first ? i + 4 : comma2 + 1, to = first ? comma2 : close;
    std::vector<formula_component> repl;
    repl.push_back(s.at(i + 1));
    repl.back().comp_kind = K_OPEN;
    repl.insert(repl.end(), s.c.begin() + from, s.c.begin() + to);
    repl.push_back(s.at(close));
    repl.back().comp_kind = K_CLOSE;
    s.erase(i, close + 1);
    s.c.insert(s.c.begin() + i, repl.begin(), repl.end());
    ++changes;
  }
  return changes;
}

bool one_number_function(std::string_view name, double x, double& v) {
  if (name == "sqrt") v = std::sqrt(x);
  else if (name == "exp") v = std::exp(x);
  else if (name == "log") v = std::log(x);
  else if (name == "log10") v = std::log10(x);
  else if (name == "sin") v = std::sin(x);
  else if (name == "cos") v = std::cos(x);
  else if (name == "tan") v = std::tan(x);
  else if (name == "asin") v = std::asin(x);  // NaN out of range: left to the evaluator
  else if (name == "acos") v = std::acos(x);
  else if (name == "atan") v = std::atan(x);
  else if (name == "sinh") v = std::sinh(x);
  else if (name == "cosh") v = std::cosh(x);
  else if (name == "tanh") v = std::tanh(x);
  else if (name == "csch") v = 1.0 / std::sinh(x);
  else if (name == "sech") v = 1.0 / std::cosh(x);
  else if (name == "coth") v = 1.0 / std::tanh(x);
  else if (name == "anint") v = std::round(x);
  else if (name == "aint") v = std::trunc(x);
  else if (name == "floor") v = std::floor(x);  // as the evaluator: the true whole number
  else if (name == "ceiling") v = std::ceil(x);
  else if (name == "saw") v = x - std::floor(x);
  else if (name == "abs") v = std::fabs(x);
  else if (name == "delta") v = x == 0.0 ? 1.0 : 0.0;
  else if (name == "step") v = x < 0.0 ? 0.0 : 1.0;
  else if (name == "hat") v = std::fabs(x) <= 0.5 ? 1.0 : 0.0;
  else if (name == "gauss") v = std::exp(-x * x);
  else if (name == "sinc") v = x == 0.0 ? 1.0 : std::sin(x) / x;
  else return false;
  return true;
}

int fold_functions(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 3 < s.size(); ++i) {
    if (!(s.kind(i) == K_FUNCTION && s.kind(i + 1) == K_FUNCTION_OPEN && s.num(i + 2) &&
          s.kind(i + 3) == K_FUNCTION_CLOSE))
      continue;
    double v = 0.0;
    if (!one_number_function(s.text(i), s.value(i + 2), v) || !std::isfinite(v)) continue;
    s.at(i).comp_kind = K_NUMBER;
    s.at(i).comp_value = v;
    s.erase(i + 1, i + 4);
    ++changes;
  }
  return changes;
}

int drop_operand_brackets(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 2 < s.size(); ++i) {
    if (!(s.kind(i) == K_OPEN && (s.num(i + 1) || s.kind(i + 1) == K_NAME) && s.kind(i + 2) == K_CLOSE)) continue;
    // A negative number stays bracketed after an operator and before a power: (-2)^n.
    if (s.num(i + 1) && s.value(i + 1) < 0.0 && (s.arith(i - 1) || s.op(i + 3, '^'))) continue;
    s.erase(i + 2, i + 3);
    s.erase(i, i + 1);
    ++changes;
  }
  return changes;
}

// The closing bracket that matches the opening one at i, or -1.
int matching_close(const simplify_state& s, int i) {
  int depth = 0;
  for (int j = i + 1; j < s.size(); ++j) {
    if (s.opening(j)) {
      ++depth;
    } else if (s.closing(j)) {
      if (depth == 0) return j;
      --depth;
    }
  }
  return -1;
}

int drop_product_brackets(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i < s.size(); ++i) {
    if (s.kind(i) != K_OPEN) continue;
    const int j = matching_close(s, i);
    if (j < 0 || s.kind(j) != K_CLOSE) continue;
    bool product = true;
    int depth = 0;
    for (int k = i + 1; k < j && product; ++k) {
      if (s.opening(k)) ++depth;
      else if (s.closing(k)) --depth;
      else if (depth == 0 && (s.sign(k) || s.comparison(k))) product = false;
    }
    if (!product) continue;
    if (j > i + 1 && (s.op(i - 1, '^') || s.op(i - 1, '/') || s.op(j + 1, '^'))) continue;
    s.erase(j, j + 1);
    s.erase(i, i + 1);
    ++changes;
    --i;
  }
  return changes;
}

int factor_to_front(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 1 < s.size(); ++i) {
    if (!(s.op(i, '*') && s.num(i + 1) && !s.op(i + 2, '^'))) continue;
    // Back to the start of the product, at the depth of the "*".
    int start = 0, depth = 0;
    for (int k = i - 1; k >= 0; --k) {
      if (s.closing(k)) {
        ++depth;
      } else if (s.opening(k)) {
        if (depth == 0) {
          start = k + 1;
          break;
        }
        --depth;
      } else if (depth == 0 && (s.sign(k) || s.kind(k) == K_COMMA || s.comparison(k))) {
        start = k + 1;
        break;
      }
    }
    while (start < i && s.sign(start)) ++start;
    if (start >= i) continue;
    // The number first, then its "*", then the rest of the product.
    std::rotate(s.c.begin() + start, s.c.begin() + i, s.c.begin() + i + 2);
    std::swap(s.at(start), s.at(start + 1));
    ++changes;
    ++i;
  }
  return changes;
}

int drop_unit_factors(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 1 < s.size();) {
    if (s.num(i) && s.value(i) == 1.0 && s.op(i + 1, '*') && !s.op(i - 1, '^') && !s.op(i - 1, '/')) {
      s.erase(i, i + 2);
      ++changes;
    } else {
      ++i;
    }
  }
  return changes;
}

int drop_zero_products(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 1 < s.size(); ++i) {
    if (!(s.num(i) && s.value(i) == 0.0 && s.op(i + 1, '*') && !s.opening(i - 1) && !s.op(i - 1, '^') &&
          !s.op(i - 1, '/') && !s.op(i - 1, '*')))
      continue;
    // The product ends at a sign, comma or comparison of its own depth, or with that depth.
    int end = s.size(), depth = 0;
    for (int j = i + 2; j < s.size(); ++j) {
      if (s.opening(j)) {
        ++depth;
      } else if (s.closing(j)) {
        if (depth == 0) {
          end = j;
          break;
        }
        --depth;
      } else if (depth == 0 && (s.sign(j) || s.kind(j) == K_COMMA || s.comparison(j))) {
        end = j;
        break;
      }
    }
    if (s.sign(i - 1) && s.operand_end(i - 2)) {
      s.erase(i - 1, end);  // a binary sign goes with the product: x+0*y is x
      i -= 2;
    } else {
      s.erase(i + 1, end);  // elsewhere a single 0 stands for it: if(c,0*x,5) is if(c,0,5)
    }
    ++changes;
  }
  if (s.c.empty() && changes > 0) {
    formula_component zero;
    zero.comp_kind = K_NUMBER;
    s.c.push_back(zero);
  }
  return changes;
}

int drop_whole_brackets(simplify_state& s) {
  const int m = s.size();
  if (m < 2 || s.kind(0) != K_OPEN || s.kind(m - 1) != K_CLOSE) return 0;
  int depth = 0;
  for (int j = 0; j < m; ++j) {
    if (s.opening(j)) ++depth;
    else if (s.closing(j)) --depth;
    if (depth == 0 && j < m - 1) return 0;
  }
  if (depth != 0) return 0;
  s.erase(m - 1, m);
  s.erase(0, 1);
  return 1;
}

int merge_double_signs(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 1 < s.size();) {
    if (s.sign(i) && s.sign(i + 1)) {
      s.set_chr(i, s.chr(i) == s.chr(i + 1) ? '+' : '-');
      s.erase(i + 1, i + 2);
      ++changes;
    } else {
      ++i;
    }
  }
  return changes;
}

char reversed(char ch) { return ch == '+' ? '-' : '+'; }

int fold_sums(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 2 < s.size();) {
    const bool before_ok = i == 0 || s.opening(i - 1) || s.kind(i - 1) == K_COMMA || s.comparison(i - 1) || s.sign(i - 1);
    const bool after_ok = i + 3 >= s.size() || s.closing(i + 3) || s.kind(i + 3) == K_COMMA ||
                          s.comparison(i + 3) || s.sign(i + 3);
    if (!(s.num(i) && s.sign(i + 1) && s.num(i + 2) && before_ok && after_ok)) {
      ++i;
      continue;
    }
    // A "-" before the first number is taken into it and becomes "+".
    const bool minus_before = s.op(i - 1, '-');
    const double a = minus_before ? -s.value(i) : s.value(i);
    double r = s.op(i + 1, '+') ? a + s.value(i + 2) : a - s.value(i + 2);
    if (!std::isfinite(r)) {
      ++i;
      continue;
    }
    if (minus_before) s.set_chr(i - 1, '+');
    if (s.sign(i - 1) && r < 0.0) {
      r = -r;
      s.set_chr(i - 1, reversed(s.chr(i - 1)));
    }
    s.at(i).comp_value = r;
    s.erase(i + 1, i + 3);
    ++changes;
  }
  return changes;
}

int fold_negative_after_sign(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 1 < s.size(); ++i) {
    if (s.sign(i) && s.num(i + 1) && s.value(i + 1) < 0.0) {
      s.at(i + 1).comp_value = -s.value(i + 1);
      s.set_chr(i, reversed(s.chr(i)));
      ++changes;
    }
  }
  return changes;
}

int drop_double_brackets(simplify_state& s) {
  int changes = 0;
  for (int i = 0; i + 1 < s.size(); ++i) {
    if (!(s.opening(i) && s.kind(i + 1) == K_OPEN)) continue;
    int count = 0;
    for (int j = i + 2; j < s.size(); ++j) {
      if (s.opening(j)) ++count;
      else if (s.closing(j)) --count;
      if (count < 0) break;
      if (count == 0) {
        if (s.kind(j + 1) == K_CLOSE && s.closing(j + 2)) {
          s.erase(j + 1, j + 2);
          s.erase(i + 1, i + 2);
          ++changes;
        }
        break;
      }
    }
  }
  return changes;
}

// Cuts the working text into components; false when a number does not read or a character
// of no formula is met.
bool scan_components(simplify_state& s) {
  const std::string& w = s.work;
  const int n = static_cast<int>(w.size());
  for (int p = 0; p < n;) {
    formula_component e;
    e.comp_start = p;
    const char ch = w[static_cast<std::size_t>(p)];
    if (is_digit(ch) || ch == '.') {
      std::int32_t nchars = 0;
      if (!READNUMBER(std::string_view(w).substr(static_cast<std::size_t>(p)), e.comp_value, nchars)) return false;
      e.comp_kind = K_NUMBER;
      p += nchars;
    } else if (is_lower(ch)) {
      ++p;
      while (p < n && (is_lower(w[static_cast<std::size_t>(p)]) || w[static_cast<std::size_t>(p)] == '_' ||
                       is_digit(w[static_cast<std::size_t>(p)])))
        ++p;
      e.comp_kind = K_NAME;
    } else if (ch == ',') {
      e.comp_kind = K_COMMA;
      ++p;
    } else if (ch == '<' || ch == '>' || ch == '=' || ch == '!') {
      ++p;
      while (p < n && std::string_view("<>=!").find(w[static_cast<std::size_t>(p)]) != std::string_view::npos) ++p;
      e.comp_kind = K_COMPARISON;
    } else if (std::string_view("+-*/^").find(ch) != std::string_view::npos) {
      e.comp_kind = K_OPERATOR;
      ++p;
    } else if (ch == '(' || ch == ')') {
      e.comp_kind = ch == '(' ? K_OPEN : K_CLOSE;
      ++p;
    } else {
      return false;  // a character of no formula
    }
    e.comp_end = p - 1;
    s.c.push_back(e);
  }
  return true;
}

void mark_function_calls(simplify_state& s) {
  for (int i = 0; i + 1 < s.size(); ++i) {
    if (!(s.kind(i) == K_NAME && s.kind(i + 1) == K_OPEN)) continue;
    s.at(i).comp_kind = K_FUNCTION;
    s.at(i + 1).comp_kind = K_FUNCTION_OPEN;
    const int j = matching_close(s, i + 1);
    if (j >= 0) s.at(j).comp_kind = K_FUNCTION_CLOSE;
  }
}

// Whether the compiler takes the text over the variables, asked without a word: the first
// error it records is put back as it was.
bool compiles(std::string_view text, std::string_view variables) {
  const std::string before = parser_error;
  std::int32_t fn_id = 0;
  S_CREATEFN(text, variables, fn_id);
  const bool ok = parser_error == "OK";
  if (fn_id > 0) S_DESTROYFN(fn_id);
  parser_error = before;
  return ok;
}

std::string rebuild(const simplify_state& s) {
  std::string out;
  for (int i = 0; i < s.size(); ++i) {
    switch (s.kind(i)) {
      case K_NUMBER: out += num_to_str_trimmed(s.value(i), 15); break;
      case K_NAME: case K_FUNCTION: case K_COMPARISON: out += s.text(i); break;
      case K_OPERATOR: case K_OPEN: case K_CLOSE: case K_COMMA: case K_FUNCTION_OPEN: case K_FUNCTION_CLOSE:
        out += s.chr(i);
        break;
      default:
        say("   ERROR! Problem when reconstructing function string. Component " + fmt_i(i + 1) +
            " has unknown type ID " + fmt_i(s.kind(i)));
        break;
    }
  }
  return out;
}

}  // namespace

bool READNUMBER(std::string_view text, double& value, std::int32_t& nchars) {
  value = 0.0;
  const std::string t = trim_trailing(text);
  std::size_t i = 0;
  bool exponent = false;
  for (; i < t.size(); ++i) {
    const char ch = t[i];
    if (is_digit(ch)) continue;
    if (ch == '.' && !exponent) continue;
    if (is_exponent_letter(ch) && !exponent) {
      exponent = true;
      continue;
    }
    if ((ch == '+' || ch == '-') && i > 0 && is_exponent_letter(t[i - 1])) continue;
    break;
  }
  nchars = static_cast<std::int32_t>(i);
  if (read_real(std::string_view(t).substr(0, i), value)) return true;
  value = 0.0;
  return false;
}

std::string CONVERT_BRACKETS_TO_ROUND(std::string_view text) {
  std::string r = trim_trailing(text);
  for (char& ch : r) {
    if (ch == '[' || ch == '{') ch = '(';
    else if (ch == ']' || ch == '}') ch = ')';
  }
  return r;
}

std::string REMOVE_BLANKS(std::string_view text) {
  std::string r;
  for (const char ch : trim_trailing(text))
    if (ch != ' ') r.push_back(ch);
  return r;
}

std::string REMOVE_BOUNDING_BRACKETS(std::string_view text) {
  std::string r = trim_trailing(text);
  const auto is_open = [](char ch) { return ch == '(' || ch == '[' || ch == '{'; };
  const auto is_close = [](char ch) { return ch == ')' || ch == ']' || ch == '}'; };
  for (;;) {
    if (r.size() < 2 || !is_open(r.front()) || !is_close(r.back())) return r;
    int depth = 0;
    std::size_t first_zero = r.size();
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (is_open(r[i])) ++depth;
      else if (is_close(r[i])) --depth;
      if (depth == 0) {
        first_zero = i;
        break;
      }
    }
    if (first_zero != r.size() - 1) return r;
    r = r.substr(1, r.size() - 2);
  }
}

bool ISNUMBER(std::string_view text) {
  double v = 0.0;
  return read_real(trim(text), v);
}

std::string SIMPLIFY_FUNCTION(std::string_view text, std::string_view variables) {
  // The rules fold only a formula the compiler takes: one it refuses is left as it is, for
  // the compiler's box. Folded, some would compile (2(3) and (2)(3) became the number 23,
  // max((5,1)*3) max(5,3), [x+1) x+1, *x/0.5 the power 2**x, 0*foo+2 the number 2).
  if (!compiles(text, variables)) return std::string(text);
  simplify_state s;
  // Formulas are case-free: lower-cased here, so that an upper-case letter never cuts one.
  s.work = REMOVE_BLANKS(text);
  LOCASE(s.work);
  // "**" is the power "^": the components know only the one-character form.
  std::string powers;
  for (std::size_t k = 0; k < s.work.size(); ++k) {
    const bool pair = s.work[k] == '*' && k + 1 < s.work.size() && s.work[k + 1] == '*';
    powers.push_back(pair ? '^' : s.work[k]);
    if (pair) ++k;
  }
  s.work = CONVERT_BRACKETS_TO_ROUND(powers);
  // A character of no formula that the compiler leaves out, with its warning, at the end of a
  // text: the text is left whole, so that the compiler says so.
  if (!scan_components(s)) return std::string(text);
  mark_function_calls(s);
  // Every rule shortens the table or moves a number forward, so the cycles end; the bound
  // only guards against a rule set that would not.
  const int max_cycles = 4 * s.size() + 16;
  int cycle = 0;
  for (; cycle < max_cycles; ++cycle) {
    int changes = 0;
    changes += fold_powers(s);
    changes += fold_divisions(s);
    changes += fold_products(s);
    changes += fold_comparisons(s);
    changes += fold_choices(s);
    changes += fold_functions(s);
    changes += drop_operand_brackets(s);
    changes += drop_product_brackets(s);
    changes += factor_to_front(s);
    changes += drop_unit_factors(s);
    changes += drop_zero_products(s);
    changes += drop_whole_brackets(s);
    changes += merge_double_signs(s);
    changes += fold_sums(s);
    changes += fold_negative_after_sign(s);
    changes += drop_double_brackets(s);
    if (changes == 0) break;
  }
  if (cycle == max_cycles) return std::string(text);
  std::string out = rebuild(s);
  // Numbers written anew may lengthen a formula; one too long to hand on stays as it was.
  if (out.size() > FORMULA_LEN) return std::string(text);
  return out;
}

}  // namespace trelk

// The evaluators of compiled formulas: a stack machine over the token codes, for one set of
// variable values or for many points at once, and the uncertainty estimate built on it. The
// top of the stack stays in the result; the stacks are kept from call to call, so an
// evaluation allocates nothing once they are large enough. A command's own formula keeps a
// tally of the points where an operation was refused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "expr/math_parser.hpp"
#include "expr/special_functions.hpp"
#include "numerics/random.hpp"

namespace trelk {

namespace {

constexpr double PI = 3.14159265358979323846;

std::vector<double> eval_stack;        // index 0 is never written and stays 0
std::vector<double> increment_work;    // the uncertainty estimate's displacements
std::vector<double> array_stack;       // one row of points per stack level
std::vector<std::uint8_t> refused_at;  // per point of a tallied array evaluation

// Every refusal of an operation, counted as it is recorded: a tallied array evaluation tells
// by it the points where an operation was refused.
std::uint64_t refusals = 0;

void refuse_operation(std::string_view message) {
  ++refusals;
  S_SETERROR(message);
}

bool is_integral(double x) { return std::trunc(x) == x; }

// An integral order for the platform's Bessel functions, saturated to their int range.
int int_order(double f) {
  const double r = std::round(f);
  if (!(r > -2147483647.0)) return -2147483647;
  if (!(r < 2147483647.0)) return 2147483647;
  return static_cast<int>(r);
}

int arity(std::int32_t c) {
  switch (c) {
    case FN_MAX: case FN_MIN: case FN_BESJN: case FN_BESYN: case FN_LOGN: case FN_BESIN: case FN_BESKN:
    case FN_IELLE: case FN_IELLF: case FN_HATSMTH: case FN_ATAN2:
      return 2;
    case FN_IF:
      return 3;
    default:
      return 1;
  }
}

double power(double a, double b) {
  if (a > 0.0) return std::pow(a, b);
  if (a < 0.0) {
    // Only whole exponents: pow of a negative base and an integral b is that integer power.
    if (is_integral(b)) return std::pow(a, b);
    refuse_operation("x**y, x<0 and y not integer");
    return b;
  }
  if (b == 0.0) {
    refuse_operation("Undefined result 0**0");
    return 0.0;
  }
  return 0.0;
}

// Operators and the functions of two arguments: f is the first argument written.
double binary_value(std::int32_t c, double f, double g) {
  switch (c) {
    case OP_NE: return (f == g) ? 0.0 : 1.0;  // true also when either is not a number
    case OP_EQEQ: case OP_EQ: return f == g ? 1.0 : 0.0;
    case OP_GE: case OP_GE2: return f >= g ? 1.0 : 0.0;
    case OP_LE: case OP_LE2: return f <= g ? 1.0 : 0.0;
    case OP_GT: return f > g ? 1.0 : 0.0;
    case OP_LT: return f < g ? 1.0 : 0.0;
    case OP_POW2: case OP_POW: return power(f, g);
    case OP_MUL: return f * g;
    case OP_DIV:
      if (g == 0.0) {
        refuse_operation("x/y, y=0");
        return 0.0;
      }
      return f / g;
    case OP_ADD: return f + g;
    case OP_SUB: return f - g;
    case FN_MAX: return g > f ? g : f;
    case FN_MIN: return g < f ? g : f;
    case FN_BESJN:
      if (!is_integral(f)) break;
      return ::jn(int_order(f), g);
    case FN_BESYN:
      if (!(is_integral(f) && g > 0.0)) break;
      return ::yn(int_order(f), g);
    case FN_LOGN:
      if (!(f > 0.0 && g > 0.0)) break;
      return std::log(g) / std::log(f);
    case FN_BESIN:
      if (!is_integral(f)) break;
      return F_BESIN(f, g);
    case FN_BESKN:
      if (!is_integral(f)) break;
      return F_BESKN(f, g);
    case FN_IELLE: case FN_IELLF:
      if (!(std::fabs(f) < 1.0 && std::fabs(g) < 0.5 * PI)) break;
      return c == FN_IELLE ? F_IELLE(f, g) : F_IELLF(f, g);
    case FN_HATSMTH: {
      const double a = std::fabs(f);
      if (a < 0.5 - 0.5 * g) return 1.0;
      if (a > 0.5 + 0.5 * g) return 0.0;
      return 0.5 + 0.5 * std::sin((0.5 * PI - PI * a) / g);
    }
    case FN_ATAN2: return std::atan2(f, g);
    default: return g;
  }
  // A refused argument: the message, and the last argument stands as the value.
  switch (c) {
    case FN_BESJN: refuse_operation("besjn(n, x), n not integer"); break;
    case FN_BESYN: refuse_operation("besyn(n, x), n not integer or x/>0"); break;
    case FN_LOGN: refuse_operation("logn(x, y), x/>0 or y/>0"); break;
    case FN_BESIN: refuse_operation("besin(n, x), n not integer"); break;
    case FN_BESKN: refuse_operation("besjk(n, x), n not integer"); break;
    case FN_IELLE: refuse_operation("ielle(x, phi), -1 < x < 1, -pi/2 < phi < pi/2"); break;
    default: refuse_operation("iellf(x, phi), -1 < x < 1, -pi/2 < phi < pi/2"); break;
  }
  return g;
}

// A refused argument keeps its value as the result.
double refuse(std::string_view message, double x) {
  refuse_operation(message);
  return x;
}

double unary_value(std::int32_t c, double x) {
  switch (c) {
    case FN_ANINT: return std::round(x);  // halves away from zero
    case FN_LOG10: return x > 0.0 ? std::log10(x) : refuse("log10(x), x<=0", x);
    case FN_SQRT: return x >= 0.0 ? std::sqrt(x) : refuse("sqrt(x), x<0", x);
    case FN_ACOS: return std::fabs(x) <= 1.0 ? std::acos(x) : refuse("acos(x), |x|>1", x);
    case FN_ASIN: return std::fabs(x) <= 1.0 ? std::asin(x) : refuse("asin(x), |x|>1", x);
    case FN_ATAN: return std::atan(x);
    case FN_COSH: return std::cosh(x);
    case FN_SINH: return std::sinh(x);
    case FN_TANH: return std::tanh(x);
    case FN_AINT: return std::trunc(x);
    case FN_COS: return std::cos(x);
    case FN_SIN: return std::sin(x);
    case FN_TAN: return std::tan(x);
    case FN_EXP: return std::exp(x);
    case FN_LOG: return x > 0.0 ? std::log(x) : refuse("log(x), x<=0", x);
    case FN_ABS: return std::fabs(x);
    case FN_DELTA: return x == 0.0 ? 1.0 : 0.0;
    case FN_STEP: return x < 0.0 ? 0.0 : 1.0;
    case FN_HAT: return std::fabs(x) <= 0.5 ? 1.0 : 0.0;
    case FN_BESJ0: return ::j0(x);
    case FN_BESJ1: return ::j1(x);
    case FN_BESY0: return ::y0(x);
    case FN_BESY1: return ::y1(x);
    case FN_ERF: return std::erf(x);
    case FN_ERFC: return std::erfc(x);
    case FN_LGAMMA: return x > 0.0 ? std::lgamma(x) : refuse("lgamma(x), x<=0", x);
    case FN_GAMMA: return std::tgamma(x);
    case FN_CSCH: {
      const double s = std::sinh(x);
      if (s == 0.0) return refuse("1/sinh(x), sinh(x) = 0", 0.0);
      return 1.0 / s;
    }
    case FN_SECH: return 1.0 / std::cosh(x);
    case FN_COTH: {
      const double t = std::tanh(x);
      if (t == 0.0) return refuse("1/tanh(x), tanh(x) = 0", 0.0);
      return 1.0 / t;
    }
    case FN_GAUSS: return std::exp(-x * x);
    case FN_SINC: return x == 0.0 ? 1.0 : std::sin(x) / x;
    case FN_BESI0: return F_BESI0(x);
    case FN_BESI1: return F_BESI1(x);
    case FN_BESK0: return F_BESK0(x);
    case FN_BESK1: return F_BESK1(x);
    case FN_IERFC: return std::fabs(x - 1.0) < 1.0 ? F_IERFC(x) : refuse("ierfc(x), 0 < x < 2", x);
    case FN_CBRT: return std::cbrt(x);  // the real cube root, also of a negative argument
    case FN_FRESC: return F_FRESC(x);
    case FN_FRESS: return F_FRESS(x);
    case FN_EXPI: return F_EXPI(x);
    case FN_SINI: return F_SINI(x);
    case FN_COSI: return F_COSI(x);
    case FN_LOGI: return x > 0.0 ? F_LOGI(x) : refuse("logi(x), x > 0", x);
    case FN_IERF: return std::fabs(x) < 1.0 ? F_IERF(x) : refuse("ierf(x), -1 < x < 1", x);
    case FN_ELLE: return std::fabs(x) < 1.0 ? F_ELLE(x) : refuse("elle(x), -1 < x < 1", x);
    case FN_ELLK: return std::fabs(x) < 1.0 ? F_ELLK(x) : refuse("ellk(x), -1 < x < 1", x);
    case FN_RAND: {
      double u = 0.0;
      RAND_DP_SCALAR(u);
      return x * u;
    }
    // The whole numbers are the true floor and ceiling; in the 32-bit range these are the
    // integer conversions, beyond it those conversions have no meaningful value.
    case FN_FLOOR: return std::floor(x);
    case FN_CEILING: return std::ceil(x);
    case FN_SAW: return x - std::floor(x);
    default: return x;
  }
}

double if_value(double f, double g, double h) { return (f == 0.0) ? h : g; }  // NaN counts as true

bool is_variable(std::int32_t c) { return c >= TOKEN_VARIABLE && c <= TOKEN_VARIABLE_LAST; }

void missing_value() { refuse_operation("Function variable has no value"); }

// Depth of the stack below the top after every token, as the evaluators keep it.
std::size_t program_depth(const parsed_function& program, std::int32_t position) {
  std::size_t n = 0, deepest = 0;
  for (auto pos = static_cast<std::size_t>(position); pos < program.token_code.size(); ++pos) {
    const std::int32_t c = program.token_code[pos];
    if (c == TOKEN_END) break;
    if (c == TOKEN_NUMBER || is_variable(c)) {
      deepest = std::max(deepest, ++n);
    } else if ((c >= OP_NE && c <= OP_SUB) || (c >= FN_ANINT && c <= FN_ATAN2 && arity(c) == 2)) {
      if (n > 0) --n;
    } else if (c >= FN_ANINT && c <= FN_ATAN2 && arity(c) == 3) {
      n = n >= 2 ? n - 2 : 0;
    }
  }
  return deepest;
}

// Applies op at every point; with marks, flags the points where it refused an operation.
template <class Op>
void at_every_point(std::size_t npts, std::span<std::uint8_t> marks, const Op& op) {
  if (marks.empty()) {
    for (std::size_t p = 0; p < npts; ++p) op(p);
    return;
  }
  for (std::size_t p = 0; p < npts; ++p) {
    const std::uint64_t before = refusals;
    op(p);
    if (refusals != before) marks[p] = 1;
  }
}

void evaluate_array(const parsed_function& program, std::int32_t& position, std::span<const double> values,
                    std::int64_t nrows, std::span<double> result, std::span<double> increments,
                    std::span<std::uint8_t> marks) {
  const std::size_t npts = result.size();
  const std::size_t rows = program_depth(program, position) + 1;
  if (array_stack.size() < rows * npts) array_stack.assign(rows * npts, 0.0);
  const auto row = [&](std::size_t level) { return array_stack.data() + level * npts; };
  std::fill(row(0), row(0) + npts, 0.0);  // the bottom level reads as 0, as in the scalar stack
  const bool with_increments = !increments.empty();
  if (with_increments) increment_work.assign(increments.begin(), increments.end());
  const std::size_t cap = program.token_code.size();
  const bool values_fit = nrows >= 0 && values.size() >= npts * static_cast<std::size_t>(nrows);
  double* r = result.data();
  std::fill(result.begin(), result.end(), 0.0);
  std::size_t n = 0;
  for (;;) {
    ++position;
    if (position < 1 || static_cast<std::size_t>(position) > cap) break;
    const auto at = static_cast<std::size_t>(position) - 1;
    const std::int32_t c = program.token_code[at];
    if (c == TOKEN_END) break;
    if (c == TOKEN_NUMBER || is_variable(c)) {
      ++n;
      std::copy(r, r + npts, row(n));
      if (c == TOKEN_NUMBER) {
        std::fill(r, r + npts, program.token_value[at]);
        continue;
      }
      const auto i = static_cast<std::size_t>(c - TOKEN_VARIABLE);
      if (!values_fit || i == 0 || i > static_cast<std::size_t>(nrows)) {
        missing_value();
        std::fill(r, r + npts, 0.0);
        std::fill(marks.begin(), marks.end(), std::uint8_t{1});
        continue;
      }
      double d = 0.0;
      if (with_increments && i <= increment_work.size()) {
        d = program.token_value[at] * increments[i - 1];
        increment_work[i - 1] = d;
      }
      const double* v = values.data() + (i - 1);
      for (std::size_t p = 0; p < npts; ++p) r[p] = v[p * static_cast<std::size_t>(nrows)] + d;
    } else if ((c >= OP_NE && c <= OP_SUB) || (c >= FN_ANINT && c <= FN_ATAN2 && arity(c) == 2)) {
      const double* a = row(n);
      if (n > 0) --n;
      switch (c) {  // the commonest operations as plain loops
        case OP_ADD: for (std::size_t p = 0; p < npts; ++p) r[p] = a[p] + r[p]; break;
        case OP_SUB: for (std::size_t p = 0; p < npts; ++p) r[p] = a[p] - r[p]; break;
        case OP_MUL: for (std::size_t p = 0; p < npts; ++p) r[p] = a[p] * r[p]; break;
        default: at_every_point(npts, marks, [&](std::size_t p) { r[p] = binary_value(c, a[p], r[p]); }); break;
      }
    } else if (c >= FN_ANINT && c <= FN_ATAN2 && arity(c) == 1) {
      at_every_point(npts, marks, [&](std::size_t p) { r[p] = unary_value(c, r[p]); });
    } else if (c == FN_IF) {
      const double* f = n >= 1 ? row(n - 1) : row(0);
      const double* g = row(n);
      n = n >= 2 ? n - 2 : 0;
      for (std::size_t p = 0; p < npts; ++p) r[p] = if_value(f[p], g[p], r[p]);
    }
  }
  if (n >= 2) S_SETERROR("Evaluation stack not empty");
  if (with_increments) std::copy(increment_work.begin(), increment_work.end(), increments.begin());
}

// Adds an evaluation of points to the tally of fn_id's formula. Out of line, and apart from
// the evaluators: the formulas of the time step keep no tally and pay only the test of it.
[[gnu::cold]] void add_to_tally(std::int32_t fn_id, std::int64_t points, std::int64_t refused) {
  parsed_function& f = fn_slots.slot[static_cast<std::size_t>(fn_id) - 1];
  f.points += points;
  f.refused_points += refused;
  if (refused > 0 && f.first_refusal.empty()) f.first_refusal = parser_error;
}

// The scalar evaluation of a tallied formula: one point.
[[gnu::cold]] void evaluate_tallied(std::int32_t fn_id, std::span<const double> values, double& result) {
  std::int32_t position = 0;
  S_EVALUATE_REAL(fn_slots.slot[static_cast<std::size_t>(fn_id) - 1], position, values, result);
  add_to_tally(fn_id, 1, parser_error != "OK" ? 1 : 0);
}

}  // namespace

void S_EVALUATE_REAL(const parsed_function& program, std::int32_t& position, std::span<const double> values,
                     double& result, std::span<double> increments) {
  const std::size_t cap = program.token_code.size();
  if (eval_stack.size() <= cap) eval_stack.assign(cap + 1, 0.0);
  double* st = eval_stack.data();
  const bool with_increments = !increments.empty();
  if (with_increments) increment_work.assign(increments.begin(), increments.end());
  const std::int32_t* code = program.token_code.data();
  const double* value = program.token_value.data();
  double r = 0.0;
  std::size_t n = 0;
  // The position is kept in a local: the caller's variable is written once at the end.
  std::int64_t pos = position;
  for (;;) {
    ++pos;
    if (pos < 1 || static_cast<std::size_t>(pos) > cap) break;
    const auto at = static_cast<std::size_t>(pos) - 1;
    const std::int32_t c = code[at];
    if (c == TOKEN_END) break;
    if (c == TOKEN_NUMBER) {
      st[++n] = r;
      r = value[at];
    } else if (is_variable(c)) {
      st[++n] = r;
      const auto i = static_cast<std::size_t>(c - TOKEN_VARIABLE);
      if (i == 0 || i > values.size()) {
        missing_value();
        r = 0.0;
      } else {
        r = values[i - 1];
        if (with_increments && i <= increment_work.size()) {
          const double d = value[at] * increments[i - 1];
          increment_work[i - 1] = d;
          r += d;
        }
      }
    } else if (c >= OP_NE && c <= OP_SUB) {
      const double a = st[n];
      if (n > 0) --n;
      r = binary_value(c, a, r);
    } else if (c >= FN_ANINT && c <= FN_ATAN2) {
      const int k = arity(c);
      if (k == 1) {
        r = unary_value(c, r);
      } else if (k == 2) {
        const double a = st[n];
        if (n > 0) --n;
        r = binary_value(c, a, r);
      } else {
        const double f = n >= 1 ? st[n - 1] : 0.0;
        const double g = st[n];
        n = n >= 2 ? n - 2 : 0;
        r = if_value(f, g, r);
      }
    }
    // 11, 12 and 13 never stand in a program; they are passed over.
  }
  position = static_cast<std::int32_t>(pos);
  if (n >= 2) S_SETERROR("Evaluation stack not empty");
  if (with_increments) std::copy(increment_work.begin(), increment_work.end(), increments.begin());
  result = r;
}

void S_EVALUATEFN_REAL(std::int32_t fn_id, std::span<const double> values, double& result, std::string* error_text) {
  parser_error.assign("OK");
  const parsed_function* program = find_fn_slot(fn_id);
  result = 0.0;
  if (error_text != nullptr) error_text->clear();
  if (program == nullptr) {
    S_SETERROR("Function does not exist");
  } else if (program->tally) {
    evaluate_tallied(fn_id, values, result);
  } else {
    std::int32_t position = 0;
    S_EVALUATE_REAL(*program, position, values, result);
  }
  if (error_text != nullptr) error_text->assign(parser_error, 0, ERROR_TEXT_LEN);
}

void S_EVALUATE_ARRAY(const parsed_function& program, std::int32_t& position, std::span<const double> values,
                      std::int64_t nrows, std::span<double> result, std::span<double> increments) {
  evaluate_array(program, position, values, nrows, result, increments, {});
}

void S_EVALUATEFN_ARRAY(std::int32_t fn_id, std::span<const double> values, std::int64_t nrows,
                        std::span<double> result, std::string* error_text) {
  parser_error.assign("OK");
  const parsed_function* program = find_fn_slot(fn_id);
  std::fill(result.begin(), result.end(), 0.0);
  if (error_text != nullptr) error_text->assign("OK");
  if (program == nullptr) {
    S_SETERROR("Function does not exist");
  } else if (!result.empty()) {
    std::int32_t position = 0;
    std::span<std::uint8_t> marks;
    if (program->tally) {
      if (refused_at.size() < result.size()) refused_at.resize(result.size());
      marks = std::span<std::uint8_t>(refused_at).first(result.size());
      std::fill(marks.begin(), marks.end(), std::uint8_t{0});
    }
    evaluate_array(*program, position, values, nrows, result, {}, marks);
    if (program->tally)
      add_to_tally(fn_id, static_cast<std::int64_t>(result.size()),
                   static_cast<std::int64_t>(std::count(marks.begin(), marks.end(), std::uint8_t{1})));
  }
  if (error_text != nullptr) error_text->assign(parser_error, 0, ERROR_TEXT_LEN);
}

void S_VARIABLEERR(const parsed_function& program, double& change, std::span<const double> values, double factor,
                   std::int32_t i) {
  change = 0.0;
  if (parser_error != "OK" || i < 1 || static_cast<std::size_t>(i) > values.size()) return;
  const auto k = static_cast<std::size_t>(i) - 1;
  std::vector<double> inc(values.size(), 0.0);
  // Displace variable i by +factor and -factor uncertainties; the evaluator reports the
  // displacement it applied.
  double e = 0.0, f = 0.0;
  std::int32_t pos = 0;
  inc[k] = factor;
  S_EVALUATE_REAL(program, pos, values, e, inc);
  const double d = inc[k];
  std::fill(inc.begin(), inc.end(), 0.0);
  inc[k] = -factor;
  pos = 0;
  S_EVALUATE_REAL(program, pos, values, f, inc);
  const double g = inc[k];
  if (d == 0.0 || g == 0.0) return;
  change = (g * g * e - d * d * f) / (2.0 * g * d);
}

void S_ERRPRECISION(double& v) {
  if (v == 0.0) return;
  const double k = std::floor(std::log10(v));
  const double q = std::round(v / std::pow(10.0, k));
  if (q > 1.0)
    v = q * std::pow(10.0, k);
  else
    v = std::round(v / std::pow(10.0, k - 1.0)) * std::pow(10.0, k - 1.0);
}

void S_EVALUATEERR(std::int32_t fn_id, std::span<const double> values, double& uncertainty, std::string* error_text) {
  parser_error.assign("OK");
  const parsed_function* program = find_fn_slot(fn_id);
  if (error_text != nullptr) error_text->clear();
  if (program == nullptr) {
    S_SETERROR("Function does not exist");
  } else {
    std::vector<double> zero(values.size(), 0.0);
    double value = 0.0;
    std::int32_t pos = 0;
    S_EVALUATE_REAL(*program, pos, values, value, zero);
    double s1 = 0.0, s2 = 0.0, change = 0.0;
    for (std::size_t i = 1; i <= values.size(); ++i) {
      S_VARIABLEERR(*program, change, values, 1.0, static_cast<std::int32_t>(i));
      s1 += std::fabs(change);
      S_VARIABLEERR(*program, change, values, 0.5, static_cast<std::int32_t>(i));
      s2 += std::fabs(change);
      uncertainty = s1;
    }
    double r1 = s1, r2 = 2.0 * s2;
    S_ERRPRECISION(r1);
    S_ERRPRECISION(r2);
    uncertainty = r1;
    if (r1 != r2) S_SETERROR("Error value not stable");
  }
  if (error_text != nullptr) error_text->assign(parser_error, 0, ERROR_TEXT_LEN);
}

}  // namespace trelk

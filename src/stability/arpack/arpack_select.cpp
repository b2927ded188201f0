// The sort rules of the three chains and the selection of the wanted Ritz values: DSORTC and
// ZSORTC (complex values under the six rules of which), DSORTR and DSESRT (real values under
// the four rules of the symmetric chain), DNGETS, ZNGETS and DSGETS (the wanted values last,
// the shifts first), and the convergence counts DNCONV and DSCONV with the summary that the
// nonsymmetric loops print.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_complex.hpp"
#include "stability/arpack/arpack_internal.hpp"
#include "stability/arpack/arpack_lanczos.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

// The position of which among the rules, or -1.
template <std::size_t N>
int rule_index(const std::array<std::string_view, N>& rules, std::string_view which) {
  const auto found = std::find(rules.begin(), rules.end(), which);
  return found == rules.end() ? -1 : static_cast<int>(found - rules.begin());
}
constexpr std::array<std::string_view, 6> complex_rules = {"LM", "SM", "LR", "SR", "LI", "SI"};
constexpr std::array<std::string_view, 4> symmetric_rules = {"SA", "SM", "LA", "LM"};

// Whether entry a must follow entry b under a complex rule (strict: equal keys stay). The real
// chain ranks imaginary parts by magnitude, the complex chain by their signed values.
bool out_of_order(int rule, cplx a, cplx b, bool signed_imag) {
  const auto imag_key = [&](cplx z) { return signed_imag ? z.imag() : std::abs(z.imag()); };
  switch (rule) {
    case 0: return modulus(a) > modulus(b);     // LM
    case 1: return modulus(a) < modulus(b);     // SM
    case 2: return a.real() > b.real();         // LR
    case 3: return a.real() < b.real();         // SR
    case 4: return imag_key(a) > imag_key(b);   // LI
    default: return imag_key(a) < imag_key(b);  // SI
  }
}

// The same for the rules of the symmetric chain: what the rule wants comes last.
bool out_of_order(int rule, double a, double b) {
  switch (rule) {
    case 0: return a < b;                       // SA: decreasing
    case 1: return std::abs(a) < std::abs(b);   // SM: decreasing magnitude
    case 2: return a > b;                       // LA: increasing
    default: return std::abs(a) > std::abs(b);  // LM: increasing magnitude
  }
}

// The pre-sort of DNGETS that brings complex-conjugate pairs next to each other.
std::string_view pair_up_rule(std::string_view which) {
  constexpr std::array<std::array<std::string_view, 2>, 6> map = {
      {{"LM", "LR"}, {"SM", "SR"}, {"LR", "LM"}, {"SR", "SM"}, {"LI", "LM"}, {"SI", "SM"}}};
  for (const auto& m : map)
    if (m[0] == which) return m[1];
  return {};
}

// The symmetric sorts: x by rule, exchange(j, k) moving whatever goes along.
template <class Exchange>
void symmetric_sort(std::string_view which, std::int32_t n, std::span<double> x, Exchange exchange) {
  const int rule = rule_index(symmetric_rules, which);
  if (rule < 0) return;
  shell_sort(
      n, [&](std::int32_t a, std::int32_t b) { return out_of_order(rule, x[a], x[b]); },
      [&](std::int32_t a, std::int32_t b) {
        std::swap(x[a], x[b]);
        exchange(a, b);
      });
}

// Exchanges count consecutive entries of x and y starting at the zero-based positions a and b.
void exchange_runs(std::span<double> x, std::span<double> y, std::int32_t count, std::int32_t a, std::int32_t b) {
  for (std::int32_t i = 0; i < count; ++i) {
    std::swap(x[a + i], x[b + i]);
    std::swap(y[a + i], y[b + i]);
  }
}

}  // namespace

arpack_internal::convergence_tally arpack_internal::last_real_test;

void arpack_internal::print_convergence_summary(const convergence_tally& t) {
  const auto g3 = [](double x) { return fmt_g0(x, 3); };  // three significant digits, minimal width
  const std::string rule = "     " + std::string(65, '-');
  say(rule);
  say("       Number of converged eigenvalues = " + fmt_i(t.nconv) + " (threshold = " + g3(t.tol) + ")");
  // Each residual is given in units of its own threshold, tol max(eps^(2/3), |theta|): 1 or
  // less has converged.
  if (t.n == 1)
    say("       Residual = " + g3(t.lo) + " (in units of the threshold)");
  else
    say("       Residual range = [" + g3(t.lo) + ", " + g3(t.hi) + "] (in units of the threshold)");
  say(rule);
}

void DSORTC(std::string_view which, bool apply, std::int32_t n, std::span<double> xreal, std::span<double> ximag,
            std::span<double> y) {
  const int rule = rule_index(complex_rules, which);
  if (rule < 0) return;
  shell_sort(
      n,
      [&](std::int32_t a, std::int32_t b) {
        return out_of_order(rule, cplx(xreal[a], ximag[a]), cplx(xreal[b], ximag[b]), false);
      },
      [&](std::int32_t a, std::int32_t b) {
        std::swap(xreal[a], xreal[b]);
        std::swap(ximag[a], ximag[b]);
        if (apply) std::swap(y[a], y[b]);
      });
}

void ZSORTC(std::string_view which, bool apply, std::int32_t n, std::span<arpack_complex> x,
            std::span<arpack_complex> y) {
  const int rule = rule_index(complex_rules, which);
  if (rule < 0) return;
  shell_sort(
      n, [&](std::int32_t a, std::int32_t b) { return out_of_order(rule, x[a], x[b], true); },
      [&](std::int32_t a, std::int32_t b) {
        std::swap(x[a], x[b]);
        if (apply) std::swap(y[a], y[b]);
      });
}

void DSORTR(std::string_view which, bool apply, std::int32_t n, std::span<double> x1, std::span<double> x2) {
  symmetric_sort(which, n, x1, [&](std::int32_t a, std::int32_t b) {
    if (apply) std::swap(x2[a], x2[b]);
  });
}

void DSESRT(std::string_view which, bool apply, std::int32_t n, std::span<double> x, std::int32_t na,
            std::span<double> a, std::int32_t lda) {
  symmetric_sort(which, n, x, [&](std::int32_t j, std::int32_t k) {
    if (apply) std::swap_ranges(col(a.data(), lda, j + 1), col(a.data(), lda, j + 1) + na, col(a.data(), lda, k + 1));
  });
}

void DNGETS(std::int32_t ishift, std::string_view which, std::int32_t& kev, std::int32_t& np, std::span<double> ritzr,
            std::span<double> ritzi, std::span<double> bounds) {
  const std::int32_t n = kev + np;
  const std::string_view pre = pair_up_rule(which);
  if (!pre.empty()) DSORTC(pre, true, n, ritzr, ritzi, bounds);
  DSORTC(which, true, n, ritzr, ritzi, bounds);
  // A conjugate pair stays on one side: its first member joins the wanted values.
  if (np > 0 && kev > 0 && ritzr[np] == ritzr[np - 1] && ritzi[np - 1] + ritzi[np] == 0.0) {
    np -= 1;
    kev += 1;
  }
  // The shifts with the largest estimates are applied first.
  if (ishift == 1) DSORTC("SR", true, np, bounds, ritzr, ritzi);
}

void ZNGETS(std::int32_t ishift, std::string_view which, std::int32_t kev, std::int32_t np,
            std::span<arpack_complex> ritz, std::span<arpack_complex> bounds) {
  ZSORTC(which, true, kev + np, ritz, bounds);
  // The shifts with the largest estimates are applied first.
  if (ishift == 1) ZSORTC("SM", true, np, bounds, ritz);
}

void DSGETS(std::int32_t ishift, std::string_view which, std::int32_t kev, std::int32_t np, std::span<double> ritz,
            std::span<double> bounds, std::span<double> shifts) {
  if (which == "BE") {
    // Increasing order, then the kev/2 lowest exchanged into the wanted end beside the highest.
    DSORTR("LA", true, kev + np, ritz, bounds);
    if (kev > 1) {
      const std::int32_t kevd2 = kev / 2;
      exchange_runs(ritz, bounds, std::min(kevd2, np), 0, std::max(kevd2, np));
    }
  } else {
    DSORTR(which, true, kev + np, ritz, bounds);
  }
  if (ishift == 1 && np > 0) {
    // The unwanted values with the largest estimates are applied first.
    DSORTR("SM", true, np, bounds, ritz);
    std::copy_n(ritz.begin(), np, shifts.begin());
  }
}

void DNCONV(std::int32_t n, std::span<const double> ritzr, std::span<const double> ritzi,
            std::span<const double> bounds, double tol, std::int32_t& nconv) {
  convergence_tally t{tol, eps23()};
  for (std::int32_t i = 0; i < n; ++i) t.add(bounds[i], lapy2(ritzr[i], ritzi[i]));
  nconv = t.nconv;
  last_real_test = t;
  print_convergence_summary(t);
}

void DSCONV(std::int32_t n, std::span<const double> ritz, std::span<const double> bounds, double tol,
            std::int32_t& nconv) {
  convergence_tally t{tol, eps23()};
  for (std::int32_t i = 0; i < n; ++i) t.add(bounds[i], std::abs(ritz[i]));
  nconv = t.nconv;
}

}  // namespace trelk

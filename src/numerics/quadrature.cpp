/*
 * Builds Gauss-Lobatto-Legendre and Gauss-Legendre points and weights on [-1, 1], with the Lobatto
 * derivative matrix and interpolation factors. The polynomial recurrences supply values and slopes
 * to a deflated Newton search, which finds the points from left to right and mirrors them. Weights
 * and derivatives are then evaluated at the finished points, so the points must come first.
 * CALC_GLL_BASIS returns its result by value, while the interpolation builder overwrites the
 * shared gll_interp_factors.
 */
#include "numerics/quadrature.hpp"

#include <cassert>
#include <cmath>
#include <numbers>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"

namespace trelk {

gll_basis_t gll_basis;
gll_interp_factors_t gll_interp_factors;

namespace {

constexpr int NEWTON_MAX_STEPS = 200;
// An absolute bound just under the spacing of doubles below 1 (about 1.1e-16).
constexpr double NEWTON_STEP_TOL = 1e-16;
constexpr double ZERO_VALUE = 1e-20;

void warn_point_inaccurate(int zero_based_position) {
  say("  WARNING: Quadrature point evaluation failed to achieve desired accuracy for point " +
      fmt_i(zero_based_position));
}

// Newton's method on f with the roots already found deflated; returns the last iterate.
// f_and_slope(x, f, df) evaluates the function and its derivative.
template <class F>
double newton_deflated(double x, std::span<const double> found, F&& f_and_slope, bool& converged) {
  double step = 0.0;
  for (int it = 0; it < NEWTON_MAX_STEPS; ++it) {
    double q = 0.0, dq = 0.0;
    f_and_slope(x, q, dq);
    // A residual this small counts as a root, and leaving here also avoids dividing by a zero q
    // below.
    if (std::fabs(q) < ZERO_VALUE) {
      step = 0.0;
      break;
    }
    // Newton is applied to g = f / product(x - r). Since g'/g = f'/f - s, the step -g/g' becomes 1
    // / (s - dq/q), so the known roots repel the iterate without f being divided out. The start
    // must not coincide with a known root.
    double s = 0.0;
    for (double r : found) s += 1.0 / (x - r);
    step = 1.0 / (s - dq / q);
    x += step;
    if (std::fabs(step) < NEWTON_STEP_TOL) break;
  }
  // Running out of steps clears the flag, but the last iterate is returned all the same.
  converged = !(std::fabs(step) >= NEWTON_STEP_TOL);
  return x;
}

}  // namespace

double P(std::int32_t n, double x, double alpha, double beta) {
  if (n <= 0) return 1.0;
  const double s = alpha + beta;
  double pkm2 = 1.0;
  // Degree 1 is seeded by hand because with alpha + beta = 0 the divisor a would be zero at k = 1.
  // For alpha = beta = 0 and k = 2, a = 16, b = 24x and c = 8, giving 1.5x^2 - 0.5.
  double pkm1 = 0.5 * ((alpha - beta) + (s + 2.0) * x);
  for (std::int32_t k = 2; k <= n; ++k) {
    const double dk = k;
    const double a = 2.0 * dk * (dk + s) * (2.0 * dk + s - 2.0);
    const double b = (2.0 * dk + s - 1.0) * ((2.0 * dk + s) * (2.0 * dk + s - 2.0) * x + alpha * alpha - beta * beta);
    const double c = 2.0 * (dk + alpha - 1.0) * (dk + beta - 1.0) * (2.0 * dk + s);
    const double pk = (b * pkm1 - c * pkm2) / a;
    pkm2 = pkm1;
    pkm1 = pk;
  }
  return pkm1;
}

// The three recurrences below are the Jacobi recurrence with alpha = beta = 0, 1, 2 and
// the common factors divided out.
double P_00(std::int32_t n, double x) {
  if (n <= 0) return 1.0;
  double pkm2 = 1.0, pkm1 = x;
  for (std::int32_t k = 2; k <= n; ++k) {
    const double dk = k;
    const double pk = ((2.0 * dk - 1.0) * x * pkm1 - (dk - 1.0) * pkm2) / dk;
    pkm2 = pkm1;
    pkm1 = pk;
  }
  return pkm1;
}

double P_11(std::int32_t n, double x) {
  if (n <= 0) return 1.0;
  double pkm2 = 1.0, pkm1 = 2.0 * x;
  for (std::int32_t k = 2; k <= n; ++k) {
    const double dk = k;
    const double pk = ((2.0 * dk + 1.0) * (dk + 1.0) * x * pkm1 - dk * (dk + 1.0) * pkm2) / (dk * (dk + 2.0));
    pkm2 = pkm1;
    pkm1 = pk;
  }
  return pkm1;
}

double P_22(std::int32_t n, double x) {
  if (n <= 0) return 1.0;
  double pkm2 = 1.0, pkm1 = 3.0 * x;
  for (std::int32_t k = 2; k <= n; ++k) {
    const double dk = k;
    const double pk =
        ((2.0 * dk + 3.0) * (dk + 2.0) * x * pkm1 - (dk + 1.0) * (dk + 2.0) * pkm2) / (dk * (dk + 4.0));
    pkm2 = pkm1;
    pkm1 = pk;
  }
  return pkm1;
}

double DPDX(std::int32_t n, double x, double alpha, double beta) {
  if (n <= 0) return 0.0;
  // Differentiating a Jacobi polynomial lowers its degree by one and raises both parameters by
  // one, which is why the slope of P_00 needs P_11 and that of P_11 needs P_22.
  return 0.5 * (n + alpha + beta + 1.0) * P(n - 1, x, alpha + 1.0, beta + 1.0);
}

double DPDX_00(std::int32_t n, double x) {
  if (n <= 0) return 0.0;
  return 0.5 * (n + 1.0) * P_11(n - 1, x);
}

double DPDX_11(std::int32_t n, double x) {
  if (n <= 0) return 0.0;
  return 0.5 * (n + 3.0) * P_22(n - 1, x);
}

void CALC_GLL_PTS(std::int32_t n, std::span<double> x) {
  if (n < 2) {
    if (n == 1) x[0] = 0.0;
    return;
  }
  assert(x.size() >= static_cast<std::size_t>(n));
  if (n == 2) {
    x[0] = -1.0;
    x[1] = 1.0;
    return;
  }
  if (n == 3) {
    x[0] = -1.0;
    x[1] = 0.0;
    x[2] = 1.0;
    return;
  }
  if (n == 4) {
    x[0] = -1.0;
    // For n = 4 the interior polynomial is 3.75t^2 - 0.75, with roots at plus and minus sqrt(1/5).
    x[1] = -0.447213595499958;
    x[2] = 0.447213595499958;
    x[3] = 1.0;
    return;
  }
  // The interior points are the roots of P_{n-2}^(1,1); the left half is found from left to
  // right, each root deflating those before it, and mirrored onto the right half.
  const std::int32_t m = n - 2;
  // The DPDX_11 factor 0.5 * (m + 3), written with m = n - 2.
  const double slope_factor = 0.5 * (n + 1);
  auto q_and_slope = [m, slope_factor](double t, double& q, double& dq) {
    q = P_11(m, t);
    dq = slope_factor * P_22(m - 1, t);
  };
  x[0] = -1.0;
  for (std::int32_t i = 1; i <= m / 2; ++i) {
    const double c = -std::cos((2.0 * i - 1.0) * std::numbers::pi / (2.0 * m));
    // The Chebyshev estimate, pulled halfway towards the root just found: a start between
    // the last root and its own root keeps Newton from jumping past the next root, so the
    // points come out ascending and distinct.
    const double start = (i == 1) ? c : 0.5 * (c + x[i - 1]);
    bool ok = true;
    // The span holds the i points placed so far, including the endpoint -1. That is no root of
    // P_11, but deflating it keeps its roots and repels the search from the boundary.
    const double r = newton_deflated(start, std::span<const double>(x.data(), static_cast<std::size_t>(i)),
                                     q_and_slope, ok);
    if (!ok) warn_point_inaccurate(i);
    x[i] = r;
    x[n - 1 - i] = -r;
  }
  x[n - 1] = 1.0;
  // For odd n the loop stops short of the middle root: n = 5 gives m = 3, so one root is found and
  // mirrored, and the centre is set here.
  if (n % 2 == 1) x[(n - 1) / 2] = 0.0;
}

void CALC_GL_PTS(std::int32_t n, std::span<double> x) {
  if (n < 1) return;
  assert(x.size() >= static_cast<std::size_t>(n));
  switch (n) {
    case 1:
      x[0] = 0.0;
      return;
    case 2:
      x[0] = -0.5773502691896258;
      x[1] = 0.5773502691896258;
      return;
    case 3:
      x[0] = -0.7745966692414834;
      x[1] = 0.0;
      x[2] = 0.7745966692414834;
      return;
    case 4:
      x[0] = -0.8611363115940526;
      x[1] = -0.3399810435848563;
      x[2] = 0.3399810435848563;
      x[3] = 0.8611363115940526;
      return;
    case 5:
      x[0] = -0.906179845938664;
      x[1] = -0.5384693101056831;
      x[2] = 0.0;
      x[3] = 0.5384693101056831;
      x[4] = 0.906179845938664;
      return;
    default:
      break;
  }
  auto f_and_slope = [n](double t, double& f, double& df) {
    f = P_00(n, t);
    df = 0.5 * (n + 1) * P_11(n - 1, t);
  };
  // Unlike the Lobatto loop, this one includes the middle root when n is odd. With n = 7, q = 4
  // writes x[3] twice, and the exact zero replaces it afterwards.
  for (std::int32_t q = 1; q <= (n + 1) / 2; ++q) {
    const double c = -std::cos((2.0 * q - 1.0) * std::numbers::pi / (2.0 * n));
    const double start = (q == 1) ? c : 0.5 * (c + x[q - 2]);
    bool ok = true;
    const double r = newton_deflated(start, std::span<const double>(x.data(), static_cast<std::size_t>(q - 1)),
                                     f_and_slope, ok);
    if (!ok) warn_point_inaccurate(q - 1);
    x[q - 1] = r;
    x[n - q] = -r;
  }
  if (n % 2 == 1) x[(n - 1) / 2] = 0.0;
}

// Entry (j, i) is the slope at point j of the Lagrange polynomial that is 1 at point i, stored
// with j running fastest. L must hold the Legendre values of degree n - 1 at the points, which
// must be distinct.
void CALC_1D_DERIV_MATRIX(std::span<double> D, std::span<const double> x, std::span<const double> L,
                          std::int32_t n) {
  assert(D.size() >= static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  const auto at = [n](std::int32_t j, std::int32_t i) {
    return static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * static_cast<std::size_t>(n);
  };
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j)
      D[at(j, i)] = (j == i) ? 0.0 : L[j] / ((x[j] - x[i]) * L[i]);
  // Interior diagonal slopes vanish at Lobatto points, so just the two corners are nonzero. For n
  // = 3 the first row is -1.5, 2, -0.5, which sums to zero as the derivative of a constant must.
  const double corner = (1.0 - n) * (n * 0.25);
  D[at(0, 0)] = corner;
  D[at(n - 1, n - 1)] = -corner;
}

void GET_GLL_PTS(std::span<double> x, std::span<double> w, std::span<double> D) {
  const auto n = static_cast<std::int32_t>(x.size());
  assert(w.size() >= x.size());
  CALC_GLL_PTS(n, x);
  std::vector<double> L(x.size());
  const double nn1 = static_cast<double>(n * (n - 1));
  for (std::int32_t i = 0; i < n; ++i) {
    // These values serve both the weights and the matrix. For n = 3 they are 1, -0.5, 1, giving
    // weights 1/3, 4/3, 1/3.
    L[i] = P_00(n - 1, x[i]);
    w[i] = 2.0 / (nn1 * L[i] * L[i]);
  }
  CALC_1D_DERIV_MATRIX(D, x, L, n);
}

void GET_GL_PTS(std::span<double> x, std::span<double> w) {
  const auto n = static_cast<std::int32_t>(x.size());
  assert(w.size() >= x.size());
  CALC_GL_PTS(n, x);
  for (std::int32_t i = 0; i < n; ++i) {
    // The slope of P_00 at the root. For n = 2, dp^2 = 3 and 1 - x^2 = 2/3, so both weights are 1.
    const double dp = 0.5 * (n + 1) * P_11(n - 1, x[i]);
    w[i] = 2.0 / ((1.0 - x[i] * x[i]) * dp * dp);
  }
}

gll_basis_t CALC_GLL_BASIS(std::int32_t n) {
  gll_basis_t b;
  b.N = n;
  // The arrays are sized before the call because GET_GLL_PTS takes n from the length of the
  // points.
  b.gll_pts.assign(static_cast<std::size_t>(n), 0.0);
  b.gll_wts.assign(static_cast<std::size_t>(n), 0.0);
  b.gll_deriv.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  GET_GLL_PTS(b.gll_pts, b.gll_wts, b.gll_deriv);
  return b;
}

void BUILD_GLL_XI_INTERPOLATION_FACTORS(std::int32_t n, std::span<const double> x) {
  const auto nn = static_cast<std::size_t>(n);
  gll_interp_factors.n = n;
  gll_interp_factors.f.assign(nn * nn, 0.0);
  const auto at = [nn](std::int32_t j, std::int32_t i) {
    return static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * nn;
  };
  // Reciprocal differences are stored for j > i alone; the rest stays zero, and the points must be
  // distinct.
  for (std::int32_t i = 0; i < n - 1; ++i)
    for (std::int32_t j = i + 1; j < n; ++j) gll_interp_factors.f[at(j, i)] = 1.0 / (x[j] - x[i]);
  gll_interp_factors.w.assign(nn, 1.0);
  for (std::int32_t k = 0; k < n; ++k) {
    double p = 1.0;
    for (std::int32_t j = 0; j < k; ++j) p *= gll_interp_factors.f[at(k, j)];
    // The pair is stored as (j, k), so the sign is flipped to get 1 / (x[k] - x[j]). The products
    // are the barycentric weights: points -1, 0, 1 give 0.5, -1, 0.5.
    for (std::int32_t j = k + 1; j < n; ++j) p *= -gll_interp_factors.f[at(j, k)];
    gll_interp_factors.w[static_cast<std::size_t>(k)] = p;
  }
}

}  // namespace trelk

#include "numerics/interpolation.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/console.hpp"
#include "numerics/quadrature.hpp"

namespace trelk {

namespace {

// Work storage on the stack for the sizes of element interpolation, on the heap beyond.
template <std::size_t Small>
struct work_buffer {
  std::array<double, Small> fixed;
  std::vector<double> big;
  double* p = nullptr;
  explicit work_buffer(std::size_t n) {
    if (n <= Small) {
      p = fixed.data();
    } else {
      big.resize(n);
      p = big.data();
    }
  }
};

constexpr std::size_t SMALL_N = 64;

// The polynomial through all n points is written in Lagrange form, y = sum_k l_k(x) y_k. The
// repeated linear interpolation of Aitken's scheme over ascending points extrapolates its
// intermediate polynomials far beyond the points they pass through: over GLL points it loses
// accuracy beyond N of about 12 (an error of 1e-3 for exp(x) at N = 30). The Lagrange form
// keeps full accuracy at every N, and costs each value set one multiply-add per point.

// l_k(x) = prod_{j != k} (x - x_j)/(x_k - x_j), directly: exact 1 and 0 at the points, and no
// product grows however widely the abscissae are spread.
void lagrange_direct(std::int32_t n, const double* xa, double x, double* l) {
  for (std::int32_t k = 0; k < n; ++k) {
    double p = 1.0;
    for (std::int32_t j = 0; j < n; ++j)
      if (j != k) p *= (x - xa[j]) / (xa[k] - xa[j]);
    l[k] = p;
  }
}

// l_k(x) = w_k prod_{j != k} (x - x_j) from the barycentric weights w_k = prod_{j != k}
// 1/(x_k - x_j), the products taken from both ends at once so that no division is needed.
void lagrange_barycentric(std::int32_t n, const double* xa, const double* w, double x, double* l) {
  double* suffix = l + n;  // the second half of the caller's 2n work values
  double p = 1.0, q = 1.0;
  for (std::int32_t k = 0; k < n; ++k) {
    l[k] = p;
    p *= x - xa[k];
    suffix[n - 1 - k] = q;
    q *= x - xa[n - 1 - k];
  }
  for (std::int32_t k = 0; k < n; ++k) l[k] *= suffix[k] * w[k];
}

// Two partial sums halve the chain of dependent additions.
double combine(std::int32_t n, const double* l, const double* ya) {
  double y0 = 0.0, y1 = 0.0;
  std::int32_t k = 0;
  for (; k + 1 < n; k += 2) {
    y0 += l[k] * ya[k];
    y1 += l[k + 1] * ya[k + 1];
  }
  if (k < n) y0 += l[k] * ya[k];
  return y0 + y1;
}

// y(s) = sum_k l_k ya(s, k) for m value sets, the sets innermost, two points per pass over y.
void combine_sets(std::int32_t n, std::int64_t m, const double* l, const double* ya, double* y) {
  std::int32_t k = 0;
  if (n % 2 == 1) {
    for (std::int64_t s = 0; s < m; ++s) y[s] = l[0] * ya[s];
    k = 1;
  } else {
    for (std::int64_t s = 0; s < m; ++s) y[s] = 0.0;
  }
  for (; k + 1 < n; k += 2) {
    const double la = l[k], lb = l[k + 1];
    const double* ca = ya + k * m;
    const double* cb = ca + m;
    for (std::int64_t s = 0; s < m; ++s) y[s] += la * ca[s] + lb * cb[s];
  }
}

const double* gll_weights_for(std::int32_t n) {
  // The table is built for the run's N and points; any other n would read the wrong weights.
  assert(gll_interp_factors.n == n && gll_interp_factors.w.size() == static_cast<std::size_t>(n));
  return gll_interp_factors.w.data();
}

// The polynomial through the given points, for the blended quadratic.
double polint_range(std::span<const double> xa, std::span<const double> ya, std::size_t first, std::size_t count,
                    double x) {
  return POLINT_SCALAR(xa.subspan(first, count), ya.subspan(first, count), x);
}

// Bisection for the interval of x, in the one-based index arithmetic of the tables: lo and
// hi (one-based) with hi - lo == 1 for n >= 2; points outside fall into the end intervals.
void bracket(std::span<const double> xa, std::size_t n, double x, std::size_t& lo, std::size_t& hi) {
  lo = 1;
  hi = n;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (x < xa[mid - 1])
      hi = mid;
    else
      lo = mid;
  }
}

// The natural-end mark of the spline slopes, a single-precision constant.
const double NATURAL_SLOPE = static_cast<double>(0.99e30f);

}  // namespace

double POLINT_SCALAR(std::span<const double> xa, std::span<const double> ya, double x) {
  const auto n = static_cast<std::int32_t>(xa.size());
  if (n < 1) return 0.0;
  work_buffer<SMALL_N> l(static_cast<std::size_t>(n));
  lagrange_direct(n, xa.data(), x, l.p);
  return combine(n, l.p, ya.data());
}

void POLINT_VECTOR(std::span<double> y, std::span<const double> xa, std::span<const double> ya,
                   std::span<const double> x) {
  const auto n = static_cast<std::int32_t>(xa.size());
  if (n < 1) return;
  work_buffer<SMALL_N> l(static_cast<std::size_t>(n));
  for (std::size_t p = 0; p < x.size(); ++p) {
    lagrange_direct(n, xa.data(), x[p], l.p);
    y[p] = combine(n, l.p, ya.data());
  }
}

void POLINT_MATRIX(std::span<double> y, std::span<const double> xa, std::span<const double> ya,
                   std::span<const double> x) {
  POLINT_VECTOR(y, xa, ya, x);
}

void POLINT_MAT_VALS_SCAL_X(std::span<double> y, std::span<const double> xa, std::span<const double> ya,
                            double x) {
  const auto n = static_cast<std::int32_t>(xa.size());
  if (n < 1) return;
  assert(ya.size() >= y.size() * xa.size());
  work_buffer<SMALL_N> l(static_cast<std::size_t>(n));
  lagrange_direct(n, xa.data(), x, l.p);
  combine_sets(n, static_cast<std::int64_t>(y.size()), l.p, ya.data(), y.data());
}

void POLINT_CUBE_VALS_SCAL_X(std::span<double> y, std::span<const double> xa, std::span<const double> ya,
                             double x) {
  POLINT_MAT_VALS_SCAL_X(y, xa, ya, x);
}

double POLINT_GLL_SCALAR(std::int32_t n, std::span<const double> xa, std::span<const double> ya, double x) {
  if (n < 1) return 0.0;
  work_buffer<2 * SMALL_N> l(2 * static_cast<std::size_t>(n));
  lagrange_barycentric(n, xa.data(), gll_weights_for(n), x, l.p);
  return combine(n, l.p, ya.data());
}

void POLINT_GLL_VECTOR(std::span<double> y, std::int32_t n, std::span<const double> xa,
                       std::span<const double> ya, std::span<const double> x) {
  if (n < 1) return;
  const double* w = gll_weights_for(n);
  work_buffer<2 * SMALL_N> l(2 * static_cast<std::size_t>(n));
  for (std::size_t p = 0; p < x.size(); ++p) {
    lagrange_barycentric(n, xa.data(), w, x[p], l.p);
    y[p] = combine(n, l.p, ya.data());
  }
}

void POLINT_GLL_MATRIX(std::span<double> y, std::int32_t n, std::span<const double> xa,
                       std::span<const double> ya, std::span<const double> x) {
  POLINT_GLL_VECTOR(y, n, xa, ya, x);
}

void POLINT_GLL_MAT_VALS_SCAL_X(std::span<double> y, std::int32_t n, std::int32_t m, std::span<const double> xa,
                                std::span<const double> ya, double x) {
  if (n < 1) return;
  work_buffer<2 * SMALL_N> l(2 * static_cast<std::size_t>(n));
  lagrange_barycentric(n, xa.data(), gll_weights_for(n), x, l.p);
  combine_sets(n, m, l.p, ya.data(), y.data());
}

void POLINT_GLL_CUBE_VALS_SCAL_X(std::span<double> y, std::int32_t n, std::int32_t m1, std::int32_t m2,
                                 std::span<const double> xa, std::span<const double> ya, double x) {
  POLINT_GLL_MAT_VALS_SCAL_X(y, n, m1 * m2, xa, ya, x);
}

double RATINT(std::span<const double> xa, std::span<const double> ya, double x) {
  // Diagonal rational interpolation (Bulirsch-Stoer), in the one-based indices of the tableau.
  const std::size_t n = std::min(xa.size(), ya.size());
  if (n == 0) return 0.0;
  constexpr double TINY = 1e-11;
  std::vector<double> c(n + 1), d(n + 1);
  std::size_t ns = 1;
  double hh = std::fabs(x - xa[0]);
  for (std::size_t i = 1; i <= n; ++i) {
    const double h = std::fabs(x - xa[i - 1]);
    if (h == 0.0) return ya[i - 1];
    if (h < hh) {
      ns = i;
      hh = h;
    }
    c[i] = ya[i - 1];
    d[i] = ya[i - 1] + TINY;
  }
  double y = ya[ns - 1];
  --ns;
  for (std::size_t m = 1; m < n; ++m) {
    for (std::size_t i = 1; i <= n - m; ++i) {
      const double w = c[i + 1] - d[i];
      const double h = xa[i + m - 1] - x;
      const double t = (xa[i - 1] - x) * d[i] / h;
      double dd = t - c[i + 1];
      if (dd == 0.0) {
        say("Failure in interpolation routine \"ratint\". Attempting to use alternative method");
        return static_cast<double>(1e15f);
      }
      dd = w / dd;
      d[i] = c[i + 1] * dd;
      c[i] = t * dd;
    }
    double corr = 0.0;
    if (2 * ns < n - m) {
      corr = c[ns + 1];
    } else {
      corr = d[ns];
      --ns;
    }
    y += corr;
  }
  return y;
}

double CSPLINE(std::span<const double> xa, std::span<const double> ya, double x, double yp1, double ypn) {
  const std::size_t n = std::min(xa.size(), ya.size());
  if (n == 0) return 0.0;
  if (n == 1) return ya[0];
  std::vector<double> y2(n), u(n);
  if (yp1 > NATURAL_SLOPE) {
    y2[0] = u[0] = 0.0;
  } else {
    y2[0] = -0.5;
    u[0] = (3.0 / (xa[1] - xa[0])) * ((ya[1] - ya[0]) / (xa[1] - xa[0]) - yp1);
  }
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double sig = (xa[i] - xa[i - 1]) / (xa[i + 1] - xa[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    u[i] = (6.0 * ((ya[i + 1] - ya[i]) / (xa[i + 1] - xa[i]) - (ya[i] - ya[i - 1]) / (xa[i] - xa[i - 1])) /
                (xa[i + 1] - xa[i - 1]) -
            sig * u[i - 1]) /
           p;
  }
  double qn = 0.0, un = 0.0;
  if (!(ypn > NATURAL_SLOPE)) {
    qn = 0.5;
    un = (3.0 / (xa[n - 1] - xa[n - 2])) * (ypn - (ya[n - 1] - ya[n - 2]) / (xa[n - 1] - xa[n - 2]));
  }
  y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0);
  for (std::size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];

  std::size_t lo = 1, hi = n;
  bracket(xa, n, x, lo, hi);
  const std::size_t klo = lo - 1, khi = hi - 1;
  const double h = xa[khi] - xa[klo];
  if (h == 0.0) {
    say("Error: Bad \"xa\" input in \"spline\" function.");
    return 0.0;
  }
  const double a = (xa[khi] - x) / h;
  const double b = (x - xa[klo]) / h;
  return a * ya[klo] + b * ya[khi] + ((a * a * a - a) * y2[klo] + (b * b * b - b) * y2[khi]) * (h * h) / 6.0;
}

double PSPLINE(std::span<const double> xa, std::span<const double> ya, double x) {
  const std::size_t n = std::min(xa.size(), ya.size());
  if (n < 3) return 0.0;
  // Zero-based: h[i] = x[i+1] - x[i] for i < n-1, and h[n-1] = h[0] across the closing node.
  std::vector<double> h(n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    h[i] = xa[i + 1] - xa[i];
    if (!(h[i] > 0.0)) {
      say("ERROR! Failure in periodic spline interpolation: x-values not in ascending order.");
      return 0.0;
    }
  }
  h[n - 1] = h[0];

  // Unknowns u[k] = c[k+1], k = 0 ... M-1 with M = n - 1; c[0] is c[n-1] = u[M-1] and c[n]
  // is c[1] = u[0]. Row k (node k+1) couples u[k-1], u[k] and u[k+1] with h[k], 2(h[k] +
  // h[k+1]) and h[k+1], cyclically. The ordinary rows 0 ... M-2 keep their coupling with the
  // last unknown in the extra column e; the last row is held in full in L.
  const std::size_t M = n - 1;
  std::vector<double> sub(M, 0.0), diag(M, 0.0), super(M, 0.0), e(M, 0.0), L(M, 0.0), rhs(M);
  for (std::size_t k = 0; k + 1 < M; ++k) {
    const std::size_t i = k + 1;
    rhs[k] = 3.0 * ((ya[i + 1] - ya[i]) / h[i] - (ya[i] - ya[i - 1]) / h[i - 1]);
    diag[k] = 2.0 * (h[k] + h[k + 1]);
    if (k == 0)
      e[k] += h[k];
    else
      sub[k] = h[k];
    if (k + 2 == M)
      e[k] += h[k + 1];
    else
      super[k] = h[k + 1];
  }
  rhs[M - 1] = 3.0 * ((ya[1] - ya[0]) / h[0] - (ya[n - 1] - ya[n - 2]) / h[n - 2]);
  L[M - 2] += h[M - 1];
  L[M - 1] += 2.0 * (h[M - 1] + h[0]);
  L[0] += h[0];
  // Gaussian elimination without pivoting (the system is diagonally dominant).
  for (std::size_t k = 0; k + 1 < M; ++k) {
    const double p = diag[k];
    const bool ordinary_next = k + 2 < M;  // row k+1 is not the last row
    if (ordinary_next) {
      const double f = sub[k + 1] / p;
      diag[k + 1] -= f * super[k];
      e[k + 1] -= f * e[k];
      rhs[k + 1] -= f * rhs[k];
    }
    const double f = L[k] / p;
    if (ordinary_next) L[k + 1] -= f * super[k];
    L[M - 1] -= f * e[k];
    rhs[M - 1] -= f * rhs[k];
  }
  std::vector<double> u(M);
  u[M - 1] = rhs[M - 1] / L[M - 1];
  for (std::size_t k = M - 1; k-- > 0;) {
    double s = rhs[k] - e[k] * u[M - 1];
    if (k + 2 < M) s -= super[k] * u[k + 1];
    u[k] = s / diag[k];
  }
  std::vector<double> c(n), b(n), d(n);
  for (std::size_t k = 0; k < M; ++k) c[k + 1] = u[k];
  c[0] = c[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    b[i] = (ya[i + 1] - ya[i]) / h[i] - h[i] * (c[i + 1] + 2.0 * c[i]) / 3.0;
    d[i] = (c[i + 1] - c[i]) / (3.0 * h[i]);
  }
  b[n - 1] = b[0];
  d[n - 1] = d[0];

  if (x < xa[0]) return ya[0] + b[0] * (x - xa[0]);
  if (x >= xa[n - 1]) return ya[n - 1] + b[0] * (x - xa[n - 1]);
  std::size_t lo = 1, hi = n;
  bracket(xa, n, x, lo, hi);
  const std::size_t k = lo - 1;
  const double t = x - xa[k];
  return ya[k] + t * (b[k] + t * (c[k] + t * d[k]));
}

double INTERP(std::span<const double> xa, std::span<const double> ya, double x, bool periodic) {
  if (periodic) return PSPLINE(xa, ya, x);
  return CSPLINE(xa, ya, x, 2e30, 2e30);
}

double BLENDED_QUADRATIC_INTERP(std::span<const double> xa, std::span<const double> ya, double x) {
  const std::size_t n = std::min(xa.size(), ya.size());
  if (n == 0) return 0.0;
  // Fewer than three points carry no quadratic: the polynomial through them is the answer.
  if (n < 3) return polint_range(xa, ya, 0, n, x);
  std::size_t lo = 1, hi = n;
  bracket(xa, n, x, lo, hi);
  const double width = xa[hi - 1] - xa[lo - 1];
  if (width == 0.0) {
    say("Error: Bad \"xa\" input in \"blended_quadratic_interp\" function.");
    return 0.0;
  }
  if (lo == 1) return polint_range(xa, ya, 0, 3, x);
  if (hi == n) return polint_range(xa, ya, n - 3, 3, x);
  // One-based points lo-1, lo, hi and lo, hi, hi+1 are zero-based lo-2 ... lo and lo-1 ... hi.
  const double u = polint_range(xa, ya, lo - 2, 3, x);
  const double w = polint_range(xa, ya, lo - 1, 3, x);
  const double A = 0.5 * std::cos(std::numbers::pi * (x - xa[lo - 1]) / width);
  return (0.5 - A) * w + (0.5 + A) * u;
}

void POLINT_MULTIPLE_DATA_SETS(std::span<double> y, std::span<const double> xa, std::span<const double> ya,
                               double x) {
  POLINT_MAT_VALS_SCAL_X(y, xa, ya, x);
}

void AKIMA_MULTIPLE_DATA_SETS(std::span<double> y, std::int32_t n, std::int32_t m, std::span<const double> xa,
                              std::span<const double> ya, double x) {
  if (n < 1 || m < 1) return;
  const auto at = [m](std::int64_t s, std::int64_t j) { return s + (j - 1) * m; };  // j one-based
  if (n == 1) {
    for (std::int64_t s = 0; s < m; ++s) y[s] = ya[at(s, 1)];
    return;
  }
  if (n == 2) {
    // Two snapshots give one slope: Akima's cubic is then the straight line.
    const double t = (x - xa[0]) / (xa[1] - xa[0]);
    for (std::int64_t s = 0; s < m; ++s) y[s] = ya[at(s, 1)] + t * (ya[at(s, 2)] - ya[at(s, 1)]);
    return;
  }
  // The interval k (one-based): x_k < x <= x_{k+1}, with the end intervals extended outwards.
  std::int32_t k = n - 1;
  for (std::int32_t i = 1; i <= n - 1; ++i) {
    if (x <= xa[i - 1]) {
      k = (i == 1) ? 1 : i - 1;
      break;
    }
  }
  const std::int32_t jlo = std::max(1, k - 2), jhi = std::min(k + 2, n - 1);
  // The weight threshold is 1e-8 held in single precision.
  const double negligible = static_cast<double>(1e-8f);
  const double h = xa[k] - xa[k - 1];
  const double delta = x - xa[k - 1];
  for (std::int64_t s = 0; s < m; ++s) {
    double sl[5] = {0.0, 0.0, 0.0, 0.0, 0.0};  // s_{k-2} ... s_{k+2}
    for (std::int32_t j = jlo; j <= jhi; ++j)
      sl[j - (k - 2)] = (ya[at(s, j + 1)] - ya[at(s, j)]) / (xa[j] - xa[j - 1]);
    if (k == 1) {
      sl[1] = 2.0 * sl[2] - sl[3];
      sl[0] = 2.0 * sl[1] - sl[2];
    } else if (k == 2) {
      sl[0] = 2.0 * sl[1] - sl[2];
    }
    if (k == n - 2) {
      sl[4] = 2.0 * sl[3] - sl[2];
    } else if (k == n - 1) {
      sl[3] = 2.0 * sl[2] - sl[1];
      sl[4] = 2.0 * sl[3] - sl[2];
    }
    const double d1 = std::fabs(sl[1] - sl[0]), d2 = std::fabs(sl[2] - sl[1]);
    const double d3 = std::fabs(sl[3] - sl[2]), d4 = std::fabs(sl[4] - sl[3]);
    const double DL = d1 + d3, DR = d2 + d4;
    const double B = std::max(DL, DR);
    double tL = sl[1], tR = sl[2];
    if (negligible * B < DL) tL = (sl[1] * d3 + sl[2] * d1) / DL;
    if (negligible * B < DR) tR = (sl[2] * d4 + sl[3] * d2) / DR;
    y[s] = ya[at(s, k)] +
           delta * (tL + delta * ((3.0 * sl[2] - 2.0 * tL - tR) / h + delta * (tL + tR - 2.0 * sl[2]) / (h * h)));
  }
}

}  // namespace trelk

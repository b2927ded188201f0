#include "numerics/strain_rate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"

namespace trelk {

namespace {

// Below this distance of the trigonometric cosine from -1 the two largest eigenvalues of a
// 3 x 3 matrix are too close for the closed form to keep full accuracy (the arccosine loses
// digits there); the general solver takes over.
constexpr double CLOSE_PAIR = 1e-2;

void set_vector(std::span<double> v, std::span<const double> u, std::int32_t n) {
  double len = 0.0;
  for (std::int32_t i = 0; i < n; ++i) len += u[i] * u[i];
  len = std::sqrt(len);
  for (std::int32_t i = 0; i < n; ++i) v[i] = (len > 1e-11) ? u[i] / len : 0.0;
}

void zero_vector(std::span<double> v, std::int32_t n) {
  for (std::int32_t i = 0; i < n && i < static_cast<std::int32_t>(v.size()); ++i) v[i] = 0.0;
}

// The symmetric eigen-solver of the library, for any order and for the cases the closed
// forms leave to it.
void largest_by_dsyev(char jobz, std::int32_t n, std::span<const double> S, double& lambda_max,
                      std::span<double> v) {
  const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::array<double, 9 + 3 + 18 * 3> small{};
  std::vector<double> big;
  double* W = small.data();
  if (n > 3) {
    big.resize(nn + static_cast<std::size_t>(n) * 19);
    W = big.data();
  }
  double* w = W + nn;
  double* work = w + n;
  std::copy(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(nn), W);
  const int lwork = 18 * n;
  int info = 0;
  dsyev_(&jobz, "U", &n, W, &n, w, work, &lwork, &info, 1, 1);
  if (info != 0) {
    if (info < 0)
      say("     STRAIN EIGENVECTOR ERROR: Parameter " + fmt_i(-static_cast<std::int64_t>(info)) +
          " has an illegal value");
    else
      say("     STRAIN EIGENVECTOR ERROR: " + fmt_i(info) + " intermediate tridiagonal elements failed to converge");
    lambda_max = 0.0;
    if (!v.empty()) zero_vector(v, n);
    return;
  }
  lambda_max = w[n - 1];
  if (jobz == 'V' && !v.empty()) set_vector(v, std::span<const double>(W + nn - n, static_cast<std::size_t>(n)), n);
}

void largest_2x2(bool want_vector, std::span<const double> S, double& lambda_max, std::span<double> v) {
  const double a = S[0], b = S[2], c = S[3];
  lambda_max = 0.5 * (a + c) + std::hypot(0.5 * (a - c), b);
  if (!want_vector) return;
  if (a == c && b == 0.0) {
    // Every vector is an eigenvector; the last unit vector, as the general solver gives.
    v[0] = 0.0;
    v[1] = 1.0;
    return;
  }
  // The principal axis: tan(2 theta) = 2b / (a - c), on the branch of the larger eigenvalue.
  const double theta = 0.5 * std::atan2(2.0 * b, a - c);
  const double u[2] = {std::cos(theta), std::sin(theta)};
  set_vector(v, u, 2);
}

// Returns false where the general solver must take over.
bool largest_3x3(bool want_vector, std::span<const double> S, double& lambda_max, std::span<double> v) {
  const double a11 = S[0], a12 = S[3], a13 = S[6], a22 = S[4], a23 = S[7], a33 = S[8];
  const double p1 = a12 * a12 + a13 * a13 + a23 * a23;
  if (p1 == 0.0) {
    // Diagonal: the largest entry, the last of equal ones, and its unit vector.
    const double d[3] = {a11, a22, a33};
    int k = 0;
    for (int i = 1; i < 3; ++i)
      if (d[i] >= d[k]) k = i;
    if (!(d[k] >= d[0] && d[k] >= d[1] && d[k] >= d[2])) return false;  // not a number
    lambda_max = d[k];
    if (want_vector) {
      v[0] = v[1] = v[2] = 0.0;
      v[k] = 1.0;
    }
    return true;
  }
  // Trigonometric solution of the characteristic cubic of B = (S - qI)/p, whose eigenvalues
  // are 2 cos(phi + 2 pi k/3) with cos(3 phi) = det(B)/2.
  const double q = (a11 + a22 + a33) / 3.0;
  const double b11 = a11 - q, b22 = a22 - q, b33 = a33 - q;
  const double p = std::sqrt((b11 * b11 + b22 * b22 + b33 * b33 + 2.0 * p1) / 6.0);
  const double det = b11 * (b22 * b33 - a23 * a23) - a12 * (a12 * b33 - a23 * a13) + a13 * (a12 * a23 - b22 * a13);
  double r = det / (2.0 * p * p * p);
  if (!(r + 1.0 >= CLOSE_PAIR)) return false;  // a close pair on top, or not a number
  r = std::min(r, 1.0);
  const double phi = std::acos(r) / 3.0;
  const double lambda = q + 2.0 * p * std::cos(phi);
  if (want_vector) {
    // The eigenvector is normal to the rows of S - lambda I: the longest cross product of two.
    const double r1[3] = {a11 - lambda, a12, a13}, r2[3] = {a12, a22 - lambda, a23}, r3[3] = {a13, a23, a33 - lambda};
    const auto cross = [](const double* x, const double* y, double* c) {
      c[0] = x[1] * y[2] - x[2] * y[1];
      c[1] = x[2] * y[0] - x[0] * y[2];
      c[2] = x[0] * y[1] - x[1] * y[0];
    };
    double c[3][3];
    cross(r1, r2, c[0]);
    cross(r1, r3, c[1]);
    cross(r2, r3, c[2]);
    int best = 0;
    double best_len = -1.0;
    for (int k = 0; k < 3; ++k) {
      const double len = c[k][0] * c[k][0] + c[k][1] * c[k][1] + c[k][2] * c[k][2];
      if (len > best_len) {
        best_len = len;
        best = k;
      }
    }
    // The cross product scales as the square of the tensor, so its length is judged against
    // p^2: a small strain rate keeps its direction as a large one does. With the close pair
    // left to the general solver it is above p^2 / 4; below the bound lies a failure (not a
    // number, an overflow), which the general solver takes.
    const double len = std::sqrt(best_len);
    if (!(len > 1e-11 * p * p)) return false;
    for (int i = 0; i < 3; ++i) v[i] = c[best][i] / len;
  }
  lambda_max = lambda;
  return true;
}

}  // namespace

void GET_STRAIN_RATE(char jobz, std::int32_t n, std::span<const double> S, double& lambda_max,
                     std::span<double> v) {
  if (n < 1) {
    lambda_max = 0.0;
    return;
  }
  const bool valid_job = jobz == 'N' || jobz == 'n' || jobz == 'V' || jobz == 'v';
  const bool want_vector = jobz == 'V' && !v.empty();
  if (valid_job && n == 2) {
    largest_2x2(want_vector, S, lambda_max, v);
    return;
  }
  if (valid_job && n == 3 && largest_3x3(want_vector, S, lambda_max, v)) return;
  largest_by_dsyev(jobz, n, S, lambda_max, v);
}

}  // namespace trelk

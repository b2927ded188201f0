// The tridiagonal eigenvalue kernel of the Lanczos method, DSTQRB (and DSEIGT around it), on
// matrices with closed-form spectra and against LAPACK's DSTEV, which forms the whole
// eigenvector matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "base/blas_lapack.hpp"
#include "stability/arpack/arpack_lanczos.hpp"

namespace trelk::test {

namespace {

struct tridiag {
  std::vector<double> d, e;  // diagonal, off-diagonal
};

// The eigenvalues (increasing) and the moduli of the last eigenvector components.
struct spectrum {
  std::vector<double> values, last;
  std::int32_t info = 0;
};

spectrum dstev(const tridiag& t) {
  const int n = static_cast<int>(t.d.size());
  spectrum s;
  s.values = t.d;
  std::vector<double> e = t.e, z(static_cast<std::size_t>(n) * n), work(static_cast<std::size_t>(std::max(1, 2 * n)));
  e.resize(static_cast<std::size_t>(std::max(1, n)));
  dstev_("V", &n, s.values.data(), e.data(), z.data(), &n, work.data(), &s.info, 1);
  for (int k = 0; k < n; ++k) s.last.push_back(std::abs(z[static_cast<std::size_t>(n - 1 + k * n)]));
  return s;
}

// DSTQRB's eigenvalues and signed last components.
spectrum dstqrb(const tridiag& t) {
  const auto n = static_cast<std::int32_t>(t.d.size());
  spectrum s;
  s.values = t.d;
  std::vector<double> e = t.e, work(static_cast<std::size_t>(std::max(1, 2 * n - 2)));
  e.resize(static_cast<std::size_t>(std::max(1, n - 1)));
  s.last.assign(static_cast<std::size_t>(n), 0.0);
  DSTQRB(n, s.values, e, s.last, work, s.info);
  return s;
}

tridiag random_tridiag(std::int32_t n, unsigned seed, double scale = 1.0) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  tridiag t;
  for (std::int32_t i = 0; i < n; ++i) t.d.push_back(scale * g(gen));
  for (std::int32_t i = 0; i + 1 < n; ++i) t.e.push_back(scale * g(gen));
  return t;
}

// The infinity norm, the largest absolute row sum.
double norm_inf(const tridiag& t) {
  double m = 0.0;
  for (std::size_t i = 0; i < t.d.size(); ++i) {
    double r = std::abs(t.d[i]);
    if (i > 0) r += std::abs(t.e[i - 1]);
    if (i < t.e.size()) r += std::abs(t.e[i]);
    m = std::max(m, r);
  }
  return m;
}

}  // namespace

// tridiag(-1, 2, -1) of order 10: lambda_k = 4 sin^2(k pi / 22), eigenvector k proportional to
// sin(i k pi / 11), so the last component has modulus sqrt(2/11) sin(k pi / 11).
TEST(TridiagonalEigenvalues, SecondDifferenceMatrixInClosedForm) {
  const double pi = std::numbers::pi;
  tridiag t{std::vector<double>(10, 2.0), std::vector<double>(9, -1.0)};
  const spectrum s = dstqrb(t);
  ASSERT_EQ(s.info, 0);
  double value_error = 0.0, last_error = 0.0;
  for (int k = 1; k <= 10; ++k) {
    const double lambda = 4.0 * std::pow(std::sin(k * pi / 22.0), 2),
                 z = std::sqrt(2.0 / 11.0) * std::sin(k * pi / 11.0);
    value_error = std::max(value_error, std::abs(s.values[static_cast<std::size_t>(k - 1)] - lambda));
    last_error = std::max(last_error, std::abs(std::abs(s.last[static_cast<std::size_t>(k - 1)]) - z));
  }
  EXPECT_LT(value_error, 4e-15);
  EXPECT_LT(last_error, 1e-14);
  std::printf("tridiag(-1, 2, -1), n = 10: value error %.1e, last-component error %.1e\n", value_error, last_error);
}

// Against DSTEV: every eigenvalue to 1e-14 ||T|| and every last component in modulus. The table
// holds random matrices of order 50, the trivial orders, a split matrix, and matrices scaled so
// far that their squares would overflow or underflow (DSTQRB scales each block into range).
TEST(TridiagonalEigenvalues, AgreeWithDstev) {
  tridiag split = random_tridiag(12, 5);
  split.e[3] = split.e[8] = 0.0;
  const struct {
    const char* name;
    tridiag t;
  } cases[] = {
      {"random 50, seed 1", random_tridiag(50, 1)},
      {"random 50, seed 2", random_tridiag(50, 2)},
      {"random 50, seed 3", random_tridiag(50, 3)},
      {"n = 1", {{-3.5}, {}}},
      {"2 x 2 block", {{1.0, 3.0}, {2.0}}},
      {"two zero off-diagonals", split},
      {"random 20 times 1e300", random_tridiag(20, 7, 1e300)},
      {"random 20 times 1e-300", random_tridiag(20, 7, 1e-300)},
  };
  for (const auto& c : cases) {
    const spectrum got = dstqrb(c.t), want = dstev(c.t);
    ASSERT_EQ(got.info, 0) << c.name;
    ASSERT_EQ(want.info, 0) << c.name;
    const double tol = 1e-14 * norm_inf(c.t);
    double value_error = 0.0, last_error = 0.0;
    for (std::size_t k = 0; k < want.values.size(); ++k) {
      value_error = std::max(value_error, std::abs(got.values[k] - want.values[k]));
      last_error = std::max(last_error, std::abs(std::abs(got.last[k]) - want.last[k]));
      ASSERT_TRUE(std::isfinite(got.values[k]) && std::isfinite(got.last[k])) << c.name;
    }
    EXPECT_TRUE(std::is_sorted(got.values.begin(), got.values.end())) << c.name;
    EXPECT_LE(value_error, tol) << c.name;
    EXPECT_LT(last_error, 1e-12) << c.name;
    std::printf("%-24s value error %.1e (bound %.1e), last-component error %.1e\n", c.name, value_error, tol,
                last_error);
  }
  // The scaled matrices have the unscaled spectrum times the scale.
  const spectrum unit = dstqrb(random_tridiag(20, 7));
  for (const double scale : {1e300, 1e-300}) {
    const spectrum s = dstqrb(random_tridiag(20, 7, scale));
    for (std::size_t k = 0; k < unit.values.size(); ++k) {
      EXPECT_NEAR(s.values[k] / scale, unit.values[k], 1e-14 * norm_inf(random_tridiag(20, 7))) << scale;
      EXPECT_NEAR(std::abs(s.last[k]), std::abs(unit.last[k]), 1e-12) << scale;
    }
  }
}

// All off-diagonal entries zero: the diagonal sorted, and z the last unit vector permuted alike
// (exactly: no rotation is made).
TEST(TridiagonalEigenvalues, DiagonalMatrixIsSortedWithoutRotations) {
  const tridiag t{{3.0, -1.0, 7.0, 0.5, -4.0}, {0.0, 0.0, 0.0, 0.0}};
  const spectrum s = dstqrb(t);
  EXPECT_EQ(s.values, (std::vector<double>{-4.0, -1.0, 0.5, 3.0, 7.0}));
  EXPECT_EQ(s.last, (std::vector<double>{1.0, 0.0, 0.0, 0.0, 0.0}));  // -4 was the last entry
}

// DSEIGT reads T from the two-column storage of the Lanczos loop (h(i, 2) diagonal, h(i, 1)
// the off-diagonal below row i - 1, leading dimension larger than n) and scales the last
// components by the residual norm.
TEST(TridiagonalEigenvalues, RitzEstimatesFromTheLoopsStorage) {
  const tridiag t = random_tridiag(8, 11);
  const std::int32_t n = 8, ldh = 12;
  std::vector<double> h(2 * ldh, 99.0), eig(n), bounds(n), workl(3 * n - 2);
  for (std::int32_t i = 0; i < n; ++i) h[static_cast<std::size_t>(ldh + i)] = t.d[static_cast<std::size_t>(i)];
  for (std::int32_t i = 1; i < n; ++i) h[static_cast<std::size_t>(i)] = t.e[static_cast<std::size_t>(i - 1)];
  std::int32_t ierr = -1;
  DSEIGT(0.25, n, h, ldh, eig, bounds, workl, ierr);
  ASSERT_EQ(ierr, 0);
  const spectrum s = dstqrb(t);
  EXPECT_EQ(eig, s.values);
  for (std::size_t k = 0; k < eig.size(); ++k) EXPECT_EQ(bounds[k], 0.25 * std::abs(s.last[k]));
}

}  // namespace trelk::test

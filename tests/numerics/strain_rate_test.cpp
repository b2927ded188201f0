// The strain-rate magnitude: the closed forms for order 2 and 3 against the library's
// symmetric eigen-solver, and the cases the callers meet.
#include "numerics/strain_rate.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "base/blas_lapack.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

// Largest eigenvalue and its eigenvector by DSYEV, as reference.
double reference(int n, const std::vector<double>& S, std::vector<double>& v) {
  std::vector<double> W = S, w(n), work(18 * n);
  const int lwork = 18 * n;
  int info = 0;
  dsyev_("V", "U", &n, W.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  v.assign(W.end() - n, W.end());
  return w[n - 1];
}

// Q diag(d) Q^T for a rotation Q about an oblique axis.
std::vector<double> rotated_diagonal(const std::vector<double>& d, double angle) {
  const double u[3] = {0.48, 0.6, 0.64};
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double Q[9] = {c + t * u[0] * u[0],        t * u[0] * u[1] + s * u[2], t * u[0] * u[2] - s * u[1],
                       t * u[0] * u[1] - s * u[2], c + t * u[1] * u[1],        t * u[1] * u[2] + s * u[0],
                       t * u[0] * u[2] + s * u[1], t * u[1] * u[2] - s * u[0], c + t * u[2] * u[2]};
  std::vector<double> S(9, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) S[i + 3 * j] += Q[i + 3 * k] * d[k] * Q[j + 3 * k];
  return S;
}

TEST(StrainRate, KnownTensors) {
  double lam = -1.0;
  std::vector<double> v(3, 9.0);
  GET_STRAIN_RATE('V', 3, std::vector<double>{1, 0, 0, 0, 3, 0, 0, 0, 2}, lam, v);
  EXPECT_EQ(lam, 3.0);
  EXPECT_EQ(std::fabs(v[1]), 1.0);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[2], 0.0);
  // The zero tensor of a fluid at rest.
  for (int n : {2, 3}) {
    GET_STRAIN_RATE('N', n, std::vector<double>(n * n, 0.0), lam);
    EXPECT_EQ(lam, 0.0);
    GET_STRAIN_RATE('V', n, std::vector<double>(n * n, 0.0), lam, v);
    EXPECT_EQ(lam, 0.0);
    EXPECT_NEAR(std::hypot(v[0], v[1], n == 3 ? v[2] : 0.0), 1.0, 1e-15);
  }
  // "N" leaves the vector alone.
  v = {5, 6, 7};
  GET_STRAIN_RATE('N', 3, std::vector<double>{1, 0.3, 0, 0.3, 2, 0.1, 0, 0.1, -1}, lam, v);
  EXPECT_EQ(v, (std::vector<double>{5, 6, 7}));
  // Pure shear u = (gamma y, 0): S = [[0, gamma/2], [gamma/2, 0]], largest eigenvalue gamma/2
  // along (1, 1)/sqrt 2; the same in three dimensions.
  const double gamma = 2.5;
  GET_STRAIN_RATE('V', 2, std::vector<double>{0, gamma / 2, gamma / 2, 0}, lam, v);
  EXPECT_DOUBLE_EQ(lam, gamma / 2);
  EXPECT_NEAR(std::fabs(v[0]), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(v[0], v[1], 1e-15);
  GET_STRAIN_RATE('V', 3, std::vector<double>{0, gamma / 2, 0, gamma / 2, 0, 0, 0, 0, 0}, lam, v);
  EXPECT_NEAR(lam, gamma / 2, 1e-15);
  EXPECT_NEAR(std::fabs(v[0] * std::sqrt(0.5) + v[1] * std::sqrt(0.5)), 1.0, 1e-14);
  // Only the upper triangle is read.
  GET_STRAIN_RATE('N', 2, std::vector<double>{1, 99, 0, 1}, lam);
  EXPECT_EQ(lam, 1.0);
}

TEST(StrainRate, ClosedFormsAgreeWithTheGeneralSolver) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst_value = 0.0, worst_vector = 0.0;
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = 2 + trial % 2;
    std::vector<double> S(n * n);
    for (int i = 0; i < n; ++i)
      for (int j = i; j < n; ++j) S[i + n * j] = S[j + n * i] = u(gen) * std::pow(10.0, 3 * u(gen));
    std::vector<double> vr, v(n);
    const double ref = reference(n, S, vr);
    double lam = 0.0;
    GET_STRAIN_RATE('V', n, S, lam, v);
    double norm = 0.0;
    for (double x : S) norm = std::max(norm, std::fabs(x));
    worst_value = std::max(worst_value, std::fabs(lam - ref) / norm);
    EXPECT_NEAR(lam, ref, 1e-14 * norm) << trial;
    double dot = 0.0;
    for (int i = 0; i < n; ++i) dot += v[i] * vr[i];
    worst_vector = std::max(worst_vector, 1.0 - std::fabs(dot));
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9) << trial;
  }
  std::printf("strain rate closed forms vs DSYEV: value %.2e of |S|, vector 1-|cos| %.2e\n", worst_value,
              worst_vector);
  // A close pair of largest eigenvalues is left to the general solver: still exact.
  for (double gap : {1e-2, 1e-5, 1e-9, 0.0}) {
    const std::vector<double> S = rotated_diagonal({-0.7, 1.3, 1.3 + gap}, 0.8);
    std::vector<double> vr;
    const double ref = reference(3, S, vr);
    double lam = 0.0;
    GET_STRAIN_RATE('N', 3, S, lam);
    EXPECT_NEAR(lam, ref, 4e-16 * 1.3) << gap;
    EXPECT_NEAR(lam, 1.3 + gap, 2e-15) << gap;
  }
}

// The eigen-pair does not depend on the size of the tensor. From 1e-9 to 1e9 (a strain rate
// below 1e-6 once lost its direction: the closed form judged the cross product of two rows of
// S - lambda I, which scales as |S|^2, against a fixed length) every vector has length 1 and a
// residual |S v - lambda v| of the rounding of |S|, for random tensors of both orders and a
// close pair on top, which the general solver takes; fixed tensors, scaled, give the values of
// an independent computation.
TEST(StrainRate, EigenPairsOfEverySize) {
  struct fixed_case {
    std::vector<double> S;
    double lambda;
    std::array<double, 3> v;
  };
  // Reference values: scripts/strain_rate_reference.py
  const fixed_case fixed[] = {
      {{0.8, 0.3, -0.2, 0.3, -0.5, 0.4, -0.2, 0.4, -0.3},
       0.87734931940111765,
       {0.9776460856160916, 0.1827406334119192, -0.10399034656997859}},
      {{0, 0.5, 0, 0.5, 0, 0.25, 0, 0.25, 0},
       0.55901699437494742,
       {0.63245553203367587, 0.70710678118654752, 0.31622776601683793}},
      {{1, 0.1, 0, 0.1, -0.5, 0, 0, 0, -0.5}, 1.0066372975210778, {0.99780456520368623, 0.066227257671465351, 0.0}},
  };
  // End of reference values.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst_length = 0.0, worst_residual = 0.0, worst_fixed = 0.0;
  for (int e = -9; e <= 9; ++e) {
    const double c = std::pow(10.0, e);
    for (const fixed_case& f : fixed) {
      std::vector<double> S = f.S, v(3, 0.0);
      for (double& x : S) x *= c;
      double lam = 0.0;
      GET_STRAIN_RATE('V', 3, S, lam, v);
      EXPECT_NEAR(lam / c, f.lambda, 1e-15) << "size 1e" << e;
      const double dot = v[0] * f.v[0] + v[1] * f.v[1] + v[2] * f.v[2];
      worst_fixed = std::max(worst_fixed, 1.0 - std::fabs(dot));
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-14) << "size 1e" << e << " lambda " << f.lambda;
    }
    std::vector<std::vector<double>> tensors;
    for (int trial = 0; trial < 200; ++trial) {
      const int n = 2 + trial % 2;
      std::vector<double> S(n * n);
      for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) S[i + n * j] = S[j + n * i] = c * u(gen);
      tensors.push_back(S);
    }
    std::vector<double> pair = rotated_diagonal({-0.7, 1.3, 1.3 + 1e-5}, 0.8);
    for (double& x : pair) x *= c;
    tensors.push_back(pair);
    for (const std::vector<double>& S : tensors) {
      const int n = S.size() == 4 ? 2 : 3;
      std::vector<double> v(n, 0.0), vr;
      double lam = 0.0;
      GET_STRAIN_RATE('V', n, S, lam, v);
      double norm = 0.0, length = 0.0, residual = 0.0;
      for (double x : S) norm = std::max(norm, std::fabs(x));
      for (int i = 0; i < n; ++i) {
        double r = -lam * v[i];
        for (int j = 0; j < n; ++j) r += S[i + n * j] * v[j];
        residual += r * r;
        length += v[i] * v[i];
      }
      residual = std::sqrt(residual) / norm;
      worst_length = std::max(worst_length, std::fabs(std::sqrt(length) - 1.0));
      worst_residual = std::max(worst_residual, residual);
      EXPECT_NEAR(std::sqrt(length), 1.0, 1e-15) << "size 1e" << e << " n " << n;
      EXPECT_LT(residual, 1e-14) << "size 1e" << e << " n " << n;
      EXPECT_NEAR(lam, reference(n, S, vr), 1e-14 * norm) << "size 1e" << e << " n " << n;
    }
  }
  std::printf("strain rate from 1e-9 to 1e9: |v| - 1 %.1e, residual %.1e of |S|, fixed cases 1-|cos| %.1e\n",
              worst_length, worst_residual, worst_fixed);
}

TEST(StrainRate, OtherOrdersAndTheSolversFailureMessage) {
  double lam = 0.0;
  std::vector<double> v(4, 1.0);
  std::vector<double> S(16, 0.0);
  for (int i = 0; i < 4; ++i) S[i + 4 * i] = i - 1.5;
  GET_STRAIN_RATE('V', 4, S, lam, v);
  EXPECT_DOUBLE_EQ(lam, 1.5);
  EXPECT_EQ(std::fabs(v[3]), 1.0);
  // An illegal job letter reaches the library, whose refusal is reported; the run goes on.
  test::stdout_capture out;
  GET_STRAIN_RATE('X', 3, std::vector<double>(9, 1.0), lam, v);
  const std::string text = out.take();
  // (The library's own error handler may print its line first.)
  const std::string ours = "     STRAIN EIGENVECTOR ERROR: Parameter 1 has an illegal value\n";
  ASSERT_GE(text.size(), ours.size());
  EXPECT_EQ(text.substr(text.size() - ours.size()), ours);
  EXPECT_EQ(lam, 0.0);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[2], 0.0);
}

}  // namespace
}  // namespace trelk

// The six truncated-SVD back-ends through the dispatch: the contract on a matrix of known
// singular triplets (values against DGESVD, the reconstruction error, orthonormality, the
// sign convention), rank-deficient snapshot sets of known values, invariance under scaling of
// the data, the default choice, the randomised range finder's accuracy, the report lines of
// the iterative back-ends and their fall-back.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "base/msg_passing.hpp"
#include "numerics/random.hpp"
#include "stability/svd/svd_internal.hpp"
#include "stability/svd/truncated_svd.hpp"
#include "stability/svd_fixture.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

constexpr double eps = 2.220446049250313e-16;
enum method : std::int32_t { automatic = 0, rsvd = 1, asvd = 2, bsvd = 3, psvd = 4, xsvd = 5, stdsvd = 6 };

struct run {
  triplets t;
  std::string output;
  bool fell_back() const {
    return output.find("WARNING: ") != std::string::npos && output.find("full decomposition") != std::string::npos;
  }
};

run decompose(std::int32_t which, const matrix& X, std::int32_t k, std::int32_t p = 10, std::int32_t q = 2,
              bool debug = false) {
  run r{triplets(X.rows, X.cols, k), {}};
  matrix work = X;
  stdout_capture capture;
  TRUNCATED_SVD(which, p, q, debug, X.rows, X.cols, k, work.a, r.t.sigma, r.t.U.a, r.t.VT.a);
  r.output = capture.take();
  return r;
}

const char* method_name(std::int32_t which) {
  static const char* names[] = {"auto", "RSVD", "ASVD", "BSVD", "PSVD", "XSVD", "STDSVD"};
  return names[which];
}
// The name a back-end's fall-back warning carries.
const char* warning_name(std::int32_t which) {
  return which == asvd ? "aSVD()" : which == bsvd ? "Barkley SVD" : "PROPACK";
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

double max_difference(const vec& a, const vec& b, double scale = 1.0) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - scale * b[i]));
  return d;
}

}  // namespace

// Each back-end for k = 1, 5 and n on m = 200, n = 50 snapshots with sigma = 10, 5, 2, 1, ...
// (down to 1e-15): the values match DGESVD's and descend, within about eps sigma_1^2 / sigma_i
// for the Gram-matrix methods, max(m, n) eps sigma_1 for the Lanczos bidiagonalisation and
// 10 eps sigma_1 for the others; ||X - U S VT||^2 equals the sum of the discarded sigma^2; U
// and VT are orthonormal, U(1, i) >= 0. ASVD cannot run k = n and BSVD's Krylov basis loses
// the trailing values of this spectrum: both fall back with their warning and still pass.
TEST(TruncatedSvd, EveryBackEndMeetsTheContract) {
  const std::int32_t m = 200, n = 50;
  const matrix X = snapshots(m, n, one_two_five(n));
  const vec exact = dgesvd_values(X);
  for (std::int32_t which = rsvd; which <= stdsvd; ++which) {
    for (const std::int32_t k : {1, 5, 50}) {
      const run r = decompose(which, X, k);
      const bool gram = which == asvd || which == bsvd;
      const double level = which == psvd ? std::max(m, n) : 10.0;
      const contract_figures f = check_contract(X, exact, r.t, [&](std::int32_t i) {
        return gram ? 10.0 * eps * exact[0] * exact[0] / exact[static_cast<std::size_t>(i)] : level * eps * exact[0];
      });
      const std::string label = std::string(method_name(which)) + " k " + std::to_string(k);
      ASSERT_TRUE(f.finite) << label;
      EXPECT_LE(f.value_error, 1.0) << label;
      EXPECT_LE(f.order_error, 1.0) << label;
      EXPECT_LT(f.residual_error, 1e-13) << label;
      const double orthogonality = which == psvd ? std::sqrt(eps) : 1e-12;
      EXPECT_LT(f.u_orthogonality, orthogonality) << label;
      EXPECT_LT(f.v_orthogonality, orthogonality) << label;
      EXPECT_TRUE(f.signs_ok) << label;
      const bool may_fall_back = which == bsvd || (which == asvd && k == n);
      if (which == asvd && k == n) {
        EXPECT_TRUE(r.fell_back()) << label;
      }
      if (!may_fall_back) {
        EXPECT_FALSE(r.fell_back()) << label << "\n" << r.output;
      }
      if (r.fell_back()) {
        EXPECT_NE(r.output.find(std::string("WARNING: ") + warning_name(which)), std::string::npos);
      }
      std::printf(
          "%-6s k %2d%-12s: value %.1e order %.1e (allowances), |resid^2 - tail| / s1^2 %.1e, orthogonality U "
          "%.1e V %.1e\n",
          method_name(which), k, r.fell_back() ? " (fall-back)" : "", f.value_error, f.order_error, f.residual_error,
          f.u_orthogonality, f.v_orthogonality);
    }
  }
}

// Rank-deficient snapshot sets whose values are known by construction, on every back-end and
// the default: all snapshots the same (the frozen flow: sigma_1 = sqrt(n) |x|, the rest 0, at
// the shape of the frozen N = 4 channel, 182 x 100, and square), none at all, rank 2 asked for
// 5, every column twice (sigma of [A A] is sqrt(2) sigma of A), every third column zero, one
// snapshot. LAPACK's selective driver writes past its work and value arrays and returns
// unordered or negative values on the first sets; every back-end must give the exact values,
// non-negative and in order, orthonormal vectors with U(1, i) >= 0, X rebuilt to rounding
// (k is at least the rank), and leave every element past its results as it was.
TEST(TruncatedSvd, RankDeficientSnapshotSetsOnEveryBackEnd) {
  const auto identical = [](std::int32_t m, std::int32_t n) {
    matrix X(m, n);
    for (std::int32_t j = 0; j < n; ++j)
      for (std::int32_t i = 0; i < m; ++i) X(i, j) = std::sin(0.37 * i + 0.1) + 0.25;
    return X;
  };
  const auto norm_of_column = [](const matrix& X) {
    double s = 0.0;
    for (std::int32_t i = 0; i < X.rows; ++i) s += X(i, 0) * X(i, 0);
    return std::sqrt(s);
  };
  struct set {
    std::string name;
    matrix X;
    std::int32_t k;
    vec exact;  // the leading values; the rest are 0
  };
  std::vector<set> sets;
  for (const auto& [m, n] : {std::pair{182, 100}, std::pair{100, 100}}) {
    matrix X = identical(m, n);
    const double s1 = std::sqrt(static_cast<double>(n)) * norm_of_column(X);
    sets.push_back({"identical " + std::to_string(m) + " x " + std::to_string(n), X, 3, {s1}});
  }
  sets.push_back({"zero 40 x 12", matrix(40, 12), 3, {}});
  sets.push_back({"rank 2 of 80 x 30", snapshots(80, 30, {3.0, 2.0}), 5, {3.0, 2.0}});
  {
    const matrix A = snapshots(80, 15, {4.0, 2.0, 1.0, 0.5});
    matrix X(80, 30);
    for (std::int32_t j = 0; j < 30; ++j)
      for (std::int32_t i = 0; i < 80; ++i) X(i, j) = A(i, j % 15);
    const double r2 = std::sqrt(2.0);
    sets.push_back({"every column twice", X, 6, {4.0 * r2, 2.0 * r2, r2, 0.5 * r2}});
  }
  {
    const matrix B = snapshots(80, 20, {5.0, 3.0, 1.0});
    matrix X(80, 30);
    for (std::int32_t j = 0, b = 0; j < 30; ++j)
      if (j % 3 != 0) {
        for (std::int32_t i = 0; i < 80; ++i) X(i, j) = B(i, b);
        ++b;
      }
    sets.push_back({"every third column zero", X, 4, {5.0, 3.0, 1.0}});
  }
  {
    matrix X = identical(30, 1);
    sets.push_back({"one snapshot", X, 1, {norm_of_column(X)}});
  }
  constexpr std::size_t tail = 16;
  for (const set& c : sets) {
    const std::int32_t m = c.X.rows, n = c.X.cols, k = c.k;
    const double s1 = c.exact.empty() ? 0.0 : c.exact[0];
    for (std::int32_t which = automatic; which <= stdsvd; ++which) {
      const std::string label = c.name + ", " + method_name(which);
      // The results with a tail of NaN past each.
      vec sigma(static_cast<std::size_t>(k) + tail, std::nan("")),
          U(static_cast<std::size_t>(m * k) + tail, std::nan("")),
          VT(static_cast<std::size_t>(k * n) + tail, std::nan(""));
      matrix work = c.X;
      std::string output;
      {
        stdout_capture capture;
        EXPECT_NO_THROW(TRUNCATED_SVD(
            which, 10, 2, false, m, n, k, work.a, std::span(sigma).first(static_cast<std::size_t>(k)),
            std::span(U).first(static_cast<std::size_t>(m * k)), std::span(VT).first(static_cast<std::size_t>(k * n))))
            << label;
        output = capture.take();
      }
      EXPECT_EQ(output.find("Error!"), std::string::npos) << label << "\n" << output;
      for (std::size_t t = 0; t < tail; ++t) {
        EXPECT_TRUE(std::isnan(sigma[static_cast<std::size_t>(k) + t]) &&
                    std::isnan(U[static_cast<std::size_t>(m * k) + t]) &&
                    std::isnan(VT[static_cast<std::size_t>(k * n) + t]))
            << label;
      }
      triplets t(m, n, k);
      t.sigma.assign(sigma.begin(), sigma.begin() + k);
      t.U.a.assign(U.begin(), U.begin() + m * k);
      t.VT.a.assign(VT.begin(), VT.begin() + k * n);
      // Values: within 10 max(m, n) eps sigma_1 of the exact ones, a zero matrix's exactly 0;
      // non-negative and not increasing.
      double value_error = 0.0;
      bool ordered = true;
      for (std::int32_t i = 0; i < k; ++i) {
        const double want = static_cast<std::size_t>(i) < c.exact.size() ? c.exact[static_cast<std::size_t>(i)] : 0.0;
        const double got = t.sigma[static_cast<std::size_t>(i)];
        value_error = std::max(value_error, std::abs(got - want));
        ordered = ordered && got >= 0.0 && (i == 0 || got <= t.sigma[static_cast<std::size_t>(i - 1)]);
      }
      const double allowance = 10.0 * std::max(m, n) * eps * s1;
      EXPECT_LE(value_error, allowance) << label;
      EXPECT_TRUE(ordered) << label;
      const double u_orth = orthonormality_error(t.U, false), v_orth = orthonormality_error(t.VT, true);
      EXPECT_LT(u_orth, 1e-12) << label;
      EXPECT_LT(v_orth, 1e-12) << label;
      bool signs = true;
      for (std::int32_t i = 0; i < k; ++i) signs = signs && t.U(0, i) >= 0.0;
      EXPECT_TRUE(signs) << label;
      // |X - U S VT|_F against |X|_F = |sigma|.
      matrix US = t.U;
      for (std::int32_t j = 0; j < k; ++j)
        for (std::int32_t i = 0; i < m; ++i) US(i, j) *= t.sigma[static_cast<std::size_t>(j)];
      const matrix R = multiply(US, t.VT);
      double r2 = 0.0;
      for (std::size_t i = 0; i < R.a.size(); ++i) r2 += (c.X.a[i] - R.a[i]) * (c.X.a[i] - R.a[i]);
      const double rebuilt = std::sqrt(r2);
      EXPECT_LE(rebuilt, 1e-13 * std::max(s1, 1.0)) << label;
      std::printf(
          "%-25s %-6s%-12s: |sigma - exact| %.1e (allowance %.1e), orthogonality U %.1e V %.1e, |X - U S VT| %.1e\n",
          c.name.c_str(), method_name(which), run{t, output}.fell_back() ? " (fall-back)" : "", value_error, allowance,
          u_orth, v_orth, rebuilt);
    }
  }
}

// The same snapshots scaled by 1e-8 and 1e4: every back-end returns the scaled values and the
// same vectors. The Gram matrix scales as the square of the data, so only a relative
// convergence test keeps BSVD's answer (k = 1 converges on its own) independent of the scale.
TEST(TruncatedSvd, ScaledSnapshotsGiveScaledValuesAndTheSameVectors) {
  const std::int32_t m = 200, n = 50;
  const matrix X = snapshots(m, n, one_two_five(n));
  for (std::int32_t which = rsvd; which <= stdsvd; ++which) {
    for (const std::int32_t k : {1, 5}) {
      const run base = decompose(which, X, k);
      for (const double scale : {1e-8, 1e4}) {
        matrix Y = X;
        for (double& x : Y.a) x *= scale;
        const run r = decompose(which, Y, k);
        EXPECT_EQ(r.fell_back(), base.fell_back()) << method_name(which);
        double value = 0.0;
        for (std::int32_t i = 0; i < k; ++i)
          value = std::max(value, std::abs(r.t.sigma[static_cast<std::size_t>(i)] / scale -
                                           base.t.sigma[static_cast<std::size_t>(i)]) /
                                      base.t.sigma[static_cast<std::size_t>(i)]);
        const double vectors = std::max(max_difference(r.t.U.a, base.t.U.a), max_difference(r.t.VT.a, base.t.VT.a));
        // BSVD stops at a relative residual of 1e-7: its vectors agree to that over the gap.
        const bool loose = which == bsvd && !base.fell_back();
        EXPECT_LT(value, loose ? 1e-10 : 1e-12) << method_name(which) << " k " << k << " scale " << scale;
        EXPECT_LT(vectors, loose ? 1e-6 : 1e-10) << method_name(which) << " k " << k << " scale " << scale;
        std::printf("%-6s k %d scale %g: relative value difference %.1e, vector difference %.1e\n", method_name(which),
                    k, scale, value, vectors);
      }
    }
  }
}

// The default takes the thin decomposition when 3k >= n (its workspace line shows it, with the
// debugging switch), the selective driver otherwise; method 6 never prints the line.
TEST(TruncatedSvd, DefaultChoiceByRank) {
  const std::int32_t k = 4;
  for (const std::int32_t n : {3 * k, 3 * k + 1}) {
    const matrix X = snapshots(40, n, one_two_five(n));
    const run r = decompose(automatic, X, k, 0, 0, true);
    const bool thin = r.output.find("     DGESDD() workspace vector size:   lwork = ") != std::string::npos;
    EXPECT_EQ(thin, n == 3 * k) << n;
    const vec exact = dgesvd_values(X);
    for (std::int32_t i = 0; i < k; ++i)
      EXPECT_NEAR(r.t.sigma[static_cast<std::size_t>(i)], exact[static_cast<std::size_t>(i)], 1e-14);
  }
  const run forced = decompose(stdsvd, snapshots(40, 12, one_two_five(12)), k, 0, 0, true);
  EXPECT_EQ(forced.output, "");
}

// A left vector whose first entry is exactly zero keeps its sign: with a zero first row the
// dispatch returns what the back-end returned.
TEST(TruncatedSvd, ZeroFirstEntryKeepsTheSign) {
  matrix X = snapshots(30, 8, one_two_five(8));
  for (std::int32_t j = 0; j < X.cols; ++j) X(0, j) = 0.0;
  triplets direct(30, 8, 3);
  matrix work = X;
  XSVD(30, 8, 3, work.a, direct.sigma, direct.U.a, direct.VT.a);
  const run r = decompose(xsvd, X, 3);
  EXPECT_EQ(r.t.U.a, direct.U.a);
  EXPECT_EQ(r.t.VT.a, direct.VT.a);
}

// With k + p >= n the sketch spans the whole row space and the triplets are exact to rounding.
// On sigma = 1, 1e-2, 1e-4, ... the leading directions swamp a sketch that is not
// re-orthonormalised between the power products (q = 2 scales column i by sigma_i^5, and
// sigma_5^5 = 1e-40), and sigma_5 = 1e-8 is lost; with the products orthonormalised it is found
// to rounding.
TEST(TruncatedSvd, RandomisedRangeFinder) {
  const std::int32_t m = 200, n = 50;
  {
    const matrix X = snapshots(m, n, one_two_five(n));
    const vec exact = dgesvd_values(X);
    const run r = decompose(rsvd, X, 5, n - 5, 0);
    const contract_figures f = check_contract(X, exact, r.t, [&](std::int32_t) { return 10 * eps * exact[0]; });
    EXPECT_LE(f.value_error, 1.0);
    EXPECT_LT(f.residual_error, 1e-15);
    EXPECT_LT(std::max(f.u_orthogonality, f.v_orthogonality), 1e-14);
  }
  vec sigma;
  for (std::int32_t i = 0; i < n; ++i) sigma.push_back(std::pow(10.0, -2.0 * i));
  const matrix X = snapshots(m, n, sigma);
  const std::int32_t k = 5, p = 5, q = 2, l = k + p;
  const run r = decompose(rsvd, X, k, p, q);
  const double found = std::abs(r.t.sigma[4] - 1e-8) / 1e-8;
  EXPECT_LT(found, 1e-6);
  // The same scheme without the orthonormalisation: Y = (X X^T)^q X Omega, then Q R = Y.
  std::mt19937 gen(5);
  std::normal_distribution<double> normal;
  matrix omega(n, l);
  for (double& x : omega.a) x = normal(gen);
  matrix Y = multiply(X, omega);
  for (std::int32_t it = 0; it < q; ++it) Y = multiply(X, multiply(X, Y, 'T', 'N'));
  vec tau(static_cast<std::size_t>(l));
  int info = 0, lwork = 64 * l;
  vec work(static_cast<std::size_t>(lwork));
  dgeqrf_(&Y.rows, &Y.cols, Y.a.data(), &Y.rows, tau.data(), work.data(), &lwork, &info);
  dorgqr_(&Y.rows, &Y.cols, &Y.cols, Y.a.data(), &Y.rows, tau.data(), work.data(), &lwork, &info);
  const vec plain = dgesvd_values(multiply(Y, X, 'T', 'N'));
  const double lost = std::abs(plain[4] - 1e-8) / 1e-8;
  EXPECT_GT(lost, 0.5);
  std::printf("sigma_5 = 1e-8: relative error %.1e with the orthonormalised products, %.1e without\n", found, lost);
}

// BSVD's report: the settings, the check of the Gram matrix, one block per iteration with its
// table; k = 1 takes the "Converged?" form and stops at a residual of 1e-7 |mu|; k = 3 on six
// snapshots converges once the basis spans them. A rank-2 X with k = 3 has no third value to
// converge to and ends in the fall-back, not in an endless loop.
TEST(TruncatedSvd, BarkleyReportAndFallBack) {
  {
    const run r = decompose(bsvd, snapshots(200, 50, one_two_five(50)), 1);
    for (const char* line :
         {"    Finding SVD using Barkley et al.'s (2008) Krylov subspace method\n",
          "     * Length of data vectors = 200\n", "     * Rank of matrix (X' X) we seek eigenvalues from = 50\n",
          "     * Number of leading singular values sought = 1\n",
          "     * Maximum size of Krylov subspace / number of Arnoldi basis vectors = 50\n",
          "     * Convergence tolerance = 1e-7\n",
          "     -----------   Test: direct eigenvalues of X' X   -----------\n",
          "     Symmetry check of XTX matrix: error norm = 0.00000000000000\n",
          "     Eig 1, value = 99.9999999999999, ||A v - lambda v|| = 0.",
          "     -----------   Barkley SVD iteration 1   -----------\n", "     Converged? No   (threshold = 1e-7)\n",
          "     Converged? Yes   (threshold = 1e-7)\n",
          "     Eigenvalue 1 = 100.00000 + i0.0000000, magnitude = 100.00000, error norm = "})
      EXPECT_NE(r.output.find(line), std::string::npos) << line;
    EXPECT_EQ(count_of(r.output, "     Eig "), 50u);
    EXPECT_EQ(count_of(r.output, "Converged? Yes"), 1u);
    EXPECT_FALSE(r.fell_back());
    EXPECT_NEAR(r.t.sigma[0], 10.0, 1e-6);
  }
  {
    const matrix X = snapshots(30, 6, {3.0, 2.0, 1.0, 0.5, 0.25, 0.125});
    const run r = decompose(bsvd, X, 3);
    EXPECT_FALSE(r.fell_back()) << r.output;
    EXPECT_NE(r.output.find("     Num. converged = 3   (threshold = 1e-7)\n"), std::string::npos);
    // Some iteration's leading Ritz value is printed as 9 with zeros in every place, so the
    // printed figures read back exactly.
    bool nine = false;
    for (std::size_t at = r.output.find("\n       1: mu =  "); at != std::string::npos && !nine;
         at = r.output.find("\n       1: mu =  ", at + 1)) {
      double mu_re = 0.0, mu_im = 1.0, mu_abs = 0.0;
      nine = std::sscanf(r.output.c_str() + at, "\n       1: mu = %lf + i %lf, |mu| = %lf resid. =", &mu_re, &mu_im,
                         &mu_abs) == 3 &&
             mu_re == 9.0 && mu_im == 0.0 && mu_abs == 9.0;
    }
    EXPECT_TRUE(nine) << r.output;
    // Converged to a residual of 1e-7 |mu|, so within 1e-7 relative.
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_NEAR(r.t.sigma[static_cast<std::size_t>(i)], 3.0 - i, 1e-7 * (3.0 - i));
    EXPECT_EQ(count_of(r.output, "     Eigenvalue "), 3u);
  }
  {
    // One snapshot: the first Krylov vector repeats the start, R(1, 1) = 0 and h* = 0.
    const matrix X = snapshots(30, 1, {2.5});
    const run r = decompose(bsvd, X, 1);
    EXPECT_FALSE(r.fell_back()) << r.output;
    EXPECT_NE(r.output.find("     Check: Element in last row of H_k matrix, h* = 0.00000000000000\n"),
              std::string::npos);
    EXPECT_NEAR(r.t.sigma[0], 2.5, 1e-15);
  }
  {
    const matrix X = snapshots(30, 6, {3.0, 2.0});
    const run r = decompose(bsvd, X, 3);
    EXPECT_TRUE(r.fell_back());
    EXPECT_NE(r.output.find("     WARNING: Barkley SVD "), std::string::npos);
    const contract_figures f = check_contract(X, dgesvd_values(X), r.t, [](std::int32_t) { return 10 * eps * 3.0; });
    EXPECT_LE(f.value_error, 1.0);
    EXPECT_LT(std::max(f.u_orthogonality, f.v_orthogonality), 1e-14);
  }
}

// BSVD's wanted values are the k largest, all converged, whatever values of smaller modulus
// converge first, and values of rounding do not stand in for them. Its window of normalised
// powers G^j v turns parallel beyond the rounding of its QR factors long before the smaller
// values sought converge when the spectrum falls off, and the trailing directions then give
// Ritz values of rounding of any modulus and sign: sigma = 1, 0, 0 was returned for 1, 1/2,
// 1/3 (a Ritz value -1 with a residual of 1e-16), or the run fell back after 3n iterations
// or at a complex value. The cases: sigma_i = 1 / (i + 1) for 12 snapshots; a slowly
// converging leading pair 1, 0.9999 above 1 / (i + 1) for 24 snapshots; and sigma^2 = 1,
// 0.9999 above twelve values from 0.6 to 0.49, an isolated 0.1 and 0, whose leading pair
// converges after the isolated value (ranked by residual, sqrt(0.1) was returned as sigma_1).
// How well the window resolves a value's vector may not rank it: the eight sigma^2 from 0.6
// to 0.53 below a pair 1, 0.999 are resolved as poorly as rounding once the window slides,
// and ranked so the isolated sqrt(0.05) below them was returned as sigma_3; the powers never
// resolve that cluster, and the run ends in the full decomposition: values to 1e-14, vectors
// to 1e-7 (the distance below is computed to sqrt(eps) = 1.5e-8). Nor does a residual count
// whose vector the window does not resolve: for sigma_i = 10^(-i/2) and 28 snapshots values
// of rounding between 0 and |G|_F "converged" beside sigma_1 (1, 0.392, 0.167 was returned for
// 1, 0.316, 0.1), and the run ends in the full decomposition.
// The start vectors are the leading draws of the normal stream (seed 777), s of them passed
// over. The exact values and vectors are those the snapshots are built from: each value to
// 2e-6 (rounding bounds the residual of a vector whose coefficients in the window reach 1e9,
// as the third value's do, at about 1e-7 of sigma_1^2), each left vector X v / |X v| to
// 1e-5 of the exact one (up to sign), and each right vector to 1e-3: it is Q z in the
// one-pass Gram-Schmidt basis of nearly parallel powers, orthonormal only to about that
// (2.8e-4 measured for the third value of the leading pair's case). The vectors of a pair
// whose sigma^2 differ by 1e-4 are known to residual / gap = 1e-7 / 1e-4 only, by the
// theorem of Davis and Kahan: both to 3e-3 (1.2e-3 measured).
TEST(TruncatedSvd, BarkleySeeksTheLargestValues) {
  const auto harmonic = [](std::int32_t n, vec s) {
    for (auto i = static_cast<std::int32_t>(s.size()); i < n; ++i) s.push_back(1.0 / (i + 1));
    return s;
  };
  vec isolated = {1.0, std::sqrt(0.9999)};
  for (std::int32_t i = 0; i < 12; ++i) isolated.push_back(std::sqrt(0.6 - 0.01 * i));
  isolated.push_back(std::sqrt(0.1));
  isolated.push_back(0.0);
  vec cluster = {1.0, std::sqrt(0.999)};
  for (std::int32_t i = 0; i < 8; ++i) cluster.push_back(std::sqrt(0.6 - 0.01 * i));
  cluster.push_back(std::sqrt(0.05));
  cluster.push_back(0.0);
  vec decade;
  for (std::int32_t i = 0; i < 28; ++i) decade.push_back(std::pow(10.0, -0.5 * i));
  const struct {
    const char* name;
    std::int32_t n, k;
    vec sigma;
    std::vector<std::int32_t> starts;
    double left, right;  // the allowances of the vectors
    bool gives_up;       // the window cannot resolve the values sought
  } cases[] = {
      {"1 / (i + 1), n 12", 12, 3, harmonic(12, {}), {0, 1, 3}, 1e-5, 1e-3, false},
      {"leading pair 1, 0.9999, n 24", 24, 3, harmonic(24, {1.0, 0.9999}), {0, 2, 3}, 1e-5, 1e-3, false},
      {"leading pair over 0.1, k 1", 16, 1, isolated, {0, 1, 2, 3, 4}, 3e-3, 3e-3, false},
      {"leading pair over 0.1, k 2", 16, 2, isolated, {0, 1, 2, 3, 4}, 3e-3, 3e-3, false},
      {"pair over a cluster, k 3", 12, 3, cluster, {0, 1, 2}, 1e-7, 1e-7, true},
      {"10^(-i/2), n 28", 28, 3, decade, {0, 1}, 1e-7, 1e-7, true},
  };
  const std::int32_t m = 60;
  const random_state_t saved = random_state;
  for (const auto& c : cases) {
    const matrix X = snapshots(m, c.n, c.sigma);
    const matrix L = dct_columns(m, c.n), R = dct_columns(c.n, c.n);
    const std::string converged = c.k == 1 ? "     Converged? Yes   (threshold = 1e-7)\n"
                                           : "     Num. converged = " + std::to_string(c.k) + "   (threshold = 1e-7)\n";
    for (const std::int32_t start : c.starts) {
      random_state = random_state_t{};
      vec skipped(static_cast<std::size_t>(c.n));
      for (std::int32_t s = 0; s < start; ++s) RANDN_DP_VECTOR(skipped);
      triplets t(m, c.n, c.k);
      matrix work = X;
      std::string output;
      {
        stdout_capture capture;
        BSVD(m, c.n, c.k, work.a, t.sigma, t.U.a, t.VT.a);
        output = capture.take();
      }
      const std::string label = std::string(c.name) + ", start " + std::to_string(start);
      if (c.gives_up) {
        EXPECT_NE(output.find("     WARNING: Barkley SVD "), std::string::npos) << label << "\n" << output;
        EXPECT_NE(output.find("the leading triplets are taken from the full decomposition"), std::string::npos)
            << label;
        EXPECT_EQ(count_of(output, converged), 0u) << label;
      } else {
        EXPECT_EQ(output.find("WARNING"), std::string::npos) << label << "\n" << output;
        EXPECT_EQ(count_of(output, converged), 1u) << label;
      }
      // Distances sqrt(2 - 2 |<x, exact>|) of the unit vectors from the exact ones.
      double value = 0.0, left = 0.0, right = 0.0;
      std::string values;
      for (std::int32_t i = 0; i < c.k; ++i) {
        const double exact = c.sigma[static_cast<std::size_t>(i)], got = t.sigma[static_cast<std::size_t>(i)];
        value = std::max(value, std::abs(got - exact) / exact);
        double u = 0.0, v = 0.0;
        for (std::int32_t r = 0; r < m; ++r) u += t.U(r, i) * L(r, i);
        for (std::int32_t j = 0; j < c.n; ++j) v += t.VT(i, j) * R(j, i);
        left = std::max(left, std::sqrt(std::abs(2.0 - 2.0 * std::abs(u))));
        right = std::max(right, std::sqrt(std::abs(2.0 - 2.0 * std::abs(v))));
        char text[32];
        std::snprintf(text, sizeof text, " %.9f", got);
        values += text;
      }
      EXPECT_LT(value, c.gives_up ? 1e-14 : 2e-6) << label << ":" << values;
      EXPECT_LT(left, c.left) << label;
      EXPECT_LT(right, c.right) << label;
      std::printf("BSVD %-29s start %d: %2zu iterations, sigma%s, value error %.1e, vector error U %.1e V %.1e\n",
                  c.name, start, count_of(output, "Barkley SVD iteration"), values.c_str(), value, left, right);
    }
  }
  random_state = saved;
}

// ASVD announces every reverse-communication turn, one more than the operator applications,
// and reports the relative machine precision DLAMCH('E') = 2^-53 as its criterion; k = n is refused by DSAUPD (ncv = nev)
// and falls back.
TEST(TruncatedSvd, ArpackReportAndFallBack) {
  const matrix X = snapshots(200, 50, one_two_five(50));
  const run r = decompose(asvd, X, 5);
  const std::string ops_line = "     The number of OP*x is ";
  const std::size_t ops_at = r.output.find(ops_line);
  ASSERT_NE(ops_at, std::string::npos) << r.output;
  const unsigned long ops = std::stoul(r.output.substr(ops_at + ops_line.size()));
  EXPECT_GT(ops, 0u);
  EXPECT_EQ(count_of(r.output, "   ***** Inside \"aSVD()\": Iteration "), ops + 1);
  EXPECT_NE(r.output.find("   ***** Inside \"aSVD()\": Entering iteration loop\n"), std::string::npos);
  EXPECT_NE(r.output.find("     The number of converged Ritz values is 5\n"), std::string::npos);
  EXPECT_NE(r.output.find("     The convergence criterion is 0.11102230246251565E-15\n"), std::string::npos);
  const run all = decompose(asvd, X, 50);
  EXPECT_NE(all.output.find("\n  Error with dsaupd(), info = -3\n"), std::string::npos);
  EXPECT_EQ(all.output.find("ARPACK SVD solver"), std::string::npos);
  EXPECT_TRUE(all.fell_back());
}

// PSVD's report: the request, the table of the converged values with their bounds and the
// statistics of its own run. A rank-8 X whose range is spanned by unit vectors with k = 12
// ends the factorisation on an invariant subspace of dimension 8 and falls back.
TEST(TruncatedSvd, PropackReportAndInvariantSubspace) {
  {
    const run r = decompose(psvd, snapshots(200, 50, one_two_five(50)), 5);
    for (const char* line :
         {"     PROPACK: Dimensions of matrix: m,n = 200 50\n",
          "     PROPACK: Computing the neig = 5 largest singular values and corresponding singular "
          "vectors\n",
          "\n \n      i          sigma(i)              bnd(i)\n", "\n      1    1.000000000000000E+01",
          "\n Number of singular values requested         = 5\n",
          " +-----------------------------------------------------------+\n"})
      EXPECT_NE(r.output.find(line), std::string::npos) << line;
    EXPECT_EQ(count_of(r.output, "E+01  "), 1u);
  }
  matrix X(100, 30);
  const matrix R = dct_columns(30, 30);
  for (std::int32_t i = 0; i < 8; ++i)
    for (std::int32_t j = 0; j < 30; ++j) X(3 * i, j) = (8.0 - i) * R(j, i);
  const run r = decompose(psvd, X, 12);
  EXPECT_NE(r.output.find(" WARNING: Invariant subspace found. Dimension = 8\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("     WARNING: PROPACK found only 8 of 12 singular triplets"), std::string::npos);
  const contract_figures f = check_contract(X, dgesvd_values(X), r.t, [](std::int32_t) { return 10 * eps * 8.0; });
  EXPECT_LE(f.value_error, 1.0);
  EXPECT_LT(std::max(f.u_orthogonality, f.v_orthogonality), 1e-14);
}

// Refusals and failures end the run with their line. The dispatch refuses shapes outside
// 1 <= k <= n <= m and non-finite data for every method before any back-end runs (DGESVDX
// returns NaN values with status 0 on an infinity and writes five columns into a U of three),
// leaving the results unwritten. Called directly, the LAPACK back-ends stop on the status
// DGESDD returns for a NaN (argument 4); the selective driver's statuses map to their lines.
TEST(TruncatedSvd, RefusalsAndLapackFailuresEndTheRun) {
  const std::int32_t m = 40, n = 12;
  const std::string shapes = " snapshot matrix needs 1 <= rank <= snapshots <= vector length. Trelk terminating.\n";
  const struct {
    std::int32_t rows, cols, k, row, col;
    double value;
    std::string line;
  } refusals[] = {
      {m, n, 3, 4, 7, std::nan(""),
       "     Error! Snapshot 8 holds a non-finite value (NaN or Infinity) at row 5; no SVD is computed. Trelk terminating.\n"},
      {m, n, 3, m - 1, n - 1, -HUGE_VAL,
       "     Error! Snapshot 12 holds a non-finite value (NaN or Infinity) at row 40; no SVD is computed. Trelk terminating.\n"},
      {m, n, 0, 0, 0, 1.0, "     Error! A truncated SVD of rank 0 of a 40 x 12" + shapes},
      {m, n, 13, 0, 0, 1.0, "     Error! A truncated SVD of rank 13 of a 40 x 12" + shapes},
      {10, n, 3, 0, 0, 1.0, "     Error! A truncated SVD of rank 3 of a 10 x 12" + shapes}};
  for (const auto& c : refusals) {
    matrix X = snapshots(c.rows, c.cols, one_two_five(c.cols));
    X(c.row, c.col) = c.value;
    for (std::int32_t which = automatic; which <= stdsvd; ++which) {
      triplets t(c.rows, c.cols, std::max(c.k, 1));
      stdout_capture capture;
      EXPECT_THROW(TRUNCATED_SVD(which, 2, 1, false, c.rows, c.cols, c.k, X.a, t.sigma, t.U.a, t.VT.a), trelk_stopped);
      const std::string out = capture.take();
      EXPECT_EQ(out.substr(0, c.line.size()), c.line) << method_name(which);
      EXPECT_TRUE(std::isnan(t.sigma[0]) && std::isnan(t.U.a[0]) && std::isnan(t.VT.a[0])) << method_name(which);
    }
  }
  const struct {
    std::int32_t which;
    std::string line;
  } failures[] = {
      {stdsvd,
       "     Error! Parameter 4 supplied to DGESDD() routine in DMD solver has an illegal value. Trelk terminating.\n"},
      {rsvd, " ***** Error in rSVD() routine!  LAPACK dgesdd() returned error code -4\n"}};
  for (const auto& c : failures) {
    matrix X = snapshots(m, n, one_two_five(n));
    X(4, 7) = std::nan("");
    triplets t(m, n, 3);
    stdout_capture capture;
    EXPECT_THROW(c.which == stdsvd ? STDSVD(m, n, 3, X.a, t.sigma, t.U.a, t.VT.a)
                                   : RSVD(m, n, 3, 2, 1, X.a, t.sigma, t.U.a, t.VT.a),
                 trelk_stopped);
    EXPECT_EQ(capture.take().substr(0, c.line.size()), c.line) << method_name(c.which);
    EXPECT_TRUE(std::isnan(t.sigma[0])) << method_name(c.which);
  }
  EXPECT_EQ(svd_internal::xsvd_failure_line(-6),
            "     Error! Parameter 6 supplied to DGESVDX() routine in DMD solver has an illegal value. Trelk "
            "terminating.");
  // A failure of the selective driver is no longer the end: its status is the reason of the
  // fall-back to the full decomposition.
  const struct {
    int info;
    const char* reason;
  } statuses[] = {{n, "failed: 12 eigenvectors did not converge in DBDSVDX/DSTEVX"},
                  {n + 1, "failed with the unknown status 13"},
                  {2 * n + 1, "failed: an internal error occurred in DBDSVDX (status 25)"}};
  for (const auto& c : statuses) EXPECT_EQ(svd_internal::xsvd_status_reason(c.info, n), c.reason);
}

// The check of every result: values finite, non-negative and not increasing; the first fault
// is named with its value in full (a zero of either sign and equal values pass).
TEST(TruncatedSvd, ValueCheckNamesTheFirstFault) {
  const struct {
    vec sigma;
    std::string fault;
  } cases[] = {{{3.0, 2.0, 2.0, 0.0}, ""},
               {{3.0, -0.0}, ""},
               {{}, ""},
               {{-75.6, 1.0}, "singular value 1 = -75.599999999999994, not a non-negative number"},
               {{3.0, 2.0, -1e-300}, "singular value 3 = -0.10000000000000000E-299, not a non-negative number"},
               {{3.0, std::nan("")}, "singular value 2 = NaN, not a non-negative number"},
               {{3.0, HUGE_VAL}, "singular value 2 = Inf, not a non-negative number"},
               {{3.0, 1.0, 1.5}, "singular value 3 = 1.5000000000000000 above value 2 = 1.0000000000000000, out of order"}};
  for (const auto& c : cases)
    EXPECT_EQ(svd_internal::singular_value_fault(static_cast<std::int32_t>(c.sigma.size()), c.sigma), c.fault);
}

// A travelling Gaussian pulse, X(i, j) = exp(-((i / 199 - 0.1 - 0.015 j) / 0.12)^2) for 200 points
// and 40 snapshots, whose spectrum has no closed form: every back-end's five leading triplets
// against numpy's (scripts/svd_pulse_reference.py), with the sign of U(1, i) > 0. Values agree to
// 10 eps sigma_1 (10 eps sigma_1^2 / sigma_i for the Gram methods), vector entries to 1e-12,
// ||X - U S VT||_F^2 to numpy's sum of sigma_i^2 for i > 5. BSVD's basis of normalised powers
// G^j v turns parallel faster than its Ritz values converge here (sigma_1^2 / sigma_2^2 = 1.47):
// the one-pass QR loses the basis, the Ritz values of the positive semidefinite G turn negative
// or complex, and it falls back with its warning: after 3n iterations, or at once when a
// complex value passes the residual test (which of the two depends on the start vector).
TEST(TruncatedSvd, TravellingPulseAgreesWithNumpy) {
  const std::int32_t m = 200, n = 40, k = 5;
  // Reference values: scripts/svd_pulse_reference.py (to 1e-13 relative)
  const vec sigma = {22.960061399951229, 18.932671060218489, 13.804553014162826, 8.9713338682019295,
                     5.2482055163070402};
  const double tail = 10.108171000256627;
  const std::int32_t rows[4] = {0, 57, 123, 199}, cols[3] = {0, 17, 39};
  const double u[k][4] = {{0.0083219586739575781, 0.10477433165343163, 0.066226121983486708, 7.5249809275967278e-06},
                          {0.017560303804500542, 0.091003723465954992, -0.10733898054185798, -1.714154260093032e-05},
                          {0.0285969591876939, -0.025174200174729336, 0.10611579784799678, 3.1682671404470255e-05},
                          {0.042157547598270971, -0.11027062140026135, -0.060264775160033403, -5.5676373113551638e-05},
                          {0.058586220230409665, -0.066595450664327788, -0.013167596326829498, 9.6767265480311851e-05}};
  const double vt[k][3] = {{0.075707626705268191, 0.19848122436977655, 0.076905766507366885},
                           {0.14755779550109116, 0.063103000063894812, -0.15018341132601332},
                           {0.21169508765042519, -0.1759833924802631, 0.21620309411313673},
                           {0.26451519091626163, -0.11713452998060107, -0.27151875957335109},
                           {0.30326281747248746, 0.13575576505173595, 0.31330083303233103}};
  // End of reference values.
  vec with_tail = sigma;  // a sixth value that carries the whole tail
  with_tail.push_back(std::sqrt(tail));
  matrix X(m, n);
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < m; ++i) {
      const double z = (i / 199.0 - 0.1 - 0.015 * j) / 0.12;
      X(i, j) = std::exp(-z * z);
    }
  for (std::int32_t which = rsvd; which <= stdsvd; ++which) {
    const run r = decompose(which, X, k, 10, 2);
    const bool gram = which == asvd || which == bsvd;
    double value = 0.0, vector = 0.0;
    for (std::int32_t i = 0; i < k; ++i) {
      const double allowance = gram ? 10 * eps * sigma[0] * sigma[0] / sigma[static_cast<std::size_t>(i)]
                                    : 100 * eps * sigma[0];
      value = std::max(
          value, std::abs(r.t.sigma[static_cast<std::size_t>(i)] - sigma[static_cast<std::size_t>(i)]) / allowance);
      for (std::int32_t a = 0; a < 4; ++a) vector = std::max(vector, std::abs(r.t.U(rows[a], i) - u[i][a]));
      for (std::int32_t b = 0; b < 3; ++b) vector = std::max(vector, std::abs(r.t.VT(i, cols[b]) - vt[i][b]));
    }
    const contract_figures f = check_contract(X, with_tail, r.t, [](std::int32_t) { return 1.0; });
    EXPECT_EQ(r.fell_back(), which == bsvd) << method_name(which);
    if (which == bsvd) {
      EXPECT_NE(r.output.find("     WARNING: Barkley SVD "), std::string::npos);
    }
    EXPECT_LE(value, 1.0) << method_name(which);
    EXPECT_LT(vector, 1e-12) << method_name(which);
    EXPECT_LT(f.residual_error, 1e-13) << method_name(which);
    EXPECT_LT(std::max(f.u_orthogonality, f.v_orthogonality), which == psvd ? std::sqrt(eps) : 1e-12)
        << method_name(which);
    std::printf(
        "%-6s%-12s: value error %.1e (allowances), vector error %.1e, |resid^2 - tail| / s1^2 %.1e, "
        "orthogonality %.1e\n",
        method_name(which), r.fell_back() ? " (fall-back)" : "", value, vector, f.residual_error,
        std::max(f.u_orthogonality, f.v_orthogonality));
  }
}

}  // namespace trelk::test

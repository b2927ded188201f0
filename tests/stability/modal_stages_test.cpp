// The stages of the modal decompositions on matrices with known answers: the POD of a matrix
// of chosen singular triplets by every back-end against LAPACK's DGESVD, and the DMD of an
// exactly low-rank linear sequence x_{j+1} = A x_j whose eigen-pairs are chosen, at its rank
// and at a rank above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_session.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/svd/truncated_svd.hpp"
#include "stability/svd_fixture.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

using cplx = std::complex<double>;

// rows x cols with orthonormal columns: Gram-Schmidt, twice, of Gaussian columns.
matrix random_orthonormal(std::int32_t rows, std::int32_t cols, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> g;
  matrix Q(rows, cols);
  for (double& x : Q.a) x = g(gen);
  for (std::int32_t j = 0; j < cols; ++j)
    for (int pass = 0; pass < 2; ++pass) {
      for (std::int32_t i = 0; i < j; ++i) {
        double d = 0.0;
        for (std::int32_t r = 0; r < rows; ++r) d += Q(r, i) * Q(r, j);
        for (std::int32_t r = 0; r < rows; ++r) Q(r, j) -= d * Q(r, i);
      }
      double s = 0.0;
      for (std::int32_t r = 0; r < rows; ++r) s += Q(r, j) * Q(r, j);
      for (std::int32_t r = 0; r < rows; ++r) Q(r, j) /= std::sqrt(s);
    }
  return Q;
}

struct full_svd {
  vec s;
  matrix U, VT;
};
// LAPACK's DGESVD, thin, with the first entries of U made non-negative.
full_svd dgesvd_of(const matrix& X) {
  matrix A = X;
  const int m = X.rows, n = X.cols, mn = std::min(m, n);
  full_svd r{vec(static_cast<std::size_t>(mn)), matrix(m, mn), matrix(mn, n)};
  double size = 0.0;
  int query = -1, info = 0;
  dgesvd_("S", "S", &m, &n, A.a.data(), &m, r.s.data(), r.U.a.data(), &m, r.VT.a.data(), &mn, &size, &query, &info,
          1, 1);
  int lwork = static_cast<int>(size);
  vec work(static_cast<std::size_t>(lwork));
  dgesvd_("S", "S", &m, &n, A.a.data(), &m, r.s.data(), r.U.a.data(), &m, r.VT.a.data(), &mn, work.data(), &lwork,
          &info, 1, 1);
  EXPECT_EQ(info, 0);
  for (int i = 0; i < mn; ++i)
    if (r.U(0, i) < 0.0) {
      for (int j = 0; j < m; ++j) r.U(j, i) = -r.U(j, i);
      for (int j = 0; j < n; ++j) r.VT(i, j) = -r.VT(i, j);
    }
  return r;
}

}  // namespace

// X = U0 diag(s0) V0^T with s0_i = 10^(-i/2), i = 0..19: every back-end gives DGESVD's values and
// vectors within its accuracy, first entries of U non-negative; the LAPACK back-ends rebuild X at
// full rank; the energies sum to 1, and an all-zero X has zero energies and a zero ratio.
TEST(PodStage, EveryBackEndAgainstDgesvd) {
  const std::int32_t m = 120, n = 40, r = 20;
  matrix L = random_orthonormal(m, r, 7), R = random_orthonormal(n, r, 11);
  for (std::int32_t j = 0; j < r; ++j)
    for (std::int32_t i = 0; i < m; ++i) L(i, j) *= std::pow(10.0, -0.5 * j);
  const matrix X = multiply(L, R, 'N', 'T');
  const full_svd ref = dgesvd_of(X);
  struct backend {
    std::int32_t method, k;
    double value_tol, vector_tol;
  };
  // Gram-matrix methods resolve sigma_i^2 to eps * sigma_1^2: vectors to about 1e-7 at 10^-4.5.
  const backend cases[] = {{1, 10, 1e-12, 1e-10}, {2, 10, 1e-10, 1e-6}, {3, 10, 1e-10, 1e-6},
                           {4, 10, 1e-12, 1e-9},  {5, 10, 1e-13, 1e-10}, {6, 10, 1e-13, 1e-10},
                           {5, 20, 1e-13, 1e-8},  {6, 20, 1e-13, 1e-8},  {0, 13, 1e-13, 1e-10}};
  for (const backend& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", k " + std::to_string(c.k));
    matrix A = X;
    vec sigma(static_cast<std::size_t>(c.k)), U(static_cast<std::size_t>(m * c.k)), VT(static_cast<std::size_t>(c.k * n));
    {
      stdout_capture quiet;  // the back-ends' reports
      TRUNCATED_SVD(c.method, 10, 2, false, m, n, c.k, A.a, sigma, U, VT);
      quiet.take();
    }
    for (std::int32_t i = 0; i < c.k; ++i) {
      EXPECT_NEAR(sigma[static_cast<std::size_t>(i)], ref.s[static_cast<std::size_t>(i)], c.value_tol) << i;
      double du = 0.0, dv = 0.0;
      for (std::int32_t j = 0; j < m; ++j) du += U[static_cast<std::size_t>(j + i * m)] * ref.U(j, i);
      for (std::int32_t j = 0; j < n; ++j) dv += VT[static_cast<std::size_t>(i + j * c.k)] * ref.VT(i, j);
      EXPECT_GT(du, 1.0 - c.vector_tol) << i;  // same sign: both start non-negative
      EXPECT_GT(dv, 1.0 - c.vector_tol) << i;
      EXPECT_GE(U[static_cast<std::size_t>(i * m)], 0.0);
    }
    const std::vector<double> e = POD_ENERGIES(sigma);
    double total = 0.0;
    for (const double v : e) total += v;
    EXPECT_NEAR(total, 1.0, 1e-14);
    if (c.k == r) {
      matrix US(m, c.k);
      for (std::int32_t j = 0; j < c.k; ++j)
        for (std::int32_t i = 0; i < m; ++i) US(i, j) = U[static_cast<std::size_t>(i + j * m)] * sigma[static_cast<std::size_t>(j)];
      matrix V(c.k, n);
      V.a = VT;
      const matrix B = multiply(US, V);
      double d = 0.0, x = 0.0;
      for (std::size_t i = 0; i < X.a.size(); ++i) {
        d += (X.a[i] - B.a[i]) * (X.a[i] - B.a[i]);
        x += X.a[i] * X.a[i];
      }
      EXPECT_LT(std::sqrt(d / x), 1e-10);
    }
  }
  // A flow at rest: zero singular values, zero energies (never NaN) and the ratio line of zero.
  matrix Z(m, n);
  vec sigma(5), U(static_cast<std::size_t>(m * 5)), VT(static_cast<std::size_t>(5 * n));
  STDSVD(m, n, 5, Z.a, sigma, U, VT);
  for (const double e : POD_ENERGIES(sigma)) EXPECT_EQ(e, 0.0);
  stdout_capture cap;
  SAY_SINGULAR_RATIO(sigma);
  EXPECT_EQ(cap.take(),
            "      - Smallest/largest singular values (reduced-rank):    0.00000000000000      \n"
            "      - All singular values are zero: the snapshots hold no flow.\n");
}

// x_{j+1} = A x_j with A = V diag(lambda) V^+ (m = 300, rank 5): 1, a growing and a decaying
// conjugate pair. From 11 snapshots at rank 5 the eigenvalues are lambda, every mode is
// parallel to its column of V, the snapshots are rebuilt from the modes, pairs stand side by
// side with equal amplitudes, and the rates are ln(lambda) / dt.
TEST(DmdStage, ExactLowRankLinearSequence) {
  const std::int32_t m = 300, r = 5, nframes = 11, n = nframes - 1;
  const double dt = 0.25;
  const cplx lam[5] = {1.0, std::polar(1.04, 0.7), std::polar(1.04, -0.7), std::polar(0.9, 2.1),
                       std::polar(0.9, -2.1)};
  // Real basis: a real vector for 1 and (a +- i b) for each pair; x_j = sum c_i lambda_i^(j-1) v_i.
  const matrix B = random_orthonormal(m, r, 3);
  std::vector<std::vector<cplx>> V(r, std::vector<cplx>(static_cast<std::size_t>(m)));
  for (std::int32_t i = 0; i < m; ++i) {
    V[0][static_cast<std::size_t>(i)] = B(i, 0);
    V[1][static_cast<std::size_t>(i)] = cplx(B(i, 1), B(i, 2));
    V[2][static_cast<std::size_t>(i)] = cplx(B(i, 1), -B(i, 2));
    V[3][static_cast<std::size_t>(i)] = cplx(B(i, 3), 0.5 * B(i, 4));
    V[4][static_cast<std::size_t>(i)] = cplx(B(i, 3), -0.5 * B(i, 4));
  }
  const cplx c[5] = {2.0, cplx(1.0, 0.5), cplx(1.0, -0.5), cplx(0.3, -1.2), cplx(0.3, 1.2)};
  matrix S(m, nframes);
  for (std::int32_t j = 0; j < nframes; ++j)
    for (std::int32_t i = 0; i < m; ++i) {
      cplx x = 0.0;
      for (std::int32_t q = 0; q < r; ++q) x += c[q] * std::pow(lam[q], j) * V[q][static_cast<std::size_t>(i)];
      S(i, j) = x.real();
    }
  const std::size_t M = m, K = r;
  vec X(S.a.begin(), S.a.begin() + static_cast<std::ptrdiff_t>(M * n));
  vec Xp(S.a.begin() + static_cast<std::ptrdiff_t>(M), S.a.end()), x1(S.a.begin(), S.a.begin() + m);
  vec sigma(K), U(M * K), VT(K * n);
  TRUNCATED_SVD(6, 0, 0, false, m, n, r, X, sigma, U, VT);
  vec At(K * K);
  DMD_REDUCED_OPERATOR(m, n, r, U, m, sigma, VT, r, Xp, m, At);
  std::vector<cplx> lambda(K), W(K * K);
  DMD_EIGEN(r, At, lambda, W, false);
  vec phr(M * K), phi(M * K);
  DMD_MODES(m, n, r, Xp, m, sigma, VT, r, lambda, W, phr, phi);
  const std::vector<cplx> b = DMD_AMPLITUDES(m, r, phr, phi, x1, false);
  const std::vector<std::int32_t> order = DMD_ORDER(b);
  for (std::size_t j = 0; j < K; ++j) {
    // Which chosen eigenvalue: the nearest; then its mode is parallel to that column of V.
    std::size_t q = 0;
    for (std::size_t p = 1; p < K; ++p)
      if (std::abs(lambda[j] - lam[p]) < std::abs(lambda[j] - lam[q])) q = p;
    EXPECT_LT(std::abs(lambda[j] - lam[q]), 1e-12) << j;
    cplx d = 0.0;
    double np = 0.0, nv = 0.0;
    for (std::size_t i = 0; i < M; ++i) {
      const cplx p(phr[i + j * M], phi[i + j * M]);
      d += std::conj(V[q][i]) * p;
      np += std::norm(p);
      nv += std::norm(V[q][i]);
    }
    EXPECT_GT(std::abs(d) / std::sqrt(np * nv), 1.0 - 1e-12) << j;
    const cplx rate = DMD_RATE(lambda[j], dt);
    EXPECT_NEAR(rate.real(), std::log(std::abs(lam[q])) / dt, 1e-11);
    EXPECT_NEAR(rate.imag(), std::arg(lam[q]) / dt, 1e-11);
  }
  // Every snapshot from the modes: x_j = sum_i b_i lambda_i^(j-1) phi_i.
  for (std::int32_t j = 0; j < nframes; ++j) {
    double e = 0.0, x = 0.0;
    for (std::size_t i = 0; i < M; ++i) {
      cplx v = 0.0;
      for (std::size_t q = 0; q < K; ++q) v += b[q] * std::pow(lambda[q], j) * cplx(phr[i + q * M], phi[i + q * M]);
      e += std::norm(v - S(static_cast<std::int32_t>(i), j));
      x += S(static_cast<std::int32_t>(i), j) * S(static_cast<std::int32_t>(i), j);
    }
    EXPECT_LT(std::sqrt(e / x), 1e-10) << j;
  }
  // Order by |b|; each pair in adjacent rows with equal |b|, the member of higher index first.
  for (std::size_t p = 0; p + 1 < K; ++p) EXPECT_GE(std::abs(b[static_cast<std::size_t>(order[p])]), std::abs(b[static_cast<std::size_t>(order[p + 1])]) - 1e-12);
  for (std::size_t p = 0; p < K; ++p) {
    const auto j = static_cast<std::size_t>(order[p]);
    if (lambda[j].imag() > 0.0) {
      const bool before = p > 0 && order[p - 1] == static_cast<std::int32_t>(j + 1);
      const bool after = p + 1 < K && order[p + 1] == static_cast<std::int32_t>(j + 1);
      EXPECT_TRUE(before || after) << j;
      EXPECT_NEAR(std::abs(b[j]), std::abs(b[j + 1]), 1e-10 * std::abs(b[j]));
    }
  }
  // A zero eigenvalue has the most negative finite rate and no frequency.
  EXPECT_EQ(DMD_RATE(0.0, dt), cplx(-1.7976931348623157e308, 0.0));
}

// Sequences of rank r asked for at rank k > r: all snapshots the same (the frozen flow, one
// eigenvalue 1), and two real modes decaying at 0.9 and 0.6 per frame. Singular values
// r+1..k lie at the rounding level, where their inverse would turn noise into modes that
// outweigh the real ones. The stages at rank k leave them out of the operator: the r
// eigenvalues are found, the other k - r are 0 with zero modes and amplitudes exactly 0, and
// every snapshot is rebuilt from the modes; on every back-end of the SVD. The stage sequence
// of the runs drops them, with a warning, and lists the r modes only.
TEST(DmdStage, RankBelowTheReducedRank) {
  const std::int32_t m = 60, nframes = 21, n = nframes - 1;
  const matrix B = random_orthonormal(m, 2, 5);
  struct sequence {
    const char* name;
    std::int32_t k;
    std::vector<double> lam, c;  // x_j = sum_q c_q lam_q^(j-1) B(:, q)
    const char* warning;
  };
  const sequence cases[] = {
      {"identical",
       3,
       {1.0},
       {4.0},
       "     WARNING: singular values 2 to 3 lie at the rounding level of the first (numerical rank 1 of 3): 2 "
       "directions dropped, 1 mode evaluated.\n"},
      {"two modes",
       4,
       {0.9, 0.6},
       {2.0, 1.5},
       "     WARNING: singular values 3 to 4 lie at the rounding level of the first (numerical rank 2 of 4): 2 "
       "directions dropped, 2 modes evaluated.\n"}};
  for (const sequence& c : cases) {
    const auto r = static_cast<std::int32_t>(c.lam.size());
    matrix S(m, nframes);
    for (std::int32_t j = 0; j < nframes; ++j)
      for (std::int32_t i = 0; i < m; ++i)
        for (std::int32_t q = 0; q < r; ++q)
          S(i, j) += c.c[static_cast<std::size_t>(q)] * std::pow(c.lam[static_cast<std::size_t>(q)], j) * B(i, q);
    const std::size_t M = m, K = static_cast<std::size_t>(c.k);
    for (const std::int32_t method : {0, 1, 2, 3, 4, 5, 6}) {
      SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(method));
      vec X(S.a.begin(), S.a.begin() + static_cast<std::ptrdiff_t>(M * n));
      vec Xp(S.a.begin() + static_cast<std::ptrdiff_t>(M), S.a.end()), x1(S.a.begin(), S.a.begin() + m);
      vec sigma(K), U(M * K), VT(K * n);
      {
        stdout_capture quiet;  // the back-ends' reports and fall-backs
        TRUNCATED_SVD(method, 10, 2, false, m, n, c.k, X, sigma, U, VT);
        quiet.take();
      }
      vec At(K * K);
      DMD_REDUCED_OPERATOR(m, n, c.k, U, m, sigma, VT, c.k, Xp, m, At);
      // The columns of the left-out directions are zero.
      for (std::size_t j = static_cast<std::size_t>(r); j < K; ++j)
        for (std::size_t i = 0; i < K; ++i) EXPECT_EQ(At[i + j * K], 0.0) << i << " " << j;
      std::vector<cplx> lambda(K), W(K * K);
      DMD_EIGEN(c.k, At, lambda, W, false);
      vec phr(M * K), phi(M * K);
      DMD_MODES(m, n, c.k, Xp, m, sigma, VT, c.k, lambda, W, phr, phi);
      const std::vector<cplx> b = DMD_AMPLITUDES(m, c.k, phr, phi, x1, false);
      // Each chosen eigenvalue once; the rest 0 with no mode.
      std::vector<int> found(static_cast<std::size_t>(r), 0);
      double zero_part = 0.0;
      for (std::size_t j = 0; j < K; ++j) {
        double np = 0.0;
        for (std::size_t i = 0; i < M; ++i) np += phr[i + j * M] * phr[i + j * M] + phi[i + j * M] * phi[i + j * M];
        bool matched = false;
        for (std::int32_t q = 0; q < r; ++q)
          if (std::abs(lambda[j] - c.lam[static_cast<std::size_t>(q)]) < 1e-12) {
            ++found[static_cast<std::size_t>(q)];
            matched = true;
          }
        if (!matched) {
          EXPECT_LT(std::abs(lambda[j]), 1e-13) << j;
          zero_part = std::max(zero_part, std::abs(b[j]) * std::sqrt(np));
        }
      }
      for (std::int32_t q = 0; q < r; ++q)
        EXPECT_EQ(found[static_cast<std::size_t>(q)], 1) << c.lam[static_cast<std::size_t>(q)];
      EXPECT_EQ(zero_part, 0.0);
      // Every snapshot from the modes.
      double worst = 0.0;
      for (std::int32_t j = 0; j < nframes; ++j) {
        double e = 0.0, x = 0.0;
        for (std::size_t i = 0; i < M; ++i) {
          cplx v = 0.0;
          for (std::size_t q = 0; q < K; ++q) v += b[q] * std::pow(lambda[q], j) * cplx(phr[i + q * M], phi[i + q * M]);
          e += std::norm(v - S(static_cast<std::int32_t>(i), j));
          x += S(static_cast<std::int32_t>(i), j) * S(static_cast<std::int32_t>(i), j);
        }
        worst = std::max(worst, std::sqrt(e / x));
      }
      EXPECT_LT(worst, 1e-12);
      std::printf("%-9s method %d: sigma_%d / sigma_1 = %.1e, largest rebuilt snapshot error %.1e\n", c.name, method,
                  r + 1, sigma[static_cast<std::size_t>(r)] / sigma[0], worst);
    }
  }
  // The warning comes from the stage sequence that the pod and dmd runs call (no mode asked
  // for, the table in a scratch folder).
  for (const sequence& c : cases) {
    const auto r = static_cast<std::int32_t>(c.lam.size());
    matrix S(m, nframes);
    for (std::int32_t j = 0; j < nframes; ++j)
      for (std::int32_t i = 0; i < m; ++i)
        for (std::int32_t q = 0; q < r; ++q)
          S(i, j) += c.c[static_cast<std::size_t>(q)] * std::pow(c.lam[static_cast<std::size_t>(q)], j) * B(i, q);
    const std::size_t M = m, K = static_cast<std::size_t>(c.k);
    vec X(S.a.begin(), S.a.begin() + static_cast<std::ptrdiff_t>(M * n)), sigma(K), U(M * K), VT(K * n);
    stdout_capture cap;
    TRUNCATED_SVD(6, 0, 0, false, m, n, c.k, X, sigma, U, VT);
    args_t a;
    a.nev = c.k;
    a.frame_dt = 1.0;
    scratch_dir dir("dmd_rank");
    a.prefix = (dir.path / "d_").string();
    DMD_STAGES(a, m, n, c.k, sigma, U, VT, c.k, [&](std::span<double> first, const dmd_block_fn& block) {
      std::copy_n(S.a.begin(), m, first.begin());
      block(0, n, S.a.data() + m);
    });
    const std::string out = cap.take();
    EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    // The table: the r modes by amplitude, c_q |B(:, q)| = c_q, and no row of a dropped direction.
    std::vector<std::vector<double>> rows;
    const std::vector<std::string> lines = split_lines(dir.read("d_eigenvalues.dat"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::istringstream in(lines[i]);
      std::vector<double> row;
      for (std::string w; in >> w;) row.push_back(std::strtod(w.c_str(), nullptr));
      if (row.size() == 9) rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(r)) << c.name;
    for (std::int32_t q = 0; q < r; ++q) {
      const auto Q = static_cast<std::size_t>(q);
      EXPECT_NEAR(rows[Q][1], c.lam[Q], 1e-12) << c.name << " row " << q + 1;
      EXPECT_EQ(rows[Q][2], 0.0) << c.name << " row " << q + 1;
      EXPECT_NEAR(rows[Q][8], c.c[Q], 1e-12 * c.c[Q]) << c.name << " row " << q + 1;
    }
  }
}

// A shedding wake in miniature, 60 snapshots of length m: the mean (multiplier 1, amplitude
// 10), a mode decaying by 0.8 a frame (amplitude 1.5) and a travelling wave whose harmonics
// k = 1 .. 20 turn by k omega a frame with amplitudes 3 (0.3)^(k-1), each mode on orthonormal
// spatial vectors of its own, and four directions of noise (2e-13 |X| on orthonormal time
// coefficients: singular values 0.7 to 1.6 1e-13 of sigma_1). The exact modes are unit
// vectors, so |b| is the amplitude chosen. Below sigma_46 every singular value is rounding;
// the noise lies below the rank level max(m, n) eps sigma_1 at m = 2000 (dropped with the
// rounding: rank 42) and above it at m = 100 (rank 46: four modes of noise). The table has a
// row per mode of that rank, and its 12 leading rows are the mean, the decaying mode and the
// pairs k = 1 .. 5, each once, with their multipliers and amplitudes: no noise direction and no
// dropped one among them. Kept at k = 59 by the lower stages, the dropped directions are zero
// modes of amplitude 0 (fitted by rounding instead, they can outweigh the mean a hundredfold).
TEST(DmdStage, NoiseDirectionsStayOutOfTheLeadingModes) {
  const std::int32_t nframes = 60, n = nframes - 1, harmonics = 20, noise_dirs = 4, nev = 12;
  const double omega = 2.0 * std::numbers::pi * 0.1557, rho = 0.3, noise = 2e-13;
  struct known_mode {
    cplx lam;
    double amp;
  };
  std::vector<known_mode> known = {{1.0, 10.0}, {0.8, 1.5}};
  for (std::int32_t k = 1; k <= harmonics; ++k)
    for (const double sign : {1.0, -1.0})
      known.push_back({std::polar(1.0, sign * k * omega), 3.0 * std::pow(rho, k - 1)});
  struct size_case {
    std::int32_t m, rank;
    const char* warning;
  };
  const size_case cases[] = {
      {2000, 42,
       "     WARNING: singular values 43 to 59 lie at the rounding level of the first (numerical rank 42 of 59): 17 "
       "directions dropped, 42 modes evaluated.\n"},
      {100, 46,
       "     WARNING: singular values 47 to 59 lie at the rounding level of the first (numerical rank 46 of 59): 13 "
       "directions dropped, 46 modes evaluated.\n"}};
  for (const size_case& c : cases) {
    SCOPED_TRACE("m = " + std::to_string(c.m));
    const std::int32_t m = c.m;
    const matrix Q = random_orthonormal(m, 2 + 2 * harmonics + noise_dirs, 17);
    const matrix G = random_orthonormal(nframes, noise_dirs, 19);  // time coefficients of the noise
    matrix S(m, nframes);
    for (std::int32_t j = 0; j < nframes; ++j)
      for (std::int32_t i = 0; i < m; ++i) {
        double x = 10.0 * Q(i, 0) + 1.5 * std::pow(0.8, j) * Q(i, 1);
        // 2 Re(c e^(i k omega j) (q_a + i q_b) / sqrt 2), |c| = 3 rho^(k-1), phase 0.7 k.
        for (std::int32_t k = 1; k <= harmonics; ++k) {
          const cplx z = std::polar(3.0 * std::pow(rho, k - 1), 0.7 * k + k * omega * j) *
                         cplx(Q(i, 2 * k), Q(i, 2 * k + 1)) * std::numbers::sqrt2;
          x += z.real();
        }
        S(i, j) = x;
      }
    double frob = 0.0;
    for (const double v : S.a) frob += v * v;
    frob = std::sqrt(frob);
    for (std::int32_t q = 0; q < noise_dirs; ++q)
      for (std::int32_t j = 0; j < nframes; ++j)
        for (std::int32_t i = 0; i < m; ++i) S(i, j) += noise * frob * G(j, q) * Q(i, 2 + 2 * harmonics + q);
    const auto M = static_cast<std::size_t>(m), K = static_cast<std::size_t>(n);
    vec X(S.a.begin(), S.a.begin() + static_cast<std::ptrdiff_t>(M * K)), sigma(K), U(M * K), VT(K * K);
    stdout_capture cap;
    TRUNCATED_SVD(0, 0, 0, false, m, n, n, X, sigma, U, VT);
    args_t a;
    a.nev = n;
    a.frame_dt = 0.5;
    scratch_dir dir("dmd_noise");
    a.prefix = (dir.path / "d_").string();
    DMD_STAGES(a, m, n, n, sigma, U, VT, n, [&](std::span<double> first, const dmd_block_fn& block) {
      std::copy_n(S.a.begin(), m, first.begin());
      block(0, n, S.a.data() + m);
    });
    const std::string out = cap.take();
    EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    const double level = std::max(m, n) * std::numeric_limits<double>::epsilon();
    std::printf("m = %4d: sigma_j / sigma_1 = %.2e (j = 42), %.2e (43), %.2e (46), %.2e (47); rank level %.2e\n", m,
                sigma[41] / sigma[0], sigma[42] / sigma[0], sigma[45] / sigma[0], sigma[46] / sigma[0], level);
    EXPECT_GT(sigma[static_cast<std::size_t>(c.rank - 1)] / sigma[0], level);
    EXPECT_LE(sigma[static_cast<std::size_t>(c.rank)] / sigma[0], level);
    // The leading (lambda, |b|) in output order: the mean, the decaying mode and both members
    // of the pairs k = 1 .. 5, each once, to the noise level of the snapshots.
    const auto check_leading = [&](const std::vector<std::pair<cplx, double>>& lead, const std::string& what) {
      ASSERT_EQ(lead.size(), static_cast<std::size_t>(nev)) << what;
      std::vector<int> hits(known.size(), 0);
      double worst_lam = 0.0, worst_amp = 0.0;
      for (std::size_t p = 0; p < lead.size(); ++p) {
        const auto [lam, amp] = lead[p];
        std::size_t q = 0;
        for (std::size_t i = 1; i < known.size(); ++i)
          if (std::abs(lam - known[i].lam) < std::abs(lam - known[q].lam)) q = i;
        ++hits[q];
        worst_lam = std::max(worst_lam, std::abs(lam - known[q].lam));
        worst_amp = std::max(worst_amp, std::abs(amp - known[q].amp) / known[q].amp);
        EXPECT_LT(std::abs(lam - known[q].lam), 1e-9) << what << " row " << p + 1 << ": lambda " << lam;
        EXPECT_NEAR(amp, known[q].amp, 1e-9 * known[q].amp) << what << " row " << p + 1 << ": lambda " << lam;
      }
      for (std::size_t q = 0; q < known.size(); ++q) EXPECT_EQ(hits[q], q < 12 ? 1 : 0) << what << ", mode " << q;
      std::printf("m = %4d, %s: the %d leading rows within %.1e of the multipliers and %.1e of the amplitudes\n", m,
                  what.c_str(), nev, worst_lam, worst_amp);
    };
    // Columns: mode, eig_r, eig_i, |eig|, sigma_r, sigma_i, ampl_r, ampl_i, |ampl|.
    std::vector<std::vector<double>> rows;
    const std::vector<std::string> lines = split_lines(dir.read("d_eigenvalues.dat"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::istringstream in(lines[i]);
      std::vector<double> row;
      for (std::string w; in >> w;) row.push_back(std::strtod(w.c_str(), nullptr));
      if (!row.empty()) rows.push_back(row);
    }
    // One row per mode of the numerical rank, none for a dropped direction.
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.rank));
    std::vector<std::pair<cplx, double>> lead;
    for (std::size_t p = 0; p < rows.size(); ++p) {
      ASSERT_EQ(rows[p].size(), 9u) << lines[p + 1];
      const cplx lam(rows[p][1], rows[p][2]);
      EXPECT_EQ(rows[p][0], static_cast<double>(p + 1));
      EXPECT_NEAR(rows[p][3], std::abs(lam), 1e-14) << lines[p + 1];
      EXPECT_NEAR(rows[p][4], std::log(std::abs(lam)) / a.frame_dt, 1e-13) << lines[p + 1];
      EXPECT_NEAR(rows[p][5], std::arg(lam) / a.frame_dt, 1e-13) << lines[p + 1];
      EXPECT_NEAR(rows[p][8], std::hypot(rows[p][6], rows[p][7]), 1e-14 * rows[p][8]) << lines[p + 1];
      if (p < static_cast<std::size_t>(nev)) lead.emplace_back(lam, rows[p][8]);
    }
    check_leading(lead, "table");
    // The stages at the full rank k = 59 keep the dropped directions as zero modes (zero
    // columns of the operator): each takes the amplitude 0 exactly and none leads.
    vec At(K * K);
    DMD_REDUCED_OPERATOR(m, n, n, U, m, sigma, VT, n, vec(S.a.begin() + m, S.a.end()), m, At);
    std::vector<cplx> lambda(K), W(K * K);
    DMD_EIGEN(n, At, lambda, W, false);
    vec phr(M * K), phi(M * K);
    DMD_MODES(m, n, n, vec(S.a.begin() + m, S.a.end()), m, sigma, VT, n, lambda, W, phr, phi);
    const std::vector<cplx> b = DMD_AMPLITUDES(m, n, phr, phi, vec(S.a.begin(), S.a.begin() + m), false);
    std::int32_t zero_modes = 0;
    for (std::size_t j = 0; j < K; ++j)
      if (lambda[j] == 0.0) {
        ++zero_modes;
        EXPECT_EQ(b[j], 0.0) << "zero mode " << j;
      }
    EXPECT_EQ(zero_modes, n - c.rank);
    const std::vector<std::int32_t> order = DMD_ORDER(b);
    lead.clear();
    for (std::int32_t p = 0; p < nev; ++p) {
      const auto j = static_cast<std::size_t>(order[static_cast<std::size_t>(p)]);
      lead.emplace_back(lambda[j], std::abs(b[j]));
    }
    check_leading(lead, "k = 59");
  }
}

// Two modes one vector to rounding, q2 and q2 + 2e-15 q3 (a singular value of the modes 1e-15
// of the largest, below their rank level 100 eps), and the first snapshot 2 q1 + q2 + 1e-13 q3
// + 1e-13 q4. Solved at machine precision, the direction q3 of noise would make amplitudes of
// 1 - 50 and 50; at the rank level the two take the minimum-norm 1/2 each, q1 its 2.
TEST(DmdStage, AmplitudesOfModesEqualToRounding) {
  const std::int32_t m = 100, k = 3;
  const matrix Q = random_orthonormal(m, 4, 23);
  const auto M = static_cast<std::size_t>(m);
  vec phr(M * k), phi(M * k, 0.0), x1(M);
  for (std::int32_t i = 0; i < m; ++i) {
    const auto I = static_cast<std::size_t>(i);
    phr[I] = Q(i, 0);
    phr[I + M] = Q(i, 1);
    phr[I + 2 * M] = Q(i, 1) + 2e-15 * Q(i, 2);
    x1[I] = 2.0 * Q(i, 0) + Q(i, 1) + 1e-13 * (Q(i, 2) + Q(i, 3));
  }
  const std::vector<cplx> b = DMD_AMPLITUDES(m, k, phr, phi, x1, false);
  ASSERT_EQ(b.size(), 3u);
  const double expected[3] = {2.0, 0.5, 0.5};
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(b[j].real(), expected[j], 1e-12) << j;
    EXPECT_NEAR(b[j].imag(), 0.0, 1e-12) << j;
  }
  std::printf("amplitudes %.15f, %.15f, %.15f\n", b[0].real(), b[1].real(), b[2].real());
}

// Snapshots of no flow: no mode, a warning, and a table of no row.
TEST(DmdStage, SnapshotsOfNoFlow) {
  const std::int32_t m = 40, n = 5;
  vec S(static_cast<std::size_t>(m * (n + 1)), 0.0), X(static_cast<std::size_t>(m * n), 0.0);
  vec sigma(static_cast<std::size_t>(n)), U(static_cast<std::size_t>(m * n)), VT(static_cast<std::size_t>(n * n));
  stdout_capture cap;
  TRUNCATED_SVD(6, 0, 0, false, m, n, n, X, sigma, U, VT);
  args_t a;
  a.nev = n;
  a.frame_dt = 1.0;
  scratch_dir dir("dmd_zero");
  a.prefix = (dir.path / "d_").string();
  DMD_STAGES(a, m, n, n, sigma, U, VT, n, [&](std::span<double> first, const dmd_block_fn& block) {
    std::copy_n(S.begin(), m, first.begin());
    block(0, n, S.data() + m);
  });
  const std::string out = cap.take();
  EXPECT_NE(out.find("     WARNING: the singular values are all zero (the snapshots hold no flow): no DMD mode is "
                     "evaluated.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Conducting eigendecomposition"), std::string::npos) << out;
  const std::vector<std::string> lines = split_lines(dir.read("d_eigenvalues.dat"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 10), "      Mode");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].empty()) << lines[i];
}

// Mode files carry four digits, or as many as the number needs.
TEST(ModeFiles, NumberedNames) {
  args_t a;
  a.prefix = " pod_ ";
  EXPECT_EQ(MODE_FILE_NAME(a, "save.dat", 7), "pod_save0007.dat");
  EXPECT_EQ(MODE_FILE_NAME(a, "tecp_rescaled.plt", 9999), "pod_tecp_rescaled9999.plt");
  EXPECT_EQ(MODE_FILE_NAME(a, "tecp.plt", 10000), "pod_tecp10000.plt");
  EXPECT_EQ(MODE_FILE_NAME(a, "save.dat", 123456), "pod_save123456.dat");
}

}  // namespace trelk::test

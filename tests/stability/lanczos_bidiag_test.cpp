// The Lanczos bidiagonalisation and its SVD drivers: the factorisation of a matrix that is its
// own bidiagonal form, the relation A V_j = U_{j+1} B_j and the orthogonality the partial
// reorthogonalisation keeps, singular values against closed forms and DGESVD with honest
// error bounds, the implicitly restarted driver, the shifted QR sweep and the blocked products.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <numeric>

#include "base/msg_passing.hpp"
#include "stability/svd/lanczos_bidiag.hpp"
#include "stability/svd_fixture.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

constexpr double eps = 2.220446049250313e-16;

aprod_t operator_of(const matrix& A) {
  return [&A](char t, std::int32_t m, std::int32_t n, const double* x, double* y) {
    const int one = 1;
    const double a = 1.0, b = 0.0;
    dgemv_(&t, &m, &n, &a, A.a.data(), &m, x, &one, &b, y, &one, 1);
  };
}

// The (n+1) x n lower bidiagonal matrix with alpha_i = beta_i = 1; its singular values are
// 2 cos(i pi / (2 (n+1))), i = 1..n, the square roots of the eigenvalues of tridiag(1, 2, 1).
matrix unit_bidiagonal(std::int32_t n) {
  matrix A(n + 1, n);
  for (std::int32_t i = 0; i < n; ++i) A(i, i) = A(i + 1, i) = 1.0;
  return A;
}

vec unit_bidiagonal_values(std::int32_t n) {
  vec s;
  for (std::int32_t i = 1; i <= n; ++i) s.push_back(2.0 * std::cos(i * std::numbers::pi / (2.0 * (n + 1))));
  return s;
}

struct factorisation {
  matrix U, V;
  vec B;
  double rnorm = 0.0;
  std::int32_t k = 0, ierr = 0;
  factorisation(std::int32_t m, std::int32_t n, std::int32_t kmax) : U(m, kmax + 1), V(n, kmax), B(2 * kmax, 0.0) {}
};

// k steps from U(:,1) (zero: a random start) with the options given.
factorisation bidiagonalise(const matrix& A, std::int32_t k, std::array<double, 3> doption,
                            std::array<std::int32_t, 2> ioption, const vec& start = {}) {
  factorisation f(A.rows, A.cols, k);
  if (!start.empty()) {
    std::copy(start.begin(), start.end(), f.U.a.begin());
    f.rnorm = std::sqrt(std::inner_product(start.begin(), start.end(), start.begin(), 0.0));
  }
  vec work(static_cast<std::size_t>(2 * k + 2 + A.rows + A.cols));
  std::vector<std::int32_t> iwork(static_cast<std::size_t>(2 * k + 1));
  f.k = k;
  DLANBPRO(A.rows, A.cols, 0, f.k, operator_of(A), f.U.a, A.rows, f.V.a, A.cols, f.B, k, f.rnorm, doption, ioption,
           work, iwork, f.ierr);
  return f;
}

// max |A V_j - U_{j+1} B_j| and the orthogonality of both bases.
struct relation_figures {
  double relation = 0.0, u_orth = 0.0, v_orth = 0.0;
};
relation_figures check_relation(const matrix& A, const factorisation& f) {
  const std::int32_t j = f.k, kmax = f.V.cols;
  matrix Vj(A.cols, j), Uj(A.rows, j + 1), Bj(j + 1, j);
  std::copy_n(f.V.a.begin(), Vj.a.size(), Vj.a.begin());
  std::copy_n(f.U.a.begin(), Uj.a.size(), Uj.a.begin());
  for (std::int32_t i = 0; i < j; ++i) {
    Bj(i, i) = f.B[static_cast<std::size_t>(i)];
    Bj(i + 1, i) = f.B[static_cast<std::size_t>(kmax + i)];
  }
  const matrix AV = multiply(A, Vj), UB = multiply(Uj, Bj);
  relation_figures r;
  for (std::size_t i = 0; i < AV.a.size(); ++i) r.relation = std::max(r.relation, std::abs(AV.a[i] - UB.a[i]));
  r.u_orth = orthonormality_error(Uj, false);
  r.v_orth = orthonormality_error(Vj, false);
  return r;
}

const std::array<double, 3> default_levels = {-1.0, -1.0, 0.0};
const std::array<std::int32_t, 2> mgs_one_pass = {0, 1};

}  // namespace

// A matrix that is its own bidiagonal form: from e_1 the factorisation reproduces it exactly,
// U = I, V = I, alpha = beta = 1.
TEST(LanczosBidiagonalisation, ReproducesABidiagonalMatrixFromTheFirstUnitVector) {
  const std::int32_t n = 12;
  const matrix A = unit_bidiagonal(n);
  vec e1(static_cast<std::size_t>(n + 1), 0.0);
  e1[0] = 1.0;
  const factorisation f = bidiagonalise(A, n, default_levels, {0, 1}, e1);
  EXPECT_EQ(f.k, n);
  EXPECT_EQ(f.ierr, 0);
  double u_err = 0.0, v_err = 0.0, b_err = 0.0;
  for (std::int32_t j = 0; j <= n; ++j)
    for (std::int32_t i = 0; i <= n; ++i) u_err = std::max(u_err, std::abs(f.U(i, j) - (i == j ? 1.0 : 0.0)));
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i) v_err = std::max(v_err, std::abs(f.V(i, j) - (i == j ? 1.0 : 0.0)));
  for (const double b : f.B) b_err = std::max(b_err, std::abs(b - 1.0));
  EXPECT_LT(u_err, 1e-15);
  EXPECT_LT(v_err, 1e-15);
  EXPECT_LT(b_err, 1e-15);
  EXPECT_NEAR(f.rnorm, 1.0, 1e-15);
}

// On the snapshot fixture (sigma from 10 down to 1e-15), whichever Gram-Schmidt form, with or
// without the local passes: the relation holds to the size of the components the
// reorthogonalisations removed (below sqrt(eps) ||A||); both bases stay orthogonal to sqrt(eps)
// while no new norm falls below anorm eps / delta, and once one does (the singular values reach
// 1e-11 by step 35) the step is reported in ierr and orthogonality stays near sqrt(eps). The
// partial scheme takes fewer inner products than reorthogonalising always.
TEST(LanczosBidiagonalisation, KeepsTheRelationAndOrthogonality) {
  const matrix X = snapshots(200, 50, one_two_five(50));
  const double root_eps = std::sqrt(eps);
  const struct {
    const char* name;
    std::array<double, 3> doption;
    std::array<std::int32_t, 2> ioption;
  } cases[] = {{"partial, MGS, local pass", default_levels, {0, 1}},
               {"partial, CGS, local pass", default_levels, {1, 1}},
               {"partial, MGS", default_levels, {0, 0}},
               {"full, MGS", {0.0, 0.0, 0.0}, {0, 0}}};
  std::int32_t full_inner = 0, partial_inner = 0;
  for (const auto& c : cases) {
    const bool full = c.doption[0] == 0.0;
    for (const std::int32_t k : {20, 35}) {
      CLEARSTAT();
      const factorisation f = bidiagonalise(X, k, c.doption, c.ioption);
      const relation_figures r = check_relation(X, f);
      EXPECT_EQ(f.k, k) << c.name;
      EXPECT_LT(r.relation, root_eps * 10.0) << c.name << " k " << k;
      const double orthogonality = std::max(r.u_orth, r.v_orth);
      if (full) {
        EXPECT_EQ(f.ierr, 0);
        EXPECT_LT(orthogonality, 1e-14) << c.name << " k " << k;
      } else if (k == 20) {
        EXPECT_EQ(f.ierr, 0) << c.name;
        EXPECT_LT(orthogonality, root_eps) << c.name;
      } else {
        EXPECT_GT(f.ierr, 20) << c.name;
        EXPECT_LT(f.ierr, k) << c.name;
        EXPECT_LT(orthogonality, 100 * root_eps) << c.name;
      }
      if (k == 20) (full ? full_inner : partial_inner) = lanczos_stats.n_inner;
      std::printf("%-26s k %d: ierr %2d, |AV - UB| %.1e, orthogonality U %.1e V %.1e, inner products %d\n", c.name,
                  k, f.ierr, r.relation, r.u_orth, r.v_orth, lanczos_stats.n_inner);
    }
  }
  EXPECT_LT(partial_inner, full_inner);
}

// The random start restarts its generator at every call.
TEST(LanczosBidiagonalisation, RandomStartIsTheSameAtEveryCall) {
  const matrix X = snapshots(60, 20, one_two_five(20));
  vec first(60), second(60), work(60);
  double n1 = 0.0, n2 = 0.0, est = 0.0;
  std::int32_t ierr = 0;
  DGETU0('n', 60, 20, 0, 1, first, n1, X.a, 60, operator_of(X), ierr, 0, est, work);
  DGETU0('n', 60, 20, 0, 1, second, n2, X.a, 60, operator_of(X), ierr, 0, est, work);
  EXPECT_EQ(first, second);
  EXPECT_EQ(n1, n2);
  EXPECT_GT(n1, 0.0);
}

// The k largest values of the unit bidiagonal matrix against 2 cos(i pi / (2(n+1))), and of the
// snapshot fixture against DGESVD: every error within the bound the driver returns, the
// singular pairs with residual |A v - sigma u| at rounding level.
TEST(LanczosSvd, LargestValuesAgreeWithReferencesWithinTheirBounds) {
  const struct {
    const char* name;
    matrix A;
    vec exact;
  } cases[] = {{"unit bidiagonal n=40", unit_bidiagonal(40), unit_bidiagonal_values(40)},
               {"snapshots 200x50", snapshots(200, 50, one_two_five(50)), {}}};
  for (const auto& c : cases) {
    const vec exact = c.exact.empty() ? dgesvd_values(c.A) : c.exact;
    const std::int32_t m = c.A.rows, n = c.A.cols;
    for (const std::int32_t k : {1, 5, 10}) {
      const std::int32_t kmax = n;
      matrix U(m, kmax + 1), V(n, kmax);
      vec sigma(static_cast<std::size_t>(k)), bnd(static_cast<std::size_t>(k));
      const std::int32_t kx = std::min({kmax, m + 1, n + 1});
      vec work(static_cast<std::size_t>(33 * m + n + 8 * kx * kx + 13 * kx + 8));
      std::vector<std::int32_t> iwork(static_cast<std::size_t>(8 * kx));
      std::array<double, 3> doption = {std::sqrt(eps), std::pow(eps, 0.75), 0.0};
      std::int32_t neig = k, info = 0;
      CLEARSTAT();
      stdout_capture capture;
      DLANSVD('y', 'y', m, n, neig, kmax, operator_of(c.A), U.a, m, sigma, bnd, V.a, n, 1e-10, work, iwork, doption,
              mgs_one_pass, info);
      capture.take();
      ASSERT_EQ(neig, k) << c.name;
      EXPECT_EQ(info, 0) << c.name;
      double worst = 0.0, pair = 0.0;
      for (std::int32_t i = 0; i < k; ++i) {
        const double err = std::abs(sigma[static_cast<std::size_t>(i)] - exact[static_cast<std::size_t>(i)]);
        EXPECT_LE(err, bnd[static_cast<std::size_t>(i)] + 10 * eps * exact[0]) << c.name << " i " << i;
        worst = std::max(worst, err / exact[0]);
        vec av(static_cast<std::size_t>(m));
        const int one = 1;
        const double a = 1.0, b = 0.0;
        dgemv_("N", &m, &n, &a, c.A.a.data(), &m, V.column(i), &one, &b, av.data(), &one, 1);
        for (std::int32_t r = 0; r < m; ++r)
          pair = std::max(pair, std::abs(av[static_cast<std::size_t>(r)] - sigma[static_cast<std::size_t>(i)] * U(r, i)));
      }
      EXPECT_LT(pair, 1e-12 * exact[0]) << c.name << " k " << k;
      EXPECT_EQ(lanczos_stats.n_requested, k);
      std::printf("%-22s k %2d: Lanczos dimension %2d, %3d products, value error %.1e, |A v - s u| %.1e\n", c.name, k,
                  lanczos_stats.lanczos_dim, lanczos_stats.n_matvec, worst, pair);
    }
  }
}

// The implicitly restarted driver holds its dimension at 20 (after cutting a larger request to
// min(m, n) + 1) and finds the largest values by restarts; the smallest by the mirrored shifts.
TEST(LanczosSvd, ImplicitRestartsFindLargestAndSmallestValues) {
  const std::int32_t m = 200, n = 50;
  vec linear;
  for (std::int32_t i = n; i >= 1; --i) linear.push_back(static_cast<double>(i));
  const matrix X = snapshots(m, n, linear);
  const struct {
    char which;
    std::int32_t dim, p, neig;
  } cases[] = {{'l', 20, 10, 5}, {'s', 30, 10, 3}};
  for (const auto& c : cases) {
    std::int32_t dim = c.dim, neig = c.neig, info = 0;
    matrix U(m, dim + 1), V(n, dim);
    vec sigma(static_cast<std::size_t>(dim)), bnd(static_cast<std::size_t>(dim));
    vec work(static_cast<std::size_t>(2 * (dim + 1) * (dim + 1) + 5 * dim * dim + 8 * dim + 33 * m + n));
    std::vector<std::int32_t> iwork(static_cast<std::size_t>(8 * dim + 2));
    std::array<double, 4> doption = {std::sqrt(eps), std::pow(eps, 0.75), 0.0, 0.002};
    CLEARSTAT();
    DLANSVD_IRL(c.which, 'y', 'y', m, n, dim, c.p, neig, 500, operator_of(X), U.a, m, sigma, bnd, V.a, n, 1e-10, work,
                iwork, doption, mgs_one_pass, info);
    ASSERT_EQ(neig, c.neig) << c.which;
    EXPECT_EQ(dim, c.dim);
    double worst = 0.0;
    for (std::int32_t i = 0; i < neig; ++i) {
      const double exact = c.which == 'l' ? n - i : neig - i;
      worst = std::max(worst, std::abs(sigma[static_cast<std::size_t>(i)] - exact) / exact);
    }
    EXPECT_LT(worst, 1e-9) << c.which;
    std::printf("%c: %d restarts, %d products, relative value error %.1e\n", c.which, lanczos_stats.n_restart,
                lanczos_stats.n_matvec, worst);
  }
  // A dimension beyond min(m, n) + 1 is cut, and the caller sees it.
  const matrix small = snapshots(12, 6, {3.0, 2.0, 1.0, 0.5, 0.25, 0.125});
  std::int32_t dim = 30, neig = 2, info = 0;
  matrix U(12, 31), V(6, 30);
  vec sigma(30), bnd(30), work(20000);
  std::vector<std::int32_t> iwork(300);
  std::array<double, 4> doption = {std::sqrt(eps), std::pow(eps, 0.75), 0.0, 0.002};
  DLANSVD_IRL('l', 'n', 'n', 12, 6, dim, 2, neig, 5, operator_of(small), U.a, 12, sigma, bnd, V.a, 6, 1e-10, work,
              iwork, doption, mgs_one_pass, info);
  EXPECT_EQ(dim, 7);
  EXPECT_EQ(neig, 2);
  EXPECT_NEAR(sigma[0], 3.0, 1e-12);
  EXPECT_NEAR(sigma[1], 2.0, 1e-12);
}

// One shifted sweep is an orthogonal equivalence: U B' V^T = B with the singular values kept;
// with an exact singular value as shift that value moves to the last column, whose diagonal
// entry vanishes.
TEST(LanczosSvd, ShiftedSweepIsAnOrthogonalEquivalence) {
  const std::int32_t k = 8;
  vec D, E;
  for (std::int32_t i = 0; i < k; ++i) {
    D.push_back(1.0 + 0.37 * i);
    E.push_back(0.5 + 0.11 * std::sin(1.0 + i));
  }
  matrix B(k + 1, k);
  for (std::int32_t i = 0; i < k; ++i) {
    B(i, i) = D[static_cast<std::size_t>(i)];
    B(i + 1, i) = E[static_cast<std::size_t>(i)];
  }
  const vec values = dgesvd_values(B);
  for (const double shift : {0.0, 0.8, values.back()}) {
    vec d = D, e = E;
    matrix Q(k + 1, k + 1), P(k, k);
    for (std::int32_t i = 0; i <= k; ++i) Q(i, i) = 1.0;
    for (std::int32_t i = 0; i < k; ++i) P(i, i) = 1.0;
    DBSVDSTEP('y', 'y', k + 1, k, k, shift, d, e, Q.a, k + 1, P.a, k);
    matrix B1(k + 1, k);
    for (std::int32_t i = 0; i < k; ++i) {
      B1(i, i) = d[static_cast<std::size_t>(i)];
      B1(i + 1, i) = e[static_cast<std::size_t>(i)];
    }
    const matrix R = multiply(multiply(Q, B1), P, 'N', 'T');
    double err = 0.0;
    for (std::size_t i = 0; i < R.a.size(); ++i) err = std::max(err, std::abs(R.a[i] - B.a[i]));
    EXPECT_LT(err, 1e-14) << shift;
    EXPECT_LT(orthonormality_error(Q, false), 1e-15) << shift;
    const vec after = dgesvd_values(B1);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(after[i], values[i], 1e-14) << shift;
    if (shift == values.back()) {
      EXPECT_LT(std::abs(d.back()), 1e-10 * values[0]);
    }
  }
}

// The products that overwrite an operand, in blocks that leave a remainder, equal the plain
// products; too little workspace stops the run with its message.
TEST(LanczosSvd, BlockedOverwriteProducts) {
  const matrix A = snapshots(9, 7, {5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.25});
  const matrix S = multiply(dct_columns(7, 7), dct_columns(7, 7));  // 7 x 7
  {
    matrix B = S;
    const matrix expect = multiply(S, S, 'T', 'N');
    vec dwork(3 * 7);  // blocks of 3, 3 and 1 columns
    DGEMM_OVWR('t', 7, 7, 7, 1.0, S.a, 7, 0.0, B.a, 7, dwork);
    for (std::size_t i = 0; i < B.a.size(); ++i) EXPECT_NEAR(B.a[i], expect.a[i], 1e-15);
  }
  {
    matrix L = A;
    const matrix expect = multiply(A, S, 'N', 'T');
    vec dwork(2 * 7);  // blocks of 2 rows, the last of 1
    DGEMM_OVWR_LEFT('t', 9, 7, 7, 1.0, L.a, 9, S.a, 7, dwork);
    for (std::size_t i = 0; i < L.a.size(); ++i) EXPECT_NEAR(L.a[i], expect.a[i], 1e-14);
  }
  matrix B = S;
  vec too_small(6);
  stdout_capture capture;
  EXPECT_THROW(DGEMM_OVWR('t', 7, 7, 7, 1.0, S.a, 7, 0.0, B.a, 7, too_small), trelk_stopped);
  EXPECT_NE(capture.take().find("Too little workspace in DGEMM_OVWR"), std::string::npos);
}

}  // namespace trelk::test

// Truncated-SVD tests: snapshot matrices with known singular triplets, X = U diag(sigma) V^T
// built from orthonormal DCT-II columns, LAPACK's DGESVD as the independent reference, and the
// checks of the back-ends' contract (values, reconstruction, orthonormality, signs).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"

namespace trelk::test {

using vec = std::vector<double>;

// A column-major rows x cols matrix.
struct matrix {
  std::int32_t rows = 0, cols = 0;
  vec a;
  matrix(std::int32_t r, std::int32_t c) : rows(r), cols(c), a(static_cast<std::size_t>(r) * c, 0.0) {}
  double& operator()(std::int32_t i, std::int32_t j) { return a[static_cast<std::size_t>(i + j * rows)]; }
  double operator()(std::int32_t i, std::int32_t j) const { return a[static_cast<std::size_t>(i + j * rows)]; }
  double* column(std::int32_t j) { return a.data() + static_cast<std::int64_t>(j) * rows; }
};

// The first cols orthonormal DCT-II vectors of length rows: c_j(i) = s_j cos(pi (i + 1/2) j / rows).
inline matrix dct_columns(std::int32_t rows, std::int32_t cols) {
  matrix c(rows, cols);
  for (std::int32_t j = 0; j < cols; ++j) {
    const double s = std::sqrt((j == 0 ? 1.0 : 2.0) / rows);
    for (std::int32_t i = 0; i < rows; ++i) c(i, j) = s * std::cos(std::numbers::pi * (i + 0.5) * j / rows);
  }
  return c;
}

// C = op(A) op(B).
inline matrix multiply(const matrix& A, const matrix& B, char ta = 'N', char tb = 'N') {
  const std::int32_t m = ta == 'N' ? A.rows : A.cols, k = ta == 'N' ? A.cols : A.rows;
  const std::int32_t n = tb == 'N' ? B.cols : B.rows;
  matrix C(m, n);
  const double one = 1.0, zero = 0.0;
  dgemm_(&ta, &tb, &m, &n, &k, &one, A.a.data(), &A.rows, B.a.data(), &B.rows, &zero, C.a.data(), &m, 1, 1);
  return C;
}

// X = L diag(sigma) R^T with the DCT-II columns L (rows x n) and R (n x n); sigma may be
// shorter than n (the rest zero).
inline matrix snapshots(std::int32_t rows, std::int32_t n, const vec& sigma) {
  matrix L = dct_columns(rows, n);
  for (std::int32_t j = 0; j < n; ++j) {
    const double s = j < static_cast<std::int32_t>(sigma.size()) ? sigma[static_cast<std::size_t>(j)] : 0.0;
    for (std::int32_t i = 0; i < rows; ++i) L(i, j) *= s;
  }
  return multiply(L, dct_columns(n, n), 'N', 'T');
}

// 10, 5, 2, 1, 0.5, 0.2, ...: three values a decade.
inline vec one_two_five(std::int32_t n) {
  vec s;
  const double steps[3] = {10.0, 5.0, 2.0};
  for (std::int32_t i = 0; i < n; ++i) s.push_back(steps[i % 3] * std::pow(10.0, -(i / 3)));
  return s;
}

// The singular values of X by LAPACK's DGESVD.
inline vec dgesvd_values(const matrix& X) {
  matrix A = X;
  vec s(static_cast<std::size_t>(std::min(X.rows, X.cols)));
  double size = 0.0, dummy = 0.0;
  int query = -1, info = 0, one = 1;
  dgesvd_("N", "N", &A.rows, &A.cols, A.a.data(), &A.rows, s.data(), &dummy, &one, &dummy, &one, &size, &query, &info,
          1, 1);
  int lwork = static_cast<int>(size);
  vec work(static_cast<std::size_t>(lwork));
  dgesvd_("N", "N", &A.rows, &A.cols, A.a.data(), &A.rows, s.data(), &dummy, &one, &dummy, &one, work.data(), &lwork,
          &info, 1, 1);
  return s;
}

// The result of a truncated SVD of rank k.
struct triplets {
  vec sigma;
  matrix U, VT;
  triplets(std::int32_t m, std::int32_t n, std::int32_t k)
      : sigma(static_cast<std::size_t>(k), std::nan("")), U(m, k), VT(k, n) {
    std::fill(U.a.begin(), U.a.end(), std::nan(""));
    std::fill(VT.a.begin(), VT.a.end(), std::nan(""));
  }
};

// The figures of a result against the matrix and its exact values.
struct contract_figures {
  double value_error = 0.0;     // max_i |sigma_i - exact_i| / allowance_i
  double order_error = 0.0;     // max_i (sigma_{i+1} - sigma_i)_+ / allowance_i
  double residual_error = 0.0;  // | ||X - U S VT||_F^2 - sum_{i>k} exact_i^2 | / sigma_1^2
  double u_orthogonality = 0.0, v_orthogonality = 0.0;  // max |G - I| of the Gram matrices
  bool signs_ok = true;         // U(0, i) >= 0
  bool finite = true;
};

// max |A^T A - I| for the columns of A (transpose: the rows).
inline double orthonormality_error(const matrix& A, bool rows) {
  const matrix G = rows ? multiply(A, A, 'N', 'T') : multiply(A, A, 'T', 'N');
  double e = 0.0;
  for (std::int32_t j = 0; j < G.cols; ++j)
    for (std::int32_t i = 0; i < G.rows; ++i) e = std::max(e, std::abs(G(i, j) - (i == j ? 1.0 : 0.0)));
  return e;
}

// allowance(i): the accuracy the method promises for value i.
template <class Allowance>
contract_figures check_contract(const matrix& X, const vec& exact, const triplets& t, Allowance allowance) {
  contract_figures f;
  const auto k = static_cast<std::int32_t>(t.sigma.size());
  for (const double x : t.sigma) f.finite = f.finite && std::isfinite(x);
  for (const double x : t.U.a) f.finite = f.finite && std::isfinite(x);
  for (const double x : t.VT.a) f.finite = f.finite && std::isfinite(x);
  if (!f.finite) return f;
  for (std::int32_t i = 0; i < k; ++i) {
    const double a = allowance(i);
    f.value_error = std::max(f.value_error, std::abs(t.sigma[static_cast<std::size_t>(i)] - exact[static_cast<std::size_t>(i)]) / a);
    if (i + 1 < k)
      f.order_error = std::max(f.order_error, (t.sigma[static_cast<std::size_t>(i + 1)] - t.sigma[static_cast<std::size_t>(i)]) / a);
    f.signs_ok = f.signs_ok && t.U(0, i) >= 0.0;
  }
  matrix US = t.U;
  for (std::int32_t j = 0; j < k; ++j)
    for (std::int32_t i = 0; i < US.rows; ++i) US(i, j) *= t.sigma[static_cast<std::size_t>(j)];
  const matrix R = multiply(US, t.VT);
  double r2 = 0.0, tail2 = 0.0;
  for (std::size_t i = 0; i < R.a.size(); ++i) r2 += (X.a[i] - R.a[i]) * (X.a[i] - R.a[i]);
  for (std::size_t i = static_cast<std::size_t>(k); i < exact.size(); ++i) tail2 += exact[i] * exact[i];
  f.residual_error = std::abs(r2 - tail2) / (exact[0] * exact[0]);
  f.u_orthogonality = orthonormality_error(t.U, false);
  f.v_orthogonality = orthonormality_error(t.VT, true);
  return f;
}

}  // namespace trelk::test

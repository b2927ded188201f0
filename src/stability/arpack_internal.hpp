// What the Arnoldi routines share: their BLAS and LAPACK calls in value-argument form, the
// one-based index helpers of their column-major matrices (the routines follow the
// factorisation's own notation, h(i, j) with i, j from 1), the machine constants, the sort
// rules, the normalisation of eigenvectors and the Gram-Schmidt pass.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "base/blas_lapack.hpp"

namespace trelk::arpack_internal {

// Column-major element (i, j), both one-based, of a matrix with leading dimension ld.
inline double& at(double* a, std::int32_t ld, std::int32_t i, std::int32_t j) {
  return a[static_cast<std::int64_t>(i - 1) + static_cast<std::int64_t>(j - 1) * ld];
}
inline double* col(double* a, std::int32_t ld, std::int32_t j) { return a + static_cast<std::int64_t>(j - 1) * ld; }

inline double lamch(char c) { return dlamch_(&c, 1); }
inline double lapy2(double x, double y) { return dlapy2_(&x, &y); }
inline double nrm2(std::int32_t n, const double* x) {
  const int one = 1;
  return dnrm2_(&n, x, &one);
}
inline double dot(std::int32_t n, const double* x, const double* y) {
  const int one = 1;
  return ddot_(&n, x, &one, y, &one);
}
inline void copy(std::int32_t n, const double* x, std::int32_t incx, double* y, std::int32_t incy = 1) {
  dcopy_(&n, x, &incx, y, &incy);
}
inline void copy(std::int32_t n, const double* x, double* y) { copy(n, x, 1, y, 1); }
inline void scal(std::int32_t n, double a, double* x, std::int32_t incx = 1) { dscal_(&n, &a, x, &incx); }
inline void axpy(std::int32_t n, double a, const double* x, double* y) {
  const int one = 1;
  daxpy_(&n, &a, x, &one, y, &one);
}
// y = alpha op(A) x + beta y, A m x n.
inline void gemv(char trans, std::int32_t m, std::int32_t n, double alpha, const double* a, std::int32_t lda,
                 const double* x, double beta, double* y) {
  const int one = 1;
  dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one, 1);
}
inline void rot(std::int32_t n, double* x, std::int32_t incx, double* y, std::int32_t incy, double c, double s) {
  drot_(&n, x, &incx, y, &incy, &c, &s);
}
inline double lanhs_1(std::int32_t n, const double* a, std::int32_t lda) {
  double work = 0.0;  // the 1-norm needs no work space
  return dlanhs_("1", &n, a, &lda, &work, 1);
}
inline void lacpy(std::int32_t m, std::int32_t n, const double* a, std::int32_t lda, double* b, std::int32_t ldb) {
  dlacpy_("A", &m, &n, a, &lda, b, &ldb, 1);
}
inline void set_identity(std::int32_t n, double* a, std::int32_t lda) {
  const double zero = 0.0, one = 1.0;
  dlaset_("A", &n, &n, &zero, &one, a, &lda, 1);
}
// tau, beta of the reflector that maps (alpha, x(1..n-1)) onto (beta, 0).
inline void larfg(std::int32_t n, double& alpha, double* x, double& tau) {
  const int one = 1;
  dlarfg_(&n, &alpha, x, &one, &tau);
}
inline void larf(char side, std::int32_t m, std::int32_t n, const double* v, double tau, double* c, std::int32_t ldc,
                 double* work) {
  const int one = 1;
  dlarf_(&side, &m, &n, v, &one, &tau, c, &ldc, work, 1);
}

// Safe minimum, its reciprocal, the relative precision and m unfl / ulp, the floor below which
// a subdiagonal entry of an order-m problem counts as zero.
inline void machine_constants(std::int32_t m, double& unfl, double& ovfl, double& ulp, double& smlnum) {
  unfl = lamch('S');
  ovfl = 1.0 / unfl;
  dlabad_(&unfl, &ovfl);
  ulp = lamch('P');
  smlnum = static_cast<double>(m) * unfl / ulp;
}

// The six rules of which: largest and smallest magnitude, real part, imaginary part.
inline bool is_sort_rule(std::string_view which) {
  constexpr std::array<std::string_view, 6> rules = {"LM", "SM", "LR", "SR", "LI", "SI"};
  return std::find(rules.begin(), rules.end(), which) != rules.end();
}

// Scales the first count eigenvector columns of x (rows long) to unit norm, a complex pair
// (two adjacent columns, real and imaginary part, told by imag of its first member being
// nonzero) jointly.
inline void normalise_eigenvectors(std::int32_t rows, std::int32_t count, double* x, std::int32_t ldx,
                                   const double* imag) {
  bool second_of_pair = false;
  for (std::int32_t i = 1; i <= count; ++i) {
    if (imag[i - 1] == 0.0) {
      scal(rows, 1.0 / nrm2(rows, col(x, ldx, i)), col(x, ldx, i));
    } else if (!second_of_pair) {
      const double t = lapy2(nrm2(rows, col(x, ldx, i)), nrm2(rows, col(x, ldx, i + 1)));
      scal(rows, 1.0 / t, col(x, ldx, i));
      scal(rows, 1.0 / t, col(x, ldx, i + 1));
      second_of_pair = true;
    } else {
      second_of_pair = false;
    }
  }
}

// One classical Gram-Schmidt pass in the B inner product against the first k columns of v:
// c = V_k^T (B r), r -= V_k c.
inline void gram_schmidt(std::int32_t n, std::int32_t k, const double* v, std::int32_t ldv, const double* br, double* c,
                         double* r) {
  gemv('T', n, k, 1.0, v, ldv, br, 0.0, c);
  gemv('N', n, k, -1.0, v, ldv, c, 1.0, r);
}

}  // namespace trelk::arpack_internal

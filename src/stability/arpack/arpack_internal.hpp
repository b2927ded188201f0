// What the Arnoldi and Lanczos routines share: their BLAS and LAPACK calls in value-argument
// form, real and complex alike (the complex forms conjugate where the real ones transpose), the
// one-based index helpers of their column-major matrices (the routines follow the
// factorisation's own notation, h(i, j) with i, j from 1), the machine constants, the sort
// rules, the normalisation of eigenvectors, the Gram-Schmidt pass and the compression of a
// factorisation by the accumulated rotations of a shifted QR restart.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/blas_lapack.hpp"

namespace trelk::arpack_internal {

using cplx = std::complex<double>;
template <class T>
inline constexpr bool is_complex = std::is_same_v<std::remove_const_t<T>, cplx>;

// Column-major element (i, j), both one-based, of a matrix with leading dimension ld.
template <class T>
inline T& at(T* a, std::int32_t ld, std::int32_t i, std::int32_t j) {
  return a[static_cast<std::int64_t>(i - 1) + static_cast<std::int64_t>(j - 1) * ld];
}
template <class T>
inline T* col(T* a, std::int32_t ld, std::int32_t j) {
  return a + static_cast<std::int64_t>(j - 1) * ld;
}

// workl(at .. at + length - 1), positions one-based.
template <class T>
inline std::span<T> workl_part(std::span<T> workl, std::int32_t at, std::int32_t length) {
  return workl.subspan(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length));
}

inline double lamch(char c) { return dlamch_(&c, 1); }
inline double lapy2(double x, double y) { return dlapy2_(&x, &y); }
inline double eps23() { return std::pow(lamch('E'), 2.0 / 3.0); }

// |z| without overflow.
inline double modulus(cplx z) { return lapy2(z.real(), z.imag()); }

inline double conjugate(double x) { return x; }
inline cplx conjugate(cplx x) { return std::conj(x); }
// |re x| + |im x|, the cheap modulus of the Hessenberg deflation tests.
inline double abs1(double x) { return std::abs(x); }
inline double abs1(cplx x) { return std::abs(x.real()) + std::abs(x.imag()); }

// The conjugate transpose in the BLAS: 'T' for real matrices, 'C' for complex ones.
template <class T>
inline constexpr char adjoint = is_complex<T> ? 'C' : 'T';

inline double nrm2(std::int32_t n, const double* x) {
  const int one = 1;
  return dnrm2_(&n, x, &one);
}
inline double nrm2(std::int32_t n, const cplx* x) {
  const int one = 1;
  return dznrm2_(&n, x, &one);
}
// x^T y, and x^H y for complex vectors.
inline double dot(std::int32_t n, const double* x, const double* y) {
  const int one = 1;
  return ddot_(&n, x, &one, y, &one);
}
inline cplx dot(std::int32_t n, const cplx* x, const cplx* y) {
  cplx d;
  cblas_zdotc_sub(n, x, 1, y, 1, &d);
  return d;
}
inline void copy(std::int32_t n, const double* x, std::int32_t incx, double* y, std::int32_t incy = 1) {
  dcopy_(&n, x, &incx, y, &incy);
}
inline void copy(std::int32_t n, const cplx* x, std::int32_t incx, cplx* y, std::int32_t incy = 1) {
  zcopy_(&n, x, &incx, y, &incy);
}
template <class T>
inline void copy(std::int32_t n, const T* x, T* y) {
  copy(n, x, 1, y, 1);
}
inline void scal(std::int32_t n, double a, double* x, std::int32_t incx = 1) { dscal_(&n, &a, x, &incx); }
inline void scal(std::int32_t n, double a, cplx* x, std::int32_t incx = 1) { zdscal_(&n, &a, x, &incx); }
inline void scal(std::int32_t n, cplx a, cplx* x, std::int32_t incx = 1) { zscal_(&n, &a, x, &incx); }
inline void axpy(std::int32_t n, double a, const double* x, double* y) {
  const int one = 1;
  daxpy_(&n, &a, x, &one, y, &one);
}
inline void axpy(std::int32_t n, cplx a, const cplx* x, cplx* y) {
  const int one = 1;
  zaxpy_(&n, &a, x, &one, y, &one);
}
// y = alpha op(A) x + beta y, A m x n.
inline void gemv(char trans, std::int32_t m, std::int32_t n, double alpha, const double* a, std::int32_t lda,
                 const double* x, double beta, double* y) {
  const int one = 1;
  dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one, 1);
}
inline void gemv(char trans, std::int32_t m, std::int32_t n, cplx alpha, const cplx* a, std::int32_t lda, const cplx* x,
                 cplx beta, cplx* y) {
  const int one = 1;
  zgemv_(&trans, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one, 1);
}
inline void rot(std::int32_t n, double* x, std::int32_t incx, double* y, std::int32_t incy, double c, double s) {
  drot_(&n, x, &incx, y, &incy, &c, &s);
}
// The 1-norm needs no work space.
inline double lanhs_1(std::int32_t n, const double* a, std::int32_t lda) {
  double work = 0.0;
  return dlanhs_("1", &n, a, &lda, &work, 1);
}
inline double lanhs_1(std::int32_t n, const cplx* a, std::int32_t lda) {
  double work = 0.0;
  return zlanhs_("1", &n, a, &lda, &work, 1);
}
inline void lacpy(std::int32_t m, std::int32_t n, const double* a, std::int32_t lda, double* b, std::int32_t ldb) {
  dlacpy_("A", &m, &n, a, &lda, b, &ldb, 1);
}
inline void lacpy(std::int32_t m, std::int32_t n, const cplx* a, std::int32_t lda, cplx* b, std::int32_t ldb) {
  zlacpy_("A", &m, &n, a, &lda, b, &ldb, 1);
}
inline void set_identity(std::int32_t n, double* a, std::int32_t lda) {
  const double zero = 0.0, one = 1.0;
  dlaset_("A", &n, &n, &zero, &one, a, &lda, 1);
}
inline void set_identity(std::int32_t n, cplx* a, std::int32_t lda) {
  const cplx zero = 0.0, one = 1.0;
  zlaset_("A", &n, &n, &zero, &one, a, &lda, 1);
}
// x (n long) times cto / cfrom without forming the quotient, safe where 1 / cfrom overflows.
inline void lascl(double cfrom, double cto, std::int32_t n, double* x) {
  const int zero = 0, one = 1;
  int info = 0;
  dlascl_("G", &zero, &zero, &cfrom, &cto, &n, &one, x, &n, &info, 1);
}
inline void lascl(double cfrom, double cto, std::int32_t n, cplx* x) {
  const int zero = 0, one = 1;
  int info = 0;
  zlascl_("G", &zero, &zero, &cfrom, &cto, &n, &one, x, &n, &info, 1);
}
// n uniform numbers on (-1, 1), real and imaginary parts alike, from the generator with seed iseed.
inline void larnv(std::array<std::int32_t, 4>& iseed, std::int32_t n, double* x) {
  const int uniform_pm1 = 2;
  dlarnv_(&uniform_pm1, iseed.data(), &n, x);
}
inline void larnv(std::array<std::int32_t, 4>& iseed, std::int32_t n, cplx* x) {
  const int uniform_pm1 = 2;
  zlarnv_(&uniform_pm1, iseed.data(), &n, x);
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

// The diminishing-gap insertion sort of every rule: gaps n/2, n/4, ..., 1; a pair (j, j + gap)
// (zero-based) is exchanged while swap_needed(j, j + gap) holds, so equal keys never move.
template <class Needed, class Swap>
inline void shell_sort(std::int32_t n, Needed swap_needed, Swap exchange) {
  for (std::int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (std::int32_t i = gap; i <= n - 1; ++i) {
      for (std::int32_t j = i - gap; j >= 0 && swap_needed(j, j + gap); j -= gap) exchange(j, j + gap);
    }
  }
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
// Complex eigenvectors have no pairs: each column on its own.
inline void normalise_eigenvectors(std::int32_t rows, std::int32_t count, cplx* x, std::int32_t ldx) {
  for (std::int32_t i = 1; i <= count; ++i) scal(rows, 1.0 / nrm2(rows, col(x, ldx, i)), col(x, ldx, i));
}

// The B-norm sqrt|r^H B r| from Br (bmat 'G'), or the Euclidean norm of r (bmat 'I').
template <class T>
inline double b_norm(char bmat, std::int32_t n, const T* r, const T* br) {
  return bmat == 'G' ? std::sqrt(std::abs(dot(n, r, br))) : nrm2(n, r);
}

// One classical Gram-Schmidt pass in the B inner product against the first k columns of v:
// c = V_k^H (B r), r -= V_k c.
template <class T>
inline void gram_schmidt(std::int32_t n, std::int32_t k, const T* v, std::int32_t ldv, const T* br, T* c, T* r) {
  gemv(adjoint<T>, n, k, T(1.0), v, ldv, br, T(0.0), c);
  gemv('N', n, k, T(-1.0), v, ldv, c, T(1.0), r);
}

// The end of a shifted QR restart: with Q (kplusp x kplusp, upper Hessenberg but for the
// kplusp - kev - 1 further subdiagonals the shifts made) the accumulated rotations and
// beta = h(kev+1, kev) of the rotated small matrix, V <- V Q(:, 1..kev) and
// r <- q(kplusp, kev) r + beta V Q(:, kev+1), which keeps OP V_kev = V_kev H_kev + r e_kev^T.
// Column c of V Q needs only the first c + kplusp - kev columns of V, so the columns are formed
// from the last kept one backwards into workd(1..n) and stored where no later product reads;
// workd(n+1..2n) holds V Q(:, kev+1) meanwhile.
template <class T>
inline void compress_factorisation(std::int32_t n, std::int32_t kev, std::int32_t kplusp, T* v, std::int32_t ldv,
                                   const T* q, std::int32_t ldq, T beta, T* resid, T* workd) {
  const bool keep_next = std::real(beta) > 0.0;
  if (keep_next) gemv('N', n, kplusp, T(1.0), v, ldv, col(q, ldq, kev + 1), T(0.0), workd + n);
  for (std::int32_t i = 1; i <= kev; ++i) {
    gemv('N', n, kplusp - i + 1, T(1.0), v, ldv, col(q, ldq, kev - i + 1), T(0.0), workd);
    copy(n, workd, col(v, ldv, kplusp - i + 1));
  }
  lacpy(n, kev, col(v, ldv, kplusp - kev + 1), ldv, v, ldv);
  if (keep_next) copy(n, workd + n, col(v, ldv, kev + 1));
  scal(n, at(q, ldq, kplusp, kev), resid);
  if (keep_next) axpy(n, beta, col(v, ldv, kev + 1), resid);
}

// What every entry routine reports when the loop returns: at ido 3 the number of shifts
// wanted, at ido 99 the iterations, the converged count and the operation counters, with the
// loop's info 2 (no shift could be applied) reported as 3.
void report_to_caller(std::int32_t ido, std::int32_t np, std::int32_t mxiter, std::span<std::int32_t> iparam,
                      std::int32_t& info);

// The convergence test of n Ritz values: an estimate converges when it is at most
// tol max(eps^(2/3), |theta|), and its ratio to that threshold is its residual in units of the
// threshold (at most 1 means converged).
struct convergence_tally {
  double tol = 0.0, eps23 = 0.0;
  std::int32_t n = 0, nconv = 0;
  double lo = 0.0, hi = 0.0;  // the range of the residuals in units of their thresholds
  void add(double estimate, double theta_modulus) {
    const double limit = tol * std::max(eps23, theta_modulus);
    if (estimate <= limit) ++nconv;
    const double rel = estimate / limit;
    lo = n == 0 ? rel : std::min(lo, rel);
    hi = n == 0 ? rel : std::max(hi, rel);
    ++n;
  }
};

// The four lines of the convergence summary of a tally.
void print_convergence_summary(const convergence_tally& t);

// The tally of the last test of DNCONV, for the caller's watch.
extern convergence_tally last_real_test;

}  // namespace trelk::arpack_internal

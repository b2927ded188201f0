// The truncated-SVD back-ends on dense LAPACK drivers (XSVD: the selective DGESVDX on the
// triangular factor of the snapshots, checked and backed by DGESDD; STDSVD: the thin DGESDD;
// RSVD: the randomised range finder of Halko, Martinsson and Tropp), the dispatch by method
// number with the check of the values and the sign convention of the modes, and the fall-back
// of the iterative back-ends to the full decomposition.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "numerics/linalg.hpp"
#include "numerics/random.hpp"
#include "stability/svd/svd_internal.hpp"
#include "stability/svd/truncated_svd.hpp"

namespace trelk {

namespace {

using vec = std::vector<double>;

std::size_t size_of(std::int64_t rows, std::int64_t cols) { return static_cast<std::size_t>(rows * cols); }

[[noreturn]] void fatal(const std::string& line) {
  say(line);
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}

// VT (k x n, leading dimension k) from rows 1..k of the n columns of a right-vector array with
// leading dimension ld.
void copy_leading_rows(std::int32_t k, std::int32_t n, const double* from, std::int32_t ld, std::span<double> VT) {
  for (std::int32_t j = 0; j < n; ++j)
    std::copy_n(from + static_cast<std::int64_t>(j) * ld, k, VT.begin() + static_cast<std::ptrdiff_t>(j) * k);
}

// RSVD's LAPACK calls: a nonzero status of the query or of the call prints its line and ends
// the run, for the triplets would be formed from undefined data. The fault seam stands in for
// the routine it names.
void rsvd_check(int info, const char* what) {
  const svd_internal::rsvd_fault_seam_t& seam = svd_internal::rsvd_fault_seam;
  if (info == 0 && seam.routine == what) info = seam.info;
  if (info != 0)
    fatal(std::string(" ***** Error in rSVD() routine!  LAPACK ") + what + " returned error code " + fmt_i(info));
}

void gemm(char ta, int m, int n, int k, const double* a, int lda, const double* b, int ldb, double* c, int ldc) {
  const char tb = 'N';
  const double one = 1.0, zero = 0.0;
  dgemm_(&ta, &tb, &m, &n, &k, &one, a, &lda, b, &ldb, &zero, c, &ldc, 1, 1);
}

// DGESDD's documented work for the thin vectors (JOBZ = 'S') of an m x n matrix.
std::int64_t dgesdd_thin_need(std::int64_t m, std::int64_t n) {
  const std::int64_t mn = std::min(m, n);
  return 4 * mn * mn + 7 * mn;
}

// DGESVDX's work for vectors of a range of values of an n x n matrix: the larger of its own
// documented length and what it holds inside: the bidiagonal form with its reflectors (n^2 +
// 6 n), then DBDSVDX's vectors Z of 2n rows, which on a split bidiagonal (zero singular values)
// fill a column for every eigenvector of the order-2n matrix DSTEVX works on and one more, and
// DBDSVDX's own 14 n.
std::int64_t dgesvdx_need(std::int64_t n) {
  const std::int64_t documented = std::max(n * (n + 4), 3 * n);
  const std::int64_t inside = n * n + 6 * n + 2 * n * (2 * n + 1) + 14 * n;
  return std::max(documented, inside);
}

// max |A^T A - I| over k vectors of length rows, entry r of vector i at a[r row_step + i
// col_step]: the columns of a column-major rows x k matrix (row_step 1, col_step rows) or the
// rows of a k x rows one (row_step k, col_step 1).
double orthonormality_error(std::int32_t rows, std::int32_t k, const double* a, std::int64_t col_step,
                            std::int64_t row_step) {
  double e = 0.0;
  for (std::int32_t i = 0; i < k; ++i)
    for (std::int32_t j = 0; j <= i; ++j) {
      double d = 0.0;
      for (std::int32_t r = 0; r < rows; ++r) d += a[r * row_step + i * col_step] * a[r * row_step + j * col_step];
      e = std::max(e, std::abs(d - (i == j ? 1.0 : 0.0)));
    }
  return e;
}

// Why the triplets DGESVDX returned for the n x n matrix R (status info, ns values) are not to
// be used; empty when they are the k leading ones: k finite values, non-negative and not
// increasing, orthonormal vectors, and residuals |R v - sigma u| and |R^T u - sigma v| within
// sqrt(eps) sigma_1, which a backward-stable SVD meets by orders of magnitude.
std::string xsvd_result_fault(int info, int ns, std::int32_t n, std::int32_t k, const vec& R, const vec& values,
                              const vec& UR, const vec& VT) {
  if (info > 0) return svd_internal::xsvd_status_reason(info, n);
  if (ns != k) return "returned " + fmt_i(ns) + " of " + fmt_i(k) + " singular triplets";
  const std::string values_fault = svd_internal::singular_value_fault(k, values);
  if (!values_fault.empty()) return "returned " + values_fault;
  const double tol = std::sqrt(std::numeric_limits<double>::epsilon());
  if (orthonormality_error(n, k, UR.data(), n, 1) > tol || orthonormality_error(n, k, VT.data(), 1, k) > tol)
    return "returned singular vectors that are not orthonormal";
  vec r(static_cast<std::size_t>(n));
  const int one = 1, ldvt = k;
  double worst = 0.0;
  for (std::int32_t i = 0; i < k; ++i) {
    const double s = values[static_cast<std::size_t>(i)];
    const double* u = UR.data() + static_cast<std::int64_t>(i) * n;
    const double* v = VT.data() + i;
    const double minus_s = -s, alpha = 1.0;
    // r = R v - s u, then R^T u - s v.
    std::copy_n(u, n, r.begin());
    dgemv_("N", &n, &n, &alpha, R.data(), &n, v, &ldvt, &minus_s, r.data(), &one, 1);
    worst = std::max(worst, dnrm2_(&n, r.data(), &one));
    for (std::int32_t j = 0; j < n; ++j) r[static_cast<std::size_t>(j)] = v[static_cast<std::int64_t>(j) * k];
    dgemv_("T", &n, &n, &alpha, R.data(), &n, u, &one, &minus_s, r.data(), &one, 1);
    worst = std::max(worst, dnrm2_(&n, r.data(), &one));
  }
  if (!(worst <= tol * values[0])) return "returned triplets whose residuals are not at the rounding level";
  return {};
}

}  // namespace

namespace svd_internal {

rsvd_fault_seam_t rsvd_fault_seam;

void orthonormalise(int rows, int cols, double* a, bool debug) {
  // A = Q R by Householder reflections (DGEQRF), then Q formed explicitly from them (DORGQR).
  vec tau(static_cast<std::size_t>(std::max(std::min(rows, cols), 1)));
  std::int32_t lwork = 0;
  int info = LAPACK_WITH_WORKSPACE<double>(
      "DGEQRF", cols,
      [&](double* w, const int* lw, int* inf) { dgeqrf_(&rows, &cols, a, &rows, tau.data(), w, lw, inf); }, &lwork);
  if (debug && info == 0) say(" ***** In rSVD(), STEP 3: dgeqrf() returns workspace size lwork = " + fmt_i(lwork));
  rsvd_check(info, "dgeqrf()");
  info = LAPACK_WITH_WORKSPACE<double>("DORGQR", cols, [&](double* w, const int* lw, int* inf) {
    dorgqr_(&rows, &cols, &cols, a, &rows, tau.data(), w, lw, inf);
  });
  rsvd_check(info, "dorgqr()");
}

void projection_svd(std::int32_t m, std::int32_t n, std::int32_t k, std::int32_t l, const double* Q, double* B,
                    double* values, double* right, double* U, bool debug) {
  // B = U_B S V^T (DGESDD, l x n, l <= n), then U = Q U_B(:, 1:k).
  vec left(size_of(l, l));
  const std::size_t niwork = size_of(8, std::min(l, n));
  std::vector<int> iwork = LAPACK_GUARDED_ARRAY<int>(niwork);
  std::int32_t lwork = 0;
  const int info = LAPACK_WITH_WORKSPACE<double>(
      "DGESDD", dgesdd_thin_need(l, n),
      [&](double* w, const int* lw, int* inf) {
        dgesdd_("S", &l, &n, B, &l, values, left.data(), &l, right, &l, w, lw, iwork.data(), inf, 1);
      },
      &lwork);
  LAPACK_GUARD_CHECK(iwork, niwork, "DGESDD", "integer work");
  if (debug && info == 0) say(" ***** In rSVD(), STEP 5: dgesdd() returns workspace size lwork = " + fmt_i(lwork));
  rsvd_check(info, "dgesdd()");
  gemm('N', m, k, l, Q, m, left.data(), l, U, m);
}

void fall_back_to_full_svd(std::string_view backend, std::string_view reason, std::int32_t m, std::int32_t n,
                           std::int32_t k, std::span<double> X, std::span<double> sigma, std::span<double> U,
                           std::span<double> VT) {
  say("     WARNING: " + std::string(backend) + " " + std::string(reason) +
      "; the leading triplets are taken from the full decomposition (DGESDD) instead.");
  STDSVD(m, n, k, X, sigma, U, VT);
}

std::string free_real(double x) { return fmt_g0(x, 17); }

std::string xsvd_failure_line(int info) {
  return "     Error! Parameter " + fmt_i(-info) +
         " supplied to DGESVDX() routine in DMD solver has an illegal value. Trelk terminating.";
}

std::string xsvd_status_reason(int info, std::int32_t n) {
  if (info <= n) return "failed: " + fmt_i(info) + " eigenvectors did not converge in DBDSVDX/DSTEVX";
  if (info == 2 * n + 1) return "failed: an internal error occurred in DBDSVDX (status " + fmt_i(info) + ")";
  return "failed with the unknown status " + fmt_i(info);
}

std::string singular_value_fault(std::int32_t k, std::span<const double> sigma) {
  for (std::int32_t i = 0; i < k; ++i) {
    const double s = sigma[static_cast<std::size_t>(i)];
    if (!std::isfinite(s) || s < 0.0)
      return "singular value " + fmt_i(i + 1) + " = " + free_real(s) + ", not a non-negative number";
    if (i > 0 && s > sigma[static_cast<std::size_t>(i - 1)])
      return "singular value " + fmt_i(i + 1) + " = " + free_real(s) + " above value " + fmt_i(i) + " = " +
             free_real(sigma[static_cast<std::size_t>(i - 1)]) + ", out of order";
  }
  return {};
}

std::string snapshot_matrix_fault(std::int32_t m, std::int32_t n, std::int32_t k, std::span<const double> X) {
  if (k < 1 || k > n || n > m)
    return "     Error! A truncated SVD of rank " + fmt_i(k) + " of a " + fmt_i(m) + " x " + fmt_i(n) +
           " snapshot matrix needs 1 <= rank <= snapshots <= vector length. Trelk terminating.";
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t i = 0; i < m; ++i)
      if (!std::isfinite(X[static_cast<std::size_t>(i + j * m)]))
        return "     Error! Snapshot " + fmt_i(j + 1) + " holds a non-finite value (NaN or Infinity) at row " +
               fmt_i(i + 1) + "; no SVD is computed. Trelk terminating.";
  return {};
}

}  // namespace svd_internal

// X = Q R (DGEQRF), the k leading triplets of the n x n factor R = U_R S V^T by DGESVDX, then
// U = Q U_R (DORMQR). On rank-deficient snapshots DBDSVDX, inside DGESVDX, may fail, return
// fewer triplets than asked or unordered values with status 0: every result is checked against
// R, and a result that fails is replaced by the full decomposition of R, with a warning.
void XSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT) {
  vec tau(static_cast<std::size_t>(n));
  int info = LAPACK_WITH_WORKSPACE<double>(
      "DGEQRF", n, [&](double* w, const int* lw, int* inf) { dgeqrf_(&m, &n, X.data(), &m, tau.data(), w, lw, inf); });
  if (info != 0)
    fatal("     Error! DGEQRF() returned status " + fmt_i(info) + " in the selective SVD. Trelk terminating.");
  vec R(size_of(n, n), 0.0);
  for (std::int32_t j = 0; j < n; ++j)
    std::copy_n(X.data() + static_cast<std::int64_t>(j) * m, j + 1, R.begin() + static_cast<std::ptrdiff_t>(j) * n);
  // DSTEVX, inside, writes the eigenvalues of its order-2n matrix into the value array: 2n.
  const std::size_t nvalues = size_of(2, n), niwork = size_of(12, n), nvectors = size_of(n, k);
  vec values = LAPACK_GUARDED_ARRAY<double>(nvalues), UR = LAPACK_GUARDED_ARRAY<double>(nvectors),
      VR = LAPACK_GUARDED_ARRAY<double>(nvectors);
  std::vector<int> iwork = LAPACK_GUARDED_ARRAY<int>(niwork);
  std::string fault;
  {
    vec A = R;
    const double vl = 0.0, vu = 0.0;
    const int il = 1;
    int ns = 0;
    info = LAPACK_WITH_WORKSPACE<double>("DGESVDX", dgesvdx_need(n), [&](double* w, const int* lw, int* inf) {
      dgesvdx_("V", "V", "I", &n, &n, A.data(), &n, &vl, &vu, &il, &k, &ns, values.data(), UR.data(), &n, VR.data(), &k,
               w, lw, iwork.data(), inf, 1, 1, 1);
    });
    LAPACK_GUARD_CHECK(values, nvalues, "DGESVDX", "value");
    LAPACK_GUARD_CHECK(UR, nvectors, "DGESVDX", "left vector");
    LAPACK_GUARD_CHECK(VR, nvectors, "DGESVDX", "right vector");
    LAPACK_GUARD_CHECK(iwork, niwork, "DGESVDX", "integer work");
    if (info < 0) fatal(svd_internal::xsvd_failure_line(info));
    fault = xsvd_result_fault(info, ns, n, k, R, values, UR, VR);
  }
  if (fault.empty()) {
    std::copy_n(values.begin(), k, sigma.begin());
    std::copy_n(VR.begin(), nvectors, VT.begin());
  } else {
    svd_internal::fall_back_to_full_svd("DGESVDX", fault, n, n, k, R, sigma, UR, VT);
  }
  // U = Q [U_R; 0].
  std::fill(U.begin(), U.begin() + static_cast<std::ptrdiff_t>(size_of(m, k)), 0.0);
  for (std::int32_t j = 0; j < k; ++j)
    std::copy_n(UR.begin() + static_cast<std::ptrdiff_t>(j) * n, n, U.begin() + static_cast<std::ptrdiff_t>(j) * m);
  info = LAPACK_WITH_WORKSPACE<double>("DORMQR", k, [&](double* w, const int* lw, int* inf) {
    dormqr_("L", "N", &m, &k, &n, X.data(), &m, tau.data(), U.data(), &m, w, lw, inf, 1, 1);
  });
  if (info != 0)
    fatal("     Error! DORMQR() returned status " + fmt_i(info) + " in the selective SVD. Trelk terminating.");
}

void STDSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
            std::span<double> U, std::span<double> VT, bool verbose) {
  vec left(size_of(m, n), 0.0), right(size_of(n, n), 0.0), values(static_cast<std::size_t>(n), 0.0);
  const std::size_t niwork = size_of(8, n);
  std::vector<int> iwork = LAPACK_GUARDED_ARRAY<int>(niwork);
  std::int32_t lwork = 0;
  const int info = LAPACK_WITH_WORKSPACE<double>(
      "DGESDD", dgesdd_thin_need(m, n),
      [&](double* w, const int* lw, int* inf) {
        dgesdd_("S", &m, &n, X.data(), &m, values.data(), left.data(), &m, right.data(), &n, w, lw, iwork.data(), inf,
                1);
      },
      &lwork);
  LAPACK_GUARD_CHECK(iwork, niwork, "DGESDD", "integer work");
  if (verbose && lwork > 0) say("     DGESDD() workspace vector size:   lwork = " + fmt_i(lwork));
  if (info < 0)
    fatal("     Error! Parameter " + fmt_i(-info) +
          " supplied to DGESDD() routine in DMD solver has an illegal value. Trelk terminating.");
  if (info > 0)
    fatal("     Error! The DGESDD routine failed (error code " + fmt_i(info) + "). The ?bdsdc did not converge.");
  std::copy_n(left.begin(), size_of(m, k), U.begin());
  copy_leading_rows(k, n, right.data(), n, VT);
  std::copy_n(values.begin(), k, sigma.begin());
}

// X ~ Q (Q^T X) with Q an orthonormal basis of X Omega (X X^T)^q sharpened: the range of the
// sketch holds the leading left singular subspace, and the exact SVD of the l x n projection
// B = Q^T X = U_B S V^T gives X ~ (Q U_B) S V^T.
void RSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::int32_t p, std::int32_t q, std::span<double> X,
          std::span<double> sigma, std::span<double> U, std::span<double> VT) {
  const std::int32_t l = std::min(n, k + p);
  vec Y(size_of(m, l));
  {
    vec omega(size_of(n, l));
    RANDN_DP_ARRAY(omega);
    gemm('N', m, l, n, X.data(), m, omega.data(), n, Y.data(), m);
  }
  if (q > 0) {
    vec Z(size_of(n, l));
    svd_internal::subspace_iterations(
        m, n, l, q, Y.data(), Z.data(),
        [&](std::int32_t) { gemm('T', n, l, m, X.data(), m, Y.data(), m, Z.data(), n); },
        [&](std::int32_t) { gemm('N', m, l, n, X.data(), m, Z.data(), n, Y.data(), m); });
  }
  svd_internal::orthonormalise(m, l, Y.data(), false);
  vec B(size_of(l, n)), values(static_cast<std::size_t>(l)), right(size_of(l, n));
  gemm('T', l, n, m, Y.data(), m, X.data(), m, B.data(), l);
  svd_internal::projection_svd(m, n, k, l, Y.data(), B.data(), values.data(), right.data(), U.data(), false);
  std::copy_n(values.begin(), k, sigma.begin());
  copy_leading_rows(k, n, right.data(), l, VT);
}

void TRUNCATED_SVD(std::int32_t method, std::int32_t p, std::int32_t q, bool debug, std::int32_t m, std::int32_t n,
                   std::int32_t k, std::span<double> X, std::span<double> sigma, std::span<double> U,
                   std::span<double> VT) {
  // Every back-end would turn a NaN or an infinity of the data into NaN triplets, reported as
  // success by most of them (the selective driver even writes past its arrays), and the
  // shapes bound every back-end's arrays: both are refused before any work.
  if (const std::string fault = svd_internal::snapshot_matrix_fault(m, n, k, X); !fault.empty()) fatal(fault);
  switch (method) {
    case 1: RSVD(m, n, k, p, q, X, sigma, U, VT); break;
    case 2: ASVD(m, n, k, X, sigma, U, VT); break;
    case 3: BSVD(m, n, k, X, sigma, U, VT); break;
    case 4: PSVD(m, n, k, X, sigma, U, VT); break;
    case 5: XSVD(m, n, k, X, sigma, U, VT); break;
    case 6: STDSVD(m, n, k, X, sigma, U, VT); break;
    default:
      if (3 * k >= n)
        STDSVD(m, n, k, X, sigma, U, VT, debug);
      else
        XSVD(m, n, k, X, sigma, U, VT);
  }
  // Singular values are non-negative and listed largest first, with orthonormal vectors. The
  // iterative back-ends have only read X and fall back to the full decomposition when their
  // result is not such (a zero matrix leaves the Lanczos bidiagonalisation zero vectors); the
  // level of 1e-6 is far above what they promise (sqrt(eps) for the bidiagonalisation's
  // semi-orthogonality, 1e-7 residuals for the Gram-matrix methods) and far below a failure.
  // The LAPACK back-ends, which worked in X, guarantee it, and a result without it is a fault.
  const bool iterative = method >= 2 && method <= 4;
  std::string fault = svd_internal::singular_value_fault(k, sigma);
  if (fault.empty() && iterative) {
    const double level = 1e-6;
    const double eu = orthonormality_error(m, k, U.data(), m, 1), ev = orthonormality_error(n, k, VT.data(), 1, k);
    if (!(eu <= level && ev <= level))
      fault = "singular vectors that are not orthonormal (largest |U^T U - I| = " + svd_internal::free_real(eu) +
              ", |V^T V - I| = " + svd_internal::free_real(ev) + ")";
  }
  if (!fault.empty()) {
    if (!iterative) fatal("     Error! The truncated SVD returned " + fault + ". Trelk terminating.");
    const char* name = method == 2 ? "aSVD()" : method == 3 ? "Barkley SVD" : "PROPACK";
    svd_internal::fall_back_to_full_svd(name, "returned " + fault, m, n, k, X, sigma, U, VT);
  }
  // A mode and its coefficients are fixed only up to a common sign; the convention makes the
  // first entry of each left vector non-negative.
  const int one = 1;
  const double minus = -1.0;
  for (std::int32_t i = 0; i < k; ++i) {
    double* u = U.data() + static_cast<std::int64_t>(i) * m;
    if (u[0] < 0.0) {
      dscal_(&m, &minus, u, &one);
      dscal_(&n, &minus, VT.data() + i, &k);
    }
  }
}

}  // namespace trelk

// The truncated-SVD back-ends on dense LAPACK drivers (XSVD: the selective DGESVDX, STDSVD:
// the thin DGESDD, RSVD: the randomised range finder of Halko, Martinsson and Tropp), the
// dispatch by method number with the sign convention of the modes, and the fall-back of the
// iterative back-ends to the full decomposition.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "numerics/random.hpp"
#include "stability/svd_internal.hpp"
#include "stability/truncated_svd.hpp"

namespace trelk {

namespace {

using vec = std::vector<double>;

std::size_t size_of(std::int64_t rows, std::int64_t cols) { return static_cast<std::size_t>(rows * cols); }

// The length a workspace query asks for: its first work element truncated, none when not positive.
int queried_length(double first) { return first > 0.0 ? static_cast<int>(first) : 0; }

// Calls driver(work, lwork, info) as a workspace query (lwork -1), then with a work array of the
// length asked for. Returns the info of the real call; query_info receives that of the query.
template <class Driver>
int with_workspace(Driver driver, int& query_info, int* length = nullptr) {
  double size = 0.0;
  const int query = -1;
  driver(&size, &query, &query_info);
  const int lwork = queried_length(size);
  if (length != nullptr) *length = lwork;
  vec work(static_cast<std::size_t>(std::max(lwork, 1)));
  int info = 0;
  driver(work.data(), &lwork, &info);
  return info;
}

[[noreturn]] void fatal(const std::string& line) {
  say(line);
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

}  // namespace

namespace svd_internal {

rsvd_fault_seam_t rsvd_fault_seam;

void orthonormalise(int rows, int cols, double* a, bool debug) {
  // A = Q R by Householder reflections (DGEQRF), then Q formed explicitly from them (DORGQR).
  vec tau(static_cast<std::size_t>(std::max(std::min(rows, cols), 1)));
  int qinfo = 0, lwork = 0;
  int info = with_workspace(
      [&](double* w, const int* lw, int* inf) { dgeqrf_(&rows, &cols, a, &rows, tau.data(), w, lw, inf); }, qinfo,
      &lwork);
  rsvd_check(qinfo, "dgeqrf()");
  if (debug) say(" ***** In rSVD(), STEP 3: dgeqrf() returns workspace size lwork = " + fmt_i(lwork));
  rsvd_check(info, "dgeqrf()");
  info = with_workspace(
      [&](double* w, const int* lw, int* inf) { dorgqr_(&rows, &cols, &cols, a, &rows, tau.data(), w, lw, inf); },
      qinfo);
  rsvd_check(qinfo, "dorgqr()");
  rsvd_check(info, "dorgqr()");
}

void projection_svd(std::int32_t m, std::int32_t n, std::int32_t k, std::int32_t l, const double* Q, double* B,
                    double* values, double* right, double* U, bool debug) {
  // B = U_B S V^T (DGESDD, l x n, l <= n), then U = Q U_B(:, 1:k).
  vec left(size_of(l, l));
  std::vector<int> iwork(static_cast<std::size_t>(8 * std::min(l, n)));
  int qinfo = 0, lwork = 0;
  const int info = with_workspace(
      [&](double* w, const int* lw, int* inf) {
        dgesdd_("S", &l, &n, B, &l, values, left.data(), &l, right, &l, w, lw, iwork.data(), inf, 1);
      },
      qinfo, &lwork);
  rsvd_check(qinfo, "dgesdd()");
  if (debug) say(" ***** In rSVD(), STEP 5: dgesdd() returns workspace size lwork = " + fmt_i(lwork));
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

std::string xsvd_failure_line(int info, std::int32_t n) {
  if (info < 0)
    return "     Error! Parameter " + fmt_i(-info) +
           " supplied to DGESVDX() routine in DMD solver has an illegal value. Trelk terminating.";
  if (info <= n)
    return "     Error! " + fmt_i(info) + " eigenvectors failed to converge in dbdsvdx()/dstevx(). Trelk terminating.";
  if (info == 2 * n + 1)
    return "     Error! An internal error occurred in dbsvdx(). Error code " + fmt_i(info) + ". Trelk terminating.";
  return "     Error! Unknown error code " + fmt_i(info) + " returned by DGESVDX(). Trelk terminating.";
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

void XSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT) {
  std::vector<int> iwork(static_cast<std::size_t>(12 * std::min(m, n)));
  // LAPACK's value array is min(m, n) long whatever the range; sigma holds the leading k.
  vec values(static_cast<std::size_t>(std::min(m, n)));
  const double vl = 0.0, vu = 0.0;
  const int il = 1;
  int ns = 0, qinfo = 0;
  const int info = with_workspace(
      [&](double* w, const int* lw, int* inf) {
        dgesvdx_("V", "V", "I", &m, &n, X.data(), &m, &vl, &vu, &il, &k, &ns, values.data(), U.data(), &m, VT.data(),
                 &k, w, lw, iwork.data(), inf, 1, 1, 1);
      },
      qinfo);
  if (info != 0) fatal(svd_internal::xsvd_failure_line(info, n));
  std::copy_n(values.begin(), k, sigma.begin());
}

void STDSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
            std::span<double> U, std::span<double> VT, bool verbose) {
  vec left(size_of(m, n), 0.0), right(size_of(n, n), 0.0), values(static_cast<std::size_t>(n), 0.0);
  std::vector<int> iwork(static_cast<std::size_t>(8 * n));
  double size = 0.0;
  int query = -1, info = 0;
  dgesdd_("S", &m, &n, X.data(), &m, values.data(), left.data(), &m, right.data(), &n, &size, &query, iwork.data(),
          &info, 1);
  const int lwork = queried_length(size);
  if (verbose) say("     DGESDD() workspace vector size:   lwork = " + fmt_i(lwork));
  {
    vec work(static_cast<std::size_t>(std::max(lwork, 1)));
    dgesdd_("S", &m, &n, X.data(), &m, values.data(), left.data(), &m, right.data(), &n, work.data(), &lwork,
            iwork.data(), &info, 1);
  }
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

// The two Lanczos back-ends of the truncated SVD. ASVD: the symmetric implicitly restarted
// Lanczos method on the Gram matrix G = X^T X, whose eigenpairs (sigma^2, v) give the right
// vectors and the values, u = X v / ||X v||. PSVD: the Lanczos bidiagonalisation of X itself,
// which keeps the accuracy of the small singular values the Gram matrix squares away.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "stability/arpack/arpack_lanczos.hpp"
#include "stability/svd/lanczos_bidiag.hpp"
#include "stability/svd/svd_internal.hpp"
#include "stability/svd/truncated_svd.hpp"

namespace trelk {

namespace {

using vec = std::vector<double>;
using svd_internal::free_real;

// The parameters are 64-bit, so 32-bit dimensions are widened before the multiplication: 100000 x
// 50000 gives 5e9, which a 32-bit product could not hold.
std::size_t size_of(std::int64_t rows, std::int64_t cols) { return static_cast<std::size_t>(rows * cols); }

void asvd_summary(std::int32_t n, std::int32_t k, std::int32_t ncv, std::span<const std::int32_t, 11> iparam,
                  double tol) {
  say("");
  say("     ARPACK SVD solver:");
  say("     ================== ");
  say("     Size of the matrix is " + fmt_i(n));
  say("     The number of Ritz values requested is " + fmt_i(k));
  say("     The number of Arnoldi vectors generated (NCV) is " + fmt_i(ncv));
  say("     What portion of the spectrum: LM");
  say("     The number of converged Ritz values is " + fmt_i(iparam[4]));
  // ARPACK replaces the iteration limit passed in iparam[2] by the number of iterations taken, so
  // this prints a count and not the limit.
  say("     The number of Implicit Arnoldi update iterations taken is " + fmt_i(iparam[2]));
  say("     The number of OP*x is " + fmt_i(iparam[8]));
  say("     The convergence criterion is " + free_real(tol));
  say("");
}

void blank_framed(const std::string& line) {
  say("");
  say(line);
  say("");
}

}  // namespace

// ASVD only reads X, which is what lets each failure path hand the same X to the full
// decomposition. That call rewrites sigma, U and VT, so triplets already stored when a failure is
// found do no harm.
void ASVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT) {
  // ARPACK needs k < ncv <= n; ten vectors beyond k leave room for the restarts. With n = 50 and k
  // = 4, ncv is 14 and lworkl is 14 * 22 = 308.
  const std::int32_t ncv = std::min(n, k + 10), lworkl = ncv * (ncv + 8);
  vec G(size_of(n, n));
  {
    const double one = 1.0, zero = 0.0;
    // Only the upper triangle of G is filled, so every later use of G has to name "U" as well.
    dsyrk_("U", "T", &n, &m, &one, X.data(), &m, &zero, G.data(), &n, 1, 1);
  }
  vec v(size_of(n, ncv)), workd(size_of(3, n)), workl(static_cast<std::size_t>(lworkl)), resid(static_cast<std::size_t>(n));
  vec d(static_cast<std::size_t>(ncv)), w(static_cast<std::size_t>(m));
  std::vector<std::int32_t> select(static_cast<std::size_t>(ncv));
  std::array<std::int32_t, 11> iparam{}, ipntr{};
  iparam[0] = 1;  // exact shifts
  iparam[2] = n;  // iteration limit
  iparam[6] = 1;  // mode 1: OP = G
  std::int32_t ido = 0, info = 0;
  // Zero asks ARPACK for convergence to machine precision.
  double tol = 0.0;

  say("   ***** Inside \"aSVD()\": Entering iteration loop");
  // Reverse communication: DSAUPD returns whenever it needs a product with G and is called again
  // with the same arrays, so ido, resid, v, iparam, ipntr, workd and workl must stay untouched
  // between turns.
  for (std::int32_t turn = 1;; ++turn) {
    say("   ***** Inside \"aSVD()\": Iteration " + fmt_i(turn) + " - entering \"dsaupd()\"");
    DSAUPD(ido, 'I', n, "LM", k, tol, resid, ncv, v, n, iparam, ipntr, workd, workl, lworkl, info);
    if (ido != 1 && ido != -1) break;
    const int one = 1;
    const double alpha = 1.0, beta = 0.0;
    // ipntr holds 1-based positions in workd, hence the -1: the operand is read at ipntr[0] and
    // the product is written at ipntr[1].
    dsymv_("U", &n, &alpha, G.data(), &n, workd.data() + (ipntr[0] - 1), &one, &beta, workd.data() + (ipntr[1] - 1),
           &one, 1);
  }
  if (info < 0) {
    blank_framed("  Error with dsaupd(), info = " + fmt_i(info));
    svd_internal::fall_back_to_full_svd("aSVD()", "failed (dsaupd() info = " + fmt_i(info) + ")", m, n, k, X, sigma,
                                        U, VT);
    return;
  }
  // A separate status for DSEUPD keeps the one from DSAUPD in info, which is still tested for its
  // warnings further down.
  std::int32_t ierr = 0;
  // v is passed both as the Lanczos basis and as the output array, so the Ritz vectors overwrite
  // the basis.
  DSEUPD(true, 'A', select, d, v, n, 0.0, 'I', n, "LM", k, tol, resid, ncv, v, n, iparam, ipntr, workd, workl, lworkl,
         ierr);
  // A triplet is formed only from a converged eigenvalue the Gram matrix resolves: one at the
  // rounding level of G (n eps lambda_max, negative ones included) has no left vector X v.
  std::string failure;
  const std::int32_t nconv = iparam[4];
  if (ierr != 0) {
    blank_framed("  Error with _seupd, info = " + fmt_i(ierr));
    failure = "failed (dseupd() info = " + fmt_i(ierr) + ")";
  } else if (nconv < k) {
    failure = "found only " + fmt_i(nconv) + " of " + fmt_i(k) + " singular triplets";
  } else {
    // The k largest of the converged eigenvalues, which DSEUPD returns in increasing order.
    const std::int32_t first = nconv - k;
    // With n = 100 and a largest eigenvalue of 1 the floor is about 2.2e-14, so singular values
    // below roughly 1.5e-7 of the largest are refused.
    const double floor = n * std::numeric_limits<double>::epsilon() * std::abs(d[static_cast<std::size_t>(nconv - 1)]);
    for (std::int32_t i = 1; i <= k && failure.empty(); ++i) {
      const double lambda = d[static_cast<std::size_t>(first + i - 1)];
      // Reverses the increasing order into largest first. With nconv = 5 and k = 3, first is 2: i
      // = 1 reads d[2] into place 3, and i = 3 reads d[4] into place 1.
      const std::int32_t p = k + 1 - i;
      const double* z = v.data() + static_cast<std::int64_t>(first + i - 1) * n;
      const int one = 1;
      const double alpha = 1.0, beta = 0.0;
      dgemv_("N", &m, &n, &alpha, X.data(), &m, z, &one, &beta, w.data(), &one, 1);
      const double wn = dnrm2_(&m, w.data(), &one);
      if (lambda <= floor || wn == 0.0) {
        failure = "found a singular value at the rounding level of X' X";
        break;
      }
      sigma[static_cast<std::size_t>(p - 1)] = std::sqrt(lambda);
      // z becomes row p of VT, whose entries lie k apart in the column-major array.
      for (std::int32_t j = 0; j < n; ++j) VT[static_cast<std::size_t>(p - 1 + j * k)] = z[j];
      double* u = U.data() + static_cast<std::int64_t>(p - 1) * m;
      for (std::int32_t r = 0; r < m; ++r) u[r] = w[static_cast<std::size_t>(r)] / wn;
    }
  }
  if (info == 1) blank_framed("     *** Maximum number of iterations reached.");
  if (info == 3) blank_framed("     *** No shifts could be applied during implicit Arnoldi update, try increasing NCV.");
  asvd_summary(n, k, ncv, iparam, tol);
  // Falling back only here lets the warnings and the summary of the Lanczos run print first.
  if (!failure.empty()) svd_internal::fall_back_to_full_svd("aSVD()", failure, m, n, k, X, sigma, U, VT);
}

// PSVD works in its own arrays U1, V1 and sigma1 and copies to the caller's only when all k
// triplets were found.
void PSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT) {
  // The factorisation may grow to the whole of X's columns; the staged growth stops at
  // convergence, so the bound costs only workspace.
  const std::int32_t kmax = n;
  // The literal is single precision, so the tolerance is the float nearest 1e-7, slightly above
  // the double of that name.
  const double tolin = static_cast<double>(1.0e-7f);
  // Gives y = X x or y = X^T x according to transa. rows and cols describe X itself in both cases,
  // and rows also serves as its leading dimension.
  const aprod_t matvecmult = [&X](char transa, std::int32_t rows, std::int32_t cols, const double* x, double* y) {
    const int one = 1;
    const double alpha = 1.0, beta = 0.0;
    dgemv_(&transa, &rows, &cols, &alpha, X.data(), &rows, x, &one, &beta, y, &one, 1);
  };
  // Computed in 64 bits because the quadratic term alone reaches 3.2e9 for kmax = 20000.
  const std::int64_t lwork = 33 * static_cast<std::int64_t>(m) + n + 8 * static_cast<std::int64_t>(kmax) * kmax +
                             13 * static_cast<std::int64_t>(kmax) + 8;
  vec work(static_cast<std::size_t>(std::max<std::int64_t>(lwork, 0)));
  std::vector<std::int32_t> iwork(static_cast<std::size_t>(std::max(8 * kmax, 0)));
  say("     PROPACK: Dimensions of matrix: m,n = " + fmt_i(m) + " " + fmt_i(n));
  // The bidiagonalisation yields one more left vector than right vectors, hence the extra column
  // of U1.
  vec U1(size_of(m, kmax + 1), 0.0), V1(size_of(n, kmax), 0.0), sigma1(static_cast<std::size_t>(k), 0.0);
  vec bnd1(static_cast<std::size_t>(k));
  CLEARSTAT();
  const double eps = dlamch_("e", 1);
  const std::array<std::int32_t, 2> ioption = {0, 1};
  // The orthogonality level sqrt(eps), the reorthogonalisation threshold eps^(3/4), and a zero
  // that leaves the estimate of the norm of X to the routine.
  std::array<double, 3> doption = {std::sqrt(eps), std::sqrt(eps) * std::sqrt(std::sqrt(eps)), 0.0};
  say("     PROPACK: Computing the neig = " + fmt_i(k) + " largest singular values and corresponding singular vectors");
  // neig goes in as the number wanted and comes back as the number found, which bounds the printed
  // table and decides on the fall-back.
  std::int32_t neig = k, info = 0;
  DLANSVD('y', 'y', m, n, neig, kmax, matvecmult, U1, m, sigma1, bnd1, V1, n, tolin, work, iwork, doption, ioption,
          info);
  say(" ");
  say("      i          sigma(i)              bnd(i)");
  for (std::int32_t i = 0; i < neig; ++i)
    say("  " + fmt_i(i + 1, 5) + fmt_1pe(sigma1[static_cast<std::size_t>(i)], 25, 15) +
        fmt_1pe(bnd1[static_cast<std::size_t>(i)], 12, 3));
  PRINTSTAT();
  if (neig < k) {
    svd_internal::fall_back_to_full_svd("PROPACK", "found only " + fmt_i(neig) + " of " + fmt_i(k) + " singular triplets",
                                        m, n, k, X, sigma, U, VT);
    return;
  }
  std::copy_n(U1.begin(), size_of(m, k), U.begin());
  std::copy_n(sigma1.begin(), k, sigma.begin());
  // Transposes: column j of V1 becomes row j of VT. With k = 3, entry i = 2 of vector j = 1 goes
  // to VT[1 + 2 * 3] = VT[7].
  for (std::int32_t j = 0; j < k; ++j)
    for (std::int32_t i = 0; i < n; ++i) VT[static_cast<std::size_t>(j + i * k)] = V1[static_cast<std::size_t>(i + j * n)];
}

}  // namespace trelk

// The Lanczos SVD driver DLANSVD and its stage work: the QR reduction of the (j+1) x j lower
// bidiagonal B_j to square upper bidiagonal form (DBDQR), the error bounds of its singular
// values from the last components of their left vectors and their refinement (DREFINEBOUNDS),
// the Ritz vectors formed from the bases (DRITZVEC) through the blocked products that
// overwrite an operand (DGEMM_OVWR, DGEMM_OVWR_LEFT); and the statistics table.
//
// With A V_j = U_{j+1} B_j and B_j = P diag(theta) W^T, the Ritz triplet (theta_i, U_{j+1} p_i,
// V_j w_i) satisfies A^T U_{j+1} p_i - theta_i V_j w_i = alpha_{j+1} p_i(j+1) v_{j+1}; the
// bound of theta_i is rnorm |p_i(j+1)|, read off the last rotation of the QR reduction.
#include <algorithm>
#include <cmath>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "stability/arpack/arpack_internal.hpp"
#include "stability/svd/lanczos_bidiag.hpp"
#include "stability/svd/lanczos_svd_internal.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

// from is one-based, so tail(a, 1) is the whole of a, and from = size + 1 gives an empty view.
// Both helpers return views: writes through them land in the caller's workspace.
std::span<double> tail(std::span<double> a, std::int32_t from) { return a.subspan(static_cast<std::size_t>(from - 1)); }
std::span<double> part(std::span<double> a, std::int32_t from, std::int32_t length) {
  return a.subspan(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(length));
}

// The size checks of the products have no return after this call, so KILL_TRELK must not come
// back; a [[noreturn]] function that returns is undefined behaviour.
[[noreturn]] void stop_with(const char* message) {
  say(message);
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}

}  // namespace

namespace lanczos_svd_internal {

// Works on copies because the QR reduction and DBDSQR both overwrite the bidiagonal, while DLANSVD
// still needs B to extend the factorisation and to form the vectors. On exit d holds the singular
// values, largest first, and e is scratch; bound needs j + 1 entries.
void ritz_values_and_bounds(std::int32_t m, std::int32_t n, std::int32_t j, std::span<const double> alpha,
                            std::span<const double> beta, double rnorm, std::span<double> d, std::span<double> e,
                            std::span<double> bound, std::span<double> work, double& anorm) {
  std::copy_n(alpha.begin(), j, d.begin());
  std::copy_n(beta.begin(), j, e.begin());
  std::fill_n(bound.begin(), j + 1, 0.0);
  // The sine and cosine of the last rotation start the row e_j^T Q_r of the reduction, which
  // DBDSQR multiplies by the left singular vectors of the square bidiagonal.
  double c1 = 0.0, c2 = 0.0;
  // With j = min(m, n) the last rotation is left out, c1 and c2 keep their zeros and the bounds
  // all come out as 0.
  DBDQR(j == std::min(m, n), 'N', j, d, e, c1, c2, {}, 1);
  if (j >= 1) {
    // Only entry j of the row is non-zero at the start, since the earlier rotations do not touch
    // row j + 1. Entry j + 1 belongs to the left null vector and lies outside the 1 x j row that
    // DBDSQR updates.
    bound[static_cast<std::size_t>(j - 1)] = c1;
    bound[static_cast<std::size_t>(j)] = c2;
  }
  const int zero = 0, one = 1;
  int info = 0;
  double unused = 0.0;
  // bound is passed as a matrix U of one row, so the iteration yields the last component of each
  // left vector without forming the full j x j matrix.
  dbdsqr_("U", &j, &zero, &one, &zero, d.data(), e.data(), &unused, &one, bound.data(), &one, &unused, &one,
          work.data(), &info, 1);
  ++lanczos_stats.n_bsvd;
  // Up to j = 5 an earlier, larger estimate is kept, as the largest Ritz value of a small basis
  // can lie well below the norm; from j = 6 the current value replaces it.
  if (j >= 1) anorm = j <= 5 ? std::max(anorm, d[0]) : d[0];
  for (std::int32_t i = 0; i < j; ++i) bound[static_cast<std::size_t>(i)] = std::abs(rnorm * bound[static_cast<std::size_t>(i)]);
}

void say_invariant_subspace(std::int32_t dim) { say(" WARNING: Invariant subspace found. Dimension = " + fmt_i(dim)); }

}  // namespace lanczos_svd_internal

void PRINTSTAT() {
  const auto line = [](const char* label, std::int32_t v) { say(std::string(" ") + label + fmt_i(v)); };
  say(" +-----------------------------------------------------------+");
  line("Dimension of Lanczos basis                  = ", lanczos_stats.lanczos_dim);
  line("Number of singular values requested         = ", lanczos_stats.n_requested);
  line("Number of restarts                          = ", lanczos_stats.n_restart);
  line("Number of matrix-vector multiplications     = ", lanczos_stats.n_matvec);
  line("Number of reorthogonalizations              = ", lanczos_stats.n_reorth);
  line("Number of inner products in reorth.         = ", lanczos_stats.n_inner);
  line("Number of bidiagonal SVDs calculated        = ", lanczos_stats.n_bsvd);
  say(" +-----------------------------------------------------------+");
}

// Rotation i mixes rows i and i + 1: it clears the subdiagonal e[i] and creates a superdiagonal
// entry, stored in the slot just freed. With d = (3, 10) and e[1] = 4, cs = 0.6, sn = 0.8 and r =
// 5, so d becomes (5, 6) and e[1] = 8. For n < 1 nothing is written, c1 and c2 included.
void DBDQR(bool ignorelast, char jobq, std::int32_t n, std::span<double> D, std::span<double> E, double& c1,
           double& c2, std::span<double> Qt, std::int32_t ldq) {
  if (n < 1) return;
  const bool accumulate = jobq == 'y' || jobq == 'Y';
  if (accumulate) set_identity(n + 1, Qt.data(), ldq);
  double* d = D.data() - 1;  // one-based
  double* e = E.data() - 1;
  // Relies on row i + 1 of Qt still being a row of the identity, so the rotations must come in the
  // order i = 1, 2, ... Row i + 1 is filled first because it needs row i before the scaling by cs.
  const auto rotate_rows = [&](std::int32_t i, double cs, double sn) {
    if (!accumulate) return;
    for (std::int32_t c = 1; c <= i; ++c) {
      at(Qt.data(), ldq, i + 1, c) = -sn * at(Qt.data(), ldq, i, c);
      at(Qt.data(), ldq, i, c) = cs * at(Qt.data(), ldq, i, c);
    }
    at(Qt.data(), ldq, i, i + 1) = sn;
    at(Qt.data(), ldq, i + 1, i + 1) = cs;
  };
  double cs = 0.0, sn = 0.0, r = 0.0;
  for (std::int32_t i = 1; i <= n - 1; ++i) {
    dlartg_(&d[i], &e[i], &cs, &sn, &r);
    d[i] = r;
    e[i] = sn * d[i + 1];
    d[i + 1] = cs * d[i + 1];
    rotate_rows(i, cs, sn);
  }
  if (!ignorelast) {
    // Folds the entry of row n + 1 into d[n], which leaves that row zero and the matrix square.
    dlartg_(&d[n], &e[n], &cs, &sn, &r);
    d[n] = r;
    e[n] = 0.0;
    c1 = sn;
    c2 = cs;
    rotate_rows(n, cs, sn);
  }
}

void DREFINEBOUNDS(std::int32_t n, std::int32_t k, std::span<const double> theta, std::span<double> bound, double tol,
                   double eps34) {
  if (k < 2) return;
  const auto th = [&](std::int32_t i) { return theta[static_cast<std::size_t>(i - 1)]; };
  double* b = bound.data() - 1;  // one-based
  // Clusters: a value closer to its neighbour than eps34 theta passes its bound on to it.
  for (std::int32_t i = 1; i <= k; ++i) {
    for (const std::int32_t l : {i - 1, i + 1}) {
      if (l < 1 || l > k) continue;
      // In an ascending sweep a cluster's combined bound moves to its last member: bounds 3e-6 and
      // 4e-6 become 0 and 5e-6. The test against tol keeps the next i from handing the bound back
      // to the entry just set to 0.
      if (eps34 * th(i) > std::abs(th(i) - th(l)) && b[i] > tol && b[l] > tol) {
        b[l] = lapy2(b[i], b[l]);
        b[i] = 0.0;
      }
    }
  }
  // Gaps: an isolated value is known to bound^2 / gap.
  const auto sharpen = [&](std::int32_t i, double gap) {
    // The gap must exceed the bound, so the quotient can only shrink it and the divisor is
    // positive. For values 10 and 9 with bounds 0.1 and 0.2 the gap is 1 - 0.2 = 0.8, and the
    // first bound drops to 0.01 / 0.8 = 0.0125.
    if (gap > b[i]) b[i] = b[i] * b[i] / gap;
  };
  sharpen(1, std::abs(th(1) - th(2)) - std::max(b[1], b[2]));
  for (std::int32_t i = 2; i <= k; ++i) {
    const double left = std::abs(th(i - 1) - th(i)) - std::max(b[i - 1], b[i]);
    // At i = n there is no further singular value, so the left gap suffices. At i = k < n the
    // right neighbour is unknown and the bound stays as it is.
    if (i == n)
      sharpen(i, left);
    else if (i < k)
      sharpen(i, std::min(left, std::abs(th(i) - th(i + 1)) - std::max(b[i], b[i + 1])));
  }
}

// B enters with k rows and leaves with m, so ldb must cover both. Each block of columns is
// finished in dwork before it is copied back, because dgemm may not write to its own operand.
void DGEMM_OVWR(char transa, std::int32_t m, std::int32_t n, std::int32_t k, double alpha, std::span<const double> A,
                std::int32_t lda, double beta, std::span<double> B, std::int32_t ldb, std::span<double> dwork) {
  if (m < 1 || n <= 0 || k <= 0) return;
  const auto ldwork = static_cast<std::int64_t>(dwork.size());
  if (ldwork < m) stop_with("Too little workspace in DGEMM_OVWR");
  if (ldb < m) stop_with("m>ldb in DGEMM_OVWR");
  // As many whole columns as dwork can hold: 25 entries with m = 10 give blocks of 2 columns, so n
  // = 7 takes four passes.
  const auto width = static_cast<std::int32_t>(std::min<std::int64_t>(ldwork / m, n));
  const double zero = 0.0;
  const char no = 'N';
  for (std::int32_t c = 1; c <= n; c += width) {
    const std::int32_t w = std::min(width, n - c + 1);
    double* bc = col(B.data(), ldb, c);
    dgemm_(&transa, &no, &m, &w, &k, &alpha, A.data(), &lda, bc, &ldb, &zero, dwork.data(), &m, 1, 1);
    for (std::int32_t j = 0; j < w; ++j)
      for (std::int32_t i = 0; i < m; ++i) {
        double& target = bc[i + static_cast<std::int64_t>(j) * ldb];
        const double product = dwork[static_cast<std::size_t>(i + static_cast<std::int64_t>(j) * m)];
        // With beta = 0 the old entry is not read, so a NaN or an unset value in B cannot spread
        // into the result.
        target = beta == 0.0 ? product : beta * target + product;
      }
  }
}

// The mirror case: each row of the product depends on the same row of A alone, so A can be
// replaced in strips of rows. Columns of A beyond n keep their old contents.
void DGEMM_OVWR_LEFT(char transb, std::int32_t m, std::int32_t n, std::int32_t k, double alpha, std::span<double> A,
                     std::int32_t lda, std::span<const double> B, std::int32_t ldb, std::span<double> dwork) {
  if (m < 1 || n < 1 || k < 1) return;
  const auto ldwork = static_cast<std::int64_t>(dwork.size());
  if (ldwork < n) stop_with("Too little workspace in DGEMM_OVWR_LEFT");
  const auto height = static_cast<std::int32_t>(std::min<std::int64_t>(ldwork / n, m));
  const double zero = 0.0;
  const char no = 'N';
  for (std::int32_t r = 1; r <= m; r += height) {
    const std::int32_t h = std::min(height, m - r + 1);
    double* ar = A.data() + (r - 1);
    dgemm_(&no, &transb, &h, &n, &k, &alpha, ar, &lda, B.data(), &ldb, &zero, dwork.data(), &h, 1, 1);
    lacpy(h, n, dwork.data(), h, ar, lda);
  }
}

void DRITZVEC(char which, char jobu, char jobv, std::int32_t m, std::int32_t n, std::int32_t k, std::int32_t dim,
              std::span<double> D, std::span<double> E, std::span<double> U, std::int32_t ldu, std::span<double> V,
              std::int32_t ldv, std::span<double> work, std::span<std::int32_t> iwork) {
  // work: Qt ((dim+1)^2), VTb (dim^2), Ub (dim^2), then the workspace of DBDSDC and the products.
  const std::int32_t q_size = (dim + 1) * (dim + 1), sq = dim * dim;
  const std::span<double> Qt = work.subspan(0, static_cast<std::size_t>(q_size));
  const std::span<double> VTb = part(work, q_size + 1, sq), Ub = part(work, q_size + sq + 1, sq);
  const std::span<double> rest = tail(work, q_size + 2 * sq + 1);
  double c1 = 0.0, c2 = 0.0;
  // Runs even when only right vectors are wanted, since dbdsdc needs the square upper form; Qt is
  // accumulated for jobu 'y' only.
  DBDQR(dim == std::min(m, n), jobu, dim, D, E, c1, c2, Qt, dim + 1);
  int info = 0;
  double unused = 0.0;
  int unused_index = 0;
  dbdsdc_("U", "I", &dim, D.data(), E.data(), Ub.data(), &dim, VTb.data(), &dim, &unused, &unused_index, rest.data(),
          iwork.data(), &info, 1, 1);
  // The left vectors of B_dim are the rows of Ub^T Qt; the right ones the rows of VTb.
  DGEMM_OVWR('t', dim, dim + 1, dim, 1.0, Ub, dim, 0.0, Qt, dim + 1, rest);
  // The values come largest first, so the k smallest belong to the last k rows: dim = 10 and k = 3
  // start at row 8.
  const std::int32_t first_row = (which == 's' || which == 'S') ? dim + 1 - k : 1;
  if (jobu == 'y' || jobu == 'Y')
    DGEMM_OVWR_LEFT('t', m, k, dim + 1, 1.0, U, ldu, tail(Qt, first_row), dim + 1, rest);
  if (jobv == 'y' || jobv == 'Y') DGEMM_OVWR_LEFT('t', n, k, dim, 1.0, V, ldv, tail(VTb, first_row), dim, rest);
}

void DLANSVD(char jobu, char jobv, std::int32_t m, std::int32_t n, std::int32_t& k, std::int32_t kmax,
             const aprod_t& aprod, std::span<double> U, std::int32_t ldu, std::span<double> sigma,
             std::span<double> bnd, std::span<double> V, std::int32_t ldv, double tolin, std::span<double> work,
             std::span<std::int32_t> iwork, std::span<double, 3> doption, std::span<const std::int32_t, 2> ioption,
             std::int32_t& info) {
  const double eps = lamch('e');
  const double eps34 = std::sqrt(eps) * std::sqrt(std::sqrt(eps));
  // The layout below depends on this capped dimension. For kmx = 10 it gives ib = 12, ib1 = 32, ip
  // = 52 and iwrk = 273.
  const std::int32_t kmx = std::min({kmax, m + 1, n + 1});
  const double tol = std::max(16.0 * eps, tolin), tol1 = std::min(1.0, tol);
  // work: bounds (1), B (ib), its copy for the bidiagonal SVD (ib1), the rotations and the
  // Ritz-vector workspace (ip), the workspace of the factorisation and DBDSQR (iwrk).
  const std::int32_t ib = kmx + 2, ib1 = 3 * kmx + 2, ip = 5 * kmx + 2;
  const std::int32_t iwrk = ip + (kmx + 1) * (kmx + 1) + kmx * kmx;
  std::fill_n(work.begin(), std::min<std::size_t>(work.size(), static_cast<std::size_t>(iwrk - 1)), 0.0);
  const std::span<double> bound = work, lwrk = tail(work, iwrk);
  const std::span<double> B = part(work, ib, 2 * kmx), Bc = part(work, ib1, 2 * kmx);
  const bool vectors = jobu == 'y' || jobu == 'Y' || jobv == 'y' || jobv == 'Y';

  double rnorm = nrm2(m, U.data()), anorm = 0.0;
  std::int32_t ierr = 0;
  if (rnorm == 0.0)
    DGETU0('n', m, n, 0, 1, U.subspan(0, static_cast<std::size_t>(m)), rnorm, U, ldu, aprod, ierr, ioption[0], anorm,
           lwrk);
  lanczos_stats.n_requested = k;
  info = 0;
  std::int32_t neig = 0, j = 0;
  // The first stage goes beyond k so that the leading values have room to converge: k = 5 asks for
  // 14 steps, k = 20 for 41.
  std::int32_t d = std::min(k + std::max(k, 8) + 1, kmx);
  if (k <= 0) {
    lanczos_stats.lanczos_dim = d;
    k = 0;
    return;
  }
  bool invariant = false;
  for (;;) {
    // Continues from step j with the rnorm of the previous stage, so rnorm, B and the bases must
    // stay untouched between passes. d comes back lowered if the basis could not be extended.
    DLANBPRO(m, n, j, d, aprod, U, ldu, V, ldv, B, kmx, rnorm, doption, ioption, lwrk, iwork, ierr);
    j = d;
    lanczos_svd_internal::ritz_values_and_bounds(m, n, j, B, tail(B, kmx + 1), rnorm, Bc, tail(Bc, kmx + 1), bound,
                                                 lwrk, anorm);
    DREFINEBOUNDS(std::min(m, n), j, Bc, bound, 0.5 * eps * std::max(m, n) * anorm, eps34);
    const std::int32_t shown = std::min(j, k);
    for (std::int32_t i = 0; i < shown; ++i) bnd[static_cast<std::size_t>(i)] = bound[static_cast<std::size_t>(i)];
    neig = 0;
    // Counts only the unbroken run of converged values from the largest down. If the first and
    // third pass but the second does not, neig is 1.
    while (neig < shown && bound[static_cast<std::size_t>(neig)] <= tol1 * Bc[static_cast<std::size_t>(neig)]) {
      sigma[static_cast<std::size_t>(neig)] = Bc[static_cast<std::size_t>(neig)];
      ++neig;
    }
    if (ierr < 0) {
      if (j < k) {
        lanczos_svd_internal::say_invariant_subspace(j);
        info = j;
        invariant = true;
      }
      break;
    }
    if (j >= kmx) {
      if (neig < k) {
        say(" WARNING: Maximum dimension of Krylov subspace exceeded prior to convergence. Try increasing KMAX.");
        say(" neig = " + fmt_i(neig));
        info = -1;
      }
      break;
    }
    std::int32_t grow = 0;
    // Fewer than two converged values give too little to extrapolate from, so the basis grows by
    // half, at least 10. Otherwise the growth follows the values still missing per value found: k
    // = 10, neig = 6, j = 21 gives 4 * 15 / 13 = 4. As j < kmx here and grow is at least 2, d
    // always exceeds j.
    if (neig < 2)
      grow = std::max(j / 2, 10);
    else
      grow = std::max(std::min((k - neig) * (j - 6) / (2 * neig + 1), j / 2), 2);
    grow = std::min(grow, 100);
    d = std::min(j + grow, kmx);
    if (neig >= k) break;
  }
  // If the run stops at kmx with too few values, U and V keep the Lanczos bases, while sigma still
  // holds the neig converged values.
  if (vectors && (neig >= k || (invariant && j > 0))) {
    // The factorisation is over, so its workspace from iwrk on is handed to DRITZVEC as well. B
    // may be destroyed now.
    const auto room = static_cast<std::int32_t>(work.size()) - ip + 1;
    DRITZVEC('L', jobu, jobv, m, n, neig, j, B, tail(B, kmx + 1), U, ldu, V, ldv, part(work, ip, room), iwork);
  }
  k = neig;
  lanczos_stats.lanczos_dim = j;
}

}  // namespace trelk

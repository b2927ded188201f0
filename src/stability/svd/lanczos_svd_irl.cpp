// The implicitly restarted Lanczos SVD: a bidiagonalisation of fixed dimension dim, whose
// unwanted Ritz values are filtered out by p implicitly shifted QR sweeps on B (DBSVDSTEP),
// compressing A V_dim = U_{dim+1} B_dim to a k = dim - p step factorisation that is then
// extended again. With Q_u, Q_v the accumulated rotations, A (V Q_v) = (U Q_u)(Q_u^T B Q_v),
// and the first k columns of the rotated factorisation are again a Lanczos factorisation.
#include <algorithm>
#include <cmath>

#include "stability/arpack/arpack_internal.hpp"
#include "stability/svd/lanczos_bidiag.hpp"
#include "stability/svd/lanczos_svd_internal.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

bool is_yes(char c) { return c == 'y' || c == 'Y'; }

std::span<double> tail(std::span<double> a, std::int32_t from) { return a.subspan(static_cast<std::size_t>(from - 1)); }
std::span<double> part(std::span<double> a, std::int32_t from, std::int32_t length) {
  return a.subspan(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(length));
}

}  // namespace

// The bulge chase: the left rotation of rows (1, 2) starts the sweep from the shifted first
// column of B B^T; each right rotation on columns (i, i+1) removes the entry (i, i+1) the left
// rotation before it made, and pushes one to (i+2, i), which the next left rotation removes.
void DBSVDSTEP(char jobu, char jobv, std::int32_t m, std::int32_t n, std::int32_t k, double shift, std::span<double> D,
               std::span<double> E, std::span<double> U, std::int32_t ldu, std::span<double> V, std::int32_t ldv) {
  if (k < 2) return;
  double* d = D.data() - 1;  // one-based: d(i) = B(i, i), e(i) = B(i+1, i)
  double* e = E.data() - 1;
  const bool left = is_yes(jobu) && m > 0, right = is_yes(jobv) && n > 0;
  double c = 0.0, s = 0.0, r = 0.0;
  double f = d[1] * d[1] - shift * shift, g = d[1] * e[1];
  dlartg_(&f, &g, &c, &s, &r);
  double bulge = s * d[2];  // B(1, 2)
  {
    const double d1 = d[1], e1 = e[1];
    d[1] = c * d1 + s * e1;
    e[1] = -s * d1 + c * e1;
    d[2] = c * d[2];
  }
  if (left) rot(m, col(U.data(), ldu, 1), 1, col(U.data(), ldu, 2), 1, c, s);
  for (std::int32_t i = 1; i <= k - 1; ++i) {
    // Right rotation of columns (i, i+1) against B(i, i+1).
    dlartg_(&d[i], &bulge, &c, &s, &r);
    d[i] = r;
    {
      const double ei = e[i], di1 = d[i + 1];
      e[i] = c * ei + s * di1;
      d[i + 1] = -s * ei + c * di1;
      bulge = s * e[i + 1];  // B(i+2, i)
      e[i + 1] = c * e[i + 1];
    }
    if (right) rot(n, col(V.data(), ldv, i), 1, col(V.data(), ldv, i + 1), 1, c, s);
    // Left rotation of rows (i+1, i+2) against B(i+2, i).
    dlartg_(&e[i], &bulge, &c, &s, &r);
    e[i] = r;
    {
      const double di1 = d[i + 1], ei1 = e[i + 1];
      d[i + 1] = c * di1 + s * ei1;
      e[i + 1] = -s * di1 + c * ei1;
      if (i + 2 <= k) {
        bulge = s * d[i + 2];  // B(i+1, i+2)
        d[i + 2] = c * d[i + 2];
      }
    }
    if (left) rot(m, col(U.data(), ldu, i + 1), 1, col(U.data(), ldu, i + 2), 1, c, s);
  }
}

void DLANSVD_IRL(char which, char jobu, char jobv, std::int32_t m, std::int32_t n, std::int32_t& dim, std::int32_t p,
                 std::int32_t& neig, std::int32_t maxiter, const aprod_t& aprod, std::span<double> U,
                 std::int32_t ldu, std::span<double> sigma, std::span<double> bnd, std::span<double> V,
                 std::int32_t ldv, double tolin, std::span<double> work, std::span<std::int32_t> iwork,
                 std::span<double, 4> doption, std::span<const std::int32_t, 2> ioption, std::int32_t& info) {
  const double eps = lamch('e');
  const double eps34 = std::sqrt(eps) * std::sqrt(std::sqrt(eps));
  const double tol = std::max(16.0 * eps, tolin), tol1 = std::min(1.0, tol);
  const bool smallest = which == 's' || which == 'S';
  const bool vectors = is_yes(jobu) || is_yes(jobv);
  dim = std::min(dim, std::min(m, n) + 1);
  const std::int32_t w_dim = dim;  // the work layout keeps the entry dimension
  const std::int32_t k = dim - p;
  // work: bounds, B (ldb = dim), copies of its diagonal and off-diagonal, the shifts, Qu, Qv,
  // then the workspace of the factorisation, DBDSQR and the products.
  const std::int32_t ib = w_dim + 2, id = 3 * w_dim + 2, ie = 4 * w_dim + 2, ishift = 5 * w_dim + 2;
  const std::int32_t iqu = 6 * w_dim + 2, iqv = (w_dim + 1) * (w_dim + 1) + 6 * w_dim + 2;
  const std::int32_t iwrk = (w_dim + 1) * (w_dim + 1) + w_dim * w_dim + 6 * w_dim + 2;
  std::fill_n(work.begin(), std::min<std::size_t>(work.size(), static_cast<std::size_t>(2 * w_dim * w_dim + 8 * w_dim + 3)),
              0.0);
  const std::span<double> bound = work, lwrk = tail(work, iwrk);
  const std::span<double> B = part(work, ib, 2 * w_dim), Dc = part(work, id, w_dim), Ec = part(work, ie, w_dim);
  const std::span<double> shifts = part(work, ishift, w_dim);
  const std::span<double> Qu = part(work, iqu, (w_dim + 1) * (w_dim + 1)), Qv = part(work, iqv, w_dim * w_dim);
  const double* beta = B.data() + w_dim - 1;  // one-based
  const auto th = [&](std::int32_t i) { return Dc[static_cast<std::size_t>(i - 1)]; };
  const auto bd = [&](std::int32_t i) { return bound[static_cast<std::size_t>(i - 1)]; };

  double rnorm = nrm2(m, U.data()), anorm = 0.0;
  std::int32_t ierr = 0;
  if (rnorm == 0.0)
    DGETU0('n', m, n, 0, 1, U.subspan(0, static_cast<std::size_t>(m)), rnorm, U, ldu, aprod, ierr, ioption[0], anorm,
           lwrk);
  info = 0;
  std::int32_t converged = 0, j0 = 0;
  bool invariant = false;
  const std::span<double, 3> lanczos_options = doption.first<3>();
  for (std::int32_t iter = 1; iter <= maxiter && neig > 0; ++iter) {
    DLANBPRO(m, n, j0, dim, aprod, U, ldu, V, ldv, B, w_dim, rnorm, lanczos_options, ioption, lwrk, iwork, ierr);
    j0 = k;
    lanczos_svd_internal::ritz_values_and_bounds(m, n, dim, B, B.subspan(static_cast<std::size_t>(w_dim)), rnorm, Dc,
                                                 Ec, bound, lwrk, anorm);
    DREFINEBOUNDS(std::min(m, n), smallest ? dim : std::min(dim, neig), Dc, bound, 0.5 * eps * std::max(m, n) * anorm,
                  eps34);

    // The converged values, stored from sigma(1) on.
    converged = 0;
    const auto take = [&](std::int32_t i) {
      sigma[static_cast<std::size_t>(converged)] = th(i);
      bnd[static_cast<std::size_t>(converged)] = bd(i);
      ++converged;
    };
    if (smallest) {
      for (std::int32_t i = std::max(dim - neig + 1, 1); i <= dim; ++i)
        if (bd(i) <= tol1 * th(1)) take(i);
    } else {
      const std::int32_t last = std::min(dim, neig);
      for (std::int32_t i = 1; i <= last;) {
        if (bd(i) <= tol1 * th(i)) {
          take(i);
          ++i;
        } else {
          i = k + 1;
        }
      }
    }
    if (ierr < 0) {
      if (dim < k) {
        lanczos_svd_internal::say_invariant_subspace(dim);
        info = dim;
        invariant = true;
      }
      break;
    }
    if (converged >= neig) break;

    // Shifts: the unwanted Ritz values, screened against the wanted end by their bounds.
    std::fill(shifts.begin(), shifts.end(), 0.0);
    if (smallest) {
      const double edge = th(std::max(dim - neig, 1));
      for (std::int32_t c = 1; c <= std::min(k, w_dim); ++c) {
        double sh = th(c);
        if (th(c) - (bd(c) + edge) <= doption[3] * edge) sh = th(1);
        shifts[static_cast<std::size_t>(c - 1)] = sh;
      }
    } else {
      for (std::int32_t c = 1; c <= p; ++c) {
        const std::int32_t i = dim - c + 1;
        const double sh = th(k) - (th(i) + bd(i)) <= doption[3] * th(k) ? 0.0 : th(i);
        shifts[static_cast<std::size_t>(c - 1)] = sh;
      }
    }
    set_identity(dim + 1, Qu.data(), dim + 1);
    set_identity(dim, Qv.data(), dim);
    for (std::int32_t c = 1; c <= p; ++c)
      DBSVDSTEP('y', 'y', dim + 1, dim, dim - c + 1, shifts[static_cast<std::size_t>(c - 1)],
                B.subspan(0, static_cast<std::size_t>(w_dim)), B.subspan(static_cast<std::size_t>(w_dim)), Qu,
                dim + 1, Qv, dim);
    DGEMM_OVWR_LEFT('n', m, k + 1, dim + 1, 1.0, U, ldu, Qu, dim + 1, lwrk);
    DGEMM_OVWR_LEFT('n', n, k, dim, 1.0, V, ldv, Qv, dim, lwrk);
    ++lanczos_stats.n_restart;
    rnorm = beta[k];
  }
  if (vectors && (converged >= neig || (invariant && dim > 0))) {
    std::copy_n(B.begin(), w_dim, Dc.begin());
    std::copy_n(B.begin() + w_dim, w_dim, Ec.begin());
    const auto room = static_cast<std::int32_t>(work.size()) - iqu + 1;
    DRITZVEC(which, jobu, jobv, m, n, converged, dim, Dc, Ec, U, ldu, V, ldv, part(work, iqu, room), iwork);
  }
  neig = converged;
  lanczos_stats.lanczos_dim = dim;
}

}  // namespace trelk

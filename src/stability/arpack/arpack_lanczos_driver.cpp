// DSAUPD, the entry of a symmetric Lanczos solve (argument checks and defaults on the first
// call, the partition of workl, one step of the restart loop per call), and DSEUPD, the
// eigenvalues and eigenvectors of a finished solve: the converged eigenpairs of the final
// tridiagonal matrix T = Y diag(theta) Y^T taken to OP's through the Lanczos basis, V Y.
#include <algorithm>
#include <cmath>

#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_internal.hpp"
#include "stability/arpack/arpack_lanczos.hpp"

namespace trelk {

lanczos_saved_state_t lanczos_saved_state;

void DSTATS() { DSTATN(); }

namespace {

using namespace arpack_internal;

bool is_symmetric_rule(std::string_view which) {
  return which == "LM" || which == "SM" || which == "LA" || which == "SA" || which == "BE";
}

// The checks of DSAUPD's first call, each later code replacing an earlier one up to the
// workspace; from the mode on, the first failure ends them.
std::int32_t check_solve(char bmat, std::int32_t n, std::string_view which, std::int32_t nev, std::int32_t ncv,
                         std::int32_t lworkl, std::int32_t mode, std::int32_t ishift, std::int32_t mxiter) {
  std::int32_t ierr = 0;
  if (n <= 0)
    ierr = -1;
  else if (nev <= 0)
    ierr = -2;
  else if (ncv <= nev || ncv > n)
    ierr = -3;
  if (mxiter <= 0) ierr = -4;
  if (!is_symmetric_rule(which)) ierr = -5;
  if (bmat != 'I' && bmat != 'G') ierr = -6;
  if (lworkl < ncv * ncv + 8 * ncv) ierr = -7;
  if (mode < 1 || mode > 5) return -10;
  if (mode == 1 && bmat == 'G') return -11;
  if (ishift < 0 || ishift > 1) return -12;
  if (nev == 1 && which == "BE") return -13;
  return ierr;
}

// The spectral transformations: the eigenvalue theta of OP is mapped to the pencil's lambda.
enum class transform { regular, shift_invert, buckling, cayley };

// lambda(theta) and |d lambda / d theta|, which maps an error estimate of theta to one of lambda.
// Regular: OP itself. Shift-invert: theta = 1 / (lambda - sigma). Buckling: theta =
// lambda / (lambda - sigma). Cayley: theta = (lambda + sigma) / (lambda - sigma).
double pencil_value(transform t, double theta, double sigma, double& slope) {
  switch (t) {
    case transform::regular: slope = 1.0; return theta;
    case transform::shift_invert: slope = 1.0 / (theta * theta); return sigma + 1.0 / theta;
    case transform::buckling:
      slope = std::abs(sigma) / ((theta - 1.0) * (theta - 1.0));
      return sigma * theta / (theta - 1.0);
    default:
      slope = 2.0 * std::abs(sigma) / ((theta - 1.0) * (theta - 1.0));
      return sigma * (theta + 1.0) / (theta - 1.0);
  }
}

// The checks of DSEUPD, each later code replacing an earlier one; a bad mode records no type.
std::int32_t check_extraction(bool rvec, char howmny, char bmat, std::int32_t n, std::string_view which,
                              std::int32_t nev, std::int32_t ncv, std::int32_t lworkl, std::int32_t nconv,
                              std::int32_t mode) {
  std::int32_t ierr = 0;
  if (ncv <= nev || ncv > n)
    ierr = -3;
  else if (nev <= 0)
    ierr = -2;
  else if (n <= 0)
    ierr = -1;
  else if (nconv <= 0)
    ierr = -14;
  if (!is_symmetric_rule(which)) ierr = -5;
  if (bmat != 'I' && bmat != 'G') ierr = -6;
  if (rvec && howmny != 'A' && howmny != 'P' && howmny != 'S') ierr = -15;
  if (rvec && howmny == 'S') ierr = -16;
  if (rvec && lworkl < ncv * ncv + 8 * ncv) ierr = -7;
  constexpr std::array<std::string_view, 5> types = {"REGULR", "REGULR", "SHIFTI", "BUCKLE", "CAYLEY"};
  if (mode >= 1 && mode <= 5)
    std::copy_n(types[static_cast<std::size_t>(mode - 1)].begin(), 6, lanczos_saved_state.seupd_type.begin());
  else
    ierr = -10;
  if (mode == 1 && bmat == 'G') ierr = -11;
  if (nev == 1 && which == "BE") ierr = -12;
  return ierr;
}

}  // namespace

void DSAUPD(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double& tol,
            std::span<double> resid, std::int32_t ncv, std::span<double> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 11> ipntr, std::span<double> workd,
            std::span<double> workl, std::int32_t lworkl, std::int32_t& info) {
  auto& s = lanczos_saved_state;
  if (ido == 0) {
    DSTATS();
    s.saupd_ishift = iparam[0];
    s.saupd_mxiter = iparam[2];
    s.saupd_mode = iparam[6];
    s.saupd_ierr = check_solve(bmat, n, which, nev, ncv, lworkl, s.saupd_mode, s.saupd_ishift, s.saupd_mxiter);
    if (s.saupd_ierr != 0) {
      info = s.saupd_ierr;
      ido = 99;
      return;
    }
    if (tol <= 0.0) tol = lamch('E');
    s.saupd_np = ncv - nev;
    s.saupd_nev0 = nev;
    std::fill_n(workl.begin(), ncv * ncv + 8 * ncv, 0.0);
    // workl: T in two columns, the Ritz values and estimates (ncv each), Q (ncv x ncv), the
    // restart loop's own area (3 ncv), a spare ncv.
    s.saupd_ldh = ncv;
    s.saupd_ldq = ncv;
    s.saupd_ih = 1;
    s.saupd_ritz = s.saupd_ih + 2 * s.saupd_ldh;
    s.saupd_bounds = s.saupd_ritz + ncv;
    s.saupd_iq = s.saupd_bounds + ncv;
    s.saupd_iw = s.saupd_iq + s.saupd_ldq * ncv;
    ipntr[3] = s.saupd_iw + 3 * ncv;
    ipntr[4] = s.saupd_ih;
    ipntr[5] = s.saupd_ritz;
    ipntr[6] = s.saupd_bounds;
    ipntr[10] = s.saupd_iw;
  }

  DSAUP2(ido, bmat, n, which, s.saupd_nev0, s.saupd_np, tol, resid, s.saupd_mode, s.saupd_ishift, s.saupd_mxiter, v,
         ldv, workl_part(workl, s.saupd_ih, 2 * s.saupd_ldh), s.saupd_ldh, workl_part(workl, s.saupd_ritz, ncv),
         workl_part(workl, s.saupd_bounds, ncv), workl_part(workl, s.saupd_iq, s.saupd_ldq * ncv), s.saupd_ldq,
         workl_part(workl, s.saupd_iw, 3 * ncv), ipntr, workd, info);
  report_to_caller(ido, s.saupd_np, s.saupd_mxiter, iparam, info);
}

void DSEUPD(bool rvec, char howmny, std::span<std::int32_t> select, std::span<double> d, std::span<double> z,
            std::int32_t ldz, double sigma, char bmat, std::int32_t n, std::string_view which, std::int32_t nev,
            double tol, std::span<double> resid, std::int32_t ncv, std::span<double> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 11> ipntr, std::span<double> workd,
            std::span<double> workl, std::int32_t lworkl, std::int32_t& info) {
  const std::int32_t mode = iparam[6], nconv = iparam[4];
  info = 0;
  if (nconv == 0) return;
  const std::int32_t ierr = check_extraction(rvec, howmny, bmat, n, which, nev, ncv, lworkl, nconv, mode);
  if (ierr != 0) {
    info = ierr;
    return;
  }
  const transform kind = mode <= 2   ? transform::regular
                         : mode == 3 ? transform::shift_invert
                         : mode == 4 ? transform::buckling
                                     : transform::cayley;

  // Positions in workl (one-based), from ihd on in the space of the loop's Q and work area.
  const std::int32_t ldh = ncv, ldq = ncv;
  const std::int32_t ih = ipntr[4], ritz = ipntr[5], bounds = ipntr[6];
  const std::int32_t ihd = bounds + ldh, ihb = ihd + ldh, iq = ihb + ldh, iw = iq + ldh * ncv;
  ipntr[3] = iw + 2 * ncv;
  ipntr[7] = ihd;
  ipntr[8] = ihb;
  ipntr[9] = iq;
  const std::int32_t irz = ipntr[10] + ncv, ibd = irz + ncv;
  const auto W = [&](std::int32_t pos) -> double& { return workl[static_cast<std::size_t>(pos - 1)]; };
  const auto part = [&](std::int32_t pos, std::int32_t length) { return workl_part(workl, pos, length); };
  const double e23 = eps23(), rnorm = W(ih);
  double* const Y = &W(iq);

  if (rvec) {
    // Which of the last iteration's Ritz values converged: the copies, tagged with their
    // positions in the increasing order of DSEIGT, sorted by which, scanned from the most wanted.
    for (std::int32_t j = 1; j <= ncv; ++j) {
      select[static_cast<std::size_t>(j - 1)] = 0;
      W(bounds + j - 1) = j;
    }
    DSGETS(0, which, nev, ncv - nev, part(irz, ncv), part(bounds, ncv), workl);
    std::int32_t numcnv = 0;
    bool reord = false;
    for (std::int32_t j = 1; j <= ncv; ++j) {
      const double t = std::max(e23, std::abs(W(irz + ncv - j)));
      const auto jj = static_cast<std::int32_t>(W(bounds + ncv - j));
      if (numcnv < nconv && W(ibd + jj - 1) <= tol * t) {
        select[static_cast<std::size_t>(jj - 1)] = 1;
        ++numcnv;
        if (jj > nev) reord = true;
      }
    }
    if (numcnv != nconv) {
      info = -17;
      return;
    }

    // T = Y diag(theta) Y^T, theta increasing as DSEIGT had them, so select(jj) marks theta_jj.
    copy(ncv - 1, &W(ih + 1), &W(ihb));
    copy(ncv, &W(ih + ldh), &W(ihd));
    int steqr_info = 0;
    dsteqr_("I", &ncv, &W(ihd), &W(ihb), Y, &ldq, &W(iw), &steqr_info, 1);
    if (steqr_info != 0) {
      info = -8;
      return;
    }
    if (reord && ncv > 1) {
      // The marked pairs to the front.
      std::int32_t left = 1, right = ncv;
      do {
        if (select[static_cast<std::size_t>(left - 1)] != 0) {
          ++left;
        } else if (select[static_cast<std::size_t>(right - 1)] == 0) {
          --right;
        } else {
          std::swap(W(ihd + left - 1), W(ihd + right - 1));
          std::swap_ranges(col(Y, ldq, left), col(Y, ldq, left) + ncv, col(Y, ldq, right));
          ++left;
          --right;
        }
      } while (left < right);
    }
    copy(nconv, &W(ihd), d.data());
  } else {
    // Without vectors: the converged values as the loop left them first, with their estimates.
    copy(nconv, &W(ritz), &W(ihd));
    copy(nconv, &W(bounds), &W(ihb));
    copy(nconv, &W(ritz), d.data());
  }

  // Back to the pencil's eigenvalues; then increasing order, the eigenvectors of T (or the
  // estimates) along. slope(j) at workl(iw) follows the values through a sort of a copy.
  double* const slope = &W(iw);
  if (kind != transform::regular) {
    for (std::int32_t j = 0; j < nconv; ++j) d[j] = pencil_value(kind, d[j], sigma, slope[j]);
    if (rvec) {
      copy(nconv, d.data(), &W(iw + ncv));
      DSESRT("LA", true, nconv, part(iw + ncv, nconv), 1, part(iw, nconv), 1);
    } else {
      for (std::int32_t j = 0; j < nconv; ++j) W(ihb + j) *= slope[j];
    }
  }
  if (rvec)
    DSESRT("LA", true, nconv, d, ncv, part(iq, ldq * ncv), ldq);
  else
    DSORTR("LA", true, nconv, d, part(ihb, nconv));
  if (!rvec) return;

  // The Ritz vectors V Y(:, 1..nconv) in place in v, by the Householder form of Y's columns:
  // Y = Q R with R diagonal (+-1), so V Q(:, 1..nconv) are the Ritz vectors up to sign. For a
  // symmetric operator they are its Schur vectors too, so howmny 'P' gives the same.
  int qr_info = 0;
  double* const tau = &W(iw + ncv);
  dgeqr2_(&ncv, &nconv, Y, &ldq, tau, &W(ihb), &qr_info);
  dorm2r_("R", "N", &n, &ncv, &nconv, Y, &ldq, tau, v.data(), &ldv, workd.data() + n, &qr_info, 1, 1);
  if (z.data() != v.data() || ldz != ldv) lacpy(n, nconv, v.data(), ldv, z.data(), ldz);
  // The last components of the eigenvectors, Q^T e_ncv, for the Ritz estimates.
  std::fill_n(&W(ihb), ncv, 0.0);
  W(ihb + ncv - 1) = 1.0;
  const int one = 1;
  dorm2r_("L", "T", &ncv, &one, &nconv, Y, &ldq, tau, &W(ihb), &ncv, workd.data() + n, &qr_info, 1, 1);
  for (std::int32_t j = 0; j < ncv; ++j) {
    W(ihb + j) = rnorm * std::abs(W(ihb + j));
    if (kind != transform::regular && j < nconv) W(ihb + j) *= slope[j];
  }
}

}  // namespace trelk

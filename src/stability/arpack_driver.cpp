// DNAUPD, the entry of a nonsymmetric Arnoldi solve: argument checks and defaults on the first
// call, the partition of workl, one step of the restart loop per call, and the status lines.
#include <algorithm>
#include <array>

#include "base/console.hpp"
#include "base/format.hpp"
#include "stability/arpack.hpp"
#include "stability/arpack_internal.hpp"

namespace trelk {

arpack_saved_state_t arpack_saved_state;

void DSTATN() {
  auto& s = arpack_saved_state;
  s.nopx = 0;
  s.nbx = 0;
  s.nrorth = 0;
  s.nrstrt = 0;
}

namespace {

// The first failing check of the arguments, or 0.
std::int32_t check_arguments(char bmat, std::int32_t n, std::string_view which, std::int32_t nev, std::int32_t ncv,
                             std::int32_t lworkl) {
  const auto& s = arpack_saved_state;
  if (n <= 0) return -1;
  if (nev <= 0) return -2;
  if (ncv <= nev + 1 || ncv > n) return -3;
  if (s.naupd_mxiter <= 0) return -4;
  if (!arpack_internal::is_sort_rule(which)) return -5;
  if (bmat != 'I' && bmat != 'G') return -6;
  if (lworkl < 3 * ncv * ncv + 6 * ncv) return -7;
  if (s.naupd_mode < 1 || s.naupd_mode > 5) return -10;
  if (s.naupd_mode == 1 && bmat == 'G') return -11;
  if (s.naupd_ishift < 0 || s.naupd_ishift > 1) return -12;
  return 0;
}

void report_status(std::int32_t info, std::int32_t np) {
  const std::string head = "     ARPACK dnaup2() info = " + fmt_i(info);
  switch (info) {
    case 1:
      say(head + ": Maximum number of iterations taken.");
      say("         All possible eigenvalues of OP has been found. NP returns the number of converged Ritz values: NP = " +
          fmt_i(np) + ".");
      break;
    case 2: say(head + ": No shifts could be applied."); break;
    case -8: say(head + ": Error return from LAPACK eigenvalue calculation; this should never happen."); break;
    case -9: say(head + ": Starting vector is zero."); break;
    case -9999:
      say(head + ": Could not build an Arnoldi factorization.");
      say("         Size that was built is returned in NP: NP = " + fmt_i(np) + ".");
      break;
    default: say(head + ": ***** Unknown error code! Contact Trelk developers. *****"); break;
  }
}

}  // namespace

void DNAUPD(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double& tol,
            std::span<double> resid, std::int32_t ncv, std::span<double> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr, std::span<double> workd,
            std::span<double> workl, std::int32_t lworkl, std::int32_t& info) {
  auto& s = arpack_saved_state;
  if (ido == 0) {
    DSTATN();
    s.naupd_ishift = iparam[0];
    s.naupd_levec = iparam[1];
    s.naupd_mxiter = iparam[2];
    s.naupd_nb = iparam[3];
    s.naupd_mode = iparam[6];
    s.naupd_iupd = 1;
    const std::int32_t ierr = check_arguments(bmat, n, which, nev, ncv, lworkl);
    if (ierr != 0) {
      info = ierr;
      ido = 99;
      return;
    }
    if (s.naupd_nb <= 0) s.naupd_nb = 1;
    if (tol <= 0.0) tol = arpack_internal::lamch('E');
    s.naupd_np = ncv - nev;
    s.naupd_nev0 = nev;
    std::fill_n(workl.begin(), 3 * ncv * ncv + 6 * ncv, 0.0);
    // workl: H (ncv x ncv), the Ritz values' real and imaginary parts and estimates (ncv each),
    // Q (ncv x ncv), the restart loop's own area (ncv^2 + 3 ncv).
    s.naupd_ldh = ncv;
    s.naupd_ldq = ncv;
    s.naupd_ih = 1;
    s.naupd_ritzr = s.naupd_ih + s.naupd_ldh * ncv;
    s.naupd_ritzi = s.naupd_ritzr + ncv;
    s.naupd_bounds = s.naupd_ritzi + ncv;
    s.naupd_iq = s.naupd_bounds + ncv;
    s.naupd_iw = s.naupd_iq + s.naupd_ldq * ncv;
    s.naupd_next = s.naupd_iw + ncv * ncv + 3 * ncv;
    ipntr[3] = s.naupd_next;
    ipntr[4] = s.naupd_ih;
    ipntr[5] = s.naupd_ritzr;
    ipntr[6] = s.naupd_ritzi;
    ipntr[7] = s.naupd_bounds;
    ipntr[13] = s.naupd_iw;
  }

  const auto part = [&](std::int32_t at, std::int32_t length) {
    return workl.subspan(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length));
  };
  DNAUP2(ido, bmat, n, which, s.naupd_nev0, s.naupd_np, tol, resid, s.naupd_ishift, s.naupd_mxiter, v, ldv,
         part(s.naupd_ih, s.naupd_ldh * ncv), s.naupd_ldh, part(s.naupd_ritzr, ncv), part(s.naupd_ritzi, ncv),
         part(s.naupd_bounds, ncv), part(s.naupd_iq, s.naupd_ldq * ncv), s.naupd_ldq,
         part(s.naupd_iw, ncv * ncv + 3 * ncv), ipntr, workd, info);

  // The restart loop sets info only on the return that ends the solve.
  if (info != 0) report_status(info, s.naupd_np);
  if (ido == 3) iparam[7] = s.naupd_np;
  if (ido == 99) {
    iparam[2] = s.naupd_mxiter;
    iparam[4] = s.naupd_np;
    iparam[8] = s.nopx;
    iparam[9] = s.nbx;
    iparam[10] = s.nrorth;
    if (info == 2) info = 3;
  }
}

}  // namespace trelk

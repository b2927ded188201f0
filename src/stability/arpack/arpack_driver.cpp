// DNAUPD and ZNAUPD, the entries of a nonsymmetric Arnoldi solve, real or complex: argument
// checks and defaults on the first call, the partition of workl, one step of the restart loop
// per call, and (for the real chain) the status lines. Both keep their state in
// arpack_saved_state, so a solve of either kind started with ido 0 abandons one of the other
// kind in progress.
#include <algorithm>
#include <array>

#include "base/console.hpp"
#include "base/format.hpp"
#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_complex.hpp"
#include "stability/arpack/arpack_internal.hpp"

namespace trelk {

arpack_saved_state_t arpack_saved_state;
dnaupd_watch_t dnaupd_watch;

void DSTATN() {
  auto& s = arpack_saved_state;
  s.nopx = 0;
  s.nbx = 0;
  s.nrorth = 0;
  s.nrstrt = 0;
}

void ZSTATN() { DSTATN(); }

void arpack_internal::report_to_caller(std::int32_t ido, std::int32_t np, std::int32_t mxiter,
                                       std::span<std::int32_t> iparam, std::int32_t& info) {
  const auto& s = arpack_saved_state;
  if (ido == 3) iparam[7] = np;
  if (ido == 99) {
    iparam[2] = mxiter;
    iparam[4] = np;
    iparam[8] = s.nopx;
    iparam[9] = s.nbx;
    iparam[10] = s.nrorth;
    if (info == 2) info = 3;
  }
}

namespace {

// What the two drivers accept: ncv >= nev + extra_vectors, lworkl >= 3 ncv^2 + lworkl_per_ncv ncv,
// modes 1 to max_mode, and (real chain only) ishift 0 or 1.
struct driver_limits {
  std::int32_t extra_vectors, lworkl_per_ncv, max_mode;
  bool checks_ishift;
};
constexpr driver_limits real_limits{2, 6, 5, true}, complex_limits{1, 5, 3, false};

// The first failing check of the arguments, or 0.
std::int32_t check_arguments(const driver_limits& l, char bmat, std::int32_t n, std::string_view which,
                             std::int32_t nev, std::int32_t ncv, std::int32_t lworkl) {
  const auto& s = arpack_saved_state;
  if (n <= 0) return -1;
  if (nev <= 0) return -2;
  if (ncv < nev + l.extra_vectors || ncv > n) return -3;
  if (s.naupd_mxiter <= 0) return -4;
  if (!arpack_internal::is_sort_rule(which)) return -5;
  if (bmat != 'I' && bmat != 'G') return -6;
  if (lworkl < 3 * ncv * ncv + l.lworkl_per_ncv * ncv) return -7;
  if (s.naupd_mode < 1 || s.naupd_mode > l.max_mode) return -10;
  if (s.naupd_mode == 1 && bmat == 'G') return -11;
  if (l.checks_ishift && (s.naupd_ishift < 0 || s.naupd_ishift > 1)) return -12;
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

// The first call of a solve, real or complex: the counters, the parameters, the checks (a
// refused call returns false with info and ido 99), the defaults and the partition of workl:
// H (ncv x ncv), the Ritz values (real and imaginary parts in the real chain) and their
// estimates (ncv each), Q (ncv x ncv) and the restart loop's own area (ncv^2 + 3 ncv).
template <class T>
bool start_solve(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double& tol,
                 std::int32_t ncv, std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
                 std::span<T> workl, std::int32_t lworkl, std::int32_t& info) {
  constexpr bool real = !arpack_internal::is_complex<T>;
  const driver_limits& limits = real ? real_limits : complex_limits;
  auto& s = arpack_saved_state;
  if constexpr (real)
    DSTATN();
  else
    ZSTATN();
  s.naupd_ishift = iparam[0];
  s.naupd_mxiter = iparam[2];
  s.naupd_mode = iparam[6];
  s.naupd_iupd = 1;
  if constexpr (real) {
    s.naupd_levec = iparam[1];
    s.naupd_nb = iparam[3];
  } else {
    s.naupd_nb = 1;
  }
  const std::int32_t ierr = check_arguments(limits, bmat, n, which, nev, ncv, lworkl);
  if (ierr != 0) {
    info = ierr;
    ido = 99;
    return false;
  }
  if constexpr (real) {
    if (s.naupd_nb <= 0) s.naupd_nb = 1;
  } else {
    // No check of ishift: an unknown value means exact shifts. 2 would take shifts from
    // scratch that nothing defines; it asks the caller like 0.
    if (s.naupd_ishift < 0 || s.naupd_ishift > 2) s.naupd_ishift = 1;
    if (s.naupd_ishift == 2) s.naupd_ishift = 0;
  }
  if (tol <= 0.0) tol = arpack_internal::lamch('E');
  s.naupd_np = ncv - nev;
  s.naupd_nev0 = nev;
  std::fill_n(workl.begin(), 3 * ncv * ncv + limits.lworkl_per_ncv * ncv, T(0.0));
  s.naupd_ldh = ncv;
  s.naupd_ldq = ncv;
  s.naupd_ih = 1;
  const std::int32_t values = s.naupd_ih + s.naupd_ldh * ncv;
  if constexpr (real) {
    s.naupd_ritzr = values;
    s.naupd_ritzi = s.naupd_ritzr + ncv;
    s.naupd_bounds = s.naupd_ritzi + ncv;
  } else {
    s.naupd_ritz = values;
    s.naupd_bounds = s.naupd_ritz + ncv;
  }
  s.naupd_iq = s.naupd_bounds + ncv;
  s.naupd_iw = s.naupd_iq + s.naupd_ldq * ncv;
  s.naupd_next = s.naupd_iw + ncv * ncv + 3 * ncv;
  ipntr[3] = s.naupd_next;
  ipntr[4] = s.naupd_ih;
  ipntr[5] = values;
  ipntr[6] = real ? s.naupd_ritzi : s.naupd_iq;
  ipntr[7] = s.naupd_bounds;
  ipntr[13] = s.naupd_iw;
  return true;
}

}  // namespace

void DNAUPD(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double& tol,
            std::span<double> resid, std::int32_t ncv, std::span<double> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr, std::span<double> workd,
            std::span<double> workl, std::int32_t lworkl, std::int32_t& info) {
  using arpack_internal::workl_part;
  auto& s = arpack_saved_state;
  dnaupd_watch.ended = false;
  if (ido == 0 && !start_solve(ido, bmat, n, which, nev, tol, ncv, iparam, ipntr, workl, lworkl, info)) return;
  DNAUP2(ido, bmat, n, which, s.naupd_nev0, s.naupd_np, tol, resid, s.naupd_ishift, s.naupd_mxiter, v, ldv,
         workl_part(workl, s.naupd_ih, s.naupd_ldh * ncv), s.naupd_ldh, workl_part(workl, s.naupd_ritzr, ncv),
         workl_part(workl, s.naupd_ritzi, ncv), workl_part(workl, s.naupd_bounds, ncv),
         workl_part(workl, s.naupd_iq, s.naupd_ldq * ncv), s.naupd_ldq,
         workl_part(workl, s.naupd_iw, ncv * ncv + 3 * ncv), ipntr, workd, info);

  // The restart loop sets info only on the return that ends the solve; an end by the
  // caller's watch is the caller's to report.
  if (info != 0 && !dnaupd_watch.ended) report_status(info, s.naupd_np);
  arpack_internal::report_to_caller(ido, s.naupd_np, s.naupd_mxiter, iparam, info);
}

// As DNAUPD, with its own checks (ncv = nev + 1 is enough, modes 1 to 3, no ishift check), one
// complex array for the Ritz values, and no status lines.
void ZNAUPD(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double& tol,
            std::span<arpack_complex> resid, std::int32_t ncv, std::span<arpack_complex> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr, std::span<arpack_complex> workd,
            std::span<arpack_complex> workl, std::int32_t lworkl, std::span<double> rwork, std::int32_t& info) {
  using arpack_internal::workl_part;
  auto& s = arpack_saved_state;
  dnaupd_watch.ended = false;
  if (ido == 0 && !start_solve(ido, bmat, n, which, nev, tol, ncv, iparam, ipntr, workl, lworkl, info)) return;
  ZNAUP2(ido, bmat, n, which, s.naupd_nev0, s.naupd_np, tol, resid, s.naupd_ishift, s.naupd_mxiter, v, ldv,
         workl_part(workl, s.naupd_ih, s.naupd_ldh * ncv), s.naupd_ldh, workl_part(workl, s.naupd_ritz, ncv),
         workl_part(workl, s.naupd_bounds, ncv), workl_part(workl, s.naupd_iq, s.naupd_ldq * ncv), s.naupd_ldq,
         workl_part(workl, s.naupd_iw, ncv * ncv + 3 * ncv), ipntr, workd, rwork, info);
  arpack_internal::report_to_caller(ido, s.naupd_np, s.naupd_mxiter, iparam, info);
}

}  // namespace trelk

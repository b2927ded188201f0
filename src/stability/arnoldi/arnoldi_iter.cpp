// The Arnoldi eigen-solver step: the operator A maps a perturbation field to the field after
// the integration over T, and every perturbation field is its own eigenproblem A x = mu x,
// solved by DNAUPD one reverse-communication step per call. The vector x of field k holds, at
// level 0, the free boundary nodes and the interiors of u' and v' in phase, w' out of phase
// (nonzero wavenumber), s' and, with the third component, the other halves (krylov_layout
// over free nodes); the prescribed nodes, older levels and the pressure stay as they are.
//   no restart file     the field is the start vector (resid, info = 1)
//   a pending request   the integrated field is A x (workd at ipntr(2)); when the analysis
//                       takes the file up, the request is issued again instead
//   converged (ido 99)  the eigenmodes; an iteration taken up from a file (begun in an
//                       earlier run) that converges starts a new one from its Ritz vectors
//                       instead, whose own convergence counts
// An iteration whose residual no longer falls (the watch) ends with its estimates written.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "stability/arnoldi/arnoldi_internal.hpp"
#include "stability/arnoldi/arnoldi_restart.hpp"
#include "stability/arnoldi/arnoldi_stab.hpp"
#include "stability/arpack/arpack.hpp"
#include "stability/watch/solver_watch.hpp"
#include "state/field_distribution.hpp"

namespace trelk {

namespace {

// The state of a fresh iteration for vectors of length n: every array zero, DNAUPD's
// parameters for the largest multipliers of a standard eigenproblem with exact shifts.
void fresh_state(const arnoldi_call& c, std::int32_t n) {
  arnoldi_state_t& a = arnoldi_state;
  a = arnoldi_state_t{};
  ALLOCATE_ARNOLDI_STATE(c.nev, c.ncv, n);
  a.bmat = 'I';
  a.which = "LM";
  a.tol = std::pow(10.0, static_cast<double>(c.tol_exp));
  a.ido = 0;
  a.info = 1;
  a.ishfts = 1;
  a.maxitr = 1000000;
  a.mode = 1;
  a.iparam[0] = a.ishfts;
  a.iparam[2] = a.maxitr;
  a.iparam[6] = a.mode;
  a.ldv = n;
  a.lworkl = 3 * c.ncv * c.ncv + 6 * c.ncv;
}

// The code DNAUPD would refuse the sizes with, or 0: such sizes must not size the arrays
// first (a negative count, or more work space than a 32-bit length can say).
std::int32_t unusable_sizes(std::int64_t nev, std::int64_t ncv, std::int64_t n) {
  if (n <= 0) return -1;
  if (nev <= 0) return -2;
  if (ncv < nev + 2 || ncv > n) return -3;
  if (3 * ncv * ncv + 6 * ncv > std::numeric_limits<std::int32_t>::max()) return -7;
  return 0;
}

// A misfit between a loaded state and what this driver could have saved for nev, ncv and n
// (its settings, the partition of workl, positions within workd, counts within the basis),
// as the line that reports it; empty when the state fits. A state that passes leaves DNAUPD
// and DNEUPD only positions inside their arrays.
std::string state_misfit(const arnoldi_call& c, std::int32_t n) {
  const arnoldi_state_t& a = arnoldi_state;
  const arpack_saved_state_t& s = arpack_saved_state;
  const std::int64_t nev = c.nev, ncv = c.ncv, n64 = n;
  const double tol = std::pow(10.0, static_cast<double>(c.tol_exp));
  const std::string lead = " Error in LOAD_ARNOLDI: saved ";
  if (a.tol != tol)
    return " Error in LOAD_ARNOLDI: mismatch in \"tol\" parameter. Saved value was " + fmt_g0(a.tol, 8) +
           "; expected " + fmt_g0(tol, 8);
  if (a.bmat != 'I' || a.which != "LM")
    return lead + "problem \"" + std::string(1, a.bmat) + a.which + "\" is not \"ILM\", the largest multipliers";
  const std::int64_t ih = 1, ritzr = ih + ncv * ncv, ritzi = ritzr + ncv, bounds = ritzi + ncv, iq = bounds + ncv,
                     iw = iq + ncv * ncv, next = iw + ncv * ncv + 3 * ncv;
  const struct {
    const char* name;
    std::int64_t value, lo, hi;
  } ranges[] = {
      {"ldv", a.ldv, n64, n64},
      {"lworkl", a.lworkl, 3 * ncv * ncv + 6 * ncv, 3 * ncv * ncv + 6 * ncv},
      {"ishfts", a.ishfts, 1, 1},
      {"maxitr", a.maxitr, 1000000, 1000000},
      {"mode", a.mode, 1, 1},
      {"iparam(1)", a.iparam[0], 1, 1},
      {"iparam(7)", a.iparam[6], 1, 1},
      {"info", a.info, 0, 0},
      {"nconv", a.nconv, 0, ncv},
      {"iparam(5)", a.iparam[4], 0, a.ido == 99 ? nev + 1 : std::numeric_limits<std::int32_t>::max()},
      {"ipntr(1)", a.ido == 99 ? 1 : a.ipntr[0], 1, 2 * n64 + 1},
      {"ipntr(2)", a.ido == 99 ? 1 : a.ipntr[1], 1, 2 * n64 + 1},
      {"ipntr(4)", a.ipntr[3], next, next},
      {"ipntr(5)", a.ipntr[4], ih, ih},
      {"ipntr(6)", a.ipntr[5], ritzr, ritzr},
      {"ipntr(7)", a.ipntr[6], ritzi, ritzi},
      {"ipntr(8)", a.ipntr[7], bounds, bounds},
      {"ipntr(14)", a.ipntr[13], iw, iw},
      {"getv0_iseed(1)", s.getv0_iseed[0], 0, 4095},
      {"getv0_iseed(2)", s.getv0_iseed[1], 0, 4095},
      {"getv0_iseed(3)", s.getv0_iseed[2], 0, 4095},
      {"getv0_iseed(4)", s.getv0_iseed[3], 0, 4095},
      {"getv0_iter", s.getv0_iter, 0, 2},
      {"naitr_iter", s.naitr_iter, 0, 2},
      {"naitr_itry", s.naitr_itry, 0, 4},
      {"naitr_j", s.naitr_j, a.ido == 99 ? 0 : 1, a.ido == 99 ? ncv + 1 : ncv},
      {"naupd_ih", s.naupd_ih, ih, ih},
      {"naupd_ritzr", s.naupd_ritzr, ritzr, ritzr},
      {"naupd_ritzi", s.naupd_ritzi, ritzi, ritzi},
      {"naupd_bounds", s.naupd_bounds, bounds, bounds},
      {"naupd_iq", s.naupd_iq, iq, iq},
      {"naupd_iw", s.naupd_iw, iw, iw},
      {"naupd_next", s.naupd_next, next, next},
      {"naupd_ldh", s.naupd_ldh, ncv, ncv},
      {"naupd_ldq", s.naupd_ldq, ncv, ncv},
      {"naupd_ishift", s.naupd_ishift, 1, 1},
      {"naupd_mode", s.naupd_mode, 1, 1},
      // Pending: the limit as set by this driver; at the end, the iterations taken.
      {"naupd_mxiter", s.naupd_mxiter, a.ido == 99 ? 0 : a.maxitr, a.ido == 99 ? 1 << 30 : a.maxitr},
      {"naupd_nev0", s.naupd_nev0, a.ido == 99 ? 0 : 1, a.ido == 99 ? ncv : ncv - 1},
      {"naupd_np", s.naupd_np, s.naup2_update ? 1 : 0, a.ido == 99 ? ncv : ncv - s.naupd_nev0},
      {"naup2_iter", s.naup2_iter, 0, 1 << 30},
      {"naup2_j", s.naup2_j, 0, ncv + 1},
      {"naup2_kplusp", s.naup2_kplusp, ncv, ncv},
      {"naup2_nconv", s.naup2_nconv, 0, ncv},
      {"naup2_nevbef", s.naup2_nevbef, 0, ncv},
      {"naup2_nev0", s.naup2_nev0, nev, nev},
      {"naup2_np0", s.naup2_np0, ncv - nev, ncv - nev},
      {"naup2_nptemp", s.naup2_nptemp, 0, ncv},
      {"naup2_numcnv", s.naup2_numcnv, 0, std::min(nev + 1, ncv)},
      {"nopx", s.nopx, 0, 1 << 30},
      {"nbx", s.nbx, 0, 1 << 30},
      {"nrorth", s.nrorth, 0, 1 << 30},
      {"nrstrt", s.nrstrt, 0, 1 << 30},
  };
  for (const auto& r : ranges)
    if (r.value < r.lo || r.value > r.hi)
      return lead + "\"" + r.name + "\" was " + fmt_i(r.value) + ", expected " +
             (r.lo == r.hi ? fmt_i(r.lo) : fmt_i(r.lo) + " to " + fmt_i(r.hi));
  if (a.ido != -1 && a.ido != 1 && a.ido != 99)
    return lead + "request \"ido\" was " + fmt_i(a.ido) + ", which this step cannot answer";
  if (s.getv0_iseed[3] % 2 == 0) return lead + "\"getv0_iseed(4)\" was even, expected odd";
  // Positions of the three vectors of an extension in workd: unset, or 1, n + 1, 2n + 1.
  const bool unset = s.naitr_ipj == 0 && s.naitr_irj == 0 && s.naitr_ivj == 0;
  if (!unset && (s.naitr_ipj != 1 || s.naitr_irj != n64 + 1 || s.naitr_ivj != 2 * n64 + 1))
    return lead + "positions in workd " + fmt_i(s.naitr_ipj) + ", " + fmt_i(s.naitr_irj) + ", " +
           fmt_i(s.naitr_ivj) + " are not 1, " + fmt_i(n64 + 1) + ", " + fmt_i(2 * n64 + 1);
  // With a standard eigenproblem every request comes from the extension of the factorisation.
  if (a.ido != 99 && (unset || s.naup2_getv0 || s.naup2_ushift || s.naup2_cnorm))
    return lead + "request " + fmt_i(a.ido) + " stands at no step of the factorisation";
  return {};
}

// The vector at one-based position p of workd.
double* workd_at(std::int32_t p) { return arnoldi_state.workd.data() + (p - 1); }

bool is_request(std::int32_t ido) { return ido == -1 || ido == 1; }

// While set, the field's watch ends DNAUPD's iteration once its residual no longer falls.
struct watch_on_dnaupd {
  watch_verdict verdict = watch_verdict::going_on;
  double worst = 0.0;
  std::int32_t wanted = 0;
  watch_on_dnaupd(field_watch& w, double tol, std::int32_t ncv) {
    dnaupd_watch.test = [this, &w, tol, ncv](std::int32_t tested, double in_units) {
      wanted = tested;
      worst = in_units;
      verdict = WATCH_VERDICT(w, in_units * tol, ncv);
      return verdict != watch_verdict::going_on;
    };
  }
  ~watch_on_dnaupd() { dnaupd_watch.test = nullptr; }
  watch_on_dnaupd(const watch_on_dnaupd&) = delete;
  watch_on_dnaupd& operator=(const watch_on_dnaupd&) = delete;
};

// One DNAUPD step on the state as it stands, watched; its status reported. The iteration
// that DNAUPD ended for the watch is reported as not converged and its estimates written.
// True when the state goes on (a request, or convergence).
bool dnaupd_step(const arnoldi_call& c, const krylov_layout& L, const std::string& stem, field_watch& w) {
  arnoldi_state_t& a = arnoldi_state;
  watch_on_dnaupd watch(w, a.tol, c.ncv);
  DNAUPD(a.ido, a.bmat, a.n, a.which, c.nev, a.tol, a.resid, c.ncv, a.v, a.ldv, a.iparam, a.ipntr, a.workd, a.workl,
         a.lworkl, a.info);
  if (a.ido == 99 && a.info == 1) {
    // The file keeps the state of the last step, from which a later run may go on.
    const watch_verdict v = dnaupd_watch.ended ? watch.verdict : watch_verdict::capped;
    SAY_NOT_CONVERGED(L.k, w, v, c.ncv, a.tol);
    EXTRACT_ARNOLDI_MODES(c, L, stem, arnoldi_end{false, watch.wanted, watch.worst});
    return false;
  }
  ERRORREPORT_DNAUPD(a.info, a.iparam[4]);
  return true;
}

// The iteration of field k, taken up from a file, has converged: its Ritz vectors together
// start a new iteration, so that the result is confirmed by this run's integrations. Should
// they give no vector, the field as it stands starts it.
void confirm_with_new_iteration(const arnoldi_call& c, const krylov_layout& L, const std::string& stem,
                                field_watch& w) {
  arnoldi_state_t& a = arnoldi_state;
  say("     The iteration of field " + fmt_i(L.k) + " taken up from \"" + arnoldi_restart_name(stem) +
      "\" has converged; a new iteration from its eigenvectors confirms them with this run's integrations.");
  std::int32_t nev = c.nev;
  a.rvec = true;
  const std::span<double> d(a.d);
  const auto rows = static_cast<std::size_t>(a.d_rows);
  DNEUPD(a.rvec, 'A', a.select, d.subspan(0, rows), d.subspan(rows, rows), a.v, a.ldv, a.sigmar, a.sigmai, a.workev,
         a.bmat, a.n, a.which, nev, a.tol, a.resid, c.ncv, a.v, a.ldv, a.iparam, a.ipntr, a.workd, a.workl, a.lworkl,
         a.ierr);
  ERRORREPORT_DNEUPD(a.ierr);
  const auto n = static_cast<std::size_t>(a.n);
  std::vector<double> x(n, 0.0);
  const std::int32_t count = a.ierr == 0 ? std::clamp(a.iparam[4], 0, c.ncv) : 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const double* col = a.v.data() + static_cast<std::size_t>(i) * n;
    const double norm = krylov_norm2(col, a.n);
    if (!(norm > 0.0) || !std::isfinite(norm)) continue;
    for (std::size_t j = 0; j < n; ++j) x[j] += col[j] / norm;
  }
  const double norm = krylov_norm2(x.data(), a.n);
  fresh_state(c, a.n);
  if (norm > 0.0 && std::isfinite(norm)) {
    std::copy(x.begin(), x.end(), a.resid.begin());
  } else {
    say("            The new iteration starts from the field as it stands.");
    PACK_KRYLOV_LEVEL(L, 0, a.resid.data());
  }
  w.begun_here = true;
  w.own_steps = 0;
  if (!dnaupd_step(c, L, stem, w)) return;
  SAVE_ARNOLDI(stem, c.nev, c.ncv);
  if (is_request(a.ido)) UNPACK_KRYLOV_LEVEL(L, workd_at(a.ipntr[0]), 0);
}

// One field in one call.
void field_step(const arnoldi_call& c, std::int32_t k) {
  const auto skipping = [k] {
    say("     ----------   Skipping field " + fmt_i(k) + " (already converged)   ----------");
  };
  if (KRYLOV_FIELD_FINISHED(k)) {
    skipping();
    return;
  }
  say("     ----------   Arnoldi processing for perturbation field " + fmt_i(k) + "   ----------");
  const std::string stem = krylov_field_stem(c.prefix, k);
  const krylov_layout L = KRYLOV_FIELD_LAYOUT(k, false, layout_rows::free_nodes);
  ERRORREPORT_DNAUPD(unusable_sizes(c.nev, c.ncv, L.n), 0);
  bool created = false;
  field_watch& w = FIELD_WATCH(stem, created);
  // The first step of this field in the analysis takes up a file as a resumed iteration.
  const bool resume = c.first || created;
  const auto n = static_cast<std::int32_t>(L.n);
  fresh_state(c, n);
  const arpack_saved_state_t before = arpack_saved_state;
  if (LOAD_ARNOLDI(stem, c.nev, c.ncv)) {
    const std::string misfit = state_misfit(c, n);
    if (!misfit.empty()) {
      // A state this step cannot continue is not taken up: the field starts afresh, and the
      // file is replaced only by the next whole save.
      say(misfit);
      say("            The Arnoldi iteration of field " + fmt_i(k) + " starts afresh.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
      arpack_saved_state = before;
      fresh_state(c, n);
    }
  }
  arnoldi_state_t& a = arnoldi_state;

  if (a.ido == 99) {
    if (resume) {
      confirm_with_new_iteration(c, L, stem, w);
      return;
    }
    skipping();
    MARK_KRYLOV_FIELD_FINISHED(k);
    return;
  }
  if (a.ido == 0) {
    w.begun_here = true;
    w.own_steps = 0;
    PACK_KRYLOV_LEVEL(L, 0, a.resid.data());
  } else if (resume) {
    // The field does not hold the result of the saved request: the request is issued again.
    say("     Resuming the Arnoldi iteration of field " + fmt_i(k) + " from \"" + arnoldi_restart_name(stem) +
        "\" at restart iteration " + fmt_i(arpack_saved_state.naup2_iter) + ".");
    w.begun_here = false;
    w.own_steps = 0;
    UNPACK_KRYLOV_LEVEL(L, workd_at(a.ipntr[0]), 0);
    return;
  } else {
    PACK_KRYLOV_LEVEL(L, 0, workd_at(a.ipntr[1]));
    ++w.steps;
    ++w.own_steps;
  }
  if (!dnaupd_step(c, L, stem, w)) return;
  if (a.ido == 99 && !w.begun_here) {
    confirm_with_new_iteration(c, L, stem, w);
    return;
  }
  SAVE_ARNOLDI(stem, c.nev, c.ncv);
  if (is_request(a.ido))
    UNPACK_KRYLOV_LEVEL(L, workd_at(a.ipntr[0]), 0);
  else
    EXTRACT_ARNOLDI_MODES(c, L, stem);
}

}  // namespace

bool ARNOLDI_SIZES_FIT(std::int32_t nev, std::int32_t ncv, std::string& why) {
  const field_distribution_t& fd = field_distribution;
  for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) {
    const std::int64_t n = KRYLOV_FIELD_LAYOUT(k, false, layout_rows::free_nodes).n;
    const std::int32_t code = unusable_sizes(nev, ncv, n);
    if (code == 0) continue;
    if (code == -2)
      why = "the Arnoldi solver needs at least 1 eigenvalue (nev), and " + fmt_i(nev) + " was given.";
    else if (code == -7)
      why = "the work space of " + fmt_i(ncv) + " Arnoldi vectors (ncv) is beyond a 32-bit length.";
    else
      why = "the Arnoldi solver needs from nev + 2 = " + fmt_i(static_cast<std::int64_t>(nev) + 2) + " to " +
            fmt_i(n) + " Arnoldi vectors (ncv; " + fmt_i(n) + " is the length of the Arnoldi vector of field " +
            fmt_i(k) + "), and " + fmt_i(ncv) + " were given.";
    return false;
  }
  return true;
}

void ARNOLDI_ITER(double T, std::int32_t tol_exp, std::int32_t nev, std::int32_t ncv, std::string_view prefix,
                  bool& first_call) {
  const arnoldi_call c{
      .nev = nev, .ncv = ncv, .tol_exp = tol_exp, .T = T, .prefix = std::string(prefix), .first = first_call};
  if (first_call) FORGET_FIELD_WATCHES();
  EIGEN_SOLVER_FRAME([&](std::int32_t k) { field_step(c, k); }, "stability modes");
  first_call = false;
}

}  // namespace trelk

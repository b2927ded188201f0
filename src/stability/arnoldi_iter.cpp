// The Arnoldi eigen-solver step: the operator A maps a perturbation field to the field after
// the integration over T, and every perturbation field is its own eigenproblem A x = mu x,
// solved by DNAUPD one reverse-communication step per call. The vector x of field k holds, at
// level 0, the free boundary nodes and the interiors of u' and v' in phase, w' out of phase
// (nonzero wavenumber), s' and, with the third component, the other halves (krylov_layout
// over free nodes); the prescribed nodes, older levels and the pressure stay as they are.
//   no restart file     the field is the start vector (resid, info = 1)
//   a pending request   the integrated field is A x (workd at ipntr(2)); on the first call of
//                       an analysis the request is issued again instead
//   converged (ido 99)  the eigenmodes, written again on the first call
#include <cmath>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "stability/arnoldi_internal.hpp"
#include "stability/arnoldi_restart.hpp"
#include "stability/arnoldi_stab.hpp"
#include "stability/arpack.hpp"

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
std::int32_t unusable_sizes(const arnoldi_call& c, std::int64_t n) {
  const std::int64_t nev = c.nev, ncv = c.ncv;
  if (n <= 0) return -1;
  if (nev <= 0) return -2;
  if (ncv < nev + 2 || ncv > n) return -3;
  if (3 * ncv * ncv + 6 * ncv > std::numeric_limits<std::int32_t>::max()) return -7;
  return 0;
}

// A loaded state this step can act on: the request codes it saves, with the vector to be
// integrated (ipntr(1)) and its result (ipntr(2)) lying within workd.
bool actionable(const arnoldi_state_t& a) {
  if (a.ido == 0 || a.ido == 99) return true;
  if (a.ido != -1 && a.ido != 1) return false;
  const std::int64_t last = 2 * static_cast<std::int64_t>(a.n) + 1;
  return a.ipntr[0] >= 1 && a.ipntr[0] <= last && a.ipntr[1] >= 1 && a.ipntr[1] <= last;
}

// The vector at one-based position p of workd.
double* workd_at(std::int32_t p) { return arnoldi_state.workd.data() + (p - 1); }

bool is_request(std::int32_t ido) { return ido == -1 || ido == 1; }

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
  ERRORREPORT_DNAUPD(unusable_sizes(c, L.n), 0);
  fresh_state(c, static_cast<std::int32_t>(L.n));
  LOAD_ARNOLDI(stem, c.nev, c.ncv);
  arnoldi_state_t& a = arnoldi_state;
  if (!actionable(a)) {
    say("     Error! The state in \"" + arnoldi_restart_name(stem) + "\" holds request " + fmt_i(a.ido) +
        " at positions " + fmt_i(a.ipntr[0]) + ", " + fmt_i(a.ipntr[1]) + ", which this step cannot answer.");
    say("            The Arnoldi iteration of field " + fmt_i(k) + " starts afresh.");
    fresh_state(c, static_cast<std::int32_t>(L.n));
  }

  if (a.ido == 99) {
    skipping();
    MARK_KRYLOV_FIELD_FINISHED(k);
    if (c.first) EXTRACT_ARNOLDI_MODES(c, L, stem);
    return;
  }
  if (a.ido == 0) {
    PACK_KRYLOV_LEVEL(L, 0, a.resid.data());
  } else if (c.first) {
    // The field does not hold the result of the saved request: the request is issued again.
    UNPACK_KRYLOV_LEVEL(L, workd_at(a.ipntr[0]), 0);
    return;
  } else {
    PACK_KRYLOV_LEVEL(L, 0, workd_at(a.ipntr[1]));
  }
  DNAUPD(a.ido, a.bmat, a.n, a.which, c.nev, a.tol, a.resid, c.ncv, a.v, a.ldv, a.iparam, a.ipntr, a.workd, a.workl,
         a.lworkl, a.info);
  ERRORREPORT_DNAUPD(a.info, a.iparam[4]);
  SAVE_ARNOLDI(stem, c.nev, c.ncv);
  if (is_request(a.ido))
    UNPACK_KRYLOV_LEVEL(L, workd_at(a.ipntr[0]), 0);
  else
    EXTRACT_ARNOLDI_MODES(c, L, stem);
}

}  // namespace

void ARNOLDI_ITER(double T, std::int32_t tol_exp, std::int32_t nev, std::int32_t ncv, std::string_view prefix,
                  bool& first_call) {
  const arnoldi_call c{
      .nev = nev, .ncv = ncv, .tol_exp = tol_exp, .T = T, .prefix = std::string(prefix), .first = first_call};
  EIGEN_SOLVER_FRAME([&](std::int32_t k) { field_step(c, k); }, "stability modes");
  first_call = false;
}

}  // namespace trelk

// The boostconv command: its options and their bounds, and the driver that alternates the
// BoostConv correction with blocks of time steps, tabulates the residual every pass, writes a
// restart file and two Tecplot files every hundredth pass, and ends when the flow is steady
// to round-off (the commands after it then run) or when the residual has stalled above it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "output/saveload.hpp"
#include "output/tec_out.hpp"
#include "stability/boostconv/boostconv.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

boostconv_seam_t boostconv_seam;

namespace {

constexpr const char* default_prefix = "boostconv_";

// The length of the state vector the correction will gather: level 0 of u, v, [w], [s].
std::int64_t state_length() {
  const var_numbering_t& vn = var_numbering;
  std::int64_t m = std::int64_t{vn.u.Nglobal} + vn.v.Nglobal;
  if (mesh_data.Ndimension == 3 || model_switches.isWvel) m += vn.w.Nglobal;
  if (model_switches.isScalar) m += vn.s.Nglobal;
  return m;
}

// One block of steps forwards, or the tests' map in its place. A block the stepper refused
// (it said why) leaves the flow where it was: the analysis stops.
void step_block(std::int32_t nsteps) {
  stepping_state.step_refused = false;
  if (boostconv_seam.stepper != nullptr)
    boostconv_seam.stepper(nsteps, true);
  else
    EXECUTE_TIMESTEPPING(nsteps, true);
  if (stepping_state.step_refused) STOP_ANALYSIS("boostconv");
}

// K pairs on the state vector of this flow, checked before anything is asked for: more
// differences of residuals than the vector has values are linearly dependent and add nothing
// to the fit, and the two m x K matrices must fit into the memory of the machine.
bool krylov_count_fits(std::int32_t K) {
  const std::int64_t m = state_length();
  std::string why;
  if (K > m) {
    why = "-nk " + fmt_i(K) + " asks for more Krylov vectors than the " + fmt_i(m) +
          " values of the flow's state vector, which hold at most " + fmt_i(m) + " independent ones";
  } else if (!FITS_IN_MEMORY(BOOSTCONV_BYTES(m, K), why)) {
    // The largest K whose vectors fit: the root of BOOSTCONV_BYTES(m, K) = memory.
    const double M = static_cast<double>(m), mem = static_cast<double>(PHYSICAL_MEMORY_BYTES());
    const double b = 16.0 * M + 16.0 + static_cast<double>(sizeof(int)), c = 40.0 * M - mem;
    const auto most = static_cast<std::int64_t>(std::floor((-b + std::sqrt(b * b - 64.0 * c)) / 32.0));
    why = "-nk " + fmt_i(K) + " Krylov vectors of " + fmt_i(m) + " values need " + why + "; at most " +
          fmt_i(std::max<std::int64_t>(most, 0)) + " fit";
  }
  if (why.empty()) return true;
  say("     Error: " + why + ". \"BOOSTCONV\" not initiated...");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  return false;
}

void summary(std::int32_t K, std::int32_t nsteps, std::int32_t discard_mode, const std::string& prefix) {
  const double dt = run_settings.dt;
  PUT_TEXT_IN_BOX("BoostConv stabilisation algorithm");
  say("     * Output filename prefix: \"" + prefix + "\"");
  say("     * Number of time integration steps per BoostConv call = " + fmt_i(nsteps));
  say("     * Number of Krylov vectors = " + fmt_i(K));
  say(discard_mode == 1
          ? "     * Update will be via discarding the Krylov vector with smallest least-squares coefficient."
          : "     * Update will be via discarding the oldest Krylov vector.");
  say("     * Current time step = " + NUM_TO_STR_NO_TRAILING_ZEROES(dt, 10));
  say("     * Boostconv time interval = " + NUM_TO_STR_NO_TRAILING_ZEROES(static_cast<double>(nsteps) * dt, 10));
}

// The restart file and the two Tecplot files of the base flow as it stands.
void write_output(const std::string& prefix, bool root) {
  const std::string save = prefix + "save.dat", tecp = prefix + "tecp.plt", resid = prefix + "residuals_tecp.plt";
  if (root) say("     -------------------------------");
  if (root) say("     Saving restart file \"" + save + "\"...");
  // The restart file is the run's result: passes that could not keep it would run for nothing.
  if (!TRY_SAVE_NEW(save, false, 0, false)) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    STOP_ANALYSIS("boostconv");
  }
  if (root) say("     Saving Tecplot binary file \"" + tecp + "\"...");
  TEC_BIN(0, tecp, false, false, false, "", TEC_DEFAULT_VARS, 0.0);
  if (root) say("     Saving Tecplot residuals binary file \"" + resid + "\"...");
  TECP_RESIDUALS(resid, TEC_DEFAULT_VARS, "");
}

}  // namespace

void DRIVER_BOOSTCONV(std::int32_t K, std::int32_t nsteps, std::int32_t discard_mode, std::int32_t weighting_mode,
                      std::string_view prefix) {
  const std::string pre = trim(prefix);
  const bool root = process_info.rank == 0;
  if (root) summary(K, nsteps, discard_mode, pre);
  // The pairs of an earlier command belong to another flow, and perhaps another mesh.
  boostconv_state = boostconv_state_t{};
  stepping_state_t& st = stepping_state;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  std::int32_t counter = 0;
  // The smallest |r| so far (the first pass has none), the pass that reached it and the
  // rounding eps |x| of the flow it was measured on.
  double best = std::numeric_limits<double>::infinity(), best_rounding = 0.0;
  std::int64_t best_pass = 1;
  for (std::int64_t pass = 1;; ++pass) {
    counter = counter % 100 + 1;
    BOOSTCONV_MULTI(K, discard_mode, weighting_mode);
    const double r = boostconv_state.resid_norm, rounding = eps * boostconv_state.state_norm;
    if (pass >= 2 && r < best) {
      best = r;
      best_pass = pass;
      best_rounding = rounding;
    }
    // The correction replaced the flow; the stopping criterion of the steps does not end
    // the run.
    st.history_reset = true;
    st.keep_stepping = true;
    step_block(nsteps);
    EVALUATE_INTEGRAL_RESIDUAL(pre + "residual.dat", 0);
    if (counter == 100) write_output(pre, root);
    // The block changed the flow it started from by no more than the rounding of its values:
    // further passes could only stir the rounding.
    if (pass >= 2 && r <= BOOSTCONV_ROUNDOFF_FACTOR * rounding && !boostconv_seam.past_roundoff) {
      if (root)
        say("     BoostConv converged at pass " + fmt_i(pass) + ": ||r_n|| = " + fmt_g0(r, 15) +
            " is within the rounding of the flow (" + fmt_i(static_cast<std::int64_t>(BOOSTCONV_ROUNDOFF_FACTOR)) +
            " eps ||x_n|| = " + fmt_g0(BOOSTCONV_ROUNDOFF_FACTOR * rounding, 15) + ").");
      if (counter != 100) write_output(pre, root);
      return;
    }
    if (pass - best_pass >= BOOSTCONV_STALL_PASSES) {
      const std::string floor_text = fmt_i(static_cast<std::int64_t>(BOOSTCONV_FLOOR_FACTOR)) +
                                     " eps ||x_n|| = " + fmt_g0(BOOSTCONV_FLOOR_FACTOR * best_rounding, 15);
      const std::string stalled = "||r_n|| has not fallen below its smallest value in " +
                                  fmt_i(BOOSTCONV_STALL_PASSES) + " passes; the smallest ||r_n|| reached was " +
                                  fmt_g0(best, 15) + " (pass " + fmt_i(best_pass) + ")";
      // Solves that amplify the rounding leave a floor above the rounding itself; a flow
      // that changes by no more than some 2e-12 of itself is steady for every purpose.
      if (best <= BOOSTCONV_FLOOR_FACTOR * best_rounding) {
        if (root)
          say("     BoostConv converged to the rounding floor of the flow: " + stalled + ", within " + floor_text +
              ".");
        if (counter != 100) write_output(pre, root);
        return;
      }
      STOP_ANALYSIS("boostconv", "     BoostConv did not converge: " + stalled +
                                     ", above the rounding floor of the flow (" + floor_text + ").");
    }
    if (boostconv_seam.pass_limit > 0 && pass >= boostconv_seam.pass_limit) return;
  }
}

// boostconv [-nk K] [-nsteps n] [-m discard_mode] [-p prefix] [-q weighting_mode]: values are
// formulas rounded to the nearest integer; values out of range take the defaults silently.
void DO_BOOSTCONV(const command_line_t& cl) {
  if (!READY_TO_STEP()) {
    say("     Error: Solution not initialized (use \"INIT\"). \"BOOSTCONV\" not initiated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (state_length() > std::numeric_limits<int>::max()) {
    say("     Error: the flow has more than " + fmt_i(std::numeric_limits<int>::max()) +
        " velocity and scalar nodes, beyond the dense linear algebra. \"BOOSTCONV\" not initiated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::int32_t K = 15, nsteps = 10, discard_mode = 2, weighting_mode = 1;
  std::string prefix = default_prefix;
  // A value that is no number refuses the command: a long run should not start from a
  // setting that was not meant.
  if (!read_options(cl, {int_option("nk", K), int_option("ns", nsteps), int_option("m", discard_mode),
                         int_option("q", weighting_mode), file_option("p", prefix)}))
    return;
  if (K < 1) K = 15;
  if (nsteps < 1) nsteps = 1;
  if (discard_mode != 1 && discard_mode != 2) discard_mode = 2;
  if (weighting_mode != 1 && weighting_mode != 2) weighting_mode = 1;
  if (trim(prefix).empty()) prefix = default_prefix;
  if (!krylov_count_fits(K)) return;
  DRIVER_BOOSTCONV(K, nsteps, discard_mode, weighting_mode, prefix);
}

}  // namespace trelk

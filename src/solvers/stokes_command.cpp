// The stokes command: refusals, options, the steady-state initialisation, the solver call,
// and the fields as they were when the flow does not converge.
#include <cmath>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "operators/elliptic_ops.hpp"
#include "solvers/stokes.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

namespace {

// The options into s from its defaults. False (after the reason) when a value option stands
// last, a formula fails, or an under-relaxation factor is not positive and finite.
bool read_stokes_options(const command_line_t& cl, stokes_settings_t& s) {
  s = stokes_settings_t{};
  const auto no_value = [&cl](std::int32_t i) {
    say("     Error: Option \"" + std::string(token_text(cl, i)) +
        "\" of \"STOKES\" has no value. STOKES command not executed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  };
  const auto factor = [](double& x) {
    return [&x](const command_line_t& c, std::int32_t& at) {
      if (!arg_real(c, at, x)) return false;
      if (!(std::isfinite(x) && x > 0.0)) {
        say("     Error: Option \"" + std::string(token_text(c, at - 1)) +
            "\" of \"STOKES\" needs a positive finite under-relaxation factor. STOKES command not executed.");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
        return false;
      }
      return true;
    };
  };
  return read_options(cl,
                      {int_option("m", s.stokes_max_iters),
                       int_option("to", s.tol_outer_exp),
                       int_option("ti", s.tol_inner_exp),
                       {"efi", 1, factor(s.epsi)},
                       {"efl", 1, factor(s.epsi_floor)},
                       flag_option("i", s.isVerbosePCG)},
                      {.on_missing = no_value});
}

}  // namespace

void DO_STOKES(const command_line_t& cl) {
  const bool root = process_info.rank == 0;
  const auto refuse = [&](const char* m) {
    if (root) say(m);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  };
  if (stepping_state.solution_initialized)
    return refuse("     Error! \"INIT\" must not be called if a steady-state solution (\"STOKES\") is sought.");
  if (model_switches.isFourier3D)
    return refuse("     Error! \"STOKES\" is not implemented in the spectral element-Fourier 3D solver.");
  if (mesh_data.Ndimension == 3)
    return refuse("     Error! \"STOKES\" is not implemented in the 3D hexahedral solver.");
  if (pert_settings.Npert_fields > 0)
    return refuse("     Error! \"STOKES\" is not compatible with linearised perturbation field evolution.");
  if (mesh_data.Nelem < 1) return refuse("     Error: No mesh has been read. STOKES command not executed.");
  // A statement of trelk.cfg not applied leaves a flow other than the one written.
  if (const std::string refusal = CFG_INIT_REFUSAL("STOKES"); !refusal.empty()) return refuse(refusal.c_str());
  stokes_settings_t s;
  if (!read_stokes_options(cl, s)) return;
  // What the initialisation and the solver overwrite, kept until the flow has converged.
  const flow_fields_t fields_before = flow_fields;
  const double t_before = stepping_state.t;
  const std::int64_t steps_before = stepping_state.step_count;
  // The initialisation below sets the fields back as init does, and says so as init does.
  say_stepped_flow_not_kept("STOKES");
  isSteadyStokes = true;
  const double t1 = GET_TIME_SECOND();
  EVALUATE_MPI_FIELD_DISTIBUTION();
  INIT_FOR_STEPPING();
  stepping_state.solution_initialized = true;
  const double t2 = GET_TIME_SECOND();
  if (root) say("   Initialization completed in " + fmt_g0(t2 - t1, 3) + " seconds.");
  STOKES_SOLVER_2D(s.stokes_max_iters, s.tol_outer_exp, s.tol_inner_exp, s.epsi, s.epsi_floor, s.isVerbosePCG);
  if (stokes_result.converged) return;
  // An iterate that has not converged is no Stokes flow: the fields go back to what they were
  // (vectors the initialisation created for a newly switched-on variable start at zero, as it
  // creates them), and stokes may be tried again with other settings.
  flow_fields = fields_before;
  ALLOC_FLOW_VECTORS();
  stepping_state.t = t_before;
  stepping_state.step_count = steps_before;
  stepping_state.solution_initialized = false;
  STOP_ANALYSIS("stokes", "     The flow fields are left as they were before the command.");
}

}  // namespace trelk

// Commands that change the numerical and run-control settings: the substeps of the splitting
// scheme, orders, over-integration, the singular Poisson treatment, tolerances, the stopping
// criterion, forced derivative methods, timing, matrix images and the stopwatch.
#include "app/run_setting_commands.hpp"

#include <algorithm>
#include <cmath>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

stopwatch_t stopwatch;

namespace {

run_settings_t& S = run_settings;

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

// Over-integration on Q points per direction builds dense Q^2 x Q^2 matrices, two held at
// once, and inverts one: about Q^6 operations, an hour beyond some 150 points.
constexpr std::int32_t MAX_OVERINT_POINTS = 100;

// The most points per direction this build over-integrates on: the operation count and the
// machine's memory bound it.
std::int32_t largest_overint() {
  const double memory = static_cast<double>(PHYSICAL_MEMORY_BYTES());
  if (!(memory > 0.0)) return MAX_OVERINT_POINTS;
  const double fits = std::floor(std::pow(memory / (2.0 * sizeof(double)), 0.25));
  return static_cast<std::int32_t>(std::min<double>(MAX_OVERINT_POINTS, fits));
}

// derivtype and gradtype: a method number for real and complex fields alike. Any other number
// (0 among them) hands the choice back to the speed test of the next init, as asked.
void forced_method(const command_line_t& cl, std::int32_t highest, std::int32_t& real_type, std::int32_t& complex_type,
                   const char* what) {
  std::int32_t n = 0;
  if (!have_args(cl, 2, {"method number"}) || !arg_int(cl, 2, n)) return;
  warn_passed_over_from(cl, 3);
  const bool forced = n >= 1 && n <= highest;
  real_type = complex_type = forced ? n : 0;
  if (forced) return;
  say(std::string("     ") + what + " evaluation method to be chosen by the speed test at INIT (" + fmt_i(n) +
      " is not one of the methods 1-" + fmt_i(highest) + ").");
}

}  // namespace

void DO_ADVECT(const command_line_t& cl) {
  if (cl.Ntokens == 1) {
    S.isAdvectAlternating = false;
    S.isAdvection = !S.isAdvection;
    say(std::string("     Advection term switched ") + (S.isAdvection ? "on" : "off") + ".");
    return;
  }
  // A form the command does not know changes nothing (it would have switched advection on).
  const std::string key = LCASE(trim(token_text(cl, 2)));
  const std::string_view k2 = std::string_view(key).substr(0, std::min<std::size_t>(2, key.size()));
  if (k2 != "al" && k2 != "co" && k2 != "di") {
    say("     Error: \"" + trim(token_text(cl, 2)) +
        "\" is not a form of the advection term (al, co or di). Advection settings not changed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  warn_passed_over_from(cl, 3);
  S.isAdvectAlternating = false;
  S.isAdvection = true;
  S.advect_form = (S.advect_form >= 2) ? 2 : 1;
  if (k2 == "al") {
    S.isAdvectAlternating = true;
    say("     Advection term will alternate between convective and divergence forms each time step.");
  } else if (k2 == "co") {
    S.advect_form = 1;
    say("     Advection term using convective (non-conservative) form.");
  } else if (k2 == "di") {
    S.advect_form = 2;
    say("     Advection term using divergence form.");
  }
}

void DO_DERIVTYPE(const command_line_t& cl) {
  forced_method(cl, 6, S.forced_deriv_eval_type, S.forced_deriv_eval_type_z, "Derivative");
}

void DO_GRADTYPE(const command_line_t& cl) {
  forced_method(cl, 3, S.forced_grad_eval_type, S.forced_grad_eval_type_z, "Gradient derivative");
}

void DO_DIFF() {
  S.isDiffusion = !S.isDiffusion;
  say(std::string("     Diffusion substep switched ") + on_off(S.isDiffusion) + ".");
}

void DO_PRES() {
  S.isPressure = !S.isPressure;
  say(std::string("     Pressure substep switched ") + on_off(S.isPressure) + ".");
}

void DO_TIMING() {
  S.isTiming = !S.isTiming;
  say(std::string("     Timing of time integration switched ") + on_off(S.isTiming) + ".");
}

void DO_PBC() {
  S.isHighOrderPBC = !S.isHighOrderPBC;
  if (S.isHighOrderPBC) {
    say("     High-order pressure boundary condition ON:");
    say("       Computations should be 3rd-order accurate in time.");
    return;
  }
  say("     High-order pressure boundary condition OFF.");
  say("");
  say("       ***** Warning: Computations may reduce to 1st-order accuracy in time. *****");
  say("");
}

void DO_VISMAT() {
  if (stepping_state.solution_initialized) {
    say("     Error: \"VISMAT\" can only be invoked prior to a call to INIT. No action taken.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  S.isVismat = !S.isVismat;
  if (S.isVismat)
    say("     Images of Laplace and Helmholtz Schur complement matrices will be created when INIT is called.");
  else
    say("     No matrix visualization images will be created.");
}

void DO_OMPFLAGS(const command_line_t& cl) {
  std::int32_t pre = 0, post = 0;
  if (!have_args(cl, 2, {"pre-solve flag", "post-solve flag"}) || !arg_int(cl, 2, pre) || !arg_int(cl, 3, post))
    return;
  warn_passed_over_from(cl, 4);
  S.isOmpParallelPre = (pre == 1);
  S.isOmpParallelPost = (post == 1);
  // Accepted and reported; the static condensation of this build runs sequentially, and the
  // report says so rather than promise a parallel loop.
  say("     OpenMP parallelisation of static condensation routine:");
  say(std::string("       Pre-CHOLMOD/UMFPACK loop execution will be ") +
      (S.isOmpParallelPre ? "PARALLEL" : "SEQUENTIAL") + ".");
  say(std::string("       Post-CHOLMOD/UMFPACK loop execution will be ") +
      (S.isOmpParallelPost ? "PARALLEL" : "SEQUENTIAL") + ".");
  if (S.isOmpParallelPre || S.isOmpParallelPost)
    say("       This build of Trelk runs both loops sequentially: the flags are recorded, and have no effect.");
}

void DO_ORDER(const command_line_t& cl) {
  if (stepping_state.solution_initialized) {
    say("     Error! Order cannot be changed after initialization: \"ORDER\" command ignored.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::int32_t vel = S.vel_order, pbc = S.pbc_order, scalar = S.scalar_order;
  command_report report;
  // Each order is clamped to its range and reported as it is read.
  const auto order = [&](std::int32_t& target, std::int32_t lowest, const char* what) {
    return [&target, lowest, what, &report](const command_line_t& c, std::int32_t& at) {
      std::int32_t n = 0;
      if (!arg_int(c, at, n)) return false;
      target = std::clamp(n, lowest, 3);
      report.add(std::string("     The ") + what + " will be computed to order " + fmt_i(target) + ".");
      return true;
    };
  };
  if (!read_options(cl,
                    {{"v", 1, order(vel, 1, "velocity field")},
                     {"p", 1, order(pbc, 0, "pressure boundary condition")},
                     {"s", 1, order(scalar, 1, "scalar field")}},
                    {.missing = missing_value::refuse_partial}))
    return;
  S.vel_order = vel;
  S.pbc_order = pbc;
  S.scalar_order = scalar;
  report.write();
}

void DO_OVERINT(const command_line_t& cl) {
  // The solver was built with or without the over-integration matrices: a refusal after init
  // leaves its setting as it is.
  if (stepping_state.solution_initialized) {
    say("     Error: \"OVERINT\" must be called before \"INIT\"...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Ndimension != 2) {
    S.isOverint = false;
    say("     Error: \"OVERINT\" command can only be employed in a 2D simulation...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const std::int32_t N = mesh_data.Nqdpts;
  bool on = true;
  std::int32_t points = (3 * N + 1) / 2;  // ceiling(1.5 N)
  command_report report;
  const auto count = [&](const command_line_t& c, std::int32_t& at) {
    std::int32_t m = 0;
    if (!arg_int(c, at, m)) return false;
    if (m > largest_overint()) {
      say("     Error: " + fmt_i(m) + " over-integration points per direction are more than this build handles (at most " +
          fmt_i(largest_overint()) + "). \"OVERINT\" not actioned.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return false;
    }
    if (m > N) {
      points = m;
    } else {
      // No more points than the element's own: the way to switch over-integration off, and it
      // stays off for the rest of the command.
      on = false;
      report.add("     Over-integration of advection/convection terms switched off: " + fmt_i(m) +
                 " points per direction are not more than");
      report.add("       the " + fmt_i(N) +
                 " element quadrature points set using \"gvar_N\" in the \"trelk.cfg\" file.");
    }
    return true;
  };
  if (!read_options(cl, {{"n", 1, count}}, {.missing = missing_value::refuse_partial})) return;
  if (on && points > largest_overint()) {
    say("     Error: " + fmt_i(points) + " over-integration points per direction (1.5 N) are more than this build handles"
        " (at most " + fmt_i(largest_overint()) + "). \"OVERINT\" not actioned.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  S.isOverint = on;
  S.Noverint = points;
  if (on) {
    report.add("     Over-integration of advection/convection terms activated for de-aliasing.");
    report.add("       Element quadrature points:                " + fmt_i(N) + " x " + fmt_i(N) + " points.");
    report.add("       Advection/convection operator evaluation:  " + fmt_i(points) + " x " + fmt_i(points) +
               " interpolation points.");
  }
  report.write();
}

void DO_POISSON(const command_line_t& cl) {
  if (stepping_state.solution_initialized) {
    say("     Error: Poisson solver type cannot be changed after initialisation (\"INIT\").");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::int32_t n = 0;
  if (!have_args(cl, 2, {"strategy number"}) || !arg_int(cl, 2, n)) return;
  warn_passed_over_from(cl, 3);
  S.poisson_strategy = n;
  switch (n) {
    case 1:
      say("     Poisson solve strategy: Add extra row setting last entry of solution vector to zero.");
      say("                             This requires a symmetric structure / unsymmetric matrix CHOLMOD/UMFPACK solve.");
      break;
    case 2:
      say("     Poisson solve strategy: Add extra row setting sum of solution vector entries to zero.");
      say("                             This requires a symmetric matrix CHOLMOD/UMFPACK solve.");
      break;
    case 3:
      say("     Poisson solve strategy: Add small entries to diagonal to remove singularity.");
      say("                             This requires a symmetric matrix CHOLMOD/UMFPACK solve.");
      break;
    default:
      S.poisson_strategy = 1;
      say("     Warning: Unsupported Poisson solver strategy ID number " + fmt_i(n) + " supplied.");
      say("              Reverting to default solve strategy.");
  }
}

void DO_STOPCRIT(const command_line_t& cl) {
  double v = 1e-12;
  if (cl.Ntokens >= 2 && !arg_real(cl, 2, v)) return;
  warn_passed_over_from(cl, 3);
  S.stopcrit = v;
  if (v >= 0.0)
    say("     Time steps will cease if \"max_du\" falls below " + fmt_g0(v, 7));
  else
    say("     A negative stopping criterion has been specified - time stepping will not be cessated.");
}

void DO_TOL(const command_line_t& cl) {
  if (stepping_state.solution_initialized) {
    say("     Error: \"TOL\" must be called before \"INIT\". Command not actioned...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (cl.Ntokens == 1) {
    S.tol = run_settings_t{}.tol;
    say("     No tolerance specified: the default Laplace/Helmholtz tolerance 1e-10 is used.");
    return;
  }
  double v = 0.0;
  if (!arg_real(cl, 2, v)) return;
  warn_passed_over_from(cl, 3);
  S.tol = v;
  say("     Laplace/Helmholtz tolerance is " + fmt_g0(v, 6));
}

void DO_TIC() {
  stopwatch.stopwatch_running = true;
  say("     Stopwatch timer has started. Call \"TOC\" to obtain elapsed time since \"TIC\" was called.");
  stopwatch.stopwatch_start = GET_TIME_SECOND();
}

void DO_TOC() {
  if (!stopwatch.stopwatch_running) {
    say("     Error: Stopwatch not started. Call \"TIC\" to start the stopwatch before calling \"TOC\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  stopwatch.stopwatch_elapsed = GET_TIME_SECOND() - stopwatch.stopwatch_start;
  say("     Stopwatch time elapsed in seconds = " + fmt_g0(stopwatch.stopwatch_elapsed, 15));
}

}  // namespace trelk

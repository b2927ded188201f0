// The vartg command and its driver: the search for the initial disturbance of energy E0 whose
// energy after T = Nsteps dt is largest (Pringle, Willis & Kerswell, J. Fluid Mech. 702, 2012).
// Each iteration normalises u0, steps it forward over T storing checkpoints, steps the adjoint
// back from u(T), recomputing every checkpoint interval just before the adjoint runs through
// it, and moves u0 towards the adjoint v0 under the energy constraint <u0, u0> = 2 E0.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "expr/user_vars.hpp"
#include "mesh/flow_fields.hpp"
#include "output/saveload.hpp"
#include "output/tec_out.hpp"
#include "particles/ptcl_tracking.hpp"
#include "stability/growth/vartg.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/time_int.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk {

namespace {

using vec = std::vector<double>;

const std::string RULE = "     -------------------------------";

// The first refusal of the command in its order, or empty when it may run.
std::string vartg_refusal() {
  const model_switches_t& sw = model_switches;
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  if (!stepping_state.solution_initialized) return "     Error: Solution not initialized (use \"INIT\"). VARTG not initiated...";
  if (pert_settings.isPert)
    return "     Error: VARTG cannot be used with a perturbation field. See \"HELP VARTG\" for correct usage...";
  if (ptcl_tracking_state.tracking_active)
    return "     Error: VARTG is not compatible with the particle transport capability...";
  // The adjoint steps need the base flow about which the disturbance evolves; without it
  // they would run the forward equations backwards.
  if (!base_flow.isBaseSet)
    return "     Error: VARTG needs a base flow stored by the \"BASE\" command. See \"HELP VARTG\" for correct usage...";
  if (sw.isFrozenVel)
    return "     Error: VARTG cannot be used with a frozen velocity field (the disturbance would not evolve)...";
  if (sw.isScalar && !sw.isFrozenScalar)
    return "     Error: VARTG has no adjoint of an active scalar: freeze the scalar (\"FREEZE S\") first...";
  // The per-step store of the analysis is the array set of a loaded reconstruction.
  if (rs.recon_velocity_on || rs.recon_scalar_on)
    return "     Error: VARTG cannot be used while a loaded reconstruction gives the base flow...";
  return {};
}

// Token k lower-cased and evaluated as a formula; NaN when it fails.
double value_of(const command_line_t& cl, std::int32_t k) {
  double x = std::numeric_limits<double>::quiet_NaN();
  if (!EVALUATE_USER_FUNCTION(LCASE(token_text(cl, k)), x)) return std::numeric_limits<double>::quiet_NaN();
  return x;
}
// Rounded to the nearest integer, halves away from zero; fallback when it has no such value.
std::int32_t int_value_of(const command_line_t& cl, std::int32_t k, std::int32_t fallback) {
  std::int32_t n = fallback;
  return rounded_integer(cl, k, value_of(cl, k), n) ? n : fallback;
}

// The analysis as one record: settings, derived sizes, iteration state and the driver's locals.
struct analysis {
  std::int32_t Nsteps = 0;
  double E0 = 1.0, epsi_floor = 1e-5, conv_tol = 1e-7;
  std::string prefix;  // without leading and trailing blanks
  disturbance_layout layout;
  vartg_setup setup;  // what the state file records and must match
  vec wts;
  vartg_state st;
  vec dLdu0_old;
  double growth_now = 0.0;  // E(T)/E0 of the latest forward phase
  double lambda = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0, d = 0.0;
  // The smallest residual d3 / lambda^2 of this command, its iteration, and the iterations
  // this command has run and run since that residual.
  double best_resid = std::numeric_limits<double>::infinity();
  std::int32_t best_iteration = 0, done = 0, since_best = 0;
  std::string file(const std::string& what) const { return prefix + what; }
};

// The flags the time steppers read, cleared when the analysis ends in any way.
void finish(const std::string& why) {
  if (!why.empty()) say(why);
  vartg_checkpoints.vartg_active = false;
  vartg_checkpoints.vartg_recompute = false;
}

// The analysis cannot go on: the flags cleared, then why (already printed when empty) and the
// line that it stopped with no result.
[[noreturn]] void stop_vartg(const std::string& why = {}) {
  finish("");
  STOP_ANALYSIS("vartg", why);
}

// The restart and Tecplot files of field 0 with their two lines. A restart file is what a
// later run takes up: one that cannot be written stops the analysis.
void field_files(const analysis& a, const std::string& restart_line, const std::string& restart,
                 const std::string& tecplot_line, const std::string& tecplot) {
  say(RULE);
  say(restart_line + in_quotes(a.file(restart)) + "...");
  if (!TRY_SAVE_NEW(a.file(restart), false, 0, false)) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    stop_vartg();
  }
  say(tecplot_line + in_quotes(a.file(tecplot)) + "...");
  TEC_BIN(0, a.file(tecplot), false, false, false, "", TEC_DEFAULT_VARS, 0.0);
}

// Levels 1 and 2 of every held variable := level 0.
void flat_history() {
  flow_fields_t& f = flow_fields;
  const disturbance_layout l = DISTURBANCE_LAYOUT();
  for (auto* c : {&f.u, &f.v}) (*c)[1] = (*c)[2] = (*c)[0];
  if (l.has_w) f.w[1] = f.w[2] = f.w[0];
  if (l.has_s) f.s[1] = f.s[2] = f.s[0];
}

// Every stepping call of the analysis runs in full: a stopping criterion met in one interval
// must not cut the phases that follow it short. A call the stepper refused (it said why)
// leaves the phase without its steps: the analysis stops.
void run_steps(std::int32_t nsteps, bool forward) {
  stepping_state.keep_stepping = true;
  EXECUTE_TIMESTEPPING(nsteps, forward);
  if (stepping_state.step_refused) stop_vartg();
}

}  // namespace

void VARTG_FORWARD_PHASE(std::int32_t iteration) {
  say("     ---------- Iteration " + fmt_i(iteration) + ": Forward phase ----------");
  stepping_state.history_reset = true;
  const vartg_checkpoints_t& vc = vartg_checkpoints;
  for (size_t k = 0; k < vc.chk_steps.size(); ++k) {
    VARTG_SNAPSHOT_STORE(static_cast<std::int32_t>(k + 1));
    run_steps(vc.chk_steps[k], true);
  }
}

// From the state at T (the adjoint's terminal condition) back to t = 0, interval by interval:
// each interval's forward solution is recomputed from its checkpoint into the per-step store
// while the adjoint levels wait aside, then the adjoint steps back through it.
void VARTG_ADJOINT_PHASE(std::int32_t iteration) {
  say("     ---------- Iteration " + fmt_i(iteration) + ": Adjoint phase ----------");
  stepping_state.history_reset = true;
  vartg_checkpoints_t& vc = vartg_checkpoints;
  flow_fields_t& f = flow_fields;
  const disturbance_layout l = DISTURBANCE_LAYOUT();
  std::array<std::array<vec, 4>*, 4> held = {&f.u, &f.v, l.has_w ? &f.w : nullptr, l.has_s ? &f.s : nullptr};
  std::array<std::array<vec, 3>, 4> aside;
  for (std::int32_t k = static_cast<std::int32_t>(vc.chk_steps.size()); k >= 1; --k) {
    const std::int32_t steps = vc.chk_steps[uz(k - 1)];
    stepping_state.t -= static_cast<double>(steps) * run_settings.dt;
    for (size_t c = 0; c < held.size(); ++c)
      if (held[c] != nullptr)
        for (size_t level = 0; level < 3; ++level) aside[c][level] = (*held[c])[level];
    VARTG_SNAPSHOT_RECALL(k);
    vc.vartg_recompute = true;
    vc.vartg_step = 1;
    run_steps(steps, true);
    vc.vartg_recompute = false;
    for (size_t c = 0; c < held.size(); ++c)
      if (held[c] != nullptr)
        for (size_t level = 0; level < 3; ++level) (*held[c])[level].swap(aside[c][level]);
    vc.vartg_step = steps;
    run_steps(steps, false);
  }
}

namespace {

double ip(const analysis& a, const vec& x, const vec& y) { return INT_EIGVEC_BY_EIGVEC(a.layout.n, x, y, a.wts); }

std::string triple(double x, double y, double z, int digits) {
  return fmt_g0(x, digits) + ", " + fmt_g0(y, digits) + ", " + fmt_g0(z, digits) + ")";
}

bool accepted(const analysis& a) {
  return a.growth_now >= a.st.growth_prev || a.st.iteration < 2 || a.st.epsi <= a.epsi_floor;
}

// lambda from the energy constraint, the gradient, u0_next and the under-relaxation. False
// when lambda is zero or not finite: the update cannot be formed.
bool update(analysis& a) {
  vartg_state& s = a.st;
  const double uu = ip(a, s.u0, s.u0), uv = ip(a, s.u0, s.v0), vv = ip(a, s.v0, s.v0);
  say("     (<u_0.u_0>, <u_0.v_0>, <v_0.v_0>) = (" + triple(uu, uv, vv, 10));
  const double qa = 2.0 * a.E0 * (s.epsi - 2.0), qb = (2.0 - 2.0 * s.epsi) * uv, qc = s.epsi * vv;
  say("     Quad. formula coeffs. (a, b, c) = (" + triple(qa, qb, qc, 7));
  const double root = std::sqrt(qb * qb - 4.0 * qa * qc);
  const double l1 = (-qb - root) / (2.0 * qa), l2 = (-qb + root) / (2.0 * qa);
  a.lambda = std::max(l1, l2);
  say("     (lambda_1, lambda_2) = (" + fmt_g0(l1, 10) + ", " + fmt_g0(l2, 10) + ")");
  say("     Setting lambda = " + fmt_g0(a.lambda, 15));
  if (!(a.lambda != 0.0) || !std::isfinite(a.lambda)) return false;
  const double step = s.epsi / a.lambda;
  for (size_t i = 0; i < s.u0.size(); ++i) {
    s.dLdu0[i] = s.v0[i] - a.lambda * s.u0[i];
    s.u0_next[i] = s.u0[i] + step * s.dLdu0[i];
  }
  if (!accepted(a)) return true;
  a.d1 = ip(a, a.dLdu0_old, s.dLdu0);
  a.d2 = ip(a, a.dLdu0_old, a.dLdu0_old);
  a.d3 = ip(a, s.dLdu0, s.dLdu0);
  say("     (d1, d2, d3) = (" + triple(a.d1, a.d2, a.d3, 7));
  if (a.d3 > 4.0 * a.d2) {
    s.epsi = std::max(a.epsi_floor, 0.5 * s.epsi);
  } else {
    a.d = a.d1 / std::sqrt(a.d3 * a.d2);
    if (a.d < -0.5)
      s.epsi = std::max(a.epsi_floor, 0.5 * s.epsi);
    else if (a.d > 0.95)
      s.epsi = std::min(1.0, 2.0 * s.epsi);
  }
  const double l2sq = a.lambda * a.lambda;
  say("     d = " + fmt_g0(a.d, 10) + " --> new epsi = " + fmt_g0(s.epsi, 10));
  say("     Residual <(dL/du0)^2>/lambda^2 = " + fmt_g0(a.d3 / l2sq, 15));
  say("     Residual |<(dL/du0)^2>-<(dL/du0_old)^2>|/lambda^2 = " + fmt_g0(std::fabs(a.d3 - a.d2) / l2sq, 15));
  return true;
}

const std::string HEADER_NAMES =
    pad_left("epsi", 15) + pad_left("E(T)/E(0)", 25) + pad_left("lambda", 25) + " <(dL/du0)^2>/lambda^2";

void table_row(const analysis& a) {
  const std::string name = a.file("growth_and_residual.dat");
  const vartg_state& s = a.st;
  const std::string row = fmt_i(s.iteration, 10) + fmt_g(s.epsi, 15, 5, 4) + fmt_g(s.growth, 25, 15, 4) +
                          fmt_g(a.lambda, 25, 15, 4) + fmt_g(a.d3 / (a.lambda * a.lambda), 22, 12, 4);
  say(RULE);
  say("     Writing growth estimate and iteration residual to text file " + in_quotes(name) + "...");
  say("       Iteration" + HEADER_NAMES);
  say("       " + row);
  if (process_info.rank != 0) return;
  table_file t;
  open_table(t, name, pad_left(" iteration" + HEADER_NAMES, 98));
  table_line(t, row);
  close_table(t);
}

bool converged(const analysis& a) {
  const double l2sq = a.lambda * a.lambda;
  const vartg_state& s = a.st;
  return a.d3 / l2sq < a.conv_tol && std::fabs(a.d3 - a.d2) / l2sq < a.conv_tol && s.iteration >= 2 &&
         std::fabs(s.growth - s.growth_prev) / s.growth < a.conv_tol;
}

void settings_report(const analysis& a, std::int32_t nchk, std::int32_t tol_exp, double epsi0) {
  const auto num = [](double x) { return trim_trailing(NUM_TO_STR_NO_TRAILING_ZEROES(x, 10)); };
  const double dt = run_settings.dt;
  PUT_TEXT_IN_BOX("Variational transient growth analysis");
  say("     * Output filename prefix: " + in_quotes(a.prefix));
  say("     * Number of time steps in forward and adjoint phases = " + fmt_i(a.Nsteps));
  say("     * Number of snapshots recorded during forward phase = " + fmt_i(nchk));
  say("     * Current time step = " + num(dt));
  say("     * Time interval = " + num(dt * a.Nsteps));
  say("     * Convergence tolerance = 1e" + fmt_i(tol_exp));
  say("     * Target initial kinetic energy E_0 = " + num(a.E0));
  say("     * Initial under-relaxation factor, epsi = " + num(epsi0));
  say("     * Under-relaxation factor floor, floor(epsi) = " + num(a.epsi_floor));
}

// The start: the state file when it holds a state of this set-up, otherwise the flow.
void start(analysis& a) {
  bool found = false;
  const std::string state_file = vartg_state_file_name(a.prefix);
  LOAD_VARTG(a.prefix, a.setup, a.st, found);
  vartg_state& s = a.st;
  if (found) {
    say("     First cycle (with loaded restart file)");
    say("       (<u0.u0>, <dL/du0.dL/du0>, <v0.v0>) = (" + fmt_g0(ip(a, s.u0, s.u0), 10) + ", " +
         fmt_g0(ip(a, s.u0_next, s.u0_next), 10) + ", " + fmt_g0(ip(a, s.dLdu0, s.dLdu0), 10) + ", " +
         fmt_g0(ip(a, s.v0, s.v0), 10) + ")");
    UNPACK_DISTURBANCE(s.u0_next, false);
    return;
  }
  std::error_code ec;
  if (!std::filesystem::exists(state_file, ec))
    say("     No restart file found.");
  else
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);  // a state file it could not take up (said why)
  PACK_DISTURBANCE(s.u0_next);
}

// The end of an analysis that has not converged in the iterations it may take: the line with
// the smallest residual reached; the files of the last iteration hold its current guess, and
// its state file lets a later command go on.
void not_converged(const analysis& a, const std::string& why) {
  const std::string best = std::isfinite(a.best_resid)
                               ? "the smallest residual <(dL/du0)^2>/lambda^2 reached was " + fmt_g0(a.best_resid, 15) +
                                     " (iteration " + fmt_i(a.best_iteration) + ")"
                               : "no residual <(dL/du0)^2>/lambda^2 was a finite number";
  say("");
  say("     VARTG did not converge: " + why + "; " + best + ".");
  say("");
  finish("");
}

}  // namespace

void DRIVER_VARTG(std::int32_t Nsteps, std::int32_t tol_exp, const std::string& prefix, double E0, double epsi0,
                  double epsi_floor) {
  analysis a;
  a.Nsteps = Nsteps;
  a.E0 = E0;
  a.epsi_floor = epsi_floor;
  a.prefix = trim(prefix);
  const std::int32_t nchk = VARTG_CHECKPOINT_COUNT(Nsteps);
  settings_report(a, nchk, tol_exp, epsi0);
  a.conv_tol = std::pow(10.0, static_cast<double>(tol_exp));
  vartg_checkpoints.vartg_active = true;
  VARTG_SNAPSHOT_INIT(nchk, Nsteps);
  vartg_state& s = a.st;
  s.iteration = 0;
  s.epsi = epsi0;
  s.growth = s.growth_prev = std::numeric_limits<double>::max();
  a.layout = DISTURBANCE_LAYOUT();
  a.setup = VARTG_SETUP(Nsteps, E0, a.layout);
  a.wts = VARTG_QUADRATURE_WEIGHTS();
  say("     Eigenvector length n = " + fmt_i(a.layout.n));
  for (vec* v : {&s.u0, &s.u0_next, &s.dLdu0, &s.v0, &a.dLdu0_old}) v->assign(uz(a.layout.n), 0.0);
  start(a);

  for (;;) {
    field_files(a, "     Saving current fwd. soln. \"u\" at t = 0 to restart file ", "save_u0.dat",
                "     Saving current fwd. soln. \"u\" at t = 0 to Tecplot file ", "tecp_u0.plt");
    const double ek = GET_PERT_EK(a.wts);
    if (!(ek > 0.0) || !std::isfinite(ek)) {
      finish("     Error: The disturbance field has no kinetic energy and cannot be normalised to E_0. "
             "VARTG analysis ended...");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
      return;
    }
    const double factor = std::sqrt(E0 / ek);
    for (double& x : s.u0_next) x *= factor;
    UNPACK_DISTURBANCE(s.u0_next, true);
    say("     Disturbance field kinetic energy " + fmt_g0(ek, 15) + " normalised to " + fmt_g0(GET_PERT_EK(a.wts), 15) +
         ".");
    if (!SAVE_VARTG(a.prefix, a.setup, s)) {
      COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
      stop_vartg();
    }
    s.iteration += 1;

    VARTG_FORWARD_PHASE(s.iteration);
    s.growth_prev = s.growth;
    a.growth_now = GET_PERT_EK(a.wts) / E0;
    if (accepted(a)) {
      s.growth = a.growth_now;
      field_files(a, "     Saving current fwd. soln. \"u\" at t = T to restart file ", "save_uT.dat",
                  "     Saving current fwd. soln. \"u\" at t = T to Tecplot file ", "tecp_uT.plt");
      flat_history();
      VARTG_ADJOINT_PHASE(s.iteration);
      field_files(a, "     Saving current adjoint soln. \"v\" at t = 0 to restart file ", "save_v0.dat",
                  "     Saving current adjoint sol. \"v\" at t = 0 to Tecplot file ", "tecp_v0.plt");
      PACK_DISTURBANCE(s.v0);
      s.u0 = s.u0_next;
      a.dLdu0_old = s.dLdu0;
    } else {
      s.epsi = std::max(epsi_floor, 0.25 * s.epsi);
      stepping_state.t -= run_settings.dt * static_cast<double>(Nsteps);
    }
    if (!update(a)) {
      finish("     Error: The Lagrange multiplier lambda is zero (the adjoint field vanishes): no update can be "
             "made. VARTG analysis ended...");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
      return;
    }
    UNPACK_DISTURBANCE(s.u0_next, true);
    table_row(a);
    field_files(a, "     Saving current guess of optimal field to restart file ", "save_opt.dat",
                "     Saving current guess of optimal field to Tecplot binary file ", "tecp_opt.plt");
    if (converged(a)) {
      say("");
      say("     ==========   Iteration converged   ==========");
      say("");
      finish("");
      return;
    }
    const double resid = a.d3 / (a.lambda * a.lambda);
    a.since_best += 1;
    if (resid < a.best_resid) {
      a.best_resid = resid;
      a.best_iteration = s.iteration;
      a.since_best = 0;
    }
    a.done += 1;
    if (a.since_best >= VARTG_STALL_ITERATIONS) {
      not_converged(a, "the residual has not fallen below its smallest value in " + fmt_i(VARTG_STALL_ITERATIONS) +
                           " iterations");
      return;
    }
    if (a.done >= VARTG_MAX_ITERATIONS) {
      not_converged(a, "it has run the " + fmt_i(VARTG_MAX_ITERATIONS) + " iterations one command may take");
      return;
    }
  }
}

bool VARTG_OPTIONS(const command_line_t& cl, vartg_settings& o) {
  o = vartg_settings{};
  // A value that does not evaluate is taken as no number: the bounds below put the default in
  // its place. An option as the last token has no value: it is treated as absent.
  const auto real = [](std::string_view name, double& x) {
    return command_option{name, 1, [&x](const command_line_t& c, std::int32_t& at) {
                            x = value_of(c, at);
                            return true;
                          }};
  };
  const auto integer = [](std::string_view name, std::int32_t& n) {
    return command_option{name, 1, [&n](const command_line_t& c, std::int32_t& at) {
                            n = int_value_of(c, at, 0);
                            return true;
                          }};
  };
  // "-e" itself takes the energy; any longer "-e..." other than -efi and -efl is passed over
  // alone, with the warning of a token that names no option.
  const auto energy = [&o](const command_line_t& c, std::int32_t& at) {
    if (token_text(c, at - 1).size() == 2)
      o.E0 = value_of(c, at++);
    else
      warn_passed_over(c, at - 1);
    return true;
  };
  if (!read_options(cl,
                    {file_option("p", o.prefix),
                     real("efi", o.epsi0),
                     real("efl", o.epsi_floor),
                     {"e", 1, energy, false, true},
                     integer("n", o.Nsteps),
                     integer("t", o.tol_exp)},
                    {.missing = missing_value::refuse_partial}))
    return false;
  const vartg_settings d;
  if (trim(o.prefix).empty()) o.prefix = d.prefix;
  if (o.tol_exp >= 0) o.tol_exp = d.tol_exp;
  if (o.Nsteps <= 0) o.Nsteps = d.Nsteps;
  if (!(o.E0 > 0.0)) o.E0 = d.E0;
  if (!(o.epsi0 > 0.0 && o.epsi0 <= 1.0)) o.epsi0 = d.epsi0;
  if (!(o.epsi_floor > 0.0 && o.epsi_floor <= 1.0)) o.epsi_floor = d.epsi_floor;
  return true;
}

void DO_VARTG(const command_line_t& cl) {
  const std::string refusal = vartg_refusal();
  if (!refusal.empty()) {
    say(refusal);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  vartg_settings o;
  if (!VARTG_OPTIONS(cl, o)) return;
  DRIVER_VARTG(o.Nsteps, o.tol_exp, o.prefix, o.E0, o.epsi0, o.epsi_floor);
}

}  // namespace trelk

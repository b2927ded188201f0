// The drivers of the linear analyses: the box of settings, then for ever a solver step and the
// integration of the perturbation fields over T = Nsteps dt, so that the solver sees the
// operator A (lsa, svd; A^+ for lsa -adjoint) or the forward-adjoint operator A^+ A (tg: T
// forwards, then T backwards with the adjoint equations, over the same base flow: a
// reconstructed base is reset before each phase to the history that direction needs). The
// solver ends the run once it has written its results. An integration the stepper refuses
// ends the analysis with no result.
#include <initializer_list>
#include <string>
#include <utility>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "stability/arnoldi/arnoldi_stab.hpp"
#include "stability/krylov/krylov_eigs.hpp"
#include "stability/stability_analyses.hpp"
#include "stability/watch/solver_watch.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

namespace {

enum class driver { lsa, svd, tg };

bool root() { return process_info.rank == 0; }

std::string real_text(double x) { return NUM_TO_STR_NO_TRAILING_ZEROES(x, 10); }

void say_method(const stability_options& o) {
  if (o.arpack)
    say("     * Using ARPACK's Implicitly restarted Arnoldi method");
  else if (o.mass_precond)
    say("     * Using Barkley et al.'s (2008) Krylov subspace method (with mass matrix preconditioner)");
  else
    say("     * Using Barkley et al.'s (2008) Krylov subspace method");
}

void settings_box(driver d, const stability_options& o, double T) {
  if (!root()) return;
  PUT_TEXT_IN_BOX(d == driver::lsa   ? "Linear operator eigenmode solver"
                  : d == driver::svd ? "SVD transient growth solver"
                                     : "Transient growth eigenmode solver");
  if (d != driver::svd) say_method(o);
  say("     * Output filename prefix: \"" + trim(o.prefix) + "\"");
  say("     * Number of steps = " + fmt_i(o.Nsteps));
  say("     * Current time step = " + real_text(run_settings.dt));
  say((d == driver::lsa   ? "     * Linear stability analysis time interval = "
       : d == driver::svd ? "     * Linear operator time interval = "
                          : "     * Transient growth time horizon \"tau\" = ") +
      real_text(T));
  say("     * Number of leading eigenvalues sought = " + fmt_i(o.nev));
  say((d == driver::lsa ? "     * Maximum size of Krylov subspace / number of Arnoldi basis vectors = "
                        : "     * Maximum number of Arnoldi basis vectors = ") +
      fmt_i(o.ncv));
  if (d == driver::tg)
    say("     * The convergence tolerance is 1e" + fmt_i(o.tol_exp) + ".");
  else
    say("     * Convergence tolerance = 1e" + fmt_i(o.tol_exp));
  if (d == driver::lsa && o.adjoint) say("                 *** Using the adjoint linearised equations. ***");
}

double interval_of(const stability_options& o) { return static_cast<double>(o.Nsteps) * run_settings.dt; }

// The step of the solver the options chose.
void solver_step(const stability_options& o, double T, bool& first_call) {
  if (o.arpack)
    ARNOLDI_ITER(T, o.tol_exp, o.nev, o.ncv, o.prefix, first_call);
  else if (o.deflate)
    BARKLEY_EIGS_DEFLATE(o.nev, o.ncv, T, o.tol_exp, o.prefix, first_call);
  else
    BARKLEY_EIGS(o.nev, o.ncv, T, o.tol_exp, o.prefix, o.mass_precond, first_call);
}

void integrate(std::int32_t nsteps, bool forward, bool history_reset) {
  stepping_state_t& st = stepping_state;
  st.history_reset = history_reset;
  st.keep_stepping = true;
  EXECUTE_TIMESTEPPING(nsteps, forward);
}

// Levels of a reconstructed base flow at their offsets from recon_t0: the velocity at every
// level while it is reconstructed, then the scalar while it is.
void reset_reconstructed_base(std::initializer_list<std::pair<std::size_t, double>> levels) {
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  if (rs.recon_velocity_on)
    for (const auto& [level, tau] : levels) RECON_BASE_LEVEL(level, tau, true, false, false);
  if (rs.recon_scalar_on)
    for (const auto& [level, tau] : levels) RECON_BASE_LEVEL(level, tau, false, true, false);
}

}  // namespace

void DRIVER_LSA(const stability_options& o, bool& first_call) {
  const double T = interval_of(o);
  SET_ANALYSIS_WORD("lsa");
  settings_box(driver::lsa, o, T);
  for (;;) {
    solver_step(o, T, first_call);
    // The Krylov solvers leave a consistent history in the field; an Arnoldi vector has none.
    integrate(o.Nsteps, !o.adjoint, o.arpack);
    STOP_IF_STEP_REFUSED();
  }
}

void DRIVER_SVD(const stability_options& o, bool& first_call) {
  const double T = interval_of(o);
  svd_settings.svd_T = T;
  stability_options arnoldi = o;
  arnoldi.arpack = true;
  SET_ANALYSIS_WORD("svd");
  settings_box(driver::svd, arnoldi, T);
  for (;;) {
    solver_step(arnoldi, T, first_call);
    integrate(o.Nsteps, true, true);
    STOP_IF_STEP_REFUSED();
  }
}

void DRIVER_TG(const stability_options& o, bool& first_call) {
  const double T = interval_of(o);
  const double dt = run_settings.dt;
  SET_ANALYSIS_WORD("tg");
  settings_box(driver::tg, o, T);
  for (;;) {
    solver_step(o, T, first_call);
    const std::string n = fmt_i(o.Nsteps);
    if (root()) say("     -----<<<<< Forward phase: " + n + " steps solving the linearised Navier-Stokes equations >>>>>-----");
    // Forwards the older levels lie in the past.
    double t = stepping_state.t, t0 = reconvel_snapshots.recon_t0;
    reset_reconstructed_base({{0, t - t0}, {1, t - (t0 + dt)}, {2, t - t0 - 2.0 * dt}});
    integrate(o.Nsteps, true, true);
    STOP_IF_STEP_REFUSED();
    if (root()) say("     -----<<<<< Adjoint phase: " + n + " steps solving the adjoint equations backwards in time >>>>>-----");
    // Backwards they lie in the future. The forward phase may have met the stopping
    // criterion: the adjoint phase is integrated all the same, or the solver would be given
    // the forward operator alone.
    t = stepping_state.t;
    reset_reconstructed_base({{1, t - t0 + dt}, {2, t - t0 + 2.0 * dt}});
    integrate(o.Nsteps, false, true);
    // A refused adjoint phase would leave the solver the forward operator alone.
    STOP_IF_STEP_REFUSED();
  }
}

}  // namespace trelk

// The state of time integration shared by the steppers, the implicit solves and the
// commands: the time, whether the solver is initialised, the stepping control flags, the
// orders of perturbation steps while their history is rebuilt, and the solve timers.
#pragma once
#include <cstdint>

namespace trelk {

struct stepping_state_t {
  double t = 0.0;
  // The time after steps is t_anchor + anchor_steps * anchor_dt (anchor_steps signed by the
  // direction), not a sum of steps, so that a dt that is not exact in binary (0.01) adds no
  // rounding: 29000 steps of 0.01 give 290. SET_TIME anchors where t is set; the time update
  // of a step anchors anew at its own time when dt has changed or t was set by other means.
  double t_anchor = 0.0;
  double anchor_dt = 0.0;  // 0: no step since the anchor
  std::int64_t anchor_steps = 0;
  // Time steps taken, forwards or backwards, since init started the flow from rest.
  std::int64_t step_count = 0;
  // step_count when the fields were last set for stepping: a later init that sets them afresh
  // discards the steps taken since.
  std::int64_t steps_at_init = 0;
  bool solution_initialized = false;
  // Cleared by the steppers when the stopping criterion is met, set again by the step
  // command and the analysis drivers; a loop of commands replays its body only while it holds.
  bool keep_stepping = true;
  // Set by a stepper that refused its call before the first step (it printed why); cleared
  // by every stepping call. An analysis driver ends on it instead of integrating again.
  bool step_refused = false;
  // The fields were replaced: the next stepping call restarts the perturbations' history.
  bool history_reset = true;
  // Orders of the perturbation velocity and scalar in the current step, and the factors of
  // their history sums. A step whose history is being rebuilt solves with the Helmholtz
  // coefficient of its own order, so the factors are 1.
  std::int32_t pert_order_now = 0;
  std::int32_t pert_scalar_order_now = 0;
  double pert_gamma_ratio = 0.0;
  double pert_scalar_gamma_ratio = 0.0;
  // Orders of the base flow's velocity and scalar in the current step or substep; 0 outside
  // a step (the solves then use the coefficients the operators were built with).
  std::int32_t base_order_now = 0;
  std::int32_t base_scalar_order_now = 0;
  // In the substeps of the start of a history: the order of the extrapolation to the new
  // level, above the step's own order (from an estimated earlier level); 0 otherwise.
  std::int32_t start_extrapolation_order = 0;
  // Seconds spent by static condensation with timing on: building the global right-hand
  // side, the global solve and recovering the element interiors.
  double statcond_time_rhs = 0.0;
  double statcond_time_solve = 0.0;
  double statcond_time_interior = 0.0;
  std::int32_t steps_since_track = 0;  // time steps since the particles were last advanced
};
extern stepping_state_t stepping_state;

// Sets the time exactly and anchors the steps that follow there.
void SET_TIME(double t);
// The time after a step of dt forwards or backwards whose stepper reckoned it as t_new (its
// start time plus its steps times dt): the anchor's, unless dt differs from the anchor's or
// t_new from the anchor's time by more than rounding, where t_new becomes the anchor.
double TIME_AFTER_STEP(double t_new, double dt, bool forward);

}  // namespace trelk

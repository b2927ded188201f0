// The set command: a new reciprocal viscosity, time step or time from a formula, and the
// re-interpolation of the stored time levels when the time step changes, so that the history
// behind the current time is spaced by the new step.
#pragma once

namespace trelk {

// Rewrites the levels one and two steps back (_g2, _g1) of every base-flow and perturbation
// vector held here with the quadratic in time through the three stored levels, evaluated
// at -dt_new and -2 dt_new; the current level (_g3) is not changed. A missing level is
// noted and its variable skipped. From an old step that is zero or not finite no quadratic
// exists: the earlier levels then take the current values, with a note.
void INTERP_FIELDS_TO_NEW_DT(double dt_old, double dt_new);

}  // namespace trelk

// Time stepping with an asymptotic expansion: a two-dimensional base state whose velocity and
// scalar evolve by diffusion alone, and up to four expansion fields held as perturbation
// fields 1 to 4, each advanced after the fields of lower order.
#pragma once
#include <cstdint>
#include <string>

namespace trelk {

// The line that refuses an expansion stepping call with these switches and fields; empty
// when it can run.
std::string STEPEXP_REFUSAL();

// nsteps (at least 1) steps from the current t: the base (field 0) by diffusion at the full
// orders, with the fixed scalar integral and the clamps, then every held expansion field not
// frozen and not finished, in ascending order, at orders ramped while history_reset holds.
// Ends with one report line of the last step's changes, the stopping criterion on the base
// velocity change and history_reset cleared.
void TIME_STEP_ASYMP_EXPANS_2D(std::int32_t nsteps);

}  // namespace trelk

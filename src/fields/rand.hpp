// Random disturbances of the velocity: the curl of a random streamfunction for the base
// flow, independent uniform values for perturbation fields.
#pragma once
#include <cstdint>
#include <span>

namespace trelk {

// The velocity of the streamfunction psi (generic numbering x), averaged at shared nodes with
// the mass weights: n_u = M^-1 sum_e B_e dpsi_e/dy, n_v = -M^-1 sum_e B_e dpsi_e/dx, times
// 1/r (0 on the axis) in axisymmetric runs. n_u and n_v are overwritten.
void STREAMFUNCTION_VELOCITY(std::span<const double> psi, std::span<double> n_u, std::span<double> n_v);

// Adds noise of magnitude level to the velocity at the free and interior nodes of field k
// (negative: every field this process holds): to the base flow the streamfunction velocity
// scaled so that its largest magnitude is level (nothing when it is zero everywhere), to a
// perturbation field uniform values in [-level, level). Level 0 of u and v only.
void VEL_RAND_STREAMFUNCTION(double level, std::int32_t k);

}  // namespace trelk

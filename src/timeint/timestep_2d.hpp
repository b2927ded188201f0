// The two-dimensional and axisymmetric step loop: the frame of every stepping call over a
// quadrilateral mesh and the stages of the base-flow splitting step (advection and body
// forces, electric potential and rotation terms, pressure projection, viscous solves).
#pragma once
#include <cstdint>

namespace trelk {

// nsteps steps of dt forwards (forward) or backwards in time of the base flow and every
// field this process holds; then the change report line, the stopping criterion and, with
// timing on, the timing tables (also after zero steps).
void TIME_STEP_2D(std::int32_t nsteps, bool forward);

// The area through which a forced flow rate acts: over the sides of boundary bndry, the
// quadrature of the x component of the outward normal (times 2 pi r in axisymmetric runs);
// extent the same quadrature of the side length. Builds the boundary normals if needed.
void FORCEFLOW_AREA(std::int32_t bndry, double& area, double& extent);
// Whether that area is nonzero beyond rounding, so that the forcing shift is finite.
bool FORCEFLOW_AREA_USABLE(std::int32_t bndry);

// The time-independent factors of the body forces (vortex kernels, Coriolis factor) are
// built again at the next stepping call; every init calls it.
void RESET_STEP_FACTORS();

}  // namespace trelk

// The three-dimensional step loop: the frame of every stepping call over a hexahedral mesh
// and the stages of its base-flow splitting step (advection and body forces, the Lorentz
// force with its potential, the pressure projection, the viscous and scalar solves).
#pragma once
#include <cstdint>

namespace trelk {

// nsteps steps of dt forwards (forward) or backwards in time of the base flow: frozen,
// reconstructed or computed steps; then the change report line, the stopping criterion and,
// with timing on, the timing tables (also after zero steps).
void TIME_STEP_3D(std::int32_t nsteps, bool forward);

// At init on a hexahedral mesh: one warning naming the switches that this loop does not
// read (flow-rate forcing, Coriolis, rotating frame, driven vortices, over-integration, the
// divergence form, u and v held at zero, the scalar's velocity forcing); nothing when none is set.
void REPORT_UNREAD_SWITCHES_3D();

}  // namespace trelk

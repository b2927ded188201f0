// Tracer particles carried by a Fourier-mode flow: the velocity history at the last four
// tracking instants as modes, the parametric rates at the start, middle and end of the
// interval, the four-stage step in (xi, eta, z), the guided walk across element sides, and the
// particle sample table.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "fourier/sef_mode_fields.hpp"
#include "particles/sef_particle_hooks.hpp"

namespace trelk {

// Levels 0 (t - 3h, oldest) to 3 (t, newest) of u, v, w in their global numbering; the
// rates d(xi)/dt, d(eta)/dt and the modes of w at the newest level (now) and extrapolated to
// t + h/2 (mid) and t + h (end), elemental layout, one column per mode.
struct ptcl_vel_history_sef_t {
  std::array<mode_array, 4> u_hist, v_hist, w_hist;
  mode_array xi_rate_now, eta_rate_now, w_now, xi_rate_mid, eta_rate_mid, w_mid, xi_rate_end, eta_rate_end, w_end;
};
extern ptcl_vel_history_sef_t ptcl_vel_history_sef;

void ALLOCATE_VEL_FIELD_STORAGE_SEF();
void DEALLOCATE_VEL_FIELD_STORAGE_SEF();
// The 21 arrays of ptcl_vel_history_sef as spans over their storage.
sef_history_view PTCL_VEL_HISTORY_SEF_VIEW();

// One tracking step over [t, t + h]: shifts the history, waits for three levels, injects when
// due, fills the rates, moves every particle by four stages (the walk across sides for those
// that leave their element), folds z into the span once and drops those that left.
void TRACK_STEP_SEF();

// Particle p (0-based slot) walked from its stored position over the interval with the rates
// of the newest level, one straight segment per element. element 0: it left the domain. A walk
// that reaches the crossing cap stops at its last point, with a warning.
void GUIDED_SEARCH_SEF(std::size_t p, std::int32_t& element, double& xi, double& eta, double& z);

// One row of the point-sample table per particle, with its identity.
void SAVE_PTCL_SAMPLE_DATA_SEF(const std::string& file);

}  // namespace trelk

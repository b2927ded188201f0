// Passive tracer particles carried by the base flow: the tracking settings, the particle set
// and its injectors, the velocity history at the last four tracking instants, and the
// tracking step that advances every particle over one tracking interval.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelk {

// The settings, the particle set and the injectors. Particle k (0-based slot) lies in element
// ptcl_elem[k] (one-based) at the parametric point (ptcl_xi, ptcl_eta[, ptcl_zeta]); the
// first coordinate runs from side 1 (-1) to side 3 (+1) and goes with the eta factors of the
// geometry, the second from side 4 to side 2 with the xi factors. The particle vectors hold
// exactly n_ptcls entries (ptcl_zeta only in three dimensions); the injector vectors hold at
// least n_injectors.
struct ptcl_tracking_state_t {
  bool tracking_active = false;       // set by "track seed" and "track inject", never cleared
  std::int32_t steps_per_track = 10;  // computation steps between two tracking steps, at least 1
  std::int32_t inject_steps = 5;      // tracking steps between two injections
  std::int32_t tracks_since_injection = 0;
  bool injection_active = false;  // injectors are present
  std::int64_t n_ptcls = 0;       // particles in the domain
  std::vector<double> ptcl_xi, ptcl_eta, ptcl_zeta;
  std::vector<std::int32_t> ptcl_elem, ptcl_ID;
  std::int32_t n_injectors = 0;
  std::vector<double> inj_xi, inj_eta, inj_zeta;  // inj_zeta: in 2-D the third number read
  std::vector<std::int32_t> inj_elem;
  std::int32_t vel_levels_stored = 0;  // history levels held so far (0..3); particles move at 3
  double ptcl_schmidt = 0.0;           // Schmidt number of the random walk, never negative
  bool ptcl_diffusion_on = false;
  std::int32_t ptcl_save_seq = 1;  // next sequence numbers of "track save -s" and "track tecp -s"
  std::int32_t ptcl_tecp_seq = 1;
};
extern ptcl_tracking_state_t ptcl_tracking_state;

// The element across one side and, in 2-D, how a point of the side reads in it: code m gives
// the neighbour's coordinate as the old coordinate |m|, negated for m < 0.
struct side_link {
  std::int32_t nbr_elem = 0;  // 0: a side of the domain boundary
  std::array<std::int32_t, 3> coord_map{};
};

// The base-flow velocity at the four latest tracking instants (level 0 the oldest, t - 3h;
// level 3 the newest, t) in each component's global numbering; the parametric velocities at
// every elemental node at the start, middle and end of the interval (the zeta ones zero in
// 2-D); the temporal weights; the side adjacency, element e's side s at (e-1)*nsides + s-1.
struct ptcl_vel_history_t {
  bool exists = false;  // the history and stage vectors have been created
  std::array<std::vector<double>, 4> u_hist, v_hist, w_hist;
  std::vector<double> vxi_start, veta_start, vzeta_start, vxi_mid, veta_mid, vzeta_mid, vxi_end, veta_end, vzeta_end;
  std::array<double, 4> time_nodes{}, time_wt_mid{}, time_wt_end{};
  std::int32_t nsides = 0;  // 4 or 6 once the adjacency is built
  std::vector<side_link> side_adj;
};
extern ptcl_vel_history_t ptcl_vel_history;

// Prepares tracking for the current mesh and time step: fresh zeroed history and stage
// vectors (an empty line), the side adjacency, the temporal weights; with injection active
// the next moving step injects. The history is empty again, so vel_levels_stored restarts.
void TRACK_PARTICLES_INIT();
// Releases and re-creates the history and stage vectors at the run's sizes (history zero),
// then writes an empty line; changes no counter.
void ALLOCATE_VEL_FIELD_STORAGE();
void DEALLOCATE_VEL_FIELD_STORAGE();
void ALLOCATE_VEL_FIELD_STORAGE_SE();

// The cubic Lagrange weights of the history levels at times -3h, -2h, -h, 0, evaluated at
// h/2 and h, h = dt * steps_per_track: (-5, 21, -35, 35)/16 and (-1, 4, -6, 4).
void BUILD_TEMPORAL_INTERP_COEFFS();

// One tracking step over [t, t + h]: shifts the history, waits until four levels are held,
// injects when due, fills the stage velocities, applies the random walk and advances every
// particle by fourth-order Runge-Kutta (or the guided search across sides), dropping those
// that leave the domain.
void TRACK_STEP_SE();

// The classical fourth-order Runge-Kutta step over h of the first dims coordinates of a
// particle at P0 in its element, the rates of instant s (0 the start, 1 the middle, 2 the end
// of the interval) at a point given by rate(s, point):
//   P1 = P0 + h/2 k1, P2 = P0 + h/2 k2, P3 = P0 + h k3, P = P0 + h/6 (k1 + 2 k2 + 2 k3 + k4).
// False as soon as a stage point or the result is not inside(point): the guided search then
// moves the particle from P0. Serves the tracking steps of every geometry.
template <class Rate, class Inside>
bool RK4_IN_ELEMENT(const std::array<double, 3>& P0, double h, std::size_t dims, Rate&& rate, Inside&& inside,
                    std::array<double, 3>& P) {
  const auto stage = [&](double by, const std::array<double, 3>& k) {
    std::array<double, 3> q = P0;
    for (std::size_t a = 0; a < dims; ++a) q[a] += by * k[a];
    return q;
  };
  const std::array<double, 3> k1 = rate(0, P0), P1 = stage(0.5 * h, k1);
  if (!inside(P1)) return false;
  const std::array<double, 3> k2 = rate(1, P1), P2 = stage(0.5 * h, k2);
  if (!inside(P2)) return false;
  const std::array<double, 3> k3 = rate(1, P2), P3 = stage(h, k3);
  if (!inside(P3)) return false;
  const std::array<double, 3> k4 = rate(2, P3);
  P = P0;
  for (std::size_t a = 0; a < dims; ++a) P[a] += (h / 3.0) * (0.5 * (k1[a] + k4[a]) + k2[a] + k3[a]);
  return inside(P);
}

}  // namespace trelk

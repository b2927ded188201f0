// Contents: the records; the history and stage storage; the initialisation; the temporal
// weights; the tracking step (history shift and wait, injection, stage velocities, random
// walk, Runge-Kutta advance, packing of the survivors).
#include "particles/ptcl_tracking.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/interpolation.hpp"
#include "numerics/quadrature.hpp"
#include "numerics/random.hpp"
#include "particles/ptcl_search.hpp"
#include "particles/sef_particle_hooks.hpp"
#include "state/run_settings.hpp"

namespace trelk {

ptcl_tracking_state_t ptcl_tracking_state;
ptcl_vel_history_t ptcl_vel_history;

namespace {

void talk(const std::string& line) {
  if (process_info.rank == 0) say(line);
}

std::array<std::vector<double>*, 9> stage_arrays(ptcl_vel_history_t& h) {
  return {&h.vxi_start, &h.veta_start, &h.vzeta_start, &h.vxi_mid,  &h.veta_mid,
          &h.vzeta_mid, &h.vxi_end,    &h.veta_end,    &h.vzeta_end};
}

// Scratch of one tracking step, kept between calls only so that a step allocates nothing
// once the particle count has settled.
struct step_scratch {
  std::vector<double> w, dx, dy, dz;
  std::vector<double> xi, eta, zeta;
};
step_scratch scratch;

// Particle slot k takes the place of slot j < k (its element, coordinates and identity).
void move_slot(ptcl_tracking_state_t& st, std::size_t k, std::size_t j, bool three_d) {
  st.ptcl_elem[j] = st.ptcl_elem[k];
  st.ptcl_ID[j] = st.ptcl_ID[k];
  st.ptcl_xi[j] = st.ptcl_xi[k];
  st.ptcl_eta[j] = st.ptcl_eta[k];
  if (three_d) st.ptcl_zeta[j] = st.ptcl_zeta[k];
}

void resize_particles(ptcl_tracking_state_t& st, std::int64_t n, bool three_d) {
  st.ptcl_elem.resize(uz(n));
  st.ptcl_ID.resize(uz(n));
  st.ptcl_xi.resize(uz(n));
  st.ptcl_eta.resize(uz(n));
  st.ptcl_zeta.resize(three_d ? uz(n) : 0);
  st.n_ptcls = n;
}

// Appends one particle at every injector, numbered on from the largest identity present.
void inject(ptcl_tracking_state_t& st, bool three_d) {
  const std::int64_t n = st.n_ptcls;
  std::int32_t top = 0;
  for (std::int64_t k = 0; k < n; ++k) top = std::max(top, st.ptcl_ID[uz(k)]);
  resize_particles(st, n + st.n_injectors, three_d);
  for (std::int32_t k = 0; k < st.n_injectors; ++k) {
    const std::size_t j = uz(n + k);
    st.ptcl_elem[j] = st.inj_elem[uz(k)];
    st.ptcl_xi[j] = st.inj_xi[uz(k)];
    st.ptcl_eta[j] = st.inj_eta[uz(k)];
    if (three_d) st.ptcl_zeta[j] = st.inj_zeta[uz(k)];
    st.ptcl_ID[j] = (n < 1 ? 0 : top) + k + 1;
  }
}

// Stage velocities at every elemental node: the newest level at t, the cubic extrapolations
// to t + h/2 and t + h, each turned into parametric rates
//   d(xi)/dt = detadx u + detady v [+ detadz w],  d(eta)/dt = dxidx u + dxidy v [+ dxidz w],
//   d(zeta)/dt = dzetadx u + dzetady v + dzetadz w.
void fill_stage_velocities(ptcl_vel_history_t& h, bool three_d) {
  const geometry_t& g = geometry;
  const var_numbering_t& vn = var_numbering;
  const std::int64_t ne = mesh_data.Nelemental;
  const std::array<double, 4> c0{0.0, 0.0, 0.0, 1.0}, &c1 = h.time_wt_mid, &c2 = h.time_wt_end;
  const std::array<const std::array<double, 4>*, 3> weights{&c0, &c1, &c2};
  std::array<const double*, 4> U{}, V{}, W{};
  for (std::size_t l = 0; l < 4; ++l) {
    U[l] = h.u_hist[l].data();
    V[l] = h.v_hist[l].data();
    W[l] = three_d ? h.w_hist[l].data() : nullptr;
  }
  double* const out[3][3] = {{h.vxi_start.data(), h.veta_start.data(), h.vzeta_start.data()},
                             {h.vxi_mid.data(), h.veta_mid.data(), h.vzeta_mid.data()},
                             {h.vxi_end.data(), h.veta_end.data(), h.vzeta_end.data()}};
  const std::int32_t *gmu = vn.u.gmap.data(), *gmv = vn.v.gmap.data(), *gmw = three_d ? vn.w.gmap.data() : nullptr;
  for (std::int64_t jj = 0; jj < ne; ++jj) {
    const std::size_t j = uz(jj);
    const std::size_t gu = uz(gmu[j] - 1), gv = uz(gmv[j] - 1), gw = three_d ? uz(gmw[j] - 1) : 0;
    std::array<double, 4> u{}, v{}, w{};
    for (std::size_t l = 0; l < 4; ++l) {
      u[l] = U[l][gu];
      v[l] = V[l][gv];
      w[l] = three_d ? W[l][gw] : 0.0;
    }
    for (std::size_t s = 0; s < 3; ++s) {
      const std::array<double, 4>& c = *weights[s];
      double q0 = 0.0, q1 = 0.0, q2 = 0.0;
      for (std::size_t l = 0; l < 4; ++l) {
        q0 += c[l] * u[l];
        q1 += c[l] * v[l];
        q2 += c[l] * w[l];
      }
      if (three_d) {
        out[s][0][j] = g.detadx[j] * q0 + g.detady[j] * q1 + g.detadz[j] * q2;
        out[s][1][j] = g.dxidx[j] * q0 + g.dxidy[j] * q1 + g.dxidz[j] * q2;
        out[s][2][j] = g.dzetadx[j] * q0 + g.dzetady[j] * q1 + g.dzetadz[j] * q2;
      } else {
        out[s][0][j] = g.detadx[j] * q0 + g.detady[j] * q1;
        out[s][1][j] = g.dxidx[j] * q0 + g.dxidy[j] * q1;
        out[s][2][j] = 0.0;
      }
    }
  }
}

// The random walk over h: physical displacements of standard deviation
// sigma = sqrt(2 h / (Sc RKV)) per component, turned into parametric ones with the inverse
// factors at the particle. A particle pushed out of its element is located anew; one that
// lands outside the mesh is removed, the next particle taking its slot and its deviates. In
// axisymmetric runs a step across the axis is reflected onto r > 0.
void random_walk(ptcl_tracking_state_t& st, bool three_d) {
  const run_settings_t& rs = run_settings;
  const geometry_t& g = geometry;
  const std::int64_t n0 = st.n_ptcls, npe = mesh_data.npe;
  const double sigma = std::sqrt(2.0 * st.steps_per_track * rs.dt / (st.ptcl_schmidt * rs.RKV));
  step_scratch& s = scratch;
  s.dx.resize(uz(n0));
  s.dy.resize(uz(n0));
  s.dz.resize(three_d ? uz(n0) : 0);
  RANDN_DP_VECTOR(s.dx);
  RANDN_DP_VECTOR(s.dy);
  if (three_d) RANDN_DP_VECTOR(s.dz);
  std::size_t kept = 0;
  for (std::size_t r = 0; r < uz(n0); ++r) {
    // The particle read from slot r stands in slot kept after the removals before it.
    if (kept != r) move_slot(st, r, kept, three_d);
    const std::size_t j = kept;
    const double dx = sigma * s.dx[j], dy = sigma * s.dy[j], dz = three_d ? sigma * s.dz[j] : 0.0;
    const std::int32_t e = st.ptcl_elem[j];
    const std::array<double, 3> P{st.ptcl_xi[j], st.ptcl_eta[j], three_d ? st.ptcl_zeta[j] : 0.0};
    ELEM_POINT_WEIGHTS(P, s.w);
    const std::int64_t off = (e - 1) * npe;
    const auto at = [&](const std::vector<double>& f) { return ELEM_WEIGHTED(s.w, f, off); };
    std::array<double, 3> Q = P;
    Q[0] += at(g.detadx) * dx + at(g.detady) * dy + (three_d ? at(g.detadz) * dz : 0.0);
    Q[1] += at(g.dxidx) * dx + at(g.dxidy) * dy + (three_d ? at(g.dxidz) * dz : 0.0);
    if (three_d) Q[2] += at(g.dzetadx) * dx + at(g.dzetady) * dy + at(g.dzetadz) * dz;
    bool outside = three_d ? IS_BNDRY_INTERSECT_3D(Q[0], Q[1], Q[2]) : IS_BNDRY_INTERSECT_2D(Q[0], Q[1]);
    std::array<double, 3> x{};
    const auto physical = [&] {
      GET_X_PHYS_FROM_PARA(mesh_data.Nqdpts, mesh_data.Ndimension, e, numbering.elem_num_map, gll_basis.gll_pts,
                           g.node_x, g.node_y, Q[0], Q[1], x[0], x[1], g.node_z, Q[2], three_d ? &x[2] : nullptr);
    };
    if (model_switches.isCylindrical) {
      // Also within the tolerance of a side on the axis: no particle rests at r < 0.
      physical();
      if (x[1] < 0.0) {
        x[1] = -x[1];
        outside = true;
      }
    } else if (outside) {
      physical();
    }
    if (outside) {
      std::int32_t found = 0;
      if (three_d)
        FIND_PARA_COORDS_3D(x, Q, found);
      else
        FIND_PARA_COORDS_2D(x, Q, found);
      if (found == 0) continue;  // left the domain: the slot goes to the next particle
      st.ptcl_elem[j] = found;
    }
    st.ptcl_xi[j] = Q[0];
    st.ptcl_eta[j] = Q[1];
    if (three_d) st.ptcl_zeta[j] = Q[2];
    ++kept;
  }
  resize_particles(st, static_cast<std::int64_t>(kept), three_d);
}

// Runge-Kutta over h in the particle's element (RK4_IN_ELEMENT), the stage rates interpolated
// from the start, mid and end arrays. A stage point or result outside the element hands the
// particle to the guided search; particles that leave the domain are dropped and the others
// packed in their order.
void advance(ptcl_tracking_state_t& st, const ptcl_vel_history_t& h, bool three_d) {
  const std::int64_t n = st.n_ptcls, npe = mesh_data.npe;
  const double hh = run_settings.dt * st.steps_per_track;
  const std::size_t d = three_d ? 3 : 2;
  step_scratch& s = scratch;
  const std::array<std::array<const std::vector<double>*, 3>, 3> stages{{{&h.vxi_start, &h.veta_start, &h.vzeta_start},
                                                                         {&h.vxi_mid, &h.veta_mid, &h.vzeta_mid},
                                                                         {&h.vxi_end, &h.veta_end, &h.vzeta_end}}};
  std::int64_t off = 0;
  const auto rate = [&](std::size_t instant, const std::array<double, 3>& p) {
    ELEM_POINT_WEIGHTS(p, s.w);
    std::array<double, 3> k{};
    for (std::size_t a = 0; a < d; ++a) k[a] = ELEM_WEIGHTED(s.w, *stages[instant][a], off);
    return k;
  };
  const auto inside = [&](const std::array<double, 3>& p) {
    return three_d ? !IS_BNDRY_INTERSECT_3D(p[0], p[1], p[2]) : !IS_BNDRY_INTERSECT_2D(p[0], p[1]);
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < uz(n); ++i) {
    const std::int32_t e = st.ptcl_elem[i];
    off = (e - 1) * npe;
    const std::array<double, 3> P0{st.ptcl_xi[i], st.ptcl_eta[i], three_d ? st.ptcl_zeta[i] : 0.0};
    std::array<double, 3> P{};
    std::int32_t elem = e;
    const bool done = RK4_IN_ELEMENT(P0, hh, d, rate, inside, P);
    if (!done) GUIDED_SEARCH(static_cast<std::int64_t>(i), elem, P);
    if (elem == 0) continue;
    st.ptcl_elem[kept] = elem;
    st.ptcl_ID[kept] = st.ptcl_ID[i];
    st.ptcl_xi[kept] = P[0];
    st.ptcl_eta[kept] = P[1];
    if (three_d) st.ptcl_zeta[kept] = P[2];
    ++kept;
  }
  resize_particles(st, static_cast<std::int64_t>(kept), three_d);
}

}  // namespace

void DEALLOCATE_VEL_FIELD_STORAGE() {
  ptcl_vel_history_t& h = ptcl_vel_history;
  for (std::size_t l = 0; l < 4; ++l) {
    std::vector<double>().swap(h.u_hist[l]);
    std::vector<double>().swap(h.v_hist[l]);
    std::vector<double>().swap(h.w_hist[l]);
  }
  for (std::vector<double>* a : stage_arrays(h)) std::vector<double>().swap(*a);
  h.exists = false;
  sef_particle_hooks.release_storage();
}

void ALLOCATE_VEL_FIELD_STORAGE_SE() {
  ptcl_vel_history_t& h = ptcl_vel_history;
  const var_numbering_t& vn = var_numbering;
  const auto length = [](std::int64_t n) { return n > 0 ? uz(n) : 0; };
  for (std::size_t l = 0; l < 4; ++l) {
    h.u_hist[l].assign(length(vn.u.Nglobal), 0.0);
    h.v_hist[l].assign(length(vn.v.Nglobal), 0.0);
    h.w_hist[l].assign(mesh_data.Ndimension == 3 ? length(vn.w.Nglobal) : 0, 0.0);
  }
  // The stage arrays are filled by every moving step before they are read; the zeta ones stay
  // zero in two dimensions.
  for (std::vector<double>* a : stage_arrays(h)) a->assign(length(mesh_data.Nelemental), 0.0);
  h.exists = true;
}

void ALLOCATE_VEL_FIELD_STORAGE() {
  DEALLOCATE_VEL_FIELD_STORAGE();
  if (model_switches.isFourier3D)
    sef_particle_hooks.allocate_storage();
  else
    ALLOCATE_VEL_FIELD_STORAGE_SE();
  talk("");
}

void BUILD_TEMPORAL_INTERP_COEFFS() {
  ptcl_vel_history_t& h = ptcl_vel_history;
  const double hh = run_settings.dt * ptcl_tracking_state.steps_per_track;
  h.time_nodes = {-3.0 * hh, -2.0 * hh, -hh, 0.0};
  std::array<double, 16> identity{};
  for (std::size_t l = 0; l < 4; ++l) identity[l * 5] = 1.0;
  POLINT_MAT_VALS_SCAL_X(h.time_wt_mid, h.time_nodes, identity, 0.5 * hh);
  POLINT_MAT_VALS_SCAL_X(h.time_wt_end, h.time_nodes, identity, hh);
}

void TRACK_PARTICLES_INIT() {
  ALLOCATE_VEL_FIELD_STORAGE();
  // The history is empty again: the next steps collect three levels before anything moves.
  ptcl_tracking_state.vel_levels_stored = 0;
  BUILD_BNDRY_ADJACENCY_INFO();
  BUILD_TEMPORAL_INTERP_COEFFS();
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  if (st.injection_active) st.tracks_since_injection = st.inject_steps;
}

void TRACK_STEP_SE() {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  ptcl_vel_history_t& h = ptcl_vel_history;
  const bool three_d = mesh_data.Ndimension == 3;
  // Tracking switched on without particles or injectors never prepared the storage.
  if (!h.exists) {
    ALLOCATE_VEL_FIELD_STORAGE_SE();
    BUILD_BNDRY_ADJACENCY_INFO();
    BUILD_TEMPORAL_INTERP_COEFFS();
  }
  const auto shift = [](std::array<std::vector<double>, 4>& levels, const std::vector<double>& now) {
    std::swap(levels[0], levels[1]);
    std::swap(levels[1], levels[2]);
    std::swap(levels[2], levels[3]);
    std::copy_n(now.begin(), std::min(now.size(), levels[3].size()), levels[3].begin());
  };
  shift(h.u_hist, flow_fields.u[0]);
  shift(h.v_hist, flow_fields.v[0]);
  if (three_d) shift(h.w_hist, flow_fields.w[0]);
  if (st.vel_levels_stored <= 2) {
    st.vel_levels_stored += 1;
    talk("     Particle positions not yet advanced as previous velocity fields still being obtained (count " +
         fmt_i(st.vel_levels_stored) + "/3)...");
    return;
  }
  if (st.injection_active) {
    if (st.tracks_since_injection >= st.inject_steps) {
      st.tracks_since_injection = 1;
      inject(st, three_d);
    } else {
      st.tracks_since_injection += 1;
      if (st.n_ptcls == 0) {
        talk("     Particle positions not advanced as no particles are in the domain yet (count " +
             fmt_i(st.tracks_since_injection) + "/" + fmt_i(st.inject_steps) + ")...");
        return;
      }
    }
  }
  talk("     Calculating updated positions of " + fmt_i(st.n_ptcls) + " particles...");
  fill_stage_velocities(h, three_d);
  if (st.ptcl_diffusion_on && st.n_ptcls > 0) random_walk(st, three_d);
  advance(st, h, three_d);
}

}  // namespace trelk

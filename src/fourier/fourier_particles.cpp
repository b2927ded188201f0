/*
 * Advances particles through a velocity held as Fourier modes on the two-dimensional mesh, each
 * particle carried as an element, its (xi, eta) there and a position along the span.
 * TRACK_STEP_SEF pushes the present modes into a four-level history, turns the full history into
 * coordinate rates at three instants and takes a Runge-Kutta step inside the element. A particle
 * whose step does not finish there is walked from side to side by GUIDED_SEARCH_SEF instead.
 * Positions live in ptcl_tracking_state and are compacted after every advance; the side links and
 * time weights in ptcl_vel_history must be built before the first one.
 */
#include "fourier/fourier_particles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "fourier/fourier_point.hpp"
#include "fourier/sef_access.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "particles/ptcl_search.hpp"
#include "particles/ptcl_tracking.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

// History level 0 is the oldest and level 3 the newest. The nine rate arrays are derived data,
// rebuilt from the four levels before particles move.
ptcl_vel_history_sef_t ptcl_vel_history_sef;

namespace {

// Serves twice: as the radius up to which 1/r is replaced by 0, and as the height below which a
// vertex counts as lying on the axis.
constexpr double AXIS_R = 1e-11;
constexpr double FULL_CIRCLE = 6.283185307179586;
constexpr double PI_SEF = 3.141592653589793;

// The order is now, mid, end, and xi, eta, w within each; the view hands the arrays out by this
// position, so reordering them changes what its stage entries mean.
std::array<mode_array*, 9> stage_arrays(ptcl_vel_history_sef_t& h) {
  return {&h.xi_rate_now, &h.eta_rate_now, &h.w_now,        &h.xi_rate_mid, &h.eta_rate_mid,
          &h.w_mid,       &h.xi_rate_end,  &h.eta_rate_end, &h.w_end};
}

// Rows of one element for ELEMENTAL_INTERP_SEF: npe values per held field, field after field.
struct element_block {
  // One buffer reused by every call: the span returned by of() is overwritten by the next call, so
  // a result must be consumed before another block is fetched.
  std::vector<cplx> c;
  std::span<const cplx> of(const mode_array& a, std::int32_t e) {
    const auto npe = uz(mesh_data.npe);
    c.resize(npe * uz(a.ncols()));
    for (std::int32_t j = a.first; j <= a.last; ++j) {
      // A column stores the elements one after another, npe values each, so element e starts at (e
      // - 1) * npe; with npe = 9, element 3 starts at 18.
      const std::span<const cplx> col = a.col(j);
      std::copy_n(col.begin() + static_cast<std::ptrdiff_t>(uz(e - 1) * npe), npe, c.begin() + uz(j - a.first) * npe);
    }
    return c;
  }
};
element_block eb;

// 1/r in cylindrical runs (0 on the axis), 1 in Cartesian ones, at (xi, eta) of element e.
double azimuthal_factor(std::int32_t e, double xi, double eta) {
  // Turns the azimuthal velocity into an angular rate, since zeta is an angle in cylindrical runs:
  // w = 0.5 at r = 0.25 gives 2 radians per unit time.
  if (!model_switches.isCylindrical) return 1.0;
  const auto npe = uz(mesh_data.npe);
  const double p[2] = {xi, eta};
  double r = 0.0;
  ELEMENTAL_INTERP(p, std::span<const double>(geometry.node_y).subspan(uz(e - 1) * npe, npe), r);
  return r > AXIS_R ? 1.0 / r : 0.0;
}

// The rates (d xi/dt, d eta/dt, dz/dt) at a point of element e from one instant's arrays.
std::array<double, 3> rates(std::int32_t e, const std::array<double, 3>& P, const mode_array& rx, const mode_array& re,
                            const mode_array& rw) {
  // The three interpolations stay separate statements because they share the buffer of eb.
  const double vx = ELEMENTAL_INTERP_SEF(P, eb.of(rx, e));
  const double ve = ELEMENTAL_INTERP_SEF(P, eb.of(re, e));
  const double w = ELEMENTAL_INTERP_SEF(P, eb.of(rw, e));
  return {vx, ve, w * azimuthal_factor(e, P[0], P[1])};
}

// Velocities are stored per global node but rates per elemental node, because the metric terms
// differ between elements that share a node. The w rate is left without its 1/r, which rates()
// applies at the particle's own radius.
void fill_rates(ptcl_vel_history_sef_t& h) {
  const geometry_t& g = geometry;
  const var_numbering_t& vn = var_numbering;
  const ptcl_vel_history_t& ph = ptcl_vel_history;
  // The present instant is the newest level alone; the other two instants combine all four levels
  // by the weights of ptcl_vel_history.
  const std::array<double, 4> now{0.0, 0.0, 0.0, 1.0};
  const std::array<const std::array<double, 4>*, 3> wts{&now, &ph.time_wt_mid, &ph.time_wt_end};
  mode_array* const out[3][3] = {{&h.xi_rate_now, &h.eta_rate_now, &h.w_now},
                                 {&h.xi_rate_mid, &h.eta_rate_mid, &h.w_mid},
                                 {&h.xi_rate_end, &h.eta_rate_end, &h.w_end}};
  for (std::int32_t j = sef_first_local(); j <= sef_last_local(); ++j)
    for (std::int64_t n = 0; n < mesh_data.Nelemental; ++n) {
      const std::size_t i = uz(n);
      const std::int64_t gu = vn.u.gmap[i] - 1, gv = vn.v.gmap[i] - 1, gw = vn.w.gmap[i] - 1;
      std::array<cplx, 4> rx{}, re{}, w{};
      for (std::size_t l = 0; l < 4; ++l) {
        const cplx U = h.u_hist[l](gu, j), V = h.v_hist[l](gv, j);
        rx[l] = g.detadx[i] * U + g.detady[i] * V;
        re[l] = g.dxidx[i] * U + g.dxidy[i] * V;
        w[l] = h.w_hist[l](gw, j);
      }
      for (std::size_t s = 0; s < 3; ++s) {
        cplx a{}, b{}, c{};
        for (std::size_t l = 0; l < 4; ++l) {
          a += (*wts[s])[l] * rx[l];
          b += (*wts[s])[l] * re[l];
          c += (*wts[s])[l] * w[l];
        }
        (*out[s][0])(n, j) = a;
        (*out[s][1])(n, j) = b;
        (*out[s][2])(n, j) = c;
      }
    }
}

// Appends one particle per injector. Numbering goes on from the highest ID still present: with IDs
// 1, 2 and 5 in the domain, two injectors give 6 and 7; an empty domain starts at 1.
void inject(ptcl_tracking_state_t& st) {
  const std::int64_t n = st.n_ptcls;
  std::int32_t top = 0;
  for (std::int64_t k = 0; k < n; ++k) top = std::max(top, st.ptcl_ID[uz(k)]);
  const std::size_t total = uz(n + st.n_injectors);
  for (auto* v : {&st.ptcl_xi, &st.ptcl_eta, &st.ptcl_zeta}) v->resize(total);
  st.ptcl_elem.resize(total);
  st.ptcl_ID.resize(total);
  for (std::int32_t k = 0; k < st.n_injectors; ++k) {
    const std::size_t j = uz(n + k);
    st.ptcl_xi[j] = st.inj_xi[uz(k)];
    st.ptcl_eta[j] = st.inj_eta[uz(k)];
    st.ptcl_zeta[j] = st.inj_zeta[uz(k)];
    st.ptcl_elem[j] = st.inj_elem[uz(k)];
    st.ptcl_ID[j] = (n < 1 ? 0 : top) + k + 1;
  }
  st.n_ptcls = static_cast<std::int64_t>(total);
}

void talk(const std::string& line) {
  if (process_info.rank == 0) say(line);
}

}  // namespace

void DEALLOCATE_VEL_FIELD_STORAGE_SEF() { ptcl_vel_history_sef = ptcl_vel_history_sef_t{}; }

// Every array spans all modes 1 to M. The histories have the length of their own variable's global
// numbering, the rate arrays that of the elemental nodes.
void ALLOCATE_VEL_FIELD_STORAGE_SEF() {
  ptcl_vel_history_sef_t& h = ptcl_vel_history_sef;
  const var_numbering_t& vn = var_numbering;
  const std::int32_t M = sef_nmodes();
  for (std::size_t l = 0; l < 4; ++l) {
    CREATE_MODE_ARRAY(h.u_hist[l], vn.u.Nglobal, 1, M);
    CREATE_MODE_ARRAY(h.v_hist[l], vn.v.Nglobal, 1, M);
    CREATE_MODE_ARRAY(h.w_hist[l], vn.w.Nglobal, 1, M);
  }
  for (mode_array* a : stage_arrays(h)) CREATE_MODE_ARRAY(*a, mesh_data.Nelemental, 1, M);
}

sef_history_view PTCL_VEL_HISTORY_SEF_VIEW() {
  ptcl_vel_history_sef_t& h = ptcl_vel_history_sef;
  sef_history_view v;
  for (std::size_t l = 0; l < 4; ++l) {
    v.u[l] = h.u_hist[l].a;
    v.v[l] = h.v_hist[l].a;
    v.w[l] = h.w_hist[l].a;
  }
  const std::array<mode_array*, 9> stages = stage_arrays(h);
  for (std::size_t s = 0; s < 9; ++s) v.stage[s] = stages[s]->a;
  return v;
}

// Walks particle p through the mesh with the rates of the present instant, held constant from one
// side crossing to the next. It starts again from the stored position, so nothing of the
// unfinished Runge-Kutta step is used. On return element is 0 if the particle left the mesh.
void GUIDED_SEARCH_SEF(std::size_t p, std::int32_t& element, double& xi, double& eta, double& z) {
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  const ptcl_vel_history_sef_t& h = ptcl_vel_history_sef;
  const ptcl_vel_history_t& ph = ptcl_vel_history;
  const mesh_data_t& md = mesh_data;
  std::int32_t e = st.ptcl_elem[p];
  std::array<double, 3> P{st.ptcl_xi[p], st.ptcl_eta[p], st.ptcl_zeta[p]};
  double T = st.steps_per_track * run_settings.dt;
  // Half a turn leads to a point of the domain only if the span is the full circle.
  const bool through_axis = model_switches.isCylindrical && std::abs(sef_span() - FULL_CIRCLE) < 1e-11;
  const double eps = static_cast<double>(1e-6f);
  // A walk that keeps crossing sides (a particle trapped where the rates point both ways) stops
  // at its last point after a few crossings per element.
  const std::int64_t cap = 4 * static_cast<std::int64_t>(md.Nelem) + 16;
  for (std::int64_t crossings = 0;; ++crossings) {
    if (crossings == cap) {
      talk("     Warning: particle " + fmt_i(st.ptcl_ID[p]) + " stopped after " + fmt_i(cap) +
           " side crossings in one tracking step; it keeps its last position.");
      element = e;
      xi = P[0];
      eta = P[1];
      z = P[2];
      return;
    }
    const std::array<double, 3> v = rates(e, P, h.xi_rate_now, h.eta_rate_now, h.w_now);
    double t[4];
    // A side the particle does not approach, or approaches at a rate no larger than eps, keeps the
    // largest double and is never chosen; if all four do, the test on T ends the walk in this
    // element.
    std::fill(t, t + 4, std::numeric_limits<double>::max());
    if (v[0] < -eps) t[0] = (-1.0 - P[0]) / v[0];
    if (v[1] > eps) t[1] = (1.0 - P[1]) / v[1];
    if (v[0] > eps) t[2] = (1.0 - P[0]) / v[0];
    if (v[1] < -eps) t[3] = (-1.0 - P[1]) / v[1];
    // Sides 1 to 4 are xi = -1, eta = 1, xi = 1, eta = -1, and a tie goes to the lower number.
    // From (0.5, 0) with rates (2, 1) the times are 0.25 to side 3 and 1 to side 2, so the
    // particle crosses at (1, 0.25).
    std::int32_t s = 1;
    for (std::int32_t k = 2; k <= 4; ++k)
      if (t[k - 1] < t[s - 1]) s = k;
    const double tmin = t[s - 1];
    if (T <= tmin) {
      element = e;
      xi = P[0] + T * v[0];
      eta = P[1] + T * v[1];
      z = P[2] + T * v[2];
      return;
    }
    std::array<double, 3> X{P[0] + tmin * v[0], P[1] + tmin * v[1], P[2] + tmin * v[2]};
    const side_link& link = ph.side_adj[uz((e - 1) * ph.nsides + s - 1)];
    const std::int32_t n = link.nbr_elem;
    element = n;
    const std::int32_t first_vertex = md.elem_vtx[uz((e - 1) * md.Nvtx_elem + s - 1)];
    if (through_axis && n == 0 && md.vtx_y[uz(first_vertex - 1)] < AXIS_R) {
      // Through the axis to the opposite azimuth, just inside the same element.
      X[s == 1 || s == 3 ? 0 : 1] *= 0.99999999999;
      // Half a turn, taken in the direction that stays within the circle: 4.0 becomes about 0.858,
      // and 1.0 about 4.142.
      X[2] = X[2] > PI_SEF ? X[2] - PI_SEF : X[2] + PI_SEF;
      xi = X[0];
      eta = X[1];
      z = X[2];
      element = e;
      P = X;
      T -= tmin;
      continue;
    }
    // No neighbour: element is already 0, which tells the caller to drop the particle.
    if (n == 0) return;
    // An entry of coord_map is a signed, one-based index into the crossing point: the map (-2, 1)
    // takes (1, 0.25) to (-0.25, 1) in the neighbour.
    const auto mapped = [&](std::int32_t c) { return (c < 0 ? -1.0 : 1.0) * X[uz(std::abs(c) - 1)]; };
    P = {mapped(link.coord_map[0]), mapped(link.coord_map[1]), X[2]};
    xi = P[0];
    eta = P[1];
    z = P[2];
    e = n;
    T -= tmin;
  }
}

void TRACK_STEP_SEF() {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  ptcl_vel_history_sef_t& h = ptcl_vel_history_sef;
  // Tracking switched on without particles or injectors never prepared the storage.
  if (!h.u_hist[3].exists || h.u_hist[3].ncols() != sef_nmodes()) {
    ALLOCATE_VEL_FIELD_STORAGE_SEF();
    BUILD_BNDRY_ADJACENCY_INFO();
    BUILD_TEMPORAL_INTERP_COEFFS();
  }
  const sef_mode_fields_t& F = sef_mode_fields;
  for (auto [levels, now] :
       {std::pair{&h.u_hist, &F.u_modes[0]}, {&h.v_hist, &F.v_modes[0]}, {&h.w_hist, &F.w_modes[0]}}) {
    // Three swaps rotate the levels, (a, b, c, d) to (b, c, d, a), so the oldest array lands in
    // the last place and is overwritten by the present field.
    std::swap((*levels)[0], (*levels)[1]);
    std::swap((*levels)[1], (*levels)[2]);
    std::swap((*levels)[2], (*levels)[3]);
    (*levels)[3].a = now->a;
  }
  // The first three calls only store; the fourth brings the fourth level, the first time that all
  // the weights meet a stored field.
  if (st.vel_levels_stored < 3) {
    ++st.vel_levels_stored;
    talk("     Particle positions not yet advanced as previous velocity fields still being obtained (count " +
         fmt_i(st.vel_levels_stored) + "/3)...");
    return;
  }
  if (st.injection_active) {
    if (st.tracks_since_injection < st.inject_steps) {
      ++st.tracks_since_injection;
      if (st.n_ptcls == 0) {
        talk("     Particle positions not advanced as no particles are in the domain yet (count " +
             fmt_i(st.tracks_since_injection) + "/" + fmt_i(st.inject_steps) + ")...");
        return;
      }
    } else {
      // Restarting at 1 counts the present call, so with inject_steps = 3 the counter runs 1, 2, 3
      // and particles enter on every third call.
      st.tracks_since_injection = 1;
      inject(st);
    }
  }
  talk("     Calculating updated positions of " + fmt_i(st.n_ptcls) + " particles in an SE/Fourier computation...");
  // Gives each particle a zeta entry even if the array was shorter; it is read for every particle
  // below.
  st.ptcl_zeta.resize(uz(st.n_ptcls));
  fill_rates(h);

  const double dt = st.steps_per_track * run_settings.dt, span = sef_span();
  std::vector<bool> keep(uz(st.n_ptcls), true);
  for (std::size_t p = 0; p < uz(st.n_ptcls); ++p) {
    std::int32_t e = st.ptcl_elem[p];
    const std::array<double, 3> P0{st.ptcl_xi[p], st.ptcl_eta[p], st.ptcl_zeta[p]};
    const auto rate = [&](std::size_t s, const std::array<double, 3>& q) {
      return s == 0   ? rates(e, q, h.xi_rate_now, h.eta_rate_now, h.w_now)
             : s == 1 ? rates(e, q, h.xi_rate_mid, h.eta_rate_mid, h.w_mid)
                      : rates(e, q, h.xi_rate_end, h.eta_rate_end, h.w_end);
    };
    // Only xi and eta can leave an element; zeta runs along the periodic direction and is wrapped
    // after the step.
    const auto inside = [](const std::array<double, 3>& q) { return !IS_BNDRY_INTERSECT_2D(q[0], q[1]); };
    std::array<double, 3> P = P0;
    if (!RK4_IN_ELEMENT(P0, dt, 3, rate, inside, P)) {
      GUIDED_SEARCH_SEF(p, e, P[0], P[1], P[2]);
      if (e == 0) keep[p] = false;
      st.ptcl_elem[p] = e;
    }
    // One span is added or removed once, enough for a step that moves less than a span: with span
    // 2, 2.3 becomes 0.3 and -0.1 becomes 1.9.
    if (P[2] < 0.0) P[2] += span;
    if (P[2] > span) P[2] -= span;
    st.ptcl_xi[p] = P[0];
    st.ptcl_eta[p] = P[1];
    st.ptcl_zeta[p] = P[2];
  }
  // Compacts in place, keeping the order; kept never exceeds p, so no entry is overwritten before
  // it is read.
  std::size_t kept = 0;
  for (std::size_t p = 0; p < keep.size(); ++p) {
    if (!keep[p]) continue;
    st.ptcl_xi[kept] = st.ptcl_xi[p];
    st.ptcl_eta[kept] = st.ptcl_eta[p];
    st.ptcl_zeta[kept] = st.ptcl_zeta[p];
    st.ptcl_elem[kept] = st.ptcl_elem[p];
    st.ptcl_ID[kept] = st.ptcl_ID[p];
    ++kept;
  }
  // With nobody left the arrays keep their length, and n_ptcls = 0 alone marks them as empty.
  if (kept > 0) {
    for (auto* v : {&st.ptcl_xi, &st.ptcl_eta, &st.ptcl_zeta}) v->resize(kept);
    st.ptcl_elem.resize(kept);
    st.ptcl_ID.resize(kept);
  }
  st.n_ptcls = static_cast<std::int64_t>(kept);
}

void SAVE_PTCL_SAMPLE_DATA_SEF(const std::string& file) {
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  // The rows are computed on every process before the rank test; only rank 0 touches the table.
  std::vector<sef_point_row> rows(uz(st.n_ptcls));
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const double para[3] = {st.ptcl_xi[p], st.ptcl_eta[p], st.ptcl_zeta[p]};
    rows[p] = CALC_SAMPLED_POINT_INFO_SEF(st.ptcl_elem[p], para);
  }
  if (process_info.rank != 0) return;
  table_file t;
  if (!open_table(t, trim_trailing(file), sef_sample_header("ID"))) {
    // Closing a table that did not open reports that it cannot be written.
    close_table(t);
    return;
  }
  for (std::size_t p = 0; p < rows.size(); ++p) table_line(t, sef_sample_line(rows[p], st.ptcl_ID[p]));
  close_table(t);
}

}  // namespace trelk

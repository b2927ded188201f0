// The frame of the Fourier-mode step: entry checks, the storage of a call, the time and the
// checkpoint store, the histories of the mode columns and the start of a flat one, the
// rotation and extrapolation of the time levels, the rescaling of the scalar's range, the
// time-dependent boundary values on every plane transformed to modes, the Womersley inflow,
// the elemental copies, the order of the stages and the closing report.
//
// Contents: records; helpers (levels, boundary values, Neumann data); entry checks; sizing;
// levels (rotate, spread); the history; one step (one_step); closing; TIME_STEP_FOURIER3D.
#include "fourier/fourier_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "expr/classify.hpp"
#include "expr/math_parser.hpp"
#include "fourier/fourier_step_internal.hpp"
#include "fourier/sef_divergence.hpp"
#include "fourier/sef_forcing.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "mesh/config.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/step_shared.hpp"
#include "timeint/step_start.hpp"
#include "timeint/time_int.hpp"
#include "timeint/time_levels.hpp"
#include "timeint/timestep_2d.hpp"
#include "timeint/vartg_checkpoints.hpp"
#include "timeint/womersley.hpp"

namespace trelk {

fourier_base_t fourier_base;
sef_checkpoints_t sef_checkpoints;
fourier_step_fn FOURIER_TIME_STEP = TIME_STEP_FOURIER3D;

void SEF_CHECKPOINTS_INIT(std::int32_t nslots) {
  sef_checkpoints_t& c = sef_checkpoints;
  const field_distribution_t& fd = field_distribution;
  const var_numbering_t& vn = var_numbering;
  const std::int64_t nm = std::max(0, fd.last_field - fd.first_field + 1);
  const var_map* maps[4] = {&vn.u, &vn.v, &vn.w, model_switches.isScalar ? &vn.s : nullptr};
  c.nslots = std::max(nslots, 0);
  for (size_t v = 0; v < 4; ++v)
    c.chk[v].assign(maps[v] == nullptr ? 0 : uz(std::int64_t{maps[v]->Nglobal} * nm * c.nslots), {});
}

}  // namespace trelk

namespace trelk::fstep {

double wavenumber(std::int32_t j) { return elliptic_ops.mode_wavenumber[uz(j)]; }

namespace {

using step_shared::lap;
using step_shared::timers;
using time_levels::beta;

constexpr size_t IU = 0, IV = 1, IW = 2, IS = 3;

std::array<mode_array, 4>& levels_of(size_t c) {
  sef_mode_fields_t& m = sef_mode_fields;
  return c == IU ? m.u_modes : c == IV ? m.v_modes : c == IW ? m.w_modes : m.s_modes;
}
const var_map& map_of(size_t c) {
  const var_numbering_t& vn = var_numbering;
  return c == IU ? vn.u : c == IV ? vn.v : c == IW ? vn.w : vn.s;
}

std::int32_t formula_of(const std::vector<std::int32_t>& bc_fn, std::int32_t id) {
  return id >= 0 && uz(id) < bc_fn.size() ? bc_fn[uz(id)] : 0;
}

// ---------------------------------------------------------------------------------------
// Levels: 3 := 2, 2 := 1, 1 := 0, then level 0 := beta_1 c^1 + beta_2 c^2 + beta_3 c^3 of the
// order in every mode column, the Dirichlet rows (nfree + 1 .. nbg) taking level 1.
void rotate_and_extrapolate(size_t c, std::int32_t order) {
  std::array<mode_array, 4>& L = levels_of(c);
  time_levels::predict_in_place(L[0].a, L[1].a, L[2].a, L[3].a, map_of(c), order,
                                uz(std::max<std::int64_t>(L[0].rows, 0)));
}

// The scalar's range rescaling: the factor from the mean mode extrapolated to the new time,
// shared by the root; levels 0..2 rescaled about the pivot (the mean mode) or by the factor
// (the other modes). A uniform extrapolation keeps the previous factor and rescales nothing.
void spread_scalar(work_t& w) {
  model_switches_t& sw = model_switches;
  std::array<mode_array, 4>& S = levels_of(IS);
  double factor = 0.0, usable = 0.0;
  if (process_info.rank == 0 && w.first == 1) {
    const std::int32_t o = time_levels::scalar_extrapolation_now();
    const double b1 = beta(0, o), b2 = beta(1, o), b3 = beta(2, o);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::int64_t g = 0; g < S[0].rows; ++g) {
      const double x = (b1 * S[0](g, 1) + b2 * S[1](g, 1) + b3 * S[2](g, 1)).real();
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    usable = step_shared::spread_factor_for(lo, hi, factor) ? 1.0 : 0.0;
  }
  VMPI_BCAST_DBLE(factor, 0);
  VMPI_BCAST_DBLE(usable, 0);
  if (usable == 0.0) return;
  sw.spread_factor = factor;
  const double p = sw.spread_pivot;
  for (size_t l = 0; l <= 2; ++l)
    for (std::int32_t j = S[l].first; j <= S[l].last; ++j)
      for (cplx& x : S[l].col(j)) x = j == 1 ? cplx(p + factor * (x.real() - p), factor * x.imag()) : factor * x;
}

// ---------------------------------------------------------------------------------------
// Boundary values on the planes.

// The time-dependent Dirichlet values of a numbering at t, on every plane, into the owned modes.
void transient_dirichlet(work_t& w, const var_map& vm, const std::vector<std::int32_t>& bc_fn, double t,
                         mode_array& target) {
  const geometry_t& geo = geometry;
  for (const std::int32_t g : vm.dir_transient) {
    const size_t m = uz(vm.gmap_inv[uz(g - 1)] - 1);
    formula_modes(w, formula_of(bc_fn, vm.bid_of_node[uz(g - vm.nfree - 1)]), t, geo.node_x[m], geo.node_y[m]);
    for (std::int32_t j = w.first; j <= w.last; ++j) target(g - 1, j) = w.plane_vals[uz(j - 1)];
  }
}

// The Womersley profile at t into the mean mode of its inflow nodes; a process whose modes all
// lie above the mean mode clears them there.
void womersley_inflow(const work_t& w, double t) {
  const womersley_data_t& wd = womersley_data;
  mode_array& u0 = levels_of(IU)[0];
  for (std::int32_t i = 0; i < wd.Ninflow; ++i) {
    const std::int64_t g = wd.inflow_node[uz(i)] - 1;
    if (w.first <= 1 && w.last >= 1) u0(g, 1) = CALC_WOMERSLEY(wd.inflow_r[uz(i)], t);
    if (w.first >= 2)
      for (std::int32_t j = w.first; j <= w.last; ++j) u0(g, j) = 0.0;
  }
}

// Stage 5: the new boundary values of the live fields.
void boundary_values(work_t& w) {
  const run_settings_t& rs = run_settings;
  const model_switches_t& sw = model_switches;
  const var_numbering_t& vn = var_numbering;
  const bc_table_t& bc = bc_table;
  sef_mode_fields_t& mf = sef_mode_fields;
  const double t = stepping_state.t;
  if (vel_live()) {
    lap(timers.advection);
    if (rs.isPressure) transient_dirichlet(w, vn.p, bc.bc_fn_p, t, mf.p_modes);
    if (sw.isMHD) transient_dirichlet(w, vn.e, bc.bc_fn_e, t, mf.e_modes);
    lap(timers.pressure);
    if (rs.isDiffusion) {
      transient_dirichlet(w, vn.u, bc.bc_fn_u, t, mf.u_modes[0]);
      transient_dirichlet(w, vn.v, bc.bc_fn_v, t, mf.v_modes[0]);
      transient_dirichlet(w, vn.w, bc.bc_fn_w, t, mf.w_modes[0]);
      womersley_inflow(w, t);
    }
    lap(timers.diffusion);
  }
  if (scalar_live()) transient_dirichlet(w, vn.s, bc.bc_fn_s, t, mf.s_modes[0]);
}

bool term_set(const sef_forcing_term& t) { return t.nodal.kind >= 1 && t.nodal.kind <= 4; }

// Stage 6: level 0 of the live fields in elemental order, every owned mode, where a stage reads
// them: the multiplying forcing terms and the body forces (the advection reads the modes).
void elemental_copies(work_t& w) {
  const model_switches_t& sw = model_switches;
  const sef_forcing_terms_t& ft = sef_forcing_terms;
  const bool velocity = term_set(ft.G_u) || term_set(ft.G_v) || term_set(ft.G_w) || sw.isFMLF || sw.isMHD ||
                        (sw.isCylindrical && sw.isAxirotate);
  const bool scalar = term_set(ft.G_s) || sw.isBuoyancy;
  const auto copy = [&](size_t c, mode_array& el) {
    const mode_array& a = levels_of(c)[0];
    const std::vector<std::int32_t>& gmap = map_of(c).gmap;
    for (std::int32_t j = w.first; j <= w.last; ++j) {
      const std::span<cplx> e = el.col(j);
      const std::span<const cplx> g = a.col(j);
      for (size_t n = 0; n < w.nel; ++n) e[n] = g[uz(gmap[n] - 1)];
    }
  };
  if (vel_live() && velocity) {
    copy(IU, w.u_el);
    copy(IV, w.v_el);
    copy(IW, w.w_el);
  }
  // The scalar is copied whenever it exists: buoyancy reads it also while it is held.
  if (sw.isScalar && scalar) copy(IS, w.s_el);
}

// The Neumann data of this step (or substep) at its new time, for the stages that add them.
void step_fluxes(work_t& w) {
  const run_settings_t& rs = run_settings;
  const bc_table_t& bc = bc_table;
  const double t = stepping_state.t;
  if (vel_live()) {
    if (rs.isPressure) fill_modal_flux(w, w.flux_p, bc.bc_fn_p, t);
    if (model_switches.isMHD) fill_modal_flux(w, w.flux_e, bc.bc_fn_e, t);
    if (rs.isDiffusion) {
      fill_modal_flux(w, w.flux_u, bc.bc_fn_u, t);
      fill_modal_flux(w, w.flux_v, bc.bc_fn_v, t);
      fill_modal_flux(w, w.flux_w, bc.bc_fn_w, t);
    }
  }
  if (scalar_live() && rs.isDiffusion) fill_modal_flux(w, w.flux_s, bc.bc_fn_s, t);
}

// ---------------------------------------------------------------------------------------
// Entry checks.

void refuse(const std::string& line) {
  if (process_info.rank == 0) say(line);
  stepping_state.keep_stepping = false;
  stepping_state.step_refused = true;
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
}

// Step i of a backward call reads slot vartg_step - i + 1: every one must be held, for the
// numbering and the owned modes of the moment.
bool checkpoints_held(std::int32_t nsteps) {
  const vartg_checkpoints_t& vc = vartg_checkpoints;
  const sef_checkpoints_t& ck = sef_checkpoints;
  if (!vc.vartg_active || vc.vartg_step - nsteps + 1 < 1 || vc.vartg_step > ck.nslots) return false;
  const size_t n = model_switches.isScalar ? 4 : 3;
  for (size_t c = 0; c < n; ++c)
    if (ck.chk[c].size() != levels_of(c)[0].a.size() * uz(ck.nslots)) return false;
  return true;
}

bool entry_checks(std::int32_t nsteps, bool forward) {
  const model_switches_t& sw = model_switches;
  if (base_flow.isBaseSet && !forward && vel_live() && nsteps > 0 && !checkpoints_held(nsteps)) {
    refuse("     Error! Backward steps about a stored base flow need the forward checkpoints of the variational "
           "transient-growth analysis, which are not held. No time integration performed...");
    return false;
  }
  if (sw.isCylindrical && !run_settings.isDiffusion && (vel_live() || scalar_live())) {
    refuse("     Error! An axisymmetric spectral element-Fourier run needs the diffusion step (its weak forms carry "
           "the factor r). No time integration performed...");
    return false;
  }
  if (sw.isForceflow && vel_live() && !FORCEFLOW_AREA_USABLE(sw.forceflow_bndry)) {
    refuse("     Error! Boundary " + fmt_i(sw.forceflow_bndry) +
           " has no area normal to the x direction: no flowrate can be forced through it. No time integration "
           "performed...");
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Sizing.

namespace {

// Vectors and arrays of the storage keep their storage (and values) while their size holds:
// every stage writes what it reads within the step.
void sized(cvec& v, size_t n) {
  if (v.size() != n) v.assign(n, {});
}
void sized(mode_array& a, std::int64_t rows, std::int32_t first, std::int32_t last) {
  if (!a.exists || a.rows != rows || a.first != first || a.last != last) CREATE_MODE_ARRAY(a, rows, first, last);
}

// The set's data are steady when no boundary of its nodes has a formula that reads the time.
void size_flux(modal_flux& f, const neumann_bc_set& set, const std::vector<std::string>& texts, bool used,
               const work_t& w) {
  f.set = &set;
  sized(f.coef, used ? uz(set.nnodes) * uz(std::max(0, w.last - w.first + 1)) : 0);
  f.filled = false;
  f.steady = true;
  for (std::int32_t c = 0; c < set.nnodes && f.steady; ++c) {
    const std::int32_t id = set.bnd_id[uz(c)];
    f.steady = id >= 0 && uz(id) < texts.size() && !ISFUNCTEMPORAL(trim_trailing(texts[uz(id)]));
  }
}

// The forced-flow-rate nodes: quadrature weight (times r) times the scaled normal, and the
// area sum_i weight n_x, each times the span.
void prepare_forceflow(work_t& w) {
  const model_switches_t& sw = model_switches;
  w.ff_node.clear();
  w.ff_wx.clear();
  w.ff_wy.clear();
  w.ff_area = 0.0;
  if (!sw.isForceflow || !vel_live()) return;
  const mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts;
  const double L = fourier_counts.fourier_span;
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t s = 1; s <= 4; ++s) {
      if (elem_bnd_of(e, s) != sw.forceflow_bndry) continue;
      for (std::int32_t p = 1; p <= N; ++p) {
        const size_t el = uz(std::int64_t{md.npe} * (e - 1) + side_node(numbering.elem_num_map, s, p) - 1);
        const size_t nk = nrm_index_2d(N, p, s, e);
        double g = L * gll_basis.gll_wts[uz(p - 1)];
        if (sw.isCylindrical) g *= geometry.node_y[el];
        w.ff_node.push_back(el);
        w.ff_wx.push_back(g * bnd_normals.nrm_x[nk]);
        w.ff_wy.push_back(g * bnd_normals.nrm_y[nk]);
        w.ff_area += g * bnd_normals.nrm_x[nk];
      }
    }
}

// The packed elements of the high-order pressure condition and where each node of its set
// lies among them.
void size_high_order(work_t& w) {
  high_order_work& h = w.ho;
  const std::vector<std::int32_t>& elems = numbering.pbc_elem_list;
  const size_t n = elems.size() * w.npe;
  h.node.resize(n);
  std::vector<std::int64_t> position(uz(mesh_data.Nelem), -1);
  for (size_t i = 0; i < elems.size(); ++i) {
    position[uz(elems[i] - 1)] = static_cast<std::int64_t>(i);
    for (size_t q = 0; q < w.npe; ++q) h.node[i * w.npe + q] = w.npe * uz(elems[i] - 1) + q;
  }
  h.at.assign(uz(nbc_p_ho.nnodes), -1);
  for (size_t m = 0; m < h.at.size(); ++m) {
    const size_t el = uz(nbc_p_ho.node_el[m] - 1), e = el / w.npe;
    if (e < position.size() && position[e] >= 0)
      h.at[m] = position[e] * static_cast<std::int64_t>(w.npe) + static_cast<std::int64_t>(el % w.npe);
  }
  for (cvec* a : {&h.ue, &h.ve, &h.we, &h.uy, &h.vx, &h.wx, &h.wy, &h.om, &h.ox, &h.oy, &h.cx, &h.cy}) sized(*a, n);
}

}  // namespace

void size_work(work_t& w, bool forward) {
  const mesh_data_t& md = mesh_data;
  const var_numbering_t& vn = var_numbering;
  const model_switches_t& sw = model_switches;
  const field_distribution_t& fd = field_distribution;
  w.first = fd.first_field;
  w.last = fd.last_field;
  w.forward = forward;
  w.nel = uz(md.Nelemental);
  w.npe = uz(md.npe);
  const size_t nel = w.nel;
  const bool s = sw.isScalar, cyl = sw.isCylindrical;
  for (mode_array* a : {&w.u_el, &w.v_el, &w.w_el, &w.Nu, &w.Nv, &w.Nw}) sized(*a, std::int64_t(nel), w.first, w.last);
  for (mode_array* a : {&w.s_el, &w.Ns}) sized(*a, s ? std::int64_t(nel) : 0, w.first, w.last);
  for (cvec* a : {&w.rhs_u, &w.rhs_v, &w.rhs_w, &w.us, &w.vs, &w.ws, &w.phi, &w.dphidx, &w.dphidy}) sized(*a, nel);
  for (cvec* a : {&w.rhs_s, &w.ss}) sized(*a, s ? nel : 0);
  sized(w.ug, uz(vn.u.Nglobal));
  sized(w.vg, uz(vn.v.Nglobal));
  sized(w.wg, uz(vn.w.Nglobal));
  sized(w.sg, s ? uz(vn.s.Nglobal) : 0);
  sized(w.rhs_p, uz(vn.p.Nglobal));
  sized(w.rhs_e, sw.isMHD ? uz(vn.e.Nglobal) : 0);
  for (cvec* a : {&w.rhs_vp, &w.sol_vp}) sized(*a, cyl ? uz(vn.v.Nglobal) : 0);
  for (cvec* a : {&w.rhs_vm, &w.sol_vm}) sized(*a, cyl ? uz(vn.w.Nglobal) : 0);
  for (cvec& a : w.el) sized(a, w.npe);
  sized(w.plane_vals, uz(std::max(fourier_counts.Nz_planes, 0)));
  const run_settings_t& rs = run_settings;
  const bc_table_t& bc = bc_table;
  size_flux(w.flux_p, nbc_p, bc.bc_text_p, rs.isPressure, w);
  size_flux(w.flux_e, nbc_e, bc.bc_text_e, sw.isMHD, w);
  size_flux(w.flux_s, nbc_s, bc.bc_text_s, s && rs.isDiffusion, w);
  size_flux(w.flux_u, nbc_u, bc.bc_text_u, rs.isDiffusion, w);
  size_flux(w.flux_v, nbc_v, bc.bc_text_v, rs.isDiffusion, w);
  size_flux(w.flux_w, nbc_w, bc.bc_text_w, rs.isDiffusion, w);
  size_high_order(w);
  size_planes(w);
  prepare_forceflow(w);
}

namespace {

// ---------------------------------------------------------------------------------------
// One step.

void store_checkpoint() {
  vartg_checkpoints_t& vc = vartg_checkpoints;
  sef_checkpoints_t& ck = sef_checkpoints;
  const size_t n = model_switches.isScalar ? 4 : 3;
  for (size_t c = 0; c < n; ++c) {
    const cvec& a = levels_of(c)[0].a;
    if (vc.vartg_step < 1 || vc.vartg_step > ck.nslots || ck.chk[c].size() < a.size() * uz(ck.nslots)) continue;
    std::copy(a.begin(), a.end(), ck.chk[c].begin() + static_cast<std::ptrdiff_t>(a.size() * uz(vc.vartg_step - 1)));
  }
  vc.vartg_step += 1;
}

// The histories of the call: every mode column of u, v and w while the velocity is stepped
// and of s while the scalar is, its Dirichlet rows prescribed, all one field; the pressure
// and the potential as one-level fields. Levels of unequal shape (never made by the set-up)
// register nothing, and their steps take the configured orders.
void register_history(work_t& w) {
  const model_switches_t& sw = model_switches;
  const run_settings_t& rs = run_settings;
  sef_mode_fields_t& mf = sef_mode_fields;
  step_start::history_group& b = w.hist_base;
  b.clear();
  w.hist_none.clear();
  const bool vel = vel_live(), scal = scalar_live();
  const auto shaped = [](size_t c) {
    const std::array<mode_array, 4>& L = levels_of(c);
    const size_t n = uz(std::max<std::int64_t>(L[0].rows, 0)) * uz(L[0].ncols());
    return std::all_of(L.begin(), L.end(), [&](const mode_array& a) { return a.a.size() == n; });
  };
  if (!(vel || scal) || (vel && !(shaped(IU) && shaped(IV) && shaped(IW))) || (scal && !shaped(IS))) return;
  const auto columns = [&](size_t c) {
    std::array<mode_array, 4>& L = levels_of(c);
    const var_map& vm = map_of(c);
    step_start::history_levels v;
    for (size_t l = 0; l < 4; ++l) v.cx[l] = &L[l].a;
    v.count = uz(L[0].rows);
    v.fixed_first = uz(std::clamp(vm.nfree, 0, vm.nbg));
    v.fixed_count = uz(std::max(vm.nbg, 0)) - v.fixed_first;
    for (std::int32_t j = L[0].first; j <= L[0].last; ++j) {
      v.first = L[0].at(0, j);
      b.leveled.push_back(v);
    }
  };
  b.stepped = true;
  // The range rescaling of every step rescales the history with it: no substeps.
  b.substeps = !sw.isSpreadscalar;
  if (vel) {
    b.vel_order = rs.vel_order;
    columns(IU);
    columns(IV);
    columns(IW);
    b.single_cx.push_back(&mf.p_modes.a);
    if (sw.isMHD && mf.e_modes.exists) b.single_cx.push_back(&mf.e_modes.a);
  }
  if (scal) {
    b.scalar_order = rs.scalar_order;
    columns(IS);
  }
}

// One step (or a substep of the start) of the live fields to stepping_state.t with
// run_settings.dt its size, at the orders in force: the levels shifted and extrapolated to the
// new level, c* = beta_1 c^1 + beta_2 c^2 + beta_3 c^3 at the order of the extrapolation, with
// the boundary values at the new time; the advection and forcing on the planes; then mode by
// mode the explicit stage, the pressure and the solves, the stored levels summed (and the
// solves made) at the step's own order; the clamps.
void one_step(work_t& w, const step_start::substep& s) {
  const model_switches_t& sw = model_switches;
  const run_settings_t& rs = run_settings;
  if (vel_live())
    for (size_t c = IU; c <= IW; ++c) rotate_and_extrapolate(c, time_levels::vel_extrapolation_now());
  if (scalar_live()) {
    if (sw.isSpreadscalar && s.base().rescale) spread_scalar(w);
    rotate_and_extrapolate(IS, time_levels::scalar_extrapolation_now());
  }
  boundary_values(w);
  elemental_copies(w);
  if (rs.isAdvection) {
    advection(w);
    forcing_pass(w);
  }
  step_fluxes(w);
  for (std::int32_t j = w.first; j <= w.last; ++j) {
    if (rs.isTiming) timers.mark = GET_TIME_SECOND();
    mode_explicit(w, j);
    mode_pressure(w, j);
    mode_solves(w, j);
  }
  const bool bounded = std::any_of(sw.isCeiling.begin(), sw.isCeiling.end(), [](bool b) { return b; }) ||
                       std::any_of(sw.isFloor.begin(), sw.isFloor.end(), [](bool b) { return b; });
  if (bounded) clamp_on_planes(w);
}

// ---------------------------------------------------------------------------------------
// Closing: the largest change of the last step over the real and imaginary parts (values that
// are not numbers passed over), the report line, the stopping criterion and the timings.

double max_change(const mode_array& a, const mode_array& b) {
  double m = -std::numeric_limits<double>::max();
  for (size_t i = 0; i < a.a.size() && i < b.a.size(); ++i) {
    const cplx d = a.a[i] - b.a[i];
    m = std::max(m, std::fabs(d.real()));
    m = std::max(m, std::fabs(d.imag()));
  }
  return m;
}

void close_call() {
  const model_switches_t& sw = model_switches;
  double du = std::max({max_change(levels_of(IU)[0], levels_of(IU)[1]), max_change(levels_of(IV)[0], levels_of(IV)[1]),
                        max_change(levels_of(IW)[0], levels_of(IW)[1])});
  VMPI_ALLREDUCE_DBLE_MAX(du);
  double ds = 0.0;
  if (sw.isScalar) {
    const std::array<mode_array, 4>& S = levels_of(IS);
    if (sw.isSpreadscalar) {
      const double c = sw.spread_factor, p = sw.spread_pivot;
      for (std::int32_t j = S[0].first; j <= S[0].last; ++j) {
        const std::span<const cplx> a = S[0].col(j), b = S[1].col(j);
        for (size_t g = 0; g < a.size(); ++g) {
          if (j == 1) {
            ds = std::max(ds, std::fabs(p + c * (a[g].real() - p) - b[g].real()));
          } else {
            ds = std::max(ds, std::fabs(c * a[g].real() - b[g].real()));
            ds = std::max(ds, std::fabs(c * a[g].imag() - b[g].imag()));
          }
        }
      }
    } else {
      ds = max_change(S[0], S[1]);
    }
    VMPI_ALLREDUCE_DBLE_MAX(ds);
  }
  step_shared::say_change_line(sw.isScalar ? "vel / scalar" : "vel",
                               sw.isScalar ? fmt_g0(du, 8) + " / " + fmt_g0(ds, 8) : fmt_g0(du, 8));
  step_shared::finish_call(du);
}

}  // namespace

}  // namespace trelk::fstep

namespace trelk {

namespace {
// The storage of the calls, sized again at each entry: repeated calls reuse it.
fstep::work_t step_work;
}  // namespace

void RELEASE_FOURIER_STEP_WORK() { step_work = fstep::work_t{}; }

void TIME_STEP_FOURIER3D(std::int32_t nsteps, bool forward) {
  using namespace fstep;
  const run_settings_t& rs = run_settings;
  const model_switches_t& sw = model_switches;
  stepping_state_t& st = stepping_state;
  if (!entry_checks(nsteps, forward)) return;
  work_t& w = step_work;
  size_work(w, forward);
  step_shared::start_call();
  step_start::history_group &base = w.hist_base, &none = w.hist_none;
  register_history(w);
  step_start::begin_histories(base, none, false);
  const double t0 = st.t;
  for (std::int32_t i = 1; i <= nsteps; ++i) {
    if (rs.isTiming) timers.mark = GET_TIME_SECOND();
    const double t_new = forward ? t0 + static_cast<double>(i) * rs.dt : t0 - static_cast<double>(i) * rs.dt;
    st.t = t_new;
    ++st.step_count;
    if (vartg_checkpoints.vartg_recompute) store_checkpoint();
    if (!vel_live() && !scalar_live()) {
      const size_t n = sw.isScalar ? 4 : 3;
      for (size_t c = 0; c < n; ++c) levels_of(c)[1].a = levels_of(c)[0].a;
    } else {
      step_start::take_step(base, none, t_new, forward, false, [&](const step_start::substep& s) { one_step(w, s); });
      st.t = TIME_AFTER_STEP(t_new, rs.dt, forward);
    }
    DIVERGENCE_CHECK_FOURIER3D();
    if (vartg_checkpoints.vartg_active && !forward) vartg_checkpoints.vartg_step -= 1;
    PROGRESS_BAR(i, nsteps, "step");
    STOP_IF_SIGNALLED();
  }
  step_start::end_steps();
  close_call();
}

}  // namespace trelk

// The frame of every stepping call over a quadrilateral mesh: entry checks, the sizing of the
// work record, the time levels and the prediction of the new level, the prescribed base flow,
// the order of the stages in a base step, the change report line and the timing tables.
//
// Contents: shared helpers (to_elemental, lap, transient_dirichlet); forced-flow-rate nodes;
// sizing (size_work); levels and prediction (predict, spread_scalar, prepare_velocity,
// prepare_scalar, store_checkpoint, perturbation levels); the base step (base_step);
// entry checks, report and timings; FORCEFLOW_AREA, TIME_STEP_2D.
#include "timeint/timestep_2d.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/divergence_check.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/step_2d_internal.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk {

step_timers_t step_timers;

}  // namespace trelk

namespace trelk::step_2d {

step_work_t work;
call_timers_t timers;

// ---------------------------------------------------------------------------------------
// Helpers of every stage.

namespace {

constexpr std::size_t CHUNK = 512;  // points per call of the array evaluator
constexpr std::size_t NVAR = 7;     // t x y z p rkv sr

template <typename T>
void fit(std::vector<T>& v, std::int64_t n) {
  if (v.size() != uz(std::max<std::int64_t>(n, 0))) v.assign(uz(std::max<std::int64_t>(n, 0)), T{});
}

// The formula at one elemental node at time t (z, p, sr 0).
double value_at_node(std::int32_t fn, std::int64_t el, double t) {
  const std::array<double, NVAR> v = {t, geometry.node_x[uz(el)], geometry.node_y[uz(el)], 0.0, 0.0,
                                      run_settings.RKV, 0.0};
  double r = 0.0;
  S_EVALUATEFN_REAL(fn, v, r);
  return r;
}

std::int32_t formula_of(const std::vector<std::int32_t>& bc_fn, std::int32_t id) {
  return id >= 0 && uz(id) < bc_fn.size() ? bc_fn[uz(id)] : 0;
}

}  // namespace

// el(k) = global(gmap(k)) over every elemental node.
void to_elemental(std::span<const double> global, const std::vector<std::int32_t>& gmap, std::span<double> el) {
  const size_t n = gmap.size();
  for (size_t k = 0; k < n; ++k) el[k] = global[uz(gmap[k] - 1)];
}

void lap(double& timer) {
  if (!run_settings.isTiming) return;
  const double now = GET_TIME_SECOND();
  timer += now - timers.mark;
  timers.mark = now;
}

// Dirichlet values of the time-dependent boundary formulas at time t into target, at the
// coordinates of the elemental node that stands for each global node.
void transient_dirichlet(const var_map& vm, const std::vector<std::int32_t>& bc_fn, double t, std::span<double> target) {
  for (const std::int32_t g : vm.dir_transient) {
    const std::int32_t id = vm.bid_of_node[uz(g - vm.nfree - 1)];
    target[uz(g - 1)] = value_at_node(formula_of(bc_fn, id), vm.gmap_inv[uz(g - 1)] - 1, t);
  }
}

namespace {

// The formula at every global node of a numbering at time t, in chunks of points.
void formula_at_all_nodes(std::int32_t fn, const var_map& vm, double t, std::span<double> out) {
  const size_t n = uz(vm.Nglobal);
  vec& values = work.eval_values;
  for (size_t start = 0; start < n; start += CHUNK) {
    const size_t m = std::min(CHUNK, n - start);
    for (size_t j = 0; j < m; ++j) {
      const size_t el = uz(vm.gmap_inv[start + j] - 1);
      double* v = values.data() + NVAR * j;
      v[0] = t;
      v[1] = geometry.node_x[el];
      v[2] = geometry.node_y[el];
      v[3] = v[4] = v[6] = 0.0;
      v[5] = run_settings.RKV;
    }
    S_EVALUATEFN_ARRAY(fn, std::span<const double>(values.data(), NVAR * m), static_cast<std::int64_t>(NVAR),
                       out.subspan(start, m));
  }
}

// ---------------------------------------------------------------------------------------
// Forced flow rate: the nodes of the sides of the chosen boundary with their weights.

// Visits every node of every side of boundary bndry with its elemental index, its quadrature
// weight times the normal components and the side metric, each times 2 pi r in axisymmetric runs.
template <typename F>
void for_forceflow_nodes(std::int32_t bndry, F visit) {
  if (bnd_normals.nrm_x.empty()) MAKE_NORMAL_VECTOR_2D();
  const mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts;
  const bnd_normals_t& bn = bnd_normals;
  const bool cyl = cylindrical();
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t s = 1; s <= 4; ++s) {
      if (elem_bnd_of(e, s) != bndry) continue;
      for (std::int32_t p = 1; p <= N; ++p) {
        const std::int64_t el = static_cast<std::int64_t>(md.npe) * (e - 1) + side_node(numbering.elem_num_map, s, p) - 1;
        const size_t nk = nrm_index_2d(N, p, s, e);
        double g = gll_basis.gll_wts[uz(p - 1)];
        if (cyl) g *= 2.0 * std::numbers::pi * geometry.node_y[uz(el)];
        visit(el, g * bn.nrm_x[nk], g * bn.nrm_y[nk], g * bn.nrm_mag[nk]);
      }
    }
}

void prepare_forceflow() {
  step_work_t& w = work;
  w.ff_node.clear();
  w.ff_wx.clear();
  w.ff_wy.clear();
  w.ff_area = 0.0;
  if (!model_switches.isForceflow || model_switches.isFrozenVel) return;
  for_forceflow_nodes(model_switches.forceflow_bndry, [&](std::int64_t el, double wx, double wy, double) {
    w.ff_node.push_back(el);
    w.ff_wx.push_back(wx);
    w.ff_wy.push_back(wy);
    w.ff_area += wx;
  });
}

// ---------------------------------------------------------------------------------------
// Sizing at the entry of a call.

void size_work(bool forward) {
  const model_switches_t& sw = model_switches;
  const var_numbering_t& vn = var_numbering;
  const std::int64_t nel = mesh_data.Nelemental, npe = mesh_data.npe;
  const bool w = sw.isWvel, s = sw.isScalar;
  step_work_t& k = work;
  fit(k.u_star, vn.u.Nglobal);
  fit(k.v_star, vn.v.Nglobal);
  fit(k.w_star, w ? vn.w.Nglobal : 0);
  fit(k.s_star, s ? vn.s.Nglobal : 0);
  fit(k.u_hat, vn.u.Nglobal);
  fit(k.v_hat, vn.v.Nglobal);
  fit(k.w_hat, w ? vn.w.Nglobal : 0);
  fit(k.s_hat, s ? vn.s.Nglobal : 0);
  for (vec* v : {&k.u_el, &k.v_el, &k.expl_u, &k.expl_v, &k.u_hat_el, &k.v_hat_el, &k.grad_x_el, &k.grad_y_el})
    fit(*v, nel);
  for (vec* v : {&k.w_el, &k.expl_w, &k.w_hat_el}) fit(*v, w ? nel : 0);
  for (vec* v : {&k.s_el, &k.expl_s, &k.s_hat_el}) fit(*v, s ? nel : 0);
  for (vec& v : k.sc) fit(v, nel);
  const bool backward = base_flow.isBaseSet && !forward && !sw.isFrozenVel;
  for (size_t i = 0; i < k.bk.size(); ++i) fit(k.bk[i], backward && (i < 4 || w) ? nel : 0);
  for (vec& v : k.el) fit(v, npe);
  fit(k.rhs_p, vn.p.Nglobal);
  fit(k.rhs_e, sw.isMHD ? vn.e.Nglobal : 0);
  const bool coupled = cylindrical() && w && op_slot_of(VAR_W, 0) == op_slot_of(VAR_V, 0);
  fit(k.vw_rhs, coupled ? vn.v.Nglobal : 0);
  fit(k.vw_sol, coupled ? vn.v.Nglobal : 0);
  fit(k.eval_values, static_cast<std::int64_t>(NVAR * CHUNK));
  if (run_settings.isOverint) {
    // Up to ten fields at the fine points of a block of elements in, three products out.
    const std::int64_t q2 = run_settings.npe_overint;
    fit(k.fine_in, 10 * q2 * OVERINT_BLOCK);
    fit(k.fine_out, 4 * std::max(q2, npe) * OVERINT_BLOCK);
  }
  flow_fields_t& f = flow_fields;
  for (vec* g : {&f.dudx_el, &f.dudy_el, &f.dvdx_el, &f.dvdy_el}) fit(*g, nel);
  if (w)
    for (vec* g : {&f.dwdx_el, &f.dwdy_el}) fit(*g, nel);
  if (s)
    for (vec* g : {&f.dsdx_el, &f.dsdy_el}) fit(*g, nel);
  prepare_forceflow();
  prepare_body_force_factors();
}

// ---------------------------------------------------------------------------------------
// The frame: levels, prediction, boundary values, gradients.

void shift_levels(std::array<vec, 4>& c) {
  c[3] = c[2];
  c[2] = c[1];
  c[1] = c[0];
}

// Shifted levels and the prediction: extrapolated with order at free and interior nodes,
// the current value at the Dirichlet nodes.
void predict(std::array<vec, 4>& c, const var_map& vm, std::int32_t order, vec& star) {
  shift_levels(c);
  const double b1 = beta(0, order), b2 = beta(1, order), b3 = beta(2, order);
  const size_t n = star.size();
  const double* c1 = c[1].data();
  const double* c2 = c[2].data();
  const double* c3 = c[3].data();
  for (size_t i = 0; i < n; ++i) star[i] = b1 * c1[i] + b2 * c2[i] + b3 * c3[i];
  for (std::int32_t i = vm.nfree; i < vm.nbg; ++i) star[uz(i)] = c1[uz(i)];
}

void frozen_level(std::array<vec, 4>& c, vec& star) {
  c[1] = c[0];
  star = c[0];
}

// The scalar's range is rescaled to spread_range about spread_pivot, from the extrapolated
// scalar before the shift. A uniform scalar has no range to rescale: the previous factor
// stays and nothing is rescaled.
void spread_scalar() {
  model_switches_t& sw = model_switches;
  std::array<vec, 4>& s = flow_fields.s;
  const std::int32_t o = run_settings.scalar_order;
  const double b1 = beta(0, o), b2 = beta(1, o), b3 = beta(2, o);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (size_t i = 0; i < s[0].size(); ++i) {
    const double x = b1 * s[0][i] + b2 * s[1][i] + b3 * s[2][i];
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  const double range = hi - lo;
  const double rounding = 8.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(hi), std::fabs(lo));
  if (!(range > rounding) || !std::isfinite(range)) return;
  const double factor = sw.spread_range / range;
  if (!std::isfinite(factor)) return;
  sw.spread_factor = factor;
  const double pivot = sw.spread_pivot;
  for (size_t level = 0; level <= 2; ++level)
    for (double& x : s[level]) x = (x - pivot) * factor + pivot;
}

// c* = beta_1 c^1 + beta_2 c^2 + beta_3 c^3 (levels shifted first) with the boundary values of t at
// the Dirichlet nodes, for c = u, v, w; leaves u_star .., u_el .. and their gradients in flow_fields.
void prepare_velocity(bool frozen) {
  const model_switches_t& sw = model_switches;
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  step_work_t& w = work;
  const double t = stepping_state.t;
  if (frozen) {
    frozen_level(f.u, w.u_star);
    frozen_level(f.v, w.v_star);
    if (sw.isWvel) frozen_level(f.w, w.w_star);
    to_elemental(w.u_star, vn.u.gmap, w.u_el);
    to_elemental(w.v_star, vn.v.gmap, w.v_el);
    if (sw.isWvel) to_elemental(w.w_star, vn.w.gmap, w.w_el);
    return;
  }
  const std::int32_t o = run_settings.vel_order;
  predict(f.u, vn.u, o, w.u_star);
  predict(f.v, vn.v, o, w.v_star);
  if (sw.isWvel) predict(f.w, vn.w, o, w.w_star);
  transient_dirichlet(vn.u, bc_table.bc_fn_u, t, w.u_star);
  transient_dirichlet(vn.v, bc_table.bc_fn_v, t, w.v_star);
  if (sw.isWvel) transient_dirichlet(vn.w, bc_table.bc_fn_w, t, w.w_star);
  if (sw.isMHD) transient_dirichlet(vn.e, bc_table.bc_fn_e, t, f.e);
  to_elemental(w.u_star, vn.u.gmap, w.u_el);
  to_elemental(w.v_star, vn.v.gmap, w.v_el);
  GRADIENT_2D_REAL_PAIR(w.u_el, w.v_el, f.dudx_el, f.dudy_el, f.dvdx_el, f.dvdy_el);
  if (sw.isWvel) {
    to_elemental(w.w_star, vn.w.gmap, w.w_el);
    GRADIENT_2D_REAL(w.w_el, f.dwdx_el, f.dwdy_el);
  }
}

// s* = beta_1 s^1 + beta_2 s^2 + beta_3 s^3 (after the optional rescaling of its range) with the
// boundary values of t; leaves s_star, s_el and the scalar gradients in flow_fields.
void prepare_scalar() {
  const model_switches_t& sw = model_switches;
  flow_fields_t& f = flow_fields;
  const var_map& vs = var_numbering.s;
  step_work_t& w = work;
  if (sw.isFrozenScalar) {
    frozen_level(f.s, w.s_star);
    to_elemental(w.s_star, vs.gmap, w.s_el);
    return;
  }
  if (sw.isSpreadscalar) spread_scalar();
  predict(f.s, vs, run_settings.scalar_order, w.s_star);
  transient_dirichlet(vs, bc_table.bc_fn_s, stepping_state.t, w.s_star);
  to_elemental(w.s_star, vs.gmap, w.s_el);
  GRADIENT_2D_REAL(w.s_el, f.dsdx_el, f.dsdy_el);
}

// The checkpoint columns of the forward solution that the variational analysis recomputes.
void store_checkpoint() {
  vartg_checkpoints_t& vc = vartg_checkpoints;
  reconvel_snapshots_t& rs = reconvel_snapshots;
  const flow_fields_t& f = flow_fields;
  const auto put = [&](vec& store, const vec& level0) {
    const size_t n = level0.size();
    if (n == 0 || vc.vartg_step < 1 || store.size() < n * uz(vc.vartg_step)) return;
    std::copy(level0.begin(), level0.end(), store.begin() + static_cast<std::ptrdiff_t>(n * uz(vc.vartg_step - 1)));
  };
  put(rs.snap_u, f.u[0]);
  put(rs.snap_v, f.v[0]);
  if (model_switches.isWvel) put(rs.snap_w, f.w[0]);
  if (model_switches.isScalar) put(rs.snap_s, f.s[0]);
  vc.vartg_step += 1;
}

void shift_pert_levels() {
  pert_state_t& ps = pert_state;
  const auto shift = [](std::array<pert_array, 4>& a) {
    a[3].val = a[2].val;
    a[2].val = a[1].val;
    a[1].val = a[0].val;
  };
  for (auto* a : {&ps.up, &ps.vp, &ps.wp, &ps.up_imag, &ps.vp_imag, &ps.wp_imag}) shift(*a);
  if (model_switches.isScalar)
    for (auto* a : {&ps.sp, &ps.sp_imag}) shift(*a);
}

void perturbation_orders(std::int32_t istep) {
  stepping_state_t& st = stepping_state;
  const run_settings_t& rs = run_settings;
  st.pert_order_now = st.history_reset ? std::min(istep, rs.vel_order) : rs.vel_order;
  st.pert_gamma_ratio = gamma0(rs.vel_order) / gamma0(st.pert_order_now);
  if (model_switches.isScalar) {
    st.pert_scalar_order_now = st.history_reset ? std::min(istep, rs.scalar_order) : rs.scalar_order;
    st.pert_scalar_gamma_ratio = gamma0(rs.scalar_order) / gamma0(st.pert_scalar_order_now);
  }
}

// ---------------------------------------------------------------------------------------
// The base step.

bool prescribed_base_flow() {
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  return rs.recon_velocity_on || rs.recon_scalar_on || cfg_functions.has_analytic;
}

void prescribe_base_flow() {
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  const cfg_functions_t& cf = cfg_functions;
  const model_switches_t& sw = model_switches;
  const var_numbering_t& vn = var_numbering;
  flow_fields_t& f = flow_fields;
  for (vec* v : {&f.u[0], &f.v[0], &f.w[0], &f.s[0]}) std::fill(v->begin(), v->end(), 0.0);
  const double t = stepping_state.t, tau = t - rs.recon_t0;
  const auto recon = [&](bool has, const var_map& vm, vec& out, const vec& snap, const cvec& coef) {
    if (has && !out.empty()) RECON_INTERP(vm.Nglobal, tau, out, snap, coef);
  };
  recon(rs.recon_has_u, vn.u, f.u[0], rs.snap_u, rs.coef_u);
  recon(rs.recon_has_v, vn.v, f.v[0], rs.snap_v, rs.coef_v);
  recon(rs.recon_has_w, vn.w, f.w[0], rs.snap_w, rs.coef_w);
  recon(rs.recon_has_p, vn.p, f.p, rs.snap_p, rs.coef_p);
  recon(rs.recon_has_s, vn.s, f.s[0], rs.snap_s, rs.coef_s);
  if (cf.has_analytic_u) formula_at_all_nodes(cf.analytic_fn_u, vn.u, t, f.u[0]);
  if (cf.has_analytic_v) formula_at_all_nodes(cf.analytic_fn_v, vn.v, t, f.v[0]);
  if (cf.has_analytic_w && sw.isWvel) formula_at_all_nodes(cf.analytic_fn_w, vn.w, t, f.w[0]);
  if (cf.has_analytic_s && sw.isScalar) formula_at_all_nodes(cf.analytic_fn_s, vn.s, t, f.s[0]);
}

// One step of the base flow: c^{n+1} from the explicit stages (advection in the chosen form,
// forcing, body forces, Lorentz and rotation), the pressure stage and the viscous stage, or the
// prescribed flow at t. Reads the predicted fields; leaves level 0 of flow_fields.
void base_step(bool forward) {
  const model_switches_t& sw = model_switches;
  run_settings_t& rs = run_settings;
  if (sw.isFrozenVel && !scalar_active()) return;
  if (prescribed_base_flow()) {
    prescribe_base_flow();
    lap(timers.diffusion);
    return;
  }
  zero_explicit_terms();
  if (rs.isAdvection) {
    if (rs.isAdvectAlternating) rs.advect_form = rs.advect_form == 2 ? 1 : 2;
    if (base_flow.isBaseSet) {
      if (forward)
        linearised_forward();
      else
        linearised_backward();
    } else {
      if (!sw.isFrozenVel) {
        if (rs.isOverint)
          overint_velocity();
        else if (rs.advect_form == 2)
          divergence_velocity();
        else
          convective_velocity();
      }
      if (scalar_active()) scalar_advection();
    }
    user_forcing();
  }
  if (!sw.isFrozenVel) {
    body_forces();
    lorentz_and_rotation();
  }
  pressure_stage();
  viscous_stage();
  lap(timers.diffusion);
}

// ---------------------------------------------------------------------------------------
// Entry checks, the report and the timing tables.

// The linearised stepper a perturbation field needs, in words.
std::string pert_stepper_kind(std::int32_t k) {
  const std::vector<double>& wn = pert_settings.pert_wavenumber;
  const double m = uz(k) <= wn.size() ? std::fabs(wn[uz(k - 1)]) : 0.0;
  const std::string coords = cylindrical() ? "axisymmetric" : "Cartesian";
  if (!model_switches.isWvel) return "two-component " + coords;
  return std::string(m < ZERO_WAVENUMBER ? "two-dimensional" : "three-dimensional") + " three-component " + coords;
}

bool field_converged(std::int32_t k) {
  const pert_state_t& ps = pert_state;
  return k >= ps.kfirst && k <= ps.klast && pert_at(k) < ps.pert_skip.size() && ps.pert_skip[pert_at(k)];
}

// The forward checkpoints that backward steps about a stored base flow read: held only
// while the variational analysis runs, one column per step of this call.
bool checkpoints_held(std::int32_t nsteps) {
  const vartg_checkpoints_t& vc = vartg_checkpoints;
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  const var_numbering_t& vn = var_numbering;
  // Step i of the call reads column vartg_step - i + 1.
  if (!vc.vartg_active || vc.vartg_step < nsteps) return false;
  const auto columns = [](const vec& store, std::int32_t n) { return n > 0 ? store.size() / uz(n) : 0; };
  size_t cols = std::min(columns(rs.snap_u, vn.u.Nglobal), columns(rs.snap_v, vn.v.Nglobal));
  if (model_switches.isWvel) cols = std::min(cols, columns(rs.snap_w, vn.w.Nglobal));
  return uz(vc.vartg_step) <= cols;
}

void refuse(const std::string& line) {
  if (process_info.rank == 0) say(line);
  stepping_state.keep_stepping = false;
}

bool entry_checks(std::int32_t nsteps, bool forward) {
  if (pert_settings.isPert) {
    const field_distribution_t& fd = field_distribution;
    for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) {
      if (field_converged(k)) continue;
      refuse("     Error! Perturbation field " + fmt_i(k) + " needs the " + pert_stepper_kind(k) +
             " linearised stepper, which is not available in this build. No time integration performed...");
      return false;
    }
  }
  if (base_flow.isBaseSet && !forward && !model_switches.isFrozenVel && nsteps > 0 && !checkpoints_held(nsteps)) {
    refuse("     Error! Backward steps about a stored base flow need the forward checkpoints of the variational "
           "transient-growth analysis, which are not held. No time integration performed...");
    return false;
  }
  return true;
}

double max_change(const vec& a, const vec& b) {
  double m = -std::numeric_limits<double>::max();
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

double max_change_pert(const std::array<pert_array, 4>& a) {
  return a[0].val.empty() ? 0.0 : max_change(a[0].val, a[1].val);
}

void report_changes() {
  const model_switches_t& sw = model_switches;
  const flow_fields_t& f = flow_fields;
  const bool pert = pert_settings.isPert, scal = sw.isScalar;
  double du = 0.0, ds = 0.0, dup = 0.0, dsp = 0.0;
  if (process_info.rank == 0) {
    du = std::max(max_change(f.u[0], f.u[1]), max_change(f.v[0], f.v[1]));
    if (sw.isWvel) du = std::max(du, max_change(f.w[0], f.w[1]));
    if (scal) {
      if (sw.isSpreadscalar) {
        ds = -std::numeric_limits<double>::max();
        for (size_t i = 0; i < f.s[0].size(); ++i)
          ds = std::max(ds, std::fabs((f.s[0][i] - sw.spread_pivot) * sw.spread_factor + sw.spread_pivot - f.s[1][i]));
      } else {
        ds = max_change(f.s[0], f.s[1]);
      }
    }
  }
  if (field_distribution.last_field > 0 && pert) {
    const pert_state_t& ps = pert_state;
    for (const auto* a : {&ps.up, &ps.vp, &ps.wp, &ps.up_imag, &ps.vp_imag, &ps.wp_imag})
      dup = std::max(dup, max_change_pert(*a));
    if (scal) dsp = std::max(max_change_pert(ps.sp), max_change_pert(ps.sp_imag));
  }
  for (double* x : {&du, &ds, &dup, &dsp}) VMPI_ALLREDUCE_DBLE_MAX(*x);
  if (process_info.rank == 0) {
    const char* label = pert ? (scal ? "base vel / scalar; pert vel / scalar" : "base vel; pert vel")
                             : (scal ? "vel / scalar" : "vel");
    std::string line;
    line.reserve(255);
    line += "   t = ";
    line += trim_trailing(NUM_TO_STR_NO_TRAILING_ZEROES(stepping_state.t, 15));
    line += ", max change (";
    line += label;
    line += ") = " + fmt_g0(du, 8);
    if (scal) line += " / " + fmt_g0(ds, 8);
    if (pert) {
      line += "; " + fmt_g0(dup, 8);
      if (scal) line += " / " + fmt_g0(dsp, 8);
    }
    say(line);
  }
  if (run_settings.stopcrit > du) {
    stepping_state.keep_stepping = false;
    if (process_info.rank == 0) {
      say("");
      say("   ***** Stopping criterion reached - time stepping cessated. *****");
      say("");
    }
  }
}

void timing_block(const char* title, const std::array<const char*, 3>& labels, const std::array<double, 3>& values) {
  const double total = values[0] + values[1] + values[2];
  say(title);
  for (size_t i = 0; i < 3; ++i) {
    // A call of zero steps has nothing to share out.
    const double share = total > 0.0 ? 100.0 * values[i] / total : 0.0;
    say(std::string(labels[i]) + fmt_g(values[i], 12, 5) + " sec (" +
        trim_trailing(NUM_TO_STR_NO_TRAILING_ZEROES(share, 3)) + "% of total)");
  }
}

void report_timings() {
  if (process_info.rank != 0) return;
  const stepping_state_t& st = stepping_state;
  say("");
  timing_block("   Timing data - time integration stages:",
               {"    - Advection:              ", "    - Pressure:               ", "    - Diffusion:              "},
               {timers.advection, timers.pressure, timers.diffusion});
  timing_block("   Timing data - Poisson & Helmholtz static condensation operations:",
               {"    - Global RHS assembly:    ", "    - Global matrix solve:    ", "    - Element interior solves:"},
               {st.statcond_time_rhs, st.statcond_time_solve, st.statcond_time_interior});
}

void frozen_gradients() {
  const model_switches_t& sw = model_switches;
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  vec& el = work.sc[0];
  const auto grad = [&](const vec& g, const var_map& vm, vec& dx, vec& dy) {
    to_elemental(g, vm.gmap, el);
    GRADIENT_2D_REAL(el, dx, dy);
  };
  if (sw.isFrozenVel) {
    grad(f.u[0], vn.u, f.dudx_el, f.dudy_el);
    grad(f.v[0], vn.v, f.dvdx_el, f.dvdy_el);
    if (sw.isWvel) grad(f.w[0], vn.w, f.dwdx_el, f.dwdy_el);
    if (sw.isScalar) grad(f.s[0], vn.s, f.dsdx_el, f.dsdy_el);
  }
  if (sw.isFrozenScalar && sw.isScalar) grad(f.s[0], vn.s, f.dsdx_el, f.dsdy_el);
}

}  // namespace

}  // namespace trelk::step_2d

namespace trelk {

void FORCEFLOW_AREA(std::int32_t bndry, double& area, double& extent) {
  using namespace step_2d;
  area = extent = 0.0;
  for_forceflow_nodes(bndry, [&](std::int64_t, double wx, double, double wm) {
    area += wx;
    extent += wm;
  });
}

bool FORCEFLOW_AREA_USABLE(std::int32_t bndry) {
  double area = 0.0, extent = 0.0;
  FORCEFLOW_AREA(bndry, area, extent);
  return extent > 0.0 && std::fabs(area) > 1e-12 * extent;
}

void TIME_STEP_2D(std::int32_t nsteps, bool forward) {
  using namespace step_2d;
  const model_switches_t& sw = model_switches;
  const run_settings_t& rs = run_settings;
  stepping_state_t& st = stepping_state;
  if (!entry_checks(nsteps, forward)) return;
  size_work(forward);
  timers = call_timers_t{};
  if (rs.isTiming) st.statcond_time_rhs = st.statcond_time_solve = st.statcond_time_interior = 0.0;
  frozen_gradients();

  const field_distribution_t& fd = field_distribution;
  const bool base_frozen = sw.isFrozenVel && (!sw.isScalar || sw.isFrozenScalar);
  const double t0 = st.t;
  for (std::int32_t istep = 1; istep <= nsteps; ++istep) {
    if (rs.isTiming) timers.mark = GET_TIME_SECOND();
    st.t = forward ? t0 + static_cast<double>(istep) * rs.dt : t0 - static_cast<double>(istep) * rs.dt;
    if (vartg_checkpoints.vartg_recompute) store_checkpoint();
    prepare_velocity(sw.isFrozenVel);
    if (sw.isScalar) prepare_scalar();
    if (pert_settings.isPert) {
      perturbation_orders(istep);
      shift_pert_levels();
    }
    // Field 0 is the base flow; the perturbation fields held here have all converged (the
    // entry refuses any other), so they are not stepped.
    if (fd.first_field == 0 && !base_frozen) base_step(forward);
    DIVERGENCE_CHECK_2D();
    if (vartg_checkpoints.vartg_active && !forward) vartg_checkpoints.vartg_step -= 1;
    PROGRESS_BAR(istep, nsteps, "step");
  }

  report_changes();
  st.history_reset = false;
  step_timers = {timers.advection, timers.pressure, timers.diffusion};
  if (rs.isTiming) report_timings();
}

}  // namespace trelk

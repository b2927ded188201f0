#include "timeint/timestep_2d.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"
#include "expr/special_functions.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "numerics/ti_scheme_coeffs.hpp"
#include "operators/element.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "operators/ti_diffusion.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/divergence_check.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk {

step_timers_t step_timers;

namespace {

using std::size_t;
using vec = std::vector<double>;
using cvec = std::vector<std::complex<double>>;

constexpr std::size_t CHUNK = 512;  // points per call of the array evaluator
constexpr std::size_t NVAR = 7;     // t x y z p rkv sr
constexpr std::int32_t OVERINT_BLOCK = 32;  // elements per product of the over-integration


template <typename T>
void fit(std::vector<T>& v, std::int64_t n) {
  if (v.size() != uz(std::max<std::int64_t>(n, 0))) v.assign(uz(std::max<std::int64_t>(n, 0)), T{});
}

std::int32_t order_index(std::int32_t order) { return std::clamp(order, 0, 3); }
double beta(std::int32_t q, std::int32_t order) { return ti_scheme_coeffs.beta[uz(q)][uz(order_index(order))]; }
double alpha(std::int32_t q, std::int32_t order) { return ti_scheme_coeffs.alpha[uz(q)][uz(order_index(order))]; }
double dudt_wt(std::int32_t q, std::int32_t order) {
  return ti_scheme_coeffs.dudt_wt[uz(q)][uz(order_index(order))];
}
double gamma0(std::int32_t order) { return ti_scheme_coeffs.gamma0[uz(order_index(order))]; }

// ---------------------------------------------------------------------------------------
// Work storage of the stepping calls: sized at the entry of a call when a size changed, and
// reused by every step, so that a step allocates nothing.

struct step_work_t {
  vec u_star, v_star, w_star, s_star;  // global: the predicted new level
  vec u_el, v_el, w_el, s_el;          // the same in elemental layout
  vec expl_u, expl_v, expl_w, expl_s;  // explicit terms, right-hand-side form
  vec u_hat, v_hat, w_hat, s_hat;      // intermediate values, global
  vec u_hat_el, v_hat_el, w_hat_el, s_hat_el;
  vec rhs_p, rhs_e;
  vec grad_x_el, grad_y_el;
  std::array<vec, 6> sc;               // elemental scratch
  std::array<vec, 6> bk;               // backward form: recalled disturbance and its gradients
  std::array<vec, 6> el;               // one element's npe values
  vec fine_in, fine_out;               // over-integration blocks
  cvec vw_rhs, vw_sol;                 // coupled swirl solve
  vec eval_values;                     // formula arguments of one chunk of points
  // Forced flow rate: elemental index and quadrature weight times normal (times 2 pi r).
  std::vector<std::int64_t> ff_node;
  vec ff_wx, ff_wy;
  double ff_area = 0.0;
};
step_work_t work;

// Body-force factors that depend only on the geometry and the parameters of their command,
// kept until the parameters or the mesh change or an init resets them.
struct step_factors_t {
  bool single_valid = false, grid_valid = false, coriolis_valid = false;
  elecvtx_params_t single_params, grid_params;
  double coriolis_omega = 0.0, coriolis_curvature = 0.0;
  std::int64_t nel = -1;
  double geometry_stamp = 0.0;
  vec single_kx, single_ky;  // the single vortex's kernel per unit strength
  vec grid_kx, grid_ky;      // the chequerboard's kernels summed with their signs
  vec coriolis_f;            // 2 omega sin((pi/2) curvature |x|)
};
step_factors_t factors;

// The call's timers and the stage mark.
struct call_timers_t {
  double advection = 0.0, pressure = 0.0, diffusion = 0.0, mark = 0.0;
};
call_timers_t timers;

bool cylindrical() { return model_switches.isCylindrical; }
bool scalar_active() { return model_switches.isScalar && !model_switches.isFrozenScalar; }

// el(k) = global(gmap(k)) over every elemental node.
void to_elemental(std::span<const double> global, const std::vector<std::int32_t>& gmap, std::span<double> el) {
  const size_t n = gmap.size();
  for (size_t k = 0; k < n; ++k) el[k] = global[uz(gmap[k] - 1)];
}

void gather(const var_map& vm, const vec& weights, std::span<const double> el, std::span<double> global) {
  GATHER_EL_TO_G_REAL(vm.nbg, vm.bmap, weights, el, global);
}

void lap(double& timer) {
  if (!run_settings.isTiming) return;
  const double now = GET_TIME_SECOND();
  timer += now - timers.mark;
  timers.mark = now;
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

// Dirichlet values of the time-dependent boundary formulas at time t into target, at the
// coordinates of the elemental node that stands for each global node.
void transient_dirichlet(const var_map& vm, const std::vector<std::int32_t>& bc_fn, double t, std::span<double> target) {
  for (const std::int32_t g : vm.dir_transient) {
    const std::int32_t id = vm.bid_of_node[uz(g - vm.nfree - 1)];
    target[uz(g - 1)] = value_at_node(formula_of(bc_fn, id), vm.gmap_inv[uz(g - 1)] - 1, t);
  }
}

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
// Body-force factors.

bool same_params(const elecvtx_params_t& a, const elecvtx_params_t& b) {
  return a.ev_x0 == b.ev_x0 && a.ev_y0 == b.ev_y0 && a.ev_amplitude == b.ev_amplitude &&
         a.ev_frequency == b.ev_frequency && a.ev_lx == b.ev_lx && a.ev_ly == b.ev_ly && a.ev_gy == b.ev_gy &&
         a.ev_prefactor == b.ev_prefactor && a.ev_size == b.ev_size && a.ev_nvtx == b.ev_nvtx;
}

// A cheap fingerprint of the node coordinates, so that factors of another mesh are not reused.
double geometry_stamp() {
  const vec& x = geometry.node_x;
  const vec& y = geometry.node_y;
  double s = 0.0;
  for (size_t i = 0; i < x.size(); ++i) s += (x[i] + 0.5 * y[i]) * static_cast<double>(i % 97 + 1);
  return s;
}

// Adds sign times the kernel of a vortex at (xc, yc) per unit strength: the azimuthal force
// of a current spread over the length d (Sommeria & Moreau), q(rho)/rho of the point vortex.
void add_vortex_kernel(double xc, double yc, double d, double sign, vec& kx, vec& ky) {
  const vec& X = geometry.node_x;
  const vec& Y = geometry.node_y;
  for (size_t k = 0; k < X.size(); ++k) {
    const double dx = X[k] - xc, dy = Y[k] - yc;
    const double rho2 = dx * dx + dy * dy;
    if (!(rho2 > 1e-15)) continue;
    // An unspread current (d = 0) is the limit q = 1 of the point vortex.
    double q = 1.0;
    if (d != 0.0) {
      const double z = -rho2 / (8.0 * d * d);
      q = (1.0 - std::exp(z)) + (z < -700.0 ? 0.0 : z * F_EXPI_GSL(z));
    }
    const double f = sign * q / rho2;
    kx[k] += -dy * f;
    ky[k] += dx * f;
  }
}

void prepare_body_force_factors() {
  const model_switches_t& sw = model_switches;
  step_factors_t& f = factors;
  const std::int64_t nel = mesh_data.Nelemental;
  const bool needed = sw.isElecvtx || sw.isElecvtxGrid || (sw.isCoriolis && !cylindrical());
  if (!needed) return;
  const double stamp = geometry_stamp();
  if (f.nel != nel || f.geometry_stamp != stamp) {
    f.single_valid = f.grid_valid = f.coriolis_valid = false;
    f.nel = nel;
    f.geometry_stamp = stamp;
  }
  const elecvtx_params_t& p = sw.elecvtx_params;
  if (sw.isElecvtx && !(f.single_valid && same_params(f.single_params, p))) {
    f.single_kx.assign(uz(nel), 0.0);
    f.single_ky.assign(uz(nel), 0.0);
    add_vortex_kernel(p.ev_x0 + 0.5 * p.ev_lx, p.ev_y0 + p.ev_gy, p.ev_size, 1.0, f.single_kx, f.single_ky);
    f.single_params = p;
    f.single_valid = true;
  }
  if (sw.isElecvtxGrid && !(f.grid_valid && same_params(f.grid_params, p))) {
    f.grid_kx.assign(uz(nel), 0.0);
    f.grid_ky.assign(uz(nel), 0.0);
    const std::int32_t n = p.ev_nvtx;
    for (std::int32_t i = 1; i <= n; ++i)
      for (std::int32_t j = 1; j <= n; ++j) {
        const double xc = p.ev_lx * (i - 0.5) / n - 0.5 * p.ev_lx;
        const double yc = p.ev_ly * (j - 0.5) / n - 0.5 * p.ev_ly;
        add_vortex_kernel(xc, yc, p.ev_size, (i + j) % 2 == 0 ? 1.0 : -1.0, f.grid_kx, f.grid_ky);
      }
    f.grid_params = p;
    f.grid_valid = true;
  }
  if (sw.isCoriolis && !cylindrical() &&
      !(f.coriolis_valid && f.coriolis_omega == sw.coriolis_omega && f.coriolis_curvature == sw.coriolis_curvature)) {
    f.coriolis_f.assign(uz(nel), 0.0);
    const vec& X = geometry.node_x;
    const vec& Y = geometry.node_y;
    for (size_t k = 0; k < X.size(); ++k)
      f.coriolis_f[k] =
          2.0 * sw.coriolis_omega * std::sin(0.5 * std::numbers::pi * sw.coriolis_curvature * std::hypot(X[k], Y[k]));
    f.coriolis_omega = sw.coriolis_omega;
    f.coriolis_curvature = sw.coriolis_curvature;
    f.coriolis_valid = true;
  }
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
  GRADIENT_2D_REAL(w.u_el, f.dudx_el, f.dudy_el);
  to_elemental(w.v_star, vn.v.gmap, w.v_el);
  GRADIENT_2D_REAL(w.v_el, f.dvdx_el, f.dvdy_el);
  if (sw.isWvel) {
    to_elemental(w.w_star, vn.w.gmap, w.w_el);
    GRADIENT_2D_REAL(w.w_el, f.dwdx_el, f.dwdy_el);
  }
}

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
// Explicit stage: advection.

void zero_explicit_terms() {
  step_work_t& w = work;
  if (!model_switches.isFrozenVel) {
    std::fill(w.expl_u.begin(), w.expl_u.end(), 0.0);
    std::fill(w.expl_v.begin(), w.expl_v.end(), 0.0);
    std::fill(w.expl_w.begin(), w.expl_w.end(), 0.0);
  }
  if (scalar_active()) std::fill(w.expl_s.begin(), w.expl_s.end(), 0.0);
}

void convective_velocity() {
  step_work_t& w = work;
  const flow_fields_t& f = flow_fields;
  const size_t n = w.u_el.size();
  const double* u = w.u_el.data();
  const double* v = w.v_el.data();
  for (size_t k = 0; k < n; ++k) {
    w.expl_u[k] -= u[k] * f.dudx_el[k] + v[k] * f.dudy_el[k];
    w.expl_v[k] -= u[k] * f.dvdx_el[k] + v[k] * f.dvdy_el[k];
  }
  if (!model_switches.isWvel) return;
  const double* ww = w.w_el.data();
  const double* ir = elliptic_ops.inv_r.data();
  for (size_t k = 0; k < n; ++k) w.expl_w[k] -= u[k] * f.dwdx_el[k] + v[k] * f.dwdy_el[k];
  if (!cylindrical()) return;
  // Centrifugal and Coriolis-type terms of the swirl.
  for (size_t k = 0; k < n; ++k) {
    w.expl_v[k] += ww[k] * ww[k] * ir[k];
    w.expl_w[k] -= v[k] * ww[k] * ir[k];
  }
}

// d/dx (a b) + d/dy (a c) subtracted from out, over all elements.
void subtract_divergence(const vec& a, const vec& b, const vec& c, vec& out) {
  step_work_t& w = work;
  vec& ab = w.sc[0];
  vec& ac = w.sc[1];
  const size_t n = a.size();
  for (size_t k = 0; k < n; ++k) {
    ab[k] = a[k] * b[k];
    ac[k] = a[k] * c[k];
  }
  DDX_REAL_ALL_ELEM(w.sc[2], ab);
  DDY_REAL_ALL_ELEM(w.sc[3], ac);
  for (size_t k = 0; k < n; ++k) out[k] -= w.sc[2][k] + w.sc[3][k];
}

void divergence_velocity() {
  step_work_t& w = work;
  const bool wv = model_switches.isWvel;
  // d(uu)/dx + d(vu)/dy, d(uv)/dx + d(vv)/dy, d(uw)/dx + d(vw)/dy.
  subtract_divergence(w.u_el, w.u_el, w.v_el, w.expl_u);
  subtract_divergence(w.v_el, w.u_el, w.v_el, w.expl_v);
  if (wv) subtract_divergence(w.w_el, w.u_el, w.v_el, w.expl_w);
  if (!cylindrical()) return;
  const size_t n = w.u_el.size();
  const double* u = w.u_el.data();
  const double* v = w.v_el.data();
  const double* ir = elliptic_ops.inv_r.data();
  if (!wv) {
    for (size_t k = 0; k < n; ++k) {
      w.expl_u[k] -= u[k] * v[k] * ir[k];
      w.expl_v[k] -= v[k] * v[k] * ir[k];
    }
    return;
  }
  const double* ww = w.w_el.data();
  for (size_t k = 0; k < n; ++k) {
    w.expl_u[k] -= u[k] * v[k] * ir[k];
    w.expl_v[k] += (ww[k] * ww[k] - v[k] * v[k]) * ir[k];
    w.expl_w[k] -= 2.0 * v[k] * ww[k] * ir[k];
  }
}

// C (rows x cols) := A (rows x inner) B (inner x cols), column-major.
void matmul(const double* A, std::int32_t rows, std::int32_t inner, const double* B, std::int32_t cols, double* C) {
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &rows, &cols, &inner, &one, A, &rows, B, &inner, &zero, C, &rows, 1, 1);
}

// Over-integrated convective terms of a block of elements: the inputs interpolated to the
// fine points, the products formed there, and the dealiased projection added back.
// fields: the elemental inputs; products: fine-point kernel writing nout products.
template <typename K>
void overint_block_terms(std::span<const vec* const> fields, std::int32_t nout, K products,
                         std::span<vec* const> outs, std::span<const bool> scale_inv_r) {
  step_work_t& w = work;
  const mesh_data_t& md = mesh_data;
  const elliptic_ops_t& eo = elliptic_ops;
  const std::int32_t npe = md.npe, q2 = run_settings.npe_overint;
  const auto nf = static_cast<std::int32_t>(fields.size());
  for (std::int32_t e0 = 0; e0 < md.Nelem; e0 += OVERINT_BLOCK) {
    const std::int32_t ne = std::min(OVERINT_BLOCK, md.Nelem - e0);
    const size_t off = uz(static_cast<std::int64_t>(e0) * npe);
    const size_t fsz = uz(static_cast<std::int64_t>(q2) * ne);
    // An elemental array is an npe x Nelem matrix: one product per field for the block.
    for (std::int32_t i = 0; i < nf; ++i)
      matmul(eo.overint_mtx_orig_nodal_to_big_nodal.data(), q2, npe, fields[uz(i)]->data() + off, ne,
             w.fine_in.data() + uz(i) * fsz);
    products(w.fine_in.data(), fsz, w.fine_out.data());
    for (std::int32_t o = 0; o < nout; ++o) {
      double* back = w.fine_out.data() + uz(nout) * fsz;  // the npe x ne result after the products
      matmul(eo.overint_mtx_big_nodal_to_modal_dealiased_orig_nodal.data(), npe, q2, w.fine_out.data() + uz(o) * fsz,
             ne, back);
      double* out = outs[uz(o)]->data() + off;
      const size_t nn = uz(static_cast<std::int64_t>(npe) * ne);
      if (scale_inv_r[uz(o)]) {
        const double* ir = eo.inv_r.data() + off;
        for (size_t k = 0; k < nn; ++k) out[k] += back[k] * ir[k];
      } else {
        for (size_t k = 0; k < nn; ++k) out[k] += back[k];
      }
    }
  }
}

void overint_velocity() {
  step_work_t& w = work;
  const flow_fields_t& f = flow_fields;
  const bool wv = model_switches.isWvel, cyl = cylindrical();
  if (!wv) {
    const std::array<const vec*, 6> in = {&w.u_el, &w.v_el, &f.dudx_el, &f.dudy_el, &f.dvdx_el, &f.dvdy_el};
    const std::array<vec*, 2> outs = {&w.expl_u, &w.expl_v};
    const std::array<bool, 2> scale = {false, false};
    overint_block_terms(in, 2, [](const double* x, size_t n, double* y) {
      const double *u = x, *v = x + n, *ux = x + 2 * n, *uy = x + 3 * n, *vx = x + 4 * n, *vy = x + 5 * n;
      for (size_t i = 0; i < n; ++i) {
        y[i] = -(u[i] * ux[i] + v[i] * uy[i]);
        y[n + i] = -(u[i] * vx[i] + v[i] * vy[i]);
      }
    }, outs, scale);
    return;
  }
  const std::array<vec*, 3> outs = {&w.expl_u, &w.expl_v, &w.expl_w};
  if (!cyl) {
    const std::array<const vec*, 8> in = {&w.u_el, &w.v_el, &f.dudx_el, &f.dudy_el,
                                          &f.dvdx_el, &f.dvdy_el, &f.dwdx_el, &f.dwdy_el};
    const std::array<bool, 3> scale = {false, false, false};
    overint_block_terms(in, 3, [](const double* x, size_t n, double* y) {
      const double *u = x, *v = x + n, *ux = x + 2 * n, *uy = x + 3 * n, *vx = x + 4 * n, *vy = x + 5 * n;
      const double *wx = x + 6 * n, *wy = x + 7 * n;
      for (size_t i = 0; i < n; ++i) {
        y[i] = -(u[i] * ux[i] + v[i] * uy[i]);
        y[n + i] = -(u[i] * vx[i] + v[i] * vy[i]);
        y[2 * n + i] = -(u[i] * wx[i] + v[i] * wy[i]);
      }
    }, outs, scale);
    return;
  }
  // Axisymmetric swirl: the v and w terms carry a factor r at the fine points, taken out
  // at the nodes, so that nothing is divided by r on the axis.
  const std::array<const vec*, 10> in = {&w.u_el, &w.v_el, &f.dudx_el, &f.dudy_el, &f.dvdx_el,
                                         &f.dvdy_el, &f.dwdx_el, &f.dwdy_el, &w.w_el, &geometry.node_y};
  const std::array<bool, 3> scale = {false, true, true};
  overint_block_terms(in, 3, [](const double* x, size_t n, double* y) {
    const double *u = x, *v = x + n, *ux = x + 2 * n, *uy = x + 3 * n, *vx = x + 4 * n, *vy = x + 5 * n;
    const double *wx = x + 6 * n, *wy = x + 7 * n, *ww = x + 8 * n, *r = x + 9 * n;
    for (size_t i = 0; i < n; ++i) {
      y[i] = -(u[i] * ux[i] + v[i] * uy[i]);
      y[n + i] = ww[i] * ww[i] - r[i] * (u[i] * vx[i] + v[i] * vy[i]);
      y[2 * n + i] = -(r[i] * (u[i] * wx[i] + v[i] * wy[i]) + v[i] * ww[i]);
    }
  }, outs, scale);
}

void scalar_advection() {
  step_work_t& w = work;
  const flow_fields_t& f = flow_fields;
  if (run_settings.isOverint) {
    const std::array<const vec*, 4> in = {&w.u_el, &w.v_el, &f.dsdx_el, &f.dsdy_el};
    const std::array<vec*, 1> outs = {&w.expl_s};
    const std::array<bool, 1> scale = {false};
    overint_block_terms(in, 1, [](const double* x, size_t n, double* y) {
      const double *u = x, *v = x + n, *sx = x + 2 * n, *sy = x + 3 * n;
      for (size_t i = 0; i < n; ++i) y[i] = -(u[i] * sx[i] + v[i] * sy[i]);
    }, outs, scale);
    return;
  }
  const size_t n = w.s_el.size();
  for (size_t k = 0; k < n; ++k) w.expl_s[k] -= w.u_el[k] * f.dsdx_el[k] + w.v_el[k] * f.dsdy_el[k];
}

// Advection of base plus disturbance minus that of the base alone.
void linearised_forward() {
  step_work_t& w = work;
  const flow_fields_t& f = flow_fields;
  const base_flow_t& b = base_flow;
  const model_switches_t& sw = model_switches;
  const size_t n = w.u_el.size();
  if (!sw.isFrozenVel) {
    for (size_t k = 0; k < n; ++k) {
      const double u = w.u_el[k], v = w.v_el[k], U = b.base_u[k], V = b.base_v[k];
      w.expl_u[k] -= U * f.dudx_el[k] + V * f.dudy_el[k] + u * b.base_dudx[k] + v * b.base_dudy[k] +
                     u * f.dudx_el[k] + v * f.dudy_el[k];
      w.expl_v[k] -= U * f.dvdx_el[k] + V * f.dvdy_el[k] + u * b.base_dvdx[k] + v * b.base_dvdy[k] +
                     u * f.dvdx_el[k] + v * f.dvdy_el[k];
    }
    if (sw.isWvel) {
      const double* ir = elliptic_ops.inv_r.data();
      for (size_t k = 0; k < n; ++k) {
        const double u = w.u_el[k], v = w.v_el[k], U = b.base_u[k], V = b.base_v[k];
        w.expl_w[k] -= U * f.dwdx_el[k] + V * f.dwdy_el[k] + u * b.base_dwdx[k] + v * b.base_dwdy[k] +
                       u * f.dwdx_el[k] + v * f.dwdy_el[k];
      }
      if (cylindrical())
        for (size_t k = 0; k < n; ++k) {
          const double v = w.v_el[k], ww = w.w_el[k], V = b.base_v[k], W = b.base_w[k];
          w.expl_v[k] += ww * (2.0 * W + ww) * ir[k];
          w.expl_w[k] -= ((V + v) * ww + W * v) * ir[k];
        }
    }
  }
  if (scalar_active())
    for (size_t k = 0; k < w.s_el.size(); ++k) {
      const double u = w.u_el[k], v = w.v_el[k];
      w.expl_s[k] -= b.base_u[k] * f.dsdx_el[k] + b.base_v[k] * f.dsdy_el[k] + u * b.base_dsdx[k] +
                     v * b.base_dsdy[k] + u * f.dsdx_el[k] + v * f.dsdy_el[k];
    }
}

// The adjoint about base plus the forward disturbance recalled from the checkpoints.
void linearised_backward() {
  step_work_t& w = work;
  const flow_fields_t& f = flow_fields;
  const base_flow_t& b = base_flow;
  const model_switches_t& sw = model_switches;
  const var_numbering_t& vn = var_numbering;
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  const size_t n = w.u_el.size();
  if (!sw.isFrozenVel) {
    const size_t col = uz(vartg_checkpoints.vartg_step - 1);
    const auto recall = [&](const vec& store, const var_map& vm, vec& out) {
      to_elemental(std::span<const double>(store.data() + col * uz(vm.Nglobal), uz(vm.Nglobal)), vm.gmap, out);
    };
    vec &fu = w.bk[0], &fv = w.bk[1];
    recall(rs.snap_u, vn.u, fu);
    recall(rs.snap_v, vn.v, fv);
    GRADIENT_2D_REAL(fu, w.sc[0], w.sc[1]);
    GRADIENT_2D_REAL(fv, w.sc[2], w.sc[3]);
    const vec &fux = w.sc[0], &fuy = w.sc[1], &fvx = w.sc[2], &fvy = w.sc[3];
    for (size_t k = 0; k < n; ++k) {
      const double ua = w.u_el[k], va = w.v_el[k];
      const double Ut = b.base_u[k] + fu[k], Vt = b.base_v[k] + fv[k];
      w.expl_u[k] += Ut * f.dudx_el[k] + Vt * f.dudy_el[k] -
                     (ua * (b.base_dudx[k] + fux[k]) + va * (b.base_dvdx[k] + fvx[k]));
      w.expl_v[k] += Ut * f.dvdx_el[k] + Vt * f.dvdy_el[k] -
                     (ua * (b.base_dudy[k] + fuy[k]) + va * (b.base_dvdy[k] + fvy[k]));
    }
    if (sw.isWvel) {
      vec& fw = w.bk[2];
      recall(rs.snap_w, vn.w, fw);
      GRADIENT_2D_REAL(fw, w.bk[4], w.bk[5]);
      const vec &fwx = w.bk[4], &fwy = w.bk[5];
      const double* ir = elliptic_ops.inv_r.data();
      const bool cyl = cylindrical();
      for (size_t k = 0; k < n; ++k) {
        const double wa = w.w_el[k], va = w.v_el[k];
        const double Ut = b.base_u[k] + fu[k], Vt = b.base_v[k] + fv[k];
        w.expl_u[k] -= wa * (b.base_dwdx[k] + fwx[k]);
        w.expl_v[k] -= wa * (b.base_dwdy[k] + fwy[k]);
        w.expl_w[k] += Ut * f.dwdx_el[k] + Vt * f.dwdy_el[k];
        if (cyl) {
          const double W = b.base_w[k];
          w.expl_v[k] -= wa * (W + 0.5 * fw[k]) * ir[k];
          w.expl_w[k] += ((2.0 * W + fw[k]) * va - (b.base_v[k] + 0.5 * fv[k]) * wa) * ir[k];
        }
      }
    }
  }
  if (scalar_active() && process_info.rank == 0)
    say("     ##### ERROR! Adjoint of scalar field not yet implemented for 2D quadrilateral solver #####");
}

// ---------------------------------------------------------------------------------------
// Explicit stage: user forcing and body forces.

void user_forcing() {
  step_work_t& w = work;
  forcing_terms_t& ft = forcing_terms;
  const model_switches_t& sw = model_switches;
  const std::int64_t n = mesh_data.Nelemental;
  if (!base_flow.isBaseSet) {
    if (!sw.isFrozenVel) {
      FORCING_TERM_EVALUATION_F(n, w.expl_u, ft.F_u);
      FORCING_TERM_EVALUATION_F(n, w.expl_v, ft.F_v);
      if (sw.isWvel) FORCING_TERM_EVALUATION_F(n, w.expl_w, ft.F_w);
    }
    if (scalar_active()) FORCING_TERM_EVALUATION_F(n, w.expl_s, ft.F_s);
  }
  if (!sw.isFrozenVel) {
    FORCING_TERM_EVALUATION_G_REAL(n, w.expl_u, w.u_el, ft.G_u);
    FORCING_TERM_EVALUATION_G_REAL(n, w.expl_v, w.v_el, ft.G_v);
    if (sw.isWvel) FORCING_TERM_EVALUATION_G_REAL(n, w.expl_w, w.w_el, ft.G_w);
  }
  if (scalar_active()) FORCING_TERM_EVALUATION_G_REAL(n, w.expl_s, w.s_el, ft.G_s);
}

// The scalar before the frame's rescaling, which buoyancy and the centrifugal factors see.
double physical_scalar(double s) {
  const model_switches_t& sw = model_switches;
  return sw.isSpreadscalar ? (s - sw.spread_pivot) / sw.spread_factor + sw.spread_pivot : s;
}

void body_forces() {
  step_work_t& w = work;
  const model_switches_t& sw = model_switches;
  const size_t n = w.u_el.size();
  const double b = sw.buoy_coeff;
  const bool wv = sw.isWvel;
  // Without a scalar there is no density variation: buoyancy and the centrifugal factors
  // have nothing to act on.
  if (sw.isScalar) {
    if (sw.isBuoyancy) {
      const double gx = b * sw.gravity[0], gy = b * sw.gravity[1], gz = b * sw.gravity[2];
      for (size_t k = 0; k < n; ++k) {
        const double s = physical_scalar(w.s_el[k]);
        w.expl_u[k] -= gx * s;
        w.expl_v[k] -= gy * s;
        if (wv) w.expl_w[k] -= gz * s;
      }
    }
    if (sw.isCentrifugalAdvection) {
      const double c = b * sw.froude_adv;
      for (size_t k = 0; k < n; ++k) {
        const double factor = 1.0 - c * physical_scalar(w.s_el[k]);
        w.expl_u[k] *= factor;
        w.expl_v[k] *= factor;
        if (wv) w.expl_w[k] *= factor;
      }
    }
    if (sw.isCentrifugalConvection && !sw.isFrozenScalar) {
      const double c = b * sw.froude_conv;
      for (size_t k = 0; k < n; ++k) w.expl_s[k] *= 1.0 - c * physical_scalar(w.s_el[k]);
    }
  }
  // Electrically driven vortices: the kernels are fixed, the injected current oscillates.
  const elecvtx_params_t& p = sw.elecvtx_params;
  const double phase = std::cos(2.0 * std::numbers::pi * p.ev_frequency * stepping_state.t) / (2.0 * std::numbers::pi);
  const auto add = [&](const vec& kx, const vec& ky, double C) {
    if (C == 0.0) return;
    for (size_t k = 0; k < n; ++k) {
      w.expl_u[k] += C * kx[k];
      w.expl_v[k] += C * ky[k];
    }
  };
  if (sw.isElecvtx) add(factors.single_kx, factors.single_ky, p.ev_amplitude * p.ev_prefactor * phase);
  if (sw.isElecvtxGrid && p.ev_nvtx > 0) add(factors.grid_kx, factors.grid_ky, p.ev_amplitude * p.ev_prefactor * phase);
}

// ---------------------------------------------------------------------------------------
// Electric potential, Lorentz force, rotating frame and Coriolis force.

void electric_potential() {
  step_work_t& w = work;
  const model_switches_t& sw = model_switches;
  const flow_fields_t& ff = flow_fields;
  const var_map& ve = var_numbering.e;
  const vec& mass = elliptic_ops.elem_mass;
  std::fill(w.rhs_e.begin(), w.rhs_e.end(), 0.0);
  const size_t n = mass.size();
  const std::vector<std::int32_t>& gmap = ve.gmap;
  if (sw.isWvel) {
    if (cylindrical()) {
      // The field is the axial unit vector: div(u x B) r = (r dw/dr + w).
      DDY_REAL_ALL_ELEM(w.sc[0], w.w_el);
      for (size_t k = 0; k < n; ++k)
        w.rhs_e[uz(gmap[k] - 1)] -= mass[k] * (geometry.node_y[k] * w.sc[0][k] + w.w_el[k]);
    } else {
      const double Bx = sw.mhd_b[0], By = sw.mhd_b[1], Bz = sw.mhd_b[2];
      for (size_t k = 0; k < n; ++k)
        w.rhs_e[uz(gmap[k] - 1)] -=
            mass[k] * (Bz * (ff.dvdx_el[k] - ff.dudy_el[k]) + Bx * ff.dwdy_el[k] - By * ff.dwdx_el[k]);
    }
  }
  ADD_NEUMANN_FLUX(nbc_e, bc_table.bc_fn_e, stepping_state.t + run_settings.dt, {}, w.rhs_e);
  SLOT_STAT_COND(VAR_E, 0, w.rhs_e, flow_fields.e);
  to_elemental(flow_fields.e, gmap, w.sc[1]);
  if (cylindrical())
    DDY_REAL_ALL_ELEM(w.grad_y_el, w.sc[1]);
  else
    GRADIENT_2D_REAL(w.sc[1], w.grad_x_el, w.grad_y_el);
}

void lorentz_and_rotation() {
  step_work_t& w = work;
  const model_switches_t& sw = model_switches;
  const size_t n = w.u_el.size();
  const bool wv = sw.isWvel, cyl = cylindrical();
  if (sw.isMHD) {
    electric_potential();
    const double M = sw.mhd_coeff;
    if (cyl) {
      for (size_t k = 0; k < n; ++k) w.expl_v[k] -= M * w.v_el[k];
      if (wv)
        for (size_t k = 0; k < n; ++k) w.expl_w[k] += M * (w.grad_y_el[k] - w.w_el[k]);
    } else if (wv) {
      const double Bx = sw.mhd_b[0], By = sw.mhd_b[1], Bz = sw.mhd_b[2];
      for (size_t k = 0; k < n; ++k) {
        const double u = w.u_el[k], v = w.v_el[k], ww = w.w_el[k];
        const double Jx = -w.grad_x_el[k] + v * Bz - ww * By;
        const double Jy = -w.grad_y_el[k] + ww * Bx - u * Bz;
        const double Jz = u * By - v * Bx;
        w.expl_u[k] += M * (Jy * Bz - Jz * By);
        w.expl_v[k] += M * (Jz * Bx - Jx * Bz);
        w.expl_w[k] += M * (Jx * By - Jy * Bx);
      }
    } else {
      const double Bx = sw.mhd_b[0], By = sw.mhd_b[1];
      for (size_t k = 0; k < n; ++k) {
        const double u = w.u_el[k], v = w.v_el[k];
        w.expl_u[k] += M * By * (Bx * v - By * u);
        w.expl_v[k] += M * Bx * (By * u - Bx * v);
      }
    }
  }
  if (cyl && sw.isAxirotate && wv) {
    const double two_omega = 2.0 * sw.axirotate_omega;
    for (size_t k = 0; k < n; ++k) {
      w.expl_v[k] += two_omega * w.w_el[k];
      w.expl_w[k] -= two_omega * w.v_el[k];
    }
  }
  if (!cyl && sw.isCoriolis) {
    const double* f = factors.coriolis_f.data();
    for (size_t k = 0; k < n; ++k) {
      const double u = w.u_el[k], v = w.v_el[k];
      w.expl_u[k] -= f[k] * v;
      w.expl_v[k] += f[k] * u;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Pressure stage.

// c_hat := dt gathered(expl) + sum of the weighted stored levels; c_hat_el its elemental copy.
void intermediate(const var_map& vm, const vec& weights, const vec& expl, const std::array<vec, 4>& c,
                  std::int32_t order, vec& hat, vec& hat_el) {
  gather(vm, weights, expl, hat);
  const double dt = run_settings.dt;
  const double a1 = alpha(0, order), a2 = alpha(1, order), a3 = alpha(2, order);
  const double *c1 = c[1].data(), *c2 = c[2].data(), *c3 = c[3].data();
  for (size_t i = 0; i < hat.size(); ++i) hat[i] = dt * hat[i] + a1 * c1[i] + a2 * c2[i] + a3 * c3[i];
  to_elemental(hat, vm.gmap, hat_el);
}

// Removes the mass-weighted domain mean of one intermediate component; returns the shift.
double remove_mean(vec& hat_el, vec& expl) {
  const vec& m = elliptic_ops.elem_mass;
  const bool cyl = cylindrical();
  double W = 0.0, I = 0.0;
  for (size_t k = 0; k < m.size(); ++k) {
    const double rho = cyl ? geometry.node_y[k] : 1.0;
    W += m[k] * rho;
    I += m[k] * rho * hat_el[k];
  }
  const double shift = -I / W, dt = run_settings.dt;
  for (size_t k = 0; k < m.size(); ++k) {
    hat_el[k] += shift;
    expl[k] += shift / dt;
  }
  return shift;
}

void force_flow_rate() {
  step_work_t& w = work;
  if (w.ff_node.empty() || w.ff_area == 0.0) return;
  double Q = 0.0;
  for (size_t j = 0; j < w.ff_node.size(); ++j) {
    const size_t k = uz(w.ff_node[j]);
    Q += w.u_hat_el[k] * w.ff_wx[j] + w.v_hat_el[k] * w.ff_wy[j];
  }
  const double c = (gamma0(run_settings.vel_order) * model_switches.forceflow_target - Q) / w.ff_area;
  const double dt = run_settings.dt;
  for (size_t k = 0; k < w.u_hat_el.size(); ++k) {
    w.u_hat_el[k] += c;
    w.expl_u[k] += c / dt;
  }
  model_switches.forceflow_forcing = c / dt;
}

// -(1/RKV) curl omega (times r in axisymmetric runs) on the elements of the high-order
// pressure condition, from the velocity extrapolated with pbc_order.
void viscous_pressure_terms() {
  step_work_t& w = work;
  const flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const std::int32_t npe = mesh_data.npe, o = run_settings.pbc_order;
  const double b1 = beta(0, o), b2 = beta(1, o), b3 = beta(2, o), nu = 1.0 / run_settings.RKV;
  const bool cyl = cylindrical();
  std::fill(w.grad_x_el.begin(), w.grad_x_el.end(), 0.0);
  std::fill(w.grad_y_el.begin(), w.grad_y_el.end(), 0.0);
  vec &ue = w.el[0], &ve = w.el[1], &om = w.el[2], &dx = w.el[3], &dy = w.el[4];
  for (const std::int32_t e : numbering.pbc_elem_list) {
    const size_t off = uz(static_cast<std::int64_t>(e - 1) * npe);
    for (std::int32_t k = 0; k < npe; ++k) {
      const size_t gu = uz(vn.u.gmap[off + uz(k)] - 1), gv = uz(vn.v.gmap[off + uz(k)] - 1);
      ue[uz(k)] = b1 * f.u[1][gu] + b2 * f.u[2][gu] + b3 * f.u[3][gu];
      ve[uz(k)] = b1 * f.v[1][gv] + b2 * f.v[2][gv] + b3 * f.v[3][gv];
    }
    DDX_REAL(dx, e, ve);
    DDY_REAL(dy, e, ue);
    for (std::int32_t k = 0; k < npe; ++k) om[uz(k)] = dx[uz(k)] - dy[uz(k)];
    GRADIENT_2D_ONE_ELEM_REAL(e, om, dx, dy);
    for (std::int32_t k = 0; k < npe; ++k) {
      const size_t el = off + uz(k);
      if (cyl) {
        const double r = geometry.node_y[el];
        w.grad_x_el[el] = -nu * (r * dy[uz(k)] + om[uz(k)]);
        w.grad_y_el[el] = nu * r * dx[uz(k)];
      } else {
        w.grad_x_el[el] = -nu * dy[uz(k)];
        w.grad_y_el[el] = nu * dx[uz(k)];
      }
    }
  }
}

void high_order_pressure_condition() {
  step_work_t& w = work;
  const flow_fields_t& f = flow_fields;
  viscous_pressure_terms();
  const std::int32_t o = run_settings.vel_order;
  const double d1 = dudt_wt(0, o), d2 = dudt_wt(1, o), d3 = dudt_wt(2, o), rdt = 1.0 / run_settings.dt;
  const neumann_bc_set& h = nbc_p_ho;
  const bool cyl = cylindrical();
  const std::int32_t nfree_p = elliptic_ops.nfree_vf[vf_at(VAR_P, 0)];
  for (std::int32_t j = 0; j < h.nnodes; ++j) {
    const size_t k = uz(h.node_el[uz(j)] - 1);
    const size_t gu = uz(h.node_u[uz(j)] - 1), gv = uz(h.node_v[uz(j)] - 1);
    const double du = rdt * (d1 * f.u[1][gu] + d2 * f.u[2][gu] + d3 * f.u[3][gu]);
    const double dv = rdt * (d1 * f.v[1][gv] + d2 * f.v[2][gv] + d3 * f.v[3][gv]);
    const std::int32_t gp = h.node_p[uz(j)];
    if (cyl) {
      if (gp > nfree_p) continue;
      const double r = geometry.node_y[k];
      w.rhs_p[uz(gp - 1)] += h.wnrm_x[uz(j)] * (r * (w.expl_u[k] - du) + w.grad_x_el[k]) +
                             h.wnrm_y[uz(j)] * (r * (w.expl_v[k] - dv) + w.grad_y_el[k]);
    } else {
      w.rhs_p[uz(gp - 1)] += h.wnrm_x[uz(j)] * (w.expl_u[k] + w.grad_x_el[k] - du) +
                             h.wnrm_y[uz(j)] * (w.expl_v[k] + w.grad_y_el[k] - dv);
    }
  }
}

void pressure_projection() {
  step_work_t& w = work;
  const run_settings_t& rs = run_settings;
  const var_map& vp = var_numbering.p;
  flow_fields_t& f = flow_fields;
  const double dt = rs.dt, t = stepping_state.t;
  const bool cyl = cylindrical();
  transient_dirichlet(vp, bc_table.bc_fn_p, t, f.p);

  // The weak divergence of the intermediate velocity (of r times it in axisymmetric runs).
  const vec* ux = &w.u_hat_el;
  const vec* vy = &w.v_hat_el;
  if (cyl) {
    for (size_t k = 0; k < w.u_hat_el.size(); ++k) {
      const double r = geometry.node_y[k];
      w.sc[4][k] = r * w.u_hat_el[k];
      w.sc[5][k] = r * w.v_hat_el[k];
    }
    ux = &w.sc[4];
    vy = &w.sc[5];
  }
  DDX_REAL_ALL_ELEM(w.sc[0], *ux);
  DDY_REAL_ALL_ELEM(w.sc[1], *vy);
  std::fill(w.rhs_p.begin(), w.rhs_p.end(), 0.0);
  const vec& mass = elliptic_ops.elem_mass;
  const std::vector<std::int32_t>& gmap = vp.gmap;
  const double rdt = 1.0 / dt;
  for (size_t k = 0; k < mass.size(); ++k) w.rhs_p[uz(gmap[k] - 1)] -= rdt * mass[k] * (w.sc[0][k] + w.sc[1][k]);

  if (rs.isHighOrderPBC) high_order_pressure_condition();
  ADD_NEUMANN_FLUX(nbc_p, bc_table.bc_fn_p, t + dt, {}, w.rhs_p);
  SLOT_STAT_COND(VAR_P, 0, w.rhs_p, f.p);

  to_elemental(f.p, gmap, w.sc[0]);
  GRADIENT_2D_REAL(w.sc[0], w.grad_x_el, w.grad_y_el);
  for (size_t k = 0; k < mass.size(); ++k) {
    w.u_hat_el[k] -= dt * w.grad_x_el[k];
    w.v_hat_el[k] -= dt * w.grad_y_el[k];
  }
}

// Intermediate values, velocity controls, pressure solve and correction. The elemental
// intermediate values stay without the factor r here; the viscous stage applies it to the
// right-hand sides of its solves (the same weak form, and free of r where no solve follows).
void pressure_stage() {
  step_work_t& w = work;
  const model_switches_t& sw = model_switches;
  const run_settings_t& rs = run_settings;
  const var_numbering_t& vn = var_numbering;
  const elliptic_ops_t& eo = elliptic_ops;
  flow_fields_t& f = flow_fields;
  if (!sw.isFrozenVel) {
    intermediate(vn.u, eo.gather_wts_u, w.expl_u, f.u, rs.vel_order, w.u_hat, w.u_hat_el);
    intermediate(vn.v, eo.gather_wts_v, w.expl_v, f.v, rs.vel_order, w.v_hat, w.v_hat_el);
    if (sw.isWvel) intermediate(vn.w, eo.gather_wts_w, w.expl_w, f.w, rs.vel_order, w.w_hat, w.w_hat_el);
  }
  if (scalar_active()) {
    if (sw.isScalarUvelForcing)
      for (size_t k = 0; k < w.expl_s.size(); ++k) w.expl_s[k] -= sw.scalar_uvel_coeff * w.u_el[k];
    if (sw.isScalarVvelForcing)
      for (size_t k = 0; k < w.expl_s.size(); ++k) w.expl_s[k] -= sw.scalar_vvel_coeff * w.v_el[k];
    intermediate(vn.s, eo.gather_wts_s, w.expl_s, f.s, rs.scalar_order, w.s_hat, w.s_hat_el);
  }
  if (sw.isFrozenVel) {
    lap(timers.pressure);
    return;
  }
  if (vartg_checkpoints.vartg_active) {
    remove_mean(w.u_hat_el, w.expl_u);
    model_switches.forceflow_forcing = remove_mean(w.v_hat_el, w.expl_v);
    if (sw.isWvel) model_switches.forceflow_forcing = remove_mean(w.w_hat_el, w.expl_w);
  }
  if (sw.isForceflow) force_flow_rate();
  lap(timers.advection);
  if (rs.isPressure) pressure_projection();
  lap(timers.pressure);
}

// ---------------------------------------------------------------------------------------
// Viscous and scalar stage.

void copy_dirichlet(const var_map& vm, const vec& star, vec& level0) {
  for (std::int32_t i = vm.nfree; i < vm.nbg; ++i) level0[uz(i)] = star[uz(i)];
}

// v + i w solved at once with the one operator of v, which w shares in these runs.
void coupled_swirl_solve() {
  step_work_t& w = work;
  flow_fields_t& f = flow_fields;
  const std::vector<std::int32_t>& x2v = numbering.x2v_map;
  const std::vector<std::int32_t>& x2w = numbering.x2w_map;
  for (size_t i = 0; i < x2v.size(); ++i) {
    const size_t a = uz(x2v[i] - 1), b = uz(x2w[i] - 1);
    w.vw_rhs[a] = {w.v_hat[a], w.w_hat[b]};
    w.vw_sol[a] = {f.v[0][a], f.w[0][b]};
  }
  DIFFUSION_SOLVE(VAR_V, 0, w.vw_rhs, w.vw_sol);
  for (size_t j = 0; j < f.v[0].size(); ++j) f.v[0][j] = w.vw_sol[j].real();
  for (size_t i = 0; i < x2v.size(); ++i) f.w[0][uz(x2w[i] - 1)] = w.vw_sol[uz(x2v[i] - 1)].imag();
}

// Without diffusion: the intermediate value over gamma0 at free (held free by the operator)
// and interior nodes; Dirichlet nodes keep their new values.
void no_diffusion_update(std::int32_t v, const var_map& vm, const vec& hat, double g0, vec& level0) {
  const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(v, 0)];
  for (std::int32_t i = 0; i < nfree; ++i) level0[uz(i)] = hat[uz(i)] / g0;
  for (std::int32_t i = vm.nbg; i < vm.Nglobal; ++i) level0[uz(i)] = hat[uz(i)] / g0;
}

void fix_scalar_integral() {
  const model_switches_t& sw = model_switches;
  const vec& m = elliptic_ops.glob_mass_s;
  vec& s = flow_fields.s[0];
  const bool cyl = cylindrical();
  double I = 0.0, V = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double rho = cyl ? elliptic_ops.r_glob_s[i] : 1.0;
    I += m[i] * rho * s[i];
    V += m[i] * rho;
  }
  const double two_pi = 2.0 * std::numbers::pi;
  const double c = cyl ? (sw.fixscalar_value - two_pi * I) / (two_pi * V) : (sw.fixscalar_value - I) / V;
  for (double& x : s) x += c;
}

void clamp_fields() {
  const model_switches_t& sw = model_switches;
  flow_fields_t& f = flow_fields;
  std::array<vec*, 4> fields = {&f.u[0], &f.v[0], sw.isWvel ? &f.w[0] : nullptr, sw.isScalar ? &f.s[0] : nullptr};
  for (size_t c = 0; c < 4; ++c)
    if (fields[c] != nullptr && sw.isFloor[c])
      for (double& x : *fields[c]) x = std::max(x, sw.floor_val[c]);
  for (size_t c = 0; c < 4; ++c)
    if (fields[c] != nullptr && sw.isCeiling[c])
      for (double& x : *fields[c]) x = std::min(x, sw.ceiling_val[c]);
}

void weight_by_radius(vec& el) {
  const vec& r = geometry.node_y;
  for (size_t k = 0; k < el.size(); ++k) el[k] *= r[k];
}

void viscous_stage() {
  step_work_t& w = work;
  const model_switches_t& sw = model_switches;
  const run_settings_t& rs = run_settings;
  const var_numbering_t& vn = var_numbering;
  const elliptic_ops_t& eo = elliptic_ops;
  flow_fields_t& f = flow_fields;
  const bool vel = !sw.isFrozenVel, scal = scalar_active(), cyl = cylindrical();
  if (vel) {
    copy_dirichlet(vn.u, w.u_star, f.u[0]);
    copy_dirichlet(vn.v, w.v_star, f.v[0]);
    if (sw.isWvel) copy_dirichlet(vn.w, w.w_star, f.w[0]);
  }
  if (scal) copy_dirichlet(vn.s, w.s_star, f.s[0]);
  if (rs.isDiffusion && cyl) {
    if (vel) {
      weight_by_radius(w.u_hat_el);
      weight_by_radius(w.v_hat_el);
      if (sw.isWvel) weight_by_radius(w.w_hat_el);
    }
    if (scal) weight_by_radius(w.s_hat_el);
  }
  if (vel) {
    gather(vn.u, eo.gather_wts_u, w.u_hat_el, w.u_hat);
    gather(vn.v, eo.gather_wts_v, w.v_hat_el, w.v_hat);
    if (sw.isWvel) gather(vn.w, eo.gather_wts_w, w.w_hat_el, w.w_hat);
  }
  if (scal) gather(vn.s, eo.gather_wts_s, w.s_hat_el, w.s_hat);

  if (rs.isDiffusion) {
    if (vel) {
      // Every right-hand side is complete before the first solve, assembled in place; the
      // boundary formulas of these solves see p = 0 (no pressure vector given).
      DIFFUSION_RHS(VAR_U, w.u_hat, w.u_hat, {});
      DIFFUSION_RHS(VAR_V, w.v_hat, w.v_hat, {});
      if (sw.isWvel) DIFFUSION_RHS(VAR_W, w.w_hat, w.w_hat, {});
      DIFFUSION_SOLVE(VAR_U, 0, w.u_hat, f.u[0]);
      const bool coupled = cyl && sw.isWvel && op_slot_of(VAR_W, 0) == op_slot_of(VAR_V, 0);
      if (coupled) {
        coupled_swirl_solve();
      } else {
        // Different condition types of v and w on some boundary give w its own operator.
        DIFFUSION_SOLVE(VAR_V, 0, w.v_hat, f.v[0]);
        if (sw.isWvel) DIFFUSION_SOLVE(VAR_W, 0, w.w_hat, f.w[0]);
      }
    }
    if (scal) DIFFUSION_STAT_COND_S(w.s_hat, f.s[0]);
  } else {
    const double gv = gamma0(rs.vel_order), gs = gamma0(rs.scalar_order);
    if (vel) {
      no_diffusion_update(VAR_U, vn.u, w.u_hat, gv, f.u[0]);
      no_diffusion_update(VAR_V, vn.v, w.v_hat, gv, f.v[0]);
      if (sw.isWvel) no_diffusion_update(VAR_W, vn.w, w.w_hat, gv, f.w[0]);
    }
    if (scal) no_diffusion_update(VAR_S, vn.s, w.s_hat, gs, f.s[0]);
  }

  if (sw.isFixscalar && sw.isScalar) fix_scalar_integral();
  if (sw.isOnlyW) {
    std::fill(f.u[0].begin(), f.u[0].end(), 0.0);
    std::fill(f.v[0].begin(), f.v[0].end(), 0.0);
  }
  clamp_fields();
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

// ---------------------------------------------------------------------------------------

void FORCEFLOW_AREA(std::int32_t bndry, double& area, double& extent) {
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

void RESET_STEP_FACTORS() { factors = step_factors_t{}; }

void TIME_STEP_2D(std::int32_t nsteps, bool forward) {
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

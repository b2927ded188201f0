// Uzawa iteration for steady Stokes flow. With A the velocity operators (their Dirichlet
// nodes held at zero: A0^-1), G the weak gradient and D = G^T the weak divergence, the
// momentum equations read A u = RKV (M f + G p) + Neumann flux with the Dirichlet data, so
// u = u_f + RKV A0^-1 G p, u_f the velocity of the force and the boundary data alone; the
// pressure solves S p = b with S = D A0^-1 G (symmetric, semi-definite) and
// b = -D u_f / RKV by preconditioned conjugate gradients, and the velocity then solves its
// own equations with that pressure. S is singular on the pressure modes no solved velocity
// feels (stokes_unfelt.cpp finds them, stokes_nullspace.cpp holds their linear algebra): b
// loses its part along them, the search directions stay clear of them, and of the pressures
// that differ by them the smoothest is kept (the gauge, stokes_gauge.cpp). Axisymmetric runs
// (x axial, y radial) weight every volume integral by r:
// D(a, c) = sum M (r da/dx + r dc/dr + c); the radial operator carries its 1/r term and
// v = 0 on the axis. The change is under-relaxed by an adaptive factor epsi.
#include "solvers/stokes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/element.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "operators/ti_diffusion.hpp"
#include "output/tec_merge.hpp"
#include "solvers/stokes_internal.hpp"
#include "sparse/mat_ops.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/ti_advect.hpp"

namespace trelk {

stokes_result_t stokes_result;

namespace {

using vec = std::vector<double>;

// Mean absolute value, the measure every report of the solver prints.
double mean_abs(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += std::abs(x);
  return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

std::string g5(double x) { return fmt_g0(x, 5); }

// The work of one solver call, sized once. Vectors "_x" are in the u numbering, "_y" in
// the v numbering.
struct stokes_work {
  std::size_t npe = 0;
  bool cyl = false;
  vec wr;                                          // elemental mass times r (times 1 in plane runs)
  vec el_a, el_b, el_da, el_db;                    // element scratch
  vec u_el, v_el, w_el, s_el, f_x, f_y, f_w, f_s;  // elemental
  vec rhs_wf_x, u_f, gp_x, lgp_x;                  // u numbering
  vec rhs_wf_y, v_f, gp_y, lgp_y;                  // v numbering
  vec p_prev, b, sp, r, z, q;                      // pressure numbering
};

void gather(std::span<const double> g, const std::vector<std::int32_t>& gmap, std::span<double> el) {
  for (std::size_t n = 0; n < el.size(); ++n) el[n] = g[uz(gmap[n] - 1)];
}

// out := sign D(a, c) = sign sum over elements of M (r da/dx + r dc/dy + c) at the pressure
// nodes (r and the last term only in axisymmetric runs); a in the u, c in the v numbering.
void weak_divergence(stokes_work& w, std::span<const double> a, std::span<const double> c, std::span<double> out,
                     double sign) {
  const auto& gu = var_numbering.u.gmap;
  const auto& gv = var_numbering.v.gmap;
  const auto& gp = var_numbering.p.gmap;
  const auto& m = elliptic_ops.elem_mass;
  std::fill(out.begin(), out.end(), 0.0);
  for (std::int32_t e = 1; e <= mesh_data.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe);
    for (std::size_t k = 0; k < w.npe; ++k) {
      w.el_a[k] = a[uz(gu[off + k] - 1)];
      w.el_b[k] = c[uz(gv[off + k] - 1)];
    }
    DDX_REAL(w.el_da, e, w.el_a);
    DDY_REAL(w.el_db, e, w.el_b);
    for (std::size_t k = 0; k < w.npe; ++k) {
      const double hoop = w.cyl ? m[off + k] * w.el_b[k] : 0.0;
      out[uz(gp[off + k] - 1)] += sign * (w.wr[off + k] * (w.el_da[k] + w.el_db[k]) + hoop);
    }
  }
}

// Every entry of G = D^T, once per element node it comes from: add(e, c, l, i, g) for the
// entry g that pressure node i of element e (local, 0-based) gives to velocity node l of the
// same element, in the u (c = 0) or v (c = 1) component: the transposed element derivatives
// times the (r-)weighted mass, and in axisymmetric runs the mass itself on the radial part.
template <typename Add>
void gradient_entries(std::span<const double> wr, bool cyl, Add&& add) {
  const auto& m = elliptic_ops.elem_mass;
  for (std::int32_t e = 1; e <= mesh_data.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe);
    const csr_matrix& Dx = deriv_ops.dx_csr[uz(e - 1)];
    const csr_matrix& Dy = deriv_ops.dy_csr[uz(e - 1)];
    for (std::int32_t i = 1; i <= mesh_data.npe; ++i) {
      const std::size_t n = off + uz(i - 1);
      if (cyl) add(e, 1, i - 1, i - 1, m[n]);
      for (std::int32_t k = Dx.row[uz(i - 1)]; k < Dx.row[uz(i)]; ++k)
        add(e, 0, Dx.col[uz(k - 1)] - 1, i - 1, wr[n] * Dx.val[uz(k - 1)]);
      for (std::int32_t k = Dy.row[uz(i - 1)]; k < Dy.row[uz(i)]; ++k)
        add(e, 1, Dy.col[uz(k - 1)] - 1, i - 1, wr[n] * Dy.val[uz(k - 1)]);
    }
  }
}

// (gx, gy) := G v = D^T v.
void weak_gradient(const stokes_work& w, std::span<const double> v, std::span<double> gx_out,
                   std::span<double> gy_out) {
  const auto& gu = var_numbering.u.gmap;
  const auto& gv = var_numbering.v.gmap;
  const auto& gp = var_numbering.p.gmap;
  std::fill(gx_out.begin(), gx_out.end(), 0.0);
  std::fill(gy_out.begin(), gy_out.end(), 0.0);
  const auto npe = static_cast<std::int64_t>(mesh_data.npe);
  gradient_entries(w.wr, w.cyl, [&](std::int32_t e, int c, std::int32_t l, std::int32_t i, double g) {
    const std::size_t off = uz((e - 1) * npe);
    (c == 0 ? gx_out : gy_out)[uz((c == 0 ? gu : gv)[off + uz(l)] - 1)] += g * v[uz(gp[off + uz(i)] - 1)];
  });
}

// sol := A^-1 rhs with the steady operator of variable v (field 0), sol holding
// the Dirichlet values on entry (zero: A0^-1). A singular operator (no Dirichlet node, no
// 1/r term) gets its right-hand side made compatible first, its mass-weighted mean removed,
// so the result does not depend on how the operator treats its null space. rhs is changed.
void steady_solve(std::int32_t v, std::span<double> rhs, std::span<double> sol) {
  const elliptic_ops_t& eo = elliptic_ops;
  if (eo.isSingular[qf_at(op_slot_of(v, 0), 0)]) {
    const vec& mass = v == VAR_U ? eo.glob_mass_u : v == VAR_V ? eo.glob_mass_v : v == VAR_W ? eo.glob_mass_w : eo.glob_mass_s;
    double total = 0.0, msum = 0.0;
    for (std::size_t i = 0; i < rhs.size(); ++i) {
      total += rhs[i];
      msum += mass[i];
    }
    for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] -= total * mass[i] / msum;
  }
  DIFFUSION_SOLVE(v, 0, rhs, sol);
}

// (yx, yy) := A0^-1 (rx, ry), the velocity of a weak force with homogeneous Dirichlet data.
void zero_data_solve(std::span<double> rx, std::span<double> ry, std::span<double> yx, std::span<double> yy) {
  std::fill(yx.begin(), yx.end(), 0.0);
  std::fill(yy.begin(), yy.end(), 0.0);
  steady_solve(VAR_U, rx, yx);
  steady_solve(VAR_V, ry, yy);
}

// c := S q; uses rhs_wf_*, u_f, v_f as work space.
void schur_product(stokes_work& w, std::span<const double> q, std::span<double> c) {
  weak_gradient(w, q, w.rhs_wf_x, w.rhs_wf_y);
  zero_data_solve(w.rhs_wf_x, w.rhs_wf_y, w.u_f, w.v_f);
  weak_divergence(w, w.u_f, w.v_f, c, 1.0);
}

// Body force at the elemental nodes: F + G*field, buoyancy, centrifugal factors.
void body_force(stokes_work& w) {
  const model_switches_t& sw = model_switches;
  forcing_terms_t& ft = forcing_terms;
  const auto n = static_cast<std::int64_t>(w.f_x.size());
  std::fill(w.f_x.begin(), w.f_x.end(), 0.0);
  std::fill(w.f_y.begin(), w.f_y.end(), 0.0);
  std::fill(w.f_w.begin(), w.f_w.end(), 0.0);
  std::fill(w.f_s.begin(), w.f_s.end(), 0.0);
  FORCING_TERM_EVALUATION_F(n, w.f_x, ft.F_u);
  FORCING_TERM_EVALUATION_F(n, w.f_y, ft.F_v);
  if (sw.isWvel) FORCING_TERM_EVALUATION_F(n, w.f_w, ft.F_w);
  if (sw.isScalar) FORCING_TERM_EVALUATION_F(n, w.f_s, ft.F_s);
  FORCING_TERM_EVALUATION_G_REAL(n, w.f_x, w.u_el, ft.G_u);
  FORCING_TERM_EVALUATION_G_REAL(n, w.f_y, w.v_el, ft.G_v);
  if (sw.isWvel) FORCING_TERM_EVALUATION_G_REAL(n, w.f_w, w.w_el, ft.G_w);
  if (sw.isScalar) FORCING_TERM_EVALUATION_G_REAL(n, w.f_s, w.s_el, ft.G_s);
  const bool s_on = sw.isScalar && !w.s_el.empty();
  for (std::size_t k = 0; k < w.f_x.size(); ++k) {
    const double s = s_on ? w.s_el[k] : 0.0;
    if (sw.isBuoyancy) {
      w.f_x[k] -= sw.buoy_coeff * sw.gravity[0] * s;
      w.f_y[k] -= sw.buoy_coeff * sw.gravity[1] * s;
      if (sw.isWvel) w.f_w[k] -= sw.buoy_coeff * sw.gravity[2] * s;
    }
    if (sw.isCentrifugalAdvection) {
      const double fac = 1.0 - sw.buoy_coeff * sw.froude_adv * s;
      w.f_x[k] *= fac;
      w.f_y[k] *= fac;
      if (sw.isWvel) w.f_w[k] *= fac;
    }
    if (sw.isCentrifugalConvection && sw.isScalar) w.f_s[k] *= 1.0 - sw.buoy_coeff * sw.froude_conv * s;
  }
}

// (rhs_wf_x, rhs_wf_y) := M r f + the Neumann flux of u and v over RKV: the weak force of the
// momentum equations without the pressure (the flux times r in axisymmetric runs).
void force_rhs(stokes_work& w) {
  const auto& gu = var_numbering.u.gmap;
  const auto& gv = var_numbering.v.gmap;
  std::fill(w.rhs_wf_x.begin(), w.rhs_wf_x.end(), 0.0);
  std::fill(w.rhs_wf_y.begin(), w.rhs_wf_y.end(), 0.0);
  ADD_NEUMANN_FLUX(nbc_u, bc_table.bc_fn_u, 0.0, {}, w.rhs_wf_x);
  ADD_NEUMANN_FLUX(nbc_v, bc_table.bc_fn_v, 0.0, {}, w.rhs_wf_y);
  const double inv_rkv = 1.0 / run_settings.RKV;
  for (double& x : w.rhs_wf_x) x *= inv_rkv;
  for (double& x : w.rhs_wf_y) x *= inv_rkv;
  for (std::size_t n = 0; n < w.f_x.size(); ++n) {
    w.rhs_wf_x[uz(gu[n] - 1)] += w.wr[n] * w.f_x[n];
    w.rhs_wf_y[uz(gv[n] - 1)] += w.wr[n] * w.f_y[n];
  }
}

// Whether the PCG dumps of this call are still written: the first file that cannot be
// written is reported and ends the dumps of the call; the solver goes on.
struct dump_state {
  std::int32_t outer_iter = 0;
  bool enabled = true;
};

// A counter as six digits with leading zeros, more where it needs more.
std::string six_digits(std::int64_t n) {
  const std::string d = std::to_string(n);
  return d.size() >= 6 ? d : std::string(6 - d.size(), '0') + d;
}

// The Tecplot file of the inner state of the pressure solve at PCG iteration k: the fields,
// body forces, weak right-hand sides and their solutions, the PCG vectors, the pressure with
// its derivatives and the viscous terms of the iterate, on the merged element nodes.
void write_pcg_dump(const stokes_work& w, dump_state& ds, std::int64_t k) {
  if (!ds.enabled) return;
  const var_numbering_t& vn = var_numbering;
  const std::size_t ne = w.u_el.size();
  const vec& minv = elliptic_ops.glob_mass_inv_p;
  const std::vector<double>& p = flow_fields.p;
  std::vector<vec> el;  // the elemental columns after X and Y, built for this file only
  el.reserve(24);
  const auto direct = [&](const vec& a) { el.push_back(a); };
  const auto from = [&](std::span<const double> g, const var_map& m) {
    vec out(ne);
    gather(g, m.gmap, out);
    el.push_back(std::move(out));
  };
  const auto scaled = [&](const vec& g) {
    vec t(g.size());
    for (std::size_t j = 0; j < g.size(); ++j) t[j] = minv[j] * g[j];
    from(t, vn.p);
  };
  // d/dx (d/dy) element by element of an elemental field, applied `times` times.
  const auto derivative = [&](const vec& a, bool x_dir, int times) {
    vec cur = a, nxt(ne);
    for (int t = 0; t < times; ++t) {
      for (std::int32_t e = 1; e <= mesh_data.Nelem; ++e) {
        const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe);
        const std::span<double> o = std::span<double>(nxt).subspan(off, w.npe);
        const std::span<const double> i = std::span<const double>(cur).subspan(off, w.npe);
        if (x_dir)
          DDX_REAL(o, e, i);
        else
          DDY_REAL(o, e, i);
      }
      std::swap(cur, nxt);
    }
    return cur;
  };
  direct(w.u_el);
  direct(w.v_el);
  direct(w.f_x);
  from(w.rhs_wf_x, vn.u);
  from(w.u_f, vn.u);
  direct(w.f_y);
  from(w.rhs_wf_y, vn.v);
  from(w.v_f, vn.v);
  from(w.b, vn.p);
  scaled(w.b);
  from(w.gp_x, vn.u);
  from(w.lgp_x, vn.u);
  from(w.gp_y, vn.v);
  from(w.lgp_y, vn.v);
  from(w.sp, vn.p);
  scaled(w.sp);
  from(w.r, vn.p);
  from(w.z, vn.p);
  from(w.q, vn.p);
  from(p, vn.p);
  const vec p_el = el.back();
  el.push_back(derivative(p_el, true, 1));
  el.push_back(derivative(p_el, false, 1));
  const double inv_rkv = 1.0 / run_settings.RKV;
  for (const vec* f : {&w.u_el, &w.v_el}) {
    vec visc = derivative(*f, true, 2);
    const vec yy = derivative(*f, false, 2);
    for (std::size_t n = 0; n < ne; ++n) visc[n] = (visc[n] + yy[n]) * inv_rkv;
    el.push_back(std::move(visc));
  }
  static const std::vector<std::string> plane = {
      "X",         "Y",     "u",      "v",   "RHS_f_x", "RHS_Wf_x", "f_soln_x", "RHS_f_y",  "RHS_Wf_y",
      "f_soln_y",  "RHS_b", "RHS_invMb", "RHS_DxTWp", "invLDxTWp", "RHS_DyTWp", "invLDyTWp", "Sp", "invMSp",
      "r_k",       "z_k",   "q_k",    "p_k", "dp/dx",   "dp/dy",    "visc_x",   "visc_y"};
  static const std::vector<std::string> axi = {
      "X",         "Y",     "u_z",    "u_r", "RHS_f_z", "RHS_Wf_z", "f_soln_z", "RHS_f_r",  "RHS_Wf_r",
      "f_soln_r",  "RHS_b", "RHS_invMb", "RHS_DzTWp", "invLDzTWp", "RHS_DrTWp", "invLDrTWp", "Sp", "invMSp",
      "r_k",       "z_k",   "q_k",    "p_k", "dp/dz",   "dp/dr",    "visc_z",   "visc_r"};
  std::vector<std::span<const double>> columns = {geometry.node_x, geometry.node_y};
  for (const vec& c : el) columns.emplace_back(c);
  const std::string name = "tecp_PCG_iter" + six_digits(ds.outer_iter) + "_cycle_" + six_digits(k) + ".plt";
  if (!TEC_WRITE_MERGED_ZONE(name, "Trelk 2D Stokes PCG internals", w.cyl ? axi : plane, columns)) {
    ds.enabled = false;
    if (process_info.rank == 0)
      say("     Warning! No further PCG dump files are written in this STOKES command; the solver goes on.");
  }
}

// Preconditioned conjugate gradients for S p = b from r = b - S p, z = M^-1 r, q = z; p is
// the pressure of flow_fields. b and r have no part along the null space of S, and the
// preconditioner M^-1 - Z Z^T keeps the search directions M-orthogonal to it, so the system
// solved is the consistent one on the range of S. Stops when the mean residual reaches target;
// capped at a multiple of the pressure count, stopped on a non-finite value or a direction of
// non-positive curvature. True when converged.
bool pcg(stokes_work& w, const stokes::null_space& ns, double target, bool verbose, std::int32_t& iters,
         dump_state& ds) {
  std::vector<double>& p = flow_fields.p;
  const vec& minv = elliptic_ops.glob_mass_inv_p;
  const std::int64_t cap = 2 * static_cast<std::int64_t>(p.size()) + 10;
  const bool root = process_info.rank == 0;
  for (std::int64_t k = 0; k < cap; ++k) {
    iters = static_cast<std::int32_t>(k + 1);
    if (verbose || k == 0) write_pcg_dump(w, ds, k);
    const double gamma = dot(w.z, w.r);
    if (verbose && root) {
      say("       PCG iteration " + fmt_i(static_cast<std::int32_t>(k)) + ":");
      say("         - gamma_k             = " + g5(gamma));
    }
    schur_product(w, w.q, w.sp);
    // S q lies in the range of S; what rounding adds along the null space would stay in the
    // residual and hold it above any tolerance.
    stokes::remove_unfelt_part(ns, w.sp);
    const double cq = dot(w.sp, w.q);
    if (verbose && root) say("         - [c] = [S][q_k] norm = " + g5(mean_abs(w.sp)));
    if (!(cq > 0.0) || !std::isfinite(gamma)) return false;
    const double alpha = gamma / cq;
    if (verbose && root) say("         - alpha_k             = " + g5(alpha));
    for (std::size_t j = 0; j < p.size(); ++j) p[j] += alpha * w.q[j];
    if (verbose && root) say("         - [p_g] norm          = " + g5(mean_abs(p)));
    for (std::size_t j = 0; j < p.size(); ++j) w.r[j] -= alpha * w.sp[j];
    const double res = mean_abs(w.r);
    if (verbose && root) say("         - residual [r] norm   = " + g5(res));
    if (!std::isfinite(res)) return false;
    if (res <= target) return true;
    for (std::size_t j = 0; j < p.size(); ++j) w.z[j] = minv[j] * w.r[j];
    stokes::remove_unfelt_modes(ns, w.z);
    if (verbose && root) say("         - [z] norm            = " + g5(mean_abs(w.z)));
    const double beta = dot(w.z, w.r) / gamma;
    if (verbose && root) say("         - beta_k              = " + g5(beta));
    for (std::size_t j = 0; j < p.size(); ++j) w.q[j] = w.z[j] + beta * w.q[j];
    if (verbose && root) say("         - [q] norm            = " + g5(mean_abs(w.q)));
  }
  return false;
}

// One solved transported variable of the outer iteration.
struct stokes_var {
  std::int32_t v;
  std::vector<double>& field;
  const var_map& numbering;
  const std::vector<double>& mass;
  const neumann_bc_set& nbc;
  const std::vector<std::int32_t>& bc_fn;
  vec rhs, sol, du;
};

// rhs := coef (sum M r f_el + extra) at the variable's nodes plus its Neumann flux, extra a
// weak force in its numbering or empty; sol := its solve with the field's Dirichlet data.
void solve_var(const stokes_work& w, stokes_var& sv, std::span<const double> f_el, double coef,
               std::span<const double> extra) {
  const auto& g = sv.numbering.gmap;
  std::fill(sv.rhs.begin(), sv.rhs.end(), 0.0);
  for (std::size_t n = 0; n < f_el.size(); ++n) sv.rhs[uz(g[n] - 1)] += coef * w.wr[n] * f_el[n];
  for (std::size_t j = 0; j < extra.size(); ++j) sv.rhs[j] += coef * extra[j];
  ADD_NEUMANN_FLUX(sv.nbc, sv.bc_fn, 0.0, {}, sv.rhs);
  std::copy(sv.field.begin(), sv.field.end(), sv.sol.begin());
  steady_solve(sv.v, sv.rhs, sv.sol);
}

// Every variable's solve with the weak gradient of the pressure of flow_fields and the true
// boundary data into its sol.
void solve_all(stokes_work& w, std::vector<stokes_var>& vars) {
  weak_gradient(w, flow_fields.p, w.gp_x, w.gp_y);
  const double rkv = run_settings.RKV;
  for (stokes_var& sv : vars) {
    if (sv.v == VAR_U) solve_var(w, sv, w.f_x, rkv, w.gp_x);
    if (sv.v == VAR_V) solve_var(w, sv, w.f_y, rkv, w.gp_y);
    if (sv.v == VAR_W) solve_var(w, sv, w.f_w, rkv, {});
    if (sv.v == VAR_S) solve_var(w, sv, w.f_s, 1.0 / model_switches.scalar_diff, {});
  }
}

// The residuals of stokes_result_t of the fields as they stand. The velocity defect is
// measured by the solves, which leave no residual of their own (a direct solve, exact to
// rounding); the scalar, in other units, counts relative to its own solution. Overwrites the
// vars' rhs and sol, the element fields and body force of w, w.sp, and the element gradients
// of flow_fields, which then belong to the fields.
void measure_residuals(stokes_work& w, std::vector<stokes_var>& vars, const stokes::null_space& ns,
                       double& momentum, double& continuity) {
  flow_fields_t& ff = flow_fields;
  const model_switches_t& sw = model_switches;
  gather(ff.u[0], var_numbering.u.gmap, w.u_el);
  gather(ff.v[0], var_numbering.v.gmap, w.v_el);
  if (sw.isWvel) gather(ff.w[0], var_numbering.w.gmap, w.w_el);
  if (sw.isScalar) gather(ff.s[0], var_numbering.s.gmap, w.s_el);
  body_force(w);
  solve_all(w, vars);
  double dv = 0.0, sv2 = 0.0, momentum_scalar = 0.0;
  for (const stokes_var& sv : vars) {
    double d = 0.0, s = 0.0;
    for (std::size_t j = 0; j < sv.sol.size(); ++j) {
      const double e = sv.sol[j] - sv.field[j];
      d += sv.mass[j] * e * e;
      s += sv.mass[j] * sv.sol[j] * sv.sol[j];
    }
    if (sv.v == VAR_S)
      momentum_scalar = s > 0.0 ? std::sqrt(d / s) : std::sqrt(d);
    else {
      dv += d;
      sv2 += s;
    }
  }
  momentum = std::max(sv2 > 0.0 ? std::sqrt(dv / sv2) : std::sqrt(dv), momentum_scalar);
  stokes::element_gradients(w.u_el, ff.dudx_el, ff.dudy_el);
  stokes::element_gradients(w.v_el, ff.dvdx_el, ff.dvdy_el);
  const auto& m = elliptic_ops.elem_mass;
  double scale = 0.0;
  for (std::size_t n = 0; n < w.u_el.size(); ++n) {
    scale += w.wr[n] * (std::abs(ff.dudx_el[n]) + std::abs(ff.dudy_el[n]) + std::abs(ff.dvdx_el[n]) +
                        std::abs(ff.dvdy_el[n]));
    if (w.cyl) scale += m[n] * std::abs(w.v_el[n]);
  }
  weak_divergence(w, ff.u[0], ff.v[0], w.sp, 1.0);
  // Boundary data that do not conserve mass at the discrete level leave a divergence along
  // the unfelt modes that no pressure balances.
  stokes::remove_unfelt_part(ns, w.sp);
  double div = 0.0;
  for (double x : w.sp) div += std::abs(x);
  continuity = scale > 0.0 ? div / scale : div;
}

// The work of one call, every vector sized from the node counts.
stokes_work sized_work() {
  const model_switches_t& sw = model_switches;
  const var_numbering_t& vn = var_numbering;
  stokes_work w;
  w.npe = uz(mesh_data.npe);
  w.cyl = sw.isCylindrical;
  const std::size_t ne = uz(static_cast<std::int64_t>(mesh_data.Nelem) * mesh_data.npe);
  w.wr = elliptic_ops.elem_mass;
  if (w.cyl)
    for (std::size_t n = 0; n < ne; ++n) w.wr[n] *= geometry.node_y[n];
  const std::size_t nu = uz(vn.u.Nglobal), nv = uz(vn.v.Nglobal), np = uz(vn.p.Nglobal);
  for (vec* v : {&w.el_a, &w.el_b, &w.el_da, &w.el_db}) v->assign(w.npe, 0.0);
  for (vec* v : {&w.u_el, &w.v_el, &w.f_x, &w.f_y}) v->assign(ne, 0.0);
  if (sw.isWvel) { w.w_el.assign(ne, 0.0); w.f_w.assign(ne, 0.0); }
  if (sw.isScalar) { w.s_el.assign(ne, 0.0); w.f_s.assign(ne, 0.0); }
  for (vec* v : {&w.rhs_wf_x, &w.u_f, &w.gp_x, &w.lgp_x}) v->assign(nu, 0.0);
  for (vec* v : {&w.rhs_wf_y, &w.v_f, &w.gp_y, &w.lgp_y}) v->assign(nv, 0.0);
  for (vec* v : {&w.p_prev, &w.b, &w.sp, &w.r, &w.z, &w.q}) v->assign(np, 0.0);
  return w;
}

void print_box(std::int32_t max_iters, std::int32_t to, std::int32_t ti, double epsi, double floor) {
  PUT_TEXT_IN_BOX("Iterative Stokes solver (Uzawa algorithm with preconditioned conjugate gradient method):");
  say("     * Maximum number of iterations = " + fmt_i(max_iters));
  say("     * Outer iteration convergence tolerance = 1e" + fmt_i(to));
  say("     * Inner (PCG) iteration convergence tolerance = 1e" + fmt_i(ti));
  say("     * Initial under-relaxation factor, epsi = " + fmt_g0(epsi, 10));
  say("     * Under-relaxation factor floor, floor(epsi) = " + fmt_g0(floor, 10));
}

}  // namespace

void stokes::element_gradients(std::span<const double> el, std::vector<double>& dx, std::vector<double>& dy) {
  const std::size_t npe = uz(mesh_data.npe);
  if (dx.size() < el.size()) dx.resize(el.size());
  if (dy.size() < el.size()) dy.resize(el.size());
  for (std::int32_t e = 1; e <= mesh_data.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe);
    DDX_REAL(std::span<double>(dx).subspan(off, npe), e, el.subspan(off, npe));
    DDY_REAL(std::span<double>(dy).subspan(off, npe), e, el.subspan(off, npe));
  }
}

void STOKES_DIVERGENCE(std::span<const double> a, std::span<const double> c, std::span<double> out) {
  stokes_work w = sized_work();
  weak_divergence(w, a, c, out, 1.0);
}

void STOKES_GRADIENT(std::span<const double> p, std::span<double> gx, std::span<double> gy) {
  weak_gradient(sized_work(), p, gx, gy);
}

void STOKES_SCHUR_PRODUCT(std::span<const double> q, std::span<double> c) {
  stokes_work w = sized_work();
  schur_product(w, q, c);
}

void STOKES_SOLVER_2D(std::int32_t stokes_max_iters, std::int32_t tol_outer_exp, std::int32_t tol_inner_exp,
                      double epsi_in, double epsi_floor, bool isVerbosePCG) {
  stokes_result = stokes_result_t{};
  const model_switches_t& sw = model_switches;
  const bool root = process_info.rank == 0;
  flow_fields_t& ff = flow_fields;
  const elliptic_ops_t& eo = elliptic_ops;
  const var_numbering_t& vn = var_numbering;
  const bc_table_t& bc = bc_table;
  if (root) print_box(stokes_max_iters, tol_outer_exp, tol_inner_exp, epsi_in, epsi_floor);
  const double tol_outer = std::pow(10.0, tol_outer_exp);
  const double tol_inner = std::pow(10.0, tol_inner_exp);
  double epsi = epsi_floor < epsi_in ? epsi_in : 0.5;

  stokes_work w = sized_work();
  const std::size_t nu = uz(vn.u.Nglobal), nv = uz(vn.v.Nglobal), np = uz(vn.p.Nglobal);
  if (ff.p.size() < np) ff.p.resize(np, 0.0);

  std::vector<stokes_var> vars;
  vars.reserve(4);
  vars.push_back({VAR_U, ff.u[0], vn.u, eo.glob_mass_u, nbc_u, bc.bc_fn_u, {}, {}, {}});
  vars.push_back({VAR_V, ff.v[0], vn.v, eo.glob_mass_v, nbc_v, bc.bc_fn_v, {}, {}, {}});
  if (sw.isWvel) vars.push_back({VAR_W, ff.w[0], vn.w, eo.glob_mass_w, nbc_w, bc.bc_fn_w, {}, {}, {}});
  if (sw.isScalar) vars.push_back({VAR_S, ff.s[0], vn.s, eo.glob_mass_s, nbc_s, bc.bc_fn_s, {}, {}, {}});
  for (stokes_var& sv : vars) {
    const std::size_t n = uz(sv.numbering.Nglobal);
    sv.rhs.assign(n, 0.0);
    sv.sol.assign(n, 0.0);
    sv.du.assign(n, 0.0);
  }
  double total_mass = 0.0;
  for (double m : eo.elem_mass) total_mass += m;
  double change_prev = std::numeric_limits<double>::max();
  dump_state dumps;
  const double rkv = run_settings.RKV;
  // The pressure modes no solved velocity feels: the constant where no velocity boundary is
  // natural, and on equal-order elements the corner, axis and alternating modes. S is singular on
  // them, and boundary data that do not conserve mass exactly at the discrete level (a lid
  // meeting a wall in a corner node, data interpolated at the nodes) give b a part along them
  // that no pressure can balance; the iteration works on the range of S instead.
  stokes::null_space ns;
  {
    stokes::gradient_entry_list entries;
    gradient_entries(w.wr, w.cyl, [&](std::int32_t e, int c, std::int32_t l, std::int32_t i, double g) {
      entries.push_back({e, c, l, i, g});
    });
    ns = stokes::unfelt_candidates(entries);
    stokes::keep_unfelt(ns, eo.glob_mass_p,
                        [&](std::span<const double> q, std::span<double> c) { schur_product(w, q, c); });
  }
  // A pressure condition fixes the modes it sees (its values stand in the pressure the
  // initialisation left); the gauge chooses among the others.
  stokes::pressure_condition condition;
  for (std::int32_t j = vn.p.nfree; j < vn.p.nfree + vn.p.ndir; ++j) {
    condition.nodes.push_back(j);
    condition.values.push_back(ff.p[uz(j)]);
    condition.mass.push_back(eo.glob_mass_p[uz(j)]);
  }
  const stokes::null_space open = stokes::split_by_condition(ns, condition);
  stokes::pressure_gauge gauge = stokes::make_gauge(open);
  const auto settle_pressure = [&] {
    stokes::apply_pressure_condition(condition, std::span<double>(ff.p).first(np));
    stokes::apply_gauge(gauge, std::span<double>(ff.p).first(np));
  };
  settle_pressure();
  stokes_result.unfelt_modes = open.k;
  stokes_result.condition_modes = condition.fixed.k;
  if (root && ns.k > 0) {
    say("     Pressure modes that no velocity feels = " + fmt_i(ns.k) + " (left out of the pressure solve)");
    if (condition.fixed.k > 0)
      say("     Of them fixed by the pressure condition = " + fmt_i(condition.fixed.k) + "; left to the gauge = " +
          fmt_i(open.k));
  }

  for (std::int32_t m = 0;; ++m) {
    const std::int32_t outer_iter = m + 1;
    // Fields on the elements, their gradients and the body force of this iterate.
    gather(ff.u[0], vn.u.gmap, w.u_el);
    gather(ff.v[0], vn.v.gmap, w.v_el);
    if (sw.isWvel) gather(ff.w[0], vn.w.gmap, w.w_el);
    if (sw.isScalar) gather(ff.s[0], vn.s.gmap, w.s_el);
    std::copy(ff.p.begin(), ff.p.begin() + static_cast<std::ptrdiff_t>(np), w.p_prev.begin());
    stokes::element_gradients(w.u_el, ff.dudx_el, ff.dudy_el);
    stokes::element_gradients(w.v_el, ff.dvdx_el, ff.dvdy_el);
    if (sw.isWvel) stokes::element_gradients(w.w_el, ff.dwdx_el, ff.dwdy_el);
    if (sw.isScalar) stokes::element_gradients(w.s_el, ff.dsdx_el, ff.dsdy_el);
    body_force(w);

    // Pressure system S p = b and its residual: u_f, v_f the velocity of the force and the
    // boundary data without pressure (the solves' right-hand sides are work space here).
    force_rhs(w);
    for (std::size_t j = 0; j < nu; ++j) vars[0].rhs[j] = rkv * w.rhs_wf_x[j];
    for (std::size_t j = 0; j < nv; ++j) vars[1].rhs[j] = rkv * w.rhs_wf_y[j];
    std::copy(ff.u[0].begin(), ff.u[0].end(), w.u_f.begin());
    std::copy(ff.v[0].begin(), ff.v[0].end(), w.v_f.begin());
    steady_solve(VAR_U, vars[0].rhs, w.u_f);
    steady_solve(VAR_V, vars[1].rhs, w.v_f);
    weak_divergence(w, w.u_f, w.v_f, w.b, -1.0 / rkv);
    stokes::remove_unfelt_part(ns, w.b);
    weak_gradient(w, ff.p, w.gp_x, w.gp_y);
    for (std::size_t j = 0; j < nu; ++j) vars[0].rhs[j] = w.gp_x[j];
    for (std::size_t j = 0; j < nv; ++j) vars[1].rhs[j] = w.gp_y[j];
    zero_data_solve(vars[0].rhs, vars[1].rhs, w.lgp_x, w.lgp_y);
    weak_divergence(w, w.lgp_x, w.lgp_y, w.sp, 1.0);
    for (std::size_t j = 0; j < np; ++j) w.r[j] = w.b[j] - w.sp[j];
    stokes::remove_unfelt_part(ns, w.r);
    if (isVerbosePCG && root) {
      say("       PCG setup:");
      say("         - input [u_g] norm     = " + g5(mean_abs(ff.u[0])));
      say("         - input [v_g] norm     = " + g5(mean_abs(ff.v[0])));
      say("         - input [p_g] norm     = " + g5(mean_abs(std::span<const double>(ff.p).first(np))));
      say("         - residual [r] norm    = " + g5(mean_abs(w.r)));
      say("         - RHS [b] norm         = " + g5(mean_abs(w.b)));
      say("         - LHS [S][p] norm      = " + g5(mean_abs(w.sp)));
    }
    // The inner tolerance is relative to the first residual of each pressure solve; a solve
    // is left out only when there is nothing to solve, since the outer test has found the
    // iterate short of its equations.
    const double res0 = mean_abs(w.r);
    bool pcg_converged = true;
    if (res0 > 0.0) {
      for (std::size_t j = 0; j < np; ++j) w.z[j] = eo.glob_mass_inv_p[j] * w.r[j];
      stokes::remove_unfelt_modes(ns, w.z);
      w.q = w.z;
      if (isVerbosePCG && root) {
        say("         - [z] norm             = " + g5(mean_abs(w.z)));
        say("         - [q] norm             = " + g5(mean_abs(w.q)));
      }
      std::int32_t k = 0;
      dumps.outer_iter = outer_iter;
      pcg_converged = pcg(w, ns, tol_inner * res0, isVerbosePCG, k, dumps);
      if (!pcg_converged) {
        stokes_result.pcg_failed = true;
        if (root)
          say("     Warning! The PCG pressure solve did not converge in outer iteration " + fmt_i(outer_iter) +
              " (" + fmt_i(k) + " iterations, residual " + g5(mean_abs(w.r)) + ").");
      }
      stokes_result.pcg_iters_total += k;
      settle_pressure();
    }

    // Velocity (swirl, scalar) solves with the weak gradient of the new pressure and the
    // true boundary data.
    solve_all(w, vars);
    double D = 0.0, A = 0.0, B = 0.0, C = 0.0;
    for (stokes_var& sv : vars) {
      for (std::size_t j = 0; j < sv.du.size(); ++j) {
        const double du = epsi * (sv.sol[j] - sv.field[j]);
        D += du * sv.du[j];
        A += du * du;
        B += sv.du[j] * sv.du[j];
        C += du * du * sv.mass[j];
        sv.du[j] = du;
      }
    }
    const double cosine = A > 0.0 && B > 0.0 ? D / (std::sqrt(A) * std::sqrt(B)) : 0.0;
    const double change = std::sqrt(C / total_mass);
    // The relaxed change shrinks with epsi; the convergence test takes the change itself.
    const double true_change = change / epsi;
    stokes_result.outer_iters = outer_iter;
    stokes_result.change = true_change;
    if (!std::isfinite(change)) {
      if (root)
        say("     Error! The Stokes iteration diverged in iteration " + fmt_i(outer_iter) + " (non-finite change).");
      return;
    }
    const double epsi_used = epsi;
    if (change >= change_prev)
      epsi *= std::min(0.5, change_prev / change);
    else if (cosine > 0.95)
      epsi = std::min(1.0, 2.0 * epsi);
    epsi = std::max(epsi_floor, epsi);
    if (root)
      say("     Iteration " + fmt_i(outer_iter) + ": epsi = " + fmt_g0(epsi, 8) + "; ||du . du_old|| = " + g5(cosine) +
          "; ||u - u_old|| = " + g5(change));
    for (stokes_var& sv : vars)
      for (std::size_t j = 0; j < sv.du.size(); ++j) sv.field[j] += sv.du[j];
    // The pressure is relaxed like the velocity, p_prev + epsi (p_pcg - p_prev): stepping
    // past the solved pressure by epsi (p_pcg - p_prev) would leave it off the solution by
    // that step when the velocity has settled.
    for (std::size_t j = 0; j < np; ++j) ff.p[j] = w.p_prev[j] + epsi_used * (ff.p[j] - w.p_prev[j]);
    // The test is on what the iterate leaves of its equations: two solves that agree say
    // nothing of a pressure that stopped short.
    double momentum = 0.0, continuity = 0.0;
    measure_residuals(w, vars, ns, momentum, continuity);
    stokes_result.momentum_residual = momentum;
    stokes_result.continuity_residual = continuity;
    const std::string reached = "momentum residual " + g5(momentum) + ", continuity residual " + g5(continuity) +
                                " (relative; tolerance 1e" + fmt_i(tol_outer_exp) + ")";
    if (root) say("       " + reached);
    if (momentum <= tol_outer && continuity <= tol_outer && pcg_converged) {
      stokes_result.converged = true;
      if (root) {
        say("     Stokes iteration converged after " + fmt_i(outer_iter) + " iterations.");
        say("     Residuals reached: " + reached + ".");
      }
      return;
    }
    if (outer_iter >= stokes_max_iters || !std::isfinite(momentum) || !std::isfinite(continuity)) {
      if (root)
        say("     Stokes iteration NOT converged after " + fmt_i(outer_iter) + " iterations (" + reached + ").");
      return;
    }
    change_prev = change;
  }
}

}  // namespace trelk

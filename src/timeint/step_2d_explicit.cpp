// The explicit stages of the two-dimensional and axisymmetric base step: advection in every
// form (convective, divergence, over-integrated, about a base flow and its adjoint), user
// forcing, body forces, the electric potential with the Lorentz force, and the rotation terms.
//
// Contents: body-force factors (prepare_body_force_factors); advection (zero_explicit_terms,
// convective_velocity, divergence_velocity, overint_velocity, scalar_advection,
// linearised_forward, linearised_backward); body forces (body_forces); electric potential, Lorentz force and rotation (electric_potential,
// lorentz_and_rotation); RESET_STEP_FACTORS.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "expr/special_functions.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "operators/ti_diffusion.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/step_2d_internal.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/timestep_2d.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk::step_2d {

// ---------------------------------------------------------------------------------------
// Body-force factors.

namespace {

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
    // Below z = -40, exp(z) and z Ei(z) (about exp(z) as well) are under half an ulp of 1, so
    // q rounds to 1 exactly: far from the electrode the exponentials are not evaluated.
    double q = 1.0;
    if (d != 0.0) {
      const double z = -rho2 / (8.0 * d * d);
      if (z >= -40.0) q = (1.0 - std::exp(z)) + z * F_EXPI_GSL(z);
    }
    const double f = sign * q / rho2;
    kx[k] += -dy * f;
    ky[k] += dx * f;
  }
}

}  // namespace

// K (vortex kernels per unit strength, single and chequerboard) and f = 2 omega sin((pi/2) c |x|),
// built when the mesh or the parameters changed. Reads geometry and model_switches; leaves factors.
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
        // The grid is centred on (ev_x0, ev_y0), the centre that "-o" gives.
        const double xc = p.ev_x0 + p.ev_lx * (i - 0.5) / n - 0.5 * p.ev_lx;
        const double yc = p.ev_y0 + p.ev_ly * (j - 0.5) / n - 0.5 * p.ev_ly;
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
// Explicit stage: advection.

// N_u = N_v = N_w := 0 unless the velocity is frozen, N_s := 0 when the scalar is stepped:
// expl_u .. expl_s cleared before the stages add their terms.
void zero_explicit_terms() {
  step_work_t& w = work;
  if (!model_switches.isFrozenVel) {
    std::fill(w.expl_u.begin(), w.expl_u.end(), 0.0);
    std::fill(w.expl_v.begin(), w.expl_v.end(), 0.0);
    std::fill(w.expl_w.begin(), w.expl_w.end(), 0.0);
  }
  if (scalar_active()) std::fill(w.expl_s.begin(), w.expl_s.end(), 0.0);
}

// N_c -= u dc/dx + v dc/dy for c = u, v, w, with N_v += w^2/r, N_w -= v w/r in axisymmetric runs.
// Reads u_el, v_el, w_el and the gradients in flow_fields; adds to expl_u, expl_v, expl_w.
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

namespace {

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
  DIVERGENCE_2D_REAL(ab, ac, w.sc[2]);
  for (size_t k = 0; k < n; ++k) out[k] -= w.sc[2][k];
}

}  // namespace

// N_c -= d(u c)/dx + d(v c)/dy for c = u, v, w, axisymmetric runs adding -u v/r, (w^2 - v^2)/r,
// -2 v w/r. Reads u_el, v_el, w_el (sc[0..3] as scratch); adds to expl_u, expl_v, expl_w.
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

namespace {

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

}  // namespace

// N_c -= u dc/dx + v dc/dy formed at the fine points and projected back dealiased (r N_v, r N_w
// with the swirl terms in axisymmetric runs). Reads u_el .. w_el and the gradients; adds to expl_u .. expl_w.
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

// N_s -= u ds/dx + v ds/dy, over-integrated when isOverint is set. Reads u_el, v_el and the
// scalar gradients in flow_fields; adds to expl_s.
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

// N_c -= U.grad c + u.grad C + u.grad c (c = u, v, w, s; C the base flow, swirl terms over r):
// advection of base plus disturbance minus that of the base. Reads base_flow, u_el ..; adds to expl_u ...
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

// The adjoint about U_t = U + u_f (u_f recalled from the checkpoints): N_u += U_t.grad u - u.dU_t/dx,
// N_v += U_t.grad v - u.dU_t/dy, with the swirl terms. Reads base_flow, the checkpoints; adds to expl_u ...
void linearised_backward() {
  step_work_t& w = work;
  const flow_fields_t& f = flow_fields;
  const base_flow_t& b = base_flow;
  const model_switches_t& sw = model_switches;
  if (!sw.isFrozenVel) {
    const size_t n = w.u_el.size();
    const var_numbering_t& vn = var_numbering;
    const reconvel_snapshots_t& rs = reconvel_snapshots;
    const size_t col = uz(vartg_checkpoints.vartg_step - 1);
    // The forward disturbance at the new time of the step or substep.
    const auto recall = [&](const vec& store, const var_map& vm, vec& out) {
      step_shared::recall_forward(store, vm, col, w.theta, out);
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
  if (scalar_active()) {
    if (process_info.rank == 0)
      say("     ##### ERROR! Adjoint of scalar field not yet implemented for 2D quadrilateral solver #####");
    // The adjoint steps leave out the scalar: what they give is not the adjoint asked for.
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  }
}

// ---------------------------------------------------------------------------------------
// Explicit stage: body forces.

// N -= b g s (buoyancy), N *= 1 - b Fr s (centrifugal factors), N += C cos(2 pi f t)/(2 pi) K
// (driven vortices), s the physical scalar. Reads s_el and the factors; changes expl_u .. expl_s.
void body_forces() {
  step_work_t& w = work;
  const model_switches_t& sw = model_switches;
  const size_t n = w.u_el.size();
  step_shared::buoyancy_terms(stage_view());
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

// lap phi = div(u x B) (r-weighted, B axial, in axisymmetric runs) with the Neumann data of e at the new time t.
// Reads u_el .. w_el; leaves phi in flow_fields.e and grad phi (d/dr alone if axisymmetric) in grad_*_el.
void electric_potential() {
  step_work_t& w = work;
  const model_switches_t& sw = model_switches;
  const flow_fields_t& ff = flow_fields;
  const var_map& ve = var_numbering.e;
  const vec& mass = elliptic_ops.elem_mass;
  std::fill(w.rhs_e.begin(), w.rhs_e.end(), 0.0);
  const size_t n = mass.size();
  const std::vector<std::int32_t>& gmap = ve.gmap;
  const auto [Bx, By, Bz] = mhd_field();
  if (sw.isWvel) {
    if (cylindrical()) {
      // The field is the axial unit vector: div(u x B) r = (r dw/dr + w).
      DDY_REAL_ALL_ELEM(w.sc[0], w.w_el);
      for (size_t k = 0; k < n; ++k)
        w.rhs_e[uz(gmap[k] - 1)] -= mass[k] * (geometry.node_y[k] * w.sc[0][k] + w.w_el[k]);
    } else {
      for (size_t k = 0; k < n; ++k)
        w.rhs_e[uz(gmap[k] - 1)] -=
            mass[k] * (Bz * (ff.dvdx_el[k] - ff.dudy_el[k]) + Bx * ff.dwdy_el[k] - By * ff.dwdx_el[k]);
    }
  } else if (!cylindrical() && Bz != 0.0) {
    // A flow in the plane: div(u x B) = Bz (dv/dx - du/dy), the field's normal part times the vorticity.
    for (size_t k = 0; k < n; ++k) w.rhs_e[uz(gmap[k] - 1)] -= mass[k] * (Bz * (ff.dvdx_el[k] - ff.dudy_el[k]));
  }
  ADD_NEUMANN_FLUX(nbc_e, bc_table.bc_fn_e, stepping_state.t, {}, w.rhs_e);
  SLOT_STAT_COND(VAR_E, 0, w.rhs_e, flow_fields.e);
  to_elemental(flow_fields.e, gmap, w.sc[1]);
  if (cylindrical())
    DDY_REAL_ALL_ELEM(w.grad_y_el, w.sc[1]);
  else
    GRADIENT_2D_REAL(w.sc[1], w.grad_x_el, w.grad_y_el);
}

// N += M J x B, J = -grad phi + u x B with B = mhd_field(), without w its part in the plane
// (axisymmetric: N_v -= M v, N_w += M (dphi/dr - w)); rotating frame
// N_v += 2 Omega w, N_w -= 2 Omega v; Coriolis N_u -= f v, N_v += f u. Reads u_el .. w_el; adds to expl_u ...
void lorentz_and_rotation() {
  step_work_t& w = work;
  const model_switches_t& sw = model_switches;
  const size_t n = w.u_el.size();
  const bool wv = sw.isWvel, cyl = cylindrical();
  if (sw.isMHD) {
    electric_potential();
    const double M = sw.mhd_coeff;
    const auto [Bx, By, Bz] = mhd_field();
    if (cyl) {
      for (size_t k = 0; k < n; ++k) w.expl_v[k] -= M * w.v_el[k];
      if (wv)
        for (size_t k = 0; k < n; ++k) w.expl_w[k] += M * (w.grad_y_el[k] - w.w_el[k]);
    } else if (wv) {
      step_shared::lorentz_force(stage_view(), w.grad_x_el, w.grad_y_el, {});
    } else {
      // A flow in the plane (w = 0): J = (-phi_x + Bz v, -phi_y - Bz u, By u - Bx v) and the
      // in-plane part of J x B; its z part would drive a w the run does not hold. In a field
      // in the plane only J_z acts, and the potential drops out.
      for (size_t k = 0; k < n; ++k) {
        const double u = w.u_el[k], v = w.v_el[k];
        const double Jx = -w.grad_x_el[k] + v * Bz, Jy = -w.grad_y_el[k] - u * Bz, Jz = u * By - v * Bx;
        w.expl_u[k] += M * (Jy * Bz - Jz * By);
        w.expl_v[k] += M * (Jz * Bx - Jx * Bz);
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

}  // namespace trelk::step_2d

namespace trelk {

void RESET_STEP_FACTORS() { step_2d::factors = step_2d::step_factors_t{}; }

}  // namespace trelk

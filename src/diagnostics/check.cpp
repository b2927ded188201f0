// The check command: how well the current solution satisfies its equations. Every term of
// continuity, of each momentum component, of the scalar transport equation and of the
// Poisson equation of the electric potential is evaluated at every elemental node, element
// by element from that element's own nodal values (nothing is averaged between elements),
// integrated with its magnitude over the domain and printed in one balance report.
//
// Signs: each term is stored as it stands on the right-hand side of its equation written
// with zero on the left,
//   0 = -du/dt - (u.grad)u - grad p + (1/RKV) lap u + buoyancy + Lorentz + F + G u,
//   0 = -ds/dt - (u.grad)s + kappa lap s + F_s + G_s s,
//   0 = -lap phi + div(u x B),
// so that the sum of an equation's rows, its TOTAL, is the residual of the discrete
// solution. The stored levels are read whatever the stepper's orders and switches say.
// There are no rows for the Coriolis force, a forced flow rate, the electrically driven
// vortices, the centrifugal buoyancy or the scalar's velocity forcings: where one of these
// acts, a TOTAL is not a residual.
//
// Contents: the run's case and the arrays of the printed rows; the element pass
// (continuity, advection, viscous, scalar and potential terms, Lorentz force); the node
// passes (time derivatives, buoyancy), pressure and forcing; the report; DO_CHECK.
#include "diagnostics/check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/element.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/ti_advect.hpp"

namespace trelk {

namespace {

// ---------------------------------------------------------------------------------------
// The run's case and the arrays of the printed rows.

// Each coordinate system and set of velocity components has its own form of the terms.
enum class flow_form { cartesian, cartesian_w, axisymmetric, axisymmetric_swirl, three_d };

struct check_case {
  flow_form form = flow_form::cartesian;
  bool three_d = false;
  bool cyl = false;     // axisymmetric: x is the axis, y the radius
  bool with_w = false;  // the third velocity component and its momentum block
  bool scalar = false, mhd = false, buoyancy = false;
  bool e_source = false;  // the potential has a volume source: w, or a plane flow in a field with Bz
};

check_case case_of_run() {
  const model_switches_t& sw = model_switches;
  check_case c;
  c.three_d = mesh_data.Ndimension == 3;
  c.cyl = !c.three_d && sw.isCylindrical;
  c.with_w = c.three_d || sw.isWvel;
  if (c.three_d)
    c.form = flow_form::three_d;
  else if (c.cyl)
    c.form = sw.isWvel ? flow_form::axisymmetric_swirl : flow_form::axisymmetric;
  else
    c.form = sw.isWvel ? flow_form::cartesian_w : flow_form::cartesian;
  c.scalar = sw.isScalar;
  c.mhd = sw.isMHD;
  c.buoyancy = sw.isBuoyancy;
  c.e_source = c.mhd &&
               (c.form != flow_form::axisymmetric && (c.form != flow_form::cartesian || mhd_field()[2] != 0.0));
  return c;
}

// One term at every elemental node, node k of element e at (e-1) npe + k-1. An empty array
// is a term that the report does not print, or one that is zero by its form in this run; it
// counts as zeros. Momentum components 1..3 stand at 0..2.
using term_array = std::vector<double>;

struct check_terms {
  term_array continuity;
  std::array<term_array, 3> time_deriv, advection, pressure, viscous, buoyancy, lorentz, f_forcing, g_forcing;
  term_array s_time_deriv, s_advection, s_diffusion, s_f_forcing, s_g_forcing;
  term_array e_laplacian, e_source;
};

bool reported(const forcing_term& t) { return t.kind >= 1; }

// The F and G records of the components 1..3 and the scalar, at 0..3.
std::array<forcing_term*, 4> f_records() {
  forcing_terms_t& ft = forcing_terms;
  return {&ft.F_u, &ft.F_v, &ft.F_w, &ft.F_s};
}
std::array<forcing_term*, 4> g_records() {
  forcing_terms_t& ft = forcing_terms;
  return {&ft.G_u, &ft.G_v, &ft.G_w, &ft.G_s};
}

// Zeros for the rows that will be printed, except those zero by their form here: pressure
// along z and the axial Lorentz force on quadrilaterals, the potential source without a
// third velocity component (unless a plane flow meets a field with a z component).
void size_terms(const check_case& c, check_terms& T) {
  const std::size_t n = uz(mesh_data.Nelemental);
  const auto make = [n](term_array& a, bool wanted) {
    if (wanted) a.assign(n, 0.0);
  };
  const auto F = f_records(), G = g_records();
  make(T.continuity, true);
  for (std::size_t k = 0; k < 3; ++k) {
    const bool block = k < 2 || c.with_w;
    make(T.time_deriv[k], block);
    make(T.advection[k], block);
    make(T.pressure[k], block && (k < 2 || c.three_d));
    make(T.viscous[k], block);
    make(T.buoyancy[k], block && c.buoyancy && c.scalar);
    make(T.lorentz[k], block && c.mhd && !(c.cyl && k == 0));
    make(T.f_forcing[k], block && reported(*F[k]));
    make(T.g_forcing[k], block && reported(*G[k]));
  }
  make(T.s_time_deriv, c.scalar);
  make(T.s_advection, c.scalar);
  make(T.s_diffusion, c.scalar);
  make(T.s_f_forcing, c.scalar && reported(*F[3]));
  make(T.s_g_forcing, c.scalar && reported(*G[3]));
  make(T.e_laplacian, c.mhd);
  make(T.e_source, c.e_source);
}

// ---------------------------------------------------------------------------------------
// The element pass: every term that needs derivatives, from one gather and one set of first
// derivatives per element and field.

using derivs = std::array<std::vector<double>, 3>;  // D_x f, D_y f, D_z f of one element

struct elem_work {
  std::vector<double> u, v, w, s, phi, rho, q1, q2, q3, dxx, dyy, dzz, lap;
  derivs du, dv, dw, ds, dphi;
  explicit elem_work(std::size_t npe) {
    for (auto* a : {&u, &v, &w, &s, &phi, &rho, &q1, &q2, &q3, &dxx, &dyy, &dzz, &lap}) a->assign(npe, 0.0);
    for (auto* d : {&du, &dv, &dw, &ds, &dphi})
      for (std::vector<double>& a : *d) a.assign(npe, 0.0);
  }
};

void first_derivatives(std::int32_t e, bool three_d, std::span<const double> f, derivs& d) {
  DDX_REAL(d[0], e, f);
  DDY_REAL(d[1], e, f);
  if (three_d) DDZ(d[2], e, f);
}

// w.lap = D_x D_x f + D_y D_y f (+ D_z D_z f on hexahedra, + rho D_y f in axisymmetric runs),
// the operators applied again, on the same element, to its first derivatives d. No mixed
// derivatives; on the axis rho is 0 and the radial term drops out.
void laplacian(std::int32_t e, const check_case& c, const derivs& d, elem_work& w) {
  DDX_REAL(w.dxx, e, d[0]);
  DDY_REAL(w.dyy, e, d[1]);
  if (c.three_d) DDZ(w.dzz, e, d[2]);
  for (std::size_t k = 0; k < w.lap.size(); ++k) {
    double L = w.dxx[k] + w.dyy[k];
    if (c.three_d)
      L += w.dzz[k];
    else if (c.cyl)
      L += w.rho[k] * d[1][k];
    w.lap[k] = L;
  }
}

// -(u.grad) f at node k from the derivatives d of f (convective form, no curvature terms).
double convected(const elem_work& w, const derivs& d, std::size_t k, bool three_d) {
  double a = w.u[k] * d[0][k] + w.v[k] * d[1][k];
  if (three_d) a += w.w[k] * d[2][k];
  return -a;
}

// Continuity du/dx + dv/dy (+ dw/dz, + v/r), advection -(u.grad)u with +w^2/r radially and
// -vw/r azimuthally under swirl, and the viscous term (1/RKV) times the vector Laplacian,
// whose radial and azimuthal components carry -v/r^2 and -w/r^2 in axisymmetric runs.
void velocity_terms(const check_case& c, std::int32_t e, std::size_t off, elem_work& w, check_terms& T) {
  const std::size_t n = w.u.size();
  const bool swirl = c.form == flow_form::axisymmetric_swirl;
  const double nu = 1.0 / run_settings.RKV;
  double* cont = T.continuity.data() + off;
  for (std::size_t k = 0; k < n; ++k) {
    double d = w.du[0][k] + w.dv[1][k];
    if (c.three_d)
      d += w.dw[2][k];
    else if (c.cyl)
      d += w.v[k] * w.rho[k];
    cont[k] = d;
  }
  double* a1 = T.advection[0].data() + off;
  double* a2 = T.advection[1].data() + off;
  for (std::size_t k = 0; k < n; ++k) {
    a1[k] = convected(w, w.du, k, c.three_d);
    a2[k] = swirl ? w.w[k] * w.w[k] * w.rho[k] - (w.u[k] * w.dv[0][k] + w.v[k] * w.dv[1][k])
                  : convected(w, w.dv, k, c.three_d);
  }
  if (c.with_w) {
    double* a3 = T.advection[2].data() + off;
    for (std::size_t k = 0; k < n; ++k)
      a3[k] = swirl ? -(w.u[k] * w.dw[0][k] + w.v[k] * (w.dw[1][k] + w.w[k] * w.rho[k]))
                    : convected(w, w.dw, k, c.three_d);
  }
  // The radial and azimuthal components lose f/r^2 in axisymmetric runs.
  const auto viscous = [&](const derivs& d, std::span<const double> f, bool hoop, term_array& out) {
    laplacian(e, c, d, w);
    double* o = out.data() + off;
    for (std::size_t k = 0; k < n; ++k) o[k] = nu * (hoop ? w.lap[k] - w.rho[k] * w.rho[k] * f[k] : w.lap[k]);
  };
  viscous(w.du, w.u, false, T.viscous[0]);
  viscous(w.dv, w.v, c.cyl, T.viscous[1]);
  if (c.with_w) viscous(w.dw, w.w, c.cyl, T.viscous[2]);
}

// Advection -(u.grad)s and diffusion kappa lap s of the scalar.
void scalar_terms(const check_case& c, std::int32_t e, std::size_t off, elem_work& w, check_terms& T) {
  const std::size_t n = w.u.size();
  const double kappa = model_switches.scalar_diff;
  gather_element(flow_fields.s[0], var_numbering.s.gmap, e, w.s);
  first_derivatives(e, c.three_d, w.s, w.ds);
  laplacian(e, c, w.ds, w);
  double* adv = T.s_advection.data() + off;
  double* dif = T.s_diffusion.data() + off;
  for (std::size_t k = 0; k < n; ++k) {
    adv[k] = convected(w, w.ds, k, c.three_d);
    dif[k] = kappa * w.lap[k];
  }
}

// The potential's Laplacian (negated), the Lorentz force a (J x B) with the current density
// J = -grad phi + u x B, and the potential source div(u x B). Axisymmetric runs take the
// axial unit field whatever mhd_b holds: a (J x B) = (0, -a v, a (dphi/dr - w)) and
// div(u x B) = (1/r) d(r w)/dr. In Cartesian runs without w the force is the in-plane part of
// J x B with J = (-phi_x + Bz v, -phi_y - Bz u, By u - Bx v), that of J_z alone in a field in
// the plane, and the source is Bz (dv/dx - du/dy), none in a field in the plane.
void potential_terms(const check_case& c, std::int32_t e, std::size_t off, elem_work& w, check_terms& T) {
  const std::size_t n = w.u.size();
  const double a = model_switches.mhd_coeff;
  const std::array<double, 3> B = mhd_field();
  gather_element(flow_fields.e, var_numbering.e.gmap, e, w.phi);
  first_derivatives(e, c.three_d, w.phi, w.dphi);
  laplacian(e, c, w.dphi, w);
  double* lap = T.e_laplacian.data() + off;
  for (std::size_t k = 0; k < n; ++k) lap[k] = -w.lap[k];

  double* L2 = T.lorentz[1].data() + off;
  switch (c.form) {
    case flow_form::three_d:
    case flow_form::cartesian_w: {
      double* L1 = T.lorentz[0].data() + off;
      double* L3 = T.lorentz[2].data() + off;
      for (std::size_t k = 0; k < n; ++k) {
        w.q1[k] = w.v[k] * B[2] - w.w[k] * B[1];
        w.q2[k] = w.w[k] * B[0] - w.u[k] * B[2];
        w.q3[k] = w.u[k] * B[1] - w.v[k] * B[0];
        const double J1 = w.q1[k] - w.dphi[0][k], J2 = w.q2[k] - w.dphi[1][k];
        const double J3 = c.three_d ? w.q3[k] - w.dphi[2][k] : w.q3[k];
        L1[k] = a * (J2 * B[2] - J3 * B[1]);
        L2[k] = a * (J3 * B[0] - J1 * B[2]);
        L3[k] = a * (J1 * B[1] - J2 * B[0]);
      }
      DDX_REAL(w.dxx, e, w.q1);
      DDY_REAL(w.dyy, e, w.q2);
      if (c.three_d) DDZ(w.dzz, e, w.q3);
      double* src = T.e_source.data() + off;
      for (std::size_t k = 0; k < n; ++k) src[k] = c.three_d ? w.dxx[k] + w.dyy[k] + w.dzz[k] : w.dxx[k] + w.dyy[k];
      break;
    }
    case flow_form::cartesian: {
      double* L1 = T.lorentz[0].data() + off;
      for (std::size_t k = 0; k < n; ++k) {
        w.q1[k] = w.v[k] * B[2];
        w.q2[k] = -w.u[k] * B[2];
        const double J1 = w.q1[k] - w.dphi[0][k], J2 = w.q2[k] - w.dphi[1][k], J3 = w.u[k] * B[1] - w.v[k] * B[0];
        L1[k] = a * (J2 * B[2] - J3 * B[1]);
        L2[k] = a * (J3 * B[0] - J1 * B[2]);
      }
      if (!c.e_source) break;
      DDX_REAL(w.dxx, e, w.q1);
      DDY_REAL(w.dyy, e, w.q2);
      double* src = T.e_source.data() + off;
      for (std::size_t k = 0; k < n; ++k) src[k] = w.dxx[k] + w.dyy[k];
      break;
    }
    case flow_form::axisymmetric:
      for (std::size_t k = 0; k < n; ++k) L2[k] = -a * w.v[k];
      break;
    case flow_form::axisymmetric_swirl: {
      double* L3 = T.lorentz[2].data() + off;
      double* src = T.e_source.data() + off;
      for (std::size_t k = 0; k < n; ++k) {
        L2[k] = -a * w.v[k];
        L3[k] = a * (w.dphi[1][k] - w.w[k]);
        src[k] = w.dw[1][k] + w.rho[k] * w.w[k];
      }
      break;
    }
  }
}

void element_pass(const check_case& c, check_terms& T) {
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const std::int32_t npe = mesh_data.npe;
  elem_work w(uz(npe));
  for (std::int32_t e = 1; e <= mesh_data.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * npe);
    gather_element(F.u[0], vn.u.gmap, e, w.u);
    gather_element(F.v[0], vn.v.gmap, e, w.v);
    if (c.with_w) gather_element(F.w[0], vn.w.gmap, e, w.w);
    if (c.cyl) std::copy_n(elliptic_ops.inv_r.begin() + static_cast<std::ptrdiff_t>(off), npe, w.rho.begin());
    first_derivatives(e, c.three_d, w.u, w.du);
    first_derivatives(e, c.three_d, w.v, w.dv);
    if (c.with_w) first_derivatives(e, c.three_d, w.w, w.dw);
    velocity_terms(c, e, off, w, T);
    if (c.scalar) scalar_terms(c, e, off, w, T);
    if (c.mhd) potential_terms(c, e, off, w, T);
  }
}

// ---------------------------------------------------------------------------------------
// Node passes, pressure and forcing.

// -(11/6 f(t) - 3 f(t-dt) + 3/2 f(t-2dt) - 1/3 f(t-3dt)) / dt: the third-order backward
// difference whatever order the stepper ran at. Level 3 holds zeros until the first step,
// so right after init a steady field shows -f/(3 dt).
void time_derivative(const std::array<std::vector<double>, 4>& f, const std::vector<std::int32_t>& gmap,
                     term_array& out) {
  constexpr double ONE_THIRD = 1.0 / 3.0, ELEVEN_SIXTHS = 11.0 / 6.0;
  const double c = 1.0 / run_settings.dt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t g = uz(gmap[i] - 1);
    out[i] = c * (3.0 * f[1][g] - 1.5 * f[2][g] + ONE_THIRD * f[3][g] - ELEVEN_SIXTHS * f[0][g]);
  }
}

void time_derivatives(const check_case& c, check_terms& T) {
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  time_derivative(F.u, vn.u.gmap, T.time_deriv[0]);
  time_derivative(F.v, vn.v.gmap, T.time_deriv[1]);
  if (c.with_w) time_derivative(F.w, vn.w.gmap, T.time_deriv[2]);
  if (c.scalar) time_derivative(F.s, vn.s.gmap, T.s_time_deriv);
}

// -beta s g with the level-0 scalar as it stands (no reference value is subtracted), the
// same in every coordinate system.
void buoyancy_terms(check_terms& T) {
  const model_switches_t& sw = model_switches;
  const std::vector<double>& s = flow_fields.s[0];
  const std::vector<std::int32_t>& gmap = var_numbering.s.gmap;
  for (std::size_t k = 0; k < 3; ++k) {
    term_array& out = T.buoyancy[k];
    const double ck = (-sw.buoy_coeff) * sw.gravity[k];
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = ck * s[uz(gmap[i] - 1)];
  }
}

// -grad p, each element differentiated by itself: the negated pressure is gathered into
// the x row, which the gradient then overwrites.
void pressure_terms(const check_case& c, check_terms& T) {
  term_array& px = T.pressure[0];
  const std::vector<double>& p = flow_fields.p;
  const std::vector<std::int32_t>& gmap = var_numbering.p.gmap;
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = -p[uz(gmap[i] - 1)];
  if (c.three_d)
    GRADIENT_3D_ALL_ELEM(px, px, T.pressure[1], T.pressure[2]);
  else
    GRADIENT_2D_REAL(px, px, T.pressure[1]);
}

// The F and G terms of the printed rows, in the order F_u, F_v, F_w, F_s, G_u, G_v, G_w,
// G_s; the forcing routines refresh time-dependent terms at t as they go. work receives
// the multiplied field of each G term in elemental layout.
void forcing_pass(check_terms& T, term_array& work) {
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const std::int64_t n = mesh_data.Nelemental;
  const std::array<term_array*, 4> f_rows = {&T.f_forcing[0], &T.f_forcing[1], &T.f_forcing[2], &T.s_f_forcing};
  const std::array<forcing_term*, 4> f_terms = f_records();
  for (std::size_t i = 0; i < 4; ++i)
    if (!f_rows[i]->empty()) FORCING_TERM_EVALUATION_F(n, *f_rows[i], *f_terms[i]);
  const std::array<term_array*, 4> g_rows = {&T.g_forcing[0], &T.g_forcing[1], &T.g_forcing[2], &T.s_g_forcing};
  const std::array<forcing_term*, 4> g_terms = g_records();
  const std::array<const std::vector<double>*, 4> fields = {&F.u[0], &F.v[0], &F.w[0], &F.s[0]};
  const std::array<const std::vector<std::int32_t>*, 4> maps = {&vn.u.gmap, &vn.v.gmap, &vn.w.gmap, &vn.s.gmap};
  for (std::size_t i = 0; i < 4; ++i) {
    if (g_rows[i]->empty()) continue;
    for (std::size_t j = 0; j < work.size(); ++j) work[j] = (*fields[i])[uz((*maps[i])[j] - 1)];
    FORCING_TERM_EVALUATION_G_REAL(n, *g_rows[i], work, *g_terms[i]);
  }
}

// ---------------------------------------------------------------------------------------
// The report.

constexpr std::size_t LABEL_WIDTH = 38;

struct report_row {
  std::string label;
  const term_array* term;
};

// The integral of |f| over the domain, |f| formed in work.
double norm_of(const term_array& f, term_array& work) {
  for (std::size_t i = 0; i < f.size(); ++i) work[i] = std::fabs(f[i]);
  return DOMAIN_INT(work);
}

// The larger of two norms; a norm that is not a number leaves the largest undefined.
double larger(double a, double b) { return (std::isnan(a) || a >= b) ? a : b; }

// The rows of one block, each added into the total as it is printed, then the TOTAL row
// with its integral as a share of the block's largest norm.
void print_block(const std::vector<report_row>& rows, const std::string& total_label, term_array& total,
                 term_array& work) {
  std::fill(total.begin(), total.end(), 0.0);
  double max_norm = 0.0;
  for (const report_row& r : rows) {
    double integral = 0.0, norm = 0.0;
    if (!r.term->empty()) {
      const term_array& f = *r.term;
      for (std::size_t i = 0; i < total.size(); ++i) total[i] += f[i];
      integral = DOMAIN_INT(f);
      norm = norm_of(f, work);
    }
    max_norm = larger(max_norm, norm);
    say(r.label + check_value_text(integral) + check_value_text(norm));
  }
  const double integral = DOMAIN_INT(total), norm = norm_of(total, work);
  say(total_label + check_value_text(integral) + check_value_text(norm) + "     (" +
      check_percentage_text(integral, max_norm) + "% of max norm)");
  say("");
}

std::string momentum_label(std::string_view name, std::string_view suffix) {
  return pad_right("   Momentum (" + std::string(name) + std::string(suffix), LABEL_WIDTH);
}

void print_momentum_block(std::size_t k, const check_case& c, const check_terms& T, term_array& total,
                          term_array& work) {
  static constexpr std::array<std::string_view, 3> cartesian = {"x", "y", "z"}, cylindrical = {"z", "r", "theta"};
  const std::string_view name = model_switches.isCylindrical ? cylindrical[k] : cartesian[k];
  std::vector<report_row> rows = {{momentum_label(name, ") time derivative"), &T.time_deriv[k]},
                                  {momentum_label(name, ") advection"), &T.advection[k]},
                                  {momentum_label(name, ") pressure"), &T.pressure[k]},
                                  {momentum_label(name, ") viscous diffusion"), &T.viscous[k]}};
  if (c.buoyancy) rows.push_back({momentum_label(name, ") buoyancy"), &T.buoyancy[k]});
  if (c.mhd) rows.push_back({momentum_label(name, ") Lorentz force"), &T.lorentz[k]});
  if (reported(*f_records()[k])) rows.push_back({momentum_label(name, ") \"F\" forcing"), &T.f_forcing[k]});
  if (reported(*g_records()[k])) rows.push_back({momentum_label(name, ") \"G\" forcing"), &T.g_forcing[k]});
  print_block(rows, momentum_label(name, ") TOTAL"), total, work);
}

void print_report(const check_case& c, const check_terms& T, term_array& total, term_array& work) {
  say("");
  say("   ########## INTEGRITY CHECK OF TRELK SOLVER ##########");
  say("");
  say(std::string("   Coordinate system:          ") + (model_switches.isCylindrical ? "Cylindrical" : "Cartesian  "));
  say(std::string("   Mesh:                       ") + (c.three_d ? "3D hexahedral   " : "2D quadrilateral"));
  say(std::string("   Velocity components:        ") + (c.with_w ? "3-component (u,v,w)" : "2-component (u,v)  "));
  if (c.scalar) say("   Scalar field:               ACTIVE");
  if (c.mhd) say("   Electric potential field:   ACTIVE");
  say("");
  say("   Term:                                 Integral:                Norm:");
  say("   -----                                 ---------                -----");
  const double integral = DOMAIN_INT(T.continuity), norm = norm_of(T.continuity, work);
  say("   Continuity                         " + check_value_text(integral) + check_value_text(norm) + "     (" +
      check_percentage_text(integral, norm) + "% of norm)");
  say("");
  for (std::size_t k = 0; k < (c.with_w ? 3u : 2u); ++k) print_momentum_block(k, c, T, total, work);
  if (c.scalar) {
    std::vector<report_row> rows = {{"   Scalar time derivative             ", &T.s_time_deriv},
                                    {"   Scalar advection                   ", &T.s_advection},
                                    {"   Scalar diffusion                   ", &T.s_diffusion}};
    if (reported(*f_records()[3])) rows.push_back({"   Scalar \"F\" forcing                 ", &T.s_f_forcing});
    if (reported(*g_records()[3])) rows.push_back({"   Scalar \"G\" forcing                 ", &T.s_g_forcing});
    print_block(rows, "   Scalar TOTAL                       ", total, work);
  }
  if (c.mhd)
    print_block({{"   Laplacian of elec. pot. field      ", &T.e_laplacian},
                 {"   RHS of elec. pot. Poisson eqn.     ", &T.e_source}},
                "   Elec. pot. Poisson equation TOTAL  ", total, work);
}

// The potential exists for the current numbering: MHD switched on after init has none.
bool potential_ready() {
  const var_map& vm = var_numbering.e;
  return vm.Nglobal > 0 && vm.gmap.size() == uz(mesh_data.Nelemental) && flow_fields.e.size() == uz(vm.Nglobal);
}

}  // namespace

std::string check_value_text(double x) { return fmt_g(x, 25, 15); }

std::string check_percentage_text(double part, double whole) {
  if (whole == 0.0) return "NaN";
  return fmt_g0(100.0 * std::fabs(part) / whole, 4);
}

void DO_CHECK() {
  const bool root = process_info.rank == 0;
  if (!stepping_state.solution_initialized) {
    if (root) say("     Error: Solution not initialized (use \"INIT\"). \"CHECK\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const check_case c = case_of_run();
  if (c.mhd && !potential_ready()) {
    if (root)
      say("     Error: Electric potential field not initialized (use \"INIT\"). \"CHECK\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  check_terms T;
  size_terms(c, T);
  term_array work(uz(mesh_data.Nelemental), 0.0);
  element_pass(c, T);
  time_derivatives(c, T);
  pressure_terms(c, T);
  buoyancy_terms(T);
  forcing_pass(T, work);
  if (!root) return;
  term_array total(uz(mesh_data.Nelemental), 0.0);
  print_report(c, T, total, work);
}

}  // namespace trelk

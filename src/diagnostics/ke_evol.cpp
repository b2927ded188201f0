// The ke_evol command: the domain integrals of the terms of the kinetic-energy equation of
// the base flow, d/dt(|u|^2/2) = -u.(u.grad)u - u.grad(p) + u.(-alpha g s) + nu u.del(u)
// + u.(J x B) + u.F + u.(G u), the viscous and Lorentz terms in their dissipation forms
// -nu |curl u|^2 and -c |J|^2, the rate of change by the second-order backward difference.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/ti_advect.hpp"

namespace trelk {

namespace {

// Builds the kinetic-energy budget of the base flow and writes it as one table row and a console
// list. DO_KE_EVOL refuses to run without a solution, then CALC_KE_EVOL_TERMS asks
// COMPUTE_KE_BUDGET for the sums. That routine visits the elements, gathers nodal values,
// differentiates level 0 and adds each term with the quadrature weight; it also stores the
// velocity at all elemental nodes, from which the forcing works are summed afterwards.
// ke_forcing_columns decides both which works are computed and which columns appear, so the two
// agree. A forcing term counts as active only for kinds 1 to 4.
bool active(const forcing_term& f) { return f.kind >= 1 && f.kind <= 4; }

// One element's values and derivatives at its nodes.
struct ke_element {
  std::array<std::vector<double>, 3> u, v, w;  // levels 0, 1, 2
  // rw holds radius times w and is filled only in axisymmetric runs with swirl.
  std::vector<double> p, s, phi, rw;
  // uz_ carries an underscore because uz is the name of the index cast used throughout.
  std::vector<double> ux, uy, uz_, vx, vy, vz, wx, wy, wz, px, py, pz, fx, fy, fz, rwy;
  // Arrays that a run does not fill keep these zeros. The node loop reads wx and wy even when
  // there is no w, so they must be sized and zero in every run.
  void size(std::size_t n) {
    for (auto* a : {&u, &v, &w})
      for (std::vector<double>& l : *a) l.assign(n, 0.0);
    for (auto* a :
         {&p, &s, &phi, &rw, &ux, &uy, &uz_, &vx, &vy, &vz, &wx, &wy, &wz, &px, &py, &pz, &fx, &fy, &fz, &rwy})
      a->assign(n, 0.0);
  }
};

// The x, y (and z on hexahedra) derivatives of one element's values.
void derivs(std::int32_t e, const std::vector<double>& q, std::vector<double>& dx, std::vector<double>& dy,
            std::vector<double>& dz) {
  DDX_REAL(dx, e, q);
  DDY_REAL(dy, e, q);
  // On 2D meshes dz is left untouched and keeps its zeros from size().
  if (mesh_data.Ndimension == 3) DDZ(dz, e, q);
}

}  // namespace

bool ke_forcing_columns(bool& additive, bool& linear) {
  const forcing_terms_t& f = forcing_terms;
  // Forcing on w is ignored when the flow carries no w, even if its term is active.
  const bool three = mesh_data.Ndimension == 3 || model_switches.isWvel;
  additive = active(f.F_u) || active(f.F_v) || (three && active(f.F_w));
  linear = active(f.G_u) || active(f.G_v) || (three && active(f.G_w));
  return additive || linear;
}

ke_budget COMPUTE_KE_BUDGET() {
  const mesh_data_t& md = mesh_data;
  const model_switches_t& M = model_switches;
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  // three means that w exists, on a 3D mesh or as a third component in 2D. cyl is dropped on a 3D
  // mesh, so the radius weights and 1/r terms below belong to 2D runs only.
  const bool three_d = md.Ndimension == 3, three = three_d || M.isWvel;
  const bool cyl = !three_d && M.isCylindrical, swirl = cyl && M.isWvel;
  const double nu = 1.0 / run_settings.RKV, dt = run_settings.dt;
  const std::array<double, 3>& g = M.gravity;
  const std::array<double, 3> b = mhd_field();
  // A flow in the plane (no w) in a field without a z component carries the current J_z alone;
  // otherwise the potential's gradient joins the current.
  const bool in_plane_current = three || (!cyl && b[2] != 0.0);
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  const std::vector<double>& inv_r = elliptic_ops.inv_r;
  const std::size_t npe = uz(md.npe), n = uz(md.Nelemental);
  ke_element E;
  E.size(npe);
  // Level-0 velocity at every elemental node, for the forcing works.
  std::vector<double> U(n), V(n), W(three ? n : 0);
  ke_budget K;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(e - 1) * npe;
    // The older levels enter only the rate of change of the energy; the other terms use level 0.
    for (std::size_t l = 0; l < 3; ++l) {
      gather_element(F.u[l], vn.u.gmap, e, E.u[l]);
      gather_element(F.v[l], vn.v.gmap, e, E.v[l]);
      if (three) gather_element(F.w[l], vn.w.gmap, e, E.w[l]);
    }
    gather_element(F.p, vn.p.gmap, e, E.p);
    if (M.isBuoyancy) gather_element(F.s[0], vn.s.gmap, e, E.s);
    // The potential is gathered only where its gradient enters the current; J_z of a plane flow
    // and the azimuthal current without swirl do without it.
    const bool phi_used = M.isMHD && in_plane_current;
    if (phi_used) gather_element(F.e, vn.e.gmap, e, E.phi);
    derivs(e, E.u[0], E.ux, E.uy, E.uz_);
    derivs(e, E.v[0], E.vx, E.vy, E.vz);
    if (three) derivs(e, E.w[0], E.wx, E.wy, E.wz);
    derivs(e, E.p, E.px, E.py, E.pz);
    if (phi_used) derivs(e, E.phi, E.fx, E.fy, E.fz);
    // The axial vorticity is (1/r) d(r w)/dr, so the product is formed first and then
    // differentiated. For w = 2r at r = 0.5, the derivative of 2r^2 is 2, and dividing by r gives
    // 4.
    if (swirl) {
      for (std::size_t i = 0; i < npe; ++i) E.rw[i] = geometry.node_y[off + i] * E.w[0][i];
      DDY_REAL(E.rwy, e, E.rw);
    }
    for (std::size_t i = 0; i < npe; ++i) {
      const double u = E.u[0][i], v = E.v[0][i], w = three ? E.w[0][i] : 0.0, ir = swirl ? inv_r[off + i] : 0.0;
      const double ux = E.ux[i], uy = E.uy[i], vx = E.vx[i], vy = E.vy[i], wx = E.wx[i], wy = E.wy[i];
      // Axisymmetric nodes are weighted over the full circle, 2 pi r; plane runs give integrals
      // per unit depth.
      const double wt = mass[off + i] * (cyl ? TWO_PI * geometry.node_y[off + i] : 1.0);
      double KE[3];
      // Energy is formed at each level before differencing. Levels 5, 3 and 2 give 1.5 * 2 - 0.5 *
      // 1 = 2.5, which is then divided by dt.
      for (std::size_t l = 0; l < 3; ++l) {
        const double a = E.u[l][i], c = E.v[l][i], d = three ? E.w[l][i] : 0.0;
        KE[l] = 0.5 * (a * a + c * c + d * d);
      }
      // 3/2 K0 - 2 K1 + 1/2 K2, as differences: equal levels give exactly 0.
      const double D = (1.5 * (KE[0] - KE[1]) - 0.5 * (KE[1] - KE[2])) / dt;
      double A = 0.0, P = -(u * E.px[i] + v * E.py[i]), om1 = 0.0, om2 = 0.0, om3 = vx - uy;
      if (three_d) {
        // This local uz hides the index cast of the same name until the end of the block.
        const double uz = E.uz_[i], vz = E.vz[i], wz = E.wz[i];
        A = -(u * (u * ux + v * uy + w * uz) + v * (u * vx + v * vy + w * vz) + w * (u * wx + v * wy + w * wz));
        P -= w * E.pz[i];
        om1 = wy - vz;
        om2 = uz - wx;
      } else if (swirl) {
        // The two 1/r terms move energy between v and w and cancel in the sum: with v = 2, w = 3
        // and 1/r = 0.5 they are +9 and -9. Dropping one would create a false source.
        A = -u * (u * ux + v * uy) + v * (w * w * ir - u * vx - v * vy) - w * (u * wx + v * wy + v * w * ir);
        om1 = ir * E.rwy[i];
        om2 = -wx;
      } else {
        // Without a w component, w, wx and wy are zero here, so the last product vanishes.
        A = -(u * (u * ux + v * uy) + v * (u * vx + v * vy) + w * (u * wx + v * wy));
        if (M.isWvel) {
          om1 = wy;
          om2 = -wx;
        }
      }
      K.dKdt += wt * D;
      K.advection += wt * A;
      K.pressure += wt * P;
      // For a divergence-free flow this differs from nu u.del(u) by a divergence, so the two
      // integrals agree only up to a boundary term.
      K.viscous += wt * (-nu * (om1 * om1 + om2 * om2 + om3 * om3));
      // With a coefficient of 1, s = 2, g = (0, -1, 0) and v = 0.5 the term is +1: motion against
      // gravity gains energy where s is positive.
      if (M.isBuoyancy) K.buoyancy += wt * (-M.buoy_coeff * E.s[i] * (g[0] * u + g[1] * v + g[2] * w));
      if (M.isMHD) {
        // The current density J = -grad(phi) + u x B; in axisymmetric runs B is the axial
        // unit vector.
        double J1 = 0.0, J2 = 0.0, J3 = 0.0;
        // The axisymmetric branch does not use b: with B = (1, 0, 0), u x B is (0, w, -v).
        if (cyl) {
          J3 = -v;
          if (swirl) {
            J1 = -E.fx[i];
            J2 = w - E.fy[i];
          }
        } else {
          // For u = 2, v = 1 and b = (0, 3, 0) in a plane flow, J3 = 6 and the loss is 36 times
          // the coefficient.
          J3 = b[1] * u - b[0] * v - (three_d ? E.fz[i] : 0.0);
          if (in_plane_current) {
            J1 = b[2] * v - b[1] * w - E.fx[i];
            J2 = b[0] * w - b[2] * u - E.fy[i];
          }
        }
        K.lorentz += wt * (-M.mhd_coeff * (J1 * J1 + J2 * J2 + J3 * J3));
      }
      // These copies are complete only after the element loop, so the forcing works have to come
      // later.
      U[off + i] = u;
      V[off + i] = v;
      if (three) W[off + i] = w;
    }
  }
  // The forcing works u.F and u.(G u), component by component over all nodes.
  forcing_terms_t& FT = forcing_terms;
  std::vector<double> f(n);
  // c serves twice, as the velocity a linear term acts on and as the factor that turns the force
  // into work. f is cleared first so that no component inherits the previous one's force.
  const auto work = [&](const std::vector<double>& c, forcing_term& term, bool linear) {
    std::fill(f.begin(), f.end(), 0.0);
    if (linear)
      FORCING_TERM_EVALUATION_G_REAL(md.Nelemental, f, c, term);
    else
      FORCING_TERM_EVALUATION_F(md.Nelemental, f, term);
    double I = 0.0;
    // The weight must match wt in the element loop, or the works would not be comparable with the
    // other terms.
    for (std::size_t i = 0; i < n; ++i) I += mass[i] * (cyl ? TWO_PI * geometry.node_y[i] : 1.0) * c[i] * f[i];
    return I;
  };
  bool additive = false, linear = false;
  ke_forcing_columns(additive, linear);
  // W has no entries unless three is set, so the test also keeps work from indexing an empty
  // vector.
  if (additive) K.forcing_F = work(U, FT.F_u, false) + work(V, FT.F_v, false) + (three ? work(W, FT.F_w, false) : 0.0);
  if (linear) K.forcing_G = work(U, FT.G_u, true) + work(V, FT.G_v, true) + (three ? work(W, FT.G_w, true) : 0.0);
  return K;
}

void CALC_KE_EVOL_TERMS(const std::string& file_name) {
  const ke_budget K = COMPUTE_KE_BUDGET();
  bool additive = false, linear = false;
  ke_forcing_columns(additive, linear);
  struct term {
    std::string_view column, label;
    double value;
    bool present;
  };
  // This table drives both the file columns and the console list, so a new term needs one entry
  // here. Four terms are always present; a run without buoyancy, MHD or forcing writes five
  // columns, counting t.
  const term terms[] = {
      {"<d(KE)/dt>", "       <d(KE)/dt>       = ", K.dKdt, true},
      {"<-u.(u.grad)u>", "       <-u.(u.grad)u>   = ", K.advection, true},
      {"<-u.grad(p)>", "       <-u.grad(p)>     = ", K.pressure, true},
      {"<u.(-alpha*g*s)>", "       <u.(-alpha*g*s)> = ", K.buoyancy, model_switches.isBuoyancy},
      {"<u.(nu*del(u))>", "       <u.(nu*del(u))>  = ", K.viscous, true},
      {"<u.JxB>", "       <u.JxB>          = ", K.lorentz, model_switches.isMHD},
      {"<u.F>", "       <u.F>            = ", K.forcing_F, additive},
      {"<u.(G*u)>", "       <u.(G*u)>        = ", K.forcing_G, linear},
  };
  std::string header = pad_left("t", 25), row = fmt_g(stepping_state.t, 25, 15, 4);
  for (const term& c : terms)
    if (c.present) {
      // Name and value are appended in the same step, which keeps each number under its heading
      // when terms are skipped.
      header += pad_left(c.column, 25);
      row += fmt_g(c.value, 25, 15, 4);
    }
  table_file t;
  if (open_table(t, file_name, header))
    say("     Writing domain integrals of kinetic energy evolution equation terms to " +
        std::string(t.is_new ? "new" : "existing") + " file \"" + trim(file_name) + "\".");
  table_line(t, row);
  close_table(t);
  say("");
  say("     Kinetic energy evolution equation - domain integrals of terms:");
  for (const term& c : terms)
    if (c.present) say(std::string(c.label) + num_to_str_trimmed(c.value, 15));
}

void DO_KE_EVOL(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). KE_EVOL not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = "KE_evol_terms.dat";
  // A refused option ends the command before anything is computed or written.
  if (!file_name_option(cl, 'f', file)) return;
  CALC_KE_EVOL_TERMS(file);
}

}  // namespace trelk

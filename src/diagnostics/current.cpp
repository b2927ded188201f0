// The current command: how well the electric current of the quasi-static MHD model, J = -grad
// phi + u x B with the run's unit field B and unit conductivity, is free of divergence, as the
// domain integrals of |div J|^2 and |J|^2 of the base flow or of one perturbation mode.
#include <cmath>
#include <array>
#include <complex>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

using cplx = std::complex<double>;

// One element's values of a global vector (nothing when the vector is not held).
void gather_part(std::span<const double> global, const var_map& vm, std::int32_t e, std::vector<double>& out) {
  std::fill(out.begin(), out.end(), 0.0);
  if (global.empty() || vm.gmap.empty()) return;
  gather_element(global, vm.gmap, e, out);
}

// The parts that make the complex amplitudes of u, v, w and phi of field k: first (real) and
// second (imaginary) vectors, empty for a part taken as zero.
struct amplitude_parts {
  std::array<std::span<const double>, 4> re, im;
};
amplitude_parts parts_of(std::int32_t k, double m) {
  const model_switches_t& sw = model_switches;
  const flow_fields_t& F = flow_fields;
  amplitude_parts a;
  if (k == 0) {
    a.re = {F.u[0], F.v[0], mesh_data.Ndimension == 3 || sw.isWvel ? std::span<const double>(F.w[0])
                                                                     : std::span<const double>(),
            F.e};
    return a;
  }
  const pert_state_t& ps = pert_state;
  const bool nonzero_m = m > ZERO_WAVENUMBER;
  a.re[0] = pert_part(ps.up[0], k);
  a.re[1] = pert_part(ps.vp[0], k);
  if (!sw.isWvel) {
    // The real form: w' and e' are held out of phase; a zero wavenumber carries no w', and
    // its potential (that of a field with a z component, else zero) is in phase.
    if (nonzero_m) {
      a.im[2] = pert_part(ps.wp_imag[0], k);
      a.im[3] = pert_part(ps.ep_imag, k);
    } else {
      a.re[3] = pert_part(ps.ep_imag, k);
    }
    return a;
  }
  a.re[2] = pert_part(ps.wp[0], k);
  a.re[3] = pert_part(ps.ep, k);
  if (nonzero_m) {
    a.im[0] = pert_part(ps.up_imag[0], k);
    a.im[1] = pert_part(ps.vp_imag[0], k);
    a.im[2] = pert_part(ps.wp_imag[0], k);
    a.im[3] = pert_part(ps.ep_imag, k);
  }
  return a;
}

struct current_integrals {
  double div = 0.0, mag = 0.0;
};

// Quadrilateral meshes, mode exp(i m z) (Cartesian) or exp(i m theta) (axisymmetric, B = e_x):
//   J = (-phi_x + Bz v - By w, -phi_y + Bx w - Bz u, -i m phi / h + By u - Bx v),  h = 1 or r,
//   Cartesian:    div J = J1_x + J2_y + i m J3
//   axisymmetric: div J = J1_x + J2_r + J2/r + i m J3/r
// summed with the node weights (times r) and the span factor c.
current_integrals current_2d(std::int32_t k, double m, double c) {
  const mesh_data_t& md = mesh_data;
  const var_numbering_t& vn = var_numbering;
  const bool cyl = model_switches.isCylindrical;
  const auto [Bx, By, Bz] = mhd_field();
  const amplitude_parts a = parts_of(k, m);
  const std::array<const var_map*, 4> maps = {&vn.u, &vn.v, &vn.w, &vn.e};
  const std::size_t npe = uz(md.npe);
  std::vector<double> part(npe);
  std::array<std::vector<cplx>, 4> q;  // u v w phi
  for (auto& x : q) x.assign(npe, 0.0);
  std::vector<cplx> px(npe), py(npe), J1(npe), J2(npe), J3(npe), d1(npe), d2(npe);
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  const std::vector<double>& inv_r = elliptic_ops.inv_r;
  const cplx im(0.0, m);
  current_integrals I;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::size_t v = 0; v < 4; ++v) {
      gather_part(a.re[v], *maps[v], e, part);
      for (std::size_t j = 0; j < npe; ++j) q[v][j] = part[j];
      if (a.im[v].empty()) continue;
      gather_part(a.im[v], *maps[v], e, part);
      for (std::size_t j = 0; j < npe; ++j) q[v][j] += cplx(0.0, part[j]);
    }
    DDX_CMPLX(px, e, q[3]);
    DDY_CMPLX(py, e, q[3]);
    for (std::size_t j = 0; j < npe; ++j) {
      const double r = cyl ? inv_r[off + j] : 1.0;
      const cplx &u = q[0][j], &v = q[1][j], &w = q[2][j];
      J1[j] = -px[j] + Bz * v - By * w;
      J2[j] = -py[j] + Bx * w - Bz * u;
      J3[j] = By * u - Bx * v - im * q[3][j] * r;
    }
    DDX_CMPLX(d1, e, J1);
    DDY_CMPLX(d2, e, J2);
    double Sd = 0.0, Sm = 0.0;
    for (std::size_t j = 0; j < npe; ++j) {
      const double r = cyl ? inv_r[off + j] : 1.0;
      const cplx div = d1[j] + d2[j] + (cyl ? J2[j] * r : 0.0) + im * J3[j] * r;
      const double W = mass[off + j] * (cyl ? geometry.node_y[off + j] : 1.0);
      Sd += W * std::norm(div);
      Sm += W * (std::norm(J1[j]) + std::norm(J2[j]) + std::norm(J3[j]));
    }
    I.div += c * Sd;
    I.mag += c * Sm;
  }
  return I;
}

// Hexahedral meshes: the whole current J = -grad phi + u x B, div J = J1_x + J2_y + J3_z.
current_integrals current_3d() {
  const mesh_data_t& md = mesh_data;
  const var_numbering_t& vn = var_numbering;
  const flow_fields_t& F = flow_fields;
  const auto [Bx, By, Bz] = mhd_field();
  const std::size_t npe = uz(md.npe);
  std::vector<double> u(npe), v(npe), w(npe), phi(npe), px(npe), py(npe), pz(npe), J1(npe), J2(npe), J3(npe),
      d(npe), div(npe);
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  current_integrals I;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    gather_part(F.u[0], vn.u, e, u);
    gather_part(F.v[0], vn.v, e, v);
    gather_part(F.w[0], vn.w, e, w);
    gather_part(F.e, vn.e, e, phi);
    GRADIENT_3D_ONE_ELEM(e, phi, px, py, pz);
    for (std::size_t j = 0; j < npe; ++j) {
      J1[j] = -px[j] + Bz * v[j] - By * w[j];
      J2[j] = -py[j] + Bx * w[j] - Bz * u[j];
      J3[j] = -pz[j] + By * u[j] - Bx * v[j];
    }
    DDX_REAL(div, e, J1);
    DDY_REAL(d, e, J2);
    for (std::size_t j = 0; j < npe; ++j) div[j] += d[j];
    DDZ(d, e, J3);
    double Sd = 0.0, Sm = 0.0;
    for (std::size_t j = 0; j < npe; ++j) {
      const double dv = div[j] + d[j];
      Sd += mass[off + j] * dv * dv;
      Sm += mass[off + j] * (J1[j] * J1[j] + J2[j] * J2[j] + J3[j] * J3[j]);
    }
    I.div += Sd;
    I.mag += Sm;
  }
  return I;
}

}  // namespace

void CALC_CURRENT_DIVERGENCE(const std::string& file_name, std::int32_t k) {
  const std::int32_t kk = (k >= 1 && k <= pert_settings.Npert_fields) ? k : 0;
  const double m = field_wavenumber(kk);
  const bool three_d = mesh_data.Ndimension == 3;
  if (three_d) {
    say("     Evaluating electric current divergence over 3D hexahedral spectral element domain.");
  } else if (kk == 0) {
    say("     Evaluating electric current divergence over 2D quadrilateral spectral element domain.");
  } else if (field_held(kk)) {
    say("     Evaluating electric current divergence for linearised perturbation field " + fmt_i(kk) + " having " +
        (model_switches.isCylindrical ? "azimuthal" : "spanwise") +
        " wavenumber = " + num_to_str_trimmed(m, 15));
  }
  if (!field_held(kk)) return;
  const current_integrals I = three_d ? current_3d() : current_2d(kk, m, SPAN_FACTOR(kk));
  table_file t;
  if (open_table(t, file_name, header_of({"t", "int_sqr_div_J", "int_sqr_mag_J"})))
    say("     Output file \"" + trim(file_name) + "\", int(div(J)^2) = " + num_to_str_trimmed(I.div, 15) +
        ", int(|J|^2) = " + num_to_str_trimmed(I.mag, 15));
  table_line(t, fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(I.div, 25, 15, 4) + fmt_g(I.mag, 25, 15, 4));
  close_table(t);
}

void DO_CURRENT(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"CURRENT\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!model_switches.isMHD) {
    say("     Warning: Quasi-static MHD solver not active - \"CURRENT\" command not exected.");
    say("              To activate the electric potential field, define elec. pot. fld. boundaries in \"TRELK.CFG\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file_name = "int_sqr_div_and_mag_current.dat";
  std::int32_t k = 0;
  if (!read_options(cl, {file_option("f", file_name), int_option("k", k)})) return;
  CALC_CURRENT_DIVERGENCE(trim_trailing(file_name), k);
}

}  // namespace trelk

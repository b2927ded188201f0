// The domain integrator of field formulas and the residual norms between time levels,
// for the base flow and for perturbation fields (integrated over one wavelength).
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/math_parser.hpp"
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

const std::string field_variable_list =
    "t x y z p rkv sr u v w s dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz dsdx dsdy dsdz";

namespace {


// Positions in the formula's values: t x y z p rkv sr, then u v w s and their derivatives.
constexpr std::size_t NV = 23;
constexpr std::size_t V_T = 0, V_X = 1, V_Y = 2, V_Z = 3, V_P = 4, V_RKV = 5, V_U = 7, V_D = 11;

// Whether this process holds the field and, for a perturbation field, its vectors.
bool field_held(std::int32_t k) {
  const field_distribution_t& fd = field_distribution;
  if (k < fd.first_field || k > fd.last_field) return false;
  return k == 0 || (k >= pert_state.kfirst && k <= pert_state.klast);
}

// The vectors of u, v, w, p and s: of the base flow, or one part (real or imaginary) of a
// perturbation field, at time level `level`.
struct field_parts {
  std::array<std::span<const double>, 5> q;  // u v w p s
};
field_parts base_parts(std::size_t level) {
  const flow_fields_t& F = flow_fields;
  const bool w = mesh_data.Ndimension == 3 || model_switches.isWvel;
  field_parts f;
  f.q[0] = F.u[level];
  f.q[1] = F.v[level];
  if (w) f.q[2] = F.w[level];
  f.q[3] = F.p;
  if (model_switches.isScalar) f.q[4] = F.s[level];
  return f;
}
// Without the swirl a field is held in real form: u, v, p and s in phase, w out of phase.
field_parts pert_parts(std::int32_t k, std::size_t level, bool imaginary) {
  const pert_state_t& ps = pert_state;
  const bool wvel = model_switches.isWvel, scalar = model_switches.isScalar;
  field_parts f;
  if (!imaginary) {
    f.q[0] = pert_part(ps.up[level], k);
    f.q[1] = pert_part(ps.vp[level], k);
    if (wvel) f.q[2] = pert_part(ps.wp[level], k);
    f.q[3] = pert_part(ps.pp, k);
    if (scalar) f.q[4] = pert_part(ps.sp[level], k);
  } else {
    if (wvel) {
      f.q[0] = pert_part(ps.up_imag[level], k);
      f.q[1] = pert_part(ps.vp_imag[level], k);
      f.q[3] = pert_part(ps.pp_imag, k);
      if (scalar) f.q[4] = pert_part(ps.sp_imag[level], k);
    }
    f.q[2] = pert_part(ps.wp_imag[level], k);
  }
  return f;
}

const std::array<const var_map*, 5>& part_maps() {
  static const std::array<const var_map*, 5> maps = {&var_numbering.u, &var_numbering.v, &var_numbering.w,
                                                     &var_numbering.p, &var_numbering.s};
  return maps;
}

struct integ_work {
  std::vector<double> nodal, dx, dy, dz;
  std::vector<double> re, im, sgn, f, acc;  // values point after point, NV per point
};

// Which values and gradients of u, v, w, p, s a formula needs; the spanwise derivative of a
// perturbation part is made from the value of the other part.
struct needs {
  std::array<bool, 5> value{}, grad{};
};
needs needs_of(const std::vector<bool>& reads, bool perturbation) {
  static constexpr std::size_t value_at[5] = {V_U, V_U + 1, V_U + 2, V_P, V_U + 3};
  needs n;
  for (std::size_t q = 0; q < 5; ++q) {
    n.value[q] = reads[value_at[q]];
    if (q == 3) continue;
    const std::size_t d = V_D + 3 * (q < 3 ? q : 3);
    n.grad[q] = reads[d] || reads[d + 1] || (mesh_data.Ndimension == 3 && reads[d + 2]);
    if (perturbation && reads[d + 2]) n.value[q] = true;
  }
  return n;
}

// The field variables of element e from the parts into vals (NV per node): p, u, v, w, s and
// the x and y (and, on hexahedra, z) derivatives of u, v, w and s, as far as the formula
// reads them; the rest is left as it is.
void fill_parts(std::int32_t e, const field_parts& parts, const needs& need, std::vector<double>& vals,
                integ_work& w) {
  const std::size_t npe = uz(mesh_data.npe);
  const bool three_d = mesh_data.Ndimension == 3;
  for (std::size_t q = 0; q < 5; ++q) {
    // Value position of u, v, w, p, s and the first derivative position of u, v, w, s.
    static constexpr std::size_t value_at[5] = {V_U, V_U + 1, V_U + 2, V_P, V_U + 3};
    const bool grad = need.grad[q];
    if (!need.value[q] && !grad) continue;
    const std::size_t d = V_D + 3 * (q < 3 ? q : 3);
    if (parts.q[q].empty()) {
      for (std::size_t j = 0; j < npe; ++j) {
        vals[j * NV + value_at[q]] = 0.0;
        if (grad)
          for (std::size_t c = 0; c < 3; ++c) vals[j * NV + d + c] = 0.0;
      }
      continue;
    }
    gather_element(parts.q[q], part_maps()[q]->gmap, e, w.nodal);
    for (std::size_t j = 0; j < npe; ++j) vals[j * NV + value_at[q]] = w.nodal[j];
    if (!grad) continue;
    if (three_d) {
      GRADIENT_3D_ONE_ELEM(e, w.nodal, w.dx, w.dy, w.dz);
    } else {
      GRADIENT_2D_ONE_ELEM_REAL(e, w.nodal, w.dx, w.dy);
      std::fill(w.dz.begin(), w.dz.end(), 0.0);
    }
    for (std::size_t j = 0; j < npe; ++j) {
      vals[j * NV + d] = w.dx[j];
      vals[j * NV + d + 1] = w.dy[j];
      vals[j * NV + d + 2] = w.dz[j];
    }
  }
}

// t, x, y, z, rkv and sr of every node of element e.
void fill_fixed(std::int32_t e, std::vector<double>& vals) {
  const std::size_t npe = uz(mesh_data.npe), off = uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe);
  const geometry_t& G = geometry;
  for (std::size_t j = 0; j < npe; ++j) {
    double* v = &vals[j * NV];
    v[V_T] = stepping_state.t;
    v[V_X] = G.node_x[off + j];
    v[V_Y] = G.node_y[off + j];
    v[V_Z] = mesh_data.Ndimension == 3 ? G.node_z[off + j] : 0.0;
    v[V_RKV] = run_settings.RKV;
    v[V_RKV + 1] = 0.0;
  }
}

// The integral of the compiled formula over field k (already the effective field).
double integrate_compiled(std::int32_t fn_id, std::int32_t k) {
  const mesh_data_t& md = mesh_data;
  const std::size_t npe = uz(md.npe);
  const double c = SPAN_FACTOR(k), m = field_wavenumber(k);
  const bool four_phases = k >= 1 && m >= ZERO_WAVENUMBER;
  integ_work w;
  w.nodal.resize(npe);
  w.dx.resize(npe);
  w.dy.resize(npe);
  w.dz.resize(npe);
  w.re.assign(npe * NV, 0.0);
  w.f.resize(npe);
  w.acc.resize(npe);
  if (four_phases) {
    w.im.assign(npe * NV, 0.0);
    w.sgn.resize(npe * NV);
  }
  const field_parts R = k == 0 ? base_parts(0) : pert_parts(k, 0, false);
  const field_parts J = k == 0 ? field_parts{} : pert_parts(k, 0, true);
  const needs need = needs_of(formula_reads(fn_id, NV), k >= 1);
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  double I = 0.0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    fill_fixed(e, w.re);
    fill_parts(e, R, need, w.re, w);
    if (k >= 1) {
      // The spanwise derivative of Re[(A_r + i A_i) exp(i m z)] has parts -m A_i and m A_r.
      if (four_phases) {
        fill_fixed(e, w.im);
        fill_parts(e, J, need, w.im, w);
      }
      for (std::size_t j = 0; j < npe; ++j)
        for (std::size_t q = 0; q < 4; ++q) {
          const std::size_t v = (q < 3 ? V_U + q : V_U + 3), dz = V_D + 3 * q + 2;
          const double ar = w.re[j * NV + v], ai = four_phases ? w.im[j * NV + v] : 0.0;
          w.re[j * NV + dz] = -m * ai;
          if (four_phases) w.im[j * NV + dz] = m * ar;
        }
    }
    S_EVALUATEFN_ARRAY(fn_id, w.re, static_cast<std::int64_t>(NV), w.f);
    if (four_phases) {
      // Phases 0, pi/2, pi, 3 pi/2 of one wavelength: R, -J, -R, J; half their sum.
      std::copy(w.f.begin(), w.f.end(), w.acc.begin());
      const auto phase = [&](const std::vector<double>& from, double sign) {
        w.sgn = from;
        for (std::size_t j = 0; j < npe; ++j) {
          w.sgn[j * NV + V_P] *= sign;
          for (std::size_t v = V_U; v < NV; ++v) w.sgn[j * NV + v] *= sign;
        }
        S_EVALUATEFN_ARRAY(fn_id, w.sgn, static_cast<std::int64_t>(NV), w.f);
        for (std::size_t j = 0; j < npe; ++j) w.acc[j] += w.f[j];
      };
      phase(w.im, -1.0);
      phase(w.re, -1.0);
      phase(w.im, 1.0);
      for (std::size_t j = 0; j < npe; ++j) w.f[j] = 0.5 * w.acc[j];
    }
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    double S = 0.0;
    for (std::size_t j = 0; j < npe; ++j)
      S += mass[off + j] * (model_switches.isCylindrical ? geometry.node_y[off + j] : 1.0) * w.f[j];
    I += c * S;
  }
  return I;
}

}  // namespace

double SPAN_FACTOR(std::int32_t k) {
  if (mesh_data.Ndimension == 3) return 1.0;
  const double m = field_wavenumber(selected_field(k));
  if (selected_field(k) >= 1 && m >= ZERO_WAVENUMBER) return TWO_PI / m;
  return model_switches.isCylindrical ? TWO_PI : 1.0;
}

std::optional<double> DOMAIN_INTEGRAL_OF_FORMULA(const std::string& fn_str, std::int32_t k, bool take_sqrt) {
  const std::int32_t kk = selected_field(k);
  std::int32_t fn_id = 0;
  if (!compile_field_formula(fn_str, field_variable_list, fn_id)) return std::nullopt;
  std::optional<double> I;
  if (field_held(kk)) I = integrate_compiled(fn_id, kk);
  S_DESTROYFN(fn_id);
  if (I.has_value() && take_sqrt) I = std::sqrt(*I);
  return I;
}

void EVALUATE_INTEGRAL(const std::string& file_name, const std::string& fn_str, std::int32_t k, bool take_sqrt) {
  const std::int32_t kk = selected_field(k);
  std::int32_t fn_id = 0;
  if (!compile_field_formula(fn_str, field_variable_list, fn_id)) {
    say("     Error: function \"" + trim(fn_str) + "\" could not be parsed. No integral written to \"" + file_name +
        "\".");
    return;
  }
  say("     Parsed function \"" + trim(fn_str) + "\" for integration.");
  if (field_held(kk)) {
    double I = integrate_compiled(fn_id, kk);
    if (take_sqrt) I = std::sqrt(I);
    table_file t;
    if (open_table(t, file_name, header_of({"t", "integral"})))
      say("     Writing integral to " + std::string(t.is_new ? "new" : "existing") + " file \"" + file_name +
          "\", integral = " + num_to_str_trimmed(I, 15));
    table_line(t, fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(I, 25, 15, 4));
    close_table(t);
  }
  S_DESTROYFN(fn_id);
}

std::optional<residual_norms> COMPUTE_RESIDUAL_NORMS(std::int32_t k) {
  const std::int32_t kk = selected_field(k);
  if (!field_held(kk)) return std::nullopt;
  const mesh_data_t& md = mesh_data;
  const double c = SPAN_FACTOR(kk);
  // The parts whose change enters each of u, v, w and s; a complex field adds both parts.
  std::array<std::vector<std::array<std::span<const double>, 2>>, 4> parts;
  const auto add = [&](const field_parts& now, const field_parts& before) {
    static constexpr std::size_t q_of[4] = {0, 1, 2, 4};
    for (std::size_t q = 0; q < 4; ++q)
      if (!now.q[q_of[q]].empty()) parts[q].push_back({now.q[q_of[q]], before.q[q_of[q]]});
  };
  if (kk == 0) {
    add(base_parts(0), base_parts(1));
  } else {
    const bool nonzero_m = field_wavenumber(kk) > ZERO_WAVENUMBER, wvel = model_switches.isWvel;
    field_parts re0 = pert_parts(kk, 0, false), re1 = pert_parts(kk, 1, false);
    field_parts im0 = pert_parts(kk, 0, true), im1 = pert_parts(kk, 1, true);
    if (!wvel) {
      // Real form: w is the out-of-phase part, which a zero wavenumber does not carry.
      re0.q[2] = nonzero_m ? im0.q[2] : std::span<const double>();
      re1.q[2] = im1.q[2];
      add(re0, re1);
    } else {
      add(re0, re1);
      if (nonzero_m) add(im0, im1);
    }
  }
  const std::array<const var_map*, 4> maps = {&var_numbering.u, &var_numbering.v, &var_numbering.w, &var_numbering.s};
  std::array<double, 4> T{};
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  const std::size_t npe = uz(md.npe);
  std::vector<double> acc(npe);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::size_t q = 0; q < 4; ++q) {
      if (parts[q].empty()) continue;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (const auto& [now, before] : parts[q])
        for (std::size_t i = 0; i < npe; ++i) {
          const std::size_t g = uz(maps[q]->gmap[off + i] - 1);
          const double d = now[g] - before[g];
          acc[i] += d * d;
        }
      double S = 0.0;
      for (std::size_t i = 0; i < npe; ++i)
        S += mass[off + i] * (model_switches.isCylindrical ? geometry.node_y[off + i] : 1.0) * acc[i];
      T[q] += c * S;
    }
  }
  residual_norms r;
  r.u = std::sqrt(T[0]);
  r.v = std::sqrt(T[1]);
  r.w = std::sqrt(T[2]);
  r.s = std::sqrt(T[3]);
  r.vel = std::sqrt(T[0] + T[1] + T[2]);
  return r;
}

void EVALUATE_INTEGRAL_RESIDUAL(const std::string& file_name, std::int32_t k) {
  const std::optional<residual_norms> r = COMPUTE_RESIDUAL_NORMS(k);
  if (!r.has_value()) return;
  const std::int32_t kk = selected_field(k);
  const bool w_column = mesh_data.Ndimension == 3 || model_switches.isWvel ||
                        (kk >= 1 && field_wavenumber(kk) > ZERO_WAVENUMBER);
  const bool scalar = model_switches.isScalar;
  std::string header = header_of({"t", "resid_u", "resid_v"});
  std::string row = fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(r->u, 25, 15, 4) + fmt_g(r->v, 25, 15, 4);
  if (w_column) {
    header += pad_left("resid_w", 25);
    row += fmt_g(r->w, 25, 15, 4);
  }
  header += pad_left("resid_vel", 25);
  row += fmt_g(r->vel, 25, 15, 4);
  if (scalar) {
    header += pad_left("resid_s", 25);
    row += fmt_g(r->s, 25, 15, 4);
  }
  table_file t;
  if (open_table(t, file_name, header))
    say("     Writing residual norms to " + std::string(t.is_new ? "new" : "existing") + " file \"" + file_name +
        "\", <resid_vel> = " + fmt_g0(r->vel, 15) + (scalar ? ", <resid_s> = " + fmt_g0(r->s, 15) : std::string()));
  table_line(t, row);
  close_table(t);
}

}  // namespace trelk

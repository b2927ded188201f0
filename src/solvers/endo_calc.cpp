// The frame of the endogeneity calculation: the modes that were not given set to zero, the
// bilinear product of the adjoint with the direct mode and the adjoint's normalisation, the
// direct mode's pressure and potential from three steps extrapolated back to the loaded time,
// the fields and the stepping history put back, then the term stages and the output.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "operators/elliptic_ops.hpp"
#include "solvers/endo.hpp"
#include "solvers/endo_internal.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/linpert.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

namespace endo {

part_store store_of(std::size_t c) {
  pert_state_t& ps = pert_state;
  const var_numbering_t& vn = var_numbering;
  const model_switches_t& sw = model_switches;
  const bool w = sw.isWvel, s = sw.isScalar;
  switch (c) {
    case UR: return {&ps.up, &vn.u, true};
    case UI: return {&ps.up_imag, &vn.u, w};
    case VR: return {&ps.vp, &vn.v, true};
    case VI: return {&ps.vp_imag, &vn.v, w};
    case WR: return {&ps.wp, &vn.w, w};
    case WI: return {&ps.wp_imag, &vn.w, true};
    case SR: return {&ps.sp, &vn.s, s};
    default: return {&ps.sp_imag, &vn.s, s && w};
  }
}

double mode_wavenumber() {
  const std::vector<double>& wn = pert_settings.pert_wavenumber;
  return wn.empty() ? 0.0 : wn[0];
}

}  // namespace endo

namespace {

using namespace endo;

constexpr double TWO_PI = 6.283185307179586;

// The quadrature weight of elemental node j in the bilinear product (times 2 pi r in
// axisymmetric runs).
double weight_at(std::size_t j) {
  const double m = elliptic_ops.elem_mass[j];
  return model_switches.isCylindrical ? TWO_PI * m * geometry.node_y[j] : m;
}

// Every level of the fields not given set to zero.
void zero_missing_modes(const std::array<bool, 4>& given) {
  for (std::int32_t f = 1; f <= 4; ++f) {
    if (given[uz(f - 1)]) continue;
    for (std::size_t c = 0; c < NPARTS; ++c) {
      const part_store p = store_of(c);
      if (!p.held) continue;
      for (pert_array& level : *p.levels) {
        const std::span<double> col = pert_column(level, f);
        std::fill(col.begin(), col.end(), 0.0);
      }
    }
  }
}

// Q = sum over the elemental nodes of mu (q3 + i q4) . (q1 + i q2), every part, no conjugate;
// with the norms |q| and |q+| of the same weights.
struct product {
  double re = 0.0, im = 0.0, direct_norm = 0.0, adjoint_norm = 0.0;
};
product bilinear_product() {
  product Q;
  double dd = 0.0, aa = 0.0;
  for (std::size_t c = 0; c < NPARTS; ++c) {
    const part_store p = store_of(c);
    if (!p.held) continue;
    const pert_array& l0 = (*p.levels)[0];
    const std::span<const double> c1 = pert_column(l0, 1), c2 = pert_column(l0, 2), c3 = pert_column(l0, 3),
                                  c4 = pert_column(l0, 4);
    for (std::size_t j = 0; j < p.vm->gmap.size(); ++j) {
      const std::size_t g = uz(p.vm->gmap[j] - 1);
      const double mu = weight_at(j);
      Q.re += mu * (c3[g] * c1[g] - c4[g] * c2[g]);
      Q.im += mu * (c3[g] * c2[g] + c4[g] * c1[g]);
      dd += mu * (c1[g] * c1[g] + c2[g] * c2[g]);
      aa += mu * (c3[g] * c3[g] + c4[g] * c4[g]);
    }
  }
  Q.direct_norm = std::sqrt(dd);
  Q.adjoint_norm = std::sqrt(aa);
  return Q;
}

// q+ := q+ / Q at every level, so that the product becomes 1 + 0i and the history stays that
// of the loaded adjoint.
void normalise_adjoint(const product& Q) {
  const double D = Q.re * Q.re + Q.im * Q.im, a = Q.re / D, b = Q.im / D;
  for (std::size_t c = 0; c < NPARTS; ++c) {
    const part_store p = store_of(c);
    if (!p.held) continue;
    for (pert_array& level : *p.levels) {
      const std::span<double> c3 = pert_column(level, 3), c4 = pert_column(level, 4);
      for (std::size_t g = 0; g < c3.size(); ++g) {
        const double x = c3[g], y = c4[g];
        c3[g] = a * x + b * y;
        c4[g] = a * y - b * x;
      }
    }
  }
}

// Columns 1 and 2 of a global array in elemental layout; zeros where the run has no rows.
void direct_columns(const pert_array& a, const var_map& vm, std::array<std::vector<double>, 2>& out) {
  for (std::int32_t d = 1; d <= 2; ++d) {
    std::vector<double>& o = out[uz(d - 1)];
    o.assign(uz(mesh_data.Nelemental), 0.0);
    if (a.n == 0) continue;
    const std::span<const double> col = pert_column(a, d);
    for (std::size_t j = 0; j < o.size(); ++j) o[j] = col[uz(vm.gmap[j] - 1)];
  }
}

// The direct mode's pressure and potential at the loaded time t0: three single steps forward,
// the values after each taken, and X(t0) = 3 X(t0 + dt) - 3 X(t0 + 2 dt) + X(t0 + 3 dt). The
// potential of a run without the third component is the out-of-phase part alone. The fields,
// their history, pressures and potentials, the time and the step count are put back
// afterwards, and the next stepping call rebuilds the history from the restored levels.
void direct_pressure(endo_work_t& w) {
  const model_switches_t& sw = model_switches;
  const var_numbering_t& vn = var_numbering;
  stepping_state_t& st = stepping_state;
  const flow_fields_t saved_flow = flow_fields;
  const pert_state_t saved_pert = pert_state;
  const double saved_t = st.t;
  const std::int64_t saved_steps = st.step_count;

  using pair = std::array<std::vector<double>, 2>;
  std::array<pair, 3> p_re, p_im, e_re, e_im;
  for (std::size_t step = 0; step < 3; ++step) {
    st.keep_stepping = true;
    EXECUTE_TIMESTEPPING(1, true);
    const pert_state_t& ps = pert_state;
    direct_columns(ps.pp, vn.p, p_re[step]);
    direct_columns(ps.pp_imag, vn.p, p_im[step]);
    if (sw.isMHD) {
      direct_columns(ps.ep, vn.e, e_re[step]);
      direct_columns(ps.ep_imag, vn.e, e_im[step]);
    }
  }
  const auto back = [](const std::array<pair, 3>& x, pair& out) {
    for (std::size_t d = 0; d < 2; ++d) {
      out[d] = x[2][d];
      for (std::size_t j = 0; j < out[d].size(); ++j) out[d][j] += 3.0 * (x[0][d][j] - x[1][d][j]);
    }
  };
  back(p_re, w.pres_re);
  back(p_im, w.pres_im);
  for (std::size_t d = 0; d < 2; ++d) {
    w.pot_re[d].assign(uz(mesh_data.Nelemental), 0.0);
    w.pot_im[d].assign(uz(mesh_data.Nelemental), 0.0);
  }
  if (sw.isMHD) {
    back(e_re, w.pot_re);
    back(e_im, w.pot_im);
  }

  flow_fields = saved_flow;
  pert_state = saved_pert;
  SET_TIME(saved_t);
  st.step_count = saved_steps;
  st.history_reset = true;
}

}  // namespace

void CALC_ENDOGENEITY(const std::string& prefix, const std::array<bool, 4>& given) {
  zero_missing_modes(given);
  const product Q = bilinear_product();
  const double scale = Q.direct_norm * Q.adjoint_norm;
  if (!(std::isfinite(Q.re) && std::isfinite(Q.im) && std::hypot(Q.re, Q.im) > 1e-12 * scale)) {
    say("     Error! The product of the adjoint with the direct eigenmode is " + fmt_g0(Q.re, 15) +
        (std::signbit(Q.im) ? " - " : " + ") + fmt_g0(std::fabs(Q.im), 15) +
        "i, too small against the product of their norms (" + fmt_g0(scale, 15) +
        "): the adjoint cannot be normalised. Endogeneity not computed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    return;
  }
  const std::string refusal = PERT_STEP_REFUSAL(true);
  if (!refusal.empty()) {
    say(refusal);
    say("     The direct eigenmode's pressure cannot be computed. Endogeneity not computed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  normalise_adjoint(Q);

  endo_work_t w;
  direct_pressure(w);
  element_terms(w);
  forcing_and_totals(w);
  report_and_files(w, prefix);
}

}  // namespace trelk

// The domain integrator of field formulas and the residual norms between time levels,
// for the base flow and for perturbation fields (integrated over one wavelength).
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/field_values.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/classify.hpp"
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

// Integrates a formula over the domain as a mass-weighted sum over elemental nodes, and measures
// with the same weights how far a field moved between time levels 0 and 1. Both formula entry
// points resolve the field number, compile the formula, pass its id to integral_of and then
// release it. integral_of hands the work to the Fourier hook or to integrate_compiled; an empty
// optional means this process has no value to report. The residual path needs no formula: it pairs
// the spans of the two levels and sums squared differences. Both paths take the extent of the
// direction outside the mesh from SPAN_FACTOR.
const std::string field_variable_list =
    "t x y z p rkv sr u v w s dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz dsdx dsdy dsdz";

namespace {


// im and sgn stay empty unless the field needs four phases, so code that touches them must sit
// behind that test.
struct integ_work {
  field_value_work values;
  std::vector<double> re, im, sgn, f, acc;  // values point after point, FV_COUNT per point
};

// The integral of the compiled formula over field k (already the effective field).
double integrate_compiled(std::int32_t fn_id, std::int32_t k) {
  const mesh_data_t& md = mesh_data;
  const std::size_t npe = uz(md.npe);
  const double c = SPAN_FACTOR(k), m = field_wavenumber(k);
  const bool four_phases = k >= 1 && m >= ZERO_WAVENUMBER;
  integ_work w;
  // The zeros give a defined value to any column that fill_field_values leaves unwritten because
  // the formula does not read it.
  w.re.assign(npe * FV_COUNT, 0.0);
  w.f.resize(npe);
  w.acc.resize(npe);
  if (four_phases) {
    w.im.assign(npe * FV_COUNT, 0.0);
    w.sgn.resize(npe * FV_COUNT);
  }
  const field_parts R = k == 0 ? base_parts(0) : pert_parts(k, 0, false);
  const field_parts J = k == 0 ? field_parts{} : pert_parts(k, 0, true);
  const field_needs need = needs_of(formula_reads(fn_id, FV_COUNT), k >= 1);
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  double I = 0.0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    fill_field_values(e, stepping_state.t, R, J, k >= 1, m, need, w.re, four_phases ? &w.im : nullptr, w.values);
    S_EVALUATEFN_ARRAY(fn_id, w.re, static_cast<std::int64_t>(FV_COUNT), w.f);
    if (four_phases) {
      // Phases 0, pi/2, pi, 3 pi/2 of one wavelength: R, -J, -R, J; half their sum.
      std::copy(w.f.begin(), w.f.end(), w.acc.begin());
      // Evaluates the formula at one further phase and adds it to acc. The call overwrites w.f,
      // which is why phase 0 is saved in acc first; signs are flipped in a copy because w.re and
      // w.im must stay intact for the later phases.
      const auto phase = [&](const std::vector<double>& from, double sign) {
        w.sgn = from;
        for (std::size_t j = 0; j < npe; ++j) {
          // p is flipped on its own because rkv and sr stand between it and u in
          // field_variable_list. Those two, t and the coordinates keep their sign at every phase.
          w.sgn[j * FV_COUNT + FV_P] *= sign;
          for (std::size_t v = FV_U; v < FV_COUNT; ++v) w.sgn[j * FV_COUNT + v] *= sign;
        }
        S_EVALUATEFN_ARRAY(fn_id, w.sgn, static_cast<std::int64_t>(FV_COUNT), w.f);
        for (std::size_t j = 0; j < npe; ++j) w.acc[j] += w.f[j];
      };
      phase(w.im, -1.0);
      phase(w.re, -1.0);
      phase(w.im, 1.0);
      // For a squared variable with R = 3 and J = 4 the phases give 9 + 16 + 9 + 16 = 50, and half
      // is 25 = R^2 + J^2, the same measure COMPUTE_RESIDUAL_NORMS uses for a complex field. A
      // linear formula cancels: 3 - 4 - 3 + 4 = 0.
      for (std::size_t j = 0; j < npe; ++j) w.f[j] = 0.5 * w.acc[j];
    }
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    // In cylindrical runs the node's y is the radius in the volume element; the angle belongs to
    // c, so it must not be multiplied in here as well.
    double S = 0.0;
    for (std::size_t j = 0; j < npe; ++j)
      S += mass[off + j] * (model_switches.isCylindrical ? geometry.node_y[off + j] : 1.0) * w.f[j];
    I += c * S;
  }
  return I;
}

// The integral of the compiled formula for field k (already the effective field) where this
// process computes it: in a spectral-element-Fourier run the whole flow's over the volume (the
// processes together, the root holding the sum), else the field's if it is held here.
std::optional<double> integral_of(std::int32_t fn_id, std::int32_t k) {
  // The hook integrates the whole flow, so k plays no part in this branch. It is called before the
  // rank test because the processes form the sum together; testing first would leave the others
  // out of it.
  if (model_switches.isFourier3D && DOMAIN_INTEGRAL_FOURIER_HOOK != nullptr) {
    const double I = DOMAIN_INTEGRAL_FOURIER_HOOK(fn_id);
    if (process_info.rank != 0) return std::nullopt;
    return I;
  }
  if (!field_held(k)) return std::nullopt;
  return integrate_compiled(fn_id, k);
}

}  // namespace

// While this is null, integral_of falls back to the element sum of the single field, even in a
// Fourier run.
domain_integral_fn DOMAIN_INTEGRAL_FOURIER_HOOK = nullptr;

// A 3D mesh already covers the volume and needs no factor. Otherwise a wave of m = 4 gives 2 pi /
// 4 = 1.5708, an axisymmetric field the full 2 pi, and a plane field unit depth.
double SPAN_FACTOR(std::int32_t k) {
  if (mesh_data.Ndimension == 3) return 1.0;
  const double m = field_wavenumber(selected_field(k));
  // The threshold also guards the division: a perturbation with m below it counts as uniform and
  // takes the base flow's factor.
  if (selected_field(k) >= 1 && m >= ZERO_WAVENUMBER) return TWO_PI / m;
  return model_switches.isCylindrical ? TWO_PI : 1.0;
}

// An empty result means either that the formula did not compile or that this process has no value;
// the caller cannot tell which. With take_sqrt a negative integral gives NaN.
std::optional<double> DOMAIN_INTEGRAL_OF_FORMULA(const std::string& fn_str, std::int32_t k, bool take_sqrt) {
  const std::int32_t kk = selected_field(k);
  std::int32_t fn_id = 0;
  if (!compile_field_formula(fn_str, field_variable_list, fn_id)) return std::nullopt;
  std::optional<double> I = integral_of(fn_id, kk);
  // Runs whether or not a value came back, so each successful compile is matched by one release. A
  // failed compile has already returned and releases nothing.
  release_tallied_formula(fn_id);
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
  if (const std::optional<double> value = integral_of(fn_id, kk)) {
    double I = *value;
    if (take_sqrt) I = std::sqrt(I);
    table_file t;
    // The l2 command's value is the square root of its integral, and is named so.
    const std::string what = take_sqrt ? "L2 norm" : "integral";
    if (open_table(t, file_name, header_of({"t", "integral"})))
      say("     Writing " + what + " to " + (t.is_new ? "new" : "existing") + " file \"" + file_name + "\", " + what +
          " = " + num_to_str_trimmed(I, 15));
    table_line(t, fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(I, 25, 15, 4));
    close_table(t);
  }
  // Stands outside the if so that a process with no value to write still releases its formula.
  release_tallied_formula(fn_id);
}

// Each norm is the root of the integrated squared change from level 1 to level 0. The change is
// not divided by the time step, so a smaller step alone also lowers it.
std::optional<residual_norms> COMPUTE_RESIDUAL_NORMS(std::int32_t k) {
  const std::int32_t kk = selected_field(k);
  if (!field_held(kk)) return std::nullopt;
  const mesh_data_t& md = mesh_data;
  const double c = SPAN_FACTOR(kk);
  // The parts whose change enters each of u, v, w and s; a complex field adds both parts.
  std::array<std::vector<std::array<std::span<const double>, 2>>, 4> parts;
  // Entry 3 of q has no place in the norms, hence the index table. An empty span in now marks a
  // quantity the field lacks, and its pair is dropped.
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
      // At zero wavenumber this span is not read, since add looks only at now when deciding what
      // to keep.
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
      // T stays 0 for a quantity without parts, so its norm is reported as 0.
      if (parts[q].empty()) continue;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (const auto& [now, before] : parts[q])
        for (std::size_t i = 0; i < npe; ++i) {
          // gmap counts from 1, so global number 1 is entry 0 of the span.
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
  // Squares are added before the root: T = 9, 16, 0 gives u = 3, v = 4 and vel = 5, not 7.
  r.vel = std::sqrt(T[0] + T[1] + T[2]);
  return r;
}

void EVALUATE_INTEGRAL_RESIDUAL(const std::string& file_name, std::int32_t k) {
  const std::optional<residual_norms> r = COMPUTE_RESIDUAL_NORMS(k);
  // A process that does not hold the field leaves before the file is opened.
  if (!r.has_value()) return;
  const std::int32_t kk = selected_field(k);
  const bool w_column = mesh_data.Ndimension == 3 || model_switches.isWvel ||
                        (kk >= 1 && field_wavenumber(kk) > ZERO_WAVENUMBER);
  const bool scalar = model_switches.isScalar;
  std::string header = header_of({"t", "resid_u", "resid_v"});
  std::string row = fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(r->u, 25, 15, 4) + fmt_g(r->v, 25, 15, 4);
  // Header and row must grow under the same test, or values would stand under the wrong names.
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

#include "fourier/sef_integrals.hpp"

#include <complex>
#include <cstdint>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/field_values.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/math_parser.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

using cplx = std::complex<double>;

double wavenumber_of(std::int32_t k) {
  const std::vector<double>& b = elliptic_ops.mode_wavenumber;
  if (uz(k) < b.size()) return b[uz(k)];
  return 2.0 * 3.141592653589793 * (k - 1) / fourier_counts.fourier_span;
}

}  // namespace

std::optional<std::vector<double>> INTEGRALS_EACH_FOURIER_MODE(const std::string& fn_str) {
  std::int32_t fn_id = 0;
  if (!compile_field_formula(fn_str, field_variable_list, fn_id)) return std::nullopt;
  const mesh_data_t& md = mesh_data;
  const sef_mode_fields_t& m = sef_mode_fields;
  const var_numbering_t& vn = var_numbering;
  const std::size_t npe = uz(md.npe);
  const std::int32_t M = fourier_counts.Nfourier_modes;
  const bool scalar = model_switches.isScalar && m.s_modes[0].exists;
  // u, v, w, s: the level-0 arrays and their numberings.
  const std::array<const mode_array*, 4> arrays = {&m.u_modes[0], &m.v_modes[0], &m.w_modes[0], &m.s_modes[0]};
  const std::array<const var_map*, 4> maps = {&vn.u, &vn.v, &vn.w, &vn.s};
  std::vector<double> vals(npe * FV_COUNT, 0.0), f(npe);
  std::vector<cplx> c(npe), cx(npe), cy(npe);
  std::vector<double> totals(uz(M), 0.0);
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  const mode_array& u0 = *arrays[0];
  for (std::int32_t k = u0.first; k <= u0.last && k <= M; ++k) {
    const double beta = wavenumber_of(k);
    const double z = uz(k) < fourier_counts.z_plane.size() ? fourier_counts.z_plane[uz(k)] : 0.0;
    double I = 0.0;
    for (std::int32_t e = 1; e <= md.Nelem; ++e) {
      const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
      fill_fixed(e, stepping_state.t, vals);
      for (std::size_t j = 0; j < npe; ++j) {
        vals[j * FV_COUNT + FV_Z] = z;
        vals[j * FV_COUNT + FV_P] = 0.0;
      }
      for (std::size_t q = 0; q < 4; ++q) {
        const bool held = q < 3 || scalar;
        if (held) {
          const mode_array& a = *arrays[q];
          for (std::size_t j = 0; j < npe; ++j) c[j] = a(maps[q]->gmap[off + j] - 1, k);
          GRADIENT_2D_ONE_ELEM_CMPLX(e, c, cx, cy);
        }
        for (std::size_t j = 0; j < npe; ++j) {
          double* v = &vals[j * FV_COUNT];
          v[FV_U + q] = held ? std::abs(c[j]) : 0.0;
          v[FV_D + 3 * q] = held ? std::abs(cx[j]) : 0.0;
          v[FV_D + 3 * q + 1] = held ? std::abs(cy[j]) : 0.0;
          v[FV_D + 3 * q + 2] = held ? std::abs(beta) * std::abs(c[j]) : 0.0;
        }
      }
      S_EVALUATEFN_ARRAY(fn_id, vals, static_cast<std::int64_t>(FV_COUNT), f);
      double S = 0.0;
      for (std::size_t j = 0; j < npe; ++j)
        S += mass[off + j] * (model_switches.isCylindrical ? geometry.node_y[off + j] : 1.0) * f[j];
      I += S * fourier_counts.fourier_span;
    }
    totals[uz(k - 1)] = I;
  }
  VMPI_REDUCE_SUM_DBLE_VECT(totals, 0);
  S_DESTROYFN(fn_id);
  return totals;
}

void EVALUATE_INTEGRAL_EACH_FOURIER_MODE(const std::string& file_name, const std::string& fn_str) {
  const std::optional<std::vector<double>> totals = INTEGRALS_EACH_FOURIER_MODE(fn_str);
  if (!totals.has_value()) {
    say("     Error: function \"" + trim(fn_str) + "\" could not be parsed. No integrals written to \"" + file_name +
        "\".");
    return;
  }
  if (process_info.rank == 0) say("     Parsed function \"" + trim(fn_str) + "\" for integration.");
  if (process_info.rank != 0) return;
  std::string header = pad_left("t", 25);
  for (std::size_t n = 0; n < totals->size(); ++n)
    header += pad_left("E_k", 21) + INT_TO_STR_LEADING_ZEROS(4, static_cast<std::int32_t>(n));
  std::string row = fmt_g(stepping_state.t, 25, 15, 4);
  for (const double I : *totals) row += fmt_g(I, 25, 15, 4);
  // A table that cannot be opened or written is reported by close_table; the run goes on.
  table_file t;
  if (open_table(t, file_name, header))
    say("     Writing SE/Fourier mode integrals to " + std::string(t.is_new ? "new" : "existing") + " file \"" +
        trim(file_name) + "\".");
  table_line(t, row);
  close_table(t);
}

}  // namespace trelk

// The add command: formulas of position, time and the field's own values and derivatives
// added to the velocity components and the scalar of one field.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/run_outcome.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/field_values.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/classify.hpp"
#include "expr/math_parser.hpp"
#include "fields/field_options.hpp"
#include "fields/field_workers.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

// The vectors of level L that the values of u, v, w and s go to (empty: nothing added).
std::array<std::span<double>, 4> add_targets(std::int32_t k, bool imag, std::size_t L) {
  const bool wvel = model_switches.isWvel, scalar = model_switches.isScalar;
  std::array<std::span<double>, 4> t{};
  if (k == 0) {
    flow_fields_t& F = flow_fields;
    t[0] = F.u[L];
    t[1] = F.v[L];
    if (mesh_data.Ndimension == 3 || wvel) t[2] = F.w[L];
    if (scalar) t[3] = F.s[L];
    return t;
  }
  pert_state_t& ps = pert_state;
  if (!imag) {
    t[0] = pert_part_at(ps.up, L, k);
    t[1] = pert_part_at(ps.vp, L, k);
    if (wvel) t[2] = pert_part_at(ps.wp, L, k);
    if (scalar) t[3] = pert_part_at(ps.sp, L, k);
  } else if (field_wavenumber(k) >= ZERO_WAVENUMBER) {
    if (wvel) {
      t[0] = pert_part_at(ps.up_imag, L, k);
      t[1] = pert_part_at(ps.vp_imag, L, k);
      if (scalar) t[3] = pert_part_at(ps.sp_imag, L, k);
    }
    t[2] = pert_part_at(ps.wp_imag, L, k);
  }
  return t;
}

}  // namespace

void ADD_FN_TO_FIELDS(std::int32_t k, bool imag, const std::string& fn_u, const std::string& fn_v,
                      const std::string& fn_w, const std::string& fn_s) {
  // Sum_L: q_L += f_q(t - L dt, x, values of level L) at every node, L = 0, 1, 2.
  if (k < 1 || k > pert_settings.Npert_fields) k = 0;
  std::vector<formula_request> requests = {{fn_u, " for addition to u-velocity field."},
                                           {fn_v, " for addition to v-velocity field."},
                                           {fn_w, " for addition to w-velocity field."}};
  if (model_switches.isScalar) requests.push_back({fn_s, " for addition to scalar field."});
  compiled_formulas fns;
  if (!compile_formulas(requests, field_variable_list, true, "ADD", fns)) return;
  if (!field_held(k)) return;

  const mesh_data_t& md = mesh_data;
  const std::size_t npe = uz(md.npe);
  const double m = field_wavenumber(k);
  const bool perturbation = k >= 1, complex_mode = perturbation && m >= ZERO_WAVENUMBER;
  const bool from_imag = perturbation && imag && complex_mode;
  std::vector<bool> reads(FV_COUNT, false);
  for (const std::int32_t id : fns.fn_id) {
    const std::vector<bool> r = formula_reads(id, FV_COUNT);
    for (std::size_t i = 0; i < FV_COUNT; ++i) reads[i] = reads[i] || r[i];
  }
  const field_needs need = needs_of(reads, perturbation);
  const bool derivatives = std::any_of(need.grad.begin(), need.grad.end(), [](bool g) { return g; });
  if (derivatives && deriv_ops.dx_csr.size() != uz(md.Nelem)) {
    // The derivative operators are built by init; before it only values can be added.
    say("     Error: derivatives of the fields are not available before \"INIT\". \"ADD\" command not "
        "executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const std::array<const var_map*, 5>& maps = part_maps();
  static constexpr std::array<std::size_t, 4> map_of = {0, 1, 2, 4};  // u v w s among u v w p s
  std::vector<double> re(npe * FV_COUNT, 0.0), im(complex_mode ? npe * FV_COUNT : 0, 0.0), f(npe);
  std::array<std::vector<double>, 4> values;
  field_value_work work;
  for (std::size_t L = 0; L <= 2; ++L) {
    const std::array<std::span<double>, 4> targets = add_targets(k, imag, L);
    bool any = false;
    for (std::size_t q = 0; q < fns.fn_id.size(); ++q) {
      values[q].assign(targets[q].size(), 0.0);
      any = any || !targets[q].empty();
    }
    if (!any) continue;
    const double t = stepping_state.t - static_cast<double>(L) * run_settings.dt;
    const field_parts R = perturbation ? pert_parts(k, L, false) : base_parts(L);
    const field_parts J = complex_mode ? pert_parts(k, L, true) : field_parts{};
    for (std::int32_t e = 1; e <= md.Nelem; ++e) {
      fill_field_values(e, t, R, J, perturbation, m, need, re, complex_mode ? &im : nullptr, work);
      const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
      for (std::size_t q = 0; q < fns.fn_id.size(); ++q) {
        if (targets[q].empty()) continue;
        S_EVALUATEFN_ARRAY(fns.fn_id[q], from_imag ? im : re, static_cast<std::int64_t>(FV_COUNT), f);
        // Stored, not summed: the last element holding a shared node gives its value.
        const std::vector<std::int32_t>& gmap = maps[map_of[q]]->gmap;
        for (std::size_t j = 0; j < npe; ++j) values[q][uz(gmap[off + j] - 1)] = f[j];
      }
    }
    for (std::size_t q = 0; q < fns.fn_id.size(); ++q)
      for (std::size_t i = 0; i < targets[q].size(); ++i) targets[q][i] += values[q][i];
  }
}

void DO_ADD(const command_line_t& cl) {
  std::string fn[4] = {"0.0", "0.0", "0.0", "0.0"};
  std::int32_t k = 0;
  bool imag = false;
  if (!read_options(cl, {int_option("k", k), text_option("u", fn[0], FIELD_FORMULA_LEN),
                         text_option("v", fn[1], FIELD_FORMULA_LEN), text_option("w", fn[2], FIELD_FORMULA_LEN),
                         text_option("s", fn[3], FIELD_FORMULA_LEN), flag_option("i", imag)}))
    return;
  ADD_FN_TO_FIELDS(k, imag, fn[0], fn[1], fn[2], fn[3]);
}

}  // namespace trelk

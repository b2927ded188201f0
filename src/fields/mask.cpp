// The mask command: the velocity components and the scalar of one field, or of every field,
// multiplied node by node by formulas of position and time at all four time levels.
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
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "fields/field_options.hpp"
#include "fields/field_workers.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

// The formula at every global node of the numbering, at the position of the one elemental
// node gmap_inv names for it: values (t, x, y, z, 0, rkv, 0).
std::vector<double> mask_at_nodes(std::int32_t fn_id, const var_map& vm) {
  constexpr std::size_t nv = 7;
  const geometry_t& G = geometry;
  const bool three_d = mesh_data.Ndimension == 3;
  const std::size_t n = uz(vm.Nglobal);
  std::vector<double> vars(n * nv, 0.0), mask(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t el = uz(vm.gmap_inv[i] - 1);
    double* v = &vars[i * nv];
    v[0] = stepping_state.t;
    v[1] = G.node_x[el];
    v[2] = G.node_y[el];
    v[3] = three_d ? G.node_z[el] : 0.0;
    v[5] = run_settings.RKV;
  }
  if (n > 0) S_EVALUATEFN_ARRAY(fn_id, vars, static_cast<std::int64_t>(nv), mask);
  return mask;
}

void multiply(std::span<double> a, const std::vector<double>& mask) {
  if (a.size() != mask.size()) return;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] *= mask[i];
}

// Levels 0 to 3 of the base flow, or of perturbation field j, times the masks of u, v, w, s.
void mask_field(std::int32_t j, const std::array<std::vector<double>, 4>& mask) {
  const bool wvel = model_switches.isWvel, scalar = model_switches.isScalar;
  for (std::size_t L = 0; L < 4; ++L) {
    if (j == 0) {
      flow_fields_t& F = flow_fields;
      multiply(F.u[L], mask[0]);
      multiply(F.v[L], mask[1]);
      if (mesh_data.Ndimension == 3 || wvel) multiply(F.w[L], mask[2]);
      if (scalar) multiply(F.s[L], mask[3]);
      continue;
    }
    pert_state_t& ps = pert_state;
    multiply(pert_part_at(ps.up, L, j), mask[0]);
    multiply(pert_part_at(ps.vp, L, j), mask[1]);
    multiply(pert_part_at(ps.wp_imag, L, j), mask[2]);
    if (wvel) {
      multiply(pert_part_at(ps.up_imag, L, j), mask[0]);
      multiply(pert_part_at(ps.vp_imag, L, j), mask[1]);
      multiply(pert_part_at(ps.wp, L, j), mask[2]);
    }
    if (scalar) multiply(pert_part_at(ps.sp, L, j), mask[3]);
    if (scalar && wvel) multiply(pert_part_at(ps.sp_imag, L, j), mask[3]);
  }
}

}  // namespace

void APPLY_MASK(std::int32_t k, const std::string& fn_u, const std::string& fn_v, const std::string& fn_w,
                const std::string& fn_s) {
  // q_L := mask_q(t, x) q_L at every global node, L = 0..3, q = u, v, w, s.
  say(k < 0 ? std::string("     Applying mask to all fields...") : applying_mask_line(k));
  const std::array<formula_request, 4> requests = {formula_request{fn_u, " for u-velocity mask evaluation..."},
                                                   formula_request{fn_v, " for v-velocity mask evaluation..."},
                                                   formula_request{fn_w, " for w-velocity mask evaluation..."},
                                                   formula_request{fn_s, " for scalar field mask evaluation..."}};
  compiled_formulas fns;
  if (!compile_formulas(requests, STANDARD_VARIABLES, false, "MASK", fns)) return;
  say("     Evaluating mask vectors...");
  const var_numbering_t& vn = var_numbering;
  const std::array<std::vector<double>, 4> mask = {mask_at_nodes(fns.fn_id[0], vn.u), mask_at_nodes(fns.fn_id[1], vn.v),
                                                   mask_at_nodes(fns.fn_id[2], vn.w),
                                                   mask_at_nodes(fns.fn_id[3], vn.s)};
  say("     Applying mask to requested fields...");
  if (k <= 0) mask_field(0, mask);
  for_selected_pert_fields(k, [&](std::int32_t j) { mask_field(j, mask); });
}

void DO_MASK(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error! Solution not initialized (use \"INIT\"): \"MASK\" command ignored.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string fn[4] = {"1.0", "1.0", "1.0", "1.0"};
  std::int32_t k = 0;
  if (!read_options(cl, {formula_option("u", fn[0], FIELD_FORMULA_LEN), formula_option("v", fn[1], FIELD_FORMULA_LEN),
                         formula_option("w", fn[2], FIELD_FORMULA_LEN), formula_option("s", fn[3], FIELD_FORMULA_LEN),
                         int_option("k", k)}))
    return;
  k = std::min(k, pert_settings.Npert_fields);
  APPLY_MASK(k, fn[0], fn[1], fn[2], fn[3]);
}

}  // namespace trelk

// The avg_one_dir command.
#include "fields/avg_one_dir.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "fields/field_options.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

avg_one_dir_state_t avg_one_dir_state;

namespace {

constexpr double GROUP_TOL = 1e-11;

}  // namespace

void AVERAGE_IN_GROUPS(std::span<const double> coord, std::span<double> a, std::span<double> b) {
  // a_j := (1/|G_l|) sum_{i in G_l} a_i for j in G_l = {j : |c_l - c_j| < tol}, seeds l ascending.
  const std::size_t n = coord.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return coord[i] < coord[j]; });
  std::vector<bool> averaged(n, false);
  std::vector<std::size_t> members;
  for (std::size_t l = 0; l < n; ++l) {
    if (averaged[l]) continue;
    const double c = coord[l];
    // c - c_j falls and c_j - c rises along the sorted order, so the members are one run.
    const auto first = std::partition_point(order.begin(), order.end(),
                                            [&](std::size_t j) { return c - coord[j] >= GROUP_TOL; });
    const auto last =
        std::partition_point(first, order.end(), [&](std::size_t j) { return coord[j] - c < GROUP_TOL; });
    members.assign(first, last);
    if (members.empty()) members.push_back(l);  // a coordinate that compares with nothing
    // Summed in node order, as a pass over all nodes would sum them.
    std::sort(members.begin(), members.end());
    for (std::span<double> v : {a, b}) {
      if (v.empty()) continue;
      double sum = 0.0;
      for (const std::size_t j : members) sum += v[j];
      const double mean = sum / static_cast<double>(members.size());
      for (const std::size_t j : members) v[j] = mean;
    }
    for (const std::size_t j : members) averaged[j] = true;
  }
}

void AVERAGE_FIELD_ALONG_DIR(std::int32_t k, char var, char dir) {
  say(applying_mask_line(k));
  const std::string_view letters = "uvws";
  const std::size_t q = letters.find(var);
  if (q == std::string_view::npos) return;
  const var_map& vm = var_map_of(var);
  const std::size_t n = uz(vm.Nglobal);
  std::vector<double> coord(n);
  const std::vector<double>& along = dir == 'y' ? geometry.node_x : geometry.node_y;
  for (std::size_t j = 0; j < n; ++j) coord[j] = along[uz(vm.gmap_inv[j] - 1)];
  std::span<double> first, second;
  if (k == 0) {
    flow_fields_t& F = flow_fields;
    std::vector<double>* base[4] = {&F.u[0], &F.v[0], &F.w[0], &F.s[0]};
    first = *base[q];
  } else {
    pert_state_t& ps = pert_state;
    std::array<pert_array, 4>* re[4] = {&ps.up, &ps.vp, &ps.wp_imag, &ps.sp};
    std::array<pert_array, 4>* im[4] = {&ps.up_imag, &ps.vp_imag, &ps.wp, &ps.sp_imag};
    first = pert_part_at(*re[q], 0, k);
    if (model_switches.isWvel) second = pert_part_at(*im[q], 0, k);
  }
  if (first.size() != n) return;
  if (second.size() != n) second = {};
  AVERAGE_IN_GROUPS(coord, first, second);
}

void DO_AVG_ONE_DIR(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"ABG_ONE_DIR\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Ndimension != 2) {
    say("     Error: \"AVG_ONE_DIR\" requires the simulation to be 2D. Command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::int32_t k = 0;
  avg_one_dir_state_t chosen = avg_one_dir_state;
  const auto field_number = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_int(c, at, k)) return false;
    // A negative number averages the base flow and every perturbation field.
    k = k < 0 ? -1 : std::min(k, std::max(pert_settings.Npert_fields, 0));
    return true;
  };
  // The first letter of the value names the variable or the direction; any other takes u or x.
  const auto first_letter = [](const command_line_t& c, std::int32_t at) {
    const std::string value = LCASE(token_text(c, at));
    return value.empty() ? ' ' : value[0];
  };
  const auto variable = [&](const command_line_t& c, std::int32_t& at) {
    const char first = first_letter(c, at);
    chosen.avg_var = std::string_view("uvws").find(first) != std::string_view::npos ? first : 'u';
    return true;
  };
  const auto direction = [&](const command_line_t& c, std::int32_t& at) {
    const char first = first_letter(c, at);
    chosen.avg_dir = first == 'x' || first == 'y' ? first : 'x';
    return true;
  };
  if (!read_options(cl, {{"k", 1, field_number}, {"v", 1, variable}, {"d", 1, direction}})) return;
  avg_one_dir_state = chosen;
  if (k <= 0) AVERAGE_FIELD_ALONG_DIR(0, avg_one_dir_state.avg_var, avg_one_dir_state.avg_dir);
  if (k != 0)
    for_selected_pert_fields(k, [](std::int32_t j) {
      AVERAGE_FIELD_ALONG_DIR(j, avg_one_dir_state.avg_var, avg_one_dir_state.avg_dir);
    });
}

}  // namespace trelk

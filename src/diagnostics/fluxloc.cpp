// The fluxloc command: the local flux of the scalar, its derivative along the unit outward
// normal, at every node of one boundary of a quadrilateral mesh, the sides chained into
// runs along the boundary, optionally with a formula's value that then orders the rows.
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "expr/math_parser.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/orderpack.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

struct bndry_side {
  std::int32_t e = 0, j = 0;
  std::int32_t first = 0, last = 0;  // the vertices it runs from and to
};

// The sides in list order that start (end) at each vertex, and how far each list is used up:
// the first side not yet used that starts (ends) at a vertex is found without a scan.
struct side_index {
  std::unordered_map<std::int32_t, std::vector<std::size_t>> sides;
  std::unordered_map<std::int32_t, std::size_t> next;
  std::size_t take(std::int32_t vertex, const std::vector<bool>& used) {
    const auto it = sides.find(vertex);
    if (it == sides.end()) return SIZE_MAX;
    std::size_t& k = next[vertex];
    while (k < it->second.size() && used[it->second[k]]) ++k;
    return k < it->second.size() ? it->second[k] : SIZE_MAX;
  }
};

}  // namespace

std::vector<std::array<std::int32_t, 2>> CHAIN_BOUNDARY_SIDES(std::int32_t b) {
  const mesh_data_t& md = mesh_data;
  std::vector<bndry_side> list;
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t j = 1; j <= 4; ++j)
      if (elem_bnd_of(e, j) == b) list.push_back({e, j, elem_vtx_of(e, j), elem_vtx_of(e, j % 4 + 1)});
  side_index by_first, by_last;
  for (std::size_t i = 0; i < list.size(); ++i) {
    by_first.sides[list[i].first].push_back(i);
    by_last.sides[list[i].last].push_back(i);
  }
  // Each run grows forward from its start side as long as a side begins where it ends, then
  // backward as long as a side ends where it begins.
  std::vector<bool> used(list.size(), false);
  std::vector<std::array<std::int32_t, 2>> chained;
  for (std::size_t start = 0; start < list.size(); ++start) {
    if (used[start]) continue;
    std::deque<std::size_t> run{start};
    used[start] = true;
    for (std::size_t k; (k = by_first.take(list[run.back()].last, used)) != SIZE_MAX;) {
      used[k] = true;
      run.push_back(k);
    }
    for (std::size_t k; (k = by_last.take(list[run.front()].first, used)) != SIZE_MAX;) {
      used[k] = true;
      run.push_front(k);
    }
    for (const std::size_t k : run) chained.push_back({list[k].e, list[k].j});
  }
  return chained;
}

void WRITE_LOCAL_SCALAR_FLUXES_2D(const std::string& file_name, std::int32_t k, std::int32_t b,
                                  const std::string& fn_str) {
  const mesh_data_t& md = mesh_data;
  const std::int32_t f = selected_field(k);
  if (f < field_distribution.first_field || f > field_distribution.last_field) return;
  const std::span<const double> s = field_scalar(f);
  if (s.empty()) return;
  const bool user_fn = trim(fn_str) != "0.0";
  std::int32_t fn_id = 0;
  if (user_fn) {
    if (!compile_field_formula(fn_str, "t x y z p rkv sr", fn_id)) {
      say("     Error: the function \"" + trim(fn_str) +
          "\" could not be compiled. \"FLUXLOC\" command not executed...");
      return;
    }
    say("     Parsed function \"" + trim_trailing(fn_str) + "\" for evaluation.");
  }
  if (b > md.Nbid) {
    say("     Warning: Supplied boundary number " + fmt_i(b) +
        ", exceeds number of boundaries in mesh. Re-setting to boundary number " + fmt_i(md.Nbid) + " instead.");
    b = md.Nbid;
  }
  if (b < 1) {
    say("     Warning: Supplied boundary number " + fmt_i(b) + ", invalid. Re-setting to boundary number 1 instead.");
    b = 1;
  }
  const bool cyl = model_switches.isCylindrical;
  std::string header = header_of({"t", cyl ? "z" : "x", cyl ? "r" : "y"});
  if (user_fn) header += pad_left("user_defined", 25);
  header += pad_left("flux", 25);
  table_file t;
  open_table(t, file_name, header);

  const std::int32_t N = md.Nqdpts;
  const std::size_t npe = uz(md.npe);
  const bnd_normals_t& B = bnd_normals;
  const geometry_t& G = geometry;
  std::vector<double> nodal(npe), dx(npe), dy(npe);
  // Per row: x, y, the formula value and the flux.
  std::vector<std::array<double, 4>> rows;
  for (const auto& [e, j] : CHAIN_BOUNDARY_SIDES(b)) {
    gather_element(s, var_numbering.s.gmap, e, nodal);
    GRADIENT_2D_ONE_ELEM_REAL(e, nodal, dx, dy);
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::int32_t c = 1; c <= N; ++c) {
      // Sides 1 and 2 run with their nodes, sides 3 and 4 against them.
      const std::int32_t m = j <= 2 ? c : N + 1 - c;
      const std::size_t l = uz(side_node(numbering.elem_num_map, j, m) - 1), at = nrm_index_2d(N, m, j, e);
      std::array<double, 4> r{G.node_x[off + l], G.node_y[off + l], 0.0,
                              (B.nrm_x[at] * dx[l] + B.nrm_y[at] * dy[l]) / B.nrm_mag[at]};
      if (fn_id != 0) {
        const std::array<double, 7> v{stepping_state.t, r[0], r[1], 0.0, 0.0, run_settings.RKV, 0.0};
        S_EVALUATEFN_REAL(fn_id, v, r[2]);
      }
      rows.push_back(r);
    }
  }
  std::vector<std::int32_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i) + 1;
  if (fn_id != 0) {
    std::vector<double> u(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) u[i] = rows[i][2];
    D_MRGRNK(u, order);
    release_tallied_formula(fn_id);
  }
  const std::string t_field = fmt_g(stepping_state.t, 25, 15, 4);
  for (const std::int32_t i : order) {
    const std::array<double, 4>& r = rows[uz(i - 1)];
    table_line(t, t_field + fmt_g(r[0], 25, 15, 4) + fmt_g(r[1], 25, 15, 4) +
                      (user_fn ? fmt_g(r[2], 25, 15, 4) : std::string()) + fmt_g(r[3], 25, 15, 4));
  }
  close_table(t);
}

void DO_FLUXLOC(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"FLUXLOC\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = "fluxloc_scalar.dat", fn_str = "0.0";
  std::int32_t b = 1, k = 0;
  bool scalar = model_switches.isScalar;
  const auto scalar_field = [&](const command_line_t&, std::int32_t&) {
    scalar = true;
    return true;
  };
  const auto velocity_field = [&](const command_line_t&, std::int32_t&) {
    scalar = false;
    say("     Warning: Output of local velocity fluxes not yet implemented - this parameter will have no effect.");
    return true;
  };
  if (!read_options(cl, {{"s", 0, scalar_field},
                         {"v", 0, velocity_field},
                         file_option("f", file),
                         formula_option("u", fn_str),
                         int_option("b", b),
                         int_option("k", k)}))
    return;
  if (!scalar) {
    say("     Warning: Output of velocity fluxes not yet implemented - no flux data calculated or output.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Ndimension != 2) {
    say("     Error: FLUXLOC not currently implemented in 3D hexahdral solver.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!model_switches.isScalar) {
    say("     Error: Scalar field not active (see \"HELP\"). \"FLUXLOC\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  WRITE_LOCAL_SCALAR_FLUXES_2D(file, k, b, fn_str);
}

}  // namespace trelk

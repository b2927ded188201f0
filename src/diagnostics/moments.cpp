// The moments command: the moment about a point of the force on one boundary of a 2D mesh.
#include <array>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

// Sums r x dF over the nodes of the sides on boundary bid, with r measured from (x0, y0), and
// appends the result to a table against time. DO_MOMENTS checks the state and the mesh dimension
// before it reads the options, then hands over to MOMENT_OUTPUT_2D, which calls COMPUTE_MOMENT.
// The sum remains 0 if no side matches.
double COMPUTE_MOMENT(std::int32_t bid, double x0, double y0) {
  const mesh_data_t& md = mesh_data;
  const double nu = 1.0 / run_settings.RKV;
  elem_flow f;
  bndry_side_quad q;
  std::array<bool, 6> match{};
  double M = 0.0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    // match is refilled for each element and tells which of its sides lie on bid. Testing it first
    // spares the other elements the gathering of their flow.
    if (!MATCHING_SIDES(e, bid, match)) continue;
    GATHER_ELEM_FLOW(e, false, f);
    // Elemental arrays store npe nodes per element back to back: with npe = 25, element 3 starts
    // at 50. The coordinates need this offset, whereas f is indexed by the local node alone.
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::int32_t s = 1; s <= 4; ++s) {
      if (!match[uz(s - 1)]) continue;
      // Planar sums also in axisymmetric runs: the moment about an axis normal to the plane.
      BNDRY_SIDE_QUAD(e, s, false, q);
      double side = 0.0;
      for (std::int32_t k = 0; k < q.nodes; ++k) {
        // q.local holds one-based node numbers.
        const std::size_t l = uz(q.local[uz(k)] - 1);
        const double rx = geometry.node_x[off + l] - x0, ry = geometry.node_y[off + l] - y0;
        // Fresh zeros for each node, so that fp and fv hold this node's contribution alone.
        std::array<double, 3> fp{}, fv{};
        ADD_NODE_TRACTION(f, l, {q.wn_x[uz(k)], q.wn_y[uz(k)], 0.0}, nu, false, 0.0, fp, fv);
        const double dFx = fp[0] - fv[0], dFy = fp[1] - fv[1];
        // The z component of r x dF, positive counter-clockwise: r = (2, 1) and dF = (3, 4) give 2
        // * 4 - 1 * 3 = 5.
        side += rx * dFy - ry * dFx;
      }
      M += side;
    }
  }
  return M;
}

void MOMENT_OUTPUT_2D(const std::string& file_name, std::int32_t bid, double x0, double y0) {
  const double M = COMPUTE_MOMENT(bid, x0, y0);
  table_file t;
  if (open_table(t, file_name, header_of({"t", "M_z"})))
    say("     Writing moments to " + std::string(t.is_new ? "new" : "existing") + " file \"" + file_name + "\".");
  table_line(t, fmt_e(stepping_state.t, 25, 17) + fmt_e(M, 25, 17));
  close_table(t);
}

void DO_MOMENTS(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). Body moment not calculated.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Ndimension != 2) {
    say("     Error: \"MOMENTS\" command currently only works in 2D. Body moment not calculated.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = "moments.dat";
  std::int32_t bid = 0;
  double x0 = 0.0, y0 = 0.0;
  // Reads two values, x0 and then y0; if the first fails, the second is not tried.
  const auto centre = [&](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, x0) && arg_real(c, at + 1, y0);
  };
  if (!read_options(cl, {file_option("f", file), int_option("b", bid), {"x", 2, centre}})) return;
  // The name is stored in the shared diag_tables before the table is written from it.
  diag_tables.moments_file = file;
  MOMENT_OUTPUT_2D(diag_tables.moments_file, bid, x0, y0);
}

}  // namespace trelk

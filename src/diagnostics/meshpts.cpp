// The meshpts command: the physical coordinates of every elemental node, one line per node
// in the elemental order, in a table written anew at each call.
#include <string>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"

namespace trelk {

// Builds the table through an atomic_file: DO_MESHPTS settles the file name, then
// WRITE_MESH_POINTS opens the file, writes a header and one row per elemental node, and commits. A
// node shared by several elements gets a row for each of them, because the loop runs over
// Nelemental. A failed open and a failed commit end in the same message and the same
// not_carried_out status.
void WRITE_MESH_POINTS(const std::string& file_name) {
  const bool three_d = mesh_data.Ndimension == 3;
  const geometry_t& G = geometry;
  atomic_file f;
  const auto put = [&](const std::string& line) {
    write_atomic(f, line.data(), line.size());
    write_atomic(f, "\n", 1);
  };
  if (!open_atomic(f, file_name)) {
    say("     Error: could not write to file \"" + file_name + "\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return;
  }
  put(three_d ? header_of({"n", "x", "y", "z"}) : header_of({"n", "x", "y"}));
  say("     Writing mesh points to file \"" + trim(file_name) + "\".");
  std::string line;
  for (std::int64_t i = 0; i < mesh_data.Nelemental; ++i) {
    // The printed number is one-based while the arrays are zero-based, so node_x[0] lands in the
    // row numbered 1.
    line = fmt_i(i + 1, 25) + fmt_g(G.node_x[uz(i)], 25, 15, 4) + fmt_g(G.node_y[uz(i)], 25, 15, 4);
    if (three_d) line += fmt_g(G.node_z[uz(i)], 25, 15, 4);
    put(line);
  }
  if (!commit_atomic(f)) {
    say("     Error: could not write to file \"" + file_name + "\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  }
}

void DO_MESHPTS(const command_line_t& cl) {
  std::string file = "meshpts.dat";
  if (!file_name_option(cl, 'f', file)) return;
  WRITE_MESH_POINTS(file);
}

}  // namespace trelk

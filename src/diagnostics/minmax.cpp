// The minmax command: the smallest and largest value of u, v, w and s of the base flow over
// every global node, tabulated and printed.
#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

// Scans the selected fields once each and reports their extremes twice, as one table row at the
// current time and as console lines. DO_MINMAX turns the options into four flags, dropping w and s
// when the model does not carry them, and passes on only if at least one flag is left. The flags
// decide the columns, so header and row are built in the same loop.
void MINMAX_OUTPUT(const std::string& file_name, bool u, bool v, bool w, bool s) {
  const flow_fields_t& F = flow_fields;
  struct field {
    bool on;
    const std::vector<double>* values;
    std::string_view name, label;
  };
  // The entries point at the solution vectors, so nothing is copied. Their order here is the order
  // of the columns and of the printed lines.
  const std::array<field, 4> fields = {{{u, &F.u[0], "u", "u-vel min/max =  "},
                                        {v, &F.v[0], "v", "v-vel min/max =  "},
                                        {w, &F.w[0], "w", "w-vel min/max =  "},
                                        {s, &F.s[0], "s", "scalar min/max = "}}};
  std::string header = pad_left("t", 25), row = fmt_g(stepping_state.t, 25, 15, 4);
  std::vector<std::string> lines;
  for (const field& f : fields) {
    if (!f.on) continue;
    // The limits start reversed, so the first ordinary value replaces both. A NaN compares false
    // and leaves lo and hi as they were, because the running limit is the first argument of min
    // and max.
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (const double x : *f.values) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    // Two columns per selected field follow t: with u and s on, the table has t, u_min, u_max,
    // s_min, s_max.
    header += pad_left(std::string(f.name) + "_min", 25) + pad_left(std::string(f.name) + "_max", 25);
    row += fmt_g(lo, 25, 15, 4) + fmt_g(hi, 25, 15, 4);
    lines.push_back("     " + std::string(f.label) + fmt_g0(lo, 15) + " / " + fmt_g0(hi, 15));
  }
  table_file t;
  open_table(t, file_name, header);
  table_line(t, row);
  close_table(t);
  for (const std::string& l : lines) say(l);
}

void DO_MINMAX(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). MINMAX command not executed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = "minmax.dat";
  bool u = false, v = false, w = false, s = false;
  // Takes no value from the command line. Returning true after the warning lets the remaining
  // options be read, with w left false.
  const auto w_field = [&](const command_line_t&, std::int32_t&) {
    if (mesh_data.Ndimension == 3 || model_switches.isWvel)
      w = true;
    else
      say("       MINMAX warning: cannot output min/max data for w-velocity as that field is not active.");
    return true;
  };
  const auto s_field = [&](const command_line_t&, std::int32_t&) {
    if (model_switches.isScalar)
      s = true;
    else
      say("       MINMAX warning: cannot output min/max data for scalar field as it is not active.");
    return true;
  };
  if (!read_options(
          cl, {file_option("f", file), flag_option("u", u), flag_option("v", v), {"w", 0, w_field}, {"s", 0, s_field}}))
    return;
  // Also reached when the requested fields were all inactive: a lone "-w" in a 2D run without
  // isWvel prints its warning and then this error.
  if (!u && !v && !w && !s) {
    say("       MINMAX error: no active fields specified for output - MINMAX not executed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  MINMAX_OUTPUT(file, u, v, w, s);
}

}  // namespace trelk

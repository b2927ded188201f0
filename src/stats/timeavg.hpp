// The timeavg command: a running arithmetic mean of the flow fields, carried between calls and
// runs by its restart file, and written on request as a restart file and a Tecplot file.
#pragma once
#include <string>
#include <string_view>

#include "command/command_line.hpp"
#include "output/tec_out.hpp"

namespace trelk {

// The name of the mean's restart file: the prefix, then "restart.dat".
std::string timeavg_restart_name(std::string_view prefix);

// One update of the mean: the restart file <prefix>restart.dat (when it exists and fits the
// run), one more sample of level 0 of u, v, [w], p, [s], [e], the file rewritten; with isSave
// the mean as the restart file <prefix>save.dat, with isTecp as <prefix>tecp.plt of the
// selected variables. The flow vectors are the same bit for bit afterwards.
void TIMEAVG_CALC(std::string_view prefix, bool isSave, bool isTecp, const tec_var_selection& vars,
                  std::string_view user_fn);

}  // namespace trelk

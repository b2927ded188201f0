// The intf command: integrals of a formula per Fourier mode, which belong to
// spectral-element-Fourier runs; this build has none, so the command refuses.
#include "base/console.hpp"
#include "command/commands.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

void DO_INTF(const command_line_t&) {
  if (!stepping_state.solution_initialized)
    say("     Error: Solution not initialized (use \"INIT\"). \"INTF\" command not executed...");
  else if (!model_switches.isFourier3D)
    say("     Error: Not a spectral element-Fourier 3D computation. \"INTF\" command not executed...");
}

}  // namespace trelk

// The samplef command: the Fourier coefficients of the velocity at a point, which belong to
// spectral-element-Fourier runs; this build has none, so the command refuses.
#include "base/console.hpp"
#include "command/commands.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

void DO_SAMPLEF(const command_line_t&) {
  if (!stepping_state.solution_initialized)
    say("     Error: Solution not initialized (use \"INIT\"). SAMPLEF not executed...");
  else if (!model_switches.isFourier3D)
    say("     Error: SAMPLEF can only be called during SE/Fourier computations (see \"HELP FOURIER\" for more "
        "information).");
}

}  // namespace trelk

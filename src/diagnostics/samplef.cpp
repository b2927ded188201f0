// The samplef command: the Fourier coefficients of the velocity at a point, which belong to
// spectral-element-Fourier runs: their branch does the work, elsewhere the command refuses.
#include "base/console.hpp"
#include "command/commands.hpp"
#include "command/sef_hooks.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

void DO_SAMPLEF(const command_line_t& cl) {
  if (!stepping_state.solution_initialized)
    say("     Error: Solution not initialized (use \"INIT\"). SAMPLEF not executed...");
  else if (!model_switches.isFourier3D)
    say("     Error: SAMPLEF can only be called during SE/Fourier computations (see \"HELP FOURIER\" for more "
        "information).");
  else
    sef_output_hooks.samplef(cl);
}

}  // namespace trelk

// The autocorrf command: the spanwise autocorrelation of the velocity at a point, which
// belongs to spectral-element-Fourier runs: their branch does the work, elsewhere the command refuses.
#include "base/console.hpp"
#include "command/commands.hpp"
#include "command/sef_hooks.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

void DO_AUTOCORRF(const command_line_t& cl) {
  if (!stepping_state.solution_initialized)
    say("     Error: Solution not initialized (use \"INIT\"). No autocorrelation calculated...");
  else if (!model_switches.isFourier3D)
    say("     Error: AUTOCORRF can only be called during SE/Fourier computations (see \"HELP FOURIER\" for more "
        "information).");
  else
    sef_output_hooks.autocorrf(cl);
}

}  // namespace trelk

// The energyf command: energy norms per Fourier mode, which belong to spectral-element-Fourier
// runs: their branch does the work, elsewhere the command refuses.
#include "base/console.hpp"
#include "command/commands.hpp"
#include "command/sef_hooks.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

void DO_ENERGYF(const command_line_t& cl) {
  if (!stepping_state.solution_initialized)
    say("     Error: Solution not initialized (use \"INIT\"). Energy norms not computed.");
  else if (!model_switches.isFourier3D)
    say("     Error: Not an SE/Fourier computation (use \"FOURIER\"). Energy norms not computed.");
  else
    sef_output_hooks.energyf(cl);
}

}  // namespace trelk

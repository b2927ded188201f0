// The fscale command: the rescaling of the Fourier modes of the third direction, done by the
// spectral-element-Fourier branch; outside that mode the command refuses.
#include "base/console.hpp"
#include "base/run_outcome.hpp"
#include "command/commands.hpp"
#include "command/sef_hooks.hpp"
#include "state/run_settings.hpp"

namespace trelk {

void DO_FSCALE(const command_line_t& cl) {
  if (model_switches.isFourier3D) {
    sef_output_hooks.fscale(cl);
    return;
  }
  say("     Error: \"FSCALE\" requires a spectral element-Fourier 3D computation (use \"FOURIER\"). Command not "
      "executed...");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
}

}  // namespace trelk

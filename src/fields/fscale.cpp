// The fscale command: the rescaling of the Fourier modes of the third direction belongs to
// the spectral-element-Fourier mode, which this system does not have, so it only refuses.
#include "base/console.hpp"
#include "command/commands.hpp"

namespace trelk {

void DO_FSCALE(const command_line_t&) {
  say("     Error: \"FSCALE\" requires a spectral element-Fourier 3D computation (use \"FOURIER\"). Command not "
      "executed...");
}

}  // namespace trelk

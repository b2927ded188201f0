// The wemb_psi command: the streamfunction on a plane of constant z in a rotating frame, which
// belongs to spectral-element-Fourier runs: their branch does the work, elsewhere the command refuses.
#include "base/console.hpp"
#include "command/commands.hpp"
#include "command/sef_hooks.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

void DO_WEMB_PSI(const command_line_t& cl) {
  if (!stepping_state.solution_initialized)
    say("     Error: Solution not initialized (use \"INIT\"). WEMB_PSI not executed...");
  else if (mesh_data.Ndimension == 3 || !model_switches.isFourier3D)
    say("     Error: WEMB_PSI can only be employed in an SE-Fourier 3D simulation...");
  else
    sef_output_hooks.wemb_psi(cl);
}

}  // namespace trelk

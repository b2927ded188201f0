// The wemb_psi command: the streamfunction on a plane of constant z in a rotating frame, which
// belongs to spectral-element-Fourier runs; this build has none, so the command refuses.
#include "base/console.hpp"
#include "command/commands.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

void DO_WEMB_PSI(const command_line_t&) {
  if (!stepping_state.solution_initialized)
    say("     Error: Solution not initialized (use \"INIT\"). WEMB_PSI not executed...");
  else if (mesh_data.Ndimension == 3 || !model_switches.isFourier3D)
    say("     Error: WEMB_PSI can only be employed in an SE-Fourier 3D simulation...");
}

}  // namespace trelk

// The intf command: integrals of a formula per Fourier mode of a spectral-element-Fourier
// run, through the integrator the Fourier set-up installs.
#include <string>

#include "base/console.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/postprocessing.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

integral_each_mode_fn EVALUATE_INTEGRAL_EACH_FOURIER_MODE_HOOK = nullptr;

// intf [-f file] [-u formula]
void DO_INTF(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"INTF\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!model_switches.isFourier3D || EVALUATE_INTEGRAL_EACH_FOURIER_MODE_HOOK == nullptr) {
    say("     Error: Not a spectral element-Fourier 3D computation. \"INTF\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = "integralf.dat", fn = "0";
  // The formula is taken whole.
  if (!read_options(cl, {file_option("f", file), formula_option("u", fn, std::string::npos)})) return;
  EVALUATE_INTEGRAL_EACH_FOURIER_MODE_HOOK(file, fn);
}

}  // namespace trelk

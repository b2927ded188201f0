// The int, l2 and resid commands: front ends of the domain integrator and the residual norms.
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

struct integral_options {
  std::string file;
  std::int32_t k = 0;
  std::string fn = "0.0";
};

// -f file, -k field and (with_fn) -u formula; false when a value is refused.
bool scan_options(const command_line_t& cl, bool with_fn, integral_options& o) {
  // The formula is taken whole.
  const command_option options[] = {file_option("f", o.file), int_option("k", o.k),
                                    formula_option(with_fn ? "u" : "", o.fn, std::string::npos)};
  return read_options(cl, options);
}

}  // namespace

void DO_INT(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"INT\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  integral_options o{"integral.dat"};
  if (!scan_options(cl, true, o)) return;
  EVALUATE_INTEGRAL(o.file, o.fn, o.k);
}

void DO_L2(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Computation not initialized (use \"INIT\"). L2 norm not computed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  integral_options o{"l2_norm.dat"};
  if (!scan_options(cl, false, o)) return;
  // A perturbation field of non-zero wavenumber carries w even without the swirl (out of phase).
  const std::int32_t f = selected_field(o.k);
  const bool w = mesh_data.Ndimension == 3 || model_switches.isWvel || model_switches.isFourier3D ||
                 (f >= 1 && field_wavenumber(f) >= ZERO_WAVENUMBER);
  EVALUATE_INTEGRAL(o.file, w ? "u^2+v^2+w^2" : "u^2+v^2", o.k, true);
}

void DO_RESID(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Computation not initialized (use \"INIT\"). Residual integral not computed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  integral_options o{"residual.dat"};
  if (!scan_options(cl, false, o)) return;
  EVALUATE_INTEGRAL_RESIDUAL(o.file, o.k);
}

}  // namespace trelk

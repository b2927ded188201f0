// The endo command: its options, the checks made before anything changes, the four
// perturbation fields, the loads of the base flow and of the mode parts, the preparation of
// the solver and the report of the parameters; then the calculation.
#include "solvers/endo.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/config.hpp"
#include "mesh/mesh.hpp"
#include "output/saveload.hpp"
#include "state/field_distribution.hpp"
#include "state/loaded_fields.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "timeint/linpert.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

endo_settings_t endo_settings;

namespace {

constexpr std::size_t PREFIX_LEN = 80, FILE_LEN = 255;

const char* const MODE_WORDS[4] = {"Forward eigenmode (real part)", "Forward eigenmode (imaginary part)",
                                   "Adjoint eigenmode (real part)", "Adjoint eigenmode (imaginary part)"};

std::string quoted(std::string_view s) { return std::string(1, '"').append(trim(s)).append(1, '"'); }

// The options of the command into s (from its defaults) and whether -w was given. False after
// the reason when a value option stands last or the wavenumber's formula fails.
bool read_endo_options(const command_line_t& cl, endo_settings_t& s, bool& wvel) {
  s = endo_settings_t{};
  wvel = false;
  const auto no_value = [&cl](std::int32_t i) {
    say("     Error: Option \"" + std::string(token_text(cl, i)) +
        "\" of \"ENDO\" has no value. ENDO command not executed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  };
  // The mode files: -fr, -fi, -ar, -ai; the other tokens are passed over.
  if (!read_options(cl,
                    {file_option("b", s.base_file, FILE_LEN), file_option("fr", s.mode_file[0], FILE_LEN),
                     file_option("fi", s.mode_file[1], FILE_LEN), file_option("ar", s.mode_file[2], FILE_LEN),
                     file_option("ai", s.mode_file[3], FILE_LEN), file_option("p", s.prefix, PREFIX_LEN),
                     real_option("m", s.m), flag_option("w", wvel)},
                    {.on_missing = no_value}))
    return false;
  if (trim(s.prefix).empty()) s.prefix = endo_settings_t{}.prefix;
  return true;
}

// Everything that would stop the command once it has changed the fields, checked first: the
// files' heads, and whether the solver can be prepared and the fields stepped.
bool may_go_ahead(const endo_settings_t& s, bool wvel) {
  bool ok = true;
  if (!s.base_file.empty()) ok = RESTART_FILE_FITS_MESH(s.base_file) && ok;
  for (const std::string& f : s.mode_file)
    if (!f.empty()) ok = RESTART_FILE_FITS_MESH(f) && ok;
  if (!ok) COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
  if (ok) {
    std::string refusal = CFG_INIT_REFUSAL("ENDO");
    if (refusal.empty()) refusal = PERT_INIT_REFUSAL(std::fabs(s.m) >= ZERO_WAVENUMBER, wvel);
    if (refusal.empty()) refusal = PERT_DIRECT_STEP_REFUSAL(1, s.m, wvel);
    if (!refusal.empty()) say(refusal);
    ok = refusal.empty();
  }
  if (!ok) {
    say("     ENDO command not executed: nothing has been changed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  }
  return ok;
}

// Four fields of the signed wavenumber m, all advanced by the direct operator, with fresh
// storage.
void declare_fields(double m) {
  pert_settings_t& ps = pert_settings;
  ps.Npert_fields = 4;
  ps.isPert = true;
  ps.pert_wavenumber.assign(4, m);
  ps.pert_forward.assign(4, true);
  EVALUATE_MPI_FIELD_DISTIBUTION();
  REALLOC_LIN_PERT_VECTORS();
  ps.eigen_first_step = true;
  EVALUATE_MPI_FIELD_DISTIBUTION();
}

void report(const endo_settings_t& s, double seconds) {
  say("   Initialization completed in " + fmt_g0(seconds, 3) + " seconds.");
  say("     Endogeneity parameters:");
  say("       * Output file prefix: " + quoted(s.prefix));
  say(model_switches.isWvel ? "       * Three-component base flow (w-vel active)."
                            : "       * Two-component base flow (w-vel zero).");
  say("       * Eigenmode wavenumber = " + fmt_g0(s.m, 15));
  say("       * Base flow save file: " + quoted(s.base_file));
  for (std::size_t f = 0; f < 4; ++f)
    say(s.mode_file[f].empty()
            ? "       * " + std::string(MODE_WORDS[f]) + " save file name not supplied (assumed to be zero)."
            : "       * " + std::string(MODE_WORDS[f]) + " save file name: " + quoted(s.mode_file[f]));
}

}  // namespace

// endo [-p prefix] [-m m] [-w] [-b file] [-fr file] [-fi file] [-ar file] [-ai file]
void DO_ENDO(const command_line_t& cl) {
  if (mesh_data.Ndimension != 2) {
    say("     Error: ENDO requires a 2D simulation...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Nelem < 1) {  // only where no start-up has read one
    say("     Error: No mesh has been read. ENDO command not executed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  endo_settings_t s;
  bool wvel = false;
  if (!read_endo_options(cl, s, wvel) || !may_go_ahead(s, wvel || model_switches.isWvel)) return;

  endo_settings = s;
  if (wvel) model_switches.isWvel = true;
  declare_fields(s.m);
  std::int32_t status = 0;
  if (!s.base_file.empty()) {
    LOAD_NEW(s.base_file, -1, 1.0, true, false, status);
    base_flow_loaded = true;
  }
  for (std::int32_t f = 1; f <= 4; ++f)
    if (!s.mode_file[uz(f - 1)].empty()) LOAD_NEW(s.mode_file[uz(f - 1)], f, 1.0, true, false, status);

  const double t0 = GET_TIME_SECOND();
  PREPARE_SOLVER();
  report(s, GET_TIME_SECOND() - t0);
  std::array<bool, 4> given{};
  for (std::size_t f = 0; f < 4; ++f) given[f] = !s.mode_file[f].empty();
  CALC_ENDOGENEITY(s.prefix, given);
}

}  // namespace trelk

// The energies command: kinetic, potential, background and available potential energy of a
// stratified two-dimensional base flow, printed and appended to a table, with the reference
// profile in "T_zref_data.dat".
#include <string>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/postprocessing.hpp"
#include "output/stratified_energy.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

// Only rank 0 goes past the first line, so the calculation, the screen lines and both files come
// from one process. The work runs as compute, open table, write profile, print, add row, and a
// failure at any step returns before the later ones.
void CALC_ENERGIES_2D_PLANE(const std::string& file_name) {
  if (process_info.rank != 0) return;
  stratified_energy r;
  const stratification_check c = CALC_STRATIFIED_ENERGY(r);
  // The status is tested before any file is opened, so a refused analysis leaves neither a table
  // nor a profile, and r is read only after ok.
  if (c != stratification_check::ok) {
    say(std::string("     Error: ") + stratification_reason(c) + " - no stratification to analyse. ENERGIES not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // The table is opened first, so that a table that cannot be written leaves no profile file
  // behind either.
  table_file t;
  if (!open_table(t, file_name,
                  header_of({"t", "tot_vb", "tot_Ek", "tot_Ep", "tot_Eb", "tot_Ea", "tot_APEdensity",
                             "tot_APEdensity_error"}))) {
    close_table(t);
    return;
  }
  if (!WRITE_T_ZREF_DATA(r)) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    // No row has been added yet, so the table is abandoned instead of closed through close_table
    // as on the normal path.
    abandon_atomic(t.file);
    return;
  }
  PRINT_STRATIFIED_ENERGY(r, 15);
  say(std::string(t.is_new ? "     Writing integrated energies to new file "
                           : "     Writing integrated energies to existing file ") +
      "\"" + trim(file_name) + "\".");
  // The order must match the header above: t, then seven values, with r.A under tot_APEdensity and
  // r.eps under tot_APEdensity_error. Each number is formatted to width 25, the width of the
  // header names.
  std::string row = fmt_g(stepping_state.t, 25, 15, 4);
  for (const double x : {r.tot_vb, r.E_k, r.E_p, r.E_b, r.E_a, r.A, r.eps}) row += fmt_g(x, 25, 15, 4);
  table_line(t, row);
  close_table(t);
}

void DO_ENERGIES(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). ENERGIES not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // Each refusal prints its own reason and is counted as refused; only ok leaves the switch. The
  // two cases without usable stratification share one message. CALC_ENERGIES_2D_PLANE still tests
  // the status of its own calculation.
  switch (STRATIFICATION_PRECONDITIONS()) {
    case stratification_check::not_2d:
      say("     Error: ENERGIES can only be employed in a 2D simulation...");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    case stratification_check::no_buoyancy:
      say("     Error: ENERGIES can only be employed in a Boussinesq simulation...");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    case stratification_check::no_gravity:
      say("     Error: Gravity vector is zero (use BUOYANCY to set gravity). ENERGIES not executed...");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    case stratification_check::uniform_temperature:
    case stratification_check::no_extent:
      say("     Error: The temperature field is uniform - no stratification to analyse. ENERGIES not executed...");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    case stratification_check::ok:
      break;
  }
  std::string file = "energies_2d_plane.dat";
  // The default name is set beforehand and passed in; a false return ends the command before
  // anything is computed.
  if (!file_name_option(cl, 'f', file)) return;
  CALC_ENERGIES_2D_PLANE(trim_trailing(file));
}

}  // namespace trelk

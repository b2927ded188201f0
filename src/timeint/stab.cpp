// The stab command: the Floquet multipliers of the perturbation fields, measured as the growth
// of each field's energy norm over the interval since the last call, with the renormalisation
// that makes successive calls a power iteration for the leading multiplier of every mode.
#include "timeint/time_int.hpp"
#include "timeint/stab.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

// Column k of the table: "k" and four digits, more where the number needs them.
std::string column_name(std::int32_t k) {
  std::string name(1, 'k');
  name += k < 10000 ? INT_TO_STR_LEADING_ZEROS(4, k) : fmt_i(k);
  return name;
}

// Levels 0 to 2 of the parts of field k in its norm times f; level 3, the pressure and the
// potential are left, so the history the next step extrapolates keeps its proportions.
void rescale(std::int32_t k, double f) {
  for (const pert_field_part& part : PERT_FIELD_PARTS(k))
    for (std::size_t level = 0; level <= 2; ++level)
      for (double& x : pert_column((*part.levels)[level], k)) x *= f;
}

}  // namespace

void GET_FLOQ_MULTIPLIERS(const std::string& name) {
  const pert_settings_t& ps = pert_settings;
  pert_state_t& st = pert_state;
  const field_distribution_t& fd = field_distribution;
  std::vector<double> mu(uz(std::max(ps.Npert_fields, 0)), 0.0);
  for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) {
    const double norm = PERT_FIELD_NORM(k);
    const double ref = pert_at(k) < st.pert_norm_ref.size() ? st.pert_norm_ref[pert_at(k)] : 0.0;
    if (!(norm > 0.0) || !(ref > 0.0) || !std::isfinite(norm)) {
      say("     Warning: Perturbation field " + fmt_i(k) +
          " has a zero norm: its multiplier is set to 0 and the field is not rescaled.");
      continue;
    }
    mu[uz(k - 1)] = norm / ref;
    rescale(k, ref / norm);
  }
  VMPI_REDUCE_SUM_DBLE_VECT(mu, 0);
  if (process_info.rank != 0) return;

  std::string header = pad_left("t", 25);
  for (std::int32_t k = 1; k <= ps.Npert_fields; ++k) header += pad_left(column_name(k), 25);
  table_file t;
  if (open_table(t, name, header))
    say(std::string("     Writing Floquet multipliers to ") + (t.is_new ? "new" : "existing") + " file \"" +
        trim_trailing(name) + "\":");
  std::string row = fmt_e(stepping_state.t, 25, 17);
  for (std::int32_t k = 1; k <= ps.Npert_fields; ++k) {
    const double m = uz(k) <= ps.pert_wavenumber.size() ? ps.pert_wavenumber[uz(k - 1)] : 0.0;
    row += fmt_e(mu[uz(k - 1)], 25, 17);
    say("       Mode m = " + fmt_g0(m, 15) + " has |mu| = " + fmt_g0(mu[uz(k - 1)], 15));
  }
  table_line(t, row);
  close_table(t);
}

// stab [file]: the multipliers since the last call (or the start of the fields) into the table
// file, "floq_mult.dat" unless named.
void DO_STAB(const command_line_t& cl) {
  if (!pert_settings.isPert) {
    say("     Warning: No active perturbation fields - no multipliers calculated. See \"HELP PERT\" for assistance.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!READY_TO_STEP()) {
    say("     Error: Solution not initialized (use \"INIT\"). No Floquet multipliers calculated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file;
  if (!file_name_arg(cl, 2, "floq_mult.dat", file)) return;
  warn_passed_over_from(cl, 3);
  GET_FLOQ_MULTIPLIERS(file);
}

}  // namespace trelk

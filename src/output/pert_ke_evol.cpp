// The pert_ke_evol command: the budget of the out-of-plane-averaged kinetic energy of one
// linear perturbation field, reduced to the minimum, maximum and volume integral of each term,
// printed as a table and appended to three time-series files.
#include "output/pert_ke_evol.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "operators/elliptic_ops.hpp"
#include "output/pert_ke_terms.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

struct term_stats {
  std::string name;  // of the table and, after the file's kind, of the file column
  std::string label;
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity(), tot = 0.0;
};

term_stats stats_of(const std::string& name, const std::string& label, const std::vector<double>& v) {
  const model_switches_t& sw = model_switches;
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  term_stats s{name, label};
  for (std::size_t i = 0; i < v.size(); ++i) {
    s.lo = std::min(s.lo, v[i]);
    s.hi = std::max(s.hi, v[i]);
    s.tot += (sw.isCylindrical ? 2.0 * std::numbers::pi * geometry.node_y[i] : 1.0) * mass[i] * v[i];
  }
  return s;
}

std::string table_row(const term_stats& s) {
  return pad_right("       " + s.label + ":", 25) + fmt_g(s.lo, 25, 15, 4) + fmt_g(s.hi, 25, 15, 4) +
         fmt_g(s.tot, 25, 15, 4);
}

}  // namespace

void WRITE_PERT_EK_TERMS(const std::string& prefix, std::int32_t k, double omega) {
  if (k < 1 || k > pert_settings.Npert_fields) k = 1;
  const field_distribution_t& fd = field_distribution;
  if (k < std::max(fd.first_field, 1) || k > fd.last_field) return;
  pert_ke_terms t;
  CALC_PERT_EK_TERMS(k, omega, t);
  // Term 1, then the reported terms in the order of the table.
  std::vector<term_stats> all = {stats_of("KE", "Tot. kin. energy", t.k_pert)};
  for (const pert_ke_column& c : pert_ke_columns(t)) all.push_back(stats_of(c.name, c.name, *c.values));

  say("");
  say("       Out-of-plane-averaged perturbation kinetic energy evolution terms:");
  say("       Term:                                Min:                   Max:     Volume_integrated:");
  for (std::size_t i = 1; i < all.size(); ++i) say(table_row(all[i]));
  say("");
  say(table_row(all[0]));
  say("");

  std::string stem = trim(prefix);
  if (stem.empty() || stem.back() != '_') stem += '_';
  struct kind {
    const char* tag;
    const char* words;
    double term_stats::*value;
  };
  for (const kind& f : {kind{"min", "minimum", &term_stats::lo}, kind{"max", "maximum", &term_stats::hi},
                        kind{"tot", "total", &term_stats::tot}}) {
    const std::string name = stem + "pert_KE_evol_terms_" + f.tag + ".dat";
    std::string header = pad_left("t", 25), row = fmt_g(stepping_state.t, 25, 15, 4);
    for (const term_stats& s : all) {
      header += pad_left(std::string(f.tag) + "_" + s.name, 25);
      row += fmt_g(s.*f.value, 25, 15, 4);
    }
    table_file table;
    if (open_table(table, name, header))
      say(std::string("     Writing ") + f.words + " values of perturbation kinetic energy evolution terms to " +
          (table.is_new ? "new" : "existing") + " file \"" + name + "\"");
    table_line(table, row);
    close_table(table);
  }
}

// pert_ke_evol [-p prefix] [-k field] [-o omega]: the budget of one field. An option letter is
// the character after the dash; an option without its value is ignored with a warning, and a
// value that is not a formula refuses the command.
void DO_PERT_KE_EVOL(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). PERT_KE_EVOL not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Ndimension != 2) {
    say("     Error: PERT_KE_EVOL can only be employed in a 2D simulation...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const std::int32_t nfields = pert_settings.Npert_fields;
  if (nfields < 1) {
    say("     Error: PERT_KE_EVOL requires an active linearised perturbation field (call \"PERT\")...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string prefix = "pert_KE_evol";
  std::int32_t k = 1;
  double omega = 0.0;
  command_report warnings;
  const auto field = [&](const command_line_t& c, std::int32_t& at) {
    double x = 0.0;
    if (!arg_real(c, at, x)) return false;
    std::int32_t n = 0;
    if (rounded_integer(c, at, x, n) && n >= 1 && n <= nfields) {
      k = n;
    } else {
      k = 1;
      warnings.add(
          "     Warning: \"-k\" option accepts values between 1 and the number of active linearised "
          "perturbation fields (here " +
          fmt_i(nfields) + ").");
      warnings.add("              Defaulting to perturbation field 1.");
    }
    return true;
  };
  if (!read_options(cl, {file_option("p", prefix), real_option("o", omega), {"k", 1, field}})) return;
  warnings.write();
  say("     Calculating the out-of-plane averaged perturbation kinetic energy evolution terms:");
  say("       * File prefix: \"" + trim(prefix) + "\"");
  say("       * KE evolution contributions calculated for perturbation field number " + fmt_i(k));
  WRITE_PERT_EK_TERMS(prefix, k, omega);
}

}  // namespace trelk

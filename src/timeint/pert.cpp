// The declaration of the linear perturbation fields: the pert command (a list of wavenumbers,
// a leading minus marking an adjoint field) and the pert2 command (an evenly or geometrically
// spaced sequence of direct fields), with the table of their wavenumbers and wavelengths.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/mesh.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

constexpr double TWO_PI = 6.283185307179586;

// The refusals both commands share, in their order; true when the command may go on.
bool fields_allowed(const command_line_t& cl) {
  if (mesh_data.Ndimension != 2) {
    say("     Error: Perturbation fields cannot be established in three-dimensional computations.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  if (cl.Ntokens < 2) {
    say("     Error: No spanwise/azimuthal perturbation field wavenumbers specified. No fields established (see "
        "\"HELP PERT\").");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  return true;
}

// New fields need new operators and a new start: the solver must be initialised again.
void require_reinit() {
  if (!stepping_state.solution_initialized) return;
  say("     Warning: Solution must be re-initialized (use \"INIT\") prior to time stepping.");
  stepping_state.solution_initialized = false;
}

// Whether n fields fit into the memory of this machine (checked before anything is made).
bool fields_fit(std::int64_t n, const char* command) {
  std::string why;
  if (FITS_IN_MEMORY(static_cast<double>(n) * PERT_FIELD_BYTES(), why)) return true;
  say("     Error: " + fmt_i(n) + " perturbation fields need " + why + ". \"" + command + "\" command ignored.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  return false;
}

std::string table_column(double x) { return pad_left(fmt_g0(x, 17), 25); }

// Replaces every perturbation field by the given ones, prints the table, distributes the
// fields and sizes their vectors; the next eigen-solver step starts a new iteration.
void establish(std::vector<double> wavenumber, std::vector<bool> forward) {
  pert_settings_t& ps = pert_settings;
  ps.Npert_fields = static_cast<std::int32_t>(wavenumber.size());
  ps.isPert = true;
  ps.pert_wavenumber = std::move(wavenumber);
  ps.pert_forward = std::move(forward);
  say("     Perturbation field:              Wavenumber:              Wavelength:");
  for (std::int32_t i = 1; i <= ps.Npert_fields; ++i) {
    const double m = ps.pert_wavenumber[uz(i - 1)];
    // The table tells a zero wavenumber by its value; the steppers' threshold does not apply.
    say(pad_left(fmt_i(i), 24) + table_column(m) + (m == 0.0 ? pad_left("Infinity", 25) : table_column(TWO_PI / m)));
  }
  EVALUATE_MPI_FIELD_DISTIBUTION();
  REALLOC_LIN_PERT_VECTORS();
  ps.eigen_first_step = true;
}

void warn_option(std::string_view token, std::string_view why) {
  say("     Warning: Option \"" + std::string(token) + "\" supplied to \"PERT2" + std::string(why));
}

}  // namespace

// pert m1 m2 ...: one field per wavenumber, stored as its magnitude; a token typed with a
// leading "-" declares an adjoint field. Every value is read before anything changes.
void DO_PERT(const command_line_t& cl) {
  if (!fields_allowed(cl)) return;
  const auto n = uz(cl.Ntokens - 1);
  std::vector<double> wavenumber(n);
  std::vector<bool> forward(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int32_t>(i + 2);
    double x = 0.0;
    if (!arg_real(cl, k, x)) return;
    wavenumber[i] = std::fabs(x);
    const std::string_view token = token_text(cl, k);
    forward[i] = token.empty() || token[0] != '-';
  }
  if (!fields_fit(static_cast<std::int64_t>(n), "PERT")) return;
  require_reinit();
  establish(std::move(wavenumber), std::move(forward));
}

// pert2 -fst m1 -lst mN -n N [-log]: N direct fields from m1 to mN, evenly or geometrically
// spaced. The options are read and checked before anything changes.
void DO_PERT2(const command_line_t& cl) {
  if (!fields_allowed(cl)) return;
  std::int32_t N = 0;
  double m1 = 0.0, mN = 0.0;
  bool geometric = false;
  // -fst, -lst and -n take a value (-f and -n as their letters alone), -log none; an option of
  // none of these says so in its own words, any other token is passed over as the reader does.
  const auto log = [&](const command_line_t&, std::int32_t&) {
    geometric = true;
    return true;
  };
  const auto other = [&](std::int32_t i) {
    if (option_letter(cl, i) != 0)
      warn_option(token_text(cl, i), ": command not recognised.");
    else
      warn_passed_over(cl, i);
    return true;
  };
  const auto missing = [&](std::int32_t i) {
    warn_option(token_text(cl, i), "\" has no value: option ignored.");
    return true;
  };
  if (!read_options(cl, {{"log", 0, log}, int_option("n", N), real_option("f", m1), real_option("lst", mN)},
                    {.on_missing = missing, .on_other = other}))
    return;
  if (N < 1) {
    say("     Error: Number of perturbation fields must be a positive integer (>0). \"PERT2\" command ignored.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (m1 < 0.0 || mN < 0.0) {
    say("     Error: Perturbation field wavenumbers must be >= 0. \"PERT2\" command ignored.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (geometric && (m1 == 0.0 || mN == 0.0)) {
    say("     Error: \"-log\" option cannot be used with a zero wavenumber (as log(0) = infty). \"PERT2\" command "
        "ignored.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!fields_fit(N, "PERT2")) return;
  std::vector<double> wavenumber(uz(N), m1);
  for (std::int32_t i = 2; i <= N; ++i) {
    const double f = static_cast<double>(i - 1) / static_cast<double>(N - 1);
    wavenumber[uz(i - 1)] = geometric ? std::exp(std::log(m1) + f * (std::log(mN) - std::log(m1))) : m1 + f * (mN - m1);
  }
  require_reinit();
  establish(std::move(wavenumber), std::vector<bool>(uz(N), true));
}

}  // namespace trelk

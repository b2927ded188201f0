// The reconstore and reconload commands: front ends of the snapshot series of the base flow
// and of its reconstruction in time.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/console.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "fields/reconvel.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// Shared by both commands, so a load without the f option reads what a store without it wrote.
constexpr const char* SNAPSHOT_FILE = "reconstore.dat";
// The Fourier wavenumbers are 2 pi k / period, so a period of zero must not get through.
constexpr double SHORTEST_PERIOD = 1e-11;

}  // namespace

// Takes one snapshot per call. Count and file name matter only on the call that starts a series;
// later calls parse them, but RECONVEL_STORE ignores them until the series is written.
void DO_RECONSTORE(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error! Solution not initialized: \"RECONSTORE\" command ignored.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = SNAPSHOT_FILE;
  std::int32_t count = 1;
  const auto snapshots = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_int(c, at, count)) return false;
    // Zero or a negative n becomes 1, a series started and written within one call.
    count = std::max(count, 1);
    return true;
  };
  if (!read_options(cl, {file_option("f", file), {"n", 1, snapshots}})) return;
  RECONVEL_STORE(count, file);
}

void DO_RECONLOAD(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error! Solution not initialized: \"RECONLOAD\" command ignored.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = SNAPSHOT_FILE;
  std::int32_t method = 0;  // the Fourier series
  bool keep_pressure = false;
  // The file records no spacing, so the period sets it: with 8 snapshots and period 2, 2/8 for
  // Fourier but 2/7 for the interpolations.
  double period = 1.0;
  const auto interpolation = [&](const command_line_t& c, std::int32_t& at) {
    const std::string word = LCASE(token_text(c, at));
    if (!word.empty() && word[0] == 'a') method = 2;  // Akima
    // Only the first letter counts; any other word leaves the method unchanged.
    if (!word.empty() && word[0] == 'p') method = 1;  // polynomial
    return true;
  };
  const auto time_period = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, period)) return false;
    period = std::max(period, SHORTEST_PERIOD);
    return true;
  };
  if (!read_options(
          cl,
          {file_option("f", file), flag_option("p", keep_pressure), {"i", 1, interpolation}, {"t", 1, time_period}}))
    return;
  RECONVEL_LOAD(period, method, file, keep_pressure);
}

}  // namespace trelk

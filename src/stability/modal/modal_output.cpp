// Output shared by the decompositions: mode files, the POD energy table and time-coefficient
// file, the ratio line of the singular values and the closing lines of the run.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "output/saveload.hpp"
#include "output/tec_out.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/modal/modal_internal.hpp"

namespace trelk {

namespace {

using modal::g25;

// Turns the results of either decomposition into files and console lines and ends the run.
// say_decomposition_heading has to come first, as it fixes the sizes and clears
// modal_acquisition.output_failed. The writers set that flag when a save, table or
// time-coefficient file fails and carry on with the remaining output, and MODAL_CLOSING reads it
// last to choose the exit status. POD_OUTPUT joins the pieces: it loads a mode into the flow, has
// its files written, then produces the energy table and the time coefficients.
std::int32_t digits_of(std::int64_t v) {
  std::int32_t d = 1;
  // 1234 shrinks to 123, 12 and 1, which leaves d at 4. Zero counts as one digit.
  for (; v >= 10; v /= 10) ++d;
  return d;
}

void put_r8(tec_writer& w, std::span<const double> v) { write_atomic(w.file, v.data(), v.size_bytes()); }
void put_r8(tec_writer& w, double x) { put_r8(w, std::span<const double>(&x, 1)); }
void put_i4(tec_writer& w, std::int32_t i) { tec_put_i4(w, std::span<const std::int32_t>(&i, 1)); }
void put_r4(tec_writer& w, float x) { tec_put_r4(w, std::span<const float>(&x, 1)); }

}  // namespace

namespace modal {

decomposition_sizes say_decomposition_heading(const args_t& a, bool out_of_core) {
  decomposition_sizes d;
  // The flag only ever gets set by the writers, so a value left from before would make this run
  // end as failed.
  modal_acquisition.output_failed = false;
  d.m = SNAPSHOT_BLOCKS(0).m;
  // DMD pairs a snapshot with its successor, so the last frame has no column of its own. With 10
  // frames and a reduced rank of 20, n is 9 and k is cut to 9.
  d.n = a.mode == 0 ? a.nframes - 1 : a.nframes;
  d.k = std::min(a.reduced_rank, d.n);
  const std::string method = a.mode == 0 ? "dynamic mode decomposition (DMD)" : "proper orthogonal decomposition (POD)";
  say("");
  say("   -----------   Performing " + std::string(out_of_core ? "out-of-core " : "") + method + " using " +
      fmt_i(a.nframes) + " snapshots of length " + fmt_i(d.m) + "   -----------");
  return d;
}

}  // namespace modal

// The mode number is padded to at least four digits and grows beyond that: 7 gives 0007, 12345
// keeps its five digits.
std::string MODE_FILE_NAME(const args_t& a, std::string_view base, std::int64_t p) {
  return ADD_STRING_BEFORE_EXTENSION(trim(a.prefix) + std::string(base),
                                     INT_TO_STR_LEADING_ZEROS(std::max(4, digits_of(p)), p));
}

// Nothing here selects the mode's data: the caller must have loaded mode p into the flow
// beforehand, as POD_OUTPUT does. An empty tecp_base switches the Tecplot file off.
void WRITE_MODE_FILES(const args_t& a, std::int64_t p, bool save, std::string_view tecp_base) {
  const std::string& label = modal_acquisition.label;
  if (save) {
    const std::string name = MODE_FILE_NAME(a, "save.dat", p);
    say("     -------------------------------");
    say("     Saving " + label + " mode " + fmt_i(p) + " to restart file " + in_quotes(name) + "...");
    if (!TRY_SAVE_NEW(name, false, 0, false)) modal_acquisition.output_failed = true;
  }
  if (!tecp_base.empty()) {
    const std::string name = MODE_FILE_NAME(a, tecp_base, p);
    say("     -------------------------------");
    say("     Saving " + label + " mode " + fmt_i(p) + " to Tecplot file " + in_quotes(name) + "...");
    TEC_BIN(0, name, false, false, false, a.user_fn, a.tec_vars, 0.0);
  }
}

void SAY_SINGULAR_RATIO(std::span<const double> sigma) {
  // sigma is taken to be in descending order with its zeros at the end. For {8, 2, 0} j stops at
  // 2, and the ratio is 2 / 8 = 0.25 under the wording that excludes zeroes. An empty span ends at
  // j = 0 like an all-zero one, which avoids dividing by sigma[0].
  std::size_t j = sigma.size();
  while (j > 0 && sigma[j - 1] == 0.0) --j;
  if (j == 0) {
    say("      - Smallest/largest singular values (reduced-rank): " + g25(0.0));
    say("      - All singular values are zero: the snapshots hold no flow.");
    return;
  }
  say(std::string(j < sigma.size() ? "      - Smallest/largest singular values (reduced-rank; EXCLUDING ZEROES FOUND)): "
                                   : "      - Smallest/largest singular values (reduced-rank): ") +
      g25(sigma[j - 1] / sigma[0]));
}

std::vector<double> POD_ENERGIES(std::span<const double> sigma, double energy_total) {
  double E = energy_total;
  // The negated test also catches a NaN total, so zero, negative and NaN all fall back to the sum
  // over sigma. For sigma {3, 1} that sum is 10 and the shares are 0.9 and 0.1; a given total of
  // 20 yields 0.45 and 0.05.
  if (!(E > 0.0)) {
    E = 0.0;
    for (const double s : sigma) E += s * s;
  }
  std::vector<double> e(sigma.size(), 0.0);
  // With all singular values zero the shares stay 0 instead of becoming 0 / 0.
  if (E > 0.0)
    for (std::size_t i = 0; i < sigma.size(); ++i) e[i] = sigma[i] * sigma[i] / E;
  return e;
}

// The order of the writes below is the file format, so none can be moved or dropped alone. times
// needs at least n entries and n must be positive, because front, back and the row extremes are
// dereferenced. VT is column-major with ldvt possibly larger than k, as in the out-of-core case.
bool WRITE_TIME_COEFFS(const std::string& name, std::int32_t n, std::int32_t k, std::span<const double> times,
                       std::span<const double> VT, std::int64_t ldvt) {
  tec_writer w;
  std::string file = name;
  if (!TEC_OPEN_WITH_FALLBACK(w, file, 255)) return false;
  say("     -------------------------------");
  say("     Saving POD time coefficients to Tecplot file " + in_quotes(file) + "...");
  write_atomic(w.file, "#!TDV112", 8);
  put_i4(w, 1);  // byte order
  put_i4(w, 0);  // full data
  tec_put_text(w, "Trelk POD time coefficients");
  put_i4(w, k + 1);
  tec_put_text(w, "t");
  // The numbers share the width of k: k = 12 names the variables V01 to V12, k = 9 names them V1
  // to V9.
  const std::int32_t d = digits_of(k);
  for (std::int32_t i = 1; i <= k; ++i) {
    std::string var = INT_TO_STR_LEADING_ZEROS(d, i);
    var.insert(var.begin(), 'V');
    tec_put_text(w, var);
  }
  put_r4(w, 299.0f);
  tec_put_text(w, "Data");
  for (const std::int32_t v : {-1, -2}) put_i4(w, v);  // parent zone, strand
  put_r8(w, 0.0);                                         // solution time
  for (const std::int32_t v : {-1, 0, 0, 0, 0, n, 1, 1, 0}) put_i4(w, v);
  put_r4(w, 357.0f);  // end of header
  put_r4(w, 299.0f);
  // Runs to k inclusive, one entry for t and one for each coefficient, matching the k + 1
  // variables announced above.
  for (std::int32_t i = 0; i <= k; ++i) put_i4(w, 2);  // 8-byte reals
  for (const std::int32_t v : {0, 0, -1}) put_i4(w, v);  // passive, sharing, connectivity sharing
  // The first and last time serve as minimum and maximum, so times must ascend. These pairs come
  // ahead of the data for all variables, which is why the rows of VT are gathered twice.
  put_r8(w, times.front());
  put_r8(w, times.back());
  std::vector<double> row(static_cast<std::size_t>(n));
  const auto row_of = [&](std::int32_t i) {
    for (std::int32_t j = 0; j < n; ++j) row[static_cast<std::size_t>(j)] = VT[static_cast<std::size_t>(i + j * ldvt)];
  };
  for (std::int32_t i = 0; i < k; ++i) {
    row_of(i);
    const auto [lo, hi] = std::minmax_element(row.begin(), row.end());
    put_r8(w, *lo);
    put_r8(w, *hi);
  }
  put_r8(w, times.first(static_cast<std::size_t>(n)));
  for (std::int32_t i = 0; i < k; ++i) {
    row_of(i);
    put_r8(w, row);
  }
  return tec_finish(w);
}

bool POD_OUTPUT(const args_t& a, std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> sigma,
                std::span<const double> U, std::int64_t ldu, std::span<const double> VT, std::int64_t ldvt,
                std::string_view table_base, double energy_total) {
  // Only the first k values get a share, but a positive energy_total may cover more of them, so
  // the shares need not add up to 1.
  const std::vector<double> energy = POD_ENERGIES(sigma.first(static_cast<std::size_t>(k)), energy_total);
  const std::int32_t nev = std::min(a.nev, k);
  const std::string table_name = trim(a.prefix) + std::string(table_base);
  std::string table = "      Mode                    sigma   normalised_mode_energy\n";
  for (std::int32_t i = 0; i < nev; ++i) {
    const auto I = static_cast<std::size_t>(i);
    table += fmt_i(i + 1, 10) + g25(sigma[I]) + g25(energy[I]) + "\n";
    if (a.save_modes || a.tecp_modes) {
      // The mode must be in the flow before WRITE_MODE_FILES runs. Column i of U starts at i *
      // ldu.
      LOAD_MODE_INTO_FLOW(U.subspan(static_cast<std::size_t>(i * ldu), static_cast<std::size_t>(m)));
      WRITE_MODE_FILES(a, i + 1, a.save_modes, a.tecp_modes ? "tecp.plt" : "");
    }
  }
  int err = 0;
  if (!write_whole_file(table_name, table, err)) {
    say("Error: could not write to file " + table_name);
    modal_acquisition.output_failed = true;
  }
  say("     ----------------------------------------------");
  say("      Mode          sigma   normalised_mode_energy");
  for (std::int32_t i = 0; i < nev; ++i) {
    const auto I = static_cast<std::size_t>(i);
    say(fmt_i(i + 1, 10) + fmt_g(sigma[I], 15, 5, 4) + fmt_g(energy[I], 25, 5, 4));
  }
  std::vector<double> times(static_cast<std::size_t>(n));
  for (std::int32_t j = 0; j < n; ++j) times[static_cast<std::size_t>(j)] = SNAPSHOT_TIME(j + 1, a.frame_dt);
  // The return value speaks for the time-coefficient file alone; a failed table or save file shows
  // in output_failed.
  if (WRITE_TIME_COEFFS(trim(a.prefix) + "time_coeffs.plt", n, k, times, VT, ldvt)) return true;
  modal_acquisition.output_failed = true;
  return false;
}

void MODAL_CLOSING(std::string_view label, double start) {
  const double t = GET_TIME_SECOND() - start;
  // A duration of 3725.5 s gives h = 1, then 125.5 s left over for mi = 2, and sec = 5.5. Hours
  // and minutes that are zero are left out of the line.
  const auto h = static_cast<std::int64_t>(t * (1.0 / 3600.0));
  const auto mi = static_cast<std::int64_t>(std::fmod(t, 3600.0) * (1.0 / 60.0));
  const double sec = std::fmod(t, 60.0);
  say("     -------------------------------");
  say("");
  std::string line = "     " + std::string(label) + " calculation completed in ";
  if (h > 0) line += fmt_i(h) + " hour" + (h == 1 ? " " : "s ");
  if (mi > 0) line += fmt_i(mi) + " minute" + (mi == 1 ? " " : "s ");
  say(line + trim(fmt_g0(sec, 4)) + " seconds.");
  say("");
  if (modal_acquisition.output_failed) {
    say("     Error! Not every " + std::string(label) + " output file could be written (see the lines above).");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  }
  say("     ==========   Trelk will now terminate as all " + std::string(label) +
      " modes have been output   ==========");
  say("");
  // The flag is tested again here so that the exit status also tells a calling script about a lost
  // file.
  KILL_TRELK(modal_acquisition.output_failed ? TRELK_EXIT_FATAL : TRELK_EXIT_REGULAR);
}

}  // namespace trelk

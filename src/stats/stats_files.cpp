#include "stats/stats_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/checksum.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// The last line of every failure to read or write a statistics file: the command that asked
// for the file did not get it.
void say_cannot_load() {
  say("            Unable to load restart file.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
}
void say_cannot_save() {
  say("            Unable to save data to file.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
}

void say_end_of_file(const std::string& name) {
  say("     Error! End-of-file or end-of-record condition encountered in " + name + ".");
  say_cannot_load();
}

}  // namespace

running_weights RUNNING_WEIGHTS(std::int32_t Nsamples) {
  running_weights w;
  w.c_new = 1.0 / (static_cast<double>(Nsamples) + 1.0);
  w.c_old = static_cast<double>(Nsamples) * w.c_new;
  say("     Scaling coefficient for current estimate of time-averaged fields:   " + fmt_g0(w.c_old, 15));
  say("     Scaling coefficient for field to be added to time-average estimate: " + fmt_g0(w.c_new, 15));
  return w;
}

bool stats_solution_ready() {
  if (stepping_state.solution_initialized) return true;
  say("     Error: Solution not initialized (use \"INIT\"). \"TIMEAVG\" command not executed...");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  return false;
}

stats_file_in::~stats_file_in() {
  if (f != nullptr) std::fclose(f);
}

bool open_stats_file(stats_file_in& in, const std::string& name) {
  in.name = name;
  in.f = std::fopen(name.c_str(), "rb");
  struct stat st {};
  // A folder opens on this platform, and a fifo or device has no length to check.
  if (in.f == nullptr || ::fstat(::fileno(in.f), &st) != 0 || !S_ISREG(st.st_mode)) {
    say("     Error! Error opening file " + name + ".");
    say_cannot_load();
    return false;
  }
  // A damaged file is refused like one of the wrong length; size is that of the data.
  if (!FILE_CHECKSUM_HOLDS(name, in.size)) {
    say_cannot_load();
    return false;
  }
  return true;
}

bool stats_length_is(const stats_file_in& in, std::int64_t expected, bool at_least) {
  if (in.size == expected || (at_least && in.size > expected)) return true;
  if (at_least) {
    say("     Error! File " + in.name + " holds " + fmt_i(in.size) + " bytes, fewer than the " + fmt_i(expected) +
        " of its opening.");
  } else {
    say("     Error! File " + in.name + " holds " + fmt_i(in.size) + " bytes; the fields of this run need " +
        fmt_i(expected) + ".");
    say("            It was written for other fields, another mesh or degree, or by the other statistics command.");
  }
  say_cannot_load();
  return false;
}

bool stats_read(stats_file_in& in, void* p, std::size_t n) {
  if (n == 0 || std::fread(p, 1, n, in.f) == n) return true;
  say_end_of_file(in.name);
  return false;
}

bool stats_skip(stats_file_in& in, std::int64_t n) {
  // The file is regular: a seek within its checked length cannot fail but by the device.
  if (n == 0 || std::fseek(in.f, static_cast<long>(n), SEEK_CUR) == 0) return true;
  say_end_of_file(in.name);
  return false;
}

bool stats_samples_valid(const stats_file_in& in, std::int32_t Nsamples) {
  if (Nsamples >= 0 && Nsamples < std::numeric_limits<std::int32_t>::max()) return true;
  say("     Error! File " + in.name + " holds an invalid sample count (" + fmt_i(Nsamples) + ").");
  say_cannot_load();
  return false;
}

bool open_stats_out(stats_file_out& out, const std::string& name) {
  out.name = name;
  out.file.summed = true;
  if (open_atomic(out.file, name)) return true;
  say("     Error! Error opening file " + name + ".");
  say_cannot_save();
  return false;
}

void stats_write(stats_file_out& out, const void* p, std::size_t n) { write_atomic(out.file, p, n); }

bool commit_stats_out(stats_file_out& out) {
  if (write_checksum_trailer(out.file) && commit_atomic(out.file)) return true;
  say("     Error! Error writing file " + out.name + " (" + std::strerror(out.file.err) + ").");
  say_cannot_save();
  if (out.file.kind != atomic_kind::through) say("            An earlier file of that name is unchanged.");
  return false;
}

void save_stats_file(const std::string& name, bool existed, std::string_view what,
                     std::span<const std::int32_t> opening, std::span<const std::vector<double>* const> arrays) {
  if (!existed)
    say("     Saving " + std::string(what) + " to new file " + in_quotes(name) + ".");
  else
    say("     Overwriting " + in_quotes(name) + " with updated " + std::string(what) + ".");
  stats_file_out out;
  if (!open_stats_out(out, name)) return;
  stats_write(out, opening.data(), opening.size_bytes());
  for (const std::vector<double>* a : arrays) stats_write(out, a->data(), a->size() * sizeof(double));
  commit_stats_out(out);
}

}  // namespace trelk

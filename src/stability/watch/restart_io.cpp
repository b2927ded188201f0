#include "stability/watch/restart_io.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/checksum.hpp"
#include "base/console.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "stability/watch/solver_watch.hpp"

namespace trelk {

void OPEN_RESTART_SAVE(atomic_file& f, const std::string& name, std::string_view what) {
  std::error_code ec;
  if (std::filesystem::exists(name, ec))
    say("     Overwriting \"" + name + "\" with current solution.");
  else
    say("     Saving state of " + std::string(what) + " to new file \"" + name + "\".");
  // The file is rewritten after every solver step and holds all the analysis remembers: a
  // new file replaces the old one only when complete, so a failed write never costs it.
  if (open_atomic(f, name)) {
    f.summed = true;
    return;
  }
  say("     Error! Error opening file " + name + ".");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  // Without its state the analysis would start again at every step, for ever.
  STOP_ANALYSIS(solver_watch.word, "            Unable to save state of " + std::string(what) + ".");
}

void COMMIT_RESTART_SAVE(atomic_file& f, const std::string& name, bool written) {
  if (written && write_checksum_trailer(f) && commit_atomic(f)) return;
  say("     Error! Error writing file " + name + " (" + std::strerror(f.err) + ").");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  STOP_ANALYSIS(solver_watch.word, f.kind != atomic_kind::through
                                       ? "            The file is not written; an earlier file of that name is unchanged."
                                       : std::string{});
}

void say_restart_not_loaded(std::string_view what) {
  say("            Unable to load saved state of " + std::string(what) + ".");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
}

restart_input OPEN_RESTART_LOAD(const std::string& name, std::string_view what, std::int64_t& size) {
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) return nullptr;
  say("     Reading saved state of " + std::string(what) + " from file \"" + name + "\".");
  restart_input f(std::fopen(name.c_str(), "rb"));
  struct stat st {};
  if (!f || ::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    say("     Error! Error opening file " + name + ".");
    say_restart_not_loaded(what);
    return nullptr;
  }
  // Nothing of a damaged file is used: the analysis starts afresh as without a file.
  if (!FILE_CHECKSUM_HOLDS(name, size)) {
    say_restart_not_loaded(what);
    return nullptr;
  }
  return f;
}

void RESTART_READ_FAILED(std::FILE* f, const std::string& name) {
  const int err = std::ferror(f) ? errno : 0;
  say("     Error! Error reading file " + name + (err != 0 ? " (" + std::string(std::strerror(err)) + ")." : "."));
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
  KILL_TRELK();
}

}  // namespace trelk

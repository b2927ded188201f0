// What the two restart files of the stability solvers share: the messages of a save and a
// load, the whole-or-nothing write, the checked open for reading, the end of the analysis on
// a failed write and of the run on a failed read. `what` names the state ("Krylov
// subspace", "Arnoldi computation").
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"

namespace trelk {

struct restart_file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using restart_input = std::unique_ptr<std::FILE, restart_file_closer>;

// Says whether the file is overwritten or new and opens it for replacement; a file that
// cannot be created is reported and ends the analysis (STOP_ANALYSIS), since the state it
// holds is all an iteration remembers from one step to the next.
void OPEN_RESTART_SAVE(atomic_file& f, const std::string& name, std::string_view what);
// Ends the file with its checksum and commits it; a failed write or commit is reported and ends the analysis,
// leaving an earlier file of that name as it was.
void COMMIT_RESTART_SAVE(atomic_file& f, const std::string& name, bool written);

// Opens an existing restart file for reading and gives its size: nothing when the file does
// not exist (silently); otherwise the reading line, and for a file that cannot be opened, is
// no regular file or is damaged (its checksum differs) its error lines. The size is that of
// the data, before the checksum; a file of the older layout without one gets a note.
restart_input OPEN_RESTART_LOAD(const std::string& name, std::string_view what, std::int64_t& size);
// "Unable to load saved state of <what>."; the command is counted as one whose file was not read.
void say_restart_not_loaded(std::string_view what);
// A file that held enough bytes failed to read: reported, and the run ends.
[[noreturn]] void RESTART_READ_FAILED(std::FILE* f, const std::string& name);

}  // namespace trelk

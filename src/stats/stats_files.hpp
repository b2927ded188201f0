// What the two statistics commands share: their refusal and common options, the weights of a
// running mean, and the reading and writing of their restart files, which carry the averages
// from one call to the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.hpp"
#include "command/command_line.hpp"

namespace trelk {

// The weights that fold one more sample into a mean of Nsamples: c_new = 1/(Nsamples + 1),
// the reciprocal first, then c_old = Nsamples c_new; the mean becomes mean c_old + f c_new.
struct running_weights {
  double c_old = 0.0;
  double c_new = 1.0;
};
// The weights, printed as the two "Scaling coefficient" lines.
running_weights RUNNING_WEIGHTS(std::int32_t Nsamples);

// True once the solver is initialised; otherwise prints the refusal both commands share.
bool stats_solution_ready();


// A restart file of statistics opened for reading. Nothing read is trusted before its length
// has been checked against what the run expects; each failure prints its error lines, ending
// with "Unable to load restart file." (the command counts as one whose file was not read),
// and the caller then changes nothing.
struct stats_file_in {
  std::string name;
  std::FILE* f = nullptr;
  std::int64_t size = 0;  // bytes of the data, before the checksum trailer
  stats_file_in() = default;
  stats_file_in(const stats_file_in&) = delete;
  stats_file_in& operator=(const stats_file_in&) = delete;
  ~stats_file_in();
};
// Opens an existing regular file whose checksum holds (one of the older layout, without one,
// with a note).
bool open_stats_file(stats_file_in& in, const std::string& name);
// The file holds exactly expected bytes (what the present fields of this run need), or with
// at_least at least as many (the fixed opening that describes the rest).
bool stats_length_is(const stats_file_in& in, std::int64_t expected, bool at_least = false);
// n bytes into p, or n bytes passed over; a file that ends early gives the end-of-file error.
bool stats_read(stats_file_in& in, void* p, std::size_t n);
bool stats_skip(stats_file_in& in, std::int64_t n);
// A sample count that one more sample cannot overflow and that is not negative.
bool stats_samples_valid(const stats_file_in& in, std::int32_t Nsamples);

// A restart file of statistics being written, ended by its checksum: whole or not at all, so a failed save leaves
// the earlier file as it was. Failures print their error lines, ending with "Unable to save
// data to file." (the command counts as one whose file was not written); the call that saves
// goes on without the file.
struct stats_file_out {
  atomic_file file;
  std::string name;
};
bool open_stats_out(stats_file_out& out, const std::string& name);
void stats_write(stats_file_out& out, const void* p, std::size_t n);
bool commit_stats_out(stats_file_out& out);

// The restart file replaced by the opening words (the sample count first) and the arrays,
// after the line that says whether it is new: "Saving <what> to new file ..." or
// "Overwriting ... with updated <what>."
void save_stats_file(const std::string& name, bool existed, std::string_view what,
                     std::span<const std::int32_t> opening, std::span<const std::vector<double>* const> arrays);

}  // namespace trelk

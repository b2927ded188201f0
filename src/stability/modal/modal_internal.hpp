// Helpers shared by the files of the modal decompositions.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "stability/modal/modal_decomp.hpp"

namespace trelk::modal {

// The sizes of the decomposition due now: the snapshot length m, the columns n of X (nframes
// for POD, nframes - 1 for DMD) and the rank k = min(reduced_rank, n).
struct decomposition_sizes {
  std::int64_t m = 0;
  std::int32_t n = 0, k = 0;
};
// The sizes, after the empty line and the heading of the decomposition (its method named
// out-of-core when out_of_core is set).
decomposition_sizes say_decomposition_heading(const args_t& a, bool out_of_core);

// G(25.15) with a four-digit exponent, the form of the tables.
std::string g25(double x);

// The line of a file that cannot be opened or ends early, then the line of what failed.
std::string file_error_text(bool end_of_file, const std::string& name, std::string_view what);

// Ends the analysis that cannot go on: why, then the line that the POD or DMD stopped with no
// result, and the end of a run read from a file or pipe.
[[noreturn]] void stop(const std::string& why);

// 8 m count, the bytes of count snapshots of length m; the largest int64 when that overflows.
std::int64_t snapshot_bytes(std::int64_t m, std::int64_t count);

// Whether name is, or links to, a regular file.
bool is_regular_file(const std::string& name);

// Stops when one of the m values of snapshot j (from 1) is not a finite number, naming the
// snapshot file, the snapshot and the entry.
void check_finite(const double* x, std::int64_t m, std::int64_t j);

// The snapshot file open for reading; stops when it is not a regular file or cannot be opened.
std::FILE* open_snapshot_file();

// Stops: the snapshot file ends before snapshot j (of length m) could be read.
[[noreturn]] void stop_snapshot_missing(std::int64_t j, std::int64_t m);

// "     Time taken (sec) for file loads and calculations = <load>, <calculation>".
void say_time_line(double load_time, double calc_time);

}  // namespace trelk::modal

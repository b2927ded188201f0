// Helpers shared by the files of the modal decompositions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "stability/modal_decomp.hpp"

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
void say_file_error(bool end_of_file, const std::string& name, std::string_view what);

// The lines of a snapshot file that ends before snapshot j (of length m) could be read.
void say_snapshot_missing(std::int64_t j, std::int64_t m);

// "     Time taken (sec) for file loads and calculations = <load>, <calculation>".
void say_time_line(double load_time, double calc_time);

}  // namespace trelk::modal

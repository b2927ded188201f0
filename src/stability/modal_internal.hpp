// Helpers shared by the files of the modal decompositions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace trelk::modal {

// G(25.15) with a four-digit exponent, the form of the tables.
std::string g25(double x);

// The line of a file that cannot be opened or ends early, then the line of what failed.
void say_file_error(bool end_of_file, const std::string& name, std::string_view what);

// The lines of a snapshot file that ends before snapshot j (of length m) could be read.
void say_snapshot_missing(std::int64_t j, std::int64_t m);

// "     Time taken (sec) for file loads and calculations = <load>, <calculation>".
void say_time_line(double load_time, double calc_time);

}  // namespace trelk::modal

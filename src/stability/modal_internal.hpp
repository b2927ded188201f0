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

}  // namespace trelk::modal

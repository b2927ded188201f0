// The command interpreter: the program's one main loop. It reads command lines from standard
// input, macro files and loop bodies (up to 50 nested input levels), splits them into tokens
// and hands them to the handler of their command word.
#pragma once
#include <istream>
#include <string_view>

#include "command/command_line.hpp"

namespace trelk {

// Whether word (lower case) is one of the interpreter's command words.
bool IS_COMMAND_WORD(std::string_view word);

// Reads and carries out commands until the run ends (end of standard input, exit/quit/stop
// or a fatal error); never returns.
[[noreturn]] void READ_COMMANDS();
// The same with the given stream in the place of standard input.
[[noreturn]] void READ_COMMANDS(std::istream& standard_input);

}  // namespace trelk

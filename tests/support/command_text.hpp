// A command line as the interpreter hands it to a handler, from a text of blank-separated
// tokens.
#pragma once
#include <sstream>
#include <string>

#include "command/command_line.hpp"

namespace trelk::test {

// The tokens of a command line split at blanks.
inline command_line_t make_line(const std::string& text) {
  command_line_t cl;
  std::istringstream in(text);
  std::string tok;
  cl.token_start[1] = 1;
  while (in >> tok) {
    cl.Ntokens += 1;
    cl.text += tok;
    cl.token_start[static_cast<std::size_t>(cl.Ntokens + 1)] = static_cast<std::int32_t>(cl.text.size()) + 1;
  }
  return cl;
}

}  // namespace trelk::test

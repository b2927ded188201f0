// Command lines built in tests as the interpreter hands them to a handler.
#pragma once
#include <string>
#include <vector>

#include "command/command_line.hpp"

namespace trelk::test {

// A command line of the given tokens, as the interpreter hands it over.
inline command_line_t line_of(const std::vector<std::string>& tokens) {
  command_line_t cl;
  cl.token_start[1] = 1;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    cl.text += tokens[k];
    cl.token_start[k + 2] = static_cast<std::int32_t>(cl.text.size()) + 1;
  }
  cl.Ntokens = static_cast<std::int32_t>(tokens.size());
  return cl;
}

}  // namespace trelk::test

#include "command/command_line.hpp"

namespace trelk {

command_line_t command_line;

std::string_view token_text(const command_line_t& cl, std::int32_t k) {
  if (k < 1 || k > cl.Ntokens) return {};
  const auto a = static_cast<std::size_t>(cl.token_start[static_cast<std::size_t>(k)] - 1);
  const auto b = static_cast<std::size_t>(cl.token_start[static_cast<std::size_t>(k) + 1] - 1);
  // A token's length is the step between its start and the next one, none when not positive.
  if (b <= a || a >= cl.text.size()) return {};
  return std::string_view(cl.text).substr(a, b - a);
}

}  // namespace trelk

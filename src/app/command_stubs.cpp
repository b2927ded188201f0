// The one answer of a command, or sub-command, whose subsystem is not in this build: every
// such word answers with this line and changes nothing.
#include "command/commands.hpp"

#include "base/console.hpp"

namespace trelk {

void command_not_available(std::string_view word) {
  say("   Command \"" + std::string(word) + "\" is not available in this build.");
}

}  // namespace trelk

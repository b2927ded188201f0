// Handlers of commands whose subsystems are not in this build yet. Each answers with one
// line; the subsystem's module defines the handler when it is built, and its line here goes.
#include "command/commands.hpp"

#include "base/console.hpp"
#include "base/text_utils.hpp"

namespace trelk {

void command_not_available(std::string_view word) {
  say("   Command \"" + std::string(word) + "\" is not available in this build.");
}



}  // namespace trelk

#include "help/help.hpp"

#include "base/console.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"

namespace trelk {

const help_topic_t* FIND_HELP_TOPIC(std::string_view word) {
  const std::string w = trim_trailing(word);
  for (const help_topic_t& t : help_topics)
    for (const std::string_view tw : t.words)
      if (tw == w) return &t;
  return nullptr;
}

void HELP_LIST() {
  for (const std::string_view line : help_list) say(line);
}

void HELP_INFO(std::string_view word) {
  say("");
  say("  HELP UTILITY - Detailed command description:");
  say("");
  const help_topic_t* topic = FIND_HELP_TOPIC(word);
  if (topic == nullptr) {
    say("  Command not recognised or description not found.");
    return;
  }
  for (const std::string_view line : topic->lines) say(line);
}

// help alone lists the commands; help <word> describes one topic (further tokens passed over).
void DO_HELP(const command_line_t& cl) {
  if (cl.Ntokens < 2) {
    HELP_LIST();
    return;
  }
  warn_passed_over_from(cl, 3);
  HELP_INFO(LCASE(token_text(cl, 2)));
}

}  // namespace trelk

// The help system: the command list, and the detailed text of one topic (a command, a
// configuration statement, the formats of the configuration and mesh files, or a withdrawn
// command). The texts are the files of src/help/, built into the tables below.
#pragma once
#include <span>
#include <string_view>

namespace trelk {

// One topic: its lower-case words (exit, quit and stop share one topic) and its lines, each
// printed as one output line exactly as stored.
struct help_topic_t {
  std::span<const std::string_view> words;
  std::span<const std::string_view> lines;
};

extern const std::span<const help_topic_t> help_topics;    // in the order of the lookup
extern const std::span<const std::string_view> help_list;  // the command list

// The topic whose word equals word (trailing blanks aside; no prefixes), or nullptr.
const help_topic_t* FIND_HELP_TOPIC(std::string_view word);

// The command list.
void HELP_LIST();
// The heading, then the text of the topic of word (lower case) or the not-found line.
void HELP_INFO(std::string_view word);

}  // namespace trelk

// Console output: every message line of the program goes through here, on the root
// process only, so output order and flushing are decided in one place.
#pragma once
#include <string_view>

namespace trelk {

void say(std::string_view line);       // the text and an end of line
void say_part(std::string_view text);  // the text, the line stays open
void flush_console();

}  // namespace trelk

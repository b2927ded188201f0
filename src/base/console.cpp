#include "base/console.hpp"

#include <cstdio>

#include "base/msg_passing.hpp"

namespace trelk {

void say(std::string_view line) {
  if (process_info.rank != 0) return;
  // An empty view may hold no storage at all: nothing is handed to fwrite then.
  if (!line.empty()) std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void say_part(std::string_view text) {
  if (process_info.rank != 0 || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void flush_console() { std::fflush(stdout); }

}  // namespace trelk

// The tokenised command line that the interpreter hands to every handler, and its token access.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelk {

constexpr std::int32_t MAX_TOKENS = 127;       // a line holds at most this many tokens
constexpr std::int32_t MAX_INPUT_LEVELS = 50;  // standard input, macro files and loop copies

// The tokenised command line handed to every handler that takes an argument. Token k
// (from 1) is text[token_start[k] - 1, token_start[k + 1] - 1): the tokens joined without
// separators, trailing blanks dropped, so a token may be empty.
struct command_line_t {
  std::string text;
  std::array<std::int32_t, MAX_TOKENS + 2> token_start{};  // entry 0 unused, entry 1 is 1
  std::int32_t Ntokens = 0;  // 1..127 while a handler runs; token 1 is the command word
};
extern command_line_t command_line;

// Token k of the line; empty for k outside 1..Ntokens and where its bounds do not advance.
std::string_view token_text(const command_line_t& cl, std::int32_t k);

}  // namespace trelk

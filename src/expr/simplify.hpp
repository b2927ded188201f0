// Simplification of formula texts: the constant parts of a formula are folded on the text
// itself, before it is compiled, and the small text operations the folding is built from.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "expr/user_vars.hpp"

namespace trelk {

// The formula with its constant parts folded; the same value, a shorter text. A formula the
// compiler refuses over the variables, or one it compiles without a character at the end of
// a text, comes back as it is, for the compiler to say so.
std::string SIMPLIFY_FUNCTION(std::string_view text, std::string_view variables = STANDARD_VARIABLES);

// The number at the start of text: nchars characters form it. Returns false when those
// characters do not read as a number (value is then 0).
bool READNUMBER(std::string_view text, double& value, std::int32_t& nchars);

// Square and curly brackets turned round.
std::string CONVERT_BRACKETS_TO_ROUND(std::string_view text);
std::string REMOVE_BLANKS(std::string_view text);
std::string REMOVE_BOUNDING_BRACKETS(std::string_view text);
bool ISNUMBER(std::string_view text);

}  // namespace trelk

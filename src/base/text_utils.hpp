// Text and file-name utilities: case mapping for keywords, numbers without trailing zeros,
// numbered file names and the slanted box in which analyses announce themselves.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace trelk {

std::string LCASE(std::string_view s);   // trailing blanks dropped, A-Z lower-cased
std::string UCASE(std::string_view s);   // trailing blanks dropped, a-z upper-cased
void LOCASE(std::string& s);             // whole text, in place
void UPCASE(std::string& s);
bool IS_CHAR_NUM(std::string_view c);    // first character is a decimal digit
void MOVE_CHARS(std::int32_t i, char c[4]);  // the bytes of i, least significant first

std::string trim_trailing(std::string_view s);  // without trailing blanks (tabs are kept)
std::string trim(std::string_view s);           // without leading and trailing blanks
std::string in_quotes(std::string_view s);       // in double quotes, as messages name files and words

// x with sigfigs significant digits, trailing zeros removed, left-aligned in sigfigs + 12
// characters. Callers that print it usually take trim_trailing of the result.
std::string NUM_TO_STR_NO_TRAILING_ZEROES(double x, int sigfigs);
// The same without the padding blanks.
std::string num_to_str_trimmed(double x, int sigfigs);

std::string INT_TO_STR_LEADING_ZEROS(int n, std::int64_t v);

// name with insert placed before the extension of its last path component:
// "flow.dat" + "_0003" gives "flow_0003.dat", "dir.old/run" + "_1" gives "dir.old/run_1".
std::string ADD_STRING_BEFORE_EXTENSION(std::string_view name, std::string_view insert);

void PUT_TEXT_IN_BOX(std::string_view t);

}  // namespace trelk

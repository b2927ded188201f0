// Reading the arguments of a command: every value is a formula, an option is a dash and a
// letter followed by its value. A handler collects its messages and writes them only when it
// succeeds, so a refused command changes nothing and says nothing but why.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_line.hpp"

namespace trelk {

// The lines of a command, written when it has succeeded.
struct command_report {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
  void write();  // every line to the console, then none left
};

// The command word in capitals, as messages name it ("BUOYANCY").
std::string command_word(const command_line_t& cl);

// Token k as a formula: trailing blanks dropped, lower-cased, evaluated with the user
// variables, t and rkv. A missing token or a failing formula prints why and gives false.
bool arg_real(const command_line_t& cl, std::int32_t k, double& x);
// The same with the evaluation line "Function evaluation: <label> = <value>" added to report.
bool arg_real(const command_line_t& cl, std::int32_t k, double& x, std::string_view label, command_report& report);
// The value rounded to the nearest integer, halves away from zero; a value beyond the range
// of a 32-bit integer fails.
bool arg_int(const command_line_t& cl, std::int32_t k, std::int32_t& n);

// True when the line holds one token for each name from token `first` on; otherwise prints
// the names of the missing ones (after `what`, such as "-g") and gives false.
bool have_args(const command_line_t& cl, std::int32_t first, std::span<const std::string_view> names,
               std::string_view what = {});
inline bool have_args(const command_line_t& cl, std::int32_t first, std::initializer_list<std::string_view> names,
                      std::string_view what = {}) {
  return have_args(cl, first, std::span<const std::string_view>(names.begin(), names.size()), what);
}

// The option letter of token i: its second character lower-cased when it begins with "-",
// otherwise 0.
char option_letter(const command_line_t& cl, std::int32_t i);

// True when tokens i+1 .. i+count follow the option at token i; otherwise prints that the
// option is ignored and gives false, so that no value is read past the end of the line.
bool option_values_present(const command_line_t& cl, std::int32_t i, std::int32_t count);
// A file-name value: the token as typed, cut to 80 characters.
std::string file_name_value(const command_line_t& cl, std::int32_t k);
// The file name a command takes as its token k (no option before it), or fallback when the line
// is shorter. A token that begins with "-" is a mistyped option rather than a name: it prints
// why and gives false, so that no file of that name is written.
bool file_name_arg(const command_line_t& cl, std::int32_t k, std::string fallback, std::string& name);
// The file-name value of the last option with this letter among tokens 2 on, or fallback
// when there is none; an option without a value is ignored with the warning above, other
// tokens without a word.
std::string file_name_option(const command_line_t& cl, char letter, std::string fallback);

}  // namespace trelk

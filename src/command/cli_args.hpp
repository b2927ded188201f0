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
// The value rounded to the nearest integer, halves away from zero, as rounded_integer says; a
// value beyond the range of a 32-bit integer fails.
bool arg_int(const command_line_t& cl, std::int32_t k, std::int32_t& n);
// x, the value of token k, rounded so: a value that is not whole is said in a warning line
// ("WARNING: "1.5" is not a whole number; it is rounded to 2."); false, without a word, for a
// value beyond the range of a 32-bit integer.
bool rounded_integer(const command_line_t& cl, std::int32_t k, double x, std::int32_t& n);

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

// Token i, which the command does not read, is passed over with one warning line: an option
// the command does not have ("WARNING: "-q" is not an option of "INT"; it is ignored.") or an
// argument more than it takes ("WARNING: "v" is an extra argument of "INT"; it is ignored.").
// An empty token holds nothing to pass over and says nothing.
void warn_passed_over(const command_line_t& cl, std::int32_t i);
// The same for every token from first to the end of the line.
void warn_passed_over_from(const command_line_t& cl, std::int32_t first);

// True when tokens i+1 .. i+count follow the option at token i; otherwise prints that the
// option is ignored and gives false, so that no value is read past the end of the line.
bool option_values_present(const command_line_t& cl, std::int32_t i, std::int32_t count);
// The one check of a file name, or of the prefix of file names: token k as typed, cut to length
// characters. A name that begins with "-" (its leading blanks not counted: the file-name
// utilities drop them) is the next option standing where a name was left out: it prints why
// and gives false, so that no file of that name is written or read.
bool file_name_at(const command_line_t& cl, std::int32_t k, std::string& name, std::size_t length = 80);
// The file name a command takes as its token k (no option before it), checked so, or fallback
// when the line is shorter.
bool file_name_arg(const command_line_t& cl, std::int32_t k, std::string fallback, std::string& name);
// The checked file-name value of the last option with this letter among tokens 2 on; name keeps
// what it holds when there is none. False when the command is refused.
bool file_name_option(const command_line_t& cl, char letter, std::string& name);

}  // namespace trelk

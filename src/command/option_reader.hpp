// The one reader of a command's options: the handler names each option and what it takes in
// a table, and the reader walks the tokens from left to right, matches each to its option and
// hands the option its values, so that every command reads "-x value" the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_line.hpp"

namespace trelk {

// One option of a command. A token names it when it is a dash followed by name (lower case;
// the token's letters compared lower-cased): the first letter alone ("f") names every token
// that begins with "-f", more letters ("nev" or "ne") every token that begins with them. With
// whole set, the token, lower-cased and without its blanks, must be "-" followed by name. An
// empty name names no token (an option a command does not have in a run).
//
// take is handed the position of the option's first value token (the token after the option)
// and gives false when the command is refused (it has said why). The reader then goes on after
// the option's `values` tokens; an option of a list (list set) reads on by itself, at least
// `values` tokens, and leaves at the token after the last one it took.
struct command_option {
  std::string_view name;
  std::int32_t values = 0;
  std::function<bool(const command_line_t& cl, std::int32_t& at)> take;
  bool whole = false;
  bool list = false;
  // The names of the values, for the refusal "missing parameter(s) <names> after "-x"" when
  // some are missing (see missing_value).
  std::vector<std::string_view> value_names = {};
};

// What an option does that lacks values at the end of the line.
enum class missing_value {
  warn,            // "WARNING: option "-x" needs a value after it; the option is ignored."
  refuse_partial,  // an option that ends the line is warned of so; one with some of its values refuses
  unchecked,       // take is called all the same: its value readers say what is missing
};

struct option_rules {
  std::int32_t first = 2;  // the first token read
  missing_value missing = missing_value::warn;
  // When given, called in place of the rule above for the option at token i that lacks values:
  // false refuses the command, true passes over the option's token.
  std::function<bool(std::int32_t i)> on_missing = {};
  // A token that names no option: false refuses the command, true passes over it. When none
  // is given, the token is passed over with the warning of warn_passed_over (cli_args).
  std::function<bool(std::int32_t i)> on_other = {};
};

// Reads the options of cl by the table, the first option that names a token taking it, and
// each option as often as it is given (a later value replaces an earlier one). An option
// whose values are missing follows rules.missing; where some of an option's values are there
// and it has value_names, or under missing_value::unchecked, the missing ones are named in
// the refusal. False when the command is refused.
bool read_options(const command_line_t& cl, std::span<const command_option> options, const option_rules& rules = {});
bool read_options(const command_line_t& cl, std::initializer_list<command_option> options,
                  const option_rules& rules = {});

// Whether token i names the option (by the rule above).
bool names_option(const command_line_t& cl, std::int32_t i, const command_option& option);

// The common options: a flag sets on; a real or an integer is its token as a formula (an
// integer rounded, halves away from zero, as rounded_integer says; a failing formula or an
// integer out of range refuses the command); a text is the token as typed, cut to length
// characters; a file name, or the prefix of file names, the same checked by file_name_at (a
// name that begins with "-" refuses the command); a formula text is the token lower-cased, cut
// to length characters.
command_option flag_option(std::string_view name, bool& on);
command_option real_option(std::string_view name, double& x);
command_option int_option(std::string_view name, std::int32_t& n);
command_option text_option(std::string_view name, std::string& text, std::size_t length);
command_option file_option(std::string_view name, std::string& file, std::size_t length = 80);
command_option formula_option(std::string_view name, std::string& text, std::size_t length = 1024);
// The option with the names of its values.
command_option with_value_names(command_option option, std::initializer_list<std::string_view> names);

}  // namespace trelk

// What a run was asked to do and did not: the commands that were not carried out (and the
// statements of trelk.cfg refused at start-up) while the run went on. A run reading commands
// from a file or pipe then ends with the fatal status, and its last lines name them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/msg_passing.hpp"

namespace trelk {

// How a command was not carried out.
enum class not_carried_out {
  not_recognised,    // no command of that word
  refused,           // an error of its arguments or formulas, or a state it needs
  file_not_read,     // a file it was to read
  file_not_written,  // a file it was to write
  failed,            // it started and could not finish (a file system or memory error)
  line_not_read      // the line reader could not take the line (a quote left open, too long)
};

struct command_in_input {
  std::string where;  // "line 4", "line 2 of run.macro", "line 3 of trelk.cfg"
  std::string text;   // its words as echoed
  not_carried_out why = not_carried_out::refused;
  std::int64_t times = 1;  // a line of a loop body may fail at every pass
};

constexpr std::size_t RUN_OUTCOME_NAMED = 5;  // the commands the last lines name

struct run_outcome_t {
  std::int64_t Nnot_carried_out = 0;
  std::vector<command_in_input> first;  // the first RUN_OUTCOME_NAMED lines of them, in order
  command_in_input current;             // the command being carried out, while one is
  bool in_command = false;
  bool current_counted = false;  // it was counted already (current.why says why): one command counts once
};
extern run_outcome_t run_outcome;

// Brackets a command, or a statement of trelk.cfg, so that what goes wrong in it is
// counted once, under its place in the input and its words.
void BEGIN_COMMAND(std::string where, std::string text);
void END_COMMAND();
// Counts the current command as not carried out, for the first reason given; outside any
// command, as a step of the start-up.
void COMMAND_NOT_CARRIED_OUT(not_carried_out why);
// Counts a command that has ended as not carried out, the current one staying as it is: the
// end of the run writes the rows a sample command left in its buffer, and a write that fails
// is that command's.
void NOT_CARRIED_OUT_AT(std::string where, std::string text, not_carried_out why);

// The last line of a run with commands not carried out, which ends with the given status:
// "Trelk ends with status 1: 2 commands were not carried out: line 2 "tecp -f nodir/a.plt"
// (file not written), line 4 "load -f missing.rst" (file not read)." The first five are
// named, and the one the run ended in, counted, after them when it is not among them:
// "..., and 2 more; the run ended at line 9 "load -f a.rst" (file not read)."
std::string RUN_OUTCOME_LINE(int status = TRELK_EXIT_FATAL);

}  // namespace trelk

/*
 * Keeps the tally of commands that were not carried out and words the closing line from it. A
 * command is bracketed by begin and end calls; a failure reported in between is charged to it
 * once, and one reported outside is charged to the start-up. The exact total is kept apart from a
 * short list of distinct lines, so the message stays brief however many fail. All of it lives in
 * one global record.
 */
#include "base/run_outcome.hpp"

#include <utility>

#include "base/format.hpp"

namespace trelk {

run_outcome_t run_outcome;

namespace {

constexpr std::size_t NAMED_TEXT_LEN = 60;  // a longer command is named by its start

std::string_view reason(not_carried_out why) {
  switch (why) {
    case not_carried_out::not_recognised: return "not recognised";
    case not_carried_out::refused: return "refused";
    case not_carried_out::file_not_read: return "file not read";
    case not_carried_out::file_not_written: return "file not written";
    case not_carried_out::failed: return "failed";
    case not_carried_out::line_not_read: return "line not read";
  }
  return "refused";
}

// A text of 70 characters is cut to 57 plus three dots, 60 in all. An empty place reads as "at
// start-up", and the text is then left out.
std::string named(const command_in_input& c) {
  std::string text = c.text;
  if (text.size() > NAMED_TEXT_LEN) text = text.substr(0, NAMED_TEXT_LEN - 3) + "...";
  std::string s = c.where.empty() ? std::string("at start-up") : c.where;
  if (!c.where.empty()) s += " \"" + text + "\"";
  s += " (" + std::string(reason(c.why));
  if (c.times > 1) s += ", " + fmt_i(c.times) + " times";
  return s + ")";
}

// The repeat count is left out of the comparison, as it differs between a stored entry and a new
// one.
bool same_line(const command_in_input& a, const command_in_input& b) {
  return a.where == b.where && a.text == b.text && a.why == b.why;
}

void count(command_in_input c) {
  run_outcome_t& r = run_outcome;
  // The total rises before the search, so repeats and lines that no longer fit in the list are
  // counted too.
  r.Nnot_carried_out += 1;
  for (command_in_input& named : r.first)
    if (same_line(named, c)) {
      named.times += 1;
      return;
    }
  if (r.first.size() < RUN_OUTCOME_NAMED) r.first.push_back(std::move(c));
}

}  // namespace

void BEGIN_COMMAND(std::string where, std::string text) {
  run_outcome.current = command_in_input{std::move(where), std::move(text)};
  run_outcome.in_command = true;
  run_outcome.current_counted = false;
}

void END_COMMAND() {
  run_outcome.current = command_in_input{};
  run_outcome.in_command = false;
  run_outcome.current_counted = false;
}

void COMMAND_NOT_CARRIED_OUT(not_carried_out why) {
  run_outcome_t& r = run_outcome;
  // Later failures within the same command return here, which keeps the first reason and counts
  // the command once.
  if (r.in_command && r.current_counted) return;
  if (r.in_command) {
    r.current_counted = true;
    r.current.why = why;
  }
  // Outside a command the entry has neither place nor text, so start-up failures with the same
  // reason merge into one entry with a repeat count.
  command_in_input c = r.in_command ? r.current : command_in_input{};
  c.why = why;
  count(std::move(c));
}

void NOT_CARRIED_OUT_AT(std::string where, std::string text, not_carried_out why) {
  count(command_in_input{std::move(where), std::move(text), why});
}

std::string RUN_OUTCOME_LINE(int status) {
  const run_outcome_t& r = run_outcome;
  if (r.Nnot_carried_out == 0) return {};
  std::string s = "     Trelk ends with status " + fmt_i(status) + ": " + fmt_i(r.Nnot_carried_out) +
                  (r.Nnot_carried_out == 1 ? " command was" : " commands were") + " not carried out: ";
  std::int64_t rest = r.Nnot_carried_out;
  // Starts out true when the run did not end inside a counted command, since there is then no
  // ending to add.
  bool ending_named = !(r.in_command && r.current_counted);
  for (std::size_t i = 0; i < r.first.size(); ++i) {
    s += (i == 0 ? "" : ", ") + named(r.first[i]);
    rest -= r.first[i].times;
    ending_named = ending_named || same_line(r.first[i], r.current);
  }
  // The command the run ended in is what a reader of the log looks for first.
  if (!ending_named) rest -= 1;
  if (rest > 0) s += ", and " + fmt_i(rest) + " more";
  if (!ending_named) s += "; the run ended at " + named(r.current);
  return s + ".";
}

}  // namespace trelk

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
  }
  return "refused";
}

std::string named(const command_in_input& c) {
  std::string text = c.text;
  if (text.size() > NAMED_TEXT_LEN) text = text.substr(0, NAMED_TEXT_LEN - 3) + "...";
  std::string s = c.where.empty() ? std::string("at start-up") : c.where;
  if (!c.where.empty()) s += " \"" + text + "\"";
  s += " (" + std::string(reason(c.why));
  if (c.times > 1) s += ", " + fmt_i(c.times) + " times";
  return s + ")";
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
  if (r.in_command && r.current_counted) return;
  r.Nnot_carried_out += 1;
  if (r.in_command) r.current_counted = true;
  command_in_input c = r.in_command ? r.current : command_in_input{};
  c.why = why;
  for (command_in_input& named : r.first)
    if (named.where == c.where && named.text == c.text && named.why == c.why) {
      named.times += 1;
      return;
    }
  if (r.first.size() < RUN_OUTCOME_NAMED) r.first.push_back(std::move(c));
}

std::string RUN_OUTCOME_LINE() {
  const run_outcome_t& r = run_outcome;
  if (r.Nnot_carried_out == 0) return {};
  std::string s = "     Trelk ends with status 1: " + fmt_i(r.Nnot_carried_out) +
                  (r.Nnot_carried_out == 1 ? " command was" : " commands were") + " not carried out: ";
  std::int64_t rest = r.Nnot_carried_out;
  for (std::size_t i = 0; i < r.first.size(); ++i) {
    s += (i == 0 ? "" : ", ") + named(r.first[i]);
    rest -= r.first[i].times;
  }
  if (rest > 0) s += ", and " + fmt_i(rest) + " more";
  return s + ".";
}

}  // namespace trelk

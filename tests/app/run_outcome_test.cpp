// The record of commands not carried out: every command that says it did not do what it was
// asked is counted, and none that did; a run from a file or pipe with such a command ends with
// status 1 and names it in its last lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "cli_session.hpp"
#include "command_fuzz.hpp"

namespace trelk {
namespace {

// Whether a line of a command's reply says that the command was not carried out: an error
// line or box, or one of the endings the commands give a refusal. Warnings and notes do not.
bool says_not_carried_out(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '#' || line[i] == '*')) ++i;
  const std::string_view t = line.substr(i);
  if (t.rfind("WARNING", 0) == 0 || t.rfind("NOTE", 0) == 0 || t.rfind("Trelk ends with status", 0) == 0 ||
      t.rfind("Error in integrated APE density", 0) == 0)  // a figure of the energies, not an error
    return false;
  if (t.rfind("Error", 0) == 0 || t.rfind("ERROR", 0) == 0) return true;
  static constexpr std::string_view endings[] = {
      "not actioned", "not executed", "not initiated", "not computed", "not calculated", "not called",
      "no action taken", "aborted", "routine terminating", "Command not recognized", "not available in",
      "could not be opened", "File write failed", "not sampled", "not initialized (use", "not written",
      "not carried out", "No action taken", "ignored.", "refused", "for correct usage", "Please try again",
      "no multipliers calculated", "Activation FAILED"};
  for (std::string_view e : endings)
    if (t.find(e) != std::string_view::npos) return true;
  return false;
}

bool is_session_word(const std::string& line, std::initializer_list<std::string_view> words) {
  const std::string first = line.substr(0, line.find_first_of(" ,\t"));
  for (std::string_view w : words)
    if (LCASE(first) == w) return true;
  return false;
}

// Random lines of every command, each read as a session of its own on a channel set up in this
// process, one after the other on the state the earlier ones left: a line is counted exactly
// when its reply says that it was not carried out.
TEST(RunOutcome, EveryCommandThatSaysItWasNotCarriedOutIsCountedAndNoOther) {
  test::scratch_dir dir("outcome-audit");
  test::write_channel(dir, true);
  dir.write("track_pts", "2\n0.5 0.5\n1.5 0.25\n");
  std::filesystem::create_directories(dir.path / "adir");
  const test::setup_run setup = test::run_setup(dir, dir.read("trelk.cfg"));
  ASSERT_FALSE(setup.stopped) << setup.output;
  INPUT_OPTIONS({.skip_blank = true});
  isKeyboardInput = false;
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);

  test::line_maker m(20261230, true);
  test::family_line_maker f{m};
  int counted = 0, lines = 0;
  std::vector<std::string> wrong;
  for (int k = 0; k < 1500 && wrong.size() < 20; ++k) {
    std::string line = k == 0 ? "init" : (m.chance(0.5) ? m.command() : f.line());
    // A session of its own per line: no macro, loop or end of the run, and no line that joins
    // the next or ends the reading (those are the reader's, not a command's).
    if (is_session_word(line, {"macro", "loop", "endl", "exit", "quit", "stop", "boostconv", "vartg"})) continue;
    if (line.find("+++") != std::string::npos || line.find('\t') != std::string::npos) continue;
    // A help text tells of refusals and errors of the command it describes, not of its own.
    if (is_session_word(line, {"help"})) continue;
    const std::int64_t before = run_outcome.Nnot_carried_out;
    const test::session_result r = test::run_session(line + "\n");
    ++lines;
    bool says = false;
    bool reader_stop = false;
    for (const std::string& l : r.lines) {
      says = says || says_not_carried_out(l);
      reader_stop = reader_stop || (l.rfind("   ***** ", 0) == 0 && l.find("*****", 9) != std::string::npos);
    }
    if (reader_stop) continue;
    const bool was_counted = run_outcome.Nnot_carried_out > before;
    counted += was_counted ? 1 : 0;
    if (was_counted != says) {
      std::string reply;
      for (const std::string& l : r.lines) reply += "\n    | " + l;
      wrong.push_back((was_counted ? "counted, but its reply does not say so: " : "not counted: ") + line + reply);
    }
  }
  std::filesystem::current_path(saved);
  std::printf("  %d lines, %d counted as not carried out\n", lines, counted);
  for (const std::string& w : wrong) ADD_FAILURE() << w;
  EXPECT_GT(counted, lines / 10);
  EXPECT_LT(counted, lines);
}

}  // namespace
}  // namespace trelk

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
// A point outside the domain ends the work of the commands that sample at one point (and of
// wemb_psi); line, sheet and "track sample" pass over it and go on.
bool says_not_carried_out(std::string_view line, bool outside_ends_it) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '#' || line[i] == '*')) ++i;
  const std::string_view t = line.substr(i);
  if (t.rfind("WARNING", 0) == 0 || t.rfind("NOTE", 0) == 0 || t.rfind("Trelk ends with status", 0) == 0) return false;
  if (t.find("Point outside domain") != std::string_view::npos) return outside_ends_it;
  // A figure of a result ("Error in integrated APE density vs total E_a = 0%") is no error line.
  if (t.rfind("Error in ", 0) == 0 && t.find(" = ") != std::string_view::npos) return false;
  if (t.rfind("Error", 0) == 0 || t.rfind("ERROR", 0) == 0) return true;
  static constexpr std::string_view endings[] = {
      "not actioned", "not executed", "not initiated", "not computed", "not calculated", "not called",
      "no action taken", "aborted", "routine terminating", "Command not recognized", "not available in",
      "could not be opened", "File write failed", "not sampled", "not initialized (use", "not written",
      "not carried out", "No action taken", "ignored.", "refused", "not exected", "calculated or output",
      "not recognised", "Insufficient parameters", "no diffusion added", "injectors initialized",
      "perturbation has been added", "No Fourier rescaling undertaken", "Trelk terminating",
      "Program terminating", "for correct usage", "Please try again", "no multipliers calculated"};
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
    const bool outside_ends_it = is_session_word(line, {"sample", "samplef", "autocorrf", "wemb_psi"});
    bool says = false;
    bool reader_stop = false;
    for (const std::string& l : r.lines) {
      says = says || says_not_carried_out(l, outside_ends_it);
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

namespace trelk {
namespace {

bool has(const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; }

// Every kind of command not carried out, run by the program from a pipe or a file: the run goes
// on after each (but after a load that loaded nothing), ends with status 1 and names them in its
// last line; a clean run and one with warnings only end with 0, and so does every run at a
// terminal, where the user reads each error as it comes.
TEST(RunOutcome, EachKindOfCommandNotCarriedOutEndsAFileOrPipeRunWithStatus1) {
  struct row {
    const char* name;
    std::string cfg_extra, commands;
    bool as_file;
    std::string named;                 // the end of the last line before the memory report; empty: status 0
    std::vector<const char*> written;  // files the run wrote
    std::vector<const char*> unwritten = {};
    bool steps_after = true;           // the "step 2" after the failure ran
  };
  const std::vector<row> rows = {
      {"a clean run", "", "init\nstep 2\nint -u 1 -f i.dat\nsave -f a.rst\nexit\n", false, "", {"i.dat", "a.rst"}},
      {"warnings only", "", "init\ntic extra\nint -u 1 -f i.dat -zz\nstep 2\n", true, "", {"i.dat"}},
      {"a word that is no command", "", "init\nstpe 100\nstep 2\n", false,
       "1 command was not carried out: line 2 \"stpe 100\" (not recognised).", {}},
      {"a formula in error", "", "init\nint -u '2**' -f i.dat\nstep 2\n", false,
       "1 command was not carried out: line 2 \"int -u 2** -f i.dat\" (refused).", {}, {"i.dat"}},
      {"an argument refused", "", "init\nsave -k 2\nstep 2\n", true,
       "1 command was not carried out: line 2 \"save -k 2\" (refused).", {}},
      {"a state it needs", "", "int -u 1\ninit\nstep 2\n", false,
       "1 command was not carried out: line 1 \"int -u 1\" (refused).", {}},
      {"a Tecplot file into no folder", "", "init\ntecp -f nodir/flow.plt\nstep 2\n", false,
       "1 command was not carried out: line 2 \"tecp -f nodir/flow.plt\" (file not written).", {}},
      {"tables into no folder", "",
       "init\nint -u 1 -f nodir/i.dat\nline -p1 0.1 0.5 -p2 1.9 0.5 -f nodir/l.dat\nsample -f nodir/s.dat -x 0.5 0.5\n"
       "flowrate nodir/q.dat\nstep 2\n",
       true,
       "4 commands were not carried out: line 2 \"int -u 1 -f nodir/i.dat\" (file not written), line 3 \"line -p1 0.1 "
       "0.5 -p2 1.9 0.5 -f nodir/l.dat\" (file not written), line 4 \"sample -f nodir/s.dat -x 0.5 0.5\" (file not "
       "written), line 5 \"flowrate nodir/q.dat\" (file not written).",
       {}},
      {"a macro file that is not there", "", "init\nmacro nothere.mac\nstep 2\n", false,
       "1 command was not carried out: line 2 \"macro nothere.mac\" (file not read).", {}},
      {"a statement of trelk.cfg refused", "gvar_rkv -5\n", "init\nstep 2\n", false,
       "1 command was not carried out: line 7 of trelk.cfg \"gvar_rkv -5\" (refused).", {}},
      // Not applied, it leaves init refused: the run ends there.
      {"a statement of trelk.cfg with a formula in error", "gvar_init_field '2**'\n", "init\nstep 2\n", false,
       "2 commands were not carried out: line 7 of trelk.cfg \"gvar_init_field '2**'\" (refused), line 1 \"init\" "
       "(refused).",
       {}, {}, false},
      {"a loop body line at every pass, and more than five", "",
       "init\nloop 3\nstpe\nendl\nx1\nx2\nx3\nx4\nx5\nstep 2\n", false,
       "8 commands were not carried out: line 3 \"stpe\" (not recognised, 3 times), line 5 \"x1\" (not recognised), "
       "line 6 \"x2\" (not recognised), line 7 \"x3\" (not recognised), line 8 \"x4\" (not recognised), and 1 more.",
       {}},
      {"a load that loaded nothing ends the run", "", "init\nload -f missing.rst\nstep 2\nsave -f result.rst\n", false,
       "1 command was not carried out: line 2 \"load -f missing.rst\" (file not read).", {}, {"result.rst"}, false},
  };
  for (const row& c : rows) {
    test::scratch_dir dir("outcome-kinds");
    test::write_channel(dir);
    if (!c.cfg_extra.empty()) dir.write("trelk.cfg", dir.read("trelk.cfg") + c.cfg_extra);
    const test::run_result r = test::run_trelk(dir.path, c.commands, c.as_file);
    EXPECT_EQ(r.status, c.named.empty() ? 0 : 1) << c.name << "\n" << r.output;
    const std::vector<std::string> lines = test::split_lines(r.output);
    ASSERT_GE(lines.size(), 3u) << c.name;
    const std::string last = lines[lines.size() - 3];
    if (c.named.empty()) {
      EXPECT_FALSE(has(r.output, "Trelk ends with status")) << c.name << "\n" << r.output;
      EXPECT_EQ(has(r.output, "WARNING"), std::string(c.name) == "warnings only") << c.name << "\n" << r.output;
    } else {
      EXPECT_EQ(last, "     Trelk ends with status 1: " + c.named) << c.name << "\n" << r.output;
    }
    EXPECT_EQ(has(r.output, "   Enter command: >  step 2\n\n   t = "), c.steps_after) << c.name << "\n" << r.output;
    for (const char* f : c.written) EXPECT_TRUE(std::filesystem::exists(dir.path / f)) << c.name << ": " << f;
    for (const char* f : c.unwritten) EXPECT_FALSE(std::filesystem::exists(dir.path / f)) << c.name << ": " << f;
    if (!c.steps_after) {
      const bool load = std::string_view(c.name).find("load") != std::string_view::npos;
      EXPECT_TRUE(has(r.output, load ? "\n     Trelk terminating: no restart file was loaded, and the commands after "
                                       "LOAD would act on another flow.\n"
                                     : "\n     Trelk terminating: the solver could not be initialised.\n"))
          << c.name << "\n" << r.output;
    }
  }
  // At a terminal each error is read as it comes, and the run ends as it always did.
  test::scratch_dir dir("outcome-terminal");
  test::write_channel(dir);
  const test::run_result t = test::run_trelk_at_terminal(
      dir.path, {"init", "stpe 100", "load -f missing.rst", "tecp -f nodir/flow.plt", "step 2", "exit"}, 120);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_TRUE(has(t.output, "Command not recognized")) << t.output;
  EXPECT_TRUE(has(t.output, "\n   t = ")) << t.output;
  EXPECT_FALSE(has(t.output, "Trelk ends with status")) << t.output;
  EXPECT_FALSE(has(t.output, "Trelk terminating")) << t.output;
}

}  // namespace
}  // namespace trelk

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
      {"a loop body line at both passes", "", "init\nloop 2\nstpe\nendl\nstep 2\n", true,
       "2 commands were not carried out: line 3 \"stpe\" (not recognised, 2 times).", {}},
      {"a load that loaded nothing ends the run", "", "init\nload -f missing.rst\nstep 2\nsave -f result.rst\n", false,
       "1 command was not carried out: line 2 \"load -f missing.rst\" (file not read).", {}, {"result.rst"}, false},
      {"a load refused for its options ends the run", "", "init\nload -f -x\nstep 2\nsave -f next.rst\n", true,
       "1 command was not carried out: line 2 \"load -f -x\" (refused).", {}, {"next.rst"}, false},
      // Six failures before it: the first five are named, then the count of the others and the
      // load the run ended in.
      {"a load that ends the run after six failures", "",
       "init\nx1\nx2\nx3\nx4\nx5\nx6\nload -f missing.rst\nstep 2\nsave -f result.rst\n", false,
       "7 commands were not carried out: line 2 \"x1\" (not recognised), line 3 \"x2\" (not recognised), line 4 \"x3\" "
       "(not recognised), line 5 \"x4\" (not recognised), line 6 \"x5\" (not recognised), and 1 more; the run ended at "
       "line 8 \"load -f missing.rst\" (file not read).",
       {}, {"result.rst"}, false},
      {"a load that ends the run after five failures", "", "init\nx1\nx2\nx3\nx4\nx5\nload -f -x\nstep 2\n", true,
       "6 commands were not carried out: line 2 \"x1\" (not recognised), line 3 \"x2\" (not recognised), line 4 \"x3\" "
       "(not recognised), line 5 \"x4\" (not recognised), line 6 \"x5\" (not recognised); the run ended at line 7 "
       "\"load -f -x\" (refused).",
       {}, {}, false},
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

// Every end of a run goes one way out: the rows a sample buffer holds reach their table, the
// outcome line is the last line before the memory report (naming the failed tecp before the
// end, and the line the run ended in when it is one of them), with the status of that end. A
// regular end (exit, the end of input), a fatal stop (a diverging step), the reader's stop
// (from a pipe, and in a macro read from a file), a refused load and an analysis that stops;
// the signal's end is in the end-to-end tests, memory running out in the limits tests. A
// clean run ends with 0 and no outcome line.
TEST(RunOutcome, EveryEndWritesTheBufferedRowsAndTheOutcomeLine) {
  const std::string before = "init\nsample -x 1 0.25 -b 1 10 -f rows.dat\ntecp -f nodir/flow.plt\nstep 2\n"
                             "sample -x 1 0.25 -b 1 10 -f rows.dat\n";
  const std::string tecp = "line 3 \"tecp -f nodir/flow.plt\" (file not written)";
  const std::string long_line = "int -u " + [] {
    std::string sum;
    for (int k = 0; k < 708; ++k) sum += "0+";
    return sum + "1";
  }();  // 1424 characters
  std::string named_long = "int -u ";
  for (int k = 0; k < 25; ++k) named_long += "0+";
  struct end_case {
    const char* name;
    std::string commands;
    bool as_file;
    std::string outcome;            // the line before the memory report
    std::vector<std::string> says;  // lines before it, in order
  };
  const std::vector<end_case> cases = {
      {"exit", before + "exit\nstep 1\n", false, "1 command was not carried out: " + tecp + ".", {}},
      {"the end of input", before, true, "1 command was not carried out: " + tecp + ".", {}},
      {"a diverging step", before + "set dt 5\nstep 200\nstep 1\n", false,
       "2 commands were not carried out: " + tecp + ", line 7 \"step 200\" (failed).",
       {"   ***** Process 0: Trelk terminating (try a smaller time step). *****"}},
      {"the reader's stop", before + long_line + "\nstep 1\n", false,
       "2 commands were not carried out: " + tecp + ", line 6 \"" + named_long + "...\" (line not read).",
       {"   ***** Line of 1424 characters: a line holds at most 1000; end it with \"+++\" and go on in the next (2000 in "
        "all) *****",
        "         Input line 6"}},
      {"the reader's stop in a macro", before + "macro quote.macro\nstep 1\n", true,
       "2 commands were not carried out: " + tecp + ", line 2 of quote.macro \"int -u 'u*u -f energy.dat\" (line not read).",
       {"   ***** Closing quote missing *****", "         Input line 2 of quote.macro"}},
      {"a refused load", before + "load -f missing.rst\nstep 1\n", false,
       "2 commands were not carried out: " + tecp + ", line 6 \"load -f missing.rst\" (file not read).",
       {"     Trelk terminating: no restart file was loaded, and the commands after LOAD would act on another flow."}},
      {"an analysis that stops", before + "pert 0\ninit\nfreeze\nnonlinear\nlsa -adjoint -Nsteps 20\nsave -f after.rst\n",
       false, "2 commands were not carried out: " + tecp + ", line 10 \"lsa -adjoint -Nsteps 20\" (failed).",
       {"     Error! Nonlinear adjoint of perturbation fields is not implemented (field 1). No time integration "
        "performed...",
        "     LSA stopped before its end; no result was written."}},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::scratch_dir dir("outcome-ends");
    test::write_channel(dir);
    dir.write("quote.macro", "tic\nint -u 'u*u -f energy.dat\ntoc\n");
    const test::run_result r = test::run_trelk(dir.path, c.commands, c.as_file);
    EXPECT_EQ(r.status, 1) << r.output;
    const std::vector<std::string> lines = test::split_lines(r.output);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "     Trelk ends with status 1: " + c.outcome) << r.output;
    EXPECT_EQ(lines[lines.size() - 2].rfind("     Current memory usage: ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 1].rfind("     Peak memory usage:    ", 0), 0u);
    std::size_t at = 0;
    for (const std::string& l : c.says) {
      at = r.output.find("\n" + l + "\n", at);
      EXPECT_NE(at, std::string::npos) << l << "\n" << r.output;
      if (at == std::string::npos) break;
    }
    // Nothing after the end ran: the step after it, a save, the macro's toc.
    EXPECT_FALSE(has(r.output, ">  step 1\n")) << r.output;
    EXPECT_FALSE(has(r.output, "Stopwatch time elapsed")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "after.rst"));
    // The two rows sampled at t = 0 and 2 dt (dt = 0.01 held in single precision), under the header.
    const std::vector<std::string> rows = test::split_lines(dir.read("rows.dat"));
    ASSERT_EQ(rows.size(), 3u) << dir.read("rows.dat");
    EXPECT_EQ(rows[0].substr(0, 25), std::string(24, ' ') + "t");
    EXPECT_EQ(std::stod(rows[1]), 0.0);
    EXPECT_NEAR(std::stod(rows[2]), 2.0 * static_cast<double>(0.01f), 1e-15);
  }
  test::scratch_dir dir("outcome-ends");
  test::write_channel(dir);
  const test::run_result clean = test::run_trelk(dir.path, "init\nsample -x 1 0.25 -b 1 10 -f rows.dat\nstep 2\nexit\n");
  EXPECT_EQ(clean.status, 0) << clean.output;
  EXPECT_FALSE(has(clean.output, "Trelk ends with status")) << clean.output;
  EXPECT_FALSE(has(clean.output, "Error")) << clean.output;
  EXPECT_EQ(test::split_lines(dir.read("rows.dat")).size(), 2u);
}

// A buffered table that cannot be written at the end is said before the outcome line and
// counted as not written by the sample line of its last row: once at the end; with a buffer of
// two rows filled in a loop of three, once when it fills and once at the end, the line named
// with its two times. At a terminal it is said, and the status stays 0.
TEST(RunOutcome, BufferedRowsThatCannotBeWrittenAtTheEndAreCounted) {
  struct flush_case {
    std::string commands, outcome;
  };
  const std::vector<flush_case> cases = {
      {"init\nsample -x 1 0.25 -b 1 10 -f nodir/samples.dat\nstep 3\nexit\n",
       "1 command was not carried out: line 2 \"sample -x 1 0.25 -b 1 10 -f nodir/samples.dat\" (file not written)."},
      {"init\nloop 3\nsample -x 1 0.25 -b 1 2 -f nodir/samples.dat\nendl\n",
       "2 commands were not carried out: line 3 \"sample -x 1 0.25 -b 1 2 -f nodir/samples.dat\" (file not written, 2 "
       "times)."},
  };
  for (const flush_case& c : cases) {
    test::scratch_dir dir("outcome-flush");
    test::write_channel(dir);
    const test::run_result r = test::run_trelk(dir.path, c.commands);
    EXPECT_EQ(r.status, 1) << r.output;
    const std::vector<std::string> lines = test::split_lines(r.output);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end() - 2),
              (std::vector<std::string>{"   Error: could not write the last buffered rows to \"nodir/samples.dat\"",
                                        "     Trelk ends with status 1: " + c.outcome}))
        << r.output;
  }
  test::scratch_dir dir("outcome-flush");
  test::write_channel(dir);
  const test::run_result t = test::run_trelk_at_terminal(
      dir.path, {"init", "sample -x 1 0.25 -b 1 10 -f nodir/samples.dat", "step 3", "exit"}, 120);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_TRUE(has(t.output, "   Error: could not write the last buffered rows to \"nodir/samples.dat\"\n     Current "
                            "memory usage: "))
      << t.output;
  EXPECT_FALSE(has(t.output, "Trelk ends with status")) << t.output;
}

}  // namespace
}  // namespace trelk

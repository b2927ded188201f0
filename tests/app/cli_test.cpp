// The command interpreter: prompt and echo, dispatch, macro files, loops with their copies,
// nested input levels and the end of input.
#include "app/cli.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cli_session.hpp"

namespace trelk {
namespace {

using test::has_line;
using test::lines_of;
using test::run_session;

struct CliTest : ::testing::Test {
  void SetUp() override { test::reset_program_state(); }
  void TearDown() override { test::reset_program_state(); }
};

// Runs in a scratch folder, so that macro files can be written there.
struct CliFolderTest : CliTest {
  test::scratch_dir dir{"cli"};
  std::filesystem::path saved = std::filesystem::current_path();
  void SetUp() override {
    CliTest::SetUp();
    std::filesystem::current_path(dir.path);
  }
  void TearDown() override {
    std::filesystem::current_path(saved);
    CliTest::TearDown();
  }
};

TEST_F(CliTest, PromptEchoAndDispatch) {
  // Of the commands not carried out, each is named with its line where the run ends.
  const auto r = run_session("ADVECT\nendl\nfoo bar\ntrack sample\ndmd 1\n, ,\n");
  EXPECT_EQ(r.status, TRELK_EXIT_FATAL);
  EXPECT_EQ(r.lines, lines_of(R"(   Enter command: >  ADVECT
     Advection term switched off.
   Enter command: >  endl
     Command not recognized: Type "HELP" for assistance.
   Enter command: >  foo bar
     Command not recognized: Type "HELP" for assistance.
   Enter command: >  track sample
     Sample velocity field at particle locations...
     Particle tracking not initialized (use "track seed" or "track load") - no action taken.
   Enter command: >  dmd 1
     Error: Solution not initialized (use "INIT"). "DMD" not initiated...
   Enter command: > 
     Command not recognized: Type "HELP" for assistance.
   Enter command: > 
     Trelk ends with status 1: 5 commands were not carried out: line 2 "endl" (not recognised), line 3 "foo bar" (not recognised), line 4 "track sample" (refused), line 5 "dmd 1" (refused), line 6 "" (not recognised).
     Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
}

TEST_F(CliTest, TokensAreTheReaderItems) {
  // Quotes removed, an empty quoted item an empty token, a parenthesised comment dropped.
  test::run_session("advect 'di v'  ''  x (a comment)\n");
  EXPECT_EQ(command_line.Ntokens, 4);
  EXPECT_EQ(token_text(command_line, 1), "advect");
  EXPECT_EQ(token_text(command_line, 2), "di v");
  EXPECT_EQ(token_text(command_line, 3), "");
  EXPECT_EQ(token_text(command_line, 4), "x");
  EXPECT_EQ(token_text(command_line, 5), "");
  EXPECT_EQ(command_line.text, "advectdi vx");
  EXPECT_EQ(run_settings.advect_form, 2);
  const auto r = run_session("advect '' di\n");
  EXPECT_EQ(r.lines[0], "   Enter command: >  advect di");  // an empty token leaves no trace
}

TEST_F(CliTest, NoEchoFromAKeyboard) {
  isKeyboardInput = true;
  const auto r = run_session("diff\nexit\n");
  EXPECT_EQ(r.lines, lines_of(R"(   Enter command: >      Diffusion substep switched OFF.
   Enter command: >      Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
}

TEST_F(CliTest, ASlipAtTheKeyboardCostsTheLineNotTheRun) {
  // An unclosed quote, also in a loop body being typed, and more than 80 items: the reader's
  // report, the line dropped, the prompt again and the run going on. Piped, the first slip
  // ends the run.
  isKeyboardInput = true;
  std::string many = "tic";
  for (int k = 0; k < 80; ++k) many += " x";
  const std::string script = "tic 'open\nloop 2\ndiff 'a\ndiff\nendl\n" + many + "\ntoc\nexit\n";
  auto r = run_session(script);
  EXPECT_EQ(r.status, TRELK_EXIT_REGULAR);
  EXPECT_EQ(r.lines, lines_of(R"(   Enter command: > 
   ***** Closing quote missing *****
         Input line 1
             tic 'open    
            ^

     Line ignored - please type it again.
   Enter command: > 
   ***** Closing quote missing *****
         Input line 3
             diff 'a    
            ^

     Line ignored - please type it again.
   Enter command: >      Diffusion substep switched OFF.
   Enter command: >      Command not recognized: Type "HELP" for assistance.
   Enter command: > 
   ***** More than 80 items on one line *****
         Input line 6
             tic x x x x x x x x  ...
            ^

     Line ignored - please type it again.
   Enter command: >      Error: Stopwatch not started. Call "TIC" to start the stopwatch before calling "TOC".
   Enter command: >      Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
  EXPECT_FALSE(run_settings.isDiffusion);
  test::reset_program_state();  // piped from here
  r = run_session(script);
  EXPECT_EQ(r.status, TRELK_EXIT_FATAL);
  EXPECT_EQ(std::vector<std::string>(r.lines.end() - 6, r.lines.end()), lines_of(R"(             tic 'open    
            ^

     Trelk ends with status 1: 1 command was not carried out: line 1 "tic 'open" (line not read).
     Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
}

// At the keyboard a line the reader cannot take in a macro file, however deep (a macro called
// by a macro, in the body of a loop there), drops what is left of every level; the place is
// said, and the next typed command runs on the state the lines before it made. A slip typed at
// the prompt costs that line alone.
TEST_F(CliFolderTest, AtTheKeyboardABadLineOfAMacroDropsTheMacroFiles) {
  std::string many = "tic";
  for (int k = 0; k < 80; ++k) many += " x";
  const struct {
    const char* what;
    std::string bad;  // line 3 of inner.mac, in a loop body
    std::string report;
  } slips[] = {
      {"an unclosed quote", "int -u 'x+1", "   ***** Closing quote missing *****"},
      {"more than 80 items", many, "   ***** More than 80 items on one line *****"},
      {"a line of 1001 characters", "tic" + std::string(997, ' ') + "x",
       "   ***** Line of 1001 characters: a line holds at most 1000; end it with \"+++\" and go on in the next (2000 in "
       "all) *****"},
      {"a join beyond 2000", std::string(990, 'a') + "+++\n" + std::string(990, 'b') + "+++\n" + std::string(30, 'c'),
       "   ***** Joined line of 2010 characters: lines joined by \"+++\" hold at most 2000 in all *****"},
  };
  for (const auto& c : slips) {
    SCOPED_TRACE(c.what);
    test::reset_program_state();
    isKeyboardInput = true;
    dir.write("outer.mac", "advect di\nmacro inner.mac\npres\n");
    dir.write("inner.mac", "diff\nloop 2\n" + c.bad + "\nendl\nvismat\n");
    const auto r = run_session("macro outer.mac\ntiming\nexit\n");
    const int at = c.bad.find('\n') == std::string::npos ? 3 : 5;  // the record that fails
    EXPECT_EQ(r.status, TRELK_EXIT_REGULAR);
    const auto report = std::find(r.lines.begin(), r.lines.end(), c.report);
    ASSERT_NE(report, r.lines.end()) << c.report;
    EXPECT_EQ(*(report + 1), "         Input line " + std::to_string(at) + " of inner.mac");
    const auto dropped = std::find(report, r.lines.end(),
                                   "     Line ignored; the macro files and loops it was read from are closed, and "
                                   "commands are read from the keyboard again.");
    ASSERT_NE(dropped, r.lines.end());
    EXPECT_EQ(*(dropped + 1), "   Enter command: >      Timing of time integration switched ON.");
    // The lines before it were carried out; the rest of both files and of the loop never ran.
    EXPECT_EQ(run_settings.advect_form, 2);
    EXPECT_FALSE(run_settings.isDiffusion);
    EXPECT_TRUE(run_settings.isPressure);
    EXPECT_FALSE(has_line(r.lines, "     Diffusion substep switched ON."));
    EXPECT_TRUE(run_settings.isTiming);
  }
  test::reset_program_state();
  isKeyboardInput = true;
  const auto typed = run_session("int -u 'x+1\ntiming\nexit\n");
  EXPECT_TRUE(has_line(typed.lines, "     Line ignored - please type it again.")) << typed.lines.size();
  EXPECT_TRUE(run_settings.isTiming);
}

TEST_F(CliTest, ACommentAgainstAnItemIsWarnedOfAfterTheEcho) {
  // The warning follows the echo, not the open prompt; a loop body line is warned of once, under
  // its first echo, and its copy replays the items without the bracket.
  const auto r = run_session("advect (form)co\nloop 2\nadvect di(vergence)\nendl\nadvect al (ternating)\n");
  EXPECT_EQ(r.lines, lines_of(R"~(   Enter command: >  advect co
     WARNING: the bracket in "(form)co" was read as a comment; a formula with brackets must be quoted.
     Advection term using convective (non-conservative) form.
   Enter command: >  loop 2
 advect di
     WARNING: the bracket in "di(vergence)" was read as a comment; a formula with brackets must be quoted.
     Advection term using divergence form.
   #
   # Input stream level 2, loop iterations remaining: 1
   #
 advect di
     Advection term using divergence form.
   Enter command: >  advect al
     Advection term will alternate between convective and divergence forms each time step.
   Enter command: > 
     Current memory usage: <mem>
     Peak memory usage:    <mem>)~"));
}

TEST_F(CliTest, EndingCommands) {
  for (const char* word : {"exit", "QUIT", "stop"}) {
    const auto r = run_session(std::string(word) + "\ndiff\n");
    EXPECT_EQ(r.status, TRELK_EXIT_REGULAR) << word;
    EXPECT_EQ(r.lines.size(), 3u) << word;  // the command and the memory report; diff never runs
    EXPECT_TRUE(run_settings.isDiffusion);
  }
}

TEST_F(CliTest, LoopCountsRoundToNearest) {
  struct loop_case {
    const char* count;
    int passes;
  };
  const loop_case cases[] = {{"0", 1}, {"-2", 1}, {"1", 1}, {"2.4", 2}, {"2.5", 3}, {"rkv/50", 2}, {"3", 3}};
  for (const loop_case& c : cases) {
    const auto r = run_session(std::string("Loop ") + c.count + "\ndiff\nENDL\n");
    int passes = 0;
    for (const auto& l : r.lines) passes += (l == " diff");
    EXPECT_EQ(passes, c.passes) << c.count;
  }
  const auto r = run_session("loop 3\ntic\nendl\n");
  EXPECT_EQ(r.lines, lines_of(R"(   Enter command: >  loop 3
 tic
     Stopwatch timer has started. Call "TOC" to obtain elapsed time since "TIC" was called.
   #
   # Input stream level 2, loop iterations remaining: 2
   #
 tic
     Stopwatch timer has started. Call "TOC" to obtain elapsed time since "TIC" was called.
   #
   # Input stream level 2, loop iterations remaining: 1
   #
 tic
     Stopwatch timer has started. Call "TOC" to obtain elapsed time since "TIC" was called.
   Enter command: > 
     Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
}

TEST_F(CliTest, LoopUsageAndRefusedCounts) {
  // A wrong token count: the usage line, and the body lines run as ordinary commands.
  auto r = run_session("loop\ndiff\nendl\nloop 3 4\npres\nendl\n");
  EXPECT_EQ(r.lines[1], "     Incorrect number of parameters: Correct usage is \"loop <n>\".");
  EXPECT_EQ(r.lines[3], "     Diffusion substep switched OFF.");
  EXPECT_EQ(r.lines[5], "     Command not recognized: Type \"HELP\" for assistance.");
  EXPECT_EQ(r.lines[7], "     Incorrect number of parameters: Correct usage is \"loop <n>\".");
  // A count that cannot be evaluated refuses the loop: its body is passed over, not run.
  test::reset_program_state();
  r = run_session("loop 1/0\ndiff\nendl\npres\n");
  EXPECT_TRUE(run_settings.isDiffusion);
  EXPECT_FALSE(run_settings.isPressure);
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "     Error: \"1/0\" is not a valid value - \"LOOP\" not actioned."),
            r.lines.end());
  r = run_session("loop 1e300\ndiff\nendl\n");
  EXPECT_EQ(r.lines[1], "     Error: \"1e300\" = 0.1000000E+301 is not an integer in range - \"LOOP\" not actioned.");
  EXPECT_TRUE(run_settings.isDiffusion);
}

TEST_F(CliTest, LoopEndsAtItsPassWhenSteppingStops) {
  // The stopping criterion met during a pass ends every loop at the end of that pass.
  stepping_state.keep_stepping = false;
  const auto r = run_session("loop 3\ndiff\nloop 2\npres\nendl\nendl\n");
  EXPECT_EQ(r.lines, lines_of(R"(   Enter command: >  loop 3
 diff
     Diffusion substep switched OFF.
 loop 2
 pres
     Pressure substep switched OFF.
   Enter command: > 
     Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
}

TEST_F(CliTest, LoopBodyEndsAtAnEndlItem) {
  // A line that ends with ENDL ends the body and is not copied; the next line is outside.
  const auto r = run_session("loop 2\ndiff\npres endl\ntiming\n");
  EXPECT_EQ(r.lines, lines_of(R"(   Enter command: >  loop 2
 diff
     Diffusion substep switched OFF.
   #
   # Input stream level 2, loop iterations remaining: 1
   #
 diff
     Diffusion substep switched ON.
   Enter command: >  timing
     Timing of time integration switched ON.
   Enter command: > 
     Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
  EXPECT_TRUE(run_settings.isPressure);
}

TEST_F(CliTest, EndOfInputInsideALoopBody) {
  // The body copied so far is replayed, then the end of standard input ends the run.
  const auto r = run_session("loop 2\ndiff");
  EXPECT_EQ(r.status, TRELK_EXIT_REGULAR);
  EXPECT_EQ(r.lines.size(), 11u);
  EXPECT_TRUE(run_settings.isDiffusion);  // switched twice
}

TEST_F(CliTest, LoopCopyKeepsItemsWhole) {
  // Items with blanks, commas and apostrophes, and lines far beyond 255 characters, replay
  // exactly as they were read.
  std::string long_line = "freezek";
  for (int k = 0; k < 60; ++k) long_line += " 1+0*" + std::to_string(k);
  // A line joined from two records, longer than one record may be: its copy too.
  std::string joined = "freezek";
  for (int k = 0; k < 60; ++k) joined += " 1+0*" + std::string(20, '0') + std::to_string(k);
  ASSERT_GT(joined.size(), 1500u);
  const auto r = run_session("loop 2\nadvect 'al, co' it's\n" + long_line + "\n" + joined.substr(0, 900) + "+++\n" +
                             joined.substr(900) + "\nendl\n");
  int seen_advect = 0, seen_long = 0, seen_joined = 0;
  for (const auto& l : r.lines) {
    seen_advect += (l == " advect al, co it's");
    seen_long += (l == " " + long_line);
    seen_joined += (l == " " + joined);
  }
  EXPECT_EQ(seen_advect, 2);
  EXPECT_EQ(seen_long, 2);
  EXPECT_EQ(seen_joined, 2);
  EXPECT_TRUE(run_settings.isAdvectAlternating);
  // An item holding both kinds of quote cannot be copied: the loop is refused as a whole.
  test::reset_program_state();
  const auto both = run_session("loop 2\ndiff\nadvect a'b\"c\nendl\npres\n");
  EXPECT_EQ(both.lines[1],
            "     Error: an item of the loop body holds both kinds of quote (' and \") and cannot be copied - \"LOOP\" "
            "not actioned.");
  EXPECT_TRUE(run_settings.isDiffusion);
  EXPECT_FALSE(run_settings.isPressure);
}

TEST_F(CliTest, LoopCopyIgnoresTheUsersLineFormat) {
  // A narrow record width and another continuation mark shape the lines the user types, not
  // the re-quoted copy that is replayed.
  const auto r = run_session("#WIDTH 14\n#CONCAT '\nloop 2\nadvect al,di\nendl\n");
  int replays = 0;
  for (const auto& l : r.lines) replays += (l == " advect al di");
  EXPECT_EQ(replays, 2);
  EXPECT_TRUE(run_settings.isAdvectAlternating);
}

TEST_F(CliFolderTest, MacroFiles) {
  dir.write("setup.mac", "advect di\n# a comment\n\nloop 2\ndiff\nendl\npres\n");
  const auto r = run_session("macro setup.mac\ntiming\n");
  EXPECT_EQ(r.lines, lines_of(R"(   Enter command: >  macro setup.mac
 advect di
     Advection term using divergence form.
 loop 2
 diff
     Diffusion substep switched OFF.
   #
   # Input stream level 3, loop iterations remaining: 1
   #
 diff
     Diffusion substep switched ON.
 pres
     Pressure substep switched OFF.
   Enter command: >  timing
     Timing of time integration switched ON.
   Enter command: > 
     Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
}

TEST_F(CliFolderTest, MacroErrors) {
  // A folder, a device and a pipe are refused as they are named: never read, never waited on.
  std::filesystem::create_directory(dir.path / "adir");
  ASSERT_EQ(::mkfifo((dir.path / "apipe").c_str(), 0600), 0);
  const auto r = run_session("macro\nmacro a b\nmacro nothere.mac\nmacro adir\nmacro /dev/zero\nmacro apipe\n");
  EXPECT_EQ(r.lines, lines_of(R"(   Enter command: >  macro
  Error! No macro filename provided. Usage: "macro macro.ext"
   Enter command: >  macro a b
  Error! To read macro commands from file, use "macro <filename>".
   Enter command: >  macro nothere.mac
  Error! Macro file "nothere.mac" not found. Please try again.
   Enter command: >  macro adir
  Error! Macro file "adir" could not be opened. Please try again.
   Enter command: >  macro /dev/zero
  Error! Macro file "/dev/zero" could not be opened. Please try again.
   Enter command: >  macro apipe
  Error! Macro file "apipe" could not be opened. Please try again.
   Enter command: > 
     Trelk ends with status 1: 6 commands were not carried out: line 1 "macro" (refused), line 2 "macro a b" (refused), line 3 "macro nothere.mac" (file not read), line 4 "macro adir" (file not read), line 5 "macro /dev/zero" (file not read), and 1 more.
     Current memory usage: <mem>
     Peak memory usage:    <mem>)"));
}

TEST_F(CliFolderTest, LongMacroNamesAreNotCut) {
  const std::string name(150, 'm');
  dir.write(name, "diff\n");
  run_session("macro " + name + "\n");
  EXPECT_FALSE(run_settings.isDiffusion);
}

TEST_F(CliFolderTest, AMacroThatCallsItselfStopsAtTheLevelLimit) {
  dir.write("self.mac", "diff\nmacro self.mac\n");
  const auto r = run_session("macro self.mac\npres\n");
  int diffs = 0;
  for (const auto& l : r.lines) diffs += (l == " diff");
  EXPECT_EQ(diffs, MAX_INPUT_LEVELS - 1);  // levels 2..50
  const auto at = std::find(r.lines.begin(), r.lines.end(),
                            "  Error! The limit of 50 nested input levels (macro files and loops) has been reached - "
                            "does a macro file call itself?");
  ASSERT_NE(at, r.lines.end());
  EXPECT_EQ(*(at + 1), "         All macro files and loops are closed; reading commands from standard input again.");
  EXPECT_EQ(*(at + 2), "   Enter command: >  pres");
  // The macro call that found no level left is the one not carried out.
  EXPECT_EQ(r.status, TRELK_EXIT_FATAL);
  EXPECT_EQ(*(r.lines.end() - 3),
            "     Trelk ends with status 1: 1 command was not carried out: line 2 of self.mac \"macro self.mac\" (refused).");
}

TEST_F(CliFolderTest, IncludedFilesStayWithTheirLevel) {
  // A loop and a macro read from an included file: the included file resumes after them, and
  // the line after the #INCLUDE follows the included file.
  dir.write("inc.txt", "loop 2\ntiming\nendl\nmacro m2\nadvect\n");
  dir.write("m2", "pres\n");
  dir.write("main.mac", "#INCLUDE inc.txt\ndiff\n");
  const auto r = run_session("macro main.mac\nvismat\n");
  std::vector<std::string> commands;
  for (const auto& l : r.lines)
    if (l.size() > 1 && l[0] == ' ' && l[1] != ' ') commands.push_back(l);
  EXPECT_EQ(commands, lines_of(" loop 2\n timing\n timing\n macro m2\n pres\n advect\n diff"));
  EXPECT_EQ(r.lines[r.lines.size() - 5], "   Enter command: >  vismat");
}

TEST_F(CliTest, AReaderErrorEndsTheRunAtOnce) {
  const auto r = run_session("diff\nadvect 'di\npres\n");
  EXPECT_EQ(r.status, TRELK_EXIT_FATAL);
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "   ***** Closing quote missing *****"), r.lines.end());
  EXPECT_EQ(r.lines[r.lines.size() - 3],
            "     Trelk ends with status 1: 1 command was not carried out: line 2 \"advect 'di\" (line not read).");
  EXPECT_FALSE(has_line(r.lines, "     Pressure substep switched OFF."));
}

}  // namespace
}  // namespace trelk

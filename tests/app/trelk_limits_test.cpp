// The program where a user's slip or the machine's limits meet it: switches changed after
// init, runs under a memory limit as batch systems set one, and typing slips at a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

bool has(const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; }

int count_of(const std::string& out, const std::string& piece) {
  int n = 0;
  for (std::size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + 1)) ++n;
  return n;
}

const char* const refused_step = "     Error! \"STEP\" command cannot be executed until solution initialized";

// Every physics and model-switch command, one after another on an initialised solution, each
// followed by a step, init and a step: a step either runs or is refused until init, never
// reads what init did not build.
TEST(TrelkLimits, SwitchesChangedAfterInitNeverBreakTheStep) {
  test::scratch_dir dir("limits");
  test::write_channel(dir, true);
  const std::vector<std::string> commands = {
      "mhd -a 1", "mhd -b 1 0 0", "wvel", "axirotate 1", "scalar diff 0.5", "buoyancy -a 1 -c 1 -d 1",
      "coriolis -o 1 -b 1", "elecvtx -a 1 -p 1", "elecvtxgrid -a 1 -p 1 -n 3", "forceflow -b 4 -q 0.1",
      "spreadscalar -r 1", "fixscalar 1", "freeze v", "nonlinear", "onlyw", "onlyw", "znf", "ceiling -u 1",
      "floor -u -1", "fmlf -a 1", "advect di", "advect al", "pbc", "diff", "pres", "pres", "diff", "derivtype 2",
      "gradtype 1", "stopcrit -1", "axi", "wvel", "mhd", "axi"};
  std::string script = "init\n";
  for (const std::string& c : commands) script += c + "\nstep 1\ninit\nstep 1\n";
  const test::run_result r = test::run_trelk(dir.path, script, {.timeout_seconds = 600});
  EXPECT_FALSE(test::has_sanitizer_report(r.output)) << r.output;
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(has(r.output, "report this")) << r.output;
  // Each pair of steps: one ran after the init at least; those after the switches that change
  // what init builds were refused.
  EXPECT_EQ(count_of(r.output, "max change (vel") + count_of(r.output, refused_step),
            2 * static_cast<int>(commands.size()));
  EXPECT_GE(count_of(r.output, "max change (vel"), static_cast<int>(commands.size()));
  const std::size_t mhd = r.output.find(" mhd -a 1\n");
  ASSERT_NE(mhd, std::string::npos);
  EXPECT_LT(r.output.find(refused_step, mhd), r.output.find("max change (vel", mhd));
}

// Under a limit of the address space (ulimit -v): start-up and init that run out of memory
// end with status 1 and their message, the console flushed, and nothing spins. Address
// sanitizer reserves more address space than any such limit allows, so its build skips.
TEST(TrelkLimits, OutOfMemoryEndsTheRunWithItsMessage) {
  if (test::sanitized_build) GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
  test::scratch_dir dir("limits");
  test::write_channel(dir);
  const std::string cfg = dir.read("trelk.cfg");
  struct memory_case {
    const char* what;
    const char* n;
    int limit_kb;
    std::vector<std::string> lines;
  };
  const memory_case cases[] = {
      // The derivative operators of N = 400 need 1.5 GB at start-up.
      {"start-up", "400", 1000000,
       {"   Constructing mapping, derivative and Jacobian matrices...\n\n     ***** ERROR! Out of memory "
        "(std::bad_alloc). *****\n     *****        Trelk terminating. *****\n"}},
      // N = 60 needs some 1 GB at init.
      {"init", "60", 500000,
       {"     Error! Command \"INIT\" failed: std::bad_alloc\n     Trelk terminating: the solver could not be "
        "initialised.\n"}},
      // Not even room for the dense linear algebra's work buffer.
      {"work buffer", "5", 150000,
       {"     ***** ERROR! Not enough memory for the work buffer of the dense linear algebra (160 MB). *****\n"}},
  };
  for (const memory_case& c : cases) {
    dir.write("trelk.cfg", cfg + "gvar_n " + c.n + "\n");
    std::filesystem::remove(dir.path / "x");
    const test::run_result r = test::run_trelk(
        dir.path, "init\nstep 1\nsave -f x\n",
        {.timeout_seconds = 120, .limits = "ulimit -v " + std::to_string(c.limit_kb)});
    EXPECT_FALSE(r.timed_out) << c.what;
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    for (const std::string& l : c.lines) EXPECT_TRUE(has(r.output, l)) << c.what << "\n" << r.output;
    EXPECT_TRUE(has(r.output, "     Peak memory usage:")) << c.what;  // the end of the run was reported
    EXPECT_FALSE(has(r.output, "max change")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "x")) << c.what;
  }
}

// At a terminal one slip costs the line typed, not the flow: an unclosed quote, a line joined
// beyond 2000 columns and more than 80 items each print the reader's report, and the prompt
// returns. The same lines piped end the run at the first.
TEST(TrelkLimits, TypingSlipsAtATerminalAreRefusedLineByLine) {
  test::scratch_dir dir("limits");
  test::write_channel(dir);
  std::string many = "tic";
  for (int k = 0; k < 80; ++k) many += " x";
  const std::string joined = std::string(900, 'a') + "+++\n" + std::string(900, 'b') + "+++\n" + std::string(900, 'c');
  const std::vector<std::string> lines = {"diff 'open", joined, many, "diff", "tic", "toc", "exit"};
  const test::run_result r = test::run_trelk_at_terminal(dir.path, lines, 120);
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(test::has_sanitizer_report(r.output)) << r.output;
  EXPECT_TRUE(has(r.output, "   Detecting input source --> keyboard\n"));
  for (const char* message : {"   ***** Closing quote missing *****\n", "   ***** Input line longer than 2000 characters *****\n",
                              "   ***** More than 80 items on one line *****\n"})
    EXPECT_TRUE(has(r.output, message)) << message << "\n" << r.output;
  EXPECT_EQ(count_of(r.output, "     Line ignored - please type it again.\n"), 3);
  EXPECT_EQ(count_of(r.output, "     Diffusion substep switched OFF.\n"), 1);
  EXPECT_TRUE(has(r.output, "     Stopwatch time elapsed in seconds = "));

  std::string piped;
  for (const std::string& l : lines) piped += l + "\n";
  const test::run_result p = test::run_trelk(dir.path, piped);
  EXPECT_EQ(p.status, 1);
  EXPECT_TRUE(has(p.output, "   ***** Closing quote missing *****\n"));
  EXPECT_FALSE(has(p.output, "Line ignored"));
}

}  // namespace
}  // namespace trelk

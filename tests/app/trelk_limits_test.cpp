// The program where a user's slip or the machine's limits meet it: switches changed after
// init, runs under a memory limit as batch systems set one, and typing slips at a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/msg_passing.hpp"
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
// reads what init did not build. The refused steps are those after the switches that change
// what init builds (mhd's term, the w-velocity, the scalar's diffusion, the coordinates twice),
// and the run names them at its end, with the second wvel, which the rotating frame refuses.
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
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_FALSE(has(r.output, "report this")) << r.output;
  // Each pair of steps: one ran after the init at least; those after the switches that change
  // what init builds were refused.
  EXPECT_EQ(count_of(r.output, "max change (vel") + count_of(r.output, refused_step),
            2 * static_cast<int>(commands.size()));
  EXPECT_GE(count_of(r.output, "max change (vel"), static_cast<int>(commands.size()));
  const std::size_t mhd = r.output.find(" mhd -a 1\n");
  ASSERT_NE(mhd, std::string::npos);
  EXPECT_LT(r.output.find(refused_step, mhd), r.output.find("max change (vel", mhd));
  // The command of index k is at line 4k + 2, the step after it at 4k + 3: mhd -a 1 (0), wvel
  // (2), scalar diff 0.5 (4), axi (30 and 33); the wvel of index 31 (line 126) is refused.
  EXPECT_EQ(count_of(r.output, refused_step), 5);
  EXPECT_TRUE(has(r.output,
                  "\n     Trelk ends with status 1: 6 commands were not carried out: line 3 \"step 1\" "
                  "(refused), line 11 \"step 1\" (refused), line 19 \"step 1\" (refused), line 123 \"step "
                  "1\" (refused), line 126 \"wvel\" (refused), and 1 more.\n     Current memory usage: "))
      << r.output;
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

// An init that runs out of memory at a limit of the address space between 560 and 680 MB (the
// channel example's configuration at N = 9 on 120 x 60 elements, whose init would peak at some
// 1.35 GB) aborted in the end's memory report, which threw again, with status 134 and the log
// cut, at most of these limits. It ends through the one way out: the lines that say why, the
// outcome line naming the tecp that failed before and the init, the memory report, status 1.
TEST(TrelkLimits, AnInitOutOfMemoryEndsTheRunWithItsLog) {
  if (test::sanitized_build) GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
  test::scratch_dir dir("limits_oom");
  dir.write("chan.msh", test::mesh_rect(120, 60, 0.0, 4.0, 0.0, 1.0, {1, 2, 3, 4}));
  dir.write("trelk.cfg", "mesh_file chan.msh\ngvar_n 9\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
                         "btag 4 vel 1 '4*y*(1-y)' 0\nbtag 2 vel 3\nbtag 2 p 1 0\n");
  // Where the limit cuts decides whether the end finds a few kilobytes free: every 20 MB.
  for (int limit_kb = 560000; limit_kb <= 680000; limit_kb += 20000) {
    SCOPED_TRACE(limit_kb);
    const test::run_result r = test::run_trelk(dir.path, "tecp -f nodir/flow.plt\ninit\nstep 1\n",
                                               {.timeout_seconds = 120, .limits = "ulimit -v " + std::to_string(limit_kb)});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0) << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(has(r.output, "terminate called")) << r.output;
    const std::vector<std::string> lines = test::split_lines(r.output);
    ASSERT_GE(lines.size(), 5u) << r.output;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end() - 2),
              (std::vector<std::string>{
                  "     Error! Command \"INIT\" failed: std::bad_alloc",
                  "     Trelk terminating: the solver could not be initialised.",
                  "     Trelk ends with status 1: 2 commands were not carried out: line 1 \"tecp -f nodir/flow.plt\" (file "
                  "not written), line 2 \"init\" (failed)."}))
        << r.output;
    EXPECT_EQ(lines[lines.size() - 2].rfind("     Current memory usage: ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 1].rfind("     Peak memory usage:    ", 0), 0u);
    EXPECT_FALSE(has(r.output, "max change")) << r.output;
  }
}

// Sizes beyond what the machine or the file can take, each refused before anything is asked
// for, with the bound in its line, under a limit of the address space (ulimit -v, 2 GB) that
// any attempt at the allocation would break; the command after each runs on the state as it
// was (the step on the same flow, the 2-D init after a refused fourier) and no file of the
// refused command exists; the run ends with status 1, its last line naming the refused
// command. The channel of 3 x 2 elements at N = 4 has 63 nodes of u and 63 of v; the one of
// 100 x 100 at N = 3, 80400. Memory refusals, which depend on the machine, are checked where
// the machine has less memory than they ask for.
TEST(TrelkLimits, SizesBeyondTheirBoundsAreRefusedBeforeAnythingIsAskedFor) {
  if (test::sanitized_build) GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
  const double memory = static_cast<double>(PHYSICAL_MEMORY_BYTES());
  // The largest K whose BoostConv arrays fit: five vectors of m, two m x K and two K x K
  // matrices and two vectors of K in doubles, and K 4-byte pivots.
  const auto boostconv_bytes = [](double m, double K) { return 8.0 * (5 * m + 2 * m * K + 2 * K * K + 2 * K) + 4.0 * K; };
  const auto most_krylov = [&](double m) {
    double lo = 0.0, hi = m;  // the arrays of lo fit, those of hi do not
    while (hi - lo > 1.0) {
      const double mid = std::floor((lo + hi) / 2.0);
      (boostconv_bytes(m, mid) <= memory ? lo : hi) = mid;
    }
    return static_cast<long long>(lo);
  };
  // A Fourier zone on the channel: 96 nodes and 54 bricks a plane; 10 variables (X, Y, Z, the
  // velocity, p and the vorticity) on the planes in single precision, 8 corners a brick.
  const long long int_planes = std::min(2147483647LL / 96 - 1, 2147483647LL / 8 / 54);
  const double plane_bytes = 4.0 * (10 * 96 + 8 * 54);
  const std::string fourier_refused = " - \"FOURIER\" not actioned.";
  struct size_case {
    const char* what;
    int mesh;  // 0: the small channel, 1: the large one
    std::string commands;
    std::string named;  // the refused command as the last line names it
    std::vector<std::string> says;
    std::string after;   // the line the next command prints
    const char* never;   // a line of the refused command's work
    const char* absent;  // a file the refused command would have written (null: it writes none)
    bool applies = true;
  };
  const std::vector<size_case> cases = {
      {"boostconv -nk 500000", 0, "init\nboostconv -nk 500000\nstep 1\n", "line 2 \"boostconv -nk 500000\"",
       {"     Error: -nk 500000 asks for more Krylov vectors than the 126 values of the flow's state vector, which hold "
        "at most 126 independent ones. \"BOOSTCONV\" not initiated...\n"},
       "max change (vel)", "BoostConv stabilisation algorithm", "boostconv_residual.dat"},
      {"boostconv -nk 30000", 0, "init\nboostconv -nk 30000\nstep 1\n", "line 2 \"boostconv -nk 30000\"",
       {"     Error: -nk 30000 asks for more Krylov vectors than the 126 values"}, "max change (vel)",
       "BoostConv stabilisation algorithm", "boostconv_residual.dat"},
      {"boostconv -nk 80000 on 80400 values", 1, "init\nboostconv -nk 80000\nstep 1\n",
       "line 2 \"boostconv -nk 80000\"",
       {"     Error: -nk 80000 Krylov vectors of 80400 values need about ",
        " MB of memory of this machine; at most " + std::to_string(most_krylov(80400)) + " fit. \"BOOSTCONV\" not "
        "initiated...\n"},
       "max change (vel)", "BoostConv stabilisation algorithm", "boostconv_residual.dat", boostconv_bytes(80400, 80000) > memory},
      {"pod -ooc -qq 2147483647", 0, "init\npod -ooc -qq 2147483647\nstep 1\n", "line 2 \"pod -ooc -qq 2147483647\"",
       {"     Error: \"-qq 2147483647\": the randomised SVD takes at most 100 power iterations (each reads the "
        "snapshots twice; 1 to 3 suffice in practice). \"POD\" not initiated...\n"},
       "max change (vel)", "POD proper orthogonal decomposition", "pod_data.dat"},
      {"fourier -span 1e-160", 0, "fourier -k 2 -span 1e-160\ninit\nstep 1\n", "line 1 \"fourier -k 2 -span 1e-160\"",
       {"     Error: the span is too short for this mesh: ", fourier_refused}, "max change (vel)",
       "Spectral element-Fourier 3D computation", nullptr},
      {"fourier -mode 1e300", 0, "fourier -k 2 -mode 1e300\ninit\nstep 1\n", "line 1 \"fourier -k 2 -mode 1e300\"",
       {"     Error: the span is too short for this mesh: ", fourier_refused}, "max change (vel)",
       "Spectral element-Fourier 3D computation", nullptr},
      {"tecp -n 2147483647 in a Fourier run", 0, "fourier -k 2\ninit\ntecp -n 2147483647\nstep 1\n",
       "line 3 \"tecp -n 2147483647\"",
       {"     Error! A zone of 2147483647 planes has too many nodes for a Tecplot file, which counts them in 4-byte "
        "integers: at most " + std::to_string(int_planes) + " planes on this mesh. No Tecplot file created.\n"},
       "max change", "Creating Tecplot data file", "tec_out.plt"},
      {"tecp at the most planes in a Fourier run", 0,
       "fourier -k 2\ninit\ntecp -n " + std::to_string(int_planes) + "\nstep 1\n",
       "line 3 \"tecp -n " + std::to_string(int_planes) + "\"",
       {"     Error! A zone of " + std::to_string(int_planes) + " planes needs about ",
        " MB of memory of this machine: at most " +
            std::to_string(static_cast<long long>(std::floor(memory / plane_bytes)) - 1) +
            " planes fit. No Tecplot file created.\n"},
       "max change", "Creating Tecplot data file", "tec_out.plt", plane_bytes * static_cast<double>(int_planes + 1) > memory},
  };
  test::scratch_dir small("limits_sizes"), large("limits_sizes_large");
  const std::string cfg = "gvar_rkv 1\ngvar_dt 0.25\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 2 vel 4\nbtag 4 vel 4\n"
                          "btag 2 p 4\nbtag 4 p 4\ngvar_forcing_fu 2\n";
  small.write("m.msh", test::mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4}));
  small.write("trelk.cfg", "mesh_file m.msh\ngvar_n 4\n" + cfg);
  large.write("m.msh", test::mesh_rect(100, 100, 0, 3, 0, 1, {1, 2, 3, 4}));
  large.write("trelk.cfg", "mesh_file m.msh\ngvar_n 3\n" + cfg);
  for (const size_case& c : cases) {
    if (!c.applies) {
      std::printf("     %s: this machine has the memory it asks for; not checked\n", c.what);
      continue;
    }
    const test::scratch_dir& dir = c.mesh == 0 ? small : large;
    const test::run_result r = test::run_trelk(dir.path, c.commands, {.timeout_seconds = 120, .limits = "ulimit -v 2000000"});
    EXPECT_FALSE(r.timed_out) << c.what;
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    EXPECT_TRUE(has(r.output, "\n     Trelk ends with status 1: 1 command was not carried out: " + c.named +
                                  " (refused).\n     Current memory usage: "))
        << c.what << "\n" << r.output;
    std::size_t at = 0;
    for (const std::string& l : c.says) {
      at = r.output.find(l, at);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << l << "\n" << r.output;
      if (at == std::string::npos) break;
      at += l.size();
    }
    EXPECT_FALSE(has(r.output, "bad_alloc")) << c.what;
    EXPECT_FALSE(has(r.output, c.never)) << c.what;
    const std::size_t step = r.output.find("Enter command: >  step 1");
    ASSERT_NE(step, std::string::npos) << c.what;
    EXPECT_NE(r.output.find(c.after, step), std::string::npos) << c.what << "\n" << r.output.substr(step);
    if (c.absent != nullptr) {
      EXPECT_FALSE(std::filesystem::exists(dir.path / c.absent)) << c.what;
    }
  }
}

// At a terminal one slip costs the line typed, not the flow: an unclosed quote, a line joined
// beyond 2000 columns, more than 80 items and a line longer than 1000 columns (never cut to
// the "diff" it begins with) each print the reader's report, and the prompt returns. The same
// lines piped end the run at the first.
TEST(TrelkLimits, TypingSlipsAtATerminalAreRefusedLineByLine) {
  test::scratch_dir dir("limits");
  test::write_channel(dir);
  std::string many = "tic";
  for (int k = 0; k < 80; ++k) many += " x";
  const std::string joined = std::string(900, 'a') + "+++\n" + std::string(900, 'b') + "+++\n" + std::string(900, 'c');
  const std::string too_wide = "diff" + std::string(1200, ' ') + "x";
  const std::vector<std::string> lines = {"diff 'open", joined, many, too_wide, "diff", "tic", "toc", "exit"};
  const test::run_result r = test::run_trelk_at_terminal(dir.path, lines, 120);
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(test::has_sanitizer_report(r.output)) << r.output;
  EXPECT_TRUE(has(r.output, "   Detecting input source --> keyboard\n"));
  for (const char* message :
       {"   ***** Closing quote missing *****\n",
        "   ***** Joined line of 2700 characters: lines joined by \"+++\" hold at most 2000 in all *****\n",
        "   ***** More than 80 items on one line *****\n",
        "   ***** Line of 1205 characters: a line holds at most 1000; end it with \"+++\" and go on in the "
        "next (2000 in all) *****\n"})
    EXPECT_TRUE(has(r.output, message)) << message << "\n" << r.output;
  EXPECT_EQ(count_of(r.output, "     Line ignored - please type it again.\n"), 4);
  EXPECT_EQ(count_of(r.output, "     Diffusion substep switched OFF.\n"), 1);
  EXPECT_FALSE(has(r.output, "     Diffusion substep switched ON.\n"));
  EXPECT_TRUE(has(r.output, "     Stopwatch time elapsed in seconds = "));

  std::string piped;
  for (const std::string& l : lines) piped += l + "\n";
  const test::run_result p = test::run_trelk(dir.path, piped);
  EXPECT_EQ(p.status, 1);
  EXPECT_TRUE(has(p.output, "   ***** Closing quote missing *****\n"));
  EXPECT_FALSE(has(p.output, "Line ignored"));
}

// At a terminal a line the reader cannot take in a macro file (an unclosed quote, 1001
// characters, lines joined beyond 2000, a continuation mark at the file's end) drops the rest of
// the macro, says which line of which file, and the prompt returns with the run and its flow:
// the macro's first step ran (t = dt), its last never did, the typed step and save after it
// run (t = 2 dt, after.rst), and the run ends with status 0.
TEST(TrelkLimits, AtATerminalABadLineOfAMacroDropsTheMacroNotTheRun) {
  const struct {
    const char* what;
    std::string bad;
    int line;  // the record the report names
    std::string report;
  } cases[] = {
      {"an unclosed quote", "int -u 'x+1", 2, "   ***** Closing quote missing *****"},
      {"1001 characters", "int -u 1" + std::string(992, ' ') + "1", 2,
       "   ***** Line of 1001 characters: a line holds at most 1000; end it with \"+++\" and go on in the next (2000 in "
       "all) *****"},
      {"a join beyond 2000", "int -u " + std::string(980, '1') + "+++\n" + std::string(990, '2') + "+++\n" + std::string(50, '3'),
       4, "   ***** Joined line of 2027 characters: lines joined by \"+++\" hold at most 2000 in all *****"},
      {"a continuation mark at the end", "int -u 1 +++", 2, "   ***** Unexpected end of data file *****"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::scratch_dir dir("limits_macro");
    test::write_channel(dir);
    const bool at_end = std::string(c.what) == "a continuation mark at the end";
    dir.write("quote.macro", "step 1\n" + c.bad + "\n" + (at_end ? "" : "step 1\n"));
    const test::run_result r =
        test::run_trelk_at_terminal(dir.path, {"init", "macro quote.macro", "step 1", "save -f after.rst", "exit"}, 120);
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\n" + c.report + "\n         Input line " + std::to_string(c.line) + " of quote.macro\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\n     Line ignored; the macro files and loops it was read from are closed, and commands "
                              "are read from the keyboard again.\n"))
        << r.output;
    // Steps of dt = 0.01 held in single precision.
    EXPECT_TRUE(has(r.output, "\n   t = 0.999999977648258E-02, max change")) << r.output;
    EXPECT_TRUE(has(r.output, "\n   t = 0.199999995529652E-01, max change")) << r.output;
    EXPECT_EQ(count_of(r.output, "\n   t = "), 2) << r.output;
    EXPECT_FALSE(has(r.output, "integral =")) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir.path / "after.rst")) << r.output;
    EXPECT_FALSE(has(r.output, "Trelk ends with status")) << r.output;
  }
}

// A line longer than 1000 columns was cut there, and what was left still parsed: "int -u
// 0+0+...+0+1" of 1500 columns gave 0 for 2. Piped or from a file it ends the run with the
// reason, with nothing written and nothing after it carried out; joined from two lines by the
// continuation mark it gives 2, the area of the channel, and the next command runs.
TEST(TrelkLimits, ALineLongerThanOneRecordEndsAPipedRunUncut) {
  test::scratch_dir dir("limits");
  test::write_channel(dir);
  std::string sum;
  for (int k = 0; k < 746; ++k) sum += "0+";
  sum += "1";
  for (const bool as_file : {false, true}) {
    const test::run_result r = test::run_trelk(dir.path, "init\nint -u " + sum + "\nint -u 4\n", as_file);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output,
                    "   ***** Line of 1500 characters: a line holds at most 1000; end it with \"+++\" and go on in "
                    "the next (2000 in all) *****\n         Input line 2\n             int -u 0+0+0+0+0+0+0 ...\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "integral =")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "integral.dat"));
  }
  const test::run_result j = test::run_trelk(
      dir.path, "init\nint -u " + sum.substr(0, 900) + "+++\n" + sum.substr(900) + "\nint -u 4\n");
  EXPECT_EQ(j.status, 0) << j.output;
  std::vector<double> integrals;
  for (const std::string& line : test::split_lines(j.output)) {
    const std::size_t at = line.find("integral = ");
    if (at != std::string::npos) integrals.push_back(std::stod(line.substr(at + 11)));
  }
  ASSERT_EQ(integrals.size(), 2u) << j.output;
  EXPECT_NEAR(integrals[0], 2.0, 1e-12);
  EXPECT_NEAR(integrals[1], 8.0, 1e-12);
}

}  // namespace
}  // namespace trelk

// The process layer: distribution, collectives of one process, memory report, progress bar.
#include "base/msg_passing.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/outbuf.hpp"
#include "base/run_outcome.hpp"
#include "support/allocation_count.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

TEST(ProcessLayer, DistributionAndCollectivesOfOneProcess) {
  std::int32_t n = 0, f = 0, l = 0, c = 0;
  VMPI_INDICES_FOR_DISTRIB_OVER_PROCS(0, 9, n, f, l, c);
  EXPECT_EQ(std::vector<int>({n, f, l, c}), std::vector<int>({10, 0, 9, 10}));
  VMPI_INDICES_FOR_DISTRIB_OVER_PROCS(5, 4, n, f, l, c);  // empty range
  EXPECT_EQ(std::vector<int>({n, f, l, c}), std::vector<int>({0, 5, 4, 0}));
  // Four processes: counts 3, 3, 2, 2.
  process_info.Nprocs = 4;
  const int expect[4][2] = {{0, 2}, {3, 5}, {6, 7}, {8, 9}};
  for (int r = 0; r < 4; ++r) {
    process_info.rank = r;
    VMPI_INDICES_FOR_DISTRIB_OVER_PROCS(0, 9, n, f, l, c);
    EXPECT_EQ(f, expect[r][0]);
    EXPECT_EQ(l, expect[r][1]);
  }
  process_info = process_info_t{};

  std::vector<std::int32_t> a = {7, 8, 9};
  VMPI_ALLGATHER_INT(42, a);
  EXPECT_EQ(a, (std::vector<std::int32_t>{42, 8, 9}));
  double x = -0.0;
  VMPI_ALLREDUCE_DBLE_MAX(x);
  EXPECT_TRUE(std::signbit(x));
}

// On one process a broadcast, a sum over the processes and an exchange between them leave the
// data bit for bit as they were (a signed zero, a NaN's payload, the text beyond n); the error
// handler of the message-passing library only warns, and closing the library says nothing.
TEST(ProcessLayer, BroadcastsSumsAndExchangesOfOneProcessKeepTheData) {
  const double nan = std::bit_cast<double>(std::uint64_t{0x7ff80000deadbeef});
  std::int32_t i = -7;
  double x = -0.0, s = nan;
  std::vector<double> v = {1.5, -0.0, nan}, w = v;
  std::string text = "abc def";
  VMPI_BCAST_INT(i, 0);
  VMPI_BCAST_DBLE(x, 0);
  VMPI_BCAST_DBLE_VECT(v, 0);
  VMPI_BCAST_CHAR_VECT(text, 3, 0);
  VMPI_ALLREDUCE_DBLE_SUM(s);
  VMPI_SEND_RECV_DBLE_VECT(w, 0, 0);
  EXPECT_EQ(i, -7);
  EXPECT_TRUE(std::signbit(x) && x == 0.0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(s), std::uint64_t{0x7ff80000deadbeef});
  EXPECT_EQ(text, "abc def");
  ASSERT_EQ(v.size(), 3u);
  ASSERT_EQ(w.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v[k]), std::bit_cast<std::uint64_t>(k == 2 ? nan : k == 1 ? -0.0 : 1.5));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(w[k]), std::bit_cast<std::uint64_t>(v[k]));
  }
  test::stdout_capture cap;
  VMPI_STOP();
  VMPI_DISPLAY_ERROR(-42);
  EXPECT_EQ(cap.take(),
            "     ***** WARNING: MPI error routine with code = -42 called in a non-MPI compilation of Trelk! *****\n");
}

TEST(ProcessLayer, MemoryReport) {
  EXPECT_EQ(format_mem_kb(1023), "1023 KB");
  EXPECT_EQ(format_mem_kb(1024), "1.000 MB");
  EXPECT_EQ(format_mem_kb(1048575), "1023.999 MB");
  EXPECT_EQ(format_mem_kb(1048576), "1.000 GB");
  EXPECT_EQ(format_mem_kb(-99999), "-99999 KB");
  std::int32_t cur = 0, peak = 0;
  EXTRACT_MEM_KB(cur, peak);
  EXPECT_GT(cur, 0);
  EXPECT_GE(peak, cur);
  test::stdout_capture cap;
  try {
    KILL_TRELK(TRELK_EXIT_REGULAR);
  } catch (const trelk_stopped& s) {
    EXPECT_EQ(s.status, 0);
  }
  const auto lines = test::split_lines(cap.take());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 27), "     Current memory usage: ");
  EXPECT_EQ(lines[1].substr(0, 27), "     Peak memory usage:    ");
}

// The one way out, as it ends each kind of run: the rows still buffered go to their tables
// first (one whose folder is missing is said and counted as the sample line's), then the
// outcome line of a file or pipe run, with the status of that end (a regular end with commands
// not carried out has the fatal status, a signal's stays), then the memory report. At the
// keyboard no outcome line, and the status as given.
TEST(ProcessLayer, TheEndWritesTheRowsThenTheOutcomeLineThenTheMemoryReport) {
  struct end_case {
    int given, status;
    bool keyboard;
  };
  const end_case cases[] = {{TRELK_EXIT_REGULAR, 1, false}, {TRELK_EXIT_FATAL, 1, false}, {128 + SIGTERM, 143, false},
                            {128 + SIGINT, 130, false},     {TRELK_EXIT_REGULAR, 0, true}};
  const bool keyboard = isKeyboardInput;
  for (const end_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.given) + (c.keyboard ? " at the keyboard" : ""));
    test::scratch_dir dir("the_end");
    const std::string rows = (dir.path / "rows.dat").string();
    outbuf_store = outbuf_store_t{};
    run_outcome = run_outcome_t{};
    isKeyboardInput = c.keyboard;
    bool full = false;
    BEGIN_COMMAND("line 2", "sample -f rows.dat -b 1 10");
    OUTBUF_ADD_RECORD(1, 10, std::vector<double>{0.5, 1.5}, full, rows, "header");
    END_COMMAND();
    BEGIN_COMMAND("line 3", "stpe");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::not_recognised);
    END_COMMAND();
    BEGIN_COMMAND("line 4", "sample -f nodir/s.dat -b 2 10");
    OUTBUF_ADD_RECORD(2, 10, std::vector<double>{2.5}, full, "nodir/s.dat", "header");
    END_COMMAND();
    test::stdout_capture cap;
    int status = -1;
    try {
      KILL_TRELK(c.given);
    } catch (const trelk_stopped& s) {
      status = s.status;
    }
    const std::vector<std::string> lines = test::split_lines(cap.take());
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(lines.size(), c.keyboard ? 3u : 4u);
    EXPECT_EQ(lines[0], "   Error: could not write the last buffered rows to \"nodir/s.dat\"");
    if (!c.keyboard) {
      EXPECT_EQ(lines[1], "     Trelk ends with status " + std::to_string(c.status) +
                              ": 2 commands were not carried out: line 3 \"stpe\" (not recognised), line 4 \"sample -f "
                              "nodir/s.dat -b 2 10\" (file not written).");
    }
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 27), "     Current memory usage: ");
    EXPECT_EQ(lines[lines.size() - 1].substr(0, 27), "     Peak memory usage:    ");
    EXPECT_EQ(test::split_lines(dir.read("rows.dat")).size(), 2u);
    EXPECT_EQ(run_outcome.Nnot_carried_out, 2);
  }
  outbuf_store = outbuf_store_t{};
  run_outcome = run_outcome_t{};
  isKeyboardInput = keyboard;
}

// The memory report ends every run, one whose memory has run out too: it asks the heap for
// nothing.
TEST(ProcessLayer, TheMemoryReportAllocatesNothing) {
  test::stdout_capture cap;
  GET_MEM();  // the console's buffers exist before the count
  const long before = test::allocation_count;
  GET_MEM();
  const long during = test::allocation_count - before;
  const std::vector<std::string> lines = test::split_lines(cap.take());
  EXPECT_EQ(during, 0);
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& l : {lines[2], lines[3]}) {
    const std::size_t unit = l.rfind(' ');
    ASSERT_NE(unit, std::string::npos) << l;
    EXPECT_TRUE(l.substr(unit) == " MB" || l.substr(unit) == " GB" || l.substr(unit) == " KB") << l;
  }
}

// A stopped analysis says why and that it stopped; from a file or pipe the run then ends as
// failed, at the keyboard the command loop gets the prompt back.
TEST(ProcessLayer, StoppedAnalysisEndsTheRunOnlyWhenInputIsNotTheKeyboard) {
  const bool keyboard = isKeyboardInput;
  for (const bool at_keyboard : {true, false}) {
    isKeyboardInput = at_keyboard;
    test::stdout_capture cap;
    int status = -1;
    bool back_to_prompt = false;
    try {
      STOP_ANALYSIS("lsa", "     Error! Unable to save state");
    } catch (const analysis_stopped&) {
      back_to_prompt = true;
    } catch (const trelk_stopped& s) {
      status = s.status;
    }
    const auto lines = test::split_lines(cap.take());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "     Error! Unable to save state");
    EXPECT_EQ(lines[1], "     LSA stopped before its end; no result was written.");
    EXPECT_EQ(back_to_prompt, at_keyboard);
    EXPECT_EQ(status, at_keyboard ? -1 : TRELK_EXIT_FATAL);
  }
  isKeyboardInput = keyboard;
}

TEST(ProcessLayer, ProgressBarDrawsOnlyWhenACellFills) {
  isScreenOutput = true;
  test::stdout_capture cap;
  PROGRESS_BAR(1, 1, "step");
  for (int s = 1; s <= 3; ++s) PROGRESS_BAR(s, 3, "step");
  int drawn80 = 0;
  const std::string before = cap.take();
  test::stdout_capture cap80;
  for (int s = 1; s <= 80; ++s) PROGRESS_BAR(s, 80, "block");
  const std::string out80 = cap80.take();
  for (char ch : out80) drawn80 += (ch == '\r');
  isScreenOutput = false;
  test::stdout_capture quiet;
  PROGRESS_BAR(1, 1, "step");
  EXPECT_EQ(quiet.take(), "");

  EXPECT_EQ(before,
            "\r     1 step  [" + std::string(40, '-') + "]  100%\n"
            "\r     3 steps  [" + std::string(13, '-') + std::string(27, ' ') + "]   33%"
            "\r     3 steps  [" + std::string(26, '-') + std::string(14, ' ') + "]   66%"
            "\r     3 steps  [" + std::string(40, '-') + "]  100%\n");
  EXPECT_EQ(drawn80, 40);
}

// How the child of a stop-signal case spends its time once the signals are installed.
enum class child_work { safe_points, no_safe_point, waiting_for_input };

struct stopped_child {
  int status = -1;  // exit status, -1 when it did not exit
  std::string output;
};

// A child process with standard output on a pipe: installs the stop signals (grace 1 s),
// prints a line without flushing, then works; the parent sends sig once it is ready.
stopped_child signal_child(child_work work, int sig, bool sigint_ignored = false) {
  int out[2] = {-1, -1}, ready[2] = {-1, -1}, input[2] = {-1, -1};
  if (::pipe(out) != 0 || ::pipe(ready) != 0 || ::pipe(input) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(input[0], STDIN_FILENO);
    ::close(out[0]);
    ::close(ready[0]);
    ::close(input[1]);
    process_control.mode = stop_mode::exit_process;
    std::signal(SIGINT, sigint_ignored ? SIG_IGN : SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    INSTALL_STOP_SIGNALS(1);
    std::fputs("     printed before the signal\n", stdout);
    if (work == child_work::waiting_for_input) std::fflush(stdout);
    // The wait begins before the parent is told to signal: a signal before it is honoured as
    // at a safe point, with the memory report, which is another case.
    if (work == child_work::waiting_for_input) BEGIN_INPUT_WAIT();
    const char go = 'g';
    if (::write(ready[1], &go, 1) != 1) ::_exit(90);
    if (work == child_work::waiting_for_input) {
      // As the command loop waits: the signal ends the wait as the end of input would, and
      // the run then ends at its safe point.
      char c = 0;
      while (::read(STDIN_FILENO, &c, 1) > 0) {
      }
      END_INPUT_WAIT();
      STOP_IF_SIGNALLED();
      ::_exit(91);
    }
    for (;;) {
      if (work == child_work::safe_points)
        STOP_IF_SIGNALLED();
      else
        ::sched_yield();
    }
  }
  ::close(out[1]);
  ::close(ready[1]);
  ::close(input[0]);
  char go = 0;
  stopped_child r;
  if (::read(ready[0], &go, 1) == 1) {
    if (sigint_ignored) ::kill(pid, SIGINT);
    ::kill(pid, sig);
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  ::close(out[0]);
  ::close(ready[0]);
  ::close(input[1]);
  return r;
}

// SIGTERM and SIGINT end the run at its next safe point with what it printed written out,
// the stop line and the memory report, and the status 128 + the signal; while waiting for
// input (the writer of standard input still there) at once, the same way; without a safe
// point after the grace time, saying that output may be lost (the unflushed line is). A
// SIGINT ignored from the start stays ignored.
TEST(ProcessLayer, StopSignalsEndTheRunWithItsOutput) {
  struct stop_case {
    child_work work;
    int sig;
    std::string head;  // the output up to the memory report (or all of it)
    bool memory_report;
    bool sigint_ignored = false;  // SIGINT ignored before, and sent before sig
  };
  const std::string before = "     printed before the signal\n";
  const std::vector<stop_case> cases = {
      {child_work::safe_points, SIGTERM, before + "\n     Trelk terminating: stopped by signal SIGTERM.\n", true},
      {child_work::safe_points, SIGINT, before + "\n     Trelk terminating: stopped by signal SIGINT.\n", true},
      {child_work::waiting_for_input, SIGTERM, before + "\n     Trelk terminating: stopped by signal SIGTERM.\n", true},
      {child_work::no_safe_point, SIGTERM,
       "\n     Trelk terminating: stopped by signal SIGTERM (output not yet written is lost).\n", false},
      {child_work::safe_points, SIGTERM, before + "\n     Trelk terminating: stopped by signal SIGTERM.\n", true, true},
  };
  for (const stop_case& c : cases) {
    const stopped_child r = signal_child(c.work, c.sig, c.sigint_ignored);
    const std::string what = std::to_string(static_cast<int>(c.work)) + " " + std::to_string(c.sig);
    EXPECT_EQ(r.status, 128 + c.sig) << what << "\n" << r.output;
    EXPECT_EQ(r.output.substr(0, c.head.size()), c.head) << what;
    const std::vector<std::string> rest = test::split_lines(r.output.substr(std::min(c.head.size(), r.output.size())));
    if (c.memory_report) {
      ASSERT_EQ(rest.size(), 2u) << what << "\n" << r.output;
      EXPECT_EQ(rest[0].substr(0, 27), "     Current memory usage: ");
      EXPECT_EQ(rest[1].substr(0, 27), "     Peak memory usage:    ");
    } else {
      EXPECT_TRUE(rest.empty()) << what << "\n" << r.output;
    }
  }
}

}  // namespace
}  // namespace trelk

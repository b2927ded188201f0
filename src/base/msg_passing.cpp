#include "base/msg_passing.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/outbuf.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"

namespace trelk {

process_info_t process_info;
process_control_t process_control;
bool isScreenOutput = false;
bool isKeyboardInput = true;

namespace {

[[noreturn]] void end_process(int status) {
  flush_console();
  if (process_control.mode == stop_mode::throw_for_tests) throw trelk_stopped{status};
  std::exit(status);
}

// Reads one "Vm...:   123 kB" line of /proc/self/status.
bool read_status_kb(std::string_view line, std::string_view key, std::int64_t& kb) {
  if (line.substr(0, key.size()) != key) return false;
  std::size_t i = key.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const auto r = std::from_chars(line.data() + i, line.data() + line.size(), kb);
  return r.ec == std::errc{} && r.ptr != line.data() + i;
}

// A memory figure as the report writes it ("1023 KB", "1.000 MB", "2.500 GB"), made without
// the heap; returns its length.
std::size_t mem_figure(std::int32_t kb, std::span<char, 32> out) {
  const auto fixed = [&](float scaled, const char* unit) {
    auto r = std::to_chars(out.data(), out.data() + 24, static_cast<double>(scaled), std::chars_format::fixed, 3);
    if (r.ec != std::errc{}) return std::size_t{0};
    for (const char* u = unit; *u != '\0'; ++u) *r.ptr++ = *u;
    return static_cast<std::size_t>(r.ptr - out.data());
  };
  if (kb >= 1048576) return fixed(static_cast<float>(kb) * (1.0f / 1048576.0f), " GB");
  if (kb >= 1024) return fixed(static_cast<float>(kb) * (1.0f / 1024.0f), " MB");
  auto r = std::to_chars(out.data(), out.data() + 24, kb);
  for (const char* u = " KB"; *u != '\0'; ++u) *r.ptr++ = *u;
  return static_cast<std::size_t>(r.ptr - out.data());
}

// Memory held back for the end of the run (see HOLD_END_RESERVE).
constexpr std::size_t END_RESERVE_BYTES = std::size_t{4} << 20;
std::unique_ptr<char[]> end_reserve;

bool ending = false;  // KILL_TRELK is on its way out

// Everything the end writes before the process ends: the rows still buffered, the outcome
// line (after every other line but the memory report, which closes every run) and the memory
// report. With the memory run out as well: a step that throws is replaced by a line of fixed
// text. Returns the status of the end.
int write_the_end(int status) noexcept {
  // A fatal stop inside a command leaves that command undone, and the outcome line names it
  // (one that counted itself before the stop is not counted again).
  if (status == TRELK_EXIT_FATAL && run_outcome.in_command) {
    try {
      COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    } catch (...) {
      run_outcome.Nnot_carried_out += 1;
    }
  }
  try {
    OUTBUF_FLUSH_PENDING();
  } catch (...) {
    // Not even the line of a failed table could be made: the loss still counts.
    say("   Error: could not write the last buffered rows.");
    run_outcome.Nnot_carried_out += 1;
  }
  if (run_outcome.Nnot_carried_out > 0 && !isKeyboardInput) {
    // A regular end that left commands undone is no success for a script; the status of a
    // signal says what ended the run, and stays.
    if (status == TRELK_EXIT_REGULAR) status = TRELK_EXIT_FATAL;
    if (process_info.rank == 0) {
      try {
        say(RUN_OUTCOME_LINE(status));
      } catch (...) {
        char line[160];
        const int n = std::snprintf(line, sizeof line, "     Trelk ends with status %d: %lld commands were not carried out.",
                                    status, static_cast<long long>(run_outcome.Nnot_carried_out));
        if (n > 0) say(std::string_view(line, std::min(static_cast<std::size_t>(n), sizeof line - 1)));
      }
    }
  }
  // The libraries in use keep no buffers that outlive the process, so their release is the
  // process's own end.
  GET_MEM();
  return status;
}

}  // namespace

void HOLD_END_RESERVE() noexcept {
  if (end_reserve != nullptr) return;
  try {
    end_reserve = std::make_unique_for_overwrite<char[]>(END_RESERVE_BYTES);
  } catch (const std::bad_alloc&) {
    // The end runs without it; its lines may then fall back to fixed text.
  }
}

void RELEASE_END_RESERVE() noexcept { end_reserve.reset(); }

void KILL_TRELK(int status) {
  // A fatal stop on the way out (in a write of the last rows) ends the run at once.
  if (ending) end_process(status);
  ending = true;
  RELEASE_END_RESERVE();
  status = write_the_end(status);
  ending = false;
  end_process(status);
}

void STOP_ANALYSIS(std::string_view word, const std::string& why, bool some_written) {
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  if (process_info.rank == 0) {
    if (!why.empty()) say(why);
    say("     " + UCASE(word) + " stopped before its end; " +
        (some_written ? "not every result was written." : "no result was written."));
  }
  if (!isKeyboardInput) KILL_TRELK(TRELK_EXIT_FATAL);
  throw analysis_stopped{};
}

namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t waiting_for_input = 0;
unsigned stop_grace = STOP_SIGNAL_GRACE_SECONDS;
int empty_input = -1;  // /dev/null, opened before any signal can come

const char* signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

// Writes the stop line with write(2) alone, as a signal handler may.
void write_stop_line(int sig, bool output_lost) {
  char line[160];
  std::size_t n = 0;
  const auto put = [&](const char* text) {
    for (; *text != '\0' && n < sizeof line; ++text) line[n++] = *text;
  };
  put("\n     Trelk terminating: stopped by signal ");
  put(signal_name(sig));
  put(output_lost ? " (output not yet written is lost).\n" : ".\n");
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(STDOUT_FILENO, line + done, n - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
}

extern "C" void on_stop_signal(int sig) {
  const int saved_errno = errno;
  if (stop_signal != 0) {
    // A second signal insists.
    write_stop_line(sig, waiting_for_input == 0);
    ::_exit(128 + sig);
  }
  stop_signal = sig;
  // A wait for input is given its end at once: the read of standard input, restarted after
  // the handler or yet to come, finds the empty device in its place, and the command loop
  // ends the run at its safe point, as after a time step.
  if (waiting_for_input != 0 && empty_input >= 0) ::dup2(empty_input, STDIN_FILENO);
  ::alarm(stop_grace);
  errno = saved_errno;
}

extern "C" void on_grace_alarm(int) {
  const int sig = stop_signal != 0 ? static_cast<int>(stop_signal) : SIGTERM;
  write_stop_line(sig, true);
  ::_exit(128 + sig);
}

void install(int sig, void (*handler)(int)) {
  // A signal ignored from the start (a job started in the background) stays ignored.
  struct sigaction was {};
  if (sig != SIGALRM && ::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) return;
  struct sigaction a {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  // Interrupted reads and writes go on: the run ends at its next safe point.
  a.sa_flags = SA_RESTART;
  ::sigaction(sig, &a, nullptr);
}

}  // namespace

void INSTALL_STOP_SIGNALS(unsigned grace_seconds) {
  stop_signal = 0;
  waiting_for_input = 0;
  if (empty_input < 0) empty_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  stop_grace = grace_seconds > 0 ? grace_seconds : 1;
  install(SIGALRM, on_grace_alarm);
  install(SIGTERM, on_stop_signal);
  install(SIGINT, on_stop_signal);
}

void STOP_IF_SIGNALLED() {
  const int sig = stop_signal;
  if (sig == 0) return;
  ::alarm(0);
  if (process_info.rank == 0) {
    // In pieces: nothing on the way out asks the heap, which may be what ran out.
    say("");
    say_part("     Trelk terminating: stopped by signal ");
    say_part(signal_name(sig));
    say(".");
  }
  KILL_TRELK(128 + sig);
}

void BEGIN_INPUT_WAIT() {
  waiting_for_input = 1;
  // A signal that came while output was still being made is honoured before the wait.
  if (stop_signal != 0) {
    waiting_for_input = 0;
    STOP_IF_SIGNALLED();
  }
}

void END_INPUT_WAIT() { waiting_for_input = 0; }

void EXTRACT_MEM_KB(std::int32_t& current_kb, std::int32_t& peak_kb) {
  current_kb = -99999;
  peak_kb = -99999;
  // Read without the heap: the memory report ends every run, one whose memory ran out too.
  char text[8192];
  std::size_t n = 0;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (n < sizeof text) {
      const ssize_t got = ::read(fd, text + n, sizeof text - n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      n += static_cast<std::size_t>(got);
    }
    ::close(fd);
  }
  const std::string_view status(text, n);
  std::int64_t rss = -1, hwm = -1;
  for (std::size_t at = 0; at < status.size();) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string_view line = status.substr(at, end - at);
    std::int64_t v = 0;
    if (read_status_kb(line, "VmRSS:", v)) rss = v;
    if (read_status_kb(line, "VmHWM:", v)) hwm = v;
    at = end + 1;
  }
  if (rss < 0 || hwm < 0) {
    say("   Error!   GET_MEM() failure in Linux \"/proc/self/status\" query.");
    return;
  }
  current_kb = static_cast<std::int32_t>(rss);
  peak_kb = static_cast<std::int32_t>(hwm);
}

std::int64_t PHYSICAL_MEMORY_BYTES() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::int64_t>(pages) * static_cast<std::int64_t>(page);
}

bool FITS_IN_MEMORY(double bytes, std::string& why) {
  const double memory = static_cast<double>(PHYSICAL_MEMORY_BYTES());
  if (!(memory > 0.0) || bytes <= memory) return true;
  why = "about " + trim(NUM_TO_STR_NO_TRAILING_ZEROES(std::ceil(bytes / 1048576.0), 15)) + " MB, more than the " +
        trim(NUM_TO_STR_NO_TRAILING_ZEROES(std::floor(memory / 1048576.0), 15)) + " MB of memory of this machine";
  return false;
}

std::string format_mem_kb(std::int32_t kb) {
  std::array<char, 32> text{};
  return std::string(text.data(), mem_figure(kb, text));
}

void GET_MEM() {
  std::int32_t current = 0, peak = 0;
  EXTRACT_MEM_KB(current, peak);
  std::array<char, 32> current_text{}, peak_text{};
  const int nc = static_cast<int>(mem_figure(current, current_text));
  const int np = static_cast<int>(mem_figure(peak, peak_text));
  // Formatted without the heap, as the last lines of a run whose memory ran out.
  char line[96];
  const auto say_line = [&](int n) {
    if (n > 0) say(std::string_view(line, std::min(static_cast<std::size_t>(n), sizeof line - 1)));
  };
  if (process_info.Nprocs < 2) {
    say_line(std::snprintf(line, sizeof line, "     Current memory usage: %.*s", nc, current_text.data()));
    say_line(std::snprintf(line, sizeof line, "     Peak memory usage:    %.*s", np, peak_text.data()));
    return;
  }
  say("     Memory usage per process:");
  say("       Rank |     Current |        Peak");
  say("       --------------------------------");
  say_line(std::snprintf(line, sizeof line, "%11d | %11.*s | %11.*s", static_cast<int>(process_info.rank), nc,
                         current_text.data(), np, peak_text.data()));
}

double GET_TIME_SECOND() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

void PROGRESS_BAR(std::int32_t step, std::int32_t total, std::string_view label) {
  if (!isScreenOutput || process_info.Nprocs >= 2 || total < 1) return;
  const std::int32_t cells = 40 * step / total;
  const std::int32_t previous_cells = (40 * step - 40) / total;
  if (cells <= previous_cells) return;
  const std::int32_t shown = cells < 0 ? 0 : (cells > 40 ? 40 : cells);
  std::string line = "\r     " + fmt_i(total) + " " + trim_trailing(label) + (total >= 2 ? "s" : "") + "  [";
  line += std::string(static_cast<std::size_t>(shown), '-');
  line += std::string(static_cast<std::size_t>(40 - shown), ' ');
  line += "]  " + fmt_i(static_cast<std::int64_t>(100.0 * step / total), 3) + "%";
  say_part(line);
  flush_console();
  if (cells == 40) say("");
}

void INITIALISE_MPI() {}

void INITIALISE_OPENMP() {
  process_info.Nthreads = 1;
  blas_set_single_thread();
}

void VMPI_INDICES_FOR_DISTRIB_OVER_PROCS(std::int32_t first, std::int32_t last, std::int32_t& n_total,
                                         std::int32_t& my_first, std::int32_t& my_last,
                                         std::int32_t& my_count) {
  const std::int32_t P = process_info.Nprocs, r = process_info.rank;
  n_total = last - first + 1;
  const double q = static_cast<double>(n_total) / P;
  const auto base = static_cast<std::int32_t>(std::floor(q));
  const auto extra = static_cast<std::int32_t>(std::lround((q - base) * P));
  my_count = base + (r < extra ? 1 : 0);
  my_first = first;
  for (std::int32_t i = 0; i < r; ++i) my_first += base + (i < extra ? 1 : 0);
  my_last = my_first + my_count - 1;
}

void VMPI_SYNCH() {}
void VMPI_STOP() {}
void VMPI_REDUCE_SUM_DBLE_VECT(std::span<double>, std::int32_t) {}
void VMPI_ALLREDUCE_INT_SUM(std::int32_t&) {}
void VMPI_ALLREDUCE_DBLE_MAX(double&) {}
void VMPI_ALLREDUCE_DBLE_SUM(double&) {}
void VMPI_ALLREDUCE_LOGICAL_OR(bool&) {}
void VMPI_ALLREDUCE_LOGICAL_AND(bool&) {}
void VMPI_ALLGATHER_INT(std::int32_t i, std::span<std::int32_t> a) {
  if (!a.empty()) a[0] = i;
}
void VMPI_BCAST_INT(std::int32_t&, std::int32_t) {}
void VMPI_BCAST_DBLE(double&, std::int32_t) {}
void VMPI_BCAST_DBLE_VECT(std::span<double>, std::int32_t) {}
void VMPI_BCAST_CHAR_VECT(std::string&, std::int32_t, std::int32_t) {}
void VMPI_SEND_RECV_DBLE_VECT(std::span<double>, std::int32_t, std::int32_t) {}
void VMPI_SEND_RECV_DBLECMPLX_VECT(std::span<std::complex<double>>, std::int32_t, std::int32_t) {}

void VMPI_DISPLAY_ERROR(std::int32_t code) {
  say("     ***** WARNING: MPI error routine with code = " + fmt_i(code) +
      " called in a non-MPI compilation of Trelk! *****");
}

}  // namespace trelk

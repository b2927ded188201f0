// The process layer: the message-passing operations of a single process, the one way out
// of the run with its memory report, the stop signals, the seconds timer and the progress bar.
#pragma once
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trelk {

struct process_info_t {
  std::int32_t Nprocs = 1;
  std::int32_t rank = 0;
  std::int32_t Nthreads = 1;
};
extern process_info_t process_info;

// How KILL_TRELK ends the run. Tests switch to throwing, so a fatal path can be exercised
// many times in one process.
enum class stop_mode { exit_process, throw_for_tests };
struct process_control_t {
  stop_mode mode = stop_mode::exit_process;
};
extern process_control_t process_control;

// Thrown instead of ending the process when process_control.mode is throw_for_tests.
struct trelk_stopped {
  int status = 0;
};

constexpr int TRELK_EXIT_REGULAR = 0;  // exit, quit, stop, end of input, finished analyses
constexpr int TRELK_EXIT_FATAL = 1;    // every fatal error


// The one way out of the run, for every end: the regular one (exit, quit, stop, the end of
// input, a finished analysis), a fatal error, the line reader's stop, a stop signal, memory
// run out and an analysis that stopped. It writes the rows still buffered for their tables
// (a table that cannot be written is said and counted); in a run from a file or pipe with
// commands not carried out (run_outcome) it names them in the outcome line, after every other
// line but the memory report, and a regular end then has the fatal status, so that a script
// can tell; the status of a signal (128 + its number) stays. Then the memory report, standard
// output flushed, and the process ends with that status. Nothing on the way throws (the
// memory held back by HOLD_END_RESERVE is given up first). Never returns.
[[noreturn]] void KILL_TRELK(int status = TRELK_EXIT_FATAL);

// Memory held back for the end of the run, taken at start-up: KILL_TRELK gives it up first,
// and so does a command whose memory ran out, before it says so, so that their lines and the
// last rows are written even then. Taken again when it has been given up and the run goes
// on; without room for it the run goes on without.
void HOLD_END_RESERVE() noexcept;
void RELEASE_END_RESERVE() noexcept;

// Thrown by an analysis that cannot go on once it has said why; the command loop takes it as
// the end of that command.
struct analysis_stopped {};
// Ends an analysis that cannot go on (a refused integration, a file it cannot write or must
// refuse): why, when given, then one line that the analysis named by word stopped with no
// result (or, with some_written, without all of its results). A run reading commands from a
// file or pipe then ends with the fatal status, since what follows would act on a result that
// was never made; at the keyboard the prompt returns.
[[noreturn]] void STOP_ANALYSIS(std::string_view word, const std::string& why = {}, bool some_written = false);

// SIGTERM and SIGINT in a run reading commands from a file or pipe: the handler only notes
// the signal; the run ends at the next safe point (STOP_IF_SIGNALLED, after every time step and
// between commands) through KILL_TRELK, with everything printed so far written, the line
// "Trelk terminating: stopped by signal ...", and the status 128 + the signal's number, which a
// shell reports for a program ended by that signal. A run waiting for its next line of standard
// input is given the end of its input, and ends so at once. A second signal, or a run that
// reaches no safe point within grace_seconds (a long solve), ends at once from the handler,
// with the line written directly and output not yet written lost. A signal ignored when trelk
// started stays ignored.
constexpr unsigned STOP_SIGNAL_GRACE_SECONDS = 10;
void INSTALL_STOP_SIGNALS(unsigned grace_seconds = STOP_SIGNAL_GRACE_SECONDS);
// Ends the run as above when a stop signal has arrived; returns at once otherwise.
void STOP_IF_SIGNALLED();
// Brackets the wait for the next line of standard input; after it the caller calls
// STOP_IF_SIGNALLED before it takes the line, or the end of input, as read.
void BEGIN_INPUT_WAIT();
void END_INPUT_WAIT();

void GET_MEM();
// The physical memory of the machine in bytes; 0 when it cannot be told.
std::int64_t PHYSICAL_MEMORY_BYTES();
// Whether bytes fit into the memory of this machine (true where it cannot be told); when they
// do not, why holds "about X MB, more than the Y MB of memory of this machine" for the
// refusal, which is made before anything is asked for.
bool FITS_IN_MEMORY(double bytes, std::string& why);
void EXTRACT_MEM_KB(std::int32_t& current_kb, std::int32_t& peak_kb);
std::string format_mem_kb(std::int32_t kb);  // "1.000 MB", stripped
double GET_TIME_SECOND();
void PROGRESS_BAR(std::int32_t step, std::int32_t total, std::string_view label);
void INITIALISE_MPI();
void INITIALISE_OPENMP();

// Whether standard output is a screen; set once at start-up (false until then).
extern bool isScreenOutput;
extern bool isKeyboardInput;

void VMPI_INDICES_FOR_DISTRIB_OVER_PROCS(std::int32_t first, std::int32_t last, std::int32_t& n_total,
                                         std::int32_t& my_first, std::int32_t& my_last,
                                         std::int32_t& my_count);
void VMPI_SYNCH();
void VMPI_STOP();
void VMPI_REDUCE_SUM_DBLE_VECT(std::span<double> v, std::int32_t root);
void VMPI_ALLREDUCE_INT_SUM(std::int32_t& i);
void VMPI_ALLREDUCE_DBLE_MAX(double& x);
void VMPI_ALLREDUCE_DBLE_SUM(double& x);
void VMPI_ALLREDUCE_LOGICAL_OR(bool& l);
void VMPI_ALLREDUCE_LOGICAL_AND(bool& l);
void VMPI_ALLGATHER_INT(std::int32_t i, std::span<std::int32_t> a);
void VMPI_BCAST_INT(std::int32_t& i, std::int32_t root);
void VMPI_BCAST_DBLE(double& x, std::int32_t root);
void VMPI_BCAST_DBLE_VECT(std::span<double> v, std::int32_t root);
void VMPI_BCAST_CHAR_VECT(std::string& text, std::int32_t n, std::int32_t root);
void VMPI_SEND_RECV_DBLE_VECT(std::span<double> v, std::int32_t source, std::int32_t dest);
void VMPI_SEND_RECV_DBLECMPLX_VECT(std::span<std::complex<double>> v, std::int32_t source, std::int32_t dest);
void VMPI_DISPLAY_ERROR(std::int32_t code);

}  // namespace trelk

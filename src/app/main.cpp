/*
 * Starts the program and hands control to the command interpreter, which does not return. On the
 * way it sets the floating-point mode, initialises message passing and threads, and reports the
 * machine. It also classifies descriptors 0 and 1 into the shared flags isKeyboardInput and
 * isScreenOutput, which have to be set before the stop signals are installed and the first command
 * is read. Errors that escape to the top level are printed and end the run with the fatal exit
 * code.
 */
#include "app/main.hpp"

#include <sys/stat.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <xmmintrin.h>
#endif

#include "app/cli.hpp"
#include "app/startup.hpp"
#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "fourier/sef_setup.hpp"
#include "mesh/mesh.hpp"

namespace trelk {

namespace {

enum class stream_kind { none, unknown, disk, character, pipe, other };

// Classifies an open descriptor by its file mode; a failing fstat, as on a closed descriptor,
// gives none. Every character device counts as character, so /dev/null is classed like a terminal.
// Sockets are grouped with pipes.
stream_kind kind_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return stream_kind::none;
  if (S_ISCHR(st.st_mode)) return stream_kind::character;
  if (S_ISREG(st.st_mode)) return stream_kind::disk;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return stream_kind::pipe;
  return stream_kind::other;
}

void banner() {
  say("       _____         _ _");
  say("      |_   _| _ ___ | | | __");
  say("        | || '_/ -_)| | |/ /");
  say("        |_||_| \\___||_|_|\\_\\    incompressible flows by spectral elements");
  say("");
#if defined(__clang__)
  say("   Compiled with Clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
      std::to_string(__clang_patchlevel__) + " on " + __DATE__);
#elif defined(__GNUC__)
  say("   Compiled with GNU C++ " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
      std::to_string(__GNUC_PATCHLEVEL__) + " on " + __DATE__);
#else
  say(std::string("   Compiled on ") + __DATE__);
#endif
#ifdef TRELK_BUILD_DATE
  const std::string date = TRELK_BUILD_DATE;
#else
  const std::string date = __DATE__;
#endif
  // A build date defined as blanks drops this line instead of printing an empty label.
  if (!trim(date).empty()) say("   Trelk build date: " + date);
  say("");
}

}  // namespace

void set_flush_to_zero() {
#if defined(__x86_64__) || defined(__i386__)
  // Bit 0x8000 of MXCSR flushes denormal results to zero and bit 0x0040 reads denormal operands as
  // zero. The OR keeps the rounding mode and exception masks as they were. The register belongs to
  // the calling thread, and on other processors the function does nothing.
  _mm_setcsr(_mm_getcsr() | 0x8000u | 0x0040u);
#endif
}

// With print false only the messages are dropped; both flags are still set, so ranks that stay
// silent get them too.
void DETECT_INPUT_OUTPUT_SOURCES(bool print) {
  isScreenOutput = false;
  const auto out_line = [&](const char* s) {
    if (print) say(s);
  };
  switch (kind_of(1)) {
    case stream_kind::none:
      out_line("   Warning: Failed to acquire the standard output descriptor (please report this to the developer).");
      break;
    case stream_kind::unknown:
      out_line("   Detecting output destination --> unknown (or failure in fstat() function)");
      break;
    case stream_kind::disk:
      out_line("   Detecting output destination --> disk file");
      break;
    case stream_kind::character:
      out_line("   Detecting output destination --> screen");
      isScreenOutput = true;
      break;
    case stream_kind::pipe:
      out_line("   Detecting output destination --> file / pipe");
      break;
    case stream_kind::other:
      out_line("   Warning: Internal output type not recognised (please report this to the developer).");
      break;
  }
  // Keyboard is the default, and just a disk file or a pipe clears it. An input that cannot be
  // classified is therefore treated as interactive: MAIN installs no stop signals for it.
  isKeyboardInput = true;
  switch (kind_of(0)) {
    case stream_kind::none:
      out_line("   Warning: Failed to acquire the standard input descriptor (please report this to the developer).");
      break;
    case stream_kind::unknown:
      out_line("   Detecting input destination --> unknown (or failure in fstat() function)");
      break;
    case stream_kind::disk:
      out_line("   Detecting input  destination --> disk file");
      isKeyboardInput = false;
      break;
    case stream_kind::character:
      out_line("   Detecting input source --> keyboard");
      break;
    case stream_kind::pipe:
      out_line("   Detecting input destination --> file / pipe");
      isKeyboardInput = false;
      break;
    case stream_kind::other:
      out_line("   Warning: Internal input type not recognised (please report this to the developer).");
      break;
  }
}

// Returns the four registers with their bit patterns unchanged, so a set top bit makes a value
// negative. On processors other than x86 all four come back as 0.
void CPUID_SUBLEAF(std::int32_t leaf, std::int32_t subleaf, std::int32_t& eax, std::int32_t& ebx, std::int32_t& ecx,
                   std::int32_t& edx) {
  unsigned a = 0, b = 0, c = 0, d = 0;
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(static_cast<unsigned>(leaf), static_cast<unsigned>(subleaf), a, b, c, d);
#endif
  eax = static_cast<std::int32_t>(a);
  ebx = static_cast<std::int32_t>(b);
  ecx = static_cast<std::int32_t>(c);
  edx = static_cast<std::int32_t>(d);
}

void CPUID_LEAF(std::int32_t leaf, std::int32_t& eax, std::int32_t& ebx, std::int32_t& ecx, std::int32_t& edx) {
  CPUID_SUBLEAF(leaf, 0, eax, ebx, ecx, edx);
}

// Appends the name of each feature whose bit is set. For example, ecx1 = 0x10000001 has bits 28
// and 0 set and adds " SSE3 AVX", in table order. With no bit set the label stands alone.
std::string instruction_set_line(std::uint32_t edx1, std::uint32_t ecx1, std::uint32_t ebx7) {
  struct feature {
    const char* name;
    std::uint32_t word;
    int bit;
  };
  // The SSE and AVX bits come from leaf 1 (EDX and ECX), those of AVX2 and AVX-512F from EBX of
  // leaf 7, subleaf 0.
  const feature table[] = {{"SSE", edx1, 25},   {"SSE2", edx1, 26},   {"SSE3", ecx1, 0},
                           {"SSSE3", ecx1, 9},  {"SSE4.1", ecx1, 19}, {"SSE4.2", ecx1, 20},
                           {"AVX", ecx1, 28},   {"AVX2", ebx7, 5},    {"AVX-512F", ebx7, 16}};
  std::string line = "   Detected instruction sets:";
  for (const auto& f : table)
    if ((f.word >> f.bit) & 1u) line += std::string(" ") + f.name;
  return line;
}

void CHECK_CPUID() {
#if defined(__x86_64__) || defined(__i386__)
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  CPUID_LEAF(0, a, b, c, d);
  // Twelve characters of vendor name and a terminating zero, which the initialiser supplies.
  char vendor[13] = {};
  // Leaf 0 spreads the name over EBX, EDX and ECX in that order; copying in register order would
  // scramble it.
  MOVE_CHARS(b, vendor);
  MOVE_CHARS(d, vendor + 4);
  MOVE_CHARS(c, vendor + 8);
  std::int32_t edx1 = 0, ecx1 = 0, ebx7 = 0;
  CPUID_LEAF(1, a, b, ecx1, edx1);
  CPUID_SUBLEAF(7, 0, a, ebx7, c, d);
  say("   Detected CPU: " + trim_trailing(vendor));
  say(instruction_set_line(static_cast<std::uint32_t>(edx1), static_cast<std::uint32_t>(ecx1),
                           static_cast<std::uint32_t>(ebx7)));
#endif
}

void VMPI_DISPLAY_PROCESSORS() {
  const process_info_t& p = process_info;
  say("   Message Passing Interface processors:");
  // Ranks count from 0 but the text counts from 1: rank 0 of 4 prints "Process ID 0 (1 of 4)".
  say("     Process ID " + fmt_i(p.rank) + " (" + fmt_i(p.rank + 1) + " of " + fmt_i(p.Nprocs) +
      ") is active with " + fmt_i(p.Nthreads) + " thread" + (p.Nthreads != 1 ? "s" : "") + "!");
  // The library thread counts are printed by rank 0 alone.
  if (p.rank != 0) return;
  // The libraries of this build run in the one thread of the process.
  const std::string id = "     Process ID " + fmt_i(p.rank);
  say("   OpenBLAS, SuiteSparse and FFTW threading:");
  say(id + ": Maximum threads         = " + fmt_i(blas_thread_count()));
  say(id + ": BLAS routine threads    = " + fmt_i(blas_thread_count()));
  say(id + ": Sparse solver threads   = 1");
  say(id + ": FFT routines threads    = 1");
  say(id + ": Vector math threads     = 1");
  say(id + ": Other function threads  = 1");
}

namespace {

// Callers rely on this not returning: MAIN goes straight on after the check of the work buffer.
[[noreturn]] void fatal(std::string_view line) {
  say("");
  say(line);
  say("     *****        Trelk terminating. *****");
  say("");
  KILL_TRELK(TRELK_EXIT_FATAL);
}

}  // namespace

void MAIN() {
  // Outside the commands (whose own failures end only the command) a failure to allocate is
  // fatal, and what was printed up to it still reaches the console.
  try {
    // Comes first, so that memory is already held back if any later step runs out.
    HOLD_END_RESERVE();
    set_flush_to_zero();
    INITIALISE_MPI();
    INITIALISE_OPENMP();
    // The rank is read only after INITIALISE_MPI, and rank 0 alone prints the banner and the
    // detection messages.
    if (process_info.rank == 0) banner();
    DETECT_INPUT_OUTPUT_SOURCES(process_info.rank == 0);
    // A run from a file or pipe stopped by a signal keeps its log; at the keyboard the
    // signals keep their usual effect.
    if (!isKeyboardInput) INSTALL_STOP_SIGNALS();
    CHECK_CPUID();
    VMPI_DISPLAY_PROCESSORS();
    // Checked before any command is read, so a shortage here ends the run before work has begun.
    if (!blas_reserve_work_buffer())
      fatal("     ***** ERROR! Not enough memory for the work buffer of the dense linear algebra (" +
            fmt_i(static_cast<std::int64_t>(BLAS_WORK_BUFFER_ROOM_MB)) + " MB). *****");
    INSTALL_FOURIER_HOOKS();
    GET_CFG_INFO();
    READ_COMMANDS();
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler must stand before the general
    // one, which would otherwise catch it and build its message with the reserve still held.
    RELEASE_END_RESERVE();  // room for the lines that say why
    fatal("     ***** ERROR! Out of memory (std::bad_alloc). *****");
  } catch (const std::exception& e) {
    fatal(std::string("     ***** ERROR! ") + e.what() + " *****");
  }
}

}  // namespace trelk

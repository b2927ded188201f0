#include "app/cli.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "expr/user_vars.hpp"
#include "numerics/fft.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

namespace {

input_reader_t& R = input_reader;

// The line reader keeps one stack of #INCLUDE files. Each input level owns its own: while a
// deeper level is read, the includes of the levels below wait here, so that a macro or loop
// started from an included file reads its own lines and the included file resumes after it.
struct reader_includes {
  std::int32_t depth = 0;
  std::istream* current = nullptr;
  std::array<std::istream*, READER_MAX_INCLUDES + 1> unit{};
  std::array<std::unique_ptr<std::ifstream>, READER_MAX_INCLUDES + 1> file;
  std::array<std::string, READER_MAX_INCLUDES + 1> name;
  std::array<std::int64_t, READER_MAX_INCLUDES + 1> count{};  // entry 0 stays the reader's
};

// Exchanges the reader's include stack with s.
void swap_includes(reader_includes& s) {
  std::swap(R.include_depth, s.depth);
  std::swap(R.current_unit, s.current);
  for (std::size_t d = 0; d <= static_cast<std::size_t>(READER_MAX_INCLUDES); ++d) {
    std::swap(R.include_unit[d], s.unit[d]);
    std::swap(R.include_file[d], s.file[d]);
    std::swap(R.include_name[d], s.name[d]);
    if (d > 0) std::swap(R.line_count[d], s.count[d]);
  }
}

struct input_level {
  std::istream* unit = nullptr;
  std::unique_ptr<std::istream> owned;  // a macro file or a loop copy; level 1 owns nothing
  std::int32_t loops_remaining = 1;     // passes still to read from the start; 1: read once
  bool is_loop_copy = false;
  reader_includes waiting;              // this level's includes while a deeper level is read
  std::int64_t records = 0;             // read from unit so far (the reader counts while it reads)
  std::string name;                     // a macro file's; empty for standard input
  std::vector<std::string> line_where;  // a loop copy: where each of its lines stands in the input
  // A loop copy: the reader's warnings of each body line, said once, after its first echo.
  std::vector<std::vector<std::string>> line_warnings;
};

struct input_streams_t {
  std::array<input_level, MAX_INPUT_LEVELS + 1> unit;  // levels 1..50
  std::int32_t level = 1;
};
input_streams_t input_streams;

input_level& current_level() { return input_streams.unit[static_cast<std::size_t>(input_streams.level)]; }

// A loop copy holds whole logical lines of re-quoted items: it is read with the full line
// width and without joining, whatever the directives of the user's files have set.
bool read_level_line(input_level& lv) {
  // Each level numbers its own records; the reader's count of its outermost file is the level's.
  struct level_records {
    input_level& lv;
    explicit level_records(input_level& l) : lv(l) { std::swap(R.line_count[0], lv.records); }
    ~level_records() { std::swap(R.line_count[0], lv.records); }
  } counted(lv);
  R.unit_name = lv.name;  // the reader's stop names the macro file
  if (!lv.is_loop_copy) return VMPI_READ_LINE(*lv.unit);
  struct restore_reader_format {
    std::int32_t width = R.width, concat_len = R.concat_len;
    std::string concat = R.concat;
    ~restore_reader_format() {
      R.width = width;
      R.concat_len = concat_len;
      R.concat = concat;
    }
  } saved;
  R.width = READER_MAX_COLUMNS;
  R.concat_len = 0;
  return VMPI_READ_LINE(*lv.unit);
}

// Reads the next line of lv; a line of standard input is waited for as such, so that a stop
// signal in the wait ends the run here, at its safe point, rather than as the end of input.
bool read_line_of(input_level& lv) {
  const bool from_standard_input = (&lv == &input_streams.unit[1]);
  struct input_wait {
    bool on;
    explicit input_wait(bool at) : on(at) {
      if (on) BEGIN_INPUT_WAIT();
    }
    ~input_wait() {
      if (on) END_INPUT_WAIT();
    }
  };
  bool ended = false;
  {
    const input_wait wait(from_standard_input);
    ended = read_level_line(lv);
  }
  if (from_standard_input) STOP_IF_SIGNALLED();
  return ended;
}

// Where the line just read from lv stands in the input: "line 4" of standard input, "line 2
// of run.macro" of a macro or an included file; a loop's line where its body stands.
std::string where_of_line(const input_level& lv) {
  if (lv.is_loop_copy && R.include_depth == 0) {
    const std::int64_t k = R.line_number - 1;
    return k >= 0 && k < static_cast<std::int64_t>(lv.line_where.size()) ? lv.line_where[static_cast<std::size_t>(k)]
                                                                           : "line " + fmt_i(R.line_number) + " of a loop";
  }
  return READER_PLACE(R.line_number);
}

// The warnings a loop copy holds for the line just read from it go to the reader's, to be said
// after that line's echo; once said they are gone, so later passes replay the line silently.
void take_held_warnings(input_level& lv) {
  if (!lv.is_loop_copy || R.line_number < 1 || R.line_number > static_cast<std::int64_t>(lv.line_warnings.size()))
    return;
  std::vector<std::string>& held = lv.line_warnings[static_cast<std::size_t>(R.line_number - 1)];
  R.warnings.insert(R.warnings.end(), held.begin(), held.end());
  held.clear();
}

void push_level(std::unique_ptr<std::istream> stream, bool is_loop_copy, std::int32_t loops,
                std::string name = {}, std::vector<std::string> line_where = {},
                std::vector<std::vector<std::string>> line_warnings = {}) {
  current_level().waiting = reader_includes{};
  swap_includes(current_level().waiting);  // the new level starts without includes
  input_streams.level += 1;
  input_level& lv = current_level();
  lv.unit = stream.get();
  lv.owned = std::move(stream);
  lv.loops_remaining = loops;
  lv.is_loop_copy = is_loop_copy;
  lv.name = std::move(name);
  lv.line_where = std::move(line_where);
  lv.line_warnings = std::move(line_warnings);
}

void close_level() {
  {
    reader_includes closing;  // anything the level left open goes with it
    swap_includes(closing);
  }
  current_level() = input_level{};
  input_streams.level -= 1;
  swap_includes(current_level().waiting);
}

void reset_levels(std::istream& standard_input) {
  while (input_streams.level > 1) close_level();
  R.keyboard = isKeyboardInput ? &standard_input : nullptr;
  R.hold_warnings = true;  // a line's warnings follow its echo, not the open prompt
  input_streams.unit[1] = input_level{};
  input_streams.unit[1].unit = &standard_input;
  for (auto& lv : input_streams.unit) lv.loops_remaining = 1;
  input_streams.level = 1;
}

// A macro that calls itself, or loops nested too deep, would need a level beyond the table:
// all nested levels are given up and commands come from standard input again.
bool level_available() {
  if (input_streams.level < MAX_INPUT_LEVELS) return true;
  say("");
  say("  Error! The limit of " + fmt_i(MAX_INPUT_LEVELS) +
      " nested input levels (macro files and loops) has been reached - does a macro file call itself?");
  say("         All macro files and loops are closed; reading commands from standard input again.");
  while (input_streams.level > 1) close_level();
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  return false;
}

void do_macro(const command_line_t& cl) {
  if (cl.Ntokens == 1) {
    say(" ");
    say("  Error! No macro filename provided. Usage: \"macro macro.ext\"");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (cl.Ntokens >= 3) {
    say(" ");
    say("  Error! To read macro commands from file, use \"macro <filename>\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const std::string name(token_text(cl, 2));
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) {
    say("  Error! Macro file \"" + trim_trailing(name) + "\" not found. Please try again.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  std::unique_ptr<std::istream> file = OPEN_INPUT_FILE(name);
  if (file == nullptr) {
    say("  Error! Macro file \"" + trim_trailing(name) + "\" could not be opened. Please try again.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  if (!level_available()) return;
  push_level(std::move(file), false, 1, trim_trailing(name));
}

bool is_endl(const std::string& item) { return UCASE(item) == "ENDL"; }

void do_loop(const command_line_t& cl) {
  if (cl.Ntokens != 2) {
    say("     Incorrect number of parameters: Correct usage is \"loop <n>\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!level_available()) return;
  std::int32_t count = 1;
  bool refused = !arg_int(cl, 2, count);

  // The body, up to the matching ENDL, goes into a scratch copy with every item quoted, so
  // that an item holding blanks or commas reads back as one token.
  auto copy = std::make_unique<std::stringstream>();
  input_level& source = current_level();
  std::int32_t depth = 1;
  std::string item, first_item, last_item;
  std::vector<std::string> line_where;
  std::vector<std::vector<std::string>> line_warnings;
  bool both_quotes = false, too_long = false;
  for (;;) {
    const bool end_of_data = read_line_of(source);
    if (!end_of_data) take_held_warnings(source);  // a body line of an outer loop's copy
    const std::int32_t nitems = end_of_data ? 0 : R.Nitems;
    std::string line;
    bool ends_body = false;
    for (std::int32_t j = 1; j <= nitems; ++j) {
      VMPI_READA(item);
      if (j == 1) first_item = item;
      if (j == 1 && UCASE(item) == "LOOP") depth += 1;
      last_item = item;
      if (j == 1 && is_endl(item) && depth == 1) {
        ends_body = true;
        break;
      }
      const std::string t = trim(item);
      char quote = '\'';
      if (t.find('\'') != std::string::npos) {
        if (t.find('"') != std::string::npos) both_quotes = true;
        quote = '"';
      }
      line = trim_trailing(line) + " " + quote + t + quote;
    }
    if (ends_body || (is_endl(last_item) && depth == 1)) break;
    if (!line.empty()) {
      if (line.size() > static_cast<std::size_t>(READER_MAX_COLUMNS)) too_long = true;
      *copy << line << '\n';
      line_where.push_back(where_of_line(source));
      // The copy holds the items without the bracket: its warning waits for the line's echo.
      line_warnings.push_back(std::exchange(R.warnings, {}));
    }
    SAY_READER_WARNINGS();  // of a line that is not copied
    // An inner body ends at a line that begins or ends with ENDL, as its own copy will.
    if (depth >= 2 && nitems >= 1 && (is_endl(first_item) || is_endl(last_item))) depth -= 1;
    if (end_of_data) break;
  }
  if (both_quotes) {
    say("     Error: an item of the loop body holds both kinds of quote (' and \") and cannot be copied"
        " - \"LOOP\" not actioned.");
    refused = true;
  }
  if (too_long) {
    say("     Error: a line of the loop body is longer than " + fmt_i(READER_MAX_COLUMNS) +
        " characters once copied - \"LOOP\" not actioned.");
    refused = true;
  }
  if (refused) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  copy->seekg(0);
  push_level(std::move(copy), true, count, {}, std::move(line_where), std::move(line_warnings));
}

void end_by_command() { KILL_TRELK(TRELK_EXIT_REGULAR); }

using line_handler = void (*)(const command_line_t&);
using plain_handler = void (*)();

struct command_entry {
  std::string_view word;
  line_handler with_line = nullptr;  // handlers that read the command line
  plain_handler plain = nullptr;     // handlers that take no argument
};

constexpr command_entry L(std::string_view w, line_handler h) { return {w, h, nullptr}; }
constexpr command_entry P(std::string_view w, plain_handler h) { return {w, nullptr, h}; }

// The command words in the order they are compared; the first exact match wins.
const command_entry command_table[] = {
    L("add", DO_ADD),
    L("advect", DO_ADVECT),
    L("arnoldi", DO_ARNOLDI),
    L("autocorrf", DO_AUTOCORRF),
    L("avg_one_dir", DO_AVG_ONE_DIR),
    P("axi", DO_AXI),
    L("axirotate", DO_AXIROTATE),
    P("base", DO_BASE),
    L("bndrysamp", DO_BNDRYSAMP),
    L("boostconv", DO_BOOSTCONV),
    L("buoyancy", DO_BUOYANCY),
    L("ceiling", DO_CEILING),
    P("check", DO_CHECK),
    L("circf", DO_CIRCF),
    L("coriolis", DO_CORIOLIS),
    L("current", DO_CURRENT),
    L("derivtype", DO_DERIVTYPE),
    P("diff", DO_DIFF),
    L("dmd", DO_DMD_POD),
    L("pod", DO_DMD_POD),
    L("elecvtx", DO_ELECVTX),
    L("elecvtxgrid", DO_ELECVTXGRID),
    L("endo", DO_ENDO),
    L("energies", DO_ENERGIES),
    L("energyf", DO_ENERGYF),
    P("exit", end_by_command),
    P("quit", end_by_command),
    P("stop", end_by_command),
    L("fixscalar", DO_FIXSCALAR),
    L("floor", DO_FLOOR),
    L("flowrate", DO_FLOWRATE),
    L("flux", DO_FLUX),
    L("fluxloc", DO_FLUXLOC),
    L("fmlf", DO_FMLF),
    L("forceflow", DO_FORCEFLOW),
    L("forces", DO_FORCES),
    L("fourier", DO_FOURIER),
    L("freeze", DO_FREEZE),
    L("freezek", DO_FREEZEK),
    L("fscale", DO_FSCALE),
    L("getminmax", DO_GETMINMAX),
    L("gradtype", DO_GRADTYPE),
    L("help", DO_HELP),
    P("init", DO_INIT),
    L("int", DO_INT),
    L("intf", DO_INTF),
    L("ke_evol", DO_KE_EVOL),
    L("l2", DO_L2),
    L("line", DO_LINE),
    L("load", DO_LOAD),
    L("loop", do_loop),
    L("lsa", DO_LSA),
    L("macro", do_macro),
    L("mask", DO_MASK),
    P("mem", GET_MEM),
    L("meshpts", DO_MESHPTS),
    L("mhd", DO_MHD),
    L("minmax", DO_MINMAX),
    L("moments", DO_MOMENTS),
    P("nonlinear", DO_NONLINEAR),
    L("nu_horiz_2d", DO_NU_HORIZ_2D),
    L("nu_xsect_2d", DO_NU_XSECT_2D),
    L("ompflags", DO_OMPFLAGS),
    P("onlyw", DO_ONLYW),
    L("order", DO_ORDER),
    L("overint", DO_OVERINT),
    P("pbc", DO_PBC),
    L("pert", DO_PERT),
    L("pert2", DO_PERT2),
    L("pert_ke_evol", DO_PERT_KE_EVOL),
    L("poisson", DO_POISSON),
    P("pres", DO_PRES),
    L("rand", DO_RAND),
    L("reconload", DO_RECONLOAD),
    L("reconstore", DO_RECONSTORE),
    L("resid", DO_RESID),
    L("sample", DO_SAMPLE),
    L("samplef", DO_SAMPLEF),
    L("save", DO_SAVE),
    L("scalar", DO_SCALAR),
    L("set", DO_SET),
    L("sheet", DO_SHEET),
    L("spreadscalar", DO_SPREADSCALAR),
    L("spreadscalar2", DO_SPREADSCALAR),
    L("spreadscalar3", DO_SPREADSCALAR),
    L("stab", DO_STAB),
    L("step", DO_STEP),
    L("stepexp", DO_STEPEXP),
    L("stokes", DO_STOKES),
    L("stopcrit", DO_STOPCRIT),
    L("svd", DO_SVD),
    L("tecp", DO_TECP),
    L("tecpresid", DO_TECPRESID),
    L("terms", DO_TERMS),
    L("tg", DO_TG),
    P("testfft", DO_TESTFFT),
    P("tic", DO_TIC),
    L("timeavg", DO_TIMEAVG),
    L("timeavgrs", DO_TIMEAVGRS),
    P("timing", DO_TIMING),
    P("toc", DO_TOC),
    L("tol", DO_TOL),
    L("wemb_psi", DO_WEMB_PSI),
    L("track", DO_TRACK),
    L("vartg", DO_VARTG),
    P("vismat", DO_VISMAT),
    L("womersley", DO_WOMERSLEY),
    P("wvel", DO_WVEL),
    P("znf", DO_ZNF),
};
static_assert(std::size(command_table) == 109);

// The words that run while the spectral-element-Fourier mode is on. Its set-up gives the
// real flow vectors to the modes, so every command that reads or writes them waits until a
// Fourier path of its own is added here with it.
constexpr std::string_view fourier_words[] = {
    // the interpreter, the help and the session
    "exit", "quit", "stop", "help", "loop", "macro", "mem", "tic", "toc", "timing", "testfft",
    // preparing the solver, and the mode itself
    "init", "fourier", "step",
    // restart files of the modes
    "save", "load",
    // diagnostics of the modes, and the integrals over the domain volume
    "intf", "int", "l2",
    // run settings
    "advect", "derivtype", "diff", "gradtype", "ompflags", "order", "pbc", "poisson", "pres", "stopcrit", "tol",
    "vismat",
    // model switches the Fourier step reads
    "axi", "axirotate", "buoyancy", "ceiling", "fixscalar", "floor", "fmlf", "forceflow", "freeze", "scalar",
    "spreadscalar", "spreadscalar2", "spreadscalar3",
    // output, sampling and the per-mode diagnostics
    "tecp", "sample", "samplef", "autocorrf", "energyf", "wemb_psi", "fscale",
    // particle tracking (its files excepted: the handler refuses those)
    "track",
};

bool runs_in_fourier_mode(std::string_view word) {
  return std::find(std::begin(fourier_words), std::end(fourier_words), word) != std::end(fourier_words);
}

void command_failed(const command_entry& e, const std::string& word, const std::exception& err) {
  say("     Error! Command \"" + UCASE(word) + "\" failed: " + err.what());
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  if (e.plain == DO_INIT) END_FAILED_INIT();
}

void dispatch(const command_line_t& cl) {
  const std::string word = LCASE(token_text(cl, 1));
  for (const command_entry& e : command_table) {
    if (e.word != word) continue;
    if (model_switches.isFourier3D && !runs_in_fourier_mode(word)) {
      say("     Command \"" + word + "\" is not available in a spectral-element–Fourier run.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    }
    // A handler's own failure (a file system or memory error) ends the command, not the run.
    try {
      if (e.with_line != nullptr) {
        e.with_line(cl);
      } else {
        warn_passed_over_from(cl, 2);  // these commands take no argument
        e.plain();
      }
    } catch (const analysis_stopped&) {
      // The analysis has said why it ended; the prompt returns.
    } catch (const std::bad_alloc& err) {
      // The memory held back for the end makes room for the lines that say why.
      RELEASE_END_RESERVE();
      command_failed(e, word, err);
    } catch (const std::exception& err) {
      command_failed(e, word, err);
    }
    HOLD_END_RESERVE();  // again, when the run goes on after a command that ran out of memory
    // What a command printed is in a log file or pipe when the next one starts, so that a
    // run read with tail -f shows each command as it ends, loops and macros included.
    flush_console();
    return;
  }
  say("     Command not recognized: Type \"HELP\" for assistance.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::not_recognised);
}

// Splits the reader's current line into command_line; false when it has no tokens.
bool build_command_line() {
  const std::int32_t n = R.Nitems;
  command_line_t& cl = command_line;
  cl.Ntokens = n;
  cl.token_start[1] = 1;
  if (n > MAX_TOKENS) {
    say(" ");
    say("   #");
    say("   # ERROR! Command exceeds hard-coded limit of " + fmt_i(MAX_TOKENS + 1) + " on number of command-line tokens!");
    say("   #        Please report this to the developer.  Trelk terminating...");
    say("   #");
    KILL_TRELK();
  }
  if (n < 1) return false;
  cl.text.clear();
  std::string item;
  for (std::int32_t i = 1; i <= n; ++i) {
    VMPI_READA(item);
    const std::string token = trim_trailing(item);
    cl.token_start[static_cast<std::size_t>(i) + 1] =
        cl.token_start[static_cast<std::size_t>(i)] + static_cast<std::int32_t>(token.size());
    cl.text += token;
  }
  return true;
}

// The command's words as the echo shows them, one blank apart.
std::string command_words(const command_line_t& cl) {
  std::string words;
  for (std::int32_t k = 1; k <= cl.Ntokens; ++k) words = trim_trailing(words) + " " + std::string(token_text(cl, k));
  return trim(words);
}

// Reads the next line of the current input level and carries it out: a command, the end of
// a macro file or of a loop pass, or at the end of standard input the end of the run.
void next_command() {
  const bool at_console = (input_streams.level == 1);
  if (at_console) {
    say(" ");
    say_part("   Enter command: > ");
    flush_console();
  }
  input_level& lv = current_level();
  const bool ended = read_line_of(lv);
  if (ended) {
    if (at_console) {
      say("");  // the prompt's line
      KILL_TRELK(TRELK_EXIT_REGULAR);
    }
    if (stepping_state.keep_stepping && lv.loops_remaining > 1) {
      lv.unit->clear();
      lv.unit->seekg(0);
      lv.records = 0;
      lv.loops_remaining -= 1;
      say("   #");
      say("   # Input stream level " + fmt_i(input_streams.level) + ", loop iterations remaining: " +
          fmt_i(lv.loops_remaining));
      say("   #");
    } else {
      close_level();
    }
    return;
  }
  if (!build_command_line()) {
    if (at_console && !isKeyboardInput) say("");
    return;
  }
  STOP_IF_SIGNALLED();  // a line of a macro file or loop
  const std::string words = command_words(command_line);
  take_held_warnings(lv);
  if (!isKeyboardInput) say(trim_trailing(" " + words));
  SAY_READER_WARNINGS();
  BEGIN_COMMAND(where_of_line(lv), words);
  dispatch(command_line);
  END_COMMAND();
}

}  // namespace

bool IS_COMMAND_WORD(std::string_view word) {
  return std::any_of(std::begin(command_table), std::end(command_table),
                     [&](const command_entry& e) { return e.word == word; });
}

void READ_COMMANDS() { READ_COMMANDS(std::cin); }

void READ_COMMANDS(std::istream& standard_input) {
  say("");
  say("     .-----------------------------------------------------------------------.");
  say("    /        A list of commands is generated by the command \"help\".         /");
  say("   /  Type \"help <command name>\" for a description of a specific command.  /");
  say("   `----------------------------------------------------------------------'");
  reset_levels(standard_input);

  for (;;) {
    try {
      next_command();
    } catch (const input_line_refused&) {
      // The reader's message is out, with the line's place; the line is dropped and the prompt
      // returns. A line of a macro or included file drops what is left of every one of them, as
      // the commands after it would act on what the line was to do.
      const bool typed = input_streams.level == 1 && R.include_depth == 0;
      END_COMMAND();  // a loop whose body was being typed is given up
      while (input_streams.level > 1) close_level();
      READER_NEW_FILE();
      say(typed ? "     Line ignored - please type it again."
                : "     Line ignored; the macro files and loops it was read from are closed, and commands are read "
                  "from the keyboard again.");
    }
  }
}

}  // namespace trelk

// The console line reader: the one free-format reader of the program. It reads logical
// lines (records joined by the continuation mark), obeys the "#" directives, splits a line
// into items at blanks and commas and hands the items out as text, integers or reals.
#pragma once
#include <array>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

constexpr int READER_MAX_COLUMNS = 2000;
constexpr int READER_MAX_ITEMS = 80;
constexpr int READER_MAX_INCLUDES = 11;

struct input_reader_t {
  std::string line_text;  // the current logical line; columns past its end are blanks
  std::int32_t line_len = 0;
  std::array<std::int32_t, READER_MAX_ITEMS + 1> item_start{};  // one-based columns; 0: null item
  std::array<std::int32_t, READER_MAX_ITEMS + 1> item_end{};
  std::int32_t Nitems = 0;  // -1 after end of data
  std::int32_t item = 0;
  std::istream* current_unit = nullptr;
  std::int32_t include_depth = 0;
  std::array<std::istream*, READER_MAX_INCLUDES + 1> include_unit{};
  std::array<std::unique_ptr<std::ifstream>, READER_MAX_INCLUDES + 1> include_file;  // owned streams
  std::array<std::string, READER_MAX_INCLUDES + 1> include_name;
  std::array<std::int64_t, READER_MAX_INCLUDES + 1> line_count{};
  std::int64_t line_number = 0;  // the record, in its file, that began the current logical line
  std::string concat = "+++";
  std::int32_t concat_len = 3;
  std::int32_t width = 1000;
  bool echo = false;
  bool debug = false;
  bool skip_blank = false;
  bool clear_missing = true;
  std::int32_t nerror = 0;
  // The name of the file the outermost stream reads ("trelk.cfg", the mesh file, a macro
  // file); empty for standard input. The reader's stop names its place with it.
  std::string unit_name;
  // The stream typed at by a user (standard input when it is a terminal), or null. While it is
  // set, an error in a line of the command stream (typed, or read from a macro or included
  // file) refuses that line instead of ending the run: REPORT throws input_line_refused after
  // its message.
  std::istream* keyboard = nullptr;
  // Set while a command reads a file of its own (reader_loan): an error in it refuses the
  // command instead of ending the run.
  bool refuse_errors = false;
  // The warning lines of the current line. READ_LINE writes them, unless hold_warnings is set:
  // then its caller does with SAY_READER_WARNINGS, after its own echo of the line.
  std::vector<std::string> warnings;
  bool hold_warnings = false;
};
extern input_reader_t input_reader;

// Lends the line reader to a command that reads a file of its own: the state of the command
// stream (its line, items, include files and options) waits in the loan and comes back when
// the loan ends, and the file is read with the start options. While the loan lasts REPORT
// throws input_line_refused after its message, so that a bad file refuses the command.
struct reader_loan {
  input_reader_t waiting;
  reader_loan();
  ~reader_loan();
  reader_loan(const reader_loan&) = delete;
  reader_loan& operator=(const reader_loan&) = delete;
};

// Thrown by REPORT for an error in the command stream of a terminal (the command loop catches
// it) or in a file read under a reader_loan (the command that reads it does).
struct input_line_refused {};

// Opens a file for the line reader: only a regular file (a link is followed) is opened;
// null for a missing file, a folder, a device or a pipe, or one that cannot be opened.
std::unique_ptr<std::ifstream> OPEN_INPUT_FILE(const std::string& name);

// Closes any included files and restores the start values.
void reset_input_reader();

// Closes any included files and restarts the line count, keeping the options: for a reader
// that starts again at the top of a file, or on another file, after stopping part-way. name:
// the file's, by which the reader's stop names its place (empty: standard input, or none).
void READER_NEW_FILE(std::string_view name = {});

// Where record `line` of the current stream stands: "line 4" of standard input, "line 2 of
// run.macro" of a named or included file, as the outcome of the run names lines.
std::string READER_PLACE(std::int64_t line);

// Reads and splits the next logical line; returns end_of_data, true only when the
// outermost stream is exhausted. A parenthesised comment that stands against an unquoted item
// (as in 8*atan(1), where a formula was meant) draws a warning.
bool READ_LINE(std::istream& in);
// Writes the warnings of the current line that were held, then none are left.
void SAY_READER_WARNINGS();

struct input_options {
  std::optional<bool> reset, clear_missing, skip_blank, echo;
  std::optional<std::int32_t> nerror;
  std::optional<std::string> concat;
};
void INPUT_OPTIONS(const input_options& opts);

void READA(std::string& out);
void READU(std::string& out);
void READL(std::string& out);
void READF(double& x, std::optional<double> factor = std::nullopt);
void READI(std::int32_t& v);
void REREAD(std::int32_t k);

// The reader's stop: writes the error report (with the line's place, and the line with a
// caret under the current item when show_line is set) and ends the run through KILL_TRELK,
// the line counted as not read under its place. In the command stream of a terminal, and in a
// file read under a reader_loan, it throws input_line_refused instead.
[[noreturn]] void REPORT(std::string_view message, bool show_line = false);

// The forms the rest of the program calls; with one process they forward.
bool VMPI_READ_LINE(std::istream& in);
void VMPI_READA(std::string& out);
void VMPI_READU(std::string& out);
void VMPI_READL(std::string& out);
void VMPI_READI(std::int32_t& v);
void VMPI_READF(double& x);
void VMPI_REREAD(std::int32_t k);

}  // namespace trelk

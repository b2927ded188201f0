// Test helpers: scratch folders, capture of standard output, and runs of the trelk
// executable with piped commands.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace trelk::test {

// Whether this build runs under AddressSanitizer: long flow cases take coarser settings
// there, and limits of the address space do not apply.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

// A fresh folder under the system's temporary folder, removed with the object.
struct scratch_dir {
  std::filesystem::path path;
  explicit scratch_dir(const std::string& tag);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
};

// For its lifetime the working folder is the scratch folder (for what a run writes where it
// runs); the earlier one returns after.
struct in_dir {
  explicit in_dir(const scratch_dir& d);
  ~in_dir();
  in_dir(const in_dir&) = delete;
  in_dir& operator=(const in_dir&) = delete;

 private:
  std::filesystem::path here_;
};

// Captures what this process writes to standard output between construction and take().
struct stdout_capture {
  stdout_capture();
  ~stdout_capture();
  std::string take();  // stops the capture and returns the text
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;

 private:
  int saved_fd_ = -1;
  std::filesystem::path file_;
  bool active_ = false;
};

// For its lifetime, files this process writes cannot grow beyond bytes: a write past the limit
// fails with EFBIG (SIGXFSZ is ignored), as on a full disk. The earlier limit returns after.
struct file_size_limit {
  explicit file_size_limit(unsigned long long bytes);
  ~file_size_limit();
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  unsigned long long saved_ = 0;
};

struct run_result {
  int status = -1;         // exit status of the process; -1 when it did not exit
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed after the time allowed
  std::string output;      // standard output and standard error
};

struct run_options {
  bool as_file = false;      // standard input a file rather than a pipe
  int timeout_seconds = 0;   // 0: no limit
  std::string limits;        // shell commands run first in the process, as "ulimit -v 400000"
};

// Runs the trelk executable in dir with the given text on standard input (a file, not a pipe,
// when as_file is set).
run_result run_trelk(const std::filesystem::path& dir, const std::string& input, bool as_file = false);
run_result run_trelk(const std::filesystem::path& dir, const std::string& input, const run_options& options);

// Runs the trelk executable in dir at a pseudo-terminal without echo: each line is typed
// once the program prompts for it. The output has its line ends as "\n".
run_result run_trelk_at_terminal(const std::filesystem::path& dir, const std::vector<std::string>& lines,
                                 int timeout_seconds);

// Whether the text holds a report of AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer.
bool has_sanitizer_report(const std::string& output);

// The exit status and standard output of a shell command, bytes as they come.
run_result run_shell(const std::string& command);

std::vector<std::string> split_lines(const std::string& text);

// The text with its first line that begins with `starts` replaced by `line`; a text without
// such a line fails the test that asks (and comes back unchanged).
std::string with_line(const std::string& text, const std::string& starts, const std::string& line);

// The line of out from at (at most 72 characters), each run of digits masked as one '#': the
// kind of a refusal, to count the refusals of a file fuzz by kind.
std::string refusal_kind(const std::string& out, std::size_t at);

// The bytes of a state file followed by their checksum trailer, as the writers end them (so
// that a file a test builds or changes by hand is checked by its reader's other checks), and
// a written file's bytes without the trailer (the older layout, or the data to change).
std::string sealed(const std::string& data);
std::string unsealed(const std::string& bytes);

// One kind of state file a run resumes from, a row of the tables of damaged files.
struct state_file_kind {
  std::string what;
  std::string name, good;  // the file and its undamaged bytes as written
  std::size_t at = 0;      // the byte where one 8-byte value is set to 1e14
  // Takes the state up from the files as they are, saying what it says on standard output:
  // whether the state came from the file, and the record's state as text.
  std::function<bool(std::string&)> load;
  std::vector<std::string> files;  // those that make up the state; empty: name alone
  std::string older_name, older;   // the older layout (empty: name, and good without its trailer)
  std::string damaged_line, note;  // empty: the checksum's lines for name
  // A refused file ends the call, the record then refused_state rather than as without a file.
  bool refuses_call = false;
  std::string refused_state;
};
// The three cases of a kind: the undamaged file resumes silently; one value changed is found,
// with the damaged line, and the record is as without a file (or as before the call), the
// file untouched; the older layout resumes with the note, to the same state as the undamaged.
void CHECK_STATE_FILE_KIND(const state_file_kind& k);

// Runs the command interpreter of this process on the script in dir (then quit) and returns
// what it printed; a stop of the run ends the script.
std::string run_commands(const std::filesystem::path& dir, const std::string& script);

}  // namespace trelk::test

// Test helpers: scratch folders, capture of standard output, and runs of the trelk
// executable with piped commands.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace trelk::test {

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

struct run_result {
  int status = -1;     // exit status of the process
  std::string output;  // standard output and standard error
};

// Runs the trelk executable in dir with the given text on standard input (a file, not a pipe,
// when as_file is set).
run_result run_trelk(const std::filesystem::path& dir, const std::string& input, bool as_file = false);

// The exit status and standard output of a shell command, bytes as they come.
run_result run_shell(const std::string& command);

std::vector<std::string> split_lines(const std::string& text);

}  // namespace trelk::test

#include "support/harness.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace trelk::test {

namespace fs = std::filesystem;

namespace {

std::atomic<int> counter{0};

fs::path unique_path(const std::string& tag) {
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path p = base / ("trelk-test-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    if (!fs::exists(p)) return p;
  }
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

scratch_dir::scratch_dir(const std::string& tag) : path(unique_path(tag)) { fs::create_directories(path); }

scratch_dir::~scratch_dir() {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

void scratch_dir::write(const std::string& name, const std::string& text) const {
  std::ofstream f(path / name, std::ios::binary);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + (path / name).string());
}

std::string scratch_dir::read(const std::string& name) const { return slurp(path / name); }

stdout_capture::stdout_capture() : file_(unique_path("stdout")) {
  std::fflush(stdout);
  saved_fd_ = ::dup(STDOUT_FILENO);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  active_ = true;
}

std::string stdout_capture::take() {
  if (!active_) return {};
  std::fflush(stdout);
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  active_ = false;
  std::string text = slurp(file_);
  std::error_code ec;
  fs::remove(file_, ec);
  return text;
}

stdout_capture::~stdout_capture() { take(); }

run_result run_shell(const std::string& command) {
  run_result r;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

run_result run_trelk(const fs::path& dir, const std::string& input, bool as_file) {
  const fs::path in = dir / ".test_input";
  const fs::path out = dir / ".test_output";
  {
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  std::string cmd = "cd '" + dir.string() + "' && ";
  if (as_file)
    cmd += "'" TRELK_EXE "' < .test_input > .test_output 2>&1";
  else
    cmd += "cat .test_input | '" TRELK_EXE "' > .test_output 2>&1";
  const int rc = std::system(cmd.c_str());
  run_result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.output = slurp(out);
  std::error_code ec;
  fs::remove(in, ec);
  fs::remove(out, ec);
  return r;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace trelk::test

#include "support/harness.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "app/cli.hpp"
#include "base/checksum.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"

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

in_dir::in_dir(const scratch_dir& d) : here_(fs::current_path()) { fs::current_path(d.path); }

in_dir::~in_dir() {
  std::error_code ec;
  fs::current_path(here_, ec);
}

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

file_size_limit::file_size_limit(unsigned long long bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("no file-size limit");
  saved_ = lim.rlim_cur;
  lim.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("cannot set the file-size limit");
}

file_size_limit::~file_size_limit() {
  rlimit lim{};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = saved_;
  ::setrlimit(RLIMIT_FSIZE, &lim);
}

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
  return run_trelk(dir, input, run_options{.as_file = as_file});
}

run_result run_trelk(const fs::path& dir, const std::string& input, const run_options& options) {
  const fs::path in = dir / ".test_input";
  const fs::path out = dir / ".test_output";
  {
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  // The limits and the time allowed apply to the program alone, in a shell of its own.
  std::string program = "'" TRELK_EXE "'";
  if (options.timeout_seconds > 0)
    program = "timeout -k 5 " + std::to_string(options.timeout_seconds) + " " + program;
  if (!options.limits.empty()) program = "(" + options.limits + "; exec " + program + ")";
  std::string cmd = "cd '" + dir.string() + "' && ";
  if (options.as_file)
    cmd += program + " < .test_input > .test_output 2>&1";
  else
    cmd += "cat .test_input | " + program + " > .test_output 2>&1";
  const int rc = std::system(cmd.c_str());
  run_result r;
  // The shell reports a program ended by a signal as 128 + the signal, timeout as 124.
  const int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (options.timeout_seconds > 0 && code == 124)
    r.timed_out = true;
  else if (code > 128)
    r.signal = code - 128;
  else
    r.status = code;
  r.output = slurp(out);
  std::error_code ec;
  fs::remove(in, ec);
  fs::remove(out, ec);
  return r;
}

run_result run_trelk_at_terminal(const fs::path& dir, const std::vector<std::string>& lines, int timeout_seconds) {
  run_result r;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    termios t{};
    ::tcgetattr(STDIN_FILENO, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    if (::chdir(dir.c_str()) == 0) ::execl(TRELK_EXE, TRELK_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string prompt = "Enter command: > ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  std::size_t typed = 0, prompts_seen = 0, scanned = 0;
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // the program closed the terminal
    text.append(buf, static_cast<std::size_t>(n));
    for (std::size_t at; (at = text.find(prompt, scanned)) != std::string::npos; scanned = at + prompt.size())
      ++prompts_seen;
    while (typed < lines.size() && typed < prompts_seen) {
      const std::string line = lines[typed++] + "\n";
      if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
  }
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus) && !r.timed_out) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus) && !r.timed_out) r.signal = WTERMSIG(wstatus);
  for (const char c : text)
    if (c != '\r') r.output.push_back(c);
  return r;
}

bool has_sanitizer_report(const std::string& output) {
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
    if (output.find(mark) != std::string::npos) return true;
  return false;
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

std::string with_line(const std::string& text, const std::string& starts, const std::string& line) {
  std::istringstream in(text);
  std::string out, l;
  bool done = false;
  while (std::getline(in, l)) {
    if (!done && l.rfind(starts, 0) == 0) {
      l = line;
      done = true;
    }
    out += l + "\n";
  }
  EXPECT_TRUE(done) << "no line begins with \"" << starts << "\"";
  return out;
}

std::string run_commands(const std::filesystem::path& dir, const std::string& script) {
  command_line = command_line_t{};
  INPUT_OPTIONS({.skip_blank = true});
  isKeyboardInput = false;
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  std::istringstream in(script + "quit\n");
  std::string out;
  {
    stdout_capture cap;
    try {
      READ_COMMANDS(in);
    } catch (const trelk_stopped&) {
    }
    out = cap.take();
  }
  fs::current_path(here);
  return out;
}

std::string refusal_kind(const std::string& out, std::size_t at) {
  std::string r;
  for (std::size_t i = at; i < out.size() && out[i] != '\n' && r.size() < 72; ++i) {
    const bool digit = out[i] >= '0' && out[i] <= '9';
    if (!digit || r.empty() || r.back() != '#') r += digit ? '#' : out[i];
  }
  return r;
}

std::string sealed(const std::string& data) {
  const auto t = checksum_trailer(CRC64(0, data.data(), data.size()));
  return data + std::string(reinterpret_cast<const char*>(t.data()), t.size());
}

std::string unsealed(const std::string& bytes) {
  const bool has = bytes.size() >= CHECKSUM_TRAILER_BYTES &&
                   bytes.compare(bytes.size() - CHECKSUM_TRAILER_BYTES, 8, "#!TRLSUM") == 0;
  EXPECT_TRUE(has) << "a file without its checksum trailer";
  return has ? bytes.substr(0, bytes.size() - CHECKSUM_TRAILER_BYTES) : bytes;
}

namespace {

std::string whole_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// What the kind's load says and gives.
struct taken_up {
  bool loaded = false;
  std::string state, said;
};
taken_up take_up(const state_file_kind& k) {
  taken_up t;
  stdout_capture cap;
  t.loaded = k.load(t.state);
  std::fflush(stdout);
  t.said = cap.take();
  return t;
}

}  // namespace

void CHECK_STATE_FILE_KIND(const state_file_kind& k) {
  SCOPED_TRACE(k.what);
  const std::vector<std::string> files = k.files.empty() ? std::vector<std::string>{k.name} : k.files;
  std::vector<std::string> kept;
  for (const std::string& f : files) {
    kept.push_back(whole_file(f));
    std::filesystem::rename(f, f + ".away");
  }
  const taken_up fresh = take_up(k);
  EXPECT_FALSE(fresh.loaded) << fresh.said;
  for (const std::string& f : files) {
    std::filesystem::remove(f);
    std::filesystem::rename(f + ".away", f);
  }
  const auto put_back = [&] {
    for (std::size_t i = 0; i < files.size(); ++i) put_file(files[i], kept[i]);
    put_file(k.name, k.good);
  };
  put_back();
  const taken_up good = take_up(k);
  EXPECT_TRUE(good.loaded) << good.said;
  EXPECT_EQ(good.said.find("Note"), std::string::npos) << good.said;
  EXPECT_EQ(good.said.find("damaged"), std::string::npos) << good.said;

  put_back();
  std::string bad = k.good;
  const double huge = 1e14;
  EXPECT_LE(k.at + 8, bad.size());
  if (k.at + 8 > bad.size()) return;
  std::memcpy(bad.data() + k.at, &huge, 8);
  put_file(k.name, bad);
  const taken_up damaged = take_up(k);
  EXPECT_FALSE(damaged.loaded) << damaged.said;
  const std::string line = k.damaged_line.empty() ? "     Error! File " + k.name +
                                                        " is damaged: its checksum does not match its contents; "
                                                        "nothing of it is used."
                                                  : k.damaged_line;
  EXPECT_NE(damaged.said.find(line), std::string::npos) << damaged.said;
  EXPECT_EQ(damaged.state, k.refuses_call ? k.refused_state : fresh.state);
  EXPECT_TRUE(whole_file(k.name) == bad) << "the damaged file was changed";

  put_back();
  const std::string older_name = k.older_name.empty() ? k.name : k.older_name;
  put_file(older_name, k.older.empty() ? unsealed(k.good) : k.older);
  const taken_up old = take_up(k);
  EXPECT_TRUE(old.loaded) << old.said;
  const std::string note =
      k.note.empty() ? "     Note: File " + older_name + " carries no checksum (it is of an older layout)" : k.note;
  EXPECT_NE(old.said.find(note), std::string::npos) << old.said;
  EXPECT_EQ(old.said.find(note), old.said.rfind(note)) << "the note once: " << old.said;
  EXPECT_EQ(old.state, good.state);
  put_back();
}

}  // namespace trelk::test

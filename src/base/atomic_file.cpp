#include "base/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/checksum.hpp"
#include "base/console.hpp"
#include "base/run_outcome.hpp"

namespace trelk {

namespace {

std::uint64_t temp_sequence = 0;

// For the tests of killed saves only: with TRELK_TEST_KILL_AT="<point>:<n>" in the environment
// the process kills itself (SIGKILL, as a crash or the out-of-memory killer would) the n-th
// time a replaced file reaches <point>: "opened" (the empty temporary made), "written" (its
// first bytes written and flushed), "synced" (complete and on disk, not yet renamed) or
// "renamed" (in place, its folder not yet synced). Without the variable nothing happens.
enum kill_point { kill_opened, kill_written, kill_synced, kill_renamed, no_kill_point };

struct test_kill_t {
  kill_point point = no_kill_point;
  long at = 0;
  std::array<long, no_kill_point> passes{};
};

test_kill_t read_test_kill() {
  test_kill_t k;
  const char* env = std::getenv("TRELK_TEST_KILL_AT");
  if (env == nullptr) return k;
  const std::string_view v(env);
  const std::size_t colon = v.find(':');
  const std::string_view name = v.substr(0, colon);
  const std::array<std::string_view, no_kill_point> names = {"opened", "written", "synced", "renamed"};
  for (std::size_t p = 0; p < names.size(); ++p)
    if (name == names[p]) k.point = static_cast<kill_point>(p);
  k.at = 1;
  if (colon != std::string_view::npos) std::from_chars(v.data() + colon + 1, v.data() + v.size(), k.at);
  return k;
}

test_kill_t& test_kill_state() {
  static test_kill_t k = read_test_kill();
  return k;
}

bool test_kill_wanted(kill_point p) { return test_kill_state().point == p; }

void test_kill(kill_point p, std::FILE* f = nullptr) {
  test_kill_t& k = test_kill_state();
  if (k.point != p || ++k.passes[p] != k.at) return;
  if (f != nullptr) std::fflush(f);
  ::kill(::getpid(), SIGKILL);
}

int errno_or_eio() { return errno != 0 ? errno : EIO; }

// The folder part of a path with its final slash ("" for a bare name).
std::string folder_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows path through its symbolic links (a relative link counts from the link's folder).
// exists says whether the end is there; false (err set) for a loop or an unreadable link.
bool follow_links(std::string& path, struct stat& st, bool& exists, int& err) {
  for (int hop = 0; hop < 40; ++hop) {
    if (::lstat(path.c_str(), &st) != 0) {
      exists = false;
      if (errno == ENOENT) return true;
      err = errno;
      return false;
    }
    exists = true;
    if (!S_ISLNK(st.st_mode)) return true;
    std::error_code ec;
    const std::string to = std::filesystem::read_symlink(path, ec).string();
    if (ec || to.empty()) {
      err = ec ? ec.value() : ENOENT;
      return false;
    }
    path = to.front() == '/' ? to : folder_part(path) + to;
  }
  err = ELOOP;
  return false;
}

// The pid in a temporary's name after "<dest>.tmp": "<pid>_<n>" and nothing else; 0 otherwise.
pid_t temp_owner(std::string_view rest) {
  const std::size_t cut = rest.find('_');
  if (cut == 0 || cut == std::string_view::npos || cut + 1 == rest.size()) return 0;
  for (char c : rest.substr(cut + 1))
    if (c < '0' || c > '9') return 0;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + cut, pid);
  return (ec == std::errc() && end == rest.data() + cut) ? pid : 0;
}

// A save killed before its rename leaves its temporary, as large as the file itself; those of
// dest whose process is gone are removed. A pid still in use (or one of another user) keeps its
// file.
void remove_stale_temps(const std::string& dest) {
  const std::string folder = folder_part(dest);
  const std::string stem = dest.substr(folder.size()) + ".tmp";
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n.size() <= stem.size() || n.substr(0, stem.size()) != stem) continue;
    const pid_t pid = temp_owner(n.substr(stem.size()));
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string p = folder + std::string(n);
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(p.c_str());
  }
  ::closedir(d);
}

// A new name is durable only once its folder is on disk; a folder that cannot be synced is
// no failure of the file, which is complete and in place.
void sync_folder(const std::string& path) {
  const std::string folder = folder_part(path);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A fifo whose reader goes away raises SIGPIPE, which would end the run: while writing into
// one the signal is held back, so the write fails with EPIPE and is reported instead.
sigset_t sigpipe_set() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  return s;
}

bool hold_sigpipe() {
  const sigset_t s = sigpipe_set();
  sigset_t old;
  if (::pthread_sigmask(SIG_BLOCK, &s, &old) != 0) return false;
  return sigismember(&old, SIGPIPE) == 0;
}

void release_sigpipe(atomic_file& a) {
  if (!a.pipe_blocked) return;
  a.pipe_blocked = false;
  const sigset_t s = sigpipe_set();
  sigset_t pending;
  int sig = 0;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) ::sigwait(&s, &sig);
  ::pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

bool fail(atomic_file& a, int err) {
  a.err = err;
  release_sigpipe(a);
  return false;
}

bool attach(atomic_file& a, int fd, const char* mode) {
  a.f = ::fdopen(fd, mode);
  if (a.f != nullptr) return true;
  const int err = errno_or_eio();
  ::close(fd);
  return fail(a, err);
}

bool open_temp(atomic_file& a, const struct stat* old) {
  remove_stale_temps(a.dest);
  // The temporary's name extends dest's, so it lies in the same folder and the rename cannot
  // cross file systems; it carries the pid so that a later run can tell a killed save's file.
  // O_EXCL: never write into a file that someone else holds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    a.temp = a.dest + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(temp_sequence++);
    const int fd = ::open(a.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      a.temp.clear();
      if (err == EEXIST) continue;
      return fail(a, err);
    }
    // The replacement keeps the owner and permissions of the file it replaces, where the
    // system lets it (only root may give a file away).
    if (old != nullptr) {
      [[maybe_unused]] const int owned = ::fchown(fd, old->st_uid, old->st_gid);
      ::fchmod(fd, old->st_mode & 07777);
    }
    if (attach(a, fd, "wb")) {
      test_kill(kill_opened);
      return true;
    }
    ::unlink(a.temp.c_str());
    a.temp.clear();
    return false;
  }
  return fail(a, EEXIST);
}

bool open_end(atomic_file& a) {
  const int fd = ::open(a.dest.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return fail(a, err);
  }
  a.old_size = static_cast<std::int64_t>(st.st_size);
  return attach(a, fd, "ab");
}

bool open_through(atomic_file& a) {
  a.pipe_blocked = hold_sigpipe();
  // O_NONBLOCK: a fifo nobody reads refuses at once (ENXIO) instead of hanging the run.
  const int fd = ::open(a.dest.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(a, errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return attach(a, fd, "wb");
}

// Closes the file; appended bytes are cut off again when anything failed. The cut comes after
// the close, which may still write buffered bytes, through a second descriptor.
void close_file(atomic_file& a) {
  const int spare = a.kind == atomic_kind::append ? ::dup(::fileno(a.f)) : -1;
  errno = 0;
  const int closed = std::fclose(a.f);
  a.f = nullptr;
  if (a.err == 0 && closed != 0) a.err = errno_or_eio();
  if (spare < 0) return;
  if (a.err != 0 && ::ftruncate(spare, static_cast<off_t>(a.old_size)) != 0) a.err = errno;
  ::close(spare);
}

}  // namespace

atomic_file::~atomic_file() { abandon_atomic(*this); }

bool open_atomic(atomic_file& a, const std::string& target, bool append) {
  abandon_atomic(a);
  a.target = target;
  a.dest = target;
  a.err = 0;
  a.old_size = -1;
  a.kind = atomic_kind::replace;
  struct stat st {};
  bool exists = false;
  int err = 0;
  if (target.empty()) return fail(a, ENOENT);
  if (!follow_links(a.dest, st, exists, err)) return fail(a, err);
  if (!exists) return open_temp(a, nullptr);
  if (S_ISDIR(st.st_mode)) return fail(a, EISDIR);
  if (S_ISREG(st.st_mode)) {
    // A file its owner made read-only is not replaced behind their back.
    if (::access(a.dest.c_str(), W_OK) != 0) return fail(a, errno);
    if (!append) return open_temp(a, &st);
    a.kind = atomic_kind::append;
    return open_end(a);
  }
  a.kind = atomic_kind::through;
  return open_through(a);
}

bool write_checksum_trailer(atomic_file& a) {
  a.summed = false;
  const auto t = checksum_trailer(a.sum);
  return write_atomic(a, t.data(), t.size());
}

bool write_atomic(atomic_file& a, const void* data, std::size_t n) {
  if (a.f == nullptr || a.err != 0) return false;
  if (n == 0) return true;
  errno = 0;
  if (std::fwrite(data, 1, n, a.f) != n) {
    a.err = errno_or_eio();
    return false;
  }
  if (a.summed) a.sum = CRC64(a.sum, data, n);
  if (test_kill_wanted(kill_written) && a.kind == atomic_kind::replace && std::ftell(a.f) == static_cast<long>(n))
    test_kill(kill_written, a.f);
  return true;
}

bool commit_atomic(atomic_file& a) {
  if (a.f == nullptr) return false;
  errno = 0;
  if (a.err == 0 && std::fflush(a.f) != 0) a.err = errno_or_eio();
  if (a.err == 0 && a.kind == atomic_kind::replace && ::fsync(::fileno(a.f)) != 0) a.err = errno;
  // A device or fifo that keeps nothing to sync (EINVAL) has taken the bytes.
  if (a.err == 0 && a.kind == atomic_kind::through && ::fsync(::fileno(a.f)) != 0 && errno != EINVAL &&
      errno != EROFS && errno != ENOTSUP)
    a.err = errno;
  close_file(a);
  release_sigpipe(a);
  if (a.temp.empty()) return a.err == 0;
  if (a.err == 0) test_kill(kill_synced);
  if (a.err == 0 && std::rename(a.temp.c_str(), a.dest.c_str()) != 0) a.err = errno;
  if (a.err != 0) {
    ::unlink(a.temp.c_str());
  } else {
    test_kill(kill_renamed);
    sync_folder(a.dest);
  }
  a.temp.clear();
  return a.err == 0;
}

void abandon_atomic(atomic_file& a) {
  if (a.f != nullptr) {
    if (a.err == 0) a.err = ECANCELED;
    close_file(a);
  }
  release_sigpipe(a);
  if (!a.temp.empty()) {
    ::unlink(a.temp.c_str());
    a.temp.clear();
  }
}

bool write_whole_file(const std::string& name, std::string_view bytes, int& err) {
  atomic_file a;
  const bool ok = open_atomic(a, name) && write_atomic(a, bytes.data(), bytes.size()) && commit_atomic(a);
  err = a.err;
  return ok;
}

bool open_table(table_file& t, const std::string& name, const std::string& header) {
  t.name = name;
  t.ok = open_atomic(t.file, name, true);
  t.is_new = t.ok && t.file.kind == atomic_kind::replace;
  if (t.is_new && !header.empty()) table_line(t, header);
  return t.ok;
}

void table_text(table_file& t, std::string_view text) {
  if (t.ok && !write_atomic(t.file, text.data(), text.size())) t.ok = false;
}

void table_line(table_file& t, std::string_view line) {
  table_text(t, line);
  table_text(t, "\n");
}

bool commit_table(table_file& t) {
  if (!commit_atomic(t.file)) t.ok = false;
  return t.ok;
}

bool close_table(table_file& t) {
  if (!commit_table(t)) {
    say("     Error: could not write to file \"" + t.name + "\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  }
  return t.ok;
}

}  // namespace trelk

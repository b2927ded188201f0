#include "output/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/console.hpp"

namespace trelk {

namespace {

std::uint64_t temp_sequence = 0;

}  // namespace

atomic_file::~atomic_file() { abandon_atomic(*this); }

bool open_atomic(atomic_file& a, const std::string& target) {
  abandon_atomic(a);
  a.target = target;
  a.err = 0;
  // The temporary name extends the target's, so it lies in the same folder and the rename
  // cannot cross file systems. O_EXCL: never write into a file that someone else holds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    a.temp = target + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(temp_sequence++);
    const int fd = ::open(a.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      a.err = errno;
      a.temp.clear();
      return false;
    }
    a.f = ::fdopen(fd, "wb");
    if (a.f == nullptr) {
      a.err = errno;
      ::close(fd);
      ::unlink(a.temp.c_str());
      a.temp.clear();
      return false;
    }
    return true;
  }
  a.err = EEXIST;
  a.temp.clear();
  return false;
}

bool write_atomic(atomic_file& a, const void* data, std::size_t n) {
  if (a.f == nullptr || a.err != 0) return false;
  if (n == 0) return true;
  if (std::fwrite(data, 1, n, a.f) != n) {
    a.err = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool commit_atomic(atomic_file& a) {
  if (a.f == nullptr) return false;
  if (a.err == 0 && std::fflush(a.f) != 0) a.err = errno != 0 ? errno : EIO;
  if (a.err == 0 && ::fsync(::fileno(a.f)) != 0) a.err = errno;
  const int closed = std::fclose(a.f);
  a.f = nullptr;
  if (a.err == 0 && closed != 0) a.err = errno != 0 ? errno : EIO;
  if (a.err == 0 && std::rename(a.temp.c_str(), a.target.c_str()) != 0) a.err = errno;
  if (a.err != 0) {
    ::unlink(a.temp.c_str());
    a.temp.clear();
    return false;
  }
  a.temp.clear();
  return true;
}

void abandon_atomic(atomic_file& a) {
  if (a.f != nullptr) {
    std::fclose(a.f);
    a.f = nullptr;
  }
  if (!a.temp.empty()) {
    ::unlink(a.temp.c_str());
    a.temp.clear();
  }
}

void say_save_open_error(const std::string& name) {
  say("     Error! Error opening file " + name + ". \"SAVE\" routine terminating.");
}

void say_save_write_error(const std::string& name, int err) {
  say("     Error! Error writing file " + name + " (" + std::strerror(err) + "). \"SAVE\" routine terminating.");
  say("            The file is not written; an earlier file of that name is unchanged.");
}

}  // namespace trelk

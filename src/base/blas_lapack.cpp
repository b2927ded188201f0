#include "base/blas_lapack.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>
#include <vector>

namespace trelk {

void blas_set_single_thread() { openblas_set_num_threads(1); }

int blas_thread_count() { return openblas_get_num_threads(); }

namespace {

constexpr const char* thread_settings[] = {"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1"};

// Whether entry starts with the name of setting (the text up to and including "=").
bool names(const char* entry, const char* setting) {
  std::size_t i = 0;
  for (; setting[i] != '='; ++i)
    if (entry[i] != setting[i]) return false;
  return entry[i] == '=';
}

bool same_text(const char* a, const char* b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

// Room for the new environment: static, since nothing may be allocated this early.
constexpr std::size_t MAX_ENVIRONMENT = 4096;
const char* new_environment[MAX_ENVIRONMENT + 1];

}  // namespace

void restart_with_single_threaded_libraries(char** argv, char** envp) {
  if (argv == nullptr || argv[0] == nullptr || envp == nullptr) return;
  std::size_t found = 0, n = 0;
  for (char** e = envp; *e != nullptr; ++e) {
    bool setting = false;
    for (const char* s : thread_settings) {
      if (!names(*e, s)) continue;
      setting = true;
      if (same_text(*e, s)) ++found;
    }
    if (setting) continue;
    if (n + std::size(thread_settings) >= MAX_ENVIRONMENT) return;
    new_environment[n++] = *e;
  }
  if (found == std::size(thread_settings)) return;
  for (const char* s : thread_settings) new_environment[n++] = s;
  new_environment[n] = nullptr;
  ::execve("/proc/self/exe", argv, const_cast<char* const*>(new_environment));
}

bool blas_reserve_work_buffer() {
  // The buffer is 128 MiB in the OpenBLAS builds for this processor family; so much and some
  // room besides must be free, or the library's own request would never return.
  constexpr std::size_t room = BLAS_WORK_BUFFER_ROOM_MB << 20;
  void* probe = ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, room);
  // A product of this size goes through the buffer (the smallest take a path without it).
  const int n = 64;
  const double one = 1.0, zero = 0.0;
  const std::vector<double> a(static_cast<std::size_t>(n) * n, 1.0);
  std::vector<double> c(a.size(), 0.0);
  dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, a.data(), &n, &zero, c.data(), &n, 1, 1);
  return true;
}

}  // namespace trelk

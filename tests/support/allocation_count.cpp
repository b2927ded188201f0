#include "support/allocation_count.hpp"

#include <cstdlib>
#include <new>

namespace trelk::test {

std::atomic<long> allocation_count{0};
std::atomic<std::size_t> largest_allocation{0};

}  // namespace trelk::test

// The replacements pair malloc with free, which the compiler cannot see through its inlined
// allocators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++trelk::test::allocation_count;
  std::size_t largest = trelk::test::largest_allocation.load();
  while (n > largest && !trelk::test::largest_allocation.compare_exchange_weak(largest, n)) {
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

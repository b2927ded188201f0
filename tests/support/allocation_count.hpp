// Counting the allocations of a test program, so that a test can show that some work makes
// none. A program that reads the counter gets the counting operator new with it.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>

namespace trelk::test {

// Every operator new of the program since it started.
extern std::atomic<long> allocation_count;
// The largest single operator new request since a test last set it to 0.
extern std::atomic<std::size_t> largest_allocation;

// The allocations of call(1) and of call(11), after a first call(1) that sizes what the work
// keeps: a call of many steps that allocates no more than a call of one allocates nothing
// per step.
template <typename F>
std::array<long, 2> allocations_of_1_and_11(F call) {
  call(1);
  std::array<long, 2> count{};
  for (std::size_t k = 0; k < 2; ++k) {
    const long before = allocation_count;
    call(k == 0 ? 1 : 11);
    count[k] = allocation_count - before;
  }
  return count;
}

}  // namespace trelk::test

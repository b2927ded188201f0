// Counting the allocations of a test program, so that a test can show that some work makes
// none. A program that reads the counter gets the counting operator new with it.
#pragma once
#include <atomic>
#include <cstddef>

namespace trelk::test {

// Every operator new of the program since it started.
extern std::atomic<long> allocation_count;
// The largest single operator new request since a test last set it to 0.
extern std::atomic<std::size_t> largest_allocation;

}  // namespace trelk::test

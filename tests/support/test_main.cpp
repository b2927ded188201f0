// Test entry: the process layer as the program sets it up, with fatal stops thrown so that
// tests can exercise them.
#include <gtest/gtest.h>

#include "base/msg_passing.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  trelk::INITIALISE_MPI();
  trelk::INITIALISE_OPENMP();
  trelk::process_control.mode = trelk::stop_mode::throw_for_tests;
  return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include "base/msg_passing.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

std::string distribute(bool is_pert, int nfields) {
  field_distribution = field_distribution_t{};
  pert_settings = pert_settings_t{};
  pert_settings.isPert = is_pert;
  pert_settings.Npert_fields = nfields;
  stdout_capture cap;
  EVALUATE_MPI_FIELD_DISTIBUTION();
  return cap.take();
}

}  // namespace

TEST(FieldDistribution, RangesAndTable) {
  EXPECT_EQ(distribute(false, 3),
            "     MPI field distribution across processors:\n"
            "       * Total: 1 field across the index range [0...0]\n"
            "       * Processor 0: 1 field across the index range [0...0]\n");
  EXPECT_EQ(field_distribution.last_field_global, 0);
  EXPECT_EQ(field_distribution.Nfields_local, 1);
  EXPECT_EQ(distribute(true, 3),
            "     MPI field distribution across processors:\n"
            "       * Total: 4 fields across the index range [0...3]\n"
            "       * Processor 0: 4 fields across the index range [0...3]\n");
  const field_distribution_t& fd = field_distribution;
  EXPECT_EQ(fd.first_field, 0);
  EXPECT_EQ(fd.last_field, 3);
  EXPECT_EQ(fd.first_field_global, 0);
  EXPECT_EQ(fd.last_field_global, 3);
  EXPECT_EQ(fd.Nfields_local, 4);
  EXPECT_EQ(fd.Nfields_total, 4);
}

// Blocks over several processes, as the process layer distributes them.
TEST(FieldDistribution, BlocksOverProcesses) {
  struct block_case {
    int nprocs, rank, nfields, first, last, count;
  };
  for (const block_case c : {block_case{2, 0, 4, 0, 2, 3}, block_case{2, 1, 4, 3, 4, 2}, block_case{4, 3, 2, 3, 2, 0}}) {
    process_info.Nprocs = c.nprocs;
    process_info.rank = c.rank;
    distribute(true, c.nfields);
    EXPECT_EQ(field_distribution.first_field, c.first);
    EXPECT_EQ(field_distribution.last_field, c.last);
    EXPECT_EQ(field_distribution.Nfields_local, c.count);
    EXPECT_EQ(field_distribution.Nfields_total, c.nfields + 1);
  }
  process_info = process_info_t{};
}

}  // namespace trelk::test

// Numbered output buffers: filling, reuse, refusals, and rows kept when the run ends.
#include "base/outbuf.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/msg_passing.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

struct OutbufTest : ::testing::Test {
  void SetUp() override { outbuf_store = outbuf_store_t{}; }
  void TearDown() override { outbuf_store = outbuf_store_t{}; }
};

TEST_F(OutbufTest, FillsWritesAndReuses) {
  test::scratch_dir dir("outbuf");
  const std::string file = (dir.path / "rows.dat").string();
  bool full = true;
  const std::vector<double> r1 = {1.0, 2.0}, r2 = {3.0, 4.0}, r3 = {5.0, 6.0}, r4 = {7.0, 8.0};
  EXPECT_TRUE(OUTBUF_ADD_RECORD(1, 3, r1, full, file));
  EXPECT_FALSE(full);
  EXPECT_TRUE(OUTBUF_ADD_RECORD(1, 3, r2, full, file));
  EXPECT_FALSE(full);
  EXPECT_TRUE(OUTBUF_ADD_RECORD(1, 99, r3, full, file));  // capacity fixed at creation
  EXPECT_TRUE(full);
  table_file t;
  ASSERT_TRUE(open_table(t, file, ""));
  ASSERT_TRUE(OUTBUF_WRITE_BUFFER(t, 1));
  ASSERT_TRUE(commit_table(t));
  const auto lines = test::split_lines(dir.read("rows.dat"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "   1.00000000000000         2.00000000000000      ");
  // The next record starts the buffer afresh; a second buffer leaves the first in place.
  EXPECT_TRUE(OUTBUF_ADD_RECORD(1, 3, r4, full, file));
  EXPECT_FALSE(full);
  EXPECT_TRUE(OUTBUF_ADD_RECORD(2, 1, std::vector<double>{9.0}, full, file + "2"));
  EXPECT_TRUE(full);  // a capacity of 1 is full at every record
  EXPECT_EQ(outbuf_store.outbuf_start[1], 6);
  EXPECT_EQ(outbuf_store.outbuf_data[0], 7.0);
  EXPECT_EQ(outbuf_store.outbuf_data[2], 0.0);
}

TEST_F(OutbufTest, RefusesBadRequestsWithoutChangingTheStore) {
  bool full = false;
  const std::vector<double> row = {1.0, 2.0};
  test::stdout_capture cap;
  EXPECT_FALSE(OUTBUF_ADD_RECORD(3, 5, row, full, "a"));  // buffers come in order
  EXPECT_TRUE(OUTBUF_ADD_RECORD(1, 5, row, full, "a"));
  EXPECT_FALSE(OUTBUF_ADD_RECORD(1, 5, std::vector<double>{1.0}, full, "a"));  // another row length
  EXPECT_FALSE(OUTBUF_ADD_RECORD(2, 5, row, full, "a"));                      // one file, one buffer
  EXPECT_FALSE(OUTBUF_ADD_RECORD(2, 0, row, full, "b"));                      // no capacity
  EXPECT_FALSE(OUTBUF_ADD_RECORD(2, 2000000000, row, full, "b"));             // far too large
  EXPECT_FALSE(OUTBUF_ADD_RECORD(1, 5, row, full, "b"));                      // buffer of another file
  const std::string out = cap.take();
  EXPECT_NE(out.find("    ##### ERROR: requested output buffer number 3 must follow the previous buffer numbered 0 #####"),
            std::string::npos);
  EXPECT_EQ(outbuf_store.n_outbufs, 1);
  EXPECT_EQ(outbuf_store.outbuf_filled[0], 1);
}

TEST_F(OutbufTest, RowsNotYetWrittenReachTheirTableAtTheEnd) {
  test::scratch_dir dir("outbuf");
  const std::string file = (dir.path / "sample.dat").string();
  bool full = false;
  OUTBUF_ADD_RECORD(1, 10, std::vector<double>{0.5, 1.5}, full, file, "header");
  OUTBUF_ADD_RECORD(1, 10, std::vector<double>{1.0, 2.5}, full, file, "header");
  test::stdout_capture cap;
  EXPECT_THROW(KILL_TRELK(TRELK_EXIT_REGULAR), trelk_stopped);
  cap.take();
  const auto lines = test::split_lines(dir.read("sample.dat"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "header");
  EXPECT_EQ(lines[2].substr(0, 25), "   1.00000000000000      ");
}

}  // namespace
}  // namespace trelk

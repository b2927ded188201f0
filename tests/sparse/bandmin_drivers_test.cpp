// The matrix renumbering drivers: patterns turned into pair lists (zero-based matrices
// alike), the renumbered upper-triangular matrix holding each position once, the total
// bandwidth of stored patterns and the symmetry of pair lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sparse/bandmin.hpp"
#include "sparse/bandmin_drivers.hpp"
#include "support/graphgen.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using ivec = std::vector<std::int32_t>;

// A matrix of n rows from (row, column, value) entries in storage order.
struct entry {
  std::int32_t i, j;
  double a;
};
csr_matrix matrix(std::int32_t n, const std::vector<entry>& entries) {
  csr_matrix A;
  A.row.assign(static_cast<std::size_t>(n) + 1, 1);
  for (const entry& e : entries) {
    A.col.push_back(e.j);
    A.val.push_back(e.a);
    for (std::int32_t r = e.i; r <= n; ++r) ++A.row[static_cast<std::size_t>(r)];
  }
  return A;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(BandminDrivers, BandwidthOfPatternsAndSymmetryOfPairs) {
  struct pattern {
    const char* name;
    csr_matrix A;
    std::int32_t total;
  };
  const std::vector<pattern> patterns = {
      {"diagonal", matrix(3, {{1, 1, 1}, {2, 2, 1}, {3, 3, 1}}), 1},
      {"tridiagonal", matrix(3, {{1, 1, 1}, {1, 2, 1}, {2, 1, 1}, {2, 2, 1}, {2, 3, 1}, {3, 2, 1}, {3, 3, 1}}), 3},
      {"upper half of a tridiagonal", matrix(3, {{1, 1, 1}, {1, 2, 1}, {2, 2, 1}, {2, 3, 1}, {3, 3, 1}}), 3},
      {"strictly upper, reach 2, empty rows", matrix(4, {{1, 3, 1}, {2, 4, 1}}), 2},
      {"diagonal with an empty row", matrix(3, {{1, 1, 1}, {3, 3, 1}}), 1},
      {"no rows", csr_matrix{}, -1},
  };
  for (const pattern& p : patterns) EXPECT_EQ(GET_BANDWIDTH_CSR(p.A), p.total) << p.name;

  struct pairs_case {
    ivec a, b;
    bool symmetric;
  };
  for (const pairs_case& c : std::vector<pairs_case>{{{}, {}, true},
                                                     {{1, 2}, {1, 2}, true},
                                                     {{1, 2}, {2, 1}, true},
                                                     {{1, 2, 1}, {2, 1, 3}, false},
                                                     {{2, 1, 3}, {3, 1, 2}, true}})
    EXPECT_EQ(IS_ADJACENCY_SYMMETRIC(static_cast<std::int32_t>(c.a.size()), c.a, c.b), c.symmetric) << c.a.size();
}

// The driver reads a zero-based matrix as its one-based twin, hands it back unchanged and
// prints the true bandwidth of every method's renumbering.
TEST(BandminDrivers, DriverOnOneAndZeroBasedPatterns) {
  scratch_dir dir("bandmin_driver");
  const fs::path here = fs::current_path();
  fs::current_path(dir.path);
  // The path 1 - 4 - 2 - 3 in both triangles, with its diagonal.
  const csr_matrix A = matrix(
      4,
      {{1, 1, 1}, {1, 4, 1}, {2, 2, 1}, {2, 3, 1}, {2, 4, 1}, {3, 2, 1}, {3, 3, 1}, {4, 1, 1}, {4, 2, 1}, {4, 4, 1}});
  csr_matrix Z = A;
  for (std::int32_t& r : Z.row) --r;
  for (std::int32_t& c : Z.col) --c;
  const csr_matrix Z_in = Z;
  pair_list g;
  g.n = 4;
  for (std::int32_t i = 1; i <= 4; ++i)
    for (std::int32_t k = A.row[static_cast<std::size_t>(i - 1)]; k < A.row[static_cast<std::size_t>(i)]; ++k) {
      g.a.push_back(i);
      g.b.push_back(A.col[static_cast<std::size_t>(k - 1)]);
    }
  for (const std::int32_t opt : {1, 2, 3, 4, 7}) {
    ivec p1(4), p0(4);
    stdout_capture cap;
    BANDWIDTH_MINIMIZATION_DRIVER(opt, 4, A, p1);
    const std::string one = cap.take();
    stdout_capture cap0;
    BANDWIDTH_MINIMIZATION_DRIVER(opt, 4, Z, p0);
    EXPECT_EQ(cap0.take(), one) << opt;
    EXPECT_EQ(p0, p1) << opt;
    EXPECT_EQ(Z.row, Z_in.row);
    EXPECT_EQ(Z.col, Z_in.col);
    ASSERT_TRUE(is_permutation(p1, 4)) << opt;
    // Methods 1 to 3 deliver new-to-old; the figure is of the old-to-new reading.
    ivec q = p1;
    if (opt <= 3)
      for (std::int32_t k = 1; k <= 4; ++k) q[static_cast<std::size_t>(p1[static_cast<std::size_t>(k - 1)] - 1)] = k;
    const std::string last = split_lines(one).back();
    EXPECT_EQ(last, " bandwidth = " + std::to_string(bandwidth(g, q))) << opt;
    if (opt <= 4) {
      EXPECT_EQ(bandwidth(g, q), 1) << opt;
    }
  }
  stdout_capture cap;
  ivec p(4);
  BANDWIDTH_MINIMIZATION_DRIVER(7, 4, A, p);
  EXPECT_EQ(cap.take(), "  ERROR! Bandwidth minimisation driver - unknown method \"opt\" = 7\n bandwidth = 3\n");
  EXPECT_EQ(p, (ivec{1, 2, 3, 4}));
  fs::current_path(here);
}

// The renumbered matrix holds each upper position once, with its value: an upper-triangle
// matrix, the same matrix in both triangles, and a matrix that stores an entry twice.
TEST(BandminDrivers, RenumberedMatrixHoldsEachPositionOnce) {
  // The upper triangle of a symmetric matrix on the path 1 - 3 - 5 - 2 - 4.
  const std::vector<entry> upper = {{1, 1, 4}, {1, 3, -1}, {2, 2, 5}, {2, 4, -2}, {2, 5, -3},
                                    {3, 3, 6}, {3, 5, -4}, {4, 4, 7}, {5, 5, 8}};
  std::vector<entry> both = upper;
  for (const entry& e : upper)
    if (e.i != e.j) both.push_back({e.j, e.i, e.a});
  std::sort(both.begin(), both.end(),
            [](const entry& x, const entry& y) { return x.i < y.i || (x.i == y.i && x.j < y.j); });
  std::vector<entry> twice = upper;
  twice.insert(twice.begin() + 2, {1, 3, -1});
  struct mcase {
    const char* name;
    std::vector<entry> entries;
    bool duplicate_line;
  };
  for (const mcase& c : std::vector<mcase>{{"upper", upper, false}, {"both", both, false}, {"twice", twice, true}})
    for (const std::int32_t opt : {1, 2, 3}) {
      const csr_matrix A = matrix(5, c.entries);
      csr_matrix B;
      std::int32_t bw = -5;
      stdout_capture cap;
      BANDMIN_MAIN(opt, 5, A, B, bw);
      const std::string out = cap.take();
      const std::string what = std::string(c.name) + " method " + std::to_string(opt);
      EXPECT_TRUE(contains(out, " *** About to start bandwidth minimization **** bandwidth = 3\n")) << what << out;
      EXPECT_EQ(contains(out, "Eeek! A duplicate entry"), c.duplicate_line) << what << out;
      EXPECT_EQ(bw, 1) << what;  // a path renumbered along itself
      EXPECT_TRUE(contains(out, " *** Number of superdiagonals in bandwidth-minimized matrix = 1\n")) << what;
      // Nine positions: the diagonal and the four edges, each once, columns rising in a row.
      ASSERT_EQ(B.row.size(), 6u) << what;
      ASSERT_EQ(B.col.size(), 9u) << what;
      EXPECT_EQ(B.row.back(), 10) << what;
      for (std::int32_t i = 1; i <= 5; ++i)
        for (std::int32_t k = B.row[static_cast<std::size_t>(i - 1)]; k < B.row[static_cast<std::size_t>(i)]; ++k) {
          EXPECT_GE(B.col[static_cast<std::size_t>(k - 1)], i) << what;
          if (k > B.row[static_cast<std::size_t>(i - 1)]) {
            EXPECT_GT(B.col[static_cast<std::size_t>(k - 1)], B.col[static_cast<std::size_t>(k - 2)]) << what;
          }
        }
      // Every value where its renumbered position is; the squares of the distinct values
      // sum to 16 + 25 + 36 + 49 + 64 + 1 + 4 + 9 + 16 = 220, stored twice as often in the
      // two-triangle matrix (each off-diagonal value twice, 250 in all).
      double sum_b = 0.0;
      for (const double v : B.val) sum_b += v * v;
      EXPECT_EQ(sum_b, 220.0) << what;
      const double sum_a = c.entries.size() == 9 ? 220.0 : c.entries.size() == 13 ? 250.0 : 221.0;
      char line[128];
      std::snprintf(line, sizeof line, " ##### Norms of original and permuted matrix values: %.5f %.5f\n", sum_a,
                    sum_b);
      EXPECT_TRUE(contains(out, line)) << what << out;
    }

  csr_matrix B;
  B.row = {1, 2};
  std::int32_t bw = 0;
  stdout_capture cap;
  BANDMIN_MAIN(4, 5, matrix(5, upper), B, bw);
  EXPECT_EQ(cap.take(),
            " *** About to start bandwidth minimization **** bandwidth = 3\n"
            "  ERROR! Bandwidth minimisation main routine - unknown method \"opt\" = 4\n");
  EXPECT_EQ(bw, -1);
  EXPECT_TRUE(B.row.empty());
}

// The picture sequence: a zero-based matrix comes out one-based; nothing is written.
TEST(BandminDrivers, BandReduceShiftsAndWritesNothing) {
  scratch_dir dir("band_reduce");
  const fs::path here = fs::current_path();
  fs::current_path(dir.path);
  csr_matrix Z = matrix(600, {{1, 1, 2.0}, {300, 599, 1e-3}, {600, 600, 0.0}});
  const csr_matrix one = Z;
  for (std::int32_t& r : Z.row) --r;
  for (std::int32_t& c : Z.col) --c;
  stdout_capture cap;
  BAND_REDUCE(Z);
  EXPECT_EQ(cap.take(), "");
  EXPECT_EQ(Z.row, one.row);
  EXPECT_EQ(Z.col, one.col);
  EXPECT_TRUE(fs::is_empty(dir.path));
  fs::current_path(here);
}

}  // namespace trelk::test

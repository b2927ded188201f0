// The merge of coincident element points: the hashed merge against the plain rule (every
// point compared with every earlier element-boundary point, the first close one wins) on small
// meshes, with points placed on and about the hash grid's cell edges, within and just beyond
// the tolerance, at signed zeros and not finite; and the whole writer on a two-element mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/conventions.hpp"
#include "output/tec_fixture.hpp"
#include "output/tec_merged.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

// The rule itself: candidates are the boundary points of every element in element order and,
// within an element, in point order; point i takes the number of the first candidate d < i
// whose single-precision differences are both below 1e-9.
std::vector<std::int32_t> merge_by_rule(const std::vector<float>& x, const std::vector<float>& y, int n, int nelem,
                                        std::vector<std::int32_t>& keep) {
  std::vector<std::int32_t> boundary;
  for (int e = 0; e < nelem; ++e)
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        if (a == 0 || b == 0 || a == n - 1 || b == n - 1) boundary.push_back(e * n * n + a * n + b + 1);
  const auto close = [](float p, float q) { return std::fabs(static_cast<double>(p - q)) < 1e-9; };
  std::vector<std::int32_t> index(x.size());
  keep.clear();
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::int32_t found = 0;
    for (const std::int32_t d : boundary)
      if (static_cast<std::size_t>(d) < i + 1 && close(x[uz(d - 1)], x[i]) && close(y[uz(d - 1)], y[i])) {
        found = d;
        break;
      }
    if (found != 0) {
      index[i] = index[uz(found - 1)];
    } else {
      keep.push_back(static_cast<std::int32_t>(i + 1));
      index[i] = static_cast<std::int32_t>(keep.size());
    }
  }
  return index;
}

// An nx x ny grid of n x n-point elements of spacing h from (x0, y0), points in tensor order.
void grid(int nx, int ny, int n, double x0, double y0, double h, std::vector<float>& x, std::vector<float>& y) {
  x.clear();
  y.clear();
  for (int ey = 0; ey < ny; ++ey)
    for (int ex = 0; ex < nx; ++ex)
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          x.push_back(static_cast<float>(x0 + h * (ex + static_cast<double>(b) / (n - 1))));
          y.push_back(static_cast<float>(y0 + h * (ey + static_cast<double>(a) / (n - 1))));
        }
}

}  // namespace

TEST(TecMerged, HashedMergeFollowsThePlainRule) {
  struct merge_case {
    const char* name;
    int nx, ny, n;
    double x0, y0, h;
    double jitter;  // of every coordinate, in units of 1e-9 (0: none)
  };
  const double edge = 1.0 / 1048576.0;  // a cell edge of the hash grid
  const merge_case cases[] = {
      {"unit grid", 3, 2, 5, 0.0, 0.0, 0.5, 0.0},
      {"N = 2", 3, 3, 2, 0.0, 0.0, 1.0, 0.0},
      {"negative coordinates through zero", 3, 3, 4, -1.0, -0.75, 0.5, 0.0},
      {"points on cell edges", 2, 2, 3, 0.0, 0.0, 4 * edge, 0.0},
      {"tiny cells about zero, jittered", 3, 3, 4, -3 * edge, -3 * edge, 2 * edge, 1.5},
      {"jitter within the tolerance", 3, 2, 4, 1e-8, 1e-8, 5e-8, 0.7},
      {"large coordinates", 2, 2, 4, 3.0e6, -2.0e7, 1000.0, 0.0},
  };
  std::mt19937 gen(7);
  for (const merge_case& c : cases) {
    std::vector<float> x, y;
    grid(c.nx, c.ny, c.n, c.x0, c.y0, c.h, x, y);
    if (c.jitter != 0.0) {
      std::uniform_real_distribution<double> r(-c.jitter * 1e-9, c.jitter * 1e-9);
      for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(x[i] + r(gen));
        y[i] = static_cast<float>(y[i] + r(gen));
      }
    }
    const int nelem = c.nx * c.ny;
    std::vector<std::int32_t> keep;
    const std::vector<std::int32_t> index = merge_by_rule(x, y, c.n, nelem, keep);
    const tec_merged_zone z = TEC_MERGE_POINTS(x, y, c.n, nelem);
    EXPECT_EQ(z.new_index, index) << c.name;
    EXPECT_EQ(z.keep, keep) << c.name;
    if (c.jitter == 0.0 && c.h > 1e-6) {
      const std::size_t grid_points = uz(((c.n - 1) * c.nx + 1) * ((c.n - 1) * c.ny + 1));
      EXPECT_EQ(z.keep.size(), grid_points) << c.name;
    }
    ASSERT_EQ(z.cells.size(), uz(4 * (c.n - 1) * (c.n - 1) * nelem)) << c.name;
    EXPECT_EQ(z.cells[0], index[0]);
    EXPECT_EQ(z.cells[1], index[1]);
    EXPECT_EQ(z.cells[2], index[uz(c.n + 1)]);
    EXPECT_EQ(z.cells[3], index[uz(c.n)]);
  }
}

// Hand-placed points of one and two elements (N = 2): equal values of opposite zero sign
// merge, a difference of 0.9e-9 merges and one of 1.1e-9 does not, a point not finite never
// merges, an interior point is compared too (N = 3) but never a candidate itself, and a
// point close to two candidates takes the earlier.
TEST(TecMerged, EdgeCasesOfTheTolerance) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct edge_case {
    const char* name;
    int n, nelem;
    std::vector<float> x, y;
  };
  const edge_case cases[] = {
      {"signed zeros", 2, 2, {0.0f, 1.0f, 0.0f, 1.0f, -0.0f, 2.0f, -0.0f, 2.0f}, {0, 0, 1, 1, 0, 0, 1, 1}},
      {"0.9e-9 apart", 2, 2, {1e-8f, 1.0f, 1e-8f, 1.0f, 1e-8f + 0.9e-9f, 2.0f, 1e-8f, 2.0f}, {0, 0, 1, 1, 0, 5, 1, 5}},
      {"1.1e-9 apart", 2, 2, {1e-8f, 1.0f, 1e-8f, 1.0f, 1e-8f + 1.1e-9f, 2.0f, 1e-8f, 2.0f}, {0, 0, 1, 1, 0, 5, 1, 5}},
      {"not finite", 2, 2, {nan, inf, 0.0f, 1.0f, nan, inf, 0.0f, 1.0f}, {0, 0, 1, 1, 0, 0, 1, 1}},
      {"interior point on a corner", 3, 1, {0, 1, 2, 0, 0, 2, 0, 1, 2}, {0, 0, 0, 1, 0, 1, 2, 2, 2}},
      {"between two candidates",
       2,
       2,
       {2e-9f, 3.5e-9f, 10e-9f, 20e-9f, 2.75e-9f, 30e-9f, 40e-9f, 50e-9f},
       {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const edge_case& c : cases) {
    std::vector<std::int32_t> keep;
    const std::vector<std::int32_t> index = merge_by_rule(c.x, c.y, c.n, c.nelem, keep);
    const tec_merged_zone z = TEC_MERGE_POINTS(c.x, c.y, c.n, c.nelem);
    EXPECT_EQ(z.new_index, index) << c.name;
    EXPECT_EQ(z.keep, keep) << c.name;
  }
  // The rule's own answers for the cases that show a boundary of the rule.
  const auto count = [&](std::size_t i) {
    const edge_case& c = cases[i];
    return TEC_MERGE_POINTS(c.x, c.y, c.n, c.nelem).keep.size();
  };
  EXPECT_EQ(count(0), 6u);  // the shared side of two unit squares
  EXPECT_EQ(count(1), 5u);
  EXPECT_EQ(count(2), 6u);
  EXPECT_EQ(count(3), 6u);  // only the finite pair of the shared side merges
  EXPECT_EQ(count(4), 8u);  // the centre takes the corner's number
  EXPECT_EQ(count(5), 7u);
  EXPECT_EQ(TEC_MERGE_POINTS(cases[5].x, cases[5].y, 2, 2).new_index[4], 1);
}

// The writer: two elements sharing a side give 2 N^2 - N points and 2 (N - 1)^2 cells, the
// columns at the kept points, the file readable by the strict reader.
TEST(TecMerged, WriterOfTwoElements) {
  tec_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 5);
  scratch_dir dir("tecmerged");
  std::vector<double> f(uz(mesh_data.Nelemental));
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = geometry.node_x[i] * 10.0 + geometry.node_y[i];
  const std::vector<std::string> names = {"X", "Y", "f"};
  const std::vector<std::span<const double>> cols = {geometry.node_x, geometry.node_y, f};
  const std::string name = (dir.path / "m.plt").string();
  stdout_capture cap;
  ASSERT_TRUE(TEC_WRITE_MERGED_ZONE(name, "Title", names, cols, "     announced"));
  EXPECT_EQ(cap.take(), "     announced\n");
  const tec_read_file t = read_tec_file(name);
  EXPECT_EQ(t.title, "Title");
  EXPECT_EQ(t.names, names);
  ASSERT_EQ(t.zones.size(), 1u);
  EXPECT_EQ(t.zones[0].name, "Data zone");
  EXPECT_EQ(t.zones[0].nodes, 2 * 25 - 5);
  EXPECT_EQ(t.zones[0].cells, 2 * 16);
  for (std::size_t p = 0; p < 45; ++p) EXPECT_FLOAT_EQ(t.var("f")[p], t.var("X")[p] * 10.0f + t.var("Y")[p]);
  // A file that cannot be created: the line, and false.
  stdout_capture cap2;
  EXPECT_FALSE(TEC_WRITE_MERGED_ZONE((dir.path / "no" / "m.plt").string(), "Title", names, cols, "     announced"));
  EXPECT_NE(cap2.take().find("Error! The Tecplot file"), std::string::npos);
}

}  // namespace trelk::test

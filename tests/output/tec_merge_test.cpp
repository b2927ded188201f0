// The merging of coincident element nodes: the hashed search gives the numbering of the plain
// rule (every position against every earlier boundary position, first match in list order) on
// meshes with curved sides, tiny coordinates and periodic pairs, and on crafted points that
// chain within the tolerance, carry both zeros or a NaN; points on and about binary cell
// edges, within and just beyond the tolerance, and far from the origin; the whole writer of a
// merged zone on a two-element mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/conventions.hpp"
#include "output/tec_fixture.hpp"
#include "output/tec_merge.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

// The rule itself, quadratic in the nodes.
tec_merged_nodes merge_by_all_pairs(int nelem, int N, int ndim, const std::vector<float>& x,
                                    const std::vector<float>& y, const std::vector<float>& z) {
  const bool three = ndim == 3;
  const int b = three ? N : 1;
  std::vector<int> list;  // boundary positions, element by element
  std::vector<char> on_list(x.size(), 0);
  int p = 0;
  for (int e = 0; e < nelem; ++e)
    for (int j = 1; j <= N; ++j)
      for (int k = 1; k <= N; ++k)
        for (int l = 1; l <= b; ++l) {
          ++p;
          if (j == 1 || j == N || k == 1 || k == N || (three && (l == 1 || l == N))) {
            list.push_back(p);
            on_list[static_cast<std::size_t>(p - 1)] = 1;
          }
        }
  tec_merged_nodes m;
  m.map.assign(x.size(), 0);
  for (int q = 1; q <= static_cast<int>(x.size()); ++q) {
    const auto i = static_cast<std::size_t>(q - 1);
    int found = 0;
    if (!three || on_list[i])
      for (const int c : list) {
        if (c >= q) break;
        const auto ci = static_cast<std::size_t>(c - 1);
        const bool same = three ? x[ci] == x[i] && y[ci] == y[i] && z[ci] == z[i]
                                : std::fabs(double(x[ci] - x[i])) < 1e-9 && std::fabs(double(y[ci] - y[i])) < 1e-9;
        if (same) {
          found = c;
          break;
        }
      }
    if (found > 0) {
      m.map[i] = m.map[static_cast<std::size_t>(found - 1)];
    } else {
      m.kept.push_back(q);
      m.map[i] = static_cast<std::int32_t>(m.kept.size());
    }
  }
  return m;
}

std::vector<float> tensor_of(const std::vector<double>& v) {
  std::vector<float> t(v.size());
  TEC_VEC_INTERP(v, t, mesh_data.Nqdpts, mesh_data.Ndimension == 3 ? mesh_data.Nqdpts : 1);
  return t;
}

void expect_same_as_rule(int nelem, int N, int ndim, const std::vector<float>& x, const std::vector<float>& y,
                         const std::vector<float>& z) {
  const tec_merged_nodes want = merge_by_all_pairs(nelem, N, ndim, x, y, z);
  const tec_merged_nodes got = TEC_MERGE_NODES(nelem, N, ndim, x, y, z);
  EXPECT_EQ(got.map, want.map);
  EXPECT_EQ(got.kept, want.kept);
  std::printf("  %d elements, N = %d, %dd: %zu positions, %zu nodes\n", nelem, N, ndim, x.size(), got.kept.size());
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

TEST(TecMerge, HashedMergeMatchesTheRuleOnMeshes) {
  struct mesh_case {
    const char* what;
    std::string mesh;
    int N;
    std::string statements;
  };
  const std::string periodic = "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n";
  const mesh_case cases[] = {
      {"curved annular sector", mesh_annulus(3, 4, 0.5, 1.0, 0.0, 2.0, {1, 2, 3, 4}), 6, "gvar_circular 0 0\n"},
      {"whole annulus, its two ends meeting", mesh_annulus(2, 6, 0.5, 1.0, 0.0, 6.283185307179586, {1, 2, 1, 4}), 5,
       "gvar_circular 0 0\n"},
      {"coordinates below 0.0156", mesh_2d(3, 3, [](double u, double v) {
         return std::array<double, 2>{0.012 * u + 0.001 * v * v, 0.0125 * v - 0.004};
       }, {1, 2, 3, 4}), 7, ""},
      {"periodic channel", mesh_rect(3, 2, 0.0, 3.0, 0.0, 1.0, {1, 2, 3, 4}), 4, periodic},
      {"curved box", mesh_3d(2, 2, 2, [](double u, double v, double w) {
         return std::array<double, 3>{u + 0.1 * std::sin(3.0 * v), v * (1.0 + 0.2 * w), 0.01 * w - 0.005};
       }, {1, 2, 3, 4, 5, 6}), 4, ""},
  };
  for (const mesh_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::printf("%s\n", c.what);
    tec_setup(c.mesh, c.N, c.statements);
    const int d = mesh_data.Ndimension;
    const std::vector<float> x = tensor_of(geometry.node_x), y = tensor_of(geometry.node_y);
    const std::vector<float> z = d == 3 ? tensor_of(geometry.node_z) : std::vector<float>();
    expect_same_as_rule(mesh_data.Nelem, c.N, d, x, y, z);
  }
}

// Points from a few values a fraction of the tolerance apart, so that matches chain (p close to
// q1 and q2, which are not close to each other); values about 2^-6, where neighbouring single-
// precision numbers stop being closer than the tolerance; both zeros; NaN and infinities.
TEST(TecMerge, HashedMergeMatchesTheRuleOnCraftedPoints) {
  std::mt19937 rng(5);
  const float e6 = 0.015625f;
  const float finite[] = {0.0f, -0.0f, 4e-10f, 9e-10f, 1.3e-9f, 2.2e-9f, 1e-3f, std::nextafter(1e-3f, 1.0f),
                          e6, std::nextafter(e6, 0.0f), std::nextafter(e6, 1.0f), -e6, std::nextafter(-e6, 0.0f), 0.5f};
  const float special[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  std::uniform_int_distribution<int> pick(0, 13), pick_special(0, 2), rare(0, 30);
  for (const int ndim : {2, 3}) {
    for (const int N : {2, 3}) {
      const int nelem = 40;
      const std::size_t n = static_cast<std::size_t>(nelem) * (ndim == 3 ? N * N * N : N * N);
      std::vector<float> x(n), y(n), z(ndim == 3 ? n : 0);
      // NaN and infinity only now and then, so that most points can meet.
      const auto draw = [&] { return rare(rng) == 0 ? special[pick_special(rng)] : finite[pick(rng)]; };
      for (std::size_t i = 0; i < n; ++i) {
        x[i] = draw();
        y[i] = draw();
        if (ndim == 3) z[i] = draw();
      }
      SCOPED_TRACE(std::to_string(ndim) + "-d, N = " + std::to_string(N));
      expect_same_as_rule(nelem, N, ndim, x, y, z);
    }
  }
}

// The corners of the sub-cells in tensor order: N = 2 gives one cell per element, and in three
// dimensions the second four corners lie one layer on.
TEST(TecMerge, TensorCellsOfOneElement) {
  EXPECT_EQ(TEC_TENSOR_CELLS(2, 2, 2), (std::vector<std::int32_t>{1, 2, 4, 3, 5, 6, 8, 7}));
  EXPECT_EQ(TEC_TENSOR_CELLS(1, 3, 2),
            (std::vector<std::int32_t>{1, 2, 5, 4, 2, 3, 6, 5, 4, 5, 8, 7, 5, 6, 9, 8}));
  const std::vector<std::int32_t> brick = TEC_TENSOR_CELLS(1, 2, 3);
  EXPECT_EQ(brick, (std::vector<std::int32_t>{1, 3, 7, 5, 2, 4, 8, 6}));
  EXPECT_EQ(TEC_TENSOR_CELLS(3, 4, 3).size(), 3u * 27u * 8u);
}

TEST(TecMerge, HashedMergeMatchesTheRuleOnHashCellsAndScales) {
  struct merge_case {
    const char* name;
    int nx, ny, n;
    double x0, y0, h;
    double jitter;  // of every coordinate, in units of 1e-9 (0: none)
  };
  const double edge = 1.0 / 1048576.0;  // a power of two: points land on cell edges of any binary grid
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
    SCOPED_TRACE(c.name);
    expect_same_as_rule(nelem, c.n, 2, x, y, {});
    if (c.jitter == 0.0 && c.h > 1e-6) {
      const std::size_t grid_points = uz(((c.n - 1) * c.nx + 1) * ((c.n - 1) * c.ny + 1));
      EXPECT_EQ(TEC_MERGE_NODES(nelem, c.n, 2, x, y, {}).kept.size(), grid_points) << c.name;
    }
  }
}

// Hand-placed points of one and two elements (N = 2): equal values of opposite zero sign
// merge, a difference of 0.9e-9 merges and one of 1.1e-9 does not, a point not finite never
// merges, an interior point is compared too (N = 3) but never a candidate itself, and a
// point close to two candidates takes the earlier.
TEST(TecMerge, EdgeCasesOfTheTolerance) {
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
    SCOPED_TRACE(c.name);
    expect_same_as_rule(c.nelem, c.n, 2, c.x, c.y, {});
  }
  // The rule's own answers for the cases that show a boundary of the rule.
  const auto count = [&](std::size_t i) {
    const edge_case& c = cases[i];
    return TEC_MERGE_NODES(c.nelem, c.n, 2, c.x, c.y, {}).kept.size();
  };
  EXPECT_EQ(count(0), 6u);  // the shared side of two unit squares
  EXPECT_EQ(count(1), 5u);
  EXPECT_EQ(count(2), 6u);
  EXPECT_EQ(count(3), 6u);  // only the finite pair of the shared side merges
  EXPECT_EQ(count(4), 8u);  // the centre takes the corner's number
  EXPECT_EQ(count(5), 7u);
  EXPECT_EQ(TEC_MERGE_NODES(2, 2, 2, cases[5].x, cases[5].y, {}).map[4], 1);
}

// The writer: two elements sharing a side give 2 N^2 - N points and 2 (N - 1)^2 cells, the
// columns at the kept points, the file readable by the strict reader.
TEST(TecMerge, WriterOfTwoElements) {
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

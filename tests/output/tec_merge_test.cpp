// The merging of coincident element nodes: the hashed search gives the numbering of the plain
// rule (every position against every earlier boundary position, first match in list order) on
// meshes with curved sides, tiny coordinates and periodic pairs, and on crafted points that
// chain within the tolerance, carry both zeros or a NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "output/tec_fixture.hpp"
#include "output/tec_merge.hpp"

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

}  // namespace trelk::test

#include <cmath>
#include <set>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"

namespace trelk::test {

namespace {

class MeshPts : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_MESHPTS(make_line("meshpts " + args)); });
  }
};

}  // namespace

// One element [0, 1] x [0, 2] at N = 5: 25 numbered lines, the nodes at the Gauss-Lobatto
// points 0, (1 -+ sqrt(3/7)) / 2, 1/2, 1 of each direction, each pair once.
TEST_F(MeshPts, OneElementAtFiveNodesPerEdge) {
  setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 2.0, {1, 2, 3, 4}), "gvar_n 5\n");
  stepping_state.solution_initialized = false;  // not needed
  EXPECT_EQ(run(""), "     Writing mesh points to file \"meshpts.dat\".\n");
  const std::vector<std::string> lines = split_lines(table("meshpts.dat"));
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[0], pad_left("n", 25) + pad_left("x", 25) + pad_left("y", 25));
  const double g = std::sqrt(3.0 / 7.0);
  const double pts[5] = {0.0, (1 - g) / 2, 0.5, (1 + g) / 2, 1.0};
  std::set<std::pair<int, int>> seen;
  for (int i = 1; i <= 25; ++i) {
    const std::string& l = lines[static_cast<std::size_t>(i)];
    ASSERT_EQ(l.size(), 75u);
    EXPECT_EQ(l.substr(0, 25), fmt_i(i, 25));
    const double x = std::stod(l.substr(25, 25)), y = std::stod(l.substr(50, 25));
    int a = -1, b = -1;
    for (int k = 0; k < 5; ++k) {
      if (std::fabs(x - pts[k]) < 1e-14) a = k;
      if (std::fabs(y - 2 * pts[k]) < 1e-14) b = k;
    }
    EXPECT_TRUE(a >= 0 && b >= 0) << l;
    seen.insert({a, b});
  }
  EXPECT_EQ(seen.size(), 25u);
}

// Shared nodes are listed once per element; a second call replaces the table; hexahedra
// have a z column.
TEST_F(MeshPts, SharedNodesReplacementAndHexahedra) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\n");
  run("-F Nodes.txt");
  run("-f Nodes.txt");
  std::vector<std::string> lines = split_lines(table("Nodes.txt"));
  ASSERT_EQ(lines.size(), 19u);
  std::multiset<std::string> xy;
  for (std::size_t i = 1; i < lines.size(); ++i) xy.insert(lines[i].substr(25));
  EXPECT_EQ(xy.count(fmt_g(1.0, 25, 15, 4) + fmt_g(0.5, 25, 15, 4)), 2u);  // on the shared side
  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 3}, {1, 2, 3, 4, 5, 6}), "gvar_n 2\n");
  run("");
  lines = split_lines(table("meshpts.dat"));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], pad_left("n", 25) + pad_left("x", 25) + pad_left("y", 25) + pad_left("z", 25));
  double zsum = 0.0;
  for (std::size_t i = 1; i < lines.size(); ++i) zsum += std::stod(lines[i].substr(75, 25));
  EXPECT_NEAR(zsum, 4 * 3.0, 1e-14);
  EXPECT_TRUE(has(run("-f no/such/dir.dat"), "     Error: could not write to file \"no/such/dir.dat\".\n"));
}

}  // namespace trelk::test

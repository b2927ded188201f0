#include <cmath>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/diag_support.hpp"

namespace trelk::test {

namespace {

class BndrySamp : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_BNDRYSAMP(make_line("bndrysamp " + args)); });
  }
  static double col(const std::string& row, int c) {
    return std::stod(row.substr(25 * static_cast<std::size_t>(c), 25));
  }
};

}  // namespace

// u = y, v = x y, T = 1 - y on [0, 2] x [0, 1]: on the bottom the outward normal is (0, -1),
// dT/dn = +1, du/dn = -1 and dv/dn = -x; on the right end (1, 0) and dv/dn = y.
TEST_F(BndrySamp, NormalsValuesAndDerivatives) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\nbtag 1 s 1 1\n");
  set_field(flow_fields.u[0], var_numbering.u, [](double, double y, double) { return y; });
  set_field(flow_fields.v[0], var_numbering.v, [](double x, double y, double) { return x * y; });
  set_field(flow_fields.p, var_numbering.p, [](double x, double, double) { return 3 * x; });
  set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return 1 - y; });
  EXPECT_EQ(run("-B 1.4 -f Wall.dat"),
            "     WARNING: \"1.4\" is not a whole number; it is rounded to 1.\n"
            "     Outputting data on boundary 1:\n"
            "       * Data to be written to file \"Wall.dat\"\n"
            "       * Writing variables t, x, y, u, v, p, s, gradients\n"
            "     Writing sampled boundary data to new file \"Wall.dat\".\n");
  std::vector<std::string> lines = split_lines(table("Wall.dat"));
  ASSERT_EQ(lines.size(), 1u + 2 * 4);
  EXPECT_EQ(lines[0], header_of({"t", "x", "y", "n_x", "n_y", "u", "v", "p", "s", "du/dx", "du/dy", "dv/dx", "dv/dy",
                                 "ds/dx", "ds/dy", "du/dn", "dv/dn", "ds/dn"}));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const double x = col(lines[i], 1);
    const double expected[17] = {x, 0, 0, -1, 0, 0, 3 * x, 1, 0, 1, 0, x, 0, -1, -1, -x, 1};
    for (int c = 0; c < 17; ++c) EXPECT_NEAR(col(lines[i], c + 1), expected[c], 1e-12) << "row " << i << " col " << c;
  }
  EXPECT_EQ(run("-b 2 -f Wall.dat"),
            "     Outputting data on boundary 2:\n"
            "       * Data to be written to file \"Wall.dat\"\n"
            "       * Writing variables t, x, y, u, v, p, s, gradients\n"
            "     Writing sampled boundary data to existing file \"Wall.dat\".\n");
  lines = split_lines(table("Wall.dat"));
  ASSERT_EQ(lines.size(), 1u + 3 * 4);
  for (std::size_t i = 9; i < lines.size(); ++i) {
    const double y = col(lines[i], 2);
    EXPECT_NEAR(col(lines[i], 3), 1.0, 1e-14);
    EXPECT_NEAR(col(lines[i], 16), y, 1e-12);  // dv/dn = dv/dx = y
    EXPECT_NEAR(col(lines[i], 17), 0.0, 1e-12);
  }
}

// Column sets of 14, 18 and 22 names with the axisymmetric names; refusals in their order.
TEST_F(BndrySamp, ColumnsAndRefusals) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\n");
  model_switches.isCylindrical = true;
  EXPECT_TRUE(has(run("-b 3 -f a.dat"), "       * Writing variables t, z, r, u, v, p, gradients\n"));
  EXPECT_EQ(split_lines(table("a.dat"))[0], header_of({"t", "z", "r", "n_z", "n_r", "u", "v", "p", "du/dz", "du/dr",
                                                       "dv/dz", "dv/dr", "du/dn", "dv/dn"}));
  model_switches.isCylindrical = false;
  model_switches.isWvel = true;
  run("-b 3 -f w.dat");
  EXPECT_EQ(split_lines(table("w.dat"))[0].size(), 18u * 25u);
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\nbtag 1 s 1 1\n",
        [] { model_switches.isWvel = true; });
  EXPECT_TRUE(has(run("-b 3 -f ws.dat"), "       * Writing variables t, x, y, u, v, w, p, s, gradients\n"));
  const std::vector<std::string> ws = split_lines(table("ws.dat"));
  EXPECT_EQ(ws[0].size(), 22u * 25u);
  EXPECT_EQ(ws[1].size(), 22u * 25u);

  const std::string invalid = "            Use \"-b\" option supplying an integer ranging from 1 to 4\n";
  EXPECT_EQ(run(""), "     Error: Invalid boundary number 0 specified.\n" + invalid);
  EXPECT_EQ(run("-b 5 -f x.dat"), "     Error: Invalid boundary number 5 specified.\n" + invalid);
  EXPECT_EQ(run("-b 0.4"),
            "     WARNING: \"0.4\" is not a whole number; it is rounded to 0.\n"
            "     Error: Invalid boundary number 0 specified.\n" +
                invalid);
  EXPECT_FALSE(exists("x.dat"));
  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\n");
  EXPECT_EQ(run("-b 1 -f x.dat"), "     Error: \"BNDRYSAMP\" currently only works in 2D simulations.\n");
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-b 1 -f x.dat"),
            "     Error: Solution not initialized (use \"INIT\"). \"BNDRYSAMP\" command not executed...\n");
  EXPECT_FALSE(exists("x.dat"));
}

}  // namespace trelk::test

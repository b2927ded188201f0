#include <cmath>
#include <limits>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/diag_support.hpp"

namespace trelk::test {

namespace {

class Sheet : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_SHEET(make_line("sheet " + args)); });
  }
  static double col(const std::string& row, int c) {
    return std::stod(row.substr(25 * static_cast<std::size_t>(c), 25));
  }
};

const std::string missing =
    "     Error: All of \"-p1\", \"-p2\", \"-p3\" and \"-p4\" parameters need to be supplied to SHEET command...\n";

}  // namespace

// The grid of the unit square: 100 rows, i fastest, exact values of quadratic fields at N = 4.
TEST_F(Sheet, GridOrderAndPointRows) {
  setup(mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n");
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double y, double) { return x * y; });
  set_field(flow_fields.v[0], var_numbering.v, [](double x, double, double) { return x * x; });
  set_field(flow_fields.p, var_numbering.p, [](double, double y, double) { return 2 * y; });
  EXPECT_EQ(run("-p1 0 0 -p2 0 1 -p3 1 1 -p4 1 0"),
            "     Extracting data over a sheet:\n"
            "       * Data to be written to file \"sheet.dat\"\n"
            "       * Number of data points in both sheet directions to be interpolated = 10\n"
            "       * Sheet vertex 1 = (0.0000, 0.0000)\n"
            "       * Sheet vertex 2 = (0.0000, 1.0000)\n"
            "       * Sheet vertex 3 = (1.0000, 1.0000)\n"
            "       * Sheet vertex 4 = (1.0000, 0.0000)\n");
  std::vector<std::string> lines = split_lines(table("sheet.dat"));
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], header_of({"t", "x", "y", "u", "v", "du/dx", "du/dy", "dv/dx", "dv/dy", "strain_rate_mag", "p"}));
  for (int m = 0; m < 100; ++m) {
    const double x = (m % 10) / 9.0, y = (m / 10) / 9.0;
    const std::string& r = lines[static_cast<std::size_t>(m + 1)];
    // S = [[y, (x + 2x)/2], [3x/2, 0]]: largest eigenvalue y/2 + sqrt(y^2/4 + 9x^2/4).
    const double expected[10] = {
        x, y, x * y, x * x, y, x, 2 * x, 0.0, 0.5 * y + std::sqrt(0.25 * y * y + 2.25 * x * x), 2 * y};
    for (int c = 0; c < 10; ++c) EXPECT_NEAR(col(r, c + 1), expected[c], 1e-12) << "point " << m << " column " << c;
  }
  run("-p1 0 0 -p2 0 1 -p3 1 1 -p4 1 0");
  EXPECT_EQ(split_lines(table("sheet.dat")).size(), 201u);
  // Points outside: the marker line in their place.
  run("-p1 0.5 0.5 -p2 0.5 1.5 -p3 1.5 1.5 -p4 1.5 0.5 -n 3 -f out.dat");
  lines = split_lines(table("out.dat"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], fmt_g(0.0, 25, 15, 4) + fmt_g(1.0, 25, 15, 4) + lines[2].substr(50));
  EXPECT_EQ(lines[3], "***** Point outside domain *****");
  EXPECT_EQ(lines[9], "***** Point outside domain *****");
}

// The trapezoidal mean of a linear field over any quadrilateral sheet is its value at the
// sheet's centre (s, t) = (1/2, 1/2), the mean of the corners, for every n; the extremes are
// those of the grid points.
TEST_F(Sheet, AveragesAndExtremes) {
  setup(mesh_rect(3, 3, -1.0, 2.0, -1.0, 2.0, {1, 2, 3, 4}), "gvar_n 3\n");
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double y, double) { return 2 + 3 * x - y; });
  const double P[4][2] = {{0.1, -0.2}, {-0.3, 1.1}, {1.4, 1.6}, {1.2, 0.2}};
  double cx = 0, cy = 0;
  for (const auto& p : P) {
    cx += p[0] / 4;
    cy += p[1] / 4;
  }
  const std::string corners = "-p1 0.1 -0.2 -p2 -0.3 1.1 -p3 1.4 1.6 -p4 1.2 0.2";
  std::printf("   n   error of the sheet average of a linear field\n");
  for (int n : {2, 3, 7, 10}) {
    const std::string name = "avg" + std::to_string(n) + ".dat";
    run(corners + " -avg -minmax -n " + std::to_string(n) + " -f " + name);
    const std::vector<std::string> lines = split_lines(table(name));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 75), pad_left("t", 25) + pad_left("u", 25) + pad_left("v", 25));
    const double err = std::fabs(col(lines[1], 1) - (2 + 3 * cx - cy));
    std::printf("  %2d   %.2e\n", n, err);
    EXPECT_LT(err, 1e-13) << n;
    EXPECT_NEAR(col(lines[2], 1), 2 + 3 * P[1][0] - P[1][1], 1e-13);  // the smallest at P2
    EXPECT_NEAR(col(lines[3], 1), 2 + 3 * P[3][0] - P[3][1], 1e-13);  // the largest at P4
  }
  // A formula's average alone; points outside leave the weights of the rest scaled up: the
  // corners (1, 1), (0, 3), (3, 3), (3, 0) of which one lies inside, n = 2: its value 3.
  const std::string out = run("-p1 1 1 -p2 0 3 -p3 3 3 -p4 3 0 -n 2 -avg -U 2*X+Y -f f.dat");
  EXPECT_TRUE(has(out, "         Supplied function: \"2*x+y\".\n"));
  EXPECT_TRUE(has(out, "     Parsed function \"2*x+y\" for evaluation in \"SHEET\" command.\n"));
  std::vector<std::string> lines = split_lines(table("f.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("user_specified_function", 25));
  EXPECT_NEAR(col(lines[1], 1), 3.0, 1e-14);
  // No point inside: averages 0 with a warning, extremes the largest number and its negative.
  EXPECT_TRUE(has(run("-p1 5 5 -p2 5 6 -p3 6 6 -p4 6 5 -n 2 -avg -minmax -f none.dat"),
                  "     Warning: no point of the sheet lies inside the domain - the averages are set to zero.\n"));
  lines = split_lines(table("none.dat"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(col(lines[1], 1), 0.0);
  EXPECT_EQ(lines[2].substr(25, 25), fmt_g(std::numeric_limits<double>::max(), 25, 15, 4));
  EXPECT_EQ(lines[3].substr(25, 25), fmt_g(-std::numeric_limits<double>::max(), 25, 15, 4));
}

// Options, corners and refusals; the 27 values of a hexahedral point row with scalar and
// potential, e in columns 19 and 24.
TEST_F(Sheet, OptionsRefusalsAndColumns) {
  setup(mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\n");
  EXPECT_EQ(run(""), missing);
  EXPECT_EQ(run("-p1 0 0 -p2 0 1 -p3 1 1 -p5 1 0"),
            "     WARNING: \"-p5\" is not an option of \"SHEET\"; it is ignored.\n"
            "     WARNING: \"1\" is an extra argument of \"SHEET\"; it is ignored.\n"
            "     WARNING: \"0\" is an extra argument of \"SHEET\"; it is ignored.\n" +
                missing);
  const std::string two = "     Error: a sheet needs from 2 to 46340 points in each direction";
  EXPECT_TRUE(has(run("-p1 -p2 -p3 -p4 -n 1"), two + " (\"-n 1\"). SHEET command not executed...\n"));
  EXPECT_TRUE(has(run("-p1 -p2 -p3 -p4 -n 46341"), two));
  EXPECT_TRUE(has(run("-p1 0 0 -p2 0 1 -p3 1 1 -p4 1 0 -u u+*v -f bad.dat"),
                  "     Error: the function \"u+*v\" could not be compiled. SHEET command not executed...\n"));
  EXPECT_FALSE(exists("bad.dat"));
  // All corners at the origin; -n 2.5 is 3; "-k 1" is no option; -0.5 is a value, -.5 not.
  std::string out = run("-P1 -p2 -p3 -p4 -N 2.5 -k 1 -f o.dat");
  EXPECT_TRUE(has(out, "interpolated = 3\n       * Sheet vertex 1 = (0.0000, 0.0000)\n")) << out;
  EXPECT_EQ(split_lines(table("o.dat")).size(), 10u);
  out = run("-p1 0 -0.5 7 -p2 0 -.5 -p3 1 1 -p4 1 0 -f q.dat");
  EXPECT_TRUE(has(out, "       * Sheet vertex 1 = (0.0000, -0.50000)\n       * Sheet vertex 2 = (0.0000, 0.0000)\n"))
      << out;

  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\nbtag 1 s 1 1\nbtag 2 e 3\n");
  set_field(flow_fields.e, var_numbering.e, [](double x, double, double z) { return x + 5 * z; });
  run("-p1 0.2 0.2 0.5 -p2 0.2 0.8 0.5 -p3 0.8 0.8 0.5 -p4 0.8 0.2 0.5 -n 2 -f h.dat");
  const std::vector<std::string> lines = split_lines(table("h.dat"));
  ASSERT_EQ(lines.size(), 5u);
  ASSERT_EQ(lines[1].size(), 27u * 25u);
  EXPECT_EQ(lines[0].substr(18 * 25, 25), pad_left("e", 25));
  EXPECT_EQ(lines[0].substr(23 * 25, 25), pad_left("e", 25));
  EXPECT_NEAR(col(lines[1], 18), 0.2 + 2.5, 1e-13);
  EXPECT_NEAR(col(lines[1], 23), 0.2 + 2.5, 1e-13);
  EXPECT_NEAR(col(lines[1], 24), 1.0, 1e-12);  // de/dx
  EXPECT_NEAR(col(lines[1], 26), 5.0, 1e-12);  // de/dz
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-p1 -p2 -p3 -p4 -f x.dat"),
            "     Error: Solution not initialized (use \"INIT\"). SHEET command not executed...\n");
  EXPECT_FALSE(exists("x.dat"));
}

}  // namespace trelk::test

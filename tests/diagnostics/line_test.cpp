#include <cmath>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/postprocessing.hpp"

namespace trelk::test {

namespace {

class Line : public diag_case {
 protected:
  void affine_mesh(int N, const std::string& extra = "") {
    setup(mesh_2d(3, 2, [](double u, double v) { return std::array<double, 2>{3 * u + 0.5 * v, 0.4 * u + 2 * v}; },
                  {1, 2, 3, 4}),
          "gvar_n " + std::to_string(N) + "\n" + extra);
  }
  std::string run(const std::string& args) {
    return captured([&] { DO_LINE(make_line("line " + args)); });
  }
  // Field c (0-based) of a table row.
  static double col(const std::string& row, int c) { return std::stod(row.substr(25 * static_cast<std::size_t>(c), 25)); }
};

}  // namespace

// Degree-3 fields at N = 4 along a line crossing several elements: exact at every point.
TEST_F(Line, PolynomialsExactAlongTheLine) {
  affine_mesh(4);
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double y, double) { return x * x * y - y * y * y; });
  set_field(flow_fields.v[0], var_numbering.v, [](double x, double y, double) { return x * y + 2 * x; });
  set_field(flow_fields.p, var_numbering.p, [](double x, double y, double) { return x * x * x - y; });
  const std::string out = run("-p1 0.6 0.2 -p2 2.9 1.9 -n 7 -f L.dat");
  EXPECT_EQ(out,
            "     Extracting data along a line:\n"
            "       * Data to be written to file \"L.dat\"\n"
            "       * Number of data points along line to be interpolated = 7\n"
            "       * Coordinate for start of line = (0.60000, 0.20000)\n"
            "       * Coordinate for end of line = (2.9000, 1.9000)\n"
            "     Writing line data to new file \"L.dat\".\n");
  const std::vector<std::string> lines = split_lines(table("L.dat"));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("x", 25) + pad_left("y", 25) + pad_left("u", 25) +
                          pad_left("v", 25) + pad_left("du/dx", 25) + pad_left("du/dy", 25) + pad_left("dv/dx", 25) +
                          pad_left("dv/dy", 25) + pad_left("strain_rate_mag", 25) + pad_left("p", 25));
  double worst = 0.0;
  for (int i = 0; i < 7; ++i) {
    const std::string& row = lines[static_cast<std::size_t>(i + 1)];
    ASSERT_EQ(row.size(), 275u);
    const double x = 0.6 + i * (2.3 / 6), y = 0.2 + i * (1.7 / 6);
    const double ux = 2 * x * y, uy = x * x - 3 * y * y, vx = y + 2, vy = x;
    const double a = ux, b = 0.5 * (uy + vx), d = vy;
    const double sr = 0.5 * (a + d) + std::sqrt(0.25 * (a - d) * (a - d) + b * b);
    const double expected[10] = {x, y, x * x * y - y * y * y, x * y + 2 * x, ux, uy, vx, vy, sr, x * x * x - y};
    for (int c = 0; c < 10; ++c) {
      EXPECT_NEAR(col(row, c + 1), expected[c], 1e-12 * (1 + std::fabs(expected[c]))) << "point " << i << " column " << c;
      worst = std::max(worst, std::fabs(col(row, c + 1) - expected[c]));
    }
  }
  std::printf("   largest error of the line samples of degree-3 fields at N = 4: %.2e\n", worst);
}

// Averages by the trapezoidal rule over the points inside, extrema sharpened by a parabola,
// a user formula, and points outside.
TEST_F(Line, AveragesExtremaFormulaAndOutsidePoints) {
  affine_mesh(4, "gvar_usrvar two 2\n");
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double, double) { return x; });
  set_field(flow_fields.v[0], var_numbering.v, [](double x, double, double) { return (x - 1.3) * (x - 1.3); });
  // At y = 0.5 the mesh spans 0.125 < x < 3.025: points 1 and 2 (x = -0.6, -0.2) lie outside,
  // 3 to 10 inside, and the mean of u = x is the midpoint of the inside samples.
  const std::string out = run("-p1 -0.6 0.5 -p2 3.0 0.5 -avg -minmax");
  EXPECT_TRUE(has(out, "       * \"-avg\" option specified: Only average values will be included in output.\n"
                       "       * \"-minmax\" option specified: Only minimum/maximum values will be included in output.\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10);  // five lines, two more, two warnings, the file
  std::vector<std::string> lines = split_lines(table("line.dat"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(25, 25), pad_left("u", 25));
  EXPECT_NEAR(col(lines[1], 1), 1.6, 1e-13);
  EXPECT_NEAR(col(lines[2], 1), 0.2, 1e-13);  // smallest u at the first inside point
  EXPECT_NEAR(col(lines[3], 1), 3.0, 1e-13);
  // v is a parabola with its vertex between samples: the parabola through three samples
  // finds its minimum 0 exactly.
  EXPECT_NEAR(col(lines[2], 2), 0.0, 1e-13);
  EXPECT_NEAR(col(lines[3], 2), 1.7 * 1.7, 1e-12);

  // The user formula, lower-cased, with the user variables put in; outside points in rows.
  const std::string f = run("-P1 -0.6 0.5 -P2 3.0 0.5 -N 2.5 -U TWO*U+V -f F.dat");
  EXPECT_TRUE(has(f, "         Supplied function: \"two*u+v\".\n")) << f;
  EXPECT_TRUE(has(f, "     Parsed function \"two*u+v\" for evaluation in \"line\" command.\n")) << f;
  lines = split_lines(table("F.dat"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("x", 25) + pad_left("y", 25) + "  user_specified_function");
  EXPECT_EQ(lines[1], "***** Point outside domain *****");
  EXPECT_NEAR(col(lines[2], 3), 2 * 1.2 + 0.1 * 0.1, 1e-13);
  EXPECT_NEAR(col(lines[3], 3), 2 * 3.0 + 1.7 * 1.7, 1e-12);
  // A second call appends without a header, and says so; sr is 0 in formulas.
  EXPECT_TRUE(
      has(run("-p1 0.6 0.5 -p2 3.0 0.5 -u sr -n 2 -f F.dat"), "     Writing line data to existing file \"F.dat\".\n"));
  lines = split_lines(table("F.dat"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(col(lines[5], 3), 0.0);
  // A formula that does not compile writes nothing.
  EXPECT_TRUE(has(run("-p1 0.6 0.5 -p2 3.0 0.5 -u u+ -f bad.dat"), "could not be compiled"));
  EXPECT_FALSE(exists("bad.dat"));
}

// u = sin(2.2 pi s + 0.3) along the line from (0.6, 0.2) to (2.9, 1.9), s the parameter along
// it: a maximum 1 at s = (pi/2 - 0.3)/(2.2 pi) and a minimum -1 at s = (3 pi/2 - 0.3)/(2.2 pi),
// both between samples. -minmax writes after the values where each extreme lies, s and the
// point, to the accuracy of the parabola through three of 101 samples (2e-6 in s); with -avg
// the average row holds the mean position, the middle of the line. Without -u each column has
// its own position columns after all the values.
TEST_F(Line, ExtremaWithWhereTheyLie) {
  affine_mesh(11);
  const double pi = M_PI, dx = 2.3, dy = 1.7, L2 = dx * dx + dy * dy;
  const auto s_of = [&](double x, double y) { return ((x - 0.6) * dx + (y - 0.2) * dy) / L2; };
  set_field(flow_fields.u[0], var_numbering.u,
            [&](double x, double y, double) { return std::sin(2.2 * pi * s_of(x, y) + 0.3); });
  run("-p1 0.6 0.2 -p2 2.9 1.9 -n 101 -u u -avg -minmax -f E.dat");
  std::vector<std::string> lines = split_lines(table("E.dat"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + "  user_specified_function" + pad_left("s(fn)", 25) + pad_left("x(fn)", 25) +
                          pad_left("y(fn)", 25));
  // The average row: the mean of u, then the middle of the line.
  EXPECT_NEAR(col(lines[1], 2), 0.5, 1e-14);
  EXPECT_NEAR(col(lines[1], 3), 0.6 + dx / 2, 1e-13);
  EXPECT_NEAR(col(lines[1], 4), 0.2 + dy / 2, 1e-13);
  const double s_extreme[2] = {(1.5 * pi - 0.3) / (2.2 * pi), (0.5 * pi - 0.3) / (2.2 * pi)};
  for (std::size_t r = 0; r < 2; ++r) {
    const std::string& row = lines[r + 2];
    const double s = s_extreme[r];
    EXPECT_NEAR(col(row, 1), r == 0 ? -1.0 : 1.0, 1e-6) << r;
    EXPECT_NEAR(col(row, 2), s, 1e-5) << r;
    EXPECT_NEAR(col(row, 3), 0.6 + s * dx, 1e-5 * dx) << r;
    EXPECT_NEAR(col(row, 4), 0.2 + s * dy, 1e-5 * dy) << r;
    // The point is where the parameter puts it.
    EXPECT_NEAR(col(row, 3), 0.6 + col(row, 2) * dx, 1e-13) << r;
    std::printf("   %s of sin along the line at s = %.8f (exact %.8f), value %.9f\n", r == 0 ? "minimum" : "maximum",
                col(row, 2), s, col(row, 1));
  }
  // All columns: u's extremes as above, eight values, then s, x, y of each in the same order.
  run("-p1 0.6 0.2 -p2 2.9 1.9 -n 101 -minmax -f A.dat");
  lines = split_lines(table("A.dat"));
  ASSERT_EQ(lines.size(), 3u);
  const std::size_t nv = 8;
  ASSERT_EQ(lines[0].size(), 25 * (1 + nv + 3 * nv));
  EXPECT_EQ(lines[0].substr(25, 50), pad_left("u", 25) + pad_left("v", 25));
  EXPECT_EQ(lines[0].substr(25 * (1 + nv), 100),
            pad_left("s(u)", 25) + pad_left("x(u)", 25) + pad_left("y(u)", 25) + pad_left("s(v)", 25));
  EXPECT_EQ(lines[0].substr(25 * (1 + nv + 3 * (nv - 1))), pad_left("s(p)", 25) + pad_left("x(p)", 25) + pad_left("y(p)", 25));
  for (std::size_t r = 0; r < 2; ++r) {
    EXPECT_NEAR(col(lines[r + 1], 1), r == 0 ? -1.0 : 1.0, 1e-6) << r;
    EXPECT_NEAR(col(lines[r + 1], 1 + nv), s_extreme[r], 1e-5) << r;
    EXPECT_NEAR(col(lines[r + 1], 2 + nv), 0.6 + s_extreme[r] * dx, 1e-5 * dx) << r;
  }
}

TEST(LineExtrema, ParabolaThroughThreeSamples) {
  const std::vector<bool> all(5, true);
  const std::vector<double> v = {3, 1, 0, 2, 5};
  EXPECT_NEAR(CALC_MIN_VAL(v, all), -1.0 / 24, 1e-15);
  EXPECT_EQ(CALC_MAX_VAL(v, all), 5.0);  // at the end: the sample itself
  std::vector<bool> some = all;
  some[1] = false;
  EXPECT_EQ(CALC_MIN_VAL(v, some), 0.0);  // a neighbour outside
  const std::vector<double> ties = {1, 0, 2, 0, 1};
  EXPECT_NEAR(CALC_MIN_VAL(ties, all), -1.0 / 24, 1e-15);  // the first of equal extremes
  const std::vector<bool> none(5, false);
  EXPECT_EQ(CALC_MIN_VAL(std::vector<double>(5, 0.0), none), 0.0);
}

// Options and refusals; the columns of scalar and potential; hexahedral meshes need three
// coordinates.
TEST_F(Line, OptionsAndRefusals) {
  affine_mesh(3, "gvar_scalar_diff 1\nbtag 2 e 3\n");
  const std::string missing = "     Error: Both \"-p1\" and \"-p2\" parameters need to be supplied to LINE command...\n";
  EXPECT_EQ(run(""), missing);
  EXPECT_EQ(run("-p1 0 0"), missing);
  EXPECT_EQ(run("-p1 0.5 0.5 -p2 1"), missing);
  // -.5 ends the list (y2 not given) and is passed over.
  EXPECT_EQ(run("-p1 0.5 0.5 -p2 1 -.5"),
            "     WARNING: \"-.5\" is not an option of \"LINE\"; it is ignored.\n" + missing);
  EXPECT_EQ(run("-p1 0.5 0.5 -p2 1 1 -n 1"),
            "     Error: a line needs at least 2 points (\"-n 1\"). LINE command not executed...\n");
  EXPECT_TRUE(has(run("-p1 0.5 0.5 -p2 1 1 -f"), "WARNING: option \"-f\" needs a value after it; the option is ignored."));
  EXPECT_EQ(split_lines(table("line.dat")).size(), 11u);
  run("-p1 0.5 0.5 -p2 1 1 -n 2 -f c.dat -q 3");
  const std::vector<std::string> lines = split_lines(table("c.dat"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 17u * 25u);
  EXPECT_EQ(lines[0].substr(11 * 25), pad_left("s", 25) + pad_left("ds/dx", 25) + pad_left("ds/dy", 25) +
                                           pad_left("e", 25) + pad_left("de/dx", 25) + pad_left("de/dy", 25));
  model_switches.isCylindrical = true;
  run("-p1 0.5 0.5 -p2 1 1 -n 2 -f axi.dat -avg");
  EXPECT_EQ(split_lines(table("axi.dat"))[0].substr(0, 200),
            pad_left("t", 25) + pad_left("u_z", 25) + pad_left("u_r", 25) + pad_left("d(u_z)/dz", 25) +
                pad_left("d(u_z)/dr", 25) + pad_left("d(u_r)/dz", 25) + pad_left("d(u_r)/dr", 25) +
                pad_left("strain_rate_mag", 25));
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-p1 0 0 -p2 1 1"), "     Error: Solution not initialized (use \"INIT\"). LINE command not executed...\n");

  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\n");
  EXPECT_EQ(run("-p1 0 0 -p2 1 0"), missing);
  run("-p1 0 0 0 -p2 1 0 0 -n 3 -f h.dat");
  EXPECT_EQ(split_lines(table("h.dat"))[0].size(), 18u * 25u);  // t x y z u v w, 9 derivatives, sr, p
}

}  // namespace trelk::test

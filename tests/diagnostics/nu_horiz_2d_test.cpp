#include <cmath>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"

namespace trelk::test {

namespace {

class NuHoriz : public diag_case {
 protected:
  // Plane Poiseuille flow u = 6 y (1 - y) of unit flow rate over a wall at T = 1 with
  // T = 1 - y: the bulk temperature is int 6y(1-y)(1-y) dy = 1/2 and Nu_x = -1 / (1/2 - 1) = 2.
  void channel(double x0, double x1) {
    setup(mesh_rect(3, 2, x0, x1, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 5\nbtag 1 s 1 1\n");
    set_field(flow_fields.u[0], var_numbering.u, [](double, double y, double) { return 6 * y * (1 - y); });
    set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return 1 - y; });
  }
  std::string run(const std::string& args) {
    return captured([&] { DO_NU_HORIZ_2D(make_line("nu_horiz_2d " + args)); });
  }
  static double col(const std::string& row, int c) {
    return std::stod(row.substr(25 * static_cast<std::size_t>(c), 25));
  }
};

const std::string heading = "     Calculating Nusselt number (2D horizontal channel, bottom heated wall):\n";
const std::string missing =
    "     Error: Both valid \"-x\" and \"-y\" parameters need to be supplied to NU_HORIZ_2D command...\n";

}  // namespace

// Nu = 2 and T_b = 1/2 at every station for each of the four schemes; the side table holds
// each outer evaluation.
TEST_F(NuHoriz, PoiseuilleChannelForEveryScheme) {
  channel(0.0, 2.0);
  for (int scheme = 1; scheme <= 4; ++scheme) {
    const std::string name = "nu" + std::to_string(scheme) + ".dat";
    const std::string out = run("-x 0 1 2 -y 0 1 -n -s " + std::to_string(scheme) + " -f " + name);
    ASSERT_TRUE(out.rfind(heading, 0) == 0) << out;
    EXPECT_TRUE(has(out, " integrand evaluations: Nu = ")) << out;
    const std::vector<std::string> lines = split_lines(table(name));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("Nu", 25));
    EXPECT_NEAR(col(lines[1], 1), 2.0, 1e-12) << "scheme " << scheme;
  }
  const std::vector<std::string> side = split_lines(table("nu_x_data.dat"));
  EXPECT_EQ(side[0], pad_left("t", 25) + pad_left("x", 25) + pad_left("temp_wall", 25) + pad_left("temp_bulk", 25) +
                         pad_left("dsdy_wall", 25) + pad_left("Nu_x", 25));
  ASSERT_GT(side.size(), 8u);
  for (std::size_t i = 1; i < side.size(); ++i) {
    const double x = col(side[i], 1);
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 2.0);
    EXPECT_NEAR(col(side[i], 2), 1.0, 1e-12);
    EXPECT_NEAR(col(side[i], 3), 0.5, 1e-12);
    EXPECT_NEAR(col(side[i], 4), -1.0, 1e-12);
    EXPECT_NEAR(col(side[i], 5), 2.0, 1e-12);
  }
  // Gauss-Kronrod with the 15-point rule and no bisection: 15 outer evaluations per interval.
  EXPECT_TRUE(has(run("-x 0 2 -y 0 1 -s 3 -k 1"), "     15 integrand evaluations: Nu = "));
}

// The station list takes negative stations (a dash and a digit) and ends at any other dash;
// equal end stations are refused; the option warnings and replacements.
TEST_F(NuHoriz, StationListAndOptions) {
  channel(-1.0, 2.0);
  std::string out = run("-x -0.5 0.5 1.5 -n -y 0 1");
  EXPECT_EQ(out.rfind(heading, 0), 0u) << out;
  const std::vector<std::string> side = split_lines(table("nu_x_data.dat"));
  double lo = 1e9, hi = -1e9;
  for (std::size_t i = 1; i < side.size(); ++i) {
    lo = std::min(lo, col(side[i], 1));
    hi = std::max(hi, col(side[i], 1));
  }
  EXPECT_NEAR(lo, -0.5, 1e-12);  // the first station is -0.5
  EXPECT_NEAR(hi, 1.5, 1e-12);
  EXPECT_NEAR(col(split_lines(table("nu_horiz_2d.dat"))[1], 1), 2.0, 1e-12);

  out = run("-x 1 0.5 1 -y 0 1");
  EXPECT_EQ(out,
            "     Warning: x-coordinates must be specified in ascending order.\n"
            "     Error: the first and last \"-x\" stations are equal (the mean divides by their distance). "
            "NU_HORIZ_2D command not executed...\n");
  EXPECT_EQ(run("-x 1 -y 0 1"), missing);
  EXPECT_EQ(run("-x 0 1"), missing);
  EXPECT_EQ(run("-x 0 1 -y 0"),
            "     WARNING: option \"-y\" needs 2 values after it; the option is ignored.\n" + missing);
  std::string many = "-x";
  for (int i = 0; i <= 20; ++i) {
    many += ' ';
    many += std::to_string(0.05 * i);
  }
  out = run(many + " -y 0 1 -s 7 -k 0 -t -1 -f w.dat");
  EXPECT_EQ(out.substr(0, out.find(heading)),
            "     Warning: More than the maximum number of 20 x-coordinates have been specified (point ignored).\n"
            "     Warning: \"-scheme\" option accepts integer values between 1 and 4 only. Defaulting to 2 (adaptive "
            "Simpson's Rule.\n"
            "     Warning: A negative quadrature order flag is not permitted. Defaulting to 1.\n"
            "     Warning: A negative tolerance has been requested - the default tolerance of 1e-3 will be used "
            "instead.\n");
  EXPECT_NEAR(col(split_lines(table("w.dat"))[1], 1), 2.0, 1e-12);
  EXPECT_TRUE(has(run("-x 0 1 -y 0 1 -k 9 -f w.dat"),
                  "     Warning: Quadrature order flag exceeds maximum. Maximum value 6 used instead.\n"));
  EXPECT_TRUE(has(run("-x 0 q( -y 0 1 -f w.dat"), "not actioned"));
  EXPECT_EQ(split_lines(table("w.dat")).size(), 3u);
}

TEST_F(NuHoriz, Refusals) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\n");
  EXPECT_EQ(run("-x 0 1 -y 0 1"), "     Error: NUSSELT command requires an active scalar (temperature) field...\n");
  model_switches.isCylindrical = true;
  EXPECT_EQ(run("-x 0 1 -y 0 1"), "     Error: NUSSELT command requires a Cartesian 2D model, not cylindrical...\n");
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-x 0 1 -y 0 1"),
            "     Error: Solution not initialized (use \"INIT\"). NUSSELT command not executed...\n");
  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\nbtag 1 s 1 1\n");
  EXPECT_EQ(run("-x 0 1 -y 0 1"), "     Error: NUSSELT command can only be employed in a 2D simulation...\n");
  EXPECT_FALSE(exists("nu_horiz_2d.dat"));
}

}  // namespace trelk::test

#include <cmath>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/diag_workers.hpp"

namespace trelk::test {

namespace {

class NuXsect : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_NU_XSECT_2D(make_line("nu_xsect_2d " + args)); });
  }
};

}  // namespace

// A section [0, 3] x [0, 1] with uniform axial flow w = 1 and T = 1 - y, heated on y = 0:
// T_f = int(T) / area = 1/2 and Nu = int over the wall of (dT/dn) / (1 - 1/2) = 2 * 3.
TEST_F(NuXsect, UniformDuctFlowOverAHeatedWall) {
  setup(mesh_rect(3, 2, 0.0, 3.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\nbtag 1 s 1 1\n",
        [] { model_switches.isWvel = true; });
  set_field(flow_fields.w[0], var_numbering.w, [](double, double, double) { return 1.0; });
  set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return 1 - y; });
  const nusselt_xsect r = NUSSELT_XSECT_2D(1);
  EXPECT_NEAR(r.I_w, 3.0, 1e-13);
  EXPECT_NEAR(r.I_wT, 1.5, 1e-13);
  EXPECT_NEAR(r.T_f, 0.5, 1e-14);
  EXPECT_NEAR(r.Nu, 6.0, 1e-12);
  const std::string out = run("-B 1 -f Nu.dat");
  EXPECT_EQ(out,
            "     Calculating Nusselt number (2D duct cross-section, heating at specified boundary):\n"
            "       * Data to be written to file \"Nu.dat\"\n"
            "       * Boundary number for Nusselt number calculation = 1\n"
            "     Int(w)               = " +
                fmt_g0(r.I_w, 15) + "\n" + "     Int(w*T)             = " + fmt_g0(r.I_wT, 15) + "\n" +
                "     Bulk temperature T_f = " + fmt_g0(r.T_f, 15) + "\n" +
                "     Computed 2D cross-section Nusselt number on boundary 1, Nu = " + fmt_g0(r.Nu, 15) + "\n");
  const std::vector<std::string> lines = split_lines(table("Nu.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("Nu", 25));
  EXPECT_NEAR(std::stod(lines[1].substr(25)), 6.0, 1e-12);
  // 1.5 and 2.4 round to boundary 2.
  for (const char* b : {"1.5", "2.4"})
    EXPECT_TRUE(has(run(std::string("-b ") + b), "       * Boundary number for Nusselt number calculation = 2\n"));
  EXPECT_EQ(split_lines(table("nu_xsect_2d.dat")).size(), 3u);
  EXPECT_NEAR(NUSSELT_XSECT_2D(9).Nu, 0.0, 0.0);  // an id no side carries
  EXPECT_EQ(run("-b 9 -f x.dat"), "     Warning: No side of the mesh carries boundary 9. NUSSELT command not executed...\n");
  const std::string warning =
      "     Warning: A positive integer boundary number is required. NUSSELT command not executed...\n";
  EXPECT_EQ(run(""), warning);
  EXPECT_EQ(run("-b -0.4 -f x.dat"), "     WARNING: \"-0.4\" is not a whole number; it is rounded to 0.\n" + warning);
  EXPECT_FALSE(exists("x.dat"));
}

// Without the third velocity component there is no axial flow: refused, as are the other
// cases the Nusselt commands share.
TEST_F(NuXsect, Refusals) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 3\nbtag 1 s 1 1\n");
  EXPECT_EQ(run("-b 1"),
            "     Error: NUSSELT command requires the third velocity component (w, the axial duct flow; use "
            "\"WVEL\")...\n");
  model_switches.isScalar = false;
  EXPECT_EQ(run("-b 1"), "     Error: NUSSELT command requires an active scalar (temperature) field...\n");
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-b 1"), "     Error: Solution not initialized (use \"INIT\"). NUSSELT command not executed...\n");
  EXPECT_FALSE(exists("nu_xsect_2d.dat"));
}

}  // namespace trelk::test

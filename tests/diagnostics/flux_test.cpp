#include <cmath>
#include <numbers>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"

namespace trelk::test {

namespace {

constexpr double PI = std::numbers::pi;

class Flux : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_FLUX(make_line("flux " + args)); });
  }
  // The values of the last row of a table, after t.
  std::vector<double> last_row(const std::string& name) {
    const std::vector<std::string> lines = split_lines(table(name));
    std::vector<double> v;
    for (std::size_t c = 25; c + 25 <= lines.back().size(); c += 25) v.push_back(std::stod(lines.back().substr(c, 25)));
    return v;
  }
};

const std::string no_data =
    "     Warning: Output of velocity fluxes not yet implemented - no flux data calculated or output.\n";
const std::string v_warning =
    "     Warning: Output of velocity fluxes not yet implemented - this parameter will have no effect.\n";

}  // namespace

// T = 1 - y on [0, 3] x [0, 1]: dT/dn = +1 on the bottom and -1 on the top, so the fluxes are
// +3 and -3; none through the ends. The same through a shell r in [1, 2] of an axisymmetric
// run carries 2 pi r: 2 pi 3 and -4 pi 3. On hexahedra T = 1 - z gives + and - the face area.
TEST_F(Flux, LinearTemperatureExactOnEveryMesh) {
  setup(mesh_rect(3, 2, 0.0, 3.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\nbtag 1 s 1 1\n");
  ASSERT_TRUE(model_switches.isScalar);
  set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return 1 - y; });
  EXPECT_EQ(run(""), "");
  EXPECT_EQ(run("-F F.dat"), "");
  std::vector<std::string> lines = split_lines(table("flux_scalar.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("flux_bndry001", 25) + pad_left("flux_bndry002", 25) +
                          pad_left("flux_bndry003", 25) + pad_left("flux_bndry004", 25) +
                          pad_left("abs_flux_bndry001", 25) + pad_left("abs_flux_bndry002", 25) +
                          pad_left("abs_flux_bndry003", 25) + pad_left("abs_flux_bndry004", 25));
  const double plane[8] = {3, 0, -3, 0, 3, 0, 3, 0};
  std::vector<double> v = last_row("F.dat");
  ASSERT_EQ(v.size(), 8u);
  for (int c = 0; c < 8; ++c) EXPECT_NEAR(v[uz(c)], plane[c], 1e-13) << c;

  setup(mesh_rect(3, 2, 0.0, 3.0, 1.0, 2.0, {1, 2, 3, 4}), "gvar_n 4\nbtag 1 s 1 1\n",
        [] { model_switches.isCylindrical = true; });
  set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return 1 - y; });
  run("");
  v = last_row("flux_scalar.dat");
  EXPECT_NEAR(v[0], 2 * PI * 3, 1e-12);
  EXPECT_NEAR(v[2], -4 * PI * 3, 1e-12);
  EXPECT_NEAR(v[6], 4 * PI * 3, 1e-12);

  setup(mesh_box(2, 1, 2, {0, 2, 0, 1, 0, 1.5}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\nbtag 1 s 1 1\n");
  set_field(flow_fields.s[0], var_numbering.s, [](double, double, double z) { return 1 - z; });
  run("-k 1");  // read, and of no effect on hexahedra
  v = last_row("flux_scalar.dat");
  ASSERT_EQ(v.size(), 12u);
  EXPECT_NEAR(v[0], 2.0, 1e-13);
  EXPECT_NEAR(v[5], -2.0, 1e-13);
  for (int c : {1, 2, 3, 4}) EXPECT_NEAR(v[uz(c)], 0.0, 1e-13);
}

// The order of -s and -v, the scalar that is not active, field numbers and perturbation
// fields, a boundary id no side carries.
TEST_F(Flux, OptionsAndRefusals) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 5}), "gvar_n 3\n");
  EXPECT_EQ(run(""), no_data);
  EXPECT_EQ(run("-s -f x.dat"),
            "     Error: Scalar field not active (see \"HELP\"). \"FLUX\" command not executed...\n");
  EXPECT_FALSE(exists("x.dat"));

  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 5}), "gvar_n 3\nbtag 1 s 1 1\n", one_pert(2.0));
  set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return 2 * y; });
  set_pert(pert_state.sp[0], 1, var_numbering.s, [](double, double y, double) { return 2 * y; });
  EXPECT_EQ(run("-v"), v_warning + no_data);
  EXPECT_EQ(run("-s -v"), v_warning + no_data);
  EXPECT_EQ(run("-v -s -k 2.5 -f"), v_warning +
                                        "     WARNING: \"2.5\" is not a whole number; it is rounded to 3.\n"
                                        "     WARNING: option \"-f\" needs a value after it; the option is ignored.\n");
  std::vector<double> v = last_row("flux_scalar.dat");
  ASSERT_EQ(v.size(), 10u);
  EXPECT_NEAR(v[0], -4.0, 1e-13);  // field 3 does not exist: the base flow
  EXPECT_NEAR(v[2], 4.0, 1e-13);
  EXPECT_EQ(v[3], 0.0);  // boundary 4: no side
  EXPECT_EQ(v[8], 0.0);
  run("-k 1");  // wavenumber 2: no mean flux
  for (const double x : last_row("flux_scalar.dat")) EXPECT_EQ(x, 0.0);
  run("-k 0.9 -f k.dat");
  EXPECT_EQ(split_lines(table("flux_scalar.dat")).size(), 3u);
  EXPECT_EQ(split_lines(table("k.dat")).size(), 2u);
  EXPECT_TRUE(has(run("-k q("), "not actioned"));
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-s"), "     Error: Solution not initialized (use \"INIT\"). \"FLUX\" command not executed...\n");
  EXPECT_EQ(split_lines(table("flux_scalar.dat")).size(), 3u);
}

}  // namespace trelk::test

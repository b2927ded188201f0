// The check command's report: its number forms, the refusals, the layout in every
// coordinate system, the invariants on any flow, the time derivative and the forcing rows.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "check_fixture.hpp"
#include "command/commands.hpp"
#include "diagnostics/check.hpp"
#include "mesh/flow_fields.hpp"
#include "state/run_settings.hpp"
#include "timeint/ti_advect.hpp"

namespace trelk::test {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Every flow vector zero, at every level.
void clear_fields() {
  flow_fields_t& F = flow_fields;
  for (auto* levels : {&F.u, &F.v, &F.w, &F.s})
    for (std::vector<double>& l : *levels) std::fill(l.begin(), l.end(), 0.0);
  std::fill(F.p.begin(), F.p.end(), 0.0);
  std::fill(F.e.begin(), F.e.end(), 0.0);
}

// A command that sets switches, its messages aside.
void quietly(void (*handler)(const command_line_t&), const char* line) {
  captured([&] { handler(make_line(line)); });
}

// A term row of zeros.
std::string zero_row(const std::string& label) {
  return label + "     0.00000000000000         0.00000000000000    \n";
}
std::string zero_total(const std::string& label) {
  return label + "     0.00000000000000         0.00000000000000         (NaN% of max norm)\n\n";
}
const std::string HEADING = "\n   ########## INTEGRITY CHECK OF TRELK SOLVER ##########\n\n";
const std::string COLUMNS =
    "\n   Term:                                 Integral:                Norm:\n"
    "   -----                                 ---------                -----\n"
    "   Continuity                              0.00000000000000         0.00000000000000         (NaN% of norm)\n\n";

}  // namespace

// The 25-character form of integrals and norms and the 4-digit percentage, the choice of
// notation made after rounding.
TEST(CheckNumbers, FormsOfIntegralsNormsAndPercentages) {
  const struct {
    double x;
    const char* text;
  } values[] = {
      {0.0, "     0.00000000000000    "},
      {-0.0, "     0.00000000000000    "},
      {0.1, "    0.100000000000000    "},
      {0.09999999999999999, "    0.100000000000000    "},
      {2.5, "     2.50000000000000    "},
      {-250.0, "    -250.000000000000    "},
      {1e14, "     100000000000000.    "},
      {999999999999999.9, "    0.100000000000000E+16"},
      {1e15, "    0.100000000000000E+16"},
      {0.01, "    0.100000000000000E-01"},
      {-0.012345678901234567, "   -0.123456789012346E-01"},
      {1e-150, "    0.100000000000000-149"},
      {-2e200, "   -0.200000000000000+201"},
      {NaN, "                      NaN"},
      {INF, "                      Inf"},
      {-INF, "                     -Inf"},
  };
  for (const auto& v : values) EXPECT_EQ(check_value_text(v.x), v.text) << v.x;
  const struct {
    double part, whole;
    const char* text;
  } shares[] = {
      {0.0, 0.0, "NaN"},         {1.0, 0.0, "NaN"},          {0.0, 1.0, "0.000"},           {0.025, 1.0, "2.500"},
      {-0.5, 1.0, "50.00"},      {1.0, 1.0, "100.0"},        {12.3456, 1.0, "1235."},       {100.0, 1.0, "0.1000E+05"},
      {1e-5, 1.0, "0.1000E-02"}, {0.00999999, 1.0, "1.000"}, {99.99999, 1.0, "0.1000E+05"}, {1.0, NaN, "NaN"},
      {INF, 1.0, "Inf"},
  };
  for (const auto& s : shares) EXPECT_EQ(check_percentage_text(s.part, s.whole), s.text) << s.part << " " << s.whole;
}

class Check : public check_test {};

// Before init one line and nothing else; a potential that init never built (MHD switched on
// after it) is refused by its own line.
TEST_F(Check, RefusalsPrintOneLine) {
  setup(mesh_rect(2, 1, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n");
  stepping_state.solution_initialized = false;
  EXPECT_EQ(check_text(), "     Error: Solution not initialized (use \"INIT\"). \"CHECK\" command not executed...\n");
  stepping_state.solution_initialized = true;
  ASSERT_TRUE(flow_fields.e.empty());
  model_switches.isMHD = true;
  EXPECT_EQ(check_text(),
            "     Error: Electric potential field not initialized (use \"INIT\"). \"CHECK\" command not executed...\n");
}

// The whole report in each coordinate system, with the rows that the switches and forcing
// statements add; a constant F of 2 on an area of 1.5 gives 3 and 100% of its block.
TEST_F(Check, ReportLayouts) {
  // The four rows of every momentum block and its TOTAL, all zero, per component name.
  const std::map<std::string, std::array<std::string, 5>> block = {
      {"x",
       {"   Momentum (x) time derivative       ", "   Momentum (x) advection             ",
        "   Momentum (x) pressure              ", "   Momentum (x) viscous diffusion     ",
        "   Momentum (x) TOTAL                 "}},
      {"y",
       {"   Momentum (y) time derivative       ", "   Momentum (y) advection             ",
        "   Momentum (y) pressure              ", "   Momentum (y) viscous diffusion     ",
        "   Momentum (y) TOTAL                 "}},
      {"z",
       {"   Momentum (z) time derivative       ", "   Momentum (z) advection             ",
        "   Momentum (z) pressure              ", "   Momentum (z) viscous diffusion     ",
        "   Momentum (z) TOTAL                 "}},
      {"r",
       {"   Momentum (r) time derivative       ", "   Momentum (r) advection             ",
        "   Momentum (r) pressure              ", "   Momentum (r) viscous diffusion     ",
        "   Momentum (r) TOTAL                 "}},
      {"theta",
       {"   Momentum (theta) time derivative   ", "   Momentum (theta) advection         ",
        "   Momentum (theta) pressure          ", "   Momentum (theta) viscous diffusion ",
        "   Momentum (theta) TOTAL             "}},
  };
  const auto rows_of = [&](const std::string& name) {
    const auto& b = block.at(name);
    return zero_row(b[0]) + zero_row(b[1]) + zero_row(b[2]) + zero_row(b[3]);
  };
  const auto total_of = [&](const std::string& name) { return zero_total(block.at(name)[4]); };
  const std::string rect = mesh_rect(2, 1, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4});
  const std::string three = "     3.00000000000000         3.00000000000000    ";
  const std::string cartesian_2d =
      "   Coordinate system:          Cartesian  \n   Mesh:                       2D quadrilateral\n";
  const std::string cylindrical =
      "   Coordinate system:          Cylindrical\n   Mesh:                       2D quadrilateral\n";
  const std::string two = "   Velocity components:        2-component (u,v)  \n";
  const std::string three_c = "   Velocity components:        3-component (u,v,w)\n";
  const std::string scalar_on = "   Scalar field:               ACTIVE\n";
  const std::string potential_on = "   Electric potential field:   ACTIVE\n";
  const std::string scalar_rows = zero_row("   Scalar time derivative             ") +
                                  zero_row("   Scalar advection                   ") +
                                  zero_row("   Scalar diffusion                   ");
  const std::string scalar_total = zero_total("   Scalar TOTAL                       ");
  const std::string potential_block = zero_row("   Laplacian of elec. pot. field      ") +
                                      zero_row("   RHS of elec. pot. Poisson eqn.     ") +
                                      zero_total("   Elec. pot. Poisson equation TOTAL  ");
  struct layout {
    const char* name;
    std::string mesh, statements;
    std::function<void()> before;
    std::string expected;
  };
  const std::vector<layout> cases = {
      {"Cartesian", rect, "gvar_n 4\n", [] {},
       HEADING + cartesian_2d + two + COLUMNS + rows_of("x") + total_of("x") + rows_of("y") + total_of("y")},
      {"Cartesian with w, F_u = 2", rect, "gvar_n 4\ngvar_forcing_fu 2\n", [] { model_switches.isWvel = true; },
       HEADING + cartesian_2d + three_c + COLUMNS + rows_of("x") + "   Momentum (x) \"F\" forcing           " + three +
           "\n   Momentum (x) TOTAL                 " + three + "     (100.0% of max norm)\n\n" + rows_of("y") +
           total_of("y") + rows_of("z") + total_of("z")},
      {"axisymmetric, scalar, buoyancy", rect, "gvar_n 4\ngvar_scalar_diff 1\n",
       [] {
         model_switches.isCylindrical = true;
         quietly(DO_BUOYANCY, "buoyancy -a 1");
       },
       HEADING + cylindrical + two + scalar_on + COLUMNS + rows_of("z") +
           zero_row("   Momentum (z) buoyancy              ") + total_of("z") + rows_of("r") +
           zero_row("   Momentum (r) buoyancy              ") + total_of("r") + scalar_rows + scalar_total},
      {"axisymmetric with swirl, MHD", rect, "gvar_n 4\n",
       [] {
         model_switches.isCylindrical = true;
         model_switches.isWvel = true;
         quietly(DO_MHD, "mhd -a 1");
       },
       HEADING + cylindrical + three_c + potential_on + COLUMNS + rows_of("z") +
           zero_row("   Momentum (z) Lorentz force         ") + total_of("z") + rows_of("r") +
           zero_row("   Momentum (r) Lorentz force         ") + total_of("r") + rows_of("theta") +
           zero_row("   Momentum (theta) Lorentz force     ") + total_of("theta") + potential_block},
      {"hexahedra, scalar, MHD, buoyancy, G_v, G_s", mesh_box(1, 1, 1, {0, 1.5, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}),
       "gvar_n 3\ngvar_scalar_diff 1\ngvar_forcing_gv 1\ngvar_forcing_gs 1\n",
       [] {
         quietly(DO_MHD, "mhd -a 1");
         quietly(DO_BUOYANCY, "buoyancy -a 1");
       },
       HEADING + "   Coordinate system:          Cartesian  \n   Mesh:                       3D hexahedral   \n" +
           three_c + scalar_on + potential_on + COLUMNS + rows_of("x") +
           zero_row("   Momentum (x) buoyancy              ") + zero_row("   Momentum (x) Lorentz force         ") +
           total_of("x") + rows_of("y") + zero_row("   Momentum (y) buoyancy              ") +
           zero_row("   Momentum (y) Lorentz force         ") + zero_row("   Momentum (y) \"G\" forcing           ") +
           total_of("y") + rows_of("z") + zero_row("   Momentum (z) buoyancy              ") +
           zero_row("   Momentum (z) Lorentz force         ") + total_of("z") + scalar_rows +
           zero_row("   Scalar \"G\" forcing                 ") + scalar_total + potential_block},
  };
  for (const layout& c : cases) {
    setup(c.mesh, c.statements, c.before);
    clear_fields();
    EXPECT_EQ(check_text(), c.expected) << c.name;
  }
}

// Any flow with every row on, in every coordinate system: each TOTAL integral is the sum of
// its rows' integrals, the continuity share is at most 100%, the check changes no flow
// vector, and a second call prints the same report (time-dependent forcing included).
TEST_F(Check, InvariantsOnAnyFlow) {
  const std::string all =
      "gvar_scalar_diff 0.7\ngvar_rkv 3\ngvar_forcing_fu 'sin(x)*y'\ngvar_forcing_fv 't+0.5'\ngvar_forcing_fw 0.3\n"
      "gvar_forcing_fs 'x*t+z'\ngvar_forcing_gu 0.7\ngvar_forcing_gv 'y-x'\ngvar_forcing_gw 't'\n"
      "gvar_forcing_gs '-0.2*t*y'\n";
  const auto physics = [] {
    quietly(DO_MHD, "mhd -a 1.3 -b 0.3 0.5 0.8");
    quietly(DO_BUOYANCY, "buoyancy -a 0.9 -g 1 2");
  };
  struct form {
    const char* name;
    std::string mesh;
    bool cylindrical, wvel;
    std::size_t blocks;  // momentum components, scalar and potential
  };
  const std::vector<form> forms = {
      {"Cartesian, curved", mesh_annulus(2, 2, 1.0, 2.0, 0.0, 1.2, {1, 2, 3, 4}), false, false, 4},
      {"Cartesian with w", mesh_rect(2, 2, 0.0, 1.5, -0.5, 1.0, {1, 2, 3, 4}), false, true, 5},
      {"axisymmetric", mesh_rect(2, 2, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4}), true, false, 4},
      {"axisymmetric with swirl", mesh_rect(2, 2, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4}), true, true, 5},
      {"hexahedra", mesh_box(2, 1, 2, {0, 1.5, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), false, false, 5},
  };
  const var_numbering_t& vn = var_numbering;
  for (const form& f : forms) {
    setup(f.mesh, "gvar_n 5\n" + all, [&] {
      model_switches.isCylindrical = f.cylindrical;
      model_switches.isWvel = f.wvel;
      physics();
    });
    stepping_state.t = 0.4;
    set_levels(flow_fields.u, vn.u, [](double x, double y, double z, double t) { return std::sin(x + 2 * y + z + t); });
    set_levels(flow_fields.v, vn.v, [](double x, double y, double z, double t) { return x * y - z * t; });
    set_levels(flow_fields.w, vn.w, [](double x, double y, double z, double t) { return std::cos(x - y * t) + z; });
    set_levels(flow_fields.s, vn.s, [](double x, double y, double z, double t) { return std::exp(-x * y * t) + z; });
    set_field(flow_fields.p, vn.p, [](double x, double y, double z) { return x * x - y + z * x; });
    set_field(flow_fields.e, vn.e, [](double x, double y, double z) { return std::sin(x * y) + z; });
    const flow_fields_t before = flow_fields;
    const std::string first = check_text();
    EXPECT_EQ(check_text(), first) << f.name;
    const flow_fields_t& after = flow_fields;
    const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_TRUE(same(before.u[k], after.u[k]) && same(before.v[k], after.v[k]) && same(before.w[k], after.w[k]) &&
                  same(before.s[k], after.s[k]))
          << f.name << ", level " << k;
    EXPECT_TRUE(same(before.p, after.p) && same(before.e, after.e)) << f.name;

    const check_report rep = parse_check(first);
    EXPECT_LE(std::stod(rep.continuity.percentage), 100.0) << f.name;
    ASSERT_EQ(rep.blocks.size(), f.blocks) << f.name << "\n" << first;
    for (const check_block& b : rep.blocks) {
      double sum = 0.0, scale = 0.0;
      for (const check_row& r : b.rows) {
        sum += r.integral;
        scale = std::max(scale, std::fabs(r.integral));
      }
      EXPECT_NEAR(b.total.integral, sum, 1e-13 * std::max(scale, b.max_norm())) << f.name << ", " << b.total.label;
      EXPECT_LE(std::fabs(b.total.integral), b.total.norm) << f.name << ", " << b.total.label;
    }
  }
}

// The third-order backward difference over the four levels, whatever the stepper did: exact
// for a cubic in time, and -f/(3 dt) for a field steady in levels 0 to 2 while level 3
// still holds the zeros of init.
TEST_F(Check, TimeDerivativeIsTheThirdOrderBackwardDifference) {
  setup(mesh_rect(2, 1, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\ngvar_dt 0.01\n");
  stepping_state.t = 2.0;
  set_levels(flow_fields.u, var_numbering.u, [](double x, double, double, double t) { return x * t * t * t; });
  for (std::size_t k = 0; k < 3; ++k)
    set_field(flow_fields.v[k], var_numbering.v, [](double, double y, double) { return 1 + y; });
  const check_report rep = check();
  // -d(x t^3)/dt = -3 t^2 x over [0, 1.5] x [0, 1]; -(1 + y)/(3 dt) over the same.
  EXPECT_NEAR(rep.blocks[0].row("time derivative").integral, -12.0 * 1.125, 1e-11);
  EXPECT_NEAR(rep.blocks[1].row("time derivative").integral, -2.25 / 0.03, 1e-11);
  EXPECT_NEAR(rep.blocks[1].row("time derivative").norm, 2.25 / 0.03, 1e-11);
}

// A constant F gives c times the area, G = c times the field's integral, a time-dependent F
// is evaluated at t and stays in its record, and one in space and time takes z = 0 on
// quadrilaterals; a block shows only its own forcing rows.
TEST_F(Check, ForcingRows) {
  setup(mesh_rect(2, 1, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4}),
        "gvar_n 5\ngvar_forcing_fu '2*t'\ngvar_forcing_gu 0.5\ngvar_forcing_fv 'x*y+z+t'\n");
  stepping_state.t = 3.0;
  set_steady(flow_fields.u, var_numbering.u, [](double x, double y, double) { return x + y; });
  const check_report rep = check();
  EXPECT_EQ(forcing_terms.F_u.value, 6.0);
  ASSERT_EQ(rep.blocks.size(), 2u);
  EXPECT_NEAR(rep.blocks[0].row("\"F\"").integral, 9.0, 1e-13);
  EXPECT_NEAR(rep.blocks[0].row("\"G\"").integral, 0.5 * 1.875, 1e-13);
  EXPECT_NEAR(rep.blocks[1].row("\"F\"").integral, 1.125 * 0.5 + 4.5, 1e-13);
  EXPECT_EQ(rep.blocks[0].rows.size(), 6u);
  EXPECT_EQ(rep.blocks[1].rows.size(), 5u);
}

}  // namespace trelk::test

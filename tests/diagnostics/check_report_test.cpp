// The check command's report: its number forms, the refusals, the layout in every
// coordinate system, the invariants on any flow, the time derivative and the forcing rows.
#include <cmath>
#include <cstring>
#include <limits>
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
std::string zero_row(const std::string& label) { return label + "     0.00000000000000         0.00000000000000    \n"; }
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
      {0.0, "     0.00000000000000    "},        {-0.0, "     0.00000000000000    "},
      {0.1, "    0.100000000000000    "},       {0.09999999999999999, "    0.100000000000000    "},
      {2.5, "     2.50000000000000    "},       {-250.0, "    -250.000000000000    "},
      {1e14, "     100000000000000.    "},      {999999999999999.9, "    0.100000000000000E+16"},
      {1e15, "    0.100000000000000E+16"},       {0.01, "    0.100000000000000E-01"},
      {-0.012345678901234567, "   -0.123456789012346E-01"}, {1e-150, "    0.100000000000000-149"},
      {-2e200, "   -0.200000000000000+201"},      {NaN, "                      NaN"},
      {INF, "                      Inf"},       {-INF, "                     -Inf"},
  };
  for (const auto& v : values) EXPECT_EQ(check_value_text(v.x), v.text) << v.x;
  const struct {
    double part, whole;
    const char* text;
  } shares[] = {
      {0.0, 0.0, "NaN"},        {1.0, 0.0, "NaN"},         {0.0, 1.0, "0.000"},       {0.025, 1.0, "2.500"},
      {-0.5, 1.0, "50.00"},     {1.0, 1.0, "100.0"},       {12.3456, 1.0, "1235."},   {100.0, 1.0, "0.1000E+05"},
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
  const std::string rect = mesh_rect(2, 1, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4});
  const std::string three = "     3.00000000000000         3.00000000000000    ";
  struct layout {
    const char* name;
    std::string mesh, statements;
    std::function<void()> before;
    std::string expected;
  };
  const std::vector<layout> cases = {
      {"Cartesian", rect, "gvar_n 4\n", [] {},
       HEADING +
           "   Coordinate system:          Cartesian  \n"
           "   Mesh:                       2D quadrilateral\n"
           "   Velocity components:        2-component (u,v)  \n" +
           COLUMNS + zero_row("   Momentum (x) time derivative       ") + zero_row("   Momentum (x) advection             ") +
           zero_row("   Momentum (x) pressure              ") + zero_row("   Momentum (x) viscous diffusion     ") +
           zero_total("   Momentum (x) TOTAL                 ") + zero_row("   Momentum (y) time derivative       ") +
           zero_row("   Momentum (y) advection             ") + zero_row("   Momentum (y) pressure              ") +
           zero_row("   Momentum (y) viscous diffusion     ") + zero_total("   Momentum (y) TOTAL                 ")},
      {"Cartesian with w, F_u = 2", rect, "gvar_n 4\ngvar_forcing_fu 2\n", [] { model_switches.isWvel = true; },
       HEADING +
           "   Coordinate system:          Cartesian  \n"
           "   Mesh:                       2D quadrilateral\n"
           "   Velocity components:        3-component (u,v,w)\n" +
           COLUMNS + zero_row("   Momentum (x) time derivative       ") + zero_row("   Momentum (x) advection             ") +
           zero_row("   Momentum (x) pressure              ") + zero_row("   Momentum (x) viscous diffusion     ") +
           "   Momentum (x) \"F\" forcing           " + three + "\n" + "   Momentum (x) TOTAL                 " + three +
           "     (100.0% of max norm)\n\n" + zero_row("   Momentum (y) time derivative       ") +
           zero_row("   Momentum (y) advection             ") + zero_row("   Momentum (y) pressure              ") +
           zero_row("   Momentum (y) viscous diffusion     ") + zero_total("   Momentum (y) TOTAL                 ") +
           zero_row("   Momentum (z) time derivative       ") + zero_row("   Momentum (z) advection             ") +
           zero_row("   Momentum (z) pressure              ") + zero_row("   Momentum (z) viscous diffusion     ") +
           zero_total("   Momentum (z) TOTAL                 ")},
      {"axisymmetric, scalar, buoyancy", rect, "gvar_n 4\ngvar_scalar_diff 1\n",
       [] {
         model_switches.isCylindrical = true;
         quietly(DO_BUOYANCY, "buoyancy -a 1");
       },
       HEADING +
           "   Coordinate system:          Cylindrical\n"
           "   Mesh:                       2D quadrilateral\n"
           "   Velocity components:        2-component (u,v)  \n"
           "   Scalar field:               ACTIVE\n" +
           COLUMNS + zero_row("   Momentum (z) time derivative       ") + zero_row("   Momentum (z) advection             ") +
           zero_row("   Momentum (z) pressure              ") + zero_row("   Momentum (z) viscous diffusion     ") +
           zero_row("   Momentum (z) buoyancy              ") + zero_total("   Momentum (z) TOTAL                 ") +
           zero_row("   Momentum (r) time derivative       ") + zero_row("   Momentum (r) advection             ") +
           zero_row("   Momentum (r) pressure              ") + zero_row("   Momentum (r) viscous diffusion     ") +
           zero_row("   Momentum (r) buoyancy              ") + zero_total("   Momentum (r) TOTAL                 ") +
           zero_row("   Scalar time derivative             ") + zero_row("   Scalar advection                   ") +
           zero_row("   Scalar diffusion                   ") + zero_total("   Scalar TOTAL                       ")},
      {"axisymmetric with swirl, MHD", rect, "gvar_n 4\n",
       [] {
         model_switches.isCylindrical = true;
         model_switches.isWvel = true;
         quietly(DO_MHD, "mhd -a 1");
       },
       HEADING +
           "   Coordinate system:          Cylindrical\n"
           "   Mesh:                       2D quadrilateral\n"
           "   Velocity components:        3-component (u,v,w)\n"
           "   Electric potential field:   ACTIVE\n" +
           COLUMNS + zero_row("   Momentum (z) time derivative       ") + zero_row("   Momentum (z) advection             ") +
           zero_row("   Momentum (z) pressure              ") + zero_row("   Momentum (z) viscous diffusion     ") +
           zero_row("   Momentum (z) Lorentz force         ") + zero_total("   Momentum (z) TOTAL                 ") +
           zero_row("   Momentum (r) time derivative       ") + zero_row("   Momentum (r) advection             ") +
           zero_row("   Momentum (r) pressure              ") + zero_row("   Momentum (r) viscous diffusion     ") +
           zero_row("   Momentum (r) Lorentz force         ") + zero_total("   Momentum (r) TOTAL                 ") +
           zero_row("   Momentum (theta) time derivative   ") + zero_row("   Momentum (theta) advection         ") +
           zero_row("   Momentum (theta) pressure          ") + zero_row("   Momentum (theta) viscous diffusion ") +
           zero_row("   Momentum (theta) Lorentz force     ") + zero_total("   Momentum (theta) TOTAL             ") +
           zero_row("   Laplacian of elec. pot. field      ") + zero_row("   RHS of elec. pot. Poisson eqn.     ") +
           zero_total("   Elec. pot. Poisson equation TOTAL  ")},
      {"hexahedra, scalar, MHD, buoyancy, G_v, G_s", mesh_box(1, 1, 1, {0, 1.5, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}),
       "gvar_n 3\ngvar_scalar_diff 1\ngvar_forcing_gv 1\ngvar_forcing_gs 1\n",
       [] {
         quietly(DO_MHD, "mhd -a 1");
         quietly(DO_BUOYANCY, "buoyancy -a 1");
       },
       HEADING +
           "   Coordinate system:          Cartesian  \n"
           "   Mesh:                       3D hexahedral   \n"
           "   Velocity components:        3-component (u,v,w)\n"
           "   Scalar field:               ACTIVE\n"
           "   Electric potential field:   ACTIVE\n" +
           COLUMNS + zero_row("   Momentum (x) time derivative       ") + zero_row("   Momentum (x) advection             ") +
           zero_row("   Momentum (x) pressure              ") + zero_row("   Momentum (x) viscous diffusion     ") +
           zero_row("   Momentum (x) buoyancy              ") + zero_row("   Momentum (x) Lorentz force         ") +
           zero_total("   Momentum (x) TOTAL                 ") + zero_row("   Momentum (y) time derivative       ") +
           zero_row("   Momentum (y) advection             ") + zero_row("   Momentum (y) pressure              ") +
           zero_row("   Momentum (y) viscous diffusion     ") + zero_row("   Momentum (y) buoyancy              ") +
           zero_row("   Momentum (y) Lorentz force         ") + zero_row("   Momentum (y) \"G\" forcing           ") +
           zero_total("   Momentum (y) TOTAL                 ") + zero_row("   Momentum (z) time derivative       ") +
           zero_row("   Momentum (z) advection             ") + zero_row("   Momentum (z) pressure              ") +
           zero_row("   Momentum (z) viscous diffusion     ") + zero_row("   Momentum (z) buoyancy              ") +
           zero_row("   Momentum (z) Lorentz force         ") + zero_total("   Momentum (z) TOTAL                 ") +
           zero_row("   Scalar time derivative             ") + zero_row("   Scalar advection                   ") +
           zero_row("   Scalar diffusion                   ") + zero_row("   Scalar \"G\" forcing                 ") +
           zero_total("   Scalar TOTAL                       ") + zero_row("   Laplacian of elec. pot. field      ") +
           zero_row("   RHS of elec. pot. Poisson eqn.     ") + zero_total("   Elec. pot. Poisson equation TOTAL  ")},
  };
  for (const layout& c : cases) {
    setup(c.mesh, c.statements, c.before);
    clear_fields();
    EXPECT_EQ(check_text(), c.expected) << c.name;
  }
}

}  // namespace trelk::test

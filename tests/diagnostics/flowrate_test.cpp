#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/postprocessing.hpp"

namespace trelk::test {

namespace {

constexpr double PI = std::numbers::pi;

class FlowRate : public diag_case {};

}  // namespace

// Plane Poiseuille flow u = U(1 - y^2) between walls y = -1, 1: 4U/3 leaves through the
// outflow and enters through the inflow; nothing crosses the walls.
TEST_F(FlowRate, PoiseuilleChannel) {
  setup(mesh_rect(3, 2, 0.0, 3.0, -1.0, 1.0, {1, 2, 3, 4}), "gvar_n 5\n");
  const double U = 1.5;
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double y, double) { return U * (1 - y * y); });
  const std::vector<double> q = COMPUTE_FLOW_RATES();
  ASSERT_EQ(q.size(), 4u);
  const double expected[4] = {0.0, 4 * U / 3, 0.0, -4 * U / 3};
  for (int b = 0; b < 4; ++b) EXPECT_NEAR(q[b], expected[b], 1e-13) << "boundary " << b + 1;
  std::printf("   plane Poiseuille: outflow %.16g (4U/3 = %.16g), inflow %.16g\n", q[1], 4 * U / 3, q[3]);

  // The table: header once, one row per call; the second token names another table.
  const std::string out = captured([] {
    DO_FLOWRATE(make_line("flowrate"));
    DO_FLOWRATE(make_line("flowrate"));
    DO_FLOWRATE(make_line("flowrate Rates.DAT extra"));
  });
  EXPECT_EQ(out, "     WARNING: \"extra\" is an extra argument of \"FLOWRATE\"; it is ignored.\n");
  const std::vector<std::string> lines = split_lines(table("flowrate.dat"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("bndry001", 25) + pad_left("bndry002", 25) +
                          pad_left("bndry003", 25) + pad_left("bndry004", 25));
  EXPECT_EQ(lines[1].size(), 125u);
  EXPECT_EQ(lines[1].substr(0, 25), fmt_g(0.0, 25, 15, 4));
  EXPECT_EQ(lines[1].substr(50, 25), fmt_g(2.0, 25, 15, 4));
  EXPECT_EQ(split_lines(table("Rates.DAT")).size(), 2u);
  EXPECT_EQ(diag_tables.flowrate_file, "Rates.DAT");
}

// Axisymmetric pipe u = U(1 - r^2) of radius 1: pi U / 2; a uniform U gives pi R^2 U.
TEST_F(FlowRate, AxisymmetricPipe) {
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 6\n");
  model_switches.isCylindrical = true;
  const double U = 2.0;
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double r, double) { return U * (1 - r * r); });
  std::vector<double> q = COMPUTE_FLOW_RATES();
  EXPECT_NEAR(q[1], PI * U / 2, 1e-13);
  EXPECT_NEAR(q[3], -PI * U / 2, 1e-13);
  EXPECT_NEAR(q[0], 0.0, 1e-15);  // the axis
  std::printf("   pipe Poiseuille: outflow %.16g (pi U/2 = %.16g)\n", q[1], PI * U / 2);
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double, double) { return U; });
  q = COMPUTE_FLOW_RATES();
  EXPECT_NEAR(q[3], -PI * U, 1e-13);
  // The same boundary in a plane run is a rate per unit span.
  model_switches.isCylindrical = false;
  EXPECT_NEAR(COMPUTE_FLOW_RATES()[3], -U, 1e-13);
}

// Hexahedra: u = U(1 - y^2)(1 - z^2) through a square duct; boundary ids need not be
// contiguous, and a number no face carries gives 0.
TEST_F(FlowRate, Duct3d) {
  setup(mesh_box(2, 2, 2, {0, 2, -1, 1, -1, 1}, {1, 1, 5, 1, 3, 1}), "gvar_n 5\n");
  const double U = 0.75;
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double y, double z) { return U * (1 - y * y) * (1 - z * z); });
  const std::vector<double> q = COMPUTE_FLOW_RATES();
  ASSERT_EQ(q.size(), 5u);
  EXPECT_NEAR(q[4], U * 16.0 / 9.0, 1e-13);
  EXPECT_NEAR(q[2], -U * 16.0 / 9.0, 1e-13);
  EXPECT_NEAR(q[0], 0.0, 1e-14);
  EXPECT_EQ(q[1], 0.0);
  EXPECT_EQ(q[3], 0.0);
}

// Hexahedra: the quadratic flow of the sheared-box tests through every face of a box (outward
// normals -z, -y, +x, +y, -x, +z) and of the skewed box (every face slanted); each face takes
// its own rate, each velocity component counts, and the quadrature is exact.
TEST_F(FlowRate, HexahedralFacesOfEveryOrientation) {
  struct faces_case {
    const char* what;
    bool skewed;
    std::array<double, 6> rate;  // faces w = 0, v = 0, u = 1, v = 1, u = 0, w = 1
  };
  // Reference values: scripts/forces_sheared_box.py
  const faces_case cases[] = {
      {"box", false, {-2.8125, -2.3537109374999998, 2.14453125, 1.3412109375000001, -0.45703125, 3.0234375}},
      {"skewed box",
       true,
       {-1.8580345833333334, -3.3018833333333335, 4.3497395833333332, 0.74228833333333333, 0.038747916666666667,
        1.9251670833333334}},
  };
  // End of reference values.
  for (const faces_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.skewed) {
      sheared_box([this](const std::string& mesh, const std::string& statements) { setup(mesh, statements); },
                  box_kind::hexahedral, NO_TURN);
    } else {
      setup(mesh_box(2, 2, 2, {0.5, 2, -1, 0.5, 0.25, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 4\n");
      set_field(flow_fields.u[0], var_numbering.u, box_u3);
      set_field(flow_fields.v[0], var_numbering.v, box_v3);
      set_field(flow_fields.w[0], var_numbering.w, box_w3);
    }
    const std::vector<double> q = COMPUTE_FLOW_RATES();
    ASSERT_EQ(q.size(), 6u);
    double worst = 0.0;
    for (std::size_t b = 0; b < 6; ++b) {
      EXPECT_NEAR(q[b], c.rate[b], 1e-14 * (1 + std::fabs(c.rate[b]))) << "face " << b + 1;
      worst = std::max(worst, std::fabs(q[b] - c.rate[b]));
    }
    std::printf("   %s: largest error of a face's flow rate %.2e\n", c.what, worst);
  }
}

// The note when the rates do not sum to zero: plane Poiseuille flow 1.5 (1 - y^2) through the
// channel [0, 3] x [-1, 1] (outflow and inflow 2) and v = c y out through both walls, so that
// the rates sum to 6 c, 3 c of the largest. Beyond 1e-4 of it, once until the tables are reset,
// a note gives the sum, its share and the likely cause: the sides whose normal velocity is open
// and not periodic (an outlet, a side without a condition), or, where there is none, the data
// of the boundaries; a side of id 0 on the edge of the mesh carries flow that no rate counts.
TEST_F(FlowRate, NoteWhenTheRatesDoNotSumToZero) {
  const std::string walls = "btag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n", inflow = "btag 4 vel 1 '1.5*(1-y^2)' 0\n";
  const std::string outlet = walls + inflow + "btag 2 vel 3\nbtag 2 p 1 0\n";
  const std::string head = "     Note: the flow rates sum to ";
  const std::string cause = "           The likely cause is the open normal velocity of ";
  const std::string prescribed =
      "           No boundary leaves its normal velocity open (periodic pairs cancel): the "
      "velocities that the\n           boundaries prescribe carry a net flow rate.\n";
  const std::string edge =
      "           Sides on the edge of the mesh with boundary id 0 carry flow that no rate counts.\n";
  struct note_case {
    const char* what;
    std::string statements;
    double c;          // v = c y through the walls
    bool edge_side;    // side 2 of element 3 (on x = 3) left with id 0
    std::string says;  // empty: no note
  };
  const std::string above = head + "0.6E-03, 0.03 % of the largest (2): more leaves than enters.\n";
  const note_case cases[] = {
      {"balanced", outlet, 0.0, false, ""},
      {"below the bound", outlet, 3e-5, false, ""},
      {"not finite", outlet, std::nan(""), false, ""},
      {"an outlet", outlet, 1e-4, false, above + cause + "boundary 2: where the tangential velocity changes\n"},
      {"more enters", outlet, -1e-4, false, head + "-0.6E-03, -0.03 % of the largest (2): more enters than leaves.\n"},
      {"sides without a condition", walls.substr(0, 17) + inflow, 1e-4, false,
       above + cause + "boundaries 2 and 3: where the tangential velocity changes\n"},
      {"periodic ends", walls + "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n", 1e-4, false,
       above + prescribed},
      // The lower half of the outflow uncounted: -1, half the largest.
      {"an edge side of id 0", walls + inflow + "btag 2 vel 1 '1.5*(1-y^2)' 0\n", 0.0, true,
       head + "-1, -50.00 % of the largest (2): more enters than leaves.\n" + edge},
  };
  for (const note_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string mesh = mesh_rect(3, 2, 0.0, 3.0, -1.0, 1.0, {1, 2, 3, 4});
    if (c.edge_side) mesh = with_side_id(mesh, 3, 2, 0);
    setup(mesh, "gvar_n 5\n" + c.statements);
    std::filesystem::remove("flowrate.dat");
    set_field(flow_fields.u[0], var_numbering.u, [](double, double y, double) { return 1.5 * (1 - y * y); });
    set_field(flow_fields.v[0], var_numbering.v, [&](double, double y, double) { return c.c * y; });
    const std::string out = captured([] { DO_FLOWRATE(make_line("flowrate")); });
    if (c.says.empty()) {
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_EQ(out.rfind(c.says, 0), 0u) << out;
    if (!c.edge_side) {
      EXPECT_EQ(out.find(edge), std::string::npos) << out;
    }
    // Said once: the next call writes its row without it, and after a reset it is said again.
    EXPECT_EQ(captured([] { DO_FLOWRATE(make_line("flowrate")); }), "");
    EXPECT_EQ(split_lines(table("flowrate.dat")).size(), 3u);
    diag_tables = diag_tables_t{};
    EXPECT_EQ(captured([] { DO_FLOWRATE(make_line("flowrate")); }), out);
  }
}

TEST_F(FlowRate, RefusedBeforeInit) {
  setup(mesh_rect(1, 1, 0, 1, 0, 1, {1, 2, 3, 4}));
  stepping_state.solution_initialized = false;
  diag_tables.flowrate_file = "kept.dat";
  const std::string out = captured([] { DO_FLOWRATE(make_line("flowrate other.dat")); });
  EXPECT_EQ(out, "     Error: Solution not initialized (use \"INIT\"). \"FLOWRATE\" command not executed...\n");
  EXPECT_EQ(diag_tables.flowrate_file, "kept.dat");
  EXPECT_FALSE(exists("other.dat"));
}

}  // namespace trelk::test

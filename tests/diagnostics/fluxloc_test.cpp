#include <cmath>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/diag_workers.hpp"

namespace trelk::test {

namespace {

class FluxLoc : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_FLUXLOC(make_line("fluxloc " + args)); });
  }
  // The rows of a table as numbers, the header left out.
  std::vector<std::vector<double>> rows(const std::string& name) {
    std::vector<std::vector<double>> r;
    const std::vector<std::string> lines = split_lines(table(name));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      r.emplace_back();
      for (std::size_t c = 0; c + 25 <= lines[i].size(); c += 25) r.back().push_back(std::stod(lines[i].substr(c, 25)));
    }
    return r;
  }
};

}  // namespace

// The whole boundary of a 3 x 2 rectangle as boundary 1 chains into one closed run of its 10
// sides, counter-clockwise from the first side found: N rows per side, each corner node
// twice, consecutive sides meeting at their common node. T = 1 - y gives dT/dn = +1 along the
// bottom, -1 along the top and 0 on the ends at every node.
TEST_F(FluxLoc, ClosedBoundaryInOneRun) {
  setup(mesh_rect(3, 2, 0.0, 3.0, 0.0, 1.0, {1, 1, 1, 1}), "gvar_n 4\nbtag 1 s 1 1\n");
  set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return 1 - y; });
  EXPECT_EQ(run(""), "");
  const std::vector<std::string> lines = split_lines(table("fluxloc_scalar.dat"));
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("x", 25) + pad_left("y", 25) + pad_left("flux", 25));
  const std::vector<std::vector<double>> r = rows("fluxloc_scalar.dat");
  const std::size_t N = 4, M = 10;
  ASSERT_EQ(r.size(), N * M);
  double area = 0.0;  // the shoelace sum over the rows: the run goes round counter-clockwise
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double x = r[i][1], y = r[i][2], q = r[i][3];
    // The side's flux, corners included: its first and last node tell which side it is.
    const std::vector<double>& a = r[i - i % N];
    const std::vector<double>& b = r[i - i % N + N - 1];
    const double expected = a[2] == b[2] ? (a[2] == 0.0 ? 1.0 : -1.0) : 0.0;
    EXPECT_NEAR(q, expected, 1e-12) << "row " << i;
    const std::vector<double>& next = r[(i + 1) % r.size()];
    area += x * next[2] - next[1] * y;
    if (i % N == N - 1) {  // the last node of a side is the first of the next
      EXPECT_NEAR(next[1], x, 1e-14) << "side " << i / N;
      EXPECT_NEAR(next[2], y, 1e-14) << "side " << i / N;
    }
  }
  EXPECT_NEAR(0.5 * area, 3.0, 1e-12);

  // Ordered by a formula: its column, the corner nodes' two rows side by side.
  EXPECT_EQ(run("-u X -f u.dat"), "     Parsed function \"x\" for evaluation.\n");
  EXPECT_EQ(split_lines(table("u.dat"))[0], pad_left("t", 25) + pad_left("x", 25) + pad_left("y", 25) +
                                                pad_left("user_defined", 25) + pad_left("flux", 25));
  const std::vector<std::vector<double>> u = rows("u.dat");
  ASSERT_EQ(u.size(), N * M);
  for (std::size_t i = 0; i < u.size(); ++i) {
    EXPECT_EQ(u[i][3], u[i][1]);
    if (i > 0) {
      EXPECT_LE(u[i - 1][1], u[i][1]);
    }
  }
  EXPECT_EQ(u[0][1], 0.0);
  EXPECT_EQ(u[1][1], 0.0);                // ties keep the run order
  EXPECT_EQ(run("-u 0.0 -f u.dat"), "");  // no formula: no column, even in the old table
  EXPECT_EQ(split_lines(table("u.dat")).size(), 1 + 2 * N * M);
}

// Two pieces under one id are two runs, in the order of their first sides; ids out of range
// are replaced; refusals write nothing.
TEST_F(FluxLoc, PiecesIdsAndRefusals) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 1, 2}), "gvar_n 3\nbtag 1 s 1 1\n");
  set_field(flow_fields.s[0], var_numbering.s, [](double x, double, double) { return x * x; });
  const std::vector<std::array<std::int32_t, 2>> chain = CHAIN_BOUNDARY_SIDES(1);
  ASSERT_EQ(chain.size(), 4u);
  // Bottom from (0, 0) to (2, 0), then the top from (2, 1) to (0, 1).
  const std::vector<std::vector<double>> expect_pos = {{0, 0}, {1, 0}, {2, 1}, {1, 1}};
  for (std::size_t s = 0; s < 4; ++s) {
    const auto [e, j] = chain[s];
    const std::int32_t v = elem_vtx_of(e, j);
    EXPECT_NEAR(mesh_data.vtx_x[uz(v - 1)], expect_pos[s][0], 1e-14) << s;
    EXPECT_NEAR(mesh_data.vtx_y[uz(v - 1)], expect_pos[s][1], 1e-14) << s;
  }
  EXPECT_EQ(run("-b 0"),
            "     Warning: Supplied boundary number 0, invalid. Re-setting to boundary number 1 instead.\n");
  EXPECT_EQ(run("-b 7 -f b.dat"),
            "     Warning: Supplied boundary number 7, exceeds number of boundaries in mesh. Re-setting to boundary "
            "number 2 instead.\n");
  // Boundary 2, the ends: ds/dn = 2x n_x, -0 on the left and 4 on the right.
  const std::vector<std::vector<double>> r = rows("b.dat");
  ASSERT_EQ(r.size(), 6u);
  for (const std::vector<double>& row : r) EXPECT_NEAR(row[3], row[1] > 1 ? 4.0 : 0.0, 1e-12);
  EXPECT_EQ(
      run("-v -s -b 2 -f b.dat"),
      "     Warning: Output of local velocity fluxes not yet implemented - this parameter will have no effect.\n");
  EXPECT_EQ(split_lines(table("b.dat")).size(), 13u);
  EXPECT_EQ(run("-s -v -f c.dat"),
            "     Warning: Output of local velocity fluxes not yet implemented - this parameter will have no effect.\n"
            "     Warning: Output of velocity fluxes not yet implemented - no flux data calculated or output.\n");
  EXPECT_TRUE(has(run("-u x+* -f c.dat"),
                  "     Error: the function \"x+*\" could not be compiled. \"FLUXLOC\" command not executed...\n"));
  EXPECT_FALSE(exists("c.dat"));
  model_switches.isCylindrical = true;  // the names change, the formula still sees x and y
  run("-u y -f axi.dat");
  EXPECT_EQ(split_lines(table("axi.dat"))[0].substr(0, 75), pad_left("t", 25) + pad_left("z", 25) + pad_left("r", 25));
  EXPECT_EQ(rows("axi.dat").back()[3], 1.0);

  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 1, 2}), "gvar_n 3\n");
  EXPECT_EQ(run("-s -f c.dat"),
            "     Error: Scalar field not active (see \"HELP\"). \"FLUXLOC\" command not executed...\n");
  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\nbtag 1 s 1 1\n");
  EXPECT_EQ(run("-f c.dat"), "     Error: FLUXLOC not currently implemented in 3D hexahdral solver.\n");
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-f c.dat"),
            "     Error: Solution not initialized (use \"INIT\"). \"FLUXLOC\" command not executed...\n");
  EXPECT_FALSE(exists("c.dat"));
}

}  // namespace trelk::test

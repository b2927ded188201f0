#include <cmath>
#include <numbers>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/postprocessing.hpp"

namespace trelk::test {

namespace {

constexpr double PI = std::numbers::pi;

class Forces : public diag_case {
 protected:
  double nu() const { return 1.0 / run_settings.RKV; }
  static double total(const boundary_forces& F, int d) { return F.Fp[d] + F.Fvisc[d]; }
};

}  // namespace

// Plane Poiseuille flow u = U(1 - y^2), p = P0 - 2 nu U x over [0, L] x [-1, 1]: each wall
// carries 2 nu U L, together the pressure drop times the section; over the closed boundary
// the forces balance.
TEST_F(Forces, PoiseuilleChannel) {
  setup(mesh_rect(3, 2, 0.0, 3.0, -1.0, 1.0, {1, 2, 3, 4}), "gvar_n 5\ngvar_rkv 20\n");
  const double U = 1.5, L = 3.0, P0 = 0.7, G = 2 * nu() * U;
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double y, double) { return U * (1 - y * y); });
  set_field(flow_fields.p, var_numbering.p, [&](double x, double, double) { return P0 - G * x; });
  const boundary_forces bottom = COMPUTE_FORCES(1), top = COMPUTE_FORCES(3), out = COMPUTE_FORCES(2);
  EXPECT_NEAR(total(bottom, 0) + total(top, 0), G * L * 2.0, 1e-13);
  EXPECT_NEAR(top.Fvisc[0], G * L, 1e-13);
  EXPECT_NEAR(top.Fp[0], 0.0, 1e-14);
  EXPECT_NEAR(top.Fp[1], P0 * L - G * L * L / 2, 1e-13);
  EXPECT_NEAR(bottom.Fp[1], -(P0 * L - G * L * L / 2), 1e-13);
  EXPECT_NEAR(out.Fp[0], 2 * (P0 - G * L), 1e-13);
  EXPECT_NEAR(out.Fvisc[1], 0.0, 1e-14);
  std::printf("   wall force %.16g, pressure drop x section %.16g\n", total(bottom, 0) + total(top, 0), G * L * 2);
  for (int d = 0; d < 2; ++d) {
    double sum = 0.0;
    for (int b = 1; b <= 4; ++b) sum += total(COMPUTE_FORCES(b), d);
    EXPECT_NEAR(sum, 0.0, 1e-13) << "direction " << d;
  }
  // A number that no side carries.
  const boundary_forces none = COMPUTE_FORCES(7);
  for (int d = 0; d < 3; ++d) EXPECT_EQ(none.Fp[d] + none.Fvisc[d], 0.0);
}

// The table: header once, rows in E25.17, the messages, the boundary as a formula, and the
// third direction with the swirl.
TEST_F(Forces, TableAndArguments) {
  setup(mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n");
  set_field(flow_fields.p, var_numbering.p, [](double x, double, double) { return 1.5 + x; });
  std::string out = captured([] {
    DO_FORCES(make_line("forces 1+1"));
    DO_FORCES(make_line("forces 2"));
  });
  EXPECT_EQ(out,
            "     Writing forces to new file \"forces.dat\".\n     Writing forces to existing file \"forces.dat\".\n");
  std::vector<std::string> lines = split_lines(table("forces.dat"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("Fp_x", 25) + pad_left("Fvisc_x", 25) + pad_left("Ftotal_x", 25) +
                          pad_left("Fp_y", 25) + pad_left("Fvisc_y", 25) + pad_left("Ftotal_y", 25));
  // On x = 1 the pressure is 2.5 over a unit side, pushing in +x.
  EXPECT_EQ(lines[1], fmt_e(0.0, 25, 17) + fmt_e(2.5, 25, 17) + fmt_e(0.0, 25, 17) + fmt_e(2.5, 25, 17) +
                          fmt_e(0.0, 25, 17) + fmt_e(0.0, 25, 17) + fmt_e(0.0, 25, 17));
  EXPECT_EQ(lines[1].substr(0, 25), "  0.00000000000000000E+00");
  EXPECT_EQ(lines[2], lines[1]);
  EXPECT_EQ(diag_tables.forces_bid, 2);

  // Halves round away from zero; upper case is lowered before evaluation, the file keeps it.
  const std::pair<const char*, int> bids[] = {{"2.5", 3}, {"-2.5", -3}, {"2*COS(0)", 2}};
  for (const auto& [tok, bid] : bids) {
    captured([&] { DO_FORCES(make_line(std::string("forces ") + tok + " F.DAT")); });
    EXPECT_EQ(diag_tables.forces_bid, bid) << tok;
  }
  EXPECT_EQ(split_lines(table("F.DAT")).size(), 4u);

  // The swirl adds the z columns: Fp_z is 0 and Ftotal_z equals Fvisc_z.
  model_switches.isWvel = true;
  set_field(flow_fields.w[0], var_numbering.w, [](double x, double, double) { return x; });
  captured([] { DO_FORCES(make_line("forces 3 w.dat")); });
  lines = split_lines(table("w.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 250u);
  EXPECT_EQ(lines[0].substr(175), pad_left("Fp_z", 25) + pad_left("Fvisc_z", 25) + pad_left("Ftotal_z", 25));
  EXPECT_EQ(lines[1].size(), 250u);
  EXPECT_EQ(lines[1].substr(175, 25), fmt_e(0.0, 25, 17));
  EXPECT_EQ(lines[1].substr(200, 25), lines[1].substr(225, 25));
}

TEST_F(Forces, Refusals) {
  setup(mesh_rect(1, 1, 0, 1, 0, 1, {1, 2, 3, 4}));
  diag_tables.forces_bid = 4;
  EXPECT_EQ(captured([] { DO_FORCES(make_line("forces")); }),
            "     Error: \"FORCES\" requires a boundary number. See \"HELP FORCES\" for correct usage.\n");
  const std::string bad = captured([] { DO_FORCES(make_line("forces nonsense(")); });
  EXPECT_TRUE(has(bad, "not actioned")) << bad;
  EXPECT_EQ(diag_tables.forces_bid, 4);
  // A table that cannot be created is reported; the command says nothing of writing.
  EXPECT_EQ(captured([] { DO_FORCES(make_line("forces 1 no/such/folder.dat")); }),
            "     Error: could not write to file \"no/such/folder.dat\".\n");
  stepping_state.solution_initialized = false;
  EXPECT_EQ(captured([] { DO_FORCES(make_line("forces")); }),
            "     Error: Solution not initialized (use \"INIT\"). \"FORCES\" command not executed...\n");
  EXPECT_FALSE(exists("forces.dat"));
}

// Axisymmetric pipe u = U(1 - r^2), p = -4 nu U x: the wall force is the pressure drop times
// pi R^2.
TEST_F(Forces, AxisymmetricPipe) {
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 6\ngvar_rkv 10\n");
  model_switches.isCylindrical = true;
  const double U = 1.2, L = 2.0, G = 4 * nu() * U;
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double r, double) { return U * (1 - r * r); });
  set_field(flow_fields.p, var_numbering.p, [&](double x, double, double) { return -G * x; });
  const boundary_forces wall = COMPUTE_FORCES(3), axis = COMPUTE_FORCES(1);
  EXPECT_NEAR(total(wall, 0), G * L * PI, 1e-12);
  EXPECT_NEAR(total(axis, 0), 0.0, 1e-15);
  EXPECT_NEAR(total(COMPUTE_FORCES(2), 0) + total(COMPUTE_FORCES(4), 0) + total(wall, 0), 0.0, 1e-12);
  std::printf("   pipe wall force %.16g, pressure drop x pi R^2 %.16g\n", total(wall, 0), G * L * PI);
}

// Swirl between cylinders r = 1, 2 in an axisymmetric run: w = A r + B / r carries the
// azimuthal traction nu r d(w/r)/dr = -2 nu B / r^2; solid-body rotation w = A r none.
TEST_F(Forces, AxisymmetricSwirlTraction) {
  const double A = 0.8, B = -0.6, L = 1.0, R2 = 2.0;
  // Spectral in N: 1.0e-6, 7.0e-10, 3.9e-13, some 1500-fold per three degrees.
  std::printf("   N   error of the azimuthal force on the outer cylinder\n");
  double previous = 1e-3;  // a bound of 1e-5 at N = 6
  for (const int N : {6, 9, 12}) {
    setup(mesh_rect(1, 2, 0.0, L, 1.0, R2, {1, 2, 3, 4}), "gvar_n " + std::to_string(N) + "\n");
    model_switches.isCylindrical = true;
    model_switches.isWvel = true;
    set_field(flow_fields.w[0], var_numbering.w, [&](double, double r, double) { return A * r; });
    EXPECT_NEAR(COMPUTE_FORCES(3).Fvisc[2], 0.0, 1e-13) << "N " << N;
    EXPECT_NEAR(COMPUTE_FORCES(1).Fvisc[2], 0.0, 1e-13) << "N " << N;
    set_field(flow_fields.w[0], var_numbering.w, [&](double, double r, double) { return A * r + B / r; });
    const double expected = 4 * PI * nu() * B * L / R2;
    const double err = std::fabs(COMPUTE_FORCES(3).Fvisc[2] - expected);
    std::printf("  %2d   %.3e\n", N, err);
    EXPECT_LT(err, previous / 100.0) << "N " << N;
    previous = err;
    if (N == 12) {
      EXPECT_LT(err, 1e-9 * std::fabs(expected));
    }
  }
}

// Hexahedra: Poiseuille flow between y = -1 and 1 over a box of depth 0.5: the walls carry the
// pressure drop times the section, the closed surface balances, and ten columns are written.
TEST_F(Forces, Channel3d) {
  setup(mesh_box(2, 2, 1, {0, 2, -1, 1, 0, 0.5}, {5, 1, 2, 3, 4, 6}), "gvar_n 4\ngvar_rkv 5\n");
  const double U = 1.0, L = 2.0, D = 0.5, G = 2 * nu() * U;
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double y, double) { return U * (1 - y * y); });
  set_field(flow_fields.p, var_numbering.p, [&](double x, double, double) { return 3.0 - G * x; });
  EXPECT_NEAR(total(COMPUTE_FORCES(1), 0) + total(COMPUTE_FORCES(3), 0), G * L * 2 * D, 1e-13);
  for (int d = 0; d < 3; ++d) {
    double sum = 0.0;
    for (int b = 1; b <= 6; ++b) sum += total(COMPUTE_FORCES(b), d);
    EXPECT_NEAR(sum, 0.0, 1e-13) << "direction " << d;
  }
  captured([] { DO_FORCES(make_line("forces 1")); });
  const std::vector<std::string> lines = split_lines(table("forces.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 250u);
  EXPECT_EQ(lines[1].size(), 250u);
}

}  // namespace trelk::test

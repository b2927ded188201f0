#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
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
  auto here_setup() {
    return [this](const std::string& mesh, const std::string& statements) { setup(mesh, statements); };
  }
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

// A sheared and strained flow through a skewed box (fields quadratic, so the quadrature is
// exact): every component of the pressure and viscous force on every wall against its exact
// value, planar, axisymmetric (with the swirl's azimuthal traction) and hexahedral.
TEST_F(Forces, ShearedBoxEveryComponent) {
  struct box_case {
    box_kind kind;
    int walls;
    std::array<std::array<double, 6>, 6> F;  // per wall Fp_x, Fp_y, Fp_z, Fvisc_x, Fvisc_y, Fvisc_z
  };
  // Reference values: scripts/forces_sheared_box.py
  const box_case cases[] = {
      {box_kind::planar,
       4,
       {{{0.95079999999999998, -4.7539999999999996, 0, 0.97650000000000003, -0.53049999999999997,
          -0.096000000000000002},
         {4.2790999999999997, 1.7829583333333334, 0, -1.3925000000000001, -0.89212499999999995, -0.40437499999999998},
         {-0.60740000000000005, 3.0369999999999999, 0, -0.50549999999999995, 0.29049999999999998, 0.20699999999999999},
         {-0.89149999999999996, -0.37145833333333333, 0, 1.0840000000000001, 0.28712500000000002, 0.293375}}}},
      {box_kind::axisymmetric,
       4,
       {{{4.4028373842509758, -22.014186921254879, 0, 4.4661928360983696, -2.2892785666708821, -4.0909819535046283},
         {39.821760335401997, 16.592400139750833, 0, -13.246054184963326, -8.2926265082319581, -2.2198493690265479},
         {-7.5031704543236231, 37.515852271618115, 0, -6.206006847656397, 3.4240218331475156, 4.0256368263099613},
         {-5.374825207320634, -2.2395105030502642, 0, 7.6141210348729027, 1.8690120094369078, 2.2851944962212154}}}},
      {box_kind::hexahedral,
       6,
       {{{0.34099656249999999, 1.1986545833333333, -5.2079475000000004, -0.16789375000000001, 0.42532031250000002,
          0.083456249999999996},
         {0.83605333333333332, -5.1208266666666669, -0.6792933333333333, 1.1469, -0.75395000000000001, 0.316},
         {4.3534713541666665, 1.599234375, -0.71077083333333335, -1.185921875, -0.83652343750000002,
          -0.25803124999999999},
         {-0.70701333333333338, 4.3304566666666666, 0.57444833333333334, -0.89537500000000003, 0.73585, -0.2117},
         {-1.8328807291666667, -0.673303125, 0.29924583333333332, 0.91254687499999998, 0.33333593750000001,
          0.14359374999999999},
         {-0.44562718750000002, -1.5664470833333333, 6.8059424999999996, 0.18974374999999999, -0.4766578125,
          0.18118124999999999}}}}};
  // End of reference values.
  for (const box_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    sheared_box(here_setup(), c.kind, NO_TURN);
    double worst = 0.0;
    for (int b = 1; b <= c.walls; ++b) {
      const boundary_forces F = COMPUTE_FORCES(b);
      const auto& X = c.F[uz(b - 1)];
      for (std::size_t d = 0; d < 3; ++d) {
        const double tol = 2e-14 * (1.0 + std::fabs(X[d]) + std::fabs(X[3 + d]));
        EXPECT_NEAR(F.Fp[d], X[d], tol) << "wall " << b << " Fp " << d;
        EXPECT_NEAR(F.Fvisc[d], X[3 + d], tol) << "wall " << b << " Fvisc " << d;
        worst = std::max({worst, std::fabs(F.Fp[d] - X[d]), std::fabs(F.Fvisc[d] - X[3 + d])});
      }
    }
    std::printf("   box %d: largest error of a force component %.2e\n", static_cast<int>(c.kind), worst);
  }
}

// Two invariants of the same flow. Over the closed walls the forces add up to the volume
// integral of div(p I - tau) (with the weight r about the axis: div(r f) over the meridional
// area). Turning the box and the flow by R turns every wall's force by R (planar: about z,
// the swirl's traction unchanged).
TEST_F(Forces, ShearedBoxBalanceAndRotation) {
  struct balance_case {
    box_kind kind;
    int walls;
    std::array<double, 3> sum;
  };
  // Reference values: scripts/forces_sheared_box.py
  const balance_case cases[] = {{box_kind::planar, 4, {3.8935, -1.1505000000000001, 0}},
                                {box_kind::axisymmetric, 4, {23.974854896360267, 24.56568375474539, 0}},
                                {box_kind::hexahedral, 6, {2.5449999999999999, -0.80485625000000005, 1.336125}}};
  // End of reference values.
  for (const balance_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    sheared_box(here_setup(), c.kind, NO_TURN);
    const std::size_t dims = c.kind == box_kind::hexahedral ? 3 : 2;
    std::vector<boundary_forces> plain;
    std::array<double, 3> sum{};
    for (int b = 1; b <= c.walls; ++b) {
      plain.push_back(COMPUTE_FORCES(b));
      for (std::size_t d = 0; d < dims; ++d) sum[d] += total(plain.back(), static_cast<int>(d));
    }
    for (std::size_t d = 0; d < dims; ++d) EXPECT_NEAR(sum[d], c.sum[d], 1e-13 * (1 + std::fabs(c.sum[d]))) << d;
    std::printf("   box %d: closed walls", static_cast<int>(c.kind));
    for (std::size_t d = 0; d < dims; ++d) std::printf(" %.16g", sum[d]);
    std::printf("\n");
    if (c.kind == box_kind::axisymmetric) continue;  // the axis stays where it is
    const double a = 0.7, ca = std::cos(a), sa = std::sin(a);
    const mat3 R = dims == 3 ? mat3{{{ca, -sa * 0.6, sa * 0.8}, {sa, ca * 0.6, -ca * 0.8}, {0, 0.8, 0.6}}}
                             : mat3{{{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}}};
    sheared_box(here_setup(), c.kind, R);
    for (int b = 1; b <= c.walls; ++b) {
      const boundary_forces F = COMPUTE_FORCES(b);
      std::array<double, 3> Fp = turned(R, plain[uz(b - 1)].Fp), Fv = plain[uz(b - 1)].Fvisc;
      if (dims == 3) {
        Fv = turned(R, Fv);
      } else {
        const std::array<double, 3> planar = turned(R, {Fv[0], Fv[1], 0.0});
        Fv = {planar[0], planar[1], Fv[2]};
      }
      for (std::size_t d = 0; d < 3; ++d) {
        EXPECT_NEAR(F.Fp[d], Fp[d], 1e-13) << "wall " << b << " Fp " << d;
        EXPECT_NEAR(F.Fvisc[d], Fv[d], 1e-13) << "wall " << b << " Fvisc " << d;
      }
    }
  }
}

}  // namespace trelk::test

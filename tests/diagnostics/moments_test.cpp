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

class Moments : public diag_case {
 protected:
  auto here_setup() {
    return [this](const std::string& mesh, const std::string& statements) { setup(mesh, statements); };
  }
};

}  // namespace

// Planar annular Couette flow, R1 = 1 at rest, R2 = 2 turning at Omega: u_theta = A r + B / r
// with A = 4 Omega / 3, B = -A; the torque on the inner wall is 16 pi nu Omega / 3.
TEST_F(Moments, AnnularCouetteTorque) {
  const double Omega = 0.9, A = 4 * Omega / 3, B = -A;
  // The error falls some 60 to 75-fold per two degrees: 1.6e-5 at N = 6 to 4.9e-11 at N = 12.
  std::printf("   N   error of the inner-wall torque (16 pi nu Omega / 3)\n");
  double previous = 3e-3;  // a bound of 1e-4 at N = 6
  for (const int N : {6, 8, 10, 12}) {
    setup(mesh_annulus(2, 8, 1.0, 2.0, 0.0, 2 * PI, {0, 2, 0, 4}),
          "gvar_n " + std::to_string(N) + "\ngvar_circular 0 0\n");
    const double nu = 1.0 / run_settings.RKV;
    const auto ut = [&](double x, double y) {
      const double r = std::hypot(x, y);
      return (A * r + B / r) / r;
    };
    set_field(flow_fields.u[0], var_numbering.u, [&](double x, double y, double) { return -ut(x, y) * y; });
    set_field(flow_fields.v[0], var_numbering.v, [&](double x, double y, double) { return ut(x, y) * x; });
    const double expected = 16 * PI * nu * Omega / 3;
    const double M = COMPUTE_MOMENT(4, 0.0, 0.0);
    std::printf("  %2d   %.3e\n", N, std::fabs(M - expected));
    EXPECT_LT(std::fabs(M - expected), previous / 30.0) << "N " << N;
    previous = std::fabs(M - expected);
    if (N >= 10) {
      EXPECT_NEAR(M, expected, 1e-8) << "N " << N;
      // The outer wall takes the opposite torque.
      EXPECT_NEAR(COMPUTE_MOMENT(2, 0.0, 0.0), -expected, 1e-8) << "N " << N;
    }
  }
}

// Moving the point by (dx, dy) changes the moment by -(dx Fy - dy Fx); the table, the options
// and the refusals.
TEST_F(Moments, ReferencePointAndTable) {
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 5\ngvar_rkv 4\n");
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double y, double) { return y * y + 0.3 * x * y; });
  set_field(flow_fields.v[0], var_numbering.v, [](double x, double y, double) { return x - 0.5 * y * x; });
  set_field(flow_fields.p, var_numbering.p, [](double x, double y, double) { return 1 + x * x - y; });
  for (const int b : {1, 2, 3}) {
    const boundary_forces F = COMPUTE_FORCES(b);
    const double Fx = F.Fp[0] + F.Fvisc[0], Fy = F.Fp[1] + F.Fvisc[1];
    const double dx = 0.7, dy = -1.3;
    EXPECT_NEAR(COMPUTE_MOMENT(b, dx, dy) - COMPUTE_MOMENT(b, 0, 0), -(dx * Fy - dy * Fx), 1e-13) << "boundary " << b;
  }
  const double M = COMPUTE_MOMENT(3, 0.5, 0.25);
  const std::string out = captured([] {
    DO_MOMENTS(make_line("moments -B 3 -x 1/2 0.25 -q 7 -File Mom.DAT"));
    DO_MOMENTS(make_line("moments -bnd 3 -x 0.5 0.25 -f Mom.DAT -f"));
    DO_MOMENTS(make_line("moments -x 1"));
  });
  EXPECT_EQ(out,
            "     WARNING: \"-q\" is not an option of \"MOMENTS\"; it is ignored.\n"
            "     WARNING: \"7\" is an extra argument of \"MOMENTS\"; it is ignored.\n"
            "     Writing moments to new file \"Mom.DAT\".\n"
            "     WARNING: option \"-f\" needs a value after it; the option is ignored.\n"
            "     Writing moments to existing file \"Mom.DAT\".\n"
            "     WARNING: option \"-x\" needs 2 values after it; the option is ignored.\n"
            "     Writing moments to new file \"moments.dat\".\n");
  const std::vector<std::string> lines = split_lines(table("Mom.DAT"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("M_z", 25));
  EXPECT_EQ(lines[1], fmt_e(0.0, 25, 17) + fmt_e(M, 25, 17));
  EXPECT_EQ(lines[2], lines[1]);
  EXPECT_EQ(diag_tables.moments_file, "moments.dat");
  // The default boundary 0 (interior sides, which carry no boundary normals) writes 0.
  EXPECT_EQ(split_lines(table("moments.dat"))[1], fmt_e(0.0, 25, 17) + fmt_e(0.0, 25, 17));

  stepping_state.solution_initialized = false;
  EXPECT_EQ(captured([] { DO_MOMENTS(make_line("moments -b 1 -f never.dat")); }),
            "     Error: Solution not initialized (use \"INIT\"). Body moment not calculated.\n");
  EXPECT_FALSE(exists("never.dat"));
}

TEST_F(Moments, RefusedIn3d) {
  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\n");
  EXPECT_EQ(captured([] { DO_MOMENTS(make_line("moments -b 1")); }),
            "     Error: \"MOMENTS\" command currently only works in 2D. Body moment not calculated.\n");
  EXPECT_FALSE(exists("moments.dat"));
}

// The sheared and strained flow through the skewed box of the forces tests: the moment of
// every wall's force about (0.7, -0.3) against its exact value, and the same moments once box,
// flow and point are turned about the origin.
TEST_F(Moments, ShearedBoxEveryWall) {
  // Reference values: scripts/forces_sheared_box.py
  const std::array<double, 4> expected{-5.4763233333333332, -3.9757183333333335, 3.4834200000000002,
                                       -0.36497833333333335};
  // End of reference values.
  const double x0 = 0.7, y0 = -0.3, a = 0.7, ca = std::cos(a), sa = std::sin(a);
  const mat3 R{{{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}}};
  for (const bool turn : {false, true}) {
    sheared_box(here_setup(), box_kind::planar, turn ? R : NO_TURN);
    const std::array<double, 3> c = turned(turn ? R : NO_TURN, {x0, y0, 0.0});
    for (int b = 1; b <= 4; ++b) {
      const double M = COMPUTE_MOMENT(b, c[0], c[1]);
      EXPECT_NEAR(M, expected[uz(b - 1)], 3e-14) << "wall " << b << " turned " << turn;
    }
  }
}

}  // namespace trelk::test

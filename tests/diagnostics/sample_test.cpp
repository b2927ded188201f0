#include <cmath>
#include <numbers>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/postprocessing.hpp"

namespace trelk::test {

namespace {

class Sample : public diag_case {
 protected:
  // Parallelograms: an affine map keeps polynomials of total degree N - 1 in the element space.
  void affine_mesh(int N, const std::string& extra = "") {
    setup(mesh_2d(3, 2, [](double u, double v) { return std::array<double, 2>{3 * u + 0.5 * v - 0.5, 0.4 * u + 2 * v - 0.2}; },
                  {1, 2, 3, 4}),
          "gvar_n " + std::to_string(N) + "\n" + extra);
  }
};

// Degree 4 with N = 5: u = x^4 - 2 x y^3 + y, v = x^2 y^2 - 3 x, p = y^4 + x y.
double fu(double x, double y) { return x * x * x * x - 2 * x * y * y * y + y; }
double fv(double x, double y) { return x * x * y * y - 3 * x; }
double fp(double x, double y) { return y * y * y * y + x * y; }

}  // namespace

TEST_F(Sample, PolynomialsExactAtArbitraryPoints) {
  affine_mesh(5, "gvar_scalar_diff 1\n");
  model_switches.isWvel = true;
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double y, double) { return fu(x, y); });
  set_field(flow_fields.v[0], var_numbering.v, [](double x, double y, double) { return fv(x, y); });
  set_field(flow_fields.w[0], var_numbering.w, [](double x, double y, double) { return x * y * y; });
  set_field(flow_fields.s[0], var_numbering.s, [](double x, double y, double) { return 2 * x - y * y * y; });
  set_field(flow_fields.p, var_numbering.p, [](double x, double y, double) { return fp(x, y); });
  const double pts[][2] = {{0.37, 0.21}, {1.93, 1.07}, {2.9, 2.1}, {1.5, 0.2}, {0.01, 0.01}, {2.8, 2.15}};
  double worst = 0.0;
  for (const auto& [x, y] : pts) {
    std::vector<double> r;
    ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(0, x, y, 0.4, r)) << x << " " << y;
    ASSERT_EQ(r.size(), 22u);
    const double expected[22] = {0.0, x, y, 0.4,
                                 fu(x, y), fv(x, y), x * y * y,
                                 4 * x * x * x - 2 * y * y * y, -6 * x * y * y + 1, 0.0,
                                 2 * x * y * y - 3, 2 * x * x * y, 0.0,
                                 y * y, 2 * x * y, 0.0,
                                 r[16], fp(x, y),
                                 2 * x - y * y * y, 2.0, -3 * y * y, 0.0};
    for (int c = 0; c < 22; ++c) {
      EXPECT_NEAR(r[c], expected[c], 1e-11 * (1 + std::fabs(expected[c]))) << "column " << c << " at " << x << ", " << y;
      worst = std::max(worst, std::fabs(r[c] - expected[c]));
    }
  }
  std::printf("   largest error of the sampled degree-4 fields at N = 5: %.2e\n", worst);
  std::vector<double> r;
  EXPECT_FALSE(SAMPLE_FLOW_AT_POINT(0, -0.5, 0.3, 0.0, r));
  EXPECT_FALSE(SAMPLE_FLOW_AT_POINT(0, 3.0, -0.2, 0.0, r));
}

// Simple shear u = y: the largest strain-rate eigenvalue is 1/2; a 3-D shear as well.
TEST_F(Sample, StrainRateOfSimpleShear) {
  affine_mesh(4);
  set_field(flow_fields.u[0], var_numbering.u, [](double, double y, double) { return y; });
  std::vector<double> r;
  ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(0, 1.2, 0.8, 0.0, r));
  EXPECT_NEAR(r[16], 0.5, 1e-13);
  setup(mesh_box(2, 1, 1, {0, 2, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 4\n");
  set_field(flow_fields.w[0], var_numbering.w, [](double x, double, double) { return 3 * x; });
  ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(0, 1.3, 0.4, 0.6, r));
  EXPECT_NEAR(r[16], 1.5, 1e-13);
  EXPECT_NEAR(r[6], 3.9, 1e-13);
  EXPECT_NEAR(r[13], 3.0, 1e-12);
}

// The table, the screen lines and the rules of the options.
TEST_F(Sample, CommandAndTable) {
  affine_mesh(4);
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double y, double) { return x + 2 * y; });
  const std::string out = captured([] {
    DO_SAMPLE(make_line("sample -x 1 0.5"));
    DO_SAMPLE(make_line("sample -X 0.5 -0.25 -f S.DAT"));
    DO_SAMPLE(make_line("sample -x 0.5 -.25 -K 1 -f S.DAT"));
    DO_SAMPLE(make_line("sample -q 7 -x 1 1.5 0.3 4 -k 2.5 -f S.DAT -k"));
  });
  EXPECT_EQ(out,
            "     SAMPLE: Interpolated flow quantities will be written to file \"sample.dat\".\n"
            "       * Field number = 0\n"
            "       * Coordinate (x, y, z) = (1, 0.5, 0)\n"
            "     SAMPLE: Interpolated flow quantities will be written to file \"S.DAT\".\n"
            "       * Field number = 0\n"
            "       * Coordinate (x, y, z) = (0.5, -0.25, 0)\n"
            "     ***** Warning: Point outside domain - point data not written to file. *****\n"
            "     WARNING: \"-.25\" is not an option of \"SAMPLE\"; it is ignored.\n"
            "     SAMPLE: Interpolated flow quantities will be written to file \"S.DAT\".\n"
            "       * Field number = 1\n"
            "       * Coordinate (x, y, z) = (0.5, 0, 0)\n"
            "     WARNING: \"-q\" is not an option of \"SAMPLE\"; it is ignored.\n"
            "     WARNING: \"7\" is an extra argument of \"SAMPLE\"; it is ignored.\n"
            "     WARNING: \"4\" is an extra argument of \"SAMPLE\"; it is ignored.\n"
            "     WARNING: \"2.5\" is not a whole number; it is rounded to 3.\n"
            "     WARNING: option \"-k\" needs a value after it; the option is ignored.\n"
            "     SAMPLE: Interpolated flow quantities will be written to file \"S.DAT\".\n"
            "       * Field number = 3\n"
            "       * Coordinate (x, y, z) = (1, 1.5, 0.3)\n");
  std::vector<std::string> lines = split_lines(table("sample.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 450u);
  EXPECT_EQ(lines[0].substr(0, 100), pad_left("t", 25) + pad_left("x", 25) + pad_left("y", 25) + pad_left("z", 25));
  EXPECT_EQ(lines[0].substr(400), pad_left("strain_rate_mag", 25) + pad_left("p", 25));
  ASSERT_EQ(lines[1].size(), 450u);
  EXPECT_EQ(lines[1].substr(100, 25), fmt_g(2.0, 25, 15, 4));
  lines = split_lines(table("S.DAT"));
  ASSERT_EQ(lines.size(), 3u);  // header, (0.5, 0) and (1, 1.5); (0.5, -0.25) lies outside
  EXPECT_EQ(lines[1].substr(100, 25), fmt_g(0.5, 25, 15, 4));
  EXPECT_EQ(lines[2].substr(75, 25), fmt_g(0.3, 25, 15, 4));
  EXPECT_EQ(lines[2].substr(100, 25), fmt_g(4.0, 25, 15, 4));

  // Outside the mesh no table is made; before init nothing is done.
  captured([] { DO_SAMPLE(make_line("sample -x -1 -1 -f none.dat")); });
  EXPECT_FALSE(exists("none.dat"));
  stepping_state.solution_initialized = false;
  EXPECT_EQ(captured([] { DO_SAMPLE(make_line("sample -f none.dat")); }),
            "     Error: Solution not initialized (use \"INIT\"). No interpolated flow quantities calculated...\n");
  EXPECT_FALSE(exists("none.dat"));
}

// Rows collected in numbered buffers, written when a buffer fills; the refusals.
TEST_F(Sample, OutputBuffers) {
  affine_mesh(3);
  const auto sample = [](const std::string& args) { return captured([&] { DO_SAMPLE(make_line("sample " + args)); }); };
  for (int call = 1; call <= 6; ++call) {
    sample("-x 1 1 -b 1 3");
    EXPECT_EQ(exists("sample.dat"), call >= 3) << "call " << call;
    if (call == 4) sample("-x -5 -5 -b 1 3");  // outside: no record
    if (call >= 3) {
      EXPECT_EQ(split_lines(table("sample.dat")).size(), call < 6 ? 4u : 7u) << "call " << call;
    }
  }
  // Buffer 3 before buffer 2, a capacity below 1, a second file for buffer 1, and buffer 1
  // for another row length: each refused, nothing written.
  EXPECT_TRUE(has(sample("-x 1 1 -b 3 5 -f b3.dat"), "must follow the previous buffer numbered 1"));
  EXPECT_TRUE(has(sample("-x 1 1 -b 2 0 -f b2.dat"), "capacity of at least 1"));
  EXPECT_TRUE(has(sample("-x 1 1 -b 1 3 -f other.dat"), "collects the rows of \"sample.dat\""));
  EXPECT_EQ(outbuf_store.n_outbufs, 1);
  EXPECT_FALSE(exists("b3.dat") || exists("b2.dat") || exists("other.dat"));
  sample("-x 1 1 -b 2 2 -f b2.dat");
  model_switches.isScalar = true;
  flow_fields.s[0].assign(static_cast<std::size_t>(var_numbering.u.Nglobal), 0.0);
  var_numbering.s = var_numbering.u;
  EXPECT_TRUE(has(sample("-x 1 1 -b 2 2 -f b2.dat"), "holds rows of 18 values, not 22"));
  EXPECT_FALSE(exists("b2.dat"));
  // A buffer number below 1 writes at once.
  sample("-x 1 1 -b 0 4 -f direct.dat");
  EXPECT_EQ(split_lines(table("direct.dat")).size(), 2u);
  EXPECT_EQ(split_lines(table("direct.dat"))[0].size(), 550u);
}

// The particle sampler's form of the row and the axisymmetric names.
TEST_F(Sample, ParticleColumnAndAxisymmetricNames) {
  affine_mesh(3);
  model_switches.isCylindrical = true;
  captured([] { GET_SAMPLED_POINT(0, "p.dat", 1.0, 1.0, 0.0, 0, 0, 17); });
  const std::vector<std::string> lines = split_lines(table("p.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 175), pad_left("t", 25) + pad_left("z", 25) + pad_left("r", 25) +
                                         pad_left("theta", 25) + pad_left("u_z", 25) + pad_left("u_r", 25) +
                                         pad_left("u_theta", 25));
  EXPECT_EQ(lines[0].substr(450), pad_left("particle_ID", 25));
  EXPECT_EQ(lines[1].substr(450), pad_left("17", 25));
  EXPECT_TRUE(has(captured([] { DO_SAMPLE(make_line("sample -x 1 1")); }), "       * Coordinate (z, r, theta) = (1, 1, 0)\n"));
}

// Perturbation fields are sampled as Re[(R + iI) exp(i m z)] = R cos mz - I sin mz, the
// steppers' convention, so that a divergence-free mode samples divergence-free at every z.
TEST_F(Sample, PerturbationFieldsFollowTheModeConvention) {
  // Real form, m = 2: u = x^2 cos 2z, v = y cos 2z, w = -(x + 1/2) sin 2z.
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", one_pert(2.0, false));
  clear_pert_velocity();
  set_pert(pert_state.up[0], 1, var_numbering.u, [](double x, double, double) { return x * x; });
  set_pert(pert_state.vp[0], 1, var_numbering.v, [](double, double y, double) { return y; });
  set_pert(pert_state.wp_imag[0], 1, var_numbering.w, [](double x, double, double) { return x + 0.5; });
  set_pert(pert_state.pp, 1, var_numbering.p, [](double x, double y, double) { return x + y; });
  const double px = 1.3, py = 0.4;
  for (const double z : {0.0, 0.3, std::numbers::pi / 4, 1.1}) {
    std::vector<double> r;
    ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(1, px, py, z, r));
    const double c = std::cos(2 * z), s = std::sin(2 * z);
    EXPECT_NEAR(r[4], px * px * c, 1e-13) << z;
    EXPECT_NEAR(r[5], py * c, 1e-13) << z;
    EXPECT_NEAR(r[6], -(px + 0.5) * s, 1e-13) << z;
    EXPECT_NEAR(r[9], -2 * px * px * s, 1e-12) << z;           // du/dz
    EXPECT_NEAR(r[13], -s, 1e-12) << z;                      // dw/dx
    EXPECT_NEAR(r[7] + r[11] + r[15], 0.0, 1e-12) << z;      // the divergence
    EXPECT_NEAR(r[17], px + py, 1e-13) << z;                   // the pressure as stored
  }
  // A field number beyond the declared fields samples the base flow.
  std::vector<double> r;
  ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(2, px, py, 0.3, r));
  EXPECT_EQ(r[4], 0.0);

  // Complex amplitudes, m = 1: u = Re[(3 + 4i) exp(iz)].
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", one_pert(1.0, true));
  clear_pert_velocity();
  set_pert(pert_state.up[0], 1, var_numbering.u, [](double, double, double) { return 3.0; });
  set_pert(pert_state.up_imag[0], 1, var_numbering.u, [](double, double, double) { return 4.0; });
  ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(1, px, py, 0.0, r));
  EXPECT_NEAR(r[4], 3.0, 1e-13);
  EXPECT_NEAR(r[9], -4.0, 1e-12);
  ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(1, px, py, std::numbers::pi / 2, r));
  EXPECT_NEAR(r[4], -4.0, 1e-13);
  EXPECT_NEAR(r[9], -3.0, 1e-12);

  // Wavenumber 0: the in-phase parts alone, no third-direction derivatives.
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", one_pert(0.0, false));
  clear_pert_velocity();
  set_pert(pert_state.up[0], 1, var_numbering.u, [](double, double y, double) { return y; });
  set_pert(pert_state.wp_imag[0], 1, var_numbering.w, [](double, double, double) { return 5.0; });
  ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(1, px, py, 0.7, r));
  EXPECT_NEAR(r[4], py, 1e-13);
  EXPECT_EQ(r[6], 0.0);
  EXPECT_EQ(r[9], 0.0);
  EXPECT_NEAR(r[16], 0.5, 1e-13);
}

}  // namespace trelk::test

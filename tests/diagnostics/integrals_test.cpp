#include <cmath>
#include <numbers>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/postprocessing.hpp"
#include "state/pert_settings.hpp"

namespace trelk::test {

namespace {

constexpr double PI = std::numbers::pi;

class Integrals : public diag_case {
 protected:
  double integral(const std::string& fn, std::int32_t k = 0) {
    const std::optional<double> I = DOMAIN_INTEGRAL_OF_FORMULA(fn, k, false);
    EXPECT_TRUE(I.has_value()) << fn;
    return I.value_or(NAN);
  }
};

}  // namespace

// "1" integrates to the area, to 2 pi times the integral of r in axisymmetric runs, and to
// the volume on hexahedra; a curved domain converges spectrally.
TEST_F(Integrals, OneGivesTheMeasure) {
  setup(mesh_rect(3, 2, 0.0, 3.0, -1.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n");
  EXPECT_NEAR(integral("1"), 6.0, 1e-13);
  EXPECT_NEAR(integral("x*y^2"), 1.5 * 2.0 / 3.0 * 3.0, 1e-13);
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", [] { model_switches.isCylindrical = true; });
  EXPECT_NEAR(integral("1"), 2 * PI, 1e-13);
  setup(mesh_box(2, 1, 2, {0, 2, 0, 1, 0, 1.5}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\n");
  EXPECT_NEAR(integral("1"), 3.0, 1e-13);
  EXPECT_NEAR(integral("z"), 2 * 1.5 * 1.5 / 2, 1e-13);
  set_field(flow_fields.u[0], var_numbering.u, [](double, double, double z) { return z * z; });
  EXPECT_NEAR(integral("dudz"), 2 * 1.5 * 1.5, 1e-12);
  // Spectral in N: 7.2e-6, 2.5e-11, then rounding (9e-16, 1.3e-15).
  std::printf("   N   error of the quarter-annulus area\n");
  for (const auto& [N, bound] : {std::pair{4, 5e-5}, std::pair{6, 1e-9}, std::pair{8, 1e-12}, std::pair{10, 1e-12}}) {
    setup(mesh_annulus(2, 2, 1.0, 2.0, 0.0, PI / 2, {1, 2, 3, 4}), "gvar_n " + std::to_string(N) + "\ngvar_circular 0 0\n");
    const double err = std::fabs(integral("1") - 3 * PI / 4);
    std::printf("  %2d   %.3e\n", N, err);
    EXPECT_LT(err, bound) << "N " << N;
  }
}

// The int and l2 commands: table, message, options; the norm of plane Poiseuille flow.
TEST_F(Integrals, IntAndL2Commands) {
  setup(mesh_rect(3, 2, 0.0, 3.0, -1.0, 1.0, {1, 2, 3, 4}), "gvar_n 5\ngvar_usrvar c 2\n");
  const double U = 1.5;
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double y, double) { return U * (1 - y * y); });
  set_field(flow_fields.v[0], var_numbering.v, [&](double x, double, double) { return 0.1 * x; });
  std::string out = captured([] {
    DO_INT(make_line("int"));
    DO_INT(make_line("int -U C*V -file Out.DAT extra -z 3 -k -1"));
    DO_INT(make_line("int -u 1 -f Out.DAT -u"));
  });
  EXPECT_EQ(out,
            "     Parsed function \"0.0\" for integration.\n"
            "     Writing integral to new file \"integral.dat\", integral = 0\n"
            "     WARNING: \"extra\" is an extra argument of \"INT\"; it is ignored.\n"
            "     WARNING: \"-z\" is not an option of \"INT\"; it is ignored.\n"
            "     WARNING: \"3\" is an extra argument of \"INT\"; it is ignored.\n"
            "     Parsed function \"c*v\" for integration.\n"
            "     Writing integral to new file \"Out.DAT\", integral = 1.8\n"
            "     WARNING: option \"-u\" needs a value after it; the option is ignored.\n"
            "     Parsed function \"1\" for integration.\n"
            "     Writing integral to existing file \"Out.DAT\", integral = 6\n");
  std::vector<std::string> lines = split_lines(table("Out.DAT"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("integral", 25));
  EXPECT_EQ(lines[2], fmt_g(0.0, 25, 15, 4) + fmt_g(6.0, 25, 15, 4));

  // The L2 norm: sqrt of the integral of u^2 + v^2.
  const double expected = std::sqrt(U * U * 3.0 * 16.0 / 15.0 + 0.01 * 9.0 * 2.0);
  out = captured([] { DO_L2(make_line("l2")); });
  const std::string named = "     Writing L2 norm to new file \"l2_norm.dat\", L2 norm = ";
  ASSERT_TRUE(has(out, "     Parsed function \"u^2+v^2\" for integration.\n" + named)) << out;
  EXPECT_NEAR(std::stod(out.substr(out.find(named) + named.size())), expected, 1e-13);
  lines = split_lines(table("l2_norm.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(std::stod(lines[1].substr(25)), expected, 1e-13);

  // A formula that does not compile writes nothing; a failing field number refuses.
  out = captured([] { DO_INT(make_line("int -u u+*2 -f bad.dat")); });
  EXPECT_TRUE(has(out, "could not be parsed")) << out;
  EXPECT_FALSE(exists("bad.dat"));
  EXPECT_TRUE(has(captured([] { DO_INT(make_line("int -k q( -f bad.dat")); }), "not actioned"));
  EXPECT_FALSE(exists("bad.dat"));

  stepping_state.solution_initialized = false;
  EXPECT_EQ(captured([] { DO_INT(make_line("int -f bad.dat")); }),
            "     Error: Solution not initialized (use \"INIT\"). \"INT\" command not executed...\n");
  EXPECT_EQ(captured([] { DO_L2(make_line("l2 -f bad.dat")); }),
            "     Computation not initialized (use \"INIT\"). L2 norm not computed.\n");
  EXPECT_EQ(captured([] { DO_RESID(make_line("resid -f bad.dat")); }),
            "     Computation not initialized (use \"INIT\"). Residual integral not computed.\n");
  EXPECT_FALSE(exists("bad.dat"));
}

// Equal time levels give zero residuals; a uniform change d of u gives |d| sqrt(area).
TEST_F(Integrals, ResidualNorms) {
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.5, {1, 2, 3, 4}), "gvar_n 4\ngvar_scalar_diff 1\n");
  for (std::size_t level : {0u, 1u}) {
    set_field(flow_fields.u[level], var_numbering.u, [](double x, double y, double) { return x * y; });
    set_field(flow_fields.v[level], var_numbering.v, [](double x, double, double) { return x; });
    set_field(flow_fields.s[level], var_numbering.s, [](double, double y, double) { return y; });
  }
  std::optional<residual_norms> r = COMPUTE_RESIDUAL_NORMS(0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->u + r->v + r->w + r->s + r->vel, 0.0);
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double y, double) { return x * y + 0.25; });
  set_field(flow_fields.v[0], var_numbering.v, [](double x, double, double) { return x - 0.5; });
  r = COMPUTE_RESIDUAL_NORMS(0);
  EXPECT_NEAR(r->u, 0.25 * std::sqrt(3.0), 1e-14);
  EXPECT_NEAR(r->v, 0.5 * std::sqrt(3.0), 1e-14);
  EXPECT_NEAR(r->vel * r->vel, r->u * r->u + r->v * r->v, 1e-14);
  EXPECT_EQ(r->s, 0.0);
  const std::string out = captured([] {
    DO_RESID(make_line("resid -f r.dat"));
    DO_RESID(make_line("resid -F r.dat -k 4"));
  });
  EXPECT_EQ(out, "     Writing residual norms to new file \"r.dat\", <resid_vel> = " + fmt_g0(r->vel, 15) +
                     ", <resid_s> = " + fmt_g0(0.0, 15) + "\n     Writing residual norms to existing file \"r.dat\", <resid_vel> = " +
                     fmt_g0(r->vel, 15) + ", <resid_s> = " + fmt_g0(0.0, 15) + "\n");
  const std::vector<std::string> lines = split_lines(table("r.dat"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], pad_left("t", 25) + pad_left("resid_u", 25) + pad_left("resid_v", 25) + pad_left("resid_vel", 25) +
                          pad_left("resid_s", 25));
  EXPECT_EQ(lines[1], lines[2]);
}

// A perturbation field of wavenumber m is integrated over one wavelength 2 pi / m with the
// four spanwise phases; m = 0 counts as a plane field.
TEST_F(Integrals, PerturbationFields) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", one_pert(2.0));
  EXPECT_NEAR(SPAN_FACTOR(1), PI, 1e-15);
  EXPECT_NEAR(integral("1", 1), 2 * PI * 2.0, 1e-13);
  EXPECT_NEAR(integral("1", 2), 2.0, 1e-13);  // no field 2: the base flow
  // Real form: u' = u_r cos 2z, w' = -w_i sin 2z.
  set_pert(pert_state.up[0], 1, var_numbering.u, [](double x, double, double) { return x; });
  set_pert(pert_state.wp_imag[0], 1, var_numbering.w, [](double, double y, double) { return y; });
  EXPECT_NEAR(integral("u^2", 1), PI * 8.0 / 3.0, 1e-13);
  EXPECT_NEAR(integral("w^2", 1), PI * 2.0 / 3.0, 1e-13);
  // The mean over z of (du/dz)^2 = 4 u_r^2 sin^2 2z is 2 u_r^2: dudz at the phases is 0, -2x, 0, 2x.
  EXPECT_NEAR(integral("dudz^2", 1), PI * 4.0 * 8.0 / 3.0, 1e-12);
  // The L2 norm of a field of non-zero wavenumber holds its w, which the real form carries out
  // of phase: sqrt(pi (int x^2 + int y^2)) = sqrt(pi (8/3 + 2/3)), v' set to zero.
  for (pert_array& a : pert_state.vp) std::fill(a.val.begin(), a.val.end(), 0.0);
  const std::string l2 = captured([] { DO_L2(make_line("l2 -k 1")); });
  EXPECT_TRUE(has(l2, "     Parsed function \"u^2+v^2+w^2\" for integration.\n")) << l2;
  EXPECT_NEAR(std::stod(split_lines(table("l2_norm.dat"))[1].substr(25)), std::sqrt(PI * 10.0 / 3.0), 1e-13);
  // Level 1 equal to level 0 but for w: the residual sees only the out-of-phase w.
  for (pert_array* a : {&pert_state.up[1], &pert_state.vp[1], &pert_state.wp_imag[1]})
    std::fill(a->val.begin(), a->val.end(), 0.0);
  std::copy(pert_state.up[0].val.begin(), pert_state.up[0].val.end(), pert_state.up[1].val.begin());
  std::copy(pert_state.vp[0].val.begin(), pert_state.vp[0].val.end(), pert_state.vp[1].val.begin());
  const std::optional<residual_norms> r = COMPUTE_RESIDUAL_NORMS(1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->u, 0.0);
  EXPECT_NEAR(r->w, std::sqrt(PI * 2.0 / 3.0), 1e-13);
  captured([] { DO_RESID(make_line("resid -k 1")); });
  EXPECT_EQ(split_lines(table("residual.dat"))[0],
            pad_left("t", 25) + pad_left("resid_u", 25) + pad_left("resid_v", 25) + pad_left("resid_w", 25) +
                pad_left("resid_vel", 25));

  // Wavenumber 0 in an axisymmetric run: 2 pi times the integral of r.
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", [] {
    one_pert(0.0)();
    model_switches.isCylindrical = true;
  });
  EXPECT_NEAR(integral("1", 1), 2 * PI, 1e-13);
  set_pert(pert_state.wp_imag[0], 1, var_numbering.w, [](double, double y, double) { return y; });
  EXPECT_EQ(integral("w^2", 1), 0.0);

  // Complex amplitudes (w active): half the sum of the four phases, |a|^2, over 2 pi / m.
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", one_pert(1.0, true));
  clear_pert_velocity();
  set_pert(pert_state.up[0], 1, var_numbering.u, [](double, double, double) { return 3.0; });
  set_pert(pert_state.up_imag[0], 1, var_numbering.u, [](double, double, double) { return 4.0; });
  EXPECT_NEAR(integral("u^2", 1), 2 * PI * 25.0 * 2.0, 1e-12);
  const std::optional<residual_norms> c = COMPUTE_RESIDUAL_NORMS(1);
  EXPECT_NEAR(c->u, std::sqrt(2 * PI * 25.0 * 2.0), 1e-12);
}

}  // namespace trelk::test

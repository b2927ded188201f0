// The endo command and the endogeneity fields: exact fixtures whose terms are known (viscous
// decay in a channel and a pipe, the Lorentz damping of a transverse field, convection by a
// uniform flow), the invariants of the normalisation and of the totals, the agreement of the
// two- and three-component runs of one mode, the options and refusals, the mended faults
// (a zero product, the restored history, the missing terms, a changed integrals file, files
// that cannot be written, mistyped restart files) and the counts of both output files.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/text_utils.hpp"
#include "solvers/endo.hpp"
#include "solvers/endo_fixture.hpp"

namespace trelk::test {

namespace {

const double PI = std::numbers::pi;

// The x-periodic channel 0 < y < h with no-slip walls, and its mesh over 0 < x < 1.
std::string channel(int N, double rkv, const std::string& extra = "") { return channel_cfg(N, rkv, 0.01, extra); }
std::string channel_mesh(double h) { return mesh_rect(2, 3, 0.0, 1.0, 0.0, h, {1, 2, 3, 4}); }

// The names of the integrals file of a run without buoyancy, MHD or linear forcing.
const std::vector<std::string> BASIC_COLUMNS = {"Esigma_conv", "Esigma_prod", "Esigma_pres", "Esigma_diss",
                                                "Esigma_tot",  "Eomega_conv", "Eomega_prod", "Eomega_pres",
                                                "Eomega_diss", "Eomega_tot"};

struct expected_term {
  const char* column;
  double value;
};

}  // namespace

// Modes whose endogeneity is known exactly. At rest in the channel with walls at y = 0 and
// pi/a, u = sin(a y) (direct and adjoint alike) decays at the rate (a^2 + k^2)/RKV by diffusion
// alone, in two- and three-component runs; a transverse magnetic field of prefactor A damps it
// at the rate A more; a uniform flow U0 carries v = exp(i a x) at the frequency a U0 (whose
// adjoint is exp(-i a x)); in the pipe the axial u = r - r^3 of azimuthal wavenumber 1 gives
// the r-weighted ratio of u D u to u u, 16 (14 without the weight r; scripts/endo_references.py).
// Every other term is zero.
TEST(Endo, ExactFixtures) {
  struct fixture {
    const char* name;
    endo_case c;
    std::string before;  // commands before endo
    std::vector<expected_term> terms;
  };
  const double rkv = 10.0, A = 0.7, U0 = 1.3;
  const auto sine_mode = [](double a) { return mode_fns{[a](double, double y) { return cplx(std::sin(a * y)); }}; };
  std::vector<fixture> fixtures;
  for (const double a : {1.0, 2.0}) {
    for (const double k : {0.0, 1.5}) {
      fixture f{"channel, two components", {channel(10, rkv), channel_mesh(PI / a), k, {}, {}, {}}, "", {}};
      f.c.fields = {sine_mode(a), mode_fns{}, sine_mode(a), mode_fns{}};
      f.terms = {{"Esigma_diss", -(a * a + k * k) / rkv}, {"Esigma_tot", -(a * a + k * k) / rkv}};
      fixtures.push_back(f);
      if (k != 0.0) {
        f.name = "channel, three components";
        f.c.switches = [] { model_switches.isWvel = true; };
        fixtures.push_back(f);
      }
    }
    fixture mhd{"channel, transverse magnetic field",
                {channel(10, rkv, "btag 1 e 2 0\nbtag 3 e 2 0\nbtag 2 e 4\nbtag 4 e 4\n"),
                 channel_mesh(PI / a),
                 0.0,
                 {},
                 {},
                 {}},
                "mhd -a " + num17(A) + "\n",
                {{"Esigma_diss", -a * a / rkv}, {"Esigma_lorentz", -A}, {"Esigma_tot", -a * a / rkv - A}}};
    mhd.c.fields = {sine_mode(a), mode_fns{}, sine_mode(a), mode_fns{}};
    fixtures.push_back(mhd);
    // The walls hold u and leave v free, so that v = exp(i a x) satisfies them.
    const std::string box = "mesh_file m.msh\ngvar_n 10\ngvar_rkv " + num17(rkv) + "\ngvar_dt 0.01\nbtag 1 u 1 " +
                            num17(U0) + "\nbtag 3 u 1 " + num17(U0) +
                            "\nbtag 1 v 2 0\nbtag 3 v 2 0\nbtag 1 p 1 0\nbtag 3 p 1 0\n"
                            "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n";
    fixture conv{"uniform flow",
                 {box,
                  mesh_rect(4, 2, 0.0, 2.0 * PI, 0.0, 1.0, {1, 2, 3, 4}),
                  0.0,
                  [] { model_switches.isFrozenVel = true; },
                  {},
                  {}},
                 "",
                 {{"Esigma_conv", 0.0},
                  {"Eomega_conv", a * U0},
                  {"Esigma_diss", -a * a / rkv},
                  {"Esigma_tot", -a * a / rkv},
                  {"Eomega_tot", a * U0}}};
    conv.c.base.u = [U0](double, double, double) { return U0; };
    conv.c.fields = {mode_fns{{}, [a](double x, double) { return cplx(std::cos(a * x)); }},
                     mode_fns{{}, [a](double x, double) { return cplx(std::sin(a * x)); }},
                     mode_fns{{}, [a](double x, double) { return cplx(std::cos(a * x)); }},
                     mode_fns{{}, [a](double x, double) { return cplx(-std::sin(a * x)); }}};
    fixtures.push_back(conv);
  }
  // Reference values: scripts/endo_references.py
  const double pipe_ratio = 16.0;
  // End of reference values.
  fixture pipe{"pipe, m = 1",
               {pipe_cfg(6, rkv, 0.01),
                mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}),
                1.0,
                [] {
                  model_switches.isCylindrical = true;
                  model_switches.isWvel = true;
                },
                {},
                {}},
               "",
               {{"Esigma_diss", -pipe_ratio / rkv}, {"Esigma_tot", -pipe_ratio / rkv}}};
  const mode_fns axial{[](double, double r) { return cplx(r - r * r * r); }};
  pipe.c.fields = {axial, mode_fns{}, axial, mode_fns{}};
  fixtures.push_back(pipe);

  for (const fixture& f : fixtures) {
    scratch_dir dir("endo_exact");
    write_case(dir, f.c);
    const std::string out = run_commands(dir.path, f.before + endo_line("x", f.c.m));
    ASSERT_TRUE(fs::exists(dir.path / "x_endogeneity_domain_int.dat")) << f.name << "\n" << out;
    const integrals_table t = read_integrals(dir.path / "x_endogeneity_domain_int.dat");
    ASSERT_EQ(t.rows.size(), 1u) << f.name;
    std::printf("  %-38s m = %.1f:", f.name, f.c.m);
    for (const std::string& n : t.names) {
      double want = 0.0;
      for (const expected_term& e : f.terms)
        if (n == e.column) want = e.value;
      const double got = t.at(n);
      std::printf(" %s %.3g", n.c_str(), got - want);
      EXPECT_NEAR(got, want, 1e-7 * std::max(1.0, std::fabs(want))) << f.name << ", m = " << f.c.m << ": " << n;
    }
    std::printf("\n");
    // The adjoint is normalised against the direct mode, the product taken with the weights
    // of the integrals.
    const cplx Q = bilinear_product();
    EXPECT_NEAR(Q.real(), 1.0, 1e-12) << f.name;
    EXPECT_NEAR(Q.imag(), 0.0, 1e-12) << f.name;
  }
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// A periodic channel -1 < y < 1 with a heated scalar, Boussinesq buoyancy, a magnetic field in
// the plane and linear forcing of the velocity, about a frozen sheared base flow; the fields
// vanish on the walls (the scalar's too).
const std::string physics =
    "btag 1 s 1 1\nbtag 3 s 1 0\nbtag 2 s 4\nbtag 4 s 4\ngvar_scalar_diff 0.5\n"
    "gvar_mhd_coeff 0.7\nbtag 1 e 2 0\nbtag 3 e 2 0\nbtag 2 e 4\nbtag 4 e 4\n"
    "gvar_forcing_gu '0.1*y'\ngvar_forcing_gv '-0.2'\ngvar_forcing_gw '0.3*x'\n";
const std::string wide_channel = mesh_rect(4, 2, 0.0, 2.0 * PI, -1.0, 1.0, {1, 2, 3, 4});

void physics_switches(bool wvel) {
  model_switches_t& sw = model_switches;
  sw.isWvel = wvel;
  sw.isBuoyancy = true;
  sw.buoy_coeff = 0.8;
  sw.gravity = {0.6, -0.8, 0.0};
  sw.mhd_b = {0.6, 0.8, 0.0};
  sw.isFrozenVel = sw.isFrozenScalar = true;
}

const base_fns sheared_base = {
    [](double x, double y, double) { return (1 - y * y) * (1 + 0.3 * std::sin(x)); },
    [](double x, double y, double) { return 0.2 * (1 - y * y) * std::cos(x); },
    [](double, double y, double) { return 0.3 * (1 - y * y); },
    [](double x, double y, double) { return 0.5 * (1 - y) + 0.1 * (1 - y * y) * std::sin(x); }};

// Smooth fields, different for every p, vanishing on the walls; with `planar` the parts a
// two-component run holds alone (u, v, s real, w imaginary).
mode_fns smooth_mode(double p, bool planar) {
  const auto wall = [](double y) { return 1 - y * y; };
  const double im = planar ? 0.0 : 1.0;
  return {[=](double x, double y) { return wall(y) * cplx(std::cos(x + p) + 0.5 * y, im * 0.2 * std::sin(2 * x)); },
          [=](double x, double y) { return wall(y) * wall(y) * cplx(0.3 * std::sin(x - p), im * 0.1 * y); },
          [=](double x, double y) { return wall(y) * cplx(im * 0.2 * std::cos(x), 0.4 + p * y * std::sin(x)); },
          [=](double x, double y) { return wall(y) * cplx(0.2 * std::cos(x + 2 * p), im * 0.3 * y * std::cos(x)); }};
}

// (a + i b) times the mode (f1 + i f2): a f1 - b f2 and b f1 + a f2, amplitude by amplitude.
std::array<mode_fns, 2> times(cplx c, const mode_fns& f1, const mode_fns& f2) {
  const auto comb = [](double a, const amp_fn& p, double b, const amp_fn& q) -> amp_fn {
    return [=](double x, double y) { return a * p(x, y) + b * q(x, y); };
  };
  const double a = c.real(), b = c.imag();
  return {mode_fns{comb(a, f1.u, -b, f2.u), comb(a, f1.v, -b, f2.v), comb(a, f1.w, -b, f2.w), comb(a, f1.s, -b, f2.s)},
          mode_fns{comb(b, f1.u, a, f2.u), comb(b, f1.v, a, f2.v), comb(b, f1.w, a, f2.w), comb(b, f1.s, a, f2.s)}};
}

struct endo_result {
  std::string out;
  integrals_table integrals;
  tec_read_file tec;
};
endo_result run_case(const endo_case& c, const std::string& before = "") {
  scratch_dir dir("endo_case");
  write_case(dir, c);
  endo_result r;
  r.out = run_commands(dir.path, before + endo_line("run", c.m));
  r.integrals = read_integrals(dir.path / "run_endogeneity_domain_int.dat");
  r.tec = read_tec_file(dir.path / "run_endogeneity_tecp.plt");
  return r;
}

double largest(const std::vector<float>& v) {
  double m = 0.0;
  for (const float x : v) m = std::max(m, static_cast<double>(std::fabs(x)));
  return m;
}

}  // namespace

// Every term at work (three components, k = 1, scalar, buoyancy, Lorentz force, linear
// forcing): the direct mode times 1.7 e^{0.4 i} leaves every integral and every Tecplot array
// as it was; each total is the sum of its terms; the files have their 16 columns and 23
// variables, the screen its 24 lines.
TEST(Endo, InvariantsWithEveryTerm) {
  endo_case c{channel_cfg(6, 5.0, 0.01, physics), wide_channel, 1.0, [] { physics_switches(true); }, sheared_base, {}};
  c.fields = {smooth_mode(0.0, false), smooth_mode(0.5, false), smooth_mode(1.0, false), smooth_mode(1.5, false)};
  const endo_result r1 = run_case(c);
  const std::array<mode_fns, 2> scaled = times(std::polar(1.7, 0.4), c.fields[0], c.fields[1]);
  c.fields[0] = scaled[0];
  c.fields[1] = scaled[1];
  const endo_result r2 = run_case(c);

  ASSERT_EQ(r1.integrals.names.size(), 16u) << r1.out;
  for (const std::string& n : r1.integrals.names) {
    const double a = r1.integrals.at(n), b = r2.integrals.at(n);
    std::printf("  %-15s %22.15g, direct mode scaled: difference %.2e\n", n.c_str(), a, b - a);
    EXPECT_NEAR(b, a, 1e-10 * std::max(1.0, std::fabs(a))) << n;
    EXPECT_GT(std::fabs(a), 1e-6) << n << ": every term is at work";
  }
  for (const char* part : {"Esigma_", "Eomega_"}) {
    double sum = 0.0;
    for (const char* t : {"conv", "prod", "pres", "bous", "lorentz", "fcng", "diss"})
      sum += r1.integrals.at(std::string(part) + t);
    EXPECT_NEAR(r1.integrals.at(std::string(part) + "tot"), sum, 1e-13 * std::max(1.0, std::fabs(sum))) << part;
  }
  ASSERT_EQ(r1.tec.names.size(), 23u);
  ASSERT_EQ(r2.tec.names, r1.tec.names);
  for (const std::string& n : r1.tec.names) {
    const std::vector<float>&a = r1.tec.var(n), &b = r2.tec.var(n);
    const double scale = largest(a);
    for (std::size_t p = 0; p < a.size(); ++p) ASSERT_NEAR(b[p], a[p], 2e-5 * scale) << n << " at point " << p;
  }
  std::size_t lines = 0;
  bool counting = false;
  for (const std::string& l : split_lines(r1.out)) {
    counting = counting || l.find("E_sigma (growth rate) endogeneity") != std::string::npos;
    if (counting) ++lines;
    if (l.find("If it does not, there is likely a problem") != std::string::npos) break;
  }
  EXPECT_EQ(lines, 24u);
}

// One mode in a two-component run and in a three-component run without base W (u, v, s real
// and w imaginary): the steppers agree, and so must every endogeneity integral, the Lorentz
// term included, whose potential the two-component run holds out of phase only.
TEST(Endo, TwoAndThreeComponentRunsAgree) {
  std::array<integrals_table, 2> t;
  for (const bool wvel : {false, true}) {
    endo_case c{channel_cfg(6, 5.0, 0.01, physics), wide_channel, 1.0,
                [=] { physics_switches(wvel); },    sheared_base, {}};
    c.base.w = {};
    c.fields = {smooth_mode(0.0, true), smooth_mode(0.5, true), smooth_mode(1.0, true), smooth_mode(1.5, true)};
    t[wvel ? 1 : 0] = run_case(c).integrals;
  }
  ASSERT_EQ(t[0].names, t[1].names);
  for (const std::string& n : t[0].names) {
    std::printf("  %-15s two components %22.15g, three components %22.15g\n", n.c_str(), t[0].at(n), t[1].at(n));
    EXPECT_NEAR(t[1].at(n), t[0].at(n), 1e-9 * std::max(1.0, std::fabs(t[0].at(n)))) << n;
  }
  EXPECT_GT(std::fabs(t[0].at("Esigma_lorentz")), 1e-3);
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// A small channel case of two elements whose fields are smooth and nonzero.
endo_case small_case(bool wvel = false, double m = 0.0) {
  endo_case c{channel_cfg(4, 5.0, 0.01),
              mesh_rect(2, 1, 0.0, 2.0 * PI, -1.0, 1.0, {1, 2, 3, 4}),
              m,
              [=] { model_switches.isWvel = wvel; },
              sheared_base,
              {}};
  c.base.s = {};
  if (!wvel) c.base.w = {};
  c.fields = {smooth_mode(0.0, !wvel), smooth_mode(0.5, !wvel), smooth_mode(1.0, !wvel), smooth_mode(1.5, !wvel)};
  return c;
}

// The lines of the output from the one that starts with `from` (the first of them) on.
std::vector<std::string> lines_from(const std::string& out, const std::string& from, std::size_t count) {
  std::vector<std::string> all = split_lines(out), got;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind(from, 0) == 0) {
      for (std::size_t j = i; j < all.size() && got.size() < count; ++j) got.push_back(all[j]);
      break;
    }
  return got;
}

// The parameter report of a two-component run: the prefix, the wavenumber as printed, the
// quoted base file and the mode files (empty: not supplied).
std::vector<std::string> parameter_lines(const std::string& prefix, const std::string& m, const std::string& base,
                                         const std::array<std::string, 4>& files) {
  const char* const words[4] = {"Forward eigenmode (real part)", "Forward eigenmode (imaginary part)",
                                "Adjoint eigenmode (real part)", "Adjoint eigenmode (imaginary part)"};
  std::vector<std::string> lines = {"     Endogeneity parameters:", "       * Output file prefix: \"" + prefix + "\"",
                                    "       * Two-component base flow (w-vel zero).",
                                    "       * Eigenmode wavenumber = " + m,
                                    "       * Base flow save file: \"" + base + "\""};
  for (std::size_t f = 0; f < 4; ++f)
    lines.push_back("       * " + std::string(words[f]) +
                    (files[f].empty() ? " save file name not supplied (assumed to be zero)."
                                      : " save file name: \"" + files[f] + "\""));
  return lines;
}

bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : split_lines(out))
    if (l == line) return true;
  return false;
}

}  // namespace

// endo without options: the report with its defaults, zero modes that meet the zero product,
// which ends the calculation with an error while the run goes on; -m with a sign, a blank
// prefix, upper-case options and an unknown part letter.
TEST(EndoCommand, ReportAndOptions) {
  scratch_dir dir("endo_cmd");
  write_case(dir, small_case());
  const std::string out = run_commands(dir.path, "endo\nset\n");
  EXPECT_EQ(lines_from(out, "     Endogeneity parameters:", 9),
            parameter_lines("endogeneity_", "0.00000000000000", "", {}))
      << out;
  EXPECT_TRUE(has_line(out,
                       "     Error! The product of the adjoint with the direct eigenmode is 0.00000000000000 + "
                       "0.00000000000000i, too small against the product of their norms (0.00000000000000): the "
                       "adjoint cannot be normalised. Endogeneity not computed."))
      << out;
  EXPECT_TRUE(stepping_state.solution_initialized);
  EXPECT_FALSE(fs::exists(dir.path / "endogeneity_endogeneity_domain_int.dat"));
  EXPECT_NE(out.find("Enter command: >  set"), std::string::npos);  // the run went on

  const std::string out2 = run_commands(dir.path, "endo -m 0-3 -p '' -FR f1.rst -fx f2.rst -Ai f4.rst -fi\n");
  EXPECT_TRUE(has_line(out2, "     Error: Option \"-fi\" of \"ENDO\" has no value. ENDO command not executed."))
      << out2;
  const std::string out3 = run_commands(dir.path, "endo -m 0-3 -p '' -FR f1.rst -fx f2.rst -Ai f4.rst - -f -a\n");
  EXPECT_EQ(lines_from(out3, "     Endogeneity parameters:", 9),
            parameter_lines("endogeneity_", "-3.00000000000000", "", {"f1.rst", "", "", "f4.rst"}))
      << out3;
  EXPECT_EQ(pert_settings.pert_wavenumber, (std::vector<double>{-3.0, -3.0, -3.0, -3.0}));
  EXPECT_EQ(pert_settings.pert_forward, (std::vector<bool>(4, true)));
  EXPECT_EQ(endo_settings.mode_file, (std::array<std::string, 4>{"f1.rst", "", "", "f4.rst"}));
  EXPECT_EQ(endo_settings.m, -3.0);
  EXPECT_TRUE(fs::exists(dir.path / "endogeneity_endogeneity_domain_int.dat"));
  EXPECT_TRUE(fs::exists(dir.path / "endogeneity_endogeneity_tecp.plt"));
}

// Refusals before anything changes: a value option standing last, a formula that fails, a
// mistyped restart file, one of another mesh, a run whose steps are refused (the Coriolis
// force); the fields, their number and the switches stay as they were.
TEST(EndoCommand, RefusalsChangeNothing) {
  scratch_dir dir("endo_refuse");
  {
    scratch_dir other("endo_other");
    write_case(other, endo_case{channel_cfg(4, 5.0, 0.01),
                                mesh_rect(3, 1, 0.0, 2.0 * PI, -1.0, 1.0, {1, 2, 3, 4}),
                                0.0,
                                {},
                                sheared_base,
                                small_case().fields});
    fs::copy_file(other.path / "f1.rst", dir.path / "three.rst");
  }
  write_case(dir, small_case());
  const std::string marker = run_commands(dir.path, "pert 2 3\n");
  const std::vector<double> before = pert_state.up[0].val;
  struct refusal {
    std::string line, says;
  };
  const refusal cases[] = {
      {"endo -w -b b.rst -p", "     Error: Option \"-p\" of \"ENDO\" has no value. ENDO command not executed."},
      {"endo -w -m 'sqrt(' -b b.rst", ""},
      {"endo -w -b b.rst -fr nofile.rst", "     Error! Error opening file nofile.rst."},
      {"endo -w -b b.rst -ai m.msh", "     Error! File m.msh is not a Trelk restart file."},
      {"endo -w -fr three.rst", "     Error! File three.rst holds a flow on 3 elements; the current mesh has 2."},
  };
  for (const refusal& r : cases) {
    const std::string out = run_commands(dir.path, r.line + "\n");
    if (!r.says.empty()) {
      EXPECT_TRUE(has_line(out, r.says)) << r.line << "\n" << out;
    }
    EXPECT_EQ(pert_settings.Npert_fields, 2) << r.line;
    EXPECT_EQ(pert_state.up[0].val, before) << r.line;
    EXPECT_FALSE(model_switches.isWvel) << r.line;
    EXPECT_NE(out.find("Enter command: >"), std::string::npos);
  }
  model_switches.isCoriolis = true;
  const std::string out = run_commands(dir.path, "endo -m 1 -b b.rst\n");
  EXPECT_TRUE(has_line(out, "     Error! The linearised steps have no Coriolis force: perturbation field 1 of a run "
                            "with Coriolis forcing cannot be stepped. No time integration performed..."))
      << out;
  EXPECT_TRUE(has_line(out, "     ENDO command not executed: nothing has been changed."));
  EXPECT_EQ(pert_settings.Npert_fields, 2);
  model_switches.isCoriolis = false;
  // Without w a field with a z component mixes the parts the real form holds out of phase.
  model_switches.isMHD = true;
  model_switches.mhd_b = {0.48, 0.6, 0.64};
  const std::string mhd_out = run_commands(dir.path, "endo -m 1 -b b.rst\n");
  EXPECT_TRUE(has_line(mhd_out, "     Error! The magnetic field has a z component, which couples the in-phase and "
                                "out-of-phase parts of perturbation field 1 (spanwise wavenumber 1): without WVEL it "
                                "cannot be stepped (switch WVEL on, or give the field in the x-y plane). No time "
                                "integration performed..."))
      << mhd_out;
  EXPECT_TRUE(has_line(mhd_out, "     ENDO command not executed: nothing has been changed."));
  EXPECT_EQ(pert_settings.Npert_fields, 2);
  EXPECT_EQ(pert_state.up[0].val, before);
  model_switches.isMHD = false;

  // In three dimensions the command says so and nothing else.
  scratch_dir box("endo_3d");
  ASSERT_FALSE(run_setup(box, "mesh_file m.msh\ngvar_n 3\nbtag 1 vel 1\n", "m.msh",
                         mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1}))
                   .stopped);
  const std::vector<std::string> lines = split_lines(run_commands(box.path, "endo -b b.rst\n"));
  std::vector<std::string> replies;
  for (const std::string& l : lines)
    if (l.find("Enter command") == std::string::npos && l.find("memory usage") == std::string::npos && l != " " &&
        !l.empty() && l.find_first_not_of(" .-/`'") != std::string::npos && l.find("command") == std::string::npos)
      replies.push_back(l);
  EXPECT_EQ(replies, (std::vector<std::string>{"     Error: ENDO requires a 2D simulation..."}));
}

}  // namespace trelk::test

namespace trelk::test {

// The three steps that give the direct mode's pressure leave nothing behind: t is the base
// file's (the mode files carry other times), and the steps taken after endo give what they
// give after loading the same files by hand and init.
TEST(EndoCommand, StepsAfterwardsFollowTheLoadedHistory) {
  scratch_dir dir("endo_restore");
  endo_case c = small_case(true, 1.0);
  write_case(dir, c);
  // The base file at t = 0.37, the mode files at other times.
  stdout_capture quiet;
  stepping_state.t = 0.37;
  ASSERT_TRUE(TRY_SAVE_NEW((dir.path / "b.rst").string(), false, 0, false));
  stepping_state.t = 5.0;
  ASSERT_TRUE(TRY_SAVE_NEW((dir.path / "f1.rst").string(), false, 1, false));
  quiet.take();

  const auto restart = [&] {
    ASSERT_FALSE(run_setup(dir, c.cfg, "m.msh", c.mesh).stopped);
    c.switches();
  };
  restart();
  run_commands(dir.path, "pert 1 1 1 1\nload -f b.rst\nload -f f1.rst -k 1\nload -f f2.rst -k 2\ninit\nstep 4\n");
  const std::vector<double> by_hand = pert_state.up[0].val;
  const std::size_t n = uz(pert_state.up[0].n);
  const double t_by_hand = stepping_state.t;

  restart();
  const std::string out = run_commands(dir.path, endo_line("run", 1.0));
  EXPECT_DOUBLE_EQ(stepping_state.t, 0.37) << out;
  EXPECT_TRUE(stepping_state.history_reset);
  run_commands(dir.path, "step 4\n");
  EXPECT_DOUBLE_EQ(stepping_state.t, t_by_hand);
  double diff = 0.0, size = 0.0;
  for (std::size_t g = 0; g < 2 * n; ++g) {  // fields 1 and 2, the direct mode
    diff = std::max(diff, std::fabs(pert_state.up[0].val[g] - by_hand[g]));
    size = std::max(size, std::fabs(by_hand[g]));
  }
  std::printf("  direct mode after 4 steps: largest difference %.2e of %.3g\n", diff, size);
  EXPECT_LT(diff, 1e-13 * size);
}

// Terms of the linearised step without an endogeneity component are named after the note.
TEST(EndoCommand, WarnsOfTermsWithoutComponent) {
  const std::string scalar = "btag 1 s 1 1\nbtag 3 s 1 0\nbtag 2 s 4\nbtag 4 s 4\n";
  struct missing_case {
    const char* name;
    std::string statements;
    std::function<void()> switches;
    std::string named;  // empty: no warning
  };
  const missing_case cases[] = {
      {"scalar alone", scalar, {}, ""},
      {"G_s", scalar + "gvar_forcing_gs '0.05*x'\n", {}, "the linear scalar forcing G_s"},
      {"centrifugal buoyancy", scalar,
       [] {
         model_switches.buoy_coeff = 0.8;
         model_switches.isCentrifugalAdvection = true;
         model_switches.froude_adv = 0.3;
       },
       "centrifugal buoyancy"},
      {"scalar forcing by the velocity",
       scalar + "gvar_scalar_uvel_forcing 0.3\n",
       {},
       "the scalar forcing by the velocity"},
  };
  for (const missing_case& mc : cases) {
    scratch_dir dir("endo_missing");
    endo_case c = small_case();
    c.cfg = channel_cfg(4, 5.0, 0.01, mc.statements);
    c.switches = mc.switches;
    c.base.s = sheared_base.s;
    const std::string out = run_commands((write_case(dir, c), dir.path), endo_line("run", 0.0));
    const std::vector<std::string> tail = lines_from(out, "           If it does not, there is likely a problem", 2);
    ASSERT_EQ(tail.size(), 2u) << mc.name << "\n" << out;
    if (mc.named.empty()) {
      EXPECT_EQ(tail[1].find("Warning"), std::string::npos) << mc.name << "\n" << tail[1];
    } else {
      EXPECT_EQ(tail[1], "     Warning: The linearised step of this run also holds " + mc.named +
                             ", which have no endogeneity component: the totals do not include them and need not match "
                             "the growth rate.")
          << mc.name;
    }
  }
}

// An integrals file of other columns is left alone: the row goes to the numbered file of the
// same columns, new or existing, as the command says it does; a file that cannot be written, or
// a Tecplot file that cannot be replaced, is an error after which the run goes on, and which the
// end of the run names.
TEST(EndoCommand, IntegralsFileOfOtherColumnsAndUnwritableFiles) {
  scratch_dir dir("endo_files");
  write_case(dir, small_case());
  const std::string plain = endo_line("run", 0.0), mhd = "mhd -a 0.5\n" + endo_line("run", 0.0);
  std::string out = run_commands(dir.path, plain + mhd);
  model_switches.isMHD = false;
  out += run_commands(dir.path, plain + mhd);
  EXPECT_TRUE(has_line(out,
                       "     Warning: File \"run_endogeneity_domain_int.dat\" holds other columns than this "
                       "run's: the endogeneity integrals go to file \"run_endogeneity_domain_int_1.dat\"."))
      << out;
  EXPECT_TRUE(has_line(out,
                       "     Writing endogeneity domain integral quantities to new file "
                       "\"run_endogeneity_domain_int_1.dat\""));
  EXPECT_TRUE(has_line(out,
                       "     Writing endogeneity domain integral quantities to existing file "
                       "\"run_endogeneity_domain_int_1.dat\""));
  const integrals_table a = read_integrals(dir.path / "run_endogeneity_domain_int.dat");
  const integrals_table b = read_integrals(dir.path / "run_endogeneity_domain_int_1.dat");
  EXPECT_EQ(a.names, BASIC_COLUMNS);
  EXPECT_EQ(a.rows.size(), 2u);
  EXPECT_EQ(b.names.size(), 12u);
  EXPECT_EQ(b.rows.size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path / "run_endogeneity_domain_int_2.dat"));
  EXPECT_EQ(out.find("Trelk ends with status"), std::string::npos) << out;

  fs::create_directory(dir.path / "x_endogeneity_tecp.plt");
  const std::string bad = run_commands(dir.path, endo_line("nodir/x", 0.0) + endo_line("x", 0.0) + "set\n");
  EXPECT_NE(bad.find("     Error! The endogeneity integrals file \"nodir/x_endogeneity_domain_int.dat\" cannot be "
                     "written: No such file or directory."),
            std::string::npos)
      << bad;
  EXPECT_NE(bad.find("     Error! The Tecplot file \"x_endogeneity_tecp.plt\" cannot be created: Is a directory."),
            std::string::npos)
      << bad;
  EXPECT_NE(bad.find("Enter command: >  set"), std::string::npos);
  // A command is named by its first 57 characters and "..."; the set that showed the run going
  // on had no value.
  const auto named = [](const std::string& line) { return trim(line).substr(0, 57) + "..."; };
  EXPECT_TRUE(has_line(bad, "     Trelk ends with status 1: 3 commands were not carried out: line 1 \"" +
                                named(endo_line("nodir/x", 0.0)) + "\" (file not written), line 2 \"" +
                                named(endo_line("x", 0.0)) + "\" (file not written), line 3 \"set\" (refused)."))
      << bad;
}

// The counts of both files: 10 columns and 15 variables in the plainest run (also with a
// linear forcing that is zero everywhere), 16 variables with the third component and 17 with
// the scalar as well; the points of two elements sharing a side are 2 N^2 - N, their cells
// 2 (N - 1)^2; X and Y are the nodes, the base flow at them.
TEST(EndoCommand, CountsOfTheOutputFiles) {
  struct count_case {
    bool wvel, scalar;
    std::string statements;
    std::size_t variables;
  };
  const std::string scalar = "btag 1 s 1 1\nbtag 3 s 1 0\nbtag 2 s 4\nbtag 4 s 4\n";
  for (const count_case& cc : {count_case{false, false, "", 15}, count_case{false, false, "gvar_forcing_gu 0\n", 15},
                               count_case{true, false, "", 16}, count_case{true, true, scalar, 17}}) {
    endo_case c = small_case(cc.wvel, cc.wvel ? 1.0 : 0.0);
    c.cfg = channel_cfg(4, 5.0, 0.01, cc.statements);
    if (cc.scalar) c.base.s = sheared_base.s;
    const endo_result r = run_case(c);
    EXPECT_EQ(r.integrals.names, BASIC_COLUMNS);
    ASSERT_EQ(r.integrals.rows.size(), 1u);
    EXPECT_EQ(r.tec.title, "Trelk 2D endogeneity data");
    EXPECT_EQ(r.tec.names.size(), cc.variables);
    EXPECT_EQ(r.tec.names[0], "X");
    EXPECT_EQ(r.tec.names[3], "v_base");
    EXPECT_EQ(r.tec.names[cc.variables - 11], "Sensitivity");
    EXPECT_EQ(r.tec.names.back(), "Eomega_tot");
    EXPECT_EQ(r.tec.has("w_base"), cc.wvel);
    EXPECT_EQ(r.tec.has("scalar_base"), cc.scalar);
    ASSERT_EQ(r.tec.zones.size(), 1u);
    EXPECT_EQ(r.tec.zones[0].nodes, 2 * 16 - 4);
    EXPECT_EQ(r.tec.zones[0].cells, 2 * 9);
    const std::vector<float>&x = r.tec.var("X"), &y = r.tec.var("Y"), &u = r.tec.var("u_base");
    for (std::size_t p = 0; p < x.size(); ++p) EXPECT_NEAR(u[p], (1 - y[p] * y[p]) * (1 + 0.3 * std::sin(x[p])), 1e-6);
    for (const float s : r.tec.var("Sensitivity")) EXPECT_GE(s, 0.0f);
  }
}

}  // namespace trelk::test

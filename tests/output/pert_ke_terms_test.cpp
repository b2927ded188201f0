// The perturbation kinetic-energy budget: every term's volume integral against an independent
// integration of prescribed polynomial fields (scripts/pert_ke_reference.py), the viscous
// dissipation of Stokes and pipe modes, the invariance under a complex rescaling and under
// the background rotation; and the field writer's pertKE group with its screen table.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>

#include "output/pert_ke_terms.hpp"
#include "output/tec_fixture.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using names = std::vector<std::string>;

// The volume integral per unit span (2 pi r dr dz in axisymmetric runs), no wavenumber factor.
double volume_integral(const std::vector<double>& f) {
  double I = 0.0;
  for (std::size_t i = 0; i < f.size(); ++i)
    I += f[i] * elliptic_ops.elem_mass[i] *
         (model_switches.isCylindrical ? 2.0 * std::numbers::pi * geometry.node_y[i] : 1.0);
  return I;
}

// Every term by name, k' as "k_pert".
std::map<std::string, const std::vector<double>*> by_name(const pert_ke_terms& t) {
  return {{"k_pert", &t.k_pert},
          {"APEconv", &t.APEconv},
          {"Econv_up1up1dTd1", &t.Econv_up1up1dTd1},
          {"Econv_up1up2dTd2", &t.Econv_up1up2dTd2},
          {"Econv_u1dkpd1", &t.Econv_u1dkpd1},
          {"Econv_u2dkpd2", &t.Econv_u2dkpd2},
          {"Econv_u3up2up3", &t.Econv_u3up2up3},
          {"Econv_u2up3up3", &t.Econv_u2up3up3},
          {"Econv_up1up1dU1d1", &t.Econv_up1up1dU1d1},
          {"Econv_up1up2dU1d2", &t.Econv_up1up2dU1d2},
          {"Econv_up1up2dU2d1", &t.Econv_up1up2dU2d1},
          {"Econv_up1up3dU3d1", &t.Econv_up1up3dU3d1},
          {"Econv_up2up2dU2d2", &t.Econv_up2up2dU2d2},
          {"Econv_up2up3dU3d2", &t.Econv_up2up3dU3d2},
          {"Econv_sijsij", &t.Econv_sijsij}};
}

// A quadrilateral mesh prepared with one perturbation field of wavenumber m; nu = 0.1.
void prepare_mode(const std::string& mesh, int N, bool cyl, bool wvel, double m, bool scalar) {
  tec_setup(mesh, N, scalar ? "btag 1 s 1 '1'\n" : "");
  model_switches.isCylindrical = cyl;
  model_switches.isWvel = wvel;
  tec_prepare({m});
  run_settings.RKV = 10.0;
}

// Every velocity part of the perturbation to zero (the start is random).
void zero_pert_velocity() {
  for (auto* parts : {&pert_state.up, &pert_state.vp, &pert_state.wp, &pert_state.up_imag, &pert_state.vp_imag,
                      &pert_state.wp_imag})
    for (pert_array& a : *parts) std::fill(a.val.begin(), a.val.end(), 0.0);
}

struct poly_fields {
  field_fn U1, U2, U3, T, R1, I1, R2, I2, R3, I3, Rs, Is;
};

void set_poly(const poly_fields& f) {
  const var_numbering_t& vn = var_numbering;
  pert_state_t& ps = pert_state;
  set_field(flow_fields.u[0], vn.u, f.U1);
  set_field(flow_fields.v[0], vn.v, f.U2);
  set_field(flow_fields.w[0], vn.w, f.U3);
  set_field(flow_fields.s[0], vn.s, f.T);
  set_pert(ps.up[0], 1, vn.u, f.R1);
  set_pert(ps.up_imag[0], 1, vn.u, f.I1);
  set_pert(ps.vp[0], 1, vn.v, f.R2);
  set_pert(ps.vp_imag[0], 1, vn.v, f.I2);
  set_pert(ps.wp[0], 1, vn.w, f.R3);
  set_pert(ps.wp_imag[0], 1, vn.w, f.I3);
  set_pert(ps.sp[0], 1, vn.s, f.Rs);
  set_pert(ps.sp_imag[0], 1, vn.s, f.Is);
}

struct poly_case {
  const char* what;
  bool cyl;
  double m, y0, y1;
  std::array<double, 3> gravity;
  poly_fields f;
  std::map<std::string, double> exact;  // from scripts/pert_ke_reference.py
};

}  // namespace

TEST(PertKeTerms, VolumeIntegralsOfPolynomialFieldsAreExact) {
  using P = field_fn;
  const poly_case cases[] = {
      {"cartesian",
       false,
       1.5,
       0.0,
       2.0,
       {0.0, -1.0, 0.0},
       {P([](double, double y, double) { return y; }), P([](double x, double, double) { return x; }),
        P([](double x, double y, double) { return x * y; }), P([](double x, double y, double) { return x + 2.0 * y; }),
        P([](double x, double, double) { return x; }), P([](double, double y, double) { return y; }),
        P([](double x, double y, double) { return 1.0 + x * y; }), P([](double x, double, double) { return x; }),
        P([](double, double y, double) { return y * y; }), P([](double x, double, double) { return x; }),
        P([](double x, double, double) { return x; }), P([](double, double y, double) { return y; })},
       // Reference values: scripts/pert_ke_reference.py
       {{"k_pert", 7.9777777777777778},         {"APEconv", 1.3333333333333333},
        {"Econv_up1up1dTd1", -3.3333333333333333}, {"Econv_up1up2dTd2", -5.3333333333333333},
        {"Econv_u1dkpd1", -7.6666666666666667},    {"Econv_u2dkpd2", -6.1666666666666667},
        {"Econv_u3up2up3", 0.0},                   {"Econv_u2up3up3", 0.0},
        {"Econv_up1up1dU1d1", 0.0},                {"Econv_up1up2dU1d2", -2.6666666666666667},
        {"Econv_up1up2dU2d1", -2.6666666666666667}, {"Econv_up1up3dU3d1", -3.3333333333333333},
        {"Econv_up2up2dU2d2", 0.0},                {"Econv_up2up3dU3d2", -3.1666666666666667},
        {"Econv_sijsij", -7.7466666666666667}}},
       // End of reference values.
      {"axisymmetric",
       true,
       2.0,
       0.5,
       1.5,
       {-1.0, 0.0, 0.0},
       {P([](double, double r, double) { return r; }), P([](double x, double r, double) { return x * r; }),
        P([](double, double r, double) { return r * r; }), P([](double x, double r, double) { return x + r; }),
        P([](double x, double r, double) { return x * r; }), P([](double, double r, double) { return r; }),
        P([](double, double r, double) { return r * r; }), P([](double x, double, double) { return x; }),
        P([](double x, double r, double) { return x + r; }), P([](double, double r, double) { return r; }),
        P([](double, double r, double) { return r; }), P([](double x, double, double) { return x; })},
       // Reference values: scripts/pert_ke_reference.py
       {{"k_pert", 24.54369260617026},          {"APEconv", 3.6651914291880921},
        {"Econv_up1up1dTd1", -10.471975511965977}, {"Econv_up1up2dTd2", -8.1550509299435049},
        {"Econv_u1dkpd1", -19.412424605306931},    {"Econv_u2dkpd2", -27.925268031909273},
        {"Econv_u3up2up3", 20.590521850403103},    {"Econv_u2up3up3", -13.962634015954637},
        {"Econv_up1up1dU1d1", 0.0},                {"Econv_up1up2dU1d2", -8.1550509299435049},
        {"Econv_up1up2dU2d1", -9.8829268894178912}, {"Econv_up1up3dU3d1", 0.0},
        {"Econv_up2up2dU2d2", -7.5267323992255463}, {"Econv_up2up3dU3d2", -41.181043700806206},
        {"Econv_sijsij", -35.115158544427863}}},
       // End of reference values.
  };
  for (const poly_case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare_mode(mesh_rect(2, 2, 0.0, 1.0, c.y0, c.y1, {1, 2, 3, 4}), 8, c.cyl, true, c.m, true);
    model_switches_t& sw = model_switches;
    sw.isBuoyancy = true;
    sw.buoy_coeff = 0.5;
    sw.gravity = c.gravity;
    set_poly(c.f);
    pert_ke_terms t;
    CALC_PERT_EK_TERMS(1, 0.0, t);
    for (const auto& [name, values] : by_name(t)) {
      const double I = volume_integral(*values), exact = c.exact.at(name);
      std::printf("  %-12s %-18s integral %22.15e, exact %22.15e\n", c.what, name.c_str(), I, exact);
      EXPECT_NEAR(I, exact, 1e-9 * (1.0 + std::fabs(exact))) << name;
    }

    // Field numbers outside 1..Npert_fields stand for field 1.
    pert_ke_terms t0;
    CALC_PERT_EK_TERMS(0, 0.0, t0);
    EXPECT_EQ(t0.Econv_sijsij, t.Econv_sijsij);

    // A background rotation moves the solid-body part of the swirl between the two swirl
    // terms; their sum stays (axisymmetric runs only).
    pert_ke_terms r;
    CALC_PERT_EK_TERMS(1, 0.7, r);
    double moved = 0.0, sum = 0.0;
    for (std::size_t i = 0; i < r.k_pert.size(); ++i) {
      moved = std::max(moved, std::fabs(r.Econv_u3up2up3[i] - t.Econv_u3up2up3[i]));
      sum = std::max(sum, std::fabs(r.Econv_u3up2up3[i] + r.Econv_up2up3dU3d2[i] - t.Econv_u3up2up3[i] -
                                    t.Econv_up2up3dU3d2[i]));
    }
    EXPECT_LT(sum, 1e-12);
    if (c.cyl)
      EXPECT_GT(moved, 0.1);
    else
      EXPECT_EQ(moved, 0.0);

    // u' and s' times a complex factor c: every term times |c|^2, node by node.
    const std::complex<double> f(0.6, -1.2);
    pert_state_t& ps = pert_state;
    for (auto [re, im] : {std::pair{&ps.up[0], &ps.up_imag[0]}, std::pair{&ps.vp[0], &ps.vp_imag[0]},
                          std::pair{&ps.wp[0], &ps.wp_imag[0]}, std::pair{&ps.sp[0], &ps.sp_imag[0]}})
      for (std::size_t i = 0; i < re->val.size(); ++i) {
        const std::complex<double> z = f * std::complex<double>(re->val[i], im->val[i]);
        re->val[i] = z.real();
        im->val[i] = z.imag();
      }
    pert_ke_terms s;
    CALC_PERT_EK_TERMS(1, 0.0, s);
    const auto scaled = by_name(s);
    for (const auto& [name, values] : by_name(t)) {
      double worst = 0.0, size = 0.0;
      for (std::size_t i = 0; i < values->size(); ++i) {
        worst = std::max(worst, std::fabs((*scaled.at(name))[i] - std::norm(f) * (*values)[i]));
        size = std::max(size, std::fabs((*values)[i]));
      }
      EXPECT_LE(worst, 1e-12 * (1.0 + size)) << name;
    }
  }
}

// A Stokes mode u' = cos(pi y / 2) on -1 < y < 1 dissipates -2 nu (pi^2/4 + m^2) k' in total;
// the pipe mode u' = J0(j01 r), j01 the first zero of J0 (2.404825557695773, Abramowitz &
// Stegun table 9.5), -2 nu j01^2 k'.
TEST(PertKeTerms, DissipationOfStokesAndPipeModes) {
  const double nu = 0.1, pi = std::numbers::pi;
  for (const double m : {0.0, 2.0}) {
    prepare_mode(mesh_rect(1, 2, 0.0, 1.0, -1.0, 1.0, {1, 2, 3, 4}), 12, false, false, m, false);
    zero_pert_velocity();
    set_pert(pert_state.up[0], 1, var_numbering.u, [&](double, double y, double) { return std::cos(pi * y / 2.0); });
    pert_ke_terms t;
    CALC_PERT_EK_TERMS(1, 0.0, t);
    const double ratio = volume_integral(t.Econv_sijsij) / volume_integral(t.k_pert);
    const double exact = -2.0 * nu * (pi * pi / 4.0 + m * m);
    std::printf("Stokes mode, m = %.0f: dissipation / k' = %.15f, exact %.15f\n", m, ratio, exact);
    EXPECT_NEAR(ratio, exact, 1e-9);
  }
  const double j01 = 2.404825557695773;
  prepare_mode(mesh_rect(1, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 12, true, false, 0.0, false);
  zero_pert_velocity();
  set_pert(pert_state.up[0], 1, var_numbering.u, [&](double, double r, double) { return std::cyl_bessel_j(0.0, j01 * r); });
  pert_ke_terms t;
  CALC_PERT_EK_TERMS(1, 0.0, t);
  const double ratio = volume_integral(t.Econv_sijsij) / volume_integral(t.k_pert);
  // Reference values: scripts/stokes_eigenvalues.py
  const double j01_sq = 5.783185962946784;
  // End of reference values.
  std::printf("pipe mode: dissipation / k' = %.15f, exact %.15f\n", ratio, -2.0 * nu * j01_sq);
  EXPECT_NEAR(ratio, -2.0 * nu * j01_sq, 1e-8);
}

struct group_case {
  bool cyl, wvel, buoy;
  std::size_t count;  // 3 [buoyancy] + 2 + [axisymmetric] (1 + [w]) + 5 + 2 [w]
};

// The writer's pertKE group: its variables for every combination of switches, the table of
// 100-character rows whose integrals are the terms' volume integrals; nothing for the base
// flow. In a run whose base temperature is uniform the buoyancy terms and the APE density
// are written as zeros after a warning.
TEST(PertKeTerms, FieldWriterGroupAndTable) {
  const group_case cases[] = {{false, false, false, 7}, {false, true, true, 12}, {true, false, false, 8},
                              {true, true, true, 14}};
  for (const group_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count));
    prepare_mode(mesh_rect(2, 2, 0.0, 1.0, 0.5, 1.5, {1, 2, 3, 4}), 5, c.cyl, c.wvel, 1.0, true);
    model_switches_t& sw = model_switches;
    sw.isBuoyancy = c.buoy;
    sw.buoy_coeff = 0.5;
    sw.gravity = {0.0, -1.0, 0.0};
    set_field(flow_fields.u[0], var_numbering.u, [](double, double y, double) { return y * y; });
    set_field(flow_fields.s[0], var_numbering.s, [](double, double y, double) { return -y; });  // warm below
    set_pert(pert_state.up[0], 1, var_numbering.u, [](double x, double, double) { return x; });
    set_pert(pert_state.vp[0], 1, var_numbering.v, [](double x, double y, double) { return x * y; });
    set_pert(pert_state.sp[0], 1, var_numbering.s, [](double x, double, double) { return 1.0 + x; });

    scratch_dir dir("pertke_group");
    const in_dir cd(dir);  // the APE density's reference profile is written where the run is
    const fs::path file = dir.path / "f.plt";
    // The variables of the files written without the group, and of the base flow with and
    // without it (the base flow has none to add).
    const auto names_written = [&](std::int32_t k, bool with_terms) {
      captured([&] { TEC_BIN(k, file.string(), false, false, with_terms, "", TEC_DEFAULT_VARS, 0.0); });
      return read_tec_file(file).names;
    };
    const std::vector<std::string> plain = names_written(1, false);
    EXPECT_EQ(names_written(0, true), names_written(0, false));
    const std::string out =
        captured([&] { TEC_BIN(1, file.string(), false, false, true, "", TEC_DEFAULT_VARS, 0.0); });
    const tec_read_file f = read_tec_file(file);
    EXPECT_EQ(f.names.size(), plain.size() + c.count + (c.buoy ? 1 : 0));
    EXPECT_TRUE(contains(out, c.buoy ? " pertKE APE\n" : " pertKE\n")) << out;

    pert_ke_terms t;
    CALC_PERT_EK_TERMS(1, 0.0, t);
    const std::vector<pert_ke_column> cols = pert_ke_columns(t);
    ASSERT_EQ(cols.size(), c.count);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line) && line != "       Out-of-plane-averaged perturbation kinetic energy evolution terms:") {
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "       Term:                                  Min:                     Max:       Volume_integrated:");
    for (const pert_ke_column& col : cols) {
      std::getline(lines, line);
      ASSERT_EQ(line.size(), 100u) << line;
      EXPECT_EQ(line.substr(0, 25), ("       " + col.name + ":").append(25 - 8 - col.name.size(), ' '));
      const double I = std::stod(line.substr(75, 25));
      EXPECT_NEAR(I, volume_integral(*col.values), 1e-13 * (1.0 + std::fabs(I))) << col.name;
      const double mx = *std::max_element(col.values->begin(), col.values->end());
      EXPECT_NEAR(std::stod(line.substr(50, 25)), mx, 1e-14 * (1.0 + std::fabs(mx))) << col.name;
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "");
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 25), "       Tot. kin. energy: ");
    EXPECT_NEAR(std::stod(line.substr(75)), volume_integral(t.k_pert), 1e-13 * volume_integral(t.k_pert));
    for (const pert_ke_column& col : cols) {
      const std::vector<float>& v = f.var(col.name);
      double worst = 0.0;
      for (std::size_t i = 0; i < v.size(); ++i) worst = std::max(worst, double(std::fabs(v[i] - float((*col.values)[i]))));
      EXPECT_EQ(worst, 0.0) << col.name;
    }
    if (!c.buoy) continue;
    EXPECT_GT(max_error(f.var("APEconv"), 0.0), 0.1);
    EXPECT_GT(max_error(f.var("Base_flow_APE_density"), 0.0), 1e-3);

    // A uniform base temperature: no stratification to work against.
    set_field(flow_fields.s[0], var_numbering.s, [](double, double, double) { return 2.0; });
    const std::string out2 =
        captured([&] { TEC_BIN(1, file.string(), false, false, true, "", TEC_DEFAULT_VARS, 0.0); });
    EXPECT_TRUE(contains(out2, "     Warning: the buoyancy terms of the perturbation kinetic energy need a stratified "
                               "Boussinesq flow (the temperature is uniform); written as zeros.\n"))
        << out2;
    const tec_read_file g = read_tec_file(file);
    for (const char* n : {"APEconv", "Econv_up1up1dTd1", "Econv_up1up2dTd2", "Base_flow_APE_density"})
      EXPECT_EQ(max_error(g.var(n), 0.0), 0.0) << n;
  }
}

}  // namespace trelk::test

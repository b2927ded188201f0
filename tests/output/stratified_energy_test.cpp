// Energies of a stratified base flow against their exact values: the available potential
// energy of linear temperature profiles (stable: none; unstable T = -gamma z in an L x H box:
// beta gamma L H^3 / 6, and the same per cross-section in an axisymmetric cylinder), the
// kinetic energy of a uniform flow, the APE density integrating to E_a, the reference
// profile file and the refusals; and the field writer's APE group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "base/text_utils.hpp"
#include "output/stratified_energy.hpp"
#include "output/tec_fixture.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

constexpr double BETA = 0.5, GAMMA = 2.0;

// A box [0, L] x [0, H] (or a cylinder of radius R = L and length H along the axis x) of
// n x n elements with N = 5, buoyancy on and gravity against the height.
void stratified_box(int n, double L, double H, bool cyl) {
  tec_setup(cyl ? mesh_rect(n, n, 0.0, H, 0.0, L, {1, 2, 3, 4}) : mesh_rect(n, n, 0.0, L, 0.0, H, {1, 2, 3, 4}), 5,
            "gvar_scalar_diff 1\n");
  model_switches.isCylindrical = cyl;
  tec_prepare();
  model_switches_t& sw = model_switches;
  sw.isBuoyancy = true;
  sw.buoy_coeff = BETA;
  sw.gravity = cyl ? std::array<double, 3>{-1.0, 0.0, 0.0} : std::array<double, 3>{0.0, -1.0, 0.0};
}

// The temperature as a function of the height z (y in the plane, x along the axis).
void set_temperature(bool cyl, const std::function<double(double)>& T) {
  set_field(flow_fields.s[0], var_numbering.s, [&](double x, double y, double) { return T(cyl ? x : y); });
}

stratified_energy analysed() {
  stratified_energy r;
  EXPECT_EQ(STRATIFICATION_PRECONDITIONS(), stratification_check::ok);
  EXPECT_EQ(CALC_STRATIFIED_ENERGY(r), stratification_check::ok);
  return r;
}

}  // namespace

// The reference heights come from the nodes' own volumes, so E_a converges at second order in
// the node spacing: the error falls by about four with each halving.
TEST(StratifiedEnergy, LinearProfilesConvergeToTheirExactEnergies) {
  const double L = 2.0, H = 1.5;
  for (const bool cyl : {false, true}) {
    const double area = cyl ? std::numbers::pi * L * L : L;
    const double exact = BETA * GAMMA * area * H * H * H / 6.0;
    double previous = 1.0, stable = 0.0, err = 0.0;
    for (const int n : {2, 4, 8}) {
      stratified_box(n, L, H, cyl);
      set_temperature(cyl, [](double z) { return -GAMMA * z; });
      const stratified_energy u = analysed();
      err = std::fabs(u.E_a - exact) / exact;
      set_temperature(cyl, [](double z) { return GAMMA * z; });
      const stratified_energy s = analysed();
      stable = std::fabs(s.E_a) / exact;
      std::printf("%s, %d x %d elements: unstable E_a rel. error %.2e, eps %.2e; stable |E_a| / E %.2e, |A| / E %.2e\n",
                  cyl ? "cylinder" : "box", n, n, err, u.eps, stable, std::fabs(s.A) / exact);
      EXPECT_LT(err, 0.3 * previous);
      EXPECT_LT(std::fabs(u.A - u.E_a) / exact, err);
      EXPECT_LE(stable, err * (1.0 + 1e-6));
      EXPECT_LT(std::fabs(s.A) / exact, err);
      // E_p = -beta int T z dV is integrated exactly.
      EXPECT_NEAR(u.E_p, BETA * GAMMA * area * H * H * H / 3.0, 1e-12 * exact);
      previous = err;
    }
    EXPECT_LT(err, 5e-4);
    // The origin of the temperature does not matter: the reference heights average to the
    // centroid of the fluid like the heights do.
    set_temperature(cyl, [](double z) { return 7.0 - GAMMA * z; });
    EXPECT_NEAR(std::fabs(analysed().E_a / exact - 1.0), err, 1e-9);
  }
}

// Uniform flow U over the area A: E_k = U^2 A / 2; the vertical velocity V against a
// temperature T = z gives tot_vb = V int z dA.
TEST(StratifiedEnergy, KineticEnergyAndBuoyancyFlux) {
  stratified_box(2, 2.0, 1.5, false);
  set_temperature(false, [](double z) { return z; });
  set_field(flow_fields.u[0], var_numbering.u, [](double, double, double) { return 3.0; });
  set_field(flow_fields.v[0], var_numbering.v, [](double, double, double) { return 0.5; });
  const stratified_energy r = analysed();
  EXPECT_NEAR(r.E_k, 0.5 * (9.0 + 0.25) * 3.0, 1e-12);
  EXPECT_NEAR(r.tot_vb, 0.5 * 2.0 * 1.5 * 1.5 / 2.0, 1e-12);
}

// One profile row per distinct reference height, ascending, with the temperatures along; nodes
// of equal temperature share a row. The writer's APE group is the density of the analysis.
TEST(StratifiedEnergy, ReferenceProfileAndFieldWriterGroup) {
  stratified_box(2, 2.0, 1.5, false);
  // Two layers, warm below, and the row between them at a third temperature: each group's
  // nodes share the height of the middle of its slab of the sorted column. Per unit width the
  // row z = 0.75 holds twice the end weight 2 / (N (N - 1)) = 0.1 of a GLL rule on elements
  // 0.75 high, 0.075, and each layer 0.75 - 0.0375.
  set_temperature(false, [](double z) { return z < 0.75 ? 1.0 : (z > 0.75 ? 0.0 : 0.5); });
  const stratified_energy r = analysed();
  ASSERT_EQ(r.zs.size(), 3u);
  EXPECT_EQ(r.Ts, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_NEAR(r.zs[0], 0.35625, 1e-12);
  EXPECT_NEAR(r.zs[1], 0.75, 1e-12);
  EXPECT_NEAR(r.zs[2], 1.14375, 1e-12);
  EXPECT_GT(r.E_a, 0.0);
  // The same layers in stable order hold next to none: what is left comes from the nodes of
  // a layer not sitting evenly in its slab.
  set_temperature(false, [](double z) { return z < 0.75 ? 0.0 : (z > 0.75 ? 1.0 : 0.5); });
  const double stable = analysed().E_a;
  std::printf("two layers: E_a %.6e unstable, %.6e stable\n", r.E_a, stable);
  EXPECT_LT(std::fabs(stable), 2e-3 * r.E_a);
  set_temperature(false, [](double z) { return z < 0.75 ? 1.0 : (z > 0.75 ? 0.0 : 0.5); });

  scratch_dir dir("ape_group");
  const fs::path here = fs::current_path();
  fs::current_path(dir.path);
  const std::string out = captured([&] { TEC_BIN(0, "f.plt", false, true, false, "", select_vars({}), 0.0); });
  fs::current_path(here);
  EXPECT_TRUE(contains(out, "       Sorting T(z_ref) data...\n       Size of T(z_ref) data vector = 100\n"
                            "       Number of unique values in T(z_ref) data vector = 3\n\n"
                            "       APE density calculation\n       Total int(u_vert*buoyancy)      = "))
      << out;
  EXPECT_TRUE(contains(out, "       Available potential energy E_a  = " + num_to_str_trimmed(r.E_a, 3) + "\n")) << out;
  const tec_read_file f = read_tec_file(dir.path / "f.plt");
  EXPECT_EQ(f.names, (std::vector<std::string>{"X", "Y", "scalar", "Base_flow_APE_density"}));
  EXPECT_LT(max_error(f.var("Base_flow_APE_density"), r.ape), 1e-6 * r.E_a);
  std::ifstream in(dir.path / "T_zref_data.dat");
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "                    z_ref            z_minus_z_ref                        T");
  EXPECT_EQ(rows[3].substr(50), "   1.00000000000000      ");
  EXPECT_NEAR(std::stod(rows[3].substr(0, 25)), 1.14375, 1e-12);
}

TEST(StratifiedEnergy, Refusals) {
  stratified_box(1, 1.0, 1.0, false);
  set_temperature(false, [](double) { return 4.0; });
  stratified_energy r;
  EXPECT_EQ(STRATIFICATION_PRECONDITIONS(), stratification_check::uniform_temperature);
  EXPECT_EQ(CALC_STRATIFIED_ENERGY(r), stratification_check::uniform_temperature);
  set_temperature(false, [](double z) { return z; });
  model_switches.gravity = {0.0, 0.0, 1.0};
  EXPECT_EQ(STRATIFICATION_PRECONDITIONS(), stratification_check::no_gravity);
  model_switches.isBuoyancy = false;
  EXPECT_EQ(STRATIFICATION_PRECONDITIONS(), stratification_check::no_buoyancy);
  // Gravity across the axis of a cylinder whose axial positions are symmetric about 0: the
  // extent pi |h_max^2 - h_min^2| is zero.
  tec_setup(mesh_rect(2, 1, -1.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 3, "gvar_scalar_diff 1\n");
  model_switches.isCylindrical = true;
  tec_prepare();
  model_switches.isBuoyancy = true;
  model_switches.gravity = {0.0, -1.0, 0.0};
  set_field(flow_fields.s[0], var_numbering.s, [](double x, double, double) { return x; });
  EXPECT_EQ(STRATIFICATION_PRECONDITIONS(), stratification_check::ok);
  EXPECT_EQ(CALC_STRATIFIED_ENERGY(r), stratification_check::no_extent);
  EXPECT_EQ(std::string(stratification_reason(stratification_check::no_extent)), "the domain has no extent across gravity");
}

}  // namespace trelk::test

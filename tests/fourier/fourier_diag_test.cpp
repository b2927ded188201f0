// The per-mode diagnostics of Fourier runs through their commands: coefficients at a point,
// the autocorrelation of single modes, mode energies against their integrals, the
// streamfunction of solid rotation, and the remapping of modes by fscale.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "fourier/fourier_point.hpp"
#include "fourier/sef_out_fixture.hpp"
#include "mesh/domain_interp.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

void setup(std::int32_t modes, std::int32_t planes, double span, bool cylindrical = false, double r0 = 0.0) {
  sef_setup(mesh_rect(2, 1, 0.0, 2.0, r0, r0 + 1.0, {1, 2, 3, 4}), 4, modes, planes, span, cylindrical);
}


}  // namespace

TEST(FourierDiag, SamplefWritesTheCoefficientsAtThePoint) {
  setup(2, 4, 2.0);
  set_u(1, [](double x, double) { return cplx(1.0 + x, 0.25); });
  set_u(2, [](double x, double y) { return cplx(x * y, 2.0 * y); });
  set_v(2, [](double x, double) { return cplx(0.0, -x); });
  set_w(1, [](double, double y) { return cplx(y * y, 0.0); });
  scratch_dir dir("sef_samplef");
  std::string out = run_commands(dir.path, "samplef -x 0.7 0.4 -f c.dat\nsamplef -x 0.7 0.4 -f c.dat\n");
  EXPECT_TRUE(contains(out, "     Writing interpolated flow quantities to new file \"c.dat\".\n")) << out;
  EXPECT_TRUE(contains(out, "     Writing interpolated flow quantities to existing file \"c.dat\".\n")) << out;
  const std::vector<std::string> l = lines_of(dir.path / "c.dat");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].size(), 75u + 150u * 2u);
  // Modes are numbered as energyf and intf number them: k 0 the mean mode.
  EXPECT_EQ(l[0].substr(75, 50), "              k   0_u_REz              k   0_u_IMz");
  EXPECT_EQ(l[0].substr(75 + 150 + 125, 25), "              k   1_w_IMz");
  EXPECT_EQ(l[1], l[2]);
  const double x = 0.7, y = 0.4;
  const double exact[] = {0.0, x, y, 1.0 + x, 0.25, 0.0, 0.0, y * y, 0.0, x * y, 2.0 * y, 0.0, -x, 0.0, 0.0};
  const std::vector<double> v = numbers_of(l[1]);
  ASSERT_EQ(v.size(), 15u);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], exact[i], 1e-14) << i;

  // Cylindrical names; a point off the mesh writes nothing.
  model_switches.isCylindrical = true;
  out = run_commands(dir.path, "samplef -x 0.7 0.4 -f d.dat\nsamplef -x 9 9 -f e.dat\n");
  EXPECT_EQ(lines_of(dir.path / "d.dat").at(0).substr(0, 125),
            "                        t                        z                        r            k   0_u_z_REz"
            "            k   0_u_z_IMz");
  EXPECT_TRUE(contains(out, "     ***** Warning: Point outside domain - no interpolation conducted *****\n")) << out;
  EXPECT_FALSE(fs::exists(dir.path / "e.dat"));
}

TEST(FourierDiag, AutocorrelationOfSingleModes) {
  // Eight planes, modes 0..4; mode j alone gives 2 cos(2 pi (j - 1) l / 8), the mode at the
  // middle of the grid (j = 5) fills one slot and alternates +1 and -1.
  setup(5, 8, 2.0);
  set_u(2, [](double, double) { return cplx(0.3, 0.4); });
  set_v(3, [](double x, double) { return cplx(0.0, x); });
  set_w(5, [](double, double y) { return cplx(y, 0.0); });
  scratch_dir dir("sef_autocorr");
  const std::string out = run_commands(dir.path, "autocorrf -x 0.7 0.4\nautocorrf -x 0.7 0.4\n");
  EXPECT_TRUE(contains(out, "     Function evaluation: autocorrelation x-value = 0.700000000000000\n")) << out;
  EXPECT_TRUE(contains(out, "     Function evaluation: autocorrelation y-value = 0.400000000000000\n")) << out;
  EXPECT_TRUE(contains(out, "     Writing autocorrelations to new file \"autocorrf.dat\".\n")) << out;
  const std::vector<std::string> l = lines_of(dir.path / "autocorrf.dat");
  ASSERT_EQ(l.size(), 1u + 2u * 9u);
  EXPECT_EQ(l[0],
            "                        t                        x                        y                        z"
            "               autocorr_u               autocorr_v               autocorr_w");
  for (std::size_t i = 0; i <= 8; ++i) {
    const std::vector<double> v = numbers_of(l[1 + i]);
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(l[1 + i], l[10 + i]);
    const double sep = static_cast<double>(i % 8);
    EXPECT_NEAR(v[3], 2.0 * static_cast<double>(i) / 8.0, 1e-14);
    EXPECT_NEAR(v[4], 2.0 * std::cos(2.0 * PI * sep / 8.0), 1e-13) << i;
    EXPECT_NEAR(v[5], 2.0 * std::cos(2.0 * PI * 2.0 * sep / 8.0), 1e-13) << i;
    EXPECT_NEAR(v[6], i % 2 == 0 ? 1.0 : -1.0, 1e-13) << i;
  }
  // More modes than half the planes (plus one) cannot be told apart: refused.
  setup(6, 8, 2.0);
  const std::string refused = run_commands(dir.path, "autocorrf -x 0.7 0.4 -f r.dat\n");
  EXPECT_TRUE(contains(refused, "     Error: 6 Fourier modes do not fit 8 planes (at most Nz/2 + 1). No autocorrelation "
                                "calculated...\n"))
      << refused;
  EXPECT_FALSE(fs::exists(dir.path / "r.dat"));
}

TEST(FourierDiag, ModeEnergiesAreTheirIntegrals) {
  // On [0, 2] x [0, 1] with span 2: |u|^2 = 1 gives 4; |u|^2 = 1/2 plus v = y gives
  // 2 (1 + 2/3); cylindrical runs weight with r (the mesh from r = 0): 2 * 1 = 2 for |u| = 1,
  // and 2 (1/2 + 1/2) for the second mode.
  setup(3, 4, 2.0);
  set_u(1, [](double, double) { return cplx(1.0, 0.0); });
  set_u(2, [](double, double) { return cplx(0.5, 0.5); });
  set_v(2, [](double, double y) { return cplx(0.0, y); });
  scratch_dir dir("sef_energy");
  std::string out = run_commands(dir.path, "energyf\nenergyf\n");
  EXPECT_TRUE(contains(out, "     Writing SE/Fourier mode energies to new file \"energyf.dat\".\n")) << out;
  EXPECT_TRUE(contains(out, "     Writing SE/Fourier mode energies to existing file \"energyf.dat\".\n")) << out;
  std::vector<std::string> l = lines_of(dir.path / "energyf.dat");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "                        t                   E_   0                   E_   1                   E_   2");
  // t = 0 loses its six trailing blanks before the first energy; the last field none.
  EXPECT_EQ(l[1].substr(0, 38), "   0.00000000000000   4.00000000000000");
  std::vector<double> v = numbers_of(l[1]);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_NEAR(v[1], 4.0, 1e-13);
  EXPECT_NEAR(v[2], 2.0 * (1.0 + 2.0 / 3.0), 1e-13);
  EXPECT_EQ(v[3], 0.0);

  model_switches.isCylindrical = true;
  out = run_commands(dir.path, "energyf -f c.dat\n");
  v = numbers_of(lines_of(dir.path / "c.dat").at(1));
  EXPECT_NEAR(v[1], 2.0, 1e-13);
  EXPECT_NEAR(v[2], 2.0 * (0.5 * 1.0 + 0.5), 1e-13);  // |u|^2 r and y^2 r over the mesh
}

TEST(FourierDiag, StreamfunctionOfSolidRotation) {
  // u_theta = Omega r on r in [0.5, 1.5]: Q = 2 Omega, Psi = Omega (r^2 - r_max^2) / 2 (the
  // trapezoidal rule is exact for it), and Psi = 0 in the frame rotating at Omega. A second
  // mode shows the reconstruction: the u_r and u_theta columns are the point values there.
  const double omega = 0.8;
  setup(2, 4, 2.0 * PI, true, 0.5);
  set_w(1, [&](double, double r) { return cplx(omega * r, 0.0); });
  set_v(2, [](double, double r) { return cplx(0.2 * r, 0.1); });
  set_w(2, [](double, double r) { return cplx(0.3, -0.2 * r); });
  scratch_dir dir("sef_wemb");
  for (const double frame : {0.0, omega}) {
    SCOPED_TRACE(frame);
    const std::string out = run_commands(dir.path, "wemb_psi -n 5 -z 1.0 -w " + std::to_string(frame) + "\n");
    EXPECT_TRUE(contains(out, "       * Number of radial interpolation points = 5\n")) << out;
    EXPECT_TRUE(contains(out, "     Proc 0, mode 1: Streamfunction error, |d(Psi)/d(theta)+r*u_r| = ")) << out;
    EXPECT_TRUE(contains(out, "     Writing radial strip 8 of 8\n")) << out;
    const std::vector<std::string> l = lines_of(dir.path / "wemb_psi.dat");
    ASSERT_EQ(l.size(), 1u + 8u * 5u);
    for (std::size_t s = 0; s < 8; ++s)
      for (std::size_t i = 0; i < 5; ++i) {
        const std::vector<double> v = numbers_of(l[1 + 5 * s + i]);
        ASSERT_EQ(v.size(), 14u);
        const double r = 0.5 + 0.25 * static_cast<double>(i), theta = 2.0 * PI * static_cast<double>(s) / 8.0;
        EXPECT_NEAR(v[1], r, 1e-14);
        EXPECT_NEAR(v[2], theta, 1e-14);
        const double xy[2] = {1.0, r};
        std::array<double, 3> para{0.0, 0.0, theta};
        std::int32_t e = 0;
        FIND_PARA_COORDS_2D(xy, std::span<double>(para.data(), 2), e);
        const sef_point_row row = CALC_SAMPLED_POINT_INFO_SEF(e, para);
        EXPECT_NEAR(v[5], row[4], 1e-12);
        EXPECT_NEAR(v[6], row[5] - frame * r, 1e-12);
      }
  }
  // Without the second mode the mean alone: Q = 2 Omega everywhere, and Psi as above.
  set_v(2, [](double, double) { return cplx{}; });
  set_w(2, [](double, double) { return cplx{}; });
  for (const double frame : {0.0, omega}) {
    run_commands(dir.path, "wemb_psi -n 5 -z 1.0 -w " + std::to_string(frame) + " -f q.dat\n");
    const std::vector<std::string> l = lines_of(dir.path / "q.dat");
    for (std::size_t i = 1; i < l.size(); ++i) {
      const std::vector<double> v = numbers_of(l[i]);
      const double r = v[1];
      EXPECT_NEAR(v[7], 2.0 * omega, 1e-12) << i;
      EXPECT_NEAR(v[8], (omega - frame) * (r * r - 1.5 * 1.5) / 2.0, 1e-12) << i;
      EXPECT_NEAR(v[13], 0.0, 1e-12) << i;
    }
  }
}

TEST(FourierDiag, TablesThatCannotBeWrittenAndMissingValues) {
  // A table in place of a folder is reported and the run goes on; an option whose values lie
  // past the end of the line is ignored with a warning.
  setup(2, 4, 2.0 * PI, true, 0.5);
  scratch_dir dir("sef_tables");
  fs::create_directories(dir.path / "busy");
  const char* lines[] = {"samplef -x 0.7 0.7 -f busy", "autocorrf -x 0.7 0.7 -f busy", "energyf -f busy",
                         "wemb_psi -n 3 -f busy", "sample -x 0.7 0.7 0.1 -f busy"};
  for (const char* line : lines) {
    const std::string out = run_commands(dir.path, std::string(line) + "\nenergyf -f after.dat\n");
    EXPECT_TRUE(contains(out, "     Error: could not write to file \"busy\".\n")) << line << out;
    EXPECT_TRUE(contains(out, "Writing SE/Fourier mode energies to new file \"after.dat\"")) << line << out;
    fs::remove(dir.path / "after.dat");
  }
  const std::string out = run_commands(dir.path, "wemb_psi -n 3 -r 0.6\n");
  EXPECT_TRUE(contains(out, "     WARNING: option \"-r\" needs 2 values after it; the option is ignored.\n")) << out;
  EXPECT_TRUE(contains(out, "       * Radial minimum = 0.500000000000000\n")) << out;
  EXPECT_TRUE(fs::exists(dir.path / "wemb_psi.dat"));
}

TEST(FourierDiag, FscaleRemapsEveryLevel) {
  struct remap_case {
    std::int32_t modes, factor;
  };
  for (const remap_case c : {remap_case{10, 3}, remap_case{4, 2}}) {
    SCOPED_TRACE(c.factor);
    setup(c.modes, 2 * c.modes, 2.0);
    sef_mode_fields_t& F = sef_mode_fields;
    std::vector<mode_array*> arrays = {&F.p_modes};
    for (auto* levels : {&F.u_modes, &F.v_modes, &F.w_modes})
      for (mode_array& a : *levels) arrays.push_back(&a);
    for (mode_array* a : arrays)
      for (std::int32_t j = 1; j <= c.modes; ++j)
        for (std::int64_t i = 0; i < a->rows; ++i) (*a)(i, j) = cplx(j, -i);
    scratch_dir dir("sef_fscale");
    std::string out = run_commands(dir.path, "fscale 1\nfscale 0\nfscale -2\n");
    EXPECT_TRUE(contains(out, "     FSCALE: remapping integer 1 supplied. No remapping required.\n")) << out;
    EXPECT_TRUE(contains(out, "     FSCALE: Invalid remapping integer -2 supplied. Must be greater than zero. No Fourier "
                              "rescaling undertaken.\n"))
        << out;
    for (mode_array* a : arrays) EXPECT_EQ((*a)(3, c.modes), cplx(c.modes, -3));
    out = run_commands(dir.path, "fscale " + std::to_string(c.factor) + "\n");
    EXPECT_TRUE(contains(out, "     FSCALE: Remapping spectral element-Fourier 3D modes by a factor of " +
                                  std::to_string(c.factor) + ".\n             i.e. spanwise wavenumber 3.1415927 "
                                  "rescaled to wavenumber "))
        << out;
    for (mode_array* a : arrays)
      for (std::int32_t j = 1; j <= c.modes; ++j) {
        const std::int32_t m = j - 1;
        const double expected = j == 1 ? 1.0 : m % c.factor == 0 ? m / c.factor + 1 : 0.0;
        for (std::int64_t i = 0; i < a->rows; i += 5)
          EXPECT_EQ((*a)(i, j), expected == 0.0 ? cplx{} : cplx(expected, -static_cast<double>(i))) << j;
      }
  }
}

}  // namespace trelk::test

// Fourier-mode point values and the sample table: the series each coefficient stands for,
// exact row derivatives of polynomial modes, the strain rate off and on the axis, and the
// table through the sample command, checked against the coefficients samplef writes.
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

// The element and parametric coordinates of (x, y), with z.
struct located {
  std::int32_t e = 0;
  std::array<double, 3> para{};
};
located locate(double x, double y, double z) {
  located l;
  const double xy[2] = {x, y};
  FIND_PARA_COORDS_2D(xy, std::span<double>(l.para.data(), 2), l.e);
  l.para[2] = z;
  return l;
}


}  // namespace

TEST(FourierPoint, EachCoefficientStandsForItsSeries) {
  setup(3, 6, 2.0);
  const double k = PI;  // 2 pi / span
  struct series_case {
    std::int32_t field;
    cplx c;
    std::function<double(double z)> exact;
  };
  const series_case cases[] = {
      {1, {1.2, 0.7}, [](double) { return 1.2; }},  // the mean's imaginary part has no effect
      {2, {0.8, 0.0}, [&](double z) { return 1.6 * std::cos(k * z); }},
      {3, {0.0, 0.5}, [&](double z) { return -1.0 * std::sin(2.0 * k * z); }},
  };
  for (const series_case& c : cases) {
    for (std::int32_t j = 1; j <= 3; ++j) set_u(j, [&](double, double) { return j == c.field ? c.c : cplx{}; });
    for (const double z : {0.3, 1.1, 1.9}) {
      const located l = locate(0.7, 0.4, z);
      std::vector<cplx> U;
      sef_gather_element(sef_var::u, l.e, U);
      const double at_z = ELEMENTAL_INTERP_SEF(l.para, U);
      const std::array<double, 3> shifted{l.para[0], l.para[1], z + 2.0};
      EXPECT_NEAR(at_z, c.exact(z), 1e-13) << c.field << " " << z;
      EXPECT_NEAR(ELEMENTAL_INTERP_SEF(shifted, U), at_z, 1e-13);
    }
  }
}

TEST(FourierPoint, RowOfPolynomialModes) {
  // u = y^2 + x^2 y cos kz, v = -x y^2 sin kz, w = (x + y^2) cos kz, p = x cos kz.
  setup(2, 4, 2.0);
  const double k = PI;
  set_u(1, [](double, double y) { return cplx(y * y, 0.0); });
  set_u(2, [](double x, double y) { return cplx(0.5 * x * x * y, 0.0); });
  set_v(2, [](double x, double y) { return cplx(0.0, 0.5 * x * y * y); });
  set_w(2, [](double x, double y) { return cplx(0.5 * (x + y * y), 0.0); });
  set_p(2, [](double x, double) { return cplx(0.5 * x, 0.0); });
  const double x = 0.7, y = 0.4, z = 0.3, c = std::cos(k * z), s = std::sin(k * z);
  const located l = locate(x, y, z);
  const sef_point_row row = CALC_SAMPLED_POINT_INFO_SEF(l.e, l.para);
  const double exact[17] = {x,
                            y,
                            z,
                            y * y + x * x * y * c,
                            -x * y * y * s,
                            (x + y * y) * c,
                            2 * x * y * c,
                            2 * y + x * x * c,
                            -k * x * x * y * s,
                            -y * y * s,
                            -2 * x * y * s,
                            -k * x * y * y * c,
                            c,
                            2 * y * c,
                            -k * (x + y * y) * s,
                            row[15],  // below
                            x * c};
  for (std::size_t i = 0; i < 17; ++i) EXPECT_NEAR(row[i], exact[i], 1e-12) << i;
  EXPECT_GT(row[15], 0.0);

  // Strain rate: simple shear 1/2; solid rotation u_theta = Omega r none off the axis, while on
  // the axis the 1/r terms are dropped and dw/dr alone gives Omega / 2.
  struct strain_case {
    bool cyl;
    double r;
    double sr;
  };
  const strain_case cases[] = {{false, 0.4, 0.5}, {true, 0.4, 0.0}, {true, 0.0, 0.75}};
  for (const strain_case& sc : cases) {
    setup(2, 4, 2.0 * PI, sc.cyl);
    if (sc.cyl)
      set_w(1, [](double, double r) { return cplx(1.5 * r, 0.0); });
    else
      set_u(1, [](double, double yy) { return cplx(yy, 0.0); });
    const located p = locate(0.7, sc.r, 0.2);
    EXPECT_NEAR(CALC_SAMPLED_POINT_INFO_SEF(p.e, p.para)[15], sc.sr, 1e-12) << sc.cyl << " " << sc.r;
  }
}

TEST(FourierPoint, SampleTableMatchesTheCoefficientsAtThePoint) {
  setup(3, 6, 2.0);
  set_u(1, [](double x, double) { return cplx(1.0 + x, 0.0); });
  set_u(2, [](double x, double y) { return cplx(0.3 * x * y, -0.2 * y); });
  set_u(3, [](double, double y) { return cplx(0.1, 0.4 * y); });
  set_v(2, [](double x, double) { return cplx(0.0, 0.5 * x); });
  scratch_dir dir("sef_sample");
  const std::string out = run_commands(dir.path,
                                       "sample -x 0.7 0.4 0.3 -f s.dat\nsample -x 0.7 0.4 0.3 -f s.dat\n"
                                       "samplef -x 0.7 0.4\nsample -x 5 0.4 0.3 -f t.dat\n");
  EXPECT_TRUE(contains(out, "     ***** Warning: Point outside domain - point data not written to file. *****\n")) << out;
  EXPECT_FALSE(fs::exists(dir.path / "t.dat"));
  const std::vector<std::string> s = lines_of(dir.path / "s.dat");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0],
            "                        t                        x                        y                        z"
            "                        u                        v                        w                    du/dx"
            "                    du/dy                    du/dz                    dv/dx                    dv/dy"
            "                    dv/dz                    dw/dx                    dw/dy                    dw/dz"
            "          strain_rate_mag                        p");
  EXPECT_EQ(s[1], s[2]);
  EXPECT_EQ(s[1].size(), 18u * 25u);
  const std::vector<double> row = numbers_of(s[1]);
  ASSERT_EQ(row.size(), 18u);
  EXPECT_EQ(s[1].substr(25, 25), "  0.700000000000000      ");

  // u at z from the coefficients samplef wrote: Re c1 + 2 sum Re(c_j e^{i k_j z}).
  const std::vector<double> f = numbers_of(lines_of(dir.path / "samplef.dat").at(1));
  ASSERT_EQ(f.size(), 3u + 6u * 3u);
  double u = f[3];
  for (std::int32_t j = 2; j <= 3; ++j) {
    const double kz = (j - 1) * PI * 0.3;
    u += 2.0 * (f[3 + 6 * uz(j - 1)] * std::cos(kz) - f[4 + 6 * uz(j - 1)] * std::sin(kz));
  }
  EXPECT_NEAR(row[4], u, 1e-13);
  const double x = 0.7, y = 0.4, kz = PI * 0.3;
  EXPECT_NEAR(row[4], 1.0 + x + 2.0 * (0.3 * x * y * std::cos(kz) + 0.2 * y * std::sin(kz)) +
                          2.0 * (0.1 * std::cos(2 * kz) - 0.4 * y * std::sin(2 * kz)),
              1e-13);
  EXPECT_NEAR(row[5], -x * std::sin(kz), 1e-13);
}

}  // namespace trelk::test

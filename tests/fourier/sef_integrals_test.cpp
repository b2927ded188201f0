#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "fourier/fourier_diag.hpp"
#include "fourier/fourier_fixture.hpp"
#include "fourier/sef_integrals.hpp"
#include "state/stepping_state.hpp"

namespace trelk::test {

namespace {

constexpr double PI = std::numbers::pi;

// Mode k on the unit square: u = a (x + i y), v = i b x, w = c y with a, b, c by mode; the
// scalar zero. Polynomials of degree 1, so the quadrature of N = 4 integrates their squares
// and their derivatives' squares exactly.
double a_of(std::int32_t k) { return 0.5 + k; }
double b_of(std::int32_t k) { return 2.0 - 0.25 * k; }
double c_of(std::int32_t k) { return 0.3 * k * k; }

void fill_level0() {
  sef_mode_fields_t& m = sef_mode_fields;
  const auto fill = [](mode_array& arr, const var_map& vm, auto f) {
    for (std::int64_t g = 0; g < arr.rows; ++g) {
      const std::size_t el = uz(vm.gmap_inv[uz(g)] - 1);
      for (std::int32_t k = arr.first; k <= arr.last; ++k) arr(g, k) = f(k, geometry.node_x[el], geometry.node_y[el]);
    }
  };
  fill(m.u_modes[0], var_numbering.u, [](std::int32_t k, double x, double y) { return a_of(k) * cplx(x, y); });
  fill(m.v_modes[0], var_numbering.v, [](std::int32_t k, double x, double) { return cplx(0.0, b_of(k) * x); });
  fill(m.w_modes[0], var_numbering.w, [](std::int32_t k, double, double y) { return cplx(c_of(k) * y, 0.0); });
  for (cplx& s : m.s_modes[0].a) s = 0.0;
}

}  // namespace

// Per-mode integrals against their exact values on the unit square of span 2 (beta_k = pi (k - 1)):
// the energy a^2 2/3 + b^2/3 + c^2/3, the nine squared derivatives a^2 (2 + 2 beta^2/3) +
// b^2 (1 + beta^2/3) + c^2 (1 + beta^2/3), the constant, z at the mode's plane, each times the span;
// the table's header, rows and messages; a table that cannot be written is reported and the run
// goes on.
TEST(FourierIntegrals, EachModeAgainstExactValuesAndTheTable) {
  scratch_dir dir("fourier_intf");
  const fourier_run r = start_fourier(dir, fourier_cfg(4, "gvar_rkv 10\nbtag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\n"
                                                          "btag 3 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\n"),
                                      mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 3, 2.0, true);
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  fill_level0();
  stepping_state.t = 0.5;
  const double L = 2.0;
  struct formula {
    const char* fn;
    double (*exact)(std::int32_t k);
  };
  const formula cases[] = {
      {"u^2+v^2+w^2",
       [](std::int32_t k) { return 2.0 * (a_of(k) * a_of(k) * 2.0 / 3.0 + (b_of(k) * b_of(k) + c_of(k) * c_of(k)) / 3.0); }},
      {"dudx^2+dudy^2+dudz^2+dvdx^2+dvdy^2+dvdz^2+dwdx^2+dwdy^2+dwdz^2",
       [](std::int32_t k) {
         const double b2 = PI * PI * (k - 1) * (k - 1);
         return 2.0 * (a_of(k) * a_of(k) * (2.0 + 2.0 * b2 / 3.0) + (b_of(k) * b_of(k) + c_of(k) * c_of(k)) * (1.0 + b2 / 3.0));
       }},
      {"1", [](std::int32_t) { return 2.0; }},
      {"z+t+p+s+sr", [](std::int32_t k) { return 2.0 * ((k - 1) * 2.0 / 6.0 + 0.5); }},
  };
  for (const formula& c : cases) {
    stdout_capture cap;
    const std::optional<std::vector<double>> I = INTEGRALS_EACH_FOURIER_MODE(c.fn);
    cap.take();
    ASSERT_TRUE(I.has_value()) << c.fn;
    ASSERT_EQ(I->size(), 3u);
    for (std::int32_t k = 1; k <= 3; ++k) {
      const double want = c.exact(k);
      EXPECT_NEAR((*I)[uz(k - 1)], want, 1e-13 * std::max(1.0, want)) << c.fn << " mode " << k;
    }
  }
  EXPECT_EQ(L, fourier_counts.fourier_span);

  // The energy integrand equals the mode energies of energyf to rounding, here with a scalar field
  // of every mode in the formula's reach but not in the energy.
  for (cplx& s : sef_mode_fields.s_modes[0].a) s = cplx(0.5, -0.25);
  {
    stdout_capture cap;
    CALC_SEF3D_MODE_ENERGIES((dir.path / "energyf.dat").string());
    const std::optional<std::vector<double>> I = INTEGRALS_EACH_FOURIER_MODE("u^2+v^2+w^2");
    cap.take();
    ASSERT_TRUE(I.has_value());
    const std::vector<std::string> e = split_lines(dir.read("energyf.dat"));
    ASSERT_EQ(e.size(), 2u);
    std::istringstream row(e[1]);
    double t = 0.0;
    row >> t;
    EXPECT_EQ(t, 0.5);
    for (std::size_t k = 0; k < 3; ++k) {
      double E = 0.0;
      ASSERT_TRUE(row >> E) << e[1];
      EXPECT_NEAR((*I)[k], E, 1e-14 * E) << k;
      EXPECT_NEAR(E, cases[0].exact(static_cast<std::int32_t>(k + 1)), 1e-13 * E) << k;
    }
  }

  // The table: created with its header, then appended to.
  stepping_state.solution_initialized = true;
  const std::string out = run_commands(dir.path, "intf -u 1\nintf -f integralf.dat -u 'u^2'\nintf -f nodir/i.dat -u 1\n"
                                                 "intf -f /dev/full -u 1\nintf\n");
  const std::string created = "     Parsed function \"1\" for integration.\n"
                              "     Writing SE/Fourier mode integrals to new file \"integralf.dat\".\n";
  EXPECT_TRUE(has_text(out, created)) << out;
  EXPECT_TRUE(has_text(out, "     Writing SE/Fourier mode integrals to existing file \"integralf.dat\".\n")) << out;
  EXPECT_TRUE(has_text(out, "     Error: could not write to file \"nodir/i.dat\".\n")) << out;
  EXPECT_TRUE(has_text(out, "     Error: could not write to file \"/dev/full\".\n")) << out;
  EXPECT_TRUE(has_text(out, "     Parsed function \"0\" for integration.\n")) << out;
  const std::string table = dir.read("integralf.dat");
  const std::string header = std::string(24, ' ') + "t" + std::string(18, ' ') + "E_k0000" + std::string(18, ' ') +
                             "E_k0001" + std::string(18, ' ') + "E_k0002\n";
  const std::string ones = fmt_g(0.5, 25, 15, 4) + fmt_g(2.0, 25, 15, 4) + fmt_g(2.0, 25, 15, 4) + fmt_g(2.0, 25, 15, 4);
  ASSERT_EQ(table.substr(0, header.size() + ones.size() + 1), header + ones + "\n");
  const std::vector<std::string> lines = split_lines(table);
  ASSERT_EQ(lines.size(), 4u);  // header, "1", "u^2", the default "0"
  EXPECT_EQ(lines[3], fmt_g(0.5, 25, 15, 4) + fmt_g(0.0, 25, 15, 4) + fmt_g(0.0, 25, 15, 4) + fmt_g(0.0, 25, 15, 4));
  EXPECT_EQ(lines[2].substr(0, 25), fmt_g(0.5, 25, 15, 4));
  EXPECT_NEAR(std::stod(lines[2].substr(25, 25)), 2.0 * a_of(1) * a_of(1) * 2.0 / 3.0, 1e-13);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "nodir"));
}

}  // namespace trelk::test

#include <cmath>
#include <numbers>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/diag_workers.hpp"

namespace trelk::test {

namespace {

class Circf : public diag_case {
 protected:
  // The square [-2, 2]^2 at N = 8: polynomials of degree 7 are interpolated exactly.
  void square() { setup(mesh_rect(4, 4, -2.0, 2.0, -2.0, 2.0, {1, 2, 3, 4}), "gvar_n 8\n"); }
  std::string run(const std::string& args) {
    return captured([&] { DO_CIRCF(make_line("circf " + args)); });
  }
  static double col(const std::string& row, int c) {
    return std::stod(row.substr(25 * static_cast<std::size_t>(c), 25));
  }
};

constexpr double PI = std::numbers::pi;
const std::string not_executed = "\"CIRCF\" command not executed...\n";

}  // namespace

// Exact spectra on the disc of radius R = 1.5: f = 1 has A(0) = 1; r^2 cos 2 theta has
// |c(2)| = r^2 / 2 and A(2) = (2/R^2) int_0^R r^3 / 2 dr = R^2 / 4; r^4 cos 4 theta (from the
// sampled u) has A(4) = R^4 / 6 and its peak at 4. The other coefficients vanish.
TEST_F(Circf, ExactSpectra) {
  square();
  const double R = 1.5;
  struct spectrum {
    const char* fn;
    std::size_t m;
    double A;
  };
  set_field(flow_fields.u[0], var_numbering.u,
            [](double x, double y, double) { return x * x * x * x - 6 * x * x * y * y + y * y * y * y; });
  for (const spectrum& c : {spectrum{"1", 0, 1.0}, spectrum{"x^2-y^2", 2, R * R / 4},
                            spectrum{"u", 4, R * R * R * R / 6}, spectrum{"x^4-6*x^2*y^2+y^4", 4, R * R * R * R / 6}}) {
    const std::optional<std::vector<double>> A = CIRCULAR_FOURIER_SPECTRUM(16, R, 10, c.fn);
    ASSERT_TRUE(A.has_value());
    ASSERT_EQ(A->size(), 9u);
    for (std::size_t m = 0; m < 9; ++m) EXPECT_NEAR((*A)[m], m == c.m ? c.A : 0.0, 1e-13) << c.fn << " m " << m;
  }
  // The tables: K/2 + 1 rows of one call and the peak; the screen shows the rows after t.
  const std::string out = run("-u x^4-6*x^2*y^2+y^4 -r 1.5");
  const std::vector<std::string> lines = split_lines(table("circf.dat"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "                           t            wavenumber    avg_mag_fourier_coeff");
  std::string screen = "            Wavenumber    Avg_mag_Fourier_coeff\n";
  for (std::size_t m = 0; m < 9; ++m) {
    EXPECT_EQ(col(lines[m + 1], 1), static_cast<double>(m));
    screen += lines[m + 1].substr(25) + "\n";
  }
  EXPECT_EQ(out, screen);
  EXPECT_NEAR(col(lines[5], 2), R * R * R * R / 6, 1e-13);
  const std::vector<std::string> peak = split_lines(table("peak_wavenumber_circf.dat"));
  ASSERT_EQ(peak.size(), 2u);
  EXPECT_EQ(peak[0], "                                t    pk_wavenumber");
  EXPECT_EQ(peak[1], fmt_g(0.0, 25, 15, 4) + fmt_i(4, 20));
  // -k 15 gives wavenumbers 0 to 7; a spectrum without a peak above 0 takes the first, 1.
  run("-u 1 -r 1 -k 15 -n 3 -f Spec.dat");
  EXPECT_EQ(split_lines(table("Spec.dat")).size(), 9u);
  EXPECT_EQ(split_lines(table("peak_wavenumber_Spec.dat"))[1].substr(25), fmt_i(1, 20));
}

TEST_F(Circf, Refusals) {
  square();
  EXPECT_EQ(run("-u u"), "     Error: \"-r\" needs a radius above 0 (\"-r 0.00000000000000\"). " + not_executed);
  EXPECT_EQ(run("-u u -r -1 -f x.dat").substr(0, 40), "     Error: \"-r\" needs a radius above 0 ");
  EXPECT_EQ(run("-r 1 -n 0 -f x.dat"), "     Error: \"-n\" takes from 1 to 2000 circles (\"-n 0\"). " + not_executed);
  EXPECT_EQ(
      run("-r 1 -k 1 -f x.dat"),
      "     Error: \"-k\" takes from 2 to 214748364 samples per circle with 10 circles (\"-k 1\"). " + not_executed);
  EXPECT_TRUE(has(run("-r 1 -n 2000 -k 1073742 -f x.dat"), "takes from 2 to 1073741 samples per circle with 2000"));
  EXPECT_TRUE(
      has(run("-r 1 -u u+* -f x.dat"), "     Error: the function \"u+*\" could not be compiled. " + not_executed));
  // The first point outside: on the fifth circle (r = 2.099...) at theta = pi/2.
  EXPECT_TRUE(has(run("-r 2.5 -u u -f x.dat"),
                  ", 2.09926196037378) lies outside the mesh: the disc of radius 2.50000000000000 about the origin "
                  "must lie inside it. " +
                      not_executed));
  EXPECT_FALSE(exists("x.dat"));
  EXPECT_FALSE(exists("peak_wavenumber_x.dat"));
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-r 1 -f x.dat"), "     Error: Solution not initialized (use \"INIT\"). " + not_executed);
  model_switches.isCylindrical = true;
  EXPECT_EQ(run("-r 1 -f x.dat"), "     Error: \"CIRCF\" only works in 2D Cartesian simulations.\n");
  setup(mesh_box(1, 1, 1, {-1, 1, -1, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 3\n");
  EXPECT_EQ(run("-r 0.5 -f x.dat"), "     Error: \"CIRCF\" only works in 2D Cartesian simulations.\n");
  EXPECT_FALSE(exists("x.dat"));
}

}  // namespace trelk::test

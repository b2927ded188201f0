// The Womersley inflow: the profile against Womersley's solution evaluated with mpmath
// (scripts/womersley_reference.py), in both forms and at Womersley numbers where J0 leaves the
// double range; its invariants (zero at the wall, Poiseuille for one mode, the area average);
// the command's transcript, options and refusals, which leave the profile as it was; the
// Womersley numbers following set rkv; and the step putting the profile into the inflow nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "app/cli_session.hpp"
#include "base/conventions.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "timeint/timestep_2d.hpp"
#include "timeint/womersley.hpp"
#include "timeint/womersley_reference.hpp"

namespace trelk::test {

namespace {

namespace ref = womersley_reference;
using cplx = std::complex<double>;

// A pipe of radius 1 seen in (x, r): the axis 1 without a condition, the outflow 2, the wall 3
// and the inflow 4, at RKV 10.
const std::string pipe_cfg =
    "mesh_file m.msh\ngvar_n 6\ngvar_rkv 10\ngvar_dt 0.01\nbtag 3 vel 1 0 0\nbtag 4 vel 1 0 0\n"
    "btag 2 vel 3\nbtag 2 p 1 0\n";
const std::string pipe_mesh = mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4});

// A coefficient file: M, then one mode per line.
std::string coefficient_file(const std::vector<cplx>& c) {
  std::string s = std::to_string(c.size()) + "\n";
  for (const cplx& v : c) s += num17(v.real()) + " " + num17(v.imag()) + "\n";
  return s;
}

const std::vector<cplx> profile_coeffs = {{1.5, 0.7}, {2.0, -1.0}, {-0.5, 0.25}, {0.3, 0.8}, {-1.2, 0.4}};

// The lines a script of commands writes, run in dir.
session_result session_in(const scratch_dir& dir, const std::string& script) {
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  session_result r = run_session(script);
  std::filesystem::current_path(here);
  return r;
}

// The pipe set up in dir with the profile's coefficients as the default file.
void start_pipe(const scratch_dir& dir) {
  ASSERT_FALSE(run_setup(dir, pipe_cfg, "m.msh", pipe_mesh).stopped);
  isKeyboardInput = false;
  dir.write("womersley_pgrad_coeffs.dat", coefficient_file(profile_coeffs));
}

// Re sum_k C_k e^{i w_k t} with C_1 real: the area-averaged velocity the coefficients give.
double series_at(const std::vector<cplx>& c, double omega, double t) {
  double s = c[0].real();
  for (std::size_t k = 1; k < c.size(); ++k)
    s += (c[k] * std::exp(cplx(0.0, static_cast<double>(k) * omega * t))).real();
  return s;
}

// (2/R^2) int_0^R u(r) r dr by 24-point Gauss-Legendre quadrature (the nodes found by Newton's
// method on the Legendre polynomial).
double area_average(double R, double t) {
  constexpr int n = 24;
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    double x = std::cos(std::numbers::pi * (i - 0.25) / (n + 0.5)), dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) < 1e-16) break;
    }
    const double w = 2.0 / ((1.0 - x * x) * dp * dp);
    const double r = 0.5 * R * (x + 1.0);
    sum += 0.5 * R * w * CALC_WOMERSLEY(r, t) * r;
  }
  return 2.0 * sum / (R * R);
}

}  // namespace

// J0(L x)/J0(L) on the ray 3 pi/4 from values scaled by exp(-|Im|): right where J0(L) itself
// (e^707 at alpha 1000, e^1414 at 2000) is beyond the double range; refused beyond the range
// of the Bessel routine.
TEST(Womersley, RatioOfBesselFunctions) {
  for (const ref::ratio_case& c : ref::RATIOS) {
    cplx q;
    ASSERT_TRUE(WOMERSLEY_RATIO(c.alpha, c.x, q)) << c.alpha;
    const double bound = c.alpha <= 100.0 ? 1e-13 : 1e-11;
    EXPECT_LE(std::abs(q - c.q), bound * std::abs(c.q)) << c.alpha << " " << c.x << " got " << q;
  }
  cplx q(7.0, 7.0);
  EXPECT_FALSE(WOMERSLEY_RATIO(2e9, 0.5, q));
}

// The profile of five modes with Womersley numbers from 1.73 to 3.46 (both sides of the
// small-number series), and of one mode at alpha = 2000, in both forms against mpmath; zero at
// the wall; the area average of the area-averaged form equals the series of its coefficients;
// with one mode, Poiseuille flow from the real part of C_1 alone.
TEST(Womersley, ProfileAgainstWomersleysSolution) {
  scratch_dir dir("womersley-profile");
  start_pipe(dir);
  dir.write("large.dat", coefficient_file({{0.0, 0.0}, {1.0, 0.5}}));
  dir.write("one.dat", coefficient_file({{3.0, 9.0}}));
  struct form_case {
    const char* command;
    bool area;
    const std::vector<ref::profile_case>& values;
  };
  const form_case forms[] = {{"womersley -d 2 -w 0.3", false, ref::PROFILE},
                             {"womersley -d 2 -w 0.3 -u", true, ref::PROFILE},
                             {"set rkv 1e6\nwomersley -f large.dat -d 2 -w 4", false, ref::LARGE},
                             {"set rkv 1e6\nwomersley -f large.dat -d 2 -w 4 -u", true, ref::LARGE}};
  for (const form_case& f : forms) {
    start_pipe(dir);
    ASSERT_EQ(session_in(dir, std::string(f.command) + "\n").status, 0);
    ASSERT_EQ(womersley_data.Nmodes, &f.values == &ref::PROFILE ? 5 : 2) << f.command;
    double worst = 0.0;
    for (const ref::profile_case& c : f.values) {
      const double want = f.area ? c.u_area : c.u_pressure;
      const double e = std::fabs(CALC_WOMERSLEY(c.r, c.t) - want);
      EXPECT_LE(e, 1e-12 * std::max(1.0, std::fabs(want))) << f.command << " r = " << c.r << " t = " << c.t;
      worst = std::max(worst, e);
      EXPECT_LE(std::fabs(CALC_WOMERSLEY(1.0, c.t)), 1e-14) << f.command << " at the wall";
    }
    const std::string command(f.command);  // its last line (npos + 1 is 0)
    std::printf("  %s: worst error %.1e\n", command.substr(command.find_last_of('\n') + 1).c_str(), worst);
  }
  start_pipe(dir);
  ASSERT_EQ(session_in(dir, "womersley -d 2 -w 0.3 -u\n").status, 0);
  for (const double t : {0.0, 1.7, 12.5, 40.0}) {
    const double a = area_average(1.0, t), s = series_at(profile_coeffs, 0.3, t);
    EXPECT_LE(std::fabs(a - s), 1e-10) << t;
  }
  for (const bool area : {false, true}) {
    start_pipe(dir);
    ASSERT_EQ(session_in(dir, std::string("womersley -f one.dat -d 3 -w 0") + (area ? " -u" : "") + "\n").status, 0);
    for (const double r : {0.0, 0.4, 1.2, 1.5}) {
      const double want = area ? 2.0 * 3.0 * (1.0 - r * r / 2.25) : 3.0 * 10.0 * (2.25 - r * r) / 4.0;
      EXPECT_NEAR(CALC_WOMERSLEY(r, 5.0), want, 1e-14 * 30.0) << area << " " << r;
    }
  }
}

// What the command prints, how it reads its options, and every refusal: the framed message,
// the run going on, and the profile of the command before left as it was.
TEST(Womersley, CommandOptionsAndRefusals) {
  scratch_dir dir("womersley-command");
  start_pipe(dir);
  const std::string inflow = "       * Inflow nodes: 10 on boundary 4";  // x = 0, 0 <= y < 1: 2 x 5 + 1 less the wall
  const std::vector<std::string> settings = {
      "     Womersley velocity profile:",
      "       * Fourier coefficients represent the imposed pressure gradient",
      "       * File containing Fourier coefficient data: \"womersley_pgrad_coeffs.dat\"",
      "       * Diameter = 2.000000",
      "       * Angular frequency = 1.000000",
      inflow};
  std::vector<std::string> lines = session_in(dir, "womersley -diam 2 -x 5\n").lines;
  ASSERT_GE(lines.size(), 3 + settings.size());
  EXPECT_EQ(lines[1], "     WARNING: \"-x\" is not an option of \"WOMERSLEY\"; it is ignored.");
  EXPECT_EQ(lines[2], "     WARNING: \"5\" is an extra argument of \"WOMERSLEY\"; it is ignored.");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 3 + static_cast<long>(settings.size())),
            settings);
  EXPECT_EQ(womersley_data.diameter, 2.0);
  EXPECT_EQ(womersley_data.mode_omega, (std::vector<double>{0.0, 1.0, 2.0, 3.0, 4.0}));
  EXPECT_DOUBLE_EQ(womersley_data.mode_alpha[1], std::sqrt(10.0));
  EXPECT_EQ(womersley_data.Ninflow, 10);
  for (std::size_t j = 0; j < womersley_data.inflow_r.size(); ++j) EXPECT_LT(womersley_data.inflow_r[j], 1.0);

  // A value option at the end of the line is ignored with a warning; -D and -w by letter.
  dir.write("other.dat", coefficient_file({{1.0, 0.0}, {0.5, 0.5}}));
  lines = session_in(dir, "womersley -D 2 -W 3 -u -f other.dat\nwomersley -D 2 -f\n").lines;
  const auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("       * Fourier coefficients represent the imposed area-averaged velocity"));
  EXPECT_TRUE(has("       * File containing Fourier coefficient data: \"other.dat\""));
  EXPECT_TRUE(has("       * Angular frequency = 3.000000"));
  EXPECT_TRUE(has("     WARNING: option \"-f\" needs a value after it; the option is ignored."));
  // The second command read the default file again, in the pressure form.
  EXPECT_EQ(womersley_data.Nmodes, 5);
  EXPECT_FALSE(womersley_data.isAreaAveraged);

  // A half-width D/2 = 0.5 leaves the wall out: the inflow nodes below y = 0.5 only; a pipe
  // wider than the mesh takes the wall's Dirichlet nodes too, and says so.
  lines = session_in(dir, "womersley -d 1\n").lines;
  EXPECT_EQ(womersley_data.Ninflow, 5);
  lines = session_in(dir, "womersley -d 4\n").lines;
  EXPECT_TRUE(has("       * Inflow nodes: 21 on boundaries 3, 4"));
  EXPECT_TRUE(has("     Warning: the inflow nodes lie on more than one boundary: the profile replaces the u values "
                  "of every Dirichlet node within the pipe radius, walls included."));

  struct refusal {
    const char* file;  // written as bad.dat; null: no file
    const char* options;
    const char* message;  // the framed line, or a line of the reader's report
    const char* why;      // as the end of the run names it
  };
  const refusal refusals[] = {
      {nullptr, "-f nosuch.dat", "Pressure gradient data file not found.", "file not read"},
      {"", "", "Number of Fourier modes in pressure gradient file not given.", "refused"},
      {"\n\n   \n", "", "Number of Fourier modes in pressure gradient file not given.", "refused"},
      {"0\n", "", "Number of Fourier modes must be between 1 and 10000 (the file gives 0).", "refused"},
      {"-2\n1 0\n", "", "Number of Fourier modes must be between 1 and 10000 (the file gives -2).", "refused"},
      {"3\n1 0\n2\n3 4\n", "", "Insufficient Fourier mode components in file (two per line required).", "refused"},
      {"3\n1 0\n\n2 1\n", "", "Insufficient Fourier mode components in file (two per line required).", "refused"},
      {"2\n1 0\n2 1\n", "-w 0", "The angular frequency must be positive for the oscillating modes of the file.",
       "refused"},
      {"2\n1 0\n2 1\n", "-w -1", "The angular frequency must be positive for the oscillating modes of the file.",
       "refused"},
      {"2\n1 0\n2 1\n", "-d 0", "The pipe diameter must be positive (-d 0.000000).", "refused"},
      {"2\n1 0\nx1 1\n", "", "     Womersley profile not changed: the coefficient file could not be read.",
       "file not read"},
      {"two\n1 0\n", "", "     Womersley profile not changed: the coefficient file could not be read.",
       "file not read"},
  };
  session_in(dir, "womersley -d 2 -w 0.3\n");
  const womersley_data_t before = womersley_data;
  for (const refusal& c : refusals) {
    if (c.file != nullptr) dir.write("bad.dat", c.file);
    const std::string options = std::string(c.file != nullptr ? "-f bad.dat " : "") + c.options;
    run_outcome = run_outcome_t{};
    const session_result r = session_in(dir, "womersley " + options + "\n");
    // The input ends the run from a pipe, whose status and last lines tell of the refusal.
    EXPECT_EQ(r.status, 1) << options;
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(),
                        "     Trelk ends with status 1: 1 command was not carried out: line 1 \"" +
                            trim("womersley " + options) + "\" (" + c.why + ")."),
              r.lines.end())
        << options;
    const bool framed = std::string(c.message).rfind("     ", 0) != 0;
    const std::string want = framed ? std::string("     *****         ") + c.message : c.message;
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), want), r.lines.end()) << (c.file ? c.file : "") << options;
    if (framed) {
      EXPECT_NE(std::find(r.lines.begin(), r.lines.end(),
                          "     ***** ERROR!  Failure in Womersley profile initialisation routine:"),
                r.lines.end());
    }
    EXPECT_EQ(std::find(r.lines.begin(), r.lines.end(), "     Womersley velocity profile:"), r.lines.end());
    EXPECT_EQ(womersley_data.coeff_file, before.coeff_file) << options;
    EXPECT_EQ(womersley_data.mode_coeff, before.mode_coeff) << options;
    EXPECT_EQ(womersley_data.inflow_node, before.inflow_node) << options;
    EXPECT_EQ(womersley_data.inflow_factor, before.inflow_factor) << options;
  }
  // The command stream goes on after a refusal: the next line is read and obeyed.
  dir.write("bad.dat", "2\n1 0\nx1 1\n");
  session_in(dir, "womersley -f bad.dat\nwomersley -d 2 -f other.dat\n");
  EXPECT_EQ(womersley_data.Nmodes, 2);
}

// set rkv after womersley gives the profile a fresh womersley command gives at the new RKV
// (its Womersley numbers and factors), not only a new mean term.
TEST(Womersley, SetRkvRecomputesTheWomersleyNumbers) {
  scratch_dir dir("womersley-rkv");
  start_pipe(dir);
  const std::vector<double> r = {0.0, 0.3, 0.75, 0.95};
  std::vector<double> at20, fresh;
  const std::vector<std::string> lines = session_in(dir, "womersley -d 2 -w 0.3\nset rkv 20\n").lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "     Womersley numbers and inflow profile recomputed for the new viscosity."),
            lines.end());
  EXPECT_DOUBLE_EQ(womersley_data.mode_alpha[1], std::sqrt(0.3 * 20.0));
  for (const double x : r) at20.push_back(CALC_WOMERSLEY(x, 1.7));
  WOMERSLEY_INFLOW(1.7);
  const std::vector<double> inflow20 = womersley_data.inflow_u;
  start_pipe(dir);
  session_in(dir, "set rkv 20\nwomersley -d 2 -w 0.3\n");
  for (const double x : r) fresh.push_back(CALC_WOMERSLEY(x, 1.7));
  EXPECT_EQ(at20, fresh);
  WOMERSLEY_INFLOW(1.7);
  EXPECT_EQ(inflow20, womersley_data.inflow_u);
}

// Each step of the axisymmetric loop sets u at the inflow nodes to the profile at the step's
// time, over the formula of their boundary.
TEST(Womersley, StepImposesTheProfileAtTheInflowNodes) {
  scratch_dir dir("womersley-step");
  start_pipe(dir);
  ASSERT_EQ(session_in(dir, "axi\ninit\nwomersley -d 2 -w 3\nstep 3\n").status, 0);
  ASSERT_TRUE(model_switches.isCylindrical);
  const womersley_data_t& w = womersley_data;
  ASSERT_EQ(w.Ninflow, 10);
  const double t = stepping_state.t;
  EXPECT_NEAR(t, 0.03, 1e-15);
  double worst = 0.0, size = 0.0;
  for (std::size_t j = 0; j < uz(w.Ninflow); ++j) {
    const double want = CALC_WOMERSLEY(w.inflow_r[j], t);
    worst = std::max(worst, std::fabs(flow_fields.u[0][uz(w.inflow_node[j] - 1)] - want));
    size = std::max(size, std::fabs(want));
  }
  EXPECT_GT(size, 1.0);
  EXPECT_LE(worst, 1e-14 * size);
}

}  // namespace trelk::test

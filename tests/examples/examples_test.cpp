// The example cases as a user runs them: trelk reads the case's run.macro in a scratch copy
// of its folder, then the case's report prints the answers from the tables the run wrote,
// and each answer is checked against its exact or published value within a stated tolerance.
// The heavier cases run here at a lower degree than their folders give (noted per case);
// under the sanitizers they run lower still and shorter, with tolerances that say so.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace trelk {
namespace {

namespace fs = std::filesystem;

// A line of a case file replaced before the run: the first line that begins with `starts`.
struct edit {
  std::string file, starts, line;
};

// An answer of the report: within tolerance of value, relative to |value| when relative.
struct check {
  std::string label;
  double value;
  double tolerance;
  bool relative;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void apply(const fs::path& dir, const edit& e) {
  std::istringstream in(read_text(dir / e.file));
  std::string out, line;
  bool done = false;
  while (std::getline(in, line)) {
    if (!done && line.rfind(e.starts, 0) == 0) {
      line = e.line;
      done = true;
    }
    out += line + "\n";
  }
  // The test and the case files must stay in step.
  ASSERT_TRUE(done) << e.file << " has no line beginning \"" << e.starts << "\"";
  std::ofstream(dir / e.file, std::ios::binary) << out;
}

// Runs the case and its report; the answers by label.
// Files of the case named in drop are removed before the run (a macro left out, say); log, when
// given, receives what the runs printed.
std::map<std::string, double> run_case(const std::string& name, const std::vector<edit>& edits,
                                       const std::vector<std::string>& drop = {}, std::string* log = nullptr) {
  const fs::path source = fs::path(TRELK_SOURCE_DIR) / "examples";
  test::scratch_dir dir("example-" + name);
  fs::copy(source / name, dir.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const edit& e : edits) {
    apply(dir.path, e);
    if (::testing::Test::HasFatalFailure()) return {};
  }
  for (const std::string& f : drop) fs::remove(dir.path / f);
  const auto start = std::chrono::steady_clock::now();
  // The case's macros as ./run.sh runs them: run.macro, then run2.macro, ... (one per analysis,
  // which ends its run), a run that never ends by itself stopped as its .stop file says.
  const std::string runs = "cd '" + dir.path.string() + "' && sh '" + (source / "run_macros.sh").string() + "' '" +
                           TRELK_EXE + "' > .runs 2>&1";
  test::run_result r;
  r.status = std::system(runs.c_str());
  r.output = read_text(dir.path / ".runs");
  if (log != nullptr) *log = r.output;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string tail = r.output.size() > 3000 ? r.output.substr(r.output.size() - 3000) : r.output;
  EXPECT_EQ(r.status, 0) << tail;

  const std::string command = "cd '" + dir.path.string() + "' && sh '" + (source / "report.sh").string() + "' '" +
                              (source / name).string() + "' > .report 2>&1";
  const int rc = std::system(command.c_str());
  const std::string report = read_text(dir.path / ".report");
  EXPECT_EQ(rc, 0) << report;
  std::printf("  %s: run in %.1f s\n%s", name.c_str(), seconds, report.c_str());

  // An answer line: three blanks, the label in 34 columns, " = ", the value.
  std::map<std::string, double> answers;
  for (const std::string& line : test::split_lines(report)) {
    if (line.size() < 41 || line.compare(0, 3, "   ") != 0 || line.compare(37, 3, " = ") != 0) continue;
    const std::string label = line.substr(3, 34);
    answers[label.substr(0, label.find_last_not_of(' ') + 1)] = std::strtod(line.c_str() + 40, nullptr);
  }
  return answers;
}

void expect_answers(const std::map<std::string, double>& answers, const std::vector<check>& checks) {
  for (const check& c : checks) {
    const auto it = answers.find(c.label);
    if (it == answers.end()) {
      ADD_FAILURE() << "the report gives no \"" << c.label << "\"";
      continue;
    }
    const double bound = c.relative ? c.tolerance * std::fabs(c.value) : c.tolerance;
    EXPECT_NEAR(it->second, c.value, bound) << c.label;
  }
}

// The changed degree or length of a heavier case, for this build.
std::vector<edit> scaled(const std::string& degree, const std::string& loop) {
  std::vector<edit> e = {{"trelk.cfg", "gvar_n ", "gvar_n " + degree}};
  if (!loop.empty()) e.push_back({"run.macro", "loop ", "loop " + loop});
  return e;
}

}  // namespace

// The exact steady solution: at N = 9 on 6 x 4 elements the errors are about 2e-10 (L2; 1.2e-10
// of the norm) and 2e-9 (largest); the bounds are some fifty times those, and far below a wrong
// solution.
// Every bundled case starts without a warning: its trelk.cfg holds only statements the reader
// knows, and every side on the edge of its mesh carries a boundary id, the periodic sides and
// the axis included.
TEST(Examples, EveryCaseStartsWithoutAWarning) {
  const fs::path source = fs::path(TRELK_SOURCE_DIR) / "examples";
  int cases = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    if (!entry.is_directory()) continue;
    ++cases;
    test::scratch_dir dir("example-start");
    fs::copy(entry.path(), dir.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const test::run_result r = test::run_trelk(dir.path, "exit\n");
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << name << "\n" << r.output;
  }
  EXPECT_GE(cases, 16);
}

TEST(Examples, KovasznayFlowReachesTheExactSolution) {
  const auto a = run_case("kovasznay", {});
  expect_answers(a, {{"L2 velocity error", 0.0, 1e-8, false},
                     {"relative L2 velocity error", 0.0, 1e-8, false},
                     {"max velocity error", 0.0, 1e-7, false}});
}

// The parabolic profile lies in the polynomial space, so flow rates, wall forces and the
// pressure drop are exact to round-off (measured: 1e-14 relative), and flowrate notes no sum.
TEST(Examples, ChannelFlowRateAndWallForcesAreExact) {
  std::string log;
  const auto a = run_case("channel", {}, {}, &log);
  EXPECT_EQ(log.find("Note: the flow rates sum to"), std::string::npos) << log;
  expect_answers(a, {{"inflow flow rate", -2.0 / 3.0, 1e-10, true},
                     {"outflow flow rate", 2.0 / 3.0, 1e-10, true},
                     {"lower wall force", 1.6, 1e-10, true},
                     {"upper wall force", 1.6, 1e-10, true},
                     {"pressure drop", 3.2, 1e-10, true},
                     {"max profile error at x = 2", 0.0, 1e-10, false}});
}

// The same in the axisymmetric form: the flow rate through the surfaces of revolution is
// pi U / 2 for u = U (1 - r^2), exact to round-off.
TEST(Examples, PipeFlowRateIsPiOverTwo) {
  const double pi = std::acos(-1.0);
  std::string log;
  const auto a = run_case("pipe", {}, {}, &log);
  EXPECT_EQ(log.find("Note: the flow rates sum to"), std::string::npos) << log;
  expect_answers(a, {{"inflow flow rate", -pi / 2.0, 1e-10, true},
                     {"outflow flow rate", pi / 2.0, 1e-10, true},
                     {"wall force", 4.0 * pi * 4.0 / 10.0, 1e-10, true},
                     {"pressure drop", 1.6, 1e-10, true},
                     {"max profile error at x = 2", 0.0, 1e-10, false}});
}

// The third-order scheme at dt = 0.01 over five units of time keeps the energy within about
// 4e-9 of its exact decay pi^2 exp(-4 t / Re); the bound is 1e-6.
TEST(Examples, TaylorGreenEnergyDecaysAsExact) {
  const double pi = std::acos(-1.0);
  const auto a = run_case("taylor-green", {});
  expect_answers(a, {{"final kinetic energy", pi * pi * std::exp(-4.0 * 5.0 / 10.0), 1e-6, true},
                     {"max relative energy error", 0.0, 1e-6, false},
                     {"final L2 velocity error", 0.0, 1e-6, false}});
}

// The three-dimensional Taylor-Green vortex as its folder runs it, to t = 10 at N = 15; under the
// sanitizers at N = 8 to t = 1. Its initial energy 1/8 and dissipation rate 3/(4 Re) are exact
// values of the field; the energy falls at the rate of the dissipation to 5.2e-5 (1.0e-6 at N = 8
// to t = 1), and the z-symmetry of the start holds to rounding (5e-16). The energy at the end and
// the peak of the dissipation (t = 4.9) come from a pseudo-spectral solution on 96^3 points
// (scripts/taylor_green_3d_reference.py; on 64^3 they move by 2.3e-5 and 1.5e-6). Measured gaps:
// energy 2.3e-5 high at t = 10 and dissipation 3.6e-5 low at its peak, both the modes above 16
// that the run leaves out (with 24 modes: 3.7e-6 and 4e-6); at t = 1, 1.0e-6 and 2.3e-6.
TEST(Examples, TaylorGreen3dEnergyFallsAtTheDissipationRate) {
  const bool s = test::sanitized_build;
  const std::vector<edit> e = s ? std::vector<edit>{{"trelk.cfg", "gvar_n ", "gvar_n 8"},
                                                    {"run.macro", "loop ", "loop 10"}}
                                : std::vector<edit>{};
  const auto a = run_case("taylor-green-3d", e);
  // Reference values: scripts/taylor_green_3d_reference.py 96 0.005 1 4.9 10
  const double energy_1 = 0.1174809339, energy_10 = 0.0261990849;
  const double dissipation_1 = 0.0077685620, dissipation_4_9 = 0.0129753217;
  // End of reference values.
  expect_answers(a, {{"final kinetic energy", s ? energy_1 : energy_10, s ? 5e-6 : 5e-5, true},
                     {"peak dissipation rate", s ? dissipation_1 : dissipation_4_9, s ? 1e-5 : 1e-4, true},
                     {"initial kinetic energy", 0.125, 1e-10, true},
                     {"initial dissipation rate", 0.0075, 1e-8, true},
                     {"max energy balance error", 0.0, s ? 1e-5 : 1e-4, false},
                     {"max broken z-symmetry coefficient", 0.0, 1e-14, false}});
}

// Run here at N = 6 (the case folder: N = 8), under the sanitizers at N = 5 to t = 8. The
// published values are converged to about 1e-6; at these degrees drag and the pressure
// difference come within 1e-4 of them and the lift, a small difference of large pressure
// forces, within 2e-3. The bounds are 0.05 % and 0.5 %, the latter the benchmark's own aim.
TEST(Examples, ConfinedCylinderMatchesTheBenchmark) {
  const auto a = run_case("cylinder-re20", test::sanitized_build ? scaled("5", "4") : scaled("6", ""));
  expect_answers(a, {{"drag coefficient", 5.57953523384, 5e-4, true},
                     {"lift coefficient", 0.010618948146, 5e-3, true},
                     {"pressure difference", 0.11752016697, 5e-4, true}});
}

// The lid holds u = 1 between its ends and 0 at the two corners, the walls' value there. The
// reference is a second-order finite-difference solution on grids of up to 512 x 512 cells,
// extrapolated (scripts/cavity_reference.py 100 64 4, second order observed; the
// extrapolations from the finest two pairs of grids agree to 6e-7): the profiles at the 15
// points of each table of Ghia, Ghia and Shin, the extremes, the streamfunction and centre of
// the primary vortex and of the eddies of the lower corners (1.2727e-5 and 1.8000e-6, to about
// 1e-9). The tables differ from it by up to 0.0049 (u) and 0.0093 (v), the error
// of their second-order solution on 129 x 129 points; their vortex by 1e-4 in psi and 1.5e-3,
// 2.9e-3 in its centre. Run here at N = 7 (the case folder: N = 9), under the sanitizers at
// N = 6 to t = 20. Measured from the reference: the profiles 4.7e-6 and 1.4e-6, the extremes
// up to 3e-6, psi 1e-6, the eddies 1e-9 and 1.0e-8 at N = 7; 3.6e-5, 1.4e-5, 1.3e-5, 2e-6,
// 8e-9 and 1.1e-8 at N = 6. The bounds are 2e-5 (N = 7) and 1e-4 (N = 6), 5e-8 for the eddies,
// against the tables their own error and that bound. At N = 9 the same lid with one corner at
// 1, the other at 0, is 1.7e-3 and 2.9e-3 off in the profiles, and psi taken as 0 at the mean
// of its boundary values instead of their median reads the lower left eddy at -8.7e-8.
TEST(Examples, CavityMatchesItsReferenceAndGhiaGhiaAndShin) {
  const bool s = test::sanitized_build;
  const double b = s ? 1e-4 : 2e-5;
  const double ghia_u = 0.0049346, ghia_v = 0.0092628;  // max |table - reference|
  // Reference values: scripts/cavity_reference.py 100 64 4
  const double u_min = -0.2140425, v_max = 0.1795730, v_min = -0.2538034;
  const double psi = -0.1035210, psi_x = 0.6157479, psi_y = 0.7373102, psi_right = 1.27273e-5, psi_left = 1.79993e-6;
  // End of reference values.
  const auto a = run_case("cavity", s ? scaled("6", "5") : scaled("7", ""));
  expect_answers(a, {{"max |u - u_ref| on x = 0.5", 0.0, b, false},
                     {"max |v - v_ref| on y = 0.5", 0.0, b, false},
                     {"max |u - u_Ghia| on x = 0.5", 0.0, ghia_u + b, false},
                     {"max |v - v_Ghia| on y = 0.5", 0.0, ghia_v + b, false},
                     {"min u on x = 0.5", u_min, b, false},
                     {"max v on y = 0.5", v_max, b, false},
                     {"min v on y = 0.5", v_min, b, false},
                     {"primary vortex streamfunction", psi, b, false},
                     {"primary vortex centre x", psi_x, b, false},
                     {"primary vortex centre y", psi_y, b, false},
                     {"lower right eddy streamfunction", psi_right, 5e-8, false},
                     {"lower left eddy streamfunction", psi_left, 5e-8, false}});
}

// Plane Poiseuille flow at alpha = 1.02056, run here at N = 11 (the case folder: N = 13), under
// the sanitizers at N = 9 and with the Krylov method only. The growth rates at Re = 5700 and
// 5850 come from a Chebyshev solution of the Orr-Sommerfeld equation (scripts/orr_sommerfeld.py);
// the discrete ones differ by 4e-8 and 5e-8 at N = 13, 5e-8 and 3.2e-7 at N = 11, 4.1e-5 and
// 4.2e-5 at N = 9. The linear interpolation of the exact rates puts the zero at 5773.43, 2.1e-4
// above Orszag's 5772.22 (measured: 5773.45 at N = 13, 5773.53 at N = 11, 5749.2 at N = 9); the
// phase speed there is 0.263996 (0.263997 at N = 11, 0.264190 at N = 9). Both routes start every
// integration at the order of the scheme and, both stopping at a residual of 1e-8 over T = 5,
// agree to 1e-10; the bounds lie 1.3 to 5 times above the deviations measured at the degree of
// the build.
TEST(Examples, PoiseuilleFlowBecomesUnstableAtOrszagsCriticalPoint) {
  const bool s = test::sanitized_build;
  const auto a = run_case("poiseuille-lsa", {{"trelk.cfg", "gvar_n ", s ? "gvar_n 9" : "gvar_n 11"}},
                          s ? std::vector<std::string>{"run3.macro", "run4.macro"} : std::vector<std::string>{});
  const double rate_bound = s ? 6e-5 : 1e-6;
  // The script's rates move by 2e-6 of themselves with its number of points and BLAS's threads.
  // Reference values: scripts/orr_sommerfeld.py 1.02056 5700 5850 (to 1e-5 relative)
  const double rate_5700 = -1.234093950e-4, rate_5850 = 1.286993441e-4;
  // End of reference values.
  std::vector<check> c = {{"growth rate at Re = 5700", rate_5700, rate_bound, false},
                          {"growth rate at Re = 5850", rate_5850, rate_bound, false},
                          {"critical Reynolds number", 5772.22, s ? 5e-3 : 5e-4, true},
                          {"neutral phase speed", 0.264, s ? 1e-3 : 5e-5, true}};
  if (!s) {
    c.push_back({"growth rate at Re = 5700, ARPACK", rate_5700, rate_bound, false});
    c.push_back({"growth rate at Re = 5850, ARPACK", rate_5850, rate_bound, false});
    c.push_back({"critical Reynolds number, ARPACK", 5772.22, 5e-4, true});
    c.push_back({"neutral phase speed, ARPACK", 0.264, 5e-5, true});
  }
  expect_answers(a, c);
  if (!s) {
    // The two routes solve one eigenproblem: their rates agree to the printed digits (1e-10;
    // measured: 1e-10 at N = 11 and 13).
    for (const char* what : {"growth rate at Re = 5700", "growth rate at Re = 5850"}) {
      const std::string arpack = std::string(what) + ", ARPACK";
      if (a.count(what) == 0 || a.count(arpack) == 0) continue;  // reported missing above
      EXPECT_NEAR(a.at(arpack), a.at(what), 3e-10) << what;
    }
  }
}

// Plane Poiseuille flow at Re = 1000, alpha = 0, beta = 2.04, as its folder runs it (N = 11),
// under the sanitizers at N = 9. The Orr-Sommerfeld-Squire equations give G(76) = 196.17196
// and the largest growth 196.17322 at T = 75.79 (scripts/os_squire_growth.py); tg measured
// 196.1719588 at both degrees (-6e-9; the bound is 1e-6, its tolerance 1e-7 ten times). The
// basis of 20 eigenmodes of svd lacks part of the optimal disturbance: 195.27 at tau = 76
// (12 modes 189.8, 30 modes 195.48); the bound is 1 %.
TEST(Examples, PoiseuilleFlowGrowsAsReddyAndHenningsonFound) {
  const bool s = test::sanitized_build;
  const auto a = run_case("poiseuille-growth",
                          s ? std::vector<edit>{{"trelk.cfg", "gvar_n ", "gvar_n 9"}} : std::vector<edit>{});
  // Reference values: scripts/os_squire_growth.py 0 2.04 1000 76
  const double G_76 = 196.17196;
  // End of reference values.
  expect_answers(a, {{"optimal growth G(76), tg", G_76, 1e-6, true},
                     {"largest G(tau), svd", 196.17, 1e-2, true},
                     {"horizon of the largest G, svd", 76.0, 1.5, false}});
}

// The cylinder wake cases run here at N = 5 (the case folders: N = 7), in both builds: the
// shedding develops over 10000 to 15000 steps, a quarter of a minute in the optimised build
// and about a minute under the sanitizers. The figures move with the degree and the domain as
// noted (each case's README holds the measured tables).

// POD and DMD of the shedding wake. St of the lift: 0.1613 at N = 5, 0.1676 at N = 7, and the
// mean drag 1.3722 and 1.3646, against 0.164-0.166 and 1.33-1.35 (the small domain puts them
// 1.7 % and 2.4 % high at N = 7). The DMD frequencies are its multiples to 1e-5, their
// multipliers of magnitude 1 to 1e-6; the first POD pair holds 96 % of the fluctuation, its two
// energies within 4 % (N = 5) and 7 % (N = 7) of each other. Every one of the twelve DMD rows
// is the mean or a harmonic k St (k up to 6), none a mode of noise: at N = 5 the snapshots have
// full numerical rank, at N = 7 rank 53 of 59, the six directions of the rounding level dropped.
TEST(Examples, CylinderWakeDecomposesIntoPairsAndHarmonics) {
  const auto a = run_case("cylinder-pod-dmd", {{"trelk.cfg", "gvar_n ", "gvar_n 5"}});
  expect_answers(a, {{"Strouhal number of the lift", 0.165, 0.035, true},
                     {"mean drag coefficient", 1.34, 0.035, true},
                     {"POD energy of mode 1 (mean)", 0.985, 0.005, false},
                     {"first pair share of fluctuation", 0.96, 0.03, false},
                     {"DMD frequency 1 / Strouhal number", 1.0, 1e-3, false},
                     {"DMD frequency 2 / Strouhal number", 2.0, 2e-3, false},
                     {"DMD frequency 3 / Strouhal number", 3.0, 3e-3, false},
                     {"max ||mu| - 1| of the DMD modes", 0.0, 1e-4, false},
                     {"DMD rows at the mean or a harmonic", 12.0, 0.0, false}});
  for (const auto& [first, second] : {std::pair{"POD energy of mode 2", "POD energy of mode 3"},
                                      std::pair{"POD energy of mode 4", "POD energy of mode 5"}}) {
    if (a.count(first) == 0 || a.count(second) == 0) {
      ADD_FAILURE() << "the report gives no \"" << first << "\" or \"" << second << "\"";
      continue;
    }
    EXPECT_NEAR(a.at(second) / a.at(first), 1.0, 0.1) << first << " and " << second;
  }
}

// The mean wake over ten periods. The recirculation length is not converged on this mesh:
// 1.283 at N = 5, 1.342 at N = 7, 1.413 at N = 9 (1.408 with 16 elements around the cylinder),
// against published values near 1.4 (bound 0.15, for N = 5); every tracer stays outside the
// cylinder (r > 0.5), and every tracer still in the domain is sampled: the sampling names each
// one it cannot place with a warning, and there is none (some 7600 of the 12600 released are
// left, 7577 at N = 5, 7617 at N = 7).
TEST(Examples, CylinderWakeMeanRecirculationAndTracers) {
  std::string log;
  const auto a = run_case("cylinder-timeavg", {{"trelk.cfg", "gvar_n ", "gvar_n 5"}}, {}, &log);
  expect_answers(a, {{"mean recirculation length", 1.4, 0.15, false},
                     {"strongest mean backflow", -0.17, 0.02, false},
                     {"closest particle to the axis", 0.52, 0.02, false}});
  const auto tracers = a.find("tracer particles in the domain");
  ASSERT_NE(tracers, a.end()) << "the report gives no tracer count";
  EXPECT_GT(tracers->second, 0.0);
  // The warnings of the sampling: between its command and the next prompt.
  const std::size_t from = log.find("TRACK SAMPLE:");
  ASSERT_NE(from, std::string::npos) << "the run did not sample the tracers";
  const std::string sampling = log.substr(from, log.find("Enter command", from) - from);
  std::size_t unsampled = 0;
  for (std::size_t at = sampling.find("outside domain"); at != std::string::npos;
       at = sampling.find("outside domain", at + 1))
    ++unsampled;
  EXPECT_EQ(unsampled, 0u) << "tracers in the domain that the sampling could not place";
}

// BoostConv to the unstable steady wake in [-60, 30] x [-60, 60]: at N = 5 2000 passes take the
// residual from 1.6e-2 to 2.9e-9 (N = 7: 6.5e-8, and 9.5e-10 after the 3000 of the folder), and
// the drag is 1.0623 (N = 7: 1.0656), 0.4 % above the unbounded flow's 1.058 (bound 1 %); the
// lift is zero by symmetry. Under the sanitizers at N = 4, stopped after 500 passes (residual
// 7.3e-5).
TEST(Examples, CylinderWakeSteadyStateByBoostConv) {
  const bool s = test::sanitized_build;
  const auto a = run_case("cylinder-boostconv",
                          {{"trelk.cfg", "gvar_n ", s ? "gvar_n 4" : "gvar_n 5"},
                           {"run.stop", "bc_residual.dat", s ? "bc_residual.dat 502" : "bc_residual.dat 2002"}});
  expect_answers(a, {{"steady drag coefficient", 1.058, s ? 0.03 : 0.01, true},
                     {"steady lift coefficient", 0.0, 1e-6, false},
                     {"residual of the last pass", 0.0, s ? 3e-4 : 1e-8, false}});
}

// The Floquet multipliers of the periodic wake at N = 5, where the period is 6.20041 (from the
// lift; 5.96789 at N = 7): 10000 steps of 0.0103340147 to develop the shedding, then 600 steps
// stored in 30 snapshots and reconstructed over that period. The two-dimensional multiplier is
// 1 to the truncation: 1.0003 here (1.0010 after 15000 steps), 1.00011 at N = 6, 0.99993 at
// N = 7, 0.99999 at N = 9; bound 3e-3. This mesh resolves the three-dimensional modes poorly
// below N = 7 (at beta = 1.6 the leading multiplier is a pair of magnitude 0.49 at N = 5, a real
// 0.514 at N = 6, a pair of 0.342 at N = 7), and at N = 5 the iteration does not converge below
// a residual of 1e-4: here it stops at 0.1, whose estimates (|mu| 0.44 to 0.52 on the way) are
// good enough for what the test asks, that the modes be stable, as they must be far below the
// onset of mode A at Re = 188.5.
TEST(Examples, CylinderWakeFloquetMultipliers) {
  std::vector<edit> e = {{"trelk.cfg", "gvar_n ", "gvar_n 5"},
                         {"trelk.cfg", "gvar_dt ", "gvar_dt 0.0103340147"},
                         {"run.macro", "step 15000", "step 10000"},
                         {"run2.macro", "reconload ", "reconload -f period.dat -t 6.20041"},
                         {"run3.macro", "reconload ", "reconload -f period.dat -t 6.20041"},
                         {"run3.macro", "lsa ", "lsa -nev 2 -ncv 20 -tol -1 -Nsteps 600 -prefix floquet3d_"}};
  // Under the sanitizers the two-dimensional iteration stops at 1e-3 (18 periods, not 27).
  if (test::sanitized_build)
    e.push_back({"run2.macro", "lsa ", "lsa -nev 1 -ncv 10 -tol -3 -Nsteps 600 -prefix floquet2d_"});
  const auto a = run_case("cylinder-floquet", e);
  // Stable and not vanishing: inside (0.01, 0.99), the bound taken from the physics, not from a run.
  expect_answers(
      a, {{"two-dimensional multiplier |mu|", 1.0, 3e-3, false}, {"multiplier |mu| at beta = 1.6", 0.5, 0.49, false}});
}

// Womersley flow at alpha = 4: the inflow carries the exact profile at its nodes, and once the
// start-up has decayed the profile half way along and at the outflow is the inflow's to the
// error of the third-order time stepping: 2.0e-6 and 2.6e-6 at dt = 0.005 (measured), about an
// eighth of that at dt = 0.0025. The bounds are 2.5 times those; the errors must fall at least
// six-fold when dt halves.
TEST(Examples, WomersleyProfileIsCarriedAlongThePipe) {
  // Reference values: scripts/womersley_reference.py
  const double exact0 = 3.3130848105514932;
  // End of reference values.
  const auto a = run_case("womersley", {});
  expect_answers(a, {{"inflow centre-line velocity", exact0, 1e-13, true},
                     {"centre-line velocity at x = 1", exact0, 5e-6, false},
                     {"velocity at r = 0.5, x = 1", 2.4241100486794895, 5e-6, false},
                     {"velocity at r = 0.9, x = 1", 0.60107254407786831, 5e-6, false},
                     {"max deviation from inflow, x = 1", 0.0, 5e-6, false},
                     {"max deviation from inflow, x = 2", 0.0, 6.5e-6, false}});
  const auto b = run_case("womersley",
                          {{"trelk.cfg", "gvar_dt ", "gvar_dt 0.0025"}, {"run.macro", "step ", "step 400"}});
  expect_answers(b, {{"inflow centre-line velocity", exact0, 1e-13, true},
                     {"max deviation from inflow, x = 1", 0.0, 8e-7, false},
                     {"max deviation from inflow, x = 2", 0.0, 8e-7, false}});
  for (const char* at : {"max deviation from inflow, x = 1", "max deviation from inflow, x = 2"}) {
    if (a.count(at) == 0 || b.count(at) == 0) continue;  // reported missing above
    std::printf("  %s: reduced %.1f-fold by halving dt\n", at, a.at(at) / b.at(at));
    EXPECT_GT(a.at(at), 6.0 * b.at(at)) << at;
  }
}

}  // namespace trelk

// The boostconv command through the interpreter (its summary, option fallbacks, file names,
// the hundred-pass output cycle, its refusals), and the driver on flows: the lid-driven cavity,
// where it reaches plain stepping's steady state in fewer steps, and the cylinder wake, whose
// unstable symmetric steady state it reaches where plain stepping sheds vortices. The passes
// end at a limit that only the tests set.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cli_session.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "operators/op_fixture.hpp"
#include "stability/boostconv/boostconv.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using vec = std::vector<double>;

// The working folder for the lifetime of the object.
struct working_in {
  fs::path saved;
  explicit working_in(const fs::path& p) : saved(fs::current_path()) { fs::current_path(p); }
  ~working_in() { fs::current_path(saved); }
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

// The value text of the summary: a field of 22 characters.
std::string f22(const std::string& text) { return text + std::string(22 - text.size(), ' '); }

// A channel driven by a body force towards its steady Poiseuille flow, dt 0.25.
const std::string channel_cfg =
    "mesh_file m.msh\ngvar_n 4\ngvar_rkv 1\ngvar_dt 0.25\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
    "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\ngvar_forcing_fu 2\n";

}  // namespace

// One line of commands per case on the channel: the summary the options give (fallbacks and
// formulas included), the label of the norm lines, the table named by the prefix with a row
// per pass, and the restart and Tecplot files, written on passes 100, 200, ... only. A stopping
// criterion met by the steps does not stop the passes.
TEST(BoostConvCommand, SummaryOptionsFilesAndTheHundredPassCycle) {
  struct command_case {
    std::string before;  // commands after init
    std::string line;
    std::int64_t passes;
    std::string K, steps, discard, interval, prefix;
    bool weighted;
  };
  const std::string oldest = "     * Update will be via discarding the oldest Krylov vector.";
  const std::string smallest =
      "     * Update will be via discarding the Krylov vector with smallest least-squares coefficient.";
  const std::vector<command_case> cases = {
      {"", "boostconv", 1, "15", "10", oldest, "2.5", "boostconv_", false},
      {"", "boostconv -nk 0 -nsteps -5 -m 3 -q 0", 3, "15", "1", oldest, "0.25", "boostconv_", false},
      {"", "boostconv -NK 2*3 -Nsteps 2*10 -M 1 -q 2 -nx 5 junk -z", 2, "6", "20", smallest, "5", "boostconv_", true},
      {"", "boostconv -nsteps 0 -p", 1, "15", "1", oldest, "0.25", "boostconv_", false},
      {"", "boostconv -p early_ -nsteps 0 -nk 2", 99, "2", "1", oldest, "0.25", "early_", false},
      {"stopcrit 1e10\n", "boostconv -p run7_ -nsteps 2 -nk 2.5 -q 2", 200, "3", "2", oldest, "0.5", "run7_", true},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.line);
    scratch_dir dir("boostconv_cmd");
    working_in here(dir.path);
    reset_program_state();
    ASSERT_FALSE(run_setup(dir, channel_cfg, "m.msh", mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4})).stopped);
    boostconv_seam.pass_limit = c.passes;
    boostconv_seam.past_roundoff = true;  // the channel is steady to round-off by pass 80
    const std::vector<std::string> lines = run_session("init\n" + c.before + c.line + "\n").lines;
    const auto box = std::find(lines.begin(), lines.end(), "   /  BoostConv stabilisation algorithm  /");
    ASSERT_NE(box, lines.end());
    ASSERT_GT(lines.end() - box, 8);
    EXPECT_EQ(*(box - 1), "    .-" + std::string(33, '-') + "---.");
    const std::vector<std::string> summary(box + 2, box + 9);
    EXPECT_EQ(summary,
              (std::vector<std::string>{"     * Output filename prefix: \"" + c.prefix + "\"",
                                        "     * Number of time integration steps per BoostConv call = " + c.steps,
                                        "     * Number of Krylov vectors = " + c.K, c.discard,
                                        "     * Current time step = " + f22("0.25"),
                                        "     * Boostconv time interval = " + f22(c.interval),
                                        "     ||r_n||  = 0.00000000000000, ||xi_n|| = 0.00000000000000"}));
    if (c.line.back() == 'p') {
      EXPECT_EQ(*(box - 2), "     WARNING: option \"-p\" needs a value after it; the option is ignored.");
    }
    const std::size_t passes = static_cast<std::size_t>(c.passes);
    EXPECT_EQ(count_of(lines, "     ||r_n||  = "), passes);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(", ||M*xi_n|| = ") != std::string::npos; }),
              c.weighted ? c.passes - 1 : 0);

    // The table: its header and a row per pass, the time advanced by a block each pass.
    const std::vector<std::string> rows = split_lines(read_text(dir.path / (c.prefix + "residual.dat")));
    ASSERT_EQ(rows.size(), passes + 1);
    EXPECT_EQ(rows[0],
              "                        t                  resid_u                  resid_v                resid_vel");
    const double block = std::stod(c.steps) * 0.25;
    for (std::size_t k = 1; k <= passes; ++k) EXPECT_NEAR(std::stod(rows[k].substr(0, 25)), k * block, 1e-9) << k;

    // Restart and Tecplot files on every hundredth pass, after that pass's row.
    const std::vector<std::string> names = {c.prefix + "save.dat", c.prefix + "tecp.plt",
                                            c.prefix + "residuals_tecp.plt"};
    for (const std::string& n : names) EXPECT_EQ(fs::exists(dir.path / n), passes >= 100) << n;
    if (passes < 100) continue;
    EXPECT_EQ(read_text(dir.path / names[1]).substr(0, 8), "#!TDV102");
    EXPECT_EQ(read_text(dir.path / names[2]).substr(0, 8), "#!TDV102");
    std::size_t written_rows = 0, cycles = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("     Writing residual norms to ", 0) == 0) ++written_rows;
      if (lines[i] != "     -------------------------------") continue;
      ++cycles;
      EXPECT_EQ(written_rows, 100 * cycles);
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1], "     Saving restart file \"" + names[0] + "\"...");
      EXPECT_EQ(count_of(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()),
                         "     Saving Tecplot binary file \"" + names[1] + "\"..."),
                passes / 100 - cycles + 1);
    }
    EXPECT_EQ(cycles, passes / 100);
    EXPECT_EQ(count_of(lines, "     Saving Tecplot residuals binary file \"" + names[2] + "\"..."), passes / 100);
  }
}

// Before init the command names itself in the not-initialised line and does nothing else; a
// value that is no number refuses it too, and so do more Krylov vectors than the flow has
// values. None starts a pass nor writes a file.
TEST(BoostConvCommand, RefusalsChangeNothing) {
  scratch_dir dir("boostconv_refused");
  working_in here(dir.path);
  reset_program_state();
  ASSERT_FALSE(run_setup(dir, channel_cfg, "m.msh", mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4})).stopped);
  boostconv_seam.pass_limit = 1;
  std::vector<std::string> lines = run_session("boostconv -nk 3\n").lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "     Error: Solution not initialized (use \"INIT\"). \"BOOSTCONV\" not initiated...");
  EXPECT_EQ(count_of(lines, "     ||r_n||"), 0u);
  lines = run_session("init\nboostconv -nk nosuch -nsteps 2\n").lines;
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "   /  BoostConv stabilisation algorithm  /"), lines.end());
  EXPECT_EQ(count_of(lines, "     ||r_n||"), 0u);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("is not a valid value") != std::string::npos; }));
  EXPECT_TRUE(boostconv_state.first_call);
  EXPECT_EQ(stepping_state.t, 0.0);
  EXPECT_FALSE(fs::exists(dir.path / "boostconv_residual.dat"));
  // More Krylov vectors than the 2 x 63 values of u and v: refused with that bound, before any
  // pass (the Krylov vectors of -nk 30000 took 14 GB here).
  for (const char* K : {"127", "30000"}) {
    lines = run_session(std::string("boostconv -nk ") + K + " -p big_\n").lines;
    EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                          std::string("     Error: -nk ") + K +
                              " asks for more Krylov vectors than the 126 values of the flow's state vector, which "
                              "hold at most 126 independent ones. \"BOOSTCONV\" not initiated...") != lines.end())
        << K;
    EXPECT_EQ(count_of(lines, "     ||r_n||"), 0u);
    EXPECT_TRUE(boostconv_state.first_call);
    EXPECT_FALSE(fs::exists(dir.path / "big_residual.dat"));
  }
  // 126 vectors are taken.
  boostconv_seam.pass_limit = 1;
  lines = run_session("boostconv -nk 126 -p big_\n").lines;
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "     * Number of Krylov vectors = 126") != lines.end());
  EXPECT_EQ(boostconv_state.nkrylov, 126);
}

namespace {

// The numbers of a message line after each of the given texts, in their order.
std::vector<double> numbers_after(const std::string& line, const std::vector<std::string>& texts) {
  std::vector<double> x;
  for (const std::string& t : texts) {
    const std::size_t at = line.find(t);
    if (at == std::string::npos) return {};
    x.push_back(std::stod(line.substr(at + t.size())));
  }
  return x;
}

// ||x|| of level 0 of u and v, the state vector of an unweighted correction.
double flow_norm() {
  double s = 0.0;
  for (const vec* f : {&flow_fields.u[0], &flow_fields.v[0]})
    for (const double a : *f) s += a * a;
  return std::sqrt(s);
}

// What the floor case puts in place of the steps: the flow becomes 1 + 2^-42 z at every node,
// z of a fixed sequence of draws in [-1, 1], whatever it was: a residual at some thousand eps
// of the flow, whose smallest value in time stops falling.
std::uint64_t floor_draws = 1;
void rounding_floor_steps(std::int32_t, bool) {
  for (vec* f : {&flow_fields.u[0], &flow_fields.v[0]})
    for (double& a : *f) {
      floor_draws = floor_draws * 6364136223846793005ULL + 1442695040888963407ULL;
      a = 1.0 + std::ldexp(static_cast<double>(floor_draws >> 11) * 0x1p-52 - 1.0, -42);
    }
  stepping_state.t += 1.0;
}

}  // namespace

// The ways the passes end, each through the interpreter (as from a pipe) on the channel:
// steady to round-off, where the converged line gives ||r_n|| within 100 eps ||x_n||, the
// files of that flow are written and the next command runs; a second boostconv, which starts
// anew (its first pass has no residual, and the steady flow converges on its second); a
// residual at a floor between 100 and 10^4 eps ||x_n||, where the passes end in the same way
// 1000 passes after its smallest value; a lid that oscillates, sin(t), which has no steady
// state: 1000 passes after the smallest ||r_n||, well above the rounding, the line that
// BoostConv did not converge and the stop of the run, with status 1 (the flow has no body
// force here: with one BoostConv diverges); a block of steps the
// stepper refuses (a perturbation field with Coriolis forcing): its line, then the stop,
// before any row of the table; a restart file that cannot be written on pass 100 (a folder of
// its name): the stop after that pass's row, the folder left as it was.
TEST(BoostConvCommand, HowThePassesEnd) {
  enum class end { converged, again, floor, stall, refused, unwritable };
  struct end_case {
    end kind;
    std::string cfg_extra, before, line, prefix;
    int status;  // 0: the run went on to the end of its commands
    std::vector<std::string> says;
  };
  constexpr double eps = std::numeric_limits<double>::epsilon();
  const std::string stopped = "     BOOSTCONV stopped before its end; no result was written.";
  const std::string converged = "     BoostConv converged at pass ";
  const std::string stalled = "||r_n|| has not fallen below its smallest value in 1000 passes; the smallest ||r_n|| "
                              "reached was ";
  const std::string lid = "btag 3 vel 1 'sin(t)' 0";
  const std::vector<end_case> cases = {
      {end::converged, "", "", "boostconv -p conv_", "conv_", 0, {converged}},
      {end::again, "", "", "boostconv -p first_\nboostconv -p conv_ -nk 3", "conv_", 0, {converged}},
      {end::floor, "", "", "boostconv -p floor_", "floor_", 0,
       {"     BoostConv converged to the rounding floor of the flow: " + stalled}},
      {end::stall, lid, "", "boostconv -nsteps 1 -p stall_", "stall_", 1,
       {"     BoostConv did not converge: " + stalled, stopped}},
      {end::refused, "", "pert 0\ncoriolis -o 1\n", "boostconv -nsteps 1 -p refused_", "refused_", 1,
       {"     Error! The linearised steps have no Coriolis force: perturbation field 1 of a run with Coriolis forcing "
        "cannot be stepped. No time integration performed...",
        stopped}},
      {end::unwritable, "", "", "boostconv -p unwritable_", "unwritable_", 1,
       {"     Saving restart file \"unwritable_save.dat\"...", stopped}},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.line);
    scratch_dir dir("boostconv_ends");
    working_in here(dir.path);
    reset_program_state();
    std::string cfg = channel_cfg;
    if (!c.cfg_extra.empty()) {
      cfg = with_line(cfg, "btag 3 ", c.cfg_extra);
      cfg = with_line(cfg, "gvar_forcing_fu ", "( the lid alone drives the flow )");
    }
    ASSERT_FALSE(run_setup(dir, cfg, "m.msh", mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4})).stopped);
    const std::string& prefix = c.prefix;
    fs::create_directories(dir.path / "unwritable_save.dat" / "kept");
    boostconv_seam = {};
    if (c.kind == end::unwritable) boostconv_seam.past_roundoff = true;
    if (c.kind == end::floor) {
      floor_draws = 1;
      boostconv_seam.stepper = rounding_floor_steps;
      boostconv_seam.pass_limit = 30000;  // a safety net only
    }
    const session_result r = run_session(c.before + "init\n" + c.line + "\nstep 1\n");
    EXPECT_EQ(r.status, c.status) << [&] {
      std::string t;
      for (std::size_t i = r.lines.size() > 30 ? r.lines.size() - 30 : 0; i < r.lines.size(); ++i)
        t += r.lines[i] + "\n";
      return t;
    }();
    for (const std::string& line : c.says) EXPECT_EQ(count_of(r.lines, line), c.kind == end::again ? 2u : 1u) << line;
    // The last of the lines that name the end.
    const auto last = std::find_if(r.lines.rbegin(), r.lines.rend(),
                                   [&](const std::string& l) { return l.rfind(c.says[0], 0) == 0; });
    const auto said = last == r.lines.rend() ? r.lines.end() : std::prev(last.base());
    // The commands after it run when it ended as converged, and only then.
    EXPECT_EQ(count_of(r.lines, "   Enter command: >  step 1"), c.status == 0 ? 1u : 0u);
    EXPECT_TRUE(fs::is_directory(dir.path / "unwritable_save.dat" / "kept"));
    const fs::path table = dir.path / (prefix + "residual.dat");
    if (c.kind == end::refused) {
      EXPECT_FALSE(fs::exists(table));
      continue;
    }
    const std::vector<std::string> rows = split_lines(read_text(table));
    if (c.kind == end::unwritable) {
      EXPECT_EQ(rows.size(), 101u);
      continue;
    }
    ASSERT_NE(said, r.lines.end());
    std::printf("     %s\n", said->c_str());
    const std::size_t passes = rows.size() - 1;  // a row per pass
    if (c.kind == end::converged || c.kind == end::again) {
      // ||r_n|| within 100 eps ||x_n||, ||x_n|| the flow's (steady: the block moved it by no more).
      const std::vector<double> x = numbers_after(*said, {converged, "||r_n|| = ", "(100 eps ||x_n|| = "});
      ASSERT_EQ(x.size(), 3u) << *said;
      EXPECT_EQ(static_cast<std::size_t>(x[0]), passes);
      EXPECT_LE(x[1], x[2]);
      EXPECT_NEAR(x[2] / (100.0 * eps), flow_norm(), 1e-9 * flow_norm());
      if (c.kind == end::again) {
        // The second command: its summary with K = 3, no residual on its first pass, and the
        // steady flow converged on its second.
        const auto box = std::find(r.lines.rbegin(), r.lines.rend(), "   /  BoostConv stabilisation algorithm  /");
        ASSERT_NE(box, r.lines.rend());
        const auto from = box.base();
        EXPECT_EQ(*(from + 3), "     * Number of Krylov vectors = 3");
        EXPECT_EQ(*std::find_if(from, r.lines.end(), [](const std::string& l) { return l.rfind("     ||r_n||", 0) == 0; }),
                  "     ||r_n||  = 0.00000000000000, ||xi_n|| = 0.00000000000000");
        EXPECT_EQ(x[0], 2.0);
        EXPECT_EQ(boostconv_state.nkrylov, 3);
      }
      for (const char* f : {"save.dat", "tecp.plt", "residuals_tecp.plt"})
        EXPECT_TRUE(fs::exists(dir.path / (prefix + f))) << f;
      continue;
    }
    // The floor and the stall: 1000 passes after the smallest ||r_n||, whose share of ||x_n||
    // tells them apart.
    const std::vector<double> x = numbers_after(*said, {stalled, "(pass ", "10000 eps ||x_n|| = "});
    ASSERT_EQ(x.size(), 3u) << *said;
    EXPECT_EQ(passes, static_cast<std::size_t>(x[1]) + 1000);
    if (c.kind == end::floor) {
      EXPECT_LE(x[0], x[2]);
      EXPECT_GT(x[0], 100.0 * x[2] / 1e4);  // above the round-off of an immediate end
      EXPECT_NEAR(x[2] / (1e4 * eps), std::sqrt(2.0 * static_cast<double>(flow_fields.u[0].size())), 1e-6);
      for (const char* f : {"save.dat", "tecp.plt", "residuals_tecp.plt"})
        EXPECT_TRUE(fs::exists(dir.path / (prefix + f))) << f;
    } else {
      EXPECT_GT(x[0], 1e3 * x[2]);  // an oscillation of the flow, far above its rounding
    }
  }
}

// The heated cavity at Ra = 1e3, Pr = 0.71 (8 x 8 elements, N = 9), through the executable
// from a pipe: BoostConv reaches the steady flow to
// round-off within some tens of passes (it went on to pass 3024 when only a stall could end
// it), says so with ||r_n|| within 100 eps ||x_n||, and returns, so that the flux after it runs.
// The mean Nusselt number of the hot wall is de Vahl Davis's (Int. J. Numer. Meth. Fluids 3
// (1983) 249-264) 1.118, given to 0.1 %; the cold wall takes what the hot one gives, and the
// insulated walls nothing but the error of their weak Neumann condition (4.7e-8 at N = 9,
// 1.2e-6 at N = 7).
TEST(BoostConvFlows, HeatedCavityConvergesAndTheCommandsAfterItRun) {
  scratch_dir dir("boostconv_heated");
  dir.write("m.msh", mesh_rect(8, 8, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
  // Lengths in the cavity's width, velocities in kappa / width: 1/nu = 1/Pr, buoyancy Ra Pr.
  dir.write("trelk.cfg", std::string("mesh_file m.msh\ngvar_n 9") +
                             "\ngvar_rkv 1.408450704225352\ngvar_dt 0.01\ngvar_scalar_diff 1\n"
                             "btag 1 vel 1 0 0\nbtag 2 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 4 vel 1 0 0\n"
                             "btag 4 s 1 1\nbtag 2 s 1 0\nbtag 1 s 2 0\nbtag 3 s 2 0\n");
  const run_result r = run_trelk(dir.path, "buoyancy -g 0 -1 -a 710\ninit\nboostconv -p bc_\nflux\n",
                                 {.timeout_seconds = 600});
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  EXPECT_FALSE(has_sanitizer_report(r.output));
  const std::vector<std::string> lines = split_lines(r.output);
  const std::string converged = "     BoostConv converged at pass ";
  const auto said = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(converged, 0) == 0; });
  ASSERT_NE(said, lines.end());
  std::printf("     %s\n", said->c_str());
  const std::vector<double> x = numbers_after(*said, {converged, "||r_n|| = ", "(100 eps ||x_n|| = "});
  ASSERT_EQ(x.size(), 3u);
  EXPECT_LE(x[0], 100.0);
  EXPECT_LE(x[1], x[2]);
  EXPECT_EQ(split_lines(dir.read("bc_residual.dat")).size(), static_cast<std::size_t>(x[0]) + 1);
  EXPECT_TRUE(fs::exists(dir.path / "bc_save.dat"));

  const std::vector<std::string> rows = split_lines(dir.read("flux_scalar.dat"));
  ASSERT_EQ(rows.size(), 2u) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
  std::istringstream row(rows[1]);
  double t = 0.0;
  std::array<double, 4> flux{};
  row >> t >> flux[0] >> flux[1] >> flux[2] >> flux[3];
  ASSERT_TRUE(row);
  std::printf("     Nusselt number: hot wall %.7f, cold wall %.7f; insulated walls %.1e, %.1e\n", flux[3], -flux[1],
              flux[0], flux[2]);
  EXPECT_NEAR(flux[3], 1.118, 0.002);
  EXPECT_NEAR(flux[1], -flux[3], 1e-9);
  EXPECT_LT(std::fabs(flux[0]), 2e-7);
  EXPECT_LT(std::fabs(flux[2]), 2e-7);
}

// The lid that oscillates, sin(t), through the executable: from a pipe the stall ends the run
// with status 1 before the command after it; at a terminal the prompt returns and that command
// runs.
TEST(BoostConvFlows, AStallEndsAPipedRunAndReturnsToThePrompt) {
  scratch_dir dir("boostconv_stall");
  dir.write("m.msh", mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4}));
  std::string cfg = with_line(channel_cfg, "btag 3 ", "btag 3 vel 1 'sin(t)' 0");
  dir.write("trelk.cfg", with_line(cfg, "gvar_forcing_fu ", "( the lid alone drives the flow )"));
  const std::vector<std::string> commands = {"init", "boostconv -nsteps 1", "l2", "exit"};
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "at a terminal" : "from a pipe");
    fs::remove(dir.path / "l2_norm.dat");
    std::string piped;
    for (const std::string& c : commands) piped += c + "\n";
    const run_result r = terminal ? run_trelk_at_terminal(dir.path, commands, 300)
                                  : run_trelk(dir.path, piped, {.timeout_seconds = 300});
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(has_sanitizer_report(r.output));
    EXPECT_EQ(r.status, terminal ? 0 : 1) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_NE(r.output.find("     BoostConv did not converge: ||r_n|| has not fallen below its smallest value in 1000 "
                            "passes; the smallest ||r_n|| reached was "),
              std::string::npos);
    EXPECT_NE(r.output.find("     BOOSTCONV stopped before its end; no result was written.\n"), std::string::npos);
    EXPECT_EQ(fs::exists(dir.path / "l2_norm.dat"), terminal);
  }
}

namespace {

// What the flow tests put in place of the stepping: the steps of the step loop, counted, and
// the passes ended at the first residual below `target` (the change of u, v over one step).
struct counted_run {
  double target = 0.0;
  std::int64_t steps = 0, passes = 0;
  vec residuals;  // after each pass
  vec r_norms;    // ||r_n|| of the correction of each pass (0 on the first)
};
counted_run counted;

void counted_steps(std::int32_t nsteps, bool forward) {
  EXECUTE_TIMESTEPPING(nsteps, forward);
  counted.steps += nsteps;
  counted.passes += 1;
  counted.residuals.push_back(COMPUTE_RESIDUAL_NORMS(0)->vel);
  counted.r_norms.push_back(boostconv_state.resid_norm);
  if (counted.residuals.back() < counted.target) boostconv_seam.pass_limit = counted.passes;
}

// The most passes a run went without a new smallest ||r_n|| (from the second pass on): a
// converging run must stay well inside the stall bound of the driver.
std::int64_t longest_without_new_smallest(const vec& r) {
  std::int64_t longest = 0, since = 0;
  double best = HUGE_VAL;
  for (std::size_t k = 1; k < r.size(); ++k) {
    if (r[k] < best) {
      best = r[k];
      since = 0;
    } else {
      longest = std::max(longest, ++since);
    }
  }
  return longest;
}

// BoostConv from the flow as it stands until the residual falls below target, or max_passes.
void boostconv_until(double target, std::int64_t max_passes, std::int32_t K, std::int32_t nsteps, const fs::path& dir) {
  boostconv_state = boostconv_state_t{};
  counted = counted_run{};
  counted.target = target;
  boostconv_seam = {max_passes, counted_steps};
  stdout_capture cap;
  DRIVER_BOOSTCONV(K, nsteps, 2, 1, (dir / "bc_").string());
}

// Plain stepping in blocks until the residual falls below target or max_steps are taken; the
// residual after each block.
vec plain_until(double target, std::int64_t max_steps, std::int32_t block, std::int64_t& steps) {
  vec out;
  stdout_capture cap;
  for (steps = 0; steps < max_steps;) {
    stepping_state.keep_stepping = true;
    EXECUTE_TIMESTEPPING(block, true);
    steps += block;
    out.push_back(COMPUTE_RESIDUAL_NORMS(0)->vel);
    if (out.back() < target) break;
  }
  return out;
}

// Start-up on a case's configuration and mesh file, then init, in dir.
void start_case(const scratch_dir& dir, const std::string& cfg, const std::string& mesh_name, const std::string& mesh) {
  reset_program_state();
  ASSERT_FALSE(run_setup(dir, cfg, mesh_name, mesh).stopped);
  working_in here(dir.path);
  const prepared_run r = reinit();
  ASSERT_FALSE(r.stopped) << r.output;
}

// Each global node of a numbering by its coordinates, rounded to 1e-7.
using node_places = std::map<std::pair<long long, long long>, std::size_t>;
node_places nodes_by_place(const var_map& vm) {
  node_places at;
  for (std::size_t g = 0; g < uz(vm.Nglobal); ++g) {
    const std::size_t el = uz(vm.gmap_inv[g] - 1);
    at[{std::llround(geometry.node_x[el] * 1e7), std::llround(geometry.node_y[el] * 1e7)}] = g;
  }
  return at;
}

}  // namespace

// Lid-driven cavities: the example at Re = 100 (its mesh at N = 7, N = 6 under the
// sanitizers) and a cube of 2 x 2 x 2 hexahedra at Re = 10, N = 4, whose state vector holds w.
// Plain stepping and BoostConv (its defaults), each run until a step changes the velocity by
// less than 1e-12, reach the same steady state, BoostConv in fewer steps.
TEST(BoostConvFlows, CavitySteadyStateInFewerSteps) {
  struct cavity_case {
    std::string name, cfg, mesh_name, mesh;
  };
  const fs::path example = fs::path(TRELK_SOURCE_DIR) / "examples" / "cavity";
  const std::vector<cavity_case> cases = {
      {"square, Re = 100",
       with_line(read_text(example / "trelk.cfg"), "gvar_n ", sanitized_build ? "gvar_n 6" : "gvar_n 7"), "cavity.msh",
       read_text(example / "cavity.msh")},
      {"cube, Re = 10",
       "mesh_file m.msh\ngvar_n 4\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\n"
       "btag 3 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\nbtag 5 vel 1 0 0 0\nbtag 6 vel 1 1 0 0\n",
       "m.msh", mesh_box(2, 2, 2, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6})}};
  for (const cavity_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir("boostconv_cavity");
    start_case(dir, c.cfg, c.mesh_name, c.mesh);
    std::int64_t plain_steps = 0;
    const vec plain = plain_until(1e-12, 40000, 50, plain_steps);
    ASSERT_LT(plain.back(), 1e-12);
    const flow_fields_t steady = flow_fields;

    {
      working_in here(dir.path);
      ASSERT_FALSE(reinit().stopped);
    }
    boostconv_until(1e-12, 4000, 15, 10, dir.path);
    ASSERT_LT(counted.residuals.back(), 1e-12);
    const bool w = mesh_data.Ndimension == 3;
    const double du = max_abs_diff(flow_fields.u[0], steady.u[0]), dv = max_abs_diff(flow_fields.v[0], steady.v[0]);
    const double dw = w ? max_abs_diff(flow_fields.w[0], steady.w[0]) : 0.0;
    const std::int64_t gap = longest_without_new_smallest(counted.r_norms);
    std::printf(
        "     %s: plain stepping %lld steps, BoostConv %lld steps; max |du| %.2e, |dv| %.2e, |dw| %.2e; at most "
        "%lld passes without a smaller ||r_n||\n",
        c.name.c_str(), static_cast<long long>(plain_steps), static_cast<long long>(counted.steps), du, dv, dw,
        static_cast<long long>(gap));
    EXPECT_LT(gap, BOOSTCONV_STALL_PASSES / 10);
    EXPECT_LT(std::max({du, dv, dw}), 1e-8);
    EXPECT_LT(counted.steps, plain_steps);
    const var_numbering_t& vn = var_numbering;
    EXPECT_EQ(boostconv_state.vec_len, std::int64_t{vn.u.Nglobal} + vn.v.Nglobal + (w ? vn.w.Nglobal : 0));
  }
}

namespace {

// The upper half (y >= 0) of a quadrilateral mesh file symmetric about y = 0, its vertices
// numbered again; the sides on y = 0 get the id centre_id.
std::string upper_half(const std::string& mesh, int centre_id) {
  std::istringstream in(mesh);
  std::size_t nv = 0, ne = 0;
  in >> nv;
  std::vector<std::pair<std::string, std::string>> text(nv + 1);
  vec y(nv + 1);
  for (std::size_t k = 0; k < nv; ++k) {
    std::string xs, ys;
    std::size_t n = 0;
    in >> xs >> ys >> n;
    text.at(n) = {xs, ys};
    y.at(n) = std::stod(ys);
  }
  in >> ne;
  std::vector<std::array<long long, 10>> kept;
  for (std::size_t k = 0; k < ne; ++k) {
    std::array<long long, 10> e{};
    for (long long& a : e) in >> a;
    bool upper = true;
    for (int c = 1; c <= 4; ++c) upper = upper && y[uz(e[uz(c)])] > -1e-12;
    if (upper) kept.push_back(e);
  }
  std::vector<std::size_t> renumber(nv + 1, 0);
  std::size_t used = 0;
  for (const auto& e : kept)
    for (int c = 1; c <= 4; ++c)
      if (renumber[uz(e[uz(c)])] == 0) renumber[uz(e[uz(c)])] = ++used;
  std::vector<std::size_t> order(used + 1);
  for (std::size_t n = 1; n <= nv; ++n)
    if (renumber[n] != 0) order[renumber[n]] = n;
  std::ostringstream out;
  out << used << "\n";
  for (std::size_t k = 1; k <= used; ++k)
    out << text[order[k]].first << " " << text[order[k]].second << " " << k << "\n";
  out << kept.size() << "\n";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    auto e = kept[k];
    for (int s = 0; s < 4; ++s) {
      const long long a = e[uz(1 + s)], b = e[uz(1 + (s + 1) % 4)];
      if (std::fabs(y[uz(a)]) < 1e-12 && std::fabs(y[uz(b)]) < 1e-12) e[uz(5 + s)] = centre_id;
    }
    out << k + 1;
    for (int c = 1; c <= 4; ++c) out << " " << renumber[uz(e[uz(c)])];
    for (int c = 5; c <= 9; ++c) out << " " << e[uz(c)];
    out << "\n";
  }
  return out.str();
}

struct wake_case {
  std::string mesh;  // the mesh file's text
  std::string N, rkv;
  std::int32_t K, nsteps;
  std::int64_t plain_steps, max_passes, half_steps;
  double half_bound;  // the largest difference allowed from the half-mesh flow
  double target = 1e-11, half_target = 3e-11;  // residuals at which BoostConv and the half mesh stop
};

// The cylinder wake on the example's configuration: plain stepping sheds, BoostConv reaches the
// steady symmetric flow, which plain stepping on the upper half of the mesh, with a slip
// centre line, reaches as well. The two are steady states of two discrete problems: on the
// half mesh the centre line is a boundary of the split step, whose steady state carries there
// a splitting error of first order in dt (on the coarse wake, dt 0.005 -> 0.0025 takes the gap
// from 2.3e-5 to 1.4e-5, while N = 5, 6, 7 leave it at 2.3e-5 to 3.6e-5), so the bound
// follows dt, not the convergence of BoostConv.
void wake(const wake_case& c) {
  scratch_dir dir("boostconv_wake");
  const fs::path example = fs::path(TRELK_SOURCE_DIR) / "examples" / "cylinder-re100";
  std::string cfg = read_text(example / "trelk.cfg");
  cfg = with_line(cfg, "gvar_n ", "gvar_n " + c.N);
  cfg = with_line(cfg, "gvar_rkv ", "gvar_rkv " + c.rkv);
  start_case(dir, cfg, "cylinder.msh", c.mesh);

  // Plain stepping: the residual grows into shedding and stays at its level.
  std::int64_t steps = 0;
  const vec plain = plain_until(0.0, c.plain_steps, 100, steps);
  const auto last = plain.begin() + static_cast<std::ptrdiff_t>(plain.size() * 3 / 4);
  const double lo = *std::min_element(last, plain.end()), hi = *std::max_element(last, plain.end());
  std::printf("     plain stepping, last quarter of %lld steps: residual %.3e to %.3e\n", static_cast<long long>(steps),
              lo, hi);
  EXPECT_GT(lo, 1e-3);
  EXPECT_LT(hi, 1.2 * lo);

  // BoostConv from the same start.
  {
    working_in here(dir.path);
    ASSERT_FALSE(reinit().stopped);
  }
  boostconv_until(c.target, c.max_passes, c.K, c.nsteps, dir.path);
  const vec& r = counted.residuals;
  const std::int64_t stall = longest_without_new_smallest(counted.r_norms);
  std::printf(
      "     BoostConv -nk %d -nsteps %d: residual %.3e after %lld passes (%lld steps), at most %lld passes "
      "without a smaller ||r_n||\n",
      c.K, c.nsteps, r.back(), static_cast<long long>(counted.passes), static_cast<long long>(counted.steps),
      static_cast<long long>(stall));
  EXPECT_LT(stall, BOOSTCONV_STALL_PASSES / 2);
  ASSERT_LT(r.back(), 100.0 * c.target);
  EXPECT_LT(r.back(), 1e-6 * lo);
  // A geometric fall: the largest residual of each thousand passes below that of the thousand
  // before by a factor.
  double previous = 0.0;
  for (std::size_t k = 0; k + 1000 <= r.size(); k += 1000) {
    const double top = *std::max_element(r.begin() + static_cast<std::ptrdiff_t>(k),
                                         r.begin() + static_cast<std::ptrdiff_t>(k + 1000));
    if (k > 0) {
      EXPECT_LT(top, previous / 1.2) << "passes " << k << " on";
    }
    previous = top;
  }

  // Mirror symmetry: u even and v odd in y; no lift. u and v are numbered apart (their
  // Dirichlet nodes differ).
  const auto u_place = nodes_by_place(var_numbering.u), v_place = nodes_by_place(var_numbering.v);
  const auto mirror_gap = [](const node_places& place, const vec& f, double parity) {
    double gap = 0.0;
    for (const auto& [xy, g] : place) {
      const auto m = place.find({xy.first, -xy.second});
      if (m == place.end()) return HUGE_VAL;
      gap = std::max(gap, std::fabs(f[g] - parity * f[m->second]));
    }
    return gap;
  };
  const double asym_u = mirror_gap(u_place, flow_fields.u[0], 1.0),
               asym_v = mirror_gap(v_place, flow_fields.v[0], -1.0);
  const boundary_forces F = COMPUTE_FORCES(5);
  const double lift = 2.0 * (F.Fp[1] + F.Fvisc[1]), drag = 2.0 * (F.Fp[0] + F.Fvisc[0]);
  std::printf("     symmetry: |u(x,y) - u(x,-y)| %.2e, |v(x,y) + v(x,-y)| %.2e; C_L %.2e, C_D %.6f\n", asym_u, asym_v,
              lift, drag);
  // The asymmetry left is that of a residual at the target: 150 to 190 times it in the wakes.
  EXPECT_LT(asym_u, 1e3 * c.target);
  EXPECT_LT(asym_v, 1e3 * c.target);
  EXPECT_LT(std::fabs(lift), 1e5 * c.target);
  const vec u = flow_fields.u[0], v = flow_fields.v[0];

  // The upper half with a slip centre line (v = 0, du/dy = 0) from the free stream.
  std::string half_cfg = with_line(cfg, "gvar_init_field", "gvar_init_field 1 0");
  half_cfg += "btag 6 u 2 0\nbtag 6 v 1 0\n";
  scratch_dir half_dir("boostconv_wake_half");
  start_case(half_dir, half_cfg, "cylinder.msh", upper_half(c.mesh, 6));
  std::int64_t half_steps = 0;
  const vec half = plain_until(c.half_target, c.half_steps, 100, half_steps);
  ASSERT_LT(half.back(), c.half_target);
  const auto gap = [](const node_places& full, const var_map& vm, const vec& f_full, const vec& f_half) {
    double d = 0.0;
    for (const auto& [xy, g] : nodes_by_place(vm)) {
      const auto m = full.find(xy);
      if (m == full.end()) return HUGE_VAL;
      d = std::max(d, std::fabs(f_half[g] - f_full[m->second]));
    }
    return d;
  };
  const double du = gap(u_place, var_numbering.u, u, flow_fields.u[0]);
  const double dv = gap(v_place, var_numbering.v, v, flow_fields.v[0]);
  std::printf("     half mesh, plain stepping %lld steps: max |du| %.2e, |dv| %.2e\n",
              static_cast<long long>(half_steps), du, dv);
  EXPECT_LT(du, c.half_bound);
  EXPECT_LT(dv, c.half_bound);
}

}  // namespace

// The coarse wake: make_mesh.py 2 of the cylinder example (cylinder_m2.msh beside this file),
// N = 5, Re = 60. Some minutes of stepping: it runs in the optimised build only.
TEST(BoostConvFlows, CoarseCylinderWakeSteadyAndSymmetric) {
  if (sanitized_build) GTEST_SKIP() << "minutes of time stepping: run in the optimised build";
  const std::string mesh = read_text(fs::path(TRELK_SOURCE_DIR) / "tests" / "stability" / "cylinder_m2.msh");
  wake({mesh, "5", "60", 15, 10, 20000, 4000, 80000, 5e-5});
}

// The coarse wake at the example's Re = 100, N = 4, BoostConv and the half mesh to a residual of
// 1e-9 (2960 passes; 64100 steps on the half mesh), in under a minute and a half. The half-mesh
// gap measured 8.3e-5 (the same at 1e-10; 3.7e-5 at N = 5, in 3.5 minutes of stepping).
TEST(BoostConvFlows, CoarseCylinderWakeRe100SteadyAndSymmetric) {
  if (sanitized_build) GTEST_SKIP() << "minutes of time stepping: run in the optimised build";
  const std::string mesh = read_text(fs::path(TRELK_SOURCE_DIR) / "tests" / "stability" / "cylinder_m2.msh");
  wake({mesh, "4", "100", 15, 10, 12000, 4000, 80000, 1.5e-4, 1e-9, 1e-9});
}

// The example's wake at Re = 100 (N = 7, 512 elements): set TRELK_LONG_TESTS to run it. The
// half-mesh gap measured 3.0e-6 at dt 0.005.
TEST(BoostConvFlows, CylinderWakeRe100SteadyAndSymmetric) {
  if (std::getenv("TRELK_LONG_TESTS") == nullptr) GTEST_SKIP() << "20 minutes or more: set TRELK_LONG_TESTS";
  const fs::path example = fs::path(TRELK_SOURCE_DIR) / "examples" / "cylinder-re100";
  wake({read_text(example / "cylinder.msh"), "7", "100", 15, 10, 40000, 20000, 400000, 5e-6});
}

}  // namespace trelk::test

// The svd command with a stand-in for the optimal-growth computation: its settings from the
// option scan (-times, -fields, -save, -tecp and a -t without its second letter), the box of
// its driver, the interval it records, and the hand-over of the converged Arnoldi basis; the
// refusal of an energy that is zero for the run's fields.
#include <gtest/gtest.h>

#include <sstream>

#include "command/commands.hpp"
#include "stability/arnoldi_fixture.hpp"
#include "stability/growth/optimal_growth.hpp"
#include "stability/stability_analyses.hpp"
#include "state/stepping_state.hpp"
#include "support/command_tokens.hpp"

namespace trelk::test {

TEST(SvdCommand, SettingsAndTheHandOver) {
  scratch_dir dir("svd_command");
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
  stepping_state.solution_initialized = true;
  static std::int32_t got_n = 0, got_nconv = 0;
  static svd_settings_t seen;
  COMPUTE_SVD = [](std::int32_t, std::int32_t nconv, std::int32_t n, const std::string&, std::span<const cplx>,
                   std::span<const cplx>) {
    got_n = n;
    got_nconv = nconv;
    seen = svd_settings;
  };
  const std::string prefix = (dir.path / "S_").string();
  std::vector<std::string> tokens;
  std::istringstream in("svd -times -10 1 50 -fields u v -save -t 3 -tecp -d -m -nev 2 -ncv 12 -Nsteps 5 -prefix " +
                        prefix);
  for (std::string t; in >> t;) tokens.push_back(t);
  const solver_result r = captured_run([&] { DO_SVD(line_of(tokens)); });
  COMPUTE_SVD = OPTIMAL_GROWTH_OF_FIELD;
  ASSERT_TRUE(r.stopped) << r.output;
  EXPECT_EQ(r.status, TRELK_EXIT_REGULAR);
  EXPECT_TRUE(seen.isSVD);
  EXPECT_EQ(seen.svd_Ntau, 10);
  EXPECT_FALSE(seen.svd_tau_linear);
  EXPECT_EQ(seen.svd_tau_start, 1.0);
  EXPECT_EQ(seen.svd_tau_end, 50.0);
  EXPECT_TRUE(seen.svd_norm_u && seen.svd_norm_v);
  EXPECT_FALSE(seen.svd_norm_w || seen.svd_norm_s);
  EXPECT_TRUE(seen.svd_save && seen.svd_tecp);
  EXPECT_FALSE(seen.svd_vizmat);
  EXPECT_DOUBLE_EQ(seen.svd_T, 0.05);  // 5 steps of 0.01
  EXPECT_EQ(got_n, static_cast<std::int32_t>(arnoldi_layout(1).n));
  EXPECT_GE(got_nconv, 2);
  for (const char* line : {"SVD transient growth solver", "     * Output filename prefix: \"", "     * Number of steps = 5\n",
                           "     * Linear operator time interval = ", "     * Number of leading eigenvalues sought = 2\n",
                           "     * Maximum number of Arnoldi basis vectors = 12\n",
                           "     * Convergence tolerance = 1e-7\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line;
  EXPECT_EQ(r.output.find("     * Using "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(prefix + "field0001_eigenvalues.dat"));
}

// An energy of components the run's perturbation fields do not carry would measure nothing:
// the whole Arnoldi phase ran, then the Cholesky factorisation of the zero Gram matrix ended
// the run as an internal error. Such a choice is refused before anything is integrated, with
// the line naming the chosen components and those the first field without weight carries;
// the settings stay as they were. A two-dimensional field at zero wavenumber carries u and v,
// with swirl w too; at a nonzero wavenumber w; s with a scalar.
TEST(SvdCommand, EnergyWithoutWeightIsRefused) {
  const std::string tail = ". SVD solver not initiated...";
  struct energy_case {
    std::vector<double> m;
    bool wvel, scalar;
    std::vector<std::string> fields;
    std::string line;  // the refusal, or empty
  };
  const energy_case cases[] = {
      {{0.0},
       false,
       false,
       {"w"},
       "     Error: the energy of \"-fields w\" is zero in this run: perturbation field 1 carries u v only" + tail},
      {{0.0},
       false,
       true,
       {"w"},
       "     Error: the energy of \"-fields w\" is zero in this run: perturbation field 1 carries u v s only" + tail},
      {{0.0, 1.0},
       false,
       false,
       {"w"},
       "     Error: the energy of \"-fields w\" is zero in this run: perturbation field 1 carries u v only" + tail},
      {{0.0}, false, false, {"u", "w"}, ""},
      {{0.0}, false, false, {"v"}, ""},
      {{0.0}, true, false, {"w"}, ""},
      {{1.0}, false, false, {"w"}, ""},
      {{0.0}, false, true, {"s"}, ""},
      {{0.0}, false, false, {"u", "v", "w", "s"}, ""},
  };
  for (const energy_case& c : cases) {
    std::string text = "svd -fields";
    for (const std::string& f : c.fields) text += " " + f;
    SCOPED_TRACE(text + (c.wvel ? ", swirl" : "") + (c.scalar ? ", scalar" : "") + ", fields " +
                 std::to_string(c.m.size()));
    scratch_dir dir("svd_energy");
    ASSERT_FALSE(prepare_arnoldi_mock(dir, c.m, c.wvel, c.scalar).stopped);
    stepping_state.solution_initialized = true;
    svd_settings_t s;
    s.svd_norm_u = s.svd_norm_v = s.svd_norm_w = s.svd_norm_s = false;
    for (const std::string& f : c.fields) {
      s.svd_norm_u = s.svd_norm_u || f == "u";
      s.svd_norm_v = s.svd_norm_v || f == "v";
      s.svd_norm_w = s.svd_norm_w || f == "w";
      s.svd_norm_s = s.svd_norm_s || f == "s";
    }
    EXPECT_EQ(GROWTH_ENERGY_REFUSAL(s), c.line);
    if (c.line.empty()) continue;
    // The command: the line, nothing integrated, the settings untouched.
    const svd_settings_t before = svd_settings;
    std::vector<std::string> tokens;
    std::istringstream in(text + " -Nsteps 5 -prefix " + (dir.path / "S_").string());
    for (std::string t; in >> t;) tokens.push_back(t);
    const double t0 = stepping_state.t;
    const solver_result r = captured_run([&] { DO_SVD(line_of(tokens)); });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.output, c.line + "\n");
    EXPECT_EQ(stepping_state.t, t0);
    EXPECT_EQ(svd_settings.isSVD, before.isSVD);
    EXPECT_EQ(svd_settings.svd_norm_w, before.svd_norm_w);
    EXPECT_EQ(svd_settings.svd_norm_u, before.svd_norm_u);
  }
}

}  // namespace trelk::test

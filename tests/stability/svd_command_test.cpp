// The svd command with a stand-in for the optimal-growth computation: its settings from the
// option scan (-times, -fields, -save, -tecp and a -t without its second letter), the box of
// its driver, the interval it records, and the hand-over of the converged Arnoldi basis.
#include <gtest/gtest.h>

#include <sstream>

#include "command/commands.hpp"
#include "stability/optimal_growth.hpp"
#include "stability/arnoldi_fixture.hpp"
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

}  // namespace trelk::test

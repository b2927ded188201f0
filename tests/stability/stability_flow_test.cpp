// The lsa and tg analyses on flows, started by their commands and run by their drivers to the
// end of the run: every solver gives the exact multipliers of Stokes modes in a channel at
// rest, lsa -adjoint the same ones, tg the energy growth exp(-nu pi^2 T / 2) of the channel at
// rest and the optimal growth of streaks in plane Poiseuille flow.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "command/commands.hpp"
#include "stability/arnoldi_fixture.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/command_tokens.hpp"

namespace trelk::test {

namespace {

// Decay rate of cos(pi y / 2) between walls 2 apart, nu = 1 (scripts/stokes_eigenvalues.py).
constexpr double PI2_4 = 2.4674011002723396547;

// The command line run by its handler in this process, on the prepared run, until the
// analysis ends the run.
solver_result run_analysis(void (*handler)(const command_line_t&), const std::string& line) {
  stepping_state.solution_initialized = true;
  std::vector<std::string> tokens;
  std::istringstream in(line);
  for (std::string t; in >> t;) tokens.push_back(t);
  return captured_run([&] { handler(line_of(tokens)); });
}

eigen_solver solver_of(const std::string& options) {
  if (options.find("-arpack") != std::string::npos) return eigen_solver::arnoldi;
  return options.find("-d") != std::string::npos ? eigen_solver::deflated : eigen_solver::krylov;
}

}  // namespace

// The channel at rest between no-slip walls y = +-1, x-periodic, nu = 0.01, T = 1, dt = 0.005: lsa with
// each solver, forwards and with the adjoint equations, gives exp(-nu (pi^2/4 + beta^2) T) at
// beta = 1; tg gives the largest energy growth, the square of the leading multiplier at beta
// = 0, exp(-nu pi^2 T / 2) = 0.9518498.
TEST(StabilityFlow, ChannelAtRest) {
  scratch_dir dir("stability_channel");
  const double nu = 0.01, T = 1.0, dt = 0.005;
  struct analysis_case {
    void (*handler)(const command_line_t&);
    const char* command;
    std::string options;
    double beta, exact;
  };
  const double lsa_exact = std::exp(-nu * (PI2_4 + 1.0) * T), tg_exact = std::exp(-2.0 * nu * PI2_4 * T);
  EXPECT_NEAR(tg_exact, 0.9518498, 1e-7);
  const analysis_case cases[] = {
      {DO_LSA, "lsa", "", 1.0, lsa_exact},          {DO_LSA, "lsa", "-d", 1.0, lsa_exact},
      {DO_LSA, "lsa", "-m", 1.0, lsa_exact},        {DO_LSA, "lsa", "-arpack", 1.0, lsa_exact},
      {DO_LSA, "lsa", "-adjoint", 1.0, lsa_exact},  {DO_LSA, "lsa", "-adjoint -arpack", 1.0, lsa_exact},
      {DO_TG, "tg", "", 0.0, tg_exact},             {DO_TG, "tg", "-arpack", 0.0, tg_exact},
      {DO_TG, "tg", "-d", 0.0, tg_exact},
  };
  int n = 0;
  std::vector<cplx> found;
  for (const analysis_case& c : cases) {
    const prepared_run r = prepare_pert(dir, channel_cfg(10, 1.0 / nu, dt),
                                        mesh_rect(2, 2, 0.0, 1.0, -1.0, 1.0, {1, 2, 3, 4}), {c.beta}, {}, frozen_seeded);
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    const std::string prefix = (dir.path / ("c_" + std::to_string(n++))).string() + "_";
    const std::string line = std::string(c.command) + " -nev 1 -ncv 20 -tol -8 -Nsteps 200 -prefix " + prefix + " " +
                             c.options;
    const solver_result a = run_analysis(c.handler, line);
    ASSERT_TRUE(a.stopped) << line << a.output;
    EXPECT_EQ(a.status, TRELK_EXIT_REGULAR) << line << a.output.substr(a.output.size() > 3000 ? a.output.size() - 3000 : 0);
    const std::vector<cplx> mu = leading_values_found(prefix, solver_of(c.options), 20);
    ASSERT_FALSE(mu.empty()) << line;
    std::printf("  %-28s mu %.9f (exact %.9f, error %.1e)\n", (std::string(c.command) + " " + c.options).c_str(),
                mu[0].real(), c.exact, std::abs(mu[0] - c.exact));
    // An integration that starts at first order (every one of tg, and of the Arnoldi solver,
    // whose vectors carry no history) adds an error of the order of the decay rate times dt.
    const bool restarted = c.handler == DO_TG || solver_of(c.options) == eigen_solver::arnoldi;
    EXPECT_LT(std::abs(mu[0] - c.exact), restarted ? 2.0 * nu * (PI2_4 + c.beta * c.beta) * dt : 1e-7) << line;
    found.push_back(mu[0]);
    EXPECT_EQ(c.options.find("-adjoint") != std::string::npos,
              a.output.find("*** Using the adjoint linearised equations. ***") != std::string::npos);
    if (c.handler == DO_TG) {
      EXPECT_NE(a.output.find("     -----<<<<< Adjoint phase: 200 steps solving the adjoint equations backwards in "
                              "time >>>>>-----"),
                std::string::npos);
    }
  }
  // The adjoint operator has the same multipliers; the three tg solvers see one operator.
  ASSERT_EQ(found.size(), 9u);
  EXPECT_LT(std::abs(found[4] - found[0]), 1e-8);
  EXPECT_LT(std::abs(found[5] - found[3]), 1e-8);
  EXPECT_LT(std::abs(found[7] - found[6]), 1e-8);
  EXPECT_LT(std::abs(found[8] - found[6]), 1e-8);
}

// Plane Poiseuille flow U = 1 - y^2 at Re 1000, frozen, in a short x-periodic slab (only
// streamwise-uniform disturbances can grow much there) at spanwise wavenumber 2.044: the
// optimal energy growth over T = 76 is G = 196 (Butler & Farrell 1992; Reddy & Henningson
// 1993), within 2%, with the Krylov and the Arnoldi solver and with a stopping criterion,
// which the frozen base meets at the end of every forward phase.
TEST(StabilityFlow, OptimalGrowthOfStreaksInPoiseuilleFlow) {
  scratch_dir dir("stability_poiseuille");
  const double dt = 0.04, T = 76.0;
  const char* const variants[] = {"", "-arpack", "stopcrit"};
  int n = 0;
  for (const std::string v : variants) {
    const prepared_run r = prepare_pert(dir, channel_cfg(10, 1000.0, dt, "gvar_init_field '1-y*y' 0 0\n"),
                                        mesh_rect(1, 4, 0.0, 2.0, -1.0, 1.0, {1, 2, 3, 4}), {2.044}, {}, [] {
                                          frozen_seeded();
                                          model_switches.isWvel = true;
                                        });
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    if (v == "stopcrit") run_settings.stopcrit = 1e-6;
    const std::string prefix = (dir.path / ("g_" + std::to_string(n++))).string() + "_";
    const std::string line = "tg -nev 1 -ncv 12 -tol -7 -Nsteps " + std::to_string(std::lround(T / dt)) +
                             " -prefix " + prefix + " " + (v == "-arpack" ? v : "");
    const solver_result a = run_analysis(DO_TG, line);
    ASSERT_TRUE(a.stopped) << line;
    EXPECT_EQ(a.status, TRELK_EXIT_REGULAR) << line;
    const std::vector<cplx> mu = leading_values_found(prefix, solver_of(line), 12);
    ASSERT_FALSE(mu.empty()) << line;
    std::printf("  tg %-8s G(76) = %.4f\n", v.c_str(), mu[0].real());
    EXPECT_NEAR(mu[0].real(), 196.0, 0.02 * 196.0) << line;
    EXPECT_NEAR(mu[0].imag(), 0.0, 1e-6);
    EXPECT_EQ(v == "stopcrit", a.output.find("***** Stopping criterion reached") != std::string::npos);
  }
}

}  // namespace trelk::test

// The stability drivers about a reconstructed base flow: a steady flow stored as a series of
// snapshots and reloaded as a Fourier series is the frozen flow to rounding, so lsa and tg
// (whose phases reset the base history from the series) find the frozen-base multipliers;
// and the levels the tg resets leave in a base varying in time.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "app/reset_records.hpp"
#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/numbering.hpp"
#include "stability/arnoldi_fixture.hpp"
#include "stability/reconvel.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/command_tokens.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/time_int.hpp"

namespace trelk::test {

namespace {

std::vector<cplx> analysis_values(void (*handler)(const command_line_t&), const std::string& line,
                                  const std::string& prefix, std::int32_t kdim, std::string& output) {
  std::vector<std::string> tokens;
  std::istringstream in(line + " -prefix " + prefix);
  for (std::string t; in >> t;) tokens.push_back(t);
  stepping_state.solution_initialized = true;
  const solver_result r = captured_run([&] { handler(line_of(tokens)); });
  output = r.output;
  EXPECT_TRUE(r.stopped) << line;
  EXPECT_EQ(r.status, TRELK_EXIT_REGULAR) << line;
  return leading_values_found(prefix, eigen_solver::krylov, kdim);
}

}  // namespace

// A frozen uniform flow U in an x-periodic channel of height H with free-slip walls (the
// Krylov solver's flow case): lsa gives the exact multipliers 1, exp(-nu pi^2 T / H^2) and the
// pair exp(-nu (alpha^2 + pi^2 / H^2) T +- i alpha U T). The same steady flow stored as 4
// snapshots a quarter period apart and reloaded as a Fourier series of period 1 gives lsa and
// tg the frozen-base values to 1e-12 from the same start.
TEST(StabilityDrivers, ReconstructedBaseGivesTheFrozenValues) {
  scratch_dir dir("stability_recon");
  const double nu = 0.1, T = 1.0, dt = 0.01, U = 0.5, H = 2.0, alpha = 1.0;
  const std::string cfg = uniform_flow_cfg(nu, dt, U);
  const std::string mesh = mesh_rect(4, 2, 0.0, 2.0 * std::numbers::pi / alpha, 0.0, H, {1, 2, 3, 4});
  const double k2 = std::pow(std::numbers::pi / H, 2);
  const cplx pair = std::polar(std::exp(-nu * (alpha * alpha + k2) * T), alpha * U * T);
  const std::vector<cplx> exact = {1.0, std::exp(-nu * k2 * T), pair, std::conj(pair)};
  struct analysis {
    void (*handler)(const command_line_t&);
    const char* line;
    std::size_t compared;
  };
  const analysis analyses[] = {{DO_LSA, "lsa -nev 4 -ncv 30 -tol -10 -Nsteps 100", 4},
                               {DO_TG, "tg -nev 2 -ncv 30 -tol -10 -Nsteps 100", 2}};
  int n = 0;
  for (const analysis& a : analyses) {
    std::vector<cplx> values[2];
    for (const bool recon : {false, true}) {
      const prepared_run r = prepare_pert(dir, cfg, mesh, {0.0}, {}, [&] {
        frozen_seeded();
        model_switches.isFrozenVel = !recon;
        // One way of evaluating derivatives for both, not the fastest of each start-up.
        run_settings.forced_deriv_eval_type = 4;
        run_settings.forced_grad_eval_type = 1;
      });
      ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
      if (recon) {
        const std::string file = (dir.path / "snaps.dat").string();
        stdout_capture quiet;
        for (int i = 0; i < 4; ++i) {
          stepping_state.t = 0.25 * i;  // the flow is steady
          RECONVEL_STORE(4, file);
        }
        RECONVEL_LOAD(1.0, 0, file, false);
        ASSERT_TRUE(reconvel_snapshots.recon_velocity_on);
        ASSERT_EQ(stepping_state.t, 0.0);
      }
      // The same start for both.
      random_state.uniform_engine.seed(1);
      {
        stdout_capture quiet;
        INIT_LIN_PERT_VECTORS();
      }
      std::string out;
      const std::string prefix = (dir.path / ("r_" + std::to_string(n++))).string() + "_";
      values[recon] = analysis_values(a.handler, a.line, prefix, 30, out);
      ASSERT_GE(values[recon].size(), a.compared) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    }
    for (std::size_t i = 0; i < a.compared; ++i) {
      std::printf("  %-4.3s %zu: frozen %.12f %+.12fi, reconstructed: difference %.1e\n", a.line, i,
                  values[0][i].real(), values[0][i].imag(), std::abs(values[1][i] - values[0][i]));
      EXPECT_LT(std::abs(values[1][i] - values[0][i]), 1e-12) << a.line << " " << i;
      if (a.handler == DO_LSA) {
        EXPECT_LT(std::abs(values[0][i] - exact[i]), 1e-6) << i;
      } else {
        // Forwards then backwards, each phase started at first order: |mu|^2 with an error of
        // the order of the decay rate times dt (nu pi^2 / H^2 dt).
        EXPECT_LT(std::abs(values[0][i] - std::norm(exact[i])), 2.0 * nu * k2 * dt) << i;
      }
    }
  }
}

// The tg resets of a base flow reconstructed in time: before the forward phase levels 0, 1 and
// 2 at t - t0, t - t0 - dt and t - t0 - 2 dt, before the adjoint phase levels 1 and 2 at
// t - t0 + dt and t - t0 + 2 dt; the velocity only while it is reconstructed, the scalar only
// while it is. A polynomial series u = 1 + tau (exact at every time) shows each level's time.
TEST(StabilityDrivers, ResetsOfAReconstructedBase) {
  reconvel_snapshots_t& rs = reconvel_snapshots;
  const auto fill = [&](bool scalar_series) {
    RESET_ALL_RECORDS();
    var_numbering.u.Nglobal = var_numbering.v.Nglobal = var_numbering.s.Nglobal = 2;
    for (auto* f : {&flow_fields.u, &flow_fields.v, &flow_fields.s})
      for (std::vector<double>& level : *f) level.assign(2, -7.0);
    rs.recon_method = 1;
    rs.recon_nsnap = 2;
    rs.recon_times = {0.0, 1.0};
    rs.recon_has_u = true;
    rs.recon_has_s = scalar_series;
    rs.snap_u = {1.0, 1.0, 2.0, 2.0};  // 1 + tau at both nodes
    if (scalar_series) rs.snap_s = {3.0, 3.0, 5.0, 5.0};  // 3 + 2 tau
  };
  fill(true);
  for (std::size_t level = 0; level <= 2; ++level) {
    const double tau = 0.3 - 0.1 * static_cast<double>(level);
    RECON_BASE_LEVEL(level, tau, true, false, false);
    EXPECT_NEAR(flow_fields.u[level][1], 1.0 + tau, 1e-14) << level;
    EXPECT_EQ(flow_fields.v[level][1], -7.0);  // no v series
    EXPECT_EQ(flow_fields.s[level][1], -7.0);  // the velocity only
    RECON_BASE_LEVEL(level, tau, false, true, false);
    EXPECT_NEAR(flow_fields.s[level][0], 3.0 + 2.0 * tau, 1e-14) << level;
  }
  // A scalar switched on without its series keeps its values.
  fill(false);
  RECON_BASE_LEVEL(0, 0.5, false, true, false);
  EXPECT_EQ(flow_fields.s[0], (std::vector<double>{-7.0, -7.0}));
}

}  // namespace trelk::test

// The stability drivers about a reconstructed base flow: a steady flow stored as a series of
// snapshots and reloaded as a Fourier series is the frozen flow to rounding, so lsa and tg
// (whose phases reset the base history from the series) find the frozen-base multipliers;
// and the levels the tg resets leave in a base varying in time.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "command/commands.hpp"
#include "fields/reconvel.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/numbering.hpp"
#include "stability/arnoldi_fixture.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/command_text.hpp"
#include "support/command_tokens.hpp"
#include "timeint/linpert_fixture.hpp"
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
        // Forwards then backwards, each phase started at the scheme's order: |mu|^2.
        EXPECT_LT(std::abs(values[0][i] - std::norm(exact[i])), 1e-6) << i;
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

namespace trelk::test {

namespace {

// The leading value of the analysis the line runs on the prepared run, in this process.
cplx leading_value(void (*handler)(const command_line_t&), const std::string& line, const scratch_dir& dir, int& n,
                   eigen_solver solver, std::int32_t kdim) {
  const std::string prefix = (dir.path / ("s_" + std::to_string(n++))).string() + "_";
  std::vector<std::string> tokens;
  std::istringstream in(line + " -prefix " + prefix);
  for (std::string t; in >> t;) tokens.push_back(t);
  stepping_state.solution_initialized = true;
  const solver_result r = captured_run([&] { handler(line_of(tokens)); });
  EXPECT_TRUE(r.stopped && r.status == TRELK_EXIT_REGULAR) << line << r.output.substr(0, 3000);
  const std::vector<cplx> mu = leading_values_found(prefix, solver, kdim);
  EXPECT_FALSE(mu.empty()) << line;
  return mu.empty() ? cplx{} : mu.front();
}

// The rows of numbers of a text table after its header line.
std::vector<std::vector<double>> numbers_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::vector<double>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    rows.emplace_back();
    for (double x; row >> x;) rows.back().push_back(x);
  }
  return rows;
}

// Relative differences of the growth rate and the frequency of lambda from those of ref.
std::array<double, 2> rate_differences(cplx lambda, cplx ref) {
  return {std::fabs(lambda.real() - ref.real()) / std::fabs(ref.real()),
          ref.imag() == 0.0 ? std::fabs(lambda.imag()) : std::fabs(lambda.imag() - ref.imag()) / std::fabs(ref.imag())};
}

}  // namespace

// Every analysis that integrates from fields without a history (lsa -arpack, tg with either
// solver, svd, vartg) finds the rates the Krylov route (lsa, whose integrations continue one
// trajectory) finds for the same operator, to 1e-6 relative at dt 0.01, and halving dt cuts the
// difference at least fourfold: the starts keep the scheme's order. (A start that lost 0.8 dt
// per integration left 4e-3 relative here: 0.8 dt / T.) Three frozen flows at rest or in
// uniform motion, whose leading rates are known:
//   a uniform flow U = 1 between clamped walls 2 apart, x-periodic over 2 pi, zero net flow:
//   lsa and lsa -arpack, the two-dimensional Stokes mode of alpha = 1 turning at frequency 1,
//   lambda = -nu (1 + k^2) - i, k tan k = -tanh 1 (scripts/stokes_eigenvalues.py), nu = 0.2, T = 2;
//   the channel at rest (nu = 0.01, T = 1): tg, tg -arpack and svd, whose growth exp(-nu pi^2
//   T / 2) is the square of the multiplier of cos(pi y / 2) (the operator is normal);
//   fluid at rest between free-slip walls 1 apart disturbed about a stored base flow: vartg,
//   whose optimum decays as the shear mode cos(pi y), against lsa with zero net flow (nu = 0.1,
//   T = 0.5).
TEST(StabilityDrivers, StartedIntegrationsAgreeWithTheKrylovRoute) {
  scratch_dir dir("stability_starts");
  const double pi = std::numbers::pi;
  int n = 0;
  struct route {
    const char* name;
    std::array<double, 2> dt;
    std::array<std::array<double, 2>, 2> diff{};  // per dt: growth rate, frequency
  };
  std::vector<route> routes;
  const auto record = [&](route& r, std::size_t k, cplx lambda, cplx krylov) {
    r.diff[k] = rate_differences(lambda, krylov);
    std::printf("  %-14s dt %.3f: lambda %.10f %+.10fi, Krylov %.10f %+.10fi, relative differences %.1e %.1e\n", r.name,
                r.dt[k], lambda.real(), lambda.imag(), krylov.real(), krylov.imag(), r.diff[k][0], r.diff[k][1]);
  };

  // The advected Stokes mode.
  {
    // Reference values: scripts/stokes_eigenvalues.py
    const double one_plus_k2 = 9.3137398539192204702;
    // End of reference values.
    const double nu = 0.2, T = 2.0, k2 = one_plus_k2 - 1.0;
    route arpack{"lsa -arpack", {0.01, 0.005}};
    for (std::size_t k = 0; k < 2; ++k) {
      const double dt = arpack.dt[k];
      const std::string cfg = channel_cfg(10, 1.0 / nu, dt, "") +
                              "btag 1 vel 1 1 0 0\nbtag 3 vel 1 1 0 0\ngvar_init_field 1 0\n";
      const std::string line = "lsa -nev 2 -ncv 20 -tol -12 -Nsteps " + std::to_string(std::lround(T / dt));
      std::array<cplx, 2> lambda;
      for (const bool with_arpack : {false, true}) {
        const prepared_run r = prepare_pert(dir, cfg, mesh_rect(2, 2, 0.0, 2.0 * pi, -1.0, 1.0, {1, 2, 3, 4}), {0.0},
                                            {}, [] {
                                              frozen_seeded();
                                              model_switches.isZNF = true;
                                            });
        ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
        const cplx mu = leading_value(DO_LSA, line + (with_arpack ? " -arpack" : ""), dir, n,
                                      with_arpack ? eigen_solver::arnoldi : eigen_solver::krylov, 20);
        lambda[with_arpack] = std::log(mu) / T;
      }
      record(arpack, k, lambda[1], lambda[0]);
      // The known mode, to the time scheme's accuracy (8e-6 at dt 0.01, 1e-6 at 0.005).
      EXPECT_NEAR(lambda[0].real(), -nu * (1.0 + k2), 2e-5) << dt;
      EXPECT_NEAR(std::fabs(lambda[0].imag()), 1.0, 1e-5) << dt;
    }
    routes.push_back(arpack);
  }

  // The channel at rest: the growth analyses against the square of the Krylov multiplier.
  {
    const double nu = 0.01, T = 1.0;
    route tg{"tg", {0.02, 0.01}}, tg_arpack{"tg -arpack", {0.02, 0.01}}, svd{"svd", {0.02, 0.01}};
    for (std::size_t k = 0; k < 2; ++k) {
      const double dt = tg.dt[k];
      const std::string steps = " -Nsteps " + std::to_string(std::lround(T / dt));
      const auto fresh = [&] {
        const prepared_run r = prepare_pert(dir, channel_cfg(10, 1.0 / nu, dt),
                                            mesh_rect(2, 2, 0.0, 1.0, -1.0, 1.0, {1, 2, 3, 4}), {0.0}, {},
                                            frozen_seeded);
        ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
      };
      fresh();
      const cplx krylov = std::log(leading_value(DO_LSA, "lsa -nev 1 -ncv 12 -tol -12" + steps, dir, n,
                                                 eigen_solver::krylov, 12)) /
                          T;
      EXPECT_NEAR(krylov.real(), -nu * pi * pi / 4.0, 1e-9);
      fresh();
      record(
          tg, k,
          0.5 * std::log(leading_value(DO_TG, "tg -nev 1 -ncv 12 -tol -12" + steps, dir, n, eigen_solver::krylov, 12)) /
              T,
          krylov);
      fresh();
      record(tg_arpack, k,
             0.5 *
                 std::log(leading_value(DO_TG, "tg -nev 1 -ncv 12 -tol -12 -arpack" + steps, dir, n,
                                        eigen_solver::arnoldi, 12)) /
                 T,
             krylov);
      fresh();
      // svd: the multiplier of A and the largest growth at T, G = exp(2 lambda T).
      const std::string prefix = (dir.path / ("s_" + std::to_string(n++))).string() + "_";
      std::vector<std::string> tokens;
      std::istringstream in("svd -nev 1 -ncv 12 -tol -12 -times 2 0 1" + steps + " -prefix " + prefix);
      for (std::string t; in >> t;) tokens.push_back(t);
      stepping_state.solution_initialized = true;
      const solver_result r = captured_run([&] { DO_SVD(line_of(tokens)); });
      ASSERT_TRUE(r.stopped) << r.output.substr(0, 3000);
      const auto eig = numbers_of(prefix + "field0001_eigenvalues.dat");
      const auto growth = numbers_of(prefix + "field0001_sqr_singular_values.dat");
      ASSERT_FALSE(eig.empty());
      ASSERT_EQ(growth.size(), 2u);
      ASSERT_EQ(growth[1].size(), 2u);
      EXPECT_DOUBLE_EQ(growth[1][0], T);
      record(svd, k, 0.5 * std::log(growth[1][1]) / T, krylov);
      EXPECT_NEAR(std::log(eig[0][3]) / T, 0.5 * std::log(growth[1][1]) / T, 1e-12);
    }
    routes.push_back(tg);
    routes.push_back(tg_arpack);
    routes.push_back(svd);
  }

  // The shear mode between free-slip walls: vartg against lsa with zero net flow.
  {
    const double nu = 0.1, T = 0.5;
    route vartg{"vartg", {0.01, 0.005}};
    for (std::size_t k = 0; k < 2; ++k) {
      const double dt = vartg.dt[k];
      const std::string cfg = "mesh_file m.msh\ngvar_n 7\ngvar_rkv 10\ngvar_dt " + num17(dt) +
                              "\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
                              "btag 1 u 2 0\nbtag 1 v 1 0\nbtag 3 u 2 0\nbtag 3 v 1 0\n";
      const std::string mesh = mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4});
      const std::string steps = std::to_string(std::lround(T / dt));
      const prepared_run r = prepare_pert(dir, cfg, mesh, {0.0}, {}, [] {
        frozen_seeded();
        model_switches.isZNF = true;
      });
      ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
      const cplx krylov = std::log(leading_value(DO_LSA, "lsa -nev 1 -ncv 12 -tol -12 -Nsteps " + steps, dir, n,
                                                 eigen_solver::krylov, 12)) /
                          T;
      EXPECT_NEAR(krylov.real(), -nu * pi * pi, 1e-6);  // the time scheme: 2.4e-7 at dt 0.01
      // The disturbance starts near the optimum, the shear mode with a little of the next.
      const prepared_run b = prepare_with_base(dir, cfg, mesh);
      ASSERT_FALSE(b.stopped) << b.setup.output << b.output;
      flow_fields_t& F = flow_fields;
      const var_numbering_t& vn = var_numbering;
      for (std::size_t g = 0; g < uz(vn.u.Nglobal); ++g) {
        const double y = geometry.node_y[uz(vn.u.gmap_inv[g] - 1)];
        F.u[0][g] = std::cos(pi * y) + 0.1 * std::cos(2.0 * pi * y);
      }
      const std::filesystem::path here = std::filesystem::current_path();
      std::filesystem::current_path(dir.path);
      {
        stdout_capture quiet;
        DO_VARTG(make_line("vartg -N " + steps + " -tol -9 -E 0.5 -prefix vt" + std::to_string(k) + "_"));
      }
      std::filesystem::current_path(here);
      const auto rows = numbers_of(dir.path / ("vt" + std::to_string(k) + "_growth_and_residual.dat"));
      ASSERT_FALSE(rows.empty());
      record(vartg, k, 0.5 * std::log(rows.back()[2]) / T, krylov);
    }
    routes.push_back(vartg);
  }

  for (const route& r : routes)
    for (std::size_t c = 0; c < 2; ++c) {
      if (r.diff[0][c] == 0.0 && r.diff[1][c] == 0.0) continue;  // a real rate
      EXPECT_LT(r.diff[r.dt[0] == 0.01 ? 0 : 1][c], 1e-6) << r.name << (c == 0 ? " growth rate" : " frequency");
      EXPECT_GT(r.diff[0][c], 4.0 * r.diff[1][c]) << r.name << (c == 0 ? " growth rate" : " frequency");
    }
}

}  // namespace trelk::test

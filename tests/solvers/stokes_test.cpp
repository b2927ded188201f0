// The steady Stokes solver on flows with exact solutions, and the command's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "solvers/stokes.hpp"
#include "state/stepping_state.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {

bool has_text(const std::string& out, const std::string& s) { return out.find(s) != std::string::npos; }

// Largest deviation of u (global u numbering) from the exact profile.
double u_error(const std::function<double(double, double)>& exact) {
  const auto& g = var_numbering.u.gmap;
  double err = 0.0;
  for (std::size_t n = 0; n < g.size(); ++n)
    err = std::max(err, std::fabs(flow_fields.u[0][static_cast<std::size_t>(g[n] - 1)] -
                                  exact(geometry.node_x[n], geometry.node_y[n])));
  return err;
}

std::string channel(int N, double rkv, const std::string& extra) {
  return "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv " + num17(rkv) +
         "\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n" + extra;
}

}  // namespace

// x-periodic channel 0 < y < 1: force-driven Poiseuille u = RKV G y (1 - y) / 2 and plane
// Couette u = y are polynomials of degree two, so N >= 3 holds them to rounding.
TEST(Stokes, ChannelFlowsExact) {
  struct flow_case {
    std::string extra;
    std::function<double(double, double)> u;
    double u_max;  // the largest velocity, at a node of the mesh
  };
  const double rkv = 2.0, G = 3.0;
  const flow_case cases[] = {
      {"btag 3 vel 1 0 0 0\ngvar_forcing_fu 3\n", [&](double, double y) { return rkv * G * y * (1.0 - y) / 2.0; }, 0.75},
      {"btag 3 vel 1 1 0 0\n", [](double, double y) { return y; }, 1.0},
  };
  for (const flow_case& c : cases) {
    scratch_dir dir("stokes_chan");
    ASSERT_FALSE(run_setup(dir, channel(4, rkv, c.extra), "m.msh", mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}))
                     .stopped);
    const std::string out = run_commands(dir.path, "stokes -to -9\n");
    EXPECT_TRUE(stokes_result.converged) << out;
    EXPECT_TRUE(has_text(out, "     Stokes iteration converged after ")) << out;
    EXPECT_FALSE(stokes_result.pcg_failed);
    EXPECT_LT(u_error(c.u), 1e-9) << out;
    EXPECT_NEAR(*std::max_element(flow_fields.u[0].begin(), flow_fields.u[0].end()), c.u_max, 1e-9);
    EXPECT_TRUE(stepping_state.solution_initialized);
    EXPECT_TRUE(isSteadyStokes);
    // Steps with the steady operators would be wrong: refused until init rebuilds them.
    const std::string again = run_commands(dir.path, "step 1\nstokes\n");
    EXPECT_TRUE(has_text(again, "\"STEP\" command cannot be executed until solution initialized")) << again;
    EXPECT_TRUE(has_text(again, "     Error! \"INIT\" must not be called if a steady-state solution (\"STOKES\") is sought."))
        << again;
    run_commands(dir.path, "init\n");
    EXPECT_FALSE(isSteadyStokes);
  }
}

// One outer iteration cannot settle the traction of the walls: reported NOT converged; a
// factor that is not positive is refused before anything changes.
TEST(Stokes, UnconvergedAndRefusedRuns) {
  scratch_dir dir("stokes_refuse");
  ASSERT_FALSE(run_setup(dir, channel(4, 1.0, "btag 3 vel 1 0 0 0\ngvar_forcing_fu 1\n"), "m.msh",
                         mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}))
                   .stopped);
  for (const char* bad : {"stokes -efl 0\n", "stokes -efi -1\n", "stokes -m\n"}) {
    const std::string out = run_commands(dir.path, bad);
    EXPECT_TRUE(has_text(out, "STOKES command not executed.")) << out;
    EXPECT_FALSE(stepping_state.solution_initialized);
    EXPECT_FALSE(isSteadyStokes);
  }
  const std::string out = run_commands(dir.path, "stokes -m 1 -efi 0.2\n");
  EXPECT_FALSE(stokes_result.converged);
  EXPECT_EQ(stokes_result.outer_iters, 1);
  EXPECT_TRUE(has_text(out, "     Stokes iteration NOT converged after 1 iterations")) << out;
}

}  // namespace trelk::test

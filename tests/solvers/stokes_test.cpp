// The steady Stokes solver on flows with exact solutions, and the command's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "solvers/stokes.hpp"
#include "solvers/stokes_internal.hpp"
#include "sparse/mat_ops.hpp"
#include "state/stepping_state.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {

bool has_text(const std::string& out, const std::string& s) { return out.find(s) != std::string::npos; }

using profile = std::function<double(double, double)>;

// Largest deviation of a field (global numbering gmap) from the exact profile; with
// less_means, of the field less its mean from the profile less its mean over the nodes.
double field_error(const std::vector<double>& f, const std::vector<std::int32_t>& g, const profile& exact,
                   bool less_means = false) {
  double mf = 0.0, me = 0.0;
  if (less_means) {
    for (std::size_t n = 0; n < g.size(); ++n) {
      mf += f[static_cast<std::size_t>(g[n] - 1)];
      me += exact(geometry.node_x[n], geometry.node_y[n]);
    }
    mf /= static_cast<double>(g.size());
    me /= static_cast<double>(g.size());
  }
  double err = 0.0;
  for (std::size_t n = 0; n < g.size(); ++n)
    err = std::max(err, std::fabs(f[static_cast<std::size_t>(g[n] - 1)] - mf -
                                  (exact(geometry.node_x[n], geometry.node_y[n]) - me)));
  return err;
}
double u_error(const profile& exact) { return field_error(flow_fields.u[0], var_numbering.u.gmap, exact); }
double v_error(const profile& exact) { return field_error(flow_fields.v[0], var_numbering.v.gmap, exact); }

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

std::vector<double> random_vector(std::size_t n, std::mt19937& gen) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = d(gen);
  return v;
}

// The weak pressure force G p (u and v numberings) at the nodes where the velocity is free:
// the pressure as the flow feels it, blind to the pressure modes that no velocity sees.
std::vector<double> felt_gradient(const std::vector<double>& p) {
  const var_map& vu = var_numbering.u;
  const var_map& vv = var_numbering.v;
  std::vector<double> gx(static_cast<std::size_t>(vu.Nglobal)), gy(static_cast<std::size_t>(vv.Nglobal)), out;
  STOKES_GRADIENT(p, gx, gy);
  for (std::int32_t j = 0; j < vu.Nglobal; ++j)
    if (j < vu.nfree || j >= vu.nbg) out.push_back(gx[static_cast<std::size_t>(j)]);
  for (std::int32_t j = 0; j < vv.Nglobal; ++j)
    if (j < vv.nfree || j >= vv.nbg) out.push_back(gy[static_cast<std::size_t>(j)]);
  return out;
}

// Largest relative deviation of the felt gradient of the computed pressure from that of
// the exact pressure at the pressure nodes.
double pressure_error(const profile& exact) {
  const auto& g = var_numbering.p.gmap;
  std::vector<double> pe(flow_fields.p.size());
  for (std::size_t n = 0; n < g.size(); ++n) pe[static_cast<std::size_t>(g[n] - 1)] = exact(geometry.node_x[n], geometry.node_y[n]);
  const std::vector<double> a = felt_gradient(flow_fields.p), b = felt_gradient(pe);
  double err = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    err = std::max(err, std::fabs(a[i] - b[i]));
    scale = std::max(scale, std::fabs(b[i]));
  }
  return err / scale;
}

// Largest deviation of the pressure from the exact one at the element nodes, both less their
// mass-weighted means: the pressure up to a constant.
double pressure_error_up_to_constant(const profile& exact) {
  const auto& g = var_numbering.p.gmap;
  const auto& m = elliptic_ops.elem_mass;
  double d = 0.0, msum = 0.0;
  for (std::size_t n = 0; n < g.size(); ++n) {
    d += m[n] * (flow_fields.p[static_cast<std::size_t>(g[n] - 1)] - exact(geometry.node_x[n], geometry.node_y[n]));
    msum += m[n];
  }
  d /= msum;
  double err = 0.0;
  for (std::size_t n = 0; n < g.size(); ++n)
    err = std::max(err, std::fabs(flow_fields.p[static_cast<std::size_t>(g[n] - 1)] - d -
                                  exact(geometry.node_x[n], geometry.node_y[n])));
  return err;
}

// The mean of the pressure in the assembled pressure mass, over its largest magnitude: the
// constant, which no velocity of an enclosed flow feels, is chosen to give zero.
double relative_pressure_mean() {
  const std::vector<double>& m = elliptic_ops.glob_mass_p;
  double s = 0.0, msum = 0.0, top = 0.0;
  for (std::size_t j = 0; j < m.size(); ++j) {
    s += m[j] * flow_fields.p[j];
    msum += m[j];
    top = std::max(top, std::fabs(flow_fields.p[j]));
  }
  return std::fabs(s / msum) / top;
}

// The value of a field at the element node at (x, y); NaN where no node lies there.
double value_at(const std::vector<double>& f, const std::vector<std::int32_t>& g, double x, double y) {
  for (std::size_t n = 0; n < g.size(); ++n)
    if (std::fabs(geometry.node_x[n] - x) < 1e-9 && std::fabs(geometry.node_y[n] - y) < 1e-9)
      return f[static_cast<std::size_t>(g[n] - 1)];
  return std::numeric_limits<double>::quiet_NaN();
}

std::string read_source_file(const std::string& path) {
  std::ifstream in(std::filesystem::path(TRELK_SOURCE_DIR) / path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string all_walls = "btag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\n";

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

// One outer iteration at epsi 0.2 moves the flow a fifth of the way: reported NOT
// converged; a factor that is not positive is refused before anything changes.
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
  EXPECT_TRUE(has_text(out, "     The flow fields are left as they were before the command.\n"
                            "     STOKES stopped before its end; no result was written.\n"))
      << out;
}

// A solve that does not converge is no result: the fields (every level, the pressure, the
// element gradients), the time and the step count are as before the command, bit for bit, and
// the solver may be prepared again; run from a pipe the command ends the run with status 1, at
// a terminal the prompt returns.
TEST(Stokes, UnconvergedSolveLeavesTheFields) {
  scratch_dir dir("stokes_keep");
  const std::string cfg = "mesh_file m.msh\ngvar_n 6\ngvar_rkv 1\ngvar_dt 0.01\n" + all_walls + "btag 3 vel 1 1 0 0\n";
  const std::string mesh = mesh_rect(3, 3, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4});
  ASSERT_FALSE(run_setup(dir, cfg, "m.msh", mesh).stopped);
  // Fields unlike anything the solver writes: a pattern in every vector, levels included.
  std::mt19937 gen(11);
  for (auto* set : {&flow_fields.u, &flow_fields.v, &flow_fields.w})
    for (std::vector<double>& level : *set) level = random_vector(level.size(), gen);
  for (std::vector<double>* f : {&flow_fields.p, &flow_fields.dudx_el, &flow_fields.dudy_el, &flow_fields.dvdx_el,
                                 &flow_fields.dvdy_el})
    *f = random_vector(f->size(), gen);
  stepping_state.t = 3.25;
  stepping_state.step_count = 7;
  const flow_fields_t before = flow_fields;
  for (const char* command : {"stokes -m 1 -efi 0.5\n", "stokes -m 4 -efi 0.05\n"}) {
    const std::string out = run_commands(dir.path, command);
    EXPECT_FALSE(stokes_result.converged) << command;
    EXPECT_TRUE(has_text(out, "     STOKES stopped before its end; no result was written.\n")) << out;
    for (std::size_t l = 0; l < 4; ++l) {
      EXPECT_TRUE(flow_fields.u[l] == before.u[l]) << command << " level " << l;
      EXPECT_TRUE(flow_fields.v[l] == before.v[l]) << command << " level " << l;
      EXPECT_TRUE(flow_fields.w[l] == before.w[l]) << command << " level " << l;
    }
    EXPECT_TRUE(flow_fields.p == before.p) << command;
    EXPECT_TRUE(flow_fields.dudx_el == before.dudx_el && flow_fields.dudy_el == before.dudy_el &&
                flow_fields.dvdx_el == before.dvdx_el && flow_fields.dvdy_el == before.dvdy_el)
        << command;
    EXPECT_EQ(stepping_state.t, 3.25);
    EXPECT_EQ(stepping_state.step_count, 7);
    EXPECT_FALSE(stepping_state.solution_initialized) << command;
  }
  // The solver is prepared again by a later stokes, which converges.
  const std::string again = run_commands(dir.path, "stokes -to -9\n");
  EXPECT_TRUE(stokes_result.converged) << again;
  EXPECT_TRUE(stepping_state.solution_initialized);

  // Whole runs: from a pipe the failed command ends the run with status 1 before the next
  // command; at a terminal the prompt returns and the next command runs.
  dir.write("trelk.cfg", cfg);
  dir.write("m.msh", mesh);
  const run_result piped = run_trelk(dir.path, "stokes -m 1 -efi 0.5\nstokes -to -9\n");
  EXPECT_EQ(piped.status, 1) << piped.output;
  EXPECT_TRUE(has_text(piped.output, "     STOKES stopped before its end; no result was written.\n")) << piped.output;
  EXPECT_FALSE(has_text(piped.output, "Stokes iteration converged")) << piped.output;
  const run_result typed = run_trelk_at_terminal(dir.path, {"stokes -m 1 -efi 0.5", "stokes -to -9", "exit"}, 120);
  EXPECT_EQ(typed.status, 0) << typed.output;
  EXPECT_TRUE(has_text(typed.output, "     STOKES stopped before its end; no result was written.\n")) << typed.output;
  EXPECT_TRUE(has_text(typed.output, "     Stokes iteration converged after 1 iterations.\n"
                                      "     Residuals reached: momentum residual "))
      << typed.output;
}

// A stokes after steps, once a change that needs init has left the flow uninitialised, sets
// the fields back as init does and says so in init's note, once and before it prepares;
// without steps since the last init, as on a first stokes, it says nothing.
TEST(Stokes, SaysWhenItDropsASteppedFlow) {
  scratch_dir dir("stokes_drops");
  dir.write("trelk.cfg", read_source_file("examples/channel/trelk.cfg"));
  dir.write("channel.msh", read_source_file("examples/channel/channel.msh"));
  const std::string note =
      "     Note: the flow stepped to t = 0.2E-01 is not kept: STOKES starts again from the initial fields at t = 0.\n"
      "           SAVE before STOKES keeps it in a file.\n";
  const run_result stepped = run_trelk(dir.path, "init\nstep 2\nwvel\nwvel\nstokes\n");
  EXPECT_EQ(stepped.status, 0) << stepped.output;
  const std::size_t at = stepped.output.find(note);
  ASSERT_NE(at, std::string::npos) << stepped.output;
  EXPECT_EQ(stepped.output.find("Note: the flow stepped"), at + 5) << stepped.output;
  EXPECT_EQ(stepped.output.find("Note: the flow stepped", at + 6), std::string::npos) << stepped.output;
  EXPECT_NE(stepped.output.find("   Initializing solver for time integration:", at), std::string::npos);
  EXPECT_NE(stepped.output.find("     Stokes iteration converged after ", at), std::string::npos) << stepped.output;
  for (const char* commands : {"stokes\n", "init\nwvel\nwvel\nstokes\n"}) {
    const run_result fresh = run_trelk(dir.path, commands);
    EXPECT_EQ(fresh.status, 0) << fresh.output;
    EXPECT_FALSE(has_text(fresh.output, "Note: the flow stepped")) << commands << fresh.output;
  }
}

// The example channel (plane Poiseuille flow at Re 10, u = 4y(1 - y), p = 8(4 - x)/10, the
// outflow at p = 0): whatever the inner tolerance, a solve reported converged has its
// residuals below the outer tolerance. The residuals do not bound the pressure: a loose inner
// tolerance meets them after one outer iteration with the pressure off by far more, and the
// bounds are the errors measured. A solve that cannot finish in its iterations says so with
// the residuals it reached, and the fields stay as they were: a loose relaxation, and a
// pressure solve that never reaches its tolerance while the residuals are far below theirs.
TEST(Stokes, ConvergedOnlyWithItsResidualsBelowTheTolerance) {
  const std::string cfg = read_source_file("examples/channel/trelk.cfg");
  const std::string mesh = read_source_file("examples/channel/channel.msh");
  ASSERT_FALSE(cfg.empty() || mesh.empty());
  struct tol_case {
    const char* command;
    std::int32_t iters;
    double u_bound, p_bound;  // at (2, 0.5) and (0, 0.5)
    double p_least;           // what the pressure is off by at least
  };
  // Measured with each of the six derivative kernels (the run picks one by timing): u off by
  // 8.4e-8 to 8.8e-8, 1.5e-7 to 1.3e-6, 6.9e-9 to 8.8e-9, 1.7e-10 to 2.6e-10, 1e-14 to 2e-14;
  // p by 5.6e-7 to 7.2e-7, 5.1e-3 to 5.5e-3, 2.5e-6 to 2.6e-6, 2.2e-9 to 2.5e-9, 1e-14 to
  // 2.2e-13. The first iterate of -ti -3 misses the continuity tolerance; that of -ti -4 meets
  // it with a residual of 7e-6 to 8e-6 (the momentum residual of one iteration is 0).
  const tol_case cases[] = {{"stokes -ti -3", 2, 2e-7, 1.5e-6, 0.0},
                            {"stokes -ti -4", 1, 3e-6, 8e-3, 3e-3},
                            {"stokes -ti -6", 1, 2e-8, 4e-6, 0.0},
                            {"stokes -ti -8", 1, 5e-10, 4e-9, 0.0},
                            {"stokes", 1, 1e-13, 5e-13, 0.0}};
  for (const tol_case& c : cases) {
    scratch_dir dir("stokes_tol");
    ASSERT_FALSE(run_setup(dir, cfg, "channel.msh", mesh).stopped);
    const std::string out = run_commands(dir.path, std::string(c.command) + "\n");
    ASSERT_TRUE(stokes_result.converged) << out;
    EXPECT_FALSE(stokes_result.pcg_failed) << out;
    EXPECT_EQ(stokes_result.outer_iters, c.iters) << out;
    EXPECT_LE(stokes_result.momentum_residual, 1e-5) << out;
    EXPECT_LE(stokes_result.continuity_residual, 1e-5) << out;
    EXPECT_TRUE(has_text(out, "     Stokes iteration converged after " + std::to_string(stokes_result.outer_iters) +
                                  " iterations.\n     Residuals reached: momentum residual "))
        << out;
    EXPECT_TRUE(has_text(out, "(relative; tolerance 1e-5).")) << out;
    const double du = std::fabs(value_at(flow_fields.u[0], var_numbering.u.gmap, 2.0, 0.5) - 1.0),
                 dp = std::fabs(value_at(flow_fields.p, var_numbering.p.gmap, 0.0, 0.5) - 3.2);
    std::printf("     %s: %d iteration(s), u off by %.2e, p by %.2e\n", c.command, stokes_result.outer_iters, du, dp);
    EXPECT_LT(du, c.u_bound) << c.command;
    EXPECT_LT(dp, c.p_bound) << c.command;
    EXPECT_GE(dp, c.p_least) << c.command;
  }
  struct short_case {
    const char* command;
    std::int32_t iters;
    bool pcg_short;  // the pressure solve stopped short, the residuals below their tolerance
  };
  // -ti -30 asks the pressure solve for what rounding does not allow: each stops at its cap of
  // iterations with the flow exact to rounding.
  const short_case shorts[] = {{"stokes -m 3 -efi 0.1 -efl 0.01", 3, false}, {"stokes -m 2 -ti -30", 2, true}};
  for (const short_case& c : shorts) {
    scratch_dir dir("stokes_tol_short");
    ASSERT_FALSE(run_setup(dir, cfg, "channel.msh", mesh).stopped);
    const std::vector<double> u_before = flow_fields.u[0], v_before = flow_fields.v[0], p_before = flow_fields.p;
    const std::string out = run_commands(dir.path, std::string(c.command) + "\n");
    EXPECT_FALSE(stokes_result.converged) << out;
    EXPECT_EQ(stokes_result.pcg_failed, c.pcg_short) << out;
    EXPECT_EQ(stokes_result.momentum_residual > 1e-5, !c.pcg_short) << out;
    if (c.pcg_short) {
      EXPECT_LE(stokes_result.continuity_residual, 1e-5) << out;
      EXPECT_TRUE(has_text(out, "     Warning! The PCG pressure solve did not converge in outer iteration 2 (")) << out;
    }
    EXPECT_TRUE(has_text(out, "     Stokes iteration NOT converged after " + std::to_string(c.iters) +
                                  " iterations (momentum residual "))
        << out;
    EXPECT_TRUE(has_text(out, "     The flow fields are left as they were before the command.\n")) << out;
    EXPECT_TRUE(flow_fields.u[0] == u_before && flow_fields.v[0] == v_before && flow_fields.p == p_before) << c.command;
    EXPECT_FALSE(stepping_state.solution_initialized);
    // The next command runs, and with the default settings converges.
    run_commands(dir.path, "stokes\n");
    EXPECT_TRUE(stokes_result.converged) << c.command;
  }
}

// Plane Poiseuille flow at Re 1 in the unit square, inflow y(1 - y), outflow at p = 0:
// u = y(1 - y), p = 2(1 - x), polynomials the elements hold. Of the four pressure modes no
// velocity feels, two are seen by the pressure condition of the outflow, which fixes them;
// the two left are the inflow corners. On two elements the gauge continues the pressure
// across the interface into them; on one element, which has no interface, into the pressure
// of no top-degree content, the exact linear one.
TEST(Stokes, PressureConditionFixesTheModesItSees) {
  const std::string cfg = "mesh_file m.msh\ngvar_n 9\ngvar_rkv 1\ngvar_dt 0.01\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
                          "btag 4 vel 1 'y*(1-y)' 0\nbtag 2 vel 3\nbtag 2 p 1 0\n";
  const profile p_exact = [](double x, double) { return 2.0 * (1.0 - x); };
  for (const int nx : {1, 2}) {
    scratch_dir dir("stokes_pcond");
    ASSERT_FALSE(run_setup(dir, cfg, "m.msh", mesh_rect(nx, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4})).stopped);
    const std::string out = run_commands(dir.path, "stokes\n");
    ASSERT_TRUE(stokes_result.converged) << out;
    EXPECT_EQ(stokes_result.condition_modes, 2) << out;
    EXPECT_EQ(stokes_result.unfelt_modes, 2) << out;
    EXPECT_TRUE(has_text(out, "     Pressure modes that no velocity feels = 4 (left out of the pressure solve)\n"
                              "     Of them fixed by the pressure condition = 2; left to the gauge = 2\n"))
        << out;
    EXPECT_LT(u_error([](double, double y) { return y * (1.0 - y); }), 1e-12) << nx;
    EXPECT_LT(v_error([](double, double) { return 0.0; }), 1e-12) << nx;
    // Measured: 1.7e-12, the corners 2.3e-12 (one element); 7.5e-13, the corners 3.0e-11 (two).
    double err = 0.0, corner = 0.0;
    const auto& g = var_numbering.p.gmap;
    for (std::size_t n = 0; n < g.size(); ++n) {
      const double x = geometry.node_x[n], y = geometry.node_y[n];
      const double e = std::fabs(flow_fields.p[static_cast<std::size_t>(g[n] - 1)] - p_exact(x, y));
      const bool inflow_corner = x < 1e-12 && (y < 1e-12 || y > 1.0 - 1e-12);
      (inflow_corner ? corner : err) = std::max(inflow_corner ? corner : err, e);
    }
    EXPECT_LT(err, 1e-10) << nx;
    EXPECT_LT(corner, 1e-9) << nx;
    std::printf("     %d element(s): corner error %.2e, elsewhere %.2e\n", nx, corner, err);
  }
}

// Plane Poiseuille flow at Re 10 in [0, 4] x [0, 1] with the velocity given all round, u =
// 4y(1 - y) at both ends: -(1/RKV) u'' + dp/dx = 0 gives p = (8 / RKV)(2 - x), whose mean is
// zero, the gauge of the constant. On one element every felt velocity row lies inside the
// element, and the eight modes no velocity feels (counted by scripts/stokes_null_modes.py:
// the constant, the four corners, the top Legendre polynomial along x, along y and their
// product) must be found there as on two elements; the gauge then keeps the pressure without top-degree
// content, the exact one, at the corners too.
TEST(Stokes, EnclosedChannelOnOneElementExact) {
  struct chan_case {
    int nx, N;
  };
  const chan_case cases[] = {{1, 5}, {1, 7}, {1, 9}, {1, 13}, {2, 7}};
  const double rkv = 10.0;
  const profile p_exact = [&](double x, double) { return 8.0 / rkv * (2.0 - x); };
  for (const chan_case& c : cases) {
    scratch_dir dir("stokes_enclosed");
    const std::string cfg = "mesh_file m.msh\ngvar_n " + std::to_string(c.N) + "\ngvar_rkv " + num17(rkv) +
                            "\ngvar_dt 0.01\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 4 vel 1 '4*y*(1-y)' 0\n"
                            "btag 2 vel 1 '4*y*(1-y)' 0\n";
    ASSERT_FALSE(run_setup(dir, cfg, "m.msh", mesh_rect(c.nx, 1, 0.0, 4.0, 0.0, 1.0, {1, 2, 3, 4})).stopped);
    const std::string out = run_commands(dir.path, "stokes\n");
    const std::string what = std::to_string(c.nx) + " element(s), N = " + std::to_string(c.N);
    ASSERT_TRUE(stokes_result.converged) << what << "\n" << out;
    // Reference values: scripts/stokes_null_modes.py
    EXPECT_EQ(stokes_result.unfelt_modes, 8) << what;
    // End of reference values.
    EXPECT_TRUE(has_text(out, "     Pressure modes that no velocity feels = 8 (left out of the pressure solve)\n"))
        << out;
    EXPECT_LT(u_error([](double, double y) { return 4.0 * y * (1.0 - y); }), 1e-12) << what;
    EXPECT_LT(v_error([](double, double) { return 0.0; }), 1e-12) << what;
    double err = 0.0;
    const auto& g = var_numbering.p.gmap;
    for (std::size_t n = 0; n < g.size(); ++n)
      err = std::max(err, std::fabs(flow_fields.p[static_cast<std::size_t>(g[n] - 1)] -
                                    p_exact(geometry.node_x[n], geometry.node_y[n])));
    // The corners and a point beside one, where the corner value reaches the interpolant.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {0.0, 1.0}, {4.0, 0.0}, {4.0, 1.0}})
      EXPECT_NEAR(value_at(flow_fields.p, g, x, y), x == 0.0 ? 1.6 : -1.6, 1e-10) << what << " at " << x << " " << y;
    std::vector<double> row;
    constexpr std::size_t P_OF_ROW = 17;  // after t, the point, velocity, its derivatives and the strain rate
    ASSERT_TRUE(SAMPLE_FLOW_AT_POINT(0, 1e-4, 1e-4, 0.0, row));
    // Measured: nodal error 1.8e-13, 1.3e-13, 6.0e-13, 4.4e-12 on one element, 2.7e-12 on two;
    // 0 at the corners and p(1e-4, 1e-4) = 0.0042 at N = 7 when the one-element modes went unfound.
    EXPECT_NEAR(row[P_OF_ROW], 1.59992, 1e-10) << what;
    EXPECT_LT(err, 1e-10) << what;
    std::printf("     %s: pressure error %.2e, p(1e-4, 1e-4) - 1.59992 = %.1e\n", what.c_str(), err,
                row[P_OF_ROW] - 1.59992);
  }
}

// Axisymmetric runs (x axial, y = r radial, the axis side 1 without a condition). Hagen-
// Poiseuille u = RKV G (R^2 - r^2) / 4 in an x-periodic pipe and the stagnation flow
// u = -2x, v = r with its Dirichlet data are polynomials of degree two at most.
TEST(Stokes, AxisymmetricFlowsExact) {
  struct flow_case {
    std::string bc;
    std::function<double(double, double)> u, v;
  };
  const double rkv = 2.0, G = 3.0;
  const flow_case cases[] = {
      {"btag 3 vel 1 0 0 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\ngvar_forcing_fu 3\n",
       [&](double, double r) { return rkv * G * (1.0 - r * r) / 4.0; }, [](double, double) { return 0.0; }},
      {"btag 2 vel 1 -2*x y 0\nbtag 3 vel 1 -2*x y 0\nbtag 4 vel 1 -2*x y 0\n",
       [](double x, double) { return -2.0 * x; }, [](double, double r) { return r; }},
  };
  for (const flow_case& c : cases) {
    scratch_dir dir("stokes_axi");
    ASSERT_FALSE(run_setup(dir, "mesh_file m.msh\ngvar_n 5\ngvar_rkv " + num17(rkv) + "\ngvar_dt 0.01\n" + c.bc, "m.msh",
                           mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}))
                     .stopped);
    const std::string out = run_commands(dir.path, "axi\nstokes -to -9\n");
    EXPECT_TRUE(stokes_result.converged) << out;
    EXPECT_FALSE(stokes_result.pcg_failed);
    EXPECT_LT(u_error(c.u), 1e-8) << out;
    EXPECT_LT(v_error(c.v), 1e-8) << out;
  }
}

// The x-periodic channel and pipe driven by G along x and a transverse force y: u = RKV G
// y (1 - y) / 2 and RKV G (1 - r^2) / 4, p = y^2 / 2 up to a constant. With one element across,
// the wall (and axis) modes meet no interface across the flow, and the gauge continues the
// pressure into them by its top-degree content; with two across the interfaces settle them.
TEST(Stokes, TransverseForcePressureExactWithOneElementAcross) {
  struct flow_case {
    bool axi;
    int nx, ny;
  };
  const flow_case cases[] = {{false, 1, 1}, {false, 3, 1}, {false, 2, 2}, {true, 1, 1}, {true, 3, 1}, {true, 2, 2}};
  const double rkv = 2.0, G = 3.0;
  for (const flow_case& c : cases) {
    scratch_dir dir("stokes_transverse");
    // The axis, side 1 of the pipe, takes no condition.
    const std::string cfg =
        "mesh_file m.msh\ngvar_n 5\ngvar_rkv " + num17(rkv) +
        "\ngvar_dt 0.01\nbtag 3 vel 1 0 0 0\n"
        "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\ngvar_forcing_fu 3\ngvar_forcing_fv y\n" +
        std::string(c.axi ? "" : "btag 1 vel 1 0 0 0\n");
    ASSERT_FALSE(run_setup(dir, cfg, "m.msh", mesh_rect(c.nx, c.ny, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4})).stopped);
    const std::string out = run_commands(dir.path, std::string(c.axi ? "axi\n" : "") + "stokes -to -11\n");
    const std::string what = std::string(c.axi ? "pipe " : "channel ") + std::to_string(c.nx) + " x " +
                             std::to_string(c.ny);
    ASSERT_TRUE(stokes_result.converged) << what << "\n" << out;
    EXPECT_LT(u_error([&](double, double y) { return rkv * G * (c.axi ? (1.0 - y * y) / 4.0 : y * (1.0 - y) / 2.0); }),
              1e-10)
        << what;
    EXPECT_LT(v_error([](double, double) { return 0.0; }), 1e-10) << what;
    // Measured 1e-13 at most; with one element across the least gradient chose 2.5e-2 (channel)
    // and 6.8e-3 (pipe) off.
    const double ep = pressure_error_up_to_constant([](double, double y) { return y * y / 2.0; });
    EXPECT_LT(ep, 1e-11) << what;
    std::printf("     %s: pressure error %.2e\n", what.c_str(), ep);
  }
}

// The discrete operators on a plane cavity and an axisymmetric pipe, random vectors:
// duality sum p D(a, c) = sum (a G_x p + c G_y p), S symmetric and semi-definite, and D of
// a uniform axial (and, in the plane, transverse) flow zero.
TEST(Stokes, OperatorInvariants) {
  struct op_case {
    const char* axi;
    std::string bc;
  };
  const op_case cases[] = {{"", all_walls + "btag 3 vel 1 1 0 0\n"},
                           {"axi\n", "btag 3 vel 1 0 0 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"}};
  std::mt19937 gen(7);
  for (const op_case& c : cases) {
    scratch_dir dir("stokes_ops");
    ASSERT_FALSE(run_setup(dir, "mesh_file m.msh\ngvar_n 5\ngvar_dt 0.01\n" + c.bc, "m.msh",
                           mesh_2d(3, 2,
                                   [](double u, double v) {
                                     return std::array<double, 2>{u + 0.2 * u * (1 - u) * v, v * (1 + 0.2 * u * (1 - u))};
                                   },
                                   {1, 2, 3, 4}))
                     .stopped);
    run_commands(dir.path, std::string(c.axi) + "stokes -m 1\n");
    const auto nu = static_cast<std::size_t>(var_numbering.u.Nglobal), nv = static_cast<std::size_t>(var_numbering.v.Nglobal),
               np = static_cast<std::size_t>(var_numbering.p.Nglobal);
    const std::vector<double> a = random_vector(nu, gen), b = random_vector(nv, gen), p = random_vector(np, gen),
                              q = random_vector(np, gen);
    std::vector<double> d(np), gx(nu), gy(nv), sp(np), sq(np);
    STOKES_DIVERGENCE(a, b, d);
    STOKES_GRADIENT(p, gx, gy);
    const double lhs = dot(p, d), rhs = dot(a, gx) + dot(b, gy);
    EXPECT_NEAR(lhs, rhs, 1e-12 * (std::fabs(lhs) + 1.0)) << c.axi;
    STOKES_SCHUR_PRODUCT(p, sp);
    STOKES_SCHUR_PRODUCT(q, sq);
    EXPECT_NEAR(dot(q, sp), dot(p, sq), 1e-10 * std::fabs(dot(p, sp))) << c.axi;
    EXPECT_GT(dot(p, sp), 0.0) << c.axi;
    EXPECT_GT(dot(q, sq), 0.0) << c.axi;
    const bool cyl = *c.axi != 0;
    std::vector<double> ones_u(nu, 1.0), ones_v(nv, cyl ? 0.0 : 1.0);
    STOKES_DIVERGENCE(ones_u, ones_v, d);
    for (double x : d) EXPECT_LT(std::fabs(x), 1e-12) << c.axi;
  }
}

// The manufactured flow of the stream function sin^2 x sin^2 y with p = cos x cos y on
// [0, pi]^2, no-slip walls and the body force of scripts/stokes_manufactured.py at RKV 1:
// the velocity, the felt pressure gradient and the pressure itself up to a constant (at every
// node, the unfelt corners included) converge exponentially in N.
TEST(Stokes, SpectralConvergence) {
  const std::string cfg = "mesh_file m.msh\ngvar_rkv 1\ngvar_dt 0.01\n" + all_walls +
                          "btag 3 vel 1 0 0 0\n"
                          // Reference texts: scripts/stokes_manufactured.py
                          "gvar_forcing_fu '2*sin(2*y)-4*cos(2*x)*sin(2*y)-sin(x)*cos(y)'\n"
                          "gvar_forcing_fv '-2*sin(2*x)+4*sin(2*x)*cos(2*y)-cos(x)*sin(y)'\n";
  // End of reference texts.
  const double pi = std::numbers::pi;
  std::vector<double> eu, ep, pn;
  for (int N : {4, 6, 8, 10, 12}) {
    scratch_dir dir("stokes_spec");
    ASSERT_FALSE(run_setup(dir, cfg + "gvar_n " + std::to_string(N) + "\n", "m.msh",
                           mesh_rect(2, 2, 0.0, pi, 0.0, pi, {1, 2, 3, 4}))
                     .stopped);
    const std::string out = run_commands(dir.path, "stokes -to -10\n");
    EXPECT_TRUE(stokes_result.converged) << out;
    EXPECT_FALSE(stokes_result.pcg_failed) << out;
    eu.push_back(std::max(u_error([](double x, double y) { return std::pow(std::sin(x), 2) * std::sin(2 * y); }),
                          v_error([](double x, double y) { return -std::sin(2 * x) * std::pow(std::sin(y), 2); })));
    ep.push_back(pressure_error([](double x, double y) { return std::cos(x) * std::cos(y); }));
    pn.push_back(pressure_error_up_to_constant([](double x, double y) { return std::cos(x) * std::cos(y); }));
    std::printf("     N = %d: pressure error %.2e\n", N, pn.back());
  }
  // Measured: 0.27, 5.3e-3, 7.3e-5, 5.4e-7, 2.8e-9, the last at the corners, where the pressure
  // is the least determined (a tighter pressure solve leaves it there).
  const double p_bound[] = {0.3, 7e-3, 1e-4, 8e-7, 8e-8};
  for (std::size_t k = 0; k < pn.size(); ++k) {
    EXPECT_LT(pn[k], p_bound[k]) << k;
    if (k > 0 && k < 4) {
      EXPECT_LT(pn[k], 0.03 * pn[k - 1]) << k;
    }
  }
  // Measured: velocity 9.1e-3, 1.2e-4, 1.0e-6, 5.6e-9, 2.4e-11; felt pressure gradient
  // 0.25, 8.5e-3, 1.4e-4, 1.3e-6, 8.1e-9: each step of two in N gains a factor growing
  // from about 30 to 200.
  EXPECT_LT(eu[0], 0.02);
  EXPECT_LT(ep[0], 0.3);
  for (std::size_t k = 1; k < eu.size(); ++k) {
    EXPECT_LT(eu[k], 0.02 * eu[k - 1]) << k;
    EXPECT_LT(ep[k], 0.05 * ep[k - 1]) << k;
  }
  EXPECT_LT(eu.back(), 1e-10);
  EXPECT_LT(ep.back(), 2e-8);
}

// The regularised lid u = 16 x^2 (1 - x)^2 drives a Stokes flow mirror-symmetric about
// x = 1/2: u(1 - x, y) = u(x, y), v(1 - x, y) = -v(x, y).
TEST(Stokes, CavityMirrorSymmetric) {
  scratch_dir dir("stokes_cavity");
  ASSERT_FALSE(run_setup(dir, "mesh_file m.msh\ngvar_n 7\ngvar_rkv 1\ngvar_dt 0.01\n" + all_walls +
                                  "btag 3 vel 1 '16*x^2*(1-x)^2' 0 0\n",
                         "m.msh", mesh_rect(4, 4, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}))
                   .stopped);
  const std::string out = run_commands(dir.path, "stokes -to -9\n");
  ASSERT_TRUE(stokes_result.converged) << out;
  const auto value = [](const std::vector<double>& f, const std::vector<std::int32_t>& g, std::size_t n) {
    return f[static_cast<std::size_t>(g[n] - 1)];
  };
  const auto& gu = var_numbering.u.gmap;
  const auto& gv = var_numbering.v.gmap;
  double du = 0.0, dv = 0.0, vmax = 0.0;
  for (std::size_t n = 0; n < gu.size(); ++n) {
    for (std::size_t m = 0; m < gu.size(); ++m) {
      if (std::fabs(geometry.node_x[m] - (1.0 - geometry.node_x[n])) > 1e-12 ||
          std::fabs(geometry.node_y[m] - geometry.node_y[n]) > 1e-12)
        continue;
      du = std::max(du, std::fabs(value(flow_fields.u[0], gu, n) - value(flow_fields.u[0], gu, m)));
      dv = std::max(dv, std::fabs(value(flow_fields.v[0], gv, n) + value(flow_fields.v[0], gv, m)));
      break;
    }
    vmax = std::max(vmax, std::fabs(value(flow_fields.v[0], gv, n)));
  }
  EXPECT_LT(du, 1e-13);
  EXPECT_LT(dv, 1e-13);
  EXPECT_GT(vmax, 0.1);  // a flow, not a trivially symmetric zero
}

namespace {

// A dense matrix (rows x cols, row-major) as a one-based CSR matrix, its zeros left out.
csr_matrix csr_of(const std::vector<double>& a, std::size_t rows, std::size_t cols) {
  csr_matrix g;
  g.row.assign(rows + 1, 1);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j)
      if (a[i * cols + j] != 0.0) {
        g.col.push_back(static_cast<std::int32_t>(j + 1));
        g.val.push_back(a[i * cols + j]);
      }
    g.row[i + 1] = static_cast<std::int32_t>(g.col.size()) + 1;
  }
  return g;
}

double m_dot(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& m) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * m[i] * b[i];
  return s;
}

// Column c of the basis.
std::vector<double> column(const stokes::null_space& ns, std::size_t c) {
  const auto n = static_cast<std::size_t>(ns.np);
  return std::vector<double>(ns.z.begin() + static_cast<std::ptrdiff_t>(c * n),
                             ns.z.begin() + static_cast<std::ptrdiff_t>((c + 1) * n));
}

// The M-norm of what span(Z) leaves of x, relative to that of x.
double left_outside(const stokes::null_space& ns, std::vector<double> x, const std::vector<double>& m) {
  const double norm = std::sqrt(m_dot(x, x, m));
  for (std::size_t c = 0; c < static_cast<std::size_t>(ns.k); ++c) {
    const std::vector<double> z = column(ns, c);
    const double h = m_dot(z, x, m);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] -= h * z[i];
  }
  return std::sqrt(m_dot(x, x, m)) / norm;
}

}  // namespace

// The null space from the weak gradient alone, without a mesh: G = A (I - Q (Q^T M Q)^-1 Q^T M)
// with A and Q random, Q zero on some columns that G leaves empty (pressure nodes no velocity
// feels, like the corners): the basis is M-orthonormal, its dimension is that of span(Q) plus
// the empty columns, it holds them and G sends it to zero. The last case holds more modes than
// the first block of 16. Of candidates, keep_unfelt keeps those S does not see.
TEST(StokesNullSpace, FoundFromTheWeakGradientAlone) {
  struct ns_case {
    std::size_t rows, cols, planted, empty;
  };
  const ns_case cases[] = {{60, 40, 0, 0}, {60, 40, 5, 0}, {60, 40, 3, 2}, {90, 70, 9, 21}};
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> pos(0.5, 2.0);
  for (const ns_case& c : cases) {
    const std::size_t n = c.cols;
    std::vector<double> m(n), w(c.rows);
    for (double& x : m) x = pos(gen);
    for (double& x : w) x = pos(gen);
    std::vector<std::vector<double>> expected;  // the vectors the null space must hold
    std::vector<double> Q(n * c.planted);       // column-major, zero on the empty columns
    for (std::size_t q = 0; q < c.planted; ++q) {
      for (std::size_t i = c.empty; i < n; ++i) Q[q * n + i] = random_vector(1, gen)[0];
      const auto at = Q.begin() + static_cast<std::ptrdiff_t>(q * n);
      expected.emplace_back(at, at + static_cast<std::ptrdiff_t>(n));
    }
    for (std::size_t e = 0; e < c.empty; ++e) {
      std::vector<double> d(n, 0.0);
      d[e] = 1.0;
      expected.push_back(d);
    }
    // P = I - Q (Q^T M Q)^-1 Q^T M, by Gram-Schmidt in M on the columns of Q.
    std::vector<std::vector<double>> V;
    for (std::size_t q = 0; q < c.planted; ++q) {
      std::vector<double> v = expected[q];
      for (const std::vector<double>& u : V) {
        const double h = m_dot(u, v, m);
        for (std::size_t i = 0; i < n; ++i) v[i] -= h * u[i];
      }
      const double norm = std::sqrt(m_dot(v, v, m));
      for (double& x : v) x /= norm;
      V.push_back(v);
    }
    std::vector<double> A = random_vector(c.rows * n, gen), G(c.rows * n, 0.0);
    for (std::size_t r = 0; r < c.rows; ++r) {
      const auto at = A.begin() + static_cast<std::ptrdiff_t>(r * n);
      const std::vector<double> a(at, at + static_cast<std::ptrdiff_t>(n));
      // a P: a - sum (a . v) (M v)^T
      std::vector<double> row = a;
      for (const std::vector<double>& v : V) {
        double h = 0.0;
        for (std::size_t i = 0; i < n; ++i) h += a[i] * v[i];
        for (std::size_t i = 0; i < n; ++i) row[i] -= h * m[i] * v[i];
      }
      for (std::size_t e = 0; e < c.empty; ++e) row[e] = 0.0;
      std::copy(row.begin(), row.end(), G.begin() + static_cast<std::ptrdiff_t>(r * n));
    }
    const csr_matrix g = csr_of(G, c.rows, n);
    const stokes::null_space ns = stokes::felt_null_space(g, static_cast<std::int32_t>(n), w, m);
    ASSERT_EQ(ns.k, static_cast<std::int32_t>(c.planted + c.empty)) << c.cols << " " << c.planted << " " << c.empty;
    double gram = 0.0, residual = 0.0, gmax = 0.0;
    for (double x : G) gmax = std::max(gmax, std::fabs(x));
    for (std::size_t a = 0; a < static_cast<std::size_t>(ns.k); ++a) {
      const std::vector<double> za = column(ns, a);
      for (std::size_t b = 0; b < static_cast<std::size_t>(ns.k); ++b)
        gram = std::max(gram, std::fabs(m_dot(za, column(ns, b), m) - (a == b ? 1.0 : 0.0)));
      std::vector<double> gz(c.rows);
      MATMUL_CSR_VECT_R(gz, static_cast<std::int32_t>(c.rows), static_cast<std::int32_t>(n), g, za);
      for (double x : gz) residual = std::max(residual, std::fabs(x));
      for (std::size_t i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(ns.mz[a * n + i], m[i] * za[i]);
    }
    EXPECT_LT(gram, 1e-12);
    EXPECT_LT(residual, 1e-13 * gmax);
    for (const std::vector<double>& x : expected) EXPECT_LT(left_outside(ns, x, m), 1e-12);

    // Candidates: the null space and one felt vector v, M-orthogonal to it; S = M (I - Z Z^T M)
    // + s M v v^T M sees v with quotient s. The ratio 1e-8 of the largest quotient (1) decides.
    if (c.planted + c.empty == 0) continue;
    std::vector<double> v = random_vector(n, gen);
    for (std::size_t a = 0; a < static_cast<std::size_t>(ns.k); ++a) {
      const std::vector<double> za = column(ns, a);
      const double h = m_dot(za, v, m);
      for (std::size_t i = 0; i < n; ++i) v[i] -= h * za[i];
    }
    const double vn = std::sqrt(m_dot(v, v, m));
    for (double& x : v) x /= vn;
    for (const double s : {1.0, 1e-6, 1e-12}) {
      stokes::null_space cand = ns;
      cand.k += 1;
      cand.z.insert(cand.z.end(), v.begin(), v.end());
      for (std::size_t i = 0; i < n; ++i) cand.mz.push_back(m[i] * v[i]);
      const auto apply_s = [&](std::span<const double> q, std::span<double> out) {
        std::vector<double> r(q.begin(), q.end());
        for (std::size_t a = 0; a < static_cast<std::size_t>(ns.k); ++a) {
          const std::vector<double> za = column(ns, a);
          double h = 0.0;
          for (std::size_t i = 0; i < n; ++i) h += za[i] * m[i] * q[i];
          for (std::size_t i = 0; i < n; ++i) r[i] -= h * za[i];
        }
        double hv = 0.0;
        for (std::size_t i = 0; i < n; ++i) hv += v[i] * m[i] * q[i];
        for (std::size_t i = 0; i < n; ++i) out[i] = m[i] * (r[i] - (1.0 - s) * hv * v[i]);
      };
      stokes::keep_unfelt(cand, m, apply_s);
      EXPECT_EQ(cand.k, ns.k + (s < 1e-8 ? 1 : 0)) << s;
      // The Ritz vectors of S separate from v to the rounding over the gap s; all are kept below
      // the ratio. Measured: 3e-15, 5e-10, 3e-15.
      const double bound = s < 1e-8 ? 1e-13 : 1e-13 + 1e-14 / s;
      for (const std::vector<double>& x : expected) EXPECT_LT(left_outside(cand, x, m), bound) << s;
    }
  }
}

// The number of pressure modes no velocity feels, against scripts/stokes_null_modes.py (an
// independent count from the singular values of the same discrete gradient): the constant,
// the corners between two sides with velocity data, the three alternating modes of a mesh of
// rectangles (gone on bilinear elements but for one), and in an axisymmetric run the pressure
// on the axis, which the r-weighted integrals do not see. Each flow converges; the Poiseuille
// flow u = 1 - r^2 of the enclosed pipe is exact with p = -4 x / RKV, up to a constant, at every
// node, the unfelt ones on the axis and in the corners included (to the tolerances of its
// solve, set tight).
TEST(Stokes, UnfeltPressureModesCounted) {
  struct count_case {
    const char* what;
    std::string mesh, bc;
    int N;
    bool axi;
    std::int32_t unfelt;
  };
  const auto wavy = [](double u, double v) {
    return std::array<double, 2>{u + 0.2 * u * (1 - u) * v, v * (1 + 0.2 * u * (1 - u))};
  };
  const std::string poiseuille = "btag 2 vel 1 '1-y^2' 0 0\nbtag 3 vel 1 0 0 0\nbtag 4 vel 1 '1-y^2' 0 0\n";
  // At N = 4 the element null spaces are no smaller than the mesh: the modes come from the
  // normal matrix of all pressure nodes; from N = 5 on from the element null spaces.
  const std::string box = mesh_rect(3, 2, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4});
  const std::string box_bc = all_walls + "btag 3 vel 1 'x*(1.5-x)' 0 0\n";
  const std::string wavy_bc = all_walls + "btag 3 vel 1 'x*(1-x)' 0 0\n";
  const count_case cases[] = {
      // Reference values: scripts/stokes_null_modes.py
      {"box", box, box_bc, 6, false, 8},
      {"box, N = 4", box, box_bc, 4, false, 8},
      {"outlet", box, "btag 1 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\nbtag 4 vel 1 'y*(1-y)' 0 0\nbtag 2 vel 3\n", 6, false,
       4},
      {"wavy", mesh_2d(2, 2, wavy, {1, 2, 3, 4}), wavy_bc, 5, false, 6},
      {"wavy, N = 4", mesh_2d(2, 2, wavy, {1, 2, 3, 4}), wavy_bc, 4, false, 6},
      {"pipe", mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), poiseuille, 5, true, 13},
      {"pipe, N = 4", mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), poiseuille, 4, true, 11},
      // End of reference values.
  };
  const double rkv = 2.0;
  for (const count_case& c : cases) {
    scratch_dir dir("stokes_count");
    ASSERT_FALSE(run_setup(dir, "mesh_file m.msh\ngvar_n " + std::to_string(c.N) + "\ngvar_rkv " + num17(rkv) +
                                    "\ngvar_dt 0.01\n" + c.bc,
                           "m.msh", c.mesh)
                     .stopped)
        << c.what;
    const std::string out = run_commands(dir.path, c.axi ? "axi\nstokes -to -12 -ti -15\n" : "stokes -to -9\n");
    EXPECT_TRUE(stokes_result.converged) << c.what << out;
    EXPECT_FALSE(stokes_result.pcg_failed) << c.what;
    EXPECT_EQ(stokes_result.unfelt_modes, c.unfelt) << c.what;
    EXPECT_TRUE(has_text(out, "     Pressure modes that no velocity feels = " + std::to_string(c.unfelt) +
                                  " (left out of the pressure solve)\n"))
        << out;
    if (!c.axi) continue;
    EXPECT_LT(u_error([](double, double r) { return 1.0 - r * r; }), 1e-10);
    EXPECT_LT(v_error([](double, double) { return 0.0; }), 1e-10);
    EXPECT_LT(pressure_error_up_to_constant([&](double x, double) { return -4.0 * x / rkv; }), 1e-11);  // 1.6e-12
  }
}

// A closed box whose walls move, [0, 1.5] x [0, 1] on 3 x 2 elements: the stream function
// sin(2x) sin(y + 1) gives velocity data on every side, p = cos(x) e^y is nonzero at the
// corners, and the body force of scripts/stokes_manufactured.py at RKV 2 makes it a Stokes flow.
// The data conserve mass only to the accuracy of their interpolation, so b has parts along the
// unfelt modes. The velocity and the pressure up to a constant, corners included, converge
// exponentially in N.
TEST(Stokes, MovingWallBoxConvergesSpectrally) {
  const std::string data = " vel 1 'sin(2*x)*cos(y+1)' '-2*cos(2*x)*sin(y+1)' 0\n";
  const std::string cfg = "mesh_file m.msh\ngvar_rkv 2\ngvar_dt 0.01\nbtag 1" + data + "btag 2" + data +
                          "btag 3" + data + "btag 4" + data +
                          // Reference texts: scripts/stokes_manufactured.py
                          "gvar_forcing_fu '2.5*sin(2*x)*cos(y+1)-sin(x)*exp(y)'\n"
                          "gvar_forcing_fv '-5*cos(2*x)*sin(y+1)+cos(x)*exp(y)'\n";
  // End of reference texts.
  // Measured: velocity 6.9e-4, 1.8e-6, 2.3e-9, 1.8e-12; pressure 0.16, 1.2e-3, 3.3e-6, 1.5e-8.
  struct level {
    int N;
    double u_bound, p_bound;
  };
  const level levels[] = {{4, 1e-3, 0.25}, {6, 3e-6, 2e-3}, {8, 4e-9, 5e-6}, {10, 4e-12, 3e-8}};
  std::vector<double> eu, ep;
  for (const level& l : levels) {
    scratch_dir dir("stokes_walls");
    ASSERT_FALSE(run_setup(dir, cfg + "gvar_n " + std::to_string(l.N) + "\n", "m.msh",
                           mesh_rect(3, 2, 0.0, 1.5, 0.0, 1.0, {1, 2, 3, 4}))
                     .stopped);
    const std::string out = run_commands(dir.path, "stokes -to -12 -ti -15\n");
    EXPECT_TRUE(stokes_result.converged) << out;
    EXPECT_FALSE(stokes_result.pcg_failed) << out;
    EXPECT_EQ(stokes_result.unfelt_modes, 8);
    EXPECT_LT(relative_pressure_mean(), 1e-13);
    eu.push_back(std::max(u_error([](double x, double y) { return std::sin(2 * x) * std::cos(y + 1); }),
                          v_error([](double x, double y) { return -2 * std::cos(2 * x) * std::sin(y + 1); })));
    ep.push_back(pressure_error_up_to_constant([](double x, double y) { return std::cos(x) * std::exp(y); }));
    std::printf("     N = %d: velocity error %.2e, pressure error %.2e\n", l.N, eu.back(), ep.back());
    EXPECT_LT(eu.back(), l.u_bound) << l.N;
    EXPECT_LT(ep.back(), l.p_bound) << l.N;
  }
  for (std::size_t k = 1; k < eu.size(); ++k) {
    EXPECT_LT(eu[k], 0.01 * eu[k - 1]) << k;
    EXPECT_LT(ep[k], 0.01 * ep[k - 1]) << k;
  }
}

// Creeping flow in the lid-driven unit square against an independent solution of the
// biharmonic problem for the stream function (scripts/stokes_cavity.py, Chebyshev collocation;
// for the lid u = 1 with the Taylor scraper flows of the two corners taken out): u and v at
// vertices of the mesh. The regularised lid u = 16 x^2 (1 - x)^2 on 4 x 4 elements converges
// fast; the lid u = 1, whose corners are singular, on 8 x 8 elements graded towards the walls,
// slowly (the corner nodes carry one or the other side's value).
TEST(Stokes, CavityAgainstAnIndependentStokesSolution) {
  struct point {
    double x, y, u, v;
  };
  struct cavity_case {
    const char* lid;
    std::string mesh;
    std::vector<point> points;
    std::vector<std::pair<int, double>> bounds;  // N and the largest deviation allowed
  };
  const double pi = std::numbers::pi;
  const auto g = [&](int i) { return (1 - std::cos(pi * i / 8)) / 2; };
  const map2 graded = [&](double u, double v) {
    return std::array<double, 2>{(1 - std::cos(pi * u)) / 2, (1 - std::cos(pi * v)) / 2};
  };
  const cavity_case cases[] = {
      // Measured: 8.9e-6 (N = 7), 3.1e-7 (N = 9).
      {"16*x^2*(1-x)^2",
       mesh_rect(4, 4, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}),
       // Reference values: scripts/stokes_cavity.py
       {{0.5, 0.25, -0.098913408, 0.0},
        {0.5, 0.5, -0.165473501, 0.0},
        {0.5, 0.75, -0.052506085, 0.0},
        {0.25, 0.5, -0.095130953, 0.144487395},
        {0.75, 0.5, -0.095130953, -0.144487395},
        {0.25, 0.75, -0.034967279, 0.245510363},
        {0.75, 0.25, -0.053630676, -0.042550102}},
       // End of reference values.
       {{7, 2e-5}, {9, 5e-7}}},
      // Measured: 1.6e-3 (N = 9), 8.4e-4 (N = 13).
      {"1",
       mesh_2d(8, 8, graded, {1, 2, 3, 4}),
       // Reference values: scripts/stokes_cavity.py
       {{g(4), g(2), -0.079245266, 0.0},
        {g(4), g(4), -0.205191642, 0.0},
        {g(4), g(6), 0.268982259, 0.0},
        {g(4), g(7), 0.782594177, 0.0},
        {g(1), g(4), -0.005519792, 0.061203038},
        {g(3), g(4), -0.160757497, 0.153976387},
        {g(5), g(4), -0.160757497, -0.153976387},
        {g(3), g(6), 0.168891861, 0.121635839},
        {g(6), g(2), -0.016615417, -0.015821547}},
       // End of reference values.
       {{9, 2e-3}, {13, 1e-3}}},
  };
  for (const cavity_case& c : cases) {
    std::vector<double> dev;
    for (const auto& [N, bound] : c.bounds) {
      scratch_dir dir("stokes_cavity_ref");
      ASSERT_FALSE(run_setup(dir, "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv 1\ngvar_dt 0.01\n" +
                                      all_walls + "btag 3 vel 1 '" + c.lid + "' 0 0\n",
                             "m.msh", c.mesh)
                       .stopped);
      const std::string out = run_commands(dir.path, "stokes -to -10\n");
      EXPECT_TRUE(stokes_result.converged) << out;
      EXPECT_FALSE(stokes_result.pcg_failed);
      EXPECT_EQ(stokes_result.unfelt_modes, 8);
      EXPECT_LT(relative_pressure_mean(), 1e-13);
      double d = 0.0;
      for (const point& p : c.points) {
        const double u = value_at(flow_fields.u[0], var_numbering.u.gmap, p.x, p.y);
        const double v = value_at(flow_fields.v[0], var_numbering.v.gmap, p.x, p.y);
        ASSERT_FALSE(std::isnan(u) || std::isnan(v)) << p.x << " " << p.y;
        d = std::max({d, std::fabs(u - p.u), std::fabs(v - p.v)});
      }
      std::printf("     lid %s, N = %d: largest deviation %.2e\n", c.lid, N, d);
      EXPECT_LT(d, bound) << c.lid << " N = " << N;
      dev.push_back(d);
    }
    EXPECT_LT(dev[1], 0.6 * dev[0]) << c.lid;
  }
}

// The example cavity (lid u = 1, 8 x 8 graded elements, N = 9) at RKV 1, 10 and 100: each
// converges, the velocity is the same (creeping flow does not depend on the viscosity) and the
// pressure scales with 1/RKV. The example Kovasznay domain at N = 5, the velocity of
// Kovasznay's flow on every side: the Stokes flow converges; with the body force -(u . grad) u
// (scripts/stokes_manufactured.py) Kovasznay's flow is the Stokes flow, and the velocity and
// the pressure up to a constant converge to it.
TEST(Stokes, ExampleDomainsConverge) {
  const std::string cav_cfg = read_source_file("examples/cavity/trelk.cfg");
  const std::string cav_mesh = read_source_file("examples/cavity/cavity.msh");
  ASSERT_FALSE(cav_cfg.empty() || cav_mesh.empty());
  std::vector<double> u1, p1;
  for (const double rkv : {1.0, 10.0, 100.0}) {
    scratch_dir dir("stokes_example_cavity");
    const std::string cfg = with_line(cav_cfg, "gvar_rkv", "gvar_rkv " + num17(rkv));
    ASSERT_FALSE(cfg.empty());
    ASSERT_FALSE(run_setup(dir, cfg, "cavity.msh", cav_mesh).stopped);
    const std::string out = run_commands(dir.path, "stokes -to -11 -ti -15\n");
    EXPECT_TRUE(stokes_result.converged) << out;
    EXPECT_FALSE(stokes_result.pcg_failed) << out;
    // One pressure solve to its tolerance leaves the residuals below theirs.
    EXPECT_EQ(stokes_result.outer_iters, 1);
    EXPECT_EQ(stokes_result.unfelt_modes, 8);
    EXPECT_LT(relative_pressure_mean(), 1e-13);
    if (u1.empty()) {
      u1 = flow_fields.u[0];
      p1 = flow_fields.p;
      continue;
    }
    double du = 0.0, dp = 0.0, pmax = 0.0;
    for (std::size_t j = 0; j < u1.size(); ++j) du = std::max(du, std::fabs(flow_fields.u[0][j] - u1[j]));
    for (std::size_t j = 0; j < p1.size(); ++j) {
      dp = std::max(dp, std::fabs(rkv * flow_fields.p[j] - p1[j]));
      pmax = std::max(pmax, std::fabs(p1[j]));
    }
    // Measured at RKV 10 and 100: 1.1e-15 and 7.0e-16; 2.4e-15 and 2.1e-15 of the largest
    // pressure in the optimised build, 3.3e-13 of it in the sanitizer build (the tolerances are
    // relative, so the solve does not see the scale of RKV; the pressure's rounding follows the
    // derivative method and the compiler's code).
    EXPECT_LT(du, 1e-13) << rkv;
    EXPECT_LT(dp, 1e-11 * pmax) << rkv;

  }

  const std::string kov_cfg = with_line(read_source_file("examples/kovasznay/trelk.cfg"), "gvar_n", "gvar_n 5");
  const std::string kov_mesh = read_source_file("examples/kovasznay/kovasznay.msh");
  ASSERT_FALSE(kov_cfg.empty() || kov_mesh.empty());
  {
    scratch_dir dir("stokes_example_kovasznay");
    ASSERT_FALSE(run_setup(dir, kov_cfg, "kovasznay.msh", kov_mesh).stopped);
    const std::string out = run_commands(dir.path, "stokes -to -9\n");
    EXPECT_TRUE(stokes_result.converged) << out;
    EXPECT_FALSE(stokes_result.pcg_failed) << out;
    EXPECT_EQ(stokes_result.outer_iters, 1);
    EXPECT_EQ(stokes_result.unfelt_modes, 8);
  }
  const double lam = -0.963740544195769, kw = 2 * std::numbers::pi;
  const std::string force = "gvar_forcing_fu 'lam*exp(lam*x)*cos(kw*y)-lam*exp(2*lam*x)'\n"
                            "gvar_forcing_fv '-(lam^2/kw)*exp(lam*x)*sin(kw*y)'\n";
  // Measured: velocity 2.4e-4, 2.5e-9; pressure 4.0e-3, 3.4e-7.
  struct level {
    int N;
    double u_bound, p_bound;
  };
  std::vector<double> eu, ep;
  for (const level& l : {level{5, 4e-4, 6e-3}, level{9, 5e-9, 7e-7}}) {
    scratch_dir dir("stokes_kovasznay_forced");
    ASSERT_FALSE(run_setup(dir, with_line(kov_cfg, "gvar_n", "gvar_n " + std::to_string(l.N)) + force, "kovasznay.msh",
                           kov_mesh)
                     .stopped);
    const std::string out = run_commands(dir.path, "stokes -to -12 -ti -15\n");
    EXPECT_TRUE(stokes_result.converged) << out;
    EXPECT_FALSE(stokes_result.pcg_failed) << out;
    const profile u = [&](double x, double y) { return 1 - std::exp(lam * x) * std::cos(kw * y); };
    const profile v = [&](double x, double y) { return lam / kw * std::exp(lam * x) * std::sin(kw * y); };
    eu.push_back(std::max(u_error(u), v_error(v)));
    ep.push_back(pressure_error_up_to_constant([&](double x, double) { return (1 - std::exp(2 * lam * x)) / 2; }));
    std::printf("     Kovasznay, N = %d: velocity error %.2e, pressure error %.2e\n", l.N, eu.back(), ep.back());
    EXPECT_LT(eu.back(), l.u_bound);
    EXPECT_LT(ep.back(), l.p_bound);
  }
  EXPECT_LT(eu[1], 1e-2 * eu[0]);
  EXPECT_LT(ep[1], 1e-2 * ep[0]);
}

namespace {

// The counts and names of a Stokes PCG dump file: the variable names, then the number of
// points and of cells of its one zone.
struct dump_header {
  std::vector<std::string> names;
  std::int32_t points = 0, cells = 0;
};
dump_header read_dump_header(const std::string& bytes) {
  std::size_t at = 8;  // the magic text
  const auto i4 = [&] {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  };
  const auto text = [&] {
    std::string t;
    for (std::int32_t c = i4(); c != 0; c = i4()) t += static_cast<char>(c);
    return t;
  };
  dump_header h;
  i4();    // byte order
  text();  // title
  const std::int32_t nv = i4();
  for (std::int32_t k = 0; k < nv; ++k) h.names.push_back(text());
  i4();    // zone marker 299.0
  text();  // zone name
  for (int k = 0; k < 5; ++k) i4();  // parent zone, element type, three format flags
  h.points = i4();
  h.cells = i4();
  return h;
}

}  // namespace

// Two elements at N = 5 (45 merged points, 32 cells): three outer iterations write one dump
// each, with the plane or the axisymmetric names; a dump that cannot be written is reported
// once and ends the dumps of the command, and the solver goes on, the command not carried out.
TEST(Stokes, PcgDumpFiles) {
  const std::string cfg = "mesh_file m.msh\ngvar_n 5\ngvar_dt 0.01\nbtag 3 vel 1 0 0 0\nbtag 2 vel 4\nbtag 4 vel 4\n"
                          "btag 2 p 4\nbtag 4 p 4\ngvar_forcing_fu 1\ngvar_forcing_fv 'y'\n";
  const auto name = [](int outer) { return "tecp_PCG_iter00000" + std::to_string(outer) + "_cycle_000000.plt"; };
  for (const char* axi : {"", "axi\n"}) {
    scratch_dir dir("stokes_dump");
    const auto setup = [&] {
      ASSERT_FALSE(run_setup(dir, cfg + (*axi ? "" : "btag 1 vel 1 0 0 0\n"), "m.msh",
                             mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}))
                       .stopped);
    };
    setup();
    const std::string out = run_commands(dir.path, std::string(axi) + "stokes -m 3 -efi 0.5\n");
    EXPECT_EQ(stokes_result.outer_iters, 3) << out;
    for (int outer = 1; outer <= 3; ++outer) {
      ASSERT_TRUE(std::filesystem::exists(dir.path / name(outer))) << out;
      const dump_header h = read_dump_header(dir.read(name(outer)));
      ASSERT_EQ(h.names.size(), 26u);
      EXPECT_EQ(h.names[2], *axi ? "u_z" : "u");
      EXPECT_EQ(h.names[22], *axi ? "dp/dz" : "dp/dx");
      EXPECT_EQ(h.names[25], *axi ? "visc_r" : "visc_y");
      EXPECT_EQ(h.points, 45);
      EXPECT_EQ(h.cells, 32);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path / name(4)));
    // The first name taken by a folder: one report, no later dump, the iteration unchanged.
    for (int outer = 1; outer <= 3; ++outer) std::filesystem::remove(dir.path / name(outer));
    std::filesystem::create_directory(dir.path / name(1));
    setup();
    const std::string again = run_commands(dir.path, std::string(axi) + "stokes -m 3 -efi 0.5\n");
    EXPECT_EQ(stokes_result.outer_iters, 3);
    std::size_t reports = 0;
    for (std::size_t at = again.find("No further PCG dump files"); at != std::string::npos;
         at = again.find("No further PCG dump files", at + 1))
      ++reports;
    EXPECT_EQ(reports, 1u) << again;
    // A dump asked for and not written: the end of the run names the command for it.
    EXPECT_NE(again.find("     Trelk ends with status 1: 1 command was not carried out: line " +
                         std::string(*axi ? "2" : "1") + " \"stokes -m 3 -efi 0.5\" (file not written).\n"),
              std::string::npos)
        << again;
    EXPECT_FALSE(std::filesystem::exists(dir.path / name(2)));
    EXPECT_FALSE(std::filesystem::exists(dir.path / name(3)));
  }
}

// A sphere of radius a = 0.1 on the axis of a tube of radius 1, seen from the sphere: the
// fluid and the tube wall move at U = 1 past it (the sphere moving along the axis of a tube
// at rest). Its drag is 6 pi mu a U K with the wall factor K = 1.2632 of a / R = 0.1
// (Haberman and Sayre 1958), mu = 1 / RKV; the tube ends 2.5 radii from the sphere, where
// the disturbance has died out. The sphere's side is a fitted circle.
TEST(Stokes, SphereInTubeDrag) {
  const double a = 0.1, R = 1.0, L = 2.5, pi = std::numbers::pi;
  const int n_end = 2, n_wall = 6, nx = 2 * n_end + n_wall, ny = 6;
  // Around the sphere from the upstream pole (u = 0) to the downstream one (u = 1); out from
  // the sphere (v = 0) to the tube: its upstream end, wall and downstream end.
  const auto outer = [&](double u) -> std::array<double, 2> {
    const double s = u * nx;
    if (s <= n_end) return {-L, R * s / n_end};
    if (s <= n_end + n_wall) return {-L + 2 * L * (s - n_end) / n_wall, R};
    return {L, R * (nx - s) / n_end};
  };
  const map2 f = [&](double u, double v) {
    const double t = pi * (1.0 - u), g = (std::exp(3.0 * v) - 1.0) / (std::exp(3.0) - 1.0);
    const std::array<double, 2> o = outer(u);
    const double sx = a * std::cos(t), sy = a * std::sin(t);
    return std::array<double, 2>{sx + g * (o[0] - sx), sy + g * (o[1] - sy)};
  };
  scratch_dir dir("stokes_sphere");
  const setup_run su = run_setup(dir,
                                 "mesh_file m.msh\ngvar_n 8\ngvar_rkv 1\ngvar_dt 0.01\ngvar_curve 1\n"
                                 "btag 1 vel 1 0 0 0\nbtag 3 vel 1 1 0 0\n",
                                 "m.msh", mesh_2d(nx, ny, f, {1, 2, 3, 4}));
  ASSERT_FALSE(su.stopped) << su.output;
  const std::string out = run_commands(dir.path, "axi\nstokes -to -9\n");
  ASSERT_TRUE(stokes_result.converged) << out;
  const boundary_forces F = COMPUTE_FORCES(1);
  const double drag = F.Fp[0] + F.Fvisc[0], expected = 6.0 * pi * a * 1.2632;
  EXPECT_NEAR(drag / expected, 1.0, 0.01);  // measured 1.0035 (pressure 0.806, viscous 1.583)
}

}  // namespace trelk::test

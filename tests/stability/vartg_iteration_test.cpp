#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/msg_passing.hpp"
#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "stability/growth/vartg.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "support/command_text.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/linpert_fixture.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk::test {

namespace {

using vec = std::vector<double>;

// u = psi_y, v = -psi_x with psi = (1 - y^2)^2 sum_{k<3, j<2} y^j (a_kj cos kx + b_kj sin kx):
// a random divergence-free field that vanishes with its normal derivative on walls y = +-1.
struct stream_field {
  std::array<double, 6> a{}, b{};
  double kx;  // the fundamental wavenumber along x
  explicit stream_field(unsigned seed, double fundamental = 1.0) : kx(fundamental) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (std::size_t i = 0; i < 6; ++i) {
      a[i] = d(gen);
      b[i] = d(gen);
    }
  }
  // (u, v) at (x, y).
  std::array<double, 2> at(double xx, double y) const {
    const double x = kx * xx;
    double P = 0.0, Px = 0.0, Py = 0.0;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 2; ++j) {
        const double A = a[uz(2 * k + j)], B = b[uz(2 * k + j)];
        const double X = A * std::cos(k * x) + B * std::sin(k * x), Xx = k * (-A * std::sin(k * x) + B * std::cos(k * x));
        P += (j == 0 ? 1.0 : y) * X;
        Px += (j == 0 ? 1.0 : y) * Xx;
        Py += (j == 0 ? 0.0 : 1.0) * X;
      }
    const double W = (1 - y * y) * (1 - y * y), Wy = -4 * y * (1 - y * y);
    return {Wy * P + W * Py, -kx * W * Px};
  }
};

// Levels 0..2 of u and v := scale times the field.
void set_flow(const stream_field& f, double scale) {
  flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  for (std::size_t g = 0; g < uz(vn.u.Nglobal); ++g) {
    const auto e = uz(vn.u.gmap_inv[g] - 1);
    F.u[0][g] = scale * f.at(geometry.node_x[e], geometry.node_y[e])[0];
  }
  for (std::size_t g = 0; g < uz(vn.v.Nglobal); ++g) {
    const auto e = uz(vn.v.gmap_inv[g] - 1);
    F.v[0][g] = scale * f.at(geometry.node_x[e], geometry.node_y[e])[1];
  }
  for (auto* c : {&F.u, &F.v}) (*c)[1] = (*c)[2] = (*c)[0];
}

vec packed() {
  vec x(uz(DISTURBANCE_LAYOUT().n));
  PACK_DISTURBANCE(x);
  return x;
}

// The x-periodic channel [0, 2 pi] x [-1, 1] at Reynolds number re about U = 1 - y^2, stored
// as the base flow.
void poiseuille_disturbance_run(const scratch_dir& dir, int N, double re, double dt, double lx = 2.0 * std::numbers::pi,
                                int nx = 3, int ny = 2) {
  const prepared_run r = prepare_with_base(dir, channel_cfg(N, re, dt, "gvar_init_field '1-y*y'\n"),
                                           mesh_rect(nx, ny, 0.0, lx, -1.0, 1.0, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
}

// The Poiseuille run of step dt at Re = 50 with the analysis on and the checkpoints of a
// horizon T in nchk intervals (0: the analysis's own count); the number of steps.
std::int32_t adjoint_run(const scratch_dir& dir, int N, double dt, double T, std::int32_t nchk) {
  poiseuille_disturbance_run(dir, N, 50.0, dt);
  const auto nsteps = static_cast<std::int32_t>(std::lround(T / dt));
  vartg_checkpoints.vartg_active = true;
  VARTG_SNAPSHOT_INIT(nchk > 0 ? nchk : VARTG_CHECKPOINT_COUNT(nsteps), nsteps);
  return nsteps;
}

// Errors at steps halved one after another fall at first order: each ratio from lo to 3
// (second order would give 4).
void expect_first_order(const vec& err, double lo) {
  for (std::size_t k = 0; k + 1 < err.size(); ++k) {
    EXPECT_GT(err[k] / err[k + 1], lo) << "halving " << k + 1;
    EXPECT_LT(err[k] / err[k + 1], 3.0) << "halving " << k + 1;
  }
}

// The rows of a growth table: iteration, epsi, growth, lambda, residual.
std::vector<std::array<double, 5>> table_rows(const std::string& text) {
  std::vector<std::array<double, 5>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::array<double, 5> r{};
    for (double& x : r) l >> x;
    rows.push_back(r);
  }
  return rows;
}

// The values printed after `key` on every line that holds it.
vec values_after(const std::string& out, const std::string& key) {
  vec v;
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    v.push_back(std::stod(out.substr(at + key.size())));
  return v;
}

// Fluid at rest between free-slip walls y = 0, 1, periodic over 0 < x < 2, Re = 10, stored
// as the base flow, and a disturbance of a uniform flow, two shear modes and a vortex.
void free_slip_rest(const scratch_dir& dir) {
  const std::string cfg = "mesh_file m.msh\ngvar_n 7\ngvar_rkv 10\ngvar_dt 0.01\n"
                          "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
                          "btag 1 u 2 0\nbtag 1 v 1 0\nbtag 3 u 2 0\nbtag 3 v 1 0\n";
  const double pi = std::numbers::pi;
  // The derivative and gradient methods fixed, not taken by timing at init: runs whose rows are
  // compared bit for bit must not differ in the method a loaded machine makes the fastest.
  const prepared_run r = prepare(dir, cfg, mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), [] {
    run_settings_t& rs = run_settings;
    rs.forced_deriv_eval_type = rs.forced_deriv_eval_type_z = 3;
    rs.forced_grad_eval_type = rs.forced_grad_eval_type_z = 2;
  });
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  stepping_state.solution_initialized = true;
  {
    stdout_capture quiet;
    DO_BASE();
  }
  flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  for (std::size_t g = 0; g < uz(vn.u.Nglobal); ++g) {
    const auto e = uz(vn.u.gmap_inv[g] - 1);
    const double x = geometry.node_x[e], y = geometry.node_y[e];
    F.u[0][g] = 1.0 + 0.2 * std::cos(pi * y) + 0.5 * std::cos(2 * pi * y) + 0.3 * pi * std::cos(pi * y) * std::cos(pi * x);
    F.v[0][g] = 0.3 * pi * std::sin(pi * y) * std::sin(pi * x);
  }
}

std::size_t count_of(const std::string& out, const std::string& key) {
  std::size_t k = 0;
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) ++k;
  return k;
}

// Writes in dir the state file <prefix>restart.dat of a set-up of 10 steps and target energy
// E0 on the current disturbance layout: the given count and growth (both growths), epsi 0.5,
// u0, dLdu0 and v0 zero, and u0_next the current flow. Returns whether it was written.
bool save_flat_state(const scratch_dir& dir, const std::string& prefix, std::int32_t iteration, double growth,
                     double E0) {
  const std::int64_t n = DISTURBANCE_LAYOUT().n;
  vartg_state s;
  s.iteration = iteration;
  s.epsi = 0.5;
  s.growth = s.growth_prev = growth;
  s.u0.assign(uz(n), 0.0);
  s.dLdu0 = s.v0 = s.u0;
  s.u0_next = packed();
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  stdout_capture quiet;
  const bool saved = SAVE_VARTG(prefix, VARTG_SETUP(10, E0, DISTURBANCE_LAYOUT()), s);
  std::filesystem::current_path(here);
  return saved;
}

std::string run_vartg(const scratch_dir& dir, const std::string& line) {
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  stdout_capture cap;
  DO_VARTG(make_line(line));
  std::string out = cap.take();
  std::filesystem::current_path(here);
  return out;
}

}  // namespace

// The backward steps of field 0 about a stored base flow are the adjoint of its forward
// steps: <A x, y> = <x, A+ y> for random divergence-free x, y over T = 0.2 about plane
// Poiseuille flow at Re = 50 (x tiny, so that the forward step is linear in it), to the
// accuracy of the scheme: halving dt nearly halves the mismatch at N = 6, where the adjoint
// of the discrete operator and the discretised adjoint differ by 1e-4 (2e-5 at N = 9), and
// the analysis's zero-mean control, applied before the viscous solve, holds the mean at first
// order in dt.
TEST(VartgAdjoint, BackwardStepsAreTheAdjointOfTheForwardSteps) {
  scratch_dir dir("vartgdual");
  vec mismatch;
  for (const double dt : {0.01, 0.005, 0.0025}) {
    const stream_field fx(11), fy(12);
    const double T = 0.2, h = 1e-7;
    const std::int32_t n = adjoint_run(dir, 6, dt, T, 1);  // a zero forward state: the adjoint about U alone
    const vec wts = VARTG_QUADRATURE_WEIGHTS();
    set_flow(fx, h);
    const vec x = packed();
    quiet_steps(n);
    vec Ax = packed();
    set_flow(fy, 1.0);
    const vec y = packed();
    vartg_checkpoints.vartg_step = n;
    quiet_steps(n, false);
    const vec Ay = packed();
    const std::int64_t len = DISTURBANCE_LAYOUT().n;
    const double lhs = INT_EIGVEC_BY_EIGVEC(len, Ax, y, wts) / h, rhs = INT_EIGVEC_BY_EIGVEC(len, x, Ay, wts) / h;
    mismatch.push_back(std::fabs(lhs - rhs) / std::fabs(lhs));
    std::printf("  dt %.4f: <Ax, y> = %.12e, <x, A+y> = %.12e, relative mismatch %.3e\n", dt, lhs, rhs,
                mismatch.back());
    EXPECT_GT(std::fabs(lhs), 1e-2);
  }
  EXPECT_LT(mismatch[0], 1e-3);
  expect_first_order(mismatch, 1.5);
}

// The adjoint phase gives the gradient of E(T) with respect to u0 along the nonlinear
// trajectory, its forward solution recomputed interval by interval from the checkpoints (4
// intervals): <v0, du> matches the centred difference of E(T), while the adjoint about the
// base flow alone misses it by 40 %: amplitude 1 about Poiseuille flow at Re = 50 over T =
// 0.48. Both phases start their flat histories at the scheme's order, so the time errors lie
// below the adjoint's spatial mismatch at N = 10, 7e-4 to 9e-4 at every dt, which N = 12
// cuts to 1e-4.
TEST(VartgAdjoint, GradientMatchesFiniteDifferences) {
  scratch_dir dir("vartgfd");
  const stream_field f0(21), df(22);
  const double T = 0.48, eps = 1e-4;
  vec mismatch;
  for (const auto& [N, dt] : {std::pair{10, 0.01}, std::pair{10, 0.005}, std::pair{10, 0.0025}, std::pair{12, 0.01}}) {
    const std::int32_t nsteps = adjoint_run(dir, N, dt, T, 0);
    const vec wts = VARTG_QUADRATURE_WEIGHTS();
    EXPECT_EQ(vartg_checkpoints.chk_steps.size(), dt == 0.01 ? 4u : dt == 0.005 ? 6u : 8u);
    const double t0 = stepping_state.t;
    set_flow(df, 1.0);
    const vec du = packed();
    set_flow(f0, 1.0);
    const vec u0 = packed();
    // E(T) from u0 + s du, the flow left at T with flat levels.
    const auto energy_at_T = [&](double s) {
      vec x = u0;
      for (std::size_t i = 0; i < x.size(); ++i) x[i] += s * du[i];
      UNPACK_DISTURBANCE(x, true);
      stepping_state.t = t0;
      stdout_capture quiet;
      VARTG_FORWARD_PHASE(1);
      for (auto* c : {&flow_fields.u, &flow_fields.v}) (*c)[1] = (*c)[2] = (*c)[0];
      return GET_PERT_EK(wts);
    };
    const double fd = (energy_at_T(eps) - energy_at_T(-eps)) / (2 * eps);
    const std::int64_t n = DISTURBANCE_LAYOUT().n;
    energy_at_T(0.0);
    {
      stdout_capture quiet;
      VARTG_ADJOINT_PHASE(1);
    }
    EXPECT_NEAR(stepping_state.t, t0, 1e-12);
    const double grad = INT_EIGVEC_BY_EIGVEC(n, packed(), du, wts);
    // The same backward steps about a zero forward state.
    energy_at_T(0.0);
    VARTG_SNAPSHOT_INIT(1, nsteps);
    vartg_checkpoints.vartg_step = nsteps;
    quiet_steps(nsteps, false);
    const double base_only = INT_EIGVEC_BY_EIGVEC(n, packed(), du, wts);
    mismatch.push_back(std::fabs(grad - fd) / std::fabs(fd));
    std::printf("  N %d, dt %.4f: <v0, du> = %.10e, centred difference %.10e, relative %.2e; about U alone %.6e\n",
                N, dt, grad, fd, mismatch.back(), base_only);
    EXPECT_GT(std::fabs(base_only - fd), 0.3 * std::fabs(fd));
  }
  for (std::size_t k = 0; k < 3; ++k) EXPECT_LT(mismatch[k], 1.2e-3) << "dt " << k;
  EXPECT_LT(mismatch[3], 0.25 * mismatch[0]);
}

// Fluid at rest between free-slip walls y = 0, 1, periodic over 0 < x < 2, Re = 10: the
// optimal disturbance over T = 0.5 is the slowest shear mode u = cos(pi y), G = exp(-2 pi^2 T
// / Re), found from a start holding a uniform flow (which the zero-mean constraint removes:
// it would keep G = 1), that mode, a faster one and a vortex. Every start after the first has
// energy E0 before its normalisation (<u0_next, u0_next> = 2 E0), the accepted growth never
// falls, the run returns to the command loop with the flags cleared, the time back where it
// began and the field holding the last u0_next; and a run stopped after an iteration and
// resumed from its state file writes the same next rows as the run that went straight on.
TEST(VartgIteration, FreeSlipRestConvergesToTheSlowestShearMode) {
  scratch_dir dir("vartgrest");
  const double re = 10.0, T = 0.5, E0 = 0.5;
  const double pi = std::numbers::pi;
  const auto start = [&] { free_slip_rest(dir); };
  start();
  const double t0 = stepping_state.t;
  const std::string out = run_vartg(dir, "vartg -N 50 -tol -8 -E 0.5 -prefix straight_");
  ASSERT_NE(out.find("     ==========   Iteration converged   =========="), std::string::npos) << out;
  EXPECT_NE(out.find("     No restart file found."), std::string::npos);
  // The settings box, the first iteration's d (no cosine yet: 0) and epsi halved, the header.
  for (const char* line :
       {"     * Output filename prefix: \"straight_\"\n", "     * Number of time steps in forward and adjoint phases = 50\n",
        "     * Number of snapshots recorded during forward phase = 4\n", "     * Current time step = 0.1E-01\n",
        "     * Time interval = 0.5\n", "     * Convergence tolerance = 1e-8\n",
        "     * Target initial kinetic energy E_0 = 0.5\n", "     * Initial under-relaxation factor, epsi = 0.5\n",
        "     * Under-relaxation factor floor, floor(epsi) = 0.1E-04\n", "     Eigenvector length n = 312\n",
        "     (d1, d2, d3) = (0.000000, 0.000000, ", "     d = 0.000000000 --> new epsi = 0.2500000000\n",
        "       Iteration           epsi                E(T)/E(0)                   lambda <(dL/du0)^2>/lambda^2\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(DISTURBANCE_LAYOUT().n, 312);
  const std::string table_text = dir.read("straight_growth_and_residual.dat");
  EXPECT_EQ(table_text.substr(0, table_text.find('\n')),
            "  iteration           epsi                E(T)/E(0)                   lambda <(dL/du0)^2>/lambda^2");
  const auto rows = table_rows(table_text);
  ASSERT_GE(rows.size(), 4u);
  // The time scheme's own growth of the mode (third order, every phase started from a flat
  // history) lies within 2e-7 of the exact one (the start at full order removed a lag of
  // 0.8 dt per phase that put it 1 % above).
  const double G = std::exp(-2.0 * pi * pi * T / re);
  const double a = bdf_decay(run_settings.vel_order, pi * pi / re, T, 50, true), Gh = a * a;
  std::printf("  %zu iterations, G = %.12f, scheme %.12f, exp(-2 pi^2 T / Re) = %.12f\n", rows.size(), rows.back()[2],
              Gh, G);
  EXPECT_EQ(run_settings.vel_order, 3);
  EXPECT_NEAR(rows.back()[2], Gh, 1e-8 * Gh);
  EXPECT_NEAR(Gh, G, 2e-7 * G);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k][0], rows[k - 1][0] + 1);
    if (rows[k - 1][1] > 1e-5) {
      EXPECT_GE(rows[k][2], rows[k - 1][2] * (1 - 1e-14)) << "iteration " << k + 1;
    }
  }
  const vec before = values_after(out, "Disturbance field kinetic energy ");
  const vec after = values_after(out, " normalised to ");
  ASSERT_EQ(before.size(), rows.size());
  for (std::size_t k = 0; k < after.size(); ++k) {
    EXPECT_NEAR(after[k], E0, 1e-13) << "iteration " << k + 1;
    if (k > 0) {
      EXPECT_NEAR(before[k], E0, 1e-13) << "iteration " << k + 1;
    }
  }
  EXPECT_FALSE(vartg_checkpoints.vartg_active);
  EXPECT_FALSE(vartg_checkpoints.vartg_recompute);
  EXPECT_NEAR(stepping_state.t, t0, 1e-12);
  const std::vector<double> wts = VARTG_QUADRATURE_WEIGHTS();
  const double ek_end = GET_PERT_EK(wts);
  // The field holds the optimum: the shear mode cos(pi y) of energy E0.
  double err = 0.0;
  const var_numbering_t& vn = var_numbering;
  const double A = std::sqrt(4.0 * E0 / 2.0);  // 1/2 A^2 <cos^2> |Omega| = E0, |Omega| = 2
  for (std::size_t g = 0; g < uz(vn.u.Nglobal); ++g) {
    const double y = geometry.node_y[uz(vn.u.gmap_inv[g] - 1)];
    err = std::max(err, std::fabs(std::fabs(flow_fields.u[0][g]) - A * std::fabs(std::cos(pi * y))));
  }
  EXPECT_NEAR(ek_end, E0, 1e-10);
  EXPECT_LT(err, 1e-3 * A);

  // Stopped after the iteration at which a looser tolerance converges, then resumed.
  start();
  const std::string first = run_vartg(dir, "vartg -N 50 -tol -3 -E 0.5 -prefix resumed_");
  ASSERT_NE(first.find("Iteration converged"), std::string::npos);
  const std::size_t m1 = table_rows(dir.read("resumed_growth_and_residual.dat")).size();
  ASSERT_LT(m1 + 1, rows.size());
  start();
  const std::string resumed = run_vartg(dir, "vartg -N 50 -tol -8 -E 0.5 -prefix resumed_");
  EXPECT_NE(resumed.find("     First cycle (with loaded restart file)"), std::string::npos);
  const std::string table = dir.read("resumed_growth_and_residual.dat");
  const auto again = table_rows(table);
  EXPECT_EQ(table.find("  iteration"), 0u);
  EXPECT_EQ(table.find("iteration", 20), std::string::npos);  // one header
  ASSERT_EQ(again.size(), m1 + (rows.size() - m1 + 1));
  for (std::size_t k = m1; k < again.size(); ++k)
    for (std::size_t c = 0; c < 5; ++c)
      // The residual, a difference of nearly equal products, to the rounding it carries.
      EXPECT_NEAR(again[k][c], rows[k - 1][c], (c == 4 ? 1e-9 : 1e-12) * std::fabs(rows[k - 1][c]))
          << "row " << k << " col " << c;
}

// A second analysis with the prefix of a first but another horizon does not take the first's
// state up: it says that the file holds another set-up's state, naming Nsteps, and runs as
// from a fresh start, row for row the analysis of another prefix, to its own optimal growth
// (the shear mode's, a^2 of the scheme's decay over T = 0.25, where the first found it over
// T = 0.5). The same horizon and energy take the state up again.
TEST(VartgIteration, StateOfAnotherSetUpIsNotTakenUp) {
  scratch_dir dir("vartgsetups");
  const double pi = std::numbers::pi, re = 10.0;
  free_slip_rest(dir);
  const std::string first = run_vartg(dir, "vartg -N 50 -tol -8 -E 0.5 -prefix same_");
  ASSERT_NE(first.find("Iteration converged"), std::string::npos) << first.substr(0, 3000);
  const std::size_t m1 = table_rows(dir.read("same_growth_and_residual.dat")).size();
  free_slip_rest(dir);
  const std::string fresh = run_vartg(dir, "vartg -N 25 -tol -8 -E 0.5 -prefix fresh_");
  ASSERT_NE(fresh.find("Iteration converged"), std::string::npos);
  const auto fresh_rows = table_rows(dir.read("fresh_growth_and_residual.dat"));

  free_slip_rest(dir);
  const std::string second = run_vartg(dir, "vartg -N 25 -tol -8 -E 0.5 -prefix same_");
  EXPECT_NE(second.find("     Error! File \"same_restart.dat\" holds the state of another set-up:\n"
                        "              time steps Nsteps = 50 in the file, 25 here\n"
                        "            The saved state is not used; the analysis starts from the current flow field.\n"),
            std::string::npos)
      << second.substr(0, 4000);
  EXPECT_EQ(second.find("First cycle (with loaded restart file)"), std::string::npos);
  ASSERT_NE(second.find("Iteration converged"), std::string::npos);
  // The table goes on below the first analysis's rows, counting from 1 again.
  const auto rows = table_rows(dir.read("same_growth_and_residual.dat"));
  ASSERT_EQ(rows.size(), m1 + fresh_rows.size());
  for (std::size_t k = 0; k < fresh_rows.size(); ++k)
    for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(rows[m1 + k][c], fresh_rows[k][c]) << "row " << k << " col " << c;
  const double a = bdf_decay(run_settings.vel_order, pi * pi / re, 0.25, 25, true);
  std::printf("  second set-up: %zu iterations, G = %.12f, scheme %.12f (the first: %.12f)\n", fresh_rows.size(),
              rows.back()[2], a * a, rows[m1 - 1][2]);
  EXPECT_NEAR(rows.back()[2], a * a, 1e-8 * a * a);
  EXPECT_GT(rows[m1 - 1][2], 0.0);
  EXPECT_LT(rows[m1 - 1][2], 0.8 * a * a);  // the first horizon's growth, well below

  // The state file now holds the second set-up, which a third analysis of it takes up.
  free_slip_rest(dir);
  const std::string third = run_vartg(dir, "vartg -N 25 -tol -8 -E 0.5 -prefix same_");
  EXPECT_NE(third.find("     First cycle (with loaded restart file)"), std::string::npos) << third.substr(0, 3000);
  EXPECT_EQ(third.find("another set-up"), std::string::npos);
}

// At E0 = 1e-10 the analysis is linear: about plane Poiseuille flow at Re = 500 in the box
// 0 < x < pi (streamwise wavenumbers 2, 4, ...), T = 5, it finds the optimal growth of the
// Orr-Sommerfeld operator at wavenumber 2, G = 4.9096268147 (scripts/poiseuille_growth.py
// 500 5: 4.9096 at 2, 1.8677 at 4). The run at N = 8, dt = 0.01 meets it to 0.05 % (4.907056);
// the bound is 0.1 %.
TEST(VartgIteration, LinearOptimumOfPlanePoiseuilleFlow) {
  scratch_dir dir("vartgpois");
  poiseuille_disturbance_run(dir, 8, 500.0, 0.01, std::numbers::pi, 2, 4);
  set_flow(stream_field(31, 2.0), 1.0);
  const std::string out = run_vartg(dir, "vartg -N 500 -tol -6 -E 1e-10 -prefix pois_");
  ASSERT_NE(out.find("Iteration converged"), std::string::npos) << out.substr(0, 3000);
  const auto rows = table_rows(dir.read("pois_growth_and_residual.dat"));
  // Reference values: scripts/poiseuille_growth.py 500 5
  const double G = 4.9096268147;
  // End of reference values.
  std::printf("  %zu iterations, G = %.8f, Orr-Sommerfeld %.8f\n", rows.size(), rows.back()[2], G);
  EXPECT_NEAR(rows.back()[2], G, 1e-3 * G);
}

// The ends that are not a convergence, each with its line, the flags cleared and the run back
// at the command loop: a start field without kinetic energy, and lambda = 0 (a state file whose
// u0 and v0 are zero and whose growth rejects the first forward phase). A stopping criterion
// met in every stepping call and a table that cannot be written change nothing else: the
// analysis still runs its phases in full and converges to the same growth, the failed table
// reported at every iteration.
TEST(VartgIteration, EndsAndFailures) {
  scratch_dir dir("vartgends");
  const auto ended = [&](const std::string& out, const std::string& line) {
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("Iteration converged"), std::string::npos);
    EXPECT_FALSE(vartg_checkpoints.vartg_active);
  };
  free_slip_rest(dir);
  for (auto* c : {&flow_fields.u, &flow_fields.v}) std::fill((*c)[0].begin(), (*c)[0].end(), 0.0);
  ended(run_vartg(dir, "vartg -N 10 -prefix zero_"),
        "     Error: The disturbance field has no kinetic energy and cannot be normalised to E_0. VARTG analysis "
        "ended...\n");

  free_slip_rest(dir);
  save_flat_state(dir, "lam_", 4, 1e300, 1.0);
  const double t0 = stepping_state.t;
  const std::string lam = run_vartg(dir, "vartg -N 10 -prefix lam_");
  ended(lam, "     Error: The Lagrange multiplier lambda is zero (the adjoint field vanishes): no update can be made. "
             "VARTG analysis ended...\n");
  EXPECT_NE(lam.find("     Setting lambda = 0"), std::string::npos);
  EXPECT_EQ(lam.find("Adjoint phase"), std::string::npos);  // rejected
  EXPECT_NEAR(stepping_state.t, t0, 1e-12);

  free_slip_rest(dir);
  std::filesystem::create_directory(dir.path / "stop_growth_and_residual.dat");
  run_settings.stopcrit = 1e30;
  const std::string out = run_vartg(dir, "vartg -N 50 -tol -5 -E 0.5 -prefix stop_");
  ASSERT_NE(out.find("Iteration converged"), std::string::npos) << out.substr(0, 4000);
  EXPECT_NE(out.find("Stopping criterion reached"), std::string::npos);
  const std::size_t iterations = count_of(out, "Forward phase");
  EXPECT_GE(iterations, 2u);
  EXPECT_EQ(count_of(out, "Error: could not write to file"), iterations);
  EXPECT_EQ(count_of(out, "Adjoint phase"), iterations);
  const double a = bdf_decay(3, std::numbers::pi * std::numbers::pi / 10.0, 0.5, 50, true);
  const std::string last = out.substr(out.rfind("       Iteration"));
  std::istringstream row(last.substr(last.find('\n') + 1));
  double it = 0, epsi = 0, G = 0;
  row >> it >> epsi >> G;
  EXPECT_EQ(it, static_cast<double>(iterations));
  EXPECT_NEAR(G, a * a, 1e-4 * a * a);
}

// An analysis that cannot converge ends: asked for 1e-30, the free-slip case reaches its
// residual floor at rounding, and 50 iterations after its smallest residual the analysis
// returns to the command loop with the line that names it, the flags cleared, the optimal-field
// files of its last iteration and a state file from which a later command goes on.
TEST(VartgIteration, StalledResidualEndsTheAnalysis) {
  scratch_dir dir("vartgstall");
  free_slip_rest(dir);
  const std::string out = run_vartg(dir, "vartg -N 10 -tol -30 -E 0.5 -prefix stall_");
  const std::string head =
      "     VARTG did not converge: the residual has not fallen below its smallest value in 50 "
      "iterations; the smallest residual <(dL/du0)^2>/lambda^2 reached was ";
  const std::size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  EXPECT_EQ(out.find("Iteration converged"), std::string::npos);
  EXPECT_FALSE(vartg_checkpoints.vartg_active);
  const std::string said = out.substr(at, out.find('\n', at) - at);
  const double best = std::stod(said.substr(head.size()));
  const long best_iteration = std::stol(said.substr(said.rfind("(iteration ") + 11));
  std::printf("  %s\n", said.c_str());
  const auto rows = table_rows(dir.read("stall_growth_and_residual.dat"));
  ASSERT_EQ(static_cast<long>(rows.size()), best_iteration + 50);
  // The smallest of the table's residuals (written with 12 digits), at its iteration, at the
  // rounding of the gradient.
  double smallest = HUGE_VAL;
  long where = 0;
  for (const auto& r : rows)
    if (r[4] < smallest) {
      smallest = r[4];
      where = static_cast<long>(r[0]);
    }
  EXPECT_EQ(where, best_iteration);
  EXPECT_NEAR(smallest, best, 1e-11 * best);
  EXPECT_LT(best, 1e-14);
  for (const char* f : {"stall_save_opt.dat", "stall_tecp_opt.plt", "stall_restart.dat"})
    EXPECT_TRUE(std::filesystem::exists(dir.path / f)) << f;
  // The command loop goes on; the next command takes up the saved state.
  const std::string again = run_vartg(dir, "vartg -N 10 -tol -3 -E 0.5 -prefix stall_");
  EXPECT_NE(again.find("     First cycle (with loaded restart file)"), std::string::npos);
  EXPECT_NE(again.find("Iteration converged"), std::string::npos);
}

// What stops the analysis, each with its line and then the line that it stopped with no
// result: a stepping call refused (a perturbation field in a run with Coriolis forcing, which
// only a driver called past its command's checks can meet), a state file and a restart file
// of field 0 that cannot be written (folders of their names). Read from a file or pipe the run
// ends with status 1; at the keyboard the prompt returns. Either way the flags are cleared and
// no optimal-field file is written. A state file whose iteration count would overflow is
// refused, and the analysis starts from the flow and counts from 1.
TEST(VartgIteration, StopsAndRefusedStateFile) {
  scratch_dir dir("vartgstops");
  const std::string stopped = "     VARTG stopped before its end; no result was written.\n";
  struct stop_case {
    std::string prefix;
    std::function<void()> arrange;
    std::string says;
    bool keyboard;
  };
  const auto coriolis_pert = [] {
    pert_settings.isPert = true;
    pert_settings.Npert_fields = 1;
    pert_settings.pert_wavenumber = {0.0};
    field_distribution.last_field = 1;
    model_switches.isCoriolis = true;
  };
  const std::vector<stop_case> cases = {
      {"pert_", coriolis_pert,
       "     Error! The linearised steps have no Coriolis force: perturbation field 1 of a run with Coriolis forcing "
       "cannot be stepped. No time integration performed...\n",
       false},
      {"pertkey_", coriolis_pert, "No time integration performed...\n", true},
      {"state_", [&] { std::filesystem::create_directories(dir.path / "state_restart.dat" / "kept"); },
       "     Error! Error opening file state_restart.dat.\n"
       "            Unable to save state of variational transient growth analysis.\n",
       false},
      {"field_", [&] { std::filesystem::create_directories(dir.path / "field_save_u0.dat" / "kept"); },
       "     Saving current fwd. soln. \"u\" at t = 0 to restart file \"field_save_u0.dat\"...\n"
       "     Error! Error opening file field_save_u0.dat. \"SAVE\" routine terminating.\n",
       false},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.prefix);
    free_slip_rest(dir);
    c.arrange();
    isKeyboardInput = c.keyboard;
    int status = -1;
    bool at_prompt = false;
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    std::string out;
    {
      stdout_capture cap;
      try {
        DRIVER_VARTG(10, -7, c.prefix, 0.5, 0.5, 1e-5);
      } catch (const trelk_stopped& s) {
        status = s.status;
      } catch (const analysis_stopped&) {
        at_prompt = true;
      }
      out = cap.take();
    }
    std::filesystem::current_path(here);
    isKeyboardInput = false;
    EXPECT_EQ(status, c.keyboard ? -1 : 1);
    EXPECT_EQ(at_prompt, c.keyboard);
    EXPECT_NE(out.find(c.says + stopped), std::string::npos) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_FALSE(vartg_checkpoints.vartg_active);
    EXPECT_FALSE(vartg_checkpoints.vartg_recompute);
    EXPECT_FALSE(std::filesystem::exists(dir.path / (c.prefix + "save_opt.dat")));
    EXPECT_FALSE(std::filesystem::exists(dir.path / (c.prefix + "growth_and_residual.dat")));
    model_switches.isCoriolis = false;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "state_restart.dat" / "kept"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "field_save_u0.dat" / "kept"));

  // The state file of a count at the largest integer: refused, so the analysis counts from 1.
  free_slip_rest(dir);
  ASSERT_TRUE(save_flat_state(dir, "big_", 2147483647, 1.0, 0.5));
  const std::string out = run_vartg(dir, "vartg -N 10 -tol -4 -E 0.5 -prefix big_");
  EXPECT_NE(out.find("     Error! File \"big_restart.dat\" holds an iteration count of 2147483647 (it must lie from 0 "
                     "to 2147482647).\n            The saved state is not used; the analysis starts from the current "
                     "flow field.\n"),
            std::string::npos)
      << out.substr(0, 3000);
  ASSERT_NE(out.find("Iteration converged"), std::string::npos);
  const auto rows = table_rows(dir.read("big_growth_and_residual.dat"));
  ASSERT_GE(rows.size(), 2u);
  for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k][0], static_cast<double>(k + 1));
}

}  // namespace trelk::test

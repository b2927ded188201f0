#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "numerics/ti_scheme_coeffs.hpp"
#include "solvers/stepexp.hpp"
#include "support/command_text.hpp"
#include "timeint/linpert_fixture.hpp"

namespace trelk::test {

namespace {

constexpr double PI = std::numbers::pi;

using xyt_fn = std::function<double(double x, double y, double t)>;

// The numbering of variable c (0 u, 1 v, 3 s) and its columns of field k at level q.
std::span<double> column(std::int32_t k, int c, std::size_t q) { return pert_column((*part_re(c))[q], k); }

// Levels 0, 1, 2 of variable c of field k := f at t = 0, -dt, -2dt, zero at the fixed rows.
void set_history(std::int32_t k, int c, const xyt_fn& f) {
  const var_map& vm = numbering_of_part(c);
  const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(var_id_of_part(c), k)];
  for (std::size_t q = 0; q <= 2; ++q) {
    std::span<double> col = column(k, c, q);
    for (std::size_t g = 0; g < col.size(); ++g) {
      const std::size_t el = uz(vm.gmap_inv[g] - 1);
      const bool fixed = static_cast<std::int32_t>(g) >= nfree && static_cast<std::int32_t>(g) < vm.nbg;
      col[g] = fixed ? 0.0 : f(geometry.node_x[el], geometry.node_y[el], -static_cast<double>(q) * run_settings.dt);
    }
  }
}

// Every held field at rest and zero, at every level.
void zero_fields() {
  pert_state_t& ps = pert_state;
  for (auto* a : {&ps.up, &ps.vp, &ps.wp, &ps.sp, &ps.wp_imag})
    for (pert_array& l : *a) std::fill(l.val.begin(), l.val.end(), 0.0);
  std::fill(ps.pp.val.begin(), ps.pp.val.end(), 0.0);
}

double max_abs(std::span<const double> a) {
  double m = 0.0;
  for (const double x : a) m = std::max(m, std::fabs(x));
  return m;
}

// The largest |f - exact| over the global nodes of a numbering.
double max_error(const var_map& vm, std::span<const double> f, const field_fn& exact) {
  const std::vector<double> e = at_nodes(vm, exact);
  double m = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) m = std::max(m, std::fabs(f[i] - e[i]));
  return m;
}

// The command as typed, its output.
std::string stepexp(const std::string& line) {
  stdout_capture cap;
  DO_STEPEXP(make_line(line));
  return cap.take();
}

// Prepared with expansion fields of zero wavenumber (none when nfields is 0), an active
// scalar and buoyancy b g.
prepared_run prepare_expansion(const scratch_dir& dir, const std::string& cfg, const std::string& mesh, int nfields,
                               double b, std::array<double, 3> g, const std::function<void()>& more = {}) {
  const auto switches = [&] {
    model_switches.isBuoyancy = true;
    model_switches.buoy_coeff = b;
    model_switches.gravity = g;
    if (more) more();
  };
  prepared_run r = nfields > 0 ? prepare_pert(dir, cfg, mesh, std::vector<double>(uz(nfields), 0.0), {}, switches)
                               : prepare(dir, cfg, mesh, switches);
  stepping_state.solution_initialized = true;
  stepping_state.keep_stepping = true;
  stepping_state.history_reset = false;
  return r;
}

std::string cfg_of(int N, double rkv, double dt, double kappa, const std::string& statements) {
  return "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv " + num17(rkv) + "\ngvar_dt " + num17(dt) +
         "\ngvar_scalar_diff " + num17(kappa) + "\n" + statements;
}

// A slab 0 <= x <= 1 between walls, s = 0 on the walls x = 0, 1 and ds/dy = 0 on y = 0, 0.5.
const std::string slab = "btag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\n"
                         "btag 2 s 1 0\nbtag 4 s 1 0\nbtag 1 s 2 0\nbtag 3 s 2 0\n";
const std::string slab_mesh = mesh_rect(4, 1, 0.0, 1.0, 0.0, 0.5, {1, 2, 3, 4});
// The heat-equation mode sin(pi x) exp(-kappa pi^2 t) with kappa = 0.1.
constexpr double KAPPA = 0.1;
const std::string heat_mode = "gvar_init_scalar_field 'sin(" + num17(PI) + "*x)*exp(-" + num17(KAPPA * PI * PI) + "*t)'\n";

// The vertical slot: periodic along x (gravity), walls y = -1 (s = -1) and y = 1 (s = 1).
const std::string slot = "btag 1 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
                         "btag 2 s 4\nbtag 4 s 4\nbtag 1 s 1 -1\nbtag 3 s 1 1\ngvar_init_scalar_field 'y'\n";
const std::string slot_mesh = mesh_rect(2, 2, 0.0, 1.0, -1.0, 1.0, {1, 2, 3, 4});

}  // namespace

// The base alone diffuses: a sine mode of the heat equation between walls held at s = 0 has an
// error at T = 1 that falls as dt to the scalar order, and the base velocity, at rest with zero
// boundary values, stays exactly at rest. The report line of a run without expansion fields
// names the velocity and scalar changes of the last step.
TEST(StepExp, BaseScalarDecaysAtTheSchemeOrder) {
  scratch_dir dir("stepexp_heat");
  const double T = 1.0, decay = std::exp(-KAPPA * PI * PI * T);
  const field_fn exact = [&](double x, double, double) { return std::sin(PI * x) * decay; };
  for (const int order : {1, 2, 3}) {
    std::vector<double> err;
    for (const int nsteps : {10, 20, 40}) {
      const prepared_run r =
          prepare_expansion(dir, cfg_of(10, 1.0, T / nsteps, KAPPA, slab + heat_mode), slab_mesh, 0, 1.0, {0.0, -1.0, 0.0},
                            [&] { run_settings.vel_order = run_settings.scalar_order = order; });
      ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
      const std::string out = stepexp("stepexp " + std::to_string(nsteps));
      const flow_fields_t& f = flow_fields;
      EXPECT_EQ(max_abs(f.u[0]), 0.0);
      EXPECT_EQ(max_abs(f.v[0]), 0.0);
      err.push_back(max_error(var_numbering.s, f.s[0], exact));
      // "  n: t = 1.000000000 - max change (vel / scalar): 0.0000000 / ds", ds of the last step.
      const std::string head = "\n  " + std::to_string(nsteps) + ": t = 1.000000000 - max change (vel / scalar): 0.0000000 / ";
      ASSERT_EQ(out.rfind(head, 0), 0u) << out;
      ASSERT_EQ(out.back(), '\n') << out;
      double ds = 0.0;
      for (std::size_t i = 0; i < f.s[0].size(); ++i) ds = std::max(ds, std::fabs(f.s[0][i] - f.s[1][i]));
      EXPECT_NEAR(std::stod(out.substr(head.size())), ds, 1e-7 * ds) << out;
      EXPECT_TRUE(stepping_state.keep_stepping);  // stopcrit at its default never stops
    }
    std::printf("  base heat mode, order %d: errors %.3e %.3e %.3e\n", order, err[0], err[1], err[2]);
    for (std::size_t k = 0; k + 1 < err.size(); ++k)
      EXPECT_NEAR(std::log2(err[k] / err[k + 1]), order, 0.15) << "order " << order << ", refinement " << k;
  }
}

// Field 1 about a uniform base scalar S* in a closed box: the buoyancy -b S* g is a uniform
// force that the pressure balances, p1 = -b S* g.x + c, and the velocity stays zero.
TEST(StepExp, UniformBaseScalarIsBalancedByThePressure) {
  scratch_dir dir("stepexp_box");
  const double S = 0.7, b = 0.5;
  const std::array<double, 3> g = {0.6, -0.8, 0.0};
  std::string walls;
  for (int id = 1; id <= 4; ++id) walls += "btag " + std::to_string(id) + " vel 1 0 0 0\nbtag " + std::to_string(id) + " s 1 0.7\n";
  const prepared_run r = prepare_expansion(dir, cfg_of(6, 1.0, 0.05, 0.2, walls + "gvar_init_scalar_field 0.7\n"),
                                           mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 1, b, g);
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  zero_fields();
  stepexp("stepexp 5");
  EXPECT_LT(max_abs(column(1, 0, 0)), 1e-12);
  EXPECT_LT(max_abs(column(1, 1, 0)), 1e-12);
  EXPECT_LT(max_abs(column(1, 3, 0)), 1e-12);
  const var_map& vp = var_numbering.p;
  const std::span<const double> p = pert_column(std::as_const(pert_state.pp), 1);
  double lo = 1e300, hi = -1e300;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::size_t el = uz(vp.gmap_inv[i] - 1);
    const double d = p[i] + b * S * (g[0] * geometry.node_x[el] + g[1] * geometry.node_y[el]);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  EXPECT_LT(hi - lo, 1e-10) << "p1 + b S* g.x spans " << hi - lo;
  EXPECT_GT(max_abs(p), 0.1);  // the pressure does carry the force
}

// The vertical slot heated from one wall, S* = y: the steady field 1 is the conduction flow
// u1 = (b RKV/6)(y^3 - y), exact for N >= 4, with v1 = s1 = 0; the driving terms of fields 2
// to 4 vanish for it, so they stay zero.
TEST(StepExp, SlotConductionFlowIsTheFirstOrderField) {
  scratch_dir dir("stepexp_slot");
  const double b = 0.5, rkv = 2.0;
  const prepared_run r = prepare_expansion(dir, cfg_of(5, rkv, 0.2, 0.3, slot), slot_mesh, 4, b, {1.0, 0.0, 0.0});
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  zero_fields();
  stepexp("stepexp 150");
  const field_fn exact = [&](double, double y, double) { return b * rkv / 6.0 * (y * y * y - y); };
  const double eu = max_error(var_numbering.u, column(1, 0, 0), exact);
  std::printf("  slot: u1 error %.2e\n", eu);
  EXPECT_LT(eu, 1e-10);
  EXPECT_GT(max_abs(column(1, 0, 0)), 0.06);  // b RKV/6 * 2/(3 sqrt 3) = 0.0641
  EXPECT_LT(max_abs(column(1, 1, 0)), 1e-10);
  EXPECT_LT(max_abs(column(1, 3, 0)), 1e-10);
  for (std::int32_t k = 2; k <= 4; ++k)
    for (const int c : {0, 1, 3}) EXPECT_LT(max_abs(column(k, c, 0)), 1e-10) << "field " << k << " part " << c;
  // The base scalar y is steady and the base at rest.
  EXPECT_LT(max_error(var_numbering.s, flow_fields.s[0], [](double, double y, double) { return y; }), 1e-12);
  EXPECT_EQ(max_abs(flow_fields.u[0]), 0.0);
}

// Field 2 driven by field 1 alone (base at rest, S* = 0): u1 = cos y e^{-nu t},
// s1 = cos x e^{-kappa t}. Its buoyancy b g_x s1 is a gradient, so u2 stays zero, and the
// advection -u1 ds1/dx drives s2 = A(t) sin x cos y, A = (e^{-(nu+kappa)t} - e^{-2 kappa t})/
// (kappa - nu). The error of s2 at T falls as dt to the scheme's order.
TEST(StepExp, SecondOrderFieldFollowsTheClosedFormHierarchy) {
  scratch_dir dir("stepexp_hierarchy");
  const double rkv = 2.0, nu = 1.0 / rkv, kappa = 0.2, T = 1.0;
  const auto A = [&](double t) { return (std::exp(-(nu + kappa) * t) - std::exp(-2.0 * kappa * t)) / (kappa - nu); };
  // Periodic across x, free-slip walls y = 0, pi (v = 0, du/dy = 0, ds/dy = 0).
  const std::string cfg = "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\nbtag 2 s 4\nbtag 4 s 4\n"
                          "btag 1 u 2 0\nbtag 1 v 1 0\nbtag 3 u 2 0\nbtag 3 v 1 0\nbtag 1 s 2 0\nbtag 3 s 2 0\n";
  const std::string mesh = mesh_rect(4, 2, 0.0, 2.0 * PI, 0.0, PI, {1, 2, 3, 4});
  for (const int order : {1, 2, 3}) {
    std::vector<double> err;
    for (const int nsteps : {10, 20, 40}) {
      const prepared_run r = prepare_expansion(dir, cfg_of(10, rkv, T / nsteps, kappa, cfg), mesh, 4, 0.8, {1.0, 0.0, 0.0},
                                               [&] { run_settings.vel_order = run_settings.scalar_order = order; });
      ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
      zero_fields();
      set_history(1, 0, [&](double, double y, double t) { return std::cos(y) * std::exp(-nu * t); });
      set_history(1, 3, [&](double x, double, double t) { return std::cos(x) * std::exp(-kappa * t); });
      set_history(2, 3, [&](double x, double y, double t) { return A(t) * std::sin(x) * std::cos(y); });
      stepexp("stepexp " + std::to_string(nsteps));
      EXPECT_LT(max_abs(column(2, 0, 0)), 1e-8) << "order " << order;
      EXPECT_LT(max_abs(column(2, 1, 0)), 1e-8) << "order " << order;
      err.push_back(max_error(var_numbering.s, column(2, 3, 0),
                              [&](double x, double y, double) { return A(T) * std::sin(x) * std::cos(y); }));
    }
    std::printf("  field 2 scalar, order %d: errors %.3e %.3e %.3e\n", order, err[0], err[1], err[2]);
    for (std::size_t k = 0; k + 1 < err.size(); ++k)
      EXPECT_NEAR(std::log2(err[k] / err[k + 1]), order, 0.2) << "order " << order << ", refinement " << k;
  }
}

// The flat initial fields start their history once, over the calls, orders 1, 2, 3, 3; with
// history_reset the expansion fields start it again in every call, each step solved with
// its own order's coefficient (no rescaled history), while the base keeps its own history (its
// result does not change), and the call clears the flag. A
// frozen base reports zero base changes and a positive stopcrit then stops; a frozen field
// keeps its values. After a step every expansion field is zero at its Dirichlet nodes.
TEST(StepExp, OrderRampFreezingAndBoundaryValues) {
  scratch_dir dir("stepexp_ramp");
  const auto prepared = [&](const std::function<void()>& more) {
    const prepared_run r = prepare_expansion(dir, cfg_of(5, 2.0, 0.05, 0.3, slot + "gvar_init_field '(1-y*y)' 0\n"),
                                             slot_mesh, 2, 0.5, {1.0, 0.0, 0.0}, [&] {
                                               run_settings.vel_order = run_settings.scalar_order = 3;
                                               if (more) more();
                                             });
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  };
  // The orders of the last step of a call of n steps that restarts the history.
  const int want[] = {1, 2, 3, 3};
  std::vector<double> base_u;
  for (const bool reset : {false, true}) {
    prepared({});
    for (int n = 1; n <= 4; ++n) {
      stepping_state.history_reset = reset;
      stepexp("stepexp " + std::to_string(n));
      // Without the flag the first call starts the history and the second completes it.
      const int order = reset ? want[n - 1] : n == 1 ? 1 : 3;
      EXPECT_EQ(stepping_state.pert_order_now, order) << n;
      EXPECT_EQ(stepping_state.pert_scalar_order_now, order) << n;
      EXPECT_EQ(stepping_state.pert_gamma_ratio, 1.0) << n;
      EXPECT_FALSE(stepping_state.history_reset);
    }
    if (!reset)
      base_u = flow_fields.u[0];
    else
      EXPECT_EQ(flow_fields.u[0], base_u);  // the base ignores the ramp
  }

  // Dirichlet entries of every field set nonzero at every level: the step clears level 0.
  for (std::int32_t k = 1; k <= 2; ++k)
    for (const int c : {0, 1, 3}) {
      const var_map& vm = numbering_of_part(c);
      const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(var_id_of_part(c), k)];
      ASSERT_LT(nfree, vm.nbg);
      for (std::size_t q = 0; q < 4; ++q)
        for (std::int32_t i = nfree; i < vm.nbg; ++i) column(k, c, q)[uz(i)] = 1.0;
    }
  const std::string out = stepexp("stepexp 1");
  for (std::int32_t k = 1; k <= 2; ++k)
    for (const int c : {0, 1, 3}) {
      const var_map& vm = numbering_of_part(c);
      const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(var_id_of_part(c), k)];
      for (std::int32_t i = nfree; i < vm.nbg; ++i) EXPECT_EQ(column(k, c, 0)[uz(i)], 0.0) << k << " " << c << " " << i;
    }
  EXPECT_NE(out.find(" - max change (base vel / scalar; pert vel / scalar): "), std::string::npos) << out;

  // Frozen base and frozen field 2, stopcrit positive.
  prepared([] {
    model_switches.frozen_field = {true, false, true};
    run_settings.stopcrit = 1e-14;
  });
  const flow_fields_t& f = flow_fields;
  const std::vector<double> u0 = f.u[0], s0 = f.s[0];
  const std::vector<double> f2(column(2, 0, 0).begin(), column(2, 0, 0).end());
  const std::string frozen = stepexp("stepexp 3");
  EXPECT_EQ(f.u[0], u0);
  EXPECT_EQ(f.s[0], s0);
  EXPECT_TRUE(std::equal(f2.begin(), f2.end(), column(2, 0, 0).begin()));
  // Field 1 moves (its random start decays): its change is the expansion maximum.
  double dup = 0.0, dsp = 0.0;
  for (const int c : {0, 1})
    for (std::size_t i = 0; i < column(1, c, 0).size(); ++i)
      dup = std::max(dup, std::fabs(column(1, c, 0)[i] - column(1, c, 1)[i]));
  for (std::size_t i = 0; i < column(1, 3, 0).size(); ++i) dsp = std::max(dsp, std::fabs(column(1, 3, 0)[i] - column(1, 3, 1)[i]));
  EXPECT_GT(dup, 0.0);
  const std::string head =
      "\n  3: t = 0.1500000000 - max change (base vel / scalar; pert vel / scalar): 0.0000000 / 0.0000000; ";
  ASSERT_EQ(frozen.rfind(head, 0), 0u) << frozen;
  const std::size_t slash = frozen.find(" / ", head.size());
  ASSERT_NE(slash, std::string::npos) << frozen;
  EXPECT_NEAR(std::stod(frozen.substr(head.size(), slash - head.size())), dup, 1e-7 * dup);
  EXPECT_NEAR(std::stod(frozen.substr(slash + 3)), dsp, 1e-7 * dsp + 1e-300);
  EXPECT_NE(frozen.find("\n\n   ***** Stopping criterion reached - time stepping cessated. *****\n\n"), std::string::npos)
      << frozen;
  EXPECT_FALSE(stepping_state.keep_stepping);
}

// The command: its refusals in order (each leaves time and keep_stepping as they were), and
// the count as a formula, rounded half away from zero, its magnitude taken.
TEST(StepExp, CommandRefusalsAndCounts) {
  scratch_dir dir("stepexp_command");
  const prepared_run r = prepare_expansion(dir, cfg_of(4, 1.0, 0.1, 0.3, slot), slot_mesh, 2, 0.5, {1.0, 0.0, 0.0});
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  const std::string E = "     Error! \"STEPEXP\" command ";
  struct refusal_case {
    const char* line;
    std::function<void()> set;
    std::string message;
  };
  const refusal_case refusals[] = {
      {"stepexp", [] { stepping_state.solution_initialized = false; mesh_data.Ndimension = 3; },
       E + "cannot be executed until solution initialized (use \"INIT\" command)."},
      {"stepexp", [] { mesh_data.Ndimension = 3; }, E + "can only be run in a 2D simulation."},
      {"stepexp", [] { model_switches.isFourier3D = true; model_switches.isScalar = false; },
       E + "cannot be executed in a spectral element-Fourier 3D simulation."},
      {"stepexp", [] { model_switches.isScalar = false; model_switches.isBuoyancy = false; },
       E + "requires an active scalar (temperature) field."},
      {"stepexp", [] { model_switches.isBuoyancy = false; }, E + "requires Boussinesq buoyancy to be active."},
      {"stepexp", [] { model_switches.isCylindrical = true; }, E + "cannot be executed in an axisymmetric simulation."},
      {"stepexp", [] { isSteadyStokes = true; },
       E + "cannot be executed with the operators of the steady Stokes solver (use \"INIT\" command)."},
      {"stepexp", [] { pert_settings.Npert_fields = 5; }, E + "can step at most 4 expansion fields, not 5."},
      {"stepexp", [] { pert_settings.pert_wavenumber[1] = 0.5; },
       E + "needs expansion fields of zero wavenumber: field 2 has wavenumber 0.50000000."},
      {"stepexp 1e10", {}, "     Error: \"1e10\" = 0.1000000E+11 is not an integer in range - \"STEPEXP\" not actioned."},
      // The parser's own warning comes first.
      {"stepexp 1/0", {}, "     Error: \"1/0\" is not a valid value - \"STEPEXP\" not actioned."},
  };
  const model_switches_t sw0 = model_switches;
  const pert_settings_t ps0 = pert_settings;
  for (const refusal_case& c : refusals) {
    stepping_state.keep_stepping = false;
    const double t0 = stepping_state.t;
    if (c.set) c.set();
    const std::string out = stepexp(c.line);
    if (std::string(c.line) == "stepexp 1/0")
      EXPECT_TRUE(out.ends_with("#\n\n" + c.message + "\n")) << out;
    else
      EXPECT_EQ(out, c.message + "\n") << c.line;
    EXPECT_EQ(stepping_state.t, t0) << c.message;
    EXPECT_FALSE(stepping_state.keep_stepping) << c.message;
    model_switches = sw0;
    pert_settings = ps0;
    mesh_data.Ndimension = 2;
    isSteadyStokes = false;
    stepping_state.solution_initialized = true;
  }

  // A count that is not whole is rounded with a warning line before the run.
  struct count_case {
    const char* line;
    int steps;
    std::string warning = "";
  };
  const auto rounded = [](const char* typed, int to) {
    return std::string("     WARNING: \"") + typed + "\" is not a whole number; it is rounded to " +
           std::to_string(to) + ".\n";
  };
  const count_case counts[] = {
      {"stepexp", 1},
      {"stepexp 0", 0},
      {"stepexp 0.4", 0, rounded("0.4", 0)},
      {"stepexp -5", 5},
      {"stepexp 5", 5},
      {"stepexp 2.5", 3, rounded("2.5", 3)},
      {"stepexp -2.5", 3, rounded("-2.5", -3)},
      {"stepexp 2*5", 10},
      {"stepexp T+1", 3},
      {"stepexp 2 junk", 2, "     WARNING: \"junk\" is an extra argument of \"STEPEXP\"; it is ignored.\n"}};
  for (const count_case& c : counts) {
    stepping_state.t = 2.0;  // T in capitals is t
    stepping_state.keep_stepping = false;
    const std::string out = stepexp(c.line);
    EXPECT_NEAR(stepping_state.t - 2.0, 0.1 * c.steps, 1e-12) << c.line;
    EXPECT_TRUE(stepping_state.keep_stepping) << c.line;
    if (c.steps == 0)
      EXPECT_EQ(out, c.warning + "     Error: Zero time steps specified. No time integration performed...\n") << c.line;
    else
      EXPECT_EQ(out.rfind(c.warning + "\n  " + std::to_string(c.steps) + ": t = ", 0), 0u) << c.line << ": " << out;
  }
}

}  // namespace trelk::test

// The set command: its transcripts and refusals, the re-interpolation of the stored levels to a
// new time step, and the operators built again when it changes dt or RKV after init.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/cli_session.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "operators/op_fixture.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/set_command.hpp"
#include "timeint/timestep_2d.hpp"

namespace trelk::test {

namespace {

const std::string channel_cfg =
    "mesh_file m.msh\ngvar_n 4\ngvar_rkv 40\ngvar_dt 0.01\nbtag 1 vel 1 0 0\n"
    "btag 3 vel 1 0 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
    "gvar_forcing_fu 2\n";
const std::string channel_mesh = mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4});

// The lines of a script, without the memory report that ends it.
std::vector<std::string> transcript(const std::string& script) {
  std::vector<std::string> lines = run_session(script).lines;
  lines.resize(lines.size() - 2);
  return lines;
}

// A value as the command prints it: no trailing zeros, in a field of 27 characters.
std::string v27(const std::string& text) { return text + std::string(27 - text.size(), ' '); }

const std::vector<std::string> no_value = {
    "     No value supplied. Please try again.",
    "       - Note that if an equals sign was used between the variable and value,",
    "         it must be separated by spaces: e.g. \"set RKV = 100\", not \"set RKV=100\"."};

}  // namespace

// Each line from a program started on the channel (RKV 40, dt 0.01, t 0): what it prints, and
// the RKV, dt and t it leaves. Refused lines change nothing, and the end of the input, which
// ends the run from a pipe, names them.
TEST(SetCommand, Transcripts) {
  scratch_dir dir("setcmd");
  struct set_case {
    const char* line;
    std::vector<std::string> lines;  // after the echo
    double rkv, dt, t;
    bool refused = false;
  };
  const std::string old_rkv = "     Old reciprocal kinematic viscosity RKV = " + v27("40");
  const std::string new_rkv = "     New reciprocal kinematic viscosity RKV = ";
  const std::string old_dt = "     Old time step dt = " + v27("0.1E-01");
  const std::vector<std::string> interp = {
      "     The time step has changed: Now interpolating flow fields at previous time intervals to new times.",
      "     Note: Ensure that \"set dt\" is called after all \"load\" calls, and before \"init\"."};
  const double dt0 = 0.01;
  const std::vector<std::string> rkv_refused = {
      "     Error! The reciprocal kinematic viscosity must be positive: RKV not changed."};
  const set_case cases[] = {
      {"set", no_value, 40, dt0, 0, true},
      {"set dt", no_value, 40, dt0, 0, true},
      {"set dt=0.01", no_value, 40, dt0, 0, true},
      {"set RKV = 100", {old_rkv, new_rkv + v27("100")}, 100, dt0, 0},
      {"set rkv 100", {old_rkv, new_rkv + v27("100")}, 100, dt0, 0},
      {"set Rkv 50 100", {old_rkv, new_rkv + v27("100")}, 100, dt0, 0},
      {"set Re 50",
       {old_rkv, new_rkv + v27("50"), "",
        "     ***** NOTE: \"set Re\" sets the reciprocal kinematic viscosity \"RKV\" (see \"HELP SET\"). *****", ""},
       50,
       dt0,
       0},
      {"set rkv 2*rkv", {old_rkv, new_rkv + v27("80")}, 80, dt0, 0},
      {"set T 2", {"     Old time t = " + v27("0"), "     New time t = " + v27("2")}, 40, dt0, 2},
      {"set t t+1", {"     Old time t = " + v27("0"), "     New time t = " + v27("1")}, 40, dt0, 1},
      {"set Temp 2", {"     Variable \"Temp\" not recognised. Please try again."}, 40, dt0, 0, true},
      {"set dt 0.010000000005", {old_dt, "     New time step dt = " + v27("0.10000000005E-01")}, 40, 0.010000000005, 0},
      {"set dt 0.02", {old_dt, "     New time step dt = " + v27("0.2E-01"), interp[0], interp[1]}, 40, 0.02, 0},
      // Refused: a step or viscosity that is not positive, a formula that fails.
      {"set dt 0", {"     Error! The time step must be positive: dt not changed."}, 40, dt0, 0, true},
      {"set dt -0.01", {"     Error! The time step must be positive: dt not changed."}, 40, dt0, 0, true},
      {"set rkv -1", rkv_refused, 40, dt0, 0, true},
      {"set Re 0", rkv_refused, 40, dt0, 0, true},
      {"set t nosuch+1", {}, 40, dt0, 0, true},
  };
  for (const set_case& c : cases) {
    ASSERT_FALSE(run_setup(dir, channel_cfg, "m.msh", channel_mesh).stopped);
    isKeyboardInput = false;
    const std::vector<double> g1 = flow_fields.u[2];
    std::vector<std::string> lines = transcript(std::string(c.line) + "\n");
    ASSERT_FALSE(lines.empty()) << c.line;
    EXPECT_EQ(lines[0], std::string("   Enter command: >  ") + c.line);
    lines.erase(lines.begin());
    if (c.refused) {
      ASSERT_FALSE(lines.empty()) << c.line;
      EXPECT_EQ(lines.back(), "     Trelk ends with status 1: 1 command was not carried out: line 1 \"" +
                                  std::string(c.line) + "\" (refused).");
      lines.pop_back();
    }
    ASSERT_FALSE(lines.empty()) << c.line;
    EXPECT_EQ(lines.back(), "   Enter command: > ") << c.line;
    lines.pop_back();
    if (std::string(c.line) == "set t nosuch+1") {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "     Error: \"nosuch+1\" is not a valid value - \"SET\" not actioned.");
    } else {
      EXPECT_EQ(lines, c.lines) << c.line;
    }
    EXPECT_EQ(run_settings.RKV, c.rkv) << c.line;
    EXPECT_EQ(run_settings.dt, c.dt) << c.line;
    EXPECT_EQ(stepping_state.t, c.t) << c.line;
    if (c.dt == dt0) {
      EXPECT_EQ(flow_fields.u[2], g1) << c.line;  // no level was touched
    }
  }
}

namespace {

// q(tau) at a node: a different quadratic in time for every entry.
double quadratic(std::size_t i, double tau) {
  const double a = 1.0 + 0.1 * static_cast<double>(i % 7), b = -3.0 + 0.5 * static_cast<double>(i % 5),
               c = 40.0 - 9.0 * static_cast<double>(i % 3);
  return a + b * tau + c * tau * tau;
}

void fill_levels(std::array<std::vector<double>, 4>& f, double dt, std::size_t n,
                 const std::function<double(std::size_t, double)>& q) {
  for (std::size_t l = 0; l < 3; ++l) {
    f[l].assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) f[l][i] = q(i, -static_cast<double>(l) * dt);
  }
}

}  // namespace

// A field quadratic in time is reproduced at the new times, a constant one is kept and the
// current level never changes; the closed forms of the halved and doubled step; perturbation
// fields column by column, a missing level noted and its variable left as it was; and from
// an old step of zero the earlier levels take the current values.
TEST(SetCommand, ReinterpolationToANewStep) {
  RESET_ALL_RECORDS();
  const std::size_t n = 40;
  const double dt_old = 0.01;
  pert_settings.isPert = true;
  pert_settings.Npert_fields = 2;
  field_distribution.last_field = 2;
  pert_state.kfirst = 1;
  pert_state.klast = 2;
  const auto pert_fill = [&](std::array<pert_array, 4>& a, double scale) {
    for (std::size_t l = 0; l < 3; ++l) {
      a[l].n = static_cast<std::int64_t>(n);
      a[l].val.assign(2 * n, 0.0);
      for (std::size_t i = 0; i < 2 * n; ++i) a[l].val[i] = scale * quadratic(i, -static_cast<double>(l) * dt_old);
    }
  };
  for (const double r : {0.5, 2.0, 1.0 / 3.0}) {
    const double dt_new = r * dt_old;
    fill_levels(flow_fields.u, dt_old, n, quadratic);
    fill_levels(flow_fields.v, dt_old, n, [](std::size_t i, double) { return 0.3 + static_cast<double>(i); });
    pert_fill(pert_state.up, 1.0);
    pert_fill(pert_state.vp, -2.0);
    pert_fill(pert_state.wp_imag, 0.5);
    const auto before = flow_fields;
    const pert_state_t pert_before = pert_state;
    pert_state.vp[2].val.clear();  // vp_g1 missing
    stdout_capture cap;
    INTERP_FIELDS_TO_NEW_DT(dt_old, dt_new);
    EXPECT_EQ(cap.take(), "     Note: Field \"vp_g1\" is not allocated...\n");
    // Levels 0 (_g3) unchanged; _g2 and _g1 the quadratic at -dt_new and -2 dt_new.
    EXPECT_EQ(flow_fields.u[0], before.u[0]);
    double err = 0.0, err_pert = 0.0, constant = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t l = 1; l <= 2; ++l) {
        err = std::max(err, std::fabs(flow_fields.u[l][i] - quadratic(i, -static_cast<double>(l) * dt_new)));
        constant = std::max(constant, std::fabs(flow_fields.v[l][i] - before.v[l][i]) / before.v[l][i]);
      }
    for (std::size_t i = 0; i < 2 * n; ++i)
      for (std::size_t l = 1; l <= 2; ++l)
        err_pert = std::max(
            err_pert, std::fabs(pert_state.wp_imag[l].val[i] - 0.5 * quadratic(i, -static_cast<double>(l) * dt_new)));
    std::printf("  r = %.4f: quadratic off by %.1e (perturbation %.1e), constant by %.1e relative\n", r, err, err_pert,
                constant);
    EXPECT_LT(err, 1e-13);
    EXPECT_LT(err_pert, 1e-13);
    EXPECT_LT(constant, 2e-15);  // the weights 6, -8, 3 of r = 2 sum to 1 to a few roundings
    EXPECT_EQ(pert_state.wp_imag[0].val, pert_before.wp_imag[0].val);
    for (std::size_t l = 0; l < 2; ++l) EXPECT_EQ(pert_state.vp[l].val, pert_before.vp[l].val) << l;
    if (r == 0.5) {
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(flow_fields.u[2][i], before.u[1][i]);
        EXPECT_NEAR(flow_fields.u[1][i], -0.125 * before.u[2][i] + 0.75 * before.u[1][i] + 0.375 * before.u[0][i],
                    1e-14);
      }
    }
    if (r == 2.0) {
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(flow_fields.u[1][i], before.u[2][i]);
        EXPECT_NEAR(flow_fields.u[2][i], 6.0 * before.u[2][i] - 8.0 * before.u[1][i] + 3.0 * before.u[0][i], 1e-13);
      }
    }
  }

  fill_levels(flow_fields.u, dt_old, n, quadratic);
  stdout_capture cap;
  INTERP_FIELDS_TO_NEW_DT(0.0, 0.01);
  EXPECT_TRUE(contains(cap.take(),
                       "     Note: the old time step gives no earlier times to interpolate from: the "
                       "earlier levels take the current values.\n"));
  EXPECT_EQ(flow_fields.u[1], flow_fields.u[0]);
  EXPECT_EQ(flow_fields.u[2], flow_fields.u[0]);
  RESET_ALL_RECORDS();
}

namespace {

// The channel from a history quadratic in time, initialised with dt and RKV, stepped ten
// times after the set commands of `script`.
std::vector<double> channel_after(const scratch_dir& dir, double dt, double rkv, const std::string& script) {
  const std::string cfg =
      "mesh_file m.msh\ngvar_n 5\ngvar_rkv " + num17(rkv) + "\ngvar_dt " + num17(dt) +
      "\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\n"
      "btag 4 p 4\ngvar_forcing_fu 2\ngvar_init_field 'y*(1-y)*(1+t+8*t^2)' '0.1*sin(3.141592653589793*y)*t^2'\n";
  EXPECT_FALSE(run_setup(dir, cfg, "m.msh", mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4})).stopped);
  isKeyboardInput = false;
  const std::vector<std::string> lines = run_session("init\n" + script + "step 10\n").lines;
  if (!script.empty()) {
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.rfind("     Element operators and factorised", 0) == 0; }),
        lines.end());
  }
  std::vector<double> out = flow_fields.u[0];
  out.insert(out.end(), flow_fields.v[0].begin(), flow_fields.v[0].end());
  return out;
}

}  // namespace

// After init, set dt (the levels re-interpolated, exact for this history) and set rkv build the
// operators again: the steps that follow are those of a run initialised with the new values.
TEST(SetCommand, AfterInitStepsAsAFreshInit) {
  scratch_dir dir("setinit");
  const std::vector<double> fresh = channel_after(dir, 0.005, 25.0, "");
  const std::vector<double> both = channel_after(dir, 0.01, 40.0, "set dt 0.005\nset rkv 25\n");
  const double d = max_abs_diff(both, fresh);
  std::printf("  set dt 0.005, set rkv 25 after init: off a fresh init by %.1e\n", d);
  EXPECT_LT(d, 1e-12);
  EXPECT_EQ(stepping_state.t, 0.05);
}

}  // namespace trelk::test

namespace trelk::test {

// A steady Dirichlet formula that reads rkv follows set rkv after init, as the constant
// forcing does: stepped after set rkv 20, the flow is that of a run started at RKV 20. Plane,
// axisymmetric and hexahedral runs; a scalar wall value that reads rkv follows it too, and
// formulas that do not read rkv are left alone (no line).
TEST(SetCommand, SteadyDirichletValuesThatReadRkvFollowIt) {
  scratch_dir dir("setrkvbc");
  struct bc_case {
    const char* name;
    std::string cfg, mesh, before_init;
    bool reads_rkv;
  };
  const std::string walls2 = "btag 1 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 2 p 1\nbtag 2 vel 3\n";
  const std::vector<bc_case> cases = {
      {"plane", walls2 + "btag 4 vel 1 'rkv*y*(1-y)/40' 0\nbtag 1 s 1 'rkv/40'\nbtag 3 s 1 0\nbtag 2 s 2 0\n"
                         "btag 4 s 2 0\n",
       mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4}), "", true},
      {"axisymmetric", walls2 + "btag 4 vel 1 'rkv*(y-0.5)*(1.5-y)/40' 0\n",
       mesh_rect(3, 2, 0, 3, 0.5, 1.5, {1, 2, 3, 4}), "axi\n", true},
      {"hexahedral",
       "btag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\nbtag 6 vel 1 0 0 0\nbtag 3 p 1\nbtag 3 vel 3\n"
       "btag 5 vel 1 'rkv*y*(1-y)*z*(1-z)/10' 0 0\n",
       mesh_box(2, 1, 1, {0, 2, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "", true},
      {"plane, no formula reads rkv", walls2 + "btag 4 vel 1 'y*(1-y)' 0\n",
       mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4}), "", false},
  };
  const std::string note = "     Dirichlet boundary values that read RKV imposed again for the new viscosity.";
  for (const bc_case& c : cases) {
    const auto run = [&](double rkv, const std::string& script, std::vector<std::string>* lines) {
      const std::string cfg = "mesh_file m.msh\ngvar_n 4\ngvar_dt 0.01\ngvar_rkv " + num17(rkv) + "\n" + c.cfg;
      EXPECT_FALSE(run_setup(dir, cfg, "m.msh", c.mesh).stopped) << c.name;
      isKeyboardInput = false;
      const std::vector<std::string> l = run_session(c.before_init + "init\n" + script + "step 4\n").lines;
      if (lines != nullptr) *lines = l;
      std::vector<double> out;
      for (const std::vector<double>* v : {&flow_fields.u[0], &flow_fields.v[0], &flow_fields.w[0],
                                           &flow_fields.s[0], &flow_fields.p})
        out.insert(out.end(), v->begin(), v->end());
      return out;
    };
    std::vector<std::string> lines;
    const std::vector<double> changed = run(40.0, "set rkv 20\n", &lines);
    const std::vector<double> started = run(20.0, "", nullptr);
    ASSERT_EQ(changed.size(), started.size()) << c.name;
    const double d = max_abs_diff(changed, started);
    std::printf("  %s: set rkv 20 after init off a run started at RKV 20 by %.1e\n", c.name, d);
    EXPECT_LT(d, 1e-12) << c.name;
    EXPECT_EQ(has_line(lines, note), c.reads_rkv) << c.name;
  }
  RESET_ALL_RECORDS();
}

}  // namespace trelk::test

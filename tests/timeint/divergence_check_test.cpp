#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/msg_passing.hpp"
#include "mesh/flow_fields.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"
#include "timeint/divergence_check.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/scalar_routines.hpp"

namespace trelk::test {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

struct check_result {
  bool diverged = false;
  std::string out;
};

check_result check_one(const std::vector<double>& v, const std::string& label) {
  check_result r;
  stdout_capture cap;
  CHECK_AND_REPORT_DIVERGENCE_IN_REAL_VECT(v, label, r.diverged);
  r.out = cap.take();
  return r;
}

struct run_result2 {
  bool stopped = false;
  std::string out;
};

template <typename F>
run_result2 run_check(F check) {
  run_result2 r;
  stdout_capture cap;
  try {
    check();
  } catch (const trelk_stopped&) {
    r.stopped = true;
  }
  r.out = cap.take();
  return r;
}

// A base flow of n nodes with w and s, and perturbation fields 1..nfields of n nodes.
void fields(std::size_t n, int nfields, bool wvel, bool scalar, std::vector<double> wavenumbers) {
  model_switches = model_switches_t{};
  model_switches.isWvel = wvel;
  model_switches.isScalar = scalar;
  flow_fields = flow_fields_t{};
  for (auto* f : {&flow_fields.u, &flow_fields.v, &flow_fields.w, &flow_fields.s})
    for (auto& level : *f) level.assign(n, 0.5);
  flow_fields.p.assign(n, NaN);  // never tested
  flow_fields.e.assign(n, Inf);
  pert_settings = pert_settings_t{};
  pert_settings.isPert = nfields > 0;
  pert_settings.Npert_fields = nfields;
  pert_settings.pert_wavenumber = std::move(wavenumbers);
  field_distribution = field_distribution_t{};
  field_distribution.first_field = 0;
  field_distribution.last_field = nfields;
  pert_state = pert_state_t{};
  pert_state.kfirst = 1;
  pert_state.klast = nfields;
  for (auto* a : {&pert_state.up, &pert_state.vp, &pert_state.wp, &pert_state.sp, &pert_state.up_imag,
                  &pert_state.vp_imag, &pert_state.wp_imag, &pert_state.sp_imag})
    for (pert_array& level : *a) {
      level.n = static_cast<std::int64_t>(n);
      level.val.assign(n * static_cast<std::size_t>(nfields), 0.25);
    }
}

}  // namespace

TEST(DivergenceCheck, NanAndHugeValuesOfOneVector) {
  struct row {
    std::vector<double> v;
    bool nan, huge;
  };
  const std::vector<row> rows = {
      {{}, false, false},
      {{1.0, -2.0, 9e15, -9e15, 9007199254740991.0}, false, false},  // below 2^53 never huge
      {{0.0, 1e16}, false, true},
      {{-1e16}, false, true},
      {{Inf}, false, true},
      {{-Inf, 3.0}, false, true},
      {{std::ldexp(1.0, 54)}, false, true},
      // Between 2^53 and 2^54 (spacing 2) x - 1 is a tie that rounds to the even neighbour.
      {{std::ldexp(1.0, 53)}, false, false},
      {{std::ldexp(1.0, 53) + 2.0}, false, false},
      {{-(std::ldexp(1.0, 53) + 4.0)}, false, true},
      {{std::numeric_limits<double>::max()}, false, true},
      {{NaN}, true, false},
      {{2.0, NaN, 5.0, Inf}, true, true},
      {{-Inf, 1.0, NaN}, true, true},
  };
  for (const row& c : rows) {
    const check_result r = check_one(c.v, "2D U-VEL field   ");
    EXPECT_EQ(r.diverged, c.nan || c.huge) << testing::PrintToString(c.v);
    std::string want;
    if (c.nan || c.huge) want += "\n";
    if (c.nan) want += "   ***** Proc 0: NaNs detected in 2D U-VEL field. *****\n";
    if (c.huge) want += "   ***** Proc 0: Divergence (huge values) detected in 2D U-VEL field. *****\n";
    EXPECT_EQ(r.out, want) << testing::PrintToString(c.v);
  }
}

TEST(DivergenceCheck, TwoDimensionalRunReportsEveryDivergedVectorThenStops) {
  fields(6, 2, true, true, {0.0, 2.0});
  // Finite fields: nothing printed, the step goes on; p, e and older levels are not tested.
  flow_fields.u[1][2] = NaN;
  pert_state.up[1].val[0] = Inf;
  run_result2 r = run_check(DIVERGENCE_CHECK_2D);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out, "");

  flow_fields.v[0][5] = 1e16;
  pert_state.up_imag[0].val[6 + 1] = NaN;        // field 2
  pert_state.sp_imag[0].val[6 + 3] = -Inf;       // field 2
  pert_state.up_imag[0].val[0] = NaN;            // field 1 has wavenumber 0: not tested
  pert_state.wp[0].val[4] = NaN;                 // field 1
  r = run_check(DIVERGENCE_CHECK_2D);
  EXPECT_TRUE(r.stopped);
  const std::string expected =
      "\n   ***** Proc 0: Divergence (huge values) detected in 2D V-VEL field. *****\n"
      "\n   ***** Proc 0: NaNs detected in REAL part of perturbation W-VEL on field 1. *****\n"
      "\n   ***** Proc 0: NaNs detected in IMAG part of perturbation U-VEL on field 2. *****\n"
      "\n   ***** Proc 0: Divergence (huge values) detected in IMAG part of perturbation SCALAR on field 2. *****\n"
      "   ***** Process 0: Trelk terminating (try a smaller time step). *****\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
}

TEST(DivergenceCheck, PerturbationPartsTestedFollowTheStorageCase) {
  struct row {
    bool wvel, scalar;
    double m;
    std::array<pert_array, 4> pert_state_t::*part;
    bool tested;
  };
  const std::vector<row> rows = {
      {false, false, 2.0, &pert_state_t::wp_imag, true},
      {false, false, 1e-11, &pert_state_t::wp_imag, false},  // strict comparison
      {false, false, 2.0, &pert_state_t::wp, false},
      {false, false, 2.0, &pert_state_t::up_imag, false},
      {false, true, 2.0, &pert_state_t::sp, true},
      {false, true, 2.0, &pert_state_t::sp_imag, false},
      {true, false, 0.0, &pert_state_t::wp, true},
      {true, false, 0.0, &pert_state_t::vp_imag, false},
      {true, false, 0.5, &pert_state_t::vp_imag, true},
      {true, true, 0.5, &pert_state_t::sp_imag, true},
      {true, false, 0.5, &pert_state_t::sp, false},  // scalar inactive
  };
  for (const row& c : rows) {
    fields(4, 1, c.wvel, c.scalar, {c.m});
    (pert_state.*(c.part))[0].val[3] = NaN;
    const run_result2 r = run_check(DIVERGENCE_CHECK_2D);
    EXPECT_EQ(r.stopped, c.tested) << "wvel " << c.wvel << " scalar " << c.scalar << " m " << c.m << "\n" << r.out;
  }
  // w of the base flow only with w active.
  fields(4, 0, false, false, {});
  flow_fields.w[0][0] = NaN;
  EXPECT_FALSE(run_check(DIVERGENCE_CHECK_2D).stopped);
  // A process without the base flow does not test it.
  fields(4, 1, false, false, {0.0});
  flow_fields.u[0][0] = NaN;
  field_distribution.first_field = 1;
  EXPECT_FALSE(run_check(DIVERGENCE_CHECK_2D).stopped);
}

// After init's warning of an open pressure side, the likely cause comes before the closing line
// of a divergence, naming the warned boundaries and the warning; without it nothing is added.
TEST(DivergenceCheck, AfterInitsOpenPressureWarningTheCauseComesFirst) {
  struct cause_case {
    std::vector<std::int32_t> ids;
    std::string named;
  };
  const std::vector<cause_case> cases = {{{2}, "boundary 2"}, {{2, 3, 4}, "boundaries 2, 3 and 4"}};
  for (const cause_case& c : cases) {
    const std::string cause =
        "   ***** The cause is likely the pressure condition of " + c.named +
        ", of which init warned: *****\n   ***** \"The pressure of " + c.named +
        " takes the high-order condition, but the normal velocity is not prescribed there\". *****\n";
    fields(4, 0, false, false, {});
    open_pressure_ids = c.ids;
    flow_fields.u[0][1] = NaN;
    run_result2 r = run_check(DIVERGENCE_CHECK_2D);
    EXPECT_TRUE(r.stopped);
    const std::string two_d = "\n   ***** Proc 0: NaNs detected in 2D U-VEL field. *****\n" + cause +
                              "   ***** Process 0: Trelk terminating (try a smaller time step). *****\n";
    EXPECT_EQ(r.out.substr(0, two_d.size()), two_d) << r.out;
    r = run_check(DIVERGENCE_CHECK_3D);
    EXPECT_TRUE(r.stopped);
    const std::string three_d = "\n   ***** Proc 0: NaNs detected in 3D U-VEL field. *****\n" + cause +
                                "   ***** Trelk terminating (try a smaller time step). *****\n\n";
    EXPECT_EQ(r.out.substr(0, three_d.size()), three_d) << r.out;
  }
  open_pressure_ids.clear();
}

// The channel of the warning, run: without its outflow pressure the flow diverges at dt = 0.01
// and at a quarter of it, and both runs name init's warning before their last line; with the
// outflow pressure given, a time step far beyond the stable one diverges without that line.
TEST(DivergenceCheck, AChannelWithoutItsOutflowPressureNamesTheWarning) {
  scratch_dir dir("divergence_cause");
  dir.write("m.msh", mesh_rect(4, 2, 0.0, 4.0, 0.0, 1.0, {1, 2, 3, 4}));
  const std::string channel =
      "mesh_file m.msh\ngvar_n 7\ngvar_rkv 10\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
      "btag 4 vel 1 '4*y*(1-y)' 0\nbtag 2 vel 3\n";
  const std::string warning = "     Warning: The pressure of boundary 2 takes the high-order condition";
  const std::string cause =
      "   ***** The cause is likely the pressure condition of boundary 2, of which init warned: *****";
  const std::string last = "   ***** Process 0: Trelk terminating (try a smaller time step). *****";
  struct run_case {
    std::string cfg;
    bool warned;
  };
  const std::vector<run_case> cases = {{channel + "gvar_dt 0.01\n", true},
                                       {channel + "gvar_dt 0.0025\n", true},
                                       {channel + "btag 2 p 1 0\ngvar_dt 1\n", false}};
  for (const run_case& c : cases) {
    dir.write("trelk.cfg", c.cfg);
    const run_result r = run_trelk(dir.path, "init\nstep 2000\n");
    EXPECT_EQ(r.status, 1) << c.cfg << r.output;
    EXPECT_EQ(r.output.find(warning) != std::string::npos, c.warned) << c.cfg << r.output;
    const std::vector<std::string> lines = split_lines(r.output);
    const auto end = std::find(lines.begin(), lines.end(), last);
    ASSERT_NE(end, lines.end()) << c.cfg << r.output;
    ASSERT_GE(end - lines.begin(), 2) << c.cfg;
    EXPECT_EQ(*(end - 2) == cause, c.warned) << c.cfg << r.output;
    const auto causes = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("The cause is likely") != std::string::npos;
    });
    EXPECT_EQ(causes, c.warned ? 1 : 0) << c.cfg << r.output;
  }
}

TEST(DivergenceCheck, ThreeDimensionalRunClosesWithItsOwnLine) {
  fields(5, 0, false, true, {});
  flow_fields.w[0][4] = -Inf;
  flow_fields.s[0][1] = NaN;
  const run_result2 r = run_check(DIVERGENCE_CHECK_3D);
  EXPECT_TRUE(r.stopped);
  const std::string expected =
      "\n   ***** Proc 0: Divergence (huge values) detected in 3D W-VEL field. *****\n"
      "\n   ***** Proc 0: NaNs detected in 3D SCALAR field. *****\n"
      "   ***** Trelk terminating (try a smaller time step). *****\n\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
  fields(5, 0, false, false, {});
  flow_fields.s[0][1] = NaN;  // scalar inactive
  EXPECT_FALSE(run_check(DIVERGENCE_CHECK_3D).stopped);
}

}  // namespace trelk::test

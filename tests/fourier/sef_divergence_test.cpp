#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fourier/fourier_fixture.hpp"
#include "fourier/sef_divergence.hpp"

namespace trelk::test {

// The huge-value rule in rounded double arithmetic, at its boundaries: from 2^54 on every
// value, below 2^53 none, between them as v - 1 rounds.
TEST(FourierDivergence, HugeAndNonNumbers) {
  const double two53 = 9007199254740992.0, inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    bool diverged;
  } cases[] = {{0.0, false},         {1e15, false},       {9e15, false},       {two53 - 1, false},  {two53, false},
               {-two53, true},        {two53 + 2, false},  {two53 + 4, true},   {2 * two53, true},   {-2 * two53, true},
               {1e16, true},          {inf, true},         {-inf, true},        {std::nan(""), true}};
  for (const auto& c : cases)
    for (const bool imaginary : {false, true}) {
      std::vector<cplx> a(5, cplx(0.5, -0.25));
      a[3] = imaginary ? cplx(1.0, c.v) : cplx(c.v, 1.0);
      EXPECT_EQ(IS_DIVERGED_CMPLX_ARRAY(a), c.diverged) << c.v << (imaginary ? " (imaginary part)" : "");
    }
  EXPECT_FALSE(IS_DIVERGED_CMPLX_ARRAY(std::vector<cplx>{}));
}

// Over the mode fields: a fault in level 0 of a velocity component ends the run with the
// summary line; one in the pressure, an older level or an inactive scalar does not.
TEST(FourierDivergence, CheckOfTheCurrentVelocityModes) {
  scratch_dir dir("fourier_divergence");
  const fourier_run r = start_fourier(dir, fourier_cfg(3, "btag 1 vel 1\n"), mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}), 3, 1.0);
  ASSERT_FALSE(r.stopped) << r.output;
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  sef_mode_fields_t& m = sef_mode_fields;
  CREATE_MODE_ARRAY(m.s_modes[0], 4, 1, 3);  // a scalar array while the scalar is inactive
  const struct {
    mode_array* array;
    cplx value;
    bool ends;
  } cases[] = {{&m.w_modes[0], {0.0, nan}, true},  {&m.u_modes[0], {inf, 0.0}, true},  {&m.v_modes[0], {-inf, 0.0}, true},
               {&m.u_modes[0], {1e16, 0.0}, true}, {&m.u_modes[0], {9e15, 0.0}, false}, {&m.p_modes, {nan, nan}, false},
               {&m.u_modes[1], {nan, 0.0}, false}, {&m.w_modes[3], {inf, 0.0}, false},
               {&m.s_modes[0], {nan, 0.0}, false}};
  for (const auto& c : cases) {
    mode_array& a = *c.array;
    const cplx kept = a(2, 3);
    a(2, 3) = c.value;
    stdout_capture cap;
    bool stopped = false;
    try {
      DIVERGENCE_CHECK_FOURIER3D();
    } catch (const trelk_stopped& s) {
      stopped = true;
      EXPECT_EQ(s.status, 1);
    }
    const std::string out = cap.take();
    a(2, 3) = kept;
    EXPECT_EQ(stopped, c.ends) << c.value;
    EXPECT_EQ(has_text(out, "   ***** Divergence detected on 1 of 1 processes - Trelk terminating (try a smaller time step). *****\n"),
              c.ends)
        << out;
    if (!c.ends) {
      EXPECT_EQ(out, "");
    }
  }
}

// After init's warning of an open pressure side (the fixture's channel has a condition on its
// lower wall only), the summary line comes after the likely cause, which names the warning.
TEST(FourierDivergence, AfterInitsOpenPressureWarningTheCauseComesFirst) {
  scratch_dir dir("fourier_divergence_cause");
  const fourier_run r = start_fourier(dir, fourier_cfg(3, "btag 1 vel 1\n"), mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}),
                                      3, 1.0, true);
  ASSERT_FALSE(r.stopped) << r.output;
  const std::string warned = "The pressure of boundaries 2, 3 and 4 takes the high-order condition";
  ASSERT_TRUE(has_text(r.output, "     Warning: " + warned)) << r.output;
  sef_mode_fields.v_modes[0](1, 2) = cplx(std::nan(""), 0.0);
  stdout_capture cap;
  EXPECT_THROW(DIVERGENCE_CHECK_FOURIER3D(), trelk_stopped);
  const std::string out = cap.take();
  const std::string cause =
      "   ***** The cause is likely the pressure condition of boundaries 2, 3 and 4, of which init warned: *****\n";
  const std::string named = "   ***** \"" + warned + ", but the normal velocity is not prescribed there\". *****\n";
  const std::string expected =
      cause + named +
      "   ***** Divergence detected on 1 of 1 processes - Trelk terminating (try a smaller time step). *****\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
}

}  // namespace trelk::test

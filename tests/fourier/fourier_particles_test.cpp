// Tracer particles in Fourier-mode flows: the three collecting steps, injection numbering,
// motion by h times uniform rates within and across elements with z folded into the span,
// the corner tie of the walk, the pass through the axis of a full circle, the crossing cap,
// and the particle sample table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "fourier/fourier_particles.hpp"
#include "fourier/fourier_point.hpp"
#include "fourier/sef_out_fixture.hpp"
#include "mesh/domain_interp.hpp"
#include "particles/ptcl_tracking.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// h = 10 dt = 0.1.
void setup(const std::string& mesh, double span, bool cylindrical = false) {
  sef_setup(mesh, 4, 2, 4, span, cylindrical);
  run_settings.dt = 0.01;
  ptcl_tracking_state = ptcl_tracking_state_t{};
  ptcl_tracking_state.tracking_active = true;
  captured([] { TRACK_PARTICLES_INIT(); });
}

// Particles at physical points (x, y) and z, numbered from 1.
void place(std::initializer_list<std::array<double, 3>> points) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  for (const auto& p : points) {
    const double xy[2] = {p[0], p[1]};
    double para[2] = {0.0, 0.0};
    std::int32_t e = 0;
    FIND_PARA_COORDS_2D(xy, para, e);
    ASSERT_GT(e, 0);
    st.ptcl_elem.push_back(e);
    st.ptcl_xi.push_back(para[0]);
    st.ptcl_eta.push_back(para[1]);
    st.ptcl_zeta.push_back(p[2]);
    st.ptcl_ID.push_back(static_cast<std::int32_t>(st.ptcl_ID.size()) + 1);
  }
  st.n_ptcls = static_cast<std::int64_t>(st.ptcl_ID.size());
}

// Physical (x, y) of particle k.
std::array<double, 2> where(std::size_t k) {
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  const auto npe = uz(mesh_data.npe), o = uz(st.ptcl_elem[k] - 1) * npe;
  const double para[2] = {st.ptcl_xi[k], st.ptcl_eta[k]};
  double x = 0.0, y = 0.0;
  ELEMENTAL_INTERP(para, std::span<const double>(geometry.node_x).subspan(o, npe), x);
  ELEMENTAL_INTERP(para, std::span<const double>(geometry.node_y).subspan(o, npe), y);
  return {x, y};
}

std::string steps(int n) {
  return captured([n] {
    for (int i = 0; i < n; ++i) TRACK_STEP_SEF();
  });
}

}  // namespace

TEST(FourierParticles, CollectingStepsAndInjectionNumbers) {
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 2.0);
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  st.injection_active = true;
  st.n_injectors = 2;
  st.inj_xi = {0.1, -0.2};
  st.inj_eta = {0.3, 0.4};
  st.inj_zeta = {0.5, 1.5};
  st.inj_elem = {1, 2};
  captured([] { TRACK_PARTICLES_INIT(); });
  std::string out = steps(3);
  for (int c = 1; c <= 3; ++c)
    EXPECT_TRUE(contains(out,
                         "     Particle positions not yet advanced as previous velocity fields still being obtained "
                         "(count " +
                             std::to_string(c) + "/3)...\n"))
        << out;
  EXPECT_EQ(st.n_ptcls, 0);
  out = steps(1);  // the first moving step injects into the empty set: 1 and 2
  EXPECT_TRUE(contains(out, "     Calculating updated positions of 2 particles in an SE/Fourier computation...\n"))
      << out;
  EXPECT_EQ(st.ptcl_ID, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(st.ptcl_zeta, (std::vector<double>{0.5, 1.5}));  // no flow: nothing moves
  // Identities go on from the largest present, whatever their order.
  st.ptcl_ID = {17, 3};
  st.tracks_since_injection = 5;
  steps(1);
  EXPECT_EQ(st.ptcl_ID, (std::vector<std::int32_t>{17, 3, 18, 19}));
  EXPECT_EQ(st.tracks_since_injection, 1);
  // Between injections an empty set reports the count.
  st = ptcl_tracking_state_t{};
  st.injection_active = true;
  st.vel_levels_stored = 3;
  st.tracks_since_injection = 1;
  out = steps(1);
  EXPECT_TRUE(
      contains(out, "     Particle positions not advanced as no particles are in the domain yet (count 2/5)...\n"))
      << out;
}

TEST(FourierParticles, UniformRatesMoveByHTimesThem) {
  // u = 1, v = 0.5, w = +-0.3 in every level: in h = 0.1 a particle moves by (0.1, 0.05) and z
  // by +-0.03, across the side x = 1 too; z is folded into [0, 2] once.
  struct uniform_case {
    double w, x0, z0, z1;
  };
  const uniform_case cases[] = {{0.3, 0.3, 0.5, 0.53}, {0.3, 0.95, 1.99, 0.02}, {-0.3, 0.95, 0.01, 1.98}};
  for (const uniform_case& c : cases) {
    SCOPED_TRACE(c.x0);
    setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 2.0);
    set_u(1, [](double, double) { return cplx(1.0, 0.0); });
    set_v(1, [](double, double) { return cplx(0.5, 0.0); });
    set_w(1, [&](double, double) { return cplx(c.w, 0.0); });
    place({{c.x0, 0.4, c.z0}, {1.95, 0.4, 0.0}});  // the second leaves through x = 2
    steps(4);
    const ptcl_tracking_state_t& st = ptcl_tracking_state;
    ASSERT_EQ(st.n_ptcls, 1);
    EXPECT_EQ(st.ptcl_ID[0], 1);
    const auto [x, y] = where(0);
    EXPECT_NEAR(x, c.x0 + 0.1, 1e-12);
    EXPECT_NEAR(y, 0.45, 1e-12);
    EXPECT_NEAR(st.ptcl_zeta[0], c.z1, 1e-12);
    EXPECT_EQ(st.ptcl_elem[0], c.x0 + 0.1 > 1.0 ? 2 : 1);
  }
  // The particle table: one row per particle, the point row at its position, and its identity.
  scratch_dir dir("sef_ptcl_sample");
  SAVE_PTCL_SAMPLE_DATA_SEF((dir.path / "p.dat").string());
  std::ifstream in(dir.path / "p.dat");
  std::string header, row;
  std::getline(in, header);
  std::getline(in, row);
  EXPECT_EQ(header.size(), 19u * 25u);
  EXPECT_EQ(header.substr(18 * 25), std::string(23, ' ') + "ID");
  EXPECT_EQ(row.substr(18 * 25), std::string(24, ' ') + "1");
  EXPECT_EQ(row.substr(4 * 25, 25), "   1.00000000000000      ");  // u
}

TEST(FourierParticles, WalkCornerAxisAndCap) {
  // Rates (a, a) in one element and none elsewhere: the corner is reached through sides 2 and
  // 3 at once, and the tie takes side 2.
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 2.0, {1, 2, 3, 4}), 2.0);
  const ptcl_vel_history_t& ph = ptcl_vel_history;
  std::int32_t e = 1;
  while (ph.side_adj[uz((e - 1) * 4 + 1)].nbr_elem == 0 || ph.side_adj[uz((e - 1) * 4 + 2)].nbr_elem == 0) ++e;
  ptcl_vel_history_sef_t& h = ptcl_vel_history_sef;
  const auto npe = mesh_data.npe;
  for (std::int32_t n = (e - 1) * npe; n < e * npe; ++n) h.xi_rate_now(n, 1) = h.eta_rate_now(n, 1) = 10.0;
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  st.n_ptcls = 1;
  st.ptcl_elem = {e};
  st.ptcl_xi = {0.5};
  st.ptcl_eta = {0.5};
  st.ptcl_zeta = {0.0};
  st.ptcl_ID = {1};
  std::int32_t element = -1;
  double xi = 0.0, eta = 0.0, z = 0.0;
  GUIDED_SEARCH_SEF(0, element, xi, eta, z);
  EXPECT_EQ(element, ph.side_adj[uz((e - 1) * 4 + 1)].nbr_elem);
  EXPECT_NE(element, ph.side_adj[uz((e - 1) * 4 + 2)].nbr_elem);

  // u_r = -cos(theta) (field 2, wavenumber 1): a particle at r = 0.05, theta = 0 reaches the
  // axis after 0.05, passes to theta = pi and moves out for the remaining 0.05 of h. Where the
  // span is no full circle the axis is a boundary and the particle leaves.
  for (const double span : {2.0 * PI, PI}) {
    SCOPED_TRACE(span);
    setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), span, true);
    set_v(2, [](double, double) { return cplx(-0.5, 0.0); });
    place({{0.5, 0.05, 0.0}});
    steps(4);
    if (span < 4.0) {
      EXPECT_EQ(ptcl_tracking_state.n_ptcls, 0);
      continue;
    }
    ASSERT_EQ(ptcl_tracking_state.n_ptcls, 1);
    EXPECT_NEAR(where(0)[1], 0.05, 1e-9);
    EXPECT_NEAR(where(0)[0], 0.5, 1e-12);
    EXPECT_NEAR(ptcl_tracking_state.ptcl_zeta[0], PI, 1e-12);
  }

  // A mean u_r = -1 points at the axis on both sides of it: every pass turns the particle back
  // onto the axis, and the walk stops at the cap where it stands.
  setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 2.0 * PI, true);
  set_v(1, [](double, double) { return cplx(-1.0, 0.0); });
  place({{0.5, 0.05, 1.0}});
  const std::string out = steps(4);
  EXPECT_TRUE(contains(out,
                       "     Warning: particle 1 stopped after 24 side crossings in one tracking step; it keeps its "
                       "last position.\n"))
      << out;
  ASSERT_EQ(ptcl_tracking_state.n_ptcls, 1);
  EXPECT_LT(where(0)[1], 1e-9);
}

// A steady flow that varies along z, u = x (A + B cos kz), v = y (C + D sin kz), w = W, in
// one element: z = z0 + W t, x = x0 exp(A t + B (sin kz - sin kz0) / (k W)) and
// y = y0 exp(C t - D (cos kz - cos kz0) / (k W)). The error after a fixed time falls as h^4,
// the order of the Runge-Kutta step.
TEST(FourierParticles, FlowAlongZIsFourthOrder) {
  const double A = 0.3, B = 0.5, C = -0.2, D = 0.4, W = 0.7, k = PI, T = 1.0;  // span 2
  const double x0 = 0.6, y0 = 0.4, z0 = 0.3;
  const double zT = z0 + W * T;
  const double xT = x0 * std::exp(A * T + B * (std::sin(k * zT) - std::sin(k * z0)) / (k * W));
  const double yT = y0 * std::exp(C * T - D * (std::cos(k * zT) - std::cos(k * z0)) / (k * W));
  std::vector<double> errors;
  for (const int n : {5, 10, 20}) {
    setup(mesh_rect(1, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 2.0);
    run_settings.dt = T / n / 10;
    // Mode 1 holds the mean; mode 2 holds a + i b for the field 2 (a cos kz - b sin kz).
    set_u(1, [&](double x, double) { return cplx(A * x, 0.0); });
    set_u(2, [&](double x, double) { return cplx(0.5 * B * x, 0.0); });
    set_v(1, [&](double, double y) { return cplx(C * y, 0.0); });
    set_v(2, [&](double, double y) { return cplx(0.0, -0.5 * D * y); });
    set_w(1, [&](double, double) { return cplx(W, 0.0); });
    place({{x0, y0, z0}});
    steps(3 + n);
    ASSERT_EQ(ptcl_tracking_state.n_ptcls, 1);
    ASSERT_EQ(ptcl_tracking_state.ptcl_elem[0], 1);
    const auto [x, y] = where(0);
    EXPECT_NEAR(ptcl_tracking_state.ptcl_zeta[0], zT, 1e-13);
    errors.push_back(std::hypot(x - xT, y - yT));
  }
  std::printf("   observed orders %.3f %.3f, finest error %.3e\n", std::log2(errors[0] / errors[1]),
              std::log2(errors[1] / errors[2]), errors[2]);
  for (std::size_t j = 1; j < errors.size(); ++j) EXPECT_NEAR(std::log2(errors[j - 1] / errors[j]), 4.0, 0.2);
  EXPECT_LT(errors[2], 1e-6);
}

// Uniform rates that change in time, set anew before every tracking step: cubic in t they are
// integrated exactly from the four stored levels; u = cos t converges at fourth order, with
// the errors of an independent computation of the scheme.
TEST(FourierParticles, TimeDependentUniformRates) {
  struct rate_case {
    std::function<double(double)> u, integral;
    bool exact;
  };
  const rate_case cases[] = {{[](double t) { return 1.0 + 2.0 * t - 3.0 * t * t + 0.5 * t * t * t; },
                              [](double t) { return t + t * t - t * t * t + 0.125 * t * t * t * t; }, true},
                             {[](double t) { return std::cos(t); }, [](double t) { return std::sin(t); }, false}};
  for (const rate_case& rc : cases) {
    std::vector<double> errors;
    for (const int n : {10, 20, 40}) {
      const double h = 1.0 / n;
      setup(mesh_rect(1, 1, -10.0, 10.0, 0.0, 1.0, {1, 2, 3, 4}), 2.0);
      run_settings.dt = h / 10;
      place({{0.0, 0.25, 0.5}});
      // The three collecting steps at t = -3h, -2h, -h, then moves over [0, 1].
      for (int j = 0; j < n + 3; ++j) {
        const double t = (j - 3) * h;
        set_u(1, [&](double, double) { return cplx(rc.u(t), 0.0); });
        steps(1);
      }
      const auto [x, y] = where(0);
      EXPECT_NEAR(y, 0.25, 1e-14);
      EXPECT_NEAR(ptcl_tracking_state.ptcl_zeta[0], 0.5, 1e-14);
      errors.push_back(std::fabs(x - (rc.integral(1.0) - rc.integral(0.0))));
    }
    if (rc.exact) {
      for (const double e : errors) EXPECT_LT(e, 1e-12);
      continue;
    }
    // Reference values: scripts/ptcl_time_extrapolation.py 1 1
    const std::array<double, 3> ref{3.142678773426777e-05, 1.905096569276843e-06, 1.1692494628068317e-07};
    // End of reference values.
    for (std::size_t j = 0; j < errors.size(); ++j) EXPECT_NEAR(errors[j] / ref[j], 1.0, 1e-6) << errors[j];
  }
}


// The rates of a step over [0, h] are the history extrapolated to 0, h/2 and h, mode by mode: a
// mean mode (a, b, c) f(t) and a first mode of other sizes, both uniform in the plane and f
// cubic, give rates proportional to f at each instant.
TEST(FourierParticles, RatesAreTheHistoryAtTheStartMiddleAndEnd) {
  const auto f = [](double t) { return 1.0 + 2.0 * t - 3.0 * t * t + 0.5 * t * t * t; };
  setup(mesh_rect(1, 1, -10.0, 10.0, 0.0, 1.0, {1, 2, 3, 4}), 2.0);
  const double h = 10 * run_settings.dt;
  place({{0.0, 0.25, 0.5}});
  for (int j = 0; j < 4; ++j) {
    const double t = (j - 3) * h;
    set_u(1, [&](double, double) { return cplx(0.7 * f(t), 0.0); });
    set_v(1, [&](double, double) { return cplx(-0.4 * f(t), 0.0); });
    set_w(1, [&](double, double) { return cplx(1.3 * f(t), 0.0); });
    set_u(2, [&](double, double) { return cplx(0.2 * f(t), -0.3 * f(t)); });
    set_w(2, [&](double, double) { return cplx(-0.5 * f(t), 0.6 * f(t)); });
    steps(1);
  }
  const ptcl_vel_history_sef_t& hs = ptcl_vel_history_sef;
  const mode_array* const now[] = {&hs.xi_rate_now, &hs.eta_rate_now, &hs.w_now};
  const mode_array* const mid[] = {&hs.xi_rate_mid, &hs.eta_rate_mid, &hs.w_mid};
  const mode_array* const end[] = {&hs.xi_rate_end, &hs.eta_rate_end, &hs.w_end};
  double largest = 0.0;
  for (std::size_t c = 0; c < 3; ++c) {
    ASSERT_GE(now[c]->ncols(), 2);
    for (std::int32_t k = now[c]->first; k <= now[c]->last; ++k)
      for (std::int64_t n = 0; n < now[c]->rows; ++n) {
        const cplx r0 = (*now[c])(n, k);
        largest = std::max(largest, std::abs(r0));
        EXPECT_LT(std::abs((*mid[c])(n, k) - r0 * (f(h / 2) / f(0.0))), 1e-13) << "rate " << c << " mode " << k;
        EXPECT_LT(std::abs((*end[c])(n, k) - r0 * (f(h) / f(0.0))), 1e-13) << "rate " << c << " mode " << k;
      }
  }
  EXPECT_GT(largest, 0.5);  // the rates do not vanish
}

}  // namespace trelk::test

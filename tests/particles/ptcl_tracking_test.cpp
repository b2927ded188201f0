#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

#include "app/reset_records.hpp"
#include "particles/ptcl_fixture.hpp"
#include "particles/ptcl_search.hpp"

namespace trelk::test {

namespace {

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The errors of successive halvings of h fall by ratios within [lo, hi].
void expect_ratios(const std::vector<double>& errors, double lo, double hi) {
  for (std::size_t k = 1; k < errors.size(); ++k) {
    EXPECT_GT(errors[k - 1] / errors[k], lo) << errors[k - 1] << " " << errors[k];
    EXPECT_LT(errors[k - 1] / errors[k], hi) << errors[k - 1] << " " << errors[k];
  }
}

}  // namespace

// The weights of the four levels at h/2 and h are those of cubic extrapolation, whatever h.
TEST(TemporalWeights, CubicExtrapolationForAnyInterval) {
  const std::array<double, 4> mid{-5.0 / 16, 21.0 / 16, -35.0 / 16, 35.0 / 16}, end{-1, 4, -6, 4};
  for (const auto& [dt, spt] : std::vector<std::pair<double, int>>{{0.005, 10}, {0.1, 1}, {1e-3, 37}, {2.5, 3}}) {
    run_settings.dt = dt;
    ptcl_tracking_state.steps_per_track = spt;
    BUILD_TEMPORAL_INTERP_COEFFS();
    const double h = dt * spt;
    const ptcl_vel_history_t& hist = ptcl_vel_history;
    EXPECT_EQ(hist.time_nodes, (std::array<double, 4>{-3 * h, -2 * h, -h, 0.0}));
    for (std::size_t l = 0; l < 4; ++l) {
      EXPECT_NEAR(hist.time_wt_mid[l], mid[l], 1e-13) << dt << " " << spt;
      EXPECT_NEAR(hist.time_wt_end[l], end[l], 1e-13) << dt << " " << spt;
    }
  }
  RESET_ALL_RECORDS();
}

// Uniform flow (1, 0) along a row of unit squares whose local vertex orders are turned so that
// consecutive elements meet in all 16 pairings of sides: every particle moves by U h per step
// to rounding, stays at its height, lies in the element under its point, and is removed once it
// passes the end of the row; the others keep their order and identities.
TEST(TrackingStep, UniformFlowThroughEverySidePairing) {
  scratch_dir dir("ptcl_uniform");
  const std::vector<int> rot{0, 0, 1, 0, 2, 0, 3, 1, 1, 2, 1, 3, 2, 2, 3, 3, 0};
  const double h = 0.3, L = static_cast<double>(rot.size());
  ASSERT_TRUE(start_tracking(dir, rotated_row(rot), 4, 0.1, 3));
  set_flow([](double, double, double) { return 1.0; }, [](double, double, double) { return 0.0; });
  std::vector<std::array<double, 3>> start;
  for (const double x : {0.05, 0.37, 0.71})
    for (const double y : {0.13, 0.5, 0.87}) start.push_back({x, y, 0.0});
  ASSERT_TRUE(place(start));
  fill_steady_history();
  for (int n = 1; n <= 60; ++n) {
    const std::string out = track_step();
    std::vector<std::size_t> alive;
    for (std::size_t k = 0; k < start.size(); ++k)
      if (start[k][0] + n * h < L) alive.push_back(k);
    ASSERT_EQ(ptcl_tracking_state.n_ptcls, static_cast<std::int64_t>(alive.size())) << "step " << n;
    for (std::size_t s = 0; s < alive.size(); ++s) {
      const std::size_t k = alive[s];
      EXPECT_EQ(ptcl_tracking_state.ptcl_ID[s], static_cast<std::int32_t>(k + 1));
      const std::array<double, 3> x = position(static_cast<std::int64_t>(s));
      EXPECT_NEAR(x[0], start[k][0] + n * h, 1e-12) << "step " << n << " particle " << k;
      EXPECT_NEAR(x[1], start[k][1], 1e-12) << "step " << n << " particle " << k;
      EXPECT_EQ(ptcl_tracking_state.ptcl_elem[s], static_cast<std::int32_t>(std::floor(x[0])) + 1);
    }
  }
  EXPECT_EQ(ptcl_tracking_state.n_ptcls, 0);
  RESET_ALL_RECORDS();
}

// Solid-body rotation (-w y, w x) in an affine element: the particle inside follows the RK4
// amplification z_n = R(i theta)^n z0 with R = 1 + i theta - theta^2/2 - i theta^3/6 +
// theta^4/24, theta = w h, so the error after a fixed time falls as h^4.
TEST(TrackingStep, SolidBodyRotationIsFourthOrder) {
  scratch_dir dir("ptcl_rotation");
  const double w = 1.5, T = 1.2;
  const std::complex<double> z0(0.3, 0.2);
  std::vector<double> errors;
  for (const int steps : {6, 12, 24}) {
    const double h = T / steps;
    ASSERT_TRUE(
        start_tracking(dir,
                       mesh_2d(1, 1,
                               [](double u, double v) {
                                 return std::array<double, 2>{-1.0 + 2.0 * u + 0.4 * v, -1.2 + 0.3 * u + 2.5 * v};
                               },
                               {1, 1, 1, 1}),
                       4, h / 2, 2));
    set_flow([&](double, double y, double) { return -w * y; }, [&](double x, double, double) { return w * x; });
    ASSERT_TRUE(place({{z0.real(), z0.imag(), 0.0}}));
    fill_steady_history();
    const double th = w * h;
    const std::complex<double> R(1.0 - th * th / 2 + th * th * th * th / 24, th - th * th * th / 6);
    std::complex<double> z = z0;
    for (int n = 0; n < steps; ++n) {
      track_step();
      z *= R;
      const std::array<double, 3> x = position(0);
      ASSERT_NEAR(x[0], z.real(), 1e-14);
      ASSERT_NEAR(x[1], z.imag(), 1e-14);
    }
    const std::array<double, 3> x = position(0);
    errors.push_back(std::abs(std::complex<double>(x[0], x[1]) - z0 * std::polar(1.0, w * T)));
  }
  expect_ratios(errors, 14.0, 18.0);
  RESET_ALL_RECORDS();
}

// Linear flows u = A (x - c), rotation with strain, in one affine quadrilateral and one affine
// hexahedron, so that the parametric rates are linear too: the particle follows the RK4 map
// x_n - c = R(hA)^n (x0 - c), R(M) = I + M + M^2/2 + M^3/6 + M^4/24, at every step, and its
// error against the path exp(A t) (x0 - c) after a fixed time falls as h^4.
TEST(TrackingStep, LinearFlowsAreFourthOrder) {
  scratch_dir dir("ptcl_linear");
  using mat = std::array<std::array<double, 3>, 3>;
  const auto apply = [](const mat& M, const std::array<double, 3>& a) {
    std::array<double, 3> b{};
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) b[i] += M[i][j] * a[j];
    return b;
  };
  // sum_k (sM)^k a / k! to the order given (RK4: 4; the exact flow: to rounding).
  const auto series = [&](const mat& M, double scale, const std::array<double, 3>& a, int order) {
    std::array<double, 3> term = a, sum = a;
    for (int k = 1; k <= order; ++k) {
      term = apply(M, term);
      for (double& c : term) c *= scale / k;
      for (std::size_t i = 0; i < 3; ++i) sum[i] += term[i];
    }
    return sum;
  };
  struct linear_case {
    const char* name;
    std::string mesh;
    mat A;
    std::array<double, 3> c, x0;
  };
  const linear_case cases[] = {{"quadrilateral",
                                mesh_2d(1, 1,
                                        [](double a, double b) {
                                          return std::array<double, 2>{0.2 + 2 * a - 0.5 * b, 0.5 + 0.4 * a + 1.2 * b};
                                        },
                                        {1, 1, 1, 1}),
                                {{{0.3, -1.4, 0}, {1.6, -0.3, 0}, {0, 0, 0}}},
                                {0.95, 1.3, 0},
                                {1.15, 1.45, 0}},
                               {"hexahedron",
                                mesh_3d(1, 1, 1,
                                        [](double a, double b, double g) {
                                          return std::array<double, 3>{0.1 + 2 * a - 0.4 * b + 0.2 * g,
                                                                       -0.2 + 0.3 * a + 1.2 * b - 0.1 * g,
                                                                       0.3 + 0.2 * a + 0.25 * b + g};
                                        },
                                        {1, 1, 1, 1, 1, 1}),
                                {{{0.2, -1.5, 0.3}, {1.5, -0.1, -0.4}, {-0.3, 0.4, -0.1}}},
                                {1.0, 0.5, 1.025},
                                {1.2, 0.6, 0.9}}};
  const double T = 1.2;
  for (const linear_case& lc : cases) {
    SCOPED_TRACE(lc.name);
    std::vector<double> errors;
    for (const int steps : {6, 12, 24}) {
      const double h = T / steps;
      ASSERT_TRUE(start_tracking(dir, lc.mesh, 4, h / 2, 2));
      const auto velocity = [&](std::size_t i) {
        return [&, i](double x, double y, double z) { return apply(lc.A, {x - lc.c[0], y - lc.c[1], z - lc.c[2]})[i]; };
      };
      set_flow(velocity(0), velocity(1), velocity(2));
      ASSERT_TRUE(place({lc.x0}));
      fill_steady_history();
      std::array<double, 3> d{lc.x0[0] - lc.c[0], lc.x0[1] - lc.c[1], lc.x0[2] - lc.c[2]};
      for (int n = 0; n < steps; ++n) {
        track_step();
        d = series(lc.A, h, d, 4);
        ASSERT_EQ(ptcl_tracking_state.ptcl_elem, (std::vector<std::int32_t>{1}));
        const std::array<double, 3> x = position(0);
        for (std::size_t a = 0; a < 3; ++a) ASSERT_NEAR(x[a], lc.c[a] + d[a], 1e-14) << "step " << n << " axis " << a;
      }
      const std::array<double, 3> exact = series(lc.A, T, {lc.x0[0] - lc.c[0], lc.x0[1] - lc.c[1], lc.x0[2] - lc.c[2]},
                                                 40);
      const std::array<double, 3> x = position(0);
      errors.push_back(std::hypot(x[0] - lc.c[0] - exact[0], x[1] - lc.c[1] - exact[1], x[2] - lc.c[2] - exact[2]));
      EXPECT_NEAR(errors.back(), std::hypot(d[0] - exact[0], d[1] - exact[1], d[2] - exact[2]), 1e-13);
    }
    std::printf("   %s: errors %.3e %.3e %.3e, observed orders %.3f %.3f\n", lc.name, errors[0], errors[1], errors[2],
                std::log2(errors[0] / errors[1]), std::log2(errors[1] / errors[2]));
    for (std::size_t k = 1; k < errors.size(); ++k) EXPECT_NEAR(std::log2(errors[k - 1] / errors[k]), 4.0, 0.2);
  }
  RESET_ALL_RECORDS();
}

// A rotation path that crosses an element side: the crossing step is the first-order walk,
// so with the crossing at the same fraction of its step for every h the error after a fixed
// time falls as h^2.
TEST(TrackingStep, RotationAcrossASideIsSecondOrder) {
  scratch_dir dir("ptcl_rotation_cross");
  const double w = 1.0, T = 1.0, r = 0.5;
  std::vector<double> errors;
  for (const int steps : {10, 20, 40}) {
    const double h = T / steps, a0 = -0.5 * w * h;  // reaches the side y = 0 half-way through step 1
    ASSERT_TRUE(start_tracking(dir, mesh_rect(2, 2, -1, 1, -1, 1, {1, 1, 1, 1}), 3, h, 1));
    set_flow([&](double, double y, double) { return -w * y; }, [&](double x, double, double) { return w * x; });
    ASSERT_TRUE(place({{r * std::cos(a0), r * std::sin(a0), 0.0}}));
    fill_steady_history();
    for (int n = 0; n < steps; ++n) track_step();
    ASSERT_EQ(ptcl_tracking_state.ptcl_elem, (std::vector<std::int32_t>{4}));
    const std::array<double, 3> x = position(0);
    errors.push_back(std::hypot(x[0] - r * std::cos(a0 + w * T), x[1] - r * std::sin(a0 + w * T)));
  }
  expect_ratios(errors, 3.5, 4.5);
  RESET_ALL_RECORDS();
}

// In an axisymmetric run a walk step across the axis is reflected: particles near it stay in
// the domain at r > 0.
TEST(TrackingStep, RandomWalkReflectedAtTheAxis) {
  scratch_dir dir("ptcl_axis");
  ASSERT_TRUE(start_tracking(dir, mesh_rect(2, 1, 0, 2, 0, 1, {1, 1, 1, 1}), 3, 0.01, 10));
  model_switches.isCylindrical = true;
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  st.ptcl_diffusion_on = true;
  st.ptcl_schmidt = 1.0;
  const std::size_t n = 2000;
  ASSERT_TRUE(place(std::vector<std::array<double, 3>>(n, {0.7, 0.01, 0.0})));
  fill_steady_history();
  track_step();
  ASSERT_EQ(st.n_ptcls, static_cast<std::int64_t>(n));
  // r = |0.01 + X|, X normal with variance 2 h / (Sc RKV) = 0.002: mean and deviation of the
  // folded normal distribution, 0.0365708 and 0.0276147 (exact formula with erf).
  double mean = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double y = position(static_cast<std::int64_t>(k))[1];
    EXPECT_GE(y, 0.0);
    mean += y / static_cast<double>(n);
  }
  EXPECT_NEAR(mean, 0.0365708459578705, 4.0 * 0.027614728423899206 / std::sqrt(static_cast<double>(n)));
  RESET_ALL_RECORDS();
}

// A velocity uniform in space and cubic in time is integrated exactly from the stored levels;
// U cos(w t) converges at fourth order in h over a fixed interval, with the errors of an
// independent computation of the scheme.
TEST(TrackingStep, TimeDependentUniformFlow) {
  scratch_dir dir("ptcl_time");
  struct flow_case {
    std::function<double(double)> u, integral;
    bool exact;
  };
  const double W = 1.0;
  const std::vector<flow_case> cases{
      {[](double t) { return 1.0 + 2.0 * t - 3.0 * t * t + 0.5 * t * t * t; },
       [](double t) { return t + t * t - t * t * t + 0.125 * t * t * t * t; }, true},
      {[=](double t) { return std::cos(W * t); }, [=](double t) { return std::sin(W * t) / W; }, false}};
  // The same along x in a quadrilateral and in a hexahedron.
  const std::string meshes[] = {mesh_rect(1, 1, -10, 10, -1, 1, {1, 1, 1, 1}),
                                mesh_box(1, 1, 1, {-10, 10, -1, 1, -1, 1}, {1, 1, 1, 1, 1, 1})};
  for (const std::string& mesh : meshes)
    for (const flow_case& fc : cases) {
      SCOPED_TRACE(&mesh == &meshes[0] ? "quadrilateral" : "hexahedron");
      std::vector<double> errors;
      for (const int steps : {10, 20, 40}) {
        const double h = 1.0 / steps;
        ASSERT_TRUE(start_tracking(dir, mesh, 3, h, 1));
        ASSERT_TRUE(place({{0.0, 0.25, 0.0}}));
        {
          stdout_capture cap;
          TRACK_PARTICLES_INIT();
        }
        // The three waiting calls at t = -3h, -2h, -h, then moves over [0, 1].
        for (int n = 0; n < steps + 3; ++n) {
          const double t = (n - 3) * h;
          const auto zero = [](double, double, double) { return 0.0; };
          set_flow([&](double, double, double) { return fc.u(t); }, zero, zero);
          track_step();
        }
        const double exact = fc.integral(1.0) - fc.integral(0.0);
        const std::array<double, 3> x = position(0);
        EXPECT_NEAR(x[1], 0.25, 1e-14);
        errors.push_back(std::fabs(x[0] - exact));
      }
      if (fc.exact) {
        for (const double e : errors) EXPECT_LT(e, 1e-12);
      } else {
        // The same scheme on exact levels.
        // Reference values: scripts/ptcl_time_extrapolation.py 1 1
        const std::array<double, 3> ref{3.142678773426777e-05, 1.905096569276843e-06, 1.1692494628068317e-07};
        // End of reference values.
        for (std::size_t k = 0; k < errors.size(); ++k) EXPECT_NEAR(errors[k] / ref[k], 1.0, 1e-6) << errors[k];
        expect_ratios(errors, 14.0, 18.0);
      }
    }
  RESET_ALL_RECORDS();
}

// The stage velocities of a step over [0, h] are the history extrapolated to 0, h/2 and h: a
// flow (a, b, c) f(t) uniform in space, f cubic, gives rates proportional to f at each instant
// (a wrong weight of one instant breaks the ratio even where the path would stay consistent).
TEST(TrackingStep, StageVelocitiesAreTheHistoryAtTheStartMiddleAndEnd) {
  scratch_dir dir("ptcl_stages");
  const auto f = [](double t) { return 1.0 + 2.0 * t - 3.0 * t * t + 0.5 * t * t * t; };
  const std::string meshes[] = {mesh_rect(2, 1, -1, 3, -1, 1, {1, 1, 1, 1}),
                                mesh_box(1, 1, 2, {-1, 1, 0, 3, -1, 1}, {1, 1, 1, 1, 1, 1})};
  for (const std::string& mesh : meshes) {
    SCOPED_TRACE(&mesh == &meshes[0] ? "quadrilateral" : "hexahedron");
    const double h = 0.125;
    ASSERT_TRUE(start_tracking(dir, mesh, 3, h, 1));
    ASSERT_TRUE(place({{0.0, 0.25, 0.0}}));
    {
      stdout_capture cap;
      TRACK_PARTICLES_INIT();
    }
    for (int n = 0; n < 4; ++n) {
      const double t = (n - 3) * h;
      set_flow([&](double, double, double) { return 0.7 * f(t); }, [&](double, double, double) { return -0.4 * f(t); },
               [&](double, double, double) { return 1.3 * f(t); });
      track_step();
    }
    const ptcl_vel_history_t& hs = ptcl_vel_history;
    const bool three_d = mesh_data.Ndimension == 3;
    const std::vector<const std::vector<double>*> start{&hs.vxi_start, &hs.veta_start, &hs.vzeta_start},
        mid{&hs.vxi_mid, &hs.veta_mid, &hs.vzeta_mid}, end{&hs.vxi_end, &hs.veta_end, &hs.vzeta_end};
    double largest = 0.0;
    for (std::size_t c = 0; c < (three_d ? 3u : 2u); ++c) {
      ASSERT_EQ(start[c]->size(), uz(mesh_data.Nelemental));
      for (std::size_t j = 0; j < start[c]->size(); ++j) {
        const double r0 = (*start[c])[j];
        largest = std::max(largest, std::fabs(r0));
        EXPECT_NEAR((*mid[c])[j], r0 * f(h / 2) / f(0.0), 1e-13) << "component " << c << " node " << j;
        EXPECT_NEAR((*end[c])[j], r0 * f(h) / f(0.0), 1e-13) << "component " << c << " node " << j;
      }
    }
    EXPECT_GT(largest, 0.3);  // the rates do not vanish
  }
  RESET_ALL_RECORDS();
}

// Poiseuille flow u = 1 - y^2 frozen in a channel of six elements: x(t) = x0 + u(y0) t with y
// unchanged, across element sides, until the particle leaves through the outflow.
TEST(TrackingStep, PoiseuilleFlowAcrossElements) {
  scratch_dir dir("ptcl_poiseuille");
  ASSERT_TRUE(start_tracking(dir, mesh_rect(3, 2, 0, 3, -1, 1, {1, 1, 1, 1}), 5, 0.05, 5));
  set_flow([](double, double y, double) { return 1.0 - y * y; }, [](double, double, double) { return 0.0; });
  const std::vector<double> ys{-0.7, 0.0, 0.45, 0.9};
  std::vector<std::array<double, 3>> start;
  for (const double y : ys) start.push_back({0.1, y, 0.0});
  ASSERT_TRUE(place(start));
  fill_steady_history();
  const double h = 0.25;
  for (int n = 1; n <= 14; ++n) {
    track_step();
    std::size_t s = 0;
    for (std::size_t k = 0; k < ys.size(); ++k) {
      const double x_exact = 0.1 + (1.0 - ys[k] * ys[k]) * n * h;
      if (x_exact >= 3.0) continue;
      ASSERT_LT(s, static_cast<std::size_t>(ptcl_tracking_state.n_ptcls));
      EXPECT_EQ(ptcl_tracking_state.ptcl_ID[s], static_cast<std::int32_t>(k + 1));
      const std::array<double, 3> x = position(static_cast<std::int64_t>(s));
      EXPECT_NEAR(x[0], x_exact, 1e-12) << "step " << n << " y0 " << ys[k];
      EXPECT_NEAR(x[1], ys[k], 1e-12) << "step " << n << " y0 " << ys[k];
      ++s;
    }
    EXPECT_EQ(static_cast<std::int64_t>(s), ptcl_tracking_state.n_ptcls) << "step " << n;
  }
  RESET_ALL_RECORDS();
}

// Uniform flow through a box of hexahedra, across faces, edges and corners: U h per step to
// the accuracy of the point location, and no crossing reported as failed, also on a mesh
// 10^4 times as large (the check is relative to the element size).
TEST(TrackingStep, UniformFlowThroughHexahedra) {
  scratch_dir dir("ptcl_hex");
  for (const double L : {1.0, 1e4}) {
    ASSERT_TRUE(start_tracking(dir, mesh_box(3, 2, 2, {0, 3 * L, 0, 2 * L, 0, 2 * L}, {1, 1, 1, 1, 1, 1}), 3, 0.1, 2));
    const std::array<double, 3> U{L, 0.5 * L, 0.25 * L};
    set_flow([&](double, double, double) { return U[0]; }, [&](double, double, double) { return U[1]; },
             [&](double, double, double) { return U[2]; });
    std::vector<std::array<double, 3>> start{{0.1, 0.2, 0.3}, {0.5, 0.5, 0.5}, {0.25, 0.9, 1.1}};
    for (auto& p : start)
      for (double& c : p) c *= L;
    ASSERT_TRUE(place(start));
    fill_steady_history();
    std::string all;
    for (int n = 1; n <= 10; ++n) {
      all += track_step();
      ASSERT_EQ(ptcl_tracking_state.n_ptcls, 3);
      for (std::size_t k = 0; k < start.size(); ++k) {
        const std::array<double, 3> x = position(static_cast<std::int64_t>(k));
        for (std::size_t a = 0; a < 3; ++a)
          EXPECT_NEAR(x[a], start[k][a] + U[a] * 0.2 * n, 1e-10 * L) << L << " " << n << " " << k;
      }
    }
    EXPECT_FALSE(contains(all, "GUIDED SEARCH")) << all;
  }
  // Distorted hexahedra of size 10^4: the crossings land within the location's accuracy,
  // which is relative to the element, and none is reported.
  const double L = 1e4;
  ASSERT_TRUE(start_tracking(dir,
                             mesh_3d(3, 2, 2,
                                     [&](double u, double v, double w) {
                                       return std::array<double, 3>{L * (3 * u + 0.1 * std::sin(3 * v + w)),
                                                                    L * (2 * v + 0.1 * std::sin(2 * u * w)),
                                                                    L * (2 * w + 0.08 * std::cos(u + 2 * v))};
                                     },
                                     {1, 1, 1, 1, 1, 1}),
                             4, 0.1, 2));
  set_flow([&](double, double, double) { return L; }, [&](double, double, double) { return 0.5 * L; },
           [&](double, double, double) { return 0.25 * L; });
  ASSERT_TRUE(place({{0.1 * L, 0.2 * L, 0.3 * L}, {0.5 * L, 0.5 * L, 0.5 * L}, {0.25 * L, 0.9 * L, 1.1 * L}}));
  fill_steady_history();
  std::string all;
  for (int n = 1; n <= 10; ++n) all += track_step();
  EXPECT_EQ(ptcl_tracking_state.n_ptcls, 3);
  EXPECT_FALSE(contains(all, "GUIDED SEARCH")) << all;
  RESET_ALL_RECORDS();
}

// The wait for the history (counts 1, 2, 3), injection at the fourth call numbered on from the
// largest identity present, the count of tracking steps between injections, and the message
// of a domain still empty.
TEST(TrackingStep, WaitInjectionAndNumbering) {
  scratch_dir dir("ptcl_inject");
  ASSERT_TRUE(start_tracking(dir, mesh_rect(2, 1, 0, 2, 0, 1, {1, 1, 1, 1}), 3, 0.1, 1));
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  ASSERT_TRUE(place({{0.2, 0.2, 0}, {0.4, 0.4, 0}, {1.5, 0.5, 0}}));
  st.ptcl_ID = {3, 7, 5};
  st.injection_active = true;
  st.n_injectors = 2;
  st.inj_elem = {1, 2};
  st.inj_xi = {0.1, -0.2};
  st.inj_eta = {0.3, 0.4};
  st.inj_zeta = {0.0, 0.0};
  st.inject_steps = 2;
  {
    stdout_capture cap;
    TRACK_PARTICLES_INIT();
  }
  EXPECT_EQ(st.tracks_since_injection, 2);
  for (int c = 1; c <= 3; ++c)
    EXPECT_EQ(track_step(),
              "     Particle positions not yet advanced as previous velocity fields still being obtained (count " +
                  std::to_string(c) + "/3)...\n");
  EXPECT_EQ(st.n_ptcls, 3);
  EXPECT_EQ(track_step(), "     Calculating updated positions of 5 particles...\n");
  EXPECT_EQ(st.ptcl_ID, (std::vector<std::int32_t>{3, 7, 5, 8, 9}));
  EXPECT_EQ(st.ptcl_elem, (std::vector<std::int32_t>{1, 1, 2, 1, 2}));
  EXPECT_EQ(st.ptcl_xi[3], 0.1);
  EXPECT_EQ(st.ptcl_eta[4], 0.4);
  EXPECT_EQ(st.tracks_since_injection, 1);
  EXPECT_EQ(track_step(), "     Calculating updated positions of 5 particles...\n");
  EXPECT_EQ(st.tracks_since_injection, 2);
  EXPECT_EQ(track_step(), "     Calculating updated positions of 7 particles...\n");
  EXPECT_EQ(st.ptcl_ID, (std::vector<std::int32_t>{3, 7, 5, 8, 9, 10, 11}));
  // An empty domain between injections says so; the next injection numbers from 1.
  place({});
  st.inject_steps = 3;
  EXPECT_EQ(track_step(),
            "     Particle positions not advanced as no particles are in the domain yet (count 2/3)...\n");
  EXPECT_EQ(track_step(),
            "     Particle positions not advanced as no particles are in the domain yet (count 3/3)...\n");
  EXPECT_EQ(track_step(), "     Calculating updated positions of 2 particles...\n");
  EXPECT_EQ(st.ptcl_ID, (std::vector<std::int32_t>{1, 2}));
  RESET_ALL_RECORDS();
}

// A new initialisation empties the history and so restarts the wait; a tracking step with no
// storage yet (tracking on, nothing seeded) creates it and waits.
TEST(TrackingStep, InitialisationRestartsTheWait) {
  scratch_dir dir("ptcl_reinit");
  ASSERT_TRUE(start_tracking(dir, mesh_rect(1, 1, 0, 1, 0, 1, {1, 1, 1, 1}), 3, 0.1, 1));
  set_flow([](double, double, double) { return 1.0; }, [](double, double, double) { return 0.0; });
  EXPECT_FALSE(ptcl_vel_history.exists);
  EXPECT_EQ(
      track_step(),
      "     Particle positions not yet advanced as previous velocity fields still being obtained (count 1/3)...\n");
  EXPECT_TRUE(ptcl_vel_history.exists);
  EXPECT_EQ(ptcl_vel_history.u_hist[3][0], 1.0);
  ASSERT_TRUE(place({{0.5, 0.5, 0}}));
  fill_steady_history();
  // Three levels held, the oldest still empty: the next call completes the four.
  EXPECT_EQ(ptcl_tracking_state.vel_levels_stored, 3);
  EXPECT_EQ(ptcl_vel_history.u_hist[0][0], 0.0);
  EXPECT_EQ(ptcl_vel_history.u_hist[1][0], 1.0);
  // After a second init the particle moves only once four fresh levels are held, and then by
  // exactly U h: with the zero levels it would go 2.3 times as far.
  for (std::size_t l = 0; l < 4; ++l) EXPECT_EQ(ptcl_vel_history.u_hist[l].size(), uz(var_numbering.u.Nglobal));
  fill_steady_history();
  track_step();
  EXPECT_NEAR(position(0)[0], 0.6, 1e-14);
  RESET_ALL_RECORDS();
}

// The random walk at zero velocity, far from the walls of a stretched element: per component
// the displacements have mean 0 and variance 2 h / (Sc RKV) per tracking step, within a few
// standard errors, after one step and after four.
TEST(TrackingStep, RandomWalkVariance) {
  scratch_dir dir("ptcl_walk");
  ASSERT_TRUE(start_tracking(dir, mesh_rect(1, 1, -4, 4, -1, 1, {1, 1, 1, 1}), 3, 0.01, 10));
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  st.ptcl_diffusion_on = true;
  st.ptcl_schmidt = 2.0;
  run_settings.RKV = 50.0;
  const double var1 = 2.0 * 0.1 / (2.0 * 50.0);
  const std::size_t n = 10000;
  ASSERT_TRUE(place(std::vector<std::array<double, 3>>(n, {0.5, -0.1, 0.0})));
  fill_steady_history();
  int done = 0;
  for (const int steps : {1, 3}) {
    for (int s = 0; s < steps; ++s) track_step();
    done += steps;
    ASSERT_EQ(st.n_ptcls, static_cast<std::int64_t>(n));
    const double var = var1 * done;
    for (std::size_t a = 0; a < 2; ++a) {
      double mean = 0.0, sq = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        const double d = position(static_cast<std::int64_t>(k))[a] - (a == 0 ? 0.5 : -0.1);
        mean += d;
        sq += d * d;
      }
      mean /= static_cast<double>(n);
      const double v = sq / static_cast<double>(n) - mean * mean;
      EXPECT_LT(std::fabs(mean), 4.0 * std::sqrt(var / static_cast<double>(n))) << done << " " << a;
      EXPECT_LT(std::fabs(v / var - 1.0), 4.0 * std::sqrt(2.0 / static_cast<double>(n)))
          << done << " " << a << " " << v;
    }
  }
  RESET_ALL_RECORDS();
}

}  // namespace trelk::test

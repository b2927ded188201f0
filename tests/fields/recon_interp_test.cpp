// The base flow reconstructed in time from a stored and loaded series: the Fourier series
// through the snapshots of a period, the polynomial through all snapshots and Akima's cubic,
// each against values known without it; and Stokes' oscillating wall stored over one period
// and followed at other times from the snapshots alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fields/reconvel_fixture.hpp"
#include "operators/op_fixture.hpp"
#include "timeint/timestep_2d.hpp"

namespace trelk::test {

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Variable a of the loaded series at tau after the first snapshot, into a vector filled with
// NaN first, so that an entry the evaluation does not write shows.
std::vector<double> reconstruct(int a, double tau) {
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  const std::vector<double>* snaps[5] = {&rs.snap_u, &rs.snap_v, &rs.snap_w, &rs.snap_p, &rs.snap_s};
  const std::vector<std::complex<double>>* coefs[5] = {&rs.coef_u, &rs.coef_v, &rs.coef_w, &rs.coef_p, &rs.coef_s};
  const std::int32_t G = strip_map(a).Nglobal;
  std::vector<double> out(uz(G), nan_value);
  RECON_INTERP(G, tau, out, *snaps[a], *coefs[a]);
  return out;
}

// Stores a series of M snapshots of value(a, g, tau) at tau = 0, dt, 2 dt, ... and loads it
// by the method over the period T. Returns what the load printed.
std::string store_and_load(const scratch_dir& dir, std::int32_t M, double dt, std::int32_t method, double T,
                           const std::function<double(int, std::size_t, double)>& value) {
  const std::string name = (dir.path / "series.dat").string();
  for (int j = 0; j < M; ++j) {
    stepping_state.t = 0.3 + j * dt;
    set_fields([&](int a, std::size_t g) { return value(a, g, j * dt); });
    store(M, name);
  }
  return load(T, method, name, true);
}

// Pseudo-random coefficients: table[(a * nodes + g) * per + q] for 5 variables.
std::vector<double> random_table(std::size_t per) {
  std::mt19937 gen(20240607);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> t(5 * 64 * per);
  for (double& x : t) x = d(gen);
  return t;
}

}  // namespace

// The Fourier series of N snapshots over the period T gives back each snapshot at its time
// jT/N and one period before and after, whatever the snapshots hold (the Nyquist harmonic of
// an even N included), and reproduces at any time a trigonometric polynomial of degree below
// N/2. Every entry of the output is written.
TEST(ReconInterp, FourierSeriesThroughTheSnapshotsOfAPeriod) {
  scratch_dir dir("recon_fourier");
  const double T = 1.7, pi = std::numbers::pi;
  for (const int N : {1, 2, 4, 5, 8}) {
    make_strip(2);
    const std::vector<double> r = random_table(uz(N));
    const auto snapshot = [&](int a, std::size_t g, int j) { return r[(uz(a) * 64 + g) * uz(N) + uz(j)]; };
    store_and_load(dir, N, T / N, 0, T, [&](int a, std::size_t g, double tau) {
      return snapshot(a, g, static_cast<int>(std::lround(tau * N / T)));
    });
    ASSERT_EQ(reconvel_snapshots.recon_wavenumbers.size(), uz(N / 2 + 1)) << N;
    for (const int a : {VU, VV, VP})
      for (int j = 0; j < N; ++j)
        for (const double shift : {-T, 0.0, T}) {
          const std::vector<double> out = reconstruct(a, j * T / N + shift);
          for (std::size_t g = 0; g < out.size(); ++g)
            ASSERT_NEAR(out[g], snapshot(a, g, j), 1e-13)
                << "N " << N << " var " << a << " snapshot " << j << " shift " << shift << " node " << g;
        }

    // Degree d < N/2: a_0 + sum_m (a_m cos(2 pi m tau / T) + b_m sin(2 pi m tau / T)).
    const int d = (N - 1) / 2;
    const std::vector<double> c = random_table(uz(2 * d + 1));
    const auto trig = [&](int a, std::size_t g, double tau) {
      const double* k = &c[(uz(a) * 64 + g) * uz(2 * d + 1)];
      double v = k[0];
      for (int m = 1; m <= d; ++m)
        v += k[2 * m - 1] * std::cos(2 * pi * m * tau / T) + k[2 * m] * std::sin(2 * pi * m * tau / T);
      return v;
    };
    make_strip(2);
    store_and_load(dir, N, T / N, 0, T, trig);
    for (const int a : {VU, VV, VP})
      for (const double tau : {0.123 * T, 0.77 * T, -0.4 * T, 2.31 * T}) {
        const std::vector<double> out = reconstruct(a, tau);
        for (std::size_t g = 0; g < out.size(); ++g)
          ASSERT_NEAR(out[g], trig(a, g, tau), 1e-13) << "N " << N << " var " << a << " tau " << tau << " node " << g;
      }
  }
}

// The polynomial through N snapshots spanning T is exact for data of degree N - 1 at any time,
// before and after the span too; the snapshot times run from 0 to T.
TEST(ReconInterp, PolynomialThroughAllSnapshots) {
  scratch_dir dir("recon_polynomial");
  const double T = 2.5;
  for (int N = 1; N <= 6; ++N) {
    make_strip(2);
    const std::vector<double> c = random_table(uz(N));
    const auto poly = [&](int a, std::size_t g, double tau) {
      const double* k = &c[(uz(a) * 64 + g) * uz(N)];
      double v = 0.0;
      for (int p = N - 1; p >= 0; --p) v = v * tau + k[p];
      return v;
    };
    const std::string text = store_and_load(dir, N, N > 1 ? T / (N - 1) : 0.0, 1, T, poly);
    const std::vector<double>& times = reconvel_snapshots.recon_times;
    ASSERT_EQ(times.size(), uz(N));
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_DOUBLE_EQ(times.back(), N > 1 ? T : 0.0);
    EXPECT_TRUE(has(text,
                    "     #   Polynomial interpolation between times t = 0.3000000000 and 2.8000000000 time units "
                    "(solution unreliable for t > 2.8000000000).\n"))
        << text;
    for (const int a : {VU, VV, VP})
      for (const double tau : {-0.7, 0.0, 0.4, 1.3, T, 3.1}) {
        const std::vector<double> out = reconstruct(a, tau);
        for (std::size_t g = 0; g < out.size(); ++g) {
          const double exact = poly(a, g, tau);
          ASSERT_NEAR(out[g], exact, 1e-12 * (1.0 + std::fabs(exact))) << "N " << N << " var " << a << " tau " << tau;
        }
      }
  }
}

// Akima's cubic is exact for linear data, outside the snapshots' span too; one snapshot gives
// the constant and two the straight line, each load with a warning. Beyond the span the value
// continues the cubic of the end interval, as the cubic through four values inside it shows.
TEST(ReconInterp, AkimaCubicAndItsEnds) {
  scratch_dir dir("recon_akima");
  const double T = 3.0;
  for (const int N : {1, 2, 3, 4, 6}) {
    make_strip(2);
    const auto line = [](int a, std::size_t g, double tau) {
      return 0.5 * a - 0.1 * static_cast<double>(g) + (a + 1) * tau;
    };
    const std::string text = store_and_load(dir, N, N > 1 ? T / (N - 1) : 0.0, 2, T, line);
    EXPECT_TRUE(has(text, "     #   Akima interpolation between times t = 0.3000000000 and 3.3000000000")) << text;
    EXPECT_EQ(has(text, "     #   Warning! Akima interpolation takes three snapshots or more: with "), N < 3) << text;
    for (const int a : {VU, VV, VP})
      for (const double tau : {-1.2, 0.0, 0.37, 2.2, T, T + 0.9}) {
        const std::vector<double> out = reconstruct(a, tau);
        for (std::size_t g = 0; g < out.size(); ++g) {
          const double exact = N == 1 ? line(a, g, 0.0) : line(a, g, tau);
          ASSERT_NEAR(out[g], exact, 1e-12) << "N " << N << " var " << a << " tau " << tau;
        }
      }
  }
  make_strip(2);  // a new series needs the reconstruction off
  EXPECT_TRUE(has(store_and_load(dir, 1, 0.0, 2, T, [](int, std::size_t, double) { return 1.0; }),
                  "Warning! Akima interpolation takes three snapshots or more: with 1 the flow is held constant.\n"));
  make_strip(2);
  EXPECT_TRUE(has(store_and_load(dir, 2, T, 2, T, [](int, std::size_t, double) { return 1.0; }),
                  "Warning! Akima interpolation takes three snapshots or more: with 2 it is the straight line "
                  "between them.\n"));

  make_strip(2);
  const auto curve = [](int a, std::size_t g, double tau) {
    return std::sin(1.3 * tau + 0.2 * static_cast<double>(g)) + 0.1 * a * tau * tau;
  };
  store_and_load(dir, 6, T / 5, 2, T, curve);
  // The cubic through its values at four points of an interval, at x.
  const auto cubic_at = [](const double(&xs)[4], const double(&ys)[4], double x) {
    double v = 0.0;
    for (int i = 0; i < 4; ++i) {
      double l = 1.0;
      for (int k = 0; k < 4; ++k)
        if (k != i) l *= (x - xs[k]) / (xs[i] - xs[k]);
      v += l * ys[i];
    }
    return v;
  };
  struct end_case {
    double lo, hi, outside;
  };
  for (const end_case e : {end_case{0.0, T / 5, -0.5}, end_case{4 * T / 5, T, T + 0.5}}) {
    double xs[4];
    std::vector<double> inside[4];
    for (int i = 0; i < 4; ++i) {
      xs[i] = e.lo + (e.hi - e.lo) * (0.15 + 0.23 * i);
      inside[i] = reconstruct(VU, xs[i]);
    }
    const std::vector<double> out = reconstruct(VU, e.outside);
    for (std::size_t g = 0; g < out.size(); ++g) {
      const double ys[4] = {inside[0][g], inside[1][g], inside[2][g], inside[3][g]};
      EXPECT_NEAR(out[g], cubic_at(xs, ys, e.outside), 1e-10) << "outside at " << e.outside << " node " << g;
      EXPECT_GT(std::fabs(out[g] - curve(VU, g, e.outside)), 1e-4);  // extrapolated, not the data
    }
  }
}

// A method the load does not make leaves the output as it was.
TEST(ReconInterp, UnknownMethodLeavesTheOutput) {
  scratch_dir dir("recon_unknown");
  make_strip(2);
  store_and_load(dir, 4, 0.25, 0, 1.0, [](int a, std::size_t g, double tau) { return a + g + std::cos(tau); });
  for (const std::int32_t method : {3, -1}) {
    reconvel_snapshots.recon_method = method;
    std::vector<double> out(uz(var_numbering.u.Nglobal), 42.0);
    RECON_INTERP(var_numbering.u.Nglobal, 0.3, out, reconvel_snapshots.snap_u, reconvel_snapshots.coef_u);
    for (const double x : out) EXPECT_EQ(x, 42.0) << method;
  }
}

namespace {

std::string step(std::int32_t n) {
  stepping_state.keep_stepping = true;
  stdout_capture cap;
  TIME_STEP_2D(n, true);
  return cap.take();
}

}  // namespace

// Stokes' second problem: over a wall at y = 0 oscillating as u = cos(omega t) the flow is
// u = exp(-eta) cos(omega t - eta), eta = y sqrt(omega / (2 nu)), v = 0, uniform pressure; the
// channel is periodic in x and the top held at the exact value. The flow integrated over one
// period is stored in 32 snapshots and loaded as a Fourier series; steps taken then at times
// that are no snapshot times, over more than a period, follow the exact solution within the
// error that the stored flow itself had.
TEST(ReconInterp, StokesOscillatingWallFromItsSnapshots) {
  scratch_dir dir("recon_stokes");
  const double pi = std::numbers::pi, omega = 2.0 * pi, nu = 0.1, H = 1.5;
  const double k = std::sqrt(omega / (2.0 * nu));
  const std::string K = num17(k), W = num17(omega), KH = num17(k * H);
  const std::string cfg =
      "mesh_file m.msh\ngvar_n 8\ngvar_rkv 10\n"
      "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
      "btag 1 vel 1 'cos(" +
      W +
      "*t)' 0\n"
      "btag 3 vel 1 'exp(-" +
      KH + ")*cos(" + W + "*t-" + KH +
      ")' 0\n"
      "gvar_init_field 'exp(-" +
      K + "*y)*cos(" + W + "*t-" + K + "*y)' 0\n";
  const double dt = 1.0 / 256.0;
  const prepared_run r = prepare(dir, cfg, mesh_rect(2, 4, 0.0, 1.0, 0.0, H, {1, 2, 3, 4}),
                                 [&] { run_settings.dt = dt; });
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  stepping_state.solution_initialized = true;
  const auto error_now = [&] {
    const double t = stepping_state.t;
    const field_fn exact = [&](double, double y, double) { return std::exp(-k * y) * std::cos(omega * t - k * y); };
    return max_abs_diff(flow_fields.u[0], at_nodes(var_numbering.u, exact));
  };
  const auto largest = [](const std::vector<double>& f) {
    double m = 0.0;
    for (const double x : f) m = std::max(m, std::fabs(x));
    return m;
  };
  step(256);  // one period from the exact start
  const std::string name = (dir.path / "stokes.dat").string();
  double stored = 0.0;
  for (int j = 1; j <= 32; ++j) {
    stored = std::max(stored, error_now());
    store(32, name);
    if (j < 32) step(8);
  }
  const std::string text = load(1.0, 0, name, true);
  ASSERT_TRUE(has(text, "Velocity field will now be reconstructed")) << text;
  EXPECT_EQ(stepping_state.t, 1.0);
  double followed = 0.0, v_max = 0.0;
  for (int q = 0; q < 12; ++q) {
    step(29);  // 29/256 of a period: never a snapshot time
    followed = std::max(followed, error_now());
    v_max = std::max(v_max, largest(flow_fields.v[0]));
  }
  EXPECT_DOUBLE_EQ(stepping_state.t, 1.0 + 12 * 29 * dt);
  std::printf("     stored flow: max error %.3e; reconstructed at other times: max error %.3e, max |v| %.1e\n", stored,
              followed, v_max);
  EXPECT_LT(stored, 1e-3);
  EXPECT_LT(followed, 1.5 * stored);
  EXPECT_LT(v_max, 1e-8);
}

}  // namespace trelk::test

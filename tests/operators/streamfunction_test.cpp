#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "base/run_outcome.hpp"
#include "operators/op_fixture.hpp"
#include "operators/streamfunction.hpp"

namespace trelk::test {

namespace {

using flow_fn = std::function<double(double x, double y)>;

std::string head(int N) { return "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\n"; }

struct stream_result {
  double err = 0.0;     // largest deviation from the exact streamfunction shifted to minimum 0
  double lowest = 0.0;  // smallest value of psi
};

// psi of the elemental flow (fu, fv) against the exact psi, both shifted to a minimum of 0.
stream_result stream_of(const flow_fn& fu, const flow_fn& fv, const flow_fn& exact, bool remove = false) {
  const auto n = uz(mesh_data.Nelemental);
  const geometry_t& g = geometry;
  std::vector<double> u(n), v(n), psi(n, -1.0), want(n);
  for (std::size_t i = 0; i < n; ++i) {
    u[i] = fu(g.node_x[i], g.node_y[i]);
    v[i] = fv(g.node_x[i], g.node_y[i]);
    want[i] = exact(g.node_x[i], g.node_y[i]);
  }
  const std::vector<double> u0 = u, v0 = v;
  EXPECT_TRUE(COMPUTE_STREAMFUNCTION_POISSON(u, v, psi, remove));
  EXPECT_EQ(u, u0);
  EXPECT_EQ(v, v0);
  const double wmin = *std::min_element(want.begin(), want.end());
  stream_result r;
  r.lowest = *std::min_element(psi.begin(), psi.end());
  r.err = max_abs_diff(psi, want, -wmin);
  return r;
}

const map2 BENT = [](double s, double t) {
  return std::array<double, 2>{3.0 * s + 0.2 * std::sin(3.0 * t), 0.5 + 2.0 * t + 0.15 * s * s};
};

}  // namespace

TEST(Streamfunction, UniformFlowAndSolidBodyRotationAreExact) {
  scratch_dir dir("strfn");
  const prepared_run r = prepare(dir, head(6), mesh_2d(3, 2, BENT, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  const double ymin = *std::min_element(geometry.node_y.begin(), geometry.node_y.end());
  const double U = 1.5;
  const flow_fn zero = [](double, double) { return 0.0; };
  stream_result s = stream_of([&](double, double) { return U; }, zero, [&](double, double y) { return U * (y - ymin); });
  std::printf("    uniform flow: max error %.2e\n", s.err);
  EXPECT_LT(s.err, 1e-10);
  EXPECT_EQ(s.lowest, 0.0);
  // Without the mean flow nothing is left.
  s = stream_of([&](double, double) { return U; }, zero, zero, true);
  EXPECT_LT(s.err, 1e-10);
  EXPECT_EQ(s.lowest, 0.0);
  // u = -y, v = x: omega = 2, psi = -(x^2 + y^2)/2 + c.
  s = stream_of([](double, double y) { return -y; }, [](double x, double) { return x; },
                [](double x, double y) { return -(x * x + y * y) / 2; });
  std::printf("    solid-body rotation: max error %.2e\n", s.err);
  EXPECT_LT(s.err, 1e-10);
  EXPECT_EQ(s.lowest, 0.0);
  // The removed mean flow (<u>, <v>) changes psi by <u> y - <v> x, up to the shift.
  const flow_fn fu = [](double x, double y) { return 1.0 + y * x; }, fv = [](double x, double) { return 0.5 - x; };
  const auto n = uz(mesh_data.Nelemental);
  std::vector<double> u(n), v(n), with(n), without(n);
  double sm = 0.0, su = 0.0, sv = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    u[i] = fu(geometry.node_x[i], geometry.node_y[i]);
    v[i] = fv(geometry.node_x[i], geometry.node_y[i]);
    sm += elliptic_ops.elem_mass[i];
    su += elliptic_ops.elem_mass[i] * u[i];
    sv += elliptic_ops.elem_mass[i] * v[i];
  }
  ASSERT_TRUE(COMPUTE_STREAMFUNCTION_POISSON(u, v, without));
  ASSERT_TRUE(COMPUTE_STREAMFUNCTION_POISSON(u, v, with, true));
  std::vector<double> diff(n);
  for (std::size_t i = 0; i < n; ++i)
    diff[i] = without[i] - with[i] - (su / sm * geometry.node_y[i] - sv / sm * geometry.node_x[i]);
  const auto [lo, hi] = std::minmax_element(diff.begin(), diff.end());
  EXPECT_LT(*hi - *lo, 1e-10);
}

TEST(Streamfunction, SpectralConvergenceOfACellularFlow) {
  scratch_dir dir("strfn_conv");
  // psi = sin x sin y: u = sin x cos y, v = -cos x sin y, on a distorted mesh.
  std::printf("    cellular flow, distorted mesh:  N   max error\n");
  double previous = 1.0;
  for (const int N : {4, 6, 8, 10}) {
    const prepared_run r = prepare(dir, head(N), mesh_2d(2, 2, BENT, {1, 2, 3, 4}));
    ASSERT_FALSE(r.stopped) << r.output;
    const stream_result s = stream_of([](double x, double y) { return std::sin(x) * std::cos(y); },
                                      [](double x, double y) { return -std::cos(x) * std::sin(y); },
                                      [](double x, double y) { return std::sin(x) * std::sin(y); });
    std::printf("                                %2d   %.3e\n", N, s.err);
    EXPECT_EQ(s.lowest, 0.0);
    EXPECT_LT(s.err, previous / 10.0);
    previous = s.err;
  }
  EXPECT_LT(previous, 1e-7);
}

TEST(Streamfunction, AxisymmetricStokesStreamfunction) {
  scratch_dir dir("strfn_axi");
  const auto cyl = [] { model_switches.isCylindrical = true; };
  const prepared_run r = prepare(dir, head(5), mesh_rect(3, 2, -1.0, 2.0, 0.0, 1.5, {1, 2, 3, 4}), cyl);
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  // Uniform axial flow: psi = U r^2 / 2, smallest (0) on the axis.
  const double U = 2.0;
  const flow_fn zero = [](double, double) { return 0.0; };
  stream_result s = stream_of([&](double, double) { return U; }, zero, [&](double, double y) { return U * y * y / 2; });
  std::printf("    axisymmetric uniform flow: max error %.2e\n", s.err);
  EXPECT_LT(s.err, 1e-10);
  EXPECT_EQ(s.lowest, 0.0);
  s = stream_of([&](double, double) { return U; }, zero, zero, true);
  EXPECT_LT(s.err, 1e-10);
  // psi = r^2 sin x: u = 2 sin x, v = -r cos x; converges spectrally.
  std::printf("    axisymmetric psi = r^2 sin x:  N   max error\n");
  double previous = 1.0;
  for (const int N : {4, 6, 8, 10}) {
    const prepared_run p = prepare(dir, head(N), mesh_rect(2, 2, -1.0, 2.0, 0.0, 1.5, {1, 2, 3, 4}), cyl);
    ASSERT_FALSE(p.stopped) << p.output;
    s = stream_of([](double x, double) { return 2.0 * std::sin(x); }, [](double x, double y) { return -y * std::cos(x); },
                  [](double x, double y) { return y * y * std::sin(x); });
    std::printf("                                  %2d   %.3e\n", N, s.err);
    EXPECT_LT(s.err, previous / 10.0);
    previous = s.err;
  }
  EXPECT_LT(previous, 1e-7);
}

// Both refusals leave psi as it was and count the command that asked (tecp, getminmax) as
// not carried out.
TEST(Streamfunction, RefusedOnHexahedraAndBeforeAnInit) {
  scratch_dir dir("strfn_3d");
  const prepared_run r = prepare(dir, head(3), mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}));
  ASSERT_FALSE(r.stopped) << r.output;
  const auto n = uz(mesh_data.Nelemental);
  std::vector<double> u(n, 1.0), v(n, 0.0), psi(n, 7.0);
  stdout_capture cap;
  BEGIN_COMMAND("line 1", "tecp");
  EXPECT_FALSE(COMPUTE_STREAMFUNCTION_POISSON(u, v, psi));
  END_COMMAND();
  elliptic_ops = elliptic_ops_t{};
  mesh_data.Ndimension = 2;
  BEGIN_COMMAND("line 2", "getminmax -psi");
  EXPECT_FALSE(COMPUTE_STREAMFUNCTION_POISSON(u, v, psi));
  END_COMMAND();
  EXPECT_EQ(cap.take(),
            "     Error: the streamfunction is available for two-dimensional and axisymmetric meshes only.\n"
            "     Error: the streamfunction needs the solver to be initialised first (init command).\n");
  for (const double x : psi) EXPECT_EQ(x, 7.0);
  EXPECT_EQ(RUN_OUTCOME_LINE(),
            "     Trelk ends with status 1: 2 commands were not carried out: line 1 \"tecp\" (refused), line 2 "
            "\"getminmax -psi\" (refused).");
}

}  // namespace trelk::test

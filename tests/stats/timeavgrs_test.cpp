// The timeavgrs command: exact averages, stresses and dissipation of flows sampled at known
// phases (a shear layer, sinusoids, radial and swirling fluctuations in a pipe), the restart
// file with its presence flags, the refusal of files that do not fit, the two tables and the
// options.
#include <gtest/gtest.h>

#include "base/checksum.hpp"

#include <cmath>
#include <cstdio>

#include "base/conventions.hpp"
#include "stats/stats_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
constexpr double PI = 3.141592653589793;

// A box [0, Lx] x [0, 2 pi / k], periodic in x.
constexpr double Lx = 1.5, kw = 2.0;
const std::string PERIODIC_X = "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n";
const std::string SCALAR = "btag 1 s 1 '1'\n";

void shear_box(int N, const std::string& statements = "", stats_switches sw = {}) {
  stats_setup(mesh_rect(2, 4, 0.0, Lx, 0.0, 2.0 * PI / kw, {1, 2, 3, 4}), N, PERIODIC_X + statements, sw);
}

std::size_t nel() { return static_cast<std::size_t>(mesh_data.Nelemental); }

// The current value of a global vector at every elemental node.
std::vector<double> at_elemental(const std::vector<double>& global, const var_map& vm) {
  std::vector<double> v(nel());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = global[static_cast<std::size_t>(vm.gmap[i] - 1)];
  return v;
}

// The restart file after one call of the line on u = x, v = y over the mesh at N.
std::vector<unsigned char> first_sample(const scratch_dir& dir, const std::string& mesh, int N, const std::string& line) {
  stats_setup(mesh, N);
  set_linear_flow();
  run_commands(dir.path, line);
  return file_bytes(dir.path / "timeavgRS_restart.dat");
}

// File positions of the arrays (file order).
enum { U, V, UU, UV, VV, W, UW, VW, WW, S, US, VS, WS, DISSIP };

}  // namespace

// Two samples U0 + A sin(ky) and U0 - A sin(ky): the mean is U0, avg(u'u') = A^2 sin^2(ky)
// integrates to A^2 pi Lx / k, the instantaneous dissipation rate 2/RKV I[(1/2)(du'/dy)^2] is
// A^2 k pi Lx / RKV, and its running average half of that (the first sample has no
// fluctuation). On the first call every stress and both rates are zero. The tables hold the
// printed values, and the Tecplot file the same fields node by node.
TEST(TimeavgRS, ShearLayerOfTwoSamples) {
  const int N = 10;
  shear_box(N, "gvar_rkv 40\n");
  const double U0 = 0.7, A = 0.3, RKV = 40.0;
  scratch_dir dir("rs_shear");
  set_flow([&](double, double y, double) { return U0 + A * std::sin(kw * y); }, [](double, double, double) { return 0.1; });
  const std::string first = run_commands(dir.path, "timeavgrs -o\n");
  EXPECT_TRUE(contains(first, "     Scaling coefficient for current estimate of time-averaged fields:   0.00000000000000\n"))
      << first;
  EXPECT_TRUE(contains(first, "     Scaling coefficient for field to be added to time-average estimate: 1.00000000000000\n"));
  EXPECT_TRUE(contains(first, "     Saving Reynolds stress time-averaged data to new file \"timeavgRS_restart.dat\".\n"));
  EXPECT_TRUE(contains(first, "     Writing time-averages to new file \"timeavgRS_domain_integral_time_averages.dat\".\n"));
  for (const char* label : {"       avg(u'u') = ", "       avg(u'v') = ", "       avg(v'v') = ",
                            "       Time average dissipation  = ", "       Instantaneous dissipation = "})
    EXPECT_EQ(printed_value(first, label), 0.0) << label;

  set_flow([&](double, double y, double) { return U0 - A * std::sin(kw * y); }, {});
  const std::string out = run_commands(dir.path, "timeavgrs -o -tecp\n");
  const double area = Lx * 2.0 * PI / kw;
  const double uu = A * A * PI * Lx / kw, inst = A * A * kw * PI * Lx / RKV;
  const double got_uu = printed_value(out, "       avg(u'u') = ");
  const double got_inst = printed_value(out, "       Instantaneous dissipation = ");
  const double got_avg = printed_value(out, "       Time average dissipation  = ");
  std::printf("shear layer N=%d: I[u'u'] %.15g (exact %.15g), inst %.15g (exact %.15g), avg %.15g\n", N, got_uu, uu,
              got_inst, inst, got_avg);
  EXPECT_NEAR(got_uu, uu, 1e-12 * uu);
  EXPECT_NEAR(got_inst, inst, 1e-9 * inst);
  EXPECT_NEAR(got_avg, 0.5 * inst, 1e-9 * inst);
  EXPECT_NEAR(printed_value(out, "       avg(u)  = "), U0 * area, 1e-13);
  EXPECT_NEAR(printed_value(out, "       avg(uu) = "), U0 * U0 * area + uu, 1e-12);
  EXPECT_NEAR(printed_value(out, "       avg(uv) = "), 0.1 * U0 * area, 1e-13);
  EXPECT_NEAR(printed_value(out, "       avg(u'v') = "), 0.0, 1e-14);
  EXPECT_NEAR(printed_value(out, "       avg(v'v') = "), 0.0, 1e-14);
  EXPECT_TRUE(contains(out, "     Writing time-averages to existing file \"timeavgRS_domain_integral_time_averages.dat\".\n"));
  EXPECT_TRUE(contains(out, "     Writing Reynolds stress quantities to existing file "
                            "\"timeavgRS_domain_integral_Reynolds_stresses.dat\".\n"));

  // The tables: one header, a row per call, the printed values in their columns.
  const std::vector<std::string> ta = file_lines(dir.path / "timeavgRS_domain_integral_time_averages.dat");
  const std::vector<std::string> rs = file_lines(dir.path / "timeavgRS_domain_integral_Reynolds_stresses.dat");
  ASSERT_EQ(ta.size(), 3u);
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(ta[0], "                        t                   avg(u)                   avg(v)                  avg(uu)"
                   "                  avg(uv)                  avg(vv)         avg(dissipation)        inst(dissipation)");
  EXPECT_EQ(rs[0], "                        t                avg(u'u')                avg(u'v')                avg(v'v')");
  EXPECT_EQ(ta[2].size(), 8u * 25u);
  const std::vector<double> row = row_values(ta[2]), srow = row_values(rs[2]);
  EXPECT_EQ(row[1], printed_value(out, "       avg(u)  = "));
  EXPECT_EQ(row[6], got_avg);
  EXPECT_EQ(row[7], got_inst);
  EXPECT_EQ(srow[1], got_uu);
  EXPECT_EQ(srow[3], printed_value(out, "       avg(v'v') = "));

  // The Tecplot file: every node once, the cells tile the box, the fields at the nodes.
  const tec_read_file f = read_tec_file(dir.path / "timeavgRS_tec_out.plt");
  EXPECT_EQ(f.title, "Trelk 2D Reynolds stress time average data");
  EXPECT_EQ(f.names, (std::vector<std::string>{"X", "Y", "avg(u)", "avg(v)", "avg(uu)", "avg(uv)", "avg(vv)",
                                               "avg(u'u')", "avg(u'v')", "avg(v'v')", "avg(dissip)", "inst(dissip)"}));
  ASSERT_EQ(f.zones.size(), 1u);
  const tec_read_zone& z = f.zones[0];
  EXPECT_EQ(z.name, "Data zone");
  EXPECT_EQ(z.zone_type, 3);
  // The periodic sides x = 0 and x = Lx are distinct nodes of the file.
  EXPECT_EQ(z.nodes, (2 * (N - 1) + 1) * (4 * (N - 1) + 1));
  EXPECT_EQ(z.cells, 8 * (N - 1) * (N - 1));
  const std::vector<float>& X = f.var("X");
  const std::vector<float>& Y = f.var("Y");
  double area_sum = 0.0;
  for (std::size_t c = 0; c < static_cast<std::size_t>(z.cells); ++c) {
    double a = 0.0;  // shoelace: counter-clockwise corners give a positive area
    for (std::size_t q = 0; q < 4; ++q) {
      const auto i = static_cast<std::size_t>(z.connectivity[4 * c + q] - 1);
      const auto j = static_cast<std::size_t>(z.connectivity[4 * c + (q + 1) % 4] - 1);
      a += 0.5 * (double(X[i]) * double(Y[j]) - double(X[j]) * double(Y[i]));
    }
    EXPECT_GT(a, 0.0);
    area_sum += a;
  }
  EXPECT_NEAR(area_sum, area, 1e-5);
  double e_uu = 0.0, e_inst = 0.0, e_avg = 0.0;
  for (std::size_t i = 0; i < X.size(); ++i) {
    const double s = std::sin(kw * double(Y[i])), c = std::cos(kw * double(Y[i]));
    e_uu = std::max(e_uu, std::fabs(f.var("avg(u'u')")[i] - A * A * s * s));
    e_inst = std::max(e_inst, std::fabs(f.var("inst(dissip)")[i] - A * A * kw * kw * c * c / RKV));
    e_avg = std::max(e_avg, std::fabs(f.var("avg(dissip)")[i] - 0.5 * A * A * kw * kw * c * c / RKV));
  }
  std::printf("shear layer file: max errors u'u' %.2e inst %.2e avg %.2e\n", e_uu, e_inst, e_avg);
  EXPECT_LT(e_uu, 2e-7);
  EXPECT_LT(e_inst, 1e-7);
  EXPECT_LT(e_avg, 1e-7);
}

// M equal phases of a whole period: avg(a + b sin) = a, avg(u'u') = b^2/2, and the cross
// terms follow from the phase differences, node by node in the restart file of the 2-D
// three-component run with scalar, which holds all fourteen arrays.
TEST(TimeavgRS, SinusoidsSampledOverAPeriodGiveExactMeansAndStresses) {
  stats_setup(mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 4, SCALAR, {.wvel = true});
  const auto a = [](double x, double y, double) { return 1.0 + x * y; };
  const auto b = [](double x, double, double) { return 0.5 + x; };
  const auto d = [](double, double y, double) { return 2.0 - y; };
  const double ph = 0.4;
  scratch_dir dir("rs_sine");
  const int M = 5;
  std::string out;
  for (int k = 0; k < M; ++k) {
    const double th = 2.0 * PI * k / M;
    set_flow([&](double x, double y, double z) { return a(x, y, z) + b(x, y, z) * std::sin(th); },
             [&](double x, double y, double z) { return 3.0 + d(x, y, z) * std::cos(th); },
             [&](double x, double y, double z) { return d(x, y, z) * std::sin(th + ph); },
             [&](double x, double y, double z) { return -1.0 + b(x, y, z) * std::cos(th); });
    out = run_commands(dir.path, "timeavgrs\n");
  }
  // The fourth call folds a mean of three samples: 3/4 and 1/4.
  EXPECT_TRUE(contains(out, "Initializing: Allocating storage for 2D/three-component Reynolds stress term time-averages\n"));
  const rs_file f = read_rs_file(dir.path / "timeavgRS_restart.dat", nel());
  EXPECT_EQ(f.Nsamples, M);
  ASSERT_EQ(f.arrays.size(), 14u);
  const std::vector<double> A = at_nodes(a), B = at_nodes(b), D = at_nodes(d);
  double worst = 0.0;
  for (std::size_t i = 0; i < nel(); ++i) {
    const auto& r = f.arrays;
    const auto stress = [&](int ab, int p, int q) { return r[uz(ab)][i] - r[uz(p)][i] * r[uz(q)][i]; };
    const double expect[][2] = {
        {r[U][i], A[i]},
        {r[V][i], 3.0},
        {r[W][i], 0.0},
        {r[S][i], -1.0},
        {stress(UU, U, U), 0.5 * B[i] * B[i]},
        {stress(UV, U, V), 0.0},
        {stress(VV, V, V), 0.5 * D[i] * D[i]},
        {stress(UW, U, W), 0.5 * B[i] * D[i] * std::cos(ph)},
        {stress(VW, V, W), 0.5 * D[i] * D[i] * std::sin(ph)},
        {stress(WW, W, W), 0.5 * D[i] * D[i]},
        {stress(US, U, S), 0.0},
        {stress(VS, V, S), 0.5 * D[i] * B[i]},
        {stress(WS, W, S), 0.5 * D[i] * B[i] * std::sin(ph)},
    };
    for (const auto& e : expect) worst = std::max(worst, std::fabs(e[0] - e[1]));
  }
  std::printf("%d phases: largest error of a mean or stress %.2e\n", M, worst);
  EXPECT_LT(worst, 1e-14);
}

// In a pipe of radius R and length L: a constant c integrates to c pi R^2 L whatever the axis
// nodes hold; the fluctuations v' = A r and w' = B r (two samples of opposite sign) strain
// the flow by dv'/dr = v'/r = A and not at all by the rotation w', so s'_ij s'_ij = 2 A^2 and
// the instantaneous rate is 4 A^2 pi R^2 L / RKV; avg(v'v') = A^2 r^2 integrates to
// A^2 pi R^4 L / 2.
TEST(TimeavgRS, AxisymmetricIntegralsAndHoopStrain) {
  const double L = 2.0, R = 0.5, c = 1.25, A = 0.4, B = 0.9, RKV = 100.0;
  stats_setup(mesh_rect(2, 2, 0.0, L, 0.0, R, {1, 2, 3, 4}), 7, "", {.wvel = true, .axi = true});
  scratch_dir dir("rs_axi");
  for (const double sign : {1.0, -1.0}) {
    // A value on the axis weighs nothing.
    set_flow([&](double, double y, double) { return y == 0.0 ? 1e6 : c; },
             [&](double, double y, double) { return sign * A * y; }, [&](double, double y, double) { return sign * B * y; });
    run_commands(dir.path, "timeavgrs -tecp\n");
  }
  set_flow({}, [&](double, double y, double) { return -A * y; }, [&](double, double y, double) { return -B * y; });
  // The third sample repeats the second, so the running rate is (0 + d + d) / 3 of d.
  const std::string third = run_commands(dir.path, "timeavgrs\n");
  const double vol = PI * R * R * L, inst = 4.0 * A * A * vol / RKV;
  EXPECT_NEAR(printed_value(third, "       avg(u)  = "), c * vol, 1e-12 * c * vol);
  EXPECT_NEAR(printed_value(third, "       avg(w)  = "), -B * (2.0 / 3.0) * PI * R * R * R * L / 3.0, 1e-12);
  const double got = printed_value(third, "       Instantaneous dissipation = ");
  std::printf("pipe: I[c] %.15g (exact %.15g), inst %.15g (exact %.15g)\n",
              printed_value(third, "       avg(u)  = "), c * vol, got, inst * 4.0 / 9.0);
  // Two of three samples are -A r: avg(v) = -A r/3, v' = -2A r/3 now, so the rate is 4/9 of 4 A^2 V / RKV.
  EXPECT_NEAR(got, inst * 4.0 / 9.0, 1e-11 * inst);
  // avg(v'v') of (+A, -A, -A) r: (1/3 + 2/3) A^2 r^2 - (A r/3)^2 = (8/9) A^2 r^2.
  EXPECT_NEAR(printed_value(third, "       avg(v'v') = "), (8.0 / 9.0) * A * A * PI * R * R * R * R * L / 2.0, 1e-12);
  EXPECT_NEAR(printed_value(third, "       avg(u'u') = "), 0.0, 1e-13);
  EXPECT_NEAR(printed_value(third, "       Time average dissipation  = "),
              (0.0 + inst + inst * 4.0 / 9.0) / 3.0, 1e-11 * inst);

  // The file of the second call: cylindrical names, the title of a plane run.
  const tec_read_file f = read_tec_file(dir.path / "timeavgRS_tec_out.plt");
  EXPECT_EQ(f.title, "Trelk 2D Reynolds stress time average data");
  EXPECT_EQ(f.names,
            (std::vector<std::string>{"X", "Y", "avg(u_z)", "avg(u_r)", "avg(u_z.u_z)", "avg(u_z.u_r)", "avg(u_r.u_r)",
                                      "avg(u_theta)", "avg(u_z.u_theta)", "avg(u_r.u_theta)", "avg(u_theta.u_theta)",
                                      "avg(u_z'u_z')", "avg(u_z'u_r')", "avg(u_r'u_r')", "avg(u_z'u_theta')",
                                      "avg(u_r'u_theta')", "avg(u_theta'u_theta')", "avg(dissip)", "inst(dissip)"}));
  const std::vector<float>& Y = f.var("Y");
  for (std::size_t i = 0; i < Y.size(); ++i) {
    // After two samples: v' = -A r and w' = -B r, the strain 2 A^2 everywhere but on the axis,
    // where the hoop term and the part -w'/r of the swirl strain are dropped: A^2 + B^2 / 2.
    const double want = Y[i] == 0.0f ? A * A + 0.5 * B * B : 2.0 * A * A;
    EXPECT_NEAR(f.var("inst(dissip)")[i], 2.0 * want / RKV, 1e-6) << "r = " << Y[i];
  }
}

// In a periodic cube of side L = 2 pi, two samples of opposite sign of u' = A sin z, w' = A sin x
// and v' = B sin y: s'_13 = A (cos z + cos x) / 2 and s'_22 = B cos y, so the instantaneous
// rate 2/RKV I[2 s'_13^2 + s'_22^2] is (A^2 + B^2) L^3 / RKV.
TEST(TimeavgRS, ThreeDimensionalShearAndStretch) {
  const double L = 2.0 * PI, A = 0.2, B = 0.3, RKV = 50.0;
  stats_setup(mesh_box(3, 3, 3, {0.0, L, 0.0, L, 0.0, L}, {1, 2, 3, 4, 5, 6}), 8, "gvar_rkv 50\n");
  scratch_dir dir("rs_3d");
  std::string out;
  for (const double sign : {1.0, -1.0}) {
    set_flow([&](double, double, double z) { return 1.0 + sign * A * std::sin(z); },
             [&](double, double y, double) { return sign * B * std::sin(y); },
             [&](double x, double, double) { return -0.5 + sign * A * std::sin(x); });
    out = run_commands(dir.path, "timeavgrs\n");
  }
  const double inst = (A * A + B * B) * L * L * L / RKV;
  const double got = printed_value(out, "       Instantaneous dissipation = ");
  std::printf("cube N=8: inst %.15g (exact %.15g), I[w'w'] %.15g (exact %.15g)\n", got, inst,
              printed_value(out, "       avg(w'w') = "), A * A * L * L * L / 2.0);
  EXPECT_NEAR(got, inst, 1e-7 * inst);
  EXPECT_NEAR(printed_value(out, "       Time average dissipation  = "), 0.5 * inst, 1e-7 * inst);
  EXPECT_NEAR(printed_value(out, "       avg(w'w') = "), A * A * L * L * L / 2.0, 1e-9);
  EXPECT_NEAR(printed_value(out, "       avg(w)  = "), -0.5 * L * L * L, 1e-11);
  EXPECT_NEAR(printed_value(out, "       avg(u'w') = "), 0.0, 1e-12);
}

// Two elements sharing the edge x = 1: 2N^2 - N nodes in the file. The fluctuation
// u' = +-A max(x - 1, 0) strains only the element on x > 1, and the nodes of the shared edge,
// written once, hold the dissipation of the element that holds them first.
TEST(TimeavgRS, SharedNodesHoldTheFirstElementsValues) {
  const int N = 5;
  const double A = 0.5, RKV = 100.0;
  stats_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), N);
  scratch_dir dir("rs_shared");
  for (const double sign : {1.0, -1.0}) {
    set_flow([&](double x, double, double) { return sign * A * std::max(x - 1.0, 0.0); },
             [](double, double, double) { return 0.0; });
    run_commands(dir.path, "timeavgrs -tecp\n");
  }
  const tec_read_file f = read_tec_file(dir.path / "timeavgRS_tec_out.plt");
  EXPECT_EQ(f.zones[0].nodes, 2 * N * N - N);
  const bool first_is_left = geometry.node_x[0] < 1.0 || geometry.node_x[1] < 1.0;
  const std::vector<float>& X = f.var("X");
  int shared = 0;
  for (std::size_t i = 0; i < X.size(); ++i) {
    const bool strained = X[i] == 1.0f ? !first_is_left : X[i] > 1.0f;
    EXPECT_NEAR(f.var("inst(dissip)")[i], strained ? 2.0 * A * A / RKV : 0.0, 1e-7) << "x = " << X[i];
    shared += X[i] == 1.0f;
  }
  EXPECT_EQ(shared, N);
}

// A flow that does not change keeps its averages equal to itself: no stress, no dissipation.
TEST(TimeavgRS, SteadyFlowHasNoStressesOrDissipation) {
  shear_box(6, SCALAR, {.wvel = true});
  set_flow([](double x, double y, double) { return std::sin(3.0 * x) * std::cos(y); },
           [](double x, double y, double) { return x * y - 0.3; }, [](double x, double, double) { return std::exp(x); },
           [](double, double y, double) { return 1.0 + y * y; });
  scratch_dir dir("rs_steady");
  std::string out;
  for (int k = 0; k < 3; ++k) out = run_commands(dir.path, "timeavgrs\n");
  double worst = 0.0;
  for (const char* label : {"       avg(u'u') = ", "       avg(u'v') = ", "       avg(v'v') = ", "       avg(u'w') = ",
                            "       avg(v'w') = ", "       avg(w'w') = ", "       avg(u's') = ", "       avg(v's') = ",
                            "       avg(w's') = ", "       Time average dissipation  = ",
                            "       Instantaneous dissipation = "})
    worst = std::max(worst, std::fabs(printed_value(out, label)));
  std::printf("steady flow, three samples: largest stress or dissipation integral %.2e\n", worst);
  EXPECT_LT(worst, 1e-14);
}

// Every mode writes the count, the flags of the arrays it holds (-1, others 0) and those arrays:
// 4 + 128 + 8 Nelemental per array. The first sample is the flow itself and no dissipation;
// the Tecplot file has the mode's variables on the merged nodes of the structured mesh.
TEST(TimeavgRS, RestartFileAndTecplotFileOfEveryMode) {
  struct mode_case {
    const char* what;
    int dim;
    bool wvel, scalar;
    std::vector<int> flags;
    std::size_t nvar;
    const char* line;
  };
  const mode_case cases[] = {
      {"2-D two-component", 2, false, false, {1, 2, 5, 6, 8, 14}, 12, "2D/two-component"},
      {"2-D two-component, scalar", 2, false, true, {1, 2, 4, 5, 6, 8, 11, 12, 14}, 17, "2D/two-component"},
      {"2-D three-component", 2, true, false, {1, 2, 3, 5, 6, 7, 8, 9, 10, 14}, 19, "2D/three-component"},
      {"2-D three-component, scalar", 2, true, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 26,
       "2D/three-component"},
      {"3-D", 3, false, false, {1, 2, 3, 5, 6, 7, 8, 9, 10, 14}, 20, "3D"},
      {"3-D, scalar", 3, false, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 27, "3D"},
  };
  const int N = 4, nx = 3, ny = 2, nz = 2;
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mesh = c.dim == 2 ? mesh_rect(nx, ny, 0.0, 3.0, 0.0, 1.0, {1, 2, 3, 4})
                                        : mesh_box(nx, ny, nz, {0.0, 3.0, 0.0, 1.0, 0.0, 1.5}, {1, 2, 3, 4, 5, 6});
    stats_setup(mesh, N, c.scalar ? SCALAR : "", {.wvel = c.wvel});
    set_flow([](double x, double y, double z) { return x + 2.0 * y - z; }, [](double x, double, double z) { return x * z; },
             [](double, double y, double) { return y * y; }, [](double x, double, double) { return 3.0 - x; });
    scratch_dir dir("rs_modes");
    const std::string out = run_commands(dir.path, "timeavgrs -tecp\n");
    EXPECT_TRUE(contains(out, std::string("     Initializing: Allocating storage for ") + c.line +
                                  " Reynolds stress term time-averages\n"));
    EXPECT_TRUE(contains(out, std::string("     Deallocating ") + c.line + " Reynolds stress term time-averages storage\n"))
        << out;
    const rs_file f = read_rs_file(dir.path / "timeavgRS_restart.dat", nel());
    EXPECT_EQ(f.bytes, 4 + 128 + 8 * nel() * c.flags.size() + CHECKSUM_TRAILER_BYTES);
    EXPECT_EQ(f.Nsamples, 1);
    std::vector<std::int32_t> want(32, 0);
    for (const int p : c.flags) want[uz(p - 1)] = -1;
    EXPECT_EQ(f.flags, want);
    const std::vector<double> u = at_elemental(flow_fields.u[0], var_numbering.u);
    EXPECT_EQ(f.arrays[U], u);
    std::vector<double> uu(nel());
    for (std::size_t i = 0; i < nel(); ++i) uu[i] = u[i] * u[i];
    EXPECT_EQ(f.arrays[UU], uu);
    EXPECT_EQ(f.arrays[DISSIP], std::vector<double>(nel(), 0.0));

    const tec_read_file t = read_tec_file(dir.path / "timeavgRS_tec_out.plt");
    EXPECT_EQ(t.names.size(), c.nvar);
    const int m = N - 1;
    const std::int64_t pts = c.dim == 2 ? (nx * m + 1) * (ny * m + 1) : (nx * m + 1) * (ny * m + 1) * (nz * m + 1);
    EXPECT_EQ(t.zones[0].nodes, pts);
    EXPECT_EQ(t.zones[0].cells, mesh_data.Nelem * (c.dim == 2 ? m * m : m * m * m));
    EXPECT_EQ(t.zones[0].zone_type, c.dim == 2 ? 3 : 5);
    EXPECT_EQ(t.title, c.dim == 2 ? "Trelk 2D Reynolds stress time average data" : "Trelk 3D Reynolds stress time average data");
    // The first sample: every stress is zero, to the rounding of the single-precision means.
    const std::vector<float>& suu = t.var("avg(uu)");
    const double scale = double(*std::max_element(suu.begin(), suu.end()));
    EXPECT_LT(max_error(t.var("avg(u'u')"), 0.0), 2e-7 * scale);
    if (c.dim == 3) {
      // The bricks tile the box.
      double vol = 0.0;
      for (std::size_t q = 0; q < static_cast<std::size_t>(t.zones[0].cells); ++q) {
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (std::size_t k = 0; k < 8; ++k) {
          const auto n = static_cast<std::size_t>(t.zones[0].connectivity[8 * q + k] - 1);
          const float p[3] = {t.var("X")[n], t.var("Y")[n], t.var("Z")[n]};
          for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
        }
        vol += double(hi[0] - lo[0]) * double(hi[1] - lo[1]) * double(hi[2] - lo[2]);
      }
      EXPECT_NEAR(vol, 3.0 * 1.0 * 1.5, 1e-5);
    }
  }
}

// A file holding the w and scalar arrays, loaded in a mode without them, gives exactly what the
// same file without those arrays gives; a file without the scalar loaded in a mode with it
// starts the scalar averages at zero, with the common weights.
TEST(TimeavgRS, ArraysTheModeDoesNotHoldArePassedOver) {
  const std::string mesh = mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4});
  const auto u1 = [](double x, double y, double) { return x * x - y; };
  const auto v1 = [](double x, double y, double) { return std::sin(x + y); };
  const auto w1 = [](double x, double, double) { return 2.0 * x; };
  const auto s1 = [](double, double y, double) { return y + 0.5; };
  scratch_dir dir("rs_foreign");
  stats_setup(mesh, 5, SCALAR, {.wvel = true});
  set_flow(u1, v1, w1, s1);
  run_commands(dir.path, "timeavgrs -prefix full_\n");
  set_flow(v1, u1, s1, w1);
  run_commands(dir.path, "timeavgrs -prefix full_\n");
  const std::vector<unsigned char> full = file_bytes(dir.path / "full_restart.dat");
  ASSERT_EQ(full.size(), 132 + 14 * 8 * nel() + CHECKSUM_TRAILER_BYTES);

  // The same statistics without the w and scalar arrays.
  std::vector<unsigned char> plain(full.begin(), full.begin() + 132);
  for (const int p : {3, 4, 7, 9, 10, 11, 12, 13}) std::memset(plain.data() + 4 * p, 0, 4);
  for (const int a : {U, V, UU, UV, VV, DISSIP}) {
    const auto from = full.begin() + static_cast<std::ptrdiff_t>(132 + a * 8 * nel());
    plain.insert(plain.end(), from, from + static_cast<std::ptrdiff_t>(8 * nel()));
  }
  put_bytes(dir.path / "plain_restart.dat", plain);

  stats_setup(mesh, 5);
  set_flow(u1, w1);
  const std::string out = run_commands(dir.path, "timeavgrs -prefix full_\ntimeavgrs -prefix plain_\n");
  EXPECT_FALSE(contains(out, "Unable to load")) << out;
  const std::vector<unsigned char> a = file_bytes(dir.path / "full_restart.dat");
  EXPECT_EQ(a.size(), 132 + 6 * 8 * nel() + CHECKSUM_TRAILER_BYTES);
  EXPECT_EQ(a, file_bytes(dir.path / "plain_restart.dat"));
  const rs_file r = read_rs_file(dir.path / "plain_restart.dat", nel());
  EXPECT_EQ(r.Nsamples, 3);
  // The mean of u: (u1 + v1 + u1) / 3, the cross check that the arrays were read in place.
  const std::vector<double> U1 = at_nodes(u1), V1 = at_nodes(v1);
  double e = 0.0;
  for (std::size_t i = 0; i < nel(); ++i) e = std::max(e, std::fabs(r.arrays[U][i] - (2.0 * U1[i] + V1[i]) / 3.0));
  EXPECT_LT(e, 1e-15);

  // Into a run with w and the scalar: their averages start now, weighted 1/(Nsamples + 1).
  stats_setup(mesh, 5, SCALAR, {.wvel = true});
  set_flow(u1, v1, w1, s1);
  run_commands(dir.path, "timeavgrs -prefix plain_\n");
  const rs_file g = read_rs_file(dir.path / "plain_restart.dat", nel());
  EXPECT_EQ(g.Nsamples, 4);
  const std::vector<double> W1 = at_nodes(w1), S1 = at_nodes(s1);
  for (std::size_t i = 0; i < nel(); ++i) {
    EXPECT_EQ(g.arrays[W][i], W1[i] * 0.25);
    EXPECT_EQ(g.arrays[S][i], S1[i] * 0.25);
    EXPECT_EQ(g.arrays[WS][i], (W1[i] * 0.25) * S1[i]);
  }
}

// A file that is not statistics of this run is refused whole: nothing is updated, written or
// printed after the failure, and the file stays byte for byte as it was.
TEST(TimeavgRS, FilesThatDoNotFitAreRefusedAndKept) {
  scratch_dir dir("rs_damaged");
  const fs::path file = dir.path / "timeavgRS_restart.dat";
  // The data of the file; the damaged copies end with a checksum that holds, so that the
  // other checks speak.
  const std::vector<unsigned char> written =
      first_sample(dir, mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 4, "timeavgrs\n");
  const std::string data = unsealed(std::string(written.begin(), written.end()));
  const std::vector<unsigned char> good(data.begin(), data.end());
  const std::size_t arrays = 8 * nel();
  struct damage {
    const char* what;
    std::function<std::vector<unsigned char>(std::vector<unsigned char>)> make;
    std::string line;
  };
  const std::string name = "timeavgRS_restart.dat";
  const std::string want = std::to_string(good.size());
  const damage cases[] = {
      {"one byte short", [](std::vector<unsigned char> b) { b.pop_back(); return b; },
       "     Error! File " + name + " holds " + std::to_string(good.size() - 1) + " bytes; the fields of this run need " +
           want + ".\n"},
      {"one byte more", [](std::vector<unsigned char> b) { b.push_back(0); return b; },
       "holds " + std::to_string(good.size() + 1) + " bytes; the fields of this run need " + want + ".\n"},
      {"an array announced and missing", [](std::vector<unsigned char> b) { std::memset(b.data() + 12, 0xff, 4); return b; },
       "holds " + want + " bytes; the fields of this run need " + std::to_string(good.size() + arrays) + ".\n"},
      {"an array missing", [&](std::vector<unsigned char> b) { b.resize(b.size() - arrays); return b; },
       "bytes; the fields of this run need " + want + ".\n"},
      {"the opening cut short", [](std::vector<unsigned char> b) { b.resize(100); return b; },
       "     Error! File " + name + " holds 100 bytes, fewer than the 132 of its opening.\n"},
      {"a negative count", [](std::vector<unsigned char> b) { std::memset(b.data(), 0xfe, 4); return b; },
       "     Error! File " + name + " holds an invalid sample count (-16843010).\n"},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.what);
    const std::vector<unsigned char> changed = d.make(good);
    const std::string bad_text = sealed(std::string(changed.begin(), changed.end()));
    const std::vector<unsigned char> bad(bad_text.begin(), bad_text.end());
    put_bytes(file, bad);
    const std::string out = run_commands(dir.path, "timeavgrs -o -tecp\n");
    EXPECT_TRUE(contains(out, d.line)) << out;
    EXPECT_TRUE(contains(out, "            Unable to load restart file.\n"));
    EXPECT_FALSE(contains(out, "Scaling coefficient"));
    EXPECT_FALSE(contains(out, "Deallocating"));
    EXPECT_EQ(file_bytes(file), bad);
    EXPECT_FALSE(fs::exists(dir.path / "timeavgRS_tec_out.plt"));
    EXPECT_FALSE(fs::exists(dir.path / "timeavgRS_domain_integral_time_averages.dat"));
  }

  // The mean of the timeavg command under the same prefix, and a folder of the file's name.
  fs::remove(file);
  run_commands(dir.path, "timeavg -prefix timeavgRS_\n");
  const std::vector<unsigned char> mean = file_bytes(file);
  std::string out = run_commands(dir.path, "timeavgrs\n");
  EXPECT_TRUE(contains(out, "            It was written for other fields, another mesh or degree, or by the other "
                            "statistics command.\n"))
      << out;
  EXPECT_EQ(file_bytes(file), mean);
  fs::remove(file);
  fs::create_directory(file);
  out = run_commands(dir.path, "timeavgrs\n");
  EXPECT_TRUE(contains(out, "     Error! Error opening file " + name + ".\n            Unable to load restart file.\n"))
      << out;
}

// Files that cannot be written are reported and the call goes on; what was saved before stays.
TEST(TimeavgRS, FilesThatCannotBeWrittenAreReported) {
  scratch_dir dir("rs_unwritable");
  const fs::path file = dir.path / "timeavgRS_restart.dat";
  const std::vector<unsigned char> before = first_sample(dir, mesh_rect(4, 4, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 8, "timeavgrs -o\n");
  ASSERT_GT(before.size(), 40000u);
  std::string out;
  {
    file_size_limit limit(20000);
    out = run_commands(dir.path, "timeavgrs -o -tecp\n");
  }
  EXPECT_TRUE(contains(out, "     Error! Error writing file timeavgRS_restart.dat (File too large).\n"
                            "            Unable to save data to file.\n"
                            "            An earlier file of that name is unchanged.\n"))
      << out;
  EXPECT_TRUE(contains(out, "     Error! Writing Tecplot file \"timeavgRS_tec_out.plt\" failed: File too large.\n"));
  EXPECT_TRUE(contains(out, "       Instantaneous dissipation = "));
  EXPECT_TRUE(contains(out, "     Deallocating 2D/two-component Reynolds stress term time-averages storage\n"));
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_EQ(file_lines(dir.path / "timeavgRS_domain_integral_time_averages.dat").size(), 3u);
  EXPECT_FALSE(fs::exists(dir.path / "timeavgRS_tec_out.plt"));

  out = run_commands(dir.path, "timeavgrs -prefix no/such/ -o -tecp\n");
  EXPECT_TRUE(contains(out, "     Error! Error opening file no/such/restart.dat.\n            Unable to save data to file.\n"))
      << out;
  EXPECT_TRUE(contains(out, "     Error: could not write to file \"no/such/domain_integral_time_averages.dat\".\n"));
  EXPECT_TRUE(contains(out, "     Error! Error opening file no/such/tec_out.plt (No such file or directory).\n"));
  EXPECT_TRUE(contains(out, "     Deallocating 2D/two-component"));
}

// A table of other columns gets the row all the same, after a warning, and no second header;
// without -o no table is looked up.
TEST(TimeavgRS, TableOfOtherColumnsIsWarnedAbout) {
  stats_setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 3);
  set_linear_flow();
  scratch_dir dir("rs_tables");
  run_commands(dir.path, "timeavgrs -o\n");
  model_switches.isWvel = true;
  const std::string out = run_commands(dir.path, "timeavgrs -o\n");
  EXPECT_TRUE(contains(out, "     Warning: the columns of \"timeavgRS_domain_integral_time_averages.dat\" are not those "
                            "of this run;\n              the row is appended under its header.\n"))
      << out;
  const std::vector<std::string> ta = file_lines(dir.path / "timeavgRS_domain_integral_time_averages.dat");
  ASSERT_EQ(ta.size(), 3u);
  EXPECT_EQ(row_values(ta[1]).size(), 8u);
  EXPECT_EQ(row_values(ta[2]).size(), 12u);
  EXPECT_EQ(file_lines(dir.path / "timeavgRS_domain_integral_Reynolds_stresses.dat").size(), 3u);
  fs::remove(dir.path / "timeavgRS_domain_integral_time_averages.dat");
  const std::string quiet = run_commands(dir.path, "timeavgrs\n");
  EXPECT_FALSE(contains(quiet, "Writing time-averages"));
  EXPECT_FALSE(fs::exists(dir.path / "timeavgRS_domain_integral_time_averages.dat"));
}

// Options: -RS, -Dissip and -n change nothing; -o and -tecp print their lines; a value option
// last on the line keeps its default with a warning; a plane count that is no formula refuses.
TEST(TimeavgRS, Options) {
  stats_setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 3);
  set_linear_flow();
  scratch_dir a("rs_opt_a"), b("rs_opt_b");
  const std::string plain = run_commands(a.path, "timeavgrs\n");
  const std::string with = run_commands(b.path, "timeavgrs -RS -Dissip -n 16\n");
  EXPECT_EQ(file_bytes(a.path / "timeavgRS_restart.dat"), file_bytes(b.path / "timeavgRS_restart.dat"));
  const auto report = [](const std::string& out) {
    const std::size_t from = out.find("   TIMEAVGRS:");
    return out.substr(from, out.find("Deallocating") - from);
  };
  EXPECT_EQ(report(plain), report(with));
  const std::string both = run_commands(a.path, "timeavgrs -O -Tecp\n");
  EXPECT_TRUE(contains(both, "     Input parameter: \"isIntOut\"  = .TRUE. (text file output of domain integrals of "
                             "averages to be written)\n     Input parameter: \"isTecp\"    = .TRUE. (a Tecplot file to be "
                             "written)\n"))
      << both;
  const std::string last = run_commands(a.path, "timeavgrs -prefix\n");
  EXPECT_TRUE(contains(last, "     WARNING: option \"-prefix\" needs a value after it; the option is ignored.\n"));
  EXPECT_TRUE(contains(last, "     Output filename prefix = timeavgRS_\n"));
  EXPECT_EQ(read_rs_file(a.path / "timeavgRS_restart.dat", nel()).Nsamples, 3);
  const std::string bad = run_commands(a.path, "timeavgrs -n nosuch+ -prefix p_\n");
  EXPECT_FALSE(contains(bad, "TIMEAVGRS:")) << bad;
  EXPECT_FALSE(fs::exists(a.path / "p_restart.dat"));
  const std::string pre = run_commands(a.path, "timeavgrs -Prefix run2_ -n 2*3\n");
  EXPECT_TRUE(contains(pre, "     Output filename prefix = run2_\n"));
  EXPECT_TRUE(fs::exists(a.path / "run2_restart.dat"));

  stepping_state.solution_initialized = false;
  EXPECT_TRUE(contains(run_commands(b.path, "timeavgrs -o\n"),
                       "     Error: Solution not initialized (use \"INIT\"). \"TIMEAVG\" command not executed...\n"));
  EXPECT_EQ(read_rs_file(b.path / "timeavgRS_restart.dat", nel()).Nsamples, 1);
}

}  // namespace trelk::test

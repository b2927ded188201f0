// The timeavgrs statistics of two samples, A and then A + B through the add command, whose
// every mean, Reynolds stress, scalar flux and dissipation is known in closed form, in a 2-D
// Cartesian, an axisymmetric (with swirl) and a hexahedral run, all with the scalar: the two
// tables against exact integrals (scripts/stats_two_samples.py) and the Tecplot file node by
// node; the invariance of the stresses and dissipation under a field added to both samples,
// with the rank one of the stresses of two samples; and a run continued from its restart file
// against one not interrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/checksum.hpp"
#include "base/conventions.hpp"
#include "stats/stats_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
constexpr double RKV = 40.0;
const std::string SCALAR = "btag 1 s 1 '1'\ngvar_rkv 40\n";

// u, v, w, s as formulas of position, and the same as the options of an add command.
struct flow4 {
  std::array<flow_fn, 4> f;
  std::string add;
};

struct exact_case {
  const char* what;
  int dim;
  bool axi;
  std::string mesh;
  int N;
  flow4 A, B, C;                 // the two samples are A and A + B; C is added to both for the invariance
  std::vector<double> means;     // the time-average table after t: 13 means, avg and inst dissipation
  std::vector<double> stresses;  // the Reynolds-stress table after t
};

// The means in the order of the table and of the file: (i) a velocity or the scalar, (i, j) a
// product; the stresses and fluxes as products of fluctuations. 0 u, 1 v, 2 w, 3 s.
constexpr std::array<std::array<int, 2>, 13> MEAN_OF = {
    {{0, -1}, {1, -1}, {0, 0}, {0, 1}, {1, 1}, {2, -1}, {0, 2}, {1, 2}, {2, 2}, {3, -1}, {0, 3}, {1, 3}, {2, 3}}};
constexpr std::array<std::array<int, 2>, 9> STRESS_OF = {
    {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3}}};

const exact_case& the_case(int k) {
  static const std::vector<exact_case> cases = [] {
    const flow4 A2 = {
        {[](double x, double y, double) { return 1.0 + x * y; }, [](double x, double, double) { return 0.5 - x; },
         [](double, double y, double) { return y * y - 0.3; }, [](double x, double, double) { return 2.0 + x; }},
        ""};
    // A field added to both samples, which no stress and no dissipation may see.
    const flow4 C = {
        {[](double, double y, double) { return 0.4 - y; }, [](double x, double y, double) { return 0.3 * x + y; },
         [](double x, double, double) { return 1.0 - x; }, [](double, double y, double) { return 0.5 * y; }},
        "add -u 0.4-y -v 0.3*x+y -w 1-x -s 0.5*y\n"};
    std::vector<exact_case> v;
    v.push_back(
        {"2-D Cartesian",
         2,
         false,
         mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}),
         5,
         A2,
         {{[](double x, double, double) { return 0.6 + x; },
           [](double x, double y, double) { return 1.0 - y / 2.0 + x / 5.0; },
           [](double x, double y, double) { return 0.3 + x * y; }, [](double, double y, double) { return -0.4 + y; }},
          "add -u 0.6+x -v 1-y/2+x/5 -w 0.3+x*y -s -0.4+y\n"},
         C,
         {},
         {}});
    // The radial and swirl fluctuations are r times a polynomial, so that v'/r and
    // dw'/dr - w'/r are polynomials too, on a ring clear of the axis.
    v.push_back({"axisymmetric",
                 2,
                 true,
                 mesh_rect(2, 2, 0.0, 2.0, 0.5, 1.5, {1, 2, 3, 4}),
                 5,
                 A2,
                 {{[](double x, double, double) { return 0.6 + x; },
                   [](double x, double y, double) { return y * (1.0 + 3.0 * x / 10.0); },
                   [](double x, double y, double) { return y * (0.5 + y + x / 5.0); },
                   [](double, double y, double) { return -0.4 + y; }},
                  "add -u 0.6+x -v y+0.3*x*y -w 0.5*y+y*y+x*y/5 -s -0.4+y\n"},
                 C,
                 {},
                 {}});
    v.push_back(
        {"3-D",
         3,
         false,
         mesh_box(2, 2, 2, {0.0, 1.0, 0.0, 2.0, 0.0, 1.0}, {1, 2, 3, 4, 5, 6}),
         4,
         {{[](double x, double y, double) { return 1.0 + x * y; }, [](double, double, double z) { return 0.5 - z; },
           [](double, double y, double z) { return y * z - 0.3; }, [](double x, double, double) { return 2.0 + x; }},
          ""},
         {{[](double x, double y, double z) { return 0.6 + x + y / 2.0 - 3.0 * z / 10.0; },
           [](double x, double y, double z) { return 1.0 - y / 2.0 + x / 5.0 + 7.0 * z / 10.0; },
           [](double x, double y, double z) { return 0.3 + 2.0 * x / 5.0 - 4.0 * y / 5.0 + 9.0 * z / 10.0 + x * z; },
           [](double, double y, double z) { return -0.4 + y + z / 2.0; }},
          "add -u 0.6+x+y/2-3*z/10 -v 1-y/2+x/5+7*z/10 -w 0.3+2*x/5-4*y/5+9*z/10+x*z -s -0.4+y+z/2\n"},
         C,
         {},
         {}});
    // Reference values: scripts/stats_two_samples.py
    v[0].means = {
        4.5999999999999996, -0.050000000000000003, 12.915555555555555,  0.036666666666666667, 1.02,
        0.8666666666666667, 3.161111111111111,     0.14166666666666666, 1.2344444444444445,   6.0999999999999996,
        14.859999999999999, -0.7466666666666667,   3.0166666666666666,  0.026291666666666668, 0.052583333333333336};
    v[0].stresses = {1.4466666666666668,   0.79333333333333333,  0.46833333333333332,
                     0.72333333333333338,  0.37583333333333335,  0.41722222222222222,
                     0.080000000000000002, 0.026666666666666668, 0.081666666666666665};
    v[1].means = {36.233035271402279, 2.5656340004316647, 125.34256556122477, 9.9344141023517238,  10.629055144645466,
                  24.556782575560216, 85.198247436103202, 16.626006454497983, 74.256778355350747,  41.992621802983571,
                  131.62575086840437, 8.7126836259556928, 89.151418191870349, 0.40418552983841183, 0.80837105967682366};
    v[1].stresses = {9.0896747443864676, 7.4193946502278951, 6.7544242052180552, 10.321877196294466, 9.8292580149190663,
                     14.584843894290614, 3.4348079679248404, 3.3353242005611636, 4.976806362061831};
    v[2].means = {4.4500000000000002,
                  0.94999999999999996,
                  11.848888888888888,
                  2.6766666666666667,
                  1.0800000000000001,
                  0.80000000000000004,
                  2.1433333333333335,
                  0.49166666666666664,
                  1.2066666666666668,
                  5.8499999999999996,
                  14.203333333333333,
                  3.02,
                  2.585,
                  0.0470625,
                  0.094125};
    v[2].stresses = {1.1383333333333334,  0.64666666666666661, 0.51500000000000001,
                     0.24333333333333335, 0.30499999999999999, 0.30555555555555558,
                     0.69333333333333336, 0.33500000000000002, 0.065833333333333327};
    // End of reference values.
    return v;
  }();
  return cases[uz(k)];
}

void setup(const exact_case& c) { stats_setup(c.mesh, c.N, SCALAR, {.wvel = c.dim == 2, .axi = c.axi}); }

// Level 0 of the flow set to A + C when shifted (C is added by the formulas, not the command).
void set_first(const exact_case& c, bool shifted) {
  const auto sum = [&](int q) -> flow_fn {
    return [&c, q, shifted](double x, double y, double z) {
      return c.A.f[uz(q)](x, y, z) + (shifted ? c.C.f[uz(q)](x, y, z) : 0.0);
    };
  };
  set_flow(sum(0), sum(1), sum(2), sum(3));
}

// s_ij s_ij of the velocity B at a point in the terms of the mode, the derivatives by central
// differences of the formulas (polynomials: exact but for rounding).
double strain_term(const exact_case& c, double x, double y, double z) {
  const double h = 1e-4;
  const auto d = [&](int q, int wrt) {
    double p[3] = {x, y, z}, m[3] = {x, y, z};
    p[wrt] += h;
    m[wrt] -= h;
    return (c.B.f[uz(q)](p[0], p[1], p[2]) - c.B.f[uz(q)](m[0], m[1], m[2])) / (2.0 * h);
  };
  const double ux = d(0, 0), uy = d(0, 1), vx = d(1, 0), vy = d(1, 1), wx = d(2, 0), wy = d(2, 1);
  if (c.dim == 3) {
    const double uz_ = d(0, 2), vz = d(1, 2), wz = d(2, 2);
    return ux * ux + vy * vy + wz * wz +
           0.5 * ((uy + vx) * (uy + vx) + (uz_ + wx) * (uz_ + wx) + (vz + wy) * (vz + wy));
  }
  if (!c.axi) return ux * ux + vy * vy + 0.5 * ((uy + vx) * (uy + vx) + wx * wx + wy * wy);
  const double v = c.B.f[1](x, y, z), w = c.B.f[2](x, y, z);
  const double swirl = wy - w / y;
  return ux * ux + vy * vy + (v / y) * (v / y) + 0.5 * ((uy + vx) * (uy + vx) + wx * wx + swirl * swirl);
}

// What a pair of samples left: the last rows of the two tables (t dropped) and the file.
struct two_sample_output {
  std::vector<double> means, stresses;
  tec_read_file tec;
};

two_sample_output run_pair(const exact_case& c, const fs::path& dir, bool shifted_doubled) {
  setup(c);
  set_first(c, shifted_doubled);
  std::string script = "timeavgrs -o\n" + c.B.add;
  if (shifted_doubled) script += c.B.add;
  script += "timeavgrs -o -tecp\n";
  const std::string out = run_commands(dir, script);
  EXPECT_FALSE(contains(out, "Error")) << out;
  two_sample_output r;
  const std::vector<std::string> ta = file_lines(dir / "timeavgRS_domain_integral_time_averages.dat");
  const std::vector<std::string> rs = file_lines(dir / "timeavgRS_domain_integral_Reynolds_stresses.dat");
  EXPECT_EQ(ta.size(), 3u);
  EXPECT_EQ(rs.size(), 3u);
  if (ta.size() == 3 && rs.size() == 3) {
    r.means = row_values(ta[2]);
    r.stresses = row_values(rs[2]);
    r.means.erase(r.means.begin());
    r.stresses.erase(r.stresses.begin());
  }
  r.tec = read_tec_file(dir / "timeavgRS_tec_out.plt");
  return r;
}

const char* const MEAN_LABEL[15] = {"avg(u)",  "avg(v)",  "avg(uu)", "avg(uv)",          "avg(vv)",
                                    "avg(w)",  "avg(uw)", "avg(vw)", "avg(ww)",          "avg(s)",
                                    "avg(us)", "avg(vs)", "avg(ws)", "avg(dissipation)", "inst(dissipation)"};
const char* const STRESS_LABEL[9] = {"u'u'", "u'v'", "v'v'", "u'w'", "v'w'", "w'w'", "u's'", "v's'", "w's'"};

}  // namespace

// Every column of both tables equals its exact integral, and every variable of the Tecplot
// file its closed form at every node: the mean A + B/2, avg(ab) = (a b + (a + B_a)(b + B_b))/2,
// the stress B_a B_b / 4, the rates 2/RKV s(B/2):s(B/2) now and half of that on average.
TEST(TimeavgRSExact, TwoSamplesGiveExactTablesAndFile) {
  for (int k = 0; k < 3; ++k) {
    const exact_case& c = the_case(k);
    SCOPED_TRACE(c.what);
    scratch_dir dir("rs_exact");
    const two_sample_output r = run_pair(c, dir.path, false);
    ASSERT_EQ(r.means.size(), 15u);
    ASSERT_EQ(r.stresses.size(), 9u);
    for (std::size_t i = 0; i < 15; ++i)
      EXPECT_NEAR(r.means[i], c.means[i], 1e-12 * std::fabs(c.means[i])) << MEAN_LABEL[i];
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_NEAR(r.stresses[i], c.stresses[i], 1e-12 * std::fabs(c.stresses[i])) << STRESS_LABEL[i];

    const tec_read_file& t = r.tec;
    const auto d = static_cast<std::size_t>(c.dim);
    ASSERT_EQ(t.names.size(), d + 13 + 9 + 2);
    const std::vector<std::vector<float>>& val = t.zones[0].values;
    double worst = 0.0;
    for (std::size_t i = 0; i < val[0].size(); ++i) {
      const double x = val[0][i], y = val[1][i], z = c.dim == 3 ? double(val[2][i]) : 0.0;
      std::array<double, 4> a{}, b{};
      for (std::size_t q = 0; q < 4; ++q) a[q] = c.A.f[q](x, y, z), b[q] = c.B.f[q](x, y, z);
      std::vector<double> want;
      for (const auto& m : MEAN_OF) {
        const std::size_t p = uz(m[0]);
        if (m[1] < 0) {
          want.push_back(a[p] + 0.5 * b[p]);
          continue;
        }
        const std::size_t q = uz(m[1]);
        want.push_back(0.5 * (a[p] * a[q] + (a[p] + b[p]) * (a[q] + b[q])));
      }
      for (const auto& s : STRESS_OF) want.push_back(0.25 * b[uz(s[0])] * b[uz(s[1])]);
      const double inst = 2.0 * 0.25 * strain_term(c, x, y, z) / RKV;
      want.push_back(0.5 * inst);
      want.push_back(inst);
      for (std::size_t v = 0; v < want.size(); ++v) {
        const double e = std::fabs(double(val[d + v][i]) - want[v]) / std::max(1.0, std::fabs(want[v]));
        worst = std::max(worst, e);
        EXPECT_LT(e, 4e-6) << t.names[d + v] << " at (" << x << ", " << y << ", " << z << ")";
        if (e >= 4e-6) break;
      }
    }
    std::printf("%s: largest relative error of a Tecplot variable %.2e\n", c.what, worst);
  }
}

// A field C added to both samples moves the means but no stress, flux or dissipation, and a
// fluctuation twice as large quadruples them all: the rows of both tables and the file's
// variables of (A + C, A + C + 2B) are four times those of (A, A + B). Two samples give
// stresses of rank one: avg(a'b') avg(c'd') = avg(a'd') avg(c'b') node by node.
TEST(TimeavgRSExact, StressesIgnoreAFieldCommonToTheSamplesAndScaleAsSquares) {
  for (int k = 0; k < 3; ++k) {
    const exact_case& c = the_case(k);
    SCOPED_TRACE(c.what);
    scratch_dir base_dir("rs_inv_a"), moved_dir("rs_inv_b");
    const two_sample_output base = run_pair(c, base_dir.path, false);
    const two_sample_output moved = run_pair(c, moved_dir.path, true);
    ASSERT_EQ(base.stresses.size(), 9u);
    ASSERT_EQ(moved.stresses.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_NEAR(moved.stresses[i], 4.0 * base.stresses[i], 1e-11 * std::fabs(base.stresses[i])) << STRESS_LABEL[i];
    for (std::size_t i = 13; i < 15; ++i)
      EXPECT_NEAR(moved.means[i], 4.0 * base.means[i], 1e-11 * std::fabs(base.means[i])) << MEAN_LABEL[i];
    // The means do move.
    EXPECT_GT(std::fabs(moved.means[0] - base.means[0]), 0.1);

    const auto d = static_cast<std::size_t>(c.dim);
    const std::vector<std::vector<float>>& b = base.tec.zones[0].values;
    const std::vector<std::vector<float>>& m = moved.tec.zones[0].values;
    ASSERT_EQ(b.size(), d + 24);
    ASSERT_EQ(m.size(), d + 24);
    // Stresses from single-precision means: the rounding of products of means of about 10.
    const double tol = c.axi ? 2e-5 : 1e-5;
    double worst = 0.0, worst_rank = 0.0;
    for (std::size_t i = 0; i < b[0].size(); ++i) {
      for (std::size_t v = d + 13; v < d + 24; ++v)
        worst = std::max(worst, std::fabs(double(m[v][i]) - 4.0 * double(b[v][i])));
      // R(p, q) of the file: the stress of the pair in the order of STRESS_OF.
      const auto R = [&](int p, int q) {
        for (std::size_t s = 0; s < 9; ++s)
          if ((STRESS_OF[s][0] == p && STRESS_OF[s][1] == q) || (STRESS_OF[s][0] == q && STRESS_OF[s][1] == p))
            return double(b[d + 13 + s][i]);
        return 0.0;
      };
      // Every 2 x 2 minor of [R(p, q)] over the velocities, and with a flux in one column.
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
          for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 4; ++s)
              worst_rank = std::max(worst_rank, std::fabs(R(p, s) * R(r, q) - R(p, q) * R(r, s)));
    }
    std::printf("%s: largest departure from 4 times %.2e, from rank one %.2e\n", c.what, worst, worst_rank);
    EXPECT_LT(worst, tol);
    EXPECT_LT(worst_rank, tol);
  }
}

// The dissipation is a scalar of the strain: the same strain in other axes gives the same
// rate. Samples 0 and B, B a shear in one plane of coordinates, the same strain along the axes
// of that plane, in a pipe the axial, radial and swirl strains with the hoop terms; each
// fluctuation B/2 gives the instantaneous rate 2/RKV J/4, J = I[s(B):s(B)], and the running
// rate half of it. J is 2 V where s(B):s(B) = 2; in the pipe r^2 axially and 2 z r in swirl
// both give 2 r^2, and the rigid rotation w = r gives none.
TEST(TimeavgRSExact, DissipationIsTheSameForTheSameStrainInAnyAxes) {
  struct strain_case {
    std::string add;  // options of the add command
    double J;
  };
  struct geometry_case {
    const char* what;
    int dim;
    bool axi;
    std::string mesh;
    std::vector<strain_case> strains;
  };
  const double PI = 3.141592653589793;
  // The ring 1/2 < r < 3/2, 0 < z < 2: V = 4 pi, I[2 r^2] = 10 pi.
  const double ring = 8.0 * PI, ring_r2 = 10.0 * PI;
  const geometry_case cases[] = {
      {"2-D Cartesian",
       2,
       false,
       mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}),
       {{"-u y -v x", 4.0}, {"-u x -v -y", 4.0}, {"-w 2*x", 4.0}, {"-w 2*y", 4.0}}},
      // Axial strain (x, -y/2) 2/sqrt(3): s = diag(1, -1/2, -1/2) 2/sqrt(3), s:s = 2.
      {"axisymmetric",
       2,
       true,
       mesh_rect(2, 1, 0.0, 2.0, 0.5, 1.5, {1, 2, 3, 4}),
       {{"-u 2*y", ring},
        {"-v y", ring},
        {"-u 1.1547005383792517*x -v -0.5773502691896258*y", ring},
        {"-u y*y", ring_r2},
        {"-w 2*x*y", ring_r2},
        {"-w y", 0.0}}},
      {"3-D",
       3,
       false,
       mesh_box(2, 1, 1, {0.0, 2.0, 0.0, 1.0, 0.0, 1.0}, {1, 2, 3, 4, 5, 6}),
       {{"-u y -v x", 4.0},
        {"-u x -v -y", 4.0},
        {"-u z -w x", 4.0},
        {"-u x -w -z", 4.0},
        {"-v z -w y", 4.0},
        {"-v y -w -z", 4.0}}},
  };
  for (const geometry_case& g : cases) {
    for (const strain_case& strain : g.strains) {
      SCOPED_TRACE(std::string(g.what) + ": add " + strain.add);
      stats_setup(g.mesh, 3, "gvar_rkv 40\n", {.wvel = g.dim == 2, .axi = g.axi});
      const auto zero = [](double, double, double) { return 0.0; };
      set_flow(zero, zero, zero);
      scratch_dir dir("rs_strain");
      run_commands(dir.path, "timeavgrs\nadd " + strain.add + "\n");
      const std::string out = run_commands(dir.path, "timeavgrs\n");
      const double inst = 2.0 / RKV * strain.J / 4.0;
      EXPECT_NEAR(printed_value(out, "       Instantaneous dissipation = "), inst, 1e-13);
      EXPECT_NEAR(printed_value(out, "       Time average dissipation  = "), 0.5 * inst, 1e-13);
    }
  }
}

// Four samples in one run, or two, a new run on the same folder and two more: the restart
// files, both tables and the Tecplot files of timeavgrs and timeavg are the same bytes.
TEST(TimeavgRSExact, RunContinuedFromItsRestartFilesMatchesOneUninterrupted) {
  for (int k = 0; k < 3; ++k) {
    const exact_case& c = the_case(k);
    SCOPED_TRACE(c.what);
    const std::string sample = "timeavgrs -o -tecp\ntimeavg -save\n";
    scratch_dir whole("rs_whole"), parts("rs_parts");
    setup(c);
    set_first(c, false);
    run_commands(whole.path, sample + c.B.add + sample + c.C.add + sample + c.B.add + sample);

    setup(c);
    set_first(c, false);
    run_commands(parts.path, sample + c.B.add + sample + c.C.add);
    const flow_fields_t kept = flow_fields;
    // A new run: every record made afresh, then the fields where the first run left them.
    setup(c);
    for (std::size_t L = 0; L < flow_fields.u.size(); ++L) {
      flow_fields.u[L] = kept.u[L];
      flow_fields.v[L] = kept.v[L];
      flow_fields.w[L] = kept.w[L];
      flow_fields.s[L] = kept.s[L];
    }
    const std::string out = run_commands(parts.path, sample + c.B.add + sample);
    EXPECT_TRUE(
        contains(out, "     Scaling coefficient for current estimate of time-averaged fields:   0.750000000000000\n"))
        << out;
    for (const char* name : {"timeavgRS_restart.dat", "timeavgRS_domain_integral_time_averages.dat",
                             "timeavgRS_domain_integral_Reynolds_stresses.dat", "timeavgRS_tec_out.plt",
                             "timeavg_restart.dat", "timeavg_save.dat"}) {
      SCOPED_TRACE(name);
      const std::vector<unsigned char> a = file_bytes(whole.path / name), b = file_bytes(parts.path / name);
      EXPECT_FALSE(a.empty());
      EXPECT_TRUE(a == b);
    }
    EXPECT_EQ(file_lines(parts.path / "timeavgRS_domain_integral_Reynolds_stresses.dat").size(), 5u);
  }
}

// The timeavg mean of the two samples A and A + B, with pressures p1 and p2 set between them:
// A + B/2 and (p1 + p2)/2 at every node of the Tecplot file, with the vorticity of that mean
// (derivatives by central differences of the formulas, exact for these polynomials but for
// rounding), and the same in the restart file at every global node.
TEST(TimeavgExact, TwoSamplesGiveTheExactMeanInTheFileAndTheRestart) {
  const flow_fn p1 = [](double x, double y, double z) { return 1.0 + x * y - z; };
  const flow_fn p2 = [](double x, double y, double z) { return -0.5 + 2.0 * x - y + 0.5 * z * x; };
  for (int k = 0; k < 3; ++k) {
    const exact_case& c = the_case(k);
    SCOPED_TRACE(c.what);
    scratch_dir dir("ta_exact");
    setup(c);
    set_first(c, false);
    set_field(flow_fields.p, var_numbering.p, p1);
    run_commands(dir.path, "timeavg\n" + c.B.add);
    set_field(flow_fields.p, var_numbering.p, p2);
    const std::string out = run_commands(dir.path, "timeavg -tecp -vars vel p vort\n");
    EXPECT_FALSE(contains(out, "Error")) << out;
    // The mean of variable q (0 u, 1 v, 2 w, 3 s, 4 p) and its derivative along direction j.
    const auto mean = [&c, &p1, &p2](int q, double x, double y, double z) {
      if (q == 4) return 0.5 * (p1(x, y, z) + p2(x, y, z));
      return c.A.f[uz(q)](x, y, z) + 0.5 * c.B.f[uz(q)](x, y, z);
    };
    const auto d = [&mean](int q, int j, double x, double y, double z) {
      const double h = 1e-4;
      double a[3] = {x, y, z}, b[3] = {x, y, z};
      a[j] += h;
      b[j] -= h;
      return (mean(q, a[0], a[1], a[2]) - mean(q, b[0], b[1], b[2])) / (2.0 * h);
    };
    const tec_read_file t = read_tec_file(dir.path / "timeavg_tecp.plt");
    const std::vector<std::string> vort = c.axi ? std::vector<std::string>{"vort_z", "vort_r", "vort_theta"}
                                                : std::vector<std::string>{"vort_x", "vort_y", "vort_z"};
    std::map<std::string, double> worst;
    for (std::size_t i = 0; i < geometry.node_x.size(); ++i) {
      const double x = geometry.node_x[i], y = geometry.node_y[i], z = node_z(i);
      // The axisymmetric vorticity has the hoop term w/r; the 2-D runs have w without d/dz.
      const double hoop = c.axi ? mean(2, x, y, z) / y : 0.0;
      const double dz = c.dim == 3 ? 1.0 : 0.0;
      const std::map<std::string, double> want = {
          {"U", mean(0, x, y, z)},
          {"V", mean(1, x, y, z)},
          {"W", mean(2, x, y, z)},
          {"scalar", mean(3, x, y, z)},
          {"P", mean(4, x, y, z)},
          {vort[0], d(2, 1, x, y, z) + hoop - dz * d(1, 2, x, y, z)},
          {vort[1], dz * d(0, 2, x, y, z) - d(2, 0, x, y, z)},
          {vort[2], d(1, 0, x, y, z) - d(0, 1, x, y, z)}};
      for (const auto& [name, v] : want)
        worst[name] = std::max(worst[name], std::fabs(t.var(name)[i] - v) / std::max(1.0, std::fabs(v)));
    }
    for (const auto& [name, e] : worst) {
      std::printf("%s: timeavg %-10s largest relative error %.2e\n", c.what, name.c_str(), e);
      EXPECT_LT(e, 2e-6) << name;
    }

    // The restart file: the count 2, then u, v, [w], p, s in their global numberings, then the
    // checksum trailer.
    const std::vector<unsigned char> bytes = file_bytes(dir.path / "timeavg_restart.dat");
    const std::vector<std::pair<int, const var_map*>> held = {{0, &var_numbering.u}, {1, &var_numbering.v},
                                                              {2, &var_numbering.w}, {4, &var_numbering.p},
                                                              {3, &var_numbering.s}};
    std::size_t length = 4;
    for (const auto& [q, map] : held) length += 8 * uz(map->Nglobal);
    ASSERT_EQ(bytes.size(), length + CHECKSUM_TRAILER_BYTES);
    std::int32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    EXPECT_EQ(count, 2);
    std::size_t at = 4;
    double e = 0.0;
    for (const auto& [q, map] : held) {
      for (std::size_t i = 0; i < geometry.node_x.size(); ++i) {
        double v = 0.0;
        std::memcpy(&v, bytes.data() + at + 8 * uz(map->gmap[i] - 1), 8);
        e = std::max(e, std::fabs(v - mean(q, geometry.node_x[i], geometry.node_y[i], node_z(i))));
      }
      at += 8 * uz(map->Nglobal);
    }
    std::printf("%s: timeavg restart file largest error %.2e\n", c.what, e);
    EXPECT_LT(e, 1e-13);
  }
}

// Two accumulations of the same samples: the means of timeavg's Tecplot file are those of the
// timeavgrs file at every node, after one, two and three samples (A, A + B, A + B + C).
TEST(TimeavgExact, MeanIsTheMeanOfTheStatistics) {
  for (int k = 0; k < 3; ++k) {
    const exact_case& c = the_case(k);
    SCOPED_TRACE(c.what);
    scratch_dir dir("ta_vs_rs");
    setup(c);
    set_first(c, false);
    const std::string sample = "timeavg -tecp -vars vel\ntimeavgrs -o -tecp\n";
    for (std::size_t n = 1; n <= 3; ++n) {
      run_commands(dir.path, sample);
      const tec_read_file ta = read_tec_file(dir.path / "timeavg_tecp.plt");
      const tec_read_file rs = read_tec_file(dir.path / "timeavgRS_tec_out.plt");
      const auto d = static_cast<std::size_t>(c.dim);
      ASSERT_EQ(rs.names.size(), d + 24);
      // The statistics' file holds each node once: its nodes found among timeavg's by position.
      const auto key = [&](const tec_read_file& f, std::size_t i) {
        std::array<long, 3> q{};
        for (std::size_t a = 0; a < d; ++a) q[a] = std::lround(1e4 * f.zones[0].values[a][i]);
        return q;
      };
      std::map<std::array<long, 3>, std::size_t> at_node;
      for (std::size_t i = 0; i < ta.zones[0].values[0].size(); ++i) at_node[key(ta, i)] = i;
      // avg(u), avg(v), avg(w) and avg(s) in the order of the statistics' means.
      const std::pair<const char*, std::size_t> pairs[] = {{"U", 0}, {"V", 1}, {"W", 5}, {"scalar", 9}};
      for (const auto& [name, at] : pairs) {
        const std::vector<float>& v = ta.var(name);
        const std::vector<float>& m = rs.zones[0].values[d + at];
        double e = 0.0;
        for (std::size_t i = 0; i < m.size(); ++i) {
          const auto it = at_node.find(key(rs, i));
          ASSERT_TRUE(it != at_node.end());
          e = std::max(e, std::fabs(double(v[it->second]) - double(m[i])));
        }
        std::printf("%s, %zu samples: timeavg %-6s against %-11s largest difference %.2e\n", c.what, n, name,
                    rs.names[d + at].c_str(), e);
        EXPECT_LT(e, 1e-6) << name << " against " << rs.names[d + at];
        EXPECT_GT(*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()), 0.1) << name;
      }
      run_commands(dir.path, n == 1 ? c.B.add : c.C.add);
    }
  }
}

}  // namespace trelk::test

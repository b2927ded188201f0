// Spectral error indicators: zero for fields the element resolves below its top degree, the
// top modes themselves recovered, no division by zero, and the decay with N of the
// indicator of a smooth field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "numerics/quadrature.hpp"
#include "output/tec_fields.hpp"
#include "output/tec_fixture.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (const double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Indicators of u (and of v = 2u) by the method, with the progress lines printed.
struct indicators {
  std::vector<double> err_u, err_v;
  std::string out;
};
indicators run_method(int method, const std::vector<double>& u) {
  tec_field_data d;
  d.u = u;
  d.v = u;
  for (double& x : d.v) x *= 2.0;
  indicators r;
  r.out = captured([&] { tec_error_indicators(method, d); });
  r.err_u = d.err_u;
  r.err_v = d.err_v;
  return r;
}

void rect_mesh(int N) { tec_setup(mesh_rect(3, 2, 0.0, 1.5, -0.5, 0.5, {1, 2, 3, 4}), N); }

}  // namespace

// Bilinear fields (vertex modes only) give 0 with every method; fields of degree N - 2 in
// each direction give 0 with methods 1 and 2, not with method 3 (it weights lower modes).
TEST(TecErrorIndicators, ResolvedFieldsGiveZero) {
  for (int N = 2; N <= 7; ++N) {
    rect_mesh(N);
    const int q = std::max(N - 2, 1);
    const std::vector<double> bilinear = at_nodes([](double x, double y, double) { return 1.0 + 2.0 * x - y + 3.0 * x * y; });
    const std::vector<double> lower = at_nodes([q](double x, double y, double) {
      return std::pow(x, q) * std::pow(y, q) + std::pow(x + 0.3, q) - 2.0 * std::pow(y, q);
    });
    for (int method = 1; method <= 3; ++method) {
      const indicators b = run_method(method, bilinear);
      EXPECT_LT(max_abs(b.err_u), 1e-12) << "N=" << N << " method " << method;
      EXPECT_LT(max_abs(b.err_v), 1e-12) << "N=" << N << " method " << method;
      const indicators l = run_method(method, lower);
      if (method < 3) {
        EXPECT_LT(max_abs(l.err_u), 1e-12) << "N=" << N << " method " << method;
      } else if (N >= 4) {
        EXPECT_GT(max_abs(l.err_u), 1e-3) << "N=" << N;
      }
    }
  }
}

// A field equal to one top mode in every element: methods 1 and 3 give its nodal values
// back, method 2 gives 1 (all of it is unresolved). A zero field gives 0, also with method 2.
TEST(TecErrorIndicators, TopModeAndZeroField) {
  for (const int N : {3, 4, 6}) {
    rect_mesh(N);
    const tensor_node_map& M = numbering.elem_num_map;
    const std::vector<double>& x = gll_basis.gll_pts;
    // The edge bubble of degree N - 1 along the first index on the side of s = -1.
    std::vector<double> mode(static_cast<std::size_t>(mesh_data.Nelemental));
    for (int e = 0; e < mesh_data.Nelem; ++e)
      for (int i = 1; i <= N; ++i)
        for (int j = 1; j <= N; ++j) {
          const double r = x[static_cast<std::size_t>(i - 1)], s = x[static_cast<std::size_t>(j - 1)];
          mode[static_cast<std::size_t>(e * mesh_data.npe + M(i, j) - 1)] =
              0.25 * (1.0 - r) * (1.0 + r) * P_11(N - 3, r) * 0.5 * (1.0 - s);
        }
    for (const int method : {1, 3}) {
      const indicators t = run_method(method, mode);
      double e = 0.0;
      for (std::size_t i = 0; i < mode.size(); ++i) e = std::max(e, std::fabs(t.err_u[i] - mode[i]));
      EXPECT_LT(e, 1e-12) << "N=" << N << " method " << method;
    }
    const indicators t2 = run_method(2, mode);
    for (const double v : t2.err_u) EXPECT_NEAR(v, 1.0, 1e-12) << "N=" << N;
    const std::vector<double> zero(mode.size(), 0.0);
    for (int method = 1; method <= 3; ++method) {
      const indicators z = run_method(method, zero);
      for (const double v : z.err_u) EXPECT_EQ(v, 0.0) << "N=" << N << " method " << method;
    }
  }
}

TEST(TecErrorIndicators, ProgressLines) {
  rect_mesh(4);
  const std::vector<double> u = at_nodes([](double x, double, double) { return x; });
  const std::string head =
      "       Building matrix for transformation from modal basis to nodal basis...done!\n"
      "       Building matrix for transformation from nodal basis to modal basis...done!\n";
  EXPECT_EQ(run_method(1, u).out, head + "       Building matrix to filter out (Nqdpts-1) and lower modes...done!\ndone!\n");
  EXPECT_EQ(run_method(2, u).out,
            head + "       Building matrix for reduction of modal basis from full resolution to Nqdpts-1 size...done!\n");
  EXPECT_EQ(run_method(3, u).out, head + "       Building matrix for damping lower-resolution modes...done!\n");
  EXPECT_EQ(run_method(0, u).out, "");
}

// The indicator of a smooth field falls spectrally with N, by both methods: by 280 to 1800
// times per two degrees, from 6.5e-3 (method 1) and 3.3e-2 (method 2) at N = 4.
TEST(TecErrorIndicators, SmoothFieldIndicatorDecays) {
  double first = 0.0, last = 0.0, first2 = 0.0, last2 = 0.0;
  for (int N = 4; N <= 12; N += 2) {
    rect_mesh(N);
    const std::vector<double> u = at_nodes([](double x, double y, double) { return std::sin(2.0 * x) * std::cos(y); });
    const double e1 = max_abs(run_method(1, u).err_u), e2 = max_abs(run_method(2, u).err_u);
    std::printf("sin(2x)cos(y), N=%2d: max indicator method 1 %.3e, method 2 %.3e\n", N, e1, e2);
    if (N == 4) {
      first = e1;
      first2 = e2;
    } else {
      EXPECT_LT(e1, last / 100.0) << "method 1, N = " << N;
      EXPECT_LT(e2, last2 / 100.0) << "method 2, N = " << N;
    }
    last = e1;
    last2 = e2;
  }
  EXPECT_LT(last, 1e-6 * first);
  EXPECT_LT(last2, 1e-6 * first2);
}

// Through the field writer: the method of the last err1..err3 keyword is used; without one,
// on hexahedra, the err variables are zeros and nothing is printed.
TEST(TecErrorIndicators, InTheFieldFile) {
  rect_mesh(5);
  model_switches.isScalar = true;
  flow_fields.s[0].assign(static_cast<std::size_t>(var_numbering.s.Nglobal), 0.0);
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double y, double) { return std::exp(x) * y; });
  tec_var_selection vars{};
  vars[TEC_ERR] = true;
  scratch_dir dir("tec_err");
  const std::string file = (dir.path / "e.plt").string();
  std::string out = captured([&] { TEC_BIN(0, file, false, false, false, "", vars, 0.0); });
  EXPECT_FALSE(contains(out, "Building matrix")) << out;
  tec_read_file f = read_tec_file(file);
  EXPECT_EQ(f.names, std::vector<std::string>({"X", "Y", "scalar", "err_u", "err_v", "err_s"}));
  for (const float v : f.var("err_u")) EXPECT_EQ(v, 0.0f);

  tec_out_state.err_ind_method = 2;
  out = captured([&] { TEC_BIN(0, file, false, false, false, "", vars, 0.0); });
  EXPECT_TRUE(contains(out, "Building matrix for reduction of modal basis")) << out;
  f = read_tec_file(file);
  // One value per element, the same at all its nodes; err_v and err_s of zero fields are 0.
  const std::vector<float>& eu = f.var("err_u");
  for (std::size_t i = 0; i < eu.size(); ++i) {
    EXPECT_GT(eu[i], 0.0f);
    EXPECT_EQ(eu[i], eu[i - i % static_cast<std::size_t>(mesh_data.npe)]);
    EXPECT_EQ(f.var("err_v")[i], 0.0f);
    EXPECT_EQ(f.var("err_s")[i], 0.0f);
  }

  tec_setup(mesh_box(1, 1, 1, {0.0, 1.0, 0.0, 1.0, 0.0, 1.0}, {1, 2, 3, 4, 5, 6}), 3);
  tec_out_state.err_ind_method = 1;
  out = captured([&] { TEC_BIN(0, file, false, false, false, "", vars, 0.0); });
  EXPECT_FALSE(contains(out, "Building matrix")) << out;
  f = read_tec_file(file);
  EXPECT_EQ(f.names, std::vector<std::string>({"X", "Y", "Z", "err_u", "err_v", "err_w"}));
}

}  // namespace trelk::test

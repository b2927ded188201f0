#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base/conventions.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {

using rvec = std::vector<double>;
constexpr double PI = std::numbers::pi;

void setup(const std::string& mesh, const std::string& statements = "") {
  scratch_dir dir("locate");
  const setup_run r = run_setup(dir, "mesh_file m.msh\n" + statements, "m.msh", mesh);
  ASSERT_FALSE(r.stopped) << r.output;
}

// The physical image of para in element el of the solver's mesh.
std::array<double, 3> image(int el, std::span<const double> para) {
  std::array<double, 3> p{};
  const int ndim = mesh_data.Ndimension;
  GET_X_PHYS_FROM_PARA(mesh_data.Nqdpts, ndim, el, numbering.elem_num_map, gll_basis.gll_pts, geometry.node_x,
                       geometry.node_y, para[0], para[1], p[0], p[1], geometry.node_z, ndim == 3 ? para[2] : 0.0,
                       &p[2]);
  return p;
}

double distance(const std::array<double, 3>& a, std::span<const double> b, int ndim) {
  double s = 0.0;
  for (int i = 0; i < ndim; ++i) s += (a[uz(i)] - b[uz(i)]) * (a[uz(i)] - b[uz(i)]);
  return std::sqrt(s);
}

// The k nearest points by a full scan, lowest index first on equal squared distances.
std::vector<std::int64_t> scan_nearest(const std::vector<rvec>& c, std::span<const double> q, std::size_t k) {
  std::vector<std::pair<double, std::int64_t>> d;
  for (std::size_t p = 0; p < c[0].size(); ++p) {
    bool ok = true;
    double s = 0.0;
    for (std::size_t a = 0; a < c.size(); ++a) {
      ok = ok && std::isfinite(c[a][p]);
      const double e = c[a][p] - q[a];
      s += e * e;
    }
    if (ok) d.emplace_back(s, static_cast<std::int64_t>(p));
  }
  std::sort(d.begin(), d.end());
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < std::min(k, d.size()); ++i) out.push_back(d[i].second);
  return out;
}

}  // namespace

// The bucket grid visits points in the order of a full scan: nearest first, the lowest index
// among equal distances; lattices (many ties), clusters, flat sets, duplicates and points that
// are not numbers, with queries inside and far outside.
TEST(PointGrid, NearestFirstAsAFullScan) {
  std::mt19937 g(2024);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  for (const int dims : {2, 3})
    for (int kind = 0; kind < 5; ++kind) {
      const std::size_t n = kind == 4 ? 7 : 600;
      std::vector<rvec> c(uz(dims), rvec(n));
      for (std::size_t p = 0; p < n; ++p)
        for (int a = 0; a < dims; ++a) {
          double v = U(g);
          if (kind == 0) v = std::round(v * 4.0) / 4.0;         // lattice with duplicates
          if (kind == 1) v = 1e3 + 1e-3 * v * v * v;            // a tight cluster far from 0
          if (kind == 2 && a == 1) v = 0.5;                     // flat in one coordinate
          if (kind == 3 && p % 50 == 0) v = std::numeric_limits<double>::quiet_NaN();
          c[uz(a)][p] = v;
        }
      point_grid grid;
      MAKE_POINT_GRID(grid, c[0], c[1], dims == 3 ? std::span<const double>(c[2]) : std::span<const double>());
      for (int t = 0; t < 200; ++t) {
        std::array<double, 3> q{};
        for (int a = 0; a < dims; ++a) {
          q[uz(a)] = t % 4 == 0 ? 5.0 * U(g) : (kind == 1 ? 1e3 + 1e-3 * U(g) : U(g));
          if (kind == 0 && t % 3 == 0) q[uz(a)] = std::round(q[uz(a)] * 8.0) / 8.0;
        }
        const std::vector<std::int64_t> ref = scan_nearest(c, q, 12);
        std::vector<std::int64_t> got(12);
        got.resize(uz(NEAREST_POINTS(grid, q, got)));
        ASSERT_EQ(got, ref) << "dims " << dims << " kind " << kind << " query " << t;
      }
    }
}

// The interpolant reproduces polynomials of degree n - 1 per direction anywhere, for the
// solver's basis and for another node set, and maps node coordinates back to the nodes.
TEST(ElementalInterp, PolynomialsNodesAndOtherNodeSets) {
  std::mt19937 g(7);
  std::uniform_real_distribution<double> U(-1.3, 1.3);
  for (const int ndim : {2, 3})
    for (const int N : {2, 4, 7}) {
      if (ndim == 2)
        setup(mesh_rect(1, 1, 0, 1, 0, 1, {1, 2, 3, 4}), "gvar_n " + std::to_string(N) + "\n");
      else
        setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n " + std::to_string(N) + "\n");
      const auto poly = [&](double a, double b, double c) {
        return std::pow(a, N - 1) - 2.0 * a * std::pow(b, N - 1) + (ndim == 3 ? std::pow(c, N - 1) * b : 0.0) + 0.5;
      };
      // Values at the nodes of the solver's basis and of 4 equispaced points per direction.
      const tensor_node_map& map = numbering.elem_num_map;
      tensor_node_map map4;
      MAKE_ELEM_NUM_MAP(map4, ndim, 4);
      const rvec eq{-1.0, -1.0 / 3.0, 1.0 / 3.0, 1.0};
      rvec u(uz(mesh_data.npe)), u4(uz(ndim == 2 ? 16 : 64));
      for (int k = 1; k <= map.Nz; ++k)
        for (int j = 1; j <= N; ++j)
          for (int i = 1; i <= N; ++i)
            u[uz(map(i, j, k) - 1)] = poly(gll_basis.gll_pts[uz(i - 1)], gll_basis.gll_pts[uz(j - 1)],
                                           gll_basis.gll_pts[uz(k - 1)]);
      for (int k = 1; k <= map4.Nz; ++k)
        for (int j = 1; j <= 4; ++j)
          for (int i = 1; i <= 4; ++i) u4[uz(map4(i, j, k) - 1)] = poly(eq[uz(i - 1)], eq[uz(j - 1)], eq[uz(k - 1)]);
      double worst = 0.0;
      for (int t = 0; t < 30; ++t) {
        const rvec para{U(g), U(g), U(g)};
        const double exact = poly(para[0], para[1], para[2]);
        double a = 0.0, b = 0.0;
        ELEMENTAL_INTERP(para, u, a);
        GEN_ELEMENTAL_INTERP(N, map, gll_basis.gll_pts, para, u, b);
        worst = std::max({worst, std::fabs(a - exact), std::fabs(b - exact)});
        if (N <= 4) {
          GEN_ELEMENTAL_INTERP(4, map4, eq, para, u4, b);
          worst = std::max(worst, std::fabs(b - exact));
        }
      }
      std::printf("     %dD N = %d: largest interpolation error %.2e\n", ndim, N, worst);
      EXPECT_LT(worst, 1e-12);
      // Node coordinates map back to the nodes.
      for (int l = 1; l <= mesh_data.npe; ++l) {
        int ii = 0, jj = 0, kk = 0;
        for (int k = 1; k <= map.Nz; ++k)
          for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i)
              if (map(i, j, k) == l) ii = i, jj = j, kk = k;
        const rvec para{gll_basis.gll_pts[uz(ii - 1)], gll_basis.gll_pts[uz(jj - 1)], gll_basis.gll_pts[uz(kk - 1)]};
        const std::array<double, 3> p = image(1, para);
        EXPECT_NEAR(p[0], geometry.node_x[uz(l - 1)], 1e-14);
        EXPECT_NEAR(p[1], geometry.node_y[uz(l - 1)], 1e-14);
        if (ndim == 3) {
          EXPECT_NEAR(p[2], geometry.node_z[uz(l - 1)], 1e-14);
        }
      }
    }
}

TEST(PointLocation, ExitTest) {
  EXPECT_FALSE(IS_BNDRY_INTERSECT_2D(1.001, -1.001));
  EXPECT_TRUE(IS_BNDRY_INTERSECT_2D(0.0, -1.0010000001));
  EXPECT_FALSE(IS_BNDRY_INTERSECT_3D(-1.001, 0.3, 1.001));
  EXPECT_TRUE(IS_BNDRY_INTERSECT_3D(0.0, 0.0, 1.002));
}

// A quarter annulus with circular sides: every node found exactly, random points inside the
// curved elements found in the element that holds them, points outside reported.
TEST(PointLocation, CurvedQuadrilaterals) {
  const int nr = 3, nt = 4;
  setup(mesh_annulus(nr, nt, 1.0, 2.0, 0.0, PI / 2, {1, 2, 3, 4}), "gvar_n 6\ngvar_circular 0 0\n");
  const std::size_t npe = uz(mesh_data.npe);
  std::vector<double> para(2);
  int el = 0;
  double worst = 0.0;
  for (int e = 1; e <= mesh_data.Nelem; ++e)
    for (std::size_t l = 0; l < npe; ++l) {
      const std::size_t k = uz(e - 1) * npe + l;
      const rvec x{geometry.node_x[k], geometry.node_y[k]};
      FIND_PARA_COORDS_2D(x, para, el);
      ASSERT_GT(el, 0);
      worst = std::max(worst, distance(image(el, para), x, 2));
      EXPECT_LE(std::max(std::fabs(para[0]), std::fabs(para[1])), 1.0 + 1e-12);
      if (l < 4) {
        // A vertex belongs to the lowest-numbered element around it, at a corner.
        int lowest = 0;
        for (int f = 1; f <= mesh_data.Nelem && lowest == 0; ++f)
          for (int c = 1; c <= 4; ++c)
            if (elem_vtx_of(f, c) == elem_vtx_of(e, static_cast<int>(l) + 1)) lowest = f;
        EXPECT_EQ(el, lowest);
        EXPECT_NEAR(std::fabs(para[0]), 1.0, 1e-12);
        EXPECT_NEAR(std::fabs(para[1]), 1.0, 1e-12);
      }
    }
  std::printf("     nodes: largest distance of the located image %.2e\n", worst);
  EXPECT_LT(worst, 1e-12);

  std::mt19937 g(99);
  std::uniform_real_distribution<double> R(1.0, 2.0), T(0.0, PI / 2);
  worst = 0.0;
  for (int t = 0; t < 2000; ++t) {
    const double r = R(g), th = T(g);
    const double fr = (r - 1.0) * nr, ft = th / (PI / 2) * nt;
    // Within the tolerance of 1.001 a point next to a side may go to the neighbour.
    if (std::fabs(fr - std::round(fr)) < 1e-3 || std::fabs(ft - std::round(ft)) < 1e-3) continue;
    const rvec x{r * std::cos(th), r * std::sin(th)};
    FIND_PARA_COORDS_2D(x, para, el);
    ASSERT_EQ(el, 1 + static_cast<int>(fr) + nr * static_cast<int>(ft)) << r << " " << th;
    worst = std::max(worst, distance(image(el, para), x, 2));
  }
  std::printf("     random points: largest distance of the located image %.2e\n", worst);
  EXPECT_LT(worst, 1e-9);

  // Just outside the outer arc: found with a parametric entry between 1 and 1.001; farther out,
  // and not a number, reported as element 0.
  const rvec near{2.0001 * std::cos(0.3), 2.0001 * std::sin(0.3)};
  FIND_PARA_COORDS_2D(near, para, el);
  EXPECT_GT(el, 0);
  const double big = std::max(std::fabs(para[0]), std::fabs(para[1]));
  EXPECT_GT(big, 1.0);
  EXPECT_LE(big, 1.001);
  for (const rvec& x : {rvec{2.002 * std::cos(0.3), 2.002 * std::sin(0.3)}, rvec{0.2, 0.2}, rvec{-5.0, 3.0},
                        rvec{std::numeric_limits<double>::quiet_NaN(), 1.0}}) {
    FIND_PARA_COORDS_2D(x, para, el);
    EXPECT_EQ(el, 0) << x[0] << " " << x[1];
  }
}

// Hexahedra: nodes and random points of a distorted box; an excluded element supplies no start.
TEST(PointLocation, DistortedHexahedra) {
  const auto f = [](double u, double v, double w) {
    return std::array<double, 3>{u + 0.2 * w * v + 0.1 * u * v, v + 0.15 * u * w, w * (1 + 0.3 * u)};
  };
  setup(mesh_3d(3, 2, 2, f, {1, 2, 3, 4, 5, 6}), "gvar_n 5\n");
  const std::size_t npe = uz(mesh_data.npe);
  std::vector<double> para(3);
  int el = 0;
  double worst = 0.0;
  for (std::size_t k = 0; k < uz(mesh_data.Nelemental); k += 3) {
    const rvec x{geometry.node_x[k], geometry.node_y[k], geometry.node_z[k]};
    FIND_PARA_COORDS_3D(x, para, el);
    ASSERT_GT(el, 0);
    worst = std::max(worst, distance(image(el, para), x, 3));
  }
  EXPECT_LT(worst, 1e-12);
  // Points at known parametric positions of known elements (trilinear elements, u, v, w exact).
  std::mt19937 g(5);
  std::uniform_real_distribution<double> U(0.02, 0.98);
  worst = 0.0;
  for (int t = 0; t < 500; ++t) {
    const int i = t % 3, j = (t / 3) % 2, k = (t / 6) % 2;
    const auto p = f((i + U(g)) / 3.0, (j + U(g)) / 2.0, (k + U(g)) / 2.0);
    const rvec x{p[0], p[1], p[2]};
    FIND_PARA_COORDS_3D(x, para, el);
    const int expected = 1 + i + 3 * (j + 2 * k);
    ASSERT_EQ(el, expected);
    worst = std::max(worst, distance(image(el, para), x, 3));
    if (t < 20) {
      FIND_PARA_COORDS_3D(x, para, el, expected);
      EXPECT_EQ(el, 0);
    }
  }
  std::printf("     random points in hexahedra: largest distance of the located image %.2e\n", worst);
  EXPECT_LT(worst, 1e-9);
  (void)npe;
  const rvec outside{0.5, 0.5, -0.1};
  FIND_PARA_COORDS_3D(outside, para, el);
  EXPECT_EQ(el, 0);
}

// Another mesh: the nodes of one curved mesh located in a second mesh of other elements and
// degree, with and without a prepared node grid; a shared node goes to the lowest element.
TEST(PointLocation, AnotherMesh) {
  for (const int ndim : {2, 3}) {
    const std::string b_mesh = ndim == 2 ? mesh_annulus(2, 3, 1.0, 2.0, 0.0, PI / 2, {1, 2, 3, 4})
                                         : mesh_box(2, 2, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6});
    setup(b_mesh, ndim == 2 ? "gvar_n 7\ngvar_circular 0 0\n" : "gvar_n 4\n");
    const geometry_t B = geometry;
    const tensor_node_map bmap = numbering.elem_num_map;
    const rvec bpts = gll_basis.gll_pts;
    const int bnel = mesh_data.Nelem, bnpe = mesh_data.npe, bN = mesh_data.Nqdpts;
    point_grid grid;
    MAKE_POINT_GRID(grid, B.node_x, B.node_y, ndim == 3 ? std::span<const double>(B.node_z) : std::span<const double>());
    const auto locate = [&](std::span<const double> x, std::span<double> para, int& el, const point_grid* gp) {
      if (ndim == 2)
        FIND_PARA_COORDS_OTHER_MESH_2D(bnel, bnpe, bmap, bpts, x, para, el, B.dxidx, B.dxidy, B.detadx, B.detady,
                                       B.node_x, B.node_y, gp);
      else
        FIND_PARA_COORDS_OTHER_MESH_3D(bnel, bnpe, bmap, bpts, x, para, el, B.dxidx, B.dxidy, B.dxidz, B.detadx,
                                       B.detady, B.detadz, B.dzetadx, B.dzetady, B.dzetadz, B.node_x, B.node_y,
                                       B.node_z, gp);
    };
    const auto b_image = [&](int el, std::span<const double> para) {
      std::array<double, 3> p{};
      GET_X_PHYS_FROM_PARA(bN, ndim, el, bmap, bpts, B.node_x, B.node_y, para[0], para[1], p[0], p[1], B.node_z,
                           ndim == 3 ? para[2] : 0.0, &p[2]);
      return p;
    };
    // A shared vertex of the other mesh itself: the lowest element holding a copy of it.
    {
      rvec para(uz(ndim), 7.0);
      int el = -1;
      const std::size_t k = uz(bnpe) * 3 + 0;  // first vertex of element 4
      const rvec x{B.node_x[k], B.node_y[k], ndim == 3 ? B.node_z[k] : 0.0};
      locate(x, para, el, &grid);
      int lowest = 0;
      for (std::size_t q = 0; q < B.node_x.size() && lowest == 0; ++q)
        if (B.node_x[q] == x[0] && B.node_y[q] == x[1] && (ndim == 2 || B.node_z[q] == x[2]))
          lowest = static_cast<int>(q / uz(bnpe)) + 1;
      EXPECT_EQ(el, lowest);
    }
    // The nodes of a finer mesh of the same domain.
    const std::string a_mesh = ndim == 2 ? mesh_annulus(3, 2, 1.0, 2.0, 0.0, PI / 2, {1, 2, 3, 4})
                                         : mesh_box(1, 3, 2, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6});
    setup(a_mesh, ndim == 2 ? "gvar_n 5\ngvar_circular 0 0\n" : "gvar_n 5\n");
    double worst = 0.0;
    rvec para(uz(ndim)), para2(uz(ndim));
    for (std::size_t k = 0; k < uz(mesh_data.Nelemental); ++k) {
      const rvec x{geometry.node_x[k], geometry.node_y[k], ndim == 3 ? geometry.node_z[k] : 0.0};
      int el = 0, el2 = 0;
      locate(x, para, el, &grid);
      ASSERT_GT(el, 0) << "node " << k;
      worst = std::max(worst, distance(b_image(el, para), x, ndim));
      if (k % 7 == 0) {
        locate(x, para2, el2, nullptr);
        EXPECT_EQ(el2, el);
        EXPECT_EQ(para2, para);
      }
    }
    std::printf("     %dD: nodes of one mesh in another, largest distance of the image %.2e\n", ndim, worst);
    EXPECT_LT(worst, 1e-9);
    const rvec outside{3.0, 3.0, 3.0};
    int el = 5;
    para.assign(uz(ndim), std::numeric_limits<double>::quiet_NaN());
    locate(outside, para, el, &grid);
    EXPECT_EQ(el, 0);
    for (const double p : para) EXPECT_TRUE(std::isfinite(p));  // the last iterate is written
  }
}

}  // namespace trelk::test

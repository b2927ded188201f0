#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "base/conventions.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "numerics/quadrature.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {


void setup(const std::string& mesh, const std::string& statements = "") {
  scratch_dir dir("nrm");
  const setup_run r = run_setup(dir, "mesh_file m.msh\n" + statements, "m.msh", mesh);
  ASSERT_FALSE(r.stopped) << r.output;
}

double w(int p) { return gll_basis.gll_wts[uz(p - 1)]; }

// Sum over the sides (faces) with boundary id `id` (0: every boundary side) of w (nrm_mag, n).
struct side_sums {
  double length = 0.0;
  double n[3] = {0.0, 0.0, 0.0};
};
side_sums sums_2d(int id) {
  side_sums s;
  const int N = mesh_data.Nqdpts;
  const bnd_normals_t& B = bnd_normals;
  for (int e = 1; e <= mesh_data.Nelem; ++e)
    for (int side = 1; side <= 4; ++side) {
      const int b = elem_bnd_of(e, side);
      if (b <= 0 || (id != 0 && b != id)) continue;
      for (int p = 1; p <= N; ++p) {
        const std::size_t at = nrm_index_2d(N, p, side, e);
        s.length += w(p) * B.nrm_mag[at];
        s.n[0] += w(p) * B.nrm_x[at];
        s.n[1] += w(p) * B.nrm_y[at];
      }
    }
  return s;
}
side_sums sums_3d(int id) {
  side_sums s;
  const int N = mesh_data.Nqdpts;
  const bnd_normals_t& B = bnd_normals;
  for (int e = 1; e <= mesh_data.Nelem; ++e)
    for (int f = 1; f <= 6; ++f) {
      const int b = elem_bnd_of(e, f);
      if (b <= 0 || (id != 0 && b != id)) continue;
      for (int q = 1; q <= N; ++q)
        for (int p = 1; p <= N; ++p) {
          const std::size_t at = nrm_index_3d(N, p, q, f, e);
          s.length += w(p) * w(q) * B.nrm_mag[at];
          s.n[0] += w(p) * w(q) * B.nrm_x[at];
          s.n[1] += w(p) * w(q) * B.nrm_y[at];
          s.n[2] += w(p) * w(q) * B.nrm_z[at];
        }
    }
  return s;
}

}  // namespace

// One square element, a rectangle and an interior side.
TEST(BoundaryNormals2d, StraightSides) {
  setup(mesh_rect(1, 1, 0, 2, 0, 2, {1, 2, 3, 4}));
  MAKE_NORMAL_VECTOR_2D();
  const int N = mesh_data.Nqdpts;
  const double expected[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  for (int s = 1; s <= 4; ++s)
    for (int p = 1; p <= N; ++p) {
      const std::size_t at = nrm_index_2d(N, p, s, 1);
      EXPECT_NEAR(bnd_normals.nrm_x[at], expected[s - 1][0], 1e-14);
      EXPECT_NEAR(bnd_normals.nrm_y[at], expected[s - 1][1], 1e-14);
      EXPECT_NEAR(bnd_normals.nrm_mag[at], 1.0, 1e-14);
    }
  // Two elements of 3 x 1.5 side by side: their shared side stays zero; lengths are exact.
  setup(mesh_rect(2, 1, 0, 6, 0, 1.5, {1, 2, 3, 4}), "gvar_n 4\n");
  MAKE_NORMAL_VECTOR_2D();
  EXPECT_NEAR(sums_2d(1).length, 6.0, 1e-13);
  EXPECT_NEAR(sums_2d(2).length, 1.5, 1e-13);
  EXPECT_NEAR(sums_2d(3).n[1], 6.0, 1e-13);
  EXPECT_NEAR(sums_2d(4).n[0], -1.5, 1e-13);
  for (int p = 1; p <= 4; ++p) {
    EXPECT_EQ(bnd_normals.nrm_mag[nrm_index_2d(4, p, 2, 1)], 0.0);  // element 1, side 2: interior
    EXPECT_EQ(bnd_normals.nrm_x[nrm_index_2d(4, p, 4, 2)], 0.0);
    EXPECT_NEAR(bnd_normals.nrm_mag[nrm_index_2d(4, p, 1, 1)], 1.5, 1e-14);  // half the side
  }
  // N = 2: the corner shared by sides 1 and 4 has each side's own normal.
  setup(mesh_rect(1, 1, 0, 1, 0, 1, {1, 2, 3, 4}), "gvar_n 2\n");
  MAKE_NORMAL_VECTOR_2D();
  EXPECT_NEAR(bnd_normals.nrm_y[nrm_index_2d(2, 1, 1, 1)], -0.5, 1e-15);
  EXPECT_NEAR(bnd_normals.nrm_x[nrm_index_2d(2, 1, 4, 1)], -0.5, 1e-15);
  EXPECT_EQ(bnd_normals.nrm_x.size(), 8u);
}

// Circular sides: the arc length converges spectrally, and the closed boundary's n ds sums to
// zero at every N.
TEST(BoundaryNormals2d, CurvedSidesAndClosedBoundary) {
  const std::string mesh = mesh_annulus(2, 3, 1.0, 2.0, 0.0, std::numbers::pi / 2, {1, 2, 3, 4});
  double previous = 1.0;
  for (const int N : {3, 4, 5, 6, 7, 8, 9, 10}) {
    setup(mesh, "gvar_n " + std::to_string(N) + "\ngvar_circular 0 0\n");
    MAKE_NORMAL_VECTOR_2D();
    const double err = std::fabs(sums_2d(2).length - std::numbers::pi);  // outer arc, R = 2
    const side_sums all = sums_2d(0);
    std::printf("     N = %2d: outer arc length error %.3e, closed-boundary sum of n ds (%.1e, %.1e)\n", N, err,
                all.n[0], all.n[1]);
    EXPECT_LT(std::fabs(all.n[0]) + std::fabs(all.n[1]), 1e-13);
    if (previous > 1e-12) {
      EXPECT_LT(err, previous);
    }
    previous = err;
    // Straight radial sides keep their exact length.
    EXPECT_NEAR(sums_2d(1).length, 1.0, 1e-13);
  }
  EXPECT_LT(previous, 1e-12);
  // A second call rebuilds the same arrays.
  const std::vector<double> first = bnd_normals.nrm_x;
  MAKE_NORMAL_VECTOR_2D();
  EXPECT_EQ(bnd_normals.nrm_x, first);
}

// The unit cube, the face areas of a curved cylindrical shell and its closed surface.
TEST(BoundaryNormals3d, CubeAndCurvedShell) {
  setup(mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}));
  MAKE_NORMAL_VECTOR_3D();
  const int N = mesh_data.Nqdpts;
  const double expected[6][3] = {{0, 0, -0.25}, {0, -0.25, 0}, {0.25, 0, 0}, {0, 0.25, 0}, {-0.25, 0, 0}, {0, 0, 0.25}};
  const bnd_normals_t& B = bnd_normals;
  for (int f = 1; f <= 6; ++f) {
    for (int q = 1; q <= N; ++q)
      for (int p = 1; p <= N; ++p) {
        const std::size_t at = nrm_index_3d(N, p, q, f, 1);
        EXPECT_NEAR(B.nrm_x[at], expected[f - 1][0], 1e-14);
        EXPECT_NEAR(B.nrm_y[at], expected[f - 1][1], 1e-14);
        EXPECT_NEAR(B.nrm_z[at], expected[f - 1][2], 1e-14);
        EXPECT_NEAR(B.nrm_mag[at], 0.25, 1e-14);
      }
    EXPECT_NEAR(sums_3d(f).length, 1.0, 1e-13);
  }
  const std::size_t f1 = nrm_index_3d(N, 2, 3, 1, 1), f4 = nrm_index_3d(N, 2, 3, 4, 1);
  EXPECT_NEAR(B.tan1_y[f1], 0.5, 1e-14);
  EXPECT_NEAR(B.tan2_x[f1], 0.5, 1e-14);
  EXPECT_NEAR(B.tan1_z[f4], 0.5, 1e-14);
  EXPECT_NEAR(B.tan2_x[f4], 0.5, 1e-14);

  // A quarter of a cylindrical shell, radii 1 and 2, height 3, curved faces at both radii.
  const std::string shell = mesh_3d(2, 4, 2,
                                    [](double u, double v, double ww) {
                                      const double r = 1.0 + u, t = std::numbers::pi / 2 * v;
                                      return std::array<double, 3>{r * std::cos(t), r * std::sin(t), 3.0 * ww};
                                    },
                                    {1, 2, 3, 4, 5, 6});
  double previous = 1.0, bottom = 1.0;
  for (const int n : {3, 4, 5, 6, 7, 8}) {
    setup(shell, "gvar_n " + std::to_string(n) + "\ngvar_curve 3\ngvar_curve 5\n");
    MAKE_NORMAL_VECTOR_3D();
    const double err = std::fabs(sums_3d(3).length - 3.0 * std::numbers::pi);  // outer face: R = 2
    const side_sums all = sums_3d(0);
    const double closed = std::fabs(all.n[0]) + std::fabs(all.n[1]) + std::fabs(all.n[2]);
    std::printf("     N = %d: outer face area error %.3e, closed-surface sum of n dA %.1e\n", n, err, closed);
    EXPECT_LT(closed, 1e-12);
    if (previous > 1e-12) {
      EXPECT_LT(err, previous);
    }
    previous = err;
    bottom = std::fabs(sums_3d(1).length - 0.75 * std::numbers::pi);  // a flat quarter annulus
    // The normal is perpendicular to both tangents.
    double worst = 0.0;
    for (std::size_t i = 0; i < B.nrm_x.size(); ++i)
      worst = std::max({worst, std::fabs(B.nrm_x[i] * B.tan1_x[i] + B.nrm_y[i] * B.tan1_y[i] + B.nrm_z[i] * B.tan1_z[i]),
                        std::fabs(B.nrm_x[i] * B.tan2_x[i] + B.nrm_y[i] * B.tan2_y[i] + B.nrm_z[i] * B.tan2_z[i])});
    EXPECT_LT(worst, 1e-13);
  }
  EXPECT_LT(previous, 1e-6);
  EXPECT_LT(bottom, 1e-6);
}

}  // namespace trelk::test

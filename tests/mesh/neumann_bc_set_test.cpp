#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "operators/op_fixture.hpp"

namespace trelk::test {

namespace {

using vec3 = std::array<double, 3>;

vec3 minus(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3 cross(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

vec3 at(std::int64_t node_el) {
  const auto i = uz(node_el - 1);
  return {geometry.node_x[i], geometry.node_y[i], geometry.node_z[i]};
}

// An affine image of [0,1]^3, so that every face is a parallelogram.
const map3 SHEAR = [](double u, double v, double w) {
  return std::array<double, 3>{2.0 * u + 0.3 * v, v + 0.2 * w - 0.1 * u, 0.5 * w + 0.1 * u + 0.2 * v};
};

// The entries of the N^2 block that starts at `first` of a set: a parallelogram face whose
// weights sum to its area and whose weighted normals sum to its area times the unit outward
// normal (outward: away from the element's centre).
void expect_face(const neumann_bc_set& s, std::size_t first, int N, bool with_normals) {
  const std::size_t nn = uz(N) * uz(N);
  const vec3 c00 = at(s.node_el[first]), c10 = at(s.node_el[first + uz(N) - 1]);
  const vec3 c01 = at(s.node_el[first + nn - uz(N)]);
  const vec3 n = cross(minus(c10, c00), minus(c01, c00));
  const double area = std::sqrt(dot(n, n));
  const auto e = (s.node_el[first] - 1) / mesh_data.npe;
  vec3 centre{0, 0, 0}, face_centre{0, 0, 0};
  for (int l = 0; l < mesh_data.npe; ++l) {
    const vec3 p = at(e * mesh_data.npe + l + 1);
    for (int c = 0; c < 3; ++c) centre[uz(c)] += p[uz(c)] / mesh_data.npe;
  }
  double wsum = 0.0;
  vec3 wn{0, 0, 0};
  for (std::size_t m = first; m < first + nn; ++m) {
    EXPECT_EQ(s.bnd_id.empty() ? 0 : s.bnd_id[m], s.bnd_id.empty() ? 0 : s.bnd_id[first]);
    const vec3 p = at(s.node_el[m]);
    for (int c = 0; c < 3; ++c) face_centre[uz(c)] += p[uz(c)] / static_cast<double>(nn);
    if (!s.weight.empty()) wsum += s.weight[m];
    if (with_normals) wn = {wn[0] + s.wnrm_x[m], wn[1] + s.wnrm_y[m], wn[2] + s.wnrm_z[m]};
  }
  if (!s.weight.empty()) {
    EXPECT_NEAR(wsum, area, 1e-13);
  }
  if (with_normals) {
    const double sign = dot(n, minus(face_centre, centre)) > 0 ? 1.0 : -1.0;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(wn[uz(c)], sign * n[uz(c)], 1e-13);
  }
}

}  // namespace

TEST(BoundaryNodeSets3D, FacesInElementAndFaceOrderWithAreasAndNormals) {
  scratch_dir dir("bcsets3d");
  const int N = 5;
  // Face ids of the box: 1 w = 0, 2 v = 0, 3 u = 1, 4 v = 1, 5 u = 0, 6 w = 1. u is Neumann on
  // the bottom and the v = 0 side (they share an edge); the pressure is Dirichlet on 3,
  // Neumann on 4, outlet on 6, and carries nothing on 1, 2 and 5.
  const std::string cfg = "mesh_file m.msh\ngvar_n 5\nbtag 1 u 2\nbtag 2 u 2\nbtag 3 u 1\nbtag 4 u 1\nbtag 5 u 1\n"
                          "btag 6 u 1\nbtag 1 v 1\nbtag 2 v 1\nbtag 3 v 2\nbtag 4 v 1\nbtag 5 v 1\nbtag 6 v 1\n"
                          "btag 3 p 1\nbtag 4 p 2\nbtag 6 p 3\nbtag 1 s 2\nbtag 6 s 1\n";
  prepared_run r = prepare(dir, cfg, mesh_3d(2, 1, 1, SHEAR, {1, 2, 3, 4, 5, 6}));
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  const std::int32_t nn = N * N;
  EXPECT_FALSE(contains(r.output, "generic mesh boundary"));
  EXPECT_TRUE(contains(r.output, "     Number of prescribed Neumann u-velocity boundary condition nodes = " +
                                     std::to_string(4 * nn) + "\n"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "     Number of prescribed Neumann scalar boundary condition nodes = " +
                                     std::to_string(2 * nn) + "\n"));
  EXPECT_FALSE(contains(r.output, "w-velocity boundary condition nodes"));
  EXPECT_EQ(nbc_x.nnodes, 0);

  // nbc_u: elements ascending, faces ascending; every face a parallelogram of the right area.
  ASSERT_EQ(nbc_u.nnodes, 4 * nn);
  std::int32_t last_key = -1;
  for (int face = 0; face < 4; ++face) {
    const std::size_t first = uz(face * nn);
    const auto e = static_cast<std::int32_t>((nbc_u.node_el[first] - 1) / mesh_data.npe) + 1;
    std::int32_t f = 0;
    for (std::int32_t c = 1; c <= 6; ++c)
      if (elem_bnd_of(e, c) == nbc_u.bnd_id[first] && (c == 1 || c == 5 || c == 2)) f = c;
    ASSERT_NE(f, 0);
    EXPECT_GT(e * 10 + f, last_key);
    last_key = e * 10 + f;
    expect_face(nbc_u, first, N, false);
  }
  for (std::int32_t m = 0; m < nbc_u.nnodes; ++m) {
    EXPECT_EQ(nbc_u.node_g[uz(m)], var_numbering.u.gmap[uz(nbc_u.node_el[uz(m)] - 1)]);
    EXPECT_EQ(nbc_u.node_p[uz(m)], var_numbering.p.gmap[uz(nbc_u.node_el[uz(m)] - 1)]);
  }
  // The edge shared by the bottom and the v = 0 face appears in both faces of one element.
  std::size_t shared = 0;
  for (std::size_t i = 0; i < uz(nn); ++i)
    for (std::size_t j = uz(nn); j < uz(2 * nn); ++j) shared += nbc_u.node_el[i] == nbc_u.node_el[j];
  EXPECT_EQ(shared, uz(N));
  // The edge nodes on the Dirichlet faces keep their Dirichlet numbers.
  std::int32_t dirichlet_entries = 0;
  for (const std::int32_t g : nbc_u.node_g) dirichlet_entries += g > var_numbering.u.nfree;
  EXPECT_GT(dirichlet_entries, 0);

  // The high-order pressure set: the faces 1, 2, 5 (no condition) and 6 (outlet).
  ASSERT_EQ(nbc_p_ho.nnodes, (2 + 2 + 1 + 2) * nn);
  for (std::int32_t face = 0; face < nbc_p_ho.nnodes / nn; ++face) expect_face(nbc_p_ho, uz(face * nn), N, true);
  EXPECT_TRUE(nbc_p_ho.weight.empty());
  EXPECT_EQ(nbc_p_ho.node_w[7], var_numbering.w.gmap[uz(nbc_p_ho.node_el[7] - 1)]);
  // Every node of the set lies in an element of pbc_elem_list, where the step forms its terms.
  for (const std::int64_t el : nbc_p_ho.node_el) {
    const auto e = static_cast<std::int32_t>((el - 1) / mesh_data.npe + 1);
    EXPECT_NE(std::find(numbering.pbc_elem_list.begin(), numbering.pbc_elem_list.end(), e),
              numbering.pbc_elem_list.end())
        << "element " << e;
  }
  EXPECT_EQ(nbc_p.nnodes, 2 * nn);  // face 4 of both elements
  EXPECT_EQ(nbc_p.node_g[3], var_numbering.p.gmap[uz(nbc_p.node_el[3] - 1)]);
  EXPECT_TRUE(nbc_p.node_p.empty());
  EXPECT_EQ(nbc_v.nnodes, nn);  // face 3 (u = 1) of element 2 only
  EXPECT_EQ((nbc_v.node_el[0] - 1) / mesh_data.npe, 1);
  EXPECT_EQ(nbc_s.node_g[5], var_numbering.s.gmap[uz(nbc_s.node_el[5] - 1)]);
  EXPECT_EQ(nbc_w.nnodes, 0);
  EXPECT_TRUE(nbc_w.weight.empty());

  // The face table: face f's block runs over the free tensor indices, a fastest.
  const tensor_node_map& map = numbering.elem_num_map;
  EXPECT_EQ(nbc_u.node_el[1], map(2, 1, 1));  // element 1, face 1 (k = 1)
  EXPECT_EQ(nbc_u.node_el[uz(N)], map(1, 2, 1));

  // A second preparation gives the same sets.
  const std::vector<double> w = nbc_u.weight, hx = nbc_p_ho.wnrm_x;
  const std::vector<std::int64_t> el = nbc_p_ho.node_el;
  r = reinit();
  EXPECT_EQ(nbc_u.weight, w);
  EXPECT_EQ(nbc_p_ho.wnrm_x, hx);
  EXPECT_EQ(nbc_p_ho.node_el, el);
}

TEST(BoundaryNodeSets3D, TwoNodesPerEdgeAndOddKinds) {
  scratch_dir dir("bcsets3d2");
  const std::string cfg = "mesh_file m.msh\ngvar_n 2\nbtag 6 vel 2\nbtag 1 vel 1\n";
  const prepared_run r = prepare(dir, cfg, mesh_box(1, 1, 1, {0, 2, 0, 3, 0, 1}, {1, 2, 3, 4, 5, 6}));
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  // N = 2: the four corners of the top face, each weighted with the surface Jacobian alone.
  ASSERT_EQ(nbc_w.nnodes, 4);
  for (int m = 0; m < 4; ++m) EXPECT_NEAR(nbc_w.weight[uz(m)], 6.0 / 4.0, 1e-14);
  const tensor_node_map& map = numbering.elem_num_map;
  EXPECT_EQ(nbc_w.node_el[0], map(1, 1, 2));
  EXPECT_EQ(nbc_w.node_el[3], map(2, 2, 2));
  // Kinds outside 0..7 give empty sets, and kind 0 every boundary face.
  std::int32_t count = -1;
  std::vector<double> weight(3, 1.0);
  std::vector<std::int64_t> node_el(3, 1);
  MAKE_NEUMANN_BC_VECTORS_3D(9, count, nullptr, nullptr, nullptr, &weight, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, &node_el);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(weight.empty());
  EXPECT_TRUE(node_el.empty());
  MAKE_NEUMANN_BC_VECTORS_3D(0, count, nullptr, nullptr, nullptr, &weight, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 24);
  double area = 0.0;
  for (const double x : weight) area += x;
  EXPECT_NEAR(area, 2 * (6.0 + 2.0 + 3.0), 1e-13);
}

}  // namespace trelk::test

#include "mesh/nml_vect.hpp"

#include <array>
#include <cmath>

#include "base/conventions.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"

namespace trelk {

bnd_normals_t bnd_normals;

namespace {


void fresh(std::vector<double>& v, std::size_t n) {
  std::vector<double>().swap(v);
  v.assign(n, 0.0);
}

// Which of the n sides (faces) of element e lie on the domain boundary (a positive id), all
// taken before any is processed; false when none does.
bool boundary_sides(std::int32_t e, std::int32_t n, std::array<bool, 6>& on) {
  bool any = false;
  for (std::int32_t s = 1; s <= n; ++s) any |= on[uz(s - 1)] = elem_bnd_of(e, s) > 0;
  return any;
}

}  // namespace

void MAKE_NORMAL_VECTOR_2D() {
  const mesh_data_t& md = mesh_data;
  const tensor_node_map& map = numbering.elem_num_map;
  const geometry_t& G = geometry;
  bnd_normals_t& B = bnd_normals;
  const std::int32_t N = md.Nqdpts, nelem = md.Nelem;
  const std::size_t n = 4 * uz(N) * uz(nelem);
  fresh(B.nrm_x, n);
  fresh(B.nrm_y, n);
  fresh(B.nrm_mag, n);
  for (std::vector<double>* v : {&B.nrm_z, &B.tan1_x, &B.tan1_y, &B.tan1_z, &B.tan2_x, &B.tan2_y, &B.tan2_z})
    std::vector<double>().swap(*v);
  std::vector<std::int32_t> node(uz(N));
  for (std::int32_t e = 1; e <= nelem; ++e) {
    std::array<bool, 6> on_bnd{};
    if (!boundary_sides(e, 4, on_bnd)) continue;
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::int32_t s = 1; s <= 4; ++s) {
      if (!on_bnd[uz(s - 1)]) continue;
      for (std::int32_t p = 1; p <= N; ++p) node[uz(p - 1)] = side_node(map, s, p);
      // -jac grad(eta), +jac grad(xi), +jac grad(eta), -jac grad(xi): outward while jac > 0.
      for (std::int32_t p = 1; p <= N; ++p) {
        const std::size_t k = off + uz(node[uz(p - 1)] - 1), at = nrm_index_2d(N, p, s, e);
        switch (s) {
          case 1: B.nrm_x[at] = G.dydxi[k]; B.nrm_y[at] = -G.dxdxi[k]; break;
          case 2: B.nrm_x[at] = G.dydeta[k]; B.nrm_y[at] = -G.dxdeta[k]; break;
          case 3: B.nrm_x[at] = -G.dydxi[k]; B.nrm_y[at] = G.dxdxi[k]; break;
          default: B.nrm_x[at] = -G.dydeta[k]; B.nrm_y[at] = G.dxdeta[k]; break;
        }
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) B.nrm_mag[i] = std::sqrt(B.nrm_x[i] * B.nrm_x[i] + B.nrm_y[i] * B.nrm_y[i]);
}

void MAKE_NORMAL_VECTOR_3D() {
  const mesh_data_t& md = mesh_data;
  const tensor_node_map& map = numbering.elem_num_map;
  const geometry_t& G = geometry;
  bnd_normals_t& B = bnd_normals;
  const std::int32_t N = md.Nqdpts, nelem = md.Nelem;
  const std::size_t n = 6 * uz(N) * uz(N) * uz(nelem);
  for (std::vector<double>* v : {&B.nrm_x, &B.nrm_y, &B.nrm_z, &B.nrm_mag, &B.tan1_x, &B.tan1_y, &B.tan1_z, &B.tan2_x,
                                 &B.tan2_y, &B.tan2_z})
    fresh(*v, n);
  // The parametric derivative vectors r_xi, r_eta, r_zeta at elemental node k.
  const auto r = [&](int which, std::size_t k) -> std::array<double, 3> {
    switch (which) {
      case 0: return {G.dxdxi[k], G.dydxi[k], G.dzdxi[k]};
      case 1: return {G.dxdeta[k], G.dydeta[k], G.dzdeta[k]};
      default: return {G.dxdzeta[k], G.dydzeta[k], G.dzdzeta[k]};
    }
  };
  // Tangents of each face (0 xi, 1 eta, 2 zeta); t1 x t2 points out of the element.
  static constexpr std::array<std::array<int, 2>, 6> tangents{{{1, 0}, {0, 2}, {1, 2}, {2, 0}, {2, 1}, {0, 1}}};
  std::vector<std::int32_t> node(uz(N) * uz(N));
  for (std::int32_t e = 1; e <= nelem; ++e) {
    std::array<bool, 6> on_bnd{};
    if (!boundary_sides(e, 6, on_bnd)) continue;
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::int32_t f = 1; f <= 6; ++f) {
      if (!on_bnd[uz(f - 1)]) continue;
      for (std::int32_t q = 1; q <= N; ++q)
        for (std::int32_t p = 1; p <= N; ++p) node[uz((p - 1) + N * (q - 1))] = face_node(map, f, p, q);
      const std::size_t base = nrm_index_3d(N, 1, 1, f, e);
      for (std::size_t pq = 0; pq < uz(N) * uz(N); ++pq) {
        const std::size_t k = off + uz(node[pq] - 1), at = base + pq;
        const auto t1 = r(tangents[uz(f - 1)][0], k), t2 = r(tangents[uz(f - 1)][1], k);
        B.tan1_x[at] = t1[0];
        B.tan1_y[at] = t1[1];
        B.tan1_z[at] = t1[2];
        B.tan2_x[at] = t2[0];
        B.tan2_y[at] = t2[1];
        B.tan2_z[at] = t2[2];
      }
      for (std::size_t at = base; at < base + uz(N) * uz(N); ++at) {
        B.nrm_x[at] = B.tan1_y[at] * B.tan2_z[at] - B.tan1_z[at] * B.tan2_y[at];
        B.nrm_y[at] = B.tan1_z[at] * B.tan2_x[at] - B.tan1_x[at] * B.tan2_z[at];
        B.nrm_z[at] = B.tan1_x[at] * B.tan2_y[at] - B.tan1_y[at] * B.tan2_x[at];
        B.nrm_mag[at] = std::sqrt(B.nrm_x[at] * B.nrm_x[at] + B.nrm_y[at] * B.nrm_y[at] + B.nrm_z[at] * B.nrm_z[at]);
      }
    }
  }
}

}  // namespace trelk

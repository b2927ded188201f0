// Boundary normals: at every node of every element side (face) on the domain boundary, the
// outward normal scaled by the side's physical length (face's area) per unit parametric
// length (area), for boundary integrals and Neumann conditions.
#pragma once
#include <cstdint>
#include <vector>

#include "base/conventions.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"

namespace trelk {

// Quadrilateral meshes fill nrm_x, nrm_y, nrm_mag with shape (N, 4, Nelem): node p (1..N) of
// side s (1..4, the mesh file's B1..B4) of element e at (p-1) + N*((s-1) + 4*(e-1)).
// Hexahedral meshes fill all ten arrays with shape (N, N, 6, Nelem): node (p, q) of face f at
// (p-1) + N*((q-1) + N*((f-1) + 6*(e-1))). Sides and faces that are not on the boundary
// (boundary id not positive) hold zeros. Weighted with gll_wts(p) (times gll_wts(q) on faces)
// nrm_mag sums to the side's length (face's area) and (nrm_x, nrm_y[, nrm_z]) to n ds (n dA).
struct bnd_normals_t {
  std::vector<double> nrm_x, nrm_y, nrm_z, nrm_mag;
  std::vector<double> tan1_x, tan1_y, tan1_z, tan2_x, tan2_y, tan2_z;
};
extern bnd_normals_t bnd_normals;

inline std::size_t nrm_index_2d(std::int32_t N, std::int32_t p, std::int32_t s, std::int32_t e) {
  return static_cast<std::size_t>(p - 1) +
         static_cast<std::size_t>(N) * (static_cast<std::size_t>(s - 1) + 4 * static_cast<std::size_t>(e - 1));
}
inline std::size_t nrm_index_3d(std::int32_t N, std::int32_t p, std::int32_t q, std::int32_t f, std::int32_t e) {
  const std::size_t n = static_cast<std::size_t>(N);
  return static_cast<std::size_t>(p - 1) +
         n * (static_cast<std::size_t>(q - 1) + n * (static_cast<std::size_t>(f - 1) + 6 * static_cast<std::size_t>(e - 1)));
}

// The element-local node of node p of side s, and of node (p, q) of face f, in the order in
// which the normals are stored.
inline std::int32_t side_node(const tensor_node_map& map, std::int32_t s, std::int32_t p) {
  const std::int32_t N = map.N;
  return s == 1 ? map(1, p) : s == 2 ? map(p, N) : s == 3 ? map(N, p) : map(p, 1);
}
inline std::int32_t face_node(const tensor_node_map& map, std::int32_t f, std::int32_t p, std::int32_t q) {
  const std::int32_t N = map.N;
  switch (f) {
    case 1: return map(p, q, 1);
    case 2: return map(1, p, q);
    case 3: return map(p, N, q);
    case 4: return map(N, p, q);
    case 5: return map(p, 1, q);
    default: return map(p, q, N);
  }
}

// Calls each(elemental index) for every node of every element side (face) on boundary id.
template <class F>
inline void for_boundary_nodes(std::int32_t id, F&& each) {
  const mesh_data_t& md = mesh_data;
  const tensor_node_map& map = numbering.elem_num_map;
  const std::int32_t N = md.Nqdpts, nsides = md.Ndimension == 3 ? 6 : 4;
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t s = 1; s <= nsides; ++s) {
      if (elem_bnd_of(e, s) != id) continue;
      const std::size_t off = uz(e - 1) * uz(md.npe);
      for (std::int32_t p = 1; p <= N; ++p) {
        if (md.Ndimension != 3) {
          each(off + uz(side_node(map, s, p) - 1));
          continue;
        }
        for (std::int32_t q = 1; q <= N; ++q) each(off + uz(face_node(map, s, p, q) - 1));
      }
    }
}

// Node p of side s runs with the increasing parametric coordinate: side 1 elem_num_map(1, p),
// side 2 (p, N), side 3 (N, p), side 4 (p, 1). Rebuilt from the mesh and geometry on each call.
void MAKE_NORMAL_VECTOR_2D();
// Face nodes (p, q): face 1 elem_num_map(p, q, 1), 2 (1, p, q), 3 (p, N, q), 4 (N, p, q),
// 5 (p, 1, q), 6 (p, q, N); normal = tan1 x tan2 of the parametric derivative vectors.
void MAKE_NORMAL_VECTOR_3D();

}  // namespace trelk

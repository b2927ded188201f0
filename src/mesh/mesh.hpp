// The mesh as read from the mesh file with its element sizes, and the mesh and curved-boundary
// settings of trelk.cfg.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelk {

// Vertices and elements of the mesh file. Element rows are element-major flat vectors:
// corner c (1..Nvtx_elem) of element e (1..Nelem) at elem_vtx[(e-1)*Nvtx_elem + c-1],
// side or face s (1..Nbnd_elem) at elem_bnd[(e-1)*Nbnd_elem + s-1]. Vertex numbers and
// boundary ids are one-based values as in the file (boundary id 0: interior side).
struct mesh_data_t {
  std::int32_t Ndimension = 2;
  std::int32_t Nvert = 0;
  std::vector<double> vtx_x, vtx_y, vtx_z;  // vertex v at index v-1, shift included
  std::int32_t Nelem = 0;
  std::int32_t Nvtx_elem = 4;  // 4 quadrilateral, 8 hexahedron
  std::int32_t Nbnd_elem = 4;  // 4 quadrilateral, 6 hexahedron
  std::vector<std::int32_t> elem_vtx, elem_bnd;
  // The element number each row had in the mesh file and the starting position (1..4) the
  // congruence pass rotated it to (1: unchanged), so that statements and messages naming
  // elements and vertices in the file's terms still find them after a renumbering.
  std::vector<std::int32_t> elem_file_number, elem_rotation;
  std::int32_t Nbid = 0;  // largest boundary id of the mesh; only ever raised

  // Element sizes: N nodes per edge, and the counts that follow from N and Ndimension.
  std::int32_t Nqdpts = 5;
  std::int32_t Nqdpts_sq = 25;
  std::int32_t npe = 0;     // N^Ndimension
  std::int32_t ninner = 0;  // (N-2)^Ndimension
  std::int32_t nbe = 0;     // npe - ninner: element boundary nodes, local numbers 1..nbe
  std::int32_t N_zeta = 1;  // 1 in two dimensions, N in three
  std::int64_t Nelemental = 0;  // Nelem * npe, the length of every elemental vector
  bool has_interior = false;
};
extern mesh_data_t mesh_data;

inline std::int32_t& elem_vtx_of(std::int32_t e, std::int32_t c) {
  return mesh_data.elem_vtx[static_cast<std::size_t>(e - 1) * static_cast<std::size_t>(mesh_data.Nvtx_elem) +
                            static_cast<std::size_t>(c - 1)];
}
inline std::int32_t& elem_bnd_of(std::int32_t e, std::int32_t s) {
  return mesh_data.elem_bnd[static_cast<std::size_t>(e - 1) * static_cast<std::size_t>(mesh_data.Nbnd_elem) +
                            static_cast<std::size_t>(s - 1)];
}

// The corners of the hexahedral faces B1..B6 in cyclic order, counter-clockwise seen from
// inside the element.
inline constexpr std::array<std::array<std::int32_t, 4>, 6> HEX_FACE_CYCLES{
    {{1, 2, 3, 4}, {1, 5, 6, 2}, {2, 6, 7, 3}, {4, 3, 7, 8}, {1, 4, 8, 5}, {5, 8, 7, 6}}};

// The number element row e had in the mesh file: the number messages and statements use.
inline std::int32_t elem_file_number_of(std::int32_t e) {
  return mesh_data.elem_file_number.empty() ? e : mesh_data.elem_file_number[static_cast<std::size_t>(e - 1)];
}

// The mesh and curved-boundary statements of trelk.cfg.
struct mesh_settings_t {
  std::string mesh_file_name;
  // -1 nothing; 0 report the adjacency bandwidths; 1, 2, 3 renumber by reverse Cuthill-McKee,
  // Gibbs-Poole-Stockmeyer or spectral sequencing (vertices, then elements).
  std::int32_t band_option = -1;
  std::array<double, 3> mesh_shift_xyz{};
  std::array<double, 2> circ_centre{};
  double circ_tol = 1e-5;
  bool circ_active = false;
  std::vector<std::int32_t> curve_ids;
  std::int32_t Ncurve_ids = 0;
  // Kinks as given (element number in the file, local vertex 1..4), in statement order.
  std::vector<std::int32_t> kink_elem, kink_vtx;
  std::int32_t Nkinks = 0;
};
extern mesh_settings_t mesh_settings;

// Sets npe, ninner, nbe, N_zeta, Nelemental and has_interior from Nqdpts, Ndimension, Nelem.
void SET_ELEMENT_SIZES();

// Whether elements of N nodes per edge can be held, for the mesh read (Ndimension, Nelem):
// the nodes of one element and of all elements, and the entries of the parametric derivative
// operators, must fit the 32-bit numbers of the maps, and those operators the machine's
// memory. When not, writes the error line and returns false.
bool ELEMENT_SIZES_FIT(std::int32_t N);

}  // namespace trelk

// The adjacency of the mesh as read: the bandwidths of its vertex and element graphs, their
// pictures, and the bandwidth-reducing renumbering of vertices and elements that the mesh
// statement asks for.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace trelk {

// A graph of n items as its adjacent pairs (first < second), each pair once, sorted by first
// and then by second.
struct adjacency_pairs {
  std::int32_t n = 0;
  std::vector<std::int32_t> first, second;
};
// Vertices joined by an element edge; elements that share a vertex.
adjacency_pairs MESH_VTX_PAIRS();
adjacency_pairs MESH_ELEM_PAIRS();

// A side of a quadrilateral or a face of a hexahedron, numbered as in the mesh file: its
// element number and its place 1..4 (1..6) among the boundary ids of the element's line.
struct mesh_side {
  std::int32_t elem = 0, side = 0;
  auto operator<=>(const mesh_side&) const = default;
};
// The sides that no other element shares (no other side has the same corner vertices) and
// that the mesh file gives the id 0 of a shared side: they lie on the edge of the mesh, yet
// no boundary condition can name them. Ascending, in the mesh file's numbering.
std::vector<mesh_side> UNMARKED_EDGE_SIDES();
// Warns of each of them on a line of its own, up to a bound, then counts the rest.
void REPORT_UNMARKED_EDGE_SIDES();

// Vertex v becomes vertex perm(v): its coordinates move, and the element table names it so.
void RENUMBER_MESH_VERTICES(std::span<const std::int32_t> perm);
// The row of element e moves to row perm(e) with everything kept per row: vertices,
// boundary ids, mesh-file number and the congruence rotation.
void RENUMBER_MESH_ELEMENTS(std::span<const std::int32_t> perm);

// The two passes after the mesh file is read, vertices first: by band_option, nothing (< 0),
// the bandwidth and its picture (0 and above), then renumbering by reverse Cuthill-McKee
// (1), Gibbs-Poole-Stockmeyer (2) or spectral sequencing (3), reported and pictured.
void MESH_VTX_BANDWIDTH();
void MESH_ELEM_BANDWIDTH();

}  // namespace trelk

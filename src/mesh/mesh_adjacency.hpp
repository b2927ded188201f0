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

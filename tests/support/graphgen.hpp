// Graphs for the renumbering tests: pair lists built from element tables (independently of
// the program's own builders), quadrilateral meshes numbered at random by a reproducible
// shuffle, and a fan of elements about one shared vertex.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trelk::test {

// n items and m pairs (a[k], b[k]), one-based.
struct pair_list {
  std::int32_t n = 0;
  std::vector<std::int32_t> a, b;
  std::int32_t m() const { return static_cast<std::int32_t>(a.size()); }
};
pair_list pairs_of(std::int32_t n, const std::vector<std::pair<std::int32_t, std::int32_t>>& list);

// Element tables as flat rows of `per` vertex numbers (4 quadrilateral, 8 hexahedron): the
// pairs of vertices joined by an element edge, and of elements sharing a vertex, each pair
// once as (low, high), sorted.
pair_list edge_pairs(std::int32_t nvert, const std::vector<std::int32_t>& elem_vtx, std::int32_t per);
pair_list shared_vertex_pairs(std::int32_t nvert, const std::vector<std::int32_t>& elem_vtx, std::int32_t per);

// Largest |p(a) - p(b)| over the pairs for an old-to-new p (0 without pairs).
std::int32_t bandwidth(const pair_list& g, const std::vector<std::int32_t>& p);
// Whether p holds every number 1..n once.
bool is_permutation(const std::vector<std::int32_t>& p, std::int32_t n);

// 1..n shuffled by Fisher-Yates, drawing x >> 33 of the 64-bit congruential generator
// x <- 6364136223846793005 x + 1442695040888963407 (scripts/bandwidth_reference.py uses it too).
std::vector<std::int32_t> lcg_shuffled(std::int32_t n, std::uint64_t seed);

// A quadrilateral mesh: vertex v at xy[v-1], element e's corners (counter-clockwise) and
// side ids at row e-1.
struct quad_mesh {
  std::vector<std::array<double, 2>> xy;
  std::vector<std::array<std::int32_t, 4>> corners, ids;
  std::vector<std::int32_t> elem_vtx() const;
  std::string text() const;  // as a mesh file
};
// nx x ny unit squares; vertex and element numbers shuffled with the two seeds (seed 0 keeps
// the row-by-row numbering); ids 1 bottom, 2 right, 3 top, 4 left.
quad_mesh grid_mesh(std::int32_t nx, std::int32_t ny, std::uint64_t vertex_seed, std::uint64_t element_seed);
// k kites about the origin, every one with the centre as its first corner; outer sides id 1.
quad_mesh fan_mesh(std::int32_t k);

}  // namespace trelk::test

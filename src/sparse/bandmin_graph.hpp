// The graph behind every renumbering: per-vertex neighbour lists that keep pair-list order,
// and the breadth-first search by levels that goes on into every piece of the graph.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace trelk {

// Neighbours of vertex v (one-based) at nbr[start[v-1] .. start[v]), in pair-list order; a
// neighbour appears once for every pair that joins it. The degree of v is its list length.
struct pair_graph {
  std::int32_t n = 0;
  std::vector<std::int64_t> start;
  std::vector<std::int32_t> nbr;
  std::int32_t degree(std::int32_t v) const { return static_cast<std::int32_t>(start[v] - start[v - 1]); }
};

// Undirected: pair k joins both ends; a self-pair adds nothing unless keep_self (then once).
pair_graph undirected_graph(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                            std::span<const std::int32_t> col, bool keep_self = false);
// Directed: pair k leads from row(k) to col(k); self-pairs count.
pair_graph directed_graph(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                          std::span<const std::int32_t> col);

// Breadth-first levels from a root. Level L (1-based) is order[level_end[L-1], level_end[L]),
// each level in discovery order: the vertices of the level before, in their order, each
// with its neighbours in list order. When a level comes out empty before every vertex is
// reached, the unreached vertex first in least_first opens the next level alone.
struct level_search {
  std::vector<std::int32_t> order;
  std::vector<std::int32_t> level_end;
  std::vector<std::int32_t> level;  // vertex v at v-1; 0 until reached
  bool continued = false;
  std::int32_t depth() const { return static_cast<std::int32_t>(level_end.size()) - 1; }
  std::int32_t level_size(std::int32_t L) const { return level_end[L] - level_end[L - 1]; }
};
// A graph ready for searches: its vertices by ascending degree, lowest number first among
// equal degrees (least_first[0] is the usual root), and the record of the latest search.
struct graph_search {
  pair_graph g;
  std::vector<std::int32_t> least_first;
  level_search s;
};
graph_search prepare_search(pair_graph g);
void search_levels(graph_search& gs, std::int32_t root);
// Numbers the levels of the latest search one after another, each in discovery order or,
// with by_degree, by ascending degree with discovery order among equal degrees; then
// reverses, so the root ends with number n. Old-to-new.
void number_levels(graph_search& gs, bool by_degree, std::span<std::int32_t> perm);

// perm(v) = n + 1 - perm(v).
void reverse_numbering(std::span<std::int32_t> perm);
// The inverse permutation (new-to-old from old-to-new and back).
std::vector<std::int32_t> inverse_permutation(std::span<const std::int32_t> perm);

}  // namespace trelk

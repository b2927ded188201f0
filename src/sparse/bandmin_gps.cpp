// Gibbs-Poole-Stockmeyer: BANDMIN_GPS with the end-point search for a pseudo-peripheral
// vertex, and the driver's level-order forms GPS and GENERALIZED_GPS.
#include <algorithm>

#include "base/conventions.hpp"
#include "sparse/bandmin.hpp"
#include "sparse/bandmin_graph.hpp"

namespace trelk {

namespace {

// The width of a level structure: its widest level, the last one not counted.
std::int32_t width_of(const level_search& s) {
  std::int32_t w = 0;
  for (std::int32_t L = 1; L < s.depth(); ++L) w = std::max(w, s.level_size(L));
  return w;
}

}  // namespace

void BANDMIN_GPS(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                 std::span<std::int32_t> perm) {
  if (n < 1) return;
  graph_search gs = prepare_search(undirected_graph(n, m, row, col));
  const pair_graph& g = gs.g;
  const level_search& s = gs.s;
  search_levels(gs, gs.least_first[0]);
  std::int32_t best = s.depth();

  // Candidates: the last level of the deepest structure so far, tried by ascending degree
  // (earlier in the level first); a strictly deeper structure replaces the list.
  struct tried {
    std::int32_t vertex, depth, width;
  };
  std::vector<std::int32_t> candidates;
  std::vector<tried> record;
  bool restart = true;
  while (restart) {
    restart = false;
    candidates.assign(s.order.begin() + s.level_end[uz(s.depth() - 1)], s.order.end());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::int32_t a, std::int32_t b) { return g.degree(a) < g.degree(b); });
    record.clear();
    for (const std::int32_t c : candidates) {
      search_levels(gs, c);
      if (s.depth() > best) {
        best = s.depth();
        restart = true;
        break;
      }
      record.push_back({c, s.depth(), width_of(s)});
    }
  }
  // The end vertex: deepest, then narrowest, then first tried.
  tried e = record[0];
  for (const tried& t : record)
    if (t.depth > e.depth || (t.depth == e.depth && t.width < e.width)) e = t;

  search_levels(gs, e.vertex);
  number_levels(gs, false, perm);
}

void GPS(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
         std::span<std::int32_t> perm) {
  if (n < 1) return;
  graph_search gs = prepare_search(directed_graph(n, m, row, col));
  search_levels(gs, gs.least_first[0]);
  const level_search& s = gs.s;
  // By level, and within a level by vertex number: a counting sort over the levels.
  std::vector<std::int32_t> at(s.level_end.begin(), s.level_end.end() - 1), order(uz(n));
  for (std::int32_t v = 1; v <= n; ++v) order[uz(at[uz(s.level[uz(v - 1)] - 1)]++)] = v;
  for (std::int32_t k = 1; k <= n; ++k) perm[uz(k - 1)] = order[uz(n - k)];
}

void GENERALIZED_GPS(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                     std::span<const std::int32_t> col, std::span<std::int32_t> perm) {
  GPS(n, m, row, col, perm);
}

}  // namespace trelk

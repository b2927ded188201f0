/*
 * Turns one-based pair lists into neighbour lists and runs breadth-first searches by level over
 * them, from which numberings are made. The calls go in order: a graph builder, prepare_search,
 * search_levels and then number_levels, which reads the levels that the latest search left in the
 * graph_search. The remaining functions work on finished numberings or plain pair lists. Vertices
 * and labels count from 1 while vectors count from 0, hence the shifts by one.
 */
#include "sparse/bandmin_graph.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/conventions.hpp"
#include "sparse/bandmin.hpp"

namespace trelk {

namespace {

// Counts, then fills in pair order, so each list keeps the order of the pair list.
template <typename Each>
pair_graph build_graph(std::int32_t n, std::int32_t m, Each each) {
  pair_graph g;
  g.n = n;
  g.start.assign(uz(n) + 1, 0);
  // Each degree is counted at start[v], one slot up, so the running sum leaves the beginning of
  // v's list at start[v-1]. Undirected pairs (1,2) and (2,3) with n = 3 count to 0 1 2 1 and sum
  // to 0 1 3 4: vertex 2 owns nbr[1] and nbr[2].
  for (std::int32_t k = 0; k < m; ++k) each(k, [&](std::int32_t v, std::int32_t) { ++g.start[uz(v)]; });
  for (std::size_t v = 1; v <= uz(n); ++v) g.start[v] += g.start[v - 1];
  g.nbr.resize(uz(g.start[uz(n)]));
  // The write cursors are a copy because start must keep the list beginnings. The second run of
  // each has to hand over the same pairs as the first, or a cursor would run into the next list.
  std::vector<std::int64_t> at(g.start.begin(), g.start.end() - 1);
  for (std::int32_t k = 0; k < m; ++k) each(k, [&](std::int32_t v, std::int32_t w) { g.nbr[uz(at[uz(v - 1)]++)] = w; });
  return g;
}

}  // namespace

pair_graph undirected_graph(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                            std::span<const std::int32_t> col, bool keep_self) {
  return build_graph(n, m, [&](std::int32_t k, auto&& add) {
    const std::int32_t a = row[uz(k)], b = col[uz(k)];
    if (a != b) {
      add(a, b);
      add(b, a);
    } else if (keep_self) {
      add(a, a);
    }
  });
}

pair_graph directed_graph(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                          std::span<const std::int32_t> col) {
  return build_graph(n, m, [&](std::int32_t k, auto&& add) { add(row[uz(k)], col[uz(k)]); });
}

graph_search prepare_search(pair_graph g) {
  graph_search gs{std::move(g), {}, {}};
  gs.least_first.resize(uz(gs.g.n));
  for (std::int32_t i = 0; i < gs.g.n; ++i) gs.least_first[uz(i)] = i + 1;
  std::stable_sort(gs.least_first.begin(), gs.least_first.end(),
                   [&](std::int32_t a, std::int32_t b) { return gs.g.degree(a) < gs.g.degree(b); });
  return gs;
}

void search_levels(graph_search& gs, std::int32_t root) {
  const pair_graph& g = gs.g;
  level_search& s = gs.s;
  const std::size_t n = uz(g.n);
  s.order.clear();
  s.order.reserve(n);
  s.level_end.assign(1, 0);
  s.level.assign(n, 0);
  s.continued = false;
  s.order.push_back(root);
  s.level[uz(root - 1)] = 1;
  s.level_end.push_back(1);
  // A reached vertex stays reached for the whole search, so this index only moves forward and all
  // fallbacks together walk least_first once.
  std::size_t next_fallback = 0;
  for (std::int32_t L = 1; s.order.size() < n; ++L) {
    const std::size_t lo = uz(s.level_end[uz(L - 1)]), hi = uz(s.level_end[uz(L)]);
    for (std::size_t i = lo; i < hi; ++i) {
      const std::int32_t u = s.order[i];
      for (std::int64_t p = g.start[uz(u - 1)]; p < g.start[uz(u)]; ++p) {
        const std::int32_t x = g.nbr[uz(p)];
        if (s.level[uz(x - 1)] != 0) continue;
        // Marked at discovery, not at expansion, so a vertex with several neighbours in level L,
        // or with a duplicate pair, enters order once.
        s.level[uz(x - 1)] = L + 1;
        s.order.push_back(x);
      }
    }
    // Without a new root the next level would be empty and the loop would never end. Since order
    // holds fewer than n vertices here, least_first still has an unreached one to find.
    if (s.order.size() == hi) {
      // This piece of the graph is numbered: the next one starts at its least connected vertex.
      s.continued = true;
      while (s.level[uz(gs.least_first[next_fallback] - 1)] != 0) ++next_fallback;
      const std::int32_t r = gs.least_first[next_fallback];
      s.level[uz(r - 1)] = L + 1;
      s.order.push_back(r);
    }
    s.level_end.push_back(static_cast<std::int32_t>(s.order.size()));
  }
}

void number_levels(graph_search& gs, bool by_degree, std::span<std::int32_t> perm) {
  level_search& s = gs.s;
  // Sorting stays within each level, so level and level_end remain valid, but s.order keeps the
  // new sequence after the call.
  if (by_degree)
    for (std::int32_t L = 1; L <= s.depth(); ++L)
      std::stable_sort(s.order.begin() + s.level_end[uz(L - 1)], s.order.begin() + s.level_end[uz(L)],
                       [&](std::int32_t a, std::int32_t b) { return gs.g.degree(a) < gs.g.degree(b); });
  for (std::size_t i = 0; i < s.order.size(); ++i) perm[uz(s.order[i] - 1)] = static_cast<std::int32_t>(i + 1);
  reverse_numbering(perm.first(uz(gs.g.n)));
}

void reverse_numbering(std::span<std::int32_t> perm) {
  const auto n = static_cast<std::int32_t>(perm.size());
  for (std::int32_t& p : perm) p = n + 1 - p;
}

std::vector<std::int32_t> inverse_permutation(std::span<const std::int32_t> perm) {
  std::vector<std::int32_t> inv(perm.size());
  // Needs each value 1..n exactly once. For example 3 1 2 becomes 2 3 1: vertex 1 has label 3, so
  // slot 3 holds 1.
  for (std::size_t v = 0; v < perm.size(); ++v) inv[uz(perm[v] - 1)] = static_cast<std::int32_t>(v + 1);
  return inv;
}

std::int32_t pair_bandwidth(std::span<const std::int32_t> p, std::int32_t m, std::span<const std::int32_t> row,
                            std::span<const std::int32_t> col) {
  std::int32_t b = 0;
  for (std::int32_t k = 0; k < m; ++k) b = std::max(b, std::abs(p[uz(row[uz(k)] - 1)] - p[uz(col[uz(k)] - 1)]));
  return b;
}

bool IS_ADJACENCY_SYMMETRIC(std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col) {
  const auto key = [](std::int32_t a, std::int32_t b) {
    // The casts through 32 unsigned bits stop a negative index from spreading its sign into the
    // other half of the key.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
  };
  std::vector<std::uint64_t> keys;
  keys.reserve(uz(std::max(m, 0)));
  for (std::int32_t k = 0; k < m; ++k) keys.push_back(key(row[uz(k)], col[uz(k)]));
  std::sort(keys.begin(), keys.end());
  // Only the presence of the mirrored pair is tested, not how often it occurs. A self-pair is its
  // own mirror, and an empty list counts as symmetric.
  for (std::int32_t k = 0; k < m; ++k)
    if (!std::binary_search(keys.begin(), keys.end(), key(col[uz(k)], row[uz(k)]))) return false;
  return true;
}

}  // namespace trelk

// Reverse Cuthill-McKee: the level-numbering forms (BANDMIN_RCM, BANDMIN_RCM_ALT,
// BANDMIN_FIND_BEST_RCM_ORDERING), the queue form RCM with its trace, and the SJ ordering,
// which numbers the same levels without the degree sort.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "sparse/bandmin.hpp"
#include "sparse/bandmin_graph.hpp"
#include "sparse/tiff.hpp"

namespace trelk {

namespace {

// Numbers the levels of s one after another, each in discovery order or, with by_deg, by
// ascending degree with discovery order among equal degrees; then reverses, so the root
// ends with number n.
void number_levels(const pair_graph& g, level_search& s, bool by_deg, std::span<std::int32_t> perm) {
  for (std::int32_t L = 1; L <= s.depth(); ++L) {
    const auto lo = s.order.begin() + s.level_end[uz(L - 1)], hi = s.order.begin() + s.level_end[uz(L)];
    if (by_deg) std::stable_sort(lo, hi, [&](std::int32_t a, std::int32_t b) { return g.degree(a) < g.degree(b); });
  }
  for (std::size_t i = 0; i < s.order.size(); ++i) perm[uz(s.order[i] - 1)] = static_cast<std::int32_t>(i + 1);
  reverse_numbering(perm.first(uz(g.n)));
}

void rcm_from(const pair_graph& g, std::span<const std::int32_t> fallback, std::int32_t root, level_search& s,
              std::span<std::int32_t> perm) {
  search_levels(g, fallback, root, s);
  number_levels(g, s, true, perm);
}

// 100 m / (n + (b - 1)(2n - b)): the share of the band that the pairs fill, in percent.
std::string band_share(std::int32_t m, std::int32_t n, double band_entries) {
  return fmt_f(100.0 * m / (n + band_entries), 0, 5) + "%";
}

}  // namespace

void BANDMIN_RCM(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                 std::span<std::int32_t> perm) {
  if (n < 1) return;
  const pair_graph g = undirected_graph(n, m, row, col);
  const std::vector<std::int32_t> fallback = by_degree(g);
  level_search s;
  rcm_from(g, fallback, fallback[0], s, perm);
}

void BANDMIN_RCM_ALT(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                     std::span<const std::int32_t> col, std::span<std::int32_t> perm) {
  if (n < 1) return;
  const pair_graph g = undirected_graph(n, m, row, col);
  const std::vector<std::int32_t> fallback = by_degree(g);
  level_search s;
  rcm_from(g, fallback, fallback[0], s, perm);
  const std::int32_t b = pair_bandwidth(perm, m, row, col);
  say(" **** RCM --> Root vtx " + fmt_i(fallback[0]) + ", new bandwidth " + fmt_i(b));
  say("              Nnon-zeros in banded storage = " + band_share(m, n, static_cast<double>(b - 1) * (2.0 * n - b)));
}

void BANDMIN_FIND_BEST_RCM_ORDERING(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                                    std::span<const std::int32_t> col, std::span<std::int32_t> perm) {
  if (n < 1) return;
  const pair_graph g = undirected_graph(n, m, row, col);
  const std::vector<std::int32_t> fallback = by_degree(g);
  std::string survey = " root_vertex degree bandwidth\n";
  std::int32_t best = n + 1, worst = -1, best_root = 0, worst_root = 0;
  double avg = 0.0;
  level_search s;
  for (std::int32_t r = 1; r <= n; ++r) {
    rcm_from(g, fallback, r, s, perm);
    const std::int32_t b = pair_bandwidth(perm, m, row, col);
    avg = ((r - 1) * avg + b) / r;
    if (b < best) {
      best = b;
      best_root = r;
    }
    if (b > worst) {
      worst = b;
      worst_root = r;
    }
    say(" **** RCM --> Root vtx " + fmt_i(r) + ": Avg b/width " + fmt_i(std::llround(avg)) + ". min/max b/width " +
        fmt_i(best) + "/" + fmt_i(worst) + " at vtx " + fmt_i(best_root) + "/" + fmt_i(worst_root));
    for (const std::int64_t x :
         {static_cast<std::int64_t>(r), static_cast<std::int64_t>(g.degree(r)), static_cast<std::int64_t>(b)})
      survey.append(" ").append(fmt_i(x));
    survey.append("\n");
  }
  rcm_from(g, fallback, best_root, s, perm);
  const std::int64_t bs = pair_bandwidth(perm, m, row, col);
  say("              Non-zeros in banded storage = " +
      band_share(m, n, static_cast<double>((bs - 1) * (2 * n - bs) / 2)));
  say("");
  if (write_picture_file("rcm_data.dat", survey, "w") != picture_write::written)
    say(" **** RCM --> ERROR: could not write the root survey \"rcm_data.dat\"");
}

void RCM(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
         std::span<std::int32_t> perm) {
  if (n < 1) return;
  const pair_graph g = directed_graph(n, m, row, col);
  const std::vector<std::int32_t> fallback = by_degree(g);
  const std::int32_t start = fallback[0];
  say(" *** RCM: starting node (with smallest degree), start         = " + fmt_i(start));
  say(" *** RCM: smallest degree,                      degree(start) = " + fmt_i(g.degree(start)));
  for (std::int32_t v = 1; v <= n; ++v) say("          degree(" + fmt_i(v) + ") = " + fmt_i(g.degree(v)));
  level_search s;
  search_levels(g, fallback, start, s);
  // The queue counts levels from 0 at the start vertex.
  say(" *** RCM: level structure after breadth first search, level = ");
  for (std::int32_t v = 1; v <= n; ++v) say("          level(" + fmt_i(v) + ") = " + fmt_i(s.level[uz(v - 1)] - 1));
  for (std::int32_t L = 1; L <= s.depth(); ++L)
    std::stable_sort(s.order.begin() + s.level_end[uz(L - 1)], s.order.begin() + s.level_end[uz(L)],
                     [&](std::int32_t a, std::int32_t b) { return g.degree(a) < g.degree(b); });
  for (std::int32_t k = 1; k <= n; ++k) perm[uz(k - 1)] = s.order[uz(n - k)];
}

void BANDMIN_SJ(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                std::span<std::int32_t> perm) {
  if (n < 1) return;
  const pair_graph g = undirected_graph(n, m, row, col);
  for (std::int32_t v = 1; v <= n; ++v)
    say(" **** SJ --> Vertex " + fmt_i(v) + " appears " + fmt_i(g.degree(v)) + " times in adjacency list");
  const std::vector<std::int32_t> fallback = by_degree(g);
  // The root is the lowest-numbered vertex of smallest degree, however many share it.
  const std::int32_t root = fallback[0], f = g.degree(root);
  std::int32_t c = 0;
  for (std::int32_t v = 1; v <= n; ++v) c += g.degree(v) == f ? 1 : 0;
  say(" **** SJ --> " + fmt_i(c) + " instances of minimum degree, having value " + fmt_i(f));
  level_search s;
  search_levels(g, fallback, root, s);
  number_levels(g, s, false, perm);
  const std::int32_t b = pair_bandwidth(perm, m, row, col);
  say(" **** SJ --> Root vtx " + fmt_i(root) + ", new bandwidth " + fmt_i(b));
  say("              Non-zeros in banded storage = " + band_share(m, n, static_cast<double>(b - 1) * (2.0 * n - b)));
}

}  // namespace trelk

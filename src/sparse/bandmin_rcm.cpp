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

// 100 m / (n + (b - 1)(2n - b)): the share of the band that the pairs fill, in percent.
std::string band_share(std::int32_t m, std::int32_t n, double band_entries) {
  return fmt_f(100.0 * m / (n + band_entries), 0, 5) + "%";
}

}  // namespace

void BANDMIN_RCM(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                 std::span<std::int32_t> perm) {
  if (n < 1) return;
  graph_search gs = prepare_search(undirected_graph(n, m, row, col));
  search_levels(gs, gs.least_first[0]);
  number_levels(gs, true, perm);
}

void BANDMIN_RCM_ALT(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                     std::span<const std::int32_t> col, std::span<std::int32_t> perm) {
  if (n < 1) return;
  BANDMIN_RCM(n, m, row, col, perm);
  // The root is the one vertex numbered n.
  const std::int32_t root = static_cast<std::int32_t>(std::find(perm.begin(), perm.begin() + n, n) - perm.begin()) + 1;
  const std::int32_t b = pair_bandwidth(perm, m, row, col);
  say(" **** RCM --> Root vtx " + fmt_i(root) + ", new bandwidth " + fmt_i(b));
  say("              Nnon-zeros in banded storage = " + band_share(m, n, static_cast<double>(b - 1) * (2.0 * n - b)));
}

void BANDMIN_FIND_BEST_RCM_ORDERING(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                                    std::span<const std::int32_t> col, std::span<std::int32_t> perm) {
  if (n < 1) return;
  graph_search gs = prepare_search(undirected_graph(n, m, row, col));
  std::string survey = " root_vertex degree bandwidth\n";
  std::int32_t best = n + 1, worst = -1, best_root = 0, worst_root = 0;
  double avg = 0.0;
  for (std::int32_t r = 1; r <= n; ++r) {
    search_levels(gs, r);
    number_levels(gs, true, perm);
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
         {static_cast<std::int64_t>(r), static_cast<std::int64_t>(gs.g.degree(r)), static_cast<std::int64_t>(b)})
      survey.append(" ").append(fmt_i(x));
    survey.append("\n");
  }
  search_levels(gs, best_root);
  number_levels(gs, true, perm);
  const std::int64_t bs = pair_bandwidth(perm, m, row, col);
  say("              Non-zeros in banded storage = " +
      band_share(m, n, static_cast<double>((bs - 1) * (2 * n - bs) / 2)));
  say("");
  if (write_picture_file("rcm_data.dat", survey) != picture_write::written)
    say(" **** RCM --> ERROR: could not write the root survey \"rcm_data.dat\"");
}

void RCM(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
         std::span<std::int32_t> perm) {
  if (n < 1) return;
  graph_search gs = prepare_search(directed_graph(n, m, row, col));
  const pair_graph& g = gs.g;
  const std::int32_t start = gs.least_first[0];
  say(" *** RCM: starting node (with smallest degree), start         = " + fmt_i(start));
  say(" *** RCM: smallest degree,                      degree(start) = " + fmt_i(g.degree(start)));
  for (std::int32_t v = 1; v <= n; ++v) say("          degree(" + fmt_i(v) + ") = " + fmt_i(g.degree(v)));
  search_levels(gs, start);
  level_search& s = gs.s;
  // The queue counts levels from 0 at the start vertex.
  say(" *** RCM: level structure after breadth first search, level = ");
  for (std::int32_t v = 1; v <= n; ++v) say("          level(" + fmt_i(v) + ") = " + fmt_i(s.level[uz(v - 1)] - 1));
  // Each level's run of the queue by ascending degree, queue order among equal degrees; the
  // numbering of the levels gives every vertex its place in the reversed queue.
  std::vector<std::int32_t> place(uz(n));
  number_levels(gs, true, place);
  for (std::int32_t v = 1; v <= n; ++v) perm[uz(place[uz(v - 1)] - 1)] = v;
}

void BANDMIN_SJ(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                std::span<std::int32_t> perm) {
  if (n < 1) return;
  graph_search gs = prepare_search(undirected_graph(n, m, row, col));
  for (std::int32_t v = 1; v <= n; ++v)
    say(" **** SJ --> Vertex " + fmt_i(v) + " appears " + fmt_i(gs.g.degree(v)) + " times in adjacency list");
  // The root is the lowest-numbered vertex of smallest degree, however many share it.
  const std::int32_t root = gs.least_first[0], f = gs.g.degree(root);
  std::int32_t c = 0;
  for (std::int32_t v = 1; v <= n; ++v) c += gs.g.degree(v) == f ? 1 : 0;
  say(" **** SJ --> " + fmt_i(c) + " instances of minimum degree, having value " + fmt_i(f));
  search_levels(gs, root);
  number_levels(gs, false, perm);
  const std::int32_t b = pair_bandwidth(perm, m, row, col);
  say(" **** SJ --> Root vtx " + fmt_i(root) + ", new bandwidth " + fmt_i(b));
  say("              Non-zeros in banded storage = " + band_share(m, n, static_cast<double>(b - 1) * (2.0 * n - b)));
}

}  // namespace trelk

/*
 * Lowers the bandwidth of a pair list by relabelling its vertices: a breadth-first numbering from
 * a random root gives the start, and hill climbing then exchanges two labels at a time. NCHC_MAIN
 * runs these two in that order on a matrix pattern, with perm carrying the labelling from step to
 * step. The climb keeps counts of pair lengths, so an exchange costs only the pairs at its two
 * vertices, while the plain measuring functions scan the whole list. NCHC_NC is a separate
 * relabelling by centroids on the same kind of perm, which must hold each of 1..n once.
 */
#include "sparse/bandmin_nchc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "numerics/random.hpp"
#include "sparse/bandmin_graph.hpp"

namespace trelk {

namespace {

// The band's diagonals, in 64 bits so that the length of no pair stays printable.
std::string diagonals(std::int32_t b) { return fmt_i(2 * static_cast<std::int64_t>(b) + 1); }

// The longest pair at v, found by a scan of all m pairs. The labelling comes in as a function, so
// a hypothetical exchange can be measured without changing perm. A vertex in no pair gives
// NCHC_NO_LENGTH.
template <typename Label>
std::int32_t length_at(std::int32_t v, std::int32_t m, std::span<const std::int32_t> row,
                       std::span<const std::int32_t> col, Label label) {
  std::int32_t d = NCHC_NO_LENGTH;
  for (std::int32_t k = 0; k < m; ++k)
    if (row[uz(k)] == v || col[uz(k)] == v) d = std::max(d, std::abs(label(row[uz(k)]) - label(col[uz(k)])));
  return d;
}

template <typename Label>
std::int32_t band_of(std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                     Label label) {
  std::int32_t b = NCHC_NO_LENGTH;
  for (std::int32_t k = 0; k < m; ++k) b = std::max(b, std::abs(label(row[uz(k)]) - label(col[uz(k)])));
  return b;
}

// The labelling under hill climbing: labels and their inverse, and how many pairs have each
// length, so the bandwidth after an exchange follows from the pairs at the two vertices.
struct climb {
  const pair_graph& g;  // with self-pairs, once each
  // A view of the caller's labelling, so every exchange shows at once in the caller's perm.
  std::span<std::int32_t> lab;
  std::vector<std::int32_t> vertex_at;  // label l at l-1
  // Labels 1..n differ by at most n - 1, so n slots hold every length.
  std::vector<std::int64_t> count;      // pairs of length d at d
  std::int32_t b = NCHC_NO_LENGTH;

  std::int32_t length_at(std::int32_t v) const {
    std::int32_t d = NCHC_NO_LENGTH;
    for (std::int64_t p = g.start[uz(v - 1)]; p < g.start[uz(v)]; ++p)
      d = std::max(d, std::abs(lab[uz(v - 1)] - lab[uz(g.nbr[uz(p)] - 1)]));
    return d;
  }
  // Exchanges the labels of u and v, moving the lengths of the pairs at both; the
  // bandwidth follows. Undone by the same call.
  void exchange(std::int32_t u, std::int32_t v) {
    // Visits each pair at u or v once: a pair joining the two is taken from u's list and skipped
    // in v's, otherwise its length would be counted twice.
    const auto each_pair = [&](auto&& f) {
      for (std::int64_t p = g.start[uz(u - 1)]; p < g.start[uz(u)]; ++p) f(u, g.nbr[uz(p)]);
      for (std::int64_t p = g.start[uz(v - 1)]; p < g.start[uz(v)]; ++p)
        if (g.nbr[uz(p)] != u) f(v, g.nbr[uz(p)]);
    };
    // The old lengths must leave the counts before the labels change, since they are computed from
    // lab.
    each_pair([&](std::int32_t a, std::int32_t c) { --count[uz(std::abs(lab[uz(a - 1)] - lab[uz(c - 1)]))]; });
    std::swap(lab[uz(u - 1)], lab[uz(v - 1)]);
    vertex_at[uz(lab[uz(u - 1)] - 1)] = u;
    vertex_at[uz(lab[uz(v - 1)] - 1)] = v;
    // b first rises to any longer pair, then sinks past emptied lengths. On the path 1-2-3 with
    // labels 1 3 2 the lengths are 2 and 1; exchanging vertices 2 and 3 makes both 1, count[2]
    // drops to 0 and b goes from 2 to 1.
    each_pair([&](std::int32_t a, std::int32_t c) {
      const std::int32_t d = std::abs(lab[uz(a - 1)] - lab[uz(c - 1)]);
      ++count[uz(d)];
      b = std::max(b, d);
    });
    while (b > 0 && count[uz(b)] == 0) --b;
  }
};

}  // namespace

std::int32_t NCHC_DIAM_F(std::int32_t v, std::int32_t, std::int32_t m, std::span<const std::int32_t> row,
                         std::span<const std::int32_t> col, std::span<const std::int32_t> perm) {
  return length_at(v, m, row, col, [&](std::int32_t x) { return perm[uz(x - 1)]; });
}

std::int32_t NCHC_B_F(std::int32_t, std::int32_t m, std::span<const std::int32_t> row,
                      std::span<const std::int32_t> col, std::span<const std::int32_t> perm) {
  return band_of(m, row, col, [&](std::int32_t x) { return perm[uz(x - 1)]; });
}

// Tells whether v is critical, that is, whether its longest pair reaches the bandwidth of the
// whole list.
bool NCHC_C(std::int32_t v, std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
            std::span<const std::int32_t> col, std::span<const std::int32_t> perm) {
  if (m < 1) return true;
  return NCHC_DIAM_F(v, n, m, row, col, perm) >= NCHC_B_F(n, m, row, col, perm);
}

bool NCHC_C_POST_SWAP(std::int32_t u, std::int32_t v, std::int32_t, std::int32_t m, std::span<const std::int32_t> row,
                      std::span<const std::int32_t> col, std::span<const std::int32_t> perm) {
  if (m < 1) return true;
  // Gives u the label of v and the reverse, leaving perm untouched; the answer is whether u would
  // be critical after that exchange.
  const auto swapped = [&](std::int32_t x) { return perm[uz((x == u ? v : x == v ? u : x) - 1)]; };
  return length_at(u, m, row, col, swapped) >= band_of(m, row, col, swapped);
}

void NCHC_INITIALIZE(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                     std::span<const std::int32_t> col, std::span<std::int32_t> perm) {
  if (n < 1) return;
  double x = 0.0;
  RAND_DP_SCALAR(x);
  // With n = 10 a draw of 0.37 gives round(4.2) = 4. A draw of 1.0 would give round(10.5) = 11,
  // which the clamp brings back to 10.
  const auto root = std::clamp(static_cast<std::int32_t>(std::round(x * n + 0.5)), 1, n);
  graph_search gs = prepare_search(undirected_graph(n, m, row, col));
  search_levels(gs, root);
  const level_search& s = gs.s;
  // Set when the graph has more than one piece. The search opens the further pieces itself, so
  // each vertex has a level of at least 1 and the lookups below stay in range.
  if (s.continued)
    say(" ###### WARNING!!! BFS search in bandwidth minimization routine failed to assign a level to at least 1 vertex "
        "in graph representing matrix structure!");
  // Level by level, and by vertex number within a level.
  std::vector<std::int32_t> next(s.level_end.begin(), s.level_end.end() - 1);
  // next[L-1] starts as the number of vertices before level L. With level ends 0 1 4 6, the second
  // level receives labels 2, 3 and 4.
  for (std::int32_t v = 1; v <= n; ++v) perm[uz(v - 1)] = ++next[uz(s.level[uz(v - 1)] - 1)];
}

void NCHC_NC(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
             std::span<std::int32_t> perm) {
  const std::int32_t b = NCHC_B_F(n, m, row, col, perm);
  say(" *** Starting NCHC_NC **** bandwidth = " + diagonals(b));
  // Each vertex starts with its own label as the first term of its centroid, so one without long
  // pairs keeps its label as centroid and no count is zero.
  std::vector<double> sum(uz(n)), count(uz(n), 1.0);
  for (std::int32_t v = 0; v < n; ++v) sum[uz(v)] = perm[uz(v)];
  for (std::int32_t k = 0; k < m; ++k) {
    const std::int32_t a = row[uz(k)] - 1, c = col[uz(k)] - 1;
    // Only pairs close to the full bandwidth pull: with b = 20, lengths 19 and 20 take part.
    // Labels 1 and 21 joined by such a pair both get centroid 11 if no other long pair touches
    // them.
    if (static_cast<double>(std::abs(perm[uz(a)] - perm[uz(c)])) < 0.95 * b) continue;
    sum[uz(a)] += perm[uz(c)];
    sum[uz(c)] += perm[uz(a)];
    count[uz(a)] += 1.0;
    count[uz(c)] += 1.0;
  }
  // Labels by ascending centroid; among equal centroids the higher vertex number first.
  std::vector<std::int32_t> order(uz(n));
  for (std::int32_t v = 0; v < n; ++v) order[uz(v)] = v;
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t c) {
    const double ca = sum[uz(a)] / count[uz(a)], cc = sum[uz(c)] / count[uz(c)];
    return ca < cc || (ca == cc && a > c);
  });
  // perm is overwritten only here, because all centroids must come from the old labels.
  for (std::int32_t l = 0; l < n; ++l) perm[uz(order[uz(l)])] = l + 1;
}

void NCHC_HC(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
             std::span<std::int32_t> perm) {
  if (n < 1) return;
  // The graph lists a pair as often as the pair list does, self-pairs included, so what exchange
  // takes from the counts matches what is put in below.
  const pair_graph g = undirected_graph(n, m, row, col, true);
  climb c{g, perm, std::vector<std::int32_t>(uz(n)), std::vector<std::int64_t>(uz(n), 0)};
  for (std::int32_t v = 1; v <= n; ++v) c.vertex_at[uz(perm[uz(v - 1)] - 1)] = v;
  for (std::int32_t k = 0; k < m; ++k) {
    const std::int32_t d = std::abs(perm[uz(row[uz(k)] - 1)] - perm[uz(col[uz(k)] - 1)]);
    ++c.count[uz(d)];
    c.b = std::max(c.b, d);
  }
  // Without pairs every vertex is critical and none has a neighbour to move towards.
  const auto critical = [&](std::int32_t v) { return m < 1 || c.length_at(v) >= c.b; };

  // One pass over the vertices: the first exchange that lowers the number of critical
  // vertices among the two is kept, and ends the pass.
  const auto pass = [&] {
    for (std::int32_t v = 1; v <= n; ++v) {
      say(" *** About to enter NCHC_C, i_v = " + fmt_i(v));
      if (!critical(v) || g.degree(v) == 0) continue;
      std::int32_t lo = n + 1, hi = 0;
      for (std::int64_t p = g.start[uz(v - 1)]; p < g.start[uz(v)]; ++p) {
        lo = std::min(lo, perm[uz(g.nbr[uz(p)] - 1)]);
        hi = std::max(hi, perm[uz(g.nbr[uz(p)] - 1)]);
      }
      // The target is the middle of the neighbours' labels. With neighbours at 2 and 7 and v at 9,
      // mid is 4 and reach is 5, so labels 4, then 3 and 5, 2 and 6, 1 and 7, and finally 8 are
      // tried.
      const auto mid = static_cast<std::int32_t>(std::floor((lo + hi) * 0.5));
      const std::int32_t reach = std::abs(perm[uz(v - 1)] - mid);
      // Stopping short of reach keeps v's own label out of the candidates, so u is never v.
      for (std::int32_t d = 0; d < reach; ++d) {
        std::int32_t cand[2] = {0, 0};
        std::int32_t nc = 0;
        for (const std::int32_t l : {mid - d, mid + d}) {
          if (l < 1 || l > n || (d == 0 && nc == 1)) continue;
          cand[nc++] = c.vertex_at[uz(l - 1)];
        }
        if (nc == 2 && cand[1] < cand[0]) std::swap(cand[0], cand[1]);
        for (std::int32_t i = 0; i < nc; ++i) {
          const std::int32_t u = cand[i];
          const int before = critical(u) ? 1 : 0;
          c.exchange(u, v);
          const int after = (critical(v) ? 1 : 0) + (critical(u) ? 1 : 0);
          // v was critical before, so the two vertices had before + 1 critical ones; after <=
          // before therefore means at least one fewer. Both are judged against the bandwidth that
          // exchange has just updated.
          if (after <= before) return true;
          c.exchange(u, v);
        }
      }
    }
    return false;
  };

  say(" *** In NCHC_HC **** bandwidth = " + diagonals(c.b));
  // The test in pass looks at two vertices only and does not by itself ensure an end, so the
  // passes are capped. The product is formed in 64 bits because 10 * n can exceed 32.
  const std::int64_t most = 10 * static_cast<std::int64_t>(n);
  for (std::int64_t passes = 1;; ++passes) {
    const bool moved = pass();
    say(" *** In NCHC_HC **** bandwidth = " + diagonals(c.b));
    if (!moved || passes >= most) return;
  }
}

void NCHC_MAIN(std::int32_t n, const csr_matrix& A, std::int32_t starts, std::int32_t passes) {
  if (n < 1) return;
  const std::int32_t nnz = A.row[uz(n)] - 1;
  std::vector<std::int32_t> rows(uz(nnz)), cols(A.col.begin(), A.col.begin() + nnz), perm(uz(n));
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t k = A.row[uz(i - 1)]; k < A.row[uz(i)]; ++k) rows[uz(k - 1)] = i;
  for (std::int32_t v = 1; v <= n; ++v) perm[uz(v - 1)] = v;
  say(" *** About to start NCHC **** bandwidth = " + diagonals(NCHC_B_F(n, nnz, rows, cols, perm)));
  // Each start overwrites perm from a new random root, so nothing carries over from the start
  // before.
  for (std::int32_t s = 0; s < starts; ++s) {
    NCHC_INITIALIZE(n, nnz, rows, cols, perm);
    // The step of 2 gives three climbs for passes = 5 (i = 1, 3, 5), each going on from the
    // labelling the previous one left.
    for (std::int32_t i = 1; i <= passes; i += 2) {
      say(" *** NCHC **** NC/HC loop " + fmt_i(i) + ", entering NCHC_HC...");
      NCHC_HC(n, nnz, rows, cols, perm);
    }
  }
}

}  // namespace trelk

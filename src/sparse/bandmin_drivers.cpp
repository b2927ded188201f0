#include "sparse/bandmin_drivers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "sparse/bandmin.hpp"
#include "sparse/bandmin_graph.hpp"

namespace trelk {

namespace {

// One pair (i, j) per stored entry of rows 1..n, in storage order, one-based whatever the
// matrix holds (offset 1 for zero-based starts and columns).
void pattern_pairs(std::int32_t n, const csr_matrix& A, std::int32_t offset, std::vector<std::int32_t>& rows,
                   std::vector<std::int32_t>& cols) {
  const std::int32_t nnz = A.row[uz(n)] + offset - 1;
  rows.resize(uz(nnz));
  cols.resize(uz(nnz));
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t k = A.row[uz(i - 1)] + offset; k < A.row[uz(i)] + offset; ++k) {
      rows[uz(k - 1)] = i;
      cols[uz(k - 1)] = A.col[uz(k - 1)] + offset;
    }
}

void identity(std::span<std::int32_t> perm, std::int32_t n) {
  for (std::int32_t v = 1; v <= n; ++v) perm[uz(v - 1)] = v;
}

}  // namespace

void BANDWIDTH_MINIMIZATION_DRIVER(std::int32_t opt, std::int32_t n, const csr_matrix& A,
                                   std::span<std::int32_t> perm) {
  if (n < 1) return;
  std::vector<std::int32_t> rows, cols;
  pattern_pairs(n, A, A.row[0] != 1 ? 1 : 0, rows, cols);
  const auto nnz = static_cast<std::int32_t>(rows.size());
  // The figure reads every result old-to-new; the queue-type methods deliver new-to-old.
  bool new_to_old = true;
  switch (opt) {
    case 1: RCM(n, nnz, rows, cols, perm); break;
    case 2: GPS(n, nnz, rows, cols, perm); break;
    case 3: GENERALIZED_GPS(n, nnz, rows, cols, perm); break;
    case 4: {
      std::vector<std::int32_t> r = rows, c = cols;  // the method orders the ends of its pairs
      SPECTRAL_SEQUENCING(n, nnz, r, c, perm);
      new_to_old = false;
      break;
    }
    default:
      say("  ERROR! Bandwidth minimisation driver - unknown method \"opt\" = " + fmt_i(opt));
      identity(perm, n);
      new_to_old = false;
  }
  const std::vector<std::int32_t> p = new_to_old ? inverse_permutation(perm.first(uz(n)))
                                                 : std::vector<std::int32_t>(perm.begin(), perm.begin() + n);
  say(" bandwidth = " + fmt_i(pair_bandwidth(p, nnz, rows, cols)));
}

void BANDMIN_MAIN(std::int32_t opt, std::int32_t n, const csr_matrix& A, csr_matrix& B, std::int32_t& bw) {
  const std::int32_t nnz = n >= 1 ? A.row[uz(n)] - 1 : 0;
  std::vector<std::int32_t> rows, cols;
  if (n >= 1) pattern_pairs(n, A, 0, rows, cols);
  bool upper = true;
  for (std::int32_t k = 0; k < nnz; ++k) upper = upper && cols[uz(k)] >= rows[uz(k)];
  // The pairs of the graph: an upper-triangular matrix stands for its mirror as well.
  std::vector<std::int32_t> pr, pc;
  for (std::int32_t k = 0; k < nnz; ++k) {
    pr.push_back(rows[uz(k)]);
    pc.push_back(cols[uz(k)]);
    if (upper && rows[uz(k)] != cols[uz(k)]) {
      pr.push_back(cols[uz(k)]);
      pc.push_back(rows[uz(k)]);
    }
  }
  const auto h = static_cast<std::int32_t>(pr.size());
  std::int32_t spread = 0;
  for (std::int32_t k = 0; k < h; ++k) spread = std::max(spread, std::abs(pc[uz(k)] - pr[uz(k)]));
  say(" *** About to start bandwidth minimization **** bandwidth = " + fmt_i(spread));

  std::vector<std::int32_t> perm(uz(std::max(n, 0)));
  switch (opt) {
    case 1: BANDMIN_RCM(n, h, pr, pc, perm); break;
    case 2: BANDMIN_SJ(n, h, pr, pc, perm); break;
    case 3: BANDMIN_GPS(n, h, pr, pc, perm); break;
    default:
      say("  ERROR! Bandwidth minimisation main routine - unknown method \"opt\" = " + fmt_i(opt));
      B = csr_matrix{};
      bw = -1;
      return;
  }

  // The renumbered position of every stored entry, on or above the diagonal, sorted. A
  // matrix held in both triangles brings (i, j) and (j, i) to one position; B holds each
  // position once, so a solver reading B never counts an entry twice.
  struct position {
    std::int32_t r, c;
    bool operator<(const position& o) const { return r < o.r || (r == o.r && c < o.c); }
    bool operator==(const position& o) const = default;
  };
  std::vector<position> pos(uz(nnz));
  for (std::int32_t k = 0; k < nnz; ++k) {
    const std::int32_t a = perm[uz(rows[uz(k)] - 1)], b = perm[uz(cols[uz(k)] - 1)];
    pos[uz(k)] = {std::min(a, b), std::max(a, b)};
  }
  std::sort(pos.begin(), pos.end());
  if (upper) {
    // In upper-triangular storage two entries at one position were stored twice in A.
    say(" *** About to check new numbered list for accidental duplicate entries...");
    for (std::int32_t k = 1; k < nnz; ++k)
      if (pos[uz(k - 1)] == pos[uz(k)])
        say("     Eeek! A duplicate entry has been found at index positions " + fmt_i(k) + " and " + fmt_i(k + 1) +
            " in renumbered adjacency list!");
  }
  pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
  bw = 0;
  for (const position& q : pos) bw = std::max(bw, q.c - q.r);
  say(" *** Number of superdiagonals in bandwidth-minimized matrix = " + fmt_i(bw));

  B = csr_matrix{};
  B.row.assign(uz(n) + 1, 1);
  B.col.resize(pos.size());
  B.val.assign(pos.size(), -999999.0);
  for (std::size_t k = 0; k < pos.size(); ++k) {
    B.col[k] = pos[k].c;
    ++B.row[uz(pos[k].r)];
  }
  for (std::size_t i = 1; i <= uz(n); ++i) B.row[i] += B.row[i - 1] - 1;
  double norm_a = 0.0, norm_b = 0.0;
  for (std::int32_t k = 0; k < nnz; ++k) {
    const std::int32_t a = perm[uz(rows[uz(k)] - 1)], b = perm[uz(cols[uz(k)] - 1)];
    const std::int32_t lo = std::min(a, b), hi = std::max(a, b);
    const auto first = B.col.begin() + B.row[uz(lo - 1)] - 1, last = B.col.begin() + B.row[uz(lo)] - 1;
    const auto at = std::lower_bound(first, last, hi);
    if (at == last || *at != hi) {
      say(" ##### Error detected in permuted matrix - no matching location found for value originally at (" +
          fmt_i(rows[uz(k)]) + "," + fmt_i(cols[uz(k)]) + ").");
      continue;
    }
    B.val[uz(at - B.col.begin())] = A.val[uz(k)];
    norm_a += A.val[uz(k)] * A.val[uz(k)];
  }
  for (const double v : B.val) norm_b += v * v;
  say(" ##### Norms of original and permuted matrix values: " + fmt_f(norm_a, 0, 5) + " " + fmt_f(norm_b, 0, 5));
}

std::int32_t GET_BANDWIDTH_CSR(const csr_matrix& A) {
  const auto n = static_cast<std::int32_t>(A.row.size()) - 1;
  if (n < 1) return -1;
  std::int32_t L = 0, U = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t first = A.row[uz(i - 1)], last = A.row[uz(i)] - 1;
    if (last < first) continue;
    L = std::max(L, i - A.col[uz(first - 1)] + 1);
    U = std::max(U, A.col[uz(last - 1)] - i + 1);
  }
  // Rows that start at their diagonal and a band above it: the upper triangle of a symmetric
  // matrix, whose lower half mirrors the upper.
  if (L == 1 && U >= 2) return 2 * U - 1;
  return L + U - 1;
}

void BAND_REDUCE(csr_matrix& A) {
  const auto n = static_cast<std::int32_t>(A.row.size()) - 1;
  if (n < 1) return;
  if (A.row[0] != 1) {
    for (std::int32_t& r : A.row) ++r;
    for (std::int32_t k = 0; k < A.row[uz(n)] - 1; ++k) ++A.col[uz(k)];
  }
  const std::int32_t nnz = A.row[uz(n)] - 1;
  double largest = -HUGE_VAL, smallest = HUGE_VAL;
  for (std::int32_t k = 0; k < nnz; ++k) {
    largest = std::max(largest, std::log(std::fabs(A.val[uz(k)])));
    smallest = std::min(smallest, std::log(std::fabs(A.val[uz(k)]) + 1e-11));
  }
  // The store of the sequence; a picture takes its room when it is first drawn.
  const std::int32_t side = std::min(n, 500);
  const double per = static_cast<double>(n) / side;
  std::vector<std::vector<std::int32_t>> store(128);
  std::vector<double> sum(uz(side) * uz(side), 0.0);
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t k = A.row[uz(i - 1)]; k < A.row[uz(i)]; ++k) {
      const auto pi = std::min(side - 1, static_cast<std::int32_t>((i - 1) / per));
      const auto pj = std::min(side - 1, static_cast<std::int32_t>((A.col[uz(k - 1)] - 1) / per));
      sum[uz(pi) + uz(side) * uz(pj)] += std::fabs(A.val[uz(k - 1)]) / (per * per);
    }
  // One pass draws the first picture; nothing changes A between passes, so the sequence
  // ends there.
  std::vector<std::int32_t>& picture = store[0];
  picture.assign(sum.size(), 255);
  const double span = largest - smallest;
  for (std::size_t p = 0; p < sum.size(); ++p) {
    if (!(sum[p] > 0.0)) continue;
    const double steps = 200.0 * (std::log(sum[p] + 1e-11) - smallest) / span;
    picture[p] = 200 - (std::isfinite(steps) ? static_cast<std::int32_t>(std::clamp(steps, -1e6, 1e6)) : 0);
  }
}

}  // namespace trelk

// Spectral sequencing: the vertices ordered by their components in the Fiedler vector of
// the graph Laplacian, from a dense symmetric eigen-decomposition, with the pictures of the
// adjacency before and after.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "sparse/bandmin.hpp"
#include "sparse/tiff.hpp"

namespace trelk {

void SORT_INDEX(std::span<const double> key, std::span<std::int32_t> index, std::int32_t n) {
  if (n <= 0) return;
  for (std::int32_t k = 0; k < n; ++k) index[uz(k)] = k + 1;
  // Position i takes the smallest remaining key; equal keys are never exchanged with each
  // other, but one may be carried past its equal by an exchange with a smaller key.
  for (std::int32_t i = 0; i < n - 1; ++i)
    for (std::int32_t j = i + 1; j < n; ++j)
      if (key[uz(index[uz(i)] - 1)] > key[uz(index[uz(j)] - 1)]) std::swap(index[uz(i)], index[uz(j)]);
}

void SPECTRAL_SEQUENCING(std::int32_t n, std::int32_t m, std::span<std::int32_t> row, std::span<std::int32_t> col,
                         std::span<std::int32_t> perm) {
  const auto order_pair_ends = [&] {
    for (std::int32_t k = 0; k < m; ++k)
      if (perm[uz(col[uz(k)] - 1)] < perm[uz(row[uz(k)] - 1)]) std::swap(row[uz(k)], col[uz(k)]);
  };
  if (n > SPECTRAL_MAX_ITEMS) {
    // The Laplacian alone would hold n^2 doubles and its decomposition cost n^3.
    say(" ##### SPECTRAL_SEQUENCING: " + fmt_i(n) + " items are more than the " + fmt_i(SPECTRAL_MAX_ITEMS) +
        " that the dense eigen-decomposition takes; the numbering is kept and no pictures are written.");
    for (std::int32_t v = 1; v <= n; ++v) perm[uz(v - 1)] = v;
    order_pair_ends();
    return;
  }

  // The symmetric pair list: the pairs themselves when every pair has its mirror (repeats
  // kept), otherwise the pairs with their mirrors, sorted, each once.
  std::vector<std::int32_t> sr, sc;
  if (IS_ADJACENCY_SYMMETRIC(m, row, col)) {
    sr.assign(row.begin(), row.begin() + m);
    sc.assign(col.begin(), col.begin() + m);
  } else {
    std::vector<std::uint64_t> keys;
    keys.reserve(2 * uz(m));
    const auto key = [](std::int32_t a, std::int32_t b) {
      return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint32_t>(b);
    };
    for (std::int32_t k = 0; k < m; ++k) {
      keys.push_back(key(row[uz(k)], col[uz(k)]));
      keys.push_back(key(col[uz(k)], row[uz(k)]));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::uint64_t k : keys) {
      sr.push_back(static_cast<std::int32_t>(k >> 32));
      sc.push_back(static_cast<std::int32_t>(k & 0xFFFFFFFFu));
    }
  }
  const auto u = static_cast<std::int32_t>(sr.size());

  // L = D - A, column-major; the diagonal last, so a self-pair counts in the degree only.
  const std::size_t N = uz(n);
  std::vector<double> L(N * N, 0.0);
  std::vector<std::int32_t> deg(N, 0);
  for (std::size_t k = 0; k < sr.size(); ++k) {
    ++deg[uz(sr[k] - 1)];
    L[uz(sr[k] - 1) + N * uz(sc[k] - 1)] = -1.0;
  }
  for (std::size_t v = 0; v < N; ++v) L[v + N * v] = deg[v];

  if (n >= 2) {
    // Eigenvalues ascending, the eigenvector of the k-th in column k of L.
    std::vector<double> w(N), work(18 * N);
    const int lwork = 18 * n;
    int info = 0;
    dsyev_("V", "U", &n, L.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    if (info != 0) {
      say(" Error computing eigenvalues and eigenvectors");
      KILL_TRELK(TRELK_EXIT_FATAL);
    }
    std::vector<std::int32_t> index(N);
    SORT_INDEX(std::span<const double>(L).subspan(N, N), index, n);
    for (std::int32_t k = 1; k <= n; ++k) perm[uz(index[uz(k - 1)] - 1)] = k;
  } else {
    perm[0] = 1;
  }

  ADJ_TO_TIFF("mesh_vtx_adjacency_orig_sym.tiff", n, u, sr, sc);
  std::vector<std::int32_t> pr(uz(u)), pc(uz(u));
  for (std::size_t k = 0; k < uz(u); ++k) {
    pr[k] = perm[uz(sr[k] - 1)];
    pc[k] = perm[uz(sc[k] - 1)];
  }
  ADJ_TO_TIFF("mesh_vtx_adjacency_spectral_sequencing_symm.tiff", n, u, pr, pc);
  order_pair_ends();
  pr.resize(uz(m));
  pc.resize(uz(m));
  for (std::size_t k = 0; k < uz(m); ++k) {
    pr[k] = perm[uz(row[k] - 1)];
    pc[k] = perm[uz(col[k] - 1)];
  }
  ADJ_TO_TIFF("mesh_vtx_adjacency_spectral_sequencing_upper.tiff", n, m, pr, pc);
}

}  // namespace trelk

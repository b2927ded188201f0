// Node-centroid hill climbing: a random breadth-first labelling of a graph improved by
// exchanges of labels that reduce the number of critical vertices (those on a pair of
// greatest length), reported as the number of diagonals 2b + 1 of the band.
#pragma once
#include <cstdint>
#include <span>

#include "sparse/mat_ops.hpp"

namespace trelk {

// Pairs are undirected, labellings old-to-new (perm(v) is the label of vertex v).
// Lengths without pairs are the smallest 32-bit integer.
constexpr std::int32_t NCHC_NO_LENGTH = -2147483647 - 1;

// Runs `starts` random starts on the pattern of A (one-based), each followed by one hill
// climb for every odd number up to `passes`; reports only.
void NCHC_MAIN(std::int32_t n, const csr_matrix& A, std::int32_t starts, std::int32_t passes);
// Breadth-first levels from a root drawn from the program's uniform stream, the vertices
// numbered level by level and by vertex number within a level.
void NCHC_INITIALIZE(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                     std::span<const std::int32_t> col, std::span<std::int32_t> perm);
// Relabels by the centroids of the labels over each vertex and its pairs of near-greatest
// length (at least 0.95 b).
void NCHC_NC(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
             std::span<std::int32_t> perm);
// First-improvement hill climbing with a restart after every accepted exchange; at most
// 10 n passes, since an exchange may raise the bandwidth.
void NCHC_HC(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
             std::span<std::int32_t> perm);
// The greatest length at vertex v, the bandwidth, and the criticality of v (with the
// labels of u and v exchanged, for POST_SWAP); criticality is true without pairs.
std::int32_t NCHC_DIAM_F(std::int32_t v, std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                         std::span<const std::int32_t> col, std::span<const std::int32_t> perm);
std::int32_t NCHC_B_F(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                      std::span<const std::int32_t> col, std::span<const std::int32_t> perm);
bool NCHC_C(std::int32_t v, std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
            std::span<const std::int32_t> col, std::span<const std::int32_t> perm);
bool NCHC_C_POST_SWAP(std::int32_t u, std::int32_t v, std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                      std::span<const std::int32_t> col, std::span<const std::int32_t> perm);

}  // namespace trelk

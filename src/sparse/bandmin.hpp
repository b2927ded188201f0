// Bandwidth-reducing renumbering of graphs given as pair lists: reverse Cuthill-McKee,
// Gibbs-Poole-Stockmeyer, the SJ ordering and spectral sequencing, with the pair-list
// bandwidth and symmetry tests they share.
#pragma once
#include <cstdint>
#include <span>

namespace trelk {

// A graph is n vertices numbered 1..n and m pairs (row(k), col(k)), k = 1..m. The pair
// order decides every tie: neighbours are always met in pair-list order. A permutation is
// old-to-new (perm(v) is the new number of vertex v) or new-to-old (perm(k) is the vertex
// that receives number k), as each routine says. Every routine returns a permutation of
// 1..n, also on a graph in several pieces: when a breadth-first level comes out empty
// before every vertex is reached, the search goes on from the unreached vertex of smallest
// degree (lowest number first), which opens a new level.

// Largest |p(row(k)) - p(col(k))| of an old-to-new p over the pairs; 0 without pairs.
std::int32_t pair_bandwidth(std::span<const std::int32_t> p, std::int32_t m, std::span<const std::int32_t> row,
                            std::span<const std::int32_t> col);

// Reverse Cuthill-McKee by levels, pairs undirected, old-to-new. The root is the vertex of
// smallest degree; each level is numbered by ascending degree, ties in discovery order;
// the numbering is then reversed. _ALT reports the root and the bandwidth;
// FIND_BEST_RCM_ORDERING tries every root, reports each, keeps the first of smallest
// bandwidth and writes the survey "rcm_data.dat".
void BANDMIN_RCM(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                 std::span<std::int32_t> perm);
void BANDMIN_RCM_ALT(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                     std::span<const std::int32_t> col, std::span<std::int32_t> perm);
void BANDMIN_FIND_BEST_RCM_ORDERING(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                                    std::span<const std::int32_t> col, std::span<std::int32_t> perm);
// Reverse Cuthill-McKee by a queue, pairs directed row -> col, new-to-old, with a trace of
// the degrees and levels.
void RCM(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
         std::span<std::int32_t> perm);
// The SJ ordering: the levels of BANDMIN_RCM numbered in discovery order, reversed, with a
// report of the degrees and the result; old-to-new.
void BANDMIN_SJ(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                std::span<std::int32_t> perm);

// Gibbs-Poole-Stockmeyer, pairs undirected, old-to-new: the end-point search for a
// pseudo-peripheral vertex, then its levels in discovery order, reversed.
void BANDMIN_GPS(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
                 std::span<std::int32_t> perm);
// One search from a vertex of smallest degree, pairs directed row -> col, the vertices by
// level and within a level by number, reversed; new-to-old. GENERALIZED_GPS gives the
// same permutation.
void GPS(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col,
         std::span<std::int32_t> perm);
void GENERALIZED_GPS(std::int32_t n, std::int32_t m, std::span<const std::int32_t> row,
                     std::span<const std::int32_t> col, std::span<std::int32_t> perm);

// The vertices in the order of their components in the Fiedler vector (the eigenvector of
// the second-smallest eigenvalue of the graph Laplacian), old-to-new, with three pictures of
// the adjacency. On return perm(row(k)) <= perm(col(k)) for every pair: the two ends are
// exchanged where needed. Above SPECTRAL_MAX_ITEMS vertices the dense eigen-decomposition
// is not attempted: a warning, the numbering kept, no pictures.
constexpr std::int32_t SPECTRAL_MAX_ITEMS = 5000;
void SPECTRAL_SEQUENCING(std::int32_t n, std::int32_t m, std::span<std::int32_t> row, std::span<std::int32_t> col,
                         std::span<std::int32_t> perm);
// index(1..n): the positions of key ordered by ascending key, by the exchange sort whose
// steps decide the order of equal keys ((2, 2, 1) gives (3, 2, 1)).
void SORT_INDEX(std::span<const double> key, std::span<std::int32_t> index, std::int32_t n);

// Whether every pair has its reverse in the list (a self-pair is its own); true without pairs.
bool IS_ADJACENCY_SYMMETRIC(std::int32_t m, std::span<const std::int32_t> row, std::span<const std::int32_t> col);

}  // namespace trelk

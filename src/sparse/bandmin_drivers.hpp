// Renumbering of sparse matrices: the two drivers that turn a matrix pattern into a pair
// list and renumber it by a method code, the total bandwidth of a stored pattern, and the
// start of a picture sequence of a matrix.
#pragma once
#include <cstdint>
#include <span>

#include "sparse/mat_ops.hpp"

namespace trelk {

// Renumbers the pattern of A (one- or zero-based, unchanged on return) by RCM (1), GPS (2),
// GENERALIZED_GPS (3) or SPECTRAL_SEQUENCING (4); perm as the method delivers it, the
// identity after an unknown code. Prints the bandwidth of the renumbered pattern.
void BANDWIDTH_MINIMIZATION_DRIVER(std::int32_t opt, std::int32_t n, const csr_matrix& A, std::span<std::int32_t> perm);

// Renumbers A (one-based) by BANDMIN_RCM (1), BANDMIN_SJ (2) or BANDMIN_GPS (3) and builds
// the renumbered matrix B in upper-triangular storage, every position once, with bw its
// number of superdiagonals. An unknown code builds nothing and gives bw = -1.
void BANDMIN_MAIN(std::int32_t opt, std::int32_t n, const csr_matrix& A, csr_matrix& B, std::int32_t& bw);

// The total bandwidth of the stored pattern (lower + upper half-bandwidth + 1; 2U - 1 for the
// upper-triangular storage of a symmetric matrix); rows without entries do not count.
// -1 for a matrix without rows.
std::int32_t GET_BANDWIDTH_CSR(const csr_matrix& A);

// Brings A to one-based indices and draws it once into the first of a store of 128 grey
// pictures of its log magnitudes; writes nothing.
void BAND_REDUCE(csr_matrix& A);

}  // namespace trelk

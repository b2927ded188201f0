// What the truncated-SVD back-ends share: the fall-back to the full decomposition when an
// iterative back-end cannot deliver its k triplets, and the free-format forms of their lines.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trelk::svd_internal {

// Prints "     WARNING: <backend> <reason>; ..." and fills sigma, U and VT from STDSVD on X, which
// the back-ends that fall back have only read.
void fall_back_to_full_svd(std::string_view backend, std::string_view reason, std::int32_t m, std::int32_t n,
                           std::int32_t k, std::span<double> X, std::span<double> sigma, std::span<double> U,
                           std::span<double> VT);

// The line that ends the run after DGESVDX returns status info for n columns.
std::string xsvd_failure_line(int info, std::int32_t n);

// The reason the dispatch refuses X (m x n, rank k): shapes outside 1 <= k <= n <= m or a
// non-finite entry (the first, by column); empty when X may be decomposed.
std::string snapshot_matrix_fault(std::int32_t m, std::int32_t n, std::int32_t k, std::span<const double> X);

// A real in a free-format record: seventeen significant digits, so that it reads back exactly.
std::string free_real(double x);

}  // namespace trelk::svd_internal

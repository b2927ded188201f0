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

// A real in a free-format record: seventeen significant digits, so that it reads back exactly.
std::string free_real(double x);

}  // namespace trelk::svd_internal

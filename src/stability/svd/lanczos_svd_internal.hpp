// The stage work the two Lanczos SVD drivers share: the Ritz values of the bidiagonal B_j
// with their error bounds, and the warning of an invariant subspace.
#pragma once
#include <cstdint>
#include <span>

namespace trelk::lanczos_svd_internal {

// The singular values of B_j (alpha(1..j), beta(1..j)) in d, decreasing, and their bounds
// rnorm |p_i(j+1)| in bound(1..j), through the QR reduction to square form (e holds the
// off-diagonal, both destroyed). anorm takes the largest value (kept as the running maximum
// while j <= 5). work: 4 j for the bidiagonal SVD.
void ritz_values_and_bounds(std::int32_t m, std::int32_t n, std::int32_t j, std::span<const double> alpha,
                            std::span<const double> beta, double rnorm, std::span<double> d, std::span<double> e,
                            std::span<double> bound, std::span<double> work, double& anorm);

void say_invariant_subspace(std::int32_t dim);

}  // namespace trelk::lanczos_svd_internal

// The truncated-SVD back-ends of the modal decompositions: the k leading singular triplets of
// the snapshot matrix X (m x n, column-major, leading dimension m, 1 <= k <= n <= m) in sigma
// (largest first), U (m x k) and VT (k x n, leading dimension k), every value, column and row
// written, with orthonormal columns of U and rows of VT. X is input only and undefined on
// return (XSVD, STDSVD and RSVD work in it). The iterative back-ends that only read X (ASVD,
// BSVD, PSVD) take the full decomposition of X, with a warning, when they cannot deliver k
// converged triplets.
#pragma once
#include <cstdint>
#include <span>

namespace trelk {

// Shapes outside 1 <= k <= n <= m and a NaN or infinity in X end the run with an error line
// before any back-end runs. Then the back-end by method number: 1 RSVD (oversampling p, power
// iterations q), 2 ASVD, 3 BSVD, 4 PSVD, 5 XSVD, 6 STDSVD; any other number STDSVD when
// 3k >= n (with the debugging switch as its verbose switch), XSVD otherwise. Values that are
// not finite, negative or increasing send an iterative back-end to the full decomposition
// with a warning, and end the run after a LAPACK one. Then every pair whose U(1, i) is
// negative is negated in U and VT, so each left vector starts non-negative.
void TRUNCATED_SVD(std::int32_t method, std::int32_t p, std::int32_t q, bool debug, std::int32_t m, std::int32_t n,
                   std::int32_t k, std::span<double> X, std::span<double> sigma, std::span<double> U,
                   std::span<double> VT);

// The k leading triplets by LAPACK's selective driver DGESVDX applied to the triangular factor
// of X = Q R. A result that is not the k leading triplets of R (a failure, fewer triplets,
// values out of order, residuals above the rounding level: DGESVDX gives such results on
// rank-deficient snapshots) is replaced, with a warning, by the full decomposition of R
// (DGESDD). An illegal argument ends the run.
void XSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT);
// The thin decomposition by DGESDD, of which the leading k triplets are kept; a failure ends
// the run. verbose prints the workspace size.
void STDSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
            std::span<double> U, std::span<double> VT, bool verbose = false);
// The randomised range finder: a Gaussian sketch of k + p columns, q power iterations with the
// block orthonormalised after each product, the exact SVD of the projection; a LAPACK failure
// ends the run.
void RSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::int32_t p, std::int32_t q, std::span<double> X,
          std::span<double> sigma, std::span<double> U, std::span<double> VT);
// The implicitly restarted Lanczos method on the Gram matrix X^T X (DSAUPD, DSEUPD).
void ASVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT);
// The Krylov method of Barkley et al. (2008) on the Gram matrix X^T X.
void BSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT);
// The Lanczos bidiagonalisation SVD DLANSVD applied to X.
void PSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT);

}  // namespace trelk

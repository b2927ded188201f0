// What the truncated-SVD back-ends share: the fall-back to the full decomposition when an
// iterative back-end cannot deliver its k triplets, the free-format forms of their lines, and
// the stages of the randomised range finder that the in-core and the out-of-core versions
// both run (the subspace iterations, the orthonormal basis, the SVD of the projection).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trelk::svd_internal {

// A test seam: the LAPACK routine of the randomised SVD named here ("dgeqrf()", "dorgqr()",
// "dgesdd()") is taken to return info instead of 0.
struct rsvd_fault_seam_t {
  std::string routine;
  int info = 0;
};
extern rsvd_fault_seam_t rsvd_fault_seam;

// The columns of a (rows x cols, leading dimension rows, cols <= rows) replaced by the Q of
// their QR factorisation, A = Q R, by DGEQRF and DORGQR. A nonzero status prints the rSVD
// error line and ends the run; debug prints the DGEQRF workspace size.
void orthonormalise(int rows, int cols, double* a, bool debug);

// The small SVD of the projection B = Q^T X (l x n, leading dimension l, l <= n; destroyed) by
// DGESDD: values (l, descending), right (l x n, leading dimension l, the rows of V^T) and
// U = Q U_B(:, 1:k) (m x k) from the orthonormal Q (m x l). Failure and debug as above.
void projection_svd(std::int32_t m, std::int32_t n, std::int32_t k, std::int32_t l, const double* Q, double* B,
                    double* values, double* right, double* U, bool debug);

// q subspace iterations on the sketch Y (m x l) with Z (n x l): Y orthonormalised, then
// times_xt(i) leaves Z = X^T Y; Z orthonormalised, then times_x(i) leaves Y = X Z (i from 1).
// Each product is orthonormalised, or the leading directions swamp the rest after a few
// products and the trailing triplets are lost to rounding; the subspace is that of
// (X X^T)^q X Omega in exact arithmetic.
template <class TimesXT, class TimesX>
void subspace_iterations(int m, int n, int l, int q, double* Y, double* Z, TimesXT times_xt, TimesX times_x) {
  for (int i = 1; i <= q; ++i) {
    orthonormalise(m, l, Y, false);
    times_xt(i);
    orthonormalise(n, l, Z, false);
    times_x(i);
  }
}

// Prints "     WARNING: <backend> <reason>; ..." and fills sigma, U and VT from STDSVD on X, which
// the back-ends that fall back have only read.
void fall_back_to_full_svd(std::string_view backend, std::string_view reason, std::int32_t m, std::int32_t n,
                           std::int32_t k, std::span<double> X, std::span<double> sigma, std::span<double> U,
                           std::span<double> VT);

// The line that ends the run after DGESVDX refuses an argument (status info < 0).
std::string xsvd_failure_line(int info);
// Why a result of DGESVDX with status info > 0 for n columns is replaced by the full
// decomposition: the words after "DGESVDX " in the warning.
std::string xsvd_status_reason(int info, std::int32_t n);

// What is wrong with the k values sigma of a truncated SVD: the first that is not finite, is
// negative or is above the one before; empty when they are non-negative and not increasing.
std::string singular_value_fault(std::int32_t k, std::span<const double> sigma);

// The reason the dispatch refuses X (m x n, rank k): shapes outside 1 <= k <= n <= m or a
// non-finite entry (the first, by column); empty when X may be decomposed.
std::string snapshot_matrix_fault(std::int32_t m, std::int32_t n, std::int32_t k, std::span<const double> X);

// A real in a free-format record: seventeen significant digits, so that it reads back exactly.
std::string free_real(double x);

}  // namespace trelk::svd_internal

// The implicitly restarted Arnoldi method for complex nonsymmetric operators, the twin of the
// real chain in arpack.hpp: the same reverse communication with complex vectors, and the same
// saved record arpack_saved_state. Because the record is shared, starting a complex solve
// (ido 0) abandons a real one in progress, and the reverse; the start-vector seed and the
// machine constants are common to both.
#pragma once
#include <complex>
#include <cstdint>
#include <span>
#include <string_view>

#include "stability/arpack/arpack.hpp"

namespace trelk {

using arpack_complex = std::complex<double>;

// Zeroes the four operation counters.
void ZSTATN();

// One step of a complex solve, with the requests of DNAUPD: ido -1 or 1 for y = OP x, 2 for
// y = B x, 3 for iparam(8) complex shifts written at workl(ipntr(14)), 99 at the end. mode 1 to 3;
// iparam(1) 1 exact shifts, 0 (or 2) shifts from the caller, anything else exact shifts.
// rwork: ncv reals. The convergence summary is printed once per iteration.
void ZNAUPD(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double& tol,
            std::span<arpack_complex> resid, std::int32_t ncv, std::span<arpack_complex> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr, std::span<arpack_complex> workd,
            std::span<arpack_complex> workl, std::int32_t lworkl, std::span<double> rwork, std::int32_t& info);

// After ZNAUPD returned ido 99 with info >= 0: the iparam(5) converged eigenvalues in d and, with
// rvec, the Ritz vectors (howmny 'A') or Schur vectors ('P') in z (z may be v itself); mode 3
// maps them back with the shift sigma. workev: 2 ncv. The other arguments are those ZNAUPD left.
void ZNEUPD(bool rvec, char howmny, std::span<std::int32_t> select, std::span<arpack_complex> d,
            std::span<arpack_complex> z, std::int32_t ldz, arpack_complex sigma, std::span<arpack_complex> workev,
            char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double tol,
            std::span<arpack_complex> resid, std::int32_t ncv, std::span<arpack_complex> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr, std::span<arpack_complex> workd,
            std::span<arpack_complex> workl, std::int32_t lworkl, std::span<double> rwork, std::int32_t& info);

// ---- The chain below ZNAUPD, each the complex form of its real namesake in arpack.hpp.

void ZNAUP2(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t& nev, std::int32_t& np,
            double tol, std::span<arpack_complex> resid, std::int32_t ishift, std::int32_t& mxiter,
            std::span<arpack_complex> v, std::int32_t ldv, std::span<arpack_complex> h, std::int32_t ldh,
            std::span<arpack_complex> ritz, std::span<arpack_complex> bounds, std::span<arpack_complex> q,
            std::int32_t ldq, std::span<arpack_complex> workl, std::span<std::int32_t, 14> ipntr,
            std::span<arpack_complex> workd, std::span<double> rwork, std::int32_t& info);

// Orders the kev + np Ritz values so that the np unwanted come first, those with the largest
// estimates first when ishift is 1. Complex values have no conjugate partners: kev never grows.
void ZNGETS(std::int32_t ishift, std::string_view which, std::int32_t kev, std::int32_t np,
            std::span<arpack_complex> ritz, std::span<arpack_complex> bounds);

// Shell sort of x(1..n) by rule which ("LM"/"SM" increasing/decreasing modulus, "LR"/"SR"
// real part, "LI"/"SI" signed imaginary part), y permuted along when apply.
void ZSORTC(std::string_view which, bool apply, std::int32_t n, std::span<arpack_complex> x,
            std::span<arpack_complex> y);

void ZGETV0(std::int32_t& ido, char bmat, bool initv, std::int32_t n, std::int32_t j, std::span<arpack_complex> v,
            std::int32_t ldv, std::span<arpack_complex> resid, double& rnorm, std::span<std::int32_t> ipntr,
            std::span<arpack_complex> workd, std::int32_t& ierr);

void ZNAITR(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t k, std::int32_t np,
            std::span<arpack_complex> resid, double& rnorm, std::span<arpack_complex> v, std::int32_t ldv,
            std::span<arpack_complex> h, std::int32_t ldh, std::span<std::int32_t> ipntr,
            std::span<arpack_complex> workd, std::int32_t& info);

// Applies the np complex shifts one at a time and compresses V, H and resid to kev steps, with
// a real nonnegative subdiagonal in the kept part; workd: 2n.
void ZNAPPS(std::int32_t n, std::int32_t kev, std::int32_t np, std::span<const arpack_complex> shift,
            std::span<arpack_complex> v, std::int32_t ldv, std::span<arpack_complex> h, std::int32_t ldh,
            std::span<arpack_complex> resid, std::span<arpack_complex> q, std::int32_t ldq,
            std::span<arpack_complex> workl, std::span<arpack_complex> workd);

// Ritz values of the n x n Hessenberg h, the unit eigenvectors of h in q and the complex Ritz
// estimates rnorm q(n, i); workl: n^2 + 3n, rwork: n.
void ZNEIGH(double rnorm, std::int32_t n, std::span<const arpack_complex> h, std::int32_t ldh,
            std::span<arpack_complex> ritz, std::span<arpack_complex> bounds, std::span<arpack_complex> q,
            std::int32_t ldq, std::span<arpack_complex> workl, std::span<double> rwork, std::int32_t& ierr);

}  // namespace trelk

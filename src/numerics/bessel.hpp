// Bessel functions of the first kind of complex argument and real order: the sequence
// J_{nu+k}(z), k = 0 .. n-1, unscaled or scaled by exp(-|Im z|), by D. E. Amos's method
// (power series, Hankel expansion, Miller's algorithm, the Wronskian with K, and the uniform
// expansions of large order).
#pragma once
#include <complex>
#include <cstdint>
#include <span>

namespace trelk {

// cy[k] = J_{fnu+k}(z) for k = 0 .. n-1 (kode 1), or J_{fnu+k}(z) exp(-|Im z|) (kode 2).
// nz counts the members set to zero because they underflow: the last nz of the n.
// ierr: 0 normal; 1 input error (fnu < 0, kode not 1 or 2, n < 1, cy shorter than n), cy
// untouched; 2 overflow (|Im z| too large for kode 1), no values; 3 |z| or fnu + n - 1 beyond
// 32767.99..., values computed with half the precision or less; 4 |z| or fnu + n - 1 beyond
// 1073741823.5, cy untouched; 5 a series or recurrence did not converge, no values.
void ZBESJ(std::complex<double> z, double fnu, std::int32_t kode, std::int32_t n, std::span<std::complex<double>> cy,
           std::int32_t& nz, std::int32_t& ierr);

}  // namespace trelk

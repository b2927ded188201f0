// The routines behind ZBESJ: I_nu and K_nu of complex argument in the right half-plane by
// the power series, the Hankel expansion, Miller's algorithm, the Wronskian, Temme's series
// and the uniform expansions of large order, and the Airy function for the last of these.
// Every routine keeps the argument order of the method's published form; complex values are
// std::complex<double>, sequences spans of at least n members.
#pragma once
#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <span>

namespace trelk::bessel {

using cplx = std::complex<double>;
using cplx_ld = std::complex<long double>;
using i32 = std::int32_t;

// The machine constants of IEEE double precision by the method's indices. Only constant
// indices are used: an index out of range does not compile.
consteval double D1MACH(int i) {
  constexpr std::array<double, 5> d = {2.2250738585072014e-308, 1.7976931348623157e308, 1.1102230246251565e-16,
                                       2.220446049250313e-16, 0.3010299956639812};
  return d.at(static_cast<std::size_t>(i - 1));
}
consteval i32 I1MACH(int i) {
  constexpr std::array<i32, 16> m = {5, 6, 0, 0, 32, 4, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  return m.at(static_cast<std::size_t>(i - 1));
}

// The parameters, by the published formulas.
inline constexpr double TOL = std::max(D1MACH(4), 1e-18);
inline constexpr double ELIM = 2.303 * (std::min(-I1MACH(15), I1MACH(16)) * D1MACH(5) - 3.0);  // exp overflows beyond
inline constexpr double DIG = std::min(D1MACH(5) * (I1MACH(14) - 1), 18.0);
inline constexpr double ALIM = ELIM + std::max(-2.303 * D1MACH(5) * (I1MACH(14) - 1), -41.45);  // one precision inside
inline constexpr double RL = 1.2 * DIG + 3.0;           // |z| from which the Hankel expansion serves
inline constexpr double FNUL = 10.0 + 6.0 * (DIG - 3.0);  // order from which the uniform expansions serve
inline constexpr double RANGE_LIMIT = std::min(0.5 / TOL, I1MACH(9) * 0.5);
inline constexpr double ACCURACY_LIMIT = 32767.999992370605;  // sqrt(RANGE_LIMIT)
inline constexpr double ARM = 1.0e3 * D1MACH(1);
inline constexpr double RTARM = 4.7170688552396617e-153;  // sqrt(ARM)
inline constexpr double ASCLE = ARM / TOL;
inline constexpr double AIRY_RANGE_LIMIT = 1048575.9996744783;   // RANGE_LIMIT^(2/3)
inline constexpr double AIRY_ACCURACY_LIMIT = 1023.9999998410539;  // its square root
inline constexpr double LARGE_ORDER_TEST = 1402.977326506564;    // 2 |ln ARM|
static_assert(ELIM > 700.92179369444 && ELIM < 700.92179369445);
static_assert(ALIM > 664.87164553371 && ALIM < 664.87164553372);
static_assert(RL > 21.784271729432 && RL < 21.784271729433 && FNUL > 85.921358647162 && FNUL < 85.921358647163);
static_assert(RANGE_LIMIT == 1073741823.5);
static_assert(ACCURACY_LIMIT * ACCURACY_LIMIT > RANGE_LIMIT * (1 - 1e-15) &&
              ACCURACY_LIMIT * ACCURACY_LIMIT < RANGE_LIMIT * (1 + 1e-15));
static_assert(RTARM * RTARM > ARM * (1 - 1e-15) && RTARM * RTARM < ARM * (1 + 1e-15));
static_assert(AIRY_ACCURACY_LIMIT * AIRY_ACCURACY_LIMIT > AIRY_RANGE_LIMIT * (1 - 1e-15) &&
              AIRY_ACCURACY_LIMIT * AIRY_ACCURACY_LIMIT < AIRY_RANGE_LIMIT * (1 + 1e-15));

// The three scaling bands of values near the limits: band 0 holds values scaled up by 1/TOL
// (below ASCLE), band 1 unscaled ones, band 2 values scaled down by TOL (above 1/ASCLE).
// SCALE multiplies a true value into its band, UNSCALE takes it back; BAND_TOP is the largest
// true value a band holds before the next one takes over.
inline constexpr std::array<double, 3> SCALE = {1.0 / TOL, 1.0, TOL};
inline constexpr std::array<double, 3> UNSCALE = {TOL, 1.0, 1.0 / TOL};
inline constexpr std::array<double, 3> BAND_TOP = {ASCLE, 1.0 / ASCLE, D1MACH(2)};

// The larger of |Re y| and |Im y|.
inline double cabs_max(cplx y) { return std::max(std::fabs(y.real()), std::fabs(y.imag())); }
// exp(i pi x / 2) with x reduced by whole turns first, so that large x lose nothing.
cplx quarter_turns(double x);

// Each routine states its result; nz is the count of members set to zero by underflow, a
// negative nz an error: -1 overflow, -2 no convergence.

// I_{fnu+k}(z), Re z >= 0: the method for the region of |z| and the order.
void ZBINU(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> cy, i32& nz, double rl, double fnul, double tol,
           double elim, double alim);
// I by the power series. nz = -m: the m highest members underflowed, and the rest lie
// outside the series region.
void ZSERI(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, double tol, double elim, double alim);
// I by the Hankel expansion for |z| >= rl.
void ZASYI(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, double rl, double tol, double elim,
           double alim);
// I by Miller's backward recurrence, normalised by a Neumann series.
void ZMLRI(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, double tol);
// I by backward recurrence normalised by the Wronskian with K_fnu, K_{fnu+1} (into cw).
void ZWRSK(cplx zr, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, std::span<cplx> cw, double tol,
           double elim, double alim);
// cy[k] = I_{fnu+k+1}(z) / I_{fnu+k}(z), k = 0 .. n-1, by backward recurrence.
void ZRATI(cplx z, double fnu, i32 n, std::span<cplx> cy, double tol);
// K_{fnu+k}(z), Re z >= 0 (kode 2: times exp(z)).
void ZBKNU(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, double tol, double elim, double alim);
// y (K times exp(z)) times exp(-z), members that underflow set to zero and counted.
void ZKSCL(cplx zr, double fnu, i32 n, std::span<cplx> y, i32& nz, cplx rz, double ascle, double tol, double elim);
// Overflow and underflow pre-test of the I (ikflg 1) or K (ikflg 2) sequence by the leading
// terms of the uniform expansions: nuf = -1 overflow, nuf > 0 the last nuf members set to zero.
void ZUOIK(cplx z, double fnu, i32 kode, i32 ikflg, i32 n, std::span<cplx> y, i32& nuf, double tol, double elim,
           double alim);
// I for large order or |z|: the uniform expansions at an order raised by nui, then backward
// recurrence. nlast > 0 leaves the lowest nlast members to the other methods.
void ZBUNI(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, i32 nui, i32& nlast, double fnul,
           double tol, double elim, double alim);
// I by the Debye expansion (|arg z| <= pi/3) and through J by the Airy-type expansion.
void ZUNI1(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, i32& nlast, double fnul, double tol,
           double elim, double alim);
void ZUNI2(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, i32& nlast, double fnul, double tol,
           double elim, double alim);
// The Debye expansion of I_fnu(z) (ikflg 1) or K_fnu(z) (ikflg 2): I ~ phi exp(-zeta1 + zeta2)
// sum, K ~ phi exp(zeta1 - zeta2) sum. ipmtr 1: phi, zeta1, zeta2 only. The exponent, of
// hundreds, is formed in long double: zeta2 holds its double, zeta1 minus the remainder, so
// that their difference, taken in long double, keeps the last digits. cwrk keeps the terms
// (init their count), so that a call with init != 0 reuses them.
void ZUNIK(cplx z, double fnu, i32 ikflg, i32 ipmtr, double tol, i32& init, cplx& phi, cplx& zeta1, cplx& zeta2,
           cplx& sum, std::span<cplx, 16> cwrk);
// The Airy-type expansion of J_fnu(z): J ~ phi (Ai(arg) asum + Ai'(arg) bsum) with the
// principal (2/3) arg^(3/2) = zeta1 - zeta2 (zeta1 its double, -zeta2 the remainder).
void ZUNHJ(cplx z, double fnu, i32 ipmtr, double tol, cplx& phi, cplx& arg, cplx& zeta1, cplx& zeta2, cplx& asum,
           cplx& bsum);
// Ai(z) (id 0) or Ai'(z) (id 1); kode 2 times exp((2/3) z^(3/2)). ierr as ZBESJ's.
void ZAIRY(cplx z, i32 id, i32 kode, cplx& ai, i32& nz, i32& ierr);
// K_{fnu+k}(z) for Re z < 0, continued from -z: K(z e^{i mr pi}) with z e^{i mr pi} = the
// argument, mr = +1 or -1 (kode 2: times exp(argument)).
void ZACAI(cplx z, double fnu, i32 kode, i32 mr, i32 n, std::span<cplx> y, i32& nz, double rl, double tol,
           double elim, double alim);
// s1 := s1 exp(-2 zr) unless that underflows; nz = 1 when both terms are below ascle.
void ZS1S2(cplx zr, cplx& s1, cplx& s2, i32& nz, double ascle, double alim, i32& iuf);
// nz = 1 when y would lose its accuracy on underflow.
void ZUCHK(cplx y, i32& nz, double ascle, double tol);

}  // namespace trelk::bessel

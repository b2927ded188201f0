// The entry point ZBESJ, the choice of method ZBINU and the underflow check ZUCHK.
//
// J_nu(z) = exp(i nu pi / 2) I_nu(-i z) for Im z >= 0 and the conjugate relation below the
// real axis: every method works on I_nu in the right half-plane.
#include "numerics/bessel.hpp"

#include <cmath>
#include <numbers>

#include "base/conventions.hpp"
#include "numerics/bessel_internal.hpp"

namespace trelk {

namespace bessel {

cplx quarter_turns(double x) {
  if (x < 0.0) return std::conj(quarter_turns(-x));
  // x = 4 m + r: exp(i pi x / 2) = i^r' exp(i pi f / 2) with the whole turns dropped exactly.
  const double r = std::fmod(x, 4.0);
  const double q = std::floor(r);
  const double f = r - q;
  const double a = 0.5 * std::numbers::pi * f;
  const cplx e(std::cos(a), std::sin(a));
  switch (static_cast<int>(q)) {
    case 1: return {-e.imag(), e.real()};
    case 2: return -e;
    case 3: return {e.imag(), -e.real()};
    default: return e;
  }
}

void ZUCHK(cplx y, i32& nz, double ascle, double tol) {
  nz = 0;
  const double wr = std::fabs(y.real()), wi = std::fabs(y.imag());
  const double st = std::min(wr, wi);
  if (st > ascle) return;
  const double ss = std::max(wr, wi);
  if (st / tol > ss) nz = 1;
}

void ZBINU(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> cy, i32& nz, double rl, double fnul, double tol,
           double elim, double alim) {
  nz = 0;
  const double az = std::abs(z);
  i32 nn = n;
  double dfnu = fnu + static_cast<double>(n - 1);
  i32 nw = 0;
  const auto failed = [&](i32 code) { nz = code == -2 ? -2 : -1; };

  if (az <= 2.0 || az * az * 0.25 <= dfnu + 1.0) {
    ZSERI(z, fnu, kode, nn, cy, nw, tol, elim, alim);
    const i32 m = std::abs(nw);
    nz += m;
    nn -= m;
    if (nn == 0 || nw >= 0) return;
    dfnu = fnu + static_cast<double>(nn - 1);
  }
  if (az >= rl && (dfnu <= 1.0 || az + az >= dfnu * dfnu)) {
    ZASYI(z, fnu, kode, nn, cy, nw, rl, tol, elim, alim);
    if (nw < 0) failed(nw);
    return;
  }
  if (az < rl && dfnu <= 1.0) {
    ZMLRI(z, fnu, kode, nn, cy, nw, tol);
    if (nw < 0) failed(nw);
    return;
  }

  ZUOIK(z, fnu, kode, 1, nn, cy, nw, tol, elim, alim);
  if (nw < 0) {
    nz = -1;
    return;
  }
  nz += nw;
  nn -= nw;
  if (nn == 0) return;
  dfnu = fnu + static_cast<double>(nn - 1);
  if (dfnu > fnul || az > fnul) {
    const i32 nui = std::max(static_cast<i32>(fnul - dfnu) + 1, 0);
    i32 nlast = 0;
    ZBUNI(z, fnu, kode, nn, cy, nw, nui, nlast, fnul, tol, elim, alim);
    if (nw < 0) {
      failed(nw);
      return;
    }
    nz += nw;
    if (nlast == 0) return;
    nn = nlast;
  }

  if (az > rl) {
    // The Wronskian needs K_fnu and K_fnu+1 on scale: K overflowing means I underflows.
    std::array<cplx, 2> cw{};
    ZUOIK(z, fnu, kode, 2, 2, cw, nw, tol, elim, alim);
    if (nw < 0) {
      // The lowest orders underflow, so every member does: all are zero and counted.
      std::fill(cy.begin(), cy.begin() + n, cplx(0.0, 0.0));
      nz = n;
      return;
    }
    if (nw > 0) {
      nz = -1;
      return;
    }
    ZWRSK(z, fnu, kode, nn, cy, nw, cw, tol, elim, alim);
  } else {
    ZMLRI(z, fnu, kode, nn, cy, nw, tol);
  }
  if (nw < 0) failed(nw);
}

}  // namespace bessel

void ZBESJ(std::complex<double> z, double fnu, std::int32_t kode, std::int32_t n, std::span<std::complex<double>> cy,
           std::int32_t& nz, std::int32_t& ierr) {
  using namespace bessel;
  ierr = 0;
  nz = 0;
  if (!(fnu >= 0.0) || (kode != 1 && kode != 2) || n < 1 || cy.size() < uz(n)) {
    ierr = 1;
    return;
  }
  const double az = std::abs(z);
  const double fn = fnu + static_cast<double>(n - 1);
  if (!(az <= RANGE_LIMIT) || !(fn <= RANGE_LIMIT)) {
    ierr = 4;
    return;
  }
  if (az > ACCURACY_LIMIT || fn > ACCURACY_LIMIT) ierr = 3;

  // csgn = exp(i fnu pi / 2), formed from the fractional part and the parity of the integer
  // part so that large orders lose nothing.
  const i32 inu = static_cast<i32>(fnu);
  const i32 inuh = inu / 2;
  const i32 ir = inu - 2 * inuh;
  const double arg = (fnu - static_cast<double>(inu - ir)) * 0.5 * std::numbers::pi;
  cplx csgn(std::cos(arg), std::sin(arg));
  if (inuh % 2 != 0) csgn = -csgn;

  cplx zn;
  double cii = 1.0;
  if (z.imag() >= 0.0) {
    zn = cplx(z.imag(), -z.real());  // -i z
  } else {
    zn = cplx(-z.imag(), z.real());  // i z
    csgn = std::conj(csgn);
    cii = -1.0;
  }
  ZBINU(zn, fnu, kode, n, cy, nz, RL, FNUL, TOL, ELIM, ALIM);
  if (nz < 0) {
    ierr = nz == -2 ? 5 : 2;
    nz = 0;
    return;
  }
  const i32 nl = n - nz;
  for (i32 k = 0; k < nl; ++k) {
    cplx y = cy[uz(k)];
    // A member near the underflow limit is rotated on scale, so that the product keeps it.
    double atol = 1.0;
    if (cabs_max(y) <= ASCLE) {
      y *= 1.0 / TOL;
      atol = TOL;
    }
    cy[uz(k)] = (csgn * y) * atol;
    csgn = cplx(-csgn.imag() * cii, csgn.real() * cii);  // times i cii: the next order
  }
}

}  // namespace trelk

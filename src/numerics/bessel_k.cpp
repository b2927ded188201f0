// K_nu(z) in the right half-plane (ZBKNU, with ZKSCL for the unscaled form), its continuation
// into the left half-plane (ZACAI, with ZS1S2), and the Airy function that the large-order
// expansion needs (ZAIRY).
//
// K: Temme's series for |z| <= 2; beyond, Miller's algorithm on U(mu + 1/2 + k, 2 mu + 1, 2z)
// (K_mu(z) = sqrt(pi) (2z)^mu e^{-z} U(mu + 1/2, 2 mu + 1, 2z)); both give K_mu and K_{mu+1}
// for the fractional part |mu| <= 1/2 of the order, and the recurrence
// K_{mu+1} = (2 mu / z) K_mu + K_{mu-1} climbs to the order asked for.
#include <cmath>
#include <numbers>
#include <vector>

#include "base/conventions.hpp"
#include "numerics/bessel_internal.hpp"
#include "numerics/bessel_tables.hpp"

namespace trelk::bessel {

namespace {

constexpr double PI = std::numbers::pi;

// Temme's series (|mu| <= 1/2, |z| <= 2): with c_k = (z^2/4)^k / k!,
//   K_mu = sum_k c_k f_k,  K_{mu+1} = (2/z) sum_k c_k (p_k - k f_k),
//   f_0 = (mu pi / sin mu pi) (cosh(s) G1 + (sinh(s)/s) ln(2/z) G2),  s = mu ln(2/z),
//   p_0 = (2/z)^mu Gamma(1+mu) / 2,  q_0 = (z/2)^mu Gamma(1-mu) / 2,
//   f_k = (k f_{k-1} + p_{k-1} + q_{k-1}) / (k^2 - mu^2),  p_k = p_{k-1}/(k - mu),  q_k = q_{k-1}/(k + mu),
// G1 = (1/Gamma(1-mu) - 1/Gamma(1+mu)) / (2 mu), G2 = (1/Gamma(1-mu) + 1/Gamma(1+mu)) / 2 from
// the Taylor series of 1/Gamma(1+x).
void temme_series(cplx z, double mu, double tol, cplx& k0, cplx& k1) {
  const std::array<double, 30>& rg = bessel_tables::RGAMMA;
  const double mu2 = mu * mu;
  double g1 = 0.0, g2 = 0.0, pw = 1.0;
  for (std::size_t k = 0; k + 1 < rg.size(); k += 2) {
    g2 += rg[k] * pw;
    g1 -= rg[k + 1] * pw;
    pw *= mu2;
  }
  const cplx lz = -std::log(0.5 * z);  // ln(2/z)
  const cplx sg = mu * lz;
  const double fc = mu == 0.0 ? 1.0 : mu * PI / std::sin(mu * PI);
  cplx shs(1.0, 0.0);  // sinh(s)/s
  if (std::abs(sg) < 0.5) {
    cplx t(1.0, 0.0);
    const cplx s2 = sg * sg;
    for (int j = 1; j < 20; ++j) {
      t *= s2 / static_cast<double>((2 * j) * (2 * j + 1));
      shs += t;
      if (std::abs(t) < 0.25 * tol) break;
    }
  } else {
    shs = std::sinh(sg) / sg;
  }
  cplx f = fc * (g1 * std::cosh(sg) + g2 * shs * lz);
  const cplx ep = std::exp(sg);
  cplx p = 0.5 * ep / (g2 - mu * g1);
  cplx q = 0.5 / (ep * (g2 + mu * g1));
  const cplx cz = 0.25 * z * z;
  cplx c(1.0, 0.0), s0 = f, s1 = p;
  for (int k = 1; k < 200; ++k) {
    const double kd = k;
    f = (kd * f + p + q) / (kd * kd - mu2);
    p /= kd - mu;
    q /= kd + mu;
    c *= cz / kd;
    const cplx t0 = c * f, t1 = c * (p - kd * f);
    s0 += t0;
    s1 += t1;
    if (std::abs(t0) <= tol * std::abs(s0) && std::abs(t1) <= tol * std::abs(s1)) break;
  }
  k0 = s0;
  k1 = s1 * 2.0 / z;
}

// Miller's algorithm for K_mu and K_mu+1 times e^z (|z| > 2, |mu| < 1/2): with
// u_k = U(mu + 1/2 + k, 2 mu + 1, 2z), d_k = (k + 1/2)^2 - mu^2, the minimal solution of
// u_{k-1} = (2k + 2z) u_k - d_k u_{k+1} gives the ratio r = u_1/u_0, and the normalisation
// sum_k (mu+1/2)_k (1/2-mu)_k / k! u_k = (2z)^(-mu-1/2) gives
// K_mu = sqrt(pi/(2z)) e^{-z} / S,  S = sum_k C_k u_k / u_0,
// K_{mu+1} = K_mu (z + mu + 1/2 - (1/4 - mu^2) r) / z.
// The recurrence starts at N = 16, 32, ... until two starts agree; false without agreement
// by N = 4096.
bool miller_k(cplx z, double mu, double tol, cplx& k0, cplx& k1) {
  const double mu2 = mu * mu;
  const cplx x = 2.0 * z;
  const auto run = [&](int nstart, cplx& s, cplx& r) {
    cplx rho(0.0, 0.0), t(1.0, 0.0);
    for (int k = nstart - 1; k >= 0; --k) {
      const double kd = k;
      const double d1 = (kd + 1.5) * (kd + 1.5) - mu2;
      rho = 1.0 / (2.0 * (kd + 1.0) + x - d1 * rho);
      const double d0 = (kd + 0.5) * (kd + 0.5) - mu2;
      t = 1.0 + rho * (d0 / (kd + 1.0)) * t;
    }
    s = t;
    r = rho;
  };
  cplx s, r;
  run(16, s, r);
  bool agreed = false;
  for (int nstart = 32; nstart <= 4096 && !agreed; nstart *= 2) {
    cplx s2, r2;
    run(nstart, s2, r2);
    agreed = std::abs(s2 - s) <= 4.0 * tol * std::abs(s2) && std::abs(r2 - r) <= 4.0 * tol * std::abs(r2);
    s = s2;
    r = r2;
  }
  if (!agreed) return false;
  k0 = std::sqrt(PI / (2.0 * z)) / s;
  k1 = k0 * (z + mu + 0.5 - (0.25 - mu2) * r) / z;
  return true;
}

}  // namespace

void ZBKNU(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, double tol, double elim, double alim) {
  nz = 0;
  const double caz = std::abs(z);
  const i32 inu = static_cast<i32>(fnu + 0.5);
  const double dnu = fnu - static_cast<double>(inu);
  cplx s1, s2;  // K_dnu, K_dnu+1 times e^z
  if (caz <= 2.0) {
    temme_series(z, dnu, tol, s1, s2);
    const cplx ez = std::exp(z);
    s1 *= ez;
    s2 *= ez;
  } else if (std::fabs(dnu) == 0.5) {
    s1 = std::sqrt(PI / (2.0 * z));  // K_{1/2}, and K_{-1/2} = K_{1/2}
    s2 = s1;
  } else if (!miller_k(z, dnu, tol, s1, s2)) {
    nz = -2;
    return;
  }
  // Forward recurrence in the scaling bands: the members grow with the order.
  const cplx rz = 2.0 / z;
  int band = 1;
  bool overflow = false;
  const auto keep_on_scale = [&]() {
    if (band < 2 && cabs_max(s2 * UNSCALE[uz(band)]) > BAND_TOP[uz(band)]) {
      s1 *= TOL;
      s2 *= TOL;
      ++band;
    }
    if (band == 2 && cabs_max(s2) > BAND_TOP[2] * TOL) overflow = true;
  };
  for (i32 j = 1; j <= inu && !overflow; ++j) {
    const cplx next = (dnu + static_cast<double>(j)) * rz * s2 + s1;
    s1 = s2;
    s2 = next;
    keep_on_scale();
  }
  std::vector<int> member_band(uz(n), band);
  if (!overflow) {
    y[0] = s1;
    member_band[0] = band;
    if (n > 1) y[1] = s2;
    if (n > 1) member_band[1] = band;
    for (i32 k = 2; k < n && !overflow; ++k) {
      const cplx next = (fnu + static_cast<double>(k - 1)) * rz * s2 + s1;
      s1 = s2;
      s2 = next;
      keep_on_scale();
      y[uz(k)] = s2;
      member_band[uz(k)] = band;
    }
  }
  if (overflow) {
    nz = -1;
    return;
  }
  for (i32 k = 0; k < n; ++k) {
    // A member of the top band whose true value exceeds the range overflows.
    if (member_band[uz(k)] == 2 && cabs_max(y[uz(k)]) > BAND_TOP[2] * TOL) {
      nz = -1;
      return;
    }
    y[uz(k)] *= UNSCALE[uz(member_band[uz(k)])];
  }
  if (kode == 1) ZKSCL(z, fnu, n, y, nz, rz, ASCLE, tol, elim);
}

// The sequence is complete in the scaled form; the factor e^{-z} goes on member by member.
// rz and fnu, which a recurrence on scaled members would use, are not needed here.
void ZKSCL(cplx zr, double fnu, i32 n, std::span<cplx> y, i32& nz, cplx rz, double ascle, double tol, double elim) {
  nz = 0;
  for (i32 k = 0; k < n; ++k) {
    const cplx cs = y[uz(k)];
    const double as = std::abs(cs);
    if (as == 0.0 || std::log(as) - zr.real() < -elim) {
      y[uz(k)] = 0.0;
      ++nz;
      continue;
    }
    const cplx v = -zr.real() >= -elim ? cs * std::exp(-zr) : std::exp(std::log(cs) - zr);
    i32 nw = 0;
    ZUCHK(v, nw, ascle, tol);
    if (nw != 0) {
      y[uz(k)] = 0.0;
      ++nz;
    } else {
      y[uz(k)] = v;
    }
  }
}

void ZS1S2(cplx zr, cplx& s1, cplx& s2, i32& nz, double ascle, double alim, i32& iuf) {
  nz = 0;
  double as1 = std::abs(s1);
  const double as2 = std::abs(s2);
  if (as1 != 0.0) {
    const double aln = -2.0 * zr.real() + std::log(as1);
    const cplx s1d = s1;
    s1 = 0.0;
    as1 = 0.0;
    if (aln >= -alim) {
      s1 = s1d * std::exp(-2.0 * zr);
      as1 = std::abs(s1);
      ++iuf;
    }
  }
  if (std::max(as1, as2) > ascle) return;
  s1 = 0.0;
  s2 = 0.0;
  nz = 1;
  iuf = 0;
}

// K_nu(z e^{i mr pi}) = e^{-i mr pi nu} K_nu(z) - i mr pi I_nu(z) at z = -(argument), Re z >= 0.
// The I functions come from the power series, the Hankel expansion (|z| >= rl; the Airy
// orders are below one) or Miller's algorithm; with kode 2 both terms carry the factor
// e^{argument} = e^{-z}: e^{-2z} on the scaled K, e^{-i Im z} on the scaled I.
void ZACAI(cplx z, double fnu, i32 kode, i32 mr, i32 n, std::span<cplx> y, i32& nz, double rl, double tol,
           double elim, double alim) {
  nz = 0;
  const cplx zn = -z;
  const double az = std::abs(z);
  const double dfnu = fnu + static_cast<double>(n - 1);
  i32 nw = 0;
  if (az <= 2.0 || az * az * 0.25 <= dfnu + 1.0)
    ZSERI(zn, fnu, kode, n, y, nw, tol, elim, alim);
  else if (az < rl)
    ZMLRI(zn, fnu, kode, n, y, nw, tol);
  else
    ZASYI(zn, fnu, kode, n, y, nw, rl, tol, elim, alim);
  if (nw < 0) {
    nz = nw == -2 ? -2 : -1;
    return;
  }
  std::vector<cplx> ky(uz(n));
  ZBKNU(zn, fnu, kode, n, ky, nw, tol, elim, alim);
  if (nw < 0) {
    nz = nw == -2 ? -2 : -1;
    return;
  }
  const double fmr = mr;
  const cplx csgn(0.0, -fmr * PI);
  const cplx iphase = kode == 2 ? cplx(std::cos(zn.imag()), -std::sin(zn.imag())) : cplx(1.0, 0.0);
  i32 iuf = 0;
  for (i32 k = 0; k < n; ++k) {
    const cplx e = quarter_turns(2.0 * (fnu + static_cast<double>(k)));  // e^{i pi nu}
    const cplx cspn = mr > 0 ? std::conj(e) : e;
    cplx s1 = cspn * ky[uz(k)];
    cplx s2 = csgn * y[uz(k)] * iphase;
    if (kode == 2) {
      i32 nu = 0;
      ZS1S2(zn, s1, s2, nu, ASCLE, alim, iuf);
      nz += nu;
    }
    y[uz(k)] = s1 + s2;
  }
}

void ZAIRY(cplx z, i32 id, i32 kode, cplx& ai, i32& nz, i32& ierr) {
  ierr = 0;
  nz = 0;
  if (id < 0 || id > 1 || kode < 1 || kode > 2) {
    ierr = 1;
    return;
  }
  // The negative real axis belongs to the upper side, as for the principal root.
  if (z.imag() == 0.0) z = cplx(z.real(), 0.0);
  const double az = std::abs(z);
  if (!(az <= AIRY_RANGE_LIMIT)) {
    ierr = 4;
    return;
  }
  if (az > AIRY_ACCURACY_LIMIT) ierr = 3;
  constexpr double c1 = 0.35502805388781723926;   // Ai(0)
  constexpr double c2 = 0.25881940379280679840;   // -Ai'(0)
  constexpr double coef = 0.18377629847393068317;  // 1 / (pi sqrt 3)
  const cplx csq = std::sqrt(z);
  const cplx zta = (2.0 / 3.0) * z * csq;
  if (az <= 1.0) {
    // Ai = c1 f - c2 g, f = sum_k 3^k (1/3)_k z^{3k} / (3k)!, g = sum_k 3^k (2/3)_k z^{3k+1} / (3k+1)!
    const cplx z3 = z * z * z;
    const double az3 = az * az * az;
    cplx f, g, tf, tg;
    double bound = 1.0;
    if (id == 0) {
      tf = f = 1.0;
      tg = g = z;
      for (int k = 1; k < 40 && bound > 0.25 * TOL; ++k) {
        const double kd = k;
        tf *= z3 / ((3.0 * kd - 1.0) * 3.0 * kd);
        tg *= z3 / (3.0 * kd * (3.0 * kd + 1.0));
        f += tf;
        g += tg;
        bound *= az3 / ((3.0 * kd - 1.0) * 3.0 * kd);
      }
    } else {
      tf = f = 0.5 * z * z;  // f'
      tg = g = 1.0;          // g'
      for (int k = 1; k < 40 && bound > 0.25 * TOL; ++k) {
        const double kd = k;
        tf *= z3 / (3.0 * kd * (3.0 * kd + 2.0));
        tg *= z3 / ((3.0 * kd - 2.0) * 3.0 * kd);
        f += tf;
        g += tg;
        bound *= az3 / ((3.0 * kd - 2.0) * 3.0 * kd);
      }
    }
    ai = c1 * f - c2 * g;
    if (kode == 2) ai *= std::exp(zta);
    return;
  }
  const double fnu = id == 0 ? 1.0 / 3.0 : 2.0 / 3.0;
  std::array<cplx, 1> cy{};
  i32 nn = 0;
  // For |arg z| > pi/3 the argument zeta = (2/3) z^(3/2) of K lies in the left half-plane.
  const bool continued = zta.real() < 0.0 || (zta.real() == 0.0 && z.real() < 0.0);
  if (continued)
    ZACAI(zta, fnu, kode, std::signbit(z.imag()) ? -1 : 1, 1, cy, nn, RL, TOL, ELIM, ALIM);
  else
    ZBKNU(zta, fnu, kode, 1, cy, nn, TOL, ELIM, ALIM);
  if (nn < 0) {
    ierr = nn == -2 ? 5 : 2;
    nz = 0;
    return;
  }
  nz = nn;
  ai = id == 0 ? coef * csq * cy[0] : -coef * z * cy[0];
}

}  // namespace trelk::bessel

// I_nu(z) in the right half-plane away from large orders: the power series (ZSERI), the
// Hankel expansion for large |z| (ZASYI), Miller's algorithm normalised by a Neumann series
// (ZMLRI), and backward recurrence of ratios (ZRATI) normalised by the Wronskian with K
// (ZWRSK). Each computes the one or two highest members and recurs down to the others:
// I_{mu-1} = (2 mu / z) I_mu + I_{mu+1}, the stable direction for I.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/conventions.hpp"
#include "numerics/bessel_internal.hpp"

namespace trelk::bessel {

namespace {

// sum_m (z^2/4)^m / (m! (nu+1)_m) with cz = z^2/4, acz = |cz|; the running bound of the
// terms is taken down to tol |cz| / (nu + 1).
cplx power_series_sum(cplx cz, double acz, double nu, double tol) {
  cplx s(1.0, 0.0);
  if (acz == 0.0) return s;
  cplx t = s;
  double bound = 1.0;
  const double limit = tol * acz / (nu + 1.0);
  for (int m = 1; m < 2000; ++m) {
    const double f = static_cast<double>(m) * (nu + static_cast<double>(m));
    t *= cz / f;
    bound *= acz / f;
    s += t;
    if (bound <= limit) break;
  }
  return s;
}

// exp(a) in long double, as a double complex value.
cplx exp_of(cplx_ld a) {
  const cplx_ld e = std::exp(a);
  return {static_cast<double>(e.real()), static_cast<double>(e.imag())};
}

}  // namespace

// I_{nu}(z) = (z/2)^nu / Gamma(nu+1) sum_m (z^2/4)^m / (m! (nu+1)_m). The leading factor of
// each of the two highest members is tested against the underflow limit (log form, long
// double, so that orders of a few hundred keep their digits); the rest follow by recurrence.
void ZSERI(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, double tol, double elim, double alim) {
  nz = 0;
  const double az = std::abs(z);
  if (az == 0.0) {
    y[0] = fnu == 0.0 ? cplx(1.0, 0.0) : cplx(0.0, 0.0);
    for (i32 k = 1; k < n; ++k) y[uz(k)] = 0.0;
    return;
  }
  const cplx hz = 0.5 * z;
  cplx cz(0.0, 0.0);
  double acz = 0.0;
  if (az > RTARM) {  // below, (z/2)^2 adds nothing to 1
    cz = hz * hz;
    acz = std::abs(cz);
  }
  const cplx_ld lnhz = std::log(cplx_ld(hz.real(), hz.imag()));
  i32 nn = n;
  for (;;) {
    const double dfnu = fnu + static_cast<double>(nn - 1);
    const i32 nseed = std::min<i32>(2, nn);
    std::array<cplx, 2> seed{};
    std::array<int, 2> band{};
    bool underflow = false;
    for (i32 i = 0; i < nseed && !underflow; ++i) {
      const double nu = dfnu - static_cast<double>(i);
      cplx_ld ak1 = static_cast<long double>(nu) * lnhz - std::lgamma(static_cast<long double>(nu) + 1.0L);
      if (kode == 2) ak1 -= static_cast<long double>(z.real());
      const double rak1 = static_cast<double>(ak1.real());
      if (rak1 < -elim) {
        underflow = true;
        break;
      }
      const int b = rak1 > -alim ? 1 : 0;
      const cplx v = exp_of(ak1 + cplx_ld(std::log(static_cast<long double>(SCALE[uz(b)])), 0.0L)) *
                     power_series_sum(cz, acz, nu, tol);
      if (b == 0) {
        i32 nw = 0;
        ZUCHK(v, nw, ASCLE, tol);
        if (nw != 0) underflow = true;
      }
      seed[uz(i)] = v;
      band[uz(i)] = b;
    }
    if (underflow) {
      y[uz(nn - 1)] = 0.0;
      ++nz;
      --nn;
      if (nn == 0) return;
      // The members left may lie outside the series region: another method takes them.
      if (az > 2.0 && acz > fnu + static_cast<double>(nn - 1) + 1.0) {
        nz = -nz;
        return;
      }
      continue;
    }
    // The highest members into y; the recurrence runs in the band of the lower one.
    int bc = band[uz(nseed - 1)];
    std::array<cplx, 2> s{};
    for (i32 i = 0; i < nseed; ++i) {
      const cplx truev = seed[uz(i)] * UNSCALE[uz(band[uz(i)])];
      y[uz(nn - 1 - i)] = truev;
      s[uz(i)] = truev * SCALE[uz(bc)];
    }
    if (nn <= 2) return;
    const cplx rz = 2.0 / z;
    cplx s2 = s[0], s1 = s[1];  // orders fnu+nn-1 and fnu+nn-2
    for (i32 k = nn - 3; k >= 0; --k) {
      const cplx next = (fnu + static_cast<double>(k + 1)) * rz * s1 + s2;
      s2 = s1;
      s1 = next;
      y[uz(k)] = s1 * UNSCALE[uz(bc)];
      if (bc == 0 && cabs_max(y[uz(k)]) > ASCLE) {
        bc = 1;
        s1 *= TOL;
        s2 *= TOL;
      }
    }
    return;
  }
}

// I_nu(z) ~ e^z / sqrt(2 pi z) sum_k (-1)^k a_k(nu) / z^k
//         + s i e^{i s nu pi} e^{-z} / sqrt(2 pi z) sum_k a_k(nu) / z^k,  s = sign of Im z,
// a_k(nu) = (4nu^2 - 1)(4nu^2 - 9) ... (4nu^2 - (2k-1)^2) / (k! 8^k), at most 2 int(rl) + 2
// terms. The second part, exponentially smaller off the imaginary axis, is added while it is
// on scale (2 Re z < elim).
void ZASYI(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, double rl, double tol, double elim,
           double alim) {
  nz = 0;
  const double az = std::abs(z);
  const double czr = kode == 2 ? 0.0 : z.real();
  if (std::fabs(czr) > elim) {
    nz = -1;
    return;
  }
  const cplx ak1 = 1.0 / std::sqrt(2.0 * std::numbers::pi * z);
  const cplx e1 = std::exp(cplx(czr, z.imag()));
  const bool second = z.real() + z.real() < elim;
  const cplx e2 = second ? std::exp(cplx(-z.real() - (kode == 2 ? z.real() : 0.0), -z.imag())) : cplx(0.0, 0.0);
  const double sgn = z.imag() < 0.0 ? -1.0 : 1.0;
  const cplx rz = 1.0 / z;
  const i32 jl = 2 * static_cast<i32>(rl) + 2;
  const i32 il = std::min<i32>(2, n);
  for (i32 j = 0; j < il; ++j) {
    const double nu = fnu + static_cast<double>(n - 1 - j);
    const double sqk = 4.0 * nu * nu;
    const double bound = tol * std::fabs(sqk - 1.0) / (8.0 * az);
    cplx t(1.0, 0.0), s1 = t, s2 = t;
    double aa = 1.0, sg = 1.0;
    bool converged = false;
    for (i32 k = 1; k <= jl; ++k) {
      const double odd = static_cast<double>(2 * k - 1);
      const double c = (sqk - odd * odd) / (8.0 * static_cast<double>(k));
      t *= c * rz;
      aa *= std::fabs(c) / az;
      sg = -sg;
      s1 += sg * t;
      s2 += t;
      if (aa <= bound) {
        converged = true;
        break;
      }
    }
    if (!converged) {
      nz = -2;
      return;
    }
    cplx v = e1 * s1;
    if (second) v += cplx(0.0, sgn) * quarter_turns(2.0 * sgn * nu) * e2 * s2;
    y[uz(n - 1 - j)] = v * ak1;
  }
  const cplx rz2 = 2.0 * rz;
  for (i32 k = n - 3; k >= 0; --k) y[uz(k)] = (fnu + static_cast<double>(k + 1)) * rz2 * y[uz(k + 1)] + y[uz(k + 2)];
}

namespace {

// One backward pass of Miller's algorithm from p_{M+1} = 0, p_M = 1, normalised by the
// Neumann series whose terms cancel less; the members into y. Returns that series' sum of
// moduli over the modulus of its sum, the factor by which its rounding grows.
double miller_pass(cplx z, double fnu, i32 kode, i32 n, i32 mstart, std::span<cplx> y) {
  const cplx rz = 2.0 / z;
  const i32 jstart = mstart / 2;
  cplx pk(1.0, 0.0), pk1(0.0, 0.0);
  double rho = 1.0, sigma = 1.0;  // w_k / w_M and V_j / V_J
  cplx sa(0.0, 0.0), sb(0.0, 0.0);
  double aa = 0.0, ab = 0.0;
  for (i32 k = mstart;; --k) {
    if (k < n) y[uz(k)] = pk;
    sa += rho * pk;
    aa += rho * std::abs(pk);
    if (k % 2 == 0) {
      const i32 j = k / 2;
      sb += (j % 2 == 0 ? sigma : -sigma) * pk;
      ab += sigma * std::abs(pk);
      if (j >= 2) {
        const double jd = static_cast<double>(j);
        sigma *= ((fnu + 2.0 * jd - 2.0) / (fnu + 2.0 * jd)) * (jd / (fnu + jd - 1.0));
      } else if (j == 1) {
        sigma /= fnu + 2.0;
      }
    }
    if (k == 0) break;
    const double kd = static_cast<double>(k);
    const cplx pm = (fnu + kd) * rz * pk + pk1;
    pk1 = pk;
    pk = pm;
    rho *= k >= 2 ? (fnu + kd - 1.0) * kd / ((fnu + kd) * (2.0 * fnu + kd - 1.0)) : 1.0 / (2.0 * (fnu + 1.0));
    if (std::abs(pk) > 1e150) {  // keep the growing solution on scale, the ratios unchanged
      pk *= 1e-150;
      pk1 *= 1e-150;
      sa *= 1e-150;
      sb *= 1e-150;
      aa *= 1e-150;
      ab *= 1e-150;
      for (i32 q = std::max<i32>(k, 0); q < n; ++q) y[uz(q)] *= 1e-150;
    }
  }
  using ld = long double;
  const ld nu = fnu;
  const cplx_ld lnhz = std::log(cplx_ld(0.5L * z.real(), 0.5L * z.imag()));
  cplx_ld lnf = nu * lnhz - std::lgamma(nu + 1.0L);
  const double ra = aa / std::abs(sa), rb = ab / std::abs(sb);
  if (ra <= rb) {
    const ld md = mstart;
    const ld lnw = mstart == 0 ? 0.0L
                               : std::log(2.0L) + std::log(nu + md) + std::lgamma(2.0L * nu + md) -
                                     std::lgamma(2.0L * nu + 1.0L) - std::lgamma(md + 1.0L);
    lnf += cplx_ld(kode == 2 ? 0.0L : static_cast<ld>(z.real()), z.imag()) - lnw -
           std::log(cplx_ld(sa.real(), sa.imag()));
  } else {
    const ld jd = jstart;
    const ld lnv = jstart == 0 ? 0.0L
                               : std::log(nu + 2.0L * jd) + std::lgamma(nu + jd) - std::lgamma(jd + 1.0L) -
                                     std::lgamma(nu + 1.0L);
    lnf -= lnv + std::log(cplx_ld(sb.real(), sb.imag()));
    if (kode == 2) lnf -= static_cast<ld>(z.real());
  }
  const cplx_ld f = std::exp(lnf);
  for (i32 k = 0; k < n; ++k) {
    const cplx_ld v = f * cplx_ld(y[uz(k)].real(), y[uz(k)].imag());
    y[uz(k)] = cplx(static_cast<double>(v.real()), static_cast<double>(v.imag()));
  }
  return std::min(ra, rb);
}

}  // namespace

// Miller's algorithm: p_{M+1} = 0, p_M = 1, p_{k-1} = (2(nu+k)/z) p_k + p_{k+1}, so that
// p_k is proportional to I_{nu+k}; the start M comes from a forward test of the dominant
// solution (at most 80 steps). Two Neumann series fix the factor:
//   e^z (z/2)^nu / Gamma(nu+1) = sum_k w_k I_{nu+k},  w_0 = 1, w_k = 2 (nu+k) (2nu+1)_{k-1} / k!,
//   (z/2)^nu / Gamma(nu+1) = sum_j (-1)^j V_j I_{nu+2j},  V_j = (nu+2j) (nu+1)_{j-1} / j!.
// The first cancels near the imaginary axis at large orders, the second near the real axis;
// the one whose terms cancel less is used. Their weights grow with the order, so the start
// that serves the members may cut the series short: it moves up until two starts agree.
void ZMLRI(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, double tol) {
  nz = 0;
  const cplx rz = 2.0 / z;
  const double test = 1.0 / tol;
  i32 m = n;  // forward test from y_{n-1} = 0, y_n = 1
  cplx p1(0.0, 0.0), p2(1.0, 0.0);
  bool found = false;
  for (int i = 0; i < 80; ++i) {
    const cplx p = p1 - (fnu + static_cast<double>(m)) * rz * p2;
    p1 = p2;
    p2 = p;
    ++m;
    if (std::abs(p2) >= test) {
      found = true;
      break;
    }
  }
  if (!found) {
    nz = -2;
    return;
  }
  double growth = miller_pass(z, fnu, kode, n, m, y);
  std::vector<cplx> next(uz(n));
  // Two starts agree when they differ by no more than the rounding of the normalising sum.
  const auto differ = [&](i32 k) {
    return std::abs(next[uz(k)] - y[uz(k)]) > 16.0 * tol * growth * std::abs(next[uz(k)]);
  };
  for (;;) {
    m += std::max<i32>(8, m / 4);
    if (m > n + 600) {
      nz = -2;
      return;
    }
    growth = std::max(growth, miller_pass(z, fnu, kode, n, m, next));
    const bool moved = differ(0) || differ(n - 1);
    std::copy(next.begin(), next.end(), y.begin());
    if (!moved) return;
  }
}

// r_k = I_{fnu+k} / I_{fnu+k-1} = 1 / (2 (fnu+k) / z + r_{k+1}), from r_{M+1} = 0 at a start M
// past the point where the dominant solution of the forward recurrence has grown by 1/tol.
void ZRATI(cplx z, double fnu, i32 n, std::span<cplx> cy, double tol) {
  const double az = std::abs(z);
  const cplx rz = 2.0 / z;
  const double test = 1.0 / tol;
  // The growth starts beyond the turning point, order ~ |z|, within a width of |z|^(1/3).
  const i32 kmax = n + 100 + static_cast<i32>(az + 20.0 * std::cbrt(az));
  i32 m = n + 1;
  cplx p1(0.0, 0.0), p2(1.0, 0.0);
  while (std::abs(p2) < test && m < kmax) {
    const cplx p = p1 - (fnu + static_cast<double>(m)) * rz * p2;
    p1 = p2;
    p2 = p;
    ++m;
  }
  cplx r(0.0, 0.0);
  for (i32 k = m; k >= 1; --k) {
    r = 1.0 / ((fnu + static_cast<double>(k)) * rz + r);
    if (k <= n) cy[uz(k - 1)] = r;
  }
}

// I_fnu = 1 / (z (K_{fnu+1} + r_1 K_fnu)), r_1 = I_{fnu+1} / I_fnu (the Wronskian
// I_nu K_{nu+1} + I_{nu+1} K_nu = 1/z); the others by the ratios. With kode 2 the K are
// scaled by e^z, so that I e^{-Re z} = e^{i Im z} / (z (...)).
void ZWRSK(cplx zr, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, std::span<cplx> cw, double tol,
           double elim, double alim) {
  nz = 0;
  i32 nw = 0;
  ZBKNU(zr, fnu, kode, 2, cw, nw, tol, elim, alim);
  if (nw != 0) {  // K underflowing: I would overflow
    nz = nw == -2 ? -2 : -1;
    return;
  }
  ZRATI(zr, fnu, n, y, tol);
  const cplx cinu = kode == 2 ? cplx(std::cos(zr.imag()), std::sin(zr.imag())) : cplx(1.0, 0.0);
  // K near the limits is brought on scale before the product.
  double scl = 1.0;
  const double acw = std::abs(cw[1]);
  if (acw <= ASCLE)
    scl = 1.0 / tol;
  else if (acw >= 1.0 / ASCLE)
    scl = tol;
  const cplx ct = zr * (cw[1] * scl + y[0] * (cw[0] * scl));
  cplx c = cinu * (scl / ct);
  for (i32 k = 0; k < n; ++k) {
    const cplx r = y[uz(k)];
    y[uz(k)] = c;
    c *= r;
  }
}

}  // namespace trelk::bessel

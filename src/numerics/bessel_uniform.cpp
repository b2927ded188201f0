// I_nu(z) for large orders by the uniform asymptotic expansions (DLMF 10.41, 10.20):
//   Debye:      I_nu(nu w) ~ e^{nu eta} / sqrt(2 pi nu) (1 + w^2)^(-1/4) sum_k u_k(t) / nu^k,
//               t = (1 + w^2)^(-1/2), nu eta = zeta2 - zeta1 (ZUNIK), for |arg z| <= pi/3;
//   Airy type:  J_nu(nu w) ~ (4 zeta / (1 - w^2))^(1/4) (Ai(nu^(2/3) zeta) nu^(-1/3) sum_k A_k / nu^2k
//                                + Ai'(nu^(2/3) zeta) nu^(-5/3) sum_k B_k / nu^2k) (ZUNHJ),
//               with I_nu(z) = e^{+-i nu pi/2} J_nu(-+i z), nearer the imaginary axis.
// ZUOIK tests a sequence for overflow and underflow by the leading factors alone; ZUNI1 and
// ZUNI2 evaluate the two highest members and recur down; ZBUNI raises the order to where the
// expansions hold and recurs down to the members.
#include <cmath>
#include <numbers>

#include "base/conventions.hpp"
#include "numerics/bessel_internal.hpp"
#include "numerics/bessel_tables.hpp"

namespace trelk::bessel {

namespace {

namespace tb = bessel_tables;

constexpr double LN_2_SQRT_PI = 1.2655121234846454;  // Ai(x) ~ e^{-(2/3) x^(3/2)} / (2 sqrt(pi) x^(1/4))
constexpr double FORM_SLOPE = 1.7321;                // the Debye form for |Im z| <= FORM_SLOPE |Re z|

bool debye_form(cplx z) { return std::fabs(z.imag()) <= FORM_SLOPE * std::fabs(z.real()); }

// The argument of J in I_nu(z) = e^{+-i nu pi/2} J_nu(-+i z): -i z above the real axis, i z below.
cplx j_argument(cplx z) { return z.imag() >= 0.0 ? cplx(z.imag(), -z.real()) : cplx(-z.imag(), z.real()); }

// u_k(t) = t^k sum_i DEBYE[k(k+1)/2 + i] t^(2i), by Horner's rule in t^2.
cplx debye_polynomial(std::size_t k, cplx t, cplx t2) {
  const std::size_t off = k * (k + 1) / 2;
  cplx u = tb::DEBYE[off + k];
  for (std::size_t i = k; i-- > 0;) u = u * t2 + tb::DEBYE[off + i];
  for (std::size_t i = 0; i < k; ++i) u *= t;
  return u;
}

// x as hi + lo, hi its nearest double and lo the rest: a sum that exp, formed in long double,
// keeps to the last digit.
void split_exponent(cplx_ld x, cplx& hi, cplx& lo) {
  hi = cplx(static_cast<double>(x.real()), static_cast<double>(x.imag()));
  lo = cplx(static_cast<double>(x.real() - static_cast<long double>(hi.real())),
            static_cast<double>(x.imag() - static_cast<long double>(hi.imag())));
}

// An argument this small against the order makes the exponent a certain underflow (I, J) or
// overflow (K): the leading factors are set so that the tests of ZUOIK say so.
bool negligible_argument(cplx z, double fnu, cplx& phi, cplx& zeta1, cplx& zeta2) {
  const double ac = fnu * 1.0e3 * D1MACH(1);
  if (std::fabs(z.real()) > ac * fnu || std::fabs(z.imag()) > ac * fnu) return false;
  zeta1 = cplx(LARGE_ORDER_TEST + fnu, 0.0);
  zeta2 = cplx(fnu, 0.0);
  phi = 1.0;
  return true;
}

cplx horner(const std::array<double, tb::NQ>& c, cplx q) {
  cplx s = c[tb::NQ - 1];
  for (std::size_t m = tb::NQ - 1; m-- > 0;) s = s * q + c[m];
  return s;
}

// The leading factor of I_g (ikflg 1) or K_g (ikflg 2) in logarithmic form: rcz the real part
// of the exponent alone, full the exponent with ln phi and, in the Airy form, the Airy
// function's own leading factor. Only magnitudes matter.
struct leading_factor {
  double rcz = 0.0;
  cplx full;
};

leading_factor leading(cplx z, double g, i32 kode, i32 ikflg, double tol) {
  cplx phi, zeta1, zeta2, corr;
  if (debye_form(z)) {
    i32 init = 0;
    cplx sum;
    std::array<cplx, 16> cwrk{};
    ZUNIK(z, g, ikflg, 1, tol, init, phi, zeta1, zeta2, sum, cwrk);
    corr = std::log(phi);
  } else {
    cplx arg, asum, bsum;
    ZUNHJ(j_argument(z), g, 1, tol, phi, arg, zeta1, zeta2, asum, bsum);
    corr = std::log(phi) - 0.25 * std::log(arg) - LN_2_SQRT_PI;
  }
  cplx cz = ikflg == 1 ? zeta2 - zeta1 : zeta1 - zeta2;
  if (kode == 2) cz -= ikflg == 1 ? z.real() : -z.real();
  return {cz.real(), cz + corr};
}

enum { FITS = 0, UNDERFLOWS = 1, OVERFLOWS = -1 };

// Over- and underflow by the leading factor: beyond elim or below -elim at once, and between
// alim and elim with the corrections; in the lower gray zone ZUCHK decides on the value scaled
// up by 1/tol.
int leading_test(const leading_factor& f, double tol, double elim, double alim) {
  double r = f.rcz;
  if (r > elim) return OVERFLOWS;
  if (r >= alim) return f.full.real() > elim ? OVERFLOWS : FITS;
  if (r < -elim) return UNDERFLOWS;
  if (r > -alim) return FITS;
  r = f.full.real();
  if (r < -elim) return UNDERFLOWS;
  const cplx v = (std::exp(r) / tol) * cplx(std::cos(f.full.imag()), std::sin(f.full.imag()));
  i32 nw = 0;
  ZUCHK(v, nw, ASCLE, tol);
  return nw != 0 ? UNDERFLOWS : FITS;
}

// One member I_fn(z) by the expansion of the form, scaled into its band; status as above,
// -2 when the Airy function cannot be had.
struct member {
  cplx v;
  int band = 1;
  int status = FITS;
};

member uniform_member(bool debye, cplx z, double fn, i32 kode, double tol, double elim, double alim) {
  cplx phi, zeta1, zeta2, factor;
  double corr = 0.0;
  if (debye) {
    i32 init = 0;
    cplx sum;
    std::array<cplx, 16> cwrk{};
    ZUNIK(z, fn, 1, 0, tol, init, phi, zeta1, zeta2, sum, cwrk);
    factor = phi * sum;
    corr = std::log(std::abs(phi));
  } else {
    cplx arg, asum, bsum, ai, dai;
    ZUNHJ(j_argument(z), fn, 0, tol, phi, arg, zeta1, zeta2, asum, bsum);
    i32 nai = 0, ierr0 = 0, ierr1 = 0;
    ZAIRY(arg, 0, 2, ai, nai, ierr0);
    ZAIRY(arg, 1, 2, dai, nai, ierr1);
    if ((ierr0 != 0 && ierr0 != 3) || (ierr1 != 0 && ierr1 != 3)) return {cplx(0.0, 0.0), 1, -2};
    const cplx c = z.imag() >= 0.0 ? quarter_turns(fn) : std::conj(quarter_turns(fn));
    factor = c * phi * (ai * asum + dai * bsum);
    corr = std::log(std::abs(phi)) - 0.25 * std::log(std::abs(arg)) - LN_2_SQRT_PI;
  }
  // The exponent in long double: zeta1 and zeta2 carry its double and its remainder.
  cplx_ld s1l = cplx_ld(zeta2.real(), zeta2.imag()) - cplx_ld(zeta1.real(), zeta1.imag());
  if (kode == 2) s1l -= static_cast<long double>(z.real());
  double rs1 = static_cast<double>(s1l.real());
  if (std::fabs(rs1) > elim) return {cplx(0.0, 0.0), 1, rs1 > 0.0 ? OVERFLOWS : UNDERFLOWS};
  int band = 1;
  if (std::fabs(rs1) > alim) {
    rs1 += corr;
    if (std::fabs(rs1) > elim) return {cplx(0.0, 0.0), 1, rs1 > 0.0 ? OVERFLOWS : UNDERFLOWS};
    band = rs1 > 0.0 ? 2 : 0;
  }
  const cplx_ld e = std::exp(s1l) * static_cast<long double>(SCALE[uz(band)]);
  const cplx v = cplx(static_cast<double>(e.real()), static_cast<double>(e.imag())) * factor;
  if (band == 0) {
    i32 nw = 0;
    ZUCHK(v, nw, ASCLE, tol);
    if (nw != 0) return {cplx(0.0, 0.0), 0, UNDERFLOWS};
  }
  return {v, band, FITS};
}

// From s1 = member k1 and s2 = member k1+1 (member k of order fnu + k), scaled into band, the
// backward recurrence to member 0; members below nstore go into y. False on overflow.
bool recur_down(cplx z, double fnu, i32 k1, cplx s1, cplx s2, int band, std::span<cplx> y, i32 nstore) {
  const cplx rz = 2.0 / z;
  for (i32 k = k1 - 1; k >= 0; --k) {
    const cplx next = (fnu + static_cast<double>(k + 1)) * rz * s1 + s2;
    s2 = s1;
    s1 = next;
    if (band < 2 && cabs_max(s1 * UNSCALE[uz(band)]) > BAND_TOP[uz(band)]) {
      s1 *= TOL;
      s2 *= TOL;
      ++band;
    }
    if (band == 2 && cabs_max(s1) > BAND_TOP[2] * TOL) return false;
    if (k < nstore) y[uz(k)] = s1 * UNSCALE[uz(band)];
  }
  return true;
}

// ZUNI1 and ZUNI2: the two highest members by the expansion, the rest by recurrence. A member
// that underflows at the top is zeroed and counted, ZUOIK zeroes the ones below that also
// would, and once the highest order left lies below fnul the lowest nlast members are left
// to the other methods.
void uniform_sequence(bool debye, cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, i32& nlast,
                      double fnul, double tol, double elim, double alim) {
  nz = 0;
  nlast = 0;
  i32 nd = n;
  for (;;) {
    const i32 nseed = std::min<i32>(2, nd);
    std::array<member, 2> m{};
    bool underflow = false;
    for (i32 i = 0; i < nseed && !underflow; ++i) {
      m[uz(i)] = uniform_member(debye, z, fnu + static_cast<double>(nd - 1 - i), kode, tol, elim, alim);
      if (m[uz(i)].status < 0) {
        nz = m[uz(i)].status == -2 ? -2 : -1;
        return;
      }
      underflow = m[uz(i)].status == UNDERFLOWS;
    }
    if (underflow) {
      y[uz(nd - 1)] = 0.0;
      ++nz;
      --nd;
      if (nd == 0) return;
      i32 nuf = 0;
      ZUOIK(z, fnu, kode, 1, nd, y, nuf, tol, elim, alim);
      if (nuf < 0) {
        nz = -1;
        return;
      }
      nd -= nuf;
      nz += nuf;
      if (nd == 0) return;
      if (fnu + static_cast<double>(nd - 1) < fnul) {
        nlast = nd;
        return;
      }
      continue;
    }
    const int band = m[uz(nseed - 1)].band;
    std::array<cplx, 2> s{};
    for (i32 i = 0; i < nseed; ++i) {
      const cplx truev = m[uz(i)].v * UNSCALE[uz(m[uz(i)].band)];
      y[uz(nd - 1 - i)] = truev;
      s[uz(i)] = truev * SCALE[uz(band)];
    }
    if (nd > 2 && !recur_down(z, fnu, nd - 2, s[1], s[0], band, y, nd)) nz = -1;
    return;
  }
}

}  // namespace

void ZUNIK(cplx z, double fnu, i32 ikflg, i32 ipmtr, double tol, i32& init, cplx& phi, cplx& zeta1, cplx& zeta2,
           cplx& sum, std::span<cplx, 16> cwrk) {
  // 1/sqrt(2 pi) for I, sqrt(pi/2) for K
  constexpr std::array<double, 2> con = {0.39894228040143267794, 1.2533141373155002512};
  if (init == 0) {
    if (negligible_argument(z, fnu, phi, zeta1, zeta2)) {
      sum = 1.0;
      return;
    }
    const double rfn = 1.0 / fnu;
    // The exponent of I, zeta2 - zeta1 = fnu (sr - ln((1 + sr)/w)), w = z/fnu, sr = sqrt(1 + w^2),
    // runs to hundreds: it is formed in long double and handed out as zeta2 = its double and
    // zeta1 = minus the remainder.
    const cplx_ld w = cplx_ld(z.real(), z.imag()) / static_cast<long double>(fnu);
    const cplx_ld srl = std::sqrt(1.0L + w * w);
    split_exponent(static_cast<long double>(fnu) * (srl - std::log((1.0L + srl) / w)), zeta2, zeta1);
    zeta1 = -zeta1;
    const cplx sr(static_cast<double>(srl.real()), static_cast<double>(srl.imag()));
    const cplx t = 1.0 / sr;
    cwrk[15] = std::sqrt(t * rfn);
    if (ipmtr != 0) {
      phi = cwrk[15] * con[uz(ikflg - 1)];
      return;
    }
    const cplx t2 = t * t;
    cwrk[0] = 1.0;
    cplx crfn(1.0, 0.0);
    init = tb::NDEBYE;
    for (i32 k = 1; k < tb::NDEBYE; ++k) {
      crfn *= rfn;
      cwrk[uz(k)] = crfn * debye_polynomial(uz(k), t, t2);
      if (std::abs(cwrk[uz(k)]) < tol) {
        init = k + 1;
        break;
      }
    }
  }
  sum = 0.0;
  for (i32 k = 0; k < init; ++k) sum += (ikflg == 2 && k % 2 == 1) ? -cwrk[uz(k)] : cwrk[uz(k)];
  phi = cwrk[15] * con[uz(ikflg - 1)];
}

void ZUNHJ(cplx z, double fnu, i32 ipmtr, double tol, cplx& phi, cplx& arg, cplx& zeta1, cplx& zeta2, cplx& asum,
           cplx& bsum) {
  if (negligible_argument(z, fnu, phi, zeta1, zeta2)) {
    arg = 1.0;
    asum = 1.0;
    bsum = 0.0;
    return;
  }
  const double rfnu = 1.0 / fnu;
  const double fn13 = std::cbrt(fnu), fn23 = fn13 * fn13, rfn13 = 1.0 / fn13;
  const double rfn2 = rfnu * rfnu;
  // w = z/fnu and q = 1 - w^2 in long double: the exponent zeta1 - zeta2 = (2/3) fnu zeta^(3/2)
  // keeps its digits as zeta1 = its double and zeta2 = minus the remainder.
  const cplx_ld w = cplx_ld(z.real(), z.imag()) / static_cast<long double>(fnu);
  const cplx_ld ql = 1.0L - w * w;
  const cplx q(static_cast<double>(ql.real()), static_cast<double>(ql.imag()));
  if (std::abs(q) <= 0.25) {
    // About the turning point: zeta / q, A_k and B_k by their Taylor series in q.
    const cplx zq = horner(tb::ZETA_Q, q);
    const cplx zeta = q * zq;
    phi = std::pow(4.0 * zq, 0.25) * rfn13;
    arg = zeta * fn23;
    zeta1 = (2.0 / 3.0) * fnu * zeta * std::sqrt(zeta);
    zeta2 = 0.0;
    if (ipmtr == 1) return;
    asum = 1.0;
    double pw = 1.0;
    for (int k = 1; k <= tb::KAIRY; ++k) {
      pw *= rfn2;
      const cplx a = horner(tb::A_Q[uz(k - 1)], q) * pw;
      asum += a;
      if (std::abs(a) < tol) break;
    }
    bsum = 0.0;
    pw = 1.0;
    for (int k = 0; k <= tb::KAIRY; ++k) {
      const cplx b = horner(tb::B_Q[uz(k)], q) * pw;
      bsum += b;
      if (std::abs(b) < tol * std::abs(bsum)) break;
      pw *= rfn2;
    }
    bsum *= rfnu * rfn13;
    return;
  }
  // The closed forms: (2/3) zeta^(3/2) = ln((1 + s)/z) - s, s = sqrt(1 - z^2). Of the three
  // roots zeta of zeta^(3/2), the one nearest the direction of q is taken (zeta/q stays near
  // the positive axis: zeta > 0 below the turning point, < 0 beyond it on the real line).
  const cplx_ld sl = std::sqrt(ql);
  const cplx_ld el = std::log((1.0L + sl) / w) - sl;  // (2/3) zeta^(3/2)
  const cplx s(static_cast<double>(sl.real()), static_cast<double>(sl.imag()));
  const cplx z32(1.5 * static_cast<double>(el.real()), 1.5 * static_cast<double>(el.imag()));
  const double th = std::arg(z32), ref = std::arg(q);
  double a = 2.0 * th / 3.0, best = 10.0;
  for (int k = -1; k <= 1; ++k) {
    const double ak = 2.0 * (th + 2.0 * std::numbers::pi * k) / 3.0;
    const double d = std::fabs(std::remainder(ak - ref, 2.0 * std::numbers::pi));
    if (d < best) {
      best = d;
      a = ak;
    }
  }
  // zeta and the Airy argument fnu^(2/3) zeta are rounded once, from long double: far beyond
  // the turning point the phase (2/3) arg^(3/2) runs to thousands.
  const long double al = a;
  const cplx_ld zetal = std::pow(1.5L * std::abs(el), 2.0L / 3.0L) * cplx_ld(std::cos(al), std::sin(al));
  const cplx zeta(static_cast<double>(zetal.real()), static_cast<double>(zetal.imag()));
  // The exponent is the principal (2/3) fnu zeta^(3/2), as the Airy function's scaling has it;
  // on the negative real axis of zeta that decides the sign of s.
  const cplx zp = zeta * std::sqrt(zeta);
  const long double sg = std::abs(zp - z32) <= std::abs(zp + z32) ? 1.0L : -1.0L;
  split_exponent(sg * static_cast<long double>(fnu) * el, zeta1, zeta2);
  zeta2 = -zeta2;
  const cplx_ld argl = zetal * std::pow(static_cast<long double>(fnu), 2.0L / 3.0L);
  arg = cplx(static_cast<double>(argl.real()), static_cast<double>(argl.imag()));
  phi = std::pow(4.0 * zeta / q, 0.25) * rfn13;
  if (ipmtr == 1) return;
  // A_k = sum_j AIRY_V[j] zeta^(-3j/2) u_{2k-j}(p), B_k = -zeta^(-1/2) sum_j AIRY_U[j] zeta^(-3j/2) u_{2k+1-j}(p),
  // p = 1/s, with zeta^(-1/2) = zeta / zeta^(3/2) on the same branch.
  constexpr std::size_t NU = 2 * tb::KAIRY + 2;
  const cplx p = 1.0 / s, p2 = p * p;
  std::array<cplx, NU> up{};
  for (std::size_t m = 0; m < NU; ++m) up[m] = debye_polynomial(m, p, p2);
  const cplx rz32 = 1.0 / z32;
  asum = 1.0;
  double pw = 1.0;
  for (std::size_t k = 1; k <= tb::KAIRY; ++k) {
    cplx ak(0.0, 0.0), zj(1.0, 0.0);
    for (std::size_t j = 0; j <= 2 * k; ++j) {
      ak += tb::AIRY_V[j] * zj * up[2 * k - j];
      zj *= rz32;
    }
    pw *= rfn2;
    asum += ak * pw;
    if (std::abs(ak * pw) < tol) break;
  }
  bsum = 0.0;
  pw = 1.0;
  for (std::size_t k = 0; k <= tb::KAIRY; ++k) {
    cplx bk(0.0, 0.0), zj(1.0, 0.0);
    for (std::size_t j = 0; j <= 2 * k + 1; ++j) {
      bk += tb::AIRY_U[j] * zj * up[2 * k + 1 - j];
      zj *= rz32;
    }
    bsum += bk * pw;
    if (std::abs(bk * pw) < tol * std::abs(bsum)) break;
    pw *= rfn2;
  }
  bsum *= -(zeta * rz32) * rfnu * rfn13;
}

void ZUOIK(cplx z, double fnu, i32 kode, i32 ikflg, i32 n, std::span<cplx> y, i32& nuf, double tol, double elim,
           double alim) {
  nuf = 0;
  i32 nn = n;
  // I: overflow is likeliest at the lowest order; K: at the highest.
  const double g = ikflg == 1 ? std::max(fnu, 1.0) : std::max(fnu + static_cast<double>(nn - 1), 1.0);
  const int t = leading_test(leading(z, g, kode, ikflg, tol), tol, elim, alim);
  if (t == OVERFLOWS) {
    nuf = -1;
    return;
  }
  if (t == UNDERFLOWS) {
    for (i32 k = 0; k < nn; ++k) y[uz(k)] = 0.0;
    nuf = nn;
    return;
  }
  if (ikflg == 2) return;
  // The trailing members of the I sequence, from the highest order down; the lowest member
  // has passed the test above.
  while (nn > 1) {
    const double gk = fnu + static_cast<double>(nn - 1);
    if (leading_test(leading(z, gk, kode, 1, tol), tol, elim, alim) != UNDERFLOWS) break;
    y[uz(nn - 1)] = 0.0;
    --nn;
    ++nuf;
  }
}

void ZUNI1(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, i32& nlast, double fnul, double tol,
           double elim, double alim) {
  uniform_sequence(true, z, fnu, kode, n, y, nz, nlast, fnul, tol, elim, alim);
}

void ZUNI2(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, i32& nlast, double fnul, double tol,
           double elim, double alim) {
  uniform_sequence(false, z, fnu, kode, n, y, nz, nlast, fnul, tol, elim, alim);
}

void ZBUNI(cplx z, double fnu, i32 kode, i32 n, std::span<cplx> y, i32& nz, i32 nui, i32& nlast, double fnul,
           double tol, double elim, double alim) {
  nz = 0;
  nlast = 0;
  const bool debye = debye_form(z);
  const auto uniform = [&](double f, i32 nn, std::span<cplx> yy, i32& nw, i32& nl) {
    if (debye)
      ZUNI1(z, f, kode, nn, yy, nw, nl, fnul, tol, elim, alim);
    else
      ZUNI2(z, f, kode, nn, yy, nw, nl, fnul, tol, elim, alim);
  };
  if (nui == 0) {
    uniform(fnu, n, y, nz, nlast);
    return;
  }
  // The two orders gnu, gnu + 1 above fnul, then nui steps down to fnu + n - 1 and on.
  const double gnu = fnu + static_cast<double>(n - 1 + nui);
  std::array<cplx, 2> cy{};
  i32 nw = 0, nl = 0;
  uniform(gnu, 2, cy, nw, nl);
  if (nw < 0) {
    nz = nw == -2 ? -2 : -1;
    return;
  }
  if (nw != 0 || nl != 0) {  // the raised orders underflow: the other methods take the sequence
    nlast = n;
    return;
  }
  const double a = cabs_max(cy[0]);
  const int band = a <= ASCLE ? 0 : (a >= 1.0 / ASCLE ? 2 : 1);
  if (!recur_down(z, fnu, n - 1 + nui, cy[0] * SCALE[uz(band)], cy[1] * SCALE[uz(band)], band, y, n)) nz = -1;
}

}  // namespace trelk::bessel

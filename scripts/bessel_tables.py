#!/usr/bin/env python3
"""Writes the coefficient tables of the complex Bessel functions (bessel_tables.hpp).

- The Debye polynomials u_k(t), k = 0..14 (DLMF 10.41.9-10), in exact rationals:
  u_0 = 1, u_{k+1}(t) = t^2 (1 - t^2) u_k'(t) / 2 + (1/8) int_0^t (1 - 5 s^2) u_k(s) ds.
- The Airy-type expansion near its turning point (DLMF 10.20): with q = 1 - w^2 and s = sqrt(q),
  (2/3) zeta^(3/2) = atanh(s) - s = (s^3 / 2) H(q), H(q) = 3 sum_n q^n / (2n + 3), so
  zeta = 2^(-2/3) q H^(2/3); the coefficient functions (DLMF 10.20.10-11)
    A_k = sum_{j<=2k} (3/2)^j v_j zeta^(-3j/2) u_{2k-j}(1/s),
    B_k = -zeta^(-1/2) sum_{j<=2k+1} (3/2)^j u_j zeta^(-3j/2) u_{2k-j+1}(1/s)
  become Laurent series in q with rational coefficients (times -2^(1/3) for B_k) whose negative
  powers cancel exactly - which the script checks - leaving the Taylor series of A_k and B_k
  about the turning point. u_j, v_j are the constants of the Airy asymptotics (DLMF 9.7.2).
- The Taylor coefficients of 1/Gamma(1 + x), for Temme's series of K_nu (from mpmath).

Every table is checked against an independent evaluation with mpmath at 50 digits: the
series of zeta, A_k and B_k against their closed forms away from the turning point, and the
Debye and Airy-type expansions with these tables against mpmath's I and J of large order.
Run: python3 bessel_tables.py > ../src/numerics/bessel_tables.hpp
"""
import sys
from fractions import Fraction as F

from mpmath import mp, mpf, mpc, sqrt, log, cbrt, besselj, besseli, airyai, taylor, rgamma

mp.dps = 50

NDEBYE = 15  # u_0 .. u_14
KAIRY = 6  # A_1..A_6, B_0..B_6: u_0 .. u_13
NQ = 32  # Taylor terms in q about the turning point (|q| <= 1/4: 4^-32 ~ 5e-20)


# ---------------------------------------------------------------------------------------
# Debye polynomials

def debye_polynomials(n):
    polys = [{0: F(1)}]
    for _ in range(n - 1):
        u = polys[-1]
        nxt = {}
        # t^2 (1 - t^2) u'(t) / 2
        for p, c in u.items():
            if p == 0:
                continue
            d = c * p
            nxt[p + 1] = nxt.get(p + 1, F(0)) + d / 2
            nxt[p + 3] = nxt.get(p + 3, F(0)) - d / 2
        # (1/8) int_0^t (1 - 5 s^2) u(s) ds
        for p, c in u.items():
            nxt[p + 1] = nxt.get(p + 1, F(0)) + c / (8 * (p + 1))
            nxt[p + 3] = nxt.get(p + 3, F(0)) - 5 * c / (8 * (p + 3))
        polys.append({p: c for p, c in nxt.items() if c != 0})
    return polys


U = debye_polynomials(NDEBYE)
for k, u in enumerate(U):
    # u_k holds the powers t^k, t^(k+2), ..., t^(3k)
    assert all(k <= p <= 3 * k and (p - k) % 2 == 0 for p in u), k


def debye_coef(k, i):
    return U[k].get(k + 2 * i, F(0))


# ---------------------------------------------------------------------------------------
# Power series in q (lists of Fractions, truncated to a length)

def mul(a, b, n):
    c = [F(0)] * n
    for i, x in enumerate(a[:n]):
        if x == 0:
            continue
        for j, y in enumerate(b[: n - i]):
            c[i + j] += x * y
    return c


def power(f, alpha, n):
    """f^alpha for f(0) = 1 (J. C. P. Miller's recurrence)."""
    g = [F(0)] * n
    g[0] = F(1)
    for m in range(1, n):
        s = F(0)
        for k in range(1, m + 1):
            if k < len(f):
                s += ((alpha + 1) * k - m) * f[k] * g[m - k]
        g[m] = s / m
    return g


def airy_constants(n):
    u, v = [F(1)], [F(1)]
    for k in range(1, n):
        u.append(u[-1] * F((6 * k - 5) * (6 * k - 3) * (6 * k - 1), (2 * k - 1) * 216 * k))
        v.append(-F(6 * k + 1, 6 * k - 1) * u[-1])
    return u, v


ORDER = NQ + 3 * KAIRY + 4
H = [F(3, 2 * n + 3) for n in range(ORDER)]
UA, VA = airy_constants(2 * KAIRY + 2)
H_INV_POW = [power(H, F(-j), ORDER) for j in range(2 * KAIRY + 2)]


def laurent(terms):
    """sum of (coefficient, series, shift): coefficient * series * q^(-shift), as a dict."""
    out = {}
    for coef, series, shift in terms:
        for m, x in enumerate(series):
            if x != 0:
                out[m - shift] = out.get(m - shift, F(0)) + coef * x
    return out


def taylor_part(lau, what):
    for p, x in lau.items():
        if p < 0 and x != 0:
            raise SystemExit("%s: the power q^%d does not cancel" % (what, p))
    return [lau.get(m, F(0)) for m in range(NQ)]


def a_series(k):
    terms = []
    for j in range(2 * k + 1):
        m = 2 * k - j
        for i in range(m + 1):
            c = debye_coef(m, i)
            if c != 0:
                terms.append((3 ** j * VA[j] * c, H_INV_POW[j], j + k + i))
    return taylor_part(laurent(terms), "A_%d" % k)


def b_series_rational(k):
    """B_k / (-2^(1/3)) = H^(-1/3) times the rational Laurent series below."""
    terms = []
    for j in range(2 * k + 2):
        m = 2 * k + 1 - j
        for i in range(m + 1):
            c = debye_coef(m, i)
            if c != 0:
                terms.append((3 ** j * UA[j] * c, H_INV_POW[j], k + j + i + 1))
    r = taylor_part(laurent(terms), "B_%d" % k)
    return mul(power(H, F(-1, 3), NQ), r, NQ)


ZETA_H = power(H, F(2, 3), NQ)  # zeta / q = 2^(-2/3) H^(2/3)
A_SER = [a_series(k) for k in range(1, KAIRY + 1)]
B_SER = [b_series_rational(k) for k in range(KAIRY + 1)]
TWO_M23 = mpf(2) ** (mpf(-2) / 3)
TWO_13 = cbrt(mpf(2))


def mp_of(x):
    return mpf(x.numerator) / x.denominator


# ---------------------------------------------------------------------------------------
# Independent checks at 50 digits

def zeta_branch(w, z32):
    """zeta from zeta^(3/2) on the branch that is real on the real line: arg zeta lies in
    (-pi, 0) for Im w > 0 and in (0, pi] otherwise (zeta < 0 for real w > 1)."""
    th = mp.arg(z32)
    if w.imag > 0 and th > 0:
        th -= 2 * mp.pi
    elif w.imag <= 0 and th < 0:
        th += 2 * mp.pi
    return abs(z32) ** (mpf(2) / 3) * mp.expj(2 * th / 3)


def closed_forms(w):
    """zeta, A_1..A_K, B_0..B_K by their closed forms, with zeta^(-1/2) = zeta / zeta^(3/2)."""
    w = mpc(w)
    q = 1 - w * w
    s = sqrt(q)
    z32 = mpf(3) / 2 * (log((1 + s) / w) - s)
    zeta = zeta_branch(w, z32)
    p = 1 / s

    def uk(m):
        return sum(mp_of(c) * p ** e for e, c in U[m].items())

    a = [sum((mpf(3) / 2) ** j * mp_of(VA[j]) * z32 ** (-j) * uk(2 * k - j) for j in range(2 * k + 1))
         for k in range(1, KAIRY + 1)]
    b = [-(zeta / z32) * sum((mpf(3) / 2) ** j * mp_of(UA[j]) * z32 ** (-j) * uk(2 * k + 1 - j)
                             for j in range(2 * k + 2))
         for k in range(KAIRY + 1)]
    return q, zeta, a, b


def series_forms(q):
    zeta = TWO_M23 * q * sum(mp_of(c) * q ** m for m, c in enumerate(ZETA_H))
    a = [sum(mp_of(c) * q ** m for m, c in enumerate(s)) for s in A_SER]
    b = [-TWO_13 * sum(mp_of(c) * q ** m for m, c in enumerate(s)) for s in B_SER]
    return zeta, a, b


def check_turning_point_series():
    """Below and above the turning point, off the real line on both sides, and on |q| = 1/4
    where the code changes forms; the closed forms at 100 digits."""
    worst = mpf(0)
    points = [mpf("0.9"), mpf("0.95"), mpf("1.02"), mpf("1.1"), sqrt(mpf(3) / 4), sqrt(mpf(5) / 4),
              mpc("1.05", "0.04"), mpc("1.05", "-0.04"), mpc("0.93", "0.05"), mpc("0.93", "-0.05"),
              sqrt(1 - mp.expj(2) / 4), sqrt(1 - mp.expj(-2.5) / 4)]
    with mp.workdps(100):
        for w in points:
            q, zc, ac, bc = closed_forms(w)
            zs, as_, bs = series_forms(q)
            worst = max(worst, abs(zs - zc) / abs(zc))
            for x, y in zip(ac + bc, as_ + bs):
                worst = max(worst, abs(x - y))
    if worst > mpf("1e-18"):
        raise SystemExit("turning-point series disagree with the closed forms: %s" % mp.nstr(worst, 5))
    return worst


def check_expansions():
    """I_nu(nu z) by the Debye sum and J_nu(nu w) by the Airy-type sum at nu = 50."""
    nu = mpf(50)
    worst = mpf(0)
    for zr in [mpc("0.7", "0.3"), mpc(2, -1), mpc("0.2", "0.1")]:
        t = 1 / sqrt(1 + zr * zr)
        eta = sqrt(1 + zr * zr) + log(zr / (1 + sqrt(1 + zr * zr)))
        s = sum(sum(mp_of(c) * t ** e for e, c in U[k].items()) / nu ** k for k in range(NDEBYE))
        approx = mp.exp(nu * eta) / sqrt(2 * mp.pi * nu) * sqrt(t) * s
        ref = besseli(nu, nu * zr)
        worst = max(worst, abs(approx / ref - 1))
    for w in [mpf("0.99"), mpf("1.01"), mpf("1.1"), mpf("0.5"), mpf("1.6"), mpc("1.3", "-0.2")]:
        q = 1 - w * w
        if abs(q) <= mpf(1) / 4:
            zs, as_, bs = series_forms(q)
        else:
            with mp.workdps(100):
                q, zs, as_, bs = closed_forms(w)
        phi = (4 * zs / q) ** (mpf(1) / 4)
        x = nu ** (mpf(2) / 3) * zs
        asum = 1 + sum(a / nu ** (2 * (k + 1)) for k, a in enumerate(as_))
        bsum = sum(b / nu ** (2 * k) for k, b in enumerate(bs))
        approx = phi * (airyai(x) * asum / nu ** (mpf(1) / 3) + airyai(x, 1) * bsum / nu ** (mpf(5) / 3))
        ref = besselj(nu, nu * w)
        worst = max(worst, abs(approx - ref) / abs(ref))
    if worst > mpf("1e-16"):
        raise SystemExit("expansions disagree with mpmath: %s" % mp.nstr(worst, 5))
    return worst


# ---------------------------------------------------------------------------------------
# Output

def d(x):
    return mp.nstr(x, 17, min_fixed=0, max_fixed=0, strip_zeros=False) if not isinstance(x, F) else d(mp_of(x))


def rows(values, per_line=3, indent="    "):
    out = []
    for i in range(0, len(values), per_line):
        out.append(indent + ", ".join(values[i:i + per_line]) + ",")
    return "\n".join(out)


def main():
    e1 = check_turning_point_series()
    e2 = check_expansions()
    rg = taylor(rgamma, mpf(1), 29)  # 1/Gamma(1 + x) = sum rg[k] x^k
    w = sys.stdout.write
    w("// Coefficient tables of the complex Bessel functions: the Debye polynomials, the Taylor series\n")
    w("// of the Airy-type expansion about its turning point, and the Taylor series of 1/Gamma(1+x).\n")
    w("// Generated by scripts/bessel_tables.py; do not edit by hand.\n")
    w("#pragma once\n#include <array>\n\nnamespace trelk::bessel_tables {\n\n")
    w("// Checked with mpmath: the turning-point series against the closed forms to %s, the\n" % mp.nstr(e1, 2))
    w("// expansions at order 50 against mpmath's I and J to %s relative.\n\n" % mp.nstr(e2, 2))
    w("// u_k(t) = sum_i DEBYE[k (k + 1) / 2 + i] t^(k + 2 i), i = 0..k, k = 0..%d.\n" % (NDEBYE - 1))
    w("inline constexpr int NDEBYE = %d;\n" % NDEBYE)
    vals = [d(debye_coef(k, i)) for k in range(NDEBYE) for i in range(k + 1)]
    w("inline constexpr std::array<double, %d> DEBYE = {\n%s\n};\n\n" % (len(vals), rows(vals)))
    w("// About the turning point, q = 1 - w^2 (|q| <= 1/4): zeta = q sum_m ZETA_Q[m] q^m,\n")
    w("// A_k = sum_m A_Q[k-1][m] q^m (k = 1..%d), B_k = sum_m B_Q[k][m] q^m (k = 0..%d).\n" % (KAIRY, KAIRY))
    w("inline constexpr int NQ = %d;\ninline constexpr int KAIRY = %d;\n" % (NQ, KAIRY))
    vals = [d(TWO_M23 * mp_of(c)) for c in ZETA_H]
    w("inline constexpr std::array<double, NQ> ZETA_Q = {\n%s\n};\n" % rows(vals))
    w("inline constexpr std::array<std::array<double, NQ>, KAIRY> A_Q = {{\n")
    for s in A_SER:
        w("  {%s\n  },\n" % ("\n" + rows([d(mp_of(c)) for c in s], indent="    ")).rstrip(","))
    w("}};\n")
    w("inline constexpr std::array<std::array<double, NQ>, KAIRY + 1> B_Q = {{\n")
    for s in B_SER:
        w("  {%s\n  },\n" % ("\n" + rows([d(-TWO_13 * mp_of(c)) for c in s], indent="    ")).rstrip(","))
    w("}};\n")
    w("// (3/2)^j u_j and (3/2)^j v_j, the constants of the Airy asymptotics in the closed forms\n")
    w("// A_k = sum_j AIRY_V[j] (zeta^(3/2))^-j u_{2k-j}(p), B_k = -zeta^(-1/2) sum_j AIRY_U[j] (zeta^(3/2))^-j u_{2k+1-j}(p).\n")
    vals = [d(F(3, 2) ** j * UA[j]) for j in range(2 * KAIRY + 2)]
    w("inline constexpr std::array<double, %d> AIRY_U = {\n%s\n};\n" % (len(vals), rows(vals)))
    vals = [d(F(3, 2) ** j * VA[j]) for j in range(2 * KAIRY + 2)]
    w("inline constexpr std::array<double, %d> AIRY_V = {\n%s\n};\n\n" % (len(vals), rows(vals)))
    w("// 1/Gamma(1 + x) = sum_k RGAMMA[k] x^k.\n")
    vals = [d(c) for c in rg]
    w("inline constexpr std::array<double, %d> RGAMMA = {\n%s\n};\n\n" % (len(vals), rows(vals)))
    w("}  // namespace trelk::bessel_tables\n")


if __name__ == "__main__":
    main()

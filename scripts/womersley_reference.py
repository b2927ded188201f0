#!/usr/bin/env python3
"""Reference values of the Womersley inflow profile for the tests and the womersley example.

Womersley's solution for the flow in a pipe of radius R driven by the kinematic pressure
gradient G(t) = Re C_1 + sum_k Re(C_k e^{i w_k t}), w_k = (k-1) w, evaluated with mpmath
(Debian's python3-mpmath) at 30 digits:
  u = Re C_1 RKV (R^2 - r^2)/4 + sum_k Re[(i C_k / w_k) (J0(L_k r/R) / J0(L_k) - 1) e^{i w_k t}],
  L_k = a_k (-1 + i)/sqrt 2,  a_k = R sqrt(w_k RKV);
and with C_k the coefficients of the area-averaged velocity
  u = 2 Re C_1 (1 - x^2) + sum_k Re[C_k (J0(L_k) - J0(L_k x)) / (J0(L_k) - 2 J1(L_k)/L_k) e^{i w_k t}].
Before any value is written the script checks the formulas themselves: each mode's amplitude
U(r) satisfies i w U = C + (U'' + U'/r)/RKV with U(R) = 0 (pressure form), and its average over
the disc is C (area form), by mpmath's derivatives and quadrature.

Run: python3 womersley_reference.py ../tests/timeint   (writes womersley_reference.hpp and
prints the figures of the example case examples/womersley)
"""
import os
import sys

from mpmath import mp, mpf, mpc, besselj, sqrt, exp, diff, quad, re, nstr

mp.dps = 30


def lam(alpha):
    return alpha * mpc(-1, 1) / sqrt(2)


def mode_amplitude(c, omega, rkv, R, r, area):
    """The complex amplitude U(r) of a mode of frequency omega > 0."""
    a = R * sqrt(omega * rkv)
    L = lam(a)
    x = mpf(r) / R
    if area:
        return c * (besselj(0, L) - besselj(0, L * x)) / (besselj(0, L) - 2 * besselj(1, L) / L)
    return 1j * c / omega * (besselj(0, L * x) / besselj(0, L) - 1)


def profile(coeffs, omega, rkv, D, r, t, area):
    R = mpf(D) / 2
    r = mpf(r)
    c1 = mpf(coeffs[0][0])
    u = 2 * c1 * (1 - (r / R) ** 2) if area else c1 * rkv * (R * R - r * r) / 4
    for k in range(1, len(coeffs)):
        wk = k * mpf(omega)
        c = mpc(*coeffs[k])
        u += re(mode_amplitude(c, wk, rkv, R, r, area) * exp(1j * wk * t))
    return u


def check_formulas():
    c, omega, rkv, R = mpc(0.7, -0.4), mpf(3), mpf(5), mpf("1.5")
    for r in (mpf("0.3"), mpf("1.1")):
        U = lambda s: mode_amplitude(c, omega, rkv, R, s, False)  # noqa: E731
        res = 1j * omega * U(r) - c - (diff(U, r, 2) + diff(U, r) / r) / rkv
        assert abs(res) < mpf("1e-20"), res
    assert abs(mode_amplitude(c, omega, rkv, R, R, False)) < mpf("1e-25")
    mean = quad(lambda s: mode_amplitude(c, omega, rkv, R, s, True) * 2 * s, [0, R]) / R ** 2
    assert abs(mean - c) < mpf("1e-20"), mean


def num(v):
    return repr(float(v))


# The profile of the tests: five modes, RKV 10, D 2, w 0.3, so that the Womersley numbers
# 1.73 .. 3.46 lie on both sides of 2, where the small-number series takes over.
PROFILE_COEFFS = [(1.5, 0.7), (2.0, -1.0), (-0.5, 0.25), (0.3, 0.8), (-1.2, 0.4)]
PROFILE = dict(omega=0.3, rkv=10.0, D=2.0)
PROFILE_R = [0.0, 0.3, 0.75, 0.95]
PROFILE_T = [0.0, 1.7, 12.5]
# A Womersley number of 2000 (J0(L) near e^1414): RKV 1e6, w 4, D 2.
LARGE_COEFFS = [(0.0, 0.0), (1.0, 0.5)]
LARGE = dict(omega=4.0, rkv=1.0e6, D=2.0)
LARGE_R = [0.0, 0.5, 0.999, 0.9999]
LARGE_T = 0.3
RATIOS = [(3.0, 0.0), (3.0, 0.5), (0.5, 0.3), (1000.0, 0.9), (2000.0, 0.999)]

# The example case examples/womersley (its trelk.cfg and run.macro): R = 1, RKV 4, w = 4, the
# pressure gradient 4 + Re((2 + i) e^{4 i t}), stepped to t = 12.
EXAMPLE_COEFFS = [(4.0, 0.0), (2.0, 1.0)]
EXAMPLE = dict(omega=4.0, rkv=4.0, D=2.0)
EXAMPLE_T = 12.0
EXAMPLE_R = [0.0, 0.5, 0.9]


def profile_table(name, note, coeffs, p, points):
    """The table of the profile at the points (r, t), in both forms."""
    out = ["// Coefficients (%s), w = %r, RKV = %r, D = %r%s." % (
        ", ".join("%g%+gi" % c for c in coeffs), p["omega"], p["rkv"], p["D"], note),
        "inline const std::vector<profile_case> %s = {" % name]
    for r, t in points:
        up = profile(coeffs, p["omega"], p["rkv"], p["D"], r, t, False)
        ua = profile(coeffs, p["omega"], p["rkv"], p["D"], r, t, True)
        out.append("    {%r, %r, %s, %s}," % (r, t, num(up), num(ua)))
    return out + ["};", ""]


def header():
    out = ["// The Womersley profile from mpmath at 30 digits (scripts/womersley_reference.py).",
           "// Generated; do not edit by hand.",
           "#pragma once",
           "#include <complex>",
           "#include <vector>",
           "",
           "namespace trelk::womersley_reference {",
           "",
           "struct ratio_case {",
           "  double alpha, x;",
           "  std::complex<double> q;  // J0(L x) / J0(L), L = alpha (-1 + i)/sqrt 2",
           "};",
           "struct profile_case {",
           "  double r, t, u_pressure, u_area;  // the pressure-gradient and area-averaged forms",
           "};",
           "",
           "inline const std::vector<ratio_case> RATIOS = {"]
    for a, x in RATIOS:
        L = lam(mpf(a))
        q = besselj(0, L * x) / besselj(0, L)
        out.append("    {%r, %r, {%s, %s}}," % (a, x, num(q.real), num(q.imag)))
    out.append("};")
    out.append("")
    out += profile_table("PROFILE", "", PROFILE_COEFFS, PROFILE, [(r, t) for t in PROFILE_T for r in PROFILE_R])
    out += profile_table("LARGE", ": Womersley number 2000", LARGE_COEFFS, LARGE, [(r, LARGE_T) for r in LARGE_R])
    out.append("}  // namespace trelk::womersley_reference")
    return "\n".join(out) + "\n"


def main():
    check_formulas()
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(os.path.join(folder, "womersley_reference.hpp"), "w") as f:
        f.write(header())
    print("example: u(r, t = %r) of the pressure form" % EXAMPLE_T)
    for r in EXAMPLE_R:
        u = profile(EXAMPLE_COEFFS, EXAMPLE["omega"], EXAMPLE["rkv"], EXAMPLE["D"], r, EXAMPLE_T, False)
        print("  r = %r: %s" % (r, nstr(u, 17)))


if __name__ == "__main__":
    main()

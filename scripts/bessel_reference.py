#!/usr/bin/env python3
"""Reference values of J_nu(z) for the tests of the complex Bessel functions.

Every value is J_nu(z) = (z/2)^nu / Gamma(nu+1) 0F1(; nu+1; -z^2/4) from mpmath (Debian's
python3-mpmath) at 30 digits, checked against the same at 45 digits (the script stops when
the two differ beyond 1e-25 relative), and scaled by exp(-|Im z|). The arguments are the
doubles the test passes: x and y are written with 17 digits and read back exactly.

Run: python3 bessel_reference.py ../tests/numerics   (writes bessel_reference_grid.hpp, the
table of rays, radii and orders, and bessel_reference_cases.hpp, the particular cases)
"""
import os
import math
import sys

from mpmath import mp, mpf, mpc, gamma, hyp0f1, exp, fabs, log, loggamma

RAYS = [0, 1 / 6, -1 / 6, 1 / 3, -1 / 3, 1 / 2, -1 / 2, 2 / 3, 3 / 4, 1]  # arg z / pi
RADII = [1e-3, 0.6, 4.0, 21.0, 60.0, 100.0, 1000.0, 1e4]
ORDERS = [0, 0.5, 1, 2.3, 10, 50, 85.5, 86.5, 100, 200]
SEQUENCE = 30  # the members nu, nu + 1 and nu + 29 of a sequence of 30 are stored


def jscaled(nu, x, y):
    """J_nu(x + iy) exp(-|y|) at 30 digits, checked at 45."""
    def at(dps):
        with mp.workdps(dps):
            z = mpc(x, y)
            m = mpf(nu)
            return (z / 2) ** m / gamma(m + 1) * hyp0f1(m + 1, -z * z / 4) * exp(-fabs(mpf(y)))
    a, b = at(30), at(45)
    if abs(a - b) > mpf("1e-25") * abs(b):
        raise SystemExit("references disagree at nu=%r z=(%r, %r)" % (nu, x, y))
    return b


def point(ray, r):
    """The argument on a ray, exactly on the axes."""
    if ray == 0:
        return r, 0.0
    if ray == 1:
        return -r, 0.0
    if abs(ray) == 0.5:
        return 0.0, math.copysign(r, ray)
    return r * math.cos(ray * math.pi), r * math.sin(ray * math.pi)


def num(v):
    """A double literal; values below 1e-290 (beyond what the test checks) are written as 0."""
    v = complex(v) if abs(v) >= mpf("1e-290") else 0j
    return "{%r, %r}" % (v.real, v.imag)


def table(name, comment, rows):
    out = ["// " + c for c in comment]
    out.append("inline const std::vector<%s> %s = {" % (rows[0], name))
    out.extend("    {%s}," % r for r in rows[1:])
    out.append("};")
    return "\n".join(out) + "\n\n"


HEAD = """// J_nu(z) exp(-|Im z|) from mpmath at 30 digits, checked at 45 (scripts/bessel_reference.py).
// Generated; do not edit by hand. Values below 1e-290 stand as 0.
#pragma once
#include <complex>
#include <vector>

namespace trelk::bessel_reference {

using cplx = std::complex<double>;

"""
TAIL = "}  // namespace trelk::bessel_reference\n"


def grid():
    out = [HEAD, "struct grid_case {\n  double x, y, nu;\n  cplx j0, j1, jlast;  // orders nu, nu + 1, nu + %d\n};\n\n"
           % (SEQUENCE - 1)]
    rows = ["grid_case"]
    for ray in RAYS:
        for r in RADII:
            x, y = point(ray, r)
            for nu in ORDERS:
                vals = [jscaled(nu + k, x, y) for k in (0, 1, SEQUENCE - 1)]
                rows.append("%r, %r, %r, %s" % (x, y, float(nu), ", ".join(num(v) for v in vals)))
    out.append(table("GRID", ["Rays arg z = 0, +-pi/6, +-pi/3, +-pi/2, 2pi/3, 3pi/4, pi; |z| from 1e-3 to 1e4."], rows))
    out.append(TAIL)
    return "".join(out)


def cases():
    out = [HEAD, "struct order_case {\n  double x, y, nu;\n  cplx j;\n};\n\n"]

    def rows_of(points):
        return ["order_case"] + ["%r, %r, %r, %s" % (x, y, float(nu), num(jscaled(nu, x, y))) for x, y, nu in points]

    out.append(table("TURNING_POINT", ["J_100 below, at and beyond its turning point."],
                     rows_of([(80.0, 0.0, 100.0), (100.0, 0.0, 100.0), (150.0, 0.0, 100.0)])))
    fnul_points = [(20.0, 0.0), (60.0, 0.0), (100.0, 0.0), (0.0, 100.0), point(3 / 4, 50.0), point(1 / 6, 90.0)]
    out.append(table("ACROSS_FNUL", ["Orders 85.5 .. 86.5 across the switch to the uniform expansions at 85.92."],
                     rows_of([(x, y, 85.5 + 0.1 * i) for x, y in fnul_points for i in range(11)])))
    out.append(table("LONG_SEQUENCE", ["Members of the sequence from order 0 at -50 - 50i (n = 1000)."],
                     rows_of([(-50.0, -50.0, k) for k in list(range(0, 425, 25)) + [425, 430, 431]])))
    first = next(k for k in range(425, 1000) if log(abs(jscaled(k, -50.0, -50.0))) < -mpf("700.9217936944459"))
    out.append("// The lowest order from which the scaled members at -50 - 50i lie below exp(-elim).\n"
               "inline constexpr int LONG_SEQUENCE_FIRST_ZERO = %d;\n\n" % first)
    out.append(table("NEAR_AXIS_SEQUENCE", ["The sequence from order 0 at 90 - 3i (n = 30)."],
                     rows_of([(90.0, -3.0, k) for k in range(30)])))
    small = [(0.1, 0.0, k) for k in range(200) if abs(jscaled(k, 0.1, 0.0)) >= mpf("1e-290")]
    out.append(table("SMALL_ARGUMENT", ["J_k(0.1) down to 1e-290 (the sequence n = 200 underflows beyond)."],
                     rows_of(small)))
    # A member of the series is zero when its leading factor (z/2)^k / k! lies below exp(-elim),
    # elim = 700.92... (the values are real, so none is lost in the band just above).
    elim = mpf("700.9217936944459")
    zeros = sum(1 for k in range(200) if k * log(mpf("0.05")) - loggamma(k + 1) < -elim)
    out.append("// Members of J_k(0.1), k < 200, whose leading factor lies below exp(-elim).\n"
               "inline constexpr int SMALL_ARGUMENT_ZEROS = %d;\n\n" % zeros)
    out.append(table("EDGES", ["800i (scaled), 40000 (beyond the accuracy limit), 2i."],
                     rows_of([(0.0, 800.0, 0.0), (40000.0, 0.0, 0.0), (0.0, 2.0, 0.0), (0.0, 2.0, 1.0)])))
    out.append(TAIL)
    return "".join(out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(os.path.join(folder, "bessel_reference_grid.hpp"), "w") as f:
        f.write(grid())
    with open(os.path.join(folder, "bessel_reference_cases.hpp"), "w") as f:
        f.write(cases())


if __name__ == "__main__":
    mp.dps = 30
    main()

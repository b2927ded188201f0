#!/usr/bin/env python3
"""Exact domain integrals of the timeavgrs statistics of two samples, A and A + B, for the
polynomial fields of tests/stats/timeavgrs_exact_test.cpp.

With two samples the mean is A + B/2, avg(ab) = (a b + (a + b_a)(b + b_b))/2, every Reynolds
stress or flux avg(a'b') = b_a b_b / 4 (the mean over the samples, divided by their number),
the first sample has no fluctuation and the second the fluctuation B/2, so the instantaneous
dissipation rate is 2/RKV s(B/2):s(B/2) and its running average half of that. The integrals
are exact for the quadrature of the test (polynomials of low degree on straight elements).
"""
import sympy as sp

x, y, z = sp.symbols("x y z")
R = sp.Rational
RKV = 40


def strain_term(b, mode):
    """s_ij s_ij of the velocity b in the terms the statistics use for the mode."""
    bu, bv, bw = b[0], b[1], b[2]
    d = sp.diff
    if mode == "3d":
        return (d(bu, x) ** 2 + d(bv, y) ** 2 + d(bw, z) ** 2 +
                R(1, 2) * ((d(bu, y) + d(bv, x)) ** 2 + (d(bu, z) + d(bw, x)) ** 2 + (d(bv, z) + d(bw, y)) ** 2))
    if mode == "axi":  # x axial, y the radius
        return (d(bu, x) ** 2 + d(bv, y) ** 2 + (bv / y) ** 2 +
                R(1, 2) * ((d(bu, y) + d(bv, x)) ** 2 + d(bw, x) ** 2 + (d(bw, y) - bw / y) ** 2))
    return d(bu, x) ** 2 + d(bv, y) ** 2 + R(1, 2) * ((d(bu, y) + d(bv, x)) ** 2 + d(bw, x) ** 2 + d(bw, y) ** 2)


def integrate(f, mode, box):
    if mode == "axi":
        f = 2 * sp.pi * y * f
    g = sp.integrate(sp.expand(f), (x, box[0], box[1]), (y, box[2], box[3]))
    if mode == "3d":
        g = sp.integrate(g, (z, box[4], box[5]))
    return sp.nsimplify(g) if g.is_Rational else sp.simplify(g)


CASES = {
    "2-D Cartesian": ("cart", (0, 2, 0, 1),
                      (1 + x * y, R(1, 2) - x, y * y - R(3, 10), 2 + x),
                      (R(3, 5) + x, 1 - y / 2 + x / 5, R(3, 10) + x * y, -R(2, 5) + y)),
    "axisymmetric": ("axi", (0, 2, R(1, 2), R(3, 2)),
                     (1 + x * y, R(1, 2) - x, y * y - R(3, 10), 2 + x),
                     (R(3, 5) + x, y * (1 + 3 * x / 10), y * (R(1, 2) + y + x / 5), -R(2, 5) + y)),
    "3-D": ("3d", (0, 1, 0, 2, 0, 1),
            (1 + x * y, R(1, 2) - z, y * z - R(3, 10), 2 + x),
            (R(3, 5) + x + y / 2 - 3 * z / 10, 1 - y / 2 + x / 5 + 7 * z / 10,
             R(3, 10) + 2 * x / 5 - 4 * y / 5 + 9 * z / 10 + x * z, -R(2, 5) + y + z / 2)),
}

MEANS = ["u", "v", "uu", "uv", "vv", "w", "uw", "vw", "ww", "s", "us", "vs", "ws"]
STRESSES = ["uu", "uv", "vv", "uw", "vw", "ww", "us", "vs", "ws"]
IDX = {"u": 0, "v": 1, "w": 2, "s": 3}

for name, (mode, box, A, B) in CASES.items():
    S2 = [a + b for a, b in zip(A, B)]
    row = []
    for m in MEANS:
        if len(m) == 1:
            i = IDX[m]
            f = (A[i] + S2[i]) / 2
        else:
            i, j = IDX[m[0]], IDX[m[1]]
            f = (A[i] * A[j] + S2[i] * S2[j]) / 2
        row.append(integrate(f, mode, box))
    half = [b / 2 for b in B]
    inst = 2 * integrate(strain_term(half, mode), mode, box) / RKV
    row += [inst / 2, inst]
    stresses = [integrate(B[IDX[s[0]]] * B[IDX[s[1]]] / 4, mode, box) for s in STRESSES]
    print(f"// {name}")
    print("means:    {" + ", ".join(f"{float(v):.17g}" for v in row) + "}")
    print("stresses: {" + ", ".join(f"{float(v):.17g}" for v in stresses) + "}")

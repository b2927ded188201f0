#!/usr/bin/env python3
"""Reference values of the endogeneity fixtures.

Pipe r < 1, azimuthal wavenumber k = 1, axial velocity u = r - r^3 (zero on the axis and on
the wall), at rest: the viscous endogeneity integral is -(1/RKV) times the ratio of
int r u D(u) dr to int r u^2 dr, D(u) = k^2 u / r^2 - (1/r) d/dr (r du/dr), the r-weighted
product of the axisymmetric volume (its 2 pi and the axial length cancel in the ratio). The
ratio with the plain weight shows that the weight r matters.
Run: python3 endo_references.py (mpmath).
"""
from mpmath import mp, quad, diff, mpf

mp.dps = 30
k = 1


def u(r):
    return r - r**3


def D(r):
    return k**2 * u(r) / r**2 - diff(lambda s: s * diff(u, s), r) / r


def ratio(weight):
    num = quad(lambda r: weight(r) * u(r) * D(r), [mpf(0), 1])
    den = quad(lambda r: weight(r) * u(r) ** 2, [mpf(0), 1])
    return num / den


print("pipe, u = r - r^3, k = 1, weight r:", mp.nstr(ratio(lambda r: r), 20))
print("pipe, u = r - r^3, k = 1, weight 1:", mp.nstr(ratio(lambda r: 1), 20))

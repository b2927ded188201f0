#!/usr/bin/env python3
"""Fully developed flow in the square duct |y| < 1, |z| < 1 driven by a unit forcing at unit
viscosity: -lap u = 1 with u = 0 on the walls. The series solution (e.g. White, Viscous Fluid
Flow, section 3-3), summed with mpmath at 40 digits:

  u(y, z) = (1 - y^2)/2 - (16/pi^3) sum_k (-1)^k cos(m y) cosh(m z) / ((2k+1)^3 cosh(m)),  m = (2k+1) pi/2
  Q = int u dA = (4/3) (1 - (192/pi^5) sum_k tanh((2k+1) pi/2) / (2k+1)^5)

Prints the flow rate Q and the centre velocity u(0, 0), the reference values of the duct tests.
"""
from mpmath import mp, mpf, cosh, tanh, pi, nsum, inf

mp.dps = 40


def centre_velocity():
    s = nsum(lambda k: (-1) ** int(k) / ((2 * k + 1) ** 3 * cosh((2 * k + 1) * pi / 2)), [0, inf])
    return mpf(1) / 2 - 16 / pi ** 3 * s


def flow_rate():
    s = nsum(lambda k: tanh((2 * k + 1) * pi / 2) / (2 * k + 1) ** 5, [0, inf])
    return mpf(4) / 3 * (1 - 192 / pi ** 5 * s)


if __name__ == "__main__":
    print("flow rate       Q    = %s" % mp.nstr(flow_rate(), 16))
    print("centre velocity u(0) = %s" % mp.nstr(centre_velocity(), 16))

#!/usr/bin/env python3
"""Errors of the particle step for a velocity uniform in space, u(t) = cos(w t): RK4 (Simpson)
over each tracking interval h with the mid and end velocities extrapolated by the cubic through
the four latest levels, from exact levels at -3h, -2h, -h, 0 up to time T. Prints the errors
for halving h and their ratios (fourth order: ratios near 16)."""
import math

def lagrange_weights(nodes, x):
    w = [1.0] * len(nodes)
    for i, xi in enumerate(nodes):
        for m, xm in enumerate(nodes):
            if m != i:
                w[i] *= (x - xm) / (xi - xm)
    return w

def run(w, T, steps):
    h = T / steps
    nodes = [-3 * h, -2 * h, -h, 0.0]
    wm, we = lagrange_weights(nodes, h / 2), lagrange_weights(nodes, h)
    x = 0.0
    for n in range(steps):
        t = n * h
        lv = [math.cos(w * (t + s)) for s in nodes]
        k1 = lv[3]
        k2 = sum(a * b for a, b in zip(wm, lv))
        k4 = sum(a * b for a, b in zip(we, lv))
        x += h / 6 * (k1 + 4 * k2 + k4)
    return abs(x - math.sin(w * T) / w)

if __name__ == "__main__":
    import sys
    w, T = float(sys.argv[1]), float(sys.argv[2])
    e = [run(w, T, s) for s in (10, 20, 40, 80)]
    print(e, [e[k - 1] / e[k] for k in range(1, len(e))])

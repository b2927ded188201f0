#!/usr/bin/env python3
"""Reference figures of formulas that fail at some points (tests/app/trelk_e2e_test.cpp).

Where an operation of a formula is refused at a point, the evaluator takes a stand-in value
there: the argument itself for sqrt and log of an argument out of their domain (log(0) gives
0, its argument). The int command then integrates the formula's values at the elemental nodes
by the Gauss-Lobatto-Legendre rule of the elements, and line samples it at its points.

The mesh is the channel example's: 4 x 2 equal elements over [0, 4] x [0, 1], N = 7 nodes per
side. For int -u 'sqrt(x-1)' and int -u 'sqrt(x-1)+log(x-1)' the script prints the integral,
or the number of elemental nodes (of 392) where an operation was refused: sqrt refuses x < 1,
log x <= 1, and a node refused by both counts once. For line -p1 2 0 -p2 2 1 -n 3 -u
'sqrt(y-0.5)' it prints the three values, or the number of points refused.

The Gauss-Lobatto nodes are the ends and the roots of P'_{N-1}, found by sympy to 40 digits,
with the weights 2 / (N (N - 1) P_{N-1}(x)^2).

Run: python3 scripts/formula_stand_in_reference.py [counts]   (Debian: python3-mpmath,
python3-sympy); with "counts" it prints the numbers of points, else the values.
"""
import sys

import mpmath as mp
import sympy as sp

mp.mp.dps = 40
N = 7


def gll(n):
    t = sp.Symbol("t")
    inner = sp.Poly(sp.diff(sp.legendre(n - 1, t), t), t).nroots(n=40)
    x = [mp.mpf(-1)] + [mp.mpf(str(r)) for r in inner] + [mp.mpf(1)]
    w = [2 / (n * (n - 1) * mp.legendre(n - 1, a) ** 2) for a in x]
    return x, w


def stand_in_sqrt(a):
    return (mp.sqrt(a), False) if a >= 0 else (a, True)


def stand_in_log(a):
    return (mp.log(a), False) if a > 0 else (a, True)


def integral(f):
    x, w = gll(N)
    total, refused, points = mp.mpf(0), 0, 0
    for i in range(4):
        for j in range(2):
            for a in range(N):
                for b in range(N):
                    X = i + (x[a] + 1) / 2
                    v, bad = f(X)
                    total += w[a] * w[b] * mp.mpf(1) / 2 * mp.mpf(1) / 4 * v
                    refused += 1 if bad else 0
                    points += 1
    return total, refused, points


def sqrt_only(X):
    return stand_in_sqrt(X - 1)


def sqrt_and_log(X):
    s, bad_s = stand_in_sqrt(X - 1)
    g, bad_g = stand_in_log(X - 1)
    return s + g, bad_s or bad_g


# The counts apart from the values, and labels without digits: the checker of the tests takes a
# stored value for a printed one when it lies within half a unit of its last digit, and a
# printed count would stand for every value near it.
counts = len(sys.argv) > 1 and sys.argv[1] == "counts"
for label, f in (("the square root", sqrt_only), ("the square root and the logarithm", sqrt_and_log)):
    I, refused, points = integral(f)
    print(f"int of {label}: refused at {refused} of {points} points" if counts else
          f"int of {label}: integral {mp.nstr(I, 15)}")

values, refused = [], 0
for y in (mp.mpf(0), mp.mpf(1) / 2, mp.mpf(1)):
    v, bad = stand_in_sqrt(y - mp.mpf(1) / 2)
    values.append(v)
    refused += 1 if bad else 0
print(f"line: refused at {refused} of {len(values)} points" if counts else
      "line: " + " ".join(mp.nstr(v, 15) for v in values))

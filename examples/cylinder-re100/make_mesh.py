#!/usr/bin/env python3
"""Mesh of the unconfined cylinder at Re = 100: the rectangle [-25, 45] x [-30, 30] less
the circle of diameter 1 about the origin (a blockage of 1/60).

An O-grid joins the circle to the square [-1.5, 1.5]^2 (m elements along each of its
sides; rings on circles near the cylinder, then layers that blend into the square); tensor
blocks graded away from it fill the rest.

Usage: make_mesh.py [m [file]]   (defaults 4 cylinder.msh)
Boundary ids: 1 lower and 3 upper side (free slip), 2 outflow, 4 inflow, 5 cylinder.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

m = int(sys.argv[1]) if len(sys.argv) > 1 else 4
name = sys.argv[2] if len(sys.argv) > 2 else "cylinder.msh"
R, a = 0.5, 1.5
x0, x1, y0, y1 = -25.0, 45.0, -30.0, 30.0
rings = [0.56, 0.66, 0.82]

mesh = quadmesh.QuadMesh()
quadmesh.o_grid(mesh, (0.0, 0.0), R, a, m, radii=rings, blends=2)


def towards(lo, hi, n, ratio):
    """n + 1 points from lo to hi, the intervals growing by ratio away from lo."""
    return [lo + (hi - lo) * s for s in quadmesh.graded(n, ratio)]


box = [-a + 2 * a * j / m for j in range(m + 1)]
xs = list(reversed(towards(-a, x0, 6, 1.6)))[:-1] + box + towards(a, x1, 18, 1.15)[1:]
ys = list(reversed(towards(-a, y0, 6, 1.6)))[:-1] + box + towards(a, y1, 6, 1.6)[1:]
for j in range(len(ys) - 1):
    for i in range(len(xs) - 1):
        if -a <= xs[i] < a and -a <= ys[j] < a:
            continue
        mesh.quad((xs[i], ys[j]), (xs[i + 1], ys[j]), (xs[i + 1], ys[j + 1]), (xs[i], ys[j + 1]))

for ra, rb in mesh.edges_on_circles((0.0, 0.0), 1e-6):
    if min(abs(ra - r) for r in [R] + rings) > 1e-12:
        raise SystemExit("a side at radius %.6f would be curved about the cylinder" % ra)


def classify(p, q):
    (xa, ya), (xb, yb) = p, q
    if xa == xb == x0:
        return 4
    if xa == xb == x1:
        return 2
    if ya == yb == y0:
        return 1
    if ya == yb == y1:
        return 3
    if abs(xa * xa + ya * ya - R * R) < 1e-12:
        return 5
    return 0


mesh.write(name, classify)

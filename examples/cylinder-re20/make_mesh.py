#!/usr/bin/env python3
"""Mesh of the confined cylinder benchmark (Schaefer & Turek 1996, case 2D-1): the channel
[0, 2.2] x [0, 0.41] less the circle of radius 0.05 about (0.2, 0.2).

An O-grid joins the circle to the square [0.1, 0.3]^2 (m elements along each of its sides;
rings on circles near the cylinder, so that the circular-arc statement curves exactly their
sides, then layers that blend into the square); tensor blocks fill the rest of the channel,
the wake graded towards the outflow.

Usage: make_mesh.py [m [file]]   (defaults 4 cylinder.msh)
Boundary ids: 1 channel walls, 2 outflow, 4 inflow, 5 cylinder.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

m = int(sys.argv[1]) if len(sys.argv) > 1 else 4
name = sys.argv[2] if len(sys.argv) > 2 else "cylinder.msh"
xc, yc, R, a = 0.2, 0.2, 0.05, 0.1
L, H = 2.2, 0.41

mesh = quadmesh.QuadMesh()
classify = quadmesh.confined_cylinder(mesh, (xc, yc), R, a, m, [0.058, 0.068], [0.0, 0.05],
                                      [0.3 + (L - 0.3) * s for s in quadmesh.graded(12, 1.18)[1:]],
                                      [0.0, 0.05], [0.355, H], L, H)

# The sides that gvar_circular will curve must be those of the rings, and only those.
for ra, rb in mesh.edges_on_circles((xc, yc), 1e-6):
    if min(abs(ra - r) for r in (R, 0.058, 0.068)) > 1e-12:
        raise SystemExit("a side at radius %.6f would be curved about the cylinder" % ra)

mesh.write(name, classify)

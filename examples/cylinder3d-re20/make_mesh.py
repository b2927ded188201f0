#!/usr/bin/env python3
"""Mesh of the confined cylinder benchmark in three dimensions (Schaefer & Turek 1996, case
3D-1Z): the channel [0, 2.5] x [0, 0.41] x [0, 0.41] less the cylinder of radius 0.05 about the
axis x = 0.5, y = 0.2, which spans the channel along z.

The cross-section is built as in the plane case (an O-grid of m elements along each side of
the square [0.4, 0.6] x [0.1, 0.3] about the cylinder, then tensor blocks, the wake graded
towards the outflow) and extruded through nz layers, refined towards the side walls.

Usage: make_mesh.py [m [nz [file]]]   (defaults 4 4 cylinder3d.msh)
Boundary ids: 1 channel walls (y = 0, y = 0.41, z = 0, z = 0.41), 2 outflow, 4 inflow, 5 cylinder.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

m = int(sys.argv[1]) if len(sys.argv) > 1 else 4
nz = int(sys.argv[2]) if len(sys.argv) > 2 else 4
name = sys.argv[3] if len(sys.argv) > 3 else "cylinder3d.msh"
xc, yc, R, a = 0.5, 0.2, 0.05, 0.1
L, H = 2.5, 0.41

mesh = quadmesh.QuadMesh()
classify = quadmesh.confined_cylinder(mesh, (xc, yc), R, a, m, [0.058, 0.068], [0.0, 0.2],
                                      [xc + a + (L - xc - a) * s for s in quadmesh.graded(12, 1.18)[1:]],
                                      [0.0, 0.05], [0.355, H], L, H)

# Layers clustered towards the side walls: z = H (1 - cos(pi k / nz)) / 2.
zs = [H * (1.0 - math.cos(math.pi * k / nz)) / 2.0 for k in range(nz + 1)]
quadmesh.write_extruded(mesh, name, classify, zs, (1, 1))

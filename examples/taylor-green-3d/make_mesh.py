#!/usr/bin/env python3
"""Mesh of the three-dimensional Taylor-Green case: the x-y plane, n x n equal elements over
[0, 2 pi] x [0, 2 pi]; the z direction is carried by Fourier modes over the span 2 pi.

Usage: make_mesh.py [n [file]]   (defaults 4 taylor-green-3d.msh)
Boundary ids: 1 lower free-slip wall, 2 right and 4 left (a periodic pair), 3 upper free-slip wall.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 4
name = sys.argv[2] if len(sys.argv) > 2 else "taylor-green-3d.msh"
L = 2.0 * math.pi
m = quadmesh.QuadMesh()
quadmesh.rectangle(m, [L * i / n for i in range(n + 1)], [L * j / n for j in range(n + 1)])
m.write(name, quadmesh.rectangle_ids(0.0, L, 0.0, L))

#!/usr/bin/env python3
"""Mesh of the Kovasznay case: nx x ny equal elements over [-0.5, 1] x [-0.5, 0.5].

Usage: make_mesh.py [nx ny [file]]   (defaults 6 4 kovasznay.msh)
Boundary ids: 1 bottom, 2 right (outflow), 3 top, 4 left (inflow).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

nx = int(sys.argv[1]) if len(sys.argv) > 1 else 6
ny = int(sys.argv[2]) if len(sys.argv) > 2 else 4
name = sys.argv[3] if len(sys.argv) > 3 else "kovasznay.msh"
x0, x1, y0, y1 = -0.5, 1.0, -0.5, 0.5
m = quadmesh.QuadMesh()
quadmesh.rectangle(m, [x0 + (x1 - x0) * i / nx for i in range(nx + 1)], [y0 + (y1 - y0) * j / ny for j in range(ny + 1)])
m.write(name, quadmesh.rectangle_ids(x0, x1, y0, y1))

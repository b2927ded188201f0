#!/usr/bin/env python3
"""Mesh of the channel case: nx x ny equal elements over [0, 4] x [0, 1].

Usage: make_mesh.py [nx ny [file]]   (defaults 4 2 channel.msh)
Boundary ids: 1 lower wall, 2 outflow, 3 upper wall, 4 inflow.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

nx = int(sys.argv[1]) if len(sys.argv) > 1 else 4
ny = int(sys.argv[2]) if len(sys.argv) > 2 else 2
name = sys.argv[3] if len(sys.argv) > 3 else "channel.msh"
L, H = 4.0, 1.0
m = quadmesh.QuadMesh()
quadmesh.rectangle(m, [L * i / nx for i in range(nx + 1)], [H * j / ny for j in range(ny + 1)])
m.write(name, quadmesh.rectangle_ids(0.0, L, 0.0, H))

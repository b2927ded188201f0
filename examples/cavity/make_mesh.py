#!/usr/bin/env python3
"""Mesh of the lid-driven cavity: n x n elements over the unit square, graded towards
the four walls (each element `ratio` times larger than its neighbour nearer the wall).

Usage: make_mesh.py [n [ratio [file]]]   (defaults 8 1.3 cavity.msh)
Boundary ids: 1 bottom, 2 right, 3 lid (top), 4 left.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 8
ratio = float(sys.argv[2]) if len(sys.argv) > 2 else 1.3
name = sys.argv[3] if len(sys.argv) > 3 else "cavity.msh"
half = quadmesh.graded(n // 2, ratio)
pts = [0.5 * s for s in half] + [1.0 - 0.5 * s for s in reversed(half[:-1])]
m = quadmesh.QuadMesh()
quadmesh.rectangle(m, pts, pts)
m.write(name, quadmesh.rectangle_ids(0.0, 1.0, 0.0, 1.0))

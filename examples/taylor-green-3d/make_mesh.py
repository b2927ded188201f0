#!/usr/bin/env python3
"""Mesh of the three-dimensional Taylor-Green case: the plane of the two-dimensional case (n x n
equal elements over [0, 2 pi] x [0, 2 pi]); the z direction is carried by Fourier modes.

Usage: make_mesh.py [n [file]]   (defaults 4 taylor-green-3d.msh)
Boundary ids: 1 lower free-slip wall, 2 right and 4 left (a periodic pair), 3 upper free-slip wall.
"""
import os
import runpy
import sys

n = sys.argv[1] if len(sys.argv) > 1 else "4"
name = sys.argv[2] if len(sys.argv) > 2 else "taylor-green-3d.msh"
sys.argv = [sys.argv[0], n, name]
here = os.path.dirname(os.path.abspath(__file__))
runpy.run_path(os.path.join(here, "..", "taylor-green", "make_mesh.py"), run_name="__main__")

#!/usr/bin/env python3
"""Mesh of the pipe case: nx x ny equal elements over [0, 4] x [0, 1] in (x, r).

Usage: make_mesh.py [nx ny [file]]   (defaults 4 2 pipe.msh)
Boundary ids: 1 axis, 2 outflow, 3 pipe wall, 4 inflow.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

quadmesh.equal_rectangle(4.0, 1.0, 4, 2, "pipe.msh")

#!/usr/bin/env python3
"""Mesh of the channel case: nx x ny equal elements over [0, 4] x [0, 1].

Usage: make_mesh.py [nx ny [file]]   (defaults 4 2 channel.msh)
Boundary ids: 1 lower wall, 2 outflow, 3 upper wall, 4 inflow.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quadmesh  # noqa: E402

quadmesh.equal_rectangle(4.0, 1.0, 4, 2, "channel.msh")

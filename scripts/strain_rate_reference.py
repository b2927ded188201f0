#!/usr/bin/env python3
"""Largest eigenvalue and its unit eigenvector of a few symmetric 3 x 3 strain-rate tensors,
the fixed cases of the strain-rate test.

The tensors are S = (G + G^T) / 2 of velocity gradients G: a traceless one of a general
three-dimensional flow, the shear u = (y, z / 2, 0) and an axisymmetric strain with a small
shear. Scaling S by c scales the eigenvalue by c and leaves the eigenvector, so one value of
each is enough for every size. The vector is given with its largest component positive.
Run: python3 strain_rate_reference.py (mpmath, 40 digits).
"""
from mpmath import mp, matrix, eigsy

mp.dps = 40

tensors = {
    "general, traceless": [[0.8, 0.3, -0.2], [0.3, -0.5, 0.4], [-0.2, 0.4, -0.3]],
    "shear u = (y, z/2, 0)": [[0, 0.5, 0], [0.5, 0, 0.25], [0, 0.25, 0]],
    "axisymmetric strain with shear": [[1, 0.1, 0], [0.1, -0.5, 0], [0, 0, -0.5]],
}

for name, rows in tensors.items():
    S = matrix([[mp.mpf(str(x)) for x in row] for row in rows])
    values, vectors = eigsy(S)
    k = max(range(3), key=lambda i: values[i])
    v = [vectors[i, k] for i in range(3)]
    big = max(v, key=abs)
    if big < 0:
        v = [-x for x in v]
    print(f"{name:32s} S = {rows}")
    print(f"{'':32s} lambda = {mp.nstr(values[k], 17)}")
    print(f"{'':32s} v = ({', '.join(mp.nstr(x, 17) for x in v)})")

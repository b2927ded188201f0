#!/usr/bin/env python3
"""Singular triplets of a travelling Gaussian pulse, the reference of the truncated-SVD tests.

Snapshot j (j = 0..39) of a pulse of width 0.12 that moves by 0.015 per snapshot, sampled at
x_i = i / 199 (i = 0..199): X(i, j) = exp(-((x_i - 0.1 - 0.015 j) / 0.12)^2). Its singular
values fall smoothly from 23 (no closed form), with gaps of a few units between the leading
ones. Printed: sigma_1..6, the sum of sigma_i^2 for i > 5, and entries of the five leading
left vectors (rows 0, 57, 123, 199) and right vectors (columns 0, 17, 39), with the sign that
makes U(0, i) positive (|U(0, i)| is printed to show it is far from zero).
Run: python3 svd_pulse_reference.py (Debian's numpy; LAPACK's DGESDD underneath, in double).
"""
import numpy as np

m, n, k = 200, 40, 5
x = np.arange(m) / (m - 1)
t = np.arange(n)
X = np.exp(-(((x[:, None] - 0.1 - 0.015 * t[None, :]) / 0.12) ** 2))
U, s, VT = np.linalg.svd(X, full_matrices=False)
for i in range(n):
    if U[0, i] < 0:
        U[:, i] *= -1
        VT[i, :] *= -1

def row(values):
    return "{" + ", ".join(f"{v:.17g}" for v in values) + "}"

print("sigma", row(s[:6]))
print("tail", f"{np.sum(s[k:] ** 2):.17g}")
print("|U(0, i)|", row(abs(U[0, :k])))
print("U rows 0, 57, 123, 199:")
for i in range(k):
    print("  ", row(U[[0, 57, 123, 199], i]) + ",")
print("VT columns 0, 17, 39:")
for i in range(k):
    print("  ", row(VT[i, [0, 17, 39]]) + ",")

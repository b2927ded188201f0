#!/usr/bin/python3
"""Optimal energy growth G(T) of two-dimensional disturbances to plane Poiseuille flow
U = 1 - y^2 on -1 < y < 1 (no-slip walls), streamwise wavenumber alpha, Reynolds number Re.

Galerkin discretisation of the Orr-Sommerfeld equation for the wall-normal velocity
v = sum c_n (1 - y^2)^2 P_n(y) (v = v' = 0 at the walls), integrals by Gauss-Legendre
quadrature (exact for these polynomials):
    M dc/dt = K c,  M = -(D1 + a^2 B),  D1 = (phi', phi'), B = (phi, phi)
    K = -i a (phi, U (phi'' - a^2 phi)) + i a (phi, U'' phi)
        + (1/Re) [ (phi'', phi'') + 2 a^2 D1 + a^4 B ]
The energy of a mode is proportional to c* Q c with Q = D1 + a^2 B, so
    G(T) = || F expm(M^-1 K T) F^-1 ||_2^2,  Q = F^* F.
A periodic box of length 2 pi holds alpha = 1, 2, 3, ...; its G(T) is the largest of them.
The eigenvalues of the forward-adjoint operator of a box of length L are the squared singular
values of every alpha_k = 2 pi k / L, k >= 1, each twice (the wave and its shift by a quarter
wavelength); --box lists the K largest of them, each with its k, from the wavenumbers of k up to
the larger of K and 12 (at Re = 1000 and T = 5 to 15 those from alpha = 8 on do not grow).
Usage: poiseuille_growth.py Re T [nmodes]
       poiseuille_growth.py Re T --box L K [nmodes]      (the K largest of the box, L a formula in pi)
"""
import sys
import numpy as np
from numpy.polynomial import legendre as L
import scipy.linalg as sla


def propagator(alpha, re, T, nmodes=60):
    """The evolution over T in coefficients of unit energy: its 2-norm squared is G(T)."""
    yq, wq = L.leggauss(nmodes + 20)
    eye = np.eye(nmodes)
    Pn = np.array([L.legval(yq, eye[n]) for n in range(nmodes)])
    Pn1 = np.array([L.legval(yq, L.legder(eye[n], 1)) for n in range(nmodes)])
    Pn2 = np.array([L.legval(yq, L.legder(eye[n], 2)) for n in range(nmodes)])
    w, w1, w2 = (1 - yq**2) ** 2, -4 * yq * (1 - yq**2), -4 + 12 * yq**2
    phi = w * Pn
    d1 = w1 * Pn + w * Pn1
    d2 = w2 * Pn + 2 * w1 * Pn1 + w * Pn2
    U = 1 - yq**2
    Upp = -2.0 * np.ones_like(yq)
    ip = lambda f, g: (f * wq) @ g.T
    a2 = alpha * alpha
    B = ip(phi, phi)
    D1 = ip(d1, d1)
    D2 = ip(d2, d2)
    Q = D1 + a2 * B
    M = -Q
    K = (-1j * alpha * ip(phi, U * (d2 - a2 * phi)) + 1j * alpha * ip(phi, Upp * phi)
         + (D2 + 2 * a2 * D1 + a2 * a2 * B) / re)
    A = np.linalg.solve(M, K)
    F = np.linalg.cholesky(Q).conj().T  # Q = F^* F
    return F @ sla.expm(A * T) @ np.linalg.inv(F)


def growth(alpha, re, T, nmodes=60):
    return np.linalg.norm(propagator(alpha, re, T, nmodes), 2) ** 2


def box_spectrum(length, re, T, count, nmodes=60):
    """The count largest eigenvalues of the box's forward-adjoint operator as (value, k)."""
    values = []
    for k in range(1, max(count, 12) + 1):
        s = sla.svdvals(propagator(2 * np.pi * k / length, re, T, nmodes))
        values += [(g * g, k) for g in s[:count] for _ in (0, 1)]
    return sorted(values, reverse=True)[:count]


if __name__ == "__main__":
    re = float(sys.argv[1])
    T = float(sys.argv[2])
    if len(sys.argv) > 3 and sys.argv[3] == "--box":
        length = eval(sys.argv[4], {"pi": np.pi})
        count = int(sys.argv[5])
        nm = int(sys.argv[6]) if len(sys.argv) > 6 else 60
        for i, (g, k) in enumerate(box_spectrum(length, re, T, count, nm)):
            print(f"{i + 1}: {g:.10f}  (k {k}, alpha {2 * np.pi * k / length:.10g})")
        sys.exit(0)
    nm = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    for a in (1, 2, 3, 4):
        print(f"alpha {a}: G({T}) = {growth(a, re, T, nm):.10f}")

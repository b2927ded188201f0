#!/usr/bin/env python3
"""Independent reference for the 3-D Taylor-Green example: a Fourier pseudo-spectral solution
of the triply periodic vortex u = sin x cos y cos z, v = -cos x sin y cos z, w = 0 at Re = 100
(2/3 dealiasing, classical RK4, the viscous term integrated exactly), printing the volume-mean
kinetic energy 1/2 <|u|^2> and dissipation rate nu <|grad u|^2> at the given times.

Usage: taylor_green_3d_reference.py [n [dt [t ...]]]   (defaults 96 0.005 1 4.9 10)
Convergence: at dt = 0.0025 the ten digits printed stay (n = 48, t = 1 and 3); at n = 128 the
dissipation at t = 4.9 moves by 5e-8. At n = 64 (modes up to 21) the energy at t = 10 is 2.3e-5
high and the dissipation at t = 4.9 1.5e-6 high; at n = 48 (modes up to 15) the dissipation at
t = 3 is 2e-5 low. About 25 minutes at the defaults."""
import sys

import numpy as np

n = int(sys.argv[1]) if len(sys.argv) > 1 else 96
dt = float(sys.argv[2]) if len(sys.argv) > 2 else 0.005
times = [float(a) for a in sys.argv[3:]] or [1.0, 4.9, 10.0]
nu = 0.01
x = np.arange(n) * 2 * np.pi / n
X, Y, Z = np.meshgrid(x, x, x, indexing="ij")
k1 = np.fft.fftfreq(n, 1.0 / n)
kz1 = np.fft.rfftfreq(n, 1.0 / n)
KX, KY, KZ = np.meshgrid(k1, k1, kz1, indexing="ij")
K2 = KX**2 + KY**2 + KZ**2
K2s = np.where(K2 == 0, 1.0, K2)
keep = (np.abs(KX) < n / 3) & (np.abs(KY) < n / 3) & (np.abs(KZ) < n / 3)
fft = lambda f: np.fft.rfftn(f)
ifft = lambda f: np.fft.irfftn(f, s=(n, n, n))
u = np.array([fft(np.sin(X) * np.cos(Y) * np.cos(Z)), fft(-np.cos(X) * np.sin(Y) * np.cos(Z)), fft(0 * X)])
Kv = [KX, KY, KZ]
del X, Y, Z


def rhs(uh):
    # -(u . grad) u written as u x omega, projected onto divergence-free fields
    ur = [ifft(c) for c in uh]
    wh = [1j * (KY * uh[2] - KZ * uh[1]), 1j * (KZ * uh[0] - KX * uh[2]), 1j * (KX * uh[1] - KY * uh[0])]
    wr = [ifft(c) for c in wh]
    nl = [fft(ur[1] * wr[2] - ur[2] * wr[1]), fft(ur[2] * wr[0] - ur[0] * wr[2]), fft(ur[0] * wr[1] - ur[1] * wr[0])]
    nl = [c * keep for c in nl]
    div = (KX * nl[0] + KY * nl[1] + KZ * nl[2]) / K2s
    return np.array([nl[i] - Kv[i] * div for i in range(3)])


def measures(uh):
    # Parseval on the half spectrum: the planes kz > 0 (and below the Nyquist plane) count twice
    w = np.where((KZ > 0) & (KZ < n / 2), 2.0, 1.0) / float(n) ** 6
    ke = 0.5 * np.sum(w * sum(np.abs(c) ** 2 for c in uh))
    return ke, nu * np.sum(w * K2 * sum(np.abs(c) ** 2 for c in uh))


E = np.exp(-nu * K2 * dt / 2)
print("n = %d, dt = %g" % (n, dt))
print("t = 0: KE = %.10f, eps = %.10f" % measures(u))
marks = {int(round(t / dt)): t for t in times}
for step in range(1, max(marks) + 1):
    # integrating factor RK4: v = exp(nu K^2 t) u
    a = rhs(u)
    b = rhs(E * (u + dt / 2 * a))
    c = rhs(E * u + dt / 2 * b)
    d = rhs(E * E * u + dt * E * c)
    u = E * E * u + dt / 6 * (E * E * a + 2 * E * (b + c) + d)
    if step in marks:
        print("t = %g: KE = %.10f, eps = %.10f" % ((marks[step],) + measures(u)), flush=True)

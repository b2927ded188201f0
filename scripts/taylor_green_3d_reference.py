#!/usr/bin/env python3
"""Independent reference for the 3-D Taylor-Green example: a Fourier pseudo-spectral solution
of the triply periodic vortex u = sin x cos y cos z, v = -cos x sin y cos z, w = 0 at Re = 100
(2/3 dealiasing, classical RK4, the viscous term integrated exactly), printing the volume-mean
kinetic energy 1/2 <|u|^2> and dissipation rate nu <|grad u|^2> at t = 1 and t = 3."""
import numpy as np

n, nu, dt = 48, 0.01, 0.005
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
    ur = [ifft(c) for c in uh]
    ke = 0.5 * np.mean(sum(c**2 for c in ur))
    grad = sum(np.mean(ifft(1j * Kv[j] * uh[i]) ** 2) for i in range(3) for j in range(3))
    return ke, nu * grad

E = np.exp(-nu * K2 * dt / 2)
t, out = 0.0, {}
print("t = 0: KE = %.10f, eps = %.10f" % measures(u))
for step in range(1, int(round(3.0 / dt)) + 1):
    # integrating factor RK4: v = exp(nu K^2 t) u
    a = rhs(u)
    b = rhs(E * (u + dt / 2 * a))
    c = rhs(E * u + dt / 2 * b)
    d = rhs(E * E * u + dt * E * c)
    u = E * E * u + dt / 6 * (E * E * a + 2 * E * (b + c) + d)
    t = step * dt
    if abs(t - 1.0) < 1e-9 or abs(t - 3.0) < 1e-9:
        print("t = %g: KE = %.10f, eps = %.10f" % ((t,) + measures(u)))

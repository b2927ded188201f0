#!/usr/bin/env python3
"""Reference volume integrals of the perturbation kinetic-energy budget terms for prescribed
polynomial base and perturbation fields, computed independently of Trelk with mpmath
(derivatives by mpmath.diff, integrals by mpmath.quad). The numbers are pasted into
tests/output/pert_ke_terms_test.cpp.

Mode u' = (R + i I) exp(i m z); <a, b> = Ra Rb + Ia Ib; the out-of-plane derivative is i m
(Cartesian) or i m / r (axisymmetric, y the radius r, weight 2 pi r).
"""
import mpmath as mp

mp.mp.dps = 30


def terms(case):
    U1, U2, U3, T = case["U1"], case["U2"], case["U3"], case["T"]
    R1, I1, R2, I2, R3, I3, Rs, Is = (case[k] for k in ("R1", "I1", "R2", "I2", "R3", "I3", "Rs", "Is"))
    m, nu, beta, g, cyl, Om = case["m"], case["nu"], case["beta"], case["g"], case["cyl"], case["omega"]

    def d(f, wrt):
        return lambda x, y: mp.diff(f, (x, y), (1, 0) if wrt == "x" else (0, 1))

    def dot(a, b):
        (ar, ai), (br, bi) = a, b
        return lambda x, y: ar(x, y) * br(x, y) + ai(x, y) * bi(x, y)

    q1, q2, q3 = (R1, I1), (R2, I2), (R3, I3)
    kp = lambda x, y: (dot(q1, q1)(x, y) + dot(q2, q2)(x, y) + dot(q3, q3)(x, y)) / 2
    rho = (lambda x, y: 1 / y) if cyl else (lambda x, y: mp.mpf(1))

    def sij(x, y):
        r = rho(x, y)
        s11 = (d(R1, "x")(x, y), d(I1, "x")(x, y))
        s22 = (d(R2, "y")(x, y), d(I2, "y")(x, y))
        if cyl:
            s33 = (r * (R2(x, y) - m * I3(x, y)), r * (I2(x, y) + m * R3(x, y)))
        else:
            s33 = (-m * I3(x, y), m * R3(x, y))
        s12 = ((d(R2, "x")(x, y) + d(R1, "y")(x, y)) / 2, (d(I2, "x")(x, y) + d(I1, "y")(x, y)) / 2)
        s13 = ((d(R3, "x")(x, y) - m * r * I1(x, y)) / 2, (d(I3, "x")(x, y) + m * r * R1(x, y)) / 2)
        c = r if cyl else 0
        s23 = ((d(R3, "y")(x, y) - c * R3(x, y) - m * r * I2(x, y)) / 2,
               (d(I3, "y")(x, y) - c * I3(x, y) + m * r * R2(x, y)) / 2)
        sq = lambda s: s[0] ** 2 + s[1] ** 2
        return -2 * nu * (sq(s11) + sq(s22) + sq(s33) + 2 * (sq(s12) + sq(s13) + sq(s23)))

    return {
        "k_pert": kp,
        "APEconv": lambda x, y: -beta * (Rs(x, y) * (g[0] * R1(x, y) + g[1] * R2(x, y) + g[2] * R3(x, y))
                                         + Is(x, y) * (g[0] * I1(x, y) + g[1] * I2(x, y) + g[2] * I3(x, y))),
        "Econv_up1up1dTd1": lambda x, y: -dot(q1, q1)(x, y) * d(T, "x")(x, y),
        "Econv_up1up2dTd2": lambda x, y: -dot(q1, q2)(x, y) * d(T, "y")(x, y),
        "Econv_u1dkpd1": lambda x, y: -U1(x, y) * d(kp, "x")(x, y),
        "Econv_u2dkpd2": lambda x, y: -U2(x, y) * d(kp, "y")(x, y),
        "Econv_u3up2up3": lambda x, y: (U3(x, y) * rho(x, y) - Om) * dot(q2, q3)(x, y) if cyl else 0,
        "Econv_u2up3up3": lambda x, y: -U2(x, y) * rho(x, y) * dot(q3, q3)(x, y) if cyl else 0,
        "Econv_up1up1dU1d1": lambda x, y: -dot(q1, q1)(x, y) * d(U1, "x")(x, y),
        "Econv_up1up2dU1d2": lambda x, y: -dot(q1, q2)(x, y) * d(U1, "y")(x, y),
        "Econv_up1up2dU2d1": lambda x, y: -dot(q1, q2)(x, y) * d(U2, "x")(x, y),
        "Econv_up1up3dU3d1": lambda x, y: -dot(q1, q3)(x, y) * d(U3, "x")(x, y),
        "Econv_up2up2dU2d2": lambda x, y: -dot(q2, q2)(x, y) * d(U2, "y")(x, y),
        "Econv_up2up3dU3d2": lambda x, y: (Om - d(U3, "y")(x, y)) * dot(q2, q3)(x, y),
        "Econv_sijsij": sij,
    }


def integral(f, case):
    (x0, x1), (y0, y1) = case["box"]
    w = (lambda y: 2 * mp.pi * y) if case["cyl"] else (lambda y: 1)
    return mp.quad(lambda x: mp.quad(lambda y: f(x, y) * w(y), [y0, y1]), [x0, x1])


CASES = {
    "cartesian": dict(
        box=((0, 1), (0, 2)), cyl=False, m=mp.mpf("1.5"), nu=mp.mpf("0.1"), beta=mp.mpf("0.5"), g=(0, -1, 0),
        omega=0,
        U1=lambda x, y: y, U2=lambda x, y: x, U3=lambda x, y: x * y, T=lambda x, y: x + 2 * y,
        R1=lambda x, y: x, I1=lambda x, y: y, R2=lambda x, y: 1 + x * y, I2=lambda x, y: x,
        R3=lambda x, y: y * y, I3=lambda x, y: x, Rs=lambda x, y: x, Is=lambda x, y: y),
    "axisymmetric": dict(
        box=((0, 1), (mp.mpf("0.5"), mp.mpf("1.5"))), cyl=True, m=mp.mpf(2), nu=mp.mpf("0.1"), beta=mp.mpf("0.5"),
        g=(-1, 0, 0), omega=0,
        U1=lambda x, y: y, U2=lambda x, y: x * y, U3=lambda x, y: y * y, T=lambda x, y: x + y,
        R1=lambda x, y: x * y, I1=lambda x, y: y, R2=lambda x, y: y * y, I2=lambda x, y: x,
        R3=lambda x, y: x + y, I3=lambda x, y: y, Rs=lambda x, y: y, Is=lambda x, y: x),
}

if __name__ == "__main__":
    for name, case in CASES.items():
        print(name)
        for term, f in terms(case).items():
            print('      {"%s", %s},' % (term, mp.nstr(integral(f, case), 17)))

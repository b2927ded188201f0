#!/usr/bin/env python3
"""Exact wall forces and moments of a sheared and strained flow through a skewed box, as the
forces and moments commands define them: on each wall the pressure part int p n ds and the
viscous part -int tau.n ds, tau = nu (grad u + grad u^T), n the outward normal of the flow
domain. Planar: a parallelogram; axisymmetric (x axial, y the radius): the same parallelogram
turned about the axis, area element 2 pi r ds, the azimuthal traction nu (dw/dr - w/r);
hexahedral: a parallelepiped. Prints, per wall, Fp and Fvisc (x, y, z), the planar moments
about a point, and the volume integrals that the closed walls must sum to (Gauss; with the
weight r in the axisymmetric case). Then the flow rates int u.n ds of the hexahedral field out
of the parallelepiped and out of the box [1/2, 2] x [-1, 1/2] x [1/4, 1] (normals along x, y
and z) through each face. Exact rational arithmetic, printed with 17 digits."""
import sympy as sp

x, y, z, s, t = sp.symbols("x y z s t", real=True)
R = sp.Rational
nu = R(1, 4)  # RKV 4

# The fields (as the tests set them with formulas).
u2 = R(3, 10) + R(11, 10) * x + R(7, 10) * y + R(2, 5) * x * y - R(1, 5) * y**2
v2 = -R(1, 2) + R(9, 10) * x - R(3, 5) * y + R(1, 4) * x**2 + R(3, 20) * x * y + R(1, 10) * y**2
w2 = R(1, 5) + R(4, 5) * x - R(7, 20) * y + R(3, 10) * x * y
p2 = R(13, 10) + R(3, 5) * x - R(9, 20) * y + R(1, 5) * x**2 + R(7, 20) * x * y

u3 = R(3, 10) + R(11, 10) * x + R(7, 10) * y - R(2, 5) * z + R(2, 5) * x * y - R(1, 5) * y * z
v3 = -R(1, 2) + R(9, 10) * x - R(3, 5) * y + R(1, 2) * z + R(1, 4) * x**2 + R(3, 20) * x * z
w3 = R(1, 5) + R(4, 5) * x - R(7, 20) * y + R(1, 4) * z + R(3, 10) * x * y - R(1, 10) * z**2
p3 = R(13, 10) + R(3, 5) * x - R(9, 20) * y + R(1, 4) * z + R(1, 5) * x**2 + R(7, 20) * y * z

# The planar box: X = O + a u + b v, walls v = 0 (1), u = 1 (2), v = 1 (3), u = 0 (4).
O2, A2, B2 = sp.Matrix([R(1, 5), R(1, 2)]), sp.Matrix([2, R(2, 5)]), sp.Matrix([-R(1, 2), R(6, 5)])
# The parallelepiped: faces w = 0 (1), v = 0 (2), u = 1 (3), v = 1 (4), u = 0 (5), w = 1 (6).
O3 = sp.Matrix([R(1, 10), -R(1, 5), R(3, 10)])
A3, B3, C3 = sp.Matrix([2, R(3, 10), R(1, 5)]), sp.Matrix([-R(2, 5), R(6, 5), R(1, 4)]), sp.Matrix([R(1, 5), -R(1, 10), 1])
BOX3 = (sp.Matrix([R(1, 2), -1, R(1, 4)]), sp.Matrix([R(3, 2), 0, 0]), sp.Matrix([0, R(3, 2), 0]),
        sp.Matrix([0, 0, R(3, 4)]))
# The point of the moments.
X0, Y0 = R(7, 10), -R(3, 10)


def e17(v):
    return format(float(v), ".17g")


def planar_walls():
    """(point on the wall as a function of t in [0, 1], n ds / dt): counter-clockwise."""
    P = lambda uu, vv: O2 + A2 * uu + B2 * vv
    pieces = [P(t, 0), P(1, t), P(1 - t, 1), P(0, 1 - t)]
    out = []
    for X in pieces:
        T = X.diff(t)
        out.append((X, sp.Matrix([T[1], -T[0]])))
    return out


def forces_2d(axisymmetric):
    ux, uy, vx, vy, wx, wy = u2.diff(x), u2.diff(y), v2.diff(x), v2.diff(y), w2.diff(x), w2.diff(y)
    txx, tyy, txy = 2 * nu * ux, 2 * nu * vy, nu * (uy + vx)
    tzx, tzy = nu * wx, nu * (wy - (w2 / y if axisymmetric else 0))
    rows = []
    for X, n in planar_walls():
        sub = {x: X[0], y: X[1]}
        weight = 2 * sp.pi * X[1] if axisymmetric else 1
        f = lambda e: sp.integrate(sp.simplify(e.subs(sub) * weight), (t, 0, 1))
        Fp = [f(p2 * n[0]), f(p2 * n[1]), 0]
        Fv = [-f(txx * n[0] + txy * n[1]), -f(txy * n[0] + tyy * n[1]), -f(tzx * n[0] + tzy * n[1])]
        rows.append((Fp, Fv))
    return rows


def moments_2d():
    ux, uy, vx, vy = u2.diff(x), u2.diff(y), v2.diff(x), v2.diff(y)
    txx, tyy, txy = 2 * nu * ux, 2 * nu * vy, nu * (uy + vx)
    out = []
    for X, n in planar_walls():
        sub = {x: X[0], y: X[1]}
        dFx = p2 * n[0] - (txx * n[0] + txy * n[1])
        dFy = p2 * n[1] - (txy * n[0] + tyy * n[1])
        out.append(sp.integrate(((x - X0) * dFy - (y - Y0) * dFx).subs(sub), (t, 0, 1)))
    return out


def balance_2d(axisymmetric):
    """Sum over the closed walls: int over the area of div(r f_i) (r = 1 when planar)."""
    ux, uy, vx, vy = u2.diff(x), u2.diff(y), v2.diff(x), v2.diff(y)
    txx, tyy, txy = 2 * nu * ux, 2 * nu * vy, nu * (uy + vx)
    r = y if axisymmetric else 1
    c = 2 * sp.pi if axisymmetric else 1
    fx = (r * (p2 - txx), r * (-txy))
    fy = (r * (-txy), r * (p2 - tyy))
    P = O2 + A2 * s + B2 * t
    jac = A2[0] * B2[1] - A2[1] * B2[0]
    area = lambda e: sp.integrate(sp.integrate(e.subs({x: P[0], y: P[1]}) * jac, (s, 0, 1)), (t, 0, 1))
    return [c * area(f[0].diff(x) + f[1].diff(y)) for f in (fx, fy)]


def faces_3d(O, A, B, C):
    """Per face of X = O + a A + b B + c C (w = 0, v = 0, u = 1, v = 1, u = 0, w = 1): the
    integral over (s, t) in [0, 1]^2 of an expression times |n ds dt|, n the outward normal."""
    P = lambda a, b, c: O + A * a + B * b + C * c
    centre = P(R(1, 2), R(1, 2), R(1, 2))
    out = []
    for F in [P(s, t, 0), P(s, 0, t), P(1, s, t), P(s, 1, t), P(0, s, t), P(s, t, 1)]:
        n = F.diff(s).cross(F.diff(t))
        if (n.T * (F.subs({s: R(1, 2), t: R(1, 2)}) - centre))[0] < 0:
            n = -n
        sub = {x: F[0], y: F[1], z: F[2]}
        out.append((n, lambda e, sub=sub: sp.integrate(sp.integrate(sp.expand(e.subs(sub)), (s, 0, 1)), (t, 0, 1))))
    return out


def forces_3d():
    U = [u3, v3, w3]
    X = [x, y, z]
    g = [[U[i].diff(X[j]) for j in range(3)] for i in range(3)]
    tau = [[nu * (g[i][j] + g[j][i]) for j in range(3)] for i in range(3)]
    P = lambda a, b, c: O3 + A3 * a + B3 * b + C3 * c
    rows = []
    for n, f in faces_3d(O3, A3, B3, C3):
        Fp = [f(p3 * n[i]) for i in range(3)]
        Fv = [-f(sum(tau[i][j] * n[j] for j in range(3))) for i in range(3)]
        rows.append((Fp, Fv))
    vol = A3.dot(B3.cross(C3))
    Q = P(s, t, z)
    bal = []
    for i in range(3):
        div = sum(((p3 if i == j else 0) - tau[i][j]).diff(X[j]) for j in range(3))
        e = sp.expand(div.subs({x: Q[0], y: Q[1], z: Q[2]}, simultaneous=True) * vol)
        bal.append(sp.integrate(e, (s, 0, 1), (t, 0, 1), (z, 0, 1)))
    return rows, bal


def flow_rates_3d(O, A, B, C):
    """The rate out through each face, and int div u dV over the volume that they must sum to."""
    rates = [f(u3 * n[0] + v3 * n[1] + w3 * n[2]) for n, f in faces_3d(O, A, B, C)]
    Q = O + A * s + B * t + C * z
    div = sp.expand((u3.diff(x) + v3.diff(y) + w3.diff(z)).subs({x: Q[0], y: Q[1], z: Q[2]}, simultaneous=True))
    total = sp.integrate(div * A.dot(B.cross(C)), (s, 0, 1), (t, 0, 1), (z, 0, 1))
    assert sp.simplify(sum(rates) - total) == 0
    return rates, total


def show(rows, balance):
    for k, (Fp, Fv) in enumerate(rows):
        print("      {" + ", ".join(e17(v) for v in list(Fp) + list(Fv)) + "},  // wall", k + 1)
    print("      balance {" + ", ".join(e17(v) for v in balance) + "}")


if __name__ == "__main__":
    print("planar: Fp_x Fp_y Fp_z Fvisc_x Fvisc_y Fvisc_z")
    show(forces_2d(False), balance_2d(False))
    print("axisymmetric:")
    show(forces_2d(True), balance_2d(True))
    print("hexahedral:")
    rows, bal = forces_3d()
    show(rows, bal)
    print("moments about (0.7, -0.3), walls 1-4:", ", ".join(e17(m) for m in moments_2d()))
    for name, box in (("parallelepiped", (O3, A3, B3, C3)), ("box", BOX3)):
        rates, total = flow_rates_3d(*box)
        print(f"flow rates out of the {name}, faces 1-6: {{" + ", ".join(e17(q) for q in rates) + "}, "
              f"int div u dV {e17(total)}")

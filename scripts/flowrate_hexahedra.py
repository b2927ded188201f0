#!/usr/bin/env python3
"""Exact flow rates int u.n dA out of two hexahedral domains through each of their six faces,
n the outward normal: the box [1/2, 2] x [-1, 1/2] x [1/4, 1] (normals along x, y and z) and the
parallelepiped X = O + a A + b B + c C of the sheared-box tests (every face slanted). Faces in
the order w = 0, v = 0, u = 1, v = 1, u = 0, w = 1 of the mesh's unit cube (a, b, c). The
velocity is the quadratic field the tests set; the closed surface must give int div u dV.
Exact rational arithmetic, printed with 17 digits."""
import sympy as sp

x, y, z, s, t, c = sp.symbols("x y z s t c", real=True)
R = sp.Rational

u = R(3, 10) + R(11, 10) * x + R(7, 10) * y - R(2, 5) * z + R(2, 5) * x * y - R(1, 5) * y * z
v = -R(1, 2) + R(9, 10) * x - R(3, 5) * y + R(1, 2) * z + R(1, 4) * x**2 + R(3, 20) * x * z
w = R(1, 5) + R(4, 5) * x - R(7, 20) * y + R(1, 4) * z + R(3, 10) * x * y - R(1, 10) * z**2
U = sp.Matrix([u, v, w])

BOX = (sp.Matrix([R(1, 2), -1, R(1, 4)]), sp.Matrix([R(3, 2), 0, 0]), sp.Matrix([0, R(3, 2), 0]),
       sp.Matrix([0, 0, R(3, 4)]))
SKEWED = (sp.Matrix([R(1, 10), -R(1, 5), R(3, 10)]), sp.Matrix([2, R(3, 10), R(1, 5)]),
          sp.Matrix([-R(2, 5), R(6, 5), R(1, 4)]), sp.Matrix([R(1, 5), -R(1, 10), 1]))


def rates(O, A, B, C):
    P = lambda a, b, g: O + A * a + B * b + C * g
    centre = P(R(1, 2), R(1, 2), R(1, 2))
    faces = [P(s, t, 0), P(s, 0, t), P(1, s, t), P(s, 1, t), P(0, s, t), P(s, t, 1)]
    out = []
    for F in faces:
        n = F.diff(s).cross(F.diff(t))
        if (n.T * (F.subs({s: R(1, 2), t: R(1, 2)}) - centre))[0] < 0:
            n = -n
        e = sp.expand((U.T * n)[0].subs({x: F[0], y: F[1], z: F[2]}, simultaneous=True))
        out.append(sp.integrate(e, (s, 0, 1), (t, 0, 1)))
    div = u.diff(x) + v.diff(y) + w.diff(z)
    Q = P(s, t, c)
    vol = A.dot(B.cross(C))
    e = sp.expand(div.subs({x: Q[0], y: Q[1], z: Q[2]}, simultaneous=True) * vol)
    total = sp.integrate(e, (s, 0, 1), (t, 0, 1), (c, 0, 1))
    assert sp.simplify(sum(out) - total) == 0
    return out, total


if __name__ == "__main__":
    for name, geometry in (("box", BOX), ("parallelepiped", SKEWED)):
        out, total = rates(*geometry)
        print(f"{name}: faces 1-6 {{" + ", ".join(format(float(q), ".17g") for q in out) + "}")
        print(f"  int div u dV = {format(float(total), '.17g')}")

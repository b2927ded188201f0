#!/usr/bin/env python3
"""The pressure modes that no velocity feels in the equal-order Stokes discretisation, counted
independently: the references of the null-space test of the Stokes solver.

The discretisation: quadrilateral elements with N Gauss-Lobatto-Legendre points per side,
velocity and pressure on the same nodes, the element maps bilinear in the vertices, the mass
diagonal (weights times the Jacobian). The weak gradient G(j, i) = sum over elements of
w_i r_i dphi_j/dx (x_i) (and d/dy for v), r = 1 in plane runs and the radius in axisymmetric
ones, where the radial part also takes w_i (i = j) from the hoop term. A pressure mode q is unfelt
when G q vanishes at every velocity node the solve determines (the Dirichlet nodes drop out);
their number is the dimension of the null space of that matrix, here from its singular values
(numpy), with the gap to the felt modes printed.
Run: python3 stokes_null_modes.py
"""
import numpy as np
from numpy.polynomial import legendre as L


def gll(n):
    """The n Gauss-Lobatto-Legendre points on [-1, 1], their weights and the derivative matrix
    D(i, j) = dl_j/dxi at xi_i of the Lagrange polynomials l_j."""
    p = n - 1
    c = np.zeros(p + 1)
    c[-1] = 1.0
    xi = np.concatenate([[-1.0], np.sort(L.legroots(L.legder(c))), [1.0]])
    Pp = L.legval(xi, c)
    w = 2.0 / (p * (p + 1) * Pp**2)
    D = np.zeros((n, n))
    for i in range(n):
        for j in range(n):
            if i != j:
                D[i, j] = Pp[i] / (Pp[j] * (xi[i] - xi[j]))
    D[0, 0] = -p * (p + 1) / 4.0
    D[-1, -1] = p * (p + 1) / 4.0
    return xi, w, D


def count(nx, ny, n, vertex, dirichlet_u, dirichlet_v, axi=False):
    """Unfelt modes on nx x ny elements, vertex(i, j) the position of grid vertex (i, j);
    dirichlet_u and dirichlet_v: the sides ("bottom", "right", "top", "left") on which u and v
    carry data; a node on several sides carries data when one of them does."""
    xi, w, D = gll(n)
    nodes, sides = {}, {}

    def number(p, on):
        key = (round(p[0], 9), round(p[1], 9))
        k = nodes.setdefault(key, len(nodes))
        sides.setdefault(k, set()).update(on)
        return k

    elements = []
    for ey in range(ny):
        for ex in range(nx):
            c = [np.array(vertex(ex + a, ey + b)) for a, b in ((0, 0), (1, 0), (1, 1), (0, 1))]
            X = np.zeros((n, n))
            Y = np.zeros((n, n))
            for a in range(n):
                for b in range(n):
                    s, t = xi[a], xi[b]
                    pos = ((1 - s) * (1 - t) * c[0] + (1 + s) * (1 - t) * c[1] + (1 + s) * (1 + t) * c[2]
                           + (1 - s) * (1 + t) * c[3]) / 4
                    X[a, b], Y[a, b] = pos
            def on(a, b):
                return {name for name, hit in (("left", ex == 0 and a == 0), ("right", ex == nx - 1 and a == n - 1),
                                               ("bottom", ey == 0 and b == 0), ("top", ey == ny - 1 and b == n - 1))
                        if hit}

            ids = np.array([[number((X[a, b], Y[a, b]), on(a, b)) for b in range(n)] for a in range(n)])
            elements.append((X, Y, ids))
    npts = len(nodes)
    Gx = np.zeros((npts, npts))  # rows: velocity nodes, columns: pressure nodes
    Gy = np.zeros((npts, npts))
    I = np.eye(n)
    Dxi, Deta = np.kron(D, I), np.kron(I, D)  # node (a, b) at a * n + b
    for X, Y, ids in elements:
        x, y = X.ravel(), Y.ravel()
        xs, xe, ys, ye = Dxi @ x, Deta @ x, Dxi @ y, Deta @ y
        J = xs * ye - xe * ys
        Dx = (ye[:, None] * Dxi - ys[:, None] * Deta) / J[:, None]
        Dy = (-xe[:, None] * Dxi + xs[:, None] * Deta) / J[:, None]
        m = np.outer(w, w).ravel() * np.abs(J)
        wr = m * (y if axi else 1.0)
        g = ids.ravel()
        for i in range(n * n):
            for j in range(n * n):
                Gx[g[j], g[i]] += wr[i] * Dx[i, j]
                Gy[g[j], g[i]] += wr[i] * Dy[i, j]
            if axi:
                Gy[g[i], g[i]] += m[i]

    fu = [k for k in range(npts) if not sides[k] & set(dirichlet_u)]
    fv = [k for k in range(npts) if not sides[k] & set(dirichlet_v)]
    GF = np.vstack([Gx[fu], Gy[fv]])
    s = np.linalg.svd(GF, compute_uv=False)
    s = np.concatenate([s, np.zeros(max(0, npts - len(s)))])
    small = s < 1e-10 * s[0]
    gap = s[~small].min() / s[0] if (~small).any() else 0.0
    return int(small.sum()), gap, npts


ALL = ("bottom", "right", "top", "left")


if __name__ == "__main__":
    box = lambda i, j: (1.5 * i / 3, j / 2)
    wavy = lambda i, j: (i / 2 + 0.2 * (i / 2) * (1 - i / 2) * (j / 2), (j / 2) * (1 + 0.2 * (i / 2) * (1 - i / 2)))
    unit = lambda i, j: (i / 2, j / 2)
    cases = [
        ("plane box 3 x 2 on [0, 1.5] x [0, 1], N = 6, velocity on every side", 3, 2, 6, box, ALL, ALL, False),
        ("the same at N = 4", 3, 2, 4, box, ALL, ALL, False),
        ("the same with an outlet at x = 1.5", 3, 2, 6, box, ("bottom", "top", "left"), ("bottom", "top", "left"),
         False),
        ("plane, 2 x 2 bilinear elements of the wavy map (0.2), N = 5, velocity on every side", 2, 2, 5, wavy, ALL,
         ALL, False),
        ("the same at N = 4", 2, 2, 4, wavy, ALL, ALL, False),
        ("axisymmetric unit square 2 x 2, N = 5, axis y = 0 (v = 0 there), velocity on the other sides", 2, 2, 5, unit,
         ("right", "top", "left"), ALL, True),
        ("the same at N = 4", 2, 2, 4, unit, ("right", "top", "left"), ALL, True),
    ]
    channel = lambda nx: (lambda i, j: (4.0 * i / nx, j))
    for n in (5, 7, 9, 13):
        cases.append((f"plane channel [0, 4] x [0, 1] as one element, N = {n}, velocity on every side", 1, 1, n,
                      channel(1), ALL, ALL, False))
    cases.append(("the same as 2 x 1 elements, N = 7", 2, 1, 7, channel(2), ALL, ALL, False))
    for name, nx, ny, n, vertex, du, dv, axi in cases:
        k, gap, npts = count(nx, ny, n, vertex, du, dv, axi)
        print(f"{name}: {npts} pressure nodes, {k} unfelt (smallest felt singular value {gap:.2e} of the largest)")

"""Quadrilateral meshes for the example cases, written in Trelk's mesh-file format.

Elements are added as four corner points (counter-clockwise); corners that coincide are
merged into one vertex. Sides used by one element only are boundary sides: each gets the id
that the case's classifier gives for its two end points. An id 0 there would put the side on
no boundary, where no btag reaches it and every variable takes zero normal gradient (start-up
warns that it gets no boundary condition), so the classifier must give every boundary side an
id.
"""

import math
import sys


class QuadMesh:
    def __init__(self, digits=12):
        self.digits = digits
        self.points = []      # (x, y)
        self.index = {}       # rounded (x, y) -> vertex number (1-based)
        self.elements = []    # [v1, v2, v3, v4]

    def vertex(self, x, y):
        key = (round(x, self.digits) + 0.0, round(y, self.digits) + 0.0)
        v = self.index.get(key)
        if v is None:
            self.points.append((x, y))
            v = len(self.points)
            self.index[key] = v
        return v

    def quad(self, p1, p2, p3, p4):
        vs = [self.vertex(*p) for p in (p1, p2, p3, p4)]
        area = 0.0
        for a in range(4):
            (xa, ya), (xb, yb) = self.points[vs[a] - 1], self.points[vs[(a + 1) % 4] - 1]
            area += xa * yb - xb * ya
        if area <= 0.0:
            raise ValueError("element %s is not counter-clockwise" % (vs,))
        self.elements.append(vs)

    def grid(self, nx, ny, f):
        """nx x ny elements of the map (u, v) in [0, 1]^2 -> f(u, v) = (x, y)."""
        for j in range(ny):
            for i in range(nx):
                c = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
                self.quad(*[f(a / nx, b / ny) for a, b in c])

    def boundary_sides(self):
        """(element, side, a, b) of every side that no other element shares; side s runs
        from corner s to corner s + 1."""
        count = {}
        for vs in self.elements:
            for s in range(4):
                key = frozenset((vs[s], vs[(s + 1) % 4]))
                count[key] = count.get(key, 0) + 1
        out = []
        for e, vs in enumerate(self.elements):
            for s in range(4):
                a, b = vs[s], vs[(s + 1) % 4]
                if count[frozenset((a, b))] == 1:
                    out.append((e, s, self.points[a - 1], self.points[b - 1]))
        return out

    def edges_on_circles(self, centre, tol):
        """Sides whose two ends lie at the same distance from centre (to tol in r^2): the
        sides that a circular-arc statement about that centre curves."""
        xc, yc = centre
        seen, out = set(), []
        for vs in self.elements:
            for s in range(4):
                a, b = vs[s], vs[(s + 1) % 4]
                key = frozenset((a, b))
                if key in seen:
                    continue
                seen.add(key)
                (xa, ya), (xb, yb) = self.points[a - 1], self.points[b - 1]
                ra2 = (xa - xc) ** 2 + (ya - yc) ** 2
                rb2 = (xb - xc) ** 2 + (yb - yc) ** 2
                if abs(ra2 - rb2) <= tol:
                    out.append((math.sqrt(ra2), math.sqrt(rb2)))
        return out

    def side_ids(self, classify):
        """The ids of the four sides of every element: the classifier's for boundary sides, 0
        for sides shared with another element."""
        ids = [[0, 0, 0, 0] for _ in self.elements]
        for e, s, a, b in self.boundary_sides():
            bid = classify(a, b)
            if not bid:
                raise ValueError("boundary side %s - %s has no id" % (a, b))
            ids[e][s] = bid
        return ids

    def write(self, path, classify, header=None):
        ids = self.side_ids(classify)
        with open(path, "w") as f:
            f.write("%d\n" % len(self.points))
            for n, (x, y) in enumerate(self.points, 1):
                f.write("%.15g %.15g %d\n" % (x + 0.0, y + 0.0, n))
            f.write("%d\n" % len(self.elements))
            for e, vs in enumerate(self.elements, 1):
                f.write("%d %d %d %d %d %d %d %d %d 1\n" % ((e,) + tuple(vs) + tuple(ids[e - 1])))
        print("%s: %d vertices, %d elements" % (path, len(self.points), len(self.elements)))


def near(a, b, tol=1e-9):
    return abs(a - b) < tol


def rectangle_ids(x0, x1, y0, y1):
    """Classifier of the sides of a rectangle: 1 bottom, 2 right, 3 top, 4 left."""
    def classify(a, b):
        (xa, ya), (xb, yb) = a, b
        if near(ya, y0) and near(yb, y0):
            return 1
        if near(xa, x1) and near(xb, x1):
            return 2
        if near(ya, y1) and near(yb, y1):
            return 3
        if near(xa, x0) and near(xb, x0):
            return 4
        return 0
    return classify


def graded(n, ratio):
    """n + 1 points on [0, 1], each interval `ratio` times the one before it."""
    if abs(ratio - 1.0) < 1e-14:
        return [i / n for i in range(n + 1)]
    h = (ratio - 1.0) / (ratio ** n - 1.0)
    pts, s = [0.0], 0.0
    for i in range(n):
        s += h * ratio ** i
        pts.append(s)
    pts[-1] = 1.0
    return pts


def rectangle(mesh, xs, ys):
    """The elements of the tensor grid of the breakpoints xs x ys."""
    for j in range(len(ys) - 1):
        for i in range(len(xs) - 1):
            mesh.quad((xs[i], ys[j]), (xs[i + 1], ys[j]), (xs[i + 1], ys[j + 1]), (xs[i], ys[j + 1]))


def equal_rectangle(length, height, nx, ny, name):
    """The mesh of a rectangular case, nx x ny equal elements over [0, length] x [0, height] with
    the sides of rectangle_ids; make_mesh.py [nx ny [file]] overrides the counts and the name."""
    nx = int(sys.argv[1]) if len(sys.argv) > 1 else nx
    ny = int(sys.argv[2]) if len(sys.argv) > 2 else ny
    name = sys.argv[3] if len(sys.argv) > 3 else name
    m = QuadMesh()
    rectangle(m, [length * i / nx for i in range(nx + 1)], [height * j / ny for j in range(ny + 1)])
    m.write(name, rectangle_ids(0.0, length, 0.0, height))


def o_grid(mesh, centre, radius, half, m, radii, blends):
    """Quadrilaterals between a circle and the square of half-width `half` about `centre`:
    m elements along each side of the square (m even), rings of the given radii (from
    `radius` outwards; their sides lie on circles) and then `blends` layers from the last
    ring to the square. Returns nothing; the square's side points are equally spaced."""
    if m % 2:
        raise ValueError("an odd count of elements per side puts a side across the axis of symmetry")
    xc, yc = centre
    rings = [radius] + list(radii)
    # Points of the square, counter-clockwise from the lower right corner.
    square = []
    for side in range(4):
        for j in range(m):
            s = -1.0 + 2.0 * j / m
            x, y = [(1.0, s), (-s, 1.0), (-1.0, -s), (s, -1.0)][side]
            square.append((xc + half * x, yc + half * y))
    angles = [math.atan2(y - yc, x - xc) for x, y in square]
    layers = [[(xc + r * math.cos(a), yc + r * math.sin(a)) for a in angles] for r in rings]
    outer = layers[-1]
    for b in range(1, blends + 1):
        s = b / blends
        layers.append([((1 - s) * p[0] + s * q[0], (1 - s) * p[1] + s * q[1]) for p, q in zip(outer, square)])
    n = len(square)
    for k in range(len(layers) - 1):
        inner, out = layers[k], layers[k + 1]
        for j in range(n):
            mesh.quad(inner[j], out[j], out[(j + 1) % n], inner[(j + 1) % n])


def write_extruded(mesh, path, classify, zs, z_ids):
    """The hexahedra of the quadrilaterals extruded through the layers zs (ascending), in
    Trelk's mesh-file format: vertices x y z, then per element its bottom corners and its top
    corners (each counter-clockwise seen from above) and the ids of its faces bottom, side 1 ..
    side 4 (the sides of the quadrilateral, corner s to corner s + 1), top. The sides get the
    classifier's ids as in `write`; the faces at zs[0] and zs[-1] get z_ids (bottom, top)."""
    ids = mesh.side_ids(classify)
    nv, nz = len(mesh.points), len(zs) - 1
    with open(path, "w") as f:
        f.write("%d\n" % (nv * len(zs)))
        for k, z in enumerate(zs):
            for n, (x, y) in enumerate(mesh.points, 1):
                f.write("%.15g %.15g %.15g %d\n" % (x + 0.0, y + 0.0, z + 0.0, n + k * nv))
        f.write("%d\n" % (len(mesh.elements) * nz))
        count = 0
        for k in range(nz):
            for e, vs in enumerate(mesh.elements):
                count += 1
                corners = [v + k * nv for v in vs] + [v + (k + 1) * nv for v in vs]
                faces = [z_ids[0] if k == 0 else 0] + ids[e] + [z_ids[1] if k == nz - 1 else 0]
                f.write(" ".join(str(i) for i in [count] + corners + faces + [1]) + "\n")
    print("%s: %d vertices, %d elements" % (path, nv * len(zs), len(mesh.elements) * nz))


def confined_cylinder(mesh, centre, radius, half, m, rings, xs_before, xs_after, ys_below, ys_above, length, height):
    """The cross-section of a channel [0, length] x [0, height] less a circle: an O-grid of m
    elements along each side of the square of half-width `half` about `centre` (rings on the
    circles of the given radii, then two blending layers), and the tensor
    blocks of the breakpoints xs_before + square + xs_after by ys_below + square + ys_above
    around it. Returns the classifier of its sides: 1 channel walls, 2 outflow (x = length),
    4 inflow (x = 0), 5 the circle."""
    xc, yc = centre
    o_grid(mesh, centre, radius, half, m, radii=rings, blends=2)
    box = [xc - half + 2 * half * j / m for j in range(m + 1)]
    xs = xs_before + box + xs_after
    ys = ys_below + [yc - half + 2 * half * j / m for j in range(m + 1)] + ys_above
    for j in range(len(ys) - 1):
        for i in range(len(xs) - 1):
            if box[0] <= xs[i] < box[-1] and yc - half <= ys[j] < yc + half:
                continue
            mesh.quad((xs[i], ys[j]), (xs[i + 1], ys[j]), (xs[i + 1], ys[j + 1]), (xs[i], ys[j + 1]))

    def classify(p, q):
        (xa, ya), (xb, yb) = p, q
        if near(xa, 0.0) and near(xb, 0.0):
            return 4
        if near(xa, length) and near(xb, length):
            return 2
        if ya in (0.0, height) and yb == ya:
            return 1
        if abs((xa - xc) ** 2 + (ya - yc) ** 2 - radius * radius) < 1e-12:
            return 5
        return 0
    return classify


def unconfined_cylinder(mesh, radius, half, m, rings, box, counts, ratios):
    """The rectangle box = (x0, x1, y0, y1) less the circle of the given radius about the
    origin: an O-grid of m elements along each side of the square of half-width `half` (rings
    on the circles of the given radii, then two blending layers) and tensor blocks about it,
    counts = (upstream, downstream, each side) elements whose sizes grow away from the square
    by ratios = (upstream, downstream, sides). Returns the classifier of its sides: 1 lower
    and 3 upper side, 2 outflow (x = x1), 4 inflow (x = x0), 5 the circle."""
    x0, x1, y0, y1 = box
    o_grid(mesh, (0.0, 0.0), radius, half, m, radii=rings, blends=2)

    def towards(lo, hi, n, ratio):
        return [lo + (hi - lo) * s for s in graded(n, ratio)]

    sq = [-half + 2 * half * j / m for j in range(m + 1)]
    xs = list(reversed(towards(-half, x0, counts[0], ratios[0])))[:-1] + sq + towards(half, x1, counts[1], ratios[1])[1:]
    ys = list(reversed(towards(-half, y0, counts[2], ratios[2])))[:-1] + sq + towards(half, y1, counts[2], ratios[2])[1:]
    for j in range(len(ys) - 1):
        for i in range(len(xs) - 1):
            if -half <= xs[i] < half and -half <= ys[j] < half:
                continue
            mesh.quad((xs[i], ys[j]), (xs[i + 1], ys[j]), (xs[i + 1], ys[j + 1]), (xs[i], ys[j + 1]))
    for ra, rb in mesh.edges_on_circles((0.0, 0.0), 1e-6):
        if min(abs(ra - r) for r in [radius] + list(rings)) > 1e-12:
            raise SystemExit("a side at radius %.6f would be curved about the cylinder" % ra)

    def classify(p, q):
        (xa, ya), (xb, yb) = p, q
        if xa == xb == x0:
            return 4
        if xa == xb == x1:
            return 2
        if ya == yb == y0:
            return 1
        if ya == yb == y1:
            return 3
        if abs(xa * xa + ya * ya - radius * radius) < 1e-12:
            return 5
        return 0
    return classify


def analysis_wake(argv, default_far):
    """The coarse wake mesh of the analysis cases: [-far, 30] x [-side, side] less the circle of
    diameter 1, an O-grid to the square [-1.5, 1.5]^2 with m elements along each of its sides
    (4 m around the cylinder), then graded blocks: 12 elements downstream, and upstream and on
    each side 4 for a distance of 15, two more for each doubling of it (6 for 30, 8 for 60),
    each 1.6 times the one before it. argv: [m [file [far [side]]]], defaults 2, cylinder.msh,
    default_far and far. Boundary ids: 1 lower and 3 upper side (free slip), 2 outflow,
    4 inflow, 5 cylinder."""
    def count(distance):
        return max(1, round(4 + 2 * math.log2(distance / 15.0)))

    m = int(argv[1]) if len(argv) > 1 else 2
    name = argv[2] if len(argv) > 2 else "cylinder.msh"
    far = float(argv[3]) if len(argv) > 3 else default_far
    side = float(argv[4]) if len(argv) > 4 else far
    mesh = QuadMesh()
    classify = unconfined_cylinder(mesh, 0.5, 1.5, m, [0.56, 0.66, 0.82], (-far, 30.0, -side, side),
                                   (count(far), 12, count(side)), (1.6, 1.2, 1.6))
    mesh.write(name, classify)

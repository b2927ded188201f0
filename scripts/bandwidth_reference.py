#!/usr/bin/env python3
"""Reference bandwidths for the renumbering tests (tests/sparse/bandmin_test.cpp and
tests/mesh/mesh_adjacency_test.cpp).

The test mesh is a 20 x 20 grid of unit quadrilaterals whose 441 vertices and 400 elements are
numbered at random by a Fisher-Yates shuffle driven by the 64-bit linear congruential
generator x <- 6364136223846793005 x + 1442695040888963407 (the draw is x >> 33), the same
shuffle the tests use. For its vertex graph (element sides) and element graph (elements that
share a vertex), each given as the sorted list of pairs (a, b), a < b, the script computes:

  - the bandwidth as numbered;
  - reverse Cuthill-McKee by levels (Cuthill and McKee 1969, reversed as George 1971 proposed):
    breadth-first levels from the lowest-numbered vertex of smallest degree, each level
    numbered by ascending degree with discovery order among equal degrees, then reversed;
  - the SJ ordering: the same levels in discovery order, reversed;
  - Gibbs, Poole and Stockmeyer's (1976) end-point search: from the vertex of smallest degree,
    the candidates of the last level tried by ascending degree, a strictly deeper level
    structure restarting the search, the end vertex the deepest, then narrowest (widest level
    but the last), then first tried candidate; its levels in discovery order, reversed;
  - for comparison only, scipy's reverse Cuthill-McKee, which orders the neighbours of each
    vertex by degree rather than each whole level, so its figure differs.

It also checks, with numpy's symmetric eigen-solver, that the second-smallest eigenvalue of
the Laplacian of a k x 3k vertex grid is simple (so the Fiedler vector is constant across
the short side) for the k used by the tests.

Run: python3 scripts/bandwidth_reference.py (Debian: python3-numpy, python3-scipy).
"""
import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import reverse_cuthill_mckee

MASK = (1 << 64) - 1


def shuffled(n, seed):
    """1..n shuffled by Fisher-Yates with the tests' generator."""
    a = list(range(1, n + 1))
    x = seed
    for i in range(n - 1, 0, -1):
        x = (x * 6364136223846793005 + 1442695040888963407) & MASK
        j = (x >> 33) % (i + 1)
        a[i], a[j] = a[j], a[i]
    return a


def grid_mesh(nx, ny, vseed, eseed):
    """Elements (file number, four corners counter-clockwise) of the shuffled grid."""
    vnum = shuffled((nx + 1) * (ny + 1), vseed)
    enum = shuffled(nx * ny, eseed)
    elems = {}
    for j in range(ny):
        for i in range(nx):
            c = [i + (nx + 1) * j, i + 1 + (nx + 1) * j, i + 1 + (nx + 1) * (j + 1), i + (nx + 1) * (j + 1)]
            elems[enum[i + nx * j]] = [vnum[q] for q in c]
    return (nx + 1) * (ny + 1), [elems[k] for k in sorted(elems)]


def vertex_pairs(elems):
    s = set()
    for c in elems:
        for a, b in zip(c, c[1:] + c[:1]):
            if a != b:
                s.add((min(a, b), max(a, b)))
    return sorted(s)


def element_pairs(elems):
    at = {}
    for e, c in enumerate(elems, 1):
        for v in c:
            at.setdefault(v, []).append(e)
    s = set()
    for es in at.values():
        for i in range(len(es)):
            for j in range(i + 1, len(es)):
                if es[i] != es[j]:
                    s.add((min(es[i], es[j]), max(es[i], es[j])))
    return sorted(s)


def neighbours(n, pairs):
    nb = [[] for _ in range(n + 1)]
    for a, b in pairs:
        if a != b:
            nb[a].append(b)
            nb[b].append(a)
    return nb


def levels(n, nb, root):
    """Breadth-first levels in discovery order; an empty level before the end goes on from
    the unreached vertex of smallest degree, lowest number first."""
    fallback = sorted(range(1, n + 1), key=lambda v: (len(nb[v]), v))
    seen = [False] * (n + 1)
    seen[root] = True
    lv = [[root]]
    count = 1
    while count < n:
        nxt = []
        for u in lv[-1]:
            for x in nb[u]:
                if not seen[x]:
                    seen[x] = True
                    nxt.append(x)
        if not nxt:
            r = next(v for v in fallback if not seen[v])
            seen[r] = True
            nxt = [r]
        count += len(nxt)
        lv.append(nxt)
    return lv


def numbered(n, lv, key=None):
    perm = [0] * (n + 1)
    k = 0
    for level in lv:
        for v in (sorted(level, key=key) if key else level):  # sorted() is stable
            k += 1
            perm[v] = n + 1 - k
    return perm


def first_root(n, nb):
    return min(range(1, n + 1), key=lambda v: (len(nb[v]), v))


def rcm(n, pairs):
    nb = neighbours(n, pairs)
    return numbered(n, levels(n, nb, first_root(n, nb)), key=lambda v: len(nb[v]))


def sj(n, pairs):
    nb = neighbours(n, pairs)
    return numbered(n, levels(n, nb, first_root(n, nb)))


def gps(n, pairs):
    nb = neighbours(n, pairs)
    lv = levels(n, nb, first_root(n, nb))
    best = len(lv)
    while True:
        cands = sorted(lv[-1], key=lambda v: len(nb[v]))
        record = []
        for c in cands:
            lc = levels(n, nb, c)
            if len(lc) > best:
                best, lv = len(lc), lc
                break
            record.append((c, len(lc), max([len(x) for x in lc[:-1]], default=0)))
        else:
            break
    e = record[0]
    for t in record:
        if t[1] > e[1] or (t[1] == e[1] and t[2] < e[2]):
            e = t
    return numbered(n, levels(n, nb, e[0]))


def bandwidth(perm, pairs):
    return max((abs(perm[a] - perm[b]) for a, b in pairs), default=0)


def scipy_rcm(n, pairs):
    r = [a - 1 for a, b in pairs] + [b - 1 for a, b in pairs]
    c = [b - 1 for a, b in pairs] + [a - 1 for a, b in pairs]
    order = reverse_cuthill_mckee(coo_matrix((np.ones(len(r)), (r, c)), shape=(n, n)).tocsr(), symmetric_mode=True)
    perm = [0] * (n + 1)
    for k, v in enumerate(order, 1):
        perm[v + 1] = k
    return perm


def main():
    nv, elems = grid_mesh(20, 20, 20240613, 20240614)
    for name, n, pairs in (("vertex", nv, vertex_pairs(elems)), ("element", len(elems), element_pairs(elems))):
        ident = list(range(n + 1))
        print(f"20 x 20 shuffled grid, {name} graph: n = {n}, m = {len(pairs)}")
        print(f"  as numbered        {bandwidth(ident, pairs)}")
        print(f"  reverse C-McKee    {bandwidth(rcm(n, pairs), pairs)}")
        print(f"  GPS end-point      {bandwidth(gps(n, pairs), pairs)}")
        print(f"  SJ                 {bandwidth(sj(n, pairs), pairs)}")
        print(f"  (scipy RCM         {bandwidth(scipy_rcm(n, pairs), pairs)})")
    for k in (4, 6):
        nx, ny = 3 * k, k
        L = np.zeros((nx * ny, nx * ny))
        for j in range(ny):
            for i in range(nx):
                v = i + nx * j
                for w in ([v + 1] if i + 1 < nx else []) + ([v + nx] if j + 1 < ny else []):
                    L[v, w] = L[w, v] = -1
        L += np.diag(-L.sum(axis=1))
        lam = np.linalg.eigvalsh(L)
        print(f"{ny} x {nx} vertex grid: lambda2 = {lam[1]:.6f}, lambda3 = {lam[2]:.6f} (simple when they differ)")


if __name__ == "__main__":
    main()

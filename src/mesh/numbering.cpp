#include "mesh/numbering.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "mesh/mesh.hpp"

namespace trelk {

numbering_t numbering;
var_numbering_t var_numbering;
node_incidence_t node_incidence;

namespace {

using idx3 = std::array<std::int32_t, 3>;

std::size_t flat(const tensor_node_map& m, std::int32_t i, std::int32_t j, std::int32_t k) {
  return static_cast<std::size_t>((i - 1) + m.N * ((j - 1) + m.N * (k - 1)));
}

// Hexahedral corners 1..8 at their tensor positions, for N nodes per edge.
idx3 hex_corner(std::int32_t c, std::int32_t N) {
  static constexpr std::array<std::array<int, 3>, 8> at{{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                                          {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}};
  const auto& a = at[static_cast<std::size_t>(c - 1)];
  return {a[0] ? N : 1, a[1] ? N : 1, a[2] ? N : 1};
}

// The twelve hexahedral edges as (first corner, second corner), in local-number order.
constexpr std::array<std::array<std::int32_t, 2>, 12> hex_edges{{{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                                                 {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}}};

std::uint64_t pair_key(std::int32_t a, std::int32_t b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

// A corner cycle of mesh vertex numbers in canonical form: its lexicographically least
// rotation. Two cycles are rotations of each other exactly when their forms are equal.
struct cycle_key {
  std::array<std::int32_t, 4> v{};
  bool operator==(const cycle_key&) const = default;
};
struct cycle_hash {
  std::size_t operator()(const cycle_key& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (const std::int32_t x : k.v) h = (h ^ static_cast<std::uint32_t>(x)) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};
cycle_key canonical(std::array<std::int32_t, 4> c) {
  cycle_key best{c};
  for (int r = 1; r < 4; ++r) {
    std::rotate(c.begin(), c.begin() + 1, c.end());
    if (c < best.v) best.v = c;
  }
  return best;
}

struct elem_ref {
  std::int32_t elem = 0, item = 0;
};

}  // namespace

var_map& var_map_of(char letter) {
  switch (letter) {
    case 'u': return var_numbering.u;
    case 'v': return var_numbering.v;
    case 'w': return var_numbering.w;
    case 'p': return var_numbering.p;
    case 's': return var_numbering.s;
    case 'e': return var_numbering.e;
    default: return var_numbering.x;
  }
}

void MAKE_ELEM_NUM_MAP(tensor_node_map& map, std::int32_t ndim, std::int32_t N) {
  std::int32_t Nz = 1;  // N^(ndim - 2)
  for (std::int32_t d = 3; d <= ndim; ++d) Nz *= N;
  map.N = N;
  map.Nz = Nz;
  map.map.assign(static_cast<std::size_t>(N) * static_cast<std::size_t>(N) * static_cast<std::size_t>(Nz), 0);
  if (N < 1 || (ndim != 2 && ndim != 3)) return;
  std::int32_t next = 0;
  const auto put = [&](std::int32_t i, std::int32_t j, std::int32_t k) { map.map[flat(map, i, j, k)] = ++next; };

  if (ndim == 2) {
    put(1, 1, 1);
    put(1, N, 1);
    put(N, N, 1);
    put(N, 1, 1);
    for (std::int32_t j = 2; j <= N - 1; ++j) put(1, j, 1);
    for (std::int32_t i = 2; i <= N - 1; ++i) put(i, N, 1);
    for (std::int32_t j = N - 1; j >= 2; --j) put(N, j, 1);
    for (std::int32_t i = N - 1; i >= 2; --i) put(i, 1, 1);
    for (std::int32_t i = 2; i <= N - 1; ++i)
      for (std::int32_t j = 2; j <= N - 1; ++j) put(i, j, 1);
    return;
  }

  for (std::int32_t c = 1; c <= 8; ++c) {
    const idx3 t = hex_corner(c, N);
    put(t[0], t[1], t[2]);
  }
  // Edges 1-4 at k = 1 and 5-8 at k = N run like the quadrilateral's; 9-12 ascend in k.
  for (const std::int32_t k : {1, N}) {
    for (std::int32_t j = 2; j <= N - 1; ++j) put(1, j, k);
    for (std::int32_t i = 2; i <= N - 1; ++i) put(i, N, k);
    for (std::int32_t j = N - 1; j >= 2; --j) put(N, j, k);
    for (std::int32_t i = N - 1; i >= 2; --i) put(i, 1, k);
  }
  for (const auto& [i, j] : {std::array<std::int32_t, 2>{1, 1}, {1, N}, {N, N}, {N, 1}})
    for (std::int32_t k = 2; k <= N - 1; ++k) put(i, j, k);
  // Faces in the order of the boundary ids, both running indices ascending.
  for (std::int32_t i = 2; i <= N - 1; ++i)
    for (std::int32_t j = 2; j <= N - 1; ++j) put(i, j, 1);
  for (std::int32_t j = 2; j <= N - 1; ++j)
    for (std::int32_t k = 2; k <= N - 1; ++k) put(1, j, k);
  for (std::int32_t i = 2; i <= N - 1; ++i)
    for (std::int32_t k = 2; k <= N - 1; ++k) put(i, N, k);
  for (std::int32_t j = 2; j <= N - 1; ++j)
    for (std::int32_t k = 2; k <= N - 1; ++k) put(N, j, k);
  for (std::int32_t i = 2; i <= N - 1; ++i)
    for (std::int32_t k = 2; k <= N - 1; ++k) put(i, 1, k);
  for (std::int32_t i = 2; i <= N - 1; ++i)
    for (std::int32_t j = 2; j <= N - 1; ++j) put(i, j, N);
  for (std::int32_t i = 2; i <= N - 1; ++i)
    for (std::int32_t j = 2; j <= N - 1; ++j)
      for (std::int32_t k = 2; k <= N - 1; ++k) put(i, j, k);
}

void MAKE_LOCAL_SORT() {
  const tensor_node_map& m = numbering.elem_num_map;
  local_sort_t& ls = numbering.local_sort;
  const std::size_t npe = static_cast<std::size_t>(mesh_data.npe);
  ls.i.assign(npe, 0);
  ls.j.assign(npe, 0);
  ls.k.assign(npe, 0);
  for (std::int32_t i = 1; i <= m.N; ++i)
    for (std::int32_t j = 1; j <= m.N; ++j)
      for (std::int32_t k = 1; k <= m.Nz; ++k) {
        const std::int32_t l = m(i, j, k);
        if (l < 1 || static_cast<std::size_t>(l) > npe) continue;
        ls.i[static_cast<std::size_t>(l - 1)] = i;
        ls.j[static_cast<std::size_t>(l - 1)] = j;
        ls.k[static_cast<std::size_t>(l - 1)] = k;
      }
}

void FREE_LOCAL_SORT() { numbering.local_sort = local_sort_t{}; }

void MAKE_VAR_GLOBAL_NUMBER(std::vector<std::int32_t>& gmap, std::int32_t nbg, std::span<const std::int32_t> bmap) {
  const mesh_data_t& md = mesh_data;
  const std::size_t npe = static_cast<std::size_t>(md.npe), nbe = static_cast<std::size_t>(md.nbe);
  gmap.assign(static_cast<std::size_t>(md.Nelem) * npe, 0);
  for (std::size_t e = 0; e < static_cast<std::size_t>(md.Nelem); ++e) {
    std::copy_n(bmap.begin() + static_cast<std::ptrdiff_t>(e * nbe), nbe, gmap.begin() + static_cast<std::ptrdiff_t>(e * npe));
    const std::int64_t first = static_cast<std::int64_t>(nbg) + static_cast<std::int64_t>(e) * md.ninner;
    for (std::size_t m = 0; m < static_cast<std::size_t>(md.ninner); ++m)
      gmap[e * npe + nbe + m] = static_cast<std::int32_t>(first + static_cast<std::int64_t>(m) + 1);
  }
}

// The plain numbering. Each search of the earlier elements is an index keyed by mesh vertex,
// directed or undirected edge, or face cycle that remembers the first element (and the
// first position within it) holding the key; an element's own keys enter the index only
// after the element is done, so that it never matches itself.
void MAKE_BMAP() {
  const mesh_data_t& md = mesh_data;
  numbering_t& nb = numbering;
  const tensor_node_map& map = nb.elem_num_map;
  const std::int32_t N = md.Nqdpts, n = N - 2, nelem = md.Nelem, nv = md.Nvtx_elem;
  const std::size_t nbe = static_cast<std::size_t>(md.nbe);
  nb.bmap.assign(static_cast<std::size_t>(nelem) * nbe, 0);
  nb.nbg = 0;
  std::int32_t& nbg = nb.nbg;
  const auto bm = [&](std::int32_t e, std::int32_t l) -> std::int32_t& {
    return nb.bmap[static_cast<std::size_t>(e - 1) * nbe + static_cast<std::size_t>(l - 1)];
  };

  // Vertices: the number a mesh vertex received at its first appearance.
  {
    std::vector<std::int32_t> first_number(static_cast<std::size_t>(md.Nvert) + 1, 0);
    for (std::int32_t e = 1; e <= nelem; ++e) {
      for (std::int32_t m = 1; m <= nv; ++m) {
        const std::int32_t v = elem_vtx_of(e, m);
        const std::int32_t known = first_number[static_cast<std::size_t>(v)];
        bm(e, m) = known > 0 ? known : ++nbg;
      }
      for (std::int32_t m = 1; m <= nv; ++m) {
        std::int32_t& f = first_number[static_cast<std::size_t>(elem_vtx_of(e, m))];
        if (f == 0) f = bm(e, m);  // first position of the vertex in e
      }
    }
  }
  if (n < 1) {
    nb.Nglobal = nbg + nelem * md.ninner;
    MAKE_VAR_GLOBAL_NUMBER(nb.gmap, nbg, nb.bmap);
    return;
  }

  if (md.Ndimension == 2) {
    // Edges: a neighbour runs the shared edge the other way round.
    std::unordered_map<std::uint64_t, elem_ref> first_edge;
    first_edge.reserve(static_cast<std::size_t>(nelem) * 4);
    for (std::int32_t e = 1; e <= nelem; ++e) {
      for (std::int32_t c = 1; c <= 4; ++c) {
        const std::int32_t a = elem_vtx_of(e, c), b = elem_vtx_of(e, c % 4 + 1);
        const auto it = first_edge.find(pair_key(b, a));
        for (std::int32_t m = 1; m <= n; ++m)
          bm(e, 4 + (c - 1) * n + m) =
              it != first_edge.end() ? bm(it->second.elem, 4 + (it->second.item - 1) * n + n + 1 - m) : ++nbg;
      }
      for (std::int32_t c = 1; c <= 4; ++c)
        first_edge.try_emplace(pair_key(elem_vtx_of(e, c), elem_vtx_of(e, c % 4 + 1)), elem_ref{e, c});
    }
  } else {
    // Edges: matched by their two end vertices in either order.
    std::unordered_map<std::uint64_t, elem_ref> first_edge;
    first_edge.reserve(static_cast<std::size_t>(nelem) * 12);
    const auto edge_key = [](std::int32_t a, std::int32_t b) { return pair_key(std::min(a, b), std::max(a, b)); };
    for (std::int32_t e = 1; e <= nelem; ++e) {
      for (std::int32_t c = 1; c <= 12; ++c) {
        const std::int32_t a = elem_vtx_of(e, hex_edges[static_cast<std::size_t>(c - 1)][0]);
        const std::int32_t b = elem_vtx_of(e, hex_edges[static_cast<std::size_t>(c - 1)][1]);
        const auto it = first_edge.find(edge_key(a, b));
        for (std::int32_t m = 1; m <= n; ++m) {
          std::int32_t& slot = bm(e, 8 + (c - 1) * n + m);
          if (it == first_edge.end()) {
            slot = ++nbg;
            continue;
          }
          const std::int32_t f = it->second.elem, cf = it->second.item;
          const bool same_start = elem_vtx_of(f, hex_edges[static_cast<std::size_t>(cf - 1)][0]) == a;
          slot = bm(f, 8 + (cf - 1) * n + (same_start ? m : n + 1 - m));
        }
      }
      for (std::int32_t c = 1; c <= 12; ++c)
        first_edge.try_emplace(edge_key(elem_vtx_of(e, hex_edges[static_cast<std::size_t>(c - 1)][0]),
                                        elem_vtx_of(e, hex_edges[static_cast<std::size_t>(c - 1)][1])),
                               elem_ref{e, c});
    }

    // Faces: a neighbour sees the shared face with its corner cycle reversed.
    std::unordered_map<cycle_key, elem_ref, cycle_hash> first_face;
    first_face.reserve(static_cast<std::size_t>(nelem) * 6);
    const auto cycle_of = [&](std::int32_t e, std::int32_t f) {
      std::array<std::int32_t, 4> c{};
      for (std::size_t q = 0; q < 4; ++q) c[q] = elem_vtx_of(e, HEX_FACE_CYCLES[static_cast<std::size_t>(f - 1)][q]);
      return c;
    };
    const std::int32_t face0 = 8 + 12 * n;
    for (std::int32_t e = 1; e <= nelem; ++e) {
      for (std::int32_t f = 1; f <= 6; ++f) {
        std::array<std::int32_t, 4> mine = cycle_of(e, f);
        std::array<std::int32_t, 4> reversed = {mine[3], mine[2], mine[1], mine[0]};
        const auto it = first_face.find(canonical(reversed));
        const auto& cyc = HEX_FACE_CYCLES[static_cast<std::size_t>(f - 1)];
        for (std::int32_t q = 1; q <= n * n; ++q) {
          const std::int32_t l = face0 + (f - 1) * n * n + q;
          std::int32_t& slot = bm(e, l);
          if (it == first_face.end()) {
            slot = ++nbg;
            continue;
          }
          // The node's steps from corner 1 of its cycle towards corners 2 and 4.
          const idx3 t = {nb.local_sort.i[static_cast<std::size_t>(l - 1)], nb.local_sort.j[static_cast<std::size_t>(l - 1)],
                          nb.local_sort.k[static_cast<std::size_t>(l - 1)]};
          const idx3 c1 = hex_corner(cyc[0], N), c2 = hex_corner(cyc[1], N), c4 = hex_corner(cyc[3], N);
          std::int32_t s2 = 0, s4 = 0;
          for (std::size_t d = 0; d < 3; ++d) {
            if (c2[d] != c1[d]) s2 = std::abs(t[d] - c1[d]);
            if (c4[d] != c1[d]) s4 = std::abs(t[d] - c1[d]);
          }
          // The same steps in the neighbour, from the corner with the same mesh vertex.
          const std::int32_t g = it->second.elem, fg = it->second.item;
          const auto& gcyc = HEX_FACE_CYCLES[static_cast<std::size_t>(fg - 1)];
          std::int32_t p1 = -1;
          for (std::int32_t p = 0; p < 4 && p1 < 0; ++p)
            if (elem_vtx_of(g, gcyc[static_cast<std::size_t>(p)]) == mine[0]) p1 = p;
          if (p1 < 0) {
            slot = ++nbg;
            continue;
          }
          // Reversed orientation: the neighbour of corner 1 that carries corner 2's vertex is
          // the one before it in the neighbour's cycle.
          const idx3 g1 = hex_corner(gcyc[static_cast<std::size_t>(p1)], N);
          const idx3 g2 = hex_corner(gcyc[static_cast<std::size_t>((p1 + 3) % 4)], N);
          const idx3 g4 = hex_corner(gcyc[static_cast<std::size_t>((p1 + 1) % 4)], N);
          idx3 tg = g1;
          for (std::size_t d = 0; d < 3; ++d) {
            if (g2[d] != g1[d]) tg[d] += (g2[d] > g1[d] ? s2 : -s2);
            if (g4[d] != g1[d]) tg[d] += (g4[d] > g1[d] ? s4 : -s4);
          }
          slot = bm(g, map(tg[0], tg[1], tg[2]));
        }
      }
      for (std::int32_t f = 1; f <= 6; ++f) first_face.try_emplace(canonical(cycle_of(e, f)), elem_ref{e, f});
    }
  }
  nb.Nglobal = nbg + nelem * md.ninner;
  MAKE_VAR_GLOBAL_NUMBER(nb.gmap, nbg, nb.bmap);
}

}  // namespace trelk

// Per-variable numbering: periodic partners merged, Dirichlet nodes last, free axis nodes at
// the end of the free range, Dirichlet node lists, cross maps and node incidence.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "expr/classify.hpp"
#include "mesh/config.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

constexpr std::string_view LETTERS = "uvwpsex";


// The local boundary nodes on each element side and the sides through each of them, from
// the tensor indices: in two dimensions side 1 is i = 1, 2 j = N, 3 i = N, 4 j = 1; in three
// side 1 is k = 1, 2 i = 1, 3 j = N, 4 i = N, 5 j = 1, 6 k = N.
struct side_maps {
  std::int32_t nsides = 4;
  std::vector<std::vector<std::int32_t>> nodes_of_side;  // side s at s-1: local numbers
  std::vector<std::vector<std::int32_t>> sides_of_node;  // local l at l-1: sides ascending
};

side_maps make_side_maps() {
  const mesh_data_t& md = mesh_data;
  const local_sort_t& ls = numbering.local_sort;
  const std::int32_t N = md.Nqdpts;
  side_maps sm;
  sm.nsides = md.Ndimension == 3 ? 6 : 4;
  sm.nodes_of_side.assign(uz(sm.nsides), {});
  sm.sides_of_node.assign(uz(md.nbe), {});
  for (std::int32_t l = 1; l <= md.nbe; ++l) {
    const std::int32_t i = ls.i[uz(l - 1)], j = ls.j[uz(l - 1)], k = ls.k[uz(l - 1)];
    std::array<bool, 6> on{};
    if (md.Ndimension == 3)
      on = {k == 1, i == 1, j == N, i == N, j == 1, k == N};
    else
      on = {i == 1, j == N, i == N, j == 1, false, false};
    for (std::int32_t s = 1; s <= sm.nsides; ++s)
      if (on[uz(s - 1)]) {
        sm.nodes_of_side[uz(s - 1)].push_back(l);
        sm.sides_of_node[uz(l - 1)].push_back(s);
      }
  }
  return sm;
}

// The condition of a variable on every boundary id 0..Nbid, asked once per id.
std::vector<char> condition_by_id(char letter, std::string_view type) {
  std::vector<char> f(uz(mesh_data.Nbid) + 1, 0);
  for (std::int32_t id = 0; id <= mesh_data.Nbid; ++id)
    f[uz(id)] = THIS_ID(std::string_view(&letter, 1), type, bc_code_of(id));
  return f;
}

std::string point_text(std::int32_t g) {
  const geometry_t& G = geometry;
  const std::size_t i = uz(g - 1);
  std::string s(1, '(');
  s += num_to_str_trimmed(G.gnode_x[i], 10);
  s += ", ";
  s += num_to_str_trimmed(G.gnode_y[i], 10);
  if (!G.gnode_z.empty()) {
    s += ", ";
    s += num_to_str_trimmed(G.gnode_z[i], 10);
  }
  s += ')';
  return s;
}

[[noreturn]] void periodic_mismatch(char letter, const std::string& detail) {
  say("");
  say("     ***** ERROR! Periodic boundaries of \"" + std::string(1, letter) + "\" do not match: *****");
  say("     *****        " + detail);
  say("     *****        Periodic boundaries must face each other across x, with nodes at the same y" +
      std::string(mesh_data.Ndimension == 3 ? " and z." : "."));
  say("     *****        Trelk terminating.");
  say("");
  KILL_TRELK();
}

// Nearest unused periodic node in (y) or (y, z), the lowest list position among equal
// distances: a uniform grid of cells searched ring by ring.
struct nearest_grid {
  int dims = 1;
  std::array<double, 2> lo{}, h{};
  std::array<std::int32_t, 2> n{1, 1};
  std::vector<std::vector<std::int32_t>> cells;
  std::vector<std::int32_t> cell_of_pos;
};

void grid_build(nearest_grid& G, const std::vector<std::array<double, 2>>& pts, std::int32_t count, int dims) {
  G.dims = dims;
  std::array<double, 2> lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  std::array<double, 2> hi{-lo[0], -lo[1]};
  bool finite = true;
  for (std::int32_t p = 0; p < count; ++p)
    for (int d = 0; d < dims; ++d) {
      const double v = pts[uz(p)][uz(d)];
      finite = finite && std::isfinite(v);
      lo[uz(d)] = std::min(lo[uz(d)], v);
      hi[uz(d)] = std::max(hi[uz(d)], v);
    }
  G.n = {1, 1};
  for (int d = 0; d < dims; ++d) {
    const double ext = hi[uz(d)] - lo[uz(d)];
    G.lo[uz(d)] = lo[uz(d)];
    G.h[uz(d)] = std::numeric_limits<double>::infinity();
    if (!finite || !(ext > 0.0) || !std::isfinite(ext)) continue;
    double cells_d = dims == 1 ? count : std::sqrt(static_cast<double>(count));
    if (dims == 2) {
      const double e0 = hi[0] - lo[0], e1 = hi[1] - lo[1];
      if (e0 > 0.0 && e1 > 0.0 && std::isfinite(e0 / e1)) cells_d *= std::sqrt(d == 0 ? e0 / e1 : e1 / e0);
      else cells_d = count;
    }
    G.n[uz(d)] = static_cast<std::int32_t>(std::clamp(cells_d, 1.0, static_cast<double>(std::max(count, 1))));
    G.h[uz(d)] = ext / G.n[uz(d)];
  }
  G.cells.assign(uz(G.n[0]) * uz(G.n[1]), {});
  G.cell_of_pos.assign(uz(count), 0);
  for (std::int32_t p = 0; p < count; ++p) {
    std::int32_t c[2] = {0, 0};
    for (int d = 0; d < dims; ++d) {
      if (G.n[uz(d)] == 1) continue;
      const double f = std::floor((pts[uz(p)][uz(d)] - G.lo[uz(d)]) / G.h[uz(d)]);
      c[d] = static_cast<std::int32_t>(std::clamp(f, 0.0, static_cast<double>(G.n[uz(d)] - 1)));
    }
    const std::int32_t cell = c[0] + G.n[0] * c[1];
    G.cells[uz(cell)].push_back(p);
    G.cell_of_pos[uz(p)] = cell;
  }
}

void grid_remove(nearest_grid& G, std::int32_t p) {
  if (p < 0 || uz(p) >= G.cell_of_pos.size()) return;
  auto& v = G.cells[uz(G.cell_of_pos[uz(p)])];
  const auto it = std::find(v.begin(), v.end(), p);
  if (it != v.end()) {
    *it = v.back();
    v.pop_back();
  }
}

// The distance of the periodic pairing: |dy| in two dimensions, dy^2 + dz^2 in three.
double pair_distance(const std::array<double, 2>& a, const std::array<double, 2>& b, int dims) {
  if (dims == 1) return std::fabs(a[0] - b[0]);
  const double dy = a[0] - b[0], dz = a[1] - b[1];
  return dy * dy + dz * dz;
}

std::int32_t grid_nearest(const nearest_grid& G, const std::vector<std::array<double, 2>>& pts,
                          const std::array<double, 2>& q) {
  std::int32_t cq[2] = {0, 0};
  for (int d = 0; d < G.dims; ++d) {
    if (G.n[uz(d)] == 1 || !std::isfinite(q[uz(d)])) continue;
    const double f = std::floor((q[uz(d)] - G.lo[uz(d)]) / G.h[uz(d)]);
    cq[d] = static_cast<std::int32_t>(std::clamp(f, 0.0, static_cast<double>(G.n[uz(d)] - 1)));
  }
  double hmin = std::numeric_limits<double>::infinity();
  for (int d = 0; d < G.dims; ++d)
    if (G.n[uz(d)] > 1) hmin = std::min(hmin, G.h[uz(d)]);
  const std::int32_t rmax = std::max(G.n[0], G.n[1]);
  std::int32_t best = -1;
  double best_d = 0.0;
  const auto visit = [&](std::int32_t c0, std::int32_t c1) {
    if (c0 < 0 || c1 < 0 || c0 >= G.n[0] || c1 >= G.n[1]) return;
    for (const std::int32_t p : G.cells[uz(c0 + G.n[0] * c1)]) {
      const double d = pair_distance(q, pts[uz(p)], G.dims);
      if (best < 0 || d < best_d || (d == best_d && p < best)) best = p, best_d = d;
    }
  };
  for (std::int32_t r = 0; r <= rmax; ++r) {
    if (r == 0) {
      visit(cq[0], cq[1]);
    } else if (G.dims == 1) {
      visit(cq[0] - r, 0);
      visit(cq[0] + r, 0);
    } else {
      for (std::int32_t a = -r; a <= r; ++a) {
        visit(cq[0] + a, cq[1] - r);
        visit(cq[0] + a, cq[1] + r);
      }
      for (std::int32_t b = -r + 1; b <= r - 1; ++b) {
        visit(cq[0] - r, cq[1] + b);
        visit(cq[0] + r, cq[1] + b);
      }
    }
    // Cells beyond ring r lie at least (r - 1) cells away, one cell of slack for rounding.
    if (best >= 0 && r >= 1) {
      const double gap = (r - 1) * hmin;
      if ((G.dims == 1 ? gap : gap * gap) > best_d) break;
    }
  }
  return best;
}

// The variable's working map: a copy of bmap in which the nodes facing each other across
// its periodic boundaries share one number, renumbered densely from 1.
std::vector<std::int32_t> periodic_working_map(char letter, bool report, double t0, const side_maps& sm) {
  const mesh_data_t& md = mesh_data;
  const numbering_t& nb = numbering;
  const geometry_t& G = geometry;
  const std::size_t nbe = uz(md.nbe);
  std::vector<std::int32_t> work = nb.bmap;
  const std::vector<char> periodic = condition_by_id(letter, "periodic");

  // Collection, in order of first finding; each node's first periodic boundary id, its
  // smallest node spacing on a periodic side, and which connected periodic side it is on.
  std::vector<std::int32_t> list, id_of(uz(nb.nbg) + 1, 0);
  std::vector<double> spacing(uz(nb.nbg) + 1, std::numeric_limits<double>::infinity());
  std::vector<std::int32_t> parent(uz(nb.nbg) + 1);
  std::iota(parent.begin(), parent.end(), 0);
  const auto root = [&](std::int32_t a) {
    while (parent[uz(a)] != a) a = parent[uz(a)] = parent[uz(parent[uz(a)])];
    return a;
  };
  const auto dist = [&](std::int32_t a, std::int32_t b) {
    const double dx = G.gnode_x[uz(a - 1)] - G.gnode_x[uz(b - 1)], dy = G.gnode_y[uz(a - 1)] - G.gnode_y[uz(b - 1)];
    const double dz = G.gnode_z.empty() ? 0.0 : G.gnode_z[uz(a - 1)] - G.gnode_z[uz(b - 1)];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::int32_t* b = nb.bmap.data() + uz(e - 1) * nbe;
    for (std::int32_t l = 1; l <= md.nbe; ++l) {
      const std::int32_t g = b[l - 1];
      for (const std::int32_t s : sm.sides_of_node[uz(l - 1)]) {
        const std::int32_t id = elem_bnd_of(e, s);
        if (!periodic[uz(id)]) continue;
        if (id_of[uz(g)] == 0) {
          id_of[uz(g)] = id;
          list.push_back(g);
        }
        break;
      }
    }
    for (std::int32_t s = 1; s <= sm.nsides; ++s) {
      if (!periodic[uz(elem_bnd_of(e, s))]) continue;
      const auto& nodes = sm.nodes_of_side[uz(s - 1)];
      double h = std::numeric_limits<double>::infinity();
      for (std::size_t a = 0; a < nodes.size(); ++a)
        for (std::size_t c = a + 1; c < nodes.size(); ++c) {
          const double d = dist(b[nodes[a] - 1], b[nodes[c] - 1]);
          if (d > 0.0) h = std::min(h, d);
        }
      for (const std::int32_t l : nodes) {
        const std::int32_t g = b[l - 1];
        spacing[uz(g)] = std::min(spacing[uz(g)], h);
        parent[uz(root(g))] = root(b[nodes[0] - 1]);
      }
    }
  }
  const std::int32_t m = static_cast<std::int32_t>(list.size()), P = m / 2;
  if (m >= 2 && report && process_info.rank == 0)
    say("     Identified " + fmt_i(P) + " periodic pairs of global \"" + std::string(1, letter) + "\" nodes in " +
        fmt_f(GET_TIME_SECOND() - t0, 0, 5) + " sec.");
  if (m < 2) return work;

  std::vector<std::int32_t> ids;
  for (const std::int32_t g : list) ids.push_back(id_of[uz(g)]);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (m % 2 != 0) {
    std::string names;
    for (std::size_t i = 0; i < ids.size(); ++i) names += (i ? ", " : "") + fmt_i(ids[i]);
    periodic_mismatch(letter, fmt_i(m) + " nodes lie on the periodic boundaries " + names +
                                  ", which cannot all be paired (an even number is needed).");
  }

  // Pairing: the unused node of smallest plain number, with the nearest unused node among
  // list positions 1..2P.
  const int dims = md.Ndimension == 3 ? 2 : 1;
  std::vector<std::array<double, 2>> pts(uz(m));
  for (std::int32_t p = 0; p < m; ++p) {
    const std::size_t g = uz(list[uz(p)] - 1);
    pts[uz(p)] = {G.gnode_y[g], dims == 2 ? G.gnode_z[g] : 0.0};
  }
  nearest_grid grid;
  grid_build(grid, pts, 2 * P, dims);
  std::vector<std::int32_t> by_number(uz(m));
  std::iota(by_number.begin(), by_number.end(), 0);
  std::sort(by_number.begin(), by_number.end(), [&](std::int32_t a, std::int32_t b) { return list[uz(a)] < list[uz(b)]; });
  std::vector<char> used(uz(m), 0);
  std::vector<std::int32_t> partner_of(uz(nb.nbg) + 1, 0);
  std::size_t cursor = 0;
  for (std::int32_t k = 0; k < P; ++k) {
    while (used[uz(by_number[cursor])]) ++cursor;
    const std::int32_t first = by_number[cursor];
    used[uz(first)] = 1;
    grid_remove(grid, first);
    const std::int32_t second = grid_nearest(grid, pts, pts[uz(first)]);
    used[uz(second)] = 1;
    grid_remove(grid, second);
    const std::int32_t g1 = list[uz(first)], g2 = list[uz(second)];
    // A partner lies on another periodic side, at the same y (and z) to a small part of the
    // node spacing.
    const double miss = dims == 1 ? std::fabs(pts[uz(first)][0] - pts[uz(second)][0])
                                  : std::sqrt(pair_distance(pts[uz(first)], pts[uz(second)], 2));
    const double tol = 1e-3 * std::min(spacing[uz(g1)], spacing[uz(g2)]);
    if (!(miss <= tol) || root(g1) == root(g2))
      periodic_mismatch(letter, "the node at " + point_text(g1) + " on boundary " + fmt_i(id_of[uz(g1)]) +
                                    " has no partner across the domain (nearest: " + point_text(g2) +
                                    " on boundary " + fmt_i(id_of[uz(g2)]) + ").");
    partner_of[uz(g1)] = g2;
  }

  // Merge: the first node of each pair takes its partner's number, in one pass.
  for (std::int32_t& v : work)
    if (partner_of[uz(v)] > 0) v = partner_of[uz(v)];
  // Dense renumbering, keeping the order of the values.
  std::vector<std::int32_t> rank(uz(nb.nbg) + 1, 0);
  for (const std::int32_t v : work) rank[uz(v)] = 1;
  std::int32_t last = 0;
  for (std::size_t v = 1; v < rank.size(); ++v)
    if (rank[v]) rank[v] = ++last;
  for (std::int32_t& v : work) v = rank[uz(v)];
  return work;
}

struct bnode_columns {
  std::vector<std::int32_t> id, elem, local;  // global boundary node g at g-1
};

void BUILD_BOUNDARY_INDEXING_VECTORS(char letter, var_map& vm, const bnode_columns& bn) {
  const std::size_t nbe = uz(mesh_data.nbe);
  const std::vector<char> dirichlet = condition_by_id(letter, "dirichlet");
  const std::vector<std::string>* texts = nullptr;
  switch (letter) {
    case 'u': texts = &bc_table.bc_text_u; break;
    case 'v': texts = &bc_table.bc_text_v; break;
    case 'w': texts = &bc_table.bc_text_w; break;
    case 'p': texts = &bc_table.bc_text_p; break;
    case 's': texts = &bc_table.bc_text_s; break;
    case 'e': texts = &bc_table.bc_text_e; break;
    default: break;
  }
  // Whether each boundary's formula depends on time, told once per boundary.
  std::vector<signed char> temporal(dirichlet.size(), -1);
  vm.dir_steady.clear();
  vm.dir_transient.clear();
  vm.bid_of_node.assign(uz(std::max(vm.nbg - vm.nfree, 0)), 0);
  for (std::int32_t i = 1; i <= vm.nbg; ++i) {
    const std::int32_t b = bn.id[uz(i - 1)];
    if (b < 1 || !dirichlet[uz(b)]) continue;
    if (temporal[uz(b)] < 0)
      temporal[uz(b)] = texts != nullptr && uz(b) < texts->size() && ISFUNCTEMPORAL(trim_trailing((*texts)[uz(b)]));
    const std::int32_t g = vm.bmap[uz(bn.elem[uz(i - 1)] - 1) * nbe + uz(bn.local[uz(i - 1)] - 1)];
    (temporal[uz(b)] ? vm.dir_transient : vm.dir_steady).push_back(g);
  }
  for (std::int32_t i = vm.nfree + 1; i <= vm.nbg; ++i) {
    const std::int32_t e = bn.elem[uz(i - 1)], l = bn.local[uz(i - 1)];
    if (e < 1) continue;
    const std::int32_t g = vm.bmap[uz(e - 1) * nbe + uz(l - 1)];
    if (g > vm.nfree && g <= vm.nbg) vm.bid_of_node[uz(g - vm.nfree - 1)] = bn.id[uz(i - 1)];
  }
  vm.n_dir_steady = static_cast<std::int32_t>(vm.dir_steady.size());
  vm.n_dir_transient = static_cast<std::int32_t>(vm.dir_transient.size());
}

// Counts, axis renumbering and element-node map of a finished working map.
void finish_var_map(var_map& vm, std::vector<std::int32_t>&& work, const std::vector<char>& dir_flag) {
  const mesh_data_t& md = mesh_data;
  vm.exists = true;
  vm.bmap = std::move(work);
  vm.nbg = vm.bmap.empty() ? 0 : *std::max_element(vm.bmap.begin(), vm.bmap.end());
  vm.ndir = 0;
  for (std::int32_t g = 1; g <= vm.nbg; ++g) vm.ndir += dir_flag[uz(g)] ? 1 : 0;
  vm.nfree = vm.nbg - vm.ndir;
  vm.Nglobal = vm.nbg + md.Nelem * md.ninner;
  RENUMBER_BMAP_FOR_CYLINDRICAL_DIRICHLET(vm.bmap, vm.nfree_cyl, vm.ndir_cyl, vm.nfree, vm.nbg);
}

void check_map(const var_map& vm, char letter) {
  std::vector<char> seen(uz(vm.nbg) + 1, 0);
  for (const std::int32_t v : vm.bmap) seen[uz(v)] = 1;
  for (std::int32_t g = 1; g <= vm.nbg; ++g)
    if (!seen[uz(g)]) {
      if (process_info.rank == 0) {
        say("     ERROR! Internal element boundary node indexing vector \"bmap_" + std::string(1, letter) +
            "\" has not been buit correctly.");
        say("            Trelk terminating - please report this error to the developer.");
      }
      KILL_TRELK();
    }
}

std::string row(std::string_view label, const var_map& vm) {
  return std::string(label) + fmt_i(vm.nbg, 10) + fmt_i(vm.nfree, 14) + fmt_i(vm.ndir, 12) + " (" +
         fmt_i(vm.n_dir_steady, 6) + "/" + fmt_i(vm.n_dir_transient, 9) + ")";
}
std::string cyl_row(std::string_view label, const var_map& vm) {
  return std::string(label) + fmt_i(vm.nfree_cyl, 14) + fmt_i(vm.ndir_cyl, 14);
}

void make_incidence(incidence_map& im, const var_map& vm, std::int32_t nglobal) {
  const mesh_data_t& md = mesh_data;
  const std::size_t npe = uz(md.npe);
  im.incid_count.assign(uz(nglobal), 0);
  im.incid_start.assign(uz(nglobal), 0);
  im.incid_elem.assign(uz(md.Nelemental), 0);
  im.incid_local.assign(uz(md.Nelemental), 0);
  for (const std::int32_t g : vm.gmap) im.incid_count[uz(g - 1)] += 1;
  if (nglobal > 0) im.incid_start[0] = 1;
  for (std::size_t g = 1; g < uz(nglobal); ++g) im.incid_start[g] = im.incid_start[g - 1] + im.incid_count[g - 1];
  // One cursor per node: elements arrive in ascending order, so each node's pairs do too.
  std::vector<std::int64_t> cursor(im.incid_start.begin(), im.incid_start.end());
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::size_t l = 1; l <= npe; ++l) {
      const std::size_t g = uz(vm.gmap[uz(e - 1) * npe + l - 1] - 1);
      const std::size_t at = uz(cursor[g]++ - 1);
      im.incid_elem[at] = e;
      im.incid_local[at] = static_cast<std::int32_t>(l);
    }
}

}  // namespace

void RENUMBER_BMAP_FOR_DIRICHLET(std::span<std::int32_t> map, std::span<const char> dir_flag) {
  if (map.empty()) return;
  const std::int32_t M = *std::max_element(map.begin(), map.end());
  std::vector<std::int32_t> fresh(uz(M) + 1, 0);
  std::int32_t free = 0, next = M + 1;
  for (std::int32_t& v : map) {
    std::int32_t& f = fresh[uz(v)];
    if (f == 0) f = dir_flag[uz(v - 1)] ? --next : ++free;
    v = f;
  }
}

void RENUMBER_BMAP_FOR_CYLINDRICAL_DIRICHLET(std::span<std::int32_t> map, std::int32_t& nfree_cyl,
                                             std::int32_t& ndir_cyl, std::int32_t nfree, std::int32_t nbg) {
  const std::vector<std::int32_t>& plain = numbering.bmap;
  const std::vector<double>& y = geometry.gnode_y;
  std::vector<std::int32_t> fresh(uz(std::max(numbering.nbg, nfree)) + 1, 0);
  nfree_cyl = 0;
  std::int32_t count = 0, next = nfree + 1;
  for (std::size_t i = 0; i < map.size(); ++i) {
    const std::int32_t v = map[i];
    if (v > nfree) continue;
    std::int32_t& f = fresh[uz(v)];
    if (f == 0) {
      if (y[uz(plain[i] - 1)] < AXIS_RADIUS) {
        f = --next;
      } else {
        f = ++count;
        nfree_cyl = count;
      }
    }
    map[i] = f;
  }
  ndir_cyl = nbg - count;
}

std::int32_t GET_BOUNDARY_NUMBER(char letter, std::int32_t recorded, std::int32_t new_id) {
  const std::string_view v(&letter, 1);
  if (THIS_ID(v, "dirichlet", bc_code_of(new_id)) || !THIS_ID(v, "dirichlet", bc_code_of(recorded))) return new_id;
  return recorded;
}

void MAKE_VAR_BMAPS() {
  const mesh_data_t& md = mesh_data;
  numbering_t& nb = numbering;
  var_numbering_t& vn = var_numbering;
  const model_switches_t& sw = model_switches;
  const side_maps sm = make_side_maps();
  const std::size_t nbe = uz(md.nbe);
  const bool root_proc = process_info.rank == 0;

  // Elements with a side whose pressure takes the high-order condition.
  nb.pbc_elem_list.clear();
  {
    const std::vector<char> pd = condition_by_id('p', "dirichlet"), pn = condition_by_id('p', "neumann"),
                            pp = condition_by_id('p', "periodic");
    for (std::int32_t e = 1; e <= md.Nelem; ++e)
      for (std::int32_t s = 1; s <= sm.nsides; ++s) {
        const std::int32_t id = elem_bnd_of(e, s);
        if (id >= 1 && !pd[uz(id)] && !pn[uz(id)] && !pp[uz(id)]) {
          nb.pbc_elem_list.push_back(e);
          break;
        }
      }
    nb.n_pbc_elem = static_cast<std::int32_t>(nb.pbc_elem_list.size());
  }

  // The electric potential is numbered in every run, since MHD may be switched on later.
  static constexpr std::array<std::string_view, 7> timing_lines = {
      "     Evaluated global node mapping for u-velocity field in ",
      "     Evaluated global node mapping for v-velocity field in ",
      "     Evaluated global node mapping for w-velocity field in ",
      "     Evaluated global node mapping for pressure field in ",
      "     Evaluated global node mapping for scalar field in ",
      "     Evaluated global node mapping for electric potential field in = ",
      "     Evaluated global node mapping for generic mesh nodes in "};
  for (std::size_t pos = 0; pos < 7; ++pos) {
    const char letter = LETTERS[pos];
    var_map& vm = var_map_of(letter);
    vm = var_map{};
    if (letter == 's' && !sw.isScalar) continue;
    const bool report = root_proc && (letter != 'e' || sw.isMHD);
    const double t0 = GET_TIME_SECOND();
    std::vector<std::int32_t> work = periodic_working_map(letter, report, t0, sm);
    const double t1 = GET_TIME_SECOND();

    // Dirichlet marking: every node of a side with a Dirichlet condition.
    const std::vector<char> dirichlet = condition_by_id(letter, "dirichlet");
    const std::int32_t M = work.empty() ? 0 : *std::max_element(work.begin(), work.end());
    std::vector<char> dir_flag(uz(M) + 1, 0);  // value v at v (entry 0 unused)
    for (std::int32_t e = 1; e <= md.Nelem; ++e)
      for (std::int32_t s = 1; s <= sm.nsides; ++s)
        if (dirichlet[uz(elem_bnd_of(e, s))])
          for (const std::int32_t l : sm.nodes_of_side[uz(s - 1)]) dir_flag[uz(work[uz(e - 1) * nbe + uz(l - 1)])] = 1;
    RENUMBER_BMAP_FOR_DIRICHLET(work, std::span<const char>(dir_flag).subspan(1));
    std::vector<char> renumbered_flag(uz(M) + 1, 0);
    std::int32_t ndir = 0;
    for (std::int32_t v = 1; v <= M; ++v) ndir += dir_flag[uz(v)] ? 1 : 0;
    for (std::int32_t g = M - ndir + 1; g <= M; ++g) renumbered_flag[uz(g)] = 1;

    // The boundary id of every node (a Dirichlet one wherever a Dirichlet side passes) and
    // an element node through which it is reached.
    bnode_columns bn;
    bn.id.assign(uz(M), 0);
    bn.elem.assign(uz(M), 0);
    bn.local.assign(uz(M), 0);
    for (std::int32_t e = 1; e <= md.Nelem; ++e)
      for (std::int32_t l = 1; l <= md.nbe; ++l) {
        const std::size_t g = uz(work[uz(e - 1) * nbe + uz(l - 1)] - 1);
        for (const std::int32_t s : sm.sides_of_node[uz(l - 1)]) {
          const std::int32_t id = elem_bnd_of(e, s);
          if (dirichlet[uz(id)] || !dirichlet[uz(bn.id[g])]) bn.id[g] = id;
        }
        bn.elem[g] = e;
        bn.local[g] = l;
      }
    if (report)
      say(std::string(timing_lines[pos]) + fmt_f(GET_TIME_SECOND() - t1, 0, 5) + " sec.");

    finish_var_map(vm, std::move(work), renumbered_flag);
    if (letter != 's' && letter != 'e') check_map(vm, letter);
    MAKE_VAR_GLOBAL_NUMBER(vm.gmap, vm.nbg, vm.bmap);
    BUILD_BOUNDARY_INDEXING_VECTORS(letter, vm, bn);
  }

  // Inverse and cross maps: a later elemental index overwrites an earlier one.
  const std::size_t nel = uz(md.Nelemental);
  nb.u2x_map.assign(uz(vn.u.Nglobal), 0);
  nb.v2x_map.assign(uz(vn.v.Nglobal), 0);
  nb.x2v_map.assign(uz(nb.Nglobal), 0);
  nb.x2w_map.assign(uz(nb.Nglobal), 0);
  for (std::size_t k = 0; k < nel; ++k) {
    nb.u2x_map[uz(vn.u.gmap[k] - 1)] = vn.x.gmap[k];
    nb.v2x_map[uz(vn.v.gmap[k] - 1)] = vn.x.gmap[k];
    nb.x2v_map[uz(vn.x.gmap[k] - 1)] = vn.v.gmap[k];
    nb.x2w_map[uz(vn.x.gmap[k] - 1)] = vn.w.gmap[k];
  }
  for (var_map* vm : {&vn.u, &vn.v, &vn.w, &vn.p, &vn.s, &vn.e}) {
    if (!vm->exists) continue;
    vm->gmap_inv.assign(uz(vm->Nglobal), 0);
    for (std::size_t k = 0; k < nel; ++k) vm->gmap_inv[uz(vm->gmap[k] - 1)] = static_cast<std::int64_t>(k) + 1;
  }

  const std::int64_t I = static_cast<std::int64_t>(md.Nelem) * md.ninner;
  nb.total_dof = (vn.u.nfree + I) + (vn.v.nfree + I) + (vn.p.nfree + I);
  if (sw.isWvel || md.Ndimension == 3) nb.total_dof += vn.w.nbg + I;
  if (sw.isScalar) nb.total_dof += vn.s.nbg + I;
  if (sw.isMHD) nb.total_dof += vn.e.nbg + I;

  if (!root_proc) return;
  say("   Total degrees of freedom = " + fmt_i(nb.total_dof));
  say("          Global boundary nodes:  Homogeneous:  Dirichlet: (steady/transient):");
  say(row("     Vel (u):         ", vn.u));
  say(row("     Vel (v):         ", vn.v));
  say(row("     Vel (w):         ", vn.w));
  say(row("     Pressure:        ", vn.p));
  if (sw.isScalar) say(row("     Scalar:          ", vn.s));
  if (sw.isMHD) say(row("     Elec. pot. fld.: ", vn.e));
  say(row("     Generic mesh:    ", vn.x));
  say("   Number of global boundary nodes for cylindrical modes requiring zero Dirichlet boundaries on axis:");
  say("                        Homogeneous:    Dirichlet:");
  say(cyl_row("     Vel (u):          ", vn.u));
  say(cyl_row("     Vel (v):          ", vn.v));
  say(cyl_row("     Vel (w):          ", vn.w));
  say(cyl_row("     Pressure (p):     ", vn.p));
  if (sw.isScalar) say(cyl_row("     Scalar (s):       ", vn.s));
  if (sw.isMHD) say(cyl_row("     Elec. pot. (e):   ", vn.e));
  say(cyl_row("     Generic mesh (x): ", vn.x));
}

void MAKE_GLOBAL_INDICES() {
  node_incidence_t& ni = node_incidence;
  const var_numbering_t& vn = var_numbering;
  make_incidence(ni.x, vn.x, numbering.Nglobal);
  make_incidence(ni.u, vn.u, vn.u.Nglobal);
  make_incidence(ni.v, vn.v, vn.v.Nglobal);
  make_incidence(ni.w, vn.w, vn.w.Nglobal);
  make_incidence(ni.p, vn.p, vn.p.Nglobal);
  ni.s = incidence_map{};
  ni.e = incidence_map{};
  if (vn.s.exists) make_incidence(ni.s, vn.s, vn.s.Nglobal);
  if (vn.e.exists) make_incidence(ni.e, vn.e, vn.e.Nglobal);
}

}  // namespace trelk

#include "mesh/domain_interp.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "base/conventions.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "numerics/interpolation.hpp"
#include "numerics/quadrature.hpp"

namespace trelk {

point_search_t point_search;

namespace {


// ---------------------------------------------------------------------------------------
// Tensor-product evaluation of several fields of one element at once: the fields are stacked
// so that each interpolation call serves all of them; per field the arithmetic is that of a
// call on the field alone.

struct interp_work_t {
  std::vector<double> T, S, t;
  std::vector<std::pair<double, std::int64_t>> heap;
  std::vector<std::pair<double, std::int64_t>> starts;
  std::vector<double> dist;
  std::vector<std::int64_t> pos;
  point_grid local_grid;
};
interp_work_t iwork;

void grow(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// T holds the nf fields in stacked tensor order: two dimensions (nf n, n) with field f's row i
// at f n + i; three dimensions (n, nf n, n) with field f's (i, j) at (i, f n + j).
void gather_stacked(std::int32_t n, std::int32_t ndim, const tensor_node_map& map, std::int32_t nf,
                    const double* const* fields) {
  const std::size_t nn = uz(n), F = uz(nf);
  if (ndim == 2) {
    grow(iwork.T, F * nn * nn);
    for (std::int32_t j = 1; j <= n; ++j)
      for (std::int32_t f = 0; f < nf; ++f)
        for (std::int32_t i = 1; i <= n; ++i)
          iwork.T[uz(f) * nn + uz(i - 1) + F * nn * uz(j - 1)] = fields[f][map(i, j) - 1];
  } else {
    grow(iwork.T, F * nn * nn * nn);
    for (std::int32_t k = 1; k <= n; ++k)
      for (std::int32_t f = 0; f < nf; ++f)
        for (std::int32_t j = 1; j <= n; ++j)
          for (std::int32_t i = 1; i <= n; ++i)
            iwork.T[uz(i - 1) + nn * (uz(f) * nn + uz(j - 1)) + F * nn * nn * uz(k - 1)] = fields[f][map(i, j, k) - 1];
  }
}

// The stacked fields at para: the last index first, then the second, then the first. gll: the
// run's GLL points with their stored reciprocal differences, else the general routines.
void eval_stacked(bool gll, std::int32_t n, std::int32_t ndim, std::int32_t nf, std::span<const double> pts,
                  std::span<const double> para, double* out) {
  const std::size_t nn = uz(n), F = uz(nf);
  const std::span<const double> xa = pts.first(nn);
  const auto along_second = [&](const double* ya, std::size_t sets, double* y) {
    if (gll)
      POLINT_GLL_MAT_VALS_SCAL_X(std::span<double>(y, sets), n, static_cast<std::int32_t>(sets), xa,
                                 std::span<const double>(ya, sets * nn), para[1]);
    else
      POLINT_MAT_VALS_SCAL_X(std::span<double>(y, sets), xa, std::span<const double>(ya, sets * nn), para[1]);
  };
  const auto along_first = [&](const double* ya) {
    return gll ? POLINT_GLL_SCALAR(n, xa, std::span<const double>(ya, nn), para[0])
               : POLINT_SCALAR(xa, std::span<const double>(ya, nn), para[0]);
  };
  grow(iwork.t, F * nn);
  if (ndim == 2) {
    along_second(iwork.T.data(), F * nn, iwork.t.data());
  } else {
    grow(iwork.S, F * nn * nn);
    const std::span<double> S(iwork.S.data(), F * nn * nn);
    const std::span<const double> T(iwork.T.data(), F * nn * nn * nn);
    if (gll)
      POLINT_GLL_CUBE_VALS_SCAL_X(S, n, n, nf * n, xa, T, para[2]);
    else
      POLINT_CUBE_VALS_SCAL_X(S, xa, T, para[2]);
    for (std::size_t f = 0; f < F; ++f) along_second(iwork.S.data() + f * nn * nn, nn, iwork.t.data() + f * nn);
  }
  if (F == 1) {
    out[0] = along_first(iwork.t.data());
    return;
  }
  // Several fields: their lines along the first index side by side, one call for all.
  grow(iwork.S, F * nn);
  for (std::size_t f = 0; f < F; ++f)
    for (std::size_t i = 0; i < nn; ++i) iwork.S[f + F * i] = iwork.t[f * nn + i];
  const std::span<const double> ya(iwork.S.data(), F * nn);
  if (gll)
    POLINT_GLL_MAT_VALS_SCAL_X(std::span<double>(out, F), n, nf, xa, ya, para[0]);
  else
    POLINT_MAT_VALS_SCAL_X(std::span<double>(out, F), xa, ya, para[0]);
}

// ---------------------------------------------------------------------------------------
// Nearest-first walk over a point grid: rings of cells around the query's cell, each point
// released once no unvisited cell can hold a nearer one; equal distances go by index.

struct grid_walk {
  const point_grid* g = nullptr;
  std::array<double, 3> q{};
  std::array<std::int32_t, 3> c{};
  std::int32_t r = -1;
  bool all_visited = false;
  double bound = 0.0;
  // Only the nearest point is wanted: kept here instead of the heap.
  bool best_only = false;
  double best_d = 0.0;
  std::int64_t best_i = -1;
};

using heap_entry = std::pair<double, std::int64_t>;
const auto heap_order = std::greater<heap_entry>();

void visit_cell(grid_walk& w, std::int32_t ix, std::int32_t iy, std::int32_t iz) {
  const point_grid& g = *w.g;
  const std::int64_t cell = ix + static_cast<std::int64_t>(g.ncell[0]) * (iy + static_cast<std::int64_t>(g.ncell[1]) * iz);
  for (std::int64_t s = g.cell_start[uz(cell)]; s < g.cell_start[uz(cell + 1)]; ++s) {
    const double dx = g.px[uz(s)] - w.q[0], dy = g.py[uz(s)] - w.q[1];
    double d = dx * dx + dy * dy;
    if (g.dims == 3) {
      const double dz = g.pz[uz(s)] - w.q[2];
      d += dz * dz;
    }
    const std::int64_t i = g.item[uz(s)];
    if (w.best_only) {
      if (w.best_i < 0 || d < w.best_d || (d == w.best_d && i < w.best_i)) {
        w.best_d = d;
        w.best_i = i;
      }
    } else {
      iwork.heap.emplace_back(d, i);
      std::push_heap(iwork.heap.begin(), iwork.heap.end(), heap_order);
    }
  }
}

// The cells at Chebyshev distance r from the query's cell (within the grid) in the plane iz.
void visit_ring_2d(grid_walk& w, std::int32_t r, std::int32_t iz, bool whole_square) {
  const point_grid& g = *w.g;
  const std::int32_t x0 = std::max(w.c[0] - r, 0), x1 = std::min(w.c[0] + r, g.ncell[0] - 1);
  const std::int32_t y0 = std::max(w.c[1] - r, 0), y1 = std::min(w.c[1] + r, g.ncell[1] - 1);
  for (std::int32_t iy = y0; iy <= y1; ++iy) {
    const bool edge_row = whole_square || iy == w.c[1] - r || iy == w.c[1] + r;
    if (edge_row) {
      for (std::int32_t ix = x0; ix <= x1; ++ix) visit_cell(w, ix, iy, iz);
    } else {
      if (w.c[0] - r >= 0) visit_cell(w, w.c[0] - r, iy, iz);
      if (r > 0 && w.c[0] + r < g.ncell[0]) visit_cell(w, w.c[0] + r, iy, iz);
    }
  }
}

void next_ring(grid_walk& w) {
  const point_grid& g = *w.g;
  const std::int32_t r = ++w.r;
  if (g.dims == 2) {
    visit_ring_2d(w, r, 0, r == 0);
  } else {
    for (std::int32_t iz = std::max(w.c[2] - r, 0); iz <= std::min(w.c[2] + r, g.ncell[2] - 1); ++iz)
      visit_ring_2d(w, r, iz, iz == w.c[2] - r || iz == w.c[2] + r);
  }
  // Unvisited cells lie beyond the block of rings 0..r along some axis.
  w.all_visited = true;
  w.bound = std::numeric_limits<double>::infinity();
  for (std::int32_t a = 0; a < g.dims; ++a) {
    const auto side = [&](double gap) {
      w.all_visited = false;
      gap -= g.slack;
      w.bound = std::min(w.bound, gap > 0.0 ? gap * gap : 0.0);
    };
    if (w.c[uz(a)] - r > 0) side(w.q[uz(a)] - (g.lo[uz(a)] + (w.c[uz(a)] - r) * g.h[uz(a)]));
    if (w.c[uz(a)] + r < g.ncell[uz(a)] - 1) side(g.lo[uz(a)] + (w.c[uz(a)] + r + 1) * g.h[uz(a)] - w.q[uz(a)]);
  }
}

std::int32_t cell_of(const point_grid& g, std::int32_t a, double v) {
  const double c = std::floor((v - g.lo[uz(a)]) * g.inv_h[uz(a)]);
  if (!(c > 0.0)) return 0;
  return c >= g.ncell[uz(a)] - 1 ? g.ncell[uz(a)] - 1 : static_cast<std::int32_t>(c);
}

void walk_start(grid_walk& w, const point_grid& g, std::span<const double> x) {
  w = grid_walk{};
  w.g = &g;
  for (std::int32_t a = 0; a < g.dims; ++a) {
    w.q[uz(a)] = x[uz(a)];
    w.c[uz(a)] = cell_of(g, a, x[uz(a)]);
  }
  iwork.heap.clear();
}

bool walk_next(grid_walk& w, std::int64_t& index) {
  if (w.g->npoints == 0 || w.g->cell_start.empty()) return false;
  for (;;) {
    if (!iwork.heap.empty() && (w.all_visited || iwork.heap.front().first < w.bound)) {
      std::pop_heap(iwork.heap.begin(), iwork.heap.end(), heap_order);
      index = iwork.heap.back().second;
      iwork.heap.pop_back();
      return true;
    }
    if (w.all_visited) return false;
    next_ring(w);
  }
}

// The nearest point alone (-1 for an empty grid).
std::int64_t nearest_point(const point_grid& g, std::span<const double> x) {
  if (g.npoints == 0 || g.cell_start.empty()) return -1;
  grid_walk w;
  walk_start(w, g, x);
  w.best_only = true;
  for (;;) {
    next_ring(w);
    if (w.best_i >= 0 && (w.all_visited || w.best_d < w.bound)) return w.best_i;
    if (w.all_visited) return -1;
  }
}

// ---------------------------------------------------------------------------------------
// The damped Newton iteration on the element mapping, from one start node.

struct newton_case {
  std::int32_t ndim = 2;
  bool gll = true;
  std::int32_t n = 0;
  const tensor_node_map* map = nullptr;
  std::span<const double> pts;
  // The element's blocks: coordinates (ndim), then the inverse factors along eta, xi and
  // zeta: detadx, detady[, detadz], dxidx, dxidy[, dxidz][, dzetadx, dzetady, dzetadz].
  std::array<const double*, 12> fields{};
};

constexpr double OUTSIDE = 1.001;
constexpr double STEP_TOL = 1.0000000116860974e-7;  // the single-precision 1e-7

bool newton_attempt(const newton_case& nc, std::span<const double> x, std::span<double> para) {
  const std::int32_t d = nc.ndim, nf = d == 2 ? 6 : 12;
  gather_stacked(nc.n, d, *nc.map, nf, nc.fields.data());
  double r1 = std::numeric_limits<double>::max(), r2 = r1;
  std::array<double, 12> v{};
  for (std::int32_t k = 1; k <= 20; ++k) {
    eval_stacked(nc.gll, nc.n, d, nf, nc.pts, para, v.data());
    std::array<double, 3> dx{}, step{};
    for (std::int32_t a = 0; a < d; ++a) dx[uz(a)] = x[uz(a)] - v[uz(a)];
    for (std::int32_t s = 0; s < d; ++s) {
      const double* f = v.data() + d + s * d;
      step[uz(s)] = d == 2 ? f[0] * dx[0] + f[1] * dx[1] : f[0] * dx[0] + f[1] * dx[1] + f[2] * dx[2];
      if (k <= 3) step[uz(s)] *= 0.5;
    }
    bool inside = true;
    for (std::int32_t a = 0; a < d; ++a) {
      para[uz(a)] += step[uz(a)];
      // A step that is not a number leaves the element too.
      inside = inside && std::fabs(para[uz(a)]) <= OUTSIDE;
    }
    if (!inside) return false;
    const double r = d == 2 ? dx[0] * dx[0] + dx[1] * dx[1] : dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2];
    if (r > r1 && r1 > r2) return false;
    double big = 0.0;
    for (std::int32_t a = 0; a < d; ++a) big = std::max(big, std::fabs(step[uz(a)]));
    if (big < STEP_TOL) return true;
    if (k == 20) return true;
    r2 = r1;
    r1 = r;
  }
  return true;
}

// Tensor indices (i, j, k) of local node m: the first match scanning k, then j, then i.
std::array<std::int32_t, 3> node_indices(const tensor_node_map& map, std::int32_t m) {
  for (std::int32_t k = 1; k <= map.Nz; ++k)
    for (std::int32_t j = 1; j <= map.N; ++j)
      for (std::int32_t i = 1; i <= map.N; ++i)
        if (map(i, j, k) == m) return {i, j, k};
  return {1, 1, 1};
}

bool finite_point(std::span<const double> x, std::int32_t d) {
  for (std::int32_t a = 0; a < d; ++a)
    if (!std::isfinite(x[uz(a)])) return false;
  return true;
}

// The solver's mesh: set up a Newton case for element e.
void solver_case(newton_case& nc, std::int32_t e) {
  const geometry_t& G = geometry;
  const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe);
  const auto at = [&](const std::vector<double>& v) { return v.data() + off; };
  if (nc.ndim == 2)
    nc.fields = {at(G.node_x), at(G.node_y), at(G.detadx), at(G.detady), at(G.dxidx), at(G.dxidy)};
  else
    nc.fields = {at(G.node_x),  at(G.node_y),  at(G.node_z),  at(G.detadx),  at(G.detady),  at(G.detadz),
                 at(G.dxidx),   at(G.dxidy),   at(G.dxidz),   at(G.dzetadx), at(G.dzetady), at(G.dzetadz)};
}

bool search_is_current() {
  const point_search_t& s = point_search;
  const mesh_data_t& md = mesh_data;
  return s.Nvert == md.Nvert && s.Nelem == md.Nelem && s.vtx_data == md.vtx_x.data() &&
         s.elem_vtx_data == md.elem_vtx.data();
}

void find_in_solver_mesh(std::int32_t d, std::span<const double> x, std::span<double> para, std::int32_t& el,
                         std::int32_t exclude) {
  el = 0;
  if (!finite_point(x, d)) return;
  if (!search_is_current()) MAKE_POINT_SEARCH();
  const point_search_t& s = point_search;
  const mesh_data_t& md = mesh_data;
  const std::int64_t v = nearest_point(s.vertices, x);
  if (v < 0) return;
  const geometry_t& G = geometry;
  const std::int64_t npe = md.npe;
  // Distances to the nodes of the nearest vertex's elements, slot by slot; an excluded element
  // keeps its slot but supplies no start node.
  std::vector<double>& dist = iwork.dist;
  std::vector<std::int64_t>& pos = iwork.pos;
  dist.clear();
  pos.clear();
  const std::int64_t first_slot = s.vtx_elem_start[uz(v)], slots = s.vtx_elem_start[uz(v + 1)] - first_slot;
  for (std::int64_t slot = 0; slot < slots; ++slot) {
    const std::int32_t e = s.vtx_elem[uz(first_slot + slot)];
    if (e == exclude) continue;
    const std::size_t off = uz((e - 1) * npe);
    const double *nx = G.node_x.data() + off, *ny = G.node_y.data() + off;
    const double* nz = d == 3 ? G.node_z.data() + off : nullptr;
    for (std::int64_t m = 0; m < npe; ++m) {
      const double ex = nx[m] - x[0], ey = ny[m] - x[1];
      double r = ex * ex + ey * ey;
      if (d == 3) {
        const double ez = nz[m] - x[2];
        r += ez * ez;
      }
      dist.push_back(r);
      pos.push_back(slot * npe + m);
    }
  }
  if (dist.empty()) return;
  newton_case nc;
  nc.ndim = d;
  nc.gll = true;
  nc.n = md.Nqdpts;
  nc.map = &numbering.elem_num_map;
  nc.pts = gll_basis.gll_pts;
  const auto attempt = [&](std::int64_t p) {
    const std::int32_t e = s.vtx_elem[uz(first_slot + p / npe)];
    const auto ijk = node_indices(*nc.map, static_cast<std::int32_t>(p % npe + 1));
    for (std::int32_t a = 0; a < d; ++a) para[uz(a)] = nc.pts[uz(ijk[uz(a)] - 1)];
    solver_case(nc, e);
    if (!newton_attempt(nc, x, para)) return false;
    el = e;
    return true;
  };
  // Nearest node first (the lower position on equal distances): usually the only attempt.
  std::size_t best = 0;
  for (std::size_t c = 1; c < dist.size(); ++c)
    if (dist[c] < dist[best]) best = c;
  if (attempt(pos[best])) return;
  std::vector<heap_entry>& starts = iwork.starts;
  starts.clear();
  for (std::size_t c = 0; c < dist.size(); ++c)
    if (c != best) starts.emplace_back(dist[c], pos[c]);
  std::make_heap(starts.begin(), starts.end(), heap_order);
  while (!starts.empty()) {
    std::pop_heap(starts.begin(), starts.end(), heap_order);
    const std::int64_t p = starts.back().second;
    starts.pop_back();
    if (attempt(p)) return;
  }
}

void find_in_other_mesh(std::int32_t d, std::int32_t nel, std::int32_t npe, const tensor_node_map& map,
                        std::span<const double> pts, std::span<const double> x, std::span<double> para,
                        std::int32_t& el, const std::array<std::span<const double>, 12>& arrays,
                        const point_grid* nodes) {
  el = 0;
  std::array<double, 3> cur{};
  const auto done = [&] {
    for (std::int32_t a = 0; a < d; ++a) para[uz(a)] = cur[uz(a)];
  };
  if (!finite_point(x, d)) return done();
  if (nodes == nullptr) {
    MAKE_POINT_GRID(iwork.local_grid, arrays[0], arrays[1], d == 3 ? arrays[2] : std::span<const double>());
    nodes = &iwork.local_grid;
  }
  newton_case nc;
  nc.ndim = d;
  nc.gll = false;
  nc.n = static_cast<std::int32_t>(pts.size());
  nc.map = &map;
  nc.pts = pts;
  const std::int64_t nodes_in_mesh = static_cast<std::int64_t>(nel) * npe;
  const auto attempt = [&](std::int64_t q) {
    if (q < 0 || q >= nodes_in_mesh) return false;
    const std::int32_t e = static_cast<std::int32_t>(q / npe) + 1;
    const auto ijk = node_indices(map, static_cast<std::int32_t>(q % npe + 1));
    for (std::int32_t a = 0; a < d; ++a) cur[uz(a)] = pts[uz(ijk[uz(a)] - 1)];
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * npe);
    for (std::size_t f = 0; f < (d == 2 ? 6u : 12u); ++f) nc.fields[f] = arrays[f].data() + off;
    if (!newton_attempt(nc, x, std::span<double>(cur.data(), uz(d)))) return false;
    el = e;
    return true;
  };
  // The nearest node alone first; after a failure the nodes in order of distance, of which
  // the first is that node again.
  const std::int64_t first = nearest_point(*nodes, x);
  if (first < 0 || attempt(first)) return done();
  grid_walk w;
  walk_start(w, *nodes, x);
  std::int64_t q = 0;
  bool skipped = false;
  while (walk_next(w, q)) {
    if (!skipped && q == first) {
      skipped = true;
      continue;
    }
    if (attempt(q)) break;
  }
  done();
}

}  // namespace

void ELEMENTAL_INTERP(std::span<const double> para, std::span<const double> u, double& val) {
  const std::int32_t ndim = mesh_data.Ndimension == 2 ? 2 : 3;
  const double* f = u.data();
  gather_stacked(mesh_data.Nqdpts, ndim, numbering.elem_num_map, 1, &f);
  eval_stacked(true, mesh_data.Nqdpts, ndim, 1, gll_basis.gll_pts, para, &val);
}

void GEN_ELEMENTAL_INTERP(std::int32_t n, const tensor_node_map& map, std::span<const double> pts,
                          std::span<const double> para, std::span<const double> u, double& val) {
  const std::int32_t ndim = mesh_data.Ndimension == 2 ? 2 : 3;
  const double* f = u.data();
  gather_stacked(n, ndim, map, 1, &f);
  eval_stacked(false, n, ndim, 1, pts, para, &val);
}

void GET_X_PHYS_FROM_PARA(std::int32_t n, std::int32_t ndim, std::int32_t el, const tensor_node_map& map,
                          std::span<const double> pts, std::span<const double> xn, std::span<const double> yn,
                          double p1, double p2, double& xo, double& yo, std::span<const double> zn, double p3,
                          double* zo) {
  const std::int32_t d = ndim == 2 ? 2 : 3;
  std::int64_t npe = 1;
  for (std::int32_t a = 0; a < d; ++a) npe *= n;
  const std::size_t off = uz((el - 1) * npe);
  const double* fields[3] = {xn.data() + off, yn.data() + off, d == 3 ? zn.data() + off : nullptr};
  gather_stacked(n, d, map, d, fields);
  const std::array<double, 3> para{p1, p2, p3};
  std::array<double, 3> out{};
  eval_stacked(false, n, d, d, pts, para, out.data());
  xo = out[0];
  yo = out[1];
  if (d == 3 && zo != nullptr) *zo = out[2];
}

bool IS_BNDRY_INTERSECT_2D(double c1, double c2) { return std::fabs(c1) > OUTSIDE || std::fabs(c2) > OUTSIDE; }
bool IS_BNDRY_INTERSECT_3D(double c1, double c2, double c3) {
  return std::fabs(c1) > OUTSIDE || std::fabs(c2) > OUTSIDE || std::fabs(c3) > OUTSIDE;
}

void MAKE_POINT_GRID(point_grid& g, std::span<const double> x, std::span<const double> y, std::span<const double> z) {
  g = point_grid{};
  g.dims = z.empty() ? 2 : 3;
  const std::size_t n = x.size();
  const std::span<const double> c[3] = {x, y, z};
  std::vector<char> usable(n, 0);
  std::array<double, 3> hi{};
  std::int64_t count = 0;
  for (std::size_t p = 0; p < n; ++p) {
    bool ok = true;
    for (std::int32_t a = 0; a < g.dims; ++a) ok = ok && std::isfinite(c[a][p]);
    if (!ok) continue;
    usable[p] = 1;
    for (std::int32_t a = 0; a < g.dims; ++a) {
      const double v = c[a][p];
      if (count == 0 || v < g.lo[uz(a)]) g.lo[uz(a)] = v;
      if (count == 0 || v > hi[uz(a)]) hi[uz(a)] = v;
    }
    ++count;
  }
  g.npoints = count;
  // About two points per cell over the extents that are not flat.
  double scale = 0.0, extent = 0.0;
  for (std::int32_t a = 0; a < g.dims; ++a) {
    extent = std::max(extent, hi[uz(a)] - g.lo[uz(a)]);
    scale = std::max({scale, std::fabs(g.lo[uz(a)]), std::fabs(hi[uz(a)])});
  }
  g.slack = 1e-10 * (scale + extent) + 1e-300;
  const double target = std::max<double>(1.0, static_cast<double>(count) / 2.0);
  double volume = 1.0;
  int flat_free = 0;
  for (std::int32_t a = 0; a < g.dims; ++a)
    if (hi[uz(a)] - g.lo[uz(a)] > 1e-12 * extent && extent > 0.0) {
      volume *= hi[uz(a)] - g.lo[uz(a)];
      ++flat_free;
    }
  double h = flat_free > 0 ? std::pow(volume / target, 1.0 / flat_free) : 1.0;
  for (;;) {
    double cells = 1.0;
    for (std::int32_t a = 0; a < g.dims; ++a) {
      const double e = hi[uz(a)] - g.lo[uz(a)];
      g.ncell[uz(a)] = (flat_free > 0 && e > 1e-12 * extent) ? static_cast<std::int32_t>(std::clamp(std::ceil(e / h), 1.0, 1048576.0)) : 1;
      cells *= g.ncell[uz(a)];
    }
    if (cells <= 8.0 * target + 8.0) break;
    h *= 1.5;
  }
  for (std::int32_t a = 0; a < g.dims; ++a) {
    const double e = hi[uz(a)] - g.lo[uz(a)];
    g.h[uz(a)] = g.ncell[uz(a)] > 1 ? e / g.ncell[uz(a)] : std::max(e, 1.0);
    g.inv_h[uz(a)] = g.ncell[uz(a)] > 1 ? g.ncell[uz(a)] / e : 0.0;
  }
  const std::int64_t ncells = static_cast<std::int64_t>(g.ncell[0]) * g.ncell[1] * g.ncell[2];
  g.cell_start.assign(uz(ncells + 1), 0);
  std::vector<std::int64_t> cell(n, -1);
  for (std::size_t p = 0; p < n; ++p) {
    if (!usable[p]) continue;
    std::int64_t id = 0;
    for (std::int32_t a = g.dims - 1; a >= 0; --a) id = id * g.ncell[uz(a)] + cell_of(g, a, c[a][p]);
    cell[p] = id;
    ++g.cell_start[uz(id + 1)];
  }
  for (std::int64_t i = 0; i < ncells; ++i) g.cell_start[uz(i + 1)] += g.cell_start[uz(i)];
  g.item.assign(uz(count), 0);
  g.px.assign(uz(count), 0.0);
  g.py.assign(uz(count), 0.0);
  if (g.dims == 3) g.pz.assign(uz(count), 0.0);
  std::vector<std::int64_t> fill(g.cell_start.begin(), g.cell_start.end() - 1);
  for (std::size_t p = 0; p < n; ++p) {
    if (cell[p] < 0) continue;
    const std::size_t s = uz(fill[uz(cell[p])]++);
    g.item[s] = static_cast<std::int64_t>(p);
    g.px[s] = x[p];
    g.py[s] = y[p];
    if (g.dims == 3) g.pz[s] = z[p];
  }
}

std::int64_t NEAREST_POINTS(const point_grid& g, std::span<const double> x, std::span<std::int64_t> first) {
  grid_walk w;
  walk_start(w, g, x);
  std::size_t k = 0;
  while (k < first.size() && walk_next(w, first[k])) ++k;
  return static_cast<std::int64_t>(k);
}

void MAKE_POINT_SEARCH() {
  point_search_t& s = point_search;
  const mesh_data_t& md = mesh_data;
  s = point_search_t{};
  MAKE_POINT_GRID(s.vertices, md.vtx_x, md.vtx_y, md.Ndimension == 3 ? std::span<const double>(md.vtx_z)
                                                                     : std::span<const double>());
  // Elements at each vertex, each once even where an element names a vertex twice.
  const std::int32_t nv = md.Nvert, nc = md.Nvtx_elem;
  s.vtx_elem_start.assign(uz(nv) + 1, 0);
  const auto corner_vertex = [&](std::int32_t e, std::int32_t c, std::int32_t& v) {
    v = md.elem_vtx[uz(static_cast<std::int64_t>(e - 1) * nc + (c - 1))];
    for (std::int32_t b = 1; b < c; ++b)
      if (md.elem_vtx[uz(static_cast<std::int64_t>(e - 1) * nc + (b - 1))] == v) return false;
    return v >= 1 && v <= nv;
  };
  std::int32_t v = 0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t c = 1; c <= nc; ++c)
      if (corner_vertex(e, c, v)) ++s.vtx_elem_start[uz(v)];
  for (std::int32_t i = 0; i < nv; ++i) s.vtx_elem_start[uz(i + 1)] += s.vtx_elem_start[uz(i)];
  s.vtx_elem.assign(uz(s.vtx_elem_start[uz(nv)]), 0);
  std::vector<std::int64_t> fill(s.vtx_elem_start.begin(), s.vtx_elem_start.end() - 1);
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t c = 1; c <= nc; ++c)
      if (corner_vertex(e, c, v)) s.vtx_elem[uz(fill[uz(v - 1)]++)] = e;
  s.Nvert = md.Nvert;
  s.Nelem = md.Nelem;
  s.vtx_data = md.vtx_x.data();
  s.elem_vtx_data = md.elem_vtx.data();
}

void FIND_PARA_COORDS_2D(std::span<const double> x, std::span<double> para, std::int32_t& el, bool /*flag*/) {
  find_in_solver_mesh(2, x, para, el, 0);
}

void FIND_PARA_COORDS_3D(std::span<const double> x, std::span<double> para, std::int32_t& el, std::int32_t exclude,
                         bool /*flag*/) {
  find_in_solver_mesh(3, x, para, el, exclude);
}

void FIND_PARA_COORDS_OTHER_MESH_2D(std::int32_t nel, std::int32_t npe, const tensor_node_map& map,
                                    std::span<const double> pts, std::span<const double> x, std::span<double> para,
                                    std::int32_t& el, std::span<const double> dxidx, std::span<const double> dxidy,
                                    std::span<const double> detadx, std::span<const double> detady,
                                    std::span<const double> xn, std::span<const double> yn,
                                    const point_grid* nodes) {
  find_in_other_mesh(2, nel, npe, map, pts, x, para, el, {xn, yn, detadx, detady, dxidx, dxidy}, nodes);
}

void FIND_PARA_COORDS_OTHER_MESH_3D(std::int32_t nel, std::int32_t npe, const tensor_node_map& map,
                                    std::span<const double> pts, std::span<const double> x, std::span<double> para,
                                    std::int32_t& el, std::span<const double> dxidx, std::span<const double> dxidy,
                                    std::span<const double> dxidz, std::span<const double> detadx,
                                    std::span<const double> detady, std::span<const double> detadz,
                                    std::span<const double> dzetadx, std::span<const double> dzetady,
                                    std::span<const double> dzetadz, std::span<const double> xn,
                                    std::span<const double> yn, std::span<const double> zn,
                                    const point_grid* nodes) {
  find_in_other_mesh(3, nel, npe, map, pts, x, para, el,
                     {xn, yn, zn, detadx, detady, detadz, dxidx, dxidy, dxidz, dzetadx, dzetady, dzetadz}, nodes);
}

}  // namespace trelk

#include "particles/ptcl_search.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "particles/ptcl_tracking.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

constexpr double BIG = std::numeric_limits<double>::max();
// A parametric speed at or below this never carries a particle out through a side: the
// single-precision constant 1e-6 as a double.
constexpr double SLOW = static_cast<double>(1.0e-6F);

// One-based vertex positions of each side, in the element's vertex order.
constexpr std::array<std::array<int, 4>, 4> SIDE_VTX_2D{{{1, 2, 0, 0}, {2, 3, 0, 0}, {3, 4, 0, 0}, {4, 1, 0, 0}}};
constexpr std::array<std::array<int, 4>, 6> SIDE_VTX_3D{
    {{1, 2, 3, 4}, {1, 5, 6, 2}, {2, 3, 7, 6}, {4, 8, 7, 3}, {1, 5, 8, 4}, {5, 6, 7, 8}}};
// The parametric coordinate (0-based) that each side bounds, and the bound.
constexpr std::array<int, 6> SIDE_AXIS_2D{0, 1, 0, 1, 0, 0}, SIDE_AXIS_3D{2, 0, 1, 0, 1, 2};
constexpr std::array<double, 6> SIDE_BOUND_2D{-1, 1, 1, -1, 0, 0}, SIDE_BOUND_3D{-1, -1, 1, 1, -1, 1};
// Coordinate maps of the side pairings, row (s + t) mod 4.
constexpr std::array<std::array<std::int32_t, 2>, 4> PAIRING_MAP{{{-1, 2}, {2, 1}, {1, -2}, {-2, -1}}};

// The Lagrange basis of the nodes x at p, l_i(p) = c_i prod_{m != i} (p - x_m), the products
// from both ends; c_i = 1 / prod_{m != i} (x_i - x_m) is kept for the last node set.
void lagrange_1d(std::span<const double> x, double p, double* out) {
  thread_local std::vector<double> nodes, c;
  const std::size_t n = x.size();
  if (nodes.size() != n || !std::equal(nodes.begin(), nodes.end(), x.begin())) {
    nodes.assign(x.begin(), x.end());
    c.assign(n, 1.0);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t m = 0; m < n; ++m)
        if (m != i) c[i] /= x[i] - x[m];
  }
  double left = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = left;
    left *= p - x[i];
  }
  double right = 1.0;
  for (std::size_t i = n; i-- > 0;) {
    out[i] *= right * c[i];
    right *= p - x[i];
  }
}

// The shortest text that reads back as the same double.
std::string shortest(double v) {
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

// The physical point of parametric point q of element el.
std::array<double, 3> physical_point(std::int32_t el, std::span<const double> q) {
  const mesh_data_t& md = mesh_data;
  const geometry_t& g = geometry;
  std::array<double, 3> x{};
  GET_X_PHYS_FROM_PARA(md.Nqdpts, md.Ndimension, el, numbering.elem_num_map, gll_basis.gll_pts, g.node_x, g.node_y,
                       q[0], q[1], x[0], x[1], g.node_z, md.Ndimension == 3 ? q[2] : 0.0,
                       md.Ndimension == 3 ? &x[2] : nullptr);
  return x;
}

// The largest extent of element el's nodes along x, y or z.
double element_size(std::int32_t el) {
  const mesh_data_t& md = mesh_data;
  const geometry_t& g = geometry;
  const std::size_t off = uz(el - 1) * uz(md.npe), n = uz(md.npe);
  double size = 0.0;
  for (const std::vector<double>* c : {&g.node_x, &g.node_y, &g.node_z}) {
    if (c->size() < off + n) continue;
    const auto [lo, hi] = std::minmax_element(c->begin() + static_cast<std::ptrdiff_t>(off),
                                              c->begin() + static_cast<std::ptrdiff_t>(off + n));
    size = std::max(size, *hi - *lo);
  }
  return size;
}

// The report of a 3-D crossing whose found point does not map back onto the exit point.
void report_failed_crossing(std::int32_t from, std::int32_t to, std::int32_t side, std::span<const double> q,
                            std::span<const double> p, const std::array<double, 3>& x,
                            const std::array<bool, 3>& off) {
  say("");
  say(" ##### ERROR IN GUIDED SEARCH: 3D ELEMENT INTERFACE TRAVERSE FAILURE #####");
  const char* axis[] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a)
    if (off[uz(a)]) say(std::string(" #####                         ") + axis[a] + "-coordinates DO not match");
  say("");
  say("       Problem arose traversing from element " + fmt_i(from) + " to element " + fmt_i(to));
  say("       The particle left the element through boundary number " + fmt_i(side));
  const auto three = [](std::span<const double> c) {
    std::string s;
    for (std::size_t a = 0; a < 3; ++a) {
      s += ' ';
      s += shortest(c[a]);
    }
    return s;
  };
  say("       Parametric coordinates in old element:" + three(q));
  say("       Parametric coordinates in new element:" + three(p));
  std::int32_t e = 0, node = 0;
  GET_CLOSEST_EL_COORD_FROM_PHYS(x, e, node, from);
  const tensor_node_map& map = numbering.elem_num_map;
  const std::vector<double>& pts = gll_basis.gll_pts;
  std::array<double, 3> at{};
  for (std::size_t m = 0; m < map.map.size(); ++m)
    if (map.map[m] == node) {
      const std::size_t N = uz(map.N);
      at = {pts[m % N], pts[(m / N) % N], pts[m / (N * N)]};
      break;
    }
  say("       Physical coordinates actually correspond to element " + fmt_i(e) + ", parametric coords:" + three(at));
}

}  // namespace

void ELEM_POINT_WEIGHTS(std::span<const double> para, std::vector<double>& w) {
  const mesh_data_t& md = mesh_data;
  const std::size_t N = uz(md.Nqdpts), Nz = md.Ndimension == 3 ? N : 1;
  const std::span<const double> x(gll_basis.gll_pts.data(), N);
  std::array<double, 64> a{}, b{}, c{};
  std::vector<double> big;
  double *pa = a.data(), *pb = b.data(), *pc = c.data();
  if (N > a.size()) {
    big.resize(3 * N);
    pa = big.data();
    pb = pa + N;
    pc = pb + N;
  }
  lagrange_1d(x, para[0], pa);
  lagrange_1d(x, para[1], pb);
  if (Nz > 1)
    lagrange_1d(x, para[2], pc);
  else
    pc[0] = 1.0;
  w.resize(uz(md.npe));
  const std::vector<std::int32_t>& map = numbering.elem_num_map.map;
  std::size_t m = 0;
  for (std::size_t k = 0; k < Nz; ++k)
    for (std::size_t j = 0; j < N; ++j) {
      const double bc = pb[j] * pc[k];
      for (std::size_t i = 0; i < N; ++i, ++m) w[uz(map[m] - 1)] = pa[i] * bc;
    }
}

double ELEM_WEIGHTED(std::span<const double> w, std::span<const double> f, std::int64_t off) {
  const double* v = f.data() + off;
  double s = 0.0;
  for (std::size_t k = 0; k < w.size(); ++k) s += w[k] * v[k];
  return s;
}

void BUILD_BNDRY_ADJACENCY_INFO() {
  const mesh_data_t& md = mesh_data;
  ptcl_vel_history_t& h = ptcl_vel_history;
  const bool three_d = md.Ndimension == 3;
  const std::int32_t ns = three_d ? 6 : 4, nv = three_d ? 4 : 2, nvtx = md.Nvtx_elem;
  h.nsides = ns;
  h.side_adj.assign(uz(md.Nelem) * uz(ns), side_link{});
  // Every side under its sorted vertex numbers; sorting the sides by (vertices, element, side)
  // puts the sides that share vertices together, each group in the order of the search.
  struct side_entry {
    std::array<std::int32_t, 4> key{};
    std::int32_t e = 0, s = 0;
  };
  std::vector<side_entry> sides(h.side_adj.size());
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t s = 1; s <= ns; ++s) {
      side_entry& se = sides[uz(e - 1) * uz(ns) + uz(s - 1)];
      const auto& vtx = three_d ? SIDE_VTX_3D[uz(s - 1)] : SIDE_VTX_2D[uz(s - 1)];
      for (std::int32_t a = 0; a < nv; ++a)
        se.key[uz(a)] = md.elem_vtx[uz(e - 1) * uz(nvtx) + uz(vtx[uz(a)] - 1)];
      std::sort(se.key.begin(), se.key.begin() + nv);
      se.e = e;
      se.s = s;
    }
  std::sort(sides.begin(), sides.end(), [](const side_entry& a, const side_entry& b) {
    return a.key != b.key ? a.key < b.key : a.e != b.e ? a.e < b.e : a.s < b.s;
  });
  for (std::size_t g = 0; g < sides.size();) {
    std::size_t end = g + 1;
    while (end < sides.size() && sides[end].key == sides[g].key) ++end;
    for (std::size_t m = g; m < end && end - g > 1; ++m) {
      const side_entry& me = sides[m];
      for (std::size_t o = g; o < end; ++o) {
        const side_entry& other = sides[o];
        if (other.e == me.e) continue;
        side_link& link = h.side_adj[uz(me.e - 1) * uz(ns) + uz(me.s - 1)];
        link.nbr_elem = other.e;
        if (!three_d) {
          const auto& row = PAIRING_MAP[uz((me.s + other.s) % 4)];
          link.coord_map = {row[0], row[1], 0};
        }
        break;
      }
    }
    g = end;
  }
}

std::int32_t GET_CLOSEST_EL_COORD_FROM_PHYS(std::span<const double> p, std::int32_t& elem, std::int32_t& node,
                                            std::int32_t exclude) {
  const mesh_data_t& md = mesh_data;
  const geometry_t& g = geometry;
  const bool three_d = md.Ndimension == 3;
  const std::int64_t npe = md.npe;
  double best = BIG;
  std::int64_t at = 0;
  for (std::int64_t j = 0; j < md.Nelemental; ++j) {
    double d = BIG;
    if (exclude < 1 || exclude > md.Nelem || j / npe != exclude - 1) {
      const double dx = g.node_x[uz(j)] - p[0], dy = g.node_y[uz(j)] - p[1];
      d = dx * dx + dy * dy;
      if (three_d) {
        const double dz = g.node_z[uz(j)] - p[2];
        d += dz * dz;
      }
    }
    if (j == 0 || d < best) {
      best = d;
      at = j;
    }
  }
  elem = static_cast<std::int32_t>(at / npe + 1);
  node = static_cast<std::int32_t>(at % npe + 1);
  return elem;
}

void GUIDED_SEARCH(std::int64_t i, std::int32_t& elem, std::span<double> para) {
  const mesh_data_t& md = mesh_data;
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  const ptcl_vel_history_t& h = ptcl_vel_history;
  const bool three_d = md.Ndimension == 3;
  const std::int32_t ns = three_d ? 6 : 4, d = three_d ? 3 : 2;
  const auto& axis = three_d ? SIDE_AXIS_3D : SIDE_AXIS_2D;
  const auto& bound = three_d ? SIDE_BOUND_3D : SIDE_BOUND_2D;
  std::int32_t c = st.ptcl_elem[uz(i)];
  std::array<double, 3> P{st.ptcl_xi[uz(i)], st.ptcl_eta[uz(i)], three_d ? st.ptcl_zeta[uz(i)] : 0.0};
  double tau = run_settings.dt * st.steps_per_track;
  thread_local std::vector<double> w;
  // Zero-length segments (a point on a corner, a velocity along a side) could repeat for
  // ever: the walk ends after a number of segments no real path through the mesh needs.
  const std::int64_t limit = 4 * static_cast<std::int64_t>(md.Nelem) + 100;
  for (std::int64_t segment = 0; segment < limit; ++segment) {
    ELEM_POINT_WEIGHTS(P, w);
    const std::int64_t off = static_cast<std::int64_t>(c - 1) * md.npe;
    const std::array<double, 3> v{ELEM_WEIGHTED(w, h.vxi_start, off), ELEM_WEIGHTED(w, h.veta_start, off),
                                  three_d ? ELEM_WEIGHTED(w, h.vzeta_start, off) : 0.0};
    // The first side reached along v; a later side wins only when strictly earlier.
    double J = BIG;
    std::int32_t side = 0;
    for (std::int32_t s = 1; s <= ns; ++s) {
      const std::size_t k = uz(axis[uz(s - 1)]);
      const double b = bound[uz(s - 1)];
      double reach = BIG;
      if ((b > 0.0 && v[k] > SLOW) || (b < 0.0 && v[k] < -SLOW)) reach = (b - P[k]) / v[k];
      if (reach < J) {
        J = reach;
        side = s;
      }
    }
    if (tau <= J) {
      elem = c;
      for (std::int32_t k = 0; k < d; ++k) para[uz(k)] = P[uz(k)] + tau * v[uz(k)];
      return;
    }
    std::array<double, 3> Q{};
    for (std::int32_t k = 0; k < d; ++k) Q[uz(k)] = P[uz(k)] + J * v[uz(k)];
    const side_link& link = h.side_adj[uz(c - 1) * uz(ns) + uz(side - 1)];
    if (link.nbr_elem == 0) {
      elem = 0;
      return;
    }
    if (!three_d) {
      const auto mapped = [&](std::int32_t m) { return m < 0 ? -Q[uz(-m - 1)] : Q[uz(m - 1)]; };
      P = {mapped(link.coord_map[0]), mapped(link.coord_map[1]), 0.0};
      c = link.nbr_elem;
    } else {
      // Through a face, an edge or a corner: the exit point is found anew outside c.
      const std::array<double, 3> X = physical_point(c, Q);
      std::array<double, 3> found{};
      std::int32_t next = 0;
      FIND_PARA_COORDS_3D(X, found, next, c);
      if (next == 0) {
        elem = 0;
        return;
      }
      const std::array<double, 3> Xn = physical_point(next, found);
      const double tol = 1e-9 * std::max(element_size(c), element_size(next));
      std::array<bool, 3> off3{};
      for (std::size_t a = 0; a < 3; ++a) off3[a] = std::fabs(Xn[a] - X[a]) > tol;
      if (off3[0] || off3[1] || off3[2]) report_failed_crossing(c, next, side, Q, found, X, off3);
      c = next;
      P = found;
    }
    tau -= J;
  }
  elem = c;
  for (std::int32_t k = 0; k < d; ++k) para[uz(k)] = P[uz(k)];
}

}  // namespace trelk

// The getminmax command: the turning points (local minima and maxima) of a formula of the
// flow, or of its streamfunction, inside the domain. In every element the nodes where the
// element polynomial f has a definite Hessian, and the centres of the cells of the node grid
// where every first derivative changes sign, start a Newton iteration for grad f = 0 in the
// parametric coordinates of the closed element (held on an inner side a step crosses); a
// point reached inside the element, with enough curvature, outside the value window, new in
// its element and pass, and with a Hessian of the pass's sign, is a turning point; one
// reached on an inner side or corner is one when it is a turning point, with a Hessian of the
// pass's sign, in every element that holds it. Points on or next to the domain boundary are
// none, and each is written once, also where the polynomials of neighbouring elements split it
// into nearby points of each. The streamfunction is 0 on a boundary that is one streamline,
// else 0 at its lowest node.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/math_parser.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "operators/streamfunction.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// The parametric derivatives of f, in elemental layout: first derivatives along a1, a2, a3,
// then the second derivatives 11, 12, 22, 13, 23, 33.
enum deriv : std::size_t { D1, D2, D3, D11, D12, D22, D13, D23, D33, ND };

struct search_work {
  const minmax_options& opt;
  std::int32_t nd = 2;
  std::vector<double> f, curv2;
  std::array<std::vector<double>, ND> d;
  // The velocity gradient of the searched field, g[3 i + j] = du_i/dx_j, for the strain rate.
  std::array<std::vector<double>, 9> grad;
  std::vector<std::array<std::int32_t, 3>> tensor;  // tensor indices of every local node
  std::vector<std::array<double, 3>> found;         // points of this element and pass
  std::vector<turning_point> minima, maxima;
  // The parametric derivatives of the node positions, coord_d[3 i + j] = d x_i / d a_j; the
  // elements at each mesh vertex (vertex v at v-1); the size of every element (e at e-1).
  std::array<std::vector<double>, 9> coord_d;
  std::vector<std::vector<std::int32_t>> vertex_elems;
  std::vector<double> elem_size;
};

std::span<const double> of_element(const std::vector<double>& a, std::int32_t e) {
  const std::size_t npe = uz(mesh_data.npe);
  return std::span<const double>(a).subspan(uz(e - 1) * npe, npe);
}

// The gradient g and Hessian H (column-major, nd x nd) of the element polynomial at a.
void gradient_and_hessian(const search_work& w, std::int32_t e, std::span<const double> a, double g[3], double H[9]) {
  const auto at = [&](std::size_t k) { return interp_at(a, of_element(w.d[k], e)); };
  const std::size_t n = uz(w.nd);
  g[0] = at(D1);
  g[1] = at(D2);
  H[0] = at(D11);
  H[1] = H[n] = at(D12);
  H[n + 1] = at(D22);
  if (n == 3) {
    g[2] = at(D3);
    H[2] = H[6] = at(D13);
    H[5] = H[7] = at(D23);
    H[8] = at(D33);
  }
}

// The eigenvalues of the symmetric H; false, after the message, when the solver fails.
bool hessian_eigenvalues(std::int32_t n, double H[9], double lambda[3]) {
  int nn = n, lwork = -1, info = 0;
  double query = 0.0;
  dsyev_("N", "U", &nn, H, &nn, lambda, &query, &lwork, &info, 1, 1);
  if (info != 0) {
    say(" ***** Error in GETMINMAX!  LAPACK dsyev() workspace query returned error code " + fmt_i(info));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    return false;
  }
  std::array<double, 64> work{};
  lwork = std::min(static_cast<int>(query), static_cast<int>(work.size()));
  dsyev_("N", "U", &nn, H, &nn, lambda, work.data(), &lwork, &info, 1, 1);
  if (info != 0) {
    say(" ***** Error in GETMINMAX!  LAPACK dsyev() eigenvalue solve returned error code " + fmt_i(info));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    return false;
  }
  return true;
}

// Whether every eigenvalue of the symmetric H is < 0 (maximum) or > 0; false also when the
// solver fails.
bool hessian_has_sign(std::int32_t n, double H[9], bool maximum) {
  double lambda[3] = {};
  if (!hessian_eigenvalues(n, H, lambda)) return false;
  for (std::size_t c = 0; c < uz(n); ++c)
    if (maximum ? !(lambda[c] < 0.0) : !(lambda[c] > 0.0)) return false;
  return true;
}

// Parametric gradients below this part of the element's range of f count as zero; a
// parametric coordinate within SIDE_BAND of a bound lies on the element's side there. The
// band is the smaller, so that moving a point onto its side changes no sign of the gradient.
constexpr double GRADIENT_TIE = 1e-9;
constexpr double SIDE_BAND = 1e-10;
// Parametric distance from the domain boundary within which a point counts as on it.
constexpr double WALL_BAND = 1e-3;
// Points closer than this part of their element's size are one turning point: the
// discretisation splits a turning point on a corner into several on its sides. Points of
// different elements up to SPLIT_REACH of it apart are one when the element polynomials split
// one turning point (same_turning_point).
constexpr double SAME_POINT = 1e-3;
constexpr double SPLIT_REACH = 0.1;

// The element side (face) at bound sign of parametric coordinate c: in two dimensions side 1
// is the first tensor index at -1, 2 the second at +1, 3 the first at +1, 4 the second at -1;
// in three dimensions face 1 is the third at -1, 2 the first at -1, 3 the second at +1, 4 the
// first at +1, 5 the second at -1, 6 the third at +1.
std::int32_t side_of(std::int32_t nd, std::size_t c, double sign) {
  if (nd == 2) return c == 0 ? (sign < 0.0 ? 1 : 3) : (sign > 0.0 ? 2 : 4);
  if (c == 0) return sign < 0.0 ? 2 : 4;
  if (c == 1) return sign > 0.0 ? 3 : 5;
  return sign < 0.0 ? 1 : 6;
}

// Whether the point a of element e lies on a side of the domain boundary, or within
// WALL_BAND of one: a field that is flat along a wall (the streamfunction at a no-slip wall,
// which is constant there with its normal derivative) has stationary points of its
// discretisation error all along it, which are no turning points of the interior.
bool near_domain_boundary(const search_work& w, std::int32_t e, const std::array<double, 3>& a) {
  for (std::size_t c = 0; c < uz(w.nd); ++c)
    if (std::fabs(a[c]) >= 1.0 - WALL_BAND && elem_bnd_of(e, side_of(w.nd, c, a[c])) != 0) return true;
  return false;
}

// The coordinates within SIDE_BAND of a bound, moved onto it.
std::array<bool, 3> snap_to_sides(std::int32_t nd, std::array<double, 3>& a) {
  std::array<bool, 3> on{};
  for (std::size_t c = 0; c < uz(nd); ++c)
    if (std::fabs(a[c]) >= 1.0 - SIDE_BAND) {
      a[c] = a[c] < 0.0 ? -1.0 : 1.0;
      on[c] = true;
    }
  return on;
}

// Whether the element polynomial of e has a maximum (or a minimum) at a over the element: where
// a lies on a side, f must not rise (fall) into the element, and along the free coordinates
// the gradient must vanish; the Hessian must be definite of the pass's sign. Where each
// element's own maximum lies just inside it beside a shared vertex, f rises into every element
// from the vertex, which the first order takes for a minimum; the Hessian tells it is none.
bool extremum_in_element(const search_work& w, std::int32_t e, const std::array<double, 3>& a,
                         const std::array<bool, 3>& on, bool maximum) {
  const std::size_t n = uz(w.nd);
  const std::span<const double> fe = of_element(w.f, e);
  const auto [lo, hi] = std::minmax_element(fe.begin(), fe.end());
  const double tie = GRADIENT_TIE * std::max(*hi - *lo, std::numeric_limits<double>::min());
  double g[3] = {}, H[9] = {};
  gradient_and_hessian(w, e, std::span<const double>(a.data(), n), g, H);
  for (std::size_t c = 0; c < n; ++c) {
    // Outward rise of f at a bound; along a free coordinate the gradient must vanish.
    const double out = on[c] ? (a[c] < 0.0 ? -g[c] : g[c]) : 0.0;
    if (!on[c] && !(std::fabs(g[c]) <= tie)) return false;
    if (on[c] && (maximum ? out < -tie : out > tie)) return false;
  }
  return hessian_has_sign(w.nd, H, maximum);
}

// The physical point of element e at a.
std::array<double, 3> physical_point(std::int32_t nd, std::int32_t e, const std::array<double, 3>& a) {
  const geometry_t& G = geometry;
  const std::span<const double> pa(a.data(), uz(nd));
  std::array<double, 3> x{interp_at(pa, of_element(G.node_x, e)), interp_at(pa, of_element(G.node_y, e)), 0.0};
  if (nd == 3) x[2] = interp_at(pa, of_element(G.node_z, e));
  return x;
}

// The parametric point b of element E at the physical point x, by Newton's method on the
// element's map from its nearest node; false when the map does not reach x, or, when within,
// when E does not hold x.
bool parametric_point(const search_work& w, std::int32_t E, const std::array<double, 3>& x, std::array<double, 3>& b,
                      bool within = true) {
  const std::size_t n = uz(w.nd), npe = uz(mesh_data.npe), off = uz(E - 1) * npe;
  const geometry_t& G = geometry;
  const std::vector<double>* coord[3] = {&G.node_x, &G.node_y, &G.node_z};
  const std::vector<double>& pts = gll_basis.gll_pts;
  double nearest = std::numeric_limits<double>::infinity(), size2 = 0.0;
  std::size_t start = 0;
  for (std::size_t k = 0; k < npe; ++k) {
    double d2 = 0.0, s2 = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
      const double d = (*coord[c])[off + k] - x[c], s = (*coord[c])[off + k] - (*coord[c])[off];
      d2 += d * d;
      s2 += s * s;
    }
    size2 = std::max(size2, s2);
    if (d2 < nearest) {
      nearest = d2;
      start = k;
    }
  }
  for (std::size_t c = 0; c < n; ++c) b[c] = pts[uz(w.tensor[start][c] - 1)];
  const std::span<const double> pb(b.data(), n);
  for (int it = 0; it < 50; ++it) {
    double r[3] = {}, J[9] = {};
    for (std::size_t i = 0; i < n; ++i) {
      r[i] = x[i] - interp_at(pb, of_element(*coord[i], E));
      for (std::size_t j = 0; j < n; ++j) J[i + n * j] = interp_at(pb, of_element(w.coord_d[3 * i + j], E));
    }
    int nn = static_cast<int>(n), one = 1, info = 0, ipiv[3] = {};
    dgesv_(&nn, &one, J, &nn, ipiv, r, &nn, &info);
    if (info != 0) return false;
    double len2 = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
      b[c] += r[c];
      len2 += r[c] * r[c];
      if (!(std::fabs(b[c]) < 3.0)) return false;
    }
    if (len2 < 1e-26) break;
  }
  double miss2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = x[i] - interp_at(pb, of_element(*coord[i], E));
    miss2 += d * d;
  }
  for (std::size_t c = 0; c < n; ++c)
    if (within && !(std::fabs(b[c]) <= 1.0 + SIDE_BAND)) return false;
  return miss2 <= 1e-20 * size2;
}

// Whether the point x, on a side of element e at a, is a maximum (minimum) of the field: one
// in e and in every other element that holds it, none of which has a side on the domain
// boundary through it. first: the least number of those elements.
bool side_point_is_extremum(const search_work& w, std::int32_t e, const std::array<double, 3>& a,
                            const std::array<bool, 3>& on, const std::array<double, 3>& x, bool maximum,
                            std::int32_t& first) {
  if (!extremum_in_element(w, e, a, on, maximum)) return false;
  first = e;
  const std::int32_t nv = mesh_data.Nvtx_elem;
  std::vector<std::int32_t> near;
  for (std::int32_t c = 1; c <= nv; ++c)
    for (const std::int32_t E : w.vertex_elems[uz(elem_vtx_of(e, c) - 1)])
      if (E != e && std::find(near.begin(), near.end(), E) == near.end()) near.push_back(E);
  bool shared = false;
  for (const std::int32_t E : near) {
    std::array<double, 3> b{};
    if (!parametric_point(w, E, x, b)) continue;
    const std::array<bool, 3> on_E = snap_to_sides(w.nd, b);
    if (near_domain_boundary(w, E, b) || !extremum_in_element(w, E, b, on_E, maximum)) return false;
    shared = true;
    first = std::min(first, E);
  }
  // A side with no element beyond it is the domain's boundary, whatever its id.
  return shared;
}

// Whether the point y, found in element F, is the turning point x of element e seen through
// another element polynomial: closer than SAME_POINT of e's size, or, within SPLIT_REACH, one
// Newton step of F's polynomial from x lands at y (or e's from y at x) to a tenth of their
// distance. Where the polynomials of neighbouring elements disagree by their discretisation
// error, one turning point on or beside a shared side or vertex becomes one in each of them,
// and each polynomial heads from the other's point to its own; two turning points of the field
// are stationary in both polynomials, which stay where they are.
bool same_turning_point(const search_work& w, std::int32_t e, const std::array<double, 3>& x, std::int32_t F,
                        const std::array<double, 3>& y) {
  const double h = w.elem_size[uz(e - 1)];
  const double apart = std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]);
  if (apart <= SAME_POINT * h) return true;
  if (e == F || apart > SPLIT_REACH * h) return false;
  const std::size_t n = uz(w.nd);
  const auto lands = [&](std::int32_t E, const std::array<double, 3>& from, const std::array<double, 3>& to) {
    std::array<double, 3> b{};
    if (!parametric_point(w, E, from, b, false)) return false;
    double g[3] = {}, H[9] = {};
    gradient_and_hessian(w, E, std::span<const double>(b.data(), n), g, H);
    int nn = static_cast<int>(n), one = 1, info = 0, ipiv[3] = {};
    for (std::size_t c = 0; c < n; ++c) g[c] = -g[c];
    dgesv_(&nn, &one, H, &nn, ipiv, g, &nn, &info);
    if (info != 0) return false;
    for (std::size_t c = 0; c < n; ++c) b[c] += g[c];
    const std::array<double, 3> at = physical_point(w.nd, E, b);
    return std::hypot(at[0] - to[0], at[1] - to[1], at[2] - to[2]) <= 0.1 * apart;
  };
  return lands(F, x, y) || lands(e, y, x);
}

// Refines the start a (parametric) of element e for a maximum (or a minimum) and, when it
// reaches a turning point, records and prints it. Newton's method for grad f = 0 runs in the closed
// element: a coordinate that a step takes past an inner side is held on that side while the
// others go on, and let go when f rises (falls) into the element; a step onto the domain's
// boundary ends the search. A point reached on an inner side or corner is a turning point of
// the field when it is one in every element that holds it; it is then found from whichever
// of them starts there, and reported once.
void refine_candidate(search_work& w, std::int32_t e, std::array<double, 3> a, bool maximum) {
  const std::int32_t nd = w.nd;
  const std::size_t n = uz(nd);
  const std::span<const double> pa(a.data(), n);
  std::array<bool, 3> held{};
  std::int32_t releases = 0;
  double g[3] = {}, H[9] = {};
  for (std::int32_t counter = 1;; ++counter) {
    gradient_and_hessian(w, e, pa, g, H);
    // A held coordinate is let go once f rises (falls) into the element from its side; an
    // iterate that keeps leaving and coming back has no turning point to settle on.
    for (std::size_t c = 0; c < n; ++c)
      if (held[c] && (maximum ? (a[c] < 0.0 ? g[c] > 0.0 : g[c] < 0.0) : (a[c] < 0.0 ? g[c] < 0.0 : g[c] > 0.0))) {
        held[c] = false;
        if (++releases > 100) return;
      }
    std::array<std::size_t, 3> freec{};
    std::size_t nf = 0;
    for (std::size_t c = 0; c < n; ++c)
      if (!held[c]) freec[nf++] = c;
    double step[3] = {};
    if (nf > 0) {
      double Hf[9] = {}, rhs[3] = {};
      for (std::size_t p = 0; p < nf; ++p) {
        rhs[p] = -g[freec[p]];
        for (std::size_t q = 0; q < nf; ++q) Hf[p + nf * q] = H[freec[p] + n * freec[q]];
      }
      int nn = static_cast<int>(nf), one = 1, info = 0;
      int ipiv[3] = {};
      dgesv_(&nn, &one, Hf, &nn, ipiv, rhs, &nn, &info);
      if (info < 0) {
        say("     LAPACK \"DGESV\" FOR GETMINMAX DISPLACEMENT: Parameter " + fmt_i(-info) + " has an illegal value.");
        return;
      }
      if (info > 0) {
        if (nf == n)
          say("     LAPACK \"DGESV\" FOR GETMINMAX DISPLACEMENT: Singularity at (" + fmt_i(info) + "," + fmt_i(info) +
              ").");
        return;
      }
      for (std::size_t p = 0; p < nf; ++p) step[freec[p]] = rhs[p];
    }
    double len2 = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
      const double before = a[c];
      a[c] += step[c];
      if (std::fabs(a[c]) > 1.0 + 1e-11) {
        // Past the domain's boundary the field has no turning point of the interior.
        if (elem_bnd_of(e, side_of(nd, c, a[c])) != 0) return;
        a[c] = a[c] < 0.0 ? -1.0 : 1.0;
        held[c] = true;
      }
      len2 += (a[c] - before) * (a[c] - before);
    }
    if (std::sqrt(len2) <= 1e-8) break;
    if (counter == 10000) return;  // 10000 steps without convergence
  }
  if (near_domain_boundary(w, e, a)) return;
  const std::array<bool, 3> on = snap_to_sides(nd, a);
  const bool on_side = on[0] || on[1] || on[2];
  turning_point t;
  t.elem = e;
  const std::array<double, 3> x = physical_point(nd, e, a);
  t.x = x[0];
  t.y = x[1];
  t.z = x[2];
  t.value = interp_at(pa, of_element(w.f, e));
  const double curv = interp_at(pa, of_element(w.curv2, e));
  const minmax_options& o = w.opt;
  if (!(curv > o.cutoff)) return;
  if (std::fabs(t.value - o.level) + 1e-30 < std::fabs(o.tol)) return;
  for (const std::array<double, 3>& p : w.found)
    if (std::fabs(t.x - p[0]) < 0.001 && std::fabs(t.y - p[1]) < 0.001 && (nd == 2 || std::fabs(t.z - p[2]) < 0.001))
      return;
  w.found.push_back({t.x, t.y, t.z});
  std::int32_t shown = e;
  if (on_side) {
    if (!side_point_is_extremum(w, e, a, on, x, maximum, shown)) return;
  } else {
    gradient_and_hessian(w, e, pa, g, H);
    if (!hessian_has_sign(nd, H, maximum)) return;
  }
  // A point on a side or corner is found from each element that holds it, one near a corner
  // may be found on each side of it, and one beside a shared side or vertex in each element
  // about it.
  std::vector<turning_point>& list = maximum ? w.maxima : w.minima;
  for (const turning_point& p : list)
    if (same_turning_point(w, e, x, p.elem, {p.x, p.y, p.z})) return;
  const auto num = [](double v) { return num_to_str_trimmed(v, 15); };
  std::string line = maximum ? "       Maximum at " : "       Minimum at ";
  if (nd == 3)
    line += " (x,y,z) = (" + num(t.x) + ", " + num(t.y) + ", " + num(t.z);
  else
    line += std::string(model_switches.isCylindrical ? "(z,r)" : "(x,y)") + " = (" + num(t.x) + ", " + num(t.y);
  say(line + "), element " + fmt_i(shown) + ", value = " + num(t.value) + ", |curvature|^2 = " + num(curv));
  if (o.strain && !o.psi) {
    double gr[9] = {};
    for (std::size_t c = 0; c < 9; ++c)
      if (!w.grad[c].empty()) gr[c] = interp_at(pa, of_element(w.grad[c], e));
    t.strain = strain_rate_of(gr, nd);
  }
  list.push_back(t);
}

// The centres of the cells of element e's node grid in which every parametric first
// derivative of f takes both signs (or 0) at the cell's corners. A small turning point, such
// as a corner eddy of a coarse element, may have a definite Hessian over a region that holds
// no node, but its gradient vanishes inside one of these cells, from whose centre Newton's
// method reaches it. Cells on the domain's boundary are left out: along a wall where f is
// flat (the streamfunction at a no-slip wall) the signs there are those of the
// discretisation error.
std::vector<std::array<double, 3>> sign_change_starts(const search_work& w, std::int32_t e) {
  const tensor_node_map& map = numbering.elem_num_map;
  const std::vector<double>& pts = gll_basis.gll_pts;
  const std::size_t off = uz(e - 1) * uz(mesh_data.npe), n = uz(w.nd);
  const std::int32_t ncorner = w.nd == 3 ? 8 : 4, nk = w.nd == 3 ? map.Nz - 1 : 1;
  std::vector<std::array<double, 3>> starts;
  for (std::int32_t k = 1; k <= nk; ++k)
    for (std::int32_t j = 1; j < map.N; ++j)
      for (std::int32_t i = 1; i < map.N; ++i) {
        const std::array<std::int32_t, 3> at = {i, j, k};
        bool every = true;
        for (std::size_t c = 0; c < n && every; ++c) {
          const std::int32_t last = c == 2 ? map.Nz - 1 : map.N - 1;
          if ((at[c] == 1 && elem_bnd_of(e, side_of(w.nd, c, -1.0)) != 0) ||
              (at[c] == last && elem_bnd_of(e, side_of(w.nd, c, 1.0)) != 0))
            every = false;
        }
        for (std::size_t c = 0; c < n && every; ++c) {
          bool below = false, above = false;
          for (std::int32_t q = 0; q < ncorner; ++q) {
            const std::int32_t node = map(i + (q & 1), j + ((q >> 1) & 1), w.nd == 3 ? k + (q >> 2) : 1);
            const double g = w.d[D1 + c][off + uz(node - 1)];
            below = below || g <= 0.0;
            above = above || g >= 0.0;
          }
          every = below && above;
        }
        if (every)
          starts.push_back({(pts[uz(i - 1)] + pts[uz(i)]) / 2, (pts[uz(j - 1)] + pts[uz(j)]) / 2,
                            w.nd == 3 ? (pts[uz(k - 1)] + pts[uz(k)]) / 2 : 0.0});
      }
  return starts;
}

// The values of the searched field in elemental layout: u, v, w, p, s of the base flow or of
// perturbation field k.
std::array<std::vector<double>, 5> gather_searched_field(std::int32_t k) {
  const var_numbering_t& vn = var_numbering;
  const std::array<const var_map*, 5> maps = {&vn.u, &vn.v, &vn.w, &vn.p, &vn.s};
  std::array<std::span<const double>, 5> global;
  const bool has_w = mesh_data.Ndimension == 3 || model_switches.isWvel, scalar = model_switches.isScalar;
  if (k == 0) {
    const flow_fields_t& F = flow_fields;
    global = {F.u[0], F.v[0], has_w ? std::span<const double>(F.w[0]) : std::span<const double>(), F.p,
              scalar ? std::span<const double>(F.s[0]) : std::span<const double>()};
  } else {
    const pert_state_t& ps = pert_state;
    global = {pert_part(ps.up[0], k), pert_part(ps.vp[0], k),
              pert_part(model_switches.isWvel ? ps.wp[0] : ps.wp_imag[0], k), pert_part(ps.pp, k),
              scalar ? pert_part(ps.sp[0], k) : std::span<const double>()};
  }
  const std::size_t n = uz(mesh_data.Nelemental);
  std::array<std::vector<double>, 5> el;
  for (std::size_t q = 0; q < 5; ++q) {
    el[q].assign(n, 0.0);
    if (global[q].empty()) continue;
    for (std::size_t i = 0; i < n; ++i) el[q][i] = global[q][uz(maps[q]->gmap[i] - 1)];
  }
  return el;
}

// Flow through the boundary below this part of the largest speed (times the largest radius in
// axisymmetric runs) counts as none: prescribed walls give it to round-off.
constexpr double CLOSED_BOUNDARY_TIE = 1e-9;

// The root of node g in the forest par (path halving).
std::int32_t root_of(std::vector<std::int32_t>& par, std::int32_t g) {
  while (par[uz(g)] != g) {
    par[uz(g)] = par[uz(par[uz(g)])];
    g = par[uz(g)];
  }
  return g;
}

// Where the boundary is one streamline, the streamfunction psi (elemental, from the velocity
// u, v) is shifted so that it is 0 there, as the walls of an enclosed flow are usually given:
// no flow through any boundary node (r u.n in axisymmetric runs, so that the axis is closed)
// and the boundary sides, periodic ones left out, one connected curve. psi is constant along
// it to the discretisation, and its median along it becomes 0. Otherwise psi keeps the shift
// that puts its smallest node value at 0. Returns whether psi is 0 on the boundary.
bool zero_on_one_streamline(std::span<double> psi, std::span<const double> u, std::span<const double> v) {
  // Every boundary side, with the weights and ids the solver's own set does not keep.
  neumann_bc_set b;
  MAKE_NEUMANN_BC_VECTORS_2D(0, b.nnodes, &b.wnrm_x, &b.wnrm_y, &b.weight, &b.bnd_id, &b.node_g, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, &b.node_el);
  const std::int32_t N = mesh_data.Nqdpts;
  if (b.nnodes == 0 || N < 2) return false;
  const bool cyl = model_switches.isCylindrical;
  const std::vector<double>& r = geometry.node_y;
  double speed = 0.0, radius = 1.0;
  for (std::size_t i = 0; i < u.size(); ++i) speed = std::max(speed, std::hypot(u[i], v[i]));
  if (cyl) radius = std::max(1.0, *std::max_element(r.begin(), r.end()));
  std::vector<std::int32_t> par(uz(var_numbering.x.Nglobal) + 1);
  for (std::size_t g = 0; g < par.size(); ++g) par[g] = static_cast<std::int32_t>(g);
  std::vector<std::pair<double, double>> along;  // psi and weight of every boundary entry
  double length = 0.0;
  // Entries come N to a side, one side after another.
  for (std::int32_t s = 0; s + N <= b.nnodes; s += N) {
    if (THIS_ID("u", "periodic", bc_code_of(b.bnd_id[uz(s)]))) continue;
    for (std::int32_t m = s; m < s + N; ++m) {
      const std::size_t i = uz(b.node_el[uz(m)] - 1);
      const double w = b.weight[uz(m)];
      const double through = w > 0.0 ? (b.wnrm_x[uz(m)] * u[i] + b.wnrm_y[uz(m)] * v[i]) / w : 0.0;
      if (std::fabs(cyl ? r[i] * through : through) > CLOSED_BOUNDARY_TIE * speed * radius) return false;
      along.emplace_back(psi[i], w);
      length += w;
      const std::int32_t a = root_of(par, b.node_g[uz(s)]), c = root_of(par, b.node_g[uz(m)]);
      if (a != c) par[uz(c)] = a;
    }
  }
  // One curve: every side's first node has one root.
  std::int32_t curve = -1;
  for (std::int32_t s = 0; s + N <= b.nnodes; s += N) {
    if (THIS_ID("u", "periodic", bc_code_of(b.bnd_id[uz(s)]))) continue;
    const std::int32_t a = root_of(par, b.node_g[uz(s)]);
    if (curve >= 0 && a != curve) return false;
    curve = a;
  }
  if (curve < 0 || !(length > 0.0)) return false;
  // The median along the boundary: the discretisation error of psi peaks where the wall
  // velocity jumps (a lid's corners), and the median does not feel those few nodes.
  std::sort(along.begin(), along.end());
  double below = 0.0, level = along.back().first;
  for (const auto& [value, w] : along) {
    below += w;
    if (below >= 0.5 * length) {
      level = value;
      break;
    }
  }
  for (double& x : psi) x -= level;
  return true;
}

// f = the formula at every elemental node of the field, with the gradients of u, v, w and s;
// the velocity gradient is kept for the strain rate. Then f is made continuous by the
// mass-weighted mean over the nodes that share a global number.
void formula_at_nodes(search_work& w, std::int32_t fn_id, const std::array<std::vector<double>, 5>& q) {
  const mesh_data_t& md = mesh_data;
  const bool three_d = md.Ndimension == 3, has_w = three_d || model_switches.isWvel, scalar = model_switches.isScalar;
  const std::size_t n = uz(md.Nelemental), npe = uz(md.npe);
  // Derivatives of u, v, w, s: x, y, z each, zero where not taken.
  std::array<std::vector<double>, 12> D;
  for (std::vector<double>& a : D) a.assign(n, 0.0);
  const std::array<std::size_t, 4> field_of = {0, 1, 2, 4};
  for (std::size_t c = 0; c < 4; ++c) {
    if ((c == 2 && !has_w) || (c == 3 && !scalar)) continue;
    if (three_d)
      GRADIENT_3D_ALL_ELEM(q[field_of[c]], D[3 * c], D[3 * c + 1], D[3 * c + 2]);
    else
      GRADIENT_2D_REAL(q[field_of[c]], D[3 * c], D[3 * c + 1]);
  }
  const geometry_t& G = geometry;
  constexpr std::size_t NV = 23;
  std::vector<double> vals(npe * NV);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(e - 1) * npe;
    for (std::size_t j = 0; j < npe; ++j) {
      const std::size_t i = off + j;
      double* v = &vals[j * NV];
      const double head[11] = {stepping_state.t, G.node_x[i],      G.node_y[i], three_d ? G.node_z[i] : 0.0,
                               q[3][i],          run_settings.RKV, 0.0,         q[0][i],
                               q[1][i],          q[2][i],          q[4][i]};
      std::copy(std::begin(head), std::end(head), v);
      for (std::size_t c = 0; c < 12; ++c) v[11 + c] = D[c][i];
    }
    S_EVALUATEFN_ARRAY(fn_id, vals, static_cast<std::int64_t>(NV), std::span<double>(w.f).subspan(off, npe));
  }
  for (std::size_t c = 0; c < 9; ++c) w.grad[c] = std::move(D[c]);
  // The continuous field: per global node of the generic numbering, sum f m / sum m.
  const std::vector<std::int32_t>& gmap = var_numbering.x.gmap;
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  std::vector<double> acc(uz(var_numbering.x.Nglobal), 0.0);
  for (std::size_t i = 0; i < n; ++i) acc[uz(gmap[i] - 1)] += w.f[i] * mass[i];
  for (std::size_t g = 0; g < acc.size(); ++g) acc[g] *= elliptic_ops.glob_mass_inv_x[g];
  for (std::size_t i = 0; i < n; ++i) w.f[i] = acc[uz(gmap[i] - 1)];
}

}  // namespace

bool SCALAR_MIN_MAX(std::int32_t k, const std::string& file_name, const minmax_options& opt) {
  const mesh_data_t& md = mesh_data;
  std::int32_t kk = selected_field(k);
  if (kk > pert_state.klast || kk < pert_state.kfirst) kk = 0;  // declared, but without vectors yet
  search_work w{opt};
  w.nd = md.Ndimension == 3 ? 3 : 2;
  const std::size_t n = uz(md.Nelemental), npe = uz(md.npe);
  w.f.assign(n, 0.0);
  std::int32_t fn_id = 0;
  if (!opt.psi) {
    if (!compile_field_formula(opt.formula, field_variable_list, fn_id)) {
      say("     Error: the function \"" + trim(opt.formula) +
          "\" could not be compiled. \"GETMINMAX\" command not executed...");
      return false;
    }
    say("     Parsed function \"" + trim(opt.formula) + "\" for local turning point searching...");
    if (kk >= 1) {
      say("     #");
      say("     # Warning: this feature is not completely implemented - if the specified function contains");
      say("     #          z-gradients it may not be correctly evaluated.");
      say("     #");
    }
  }
  const std::array<std::vector<double>, 5> q = gather_searched_field(kk);
  if (opt.psi) {
    if (!COMPUTE_STREAMFUNCTION_POISSON(q[0], q[1], w.f)) {
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return false;
    }
    if (zero_on_one_streamline(w.f, q[0], q[1]))
      say("     Streamfunction: 0 on the boundary, which is one streamline.");
    else
      say("     Streamfunction: shifted so that its smallest node value is 0 (the boundary is not one streamline).");
  } else {
    formula_at_nodes(w, fn_id, q);
    release_tallied_formula(fn_id);
  }
  // Parametric derivatives element by element, then the candidate flags.
  for (std::vector<double>& a : w.d) a.assign(n, 0.0);
  w.curv2.assign(n, 0.0);
  std::vector<char> max_flag(n, 0), min_flag(n, 0);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(e - 1) * npe;
    const auto el = [&](std::vector<double>& a) { return std::span<double>(a).subspan(off, npe); };
    DDYI(el(w.d[D1]), el(w.f));
    DDXI(el(w.d[D2]), el(w.f));
    DDYI(el(w.d[D11]), el(w.d[D1]));
    DDXI(el(w.d[D22]), el(w.d[D2]));
    DDXI(el(w.d[D12]), el(w.d[D1]));
    if (w.nd == 3) {
      DDZI(el(w.d[D3]), el(w.f));
      DDZI(el(w.d[D33]), el(w.d[D3]));
      DDZI(el(w.d[D13]), el(w.d[D1]));
      DDZI(el(w.d[D23]), el(w.d[D2]));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double f11 = w.d[D11][i], f12 = w.d[D12][i], f22 = w.d[D22][i];
    w.curv2[i] = f11 * f11 + f22 * f22;
    bool definite = f11 * f22 > f12 * f12;
    double det = 0.0;
    if (w.nd == 3) {
      const double f13 = w.d[D13][i], f23 = w.d[D23][i], f33 = w.d[D33][i];
      w.curv2[i] += f33 * f33;
      det = f11 * (f22 * f33 - f23 * f23) - f12 * (f12 * f33 - f23 * f13) + f13 * (f12 * f23 - f22 * f13);
    }
    if (!(w.curv2[i] > opt.cutoff)) definite = false;
    max_flag[i] = definite && f11 < 0.0 && (w.nd == 2 || det < 0.0);
    min_flag[i] = definite && f11 > 0.0 && (w.nd == 2 || det > 0.0);
  }
  // The map of every element, the elements about every vertex and the element sizes, for the
  // points on inner sides and corners.
  const geometry_t& G = geometry;
  const std::vector<double>* coord[3] = {&G.node_x, &G.node_y, &G.node_z};
  for (std::size_t c = 0; c < uz(w.nd); ++c)
    for (std::size_t j = 0; j < uz(w.nd); ++j) w.coord_d[3 * c + j].assign(n, 0.0);
  w.elem_size.assign(uz(md.Nelem), 0.0);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(e - 1) * npe;
    double size2 = 0.0;
    for (std::size_t c = 0; c < uz(w.nd); ++c) {
      const std::span<const double> xe = std::span<const double>(*coord[c]).subspan(off, npe);
      const auto el = [&](std::size_t j) { return std::span<double>(w.coord_d[3 * c + j]).subspan(off, npe); };
      DDYI(el(0), xe);
      DDXI(el(1), xe);
      if (w.nd == 3) DDZI(el(2), xe);
      const auto [lo, hi] = std::minmax_element(xe.begin(), xe.end());
      size2 += (*hi - *lo) * (*hi - *lo);
    }
    w.elem_size[uz(e - 1)] = std::sqrt(size2);
  }
  w.vertex_elems.assign(uz(md.Nvert), {});
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t c = 1; c <= md.Nvtx_elem; ++c) {
      std::vector<std::int32_t>& at = w.vertex_elems[uz(elem_vtx_of(e, c) - 1)];
      if (at.empty() || at.back() != e) at.push_back(e);
    }
  // The tensor indices of every local node, where the iterations start.
  const tensor_node_map& map = numbering.elem_num_map;
  w.tensor.resize(npe);
  for (std::int32_t c = 1; c <= map.Nz; ++c)
    for (std::int32_t b = 1; b <= map.N; ++b)
      for (std::int32_t a = 1; a <= map.N; ++a) w.tensor[uz(map(a, b, c) - 1)] = {a, b, c};
  // Newton's method starts from the flagged nodes, then from the cells where the gradient
  // changes sign; a start that reaches a point found before is a duplicate.
  const std::vector<double>& pts = gll_basis.gll_pts;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::vector<std::array<double, 3>> cells = sign_change_starts(w, e);
    for (const bool maximum : {true, false}) {
      w.found.clear();
      const std::vector<char>& flag = maximum ? max_flag : min_flag;
      for (std::int32_t i = 1; i <= md.npe; ++i) {
        if (!flag[uz(e - 1) * npe + uz(i - 1)]) continue;
        std::array<double, 3> a{};
        for (std::size_t c = 0; c < uz(w.nd); ++c) a[c] = pts[uz(w.tensor[uz(i - 1)][c] - 1)];
        refine_candidate(w, e, a, maximum);
      }
      for (const std::array<double, 3>& a : cells) refine_candidate(w, e, a, maximum);
    }
  }

  const std::size_t nmin = w.minima.size(), nmax = w.maxima.size();
  if (nmin + nmax == 0) {
    say("     No minima or maxima found - no file output performed.");
    return true;
  }
  const bool cyl = model_switches.isCylindrical, strain = opt.strain && !opt.psi;
  std::string header = header_of({"t", cyl ? "z" : "x", cyl ? "r" : "y"});
  if (w.nd == 3) header += pad_left("z", 25);
  header += pad_left("value", 25);
  if (strain) header += pad_left("strain_rate", 25);
  table_file t;
  if (open_table(t, file_name, header))
    say("     Writing minima & maxima to " + std::string(t.is_new ? "new" : "existing") + " file \"" + trim(file_name) +
        "\".");
  const std::string t_field = fmt_e(stepping_state.t, 25, 17);
  for (const std::vector<turning_point>* list : {&w.minima, &w.maxima})
    for (const turning_point& p : *list) {
      std::string row = t_field + fmt_e(p.x, 25, 17) + fmt_e(p.y, 25, 17);
      if (w.nd == 3) row += fmt_e(p.z, 25, 17);
      row += fmt_e(p.value, 25, 17);
      if (strain) row += fmt_e(p.strain, 25, 17);
      table_line(t, row);
    }
  close_table(t);
  say("     " + fmt_i(static_cast<std::int64_t>(nmax)) + (nmax == 1 ? " maximum" : " maxima") + " and " +
      fmt_i(static_cast<std::int64_t>(nmin)) + (nmin == 1 ? " minimum" : " minima") + " found.");
  return true;
}

void DO_GETMINMAX(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"GETMINMAX\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  minmax_options o;
  std::string file = "minmax.dat";
  std::int32_t k = 0;
  const auto contour = [&](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, o.level) && arg_real(c, at + 1, o.tol);
  };
  // The formula is taken as typed.
  if (!read_options(cl, {flag_option("e", o.strain),
                         flag_option("s", o.psi),
                         {"x", 2, contour},
                         file_option("f", file),
                         text_option("u", o.formula, 1024),
                         int_option("k", k),
                         real_option("c", o.cutoff)}))
    return;
  SCALAR_MIN_MAX(k, file, o);
}

}  // namespace trelk

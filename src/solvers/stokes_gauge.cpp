// The gauge of the Stokes pressure: the pressure modes no solved velocity feels leave the
// pressure free along them, and of the pressures that differ by them the solver keeps the
// smoothest. Quadratic forms choose it in turn, each among the directions the ones before leave
// open: J1 and J2, the squares of the differences between the first and the second element
// derivatives of p at each node and their means over the elements that share it (the corner,
// axis and alternating modes jump at element interfaces, while the jumps of a smooth pressure
// vanish with the resolution; a mode can be smooth to first order across every interface of a
// small mesh); H, the mass-weighted square of the part of p of the top degree N-1 along each
// element direction, for the modes no interface reaches (a mesh of one element, one element
// across a channel): a corner mode is mostly of that degree while the Legendre coefficients
// of a smooth pressure decay, where the least gradient would bend the pressure towards the
// corner; E, the mass-weighted square of the element gradient; and the mass M, which gives
// the constant a zero mean. So the pressure at an unfelt node continues the pressure around it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/conventions.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/elliptic_ops.hpp"
#include "solvers/stokes_internal.hpp"

namespace trelk::stokes {

namespace {

using vec = std::vector<double>;

constexpr std::size_t NFEAT = 10;  // jx jy | jxx jxy jyx jyy | hxi heta | px py, Nelemental each
struct gauge_form {
  std::size_t first, count;  // its feature blocks
  bool weighted;             // by the mass of the element node
};
constexpr std::array<gauge_form, 4> GAUGE_FORMS = {{{0, 2, false}, {2, 4, false}, {6, 2, true}, {8, 2, true}}};
static_assert(GAUGE_FORMS.size() + 1 == GAUGE_NFORMS);  // and M
constexpr std::size_t NFORMS = GAUGE_NFORMS;

// The parts of the element field el of degree N-1 along xi (hxi) and along eta (heta): on each
// line of nodes the coefficient top_h . p times the top Legendre polynomial at the points.
void top_degree_parts(const pressure_gauge& w, std::span<const double> el, std::span<double> hxi,
                      std::span<double> heta) {
  const tensor_node_map& m = numbering.elem_num_map;
  const std::int32_t N = m.N;
  const auto at = [&](std::size_t off, std::int32_t i, std::int32_t j) { return off + uz(m(i, j) - 1); };
  for (std::int32_t e = 0; e < mesh_data.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e) * mesh_data.npe);
    for (std::int32_t a = 1; a <= N; ++a) {
      double cx = 0.0, ce = 0.0;  // line a along xi (first index a), along eta (second index a)
      for (std::int32_t b = 1; b <= N; ++b) {
        cx += w.top_h[uz(b - 1)] * el[at(off, a, b)];
        ce += w.top_h[uz(b - 1)] * el[at(off, b, a)];
      }
      for (std::int32_t b = 1; b <= N; ++b) {
        hxi[at(off, a, b)] = cx * w.top_l[uz(b - 1)];
        heta[at(off, b, a)] = ce * w.top_l[uz(b - 1)];
      }
    }
  }
}

// The features of a pressure vector, NFEAT blocks of Nelemental in feat.
void pressure_features(pressure_gauge& w, std::span<const double> p, vec& feat) {
  const auto& gp = var_numbering.p.gmap;
  const std::size_t ne = w.p_el.size();
  const auto block = [&](std::size_t b) { return std::span<double>(feat).subspan(b * ne, ne); };
  feat.resize(NFEAT * ne);
  for (std::size_t n = 0; n < ne; ++n) w.p_el[n] = p[uz(gp[n] - 1)];
  top_degree_parts(w, w.p_el, block(6), block(7));
  element_gradients(w.p_el, w.px_el, w.py_el);
  std::copy(w.px_el.begin(), w.px_el.end(), block(8).begin());
  std::copy(w.py_el.begin(), w.py_el.end(), block(9).begin());
  element_gradients(block(8), w.px_el, w.py_el);  // pxx, pxy
  std::copy(w.px_el.begin(), w.px_el.end(), block(2).begin());
  std::copy(w.py_el.begin(), w.py_el.end(), block(3).begin());
  element_gradients(block(9), w.px_el, w.py_el);  // pyx, pyy
  std::copy(w.px_el.begin(), w.px_el.end(), block(4).begin());
  std::copy(w.py_el.begin(), w.py_el.end(), block(5).begin());
  std::copy(block(8).begin(), block(8).end(), block(0).begin());
  std::copy(block(9).begin(), block(9).end(), block(1).begin());
  for (std::size_t b = 0; b < 6; ++b) {
    const std::span<double> f = block(b);
    std::fill(w.gsum.begin(), w.gsum.end(), 0.0);
    for (std::size_t n = 0; n < ne; ++n) w.gsum[uz(gp[n] - 1)] += f[n];
    for (std::size_t n = 0; n < ne; ++n) f[n] -= w.gsum[uz(gp[n] - 1)] / w.p_share[uz(gp[n] - 1)];
  }
}

// The form of a pair of feature sets.
double form_product(const gauge_form& q, const vec& a, const vec& b, std::size_t ne) {
  const auto& m = elliptic_ops.elem_mass;
  double s = 0.0;
  for (std::size_t c = q.first; c < q.first + q.count; ++c)
    for (std::size_t n = 0; n < ne; ++n) s += (q.weighted ? m[n] : 1.0) * a[c * ne + n] * b[c * ne + n];
  return s;
}

}  // namespace

pressure_gauge make_gauge(const null_space& ns) {
  pressure_gauge pg;
  pg.k = uz(ns.k);
  pg.np = uz(ns.np);
  pg.ne = uz(static_cast<std::int64_t>(mesh_data.Nelem) * mesh_data.npe);
  const std::size_t k = pg.k, np = pg.np, ne = pg.ne;
  if (k == 0) return pg;
  pg.z = ns.z;
  pg.mz = ns.mz;
  const var_map& vp = var_numbering.p;
  for (vec* v : {&pg.p_el, &pg.px_el, &pg.py_el}) v->assign(ne, 0.0);
  for (vec* v : {&pg.gsum, &pg.p_share}) v->assign(uz(vp.Nglobal), 0.0);
  for (std::size_t n = 0; n < ne; ++n) pg.p_share[uz(vp.gmap[n] - 1)] += 1.0;
  // The top Legendre polynomial at the points and the discrete projection on it.
  const std::size_t N = uz(gll_basis.N);
  double norm = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    pg.top_l.push_back(P_00(gll_basis.N - 1, gll_basis.gll_pts[i]));
    norm += gll_basis.gll_wts[i] * pg.top_l[i] * pg.top_l[i];
  }
  for (std::size_t i = 0; i < N; ++i) pg.top_h.push_back(gll_basis.gll_wts[i] * pg.top_l[i] / norm);
  std::vector<vec> feat(k);
  for (std::size_t c = 0; c < k; ++c) pressure_features(pg, std::span<const double>(pg.z).subspan(c * np, np), feat[c]);
  for (std::size_t l = 0; l < NFORMS; ++l) {
    pg.F[l].assign(k * k, 0.0);
    for (std::size_t a = 0; a < k; ++a)
      for (std::size_t b = a; b < k; ++b)
        pg.F[l][a * k + b] = pg.F[l][b * k + a] = l < GAUGE_FORMS.size()
                                                      ? form_product(GAUGE_FORMS[l], feat[a], feat[b], ne)
                                                      : static_cast<double>(a == b);
  }
  // B: the directions (columns of k) the forms so far leave open, all of them at first.
  std::size_t r = k;
  vec B(k * k, 0.0);
  for (std::size_t a = 0; a < k; ++a) B[a * k + a] = 1.0;
  for (std::size_t l = 0; l < NFORMS && r > 0; ++l) {
    vec G(r * r, 0.0), FB(k * r, 0.0);
    for (std::size_t j = 0; j < r; ++j)
      for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b < k; ++b) FB[j * k + a] += pg.F[l][b * k + a] * B[j * k + b];
    for (std::size_t i = 0; i < r; ++i)
      for (std::size_t j = 0; j < r; ++j)
        for (std::size_t a = 0; a < k; ++a) G[j * r + i] += B[i * k + a] * FB[j * k + a];
    const vec lam = symmetric_eigen(G, r, "pressure gauge");
    // The form fixes the directions it sees, against its scale on the whole null space (a
    // direction it does not see has a quotient of rounding size, however few are left); the
    // mass, the last, sees them all.
    double scale = 0.0;
    for (std::size_t a = 0; a < k; ++a) scale = std::max(scale, pg.F[l][a * k + a]);
    std::size_t open = 0;
    if (l + 1 < NFORMS)
      while (open < r && !(lam[open] > 1e-10 * scale)) ++open;
    vec Bnext(k * open, 0.0);
    for (std::size_t i = 0; i < r; ++i) {
      vec col(k, 0.0);
      for (std::size_t j = 0; j < r; ++j)
        for (std::size_t a = 0; a < k; ++a) col[a] += B[j * k + a] * G[i * r + j];
      if (i < open) {
        std::copy(col.begin(), col.end(), Bnext.begin() + static_cast<std::ptrdiff_t>(i * k));
      } else {
        pg.P[l].insert(pg.P[l].end(), col.begin(), col.end());
        pg.lambda[l].push_back(lam[i]);
      }
    }
    B = std::move(Bnext);
    r = open;
  }
  return pg;
}

void apply_gauge(pressure_gauge& pg, std::span<double> p) {
  const std::size_t k = pg.k, np = pg.np, ne = pg.ne;
  if (k == 0) return;
  // f: the forms of each basis vector with p; a: the coefficients of Z taken away. The features
  // of the basis are formed again here rather than kept, k blocks of Nelemental each.
  vec fp, fz;
  pressure_features(pg, p, fp);
  std::array<vec, NFORMS> f;
  for (vec& v : f) v.assign(k, 0.0);
  for (std::size_t c = 0; c < k; ++c) {
    const std::span<const double> z = std::span<const double>(pg.z).subspan(c * np, np);
    pressure_features(pg, z, fz);
    for (std::size_t l = 0; l + 1 < NFORMS; ++l) f[l][c] = form_product(GAUGE_FORMS[l], fz, fp, ne);
    double mzp = 0.0;
    for (std::size_t j = 0; j < np; ++j) mzp += pg.mz[c * np + j] * p[j];
    f[NFORMS - 1][c] = mzp;
  }
  vec a(k, 0.0);
  for (std::size_t l = 0; l < NFORMS; ++l)
    for (std::size_t i = 0; i < pg.lambda[l].size(); ++i) {
      const std::span<const double> y = std::span<const double>(pg.P[l]).subspan(i * k, k);
      double t = 0.0;
      for (std::size_t c = 0; c < k; ++c) {
        double fa = 0.0;
        for (std::size_t b = 0; b < k; ++b) fa += pg.F[l][b * k + c] * a[b];
        t += y[c] * (f[l][c] - fa);
      }
      t /= pg.lambda[l][i];
      for (std::size_t c = 0; c < k; ++c) a[c] += t * y[c];
    }
  for (std::size_t c = 0; c < k; ++c)
    for (std::size_t j = 0; j < np; ++j) p[j] -= a[c] * pg.z[c * np + j];
}

}  // namespace trelk::stokes

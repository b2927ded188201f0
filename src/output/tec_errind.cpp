// Spectral error indicators: how much of each element's field sits in the modes of the
// highest degree of a hierarchical modal basis (vertex, edge-bubble and interior modes).
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/linalg.hpp"
#include "numerics/quadrature.hpp"
#include "output/tec_fields.hpp"

namespace trelk {

namespace {


// Bubble function of degree k + 2, zero at both ends of [-1, 1].
double bubble(std::int32_t k, double x) { return 0.25 * (1.0 - x) * (1.0 + x) * P_11(k, x); }

// Mode c (1..N^2) of the basis at the reference point (r, s), and its polynomial degree.
struct mode_value {
  double value = 0.0;
  std::int32_t degree = 0;
};
mode_value modal_basis(std::int32_t c, std::int32_t N, double r, double s) {
  const std::int32_t nb = N - 2;  // bubbles per direction
  if (c <= 4) {
    const double fr = (c == 1 || c == 3) ? 1.0 - r : 1.0 + r;
    const double fs = (c <= 2) ? 1.0 - s : 1.0 + s;
    return {0.25 * fr * fs, 1};
  }
  std::int32_t q = c - 5;
  if (q < 4 * nb) {
    const std::int32_t edge = q / nb, k = q % nb;
    switch (edge) {
      case 0: return {bubble(k, r) * 0.5 * (1.0 - s), k + 2};
      case 1: return {bubble(k, r) * 0.5 * (1.0 + s), k + 2};
      case 2: return {0.5 * (1.0 - r) * bubble(k, s), k + 2};
      default: return {0.5 * (1.0 + r) * bubble(k, s), k + 2};
    }
  }
  q -= 4 * nb;
  const std::int32_t p = q / nb, m = q % nb;
  return {bubble(p, r) * bubble(m, s), std::max(p, m) + 2};
}

// y (npe x Nelem) = E x (npe x Nelem): one product for all elements, whose values lie
// column after column in the elemental layout.
void apply_all_elements(const std::vector<double>& E, std::int32_t n2, const std::vector<double>& x,
                        std::vector<double>& y) {
  y.assign(x.size(), 0.0);
  const int m = n2, ne = mesh_data.Nelem;
  const double one = 1.0, zero = 0.0;
  if (ne > 0) dgemm_("N", "N", &m, &ne, &m, &one, E.data(), &m, x.data(), &m, &zero, y.data(), &m, 1, 1);
}

}  // namespace

void tec_error_indicators(std::int32_t method, tec_field_data& d) {
  const mesh_data_t& md = mesh_data;
  if (method < 1 || method > 3 || md.Ndimension != 2) return;
  const std::int32_t N = md.Nqdpts, n2 = N * N;
  const tensor_node_map& M = numbering.elem_num_map;
  const std::vector<double>& x = gll_basis.gll_pts;
  const auto nn = uz(n2) * uz(n2);

  say_part("       Building matrix for transformation from modal basis to nodal basis...");
  std::vector<double> B(nn, 0.0);  // B(node, mode), column-major
  std::vector<std::int32_t> degree(uz(n2), 0);
  for (std::int32_t i = 1; i <= N; ++i)
    for (std::int32_t j = 1; j <= N; ++j) {
      const std::int32_t node = M(i, j);
      for (std::int32_t c = 1; c <= n2; ++c) {
        const mode_value mv = modal_basis(c, N, x[uz(i - 1)], x[uz(j - 1)]);
        B[uz(node - 1) + uz(n2) * uz(c - 1)] = mv.value;
        degree[uz(c - 1)] = mv.degree;
      }
    }
  say("done!");
  say_part("       Building matrix for transformation from nodal basis to modal basis...");
  std::vector<double> to_modal(B);
  LAPACK_MATRIX_INVERT(n2, to_modal, "       Error! Failure in \"mtx_nodal_to_modal\" matrix inversion...");
  say("done!");

  // The top modes: the edge and interior modes of degree N - 1. With N = 2 there are none
  // (the four vertex modes are all the element holds), so a field there is fully resolved.
  std::vector<bool> top(uz(n2), false);
  for (std::int32_t c = 5; c <= n2; ++c) top[uz(c - 1)] = degree[uz(c - 1)] == N - 1;

  std::vector<double*> targets;
  std::vector<const std::vector<double>*> sources;
  const auto add = [&](const std::vector<double>& f, std::vector<double>& err) {
    if (f.size() < uz(md.Nelemental)) return;
    err.assign(uz(md.Nelemental), 0.0);
    sources.push_back(&f);
    targets.push_back(err.data());
  };
  add(d.u, d.err_u);
  add(d.v, d.err_v);
  add(d.w, d.err_w);
  add(d.s, d.err_s);

  if (method == 1 || method == 3) {
    // E = B diag(weights) B^-1: method 1 keeps the top modes, method 3 halves the weight of
    // each degree below them (vertex modes 0).
    std::vector<double> wt(uz(n2), 0.0);
    if (method == 1) {
      say_part("       Building matrix to filter out (Nqdpts-1) and lower modes...");
      for (std::int32_t c = 1; c <= n2; ++c) wt[uz(c - 1)] = top[uz(c - 1)] ? 1.0 : 0.0;
      say("done!");
      say("done!");
    } else {
      say_part("       Building matrix for damping lower-resolution modes...");
      for (std::int32_t c = 5; c <= n2; ++c) wt[uz(c - 1)] = std::ldexp(1.0, degree[uz(c - 1)] - (N - 1));
      say("done!");
    }
    std::vector<double> BD(B);
    for (std::int32_t c = 0; c < n2; ++c)
      for (std::int32_t r = 0; r < n2; ++r) BD[uz(r) + uz(n2) * uz(c)] *= wt[uz(c)];
    std::vector<double> E(nn, 0.0);
    const int m = n2;
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &m, &m, &m, &one, BD.data(), &m, to_modal.data(), &m, &zero, E.data(), &m, 1, 1);
    std::vector<double> y;
    for (std::size_t f = 0; f < sources.size(); ++f) {
      apply_all_elements(E, n2, *sources[f], y);
      std::copy(y.begin(), y.end(), targets[f]);
    }
    return;
  }

  // Method 2: the share of the absolute modal coefficients held by the top modes, one value
  // per element. A field that is zero in an element has nothing unresolved there.
  say_part("       Building matrix for reduction of modal basis from full resolution to Nqdpts-1 size...");
  say("done!");
  std::vector<double> coef;
  for (std::size_t f = 0; f < sources.size(); ++f) {
    apply_all_elements(to_modal, n2, *sources[f], coef);
    for (std::int32_t e = 0; e < md.Nelem; ++e) {
      const std::size_t off = uz(e) * uz(n2);
      double all = 0.0, high = 0.0;
      for (std::int32_t c = 0; c < n2; ++c) {
        const double a = std::fabs(coef[off + uz(c)]);
        all += a;
        if (top[uz(c)]) high += a;
      }
      const double share = all > 0.0 ? high / all : 0.0;
      std::fill(targets[f] + off, targets[f] + off + uz(n2), share);
    }
  }
}

}  // namespace trelk

#include "operators/overint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/linalg.hpp"
#include "numerics/quadrature.hpp"
#include "operators/elliptic_ops.hpp"
#include "sparse/tiff.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {


// Value at x of the Lagrange polynomial of point k (0-based) of the points p.
double lagrange(const std::vector<double>& p, std::size_t k, double x) {
  double v = 1.0;
  for (std::size_t m = 0; m < p.size(); ++m)
    if (m != k) v *= (x - p[m]) / (p[k] - p[m]);
  return v;
}

// The interpolation from the tensor grid of points a (node map amap) to that of points b:
// row bmap(i, j), column amap(k, l) holds h_k(b_i) h_l(b_j), h the Lagrange polynomials of a.
std::vector<double> interpolation(const std::vector<double>& a, const tensor_node_map& amap,
                                  const std::vector<double>& b, const tensor_node_map& bmap) {
  const auto na = static_cast<std::int32_t>(a.size()), nb = static_cast<std::int32_t>(b.size());
  const std::int64_t rows = static_cast<std::int64_t>(nb) * nb;
  std::vector<double> M(uz(rows * na * na), 0.0);
  for (std::int32_t j = 1; j <= nb; ++j)
    for (std::int32_t i = 1; i <= nb; ++i)
      for (std::int32_t l = 1; l <= na; ++l)
        for (std::int32_t k = 1; k <= na; ++k)
          M[uz((bmap(i, j) - 1) + rows * (amap(k, l) - 1))] =
              lagrange(a, uz(k - 1), b[uz(i - 1)]) * lagrange(a, uz(l - 1), b[uz(j - 1)]);
  return M;
}

// The hierarchical modal basis of P points per direction: linear end functions, then the
// bubbles ((1 - x)/2)((1 + x)/2) P_k^(1,1)(x), k = 0..P-3. Mode numbers (1-based) are
// corners 1..4, the edges t = -1, t = +1, s = -1, s = +1 (P - 2 modes each, k ascending),
// then the interior, b fastest.
double lminus(double x) { return 0.5 * (1.0 - x); }
double lplus(double x) { return 0.5 * (1.0 + x); }
double bubble(std::int32_t k, double x) { return lminus(x) * lplus(x) * P_11(k, x); }

// The two factors of mode m (1-based) as 1-D functions of s and of t: 0 for (1 - x)/2, 1 for
// (1 + x)/2, 2 + k for bubble k.
std::array<std::int32_t, 2> mode_factors(std::int32_t P, std::int32_t m) {
  switch (m) {
    case 1: return {0, 0};
    case 2: return {1, 0};
    case 3: return {0, 1};
    case 4: return {1, 1};
    default: break;
  }
  const std::int32_t ne = P - 2;
  std::int32_t i = m - 5;
  if (i < ne) return {2 + i, 0};
  i -= ne;
  if (i < ne) return {2 + i, 1};
  i -= ne;
  if (i < ne) return {0, 2 + i};
  i -= ne;
  if (i < ne) return {1, 2 + i};
  i -= ne;
  return {2 + i / ne, 2 + i % ne};
}

// B(i, f) = 1-D function f at x_i: P x P, column-major.
std::vector<double> modal_to_nodal_1d(std::int32_t P, const std::vector<double>& x) {
  std::vector<double> B(uz(static_cast<std::int64_t>(P) * P), 0.0);
  for (std::int32_t i = 0; i < P; ++i) {
    const double xi = x[uz(i)];
    B[uz(i)] = lminus(xi);
    if (P >= 2) B[uz(i + P)] = lplus(xi);
    for (std::int32_t k = 0; k + 2 < P; ++k) B[uz(i + static_cast<std::int64_t>(P) * (k + 2))] = bubble(k, xi);
  }
  return B;
}

// The 2-D matrix of two 1-D ones (P x P, column-major): M(map(i, j), m) = A(i, a) A(j, b) with
// (a, b) the factors of mode m, or, transposed, M(m, map(i, j)) = A(a, i) A(b, j). The basis is
// a tensor product, so the inverse of the 2-D matrix is that of the inverse of the 1-D one:
// both are built in P^4 steps, where the 2-D inversion would take P^6.
std::vector<double> tensor_matrix(std::int32_t P, const tensor_node_map& map, const std::vector<double>& A,
                                  bool transposed) {
  const std::int64_t n = static_cast<std::int64_t>(P) * P;
  std::vector<double> M(uz(n * n), 0.0);
  for (std::int32_t m = 1; m <= n; ++m) {
    const auto [a, b] = mode_factors(P, m);
    for (std::int32_t j = 1; j <= P; ++j)
      for (std::int32_t i = 1; i <= P; ++i) {
        const std::int64_t node = map(i, j) - 1;
        const double v = transposed ? A[uz(a + static_cast<std::int64_t>(P) * (i - 1))] *
                                          A[uz(b + static_cast<std::int64_t>(P) * (j - 1))]
                                    : A[uz((i - 1) + static_cast<std::int64_t>(P) * a)] *
                                          A[uz((j - 1) + static_cast<std::int64_t>(P) * b)];
        M[transposed ? uz((m - 1) + n * node) : uz(node + n * (m - 1))] = v;
      }
  }
  return M;
}

// V(map(i, j), m) = mode m at (x_i, x_j), and its inverse: P^2 x P^2, column-major.
std::vector<double> modal_to_nodal(std::int32_t P, const tensor_node_map& map, const std::vector<double>& x) {
  return tensor_matrix(P, map, modal_to_nodal_1d(P, x), false);
}
std::vector<double> nodal_to_modal(std::int32_t P, const tensor_node_map& map, const std::vector<double>& x,
                                   std::string_view failure) {
  std::vector<double> B = modal_to_nodal_1d(P, x);
  LAPACK_MATRIX_INVERT(P, B, failure);
  return tensor_matrix(P, map, B, true);
}

void progress(const char* text) {
  if (process_info.rank == 0) say_part(text);
}
void done() {
  if (process_info.rank == 0) say("done!");
}

}  // namespace

void MAKE_OVER_INTEGRATION_MATRICES() {
  elliptic_ops_t& eo = elliptic_ops;
  const mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts, Q = run_settings.Noverint;
  const std::int64_t n2 = static_cast<std::int64_t>(N) * N, q2 = static_cast<std::int64_t>(Q) * Q;
  const tensor_node_map& cmap = numbering.elem_num_map;
  const std::vector<double>& x = gll_basis.gll_pts;

  if (process_info.rank == 0) say("     Building matrices for over-integration of advection/convection terms...");
  run_settings.npe_overint = md.Ndimension == 3 ? Q * Q * Q : Q * Q;
  tensor_node_map fmap;
  MAKE_ELEM_NUM_MAP(fmap, 2, Q);
  std::vector<double> p(uz(Q));
  CALC_GLL_PTS(Q, p);

  progress("       Building matrix for elemental interpolation onto higher-resolution grid...");
  eo.overint_mtx_orig_nodal_to_big_nodal = interpolation(x, cmap, p, fmap);
  done();

  progress("       Building matrix for elemental interpolation back to spectral element nodal basis...");
  eo.overint_mtx_big_nodal_to_orig_nodal = interpolation(p, fmap, x, cmap);
  done();

  progress("       Building matrix for transformation from over-integrated modal basis to nodal basis...");
  eo.overint_mtx_big_modal_to_big_nodal = modal_to_nodal(Q, fmap, p);
  done();

  progress("       Building matrix for transformation from over-integrated nodal basis to modal basis...");
  eo.overint_mtx_big_nodal_to_big_modal =
      nodal_to_modal(Q, fmap, p, "       Error! Failure in \"overint_mtx_big_nodal_to_big_modal\" matrix inversion...");
  done();

  progress("       Building matrix for transformation from original modal basis to nodal basis...");
  eo.overint_mtx_orig_modal_to_orig_nodal = modal_to_nodal(N, cmap, x);
  done();
  eo.overint_mtx_orig_nodal_to_orig_modal =
      nodal_to_modal(N, cmap, x, "       Error! Failure in \"overint_mtx_orig_nodal_to_orig_modal\" matrix inversion...");

  // A fine mode survives when the coarse basis has the same mode: bubble indices below N - 2.
  progress("       Building matrix for reduction of modal basis from high-resolution to original size...");
  std::vector<double>& R = eo.overint_mtx_big_modal_to_orig_modal;
  R.assign(uz(n2 * q2), 0.0);
  for (std::int64_t c = 0; c < 4; ++c) R[uz(c + n2 * c)] = 1.0;
  if (Q >= 3) {
    std::int64_t c = 4, m = 4;
    for (std::int32_t edge = 0; edge < 4; ++edge)
      for (std::int32_t k = 0; k <= Q - 3; ++k, ++m)
        if (k + 2 < N) R[uz(c++ + n2 * m)] = 1.0;
    for (std::int32_t a = 0; a <= Q - 3; ++a)
      for (std::int32_t b = 0; b <= Q - 3; ++b, ++m)
        if (a + 2 < N && b + 2 < N) R[uz(c++ + n2 * m)] = 1.0;
  }
  done();

  // D = (V_N R) V_Q^-1.
  std::vector<double> VR(uz(n2 * q2), 0.0);
  const int in2 = static_cast<int>(n2), iq2 = static_cast<int>(q2);
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &in2, &iq2, &in2, &one, eo.overint_mtx_orig_modal_to_orig_nodal.data(), &in2, R.data(), &in2,
         &zero, VR.data(), &in2, 1, 1);
  std::vector<double>& D = eo.overint_mtx_big_nodal_to_modal_dealiased_orig_nodal;
  D.assign(uz(n2 * q2), 0.0);
  dgemm_("N", "N", &in2, &iq2, &iq2, &one, VR.data(), &in2, eo.overint_mtx_big_nodal_to_big_modal.data(), &iq2,
         &zero, D.data(), &in2, 1, 1);

  if (run_settings.isVismat && process_info.rank == 0) {
    const auto Qi = static_cast<std::int32_t>(q2), Ni = static_cast<std::int32_t>(n2);
    MATRIX_VISUALISATION_FULL_R("vizmat_overint_mtx_orig_nodal_to_big_nodal", eo.overint_mtx_orig_nodal_to_big_nodal,
                                Qi, Ni);
    MATRIX_VISUALISATION_FULL_R("overint_mtx_big_nodal_to_orig_nodal", eo.overint_mtx_big_nodal_to_orig_nodal, Ni, Qi);
    MATRIX_VISUALISATION_FULL_R("overint_mtx_big_nodal_to_big_modal", eo.overint_mtx_big_nodal_to_big_modal, Qi, Qi);
    MATRIX_VISUALISATION_FULL_R("overint_mtx_big_modal_to_big_nodal", eo.overint_mtx_big_modal_to_big_nodal, Qi, Qi);
    MATRIX_VISUALISATION_FULL_R("overint_mtx_orig_nodal_to_orig_modal", eo.overint_mtx_orig_nodal_to_orig_modal, Ni,
                                Ni);
    MATRIX_VISUALISATION_FULL_R("overint_mtx_orig_modal_to_orig_nodal", eo.overint_mtx_orig_modal_to_orig_nodal, Ni,
                                Ni);
    MATRIX_VISUALISATION_FULL_R("overint_mtx_big_modal_to_orig_modal", R, Ni, Qi);
    MATRIX_VISUALISATION_FULL_R("overint_mtx_big_nodal_to_modal_dealiased_orig_nodal", D, Ni, Qi);
  }
}

}  // namespace trelk

// A small two-dimensional spectral-element Helmholtz problem on a structured mesh of
// rectangles, condensed and assembled as the element-operator build does it: local nodes
// boundary first, global boundary nodes free first and Dirichlet last, interiors element by
// element, elements grouped by identical operator. Also the full assembled matrix, for
// dense reference solutions.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <tuple>
#include <vector>

#include "base/blas_lapack.hpp"
#include "numerics/quadrature.hpp"
#include "sparse/mat_ops.hpp"
#include "sparse/static_condensation.hpp"

namespace trelk::test {

// Gauss-Lobatto-Legendre points, weights and derivative matrix d(i + j n) = l_j'(x_i).
struct gll_1d {
  int n = 0;
  std::vector<double> x, w, d;
};

inline gll_1d gll_nodes(int n) {
  const gll_basis_t b = CALC_GLL_BASIS(n);
  return gll_1d{n, b.gll_pts, b.gll_wts, b.gll_deriv};
}

struct sem_options {
  int nx = 2, ny = 2, N = 4;
  double lambda = 0.0;        // Helmholtz coefficient: -lap u + lambda u
  bool dirichlet = true;      // Dirichlet values on the whole outer boundary
  bool group_per_element = false;  // every element its own operator, not shared
  std::vector<double> hx, hy;      // element widths per column and heights per row (default 1)
};

struct sem_problem {
  sem_options opt;
  int npe = 0, nbe = 0, ninner = 0, nelem = 0;
  std::int32_t nbg = 0, nfree = 0, ndir = 0;
  std::int64_t nglobal = 0;
  std::vector<int> local_a, local_b;     // local node -> (a, b) in the element
  std::vector<std::int32_t> bmap;        // one-based global boundary number per element boundary node
  std::vector<std::int64_t> gnum;        // zero-based global number per element node
  std::vector<std::int32_t> op_of_elem;  // zero-based distinct operator of each element
  std::int32_t Ne_unique = 0, Ne_unique_max = 0;
  std::vector<std::int32_t> e_unique_ptr, e_unique_list;
  std::vector<double> elem_op;           // npe x npe per distinct operator, local order
  std::vector<double> inner_fact, inner_coupling, elem_op_aux, schur;  // schur: nbe x nbe per operator
};

inline sem_problem make_sem_problem(const sem_options& o) {
  sem_problem s;
  s.opt = o;
  if (s.opt.hx.empty()) s.opt.hx.assign(o.nx, 1.0);
  if (s.opt.hy.empty()) s.opt.hy.assign(o.ny, 1.0);
  const int N = o.N, p = N - 1;
  s.npe = N * N;
  s.nelem = o.nx * o.ny;
  for (int pass = 0; pass < 2; ++pass)
    for (int b = 0; b < N; ++b)
      for (int a = 0; a < N; ++a) {
        const bool on_edge = a == 0 || a == p || b == 0 || b == p;
        if (on_edge == (pass == 0)) {
          s.local_a.push_back(a);
          s.local_b.push_back(b);
        }
      }
  s.nbe = 4 * p;
  s.ninner = (N - 2) * (N - 2);

  // Global numbering of the grid: element-boundary nodes free first, then Dirichlet.
  const int gx = o.nx * p + 1, gy = o.ny * p + 1;
  std::vector<std::int64_t> grid(static_cast<std::size_t>(gx) * gy, -1);
  auto is_bnd = [&](int I, int J) { return I % p == 0 || J % p == 0; };
  auto is_dir = [&](int I, int J) { return o.dirichlet && (I == 0 || J == 0 || I == gx - 1 || J == gy - 1); };
  for (int pass = 0; pass < 2; ++pass)
    for (int J = 0; J < gy; ++J)
      for (int I = 0; I < gx; ++I)
        if (is_bnd(I, J) && is_dir(I, J) == (pass == 1)) grid[I + J * gx] = pass == 0 ? s.nfree++ : s.nfree + s.ndir++;
  s.nbg = s.nfree + s.ndir;
  s.nglobal = s.nbg + static_cast<std::int64_t>(s.nelem) * s.ninner;

  // Distinct operators: elements of equal size share one unless every element is its own.
  std::map<std::pair<double, double>, int> by_size;
  for (int ey = 0; ey < o.ny; ++ey)
    for (int ex = 0; ex < o.nx; ++ex) {
      const int e = ex + ey * o.nx;
      for (int l = 0; l < s.npe; ++l) {
        const int I = ex * p + s.local_a[l], J = ey * p + s.local_b[l];
        const std::int64_t g =
            l < s.nbe ? grid[I + J * gx] : s.nbg + static_cast<std::int64_t>(e) * s.ninner + (l - s.nbe);
        s.gnum.push_back(g);
        if (l < s.nbe) s.bmap.push_back(static_cast<std::int32_t>(g) + 1);
      }
      const auto key = std::make_pair(s.opt.hx[ex], s.opt.hy[ey]);
      int q;
      if (o.group_per_element) {
        q = e;
      } else {
        auto it = by_size.find(key);
        q = it == by_size.end() ? static_cast<int>(by_size.size()) : it->second;
        by_size.emplace(key, q);
      }
      s.op_of_elem.push_back(q);
    }
  s.Ne_unique = *std::max_element(s.op_of_elem.begin(), s.op_of_elem.end()) + 1;
  s.e_unique_ptr.assign(s.Ne_unique + 1, 0);
  for (int q : s.op_of_elem) ++s.e_unique_ptr[q + 1];
  for (int q = 0; q < s.Ne_unique; ++q) s.Ne_unique_max = std::max(s.Ne_unique_max, s.e_unique_ptr[q + 1]);
  s.e_unique_ptr[0] = 1;
  for (int q = 1; q <= s.Ne_unique; ++q) s.e_unique_ptr[q] += s.e_unique_ptr[q - 1];
  std::vector<std::int32_t> fill(s.e_unique_ptr.begin(), s.e_unique_ptr.end() - 1);
  s.e_unique_list.assign(s.nelem, 0);
  for (int e = 0; e < s.nelem; ++e) s.e_unique_list[fill[s.op_of_elem[e]]++ - 1] = e + 1;

  // Element operators: stiffness plus lambda times the lumped GLL mass.
  const gll_1d g = gll_nodes(N);
  std::vector<double> kk(static_cast<std::size_t>(N) * N, 0.0);  // sum_q w_q D_qa D_qc
  for (int a = 0; a < N; ++a)
    for (int c = 0; c < N; ++c)
      for (int q = 0; q < N; ++q) kk[a + c * N] += g.w[q] * g.d[q + a * N] * g.d[q + c * N];
  const int npe = s.npe, nbe = s.nbe, ni = s.ninner;
  s.elem_op.assign(static_cast<std::size_t>(npe) * npe * s.Ne_unique, 0.0);
  s.inner_fact.assign(static_cast<std::size_t>(ni) * ni * s.Ne_unique, 0.0);
  s.inner_coupling.assign(static_cast<std::size_t>(nbe) * ni * s.Ne_unique, 0.0);
  s.elem_op_aux.assign(static_cast<std::size_t>(ni) * nbe * s.Ne_unique, 0.0);
  s.schur.assign(static_cast<std::size_t>(nbe) * nbe * s.Ne_unique, 0.0);
  std::vector<bool> done(s.Ne_unique, false);
  for (int e = 0; e < s.nelem; ++e) {
    const int q = s.op_of_elem[e];
    if (done[q]) continue;
    done[q] = true;
    const double hx = s.opt.hx[e % o.nx], hy = s.opt.hy[e / o.nx];
    double* A = s.elem_op.data() + static_cast<std::size_t>(q) * npe * npe;
    for (int l = 0; l < npe; ++l)
      for (int m = 0; m < npe; ++m) {
        const int a = s.local_a[l], b = s.local_b[l], c = s.local_a[m], d = s.local_b[m];
        double v = 0.0;
        if (b == d) v += hy / hx * g.w[b] * kk[a + c * N];
        if (a == c) v += hx / hy * g.w[a] * kk[b + d * N];
        if (a == c && b == d) v += o.lambda * hx * hy / 4.0 * g.w[a] * g.w[b];
        A[l + m * npe] = v;
      }
    double* U = s.inner_fact.data() + static_cast<std::size_t>(q) * ni * ni;
    double* C = s.inner_coupling.data() + static_cast<std::size_t>(q) * nbe * ni;
    double* X = s.elem_op_aux.data() + static_cast<std::size_t>(q) * ni * nbe;
    double* S = s.schur.data() + static_cast<std::size_t>(q) * nbe * nbe;
    for (int i = 0; i < ni; ++i) {
      for (int j = 0; j < ni; ++j) U[i + j * ni] = A[(nbe + i) + (nbe + j) * npe];
      for (int j = 0; j < nbe; ++j) X[i + j * ni] = A[(nbe + i) + j * npe];
    }
    for (int i = 0; i < nbe; ++i)
      for (int j = 0; j < nbe; ++j) S[i + j * nbe] = A[i + j * npe];
    if (ni > 0) {
      int info = 0, nbe_i = nbe;
      dpotrf_("U", &ni, U, &ni, &info, 1);
      std::vector<double> Y(X, X + static_cast<std::size_t>(ni) * nbe);  // A_ii^-1 A_ib
      dpotrs_("U", &ni, &nbe_i, U, &ni, Y.data(), &ni, &info, 1);
      for (int i = 0; i < nbe; ++i)
        for (int j = 0; j < ni; ++j) C[i + j * nbe] = Y[j + i * ni];  // A_bi A_ii^-1 = (A_ii^-1 A_ib)^T
      for (int i = 0; i < nbe; ++i)
        for (int j = 0; j < nbe; ++j)
          for (int k = 0; k < ni; ++k) S[i + j * nbe] -= A[i + (nbe + k) * npe] * Y[k + j * ni];
      INNER_INVERSE_FROM_FACTOR(ni, std::span<double>(U, static_cast<std::size_t>(ni) * ni));
    }
  }
  return s;
}

// A matrix of n rows from (row, column, value) triplets, zero-based, summed where repeated,
// each row's columns ascending.
inline csr_matrix csr_from_triplets(std::int32_t n, std::vector<std::tuple<std::int32_t, std::int32_t, double>> t) {
  std::stable_sort(t.begin(), t.end(), [](const auto& x, const auto& y) {
    return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
  });
  csr_matrix a;
  INIT_CSR(a, n, static_cast<std::int64_t>(t.size()));
  std::vector<std::int32_t> cols;
  std::vector<double> vals;
  std::size_t k = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    cols.clear();
    vals.clear();
    for (; k < t.size() && std::get<0>(t[k]) == i; ++k) {
      if (!cols.empty() && cols.back() == std::get<1>(t[k]) + 1)
        vals.back() += std::get<2>(t[k]);
      else {
        cols.push_back(std::get<1>(t[k]) + 1);
        vals.push_back(std::get<2>(t[k]));
      }
    }
    SET_ROW_CSR(a, i + 1, cols, vals);
  }
  TRIM_CSR(a);
  return a;
}

// How the boundary system is stored, after the treatments of a singular operator.
// first_strategy is the assembly's storage under the first poisson strategy: full rows, each
// ending with 1 in the border column, and the constraint row 0 ... 0 1 1.
enum class border { none, fix_last, fix_sum, shift_diagonal, first_strategy };

// The condensed boundary system of the free nodes (upper triangle, or full storage), and
// the coupling of the free nodes to the Dirichlet nodes.
inline void assemble_boundary_system(const sem_problem& s, bool full, border treat, csr_matrix& Ahh,
                                     csr_matrix& Ahd, double shift = 1e-10) {
  std::vector<std::tuple<std::int32_t, std::int32_t, double>> thh, thd;
  const int nbe = s.nbe;
  for (int e = 0; e < s.nelem; ++e) {
    const double* S = s.schur.data() + static_cast<std::size_t>(s.op_of_elem[e]) * nbe * nbe;
    for (int j = 0; j < nbe; ++j)
      for (int k = 0; k < nbe; ++k) {
        const std::int32_t r = s.bmap[e * nbe + j] - 1, c = s.bmap[e * nbe + k] - 1;
        if (r >= s.nfree) continue;
        if (c < s.nfree) {
          if (full || c >= r) thh.emplace_back(r, c, S[j + k * nbe]);
        } else {
          thd.emplace_back(r, c - s.nfree, S[j + k * nbe]);
        }
      }
  }
  std::int32_t n = s.nfree;
  const std::int32_t last = s.nfree - 1;
  switch (treat) {
    case border::none:
      break;
    case border::fix_last:  // one more row and column: the last unknown is zero
      thh.emplace_back(last, n, 1.0);
      thh.emplace_back(n, last, 1.0);
      ++n;
      break;
    case border::fix_sum:  // one more row and column: the unknowns sum to zero
      for (std::int32_t i = 0; i < s.nfree; ++i) {
        thh.emplace_back(i, n, 1.0);
        if (full) thh.emplace_back(n, i, 1.0);
      }
      thh.emplace_back(n, n, 0.0);
      ++n;
      break;
    case border::shift_diagonal:
      for (std::int32_t i = 0; i < s.nfree; ++i) thh.emplace_back(i, i, shift);
      break;
    case border::first_strategy:
      for (std::int32_t i = 0; i < s.nfree; ++i) {
        thh.emplace_back(i, n, 1.0);
        thh.emplace_back(n, i, i == last ? 1.0 : 0.0);
      }
      thh.emplace_back(n, n, 1.0);
      ++n;
      break;
  }
  Ahh = csr_from_triplets(n, std::move(thh));
  Ahd = csr_from_triplets(s.nfree, std::move(thd));
}

// The full assembled matrix, dense and column-major, over all nglobal nodes.
inline std::vector<double> assembled_dense(const sem_problem& s) {
  const std::int64_t n = s.nglobal;
  std::vector<double> K(static_cast<std::size_t>(n * n), 0.0);
  for (int e = 0; e < s.nelem; ++e) {
    const double* A = s.elem_op.data() + static_cast<std::size_t>(s.op_of_elem[e]) * s.npe * s.npe;
    for (int l = 0; l < s.npe; ++l)
      for (int m = 0; m < s.npe; ++m) K[s.gnum[e * s.npe + l] + s.gnum[e * s.npe + m] * n] += A[l + m * s.npe];
  }
  return K;
}

// Dense reference: solves for every node but the Dirichlet ones (taken from x), or, with
// no Dirichlet node and a singular operator, the system bordered by a zero-sum condition.
inline std::vector<double> dense_reference(const sem_problem& s, const std::vector<double>& f,
                                           const std::vector<double>& x_known, bool bordered = false) {
  const std::int64_t n = s.nglobal;
  const std::vector<double> K = assembled_dense(s);
  std::vector<std::int64_t> unk;
  for (std::int64_t i = 0; i < n; ++i)
    if (i < s.nfree || i >= s.nbg) unk.push_back(i);
  const int m = static_cast<int>(unk.size()) + (bordered ? 1 : 0);
  std::vector<double> A(static_cast<std::size_t>(m) * m, 0.0), b(m, 0.0);
  for (int r = 0; r < static_cast<int>(unk.size()); ++r) {
    b[r] = f[unk[r]];
    for (std::int64_t d = s.nfree; d < s.nbg; ++d) b[r] -= K[unk[r] + d * n] * x_known[d];
    for (int c = 0; c < static_cast<int>(unk.size()); ++c) A[r + c * m] = K[unk[r] + unk[c] * n];
    if (bordered) A[r + (m - 1) * m] = A[(m - 1) + r * m] = 1.0;
  }
  std::vector<int> ipiv(m);
  int info = 0, one = 1;
  dgesv_(&m, &one, A.data(), &m, ipiv.data(), b.data(), &m, &info);
  std::vector<double> x = x_known;
  for (int r = 0; r < static_cast<int>(unk.size()); ++r) x[unk[r]] = b[r];
  return x;
}

}  // namespace trelk::test

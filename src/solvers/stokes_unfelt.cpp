// The candidates for the pressure modes that no solved velocity feels, on the mesh. A mode q
// with G_F q = 0 in particular gives nothing at the velocity nodes inside each element, whose
// rows hold that element's pressure alone: on every element q lies in the null space of those
// rows (8 modes of a rectangle, and a handful otherwise). Where these spaces together are much
// smaller than the pressure mesh, the modes are sought among the element pressures they span,
// joined by asking the pressure to agree at the nodes the elements share: a sparse problem of
// the size of the element graph. Otherwise the normal matrix of all pressure nodes takes it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "solvers/stokes_internal.hpp"

namespace trelk::stokes {

namespace {

using vec = std::vector<double>;

// The felt rows: the u unknowns the solve determines in ascending number, then the v ones.
struct felt_rows {
  std::array<std::vector<std::int32_t>, 2> row;  // per component and unknown; -1 at a Dirichlet node
  std::int32_t count = 0;
  vec weight;  // the reciprocal assembled mass of each row's node
};

felt_rows rows_of_solved_unknowns() {
  felt_rows fr;
  const std::array<const var_map*, 2> vm = {&var_numbering.u, &var_numbering.v};
  const std::array<std::int32_t, 2> var = {VAR_U, VAR_V};
  const std::array<const vec*, 2> mass = {&elliptic_ops.glob_mass_u, &elliptic_ops.glob_mass_v};
  for (std::size_t c = 0; c < 2; ++c) {
    const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(var[c], 0)];
    fr.row[c].assign(uz(vm[c]->Nglobal), -1);
    for (std::int32_t j = 0; j < vm[c]->Nglobal; ++j)
      if (j < nfree || j >= vm[c]->nbg) {
        fr.row[c][uz(j)] = fr.count++;
        fr.weight.push_back(1.0 / (*mass[c])[uz(j)]);
      }
  }
  return fr;
}

struct triplet {
  std::int32_t r, c;
  double v;
};

// The one-based CSR matrix of nrows rows that the triplets sum to.
csr_matrix csr_of(std::int32_t nrows, std::vector<triplet>& t) {
  std::sort(t.begin(), t.end(), [](const triplet& a, const triplet& b) { return a.r != b.r ? a.r < b.r : a.c < b.c; });
  csr_matrix g;
  g.row.assign(uz(nrows) + 1, 1);
  for (std::size_t q = 0; q < t.size();) {
    std::size_t q2 = q;
    double v = 0.0;
    while (q2 < t.size() && t[q2].r == t[q].r && t[q2].c == t[q].c) v += t[q2++].v;
    g.col.push_back(t[q].c + 1);  // one-based, as the sparse layer stores matrices
    g.val.push_back(v);
    g.row[uz(t[q].r) + 1] = static_cast<std::int32_t>(g.col.size()) + 1;
    q = q2;
  }
  // Rows without an entry start where the row before ends.
  for (std::size_t r = 1; r < g.row.size(); ++r) g.row[r] = std::max(g.row[r], g.row[r - 1]);
  return g;
}

std::size_t offset_of(std::int32_t e) { return uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe); }

// The velocity unknown of local node l of element e, component c (zero-based).
std::int32_t velocity_unknown(std::int32_t e, std::int32_t c, std::int32_t l) {
  return (c == 0 ? var_numbering.u.gmap : var_numbering.v.gmap)[offset_of(e) + uz(l)] - 1;
}

null_space over_pressure_nodes(const gradient_entry_list& entries, const felt_rows& fr) {
  const auto& gp = var_numbering.p.gmap;
  std::vector<triplet> t;
  t.reserve(entries.size());
  for (const gradient_entry& x : entries) {
    const std::int32_t r = fr.row[uz(x.c)][uz(velocity_unknown(x.e, x.c, x.l))];
    if (r >= 0) t.push_back({r, gp[offset_of(x.e) + uz(x.i)] - 1, x.g});
  }
  const csr_matrix g = csr_of(fr.count, t);
  return felt_null_space(g, var_numbering.p.Nglobal, fr.weight, elliptic_ops.glob_mass_p);
}

// Per element, the pressures its interior velocity rows leave free: columns of npe values at
// the element's nodes, orthonormal in the element mass, those of singular value below the
// bound (squared, relative to the largest over the mesh).
struct element_spaces {
  std::vector<std::size_t> first;  // of element e - 1: its first column among all
  std::vector<std::int32_t> count;
  vec V;  // npe values per column, the columns of element 1, then 2, ...
  std::size_t columns = 0;
  // The largest squared singular value of the interior rows: the scale of G_F in these units.
  double top = 0.0;
};

element_spaces interior_null_spaces(const gradient_entry_list& entries, const felt_rows& fr) {
  const std::int32_t nel = mesh_data.Nelem, npe = mesh_data.npe;
  const auto n = uz(npe);
  const auto& m = elliptic_ops.elem_mass;
  const std::int32_t nbg_u = var_numbering.u.nbg, nbg_v = var_numbering.v.nbg;
  struct local {
    vec s, vt;  // singular values, V^T (n x n)
  };
  std::vector<local> loc(uz(nel));
  std::vector<std::int32_t> interior(n);
  double top = 0.0;
  std::size_t at = 0;
  for (std::int32_t e = 1; e <= nel; ++e) {
    // The element's interior velocity nodes (the same nodes in both numberings), in local order.
    std::fill(interior.begin(), interior.end(), -1);
    std::int32_t ni = 0;
    for (std::int32_t l = 0; l < npe; ++l)
      if (velocity_unknown(e, 0, l) >= nbg_u && velocity_unknown(e, 1, l) >= nbg_v) interior[uz(l)] = ni++;
    const auto rows = uz(2 * ni);
    vec A(rows * n, 0.0);  // column-major, rows: u then v at the interior nodes
    const std::size_t off = offset_of(e);
    for (; at < entries.size() && entries[at].e == e; ++at) {
      const gradient_entry& x = entries[at];
      const std::int32_t li = interior[uz(x.l)];
      if (li < 0) continue;
      const std::size_t r = uz(x.c * ni + li);
      const double w = fr.weight[uz(fr.row[uz(x.c)][uz(velocity_unknown(e, x.c, x.l))])];
      A[uz(x.i) * rows + r] += std::sqrt(w) * x.g / std::sqrt(m[off + uz(x.i)]);
    }
    local& L = loc[uz(e - 1)];
    L.vt.assign(n * n, 0.0);
    if (rows == 0) {
      for (std::size_t k = 0; k < n; ++k) L.vt[k * n + k] = 1.0;
      continue;
    }
    // All n right singular vectors: with fewer rows than columns the last ones span the rows'
    // null space outright (divide and conquer, U not formed).
    const int mi = static_cast<int>(rows), ncols = npe, one = 1;
    L.s.assign(std::min(rows, n), 0.0);
    vec work(1), u(1);
    std::vector<int> iwork(8 * n);
    int lwork = -1, info = 0;
    vec Ac = A;
    const char* job = rows >= n ? "O" : "A";
    vec U(rows >= n ? 1 : rows * rows);
    const int ldu = rows >= n ? one : mi;
    dgesdd_(job, &mi, &ncols, Ac.data(), &mi, L.s.data(), U.data(), &ldu, L.vt.data(), &ncols, work.data(), &lwork,
            iwork.data(), &info, 1);
    lwork = static_cast<int>(work[0]);
    work.assign(uz(std::max(lwork, 1)), 0.0);
    dgesdd_(job, &mi, &ncols, Ac.data(), &mi, L.s.data(), U.data(), &ldu, L.vt.data(), &ncols, work.data(), &lwork,
            iwork.data(), &info, 1);
    if (info != 0) {
      say("     Error! The singular values of an element's interior pressure rows did not converge (DGESDD info " +
          std::to_string(info) + ").");
      KILL_TRELK();
    }
    top = std::max(top, L.s[0] * L.s[0]);
  }
  // A mode felt as weakly as the candidates of felt_null_space may spread over elements, so
  // each element keeps its pressures a hundred times above that bound.
  const double bound = 100.0 * UNFELT_SHIFT * top;
  element_spaces es;
  es.top = top;
  es.first.resize(uz(nel));
  es.count.resize(uz(nel));
  for (std::int32_t e = 1; e <= nel; ++e) {
    const local& L = loc[uz(e - 1)];
    const std::size_t off = offset_of(e);
    es.first[uz(e - 1)] = es.columns;
    std::int32_t d = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const bool free = L.s.empty() || k >= L.s.size() || L.s[k] * L.s[k] < bound;
      if (!free) continue;
      for (std::size_t i = 0; i < n; ++i) es.V.push_back(L.vt[i * n + k] / std::sqrt(m[off + i]));  // row k of V^T
      ++d;
    }
    es.count[uz(e - 1)] = d;
    es.columns += uz(d);
  }
  return es;
}

// The candidates among the element spaces: c (one coefficient per column) with the element
// pressures V c agreeing at shared nodes and G_F V c = 0. The rows of G_F V keep their
// weights; the agreement rows, each an element's value less the mean of the elements at the
// node, take the weight that puts their largest diagonal on that of G_F V. The candidates
// come back as continuous pressures, orthonormal in the pressure mass.
null_space over_element_spaces(const gradient_entry_list& entries, const felt_rows& fr, const element_spaces& es) {
  const std::int32_t nel = mesh_data.Nelem, npe = mesh_data.npe;
  const auto n = uz(npe);
  const auto& gp = var_numbering.p.gmap;
  const auto np = uz(var_numbering.p.Nglobal);
  const auto col = [&](std::int32_t e, std::int32_t k) { return static_cast<std::int32_t>(es.first[uz(e - 1)]) + k; };
  const auto V = [&](std::int32_t e, std::size_t i, std::int32_t k) {
    return es.V[(es.first[uz(e - 1)] + uz(k)) * n + i];
  };
  std::vector<triplet> t;
  vec block;
  std::size_t at = 0;
  for (std::int32_t e = 1; e <= nel; ++e) {
    const std::int32_t d = es.count[uz(e - 1)];
    block.assign(2 * n * uz(d), 0.0);  // (c, l) rows, d columns
    for (; at < entries.size() && entries[at].e == e; ++at) {
      const gradient_entry& x = entries[at];
      for (std::int32_t k = 0; k < d; ++k) block[(uz(x.c) * n + uz(x.l)) * uz(d) + uz(k)] += x.g * V(e, uz(x.i), k);
    }
    for (std::int32_t c = 0; c < 2; ++c)
      for (std::int32_t l = 0; l < npe; ++l) {
        const std::int32_t r = fr.row[uz(c)][uz(velocity_unknown(e, c, l))];
        if (r < 0) continue;
        for (std::int32_t k = 0; k < d; ++k) {
          const double v = block[(uz(c) * n + uz(l)) * uz(d) + uz(k)];
          if (v != 0.0) t.push_back({r, col(e, k), v});
        }
      }
  }
  // The elemental nodes of each pressure node.
  std::vector<std::size_t> start(np + 1, 0), node(gp.size());
  for (std::int32_t g : gp) ++start[uz(g)];
  for (std::size_t j = 1; j <= np; ++j) start[j] += start[j - 1];
  {
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t q = 0; q < gp.size(); ++q) node[next[uz(gp[q] - 1)]++] = q;
  }
  std::vector<triplet> a;
  std::int32_t arow = fr.count;
  for (std::size_t j = 0; j < np; ++j) {
    const std::size_t q = start[j + 1] - start[j];
    if (q < 2) continue;
    for (std::size_t s = start[j]; s < start[j + 1]; ++s, ++arow)
      for (std::size_t s2 = start[j]; s2 < start[j + 1]; ++s2) {
        const auto e = static_cast<std::int32_t>(node[s2] / n) + 1;
        const std::size_t i = node[s2] % n;
        const double f = (s == s2 ? 1.0 : 0.0) - 1.0 / static_cast<double>(q);
        for (std::int32_t k = 0; k < es.count[uz(e - 1)]; ++k) a.push_back({arow, col(e, k), f * V(e, i, k)});
      }
  }
  // Their weight: the largest diagonal of the agreement rows on that of G_F V.
  vec dg(es.columns, 0.0), da(es.columns, 0.0);
  for (const triplet& x : t) dg[uz(x.c)] += fr.weight[uz(x.r)] * x.v * x.v;
  for (const triplet& x : a) da[uz(x.c)] += x.v * x.v;
  const double top_g = *std::max_element(dg.begin(), dg.end()),
               top_a = da.empty() ? 0.0 : *std::max_element(da.begin(), da.end());
  vec weight = fr.weight;
  weight.resize(uz(arow), top_a > 0.0 ? top_g / top_a : 1.0);
  t.insert(t.end(), a.begin(), a.end());
  const csr_matrix g = csr_of(arow, t);
  // A candidate counts as felt against the scale of G_F, not of these rows alone: on one
  // element with velocity given all round every felt row lies inside it, G_F V is of rounding
  // size, and against its own scale no candidate would be left.
  const null_space reduced = felt_null_space(g, static_cast<std::int32_t>(es.columns), weight, vec(es.columns, 1.0),
                                             es.top);

  // Back to the pressure nodes: the mean of the elements' values at each node.
  null_space ns;
  ns.np = static_cast<std::int32_t>(np);
  const auto& mass = elliptic_ops.glob_mass_p;
  vec p(np);
  for (std::int32_t c = 0; c < reduced.k; ++c) {
    std::fill(p.begin(), p.end(), 0.0);
    for (std::size_t q = 0; q < gp.size(); ++q) {
      const auto e = static_cast<std::int32_t>(q / n) + 1;
      const std::size_t i = q % n, j = uz(gp[q] - 1);
      double v = 0.0;
      for (std::int32_t k = 0; k < es.count[uz(e - 1)]; ++k)
        v += V(e, i, k) * reduced.z[uz(c) * es.columns + uz(col(e, k))];
      p[j] += v / static_cast<double>(start[j + 1] - start[j]);
    }
    // Orthonormal in the pressure mass, Gram-Schmidt twice.
    double before = 0.0;
    for (std::size_t j = 0; j < np; ++j) before += p[j] * mass[j] * p[j];
    for (int pass = 0; pass < 2; ++pass)
      for (std::int32_t b = 0; b < ns.k; ++b) {
        double h = 0.0;
        for (std::size_t j = 0; j < np; ++j) h += ns.mz[uz(b) * np + j] * p[j];
        for (std::size_t j = 0; j < np; ++j) p[j] -= h * ns.z[uz(b) * np + j];
      }
    double norm = 0.0;
    for (std::size_t j = 0; j < np; ++j) norm += p[j] * mass[j] * p[j];
    if (!(norm > 1e-16 * before)) continue;
    norm = std::sqrt(norm);
    for (std::size_t j = 0; j < np; ++j) ns.z.push_back(p[j] / norm);
    for (std::size_t j = 0; j < np; ++j) ns.mz.push_back(mass[j] * ns.z[uz(ns.k) * np + j]);
    ++ns.k;
  }
  return ns;
}

}  // namespace

null_space unfelt_candidates(const gradient_entry_list& entries) {
  const felt_rows fr = rows_of_solved_unknowns();
  if (mesh_data.Nelem < 1) return null_space{};
  const element_spaces es = interior_null_spaces(entries, fr);
  // The element spaces pay where they are much smaller than the pressure mesh (from five
  // points a side on); on coarser elements they are larger.
  if (es.columns == 0 || 2 * es.columns >= uz(var_numbering.p.Nglobal)) return over_pressure_nodes(entries, fr);
  return over_element_spaces(entries, fr, es);
}

}  // namespace trelk::stokes

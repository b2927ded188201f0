// The pressure modes that no solved velocity feels, as linear algebra on a weak-gradient
// matrix G (its rows at the velocity unknowns the solves determine). With the velocity given on
// the whole boundary G is blind to the constant; on equal-order elements also to the pressure
// at a corner whose two sides both carry velocity data, on the axis of axisymmetric runs, and,
// on meshes of parallelograms, to modes of alternating sign along the element rows; S =
// D A0^-1 G shares that null space. Its modes are those of K = G^T W G at the bottom of the
// pencil (K, M): inverse iteration with K + sigma M, factorised once, separates them from the
// felt modes in a few sweeps, since the smallest felt eigenvalue stays orders of magnitude
// above sigma. Then the check of the candidates against S itself, and the projections.
#include "solvers/stokes_internal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "sparse/solver.hpp"

namespace trelk::stokes {

namespace {

using vec = std::vector<double>;

// The transpose of g (one-based) as zero-based rows: for pressure node i the felt rows j
// with their entries g(j, i).
struct column_lists {
  std::vector<std::int64_t> start;
  std::vector<std::int32_t> row;
  vec val;
};

column_lists columns_of(const csr_matrix& g, std::int32_t np) {
  const std::int32_t nr = csr_rows(g);
  column_lists t;
  t.start.assign(uz(np) + 1, 0);
  for (std::int32_t j = 0; j < nr; ++j)
    for (std::int32_t p = g.row[uz(j)] - 1; p < g.row[uz(j) + 1] - 1; ++p) ++t.start[uz(g.col[uz(p)])];
  for (std::size_t i = 1; i < t.start.size(); ++i) t.start[i] += t.start[i - 1];
  t.row.resize(uz(t.start.back()));
  t.val.resize(t.row.size());
  std::vector<std::int64_t> next(t.start.begin(), t.start.end() - 1);
  for (std::int32_t j = 0; j < nr; ++j)
    for (std::int32_t p = g.row[uz(j)] - 1; p < g.row[uz(j) + 1] - 1; ++p) {
      const std::size_t at = uz(next[uz(g.col[uz(p)] - 1)]++);
      t.row[at] = j;
      t.val[at] = g.val[uz(p)];
    }
  return t;
}

// The upper triangle of K + sigma M, K = g^T W g, rows in ascending column order as the
// Cholesky factorisation takes them; sigma = ratio times the largest K_ii / M_ii or floor,
// whichever is larger, returned in lambda_ref (0 when g has no entry and floor is 0).
csr_matrix shifted_normal_matrix(const csr_matrix& g, const column_lists& t, std::int32_t np, std::span<const double> w,
                                 std::span<const double> mass, double ratio, double floor, double& lambda_ref) {
  std::vector<std::vector<std::int32_t>> cols(uz(np));
  std::vector<vec> vals(uz(np));
  vec acc(uz(np), 0.0);
  std::vector<char> touched(uz(np), 0);
  std::vector<std::int32_t> list;
  lambda_ref = floor;
  for (std::int32_t i = 0; i < np; ++i) {
    list.clear();
    for (std::int64_t q = t.start[uz(i)]; q < t.start[uz(i) + 1]; ++q) {
      const std::int32_t j = t.row[uz(q)];
      const double a = w[uz(j)] * t.val[uz(q)];
      for (std::int32_t p = g.row[uz(j)] - 1; p < g.row[uz(j) + 1] - 1; ++p) {
        const std::int32_t k = g.col[uz(p)] - 1;
        if (k < i) continue;
        if (!touched[uz(k)]) {
          touched[uz(k)] = 1;
          list.push_back(k);
        }
        acc[uz(k)] += a * g.val[uz(p)];
      }
    }
    if (!touched[uz(i)]) list.push_back(i);  // a column g leaves empty: the diagonal holds sigma M alone
    std::sort(list.begin(), list.end());
    lambda_ref = std::max(lambda_ref, acc[uz(i)] / mass[uz(i)]);
    for (std::int32_t k : list) {
      cols[uz(i)].push_back(k);
      vals[uz(i)].push_back(acc[uz(k)]);
      acc[uz(k)] = 0.0;
      touched[uz(k)] = 0;
    }
  }
  const double sigma = ratio * lambda_ref;
  csr_matrix a;
  std::int64_t nnz = 0;
  for (const auto& c : cols) nnz += static_cast<std::int64_t>(c.size());
  a.row.assign(uz(np) + 1, 1);
  a.col.reserve(uz(nnz));
  a.val.reserve(uz(nnz));
  for (std::int32_t i = 0; i < np; ++i) {
    for (std::size_t q = 0; q < cols[uz(i)].size(); ++q) {
      const std::int32_t k = cols[uz(i)][q];
      a.col.push_back(k + 1);  // one-based, as the solver layer stores matrices
      a.val.push_back(vals[uz(i)][q] + (k == i ? sigma * mass[uz(i)] : 0.0));
    }
    a.row[uz(i) + 1] = static_cast<std::int32_t>(a.col.size()) + 1;
  }
  return a;
}

double m_dot(std::span<const double> a, std::span<const double> b, std::span<const double> mass) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * mass[i] * b[i];
  return s;
}

// The m columns of X (np each) made orthonormal in M, Gram-Schmidt twice per column; a column
// that the earlier ones take whole is drawn again.
void m_orthonormalise(vec& X, std::size_t np, std::size_t m, std::span<const double> mass, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (std::size_t c = 0; c < m; ++c) {
    const std::span<double> x(X.data() + c * np, np);
    for (int attempt = 0;; ++attempt) {
      const double before = std::sqrt(m_dot(x, x, mass));
      for (int pass = 0; pass < 2; ++pass)
        for (std::size_t j = 0; j < c; ++j) {
          const std::span<const double> y(X.data() + j * np, np);
          const double h = m_dot(y, x, mass);
          for (std::size_t i = 0; i < np; ++i) x[i] -= h * y[i];
        }
      const double norm = std::sqrt(m_dot(x, x, mass));
      if (norm > 1e-13 * before && norm > 0.0) {
        for (double& v : x) v /= norm;
        break;
      }
      for (double& v : x) v = d(gen);
    }
  }
}

}  // namespace

vec symmetric_eigen(vec& A, std::size_t n, const char* what) {
  const int ni = static_cast<int>(n);
  vec lam(n), work(1);
  int lwork = -1, info = 0;
  dsyev_("V", "U", &ni, A.data(), &ni, lam.data(), work.data(), &lwork, &info, 1, 1);
  lwork = static_cast<int>(work[0]);
  work.assign(uz(std::max(lwork, 1)), 0.0);
  dsyev_("V", "U", &ni, A.data(), &ni, lam.data(), work.data(), &lwork, &info, 1, 1);
  if (info != 0) {
    say("     Error! The eigenvalues of the " + std::string(what) + " did not converge (DSYEV info " +
        std::to_string(info) + ").");
    KILL_TRELK();
  }
  return lam;
}

null_space felt_null_space(const csr_matrix& g, std::int32_t np, std::span<const double> row_weight,
                           std::span<const double> mass_p, double lambda_floor) {
  null_space ns;
  ns.np = np;
  if (np <= 0) return ns;
  const auto n = uz(np);
  const std::int32_t nr = csr_rows(g);
  const column_lists t = columns_of(g, np);
  double lambda_ref = 0.0;
  linsolver shifted;
  shifted.mat = shifted_normal_matrix(g, t, np, row_weight, mass_p, UNFELT_SHIFT, lambda_floor, lambda_ref);
  if (!(lambda_ref > 0.0)) {
    // No velocity feels any pressure: every mode is unfelt.
    ns.k = np;
    ns.z.assign(n * n, 0.0);
    ns.mz.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      ns.z[i * n + i] = 1.0 / std::sqrt(mass_p[i]);
      ns.mz[i * n + i] = std::sqrt(mass_p[i]);
    }
    return ns;
  }
  LINSOLVER_FACTORISE(shifted, false);

  // A fixed seed: the same basis in every run, and the program's own random streams untouched.
  std::mt19937_64 gen(1729);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  vec mx(n), gx(uz(nr)), X, GX, H, theta;
  std::size_t m = 0;
  const double floor = 1e-30 * lambda_ref;  // where rounding leaves the quotient of a null mode
  for (std::size_t grow = std::min<std::size_t>(n, 16);; grow = std::min(n - m, m)) {
    // New random columns after those already found.
    X.resize((m + grow) * n);
    for (std::size_t i = m * n; i < X.size(); ++i) X[i] = d(gen);
    m += grow;
    m_orthonormalise(X, n, m, mass_p, gen);
    std::size_t k = 0;
    double worst_prev = std::numeric_limits<double>::max();
    // Each sweep multiplies a mode of K q = lambda M q by 1 / (lambda + sigma): the unfelt ones
    // by 1 / sigma, the felt ones by far less. It ends when the Rayleigh quotients of the
    // unfelt Ritz vectors reach the rounding level or stop falling.
    for (int sweep = 1; sweep <= 12; ++sweep) {
      for (std::size_t c = 0; c < m; ++c) {
        const std::span<double> x(X.data() + c * n, n);
        for (std::size_t i = 0; i < n; ++i) mx[i] = mass_p[i] * x[i];
        LINSOLVER_SOLVE_D(shifted, mx, x);
      }
      m_orthonormalise(X, n, m, mass_p, gen);
      // Rayleigh-Ritz with K applied as g^T W g: H = (g X)^T W (g X), its eigenvalues the
      // Rayleigh quotients of the Ritz vectors X y, which replace X in ascending order.
      GX.assign(uz(nr) * m, 0.0);
      for (std::size_t c = 0; c < m; ++c) {
        MATMUL_CSR_VECT_R(gx, nr, np, g, std::span<const double>(X.data() + c * n, n));
        std::copy(gx.begin(), gx.end(), GX.begin() + static_cast<std::ptrdiff_t>(c * uz(nr)));
      }
      H.assign(m * m, 0.0);
      for (std::size_t a = 0; a < m; ++a)
        for (std::size_t b = a; b < m; ++b) {
          double s = 0.0;
          for (std::size_t j = 0; j < uz(nr); ++j) s += GX[a * uz(nr) + j] * row_weight[j] * GX[b * uz(nr) + j];
          H[b * m + a] = s;
          H[a * m + b] = s;
        }
      theta = symmetric_eigen(H, m, "pressure null-space block");
      vec R(n * m, 0.0);
      for (std::size_t c = 0; c < m; ++c)
        for (std::size_t a = 0; a < m; ++a) {
          const double y = H[c * m + a];
          for (std::size_t i = 0; i < n; ++i) R[c * n + i] += y * X[a * n + i];
        }
      X = std::move(R);
      // The quotients still falling are those of the modes far below sigma.
      std::size_t low = 0;
      while (low < m && theta[low] < 1e-3 * UNFELT_SHIFT * lambda_ref) ++low;
      k = 0;
      while (k < m && theta[k] < UNFELT_SHIFT * lambda_ref) ++k;
      const double worst = low > 0 ? std::max(theta[low - 1], 0.0) : 0.0;
      if (sweep >= 2 && (worst <= floor || worst > 0.1 * worst_prev)) break;
      worst_prev = worst;
    }
    // A block that is unfelt throughout may hold only part of the null space.
    if (k == m && m < n) continue;
    ns.k = static_cast<std::int32_t>(k);
    ns.z.assign(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(n * k));
    ns.mz.resize(n * k);
    for (std::size_t c = 0; c < k; ++c)
      for (std::size_t i = 0; i < n; ++i) ns.mz[c * n + i] = mass_p[i] * ns.z[c * n + i];
    return ns;
  }
}

void keep_unfelt(null_space& ns, std::span<const double> mass_p,
                 const std::function<void(std::span<const double>, std::span<double>)>& apply_s) {
  const auto n = uz(ns.np), k = uz(ns.k);
  if (k == 0) return;
  // The scale of S: its largest quotient, by power iteration from a fixed start.
  std::mt19937_64 gen(4711);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  vec q(n), sq(n);
  for (double& x : q) x = d(gen);
  double top = 0.0;
  for (int it = 0; it < 8; ++it) {
    const double qq = m_dot(q, q, mass_p);
    apply_s(q, sq);
    double qsq = 0.0;
    for (std::size_t i = 0; i < n; ++i) qsq += q[i] * sq[i];
    top = qsq / qq;
    double norm = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      q[i] = sq[i] / mass_p[i];
      norm = std::max(norm, std::fabs(q[i]));
    }
    if (!(norm > 0.0)) break;
    for (double& x : q) x /= norm;
  }
  vec SZ(n * k), H(k * k);
  for (std::size_t c = 0; c < k; ++c)
    apply_s(std::span<const double>(ns.z).subspan(c * n, n), std::span<double>(SZ).subspan(c * n, n));
  for (std::size_t a = 0; a < k; ++a)
    for (std::size_t b = a; b < k; ++b) {
      double s = 0.0, t = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        s += ns.z[a * n + i] * SZ[b * n + i];
        t += ns.z[b * n + i] * SZ[a * n + i];
      }
      H[b * k + a] = H[a * k + b] = 0.5 * (s + t);
    }
  const vec theta = symmetric_eigen(H, k, "pressure null-space block");
  std::size_t keep = 0;
  while (keep < k && theta[keep] < UNFELT_RATIO * top) ++keep;
  vec z(n * keep, 0.0);
  for (std::size_t c = 0; c < keep; ++c)
    for (std::size_t a = 0; a < k; ++a) {
      const double y = H[c * k + a];
      for (std::size_t i = 0; i < n; ++i) z[c * n + i] += y * ns.z[a * n + i];
    }
  ns.k = static_cast<std::int32_t>(keep);
  ns.z = std::move(z);
  ns.mz.resize(n * keep);
  for (std::size_t c = 0; c < keep; ++c)
    for (std::size_t i = 0; i < n; ++i) ns.mz[c * n + i] = mass_p[i] * ns.z[c * n + i];
}

void remove_unfelt_part(const null_space& ns, std::span<double> b) {
  const auto n = uz(ns.np);
  for (std::size_t c = 0; c < uz(ns.k); ++c) {
    double h = 0.0;
    for (std::size_t i = 0; i < n; ++i) h += ns.z[c * n + i] * b[i];
    for (std::size_t i = 0; i < n; ++i) b[i] -= h * ns.mz[c * n + i];
  }
}

null_space split_by_condition(const null_space& ns, pressure_condition& pc) {
  const auto n = uz(ns.np), k = uz(ns.k);
  pc.fixed = null_space{ns.np, 0, {}, {}};
  pc.lambda.clear();
  if (k == 0 || pc.nodes.empty()) return ns;
  // The Gram matrix of the modes at the condition's nodes, in their mass.
  vec C(k * k, 0.0);
  for (std::size_t a = 0; a < k; ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      double s = 0.0;
      for (std::size_t d = 0; d < pc.nodes.size(); ++d) {
        const std::size_t j = uz(pc.nodes[d]);
        s += ns.z[a * n + j] * pc.mass[d] * ns.z[b * n + j];
      }
      C[a * k + b] = C[b * k + a] = s;
    }
  const vec lam = symmetric_eigen(C, k, "pressure condition");
  null_space open{ns.np, 0, {}, {}};
  for (std::size_t c = 0; c < k; ++c) {
    null_space& to = lam[c] > CONDITION_SHARE ? pc.fixed : open;
    for (const auto* src : {&ns.z, &ns.mz}) {
      vec& dst = src == &ns.z ? to.z : to.mz;
      for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (std::size_t a = 0; a < k; ++a) v += (*src)[a * n + i] * C[c * k + a];
        dst.push_back(v);
      }
    }
    ++to.k;
    if (&to == &pc.fixed) pc.lambda.push_back(lam[c]);
  }
  return open;
}

void apply_pressure_condition(const pressure_condition& pc, std::span<double> p) {
  const auto n = uz(pc.fixed.np);
  vec c(uz(pc.fixed.k), 0.0);
  for (std::size_t a = 0; a < c.size(); ++a) {
    double s = 0.0;
    for (std::size_t d = 0; d < pc.nodes.size(); ++d) {
      const std::size_t j = uz(pc.nodes[d]);
      s += pc.fixed.z[a * n + j] * pc.mass[d] * (pc.values[d] - p[j]);
    }
    c[a] = s / pc.lambda[a];
  }
  for (std::size_t a = 0; a < c.size(); ++a)
    for (std::size_t i = 0; i < n; ++i) p[i] += c[a] * pc.fixed.z[a * n + i];
}

void remove_unfelt_modes(const null_space& ns, std::span<double> z) {
  const auto n = uz(ns.np);
  for (std::size_t c = 0; c < uz(ns.k); ++c) {
    double h = 0.0;
    for (std::size_t i = 0; i < n; ++i) h += ns.mz[c * n + i] * z[i];
    for (std::size_t i = 0; i < n; ++i) z[i] -= h * ns.z[c * n + i];
  }
}

}  // namespace trelk::stokes

// The main step of the deflated Krylov solver: converged Ritz vectors are locked as unit
// columns in front of the Krylov block and projected out of every block vector and of the
// next start vector, so that the block explores the rest of the spectrum.
//   append, first deflation pass, QR and H of the block, candidates, table and numbered
//   eigenvalue file, locking, second deflation pass, next start vector, progress file,
//   eigenvectors once the nev values of largest modulus are locked (or, once the residual no
//   longer falls or the locked vectors fill the storage, the locked vectors and the
//   candidates' estimates)
// The locked vectors are not mutually orthogonal (the eigenvectors of a non-normal operator,
// the two parts of a complex pair): projections use an orthonormal basis of their span.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "numerics/orderpack.hpp"
#include "output/tec_out.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "stability/watch/solver_watch.hpp"

namespace trelk {

namespace {

// A locked vector whose part outside the span of the earlier ones is below this fraction of
// its norm adds no direction to the span.
constexpr double DEPENDENT = 1e-10;

// An orthonormal basis Z (n x cols) of the span of the locked columns.
struct locked_span {
  std::int64_t n = 0;
  std::int32_t cols = 0;
  std::vector<double> z;
};

// X (n x q, leading dimension n) -= Z (Z^T X), twice, so that X is orthogonal to the span to
// rounding however far X was from orthogonal (block Gram-Schmidt with reorthogonalisation).
void project_out(const locked_span& s, double* x, std::int32_t q) {
  if (s.cols == 0 || q == 0) return;
  const int N = static_cast<int>(s.n), P = s.cols, Q = q;
  std::vector<double> g(static_cast<std::size_t>(P) * static_cast<std::size_t>(Q));
  const double one = 1.0, zero = 0.0, minus = -1.0;
  const char t = 'T', nt = 'N';
  for (int pass = 0; pass < 2; ++pass) {
    dgemm_(&t, &nt, &P, &Q, &N, &one, s.z.data(), &N, x, &N, &zero, g.data(), &P, 1, 1);
    dgemm_(&nt, &nt, &N, &Q, &P, &minus, s.z.data(), &N, g.data(), &P, &one, x, &N, 1, 1);
  }
}

// Adds the direction of v to the span, unless v (nearly) lies in it already.
void extend_span(locked_span& s, const double* v) {
  const auto n = static_cast<std::size_t>(s.n);
  std::vector<double> x(v, v + n);
  const double before = krylov_norm2(x.data(), s.n);
  project_out(s, x.data(), 1);
  const double after = krylov_norm2(x.data(), s.n);
  if (!(after > DEPENDENT * before)) return;
  krylov_scale(x.data(), s.n, 1.0 / after);
  s.z.insert(s.z.end(), x.begin(), x.end());
  ++s.cols;
}

locked_span span_of_columns(krylov_basis& b, std::int32_t count) {
  locked_span s;
  s.n = b.state_len;
  for (std::int32_t i = 0; i < count; ++i) extend_span(s, krylov_column(b, i));
  return s;
}

std::string g25_values(const std::vector<double>& x, std::int32_t from, std::int32_t count) {
  std::string line;
  for (std::int32_t i = 0; i < count; ++i) line += fmt_g(x[static_cast<std::size_t>(from + i)], 25, 15, 4);
  return line;
}

// The block columns first..first+m lose their components along the locked span and are
// renormalised; each growth factor follows its column, 1 at the first:
// norm(j) := norm(j) s_j / s_(j-1), s_j the column's norm after the projection.
void deflation_pass(const char* which, const locked_span& s, krylov_basis& b, std::int32_t first, std::int32_t m,
                    std::int32_t k) {
  say(std::string(" ***** \"alpha()\" BEFORE ") + which + " subtract converged eigs from Krylov vectors:");
  say(g25_values(b.krylov_norm, first, m + 1));
  const std::vector<double> before = b.krylov_norm;
  project_out(s, krylov_column(b, first), m + 1);
  double prev = 0.0;
  for (std::int32_t j = first; j <= first + m; ++j) {
    double* x = krylov_column(b, j);
    const double sj = krylov_norm2(x, b.state_len);
    krylov_check_divisor(k, sj, "the norm of a Krylov vector without its converged eigenvectors");
    krylov_scale(x, b.state_len, 1.0 / sj);
    double& nj = b.krylov_norm[static_cast<std::size_t>(j)];
    nj = j == first ? 1.0 : nj * sj / prev;
    prev = sj;
  }
  say(std::string(" ***** \"alpha()\" DIFFERENCES AFTER ") + which + " subtract converged eigs from Krylov vectors:");
  std::vector<double> diff(static_cast<std::size_t>(m) + 1);
  for (std::int32_t i = 0; i <= m; ++i)
    diff[static_cast<std::size_t>(i)] = b.krylov_norm[static_cast<std::size_t>(first + i)] -
                                        before[static_cast<std::size_t>(first + i)];
  say(g25_values(diff, 0, m + 1));
}

// Columns from..from+count-1 move up by one, with their growth factors.
void move_up(krylov_basis& b, std::int32_t from, std::int32_t count) { KRYLOV_SHIFT_COLUMNS(b, from, from + 1, count); }
// Columns from+1..from+count move down by one.
void move_down(krylov_basis& b, std::int32_t from, std::int32_t count) {
  KRYLOV_SHIFT_COLUMNS(b, from + 1, from, count);
}

void say_table(const krylov_basis& b, std::int32_t rows) {
  const bool one = rows < 2;
  std::string head;
  for (const char* title : {one ? "|eig|" : "|eigs|", one ? "Re(eig)" : "Re(eigs)", one ? "Im(eig)" : "Im(eigs)",
                            one ? "Residual" : "Residuals"})
    head += pad_left(title, 23) + "  ";
  say(head);
  for (std::int32_t i = rows - 1; i >= 0; --i) {
    const auto u = static_cast<std::size_t>(i);
    say("    " + fmt_g(std::hypot(b.conv_re[u], b.conv_im[u]), 25, 15, 4) + fmt_g(b.conv_re[u], 25, 15, 4) +
        fmt_g(b.conv_im[u], 25, 15, 4) + fmt_g(b.conv_resid[u], 25, 15, 4));
  }
}

// The sought values of a step: the nev of largest modulus among the locked values and the
// block's Ritz values. A locked value ranks above a block value of the same modulus, and a
// block value the window does not resolve below every other.
struct sought_values {
  std::vector<std::int32_t> locked;  // the locked columns among them
  std::int32_t block = 0;            // how many are the block's: the candidates of the step
};

sought_values split_sought(const krylov_basis& b, std::int32_t nconv, const krylov_eigen& e, std::int32_t nev) {
  std::vector<std::int32_t> locked(static_cast<std::size_t>(nconv));
  for (std::int32_t i = 0; i < nconv; ++i) locked[uz(i)] = i;
  const auto modulus = [&](std::int32_t i) { return std::hypot(b.conv_re[uz(i)], b.conv_im[uz(i)]); };
  std::stable_sort(locked.begin(), locked.end(),
                   [&](std::int32_t x, std::int32_t y) { return modulus(x) > modulus(y); });
  std::vector<double> block;
  std::int32_t unresolved = 0;
  for (std::int32_t j = 0; j < e.m; ++j)
    if (krylov_resolved(e, j))
      block.push_back(std::abs(e.mu[uz(j)]));
    else
      ++unresolved;
  std::sort(block.begin(), block.end(), std::greater<>());
  sought_values s;
  std::size_t l = 0, k = 0;
  std::int32_t taken = 0;
  for (; taken < nev && (l < locked.size() || k < block.size()); ++taken)
    if (k < block.size() && (l == locked.size() || block[k] > modulus(locked[l])))
      ++k;
    else
      s.locked.push_back(locked[l++]);
  s.block = static_cast<std::int32_t>(k) + std::min(nev - taken, unresolved);
  return s;
}

}  // namespace

// On entry level 0 holds the integrated start vector, the basis its locked columns 0..nconv-1
// and block nconv..nconv+newest; on exit the field holds the next start vector (or the last
// locked eigenvector written) and the basis the extended, deflated block.
void DEFLATED_KRYLOV_MAIN_STEP(const krylov_call& c, const krylov_layout& L, const std::string& stem, krylov_basis& b,
                               field_watch& w) {
  const std::int32_t k = L.k, kdim = c.kdim;
  const std::int64_t n = L.n;
  std::int32_t nconv = b.nconv, m = b.newest;
  // Append: with the storage full the oldest block vector gives way.
  if (nconv + m >= kdim) {
    if (nconv < kdim) move_down(b, nconv, kdim - nconv);
  } else {
    ++m;
  }
  const std::int32_t newest = nconv + m;
  double* xc = krylov_column(b, newest);
  PACK_KRYLOV_LEVEL(L, 0, xc);
  const double growth = krylov_norm2(xc, n);
  krylov_check_divisor(k, growth, "the norm of the integrated field");
  b.krylov_norm[static_cast<std::size_t>(newest)] = growth;

  locked_span span = span_of_columns(b, nconv);
  krylov_scale(xc, n, 1.0 / growth);
  deflation_pass("1ST", span, b, nconv, m, k);

  krylov_eigen e;
  std::string fault;
  if (!KRYLOV_PROJECT(krylov_column(b, nconv), n, m, b.krylov_norm.data() + nconv, e, fault)) KRYLOV_FAULT(k, fault);

  // Candidates: the block's values among the nev of largest modulus, locked or not, stored
  // after the locked ones. A locked value of smaller modulus than a block value does not stand
  // in for it: the field is finished only once the nev largest are all locked.
  const sought_values sought = split_sought(b, nconv, e, c.nev);
  const std::int32_t ecount = sought.block;
  const std::vector<std::int32_t> lead = KRYLOV_LEADING(e, ecount);
  for (std::int32_t i = 0; i < ecount; ++i) {
    const auto j = static_cast<std::size_t>(lead[static_cast<std::size_t>(i)]);
    const auto at = static_cast<std::size_t>(nconv + i);
    b.conv_re[at] = e.mu[j].real();
    b.conv_im[at] = e.mu[j].imag();
    b.conv_resid[at] = e.resid[j];
  }
  say_table(b, nconv + ecount);
  std::vector<krylov_value> rows;
  for (std::int32_t i = nconv + ecount - 1; i >= 0; --i) {
    const auto u = static_cast<std::size_t>(i);
    rows.push_back({b.conv_re[u], b.conv_im[u], b.conv_resid[u]});
  }
  const std::string table = krylov_numbered_name(stem + "eigenvalues.dat", "_iter", b.iteration);
  const bool table_written = WRITE_KRYLOV_EIGENVALUE_FILE(table, rows, nconv + ecount, -1, c.threshold, c.inv_T);

  // Locking, in the order of DGEEV, every Ritz value within the threshold. The Ritz vectors
  // are formed first, from the block as it stands, since locking moves and overwrites it.
  std::vector<std::int32_t> converged;
  for (std::int32_t j = 0; j < e.m; ++j)
    if (e.resid[static_cast<std::size_t>(j)] <= c.threshold) converged.push_back(j);

  // A vector locked is progress; otherwise the measure is the largest residual of the
  // candidates. An iteration that no longer converges keeps its candidates' Ritz vectors, to
  // be written beside the locked ones.
  watch_verdict verdict = watch_verdict::going_on;
  double largest = 0.0;
  for (std::int32_t i = 0; i < ecount; ++i) {
    const double r = e.resid[static_cast<std::size_t>(lead[static_cast<std::size_t>(i)])];
    largest = std::isnan(r) ? r : std::max(largest, r);
  }
  if (!converged.empty())
    WATCH_PROGRESS(w);
  else
    verdict = WATCH_VERDICT(w, ecount > 0 ? largest : std::numeric_limits<double>::quiet_NaN(), kdim);
  // Found once the nev of largest modulus are locked: there are nev locked values, and every
  // candidate is locked in this step. A storage that the locked vectors fill leaves no block to
  // search with: the iteration ends there.
  const std::int32_t locked_after = nconv + static_cast<std::int32_t>(converged.size());
  const bool found = locked_after >= c.nev && std::all_of(lead.begin(), lead.end(), [&](std::int32_t j) {
                       return e.resid[static_cast<std::size_t>(j)] <= c.threshold;
                     });
  const bool storage_full = !found && locked_after >= kdim;
  const bool stops = !found && (storage_full || verdict != watch_verdict::going_on);
  std::vector<krylov_value> estimates;
  std::vector<double> estimate_vectors;
  if (stops) {
    // The candidates that are not locked in this step.
    std::vector<std::int32_t> open;
    for (const std::int32_t j : lead)
      if (!(e.resid[static_cast<std::size_t>(j)] <= c.threshold)) open.push_back(j);
    estimate_vectors.resize(open.size() * static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < open.size(); ++i) {
      const std::int32_t j = open[i];
      double* v = estimate_vectors.data() + i * static_cast<std::size_t>(n);
      KRYLOV_RITZ_REAL(e, j, v);
      const double vn = krylov_norm2(v, n);
      krylov_check_divisor(k, vn, "the norm of a Ritz vector");
      krylov_scale(v, n, 1.0 / vn);
      estimates.push_back({e.mu[static_cast<std::size_t>(j)].real(), e.mu[static_cast<std::size_t>(j)].imag(),
                           e.resid[static_cast<std::size_t>(j)]});
    }
  }
  std::vector<double> ritz(converged.size() * static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < converged.size(); ++i) {
    double* z = ritz.data() + i * static_cast<std::size_t>(n);
    KRYLOV_RITZ_REAL(e, converged[i], z);
    const double zn = krylov_norm2(z, n);
    krylov_check_divisor(k, zn, "the norm of a converged Ritz vector");
    krylov_scale(z, n, 1.0 / zn);
  }
  std::int32_t a = 0;
  for (std::size_t i = 0; i < converged.size(); ++i) {
    const auto ju = static_cast<std::size_t>(converged[i]);
    const auto at = static_cast<std::size_t>(nconv + a);
    b.conv_re[at] = e.mu[ju].real();
    b.conv_im[at] = e.mu[ju].imag();
    b.conv_resid[at] = e.resid[ju];
    if (nconv + a + 1 + m <= kdim) {
      say(" **** Incrementing Krylov subspace to indices " + fmt_i(nconv + a + 1) + ":" + fmt_i(nconv + a + 1 + m));
      move_up(b, nconv + a, m + 1);
    } else {
      say(" **** Krylov storage full: converged eigenvector will overwrite entry at index " + fmt_i(nconv + a));
      --m;
    }
    double* col = krylov_column(b, nconv + a);
    std::copy_n(ritz.data() + i * static_cast<std::size_t>(n), n, col);
    extend_span(span, col);
    ++a;
  }
  deflation_pass("2ND", span, b, nconv + a, m, k);
  nconv += a;
  // The vectors locked are Ritz vectors of the block, so that without them its columns are
  // linearly dependent and related no longer by the operator but by the residuals of those
  // vectors: the spare directions give Ritz values of any modulus (80 and 23 after locking a
  // multiplier 1 in a uniform flow), some of which converge. An iteration that goes on starts
  // a new block from the newest column, the next start vector.
  if (a > 0 && m > 0 && !found && !stops) {
    say(" **** Krylov block restarted from its newest vector, index " + fmt_i(nconv));
    KRYLOV_SHIFT_COLUMNS(b, nconv + m, nconv, 1);
    b.krylov_norm[uz(nconv)] = 1.0;
    m = 0;
  }

  // Next start vector: the newest block column, which is the integrated field without its
  // locked components, normalised; its two older levels lose the same components and take
  // the same scale.
  std::vector<double> x(static_cast<std::size_t>(3 * n));
  for (std::size_t level = 0; level < 3; ++level)
    PACK_KRYLOV_LEVEL(L, level, x.data() + level * static_cast<std::size_t>(n));
  project_out(span, x.data(), 3);
  const double r = krylov_norm2(x.data(), n);
  krylov_check_divisor(k, r, "the norm of the next start vector");
  std::copy_n(x.begin() + n, n, b.hist_prev1.begin());
  std::copy_n(x.begin() + 2 * n, n, b.hist_prev2.begin());
  krylov_scale(b.hist_prev1.data(), n, 1.0 / r);
  krylov_scale(b.hist_prev2.data(), n, 1.0 / r);
  UNPACK_KRYLOV_LEVEL(L, krylov_column(b, nconv + m), 0);
  UNPACK_KRYLOV_LEVEL(L, b.hist_prev1.data(), 1);
  UNPACK_KRYLOV_LEVEL(L, b.hist_prev2.data(), 2);

  TEC_BIN(k, krylov_numbered_name(stem + "pert.plt", "_iter", b.iteration), false, false, false, "", TEC_DEFAULT_VARS,
          0.0);
  // The count and the residuals of the same values, the sought ones: those locked before this
  // step and the candidates, locked in it or not.
  std::vector<double> resid_sought;
  for (const std::int32_t i : sought.locked) resid_sought.push_back(b.conv_resid[uz(i)]);
  std::int32_t found_count = static_cast<std::int32_t>(sought.locked.size());
  for (const std::int32_t j : lead) {
    const double ri = e.resid[uz(j)];
    resid_sought.push_back(ri);
    if (ri <= c.threshold) ++found_count;
  }
  std::string range = "none";
  if (!resid_sought.empty()) {
    const auto [lo, hi] = std::minmax_element(resid_sought.begin(), resid_sought.end());
    range = fmt_g0(*lo, 8) + " / " + fmt_g0(*hi, 8);
  }
  say("     Num. converged = " + fmt_i(found_count) + " of " + fmt_i(c.nev) +
      " sought (threshold = " + fmt_g0(c.threshold, 8) + ", resid. min/max of the sought = " + range + ")");

  b.nconv = nconv;
  b.newest = m;
  if (found || stops) {
    if (storage_full) {
      say("     Warning: the eigenvalue calculation of perturbation field " + fmt_i(k) +
          " did not converge: its Krylov storage (ncv = " + fmt_i(kdim) + ") is full with " + fmt_i(nconv) +
          " locked eigenvectors before the " + fmt_i(c.nev) + " of largest modulus were all among them.");
      say("            Its latest estimates are written as its result.");
    } else if (stops) {
      SAY_NOT_CONVERGED(k, w, verdict, kdim, c.threshold);
    }
    MARK_KRYLOV_FIELD_FINISHED(k);
    if (!table_written) NOTE_UNWRITTEN_RESULT(table);
    // The locked vectors from the largest modulus down, and after them the estimates of an
    // iteration that did not converge, from the largest modulus down; such a result lists
    // every value with its mark, so that the numbered files can be told apart.
    std::vector<krylov_value> values;
    std::vector<const double*> vectors;
    for (std::int32_t i = 0; i < nconv; ++i) {
      const auto u = static_cast<std::size_t>(i);
      values.push_back({b.conv_re[u], b.conv_im[u], b.conv_resid[u]});
      vectors.push_back(krylov_column(b, i));
    }
    for (std::size_t i = 0; i < estimates.size(); ++i) {
      values.push_back(estimates[i]);
      vectors.push_back(estimate_vectors.data() + i * static_cast<std::size_t>(n));
    }
    std::vector<double> modulus(values.size());
    for (std::size_t i = 0; i < modulus.size(); ++i) modulus[i] = std::hypot(values[i].re, values[i].im);
    std::vector<std::int32_t> rank(modulus.size());
    D_MRGRNK(modulus, rank);
    std::vector<std::size_t> order;
    for (std::size_t p = rank.size(); p-- > 0;) order.push_back(static_cast<std::size_t>(rank[p] - 1));  // one-based
    const auto locked = [&](std::size_t i) { return i < static_cast<std::size_t>(nconv); };
    if (stops) std::stable_partition(order.begin(), order.end(), locked);
    std::int32_t count = 0;
    for (const std::size_t i : order) {
      ++count;
      // A locked vector met the threshold when it was locked.
      if (stops)
        SAY_KRYLOV_CONVERGED(k, count, values[i], c.inv_T, locked(i) ? " (converged)" : KRYLOV_CONVERGENCE_MARK(values[i].resid, c.threshold));
      WARN_IF_FREQUENCY_AMBIGUOUS(count, values[i].re, values[i].im, c.T);
      WRITE_KRYLOV_EIGENVECTOR_FILES(L, stem, count, vectors[i]);
    }
  }
  ++b.iteration;
}

}  // namespace trelk

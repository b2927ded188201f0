// The eigenmodes of a converged Arnoldi iteration: the Ritz values mu_i and vectors from
// DNEUPD (written over the basis v, a complex pair as its real and imaginary parts in two
// columns), their report, and the output: every Ritz vector as a field in a restart and a
// Tecplot file and the table of mu, |mu|, sigma = ln|mu| / T and omega = arg(mu) / T; in an
// svd analysis the values and vectors go to the optimal-growth computation instead.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "stability/arnoldi/arnoldi_internal.hpp"
#include "stability/arnoldi/arnoldi_restart.hpp"
#include "stability/arnoldi/arnoldi_stab.hpp"
#include "stability/arpack/arpack.hpp"
#include "stability/growth/optimal_growth.hpp"
#include "stability/stability_analyses.hpp"
#include "stability/watch/solver_watch.hpp"

namespace trelk {

optimal_growth_fn COMPUTE_SVD = OPTIMAL_GROWTH_OF_FIELD;

namespace {

const struct {
  const char* which;
  const char* line;
} portions[] = {
    {"LM", "     Portion of the spectrum: Returning eigenvalues with LARGEST MAGNITUDE"},
    {"SM", "     Portion of the spectrum: Returning eigenvalues with SMALLEST MAGNITUDE"},
    {"LR", "     Portion of the spectrum: Returning eigenvalues with LARGEST REAL PART"},
    {"SR", "     Portion of the spectrum: Returning eigenvalues with SMALLEST REAL PART"},
    {"LI", "     Portion of the spectrum: Returning eigenvalues with LARGEST IMAGINARY PART"},
    {"SI", "     Portion of the spectrum: Returning eigenvalues with SMALLEST IMAGINARY PART"},
};

const char rule[] = "     -------------------------------";

// The Ritz values and the basis of an svd analysis's field, to its optimal growth.
void hand_to_optimal_growth(std::int32_t k, std::int32_t nconv, const std::string& stem,
                            const std::vector<krylov_value>& mu) {
  const arnoldi_state_t& a = arnoldi_state;
  const auto n = static_cast<std::size_t>(a.n);
  std::vector<std::complex<double>> vectors(n * static_cast<std::size_t>(nconv)), values;
  std::copy_n(a.v.begin(), vectors.size(), vectors.begin());
  for (const krylov_value& m : mu) values.emplace_back(m.re, m.im);
  COMPUTE_SVD(k, nconv, a.n, stem, vectors, values);
}

}  // namespace

void ORDER_RITZ_VALUES(std::string_view which, std::vector<krylov_value>& mu, std::span<double> v, std::int64_t ldv,
                       std::int64_t n) {
  // Groups of one value, or of a pair, each with its key: the smaller key comes first.
  struct group {
    std::size_t first, size;
    double key;
  };
  const auto key_of = [&](const krylov_value& m) {
    if (which == "SM") return std::hypot(m.re, m.im);
    if (which == "LR") return -m.re;
    if (which == "SR") return m.re;
    if (which == "LI") return -std::fabs(m.im);
    if (which == "SI") return std::fabs(m.im);
    return -std::hypot(m.re, m.im);
  };
  std::vector<group> groups;
  for (std::size_t i = 0; i < mu.size();) {
    const bool pair = mu[i].im > 0.0 && i + 1 < mu.size() && mu[i + 1].im == -mu[i].im && mu[i + 1].re == mu[i].re;
    groups.push_back({i, pair ? 2u : 1u, key_of(mu[i])});
    i += pair ? 2 : 1;
  }
  std::stable_sort(groups.begin(), groups.end(), [](const group& a, const group& b) { return a.key < b.key; });
  const std::vector<krylov_value> given = mu;
  const auto rows = static_cast<std::size_t>(n), stride = static_cast<std::size_t>(ldv);
  std::vector<double> columns(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(stride * mu.size()));
  std::size_t at = 0;
  for (const group& g : groups)
    for (std::size_t j = g.first; j < g.first + g.size; ++j, ++at) {
      mu[at] = given[j];
      std::copy_n(columns.begin() + static_cast<std::ptrdiff_t>(j * stride), rows,
                  v.begin() + static_cast<std::ptrdiff_t>(at * stride));
    }
}

void EXTRACT_ARNOLDI_MODES(const arnoldi_call& c, const krylov_layout& L, const std::string& stem,
                           const arnoldi_end& end) {
  arnoldi_state_t& a = arnoldi_state;
  const std::int32_t k = L.k;
  // DNEUPD keeps a conjugate pair together by asking for one value more.
  std::int32_t nev = c.nev;
  a.rvec = true;
  const std::span<double> d(a.d);
  const auto rows = static_cast<std::size_t>(a.d_rows);
  // An iteration that did not converge gives its wanted values as they stand: DNEUPD takes
  // them all when its criterion is the largest of their estimates.
  const std::int32_t converged_count = a.iparam[4];
  double tol = a.tol;
  if (!end.converged) {
    a.iparam[4] = end.wanted;
    tol = a.tol * std::max(1.0, end.worst) * (1.0 + 1e-9);
  }
  DNEUPD(a.rvec, 'A', a.select, d.subspan(0, rows), d.subspan(rows, rows), a.v, a.ldv, a.sigmar, a.sigmai, a.workev,
         a.bmat, a.n, a.which, nev, tol, a.resid, c.ncv, a.v, a.ldv, a.iparam, a.ipntr, a.workd, a.workl, a.lworkl,
         a.ierr);
  ERRORREPORT_DNEUPD(a.ierr);
  if (a.ierr != 0) {
    say("");
    say("     WARNING: Output may be incorrect as a result of this error - attempting to proceed anyway.");
  }
  a.extracted = true;
  // After a failed extraction the count is whatever DNEUPD left; no more values than d and
  // the basis hold are read.
  a.nconv = std::clamp(a.iparam[4], 0, std::min(a.d_rows, c.ncv));
  const std::int32_t nconv = a.nconv;

  const bool rates = c.T > 0.0;
  const double inv_T = rates ? 1.0 / c.T : 0.0;
  std::vector<krylov_value> mu;
  for (std::size_t i = 0; i < static_cast<std::size_t>(nconv); ++i) mu.push_back({d[i], d[rows + i], 0.0});
  ORDER_RITZ_VALUES(a.which, mu, a.v, a.ldv, a.n);
  say(rule);
  for (std::int32_t i = 1; i <= nconv; ++i) {
    const krylov_value& m = mu[static_cast<std::size_t>(i - 1)];
    say("     " + EIGENVALUE_TEXT(i, m, inv_T, rates));
    WARN_IF_FREQUENCY_AMBIGUOUS(i, m.re, m.im, c.T);
  }
  say(rule);
  say("     Size of the matrix is " + fmt_i(a.n));
  say("     The number of Ritz values requested was " + fmt_i(c.nev));
  if (nev > c.nev) say("     The number of Ritz values was increased to " + fmt_i(nev));
  say("     The number of Arnoldi vectors generated (NCV) is " + fmt_i(c.ncv));
  for (const auto& p : portions)
    if (a.which == p.which) {
      say(p.line);
      break;
    }
  say("     The number of converged Ritz values is " + fmt_i(end.converged ? nconv : converged_count));
  if (!end.converged) say("     The number of Ritz values written, not converged, is " + fmt_i(nconv));
  say("     The number of Implicit Arnoldi update iterations taken was " + fmt_i(a.iparam[2]));
  say("     The total number of OP*x (time integration loops) taken was " + fmt_i(a.iparam[8]));
  say("     The convergence criterion was " + fmt_g0(a.tol, 8));
  MARK_KRYLOV_FIELD_FINISHED(k);

  if (svd_settings.isSVD) {
    hand_to_optimal_growth(k, nconv, stem, mu);
    return;
  }
  for (std::int32_t i = 1; i <= nconv; ++i)
    WRITE_KRYLOV_EIGENVECTOR_FILES(L, stem, i, a.v.data() + static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(a.ldv));

  std::string text = "   eig_num";
  for (const char* title : {"mu_real", "mu_imag", "|mu|", "sigma", "omega"}) text += pad_left(title, 25);
  text += "\n";
  for (std::int32_t i = 1; i <= nconv; ++i) {
    const krylov_value& m = mu[static_cast<std::size_t>(i - 1)];
    const double modulus = std::hypot(m.re, m.im);
    text += fmt_i(i, 10);
    for (const double x : {m.re, m.im, modulus}) text += fmt_g(x, 25, 15, 4);
    if (rates)
      for (const double x : {std::log(modulus) * inv_T, std::atan2(m.im, m.re) * inv_T}) text += fmt_g(x, 25, 15, 4);
    text += "\n";
  }
  const std::string table = stem + "eigenvalues.dat";
  if (!WRITE_EIGENVALUE_TABLE(table, text)) NOTE_UNWRITTEN_RESULT(table);
}

}  // namespace trelk

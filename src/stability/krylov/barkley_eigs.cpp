// The Krylov time-stepper eigen-solver step: the call frame of every eigen-solver step (banner,
// the fields of every process in turn, the end of the run once every field is finished), the
// field step both Krylov solvers share (load, fresh start or restart or main step, save) and
// the main step of the plain solver.
//   fresh start   the field becomes Krylov vector 0, normalised with its older levels
//   restart       the saved newest vector and its levels go back into the field (the deflated
//                 solver starts a new block from them and its locked vectors)
//   main step     append the integrated field, normalise it into the next start vector, QR,
//                 H, DGEEV, residuals, the nev of largest modulus, report, eigenvectors once
//                 they have converged, or the estimates once the residual no longer falls
//                 (solver_watch)
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "stability/krylov/krylov_eigs.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "stability/watch/solver_watch.hpp"
#include "state/field_distribution.hpp"

namespace trelk {

namespace {

// Vector x and the two older levels h1, h2 divided by |x|, then put into levels 0, 1, 2.
void normalise_into_field(const krylov_layout& L, double* x, double* h1, double* h2, const char* what, double& r) {
  r = krylov_norm2(x, L.n);
  krylov_check_divisor(L.k, r, what);
  const double inv = 1.0 / r;
  for (double* v : {x, h1, h2}) krylov_scale(v, L.n, inv);
  UNPACK_KRYLOV_LEVEL(L, x, 0);
  UNPACK_KRYLOV_LEVEL(L, h1, 1);
  UNPACK_KRYLOV_LEVEL(L, h2, 2);
}

// The field as it stands becomes the first vector of a new sequence, scaled to a unit
// (weighted) 2-norm together with its two older levels.
void fresh_start(const krylov_layout& L, krylov_basis& b) {
  double* x0 = krylov_column(b, 0);
  PACK_KRYLOV_LEVEL(L, 0, x0);
  PACK_KRYLOV_LEVEL(L, 1, b.hist_prev1.data());
  PACK_KRYLOV_LEVEL(L, 2, b.hist_prev2.data());
  double r = 0.0;
  normalise_into_field(L, x0, b.hist_prev1.data(), b.hist_prev2.data(), "the norm of the starting field", r);
}

// The leading values of a main step written as its result, in the order given (that of the
// eigenvalue file): the list, each with its frequency warning, then their eigenvectors. all:
// every value, converged or not, each line marked by whether its residual is within counted
// (an iteration that ended without converging writes its estimates so); else those within the
// threshold.
void write_leading(const krylov_call& c, const krylov_layout& L, const std::string& stem, const krylov_eigen& e,
                   const std::vector<std::int32_t>& order, double counted, bool all) {
  const auto counts = [&](std::int32_t j) { return all || e.resid[static_cast<std::size_t>(j)] <= c.threshold; };
  std::int32_t count = 0;
  for (const std::int32_t jj : order) {
    if (!counts(jj)) continue;
    const auto j = static_cast<std::size_t>(jj);
    const krylov_value v{e.mu[j].real(), e.mu[j].imag(), e.resid[j]};
    SAY_KRYLOV_CONVERGED(L.k, ++count, v, c.inv_T, all ? KRYLOV_CONVERGENCE_MARK(v.resid, counted) : "");
    WARN_IF_FREQUENCY_AMBIGUOUS(count, v.re, v.im, c.T);
  }
  // The same order and numbering: of a conjugate pair the member with positive imaginary part
  // gives the real part of the eigenvector, its partner the imaginary part.
  std::vector<double> w(static_cast<std::size_t>(L.n));
  count = 0;
  for (const std::int32_t j : order) {
    if (!counts(j)) continue;
    KRYLOV_RITZ_REAL(e, j, w.data());
    WRITE_KRYLOV_EIGENVECTOR_FILES(L, stem, ++count, w.data());
  }
}

// The forward-adjoint operator of tg is symmetric, so its eigenvalues are real, and in a box
// periodic in x the growth of every wave of nonzero wavenumber is a double one: the wave and its
// shift by a quarter wavelength. The discrete operator splits such a pair into conjugates a
// little apart, which a window of one value cuts: the member it holds settles no further than
// its partner lets it. When tg with nev = 1 ends unconverged with its two leading estimates
// equal in modulus within their residuals, both resolved (a residual within RESOLVED of the
// value: a wobbling estimate of the noise agrees with anything), its closing lines say so.
void say_if_double_growth(const krylov_call& c, const krylov_eigen& e) {
  constexpr double RESOLVED = 1e-3;
  if (solver_watch.word != "tg" || c.nev != 1 || e.m < 2) return;
  const std::vector<std::int32_t> lead = KRYLOV_LEADING(e, 2);
  if (lead.size() != 2) return;
  const auto a = static_cast<std::size_t>(lead[1]), b = static_cast<std::size_t>(lead[0]);  // ascending
  const double ma = std::abs(e.mu[a]), mb = std::abs(e.mu[b]), ra = e.resid[a], rb = e.resid[b];
  if (!(ra <= RESOLVED * ma && rb <= RESOLVED * mb && std::fabs(ma - mb) <= ra + rb)) return;
  say("            Its two leading estimates, " + fmt_g0(ma, 8) + " and " + fmt_g0(mb, 8) +
      ", agree within their residuals: in a box periodic");
  say("            in x the growth of a wave is a double eigenvalue (the wave and its shift by a quarter");
  say("            wavelength), which one estimate cannot hold: ask for -nev 2.");
}

// Main step of the plain solver. On entry level 0 holds A x for the last start vector x,
// levels 1 and 2 its history; on exit the field holds the next start vector (the newest
// Krylov vector, or the last eigenvector written when the field has finished). A sequence
// taken up from a file counts its residuals only once every vector of its window after the
// first comes from this run's integrations: before, the window relates vectors by an operator
// the file's run may not share.
void plain_main_step(const krylov_call& c, const krylov_layout& L, const std::string& stem, krylov_basis& b,
                     field_watch& w) {
  const std::int64_t n = L.n;
  const std::int32_t k = L.k;
  // The window slides once full: the oldest vector leaves, H keeps order kdim.
  if (b.newest >= c.kdim) {
    KRYLOV_SHIFT_COLUMNS(b, 1, 0, c.kdim);
    b.newest = c.kdim;
  } else {
    ++b.newest;
  }
  const std::int32_t m = b.newest;
  double* xm = krylov_column(b, m);
  PACK_KRYLOV_LEVEL(L, 0, xm);
  PACK_KRYLOV_LEVEL(L, 1, b.hist_prev1.data());
  PACK_KRYLOV_LEVEL(L, 2, b.hist_prev2.data());
  double r = 0.0;
  normalise_into_field(L, xm, b.hist_prev1.data(), b.hist_prev2.data(), "the norm of the integrated field", r);
  b.krylov_norm[static_cast<std::size_t>(m)] = r;

  krylov_eigen e;
  std::string fault;
  if (!KRYLOV_PROJECT(krylov_column(b, 0), n, m, b.krylov_norm.data(), e, fault)) KRYLOV_FAULT(k, fault);
  const std::int32_t mm = std::min(c.nev, m);
  const std::vector<std::int32_t> lead = KRYLOV_LEADING(e, mm);
  const bool confirmed = w.begun_here || w.own_steps >= m;
  // Until confirmed no residual counts, whatever its size.
  const double counted = confirmed ? c.threshold : -std::numeric_limits<double>::infinity();
  std::vector<krylov_value> values;  // largest modulus first
  std::int32_t nconv = 0;
  double largest = 0.0;
  for (std::size_t p = lead.size(); p-- > 0;) {
    const auto j = static_cast<std::size_t>(lead[p]);
    values.push_back({e.mu[j].real(), e.mu[j].imag(), e.resid[j]});
    if (e.resid[j] <= counted) ++nconv;  // a NaN residual never counts
    largest = std::isnan(e.resid[j]) ? e.resid[j] : std::max(largest, e.resid[j]);
  }
  SAY_KRYLOV_EIGENVALUES(values, c.tol, c.inv_T);
  SAY_KRYLOV_CONVERGENCE(mm, nconv, c.tol);
  // The window is this run's own once it has slid, or filled, past the file's vectors.
  if (!confirmed)
    say("     Not counted yet: the window still holds vectors of the resumed file; " + fmt_i(c.kdim - w.own_steps) +
        " more integrations of this run replace them.");

  // The measure of progress: the largest residual of the leading values, once they count.
  const watch_verdict verdict =
      WATCH_VERDICT(w, confirmed && mm == c.nev ? largest : std::numeric_limits<double>::quiet_NaN(), c.kdim);
  const bool converged = nconv >= c.nev;
  const bool gives_up = !converged && verdict != watch_verdict::going_on;
  // The order of the file and of the result: largest modulus first, except that an iteration
  // that ends without converging puts the values that did converge first (a wobbling estimate
  // of larger modulus, such as the second member of a double eigenvalue, comes after them).
  std::vector<std::int32_t> order(lead.rbegin(), lead.rend());
  if (gives_up)
    std::stable_partition(order.begin(), order.end(),
                          [&](std::int32_t j) { return e.resid[static_cast<std::size_t>(j)] <= counted; });
  std::vector<krylov_value> rows;
  for (const std::int32_t jj : order) {
    const auto j = static_cast<std::size_t>(jj);
    rows.push_back({e.mu[j].real(), e.mu[j].imag(), e.resid[j]});
  }
  const std::string table = stem + "eigenvalues.dat";
  const bool table_written = WRITE_KRYLOV_EIGENVALUE_FILE(table, rows, 1, 1, counted, c.inv_T);
  b.nconv = nconv;
  if (converged || gives_up) {
    if (gives_up) {
      SAY_NOT_CONVERGED(k, w, verdict, c.kdim, c.threshold);
      say_if_double_growth(c, e);
    }
    MARK_KRYLOV_FIELD_FINISHED(k);
    if (!table_written) NOTE_UNWRITTEN_RESULT(table);
    write_leading(c, L, stem, e, order, counted, gives_up);
  }
  ++b.iteration;
}

// The deflated solver takes a sequence up afresh: the saved start vector and the saved locked
// eigenvectors together become the first vector of a new block (an eigenvector is its own
// history), so that every vector it locks is confirmed by this run's integrations.
void restart_deflated(const krylov_layout& L, krylov_basis& b) {
  const auto n = static_cast<std::size_t>(L.n);
  const std::int32_t locked = b.nconv;
  std::vector<double> x(krylov_column(b, locked + b.newest), krylov_column(b, locked + b.newest) + n);
  std::vector<double> h1 = b.hist_prev1, h2 = b.hist_prev2;
  for (std::int32_t i = 0; i < locked; ++i) {
    const double* v = krylov_column(b, i);
    for (std::size_t j = 0; j < n; ++j) {
      x[j] += v[j];
      h1[j] += v[j];
      h2[j] += v[j];
    }
  }
  const std::int32_t iteration = b.iteration;
  INIT_KRYLOV_BASIS(b, b.state_len, b.kdim);
  b.iteration = iteration;
  std::copy(x.begin(), x.end(), krylov_column(b, 0));
  b.hist_prev1 = std::move(h1);
  b.hist_prev2 = std::move(h2);
  double r = 0.0;
  normalise_into_field(L, krylov_column(b, 0), b.hist_prev1.data(), b.hist_prev2.data(),
                       "the norm of the resumed start vector", r);
}

// One field of this process in one solver step. The first step of a field in an analysis
// takes its restart file up (a resumed sequence); later ones extend it.
void solver_field_step(const krylov_call& c, std::int32_t k, bool first_solver_call) {
  if (KRYLOV_FIELD_FINISHED(k)) {
    say("     ----------   Skipping field " + fmt_i(k) + " (already converged)   ----------");
    return;
  }
  const std::string stem = krylov_field_stem(c.prefix, k);
  const krylov_layout L = KRYLOV_FIELD_LAYOUT(k, c.mass_precond && !c.deflated);
  krylov_basis b;
  INIT_KRYLOV_BASIS(b, static_cast<std::int32_t>(L.n), c.kdim);
  bool loaded = false, created = false;
  field_watch& w = FIELD_WATCH(stem, created);
  LOAD_BARKLEY_KRYLOV(stem, b, c.deflated, loaded);
  // A call that only takes the sequence up (its start vector, or a resumed file) makes no
  // estimate: the number of the iteration is the next call's, which makes the first.
  say("     -----------   Processing perturbation field " + fmt_i(k) +
      (!loaded ? std::string(": start vector")
               : first_solver_call || created ? std::string(": resumed sequence")
                                              : ": Iteration " + fmt_i(b.iteration)) +
      "   -----------");
  if (!loaded) {
    fresh_start(L, b);
    w.begun_here = true;
    w.own_steps = 0;
  } else if (first_solver_call || created) {
    const std::string resuming = "     Resuming the Krylov sequence of field " + fmt_i(k) + " from \"" +
                                 krylov_restart_name(stem) + "\" at iteration " + fmt_i(b.iteration);
    if (c.deflated) {
      say(resuming + ": its " + fmt_i(b.nconv) +
          " converged eigenvectors join its start vector, to be locked again once this run's integrations "
          "confirm them.");
      restart_deflated(L, b);
      w.begun_here = true;
      w.own_steps = 0;
    } else {
      // Continue the saved sequence: its newest vector and that vector's older levels.
      say(resuming + ".");
      UNPACK_KRYLOV_LEVEL(L, krylov_column(b, b.newest), 0);
      UNPACK_KRYLOV_LEVEL(L, b.hist_prev1.data(), 1);
      UNPACK_KRYLOV_LEVEL(L, b.hist_prev2.data(), 2);
      w.begun_here = false;
      w.own_steps = 0;
      return;
    }
  } else {
    ++w.steps;
    ++w.own_steps;
    if (c.deflated)
      DEFLATED_KRYLOV_MAIN_STEP(c, L, stem, b, w);
    else
      plain_main_step(c, L, stem, b, w);
  }
  SAVE_BARKLEY_KRYLOV(stem, b);
}

// The solver could never finish: only nev leading values can converge and the sequence
// holds at most kdim beyond its first.
std::string sizes_misfit(std::int32_t nev, std::int32_t kdim) {
  if (nev <= kdim) return {};
  return fmt_i(nev) + " eigenvalues are sought (nev) with a Krylov dimension of " + fmt_i(kdim) +
         " (kdim): kdim must be at least nev.";
}

void solver_call(const krylov_call& c, bool& first_solver_call) {
  if (const std::string why = sizes_misfit(c.nev, c.kdim); !why.empty()) {
    say("     Error! " + why);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    KILL_TRELK();
  }
  if (first_solver_call) FORGET_FIELD_WATCHES();
  if (!c.deflated) say("");
  EIGEN_SOLVER_FRAME([&](std::int32_t k) { solver_field_step(c, k, first_solver_call); }, "eigenmodes");
  if (!c.deflated) say("");
  first_solver_call = false;
}

}  // namespace

bool KRYLOV_SIZES_FIT(std::int32_t nev, std::int32_t kdim, bool mass_precond, std::string& why) {
  why = sizes_misfit(nev, kdim);
  if (!why.empty()) return false;
  // The sequence, its norms and the two history levels of every field, in doubles.
  const field_distribution_t& fd = field_distribution;
  double bytes = 0.0;
  for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) {
    const double n = static_cast<double>(KRYLOV_FIELD_LAYOUT(k, mass_precond).n);
    bytes += 8.0 * ((static_cast<double>(kdim) + 1.0) * (n + 4.0) + 2.0 * n);
  }
  std::string mem;
  if (FITS_IN_MEMORY(bytes, mem)) return true;
  why = "a Krylov sequence of " + fmt_i(static_cast<std::int64_t>(kdim) + 1) + " vectors (kdim = " + fmt_i(kdim) +
        ") needs " + mem + ".";
  return false;
}

namespace {

krylov_call call_of(std::int32_t nev, std::int32_t kdim, double T, std::int32_t tol, std::string_view prefix,
                    bool mass_precond, bool deflated) {
  krylov_call c;
  c.nev = nev;
  c.kdim = kdim;
  c.tol = tol;
  c.T = T;
  c.threshold = std::pow(10.0, static_cast<double>(tol));
  c.inv_T = 1.0 / T;
  c.prefix = std::string(prefix);
  c.mass_precond = mass_precond;
  c.deflated = deflated;
  return c;
}

}  // namespace

void EIGEN_SOLVER_FRAME(const std::function<void(std::int32_t)>& field_step, std::string_view what) {
  const field_distribution_t& fd = field_distribution;
  const std::int32_t f = std::max(fd.first_field_global, 1), l = fd.last_field_global;
  if (l > f)
    say("     ====================   Beginning eigenvalue calculations for fields " + fmt_i(f) + " to " + fmt_i(l) +
        "   ====================");
  else
    say("     ====================   Beginning eigenvalue calculations for field " + fmt_i(f) +
        "   ====================");
  // Process by process, so that their lines do not interleave.
  for (std::int32_t p = 0; p < process_info.Nprocs; ++p) {
    VMPI_SYNCH();
    if (p != process_info.rank) continue;
    for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) field_step(k);
  }
  VMPI_SYNCH();
  bool finished = true;  // a process without perturbation fields has nothing left to do
  for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k)
    finished = finished && KRYLOV_FIELD_FINISHED(k);
  VMPI_ALLREDUCE_LOGICAL_AND(finished);
  if (finished) {
    // A result file (a table, an eigenvector's restart or Tecplot file) that could not be
    // written leaves the analysis without its result: it does not end as a success.
    bool written = solver_watch.unwritten.empty();
    VMPI_ALLREDUCE_LOGICAL_AND(written);
    if (!written) {
      const std::vector<std::string>& u = solver_watch.unwritten;
      std::string names;
      for (const std::string& t : u) names += (names.empty() ? "" : ", ") + in_quotes(t);
      CLEAR_KRYLOV_FIELDS_FINISHED();
      STOP_ANALYSIS(solver_watch.word,
                    u.empty()      ? "     Error! A result file of another process's fields was not written (see its lines)."
                    : u.size() > 1 ? "     Error! The result files " + names + " were not written (see the lines above)."
                                   : "     Error! The result file " + names + " was not written (see the lines above).",
                    true);
    }
    say("");
    say("     ==========   Trelk will now terminate as all " + std::string(what) + " have been output   ==========");
    say("");
    KILL_TRELK(TRELK_EXIT_REGULAR);
  }
  say("     ====================   Returning to time integration   ====================");
}

void BARKLEY_EIGS(std::int32_t nev, std::int32_t kdim, double T, std::int32_t tol, std::string_view prefix,
                  bool mass_precond, bool& first_solver_call) {
  solver_call(call_of(nev, kdim, T, tol, prefix, mass_precond, false), first_solver_call);
}

void BARKLEY_EIGS_DEFLATE(std::int32_t nev, std::int32_t kdim, double T, std::int32_t tol, std::string_view prefix,
                          bool& first_solver_call) {
  solver_call(call_of(nev, kdim, T, tol, prefix, false, true), first_solver_call);
}

}  // namespace trelk

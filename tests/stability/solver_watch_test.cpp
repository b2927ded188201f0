// How the eigen-solver steps end an analysis that cannot finish: the rule of the watch, an
// iteration whose residual no longer falls (stalled at a floor of noise, or still falling past
// the cap) with its estimates written, a multiplier whose frequency is ambiguous, and, in whole
// runs of the trelk executable, the reproducers: tg asking for more than its integrations
// resolve, an integration the stepper refuses, and a state file that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>

#include "base/text_utils.hpp"
#include "stability/arnoldi_fixture.hpp"
#include "stability/watch/solver_watch.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The value printed after `after` in text, up to the next blank, bracket or comma.
double number_after(const std::string& text, const std::string& after) {
  const std::size_t at = text.find(after);
  if (at == std::string::npos) return std::nan("");
  return std::stod(text.substr(at + after.size()));
}

// A spectrum with the leading multipliers first and small ones up to order n.
std::vector<cplx> spectrum(std::vector<cplx> leading, std::int32_t n) {
  std::int32_t order = 0;
  for (const cplx& z : leading) order += z.imag() == 0.0 ? 1 : 2;
  for (std::int32_t i = order; i < n; ++i) leading.emplace_back(0.19 * std::cos(1.0 + 0.7 * i));
  return leading;
}

// An integration that carries noise of size eps in every entry (the rounding and the
// discretisation of a real one): the residual cannot fall below it.
struct noisy {
  std::mt19937 gen{17};
  std::normal_distribution<double> d{0.0, 1.0};
  double eps = 0.0;
  void add(std::vector<double>& y) {
    for (double& v : y) v += eps * d(gen);
  }
};

// Krylov solver steps of a on the mock field, each integration A times it with the noise, to
// the end of the run (at most 1000 steps).
mock_run run_noisy(const krylov_args& a, const dense& A, noisy& noise) {
  return run_steps([&] { return solver_step(a); },
                   [&] {
                     std::vector<double> y(40);
                     apply(A, state_of(1).data(), y.data());
                     noise.add(y);
                     set_state(1, y);
                   },
                   1000);
}

}  // namespace

// The rule: a measure that does not halve within the window ends the iteration (NaN never
// counts), one that halves starts the window again, the cap ends it in any case.
TEST(SolverWatch, WindowAndCap) {
  EXPECT_EQ(WATCH_WINDOW(6), 50);
  EXPECT_EQ(WATCH_WINDOW(20), 100);
  EXPECT_EQ(WATCH_CAP(1), 500);
  EXPECT_EQ(WATCH_CAP(6), 600);
  EXPECT_EQ(WATCH_CAP(2147483647), 1 << 30);
  field_watch w;
  watch_verdict v = watch_verdict::going_on;
  for (w.steps = 1; w.steps <= 40; ++w.steps) v = WATCH_VERDICT(w, std::nan(""), 6);
  EXPECT_EQ(v, watch_verdict::going_on);  // nothing counted yet: only the cap applies
  // Halving every 20 steps goes on; at a floor of 1e-3 it ends 50 steps after the last halving.
  double r = 1.0;
  std::int32_t ended = 0;
  for (; w.steps <= 600 && v == watch_verdict::going_on; ++w.steps) {
    r = std::max(1e-3, r * std::pow(0.5, 1.0 / 20.0) * 0.999);
    v = WATCH_VERDICT(w, r * (1.0 + 0.3 * std::sin(w.steps)), 6);
    ended = w.steps;
  }
  EXPECT_EQ(v, watch_verdict::stalled);
  EXPECT_EQ(ended - w.anchor_step, 50);
  EXPECT_LT(w.best, 1e-3);
  EXPECT_GT(w.best, 0.5e-3);
  // Steady progress ends at the cap.
  field_watch c;
  for (c.steps = 1, v = watch_verdict::going_on; v == watch_verdict::going_on; ++c.steps)
    v = WATCH_VERDICT(c, std::pow(0.9, c.steps), 6);
  EXPECT_EQ(v, watch_verdict::capped);
  EXPECT_EQ(c.steps, 601);
  WATCH_PROGRESS(w);
  EXPECT_EQ(WATCH_VERDICT(w, 1.0, 6), watch_verdict::going_on);
}

// The Krylov solvers on an integration with noise of 1e-7, asked for 1e-12 (the residual
// settles at the noise), the Arnoldi solver on a Jordan block (its estimates for the defective
// eigenvalue settle far above 1e-12): each iteration ends 50 integrations after its last
// halving with the line that it did not converge and its best residual, its latest estimates
// are written as a converged result is, and the run ends as after convergence.
TEST(SolverWatch, StalledIterationsEndWithTheirEstimates) {
  for (const char* solver : {"plain", "deflated", "arnoldi"}) {
    scratch_dir dir("watch_stall");
    const bool arnoldi = std::string(solver) == "arnoldi", deflated = std::string(solver) == "deflated";
    const std::string prefix = (dir.path / "s_").string(), stem = prefix + "field0001_";
    mock_run run;
    noisy noise{.eps = 1e-7};
    if (arnoldi) {
      ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
      const std::int32_t n = static_cast<std::int32_t>(arnoldi_layout(1).n);
      // A Jordan block: the defective eigenvalue's estimates fall ever more slowly.
      dense A(n);
      for (std::int32_t i = 0; i < n; ++i) {
        A(i, i) = 0.9;
        if (i + 1 < n) A(i, i + 1) = 0.5;
      }
      const arnoldi_args a{.nev = 1, .ncv = 6, .tol = -12, .T = 1.0, .prefix = prefix};
      run = run_steps([&] { return arnoldi_step(a); },
                      [&] {
                        const krylov_layout L = arnoldi_layout(1);
                        std::vector<double> x(uz(L.n)), y(x.size());
                        PACK_KRYLOV_LEVEL(L, 0, x.data());
                        apply(A, x.data(), y.data());
                        noise.add(y);
                        UNPACK_KRYLOV_LEVEL(L, y.data(), 0);
                      },
                      1000);
    } else {
      ASSERT_FALSE(prepare_mock(dir, 1).stopped);
      const dense A = similar_to(spectrum({0.9, std::polar(0.8, 0.3)}, 40), 40, 7);
      const krylov_args a{.nev = 2, .kdim = 10, .tol = -12, .prefix = prefix, .deflate = deflated};
      run = run_noisy(a, A, noise);
    }
    ASSERT_TRUE(run.last.stopped) << solver;
    EXPECT_EQ(run.last.status, TRELK_EXIT_REGULAR) << solver;
    const std::string line = "     Warning: the eigenvalue calculation of perturbation field 1 did not converge (its "
                             "residual has not halved in the last 50 integrations); the best residual reached is ";
    ASSERT_TRUE(has(run.output, line)) << solver << run.output.substr(run.output.size() - 3000);
    const double best = number_after(run.output, line);
    std::printf("  %-8s ended after %d steps, best residual %.2e\n", solver, run.calls, best);
    EXPECT_GT(best, 1e-10) << solver;
    EXPECT_LT(best, arnoldi ? 1e-2 : 1e-4) << solver;
    EXPECT_TRUE(has(run.output, "(threshold 0.100E-11).\n            Its latest estimates are written as its result.\n"));
    EXPECT_LT(run.calls, 400) << solver;
    // The Krylov solvers list the estimates, each marked (none met 1e-12).
    if (!arnoldi) {
      const std::string listed = run.output.substr(run.output.find(line));
      std::size_t count = 0;
      for (std::size_t at = listed.find("     Field 1: Eigenvalue "); at != std::string::npos;
           at = listed.find("     Field 1: Eigenvalue ", at + 1), ++count) {
        const std::string l = listed.substr(at, listed.find('\n', at) - at);
        EXPECT_TRUE(has(l, ", angular freq. = ") && has(l, " (not converged: residual ") && l.back() == ')')
            << solver << ": " << l;
      }
      EXPECT_EQ(count, 2u) << solver;
    }
    // The estimates, written as results are.
    EXPECT_TRUE(fs::exists(stem + "save_eig0001.dat")) << solver;
    EXPECT_TRUE(fs::exists(stem + "tecp_eig0001.plt")) << solver;
    std::vector<cplx> mu;
    if (arnoldi) {
      // The pair of estimates of the defective eigenvalue, of which none converged.
      EXPECT_TRUE(has(run.output, "     The number of converged Ritz values is 0\n"
                                  "     The number of Ritz values written, not converged, is 2\n"))
          << run.output;
      EXPECT_EQ(read_arnoldi_table(stem + "eigenvalues.dat").size(), 2u);
      EXPECT_TRUE(fs::exists(stem + "save_eig0002.dat"));
      continue;
    } else if (!deflated) {
      for (const eigen_row& r : read_eigenvalue_file(stem + "eigenvalues.dat")) {
        mu.push_back(r.mu);
        EXPECT_FALSE(r.converged);
      }
    } else {
      EXPECT_TRUE(fs::exists(stem + "save_eig0002.dat"));
      mu.emplace_back(0.9);
    }
    ASSERT_FALSE(mu.empty()) << solver;
    if (deflated) {
      double nearest = 1.0;
      for (const cplx& m : mu) nearest = std::min(nearest, std::abs(m - 0.9));
      EXPECT_LT(nearest, 1e-4) << solver;
    } else {
      // The estimates of largest modulus: the leading multiplier 0.9, or values of the noise
      // above it, never smaller ones only.
      double largest = 0.0;
      for (const cplx& m : mu) largest = std::max(largest, std::abs(m));
      EXPECT_GT(largest, 0.9 - 1e-4) << solver;
    }
  }
}

// The plain solver with a window of one vector is the power method: with multipliers 1 and
// 0.97 its residual halves every 23 steps, so it never stalls, but reaching 1e-14 would take
// some 1060; it ends at the cap of 500 integrations.
TEST(SolverWatch, SteadyButSlowIterationEndsAtTheCap) {
  scratch_dir dir("watch_cap");
  ASSERT_FALSE(prepare_mock(dir, 1).stopped);
  const dense A = similar_to(spectrum({1.0, 0.97}, 40), 40, 7);
  const krylov_args a{.nev = 1, .kdim = 1, .tol = -14, .prefix = (dir.path / "c_").string()};
  const mock_run run = run_mock(a, A, 1000);
  ASSERT_TRUE(run.last.stopped);
  EXPECT_EQ(run.last.status, TRELK_EXIT_REGULAR);
  EXPECT_EQ(run.calls, 501);  // the fresh start and 500 integrations
  EXPECT_TRUE(has(run.output, "     Warning: the eigenvalue calculation of perturbation field 1 did not converge within "
                              "its 500 integrations (the most for ncv = 1: 100 ncv, at least 500); the best residual "
                              "reached is "))
      << run.output.substr(run.output.size() - 2000);
  const std::vector<eigen_row> rows = read_eigenvalue_file(a.prefix + "field0001_eigenvalues.dat");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_LT(std::abs(rows[0].mu - 1.0), 1e-6);
  EXPECT_TRUE(fs::exists(a.prefix + "field0001_save_eig0001.dat"));
}

// A multiplier whose argument lies within 0.2 pi of pi (0.9 pi here) is reported with the
// warning that its frequency is ambiguous, by each solver; 0.3 rad gives none.
TEST(SolverWatch, AmbiguousFrequenciesAreWarned) {
  const double arg = 0.9 * std::numbers::pi;
  const std::string warning = " rad, within 0.2 pi of pi: its frequency is ambiguous (it is known only modulo 2 pi / "
                              "T = 3.1416): shorten T.\n";
  for (const char* solver : {"plain", "deflated", "arnoldi"})
    for (const double a_mu : {arg, 0.3}) {
      scratch_dir dir("watch_freq");
      const std::string prefix = (dir.path / "f_").string();
      const bool arnoldi = std::string(solver) == "arnoldi";
      mock_run run;
      if (arnoldi) {
        ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
        const std::int32_t n = static_cast<std::int32_t>(arnoldi_layout(1).n);
        const dense A = similar_to(spectrum({std::polar(0.9, a_mu), 0.5}, n), n, 7);
        run = run_arnoldi_mock({.nev = 1, .ncv = 10, .tol = -10, .T = 2.0, .prefix = prefix},
                               [&](std::int32_t) -> const dense& { return A; }, 300);
      } else {
        ASSERT_FALSE(prepare_mock(dir, 1).stopped);
        const dense A = similar_to(spectrum({std::polar(0.9, a_mu), 0.5}, 40), 40, 7);
        run = run_mock({.nev = 2, .kdim = 12, .tol = -10, .T = 2.0, .prefix = prefix,
                        .deflate = std::string(solver) == "deflated"},
                       A, 300);
      }
      ASSERT_TRUE(run.last.stopped) << solver;
      EXPECT_EQ(has(run.output, warning), a_mu == arg) << solver << " " << a_mu << run.output;
      EXPECT_EQ(has(run.output, "ambiguous"), a_mu == arg) << solver;
      if (a_mu == arg && std::string(solver) == "plain") {  // the member of positive imaginary part first
        EXPECT_TRUE(has(run.output, "     Warning: eigenvalue 1 has an argument of 2.8274" + warning)) << solver;
      }
    }
}

namespace {

// A channel at rest between no-slip walls y = -1, 1, x-periodic, on 2 x 2 elements of N = 6.
struct channel_case {
  scratch_dir dir{"watch_runs"};
  channel_case() {
    dir.write("box.msh", mesh_rect(2, 2, 0.0, 1.0, -1.0, 1.0, {1, 2, 3, 4}));
    dir.write("trelk.cfg",
              "mesh_file box.msh\ngvar_n 6\ngvar_rkv 100\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\n"
              "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n");
  }
  run_result run(const std::string& commands) const {
    run_options o;
    o.timeout_seconds = 120;
    return run_trelk(dir.path, "pert 0\ninit\nfreeze\n" + commands, o);
  }
};

}  // namespace

// tg asking for a residual of 1e-15 of the channel at rest: the residual settles some hundred
// times above at the rounding of the integrations, and the analysis, which went on for ever,
// ends with its line and its estimates, by the plain and the deflated Krylov solver.
TEST(SolverWatch, TransientGrowthBeyondItsResolutionEnds) {
  for (const char* option : {"", "-d"}) {
    const channel_case c;
    const run_result r = c.run("tg -tol -15 -Nsteps 20 " + std::string(option) + "\n");
    EXPECT_FALSE(r.timed_out) << option;
    EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
    EXPECT_EQ(r.status, 0) << option << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_TRUE(has(r.output, "     Warning: the eigenvalue calculation of perturbation field 1 did not converge (its "
                              "residual has not halved in the last 50 integrations); the best residual reached is "))
        << option;
    EXPECT_TRUE(has(r.output, "     ==========   Trelk will now terminate as all eigenmodes have been output"));
    EXPECT_TRUE(fs::exists(c.dir.path / "tg_field0001_save_eig0001.dat")) << option;
  }
}

// An integration the stepper refuses (the nonlinear term has no adjoint) ends lsa -adjoint at
// its first integration and tg at its first adjoint phase: the stepper's reason, one line that
// the analysis stopped, the fatal status of a piped run, and no result.
TEST(SolverWatch, RefusedIntegrationsEndTheAnalysis) {
  const std::string refusal = "     Error! Nonlinear adjoint of perturbation fields is not implemented (field 1). No "
                              "time integration performed...\n";
  for (const auto& [command, word] : {std::pair{"tg -Nsteps 20", "TG"}, {"lsa -adjoint -Nsteps 20", "LSA"},
                                      {"tg -arpack -Nsteps 20", "TG"}, {"lsa -adjoint -d -Nsteps 20", "LSA"}}) {
    const channel_case c;
    const run_result r = c.run(std::string("nonlinear\n") + command + "\nsave after.dat\n");
    EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_TRUE(has(r.output, refusal + "     " + word + " stopped before its end; no result was written.\n"))
        << command << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    const std::string stem = std::string(word) == "TG" ? "tg_field0001_" : "lsa_field0001_";
    EXPECT_FALSE(fs::exists(c.dir.path / (stem + "eigenvalues.dat"))) << command;
    EXPECT_FALSE(fs::exists(c.dir.path / (stem + "save_eig0001.dat"))) << command;
    EXPECT_FALSE(fs::exists(c.dir.path / "after.dat")) << command;  // a piped run ends there
  }
}

// A state file that cannot be written (a folder that does not exist in the prefix) ends the
// analysis with one report, where it printed that it could not save at every step and started
// afresh for ever: the fatal status from a pipe; at the keyboard the prompt returns.
TEST(SolverWatch, UnwritableStateFilesEndTheAnalysis) {
  for (const std::string command :
       {"lsa -prefix nodir/x_ -Nsteps 5", "lsa -arpack -prefix nodir/x_ -Nsteps 5", "lsa -d -prefix nodir/x_ -Nsteps 5",
        "tg -prefix nodir/x_ -Nsteps 5", "svd -prefix nodir/x_ -Nsteps 5", "arnoldi 1 6 nodir/x_"}) {
    const channel_case c;
    const run_result r = c.run(command + "\nstep 5\narnoldi 1 6 nodir/x_\n");
    EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
    EXPECT_EQ(r.status, 1) << command;
    const bool arnoldi = has(command, "arpack") || command.rfind("svd", 0) == 0 || command.rfind("arnoldi", 0) == 0;
    const std::string file = std::string("nodir/x_field0001_") + (arnoldi ? "arnoldi" : "krylov") + "_restart.dat";
    const std::string word = command.substr(0, command.find(' '));
    EXPECT_TRUE(has(r.output, "     Error! Error opening file " + file + ".\n            Unable to save state of " +
                                  (arnoldi ? "Arnoldi computation" : "Krylov subspace") + ".\n     " + UCASE(word) +
                                  " stopped before its end; no result was written.\n"))
        << command << r.output;
    std::size_t reports = 0;
    for (std::size_t at = r.output.find("Unable to save"); at != std::string::npos;
         at = r.output.find("Unable to save", at + 1))
      ++reports;
    EXPECT_EQ(reports, 1u) << command;
    EXPECT_LT(r.output.size(), 30000u) << command;
  }
  const channel_case c;
  const run_result r = run_trelk_at_terminal(
      c.dir.path, {"pert 0", "init", "lsa -prefix nodir/x_ -Nsteps 5", "lsa -prefix y_ -Nsteps 5 -tol -3"}, 120);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r.output, "     LSA stopped before its end; no result was written.\n")) << r.output;
  EXPECT_TRUE(fs::exists(c.dir.path / "y_field0001_save_eig0001.dat")) << r.output;
}

}  // namespace trelk::test

namespace trelk::test {

// A result file that cannot be written (a folder at its name) leaves the analysis without its
// result: after its other files it says which file was not written and stops, with the fatal
// status of a piped run and without the line that all results have been output, where it ended
// as a success before; each of lsa (Krylov and Arnoldi), tg, svd and the arnoldi command, for
// the tables and for the restart files of an eigenvector or a singular vector (whose failure
// ended the run at the save's error, without the stop line or the outcome line). At the
// keyboard the prompt returns and the next analysis runs.
TEST(SolverWatch, UnwritableResultTablesEndTheAnalysisAsFailed) {
  struct table_case {
    std::string commands, table, word;
    bool per_iteration = false;  // the deflated solver's tables, one per iteration: table ends in "_iter"
  };
  const std::vector<table_case> cases = {
      {"lsa -Nsteps 20 -tol -5", "lsa_field0001_eigenvalues.dat", "LSA"},
      {"lsa -d -Nsteps 20 -tol -5", "lsa_field0001_eigenvalues_iter", "LSA", true},
      {"lsa -arpack -Nsteps 20 -tol -5", "lsa_field0001_eigenvalues.dat", "LSA"},
      {"tg -Nsteps 20 -tol -5", "tg_field0001_eigenvalues.dat", "TG"},
      {"svd -Nsteps 20 -tol -5", "svd_field0001_sqr_singular_values.dat", "SVD"},
      {"loop 300\narnoldi 1 6 ar_ -5\nstep 20\nendl", "ar_field0001_eigenvalues.dat", "ARNOLDI"},
      {"lsa -Nsteps 20 -tol -5", "lsa_field0001_save_eig0001.dat", "LSA"},
      {"lsa -arpack -Nsteps 20 -tol -5", "lsa_field0001_save_eig0001.dat", "LSA"},
      {"svd -s -Nsteps 20 -tol -5", "svd_field0001_time001_save_RSV0001.dat", "SVD"},
  };
  for (const table_case& t : cases) {
    SCOPED_TRACE(t.commands);
    const channel_case c;
    std::vector<std::string> folders = {t.table};
    if (t.per_iteration) {
      folders.clear();
      for (int i = 0; i < 300; ++i) folders.push_back(t.table + INT_TO_STR_LEADING_ZEROS(4, i) + ".dat");
    }
    for (const std::string& f : folders) fs::create_directories(c.dir.path / f / "kept");
    const run_result r = c.run(t.commands + "\nsave after.dat\n");
    EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
    EXPECT_EQ(r.status, 1);
    const std::string tail = "\" was not written (see the lines above).\n     " + t.word +
                             " stopped before its end; not every result was written.\n";
    const std::string head = "     Error! The result file \"";
    const std::size_t at = r.output.find(head + t.table);
    ASSERT_NE(at, std::string::npos) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    const std::size_t name_at = at + head.size(), name_end = r.output.find('"', name_at);
    ASSERT_NE(name_end, std::string::npos);
    EXPECT_EQ(r.output.substr(name_end, tail.size()), tail);
    const std::string named = r.output.substr(name_at, name_end - name_at);
    EXPECT_TRUE(std::find(folders.begin(), folders.end(), named) != folders.end()) << named;
    EXPECT_FALSE(has(r.output, "have been output"));
    for (const std::string& f : folders) EXPECT_TRUE(fs::is_directory(c.dir.path / f / "kept"));
    EXPECT_FALSE(fs::exists(c.dir.path / "after.dat"));  // a piped run ends there
  }
  const channel_case c;
  fs::create_directories(c.dir.path / "x_field0001_eigenvalues.dat");
  const run_result r = run_trelk_at_terminal(
      c.dir.path, {"pert 0", "init", "freeze", "lsa -prefix x_ -Nsteps 20 -tol -5", "lsa -prefix y_ -Nsteps 20 -tol -5"},
      120);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r.output, "     Error! The result file \"x_field0001_eigenvalues.dat\" was not written (see the lines "
                            "above).\n     LSA stopped before its end; not every result was written.\n"))
      << r.output;
  EXPECT_TRUE(has(r.output, "     ==========   Trelk will now terminate as all eigenmodes have been output"));
  EXPECT_EQ(read_eigenvalue_file((c.dir.path / "y_field0001_eigenvalues.dat").string()).size(), 1u) << r.output;
}

}  // namespace trelk::test

namespace trelk::test {

// An iteration that ends without converging lists its converged values first, each value
// marked. A semi-simple double multiplier 0.95 (eigenvectors q_0 and q_1 of an orthogonal Q)
// above multipliers of 0.1 and less: the sequence of one start vector holds one direction of
// the eigenspace, and the other comes in only by the noise of the integrations (here 1e-8 along
// q_1, as rounding feeds it in a real one, the axial phases of a Taylor-Couette mode), so that
// the second estimate wobbles and the iteration stalls. With nev = 2 and 1e-9 asked, the last
// step's leading values (the two of largest modulus; the noise is seeded so that one is
// spurious) are 0.95 (converged) and a spurious value of larger modulus (-1.06, not
// converged), which the result listed first, unmarked; it now lists 0.95 as eigenvalue 1
// "(converged)", then the other "(not converged: residual r)", in the same order in the
// eigenvalue file, with its flags, and in the numbered eigenvector files.
TEST(SolverWatch, AnUnconvergedEndListsItsConvergedValuesFirst) {
  scratch_dir dir("watch_order");
  ASSERT_FALSE(prepare_mock(dir, 1).stopped);
  dense D(40);
  D(0, 0) = D(1, 1) = 0.95;
  D(2, 2) = 0.1;
  for (std::int32_t i = 3; i < 40; ++i) D(i, i) = 0.19 * std::cos(1.0 + 0.7 * i);
  const dense Q = orthogonal(40, 5);
  const dense A = product(product(Q, D), Q, 'N', 'T');
  noisy noise{.eps = 1e-8};
  noise.gen.seed(8);
  const std::string prefix = (dir.path / "o_").string(), stem = prefix + "field0001_";
  const krylov_args a{.nev = 2, .kdim = 6, .tol = -9, .prefix = prefix};
  const mock_run run = run_steps([&] { return solver_step(a); },
                                 [&] {
                                   const std::vector<double> x = state_of(1);
                                   std::vector<double> y(x.size());
                                   apply(A, x.data(), y.data());
                                   const double d = noise.eps * std::sqrt(std::inner_product(x.begin(), x.end(), x.begin(), 0.0)) *
                                                    noise.d(noise.gen);
                                   for (std::int32_t i = 0; i < 40; ++i) y[uz(i)] += d * Q(i, 1);
                                   set_state(1, y);
                                 },
                                 1000);
  ASSERT_TRUE(run.last.stopped);
  EXPECT_EQ(run.last.status, TRELK_EXIT_REGULAR);
  const std::string& out = run.output;
  const std::string tail = out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  ASSERT_TRUE(has(out, "     Warning: the eigenvalue calculation of perturbation field 1 did not converge")) << tail;
  const std::string one = "     Field 1: Eigenvalue 1 = ", two = "     Field 1: Eigenvalue 2 = ";
  const std::size_t at1 = out.rfind(one), at2 = out.rfind(two);
  ASSERT_NE(at1, std::string::npos) << tail;
  ASSERT_NE(at2, std::string::npos) << tail;
  const std::string line1 = out.substr(at1, out.find('\n', at1) - at1), line2 = out.substr(at2, out.find('\n', at2) - at2);
  std::printf("%s\n%s\n", line1.c_str(), line2.c_str());
  const std::string magnitude = "magnitude = ";
  const double mu1 = std::stod(line1.substr(one.size())), m1 = number_after(line1, magnitude),
               m2 = number_after(line2, magnitude);
  EXPECT_NEAR(mu1, 0.95, 1e-7);
  EXPECT_NEAR(m1, 0.95, 1e-7);
  EXPECT_GT(m2, m1);  // the estimate of larger modulus comes second
  EXPECT_TRUE(line1.ends_with(" (converged)")) << line1;
  const std::string mark = " (not converged: residual ";
  ASSERT_NE(line2.find(mark), std::string::npos) << line2;
  EXPECT_TRUE(line2.ends_with(")")) << line2;
  const double r2 = number_after(line2, mark);
  EXPECT_GT(r2, 1e-9);
  const std::vector<eigen_row> rows = read_eigenvalue_file(stem + "eigenvalues.dat");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].num, 1);
  EXPECT_EQ(rows[1].num, 2);
  EXPECT_NEAR(rows[0].modulus, m1, 1e-7);
  EXPECT_TRUE(rows[0].converged);
  EXPECT_LE(rows[0].resid, 1e-9);
  EXPECT_NEAR(rows[1].modulus, m2, 1e-7 * m2);
  EXPECT_FALSE(rows[1].converged);
  EXPECT_NEAR(rows[1].resid, r2, 1e-3 * r2);
  EXPECT_TRUE(fs::exists(stem + "save_eig0001.dat"));
  EXPECT_TRUE(fs::exists(stem + "save_eig0002.dat"));
}

}  // namespace trelk::test

namespace trelk::test {

// The closing lines of tg when its window cuts a double eigenvalue. The discrete forward-adjoint
// operator of tg in a periodic box holds the double growth of a wave as a pair split into
// conjugates a little apart (the discrete adjoint is not exactly the transpose): here 0.95
// split by 1e-5 (the block [a e; -e a] in an orthogonal Q), above 0.6 split by 1e-3 and 0.1
// and less. The window sees the pair of 0.95 only through the noise of the integrations,
// 1e-12, magnified, so that its residual settles near 1e-7 and the 1e-9 asked is never met, as
// a real tg at Re = 1000 on a box 2 pi long settles near 2e-7. tg with nev = 1 ends saying that
// its two leading estimates agree within their residuals and asks for -nev 2. It says nothing
// with nev = 2 (the window holds the pair; its estimates 2 and 3 differ), in lsa (whose
// operator has pairs of its own), or where the leading value is simple (0.95 above 0.5, 0.6
// above 0.4, the noise 1e-7 in every direction stalling it).
TEST(SolverWatch, TgNamesTheDoubleEigenvalueItsWindowCuts) {
  struct double_case {
    const char* word;
    std::int32_t nev;
    bool pairs;  // else the simple values
    double noise;
    bool hint;
  };
  const double_case cases[] = {{"tg", 1, true, 1e-12, true},
                               {"tg", 2, true, 1e-12, false},
                               {"lsa", 1, true, 1e-12, false},
                               {"tg", 1, false, 1e-7, false}};
  for (const double_case& k : cases) {
    SCOPED_TRACE(std::string(k.word) + " nev " + std::to_string(k.nev) + (k.pairs ? " pairs" : " simple"));
    scratch_dir dir("watch_double");
    ASSERT_FALSE(prepare_mock(dir, 1).stopped);
    dense B(40);
    for (const std::int32_t i : {0, 2}) {
      const double e = k.pairs ? (i == 0 ? 1e-5 : 1e-3) : 0.0;
      B(i, i) = i == 0 ? 0.95 : 0.6;
      B(i + 1, i + 1) = k.pairs ? B(i, i) : 0.5 - 0.05 * i;
      B(i, i + 1) = e;
      B(i + 1, i) = -e;
    }
    for (std::int32_t i = 4; i < 40; ++i) B(i, i) = 0.1 * std::cos(1.0 + 0.7 * i);
    const dense Q = orthogonal(40, 5);
    const dense A = product(product(Q, B), Q, 'N', 'T');
    noisy noise{.eps = k.noise};
    SET_ANALYSIS_WORD(k.word);
    const std::string prefix = (dir.path / "d_").string();
    const krylov_args a{.nev = k.nev, .kdim = 8, .tol = -9, .prefix = prefix};
    const mock_run run = run_noisy(a, A, noise);
    SET_ANALYSIS_WORD("lsa");
    ASSERT_TRUE(run.last.stopped);
    EXPECT_EQ(run.last.status, TRELK_EXIT_REGULAR);
    const std::string& out = run.output;
    const std::string tail = out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_TRUE(has(out, "did not converge")) << tail;
    EXPECT_EQ(has(out, "agree within their residuals"), k.hint) << tail;
    std::printf("  %s, nev = %d, %s: %d steps%s\n", k.word, k.nev, k.pairs ? "split pairs" : "simple values",
                run.calls - 1, k.hint ? ", the double named" : "");
    if (!k.hint) continue;
    const std::string hint = "            Its two leading estimates, ";
    const std::size_t at = out.find(hint);
    ASSERT_NE(at, std::string::npos) << tail;
    const std::string lines = out.substr(at, out.find("     Field 1: Eigenvalue 1", at) - at);
    std::printf("%s", lines.c_str());
    // The two moduli it names: those of the pair, to the noise.
    EXPECT_NEAR(std::stod(lines.substr(hint.size())), 0.95, 1e-6);
    EXPECT_NEAR(number_after(lines, " and "), 0.95, 1e-6) << lines;
    EXPECT_TRUE(has(lines,
                    ", agree within their residuals: in a box periodic\n            in x the growth of a wave "
                    "is a double eigenvalue (the wave and its shift by a quarter\n            wavelength), "
                    "which one estimate cannot hold: ask for -nev 2.\n"))
        << lines;
  }
}

}  // namespace trelk::test

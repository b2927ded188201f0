// Whole symmetric Lanczos solves through DSAUPD and DSEUPD: closed-form spectra and LAPACK's
// DSYEV of the same matrix as references, the vectors' orthonormality and true residuals, the
// spectral transformations DSEUPD maps back, the reverse-communication contract and the check
// codes of both routines.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "stability/arpack_chains_fixture.hpp"

namespace trelk::test {

namespace {

constexpr double pi = std::numbers::pi;

using vec = std::vector<double>;

// y = A x for a dense symmetric A, and the problem that solves A x = lambda x.
chain_problem<double> standard(const dense& m, const std::string& which, std::int32_t nev = 4) {
  chain_problem<double> p;
  p.n = m.n;
  p.which = which;
  p.nev = nev;
  p.op = [&m](double* x, double* y) { apply(m, x, y); };
  p.start.resize(static_cast<std::size_t>(m.n));
  for (std::int32_t i = 0; i < m.n; ++i) p.start[static_cast<std::size_t>(i)] = 1.0 + std::sin(1.0 + i);
  return p;
}

vec second_difference_spectrum(std::int32_t n) {
  vec s;
  for (std::int32_t k = 1; k <= n; ++k) s.push_back(4.0 * std::pow(std::sin(k * pi / (2.0 * (n + 1))), 2));
  return s;
}

// The nev values which wants from an increasing spectrum, increasing.
vec wanted(const vec& spectrum, const std::string& which, std::int32_t nev) {
  vec s = spectrum, w;
  const auto by_magnitude = [](double a, double b) { return std::abs(a) < std::abs(b); };
  if (which == "LM" || which == "SM") std::stable_sort(s.begin(), s.end(), by_magnitude);
  const auto count = static_cast<std::ptrdiff_t>(nev);
  if (which == "LA" || which == "LM") w.assign(s.end() - count, s.end());
  if (which == "SA" || which == "SM") w.assign(s.begin(), s.begin() + count);
  if (which == "BE") {
    w.assign(s.begin(), s.begin() + nev / 2);
    w.insert(w.end(), s.end() - (nev - nev / 2), s.end());
  }
  std::sort(w.begin(), w.end());
  return w;
}

// The solve checked against the values which wants (must_find) and the whole spectrum, the
// converged values in increasing order.
solve_figures check_solve(chain_run<double>& r, const vec& spectrum, const vec& want,
                          const std::function<void(const double*, double*)>& op, const vec& mass, double tol,
                          double norm) {
  EXPECT_TRUE(std::is_sorted(r.a.d.begin(), r.a.d.begin() + r.nconv()));
  return check_solve<double>(r, want, spectrum, op, mass, tol, norm);
}

dense random_symmetric(std::int32_t n, unsigned seed) {
  const dense g = gaussian(n, seed);
  dense s(n);
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i) s(i, j) = 0.5 * (g(i, j) + g(j, i));
  return s;
}

// The 2-D second difference on an m x m grid: eigenvalues mu_j + mu_k of the 1-D ones.
dense laplacian_2d(std::int32_t m) {
  dense a(m * m);
  for (std::int32_t j = 0; j < m; ++j)
    for (std::int32_t i = 0; i < m; ++i) {
      const std::int32_t p = i + j * m;
      a(p, p) = 4.0;
      if (i > 0) a(p, p - 1) = a(p - 1, p) = -1.0;
      if (j > 0) a(p, p - m) = a(p - m, p) = -1.0;
    }
  return a;
}

}  // namespace

// tridiag(-1, 2, -1) of order 100, lambda_k = 4 sin^2(k pi / 202), under every rule; "BE" takes
// the ends, one more from the high end when nev is odd. True residuals meet the estimates.
TEST(LanczosSolve, SecondDifferenceUnderEveryRule) {
  const dense a = tridiagonal(100, -1.0, 2.0, -1.0);
  const vec spectrum = second_difference_spectrum(100);
  const double norm = 4.0;
  const struct {
    const char* which;
    std::int32_t nev;
  } cases[] = {{"LA", 4}, {"SA", 4}, {"LM", 4}, {"SM", 4}, {"BE", 2}, {"BE", 5}};
  for (const auto& c : cases) {
    chain_problem<double> p = standard(a, c.which, c.nev);
    p.mxiter = 5000;
    chain_run<double> r = run_chain(p);
    const solve_figures f = check_solve(
        r, spectrum, wanted(spectrum, c.which, c.nev), [&](const double* x, double* y) { apply(a, x, y); }, {},
        1e-10 * norm, norm);
    EXPECT_LT(f.residual, 1e-11 * norm) << c.which;
    EXPECT_EQ(r.op_requests, r.a.iparam[8]) << c.which;
    std::printf("%s nev %d: iterations %5d  products %6d  value error %.1e  residual %.1e  estimate gap / bound %.1e\n",
                c.which, c.nev, r.a.iparam[2], r.a.iparam[8], f.value_error, f.residual, f.estimate_error);
  }
}

// Random symmetric 300 x 300 matrices against DSYEV of the same matrix, from random start
// vectors.
TEST(LanczosSolve, RandomSymmetricMatricesAgreeWithDsyev) {
  for (const char* which : {"LA", "SA", "LM", "BE"}) {
    for (const unsigned seed : {71u, 72u}) {
      const dense a = random_symmetric(300, seed);
      const vec spectrum = dsyev(a);
      chain_problem<double> p = standard(a, which);
      p.start.clear();
      chain_run<double> r = run_chain(p);
      const double norm = frobenius(a);
      const solve_figures f = check_solve(
          r, spectrum, wanted(spectrum, which, 4), [&](const double* x, double* y) { apply(a, x, y); }, {},
          1e-10 * norm, norm);
      EXPECT_LT(f.residual, 1e-11 * norm) << which << " seed " << seed;
      std::printf("%s seed %u: iterations %4d  value error %.1e  residual %.1e  estimate gap / bound %.1e\n", which,
                  seed, r.a.iparam[2], f.value_error, f.residual, f.estimate_error);
    }
  }
}

// The 2-D Laplacian on a 10 x 10 grid: mu_10 + mu_9 is a double eigenvalue among the four
// largest; it comes back twice, with two orthogonal vectors.
TEST(LanczosSolve, DoubleEigenvalueWithTwoOrthogonalVectors) {
  const dense a = laplacian_2d(10);
  vec spectrum;
  for (int j = 1; j <= 10; ++j)
    for (int k = 1; k <= 10; ++k)
      spectrum.push_back(4.0 * (std::pow(std::sin(j * pi / 22.0), 2) + std::pow(std::sin(k * pi / 22.0), 2)));
  std::sort(spectrum.begin(), spectrum.end());
  chain_problem<double> p = standard(a, "LA");
  p.mxiter = 5000;
  chain_run<double> r = run_chain(p);
  const vec want = wanted(spectrum, "LA", 4);
  ASSERT_EQ(want[1], want[2]);
  const solve_figures f = check_solve(
      r, spectrum, want, [&](const double* x, double* y) { apply(a, x, y); }, {}, 1e-10 * 8.0, 8.0);
  ASSERT_GE(r.nconv(), 3);
  EXPECT_NEAR(r.a.d[1], r.a.d[2], 1e-10 * 8.0);
  std::printf("double eigenvalue %.15f %.15f, orthogonality %.1e, iterations %d\n", r.a.d[1], r.a.d[2], f.orthogonality,
              r.a.iparam[2]);
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// A x = lambda M x with A random symmetric and M diagonal and positive: the eigenvalues of
// M^-1 A, those of the symmetric M^-1/2 A M^-1/2 by DSYEV.
struct pencil {
  dense a;
  vec mass;
  vec spectrum;
};
pencil mass_pencil(std::int32_t n, unsigned seed) {
  pencil p{random_symmetric(n, seed), vec(static_cast<std::size_t>(n)), {}};
  for (std::int32_t i = 0; i < n; ++i) p.mass[static_cast<std::size_t>(i)] = 1.0 + 0.5 * std::pow(std::sin(0.3 * i), 2);
  dense s = p.a;
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      s(i, j) /= std::sqrt(p.mass[static_cast<std::size_t>(i)] * p.mass[static_cast<std::size_t>(j)]);
  p.spectrum = dsyev(s);
  return p;
}

// Mode 2: OP = M^-1 A, B = M; at ido 1 the caller also leaves A x in place of x.
chain_problem<double> mode_2(const pencil& m, const std::string& which) {
  chain_problem<double> p = standard(m.a, which);
  p.bmat = 'G';
  p.mode = 2;
  p.op = [&m](double* x, double* y) {
    apply(m.a, x, y);
    for (std::size_t i = 0; i < m.mass.size(); ++i) {
      x[i] = y[i];
      y[i] /= m.mass[i];
    }
  };
  p.b = [&m](const double* x, double* y) {
    for (std::size_t i = 0; i < m.mass.size(); ++i) y[i] = m.mass[i] * x[i];
  };
  return p;
}

// OP = M^-1 A applied without touching x, for the residual checks.
std::function<void(const double*, double*)> op_of(const pencil& m) {
  return [&m](const double* x, double* y) {
    apply(m.a, x, y);
    for (std::size_t i = 0; i < m.mass.size(); ++i) y[i] /= m.mass[i];
  };
}

}  // namespace

// Mode 2 with bmat 'G' matches the dense eigenvalues of M^-1 A, with M-orthonormal vectors; the
// caller's count of B requests is iparam(10) and of OP requests iparam(9). With bmat 'I' only
// ido 1 and 99 occur.
TEST(LanczosContract, RequestsOfTheStandardAndTheGeneralisedProblem) {
  const pencil m = mass_pencil(120, 81);
  for (const bool generalised : {false, true}) {
    chain_problem<double> p = generalised ? mode_2(m, "LA") : standard(m.a, "LA");
    chain_run<double> r = run_chain(p);
    const vec spectrum = generalised ? m.spectrum : dsyev(m.a);
    const std::function<void(const double*, double*)> op = generalised ? op_of(m) : [&m](const double* x, double* y) {
      apply(m.a, x, y);
    };
    const solve_figures f = check_solve(r, spectrum, wanted(spectrum, "LA", 4), op, generalised ? m.mass : vec{},
                                        1e-10 * frobenius(m.a), frobenius(m.a));
    EXPECT_EQ(r.op_requests, r.a.iparam[8]) << generalised;
    EXPECT_EQ(r.b_requests, r.a.iparam[9]) << generalised;
    const std::set<std::int32_t> seen(r.idos.begin(), r.idos.end());
    const std::set<std::int32_t> expected = generalised ? std::set<std::int32_t>{-1, 1, 2, 99}
                                                        : std::set<std::int32_t>{1, 99};
    EXPECT_EQ(seen, expected);
    std::printf("%s: %d OP and %d B requests, value error %.1e\n", generalised ? "mode 2" : "mode 1", r.op_requests,
                r.b_requests, f.value_error);
  }
}

// ishift 0, the caller answering ido 3 with the unwanted Ritz values, finds what exact shifts
// find.
TEST(LanczosContract, CallerShiftsActAsExactShifts) {
  const dense a = random_symmetric(200, 82);
  const vec spectrum = dsyev(a);
  for (const char* which : {"LA", "BE"}) {
    chain_problem<double> p = standard(a, which);
    p.ishift = 0;
    chain_run<double> r = run_chain(p);
    EXPECT_GT(r.shift_requests, 0);
    check_solve(
        r, spectrum, wanted(spectrum, which, 4), [&](const double* x, double* y) { apply(a, x, y); }, {},
        1e-10 * frobenius(a), frobenius(a));
  }
}

// After any return, the records and the caller's arrays copied, everything cleared and then
// restored: the solve goes on exactly as if nothing had happened. A solve abandoned half-way
// leaves nothing that changes the next one started with ido 0.
TEST(LanczosContract, StateIsTheRecordsAndTheArrays) {
  const pencil m = mass_pencil(80, 83);
  for (const bool generalised : {false, true}) {
    chain_problem<double> p = generalised ? mode_2(m, "BE") : standard(m.a, "SA");
    p.start.clear();  // the random start vector comes from the seed in the record
    const chain_run<double> plain = run_chain(p);
    ASSERT_EQ(plain.a.info, 0);
    p.after_each_return = clear_and_restore<double>;
    expect_identical(run_chain(p), plain, generalised ? "restored, mode 2" : "restored, mode 1");

    chain_problem<double> first = generalised ? mode_2(m, "LA") : standard(m.a, "LM");
    first.stop_after = static_cast<std::int32_t>(plain.idos.size() / 2);
    run_chain(first);
    chain_problem<double> second = standard(m.a, "SA");
    const chain_run<double> after_abandoned = run_chain(second, false);
    expect_identical(after_abandoned, run_chain(second), generalised ? "after mode 2" : "after mode 1");
  }
}

}  // namespace trelk::test

namespace trelk::test {

// The argument checks of DSAUPD (first call) and DSEUPD, each case with the code its table of
// precedence gives: the later rules replace earlier codes, and from the mode on the first
// failure ends the checks (DSEUPD: nev 1 with "BE" wins over everything).
TEST(LanczosChecks, CodesInTheirOrderOfPrecedence) {
  using call = check_call;
  const check_case cases[] = {
      {"n 0", false, [](call& c) { c.n = 0; }, -1},
      {"nev 0", false, [](call& c) { c.nev = 0; }, -2},
      {"ncv = nev", false, [](call& c) { c.ncv = 2; }, -3},
      {"ncv > n", false,
       [](call& c) {
         c.ncv = 11;
         c.lworkl = 121 + 88;
       },
       -3},
      {"mxiter 0", false, [](call& c) { c.mxiter = 0; }, -4},
      {"which LR", false, [](call& c) { c.which = "LR"; }, -5},
      {"bmat X", false, [](call& c) { c.bmat = 'X'; }, -6},
      {"lworkl short", false, [](call& c) { c.lworkl -= 1; }, -7},
      {"lworkl short and bmat X", false,
       [](call& c) {
         c.lworkl -= 1;
         c.bmat = 'X';
       },
       -7},
      {"mode 6", false, [](call& c) { c.mode = 6; }, -10},
      {"mode 6 and everything else wrong", false,
       [](call& c) {
         c.mode = 6;
         c.n = 0;
         c.which = "XX";
         c.bmat = 'X';
         c.ishift = 3;
         c.lworkl = 0;
       },
       -10},
      {"mode 1 with G", false, [](call& c) { c.bmat = 'G'; }, -11},
      {"ishift 2", false, [](call& c) { c.ishift = 2; }, -12},
      {"BE with nev 1", false,
       [](call& c) {
         c.which = "BE";
         c.nev = 1;
       },
       -13},
      {"BE with nev 1 and lworkl short", false,
       [](call& c) {
         c.which = "BE";
         c.nev = 1;
         c.lworkl = 0;
       },
       -13},
      {"ncv = nev + 1", false, [](call& c) { c.ncv = 3; }, 0},
      {"ncv = n", false,
       [](call& c) {
         c.ncv = 10;
         c.lworkl = 180;
       },
       0},
      {"mode 5", false, [](call& c) { c.mode = 5; }, 0},
      {"nconv -1", true, [](call& c) { c.nconv = -1; }, -14},
      {"ncv = nev", true, [](call& c) { c.ncv = 2; }, -3},
      {"nev 0", true, [](call& c) { c.nev = 0; }, -2},
      {"which LR", true, [](call& c) { c.which = "LR"; }, -5},
      {"bmat X", true, [](call& c) { c.bmat = 'X'; }, -6},
      {"howmny X", true, [](call& c) { c.howmny = 'X'; }, -15},
      {"howmny S", true, [](call& c) { c.howmny = 'S'; }, -16},
      {"lworkl short", true, [](call& c) { c.lworkl -= 1; }, -7},
      {"mode 0", true, [](call& c) { c.mode = 0; }, -10},
      {"mode 1 with G", true, [](call& c) { c.bmat = 'G'; }, -11},
      {"BE with nev 1 beats everything", true,
       [](call& c) {
         c.which = "BE";
         c.nev = 1;
         c.bmat = 'X';
         c.mode = 7;
         c.howmny = 'S';
       },
       -12},
      {"nothing converged", true, [](call& c) { c.nconv = 0; }, 0},
  };
  check_call valid;
  valid.which = "LA";
  valid.lworkl = 25 + 40;
  expect_check_codes<double>(valid, cases, [](bool extraction, const check_call& c, check_arrays<double>& a) {
    const std::span<std::int32_t, 11> ipntr(a.ipntr.data(), 11);
    if (extraction)
      DSEUPD(c.rvec, c.howmny, a.select, a.d, a.v, 11, 0.0, c.bmat, c.n, c.which, c.nev, 1e-10, a.resid, c.ncv, a.v, 11,
             a.iparam, ipntr, a.workd, a.workl, c.lworkl, a.info);
    else
      DSAUPD(a.ido, c.bmat, c.n, c.which, c.nev, a.tol, a.resid, c.ncv, a.v, 11, a.iparam, ipntr, a.workd, a.workl,
             c.lworkl, a.info);
  });
}

// The codes a solve ends with: a zero start vector gives -9; an iteration limit of 1 stops after
// the second extension with info 1 and iparam(3) = 2; DSEUPD with a stricter tol than the solve
// had finds fewer converged values and gives -17 without writing d.
TEST(LanczosChecks, CodesAtTheEndOfASolve) {
  const dense a = tridiagonal(100, -1.0, 2.0, -1.0);
  chain_problem<double> zero = standard(a, "LA");
  zero.start.assign(100, 0.0);
  const chain_run<double> z = run_chain(zero);
  EXPECT_EQ(z.a.info, -9);
  EXPECT_EQ(z.idos, (std::vector<std::int32_t>{99}));

  chain_problem<double> limited = standard(a, "SM");
  limited.mxiter = 1;
  const chain_run<double> l = run_chain(limited);
  EXPECT_EQ(l.a.info, 1);
  EXPECT_EQ(l.a.iparam[2], 2);
  EXPECT_LT(l.nconv(), 4);

  chain_problem<double> loose = standard(a, "LA");
  loose.tol = 1e-6;
  loose.rvec = false;  // values only: the arrays stay fit for a second extraction
  chain_run<double> r = run_chain(loose);
  ASSERT_EQ(r.a.ierr, 0);
  ASSERT_EQ(r.nconv(), 4);
  const std::vector<double> d0(r.a.d.size(), 5.0);
  std::vector<double> d = d0;
  std::int32_t info = 0;
  DSEUPD(true, 'A', r.a.select, d, r.a.v, 100, 0.0, 'I', 100, "LA", 4, 1e-12, r.a.resid, 20, r.a.v, 100, r.a.iparam,
         std::span<std::int32_t, 11>(r.a.ipntr.data(), 11), r.a.workd, r.a.workl, r.a.lworkl, info);
  EXPECT_EQ(info, -17);
  EXPECT_EQ(d, d0);
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// x <- (A - sigma I)^-1 x by an LU factorisation made once.
struct shifted_solver {
  dense lu;
  std::vector<int> pivots;
  shifted_solver(const dense& a, double sigma) : lu(a), pivots(static_cast<std::size_t>(a.n)) {
    for (std::int32_t i = 0; i < a.n; ++i) lu(i, i) -= sigma;
    int info = 0;
    dgetrf_(&lu.n, &lu.n, lu.a.data(), &lu.n, pivots.data(), &info);
  }
  void solve(double* x) const {
    const int one = 1;
    int info = 0;
    dgetrs_("N", &lu.n, &one, lu.a.data(), &lu.n, pivots.data(), x, &lu.n, &info, 1);
  }
};

}  // namespace

// DSEUPD beyond the path the system uses: without vectors it returns the same converged values;
// howmny 'P' gives what 'A' gives; and the spectral transformations map the eigenvalues theta
// of OP back to those of the pencil: shift-invert OP = (A - sigma I)^-1 (mode 3), buckling
// OP = (A - sigma I)^-1 A with B = A (mode 4), Cayley OP = (A - sigma I)^-1 (A + sigma I)
// (mode 5). "LM" then finds the eigenvalues of tridiag(-1, 2, -1) where |theta(lambda)| is
// largest, those nearest sigma.
TEST(LanczosExtraction, ValuesOnlySchurVectorsAndSpectralTransformations) {
  const dense a = tridiagonal(100, -1.0, 2.0, -1.0);
  const vec spectrum = second_difference_spectrum(100);
  const double sigma = 1.0;
  const shifted_solver shifted(a, sigma);
  vec scratch(100);
  const struct {
    const char* name;
    std::int32_t mode;
    char bmat;
    double (*theta)(double lambda, double sigma);
  } cases[] = {
      {"regular", 1, 'I', [](double l, double) { return l; }},
      {"shift-invert", 3, 'I', [](double l, double s) { return 1.0 / (l - s); }},
      {"buckling", 4, 'G', [](double l, double s) { return l / (l - s); }},
      {"Cayley", 5, 'I', [](double l, double s) { return (l + s) / (l - s); }},
  };
  for (const auto& c : cases) {
    chain_problem<double> p = standard(a, "LM");
    p.mode = c.mode;
    p.bmat = c.bmat;
    p.sigma = sigma;
    p.op = [&](double* x, double* y) {
      if (c.mode == 1) {
        apply(a, x, y);
        return;
      }
      if (c.mode == 3) {
        std::copy_n(x, 100, y);
      } else {
        apply(a, x, y);
        if (c.mode == 5)
          for (int i = 0; i < 100; ++i) y[i] += sigma * x[i];
      }
      shifted.solve(y);
    };
    p.b = [&](const double* x, double* y) { apply(a, x, y); };
    vec by_theta = spectrum;
    std::stable_sort(by_theta.begin(), by_theta.end(),
                     [&](double x, double y) { return std::abs(c.theta(x, sigma)) > std::abs(c.theta(y, sigma)); });
    vec want(by_theta.begin(), by_theta.begin() + 4);
    std::sort(want.begin(), want.end());

    chain_run<double> r = run_chain(p);
    ASSERT_EQ(r.a.ierr, 0) << c.name;
    ASSERT_EQ(r.nconv(), 4) << c.name;
    double value_error = 0.0, residual = 0.0;
    for (std::int32_t j = 0; j < 4; ++j) {
      const double lambda = r.a.d[static_cast<std::size_t>(j)];
      value_error = std::max(value_error, std::abs(lambda - want[static_cast<std::size_t>(j)]));
      apply(a, r.vector(j), scratch.data());
      double res = 0.0, len = 0.0;
      for (std::size_t i = 0; i < 100; ++i) {
        res += std::pow(scratch[i] - lambda * r.vector(j)[i], 2);
        len += std::pow(r.vector(j)[i], 2);
      }
      residual = std::max(residual, std::sqrt(res / len));
    }
    EXPECT_LT(value_error, 1e-10) << c.name;
    EXPECT_LT(residual, 1e-9) << c.name;

    chain_problem<double> values_only = p, schur = p;
    values_only.rvec = false;
    schur.howmny = 'P';
    const chain_run<double> rv = run_chain(values_only), rp = run_chain(schur);
    ASSERT_EQ(rv.a.ierr, 0) << c.name;
    for (std::int32_t j = 0; j < 4; ++j)
      EXPECT_NEAR(rv.a.d[static_cast<std::size_t>(j)], r.a.d[static_cast<std::size_t>(j)], 1e-12) << c.name;
    EXPECT_EQ(rp.a.d, r.a.d) << c.name;
    EXPECT_EQ(rp.a.v, r.a.v) << c.name;
    std::printf("%-12s  iterations %3d  value error %.1e  relative residual %.1e\n", c.name, r.a.iparam[2], value_error,
                residual);
  }
}

}  // namespace trelk::test

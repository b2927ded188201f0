// Whole Arnoldi solves through DNAUPD and DNEUPD on matrices with known spectra (closed forms,
// or LAPACK's DGEEV of the same matrix), the reverse-communication contract, and the argument
// checks of both routines.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "stability/arpack/arpack_complex.hpp"
#include "stability/arpack_fixture.hpp"

namespace trelk::test {

namespace {

// What one checked solve measured.
struct solve_figures {
  double value_error = 0.0;     // largest distance of a wanted eigenvalue from its Ritz value
  double residual_error = 0.0;  // largest |true residual - estimate|
  bool reordered = false;       // a converged value lay below the leading block of the Schur form
};

// Checks the solve that run_solve left in arnoldi_state against the eigenvalues of op (all of
// them, in any order): every one of the nev most wanted has a Ritz value within tol and every
// Ritz value is among the nev + 1 most wanted (with most_wanted false: every Ritz value is an
// eigenvalue); each Ritz pair (theta, x) has its true residual
// ||OP x - theta x|| (in the B-norm with weights m) equal to the estimate, and unit B-norm, a
// complex pair jointly over its two columns.
solve_figures check_solve(const solve_log& log, const std::vector<cplx>& spectrum, const std::string& which,
                          std::int32_t nev, const solve_setup& s, const std::vector<double>& m, double tol,
                          bool most_wanted_found = true) {
  solve_figures fig;
  const auto& a = arnoldi_state;
  EXPECT_EQ(a.info, 0);
  EXPECT_EQ(a.ierr, 0);
  const std::vector<cplx> got = ritz_values();
  EXPECT_GE(static_cast<std::int32_t>(got.size()), nev);
  const std::vector<cplx> wanted = most_wanted(spectrum, which);
  for (std::int32_t k = 0; k < (most_wanted_found ? nev : 0); ++k) {
    double d = std::numeric_limits<double>::infinity();
    for (const cplx& z : got) d = std::min(d, std::abs(z - wanted[static_cast<std::size_t>(k)]));
    fig.value_error = std::max(fig.value_error, d);
    EXPECT_LE(d, tol) << "wanted " << wanted[static_cast<std::size_t>(k)];
  }
  for (const cplx& z : got) {
    double d = std::numeric_limits<double>::infinity();
    const std::size_t among = most_wanted_found ? static_cast<std::size_t>(nev) + 1 : wanted.size();
    for (std::size_t k = 0; k < among; ++k) d = std::min(d, std::abs(z - wanted[k]));
    EXPECT_LE(d, tol) << "Ritz value " << z << " is not wanted";
  }

  const double* estimates = a.workl.data() + (a.ipntr[10] - 1);
  std::vector<double> xr(static_cast<std::size_t>(s.n)), xi(xr.size()), yr(xr.size()), yi(xr.size());
  for (std::int32_t j = 0; j < static_cast<std::int32_t>(got.size()); ++j) {
    const std::vector<cplx> x = ritz_vector(j);
    for (std::size_t i = 0; i < x.size(); ++i) {
      xr[i] = x[i].real();
      xi[i] = x[i].imag();
    }
    s.op(xr.data(), yr.data());
    s.op(xi.data(), yi.data());
    double res = 0.0, len = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      res += m[i] * std::norm(cplx(yr[i], yi[i]) - got[static_cast<std::size_t>(j)] * x[i]);
      len += m[i] * std::norm(x[i]);
    }
    EXPECT_NEAR(len, 1.0, 1e-13) << "Ritz vector " << j;
    // Real values carry the signed last component; only its modulus is the estimate.
    const double e = std::abs(std::sqrt(res) - std::abs(estimates[j]));
    fig.residual_error = std::max(fig.residual_error, e);
    EXPECT_LE(e, tol) << "Ritz pair " << j << ": residual " << std::sqrt(res) << ", estimate " << estimates[j];
    if (got[static_cast<std::size_t>(j)].imag() > 0.0) {
      // A pair: the next value is the conjugate, with the same estimate.
      if (j + 1 >= static_cast<std::int32_t>(got.size())) {
        ADD_FAILURE() << "a pair's second member is missing";
        break;
      }
      EXPECT_EQ(got[static_cast<std::size_t>(j + 1)], std::conj(got[static_cast<std::size_t>(j)]));
      EXPECT_EQ(estimates[j], estimates[j + 1]);
    }
  }
  // Where LAPACK's Hessenberg QR puts the converged values on the diagonal of the Schur form:
  // below the leading block of nconv, the extraction had to reorder it.
  dense t(s.ncv), z(s.ncv);
  t.a = log.final_h;
  std::vector<double> wr(static_cast<std::size_t>(s.ncv)), wi(wr.size());
  const int yes = 1, one = 1;
  int info = 0;
  dlahqr_(&yes, &yes, &s.ncv, &one, &s.ncv, t.a.data(), &s.ncv, wr.data(), wi.data(), &one, &s.ncv, z.a.data(), &s.ncv,
          &info);
  for (const cplx& g : got) {
    std::size_t at = 0;
    for (std::size_t p = 1; p < wr.size(); ++p)
      if (std::abs(cplx(wr[p], wi[p]) - g) < std::abs(cplx(wr[at], wi[at]) - g)) at = p;
    fig.reordered = fig.reordered || at >= got.size();
  }
  return fig;
}

solve_setup setup_for(const dense& m, const std::string& which = "LM") {
  solve_setup s;
  s.n = m.n;
  s.which = which;
  s.op = [&m](const double* x, double* y) { apply(m, x, y); };
  return s;
}

// The rotation blocks [[r cos p, r sin p], [-r sin p, r cos p]] with r = 1 + k/10 and
// p = 0.3 + 0.02k, k = 1..50, under a random orthogonal similarity; eigenvalues r e^{+-ip}.
dense rotation_blocks(std::vector<cplx>& spectrum) {
  dense b(100);
  for (std::int32_t k = 1; k <= 50; ++k) {
    const double r = 1.0 + k / 10.0, p = 0.3 + 0.02 * k;
    const std::int32_t i = 2 * (k - 1);
    b(i, i) = b(i + 1, i + 1) = r * std::cos(p);
    b(i, i + 1) = r * std::sin(p);
    b(i + 1, i) = -r * std::sin(p);
    spectrum.push_back(std::polar(r, p));
    spectrum.push_back(std::polar(r, -p));
  }
  const dense q = orthogonal(100, 7);
  return product(product(q, b), q, 'N', 'T');
}

}  // namespace

// nev 4, ncv 20, n 100 against closed-form spectra; tridiag(a, b, c) has a on the subdiagonal
// and c on the superdiagonal, lambda_k = b + 2 sqrt(ac) cos(k pi / 101). Its eigenvectors are
// those of the symmetric case scaled by (a/c)^(i/2), so their condition number is
// (a/c)^(99/2): 3e4 for (1, 2, 0.81), while for c = 0.25 it is 6e29 and no double-precision
// method can resolve the eigenvalues.
TEST(ArnoldiSolve, KnownSpectra) {
  const double pi = std::numbers::pi;
  std::vector<double> one_to_100;
  for (int k = 1; k <= 100; ++k) one_to_100.push_back(k);
  std::vector<cplx> diag_spectrum(one_to_100.begin(), one_to_100.end()), nonnormal, skew, rotations;
  for (int k = 1; k <= 100; ++k) {
    nonnormal.emplace_back(2.0 + 1.8 * std::cos(k * pi / 101));
    skew.emplace_back(0.0, 2.0 * std::cos(k * pi / 101));
  }
  const dense rot = rotation_blocks(rotations);
  const struct {
    const char* name;
    dense m;
    std::vector<cplx> spectrum;
  } cases[] = {
      {"diag(1..100)", diagonal(one_to_100), diag_spectrum},
      {"tridiag(1, 2, 0.81)", tridiagonal(100, 1.0, 2.0, 0.81), nonnormal},
      {"tridiag(1, 0, -1)", tridiagonal(100, 1.0, 0.0, -1.0), skew},
      {"rotation blocks", rot, rotations},
  };
  const std::vector<double> unit(100, 1.0);
  for (const auto& c : cases) {
    const solve_setup s = setup_for(c.m);
    const solve_log log = run_solve(s);
    const solve_figures f = check_solve(log, c.spectrum, "LM", 4, s, unit, 1e-10 * frobenius(c.m));
    EXPECT_EQ(log.op_requests, arnoldi_state.iparam[8]) << c.name;
    EXPECT_LT(arnoldi_state.iparam[2], 100) << c.name;
    std::printf("%-22s iterations %4d  products %5d  value error %.1e  residual error %.1e\n", c.name,
                arnoldi_state.iparam[2], arnoldi_state.iparam[8], f.value_error, f.residual_error);
  }
}

// Operators of low rank under a random orthogonal similarity, their Krylov spaces invariant
// after a few steps: diag(4, 3, 2, 1, 0, ..., 0) and the rank-1 u v^T (eigenvalue v . u =
// 2.5, u and v of unequal directions), n = 100. The wanted values are found, zero ones with
// them, with true residuals equal to the estimates; the Schur form, its reordering and the
// eigenvectors of the extraction (DTRSEN, DTREVC) meet the degenerate zero eigenvalue.
TEST(ArnoldiSolve, RankDeficientOperators) {
  const std::int32_t n = 100;
  const dense q = orthogonal(n, 11);
  std::vector<double> d(static_cast<std::size_t>(n), 0.0);
  for (std::int32_t i = 0; i < 4; ++i) d[static_cast<std::size_t>(i)] = 4.0 - i;
  const dense rank4 = product(product(q, diagonal(d)), q, 'N', 'T');
  dense rank1(n);
  std::vector<double> u(static_cast<std::size_t>(n)), v(u.size());
  double vu = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    u[static_cast<std::size_t>(i)] = std::cos(0.1 * i);
    v[static_cast<std::size_t>(i)] = 1.0 + 0.01 * i;
    vu += u[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i)];
  }
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      rank1(i, j) = 2.5 / vu * u[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(j)];
  std::vector<cplx> spectrum4(static_cast<std::size_t>(n), 0.0), spectrum1(static_cast<std::size_t>(n), 0.0);
  for (std::int32_t i = 0; i < 4; ++i) spectrum4[static_cast<std::size_t>(i)] = 4.0 - i;
  spectrum1[0] = 2.5;
  const struct {
    const char* name;
    const dense& m;
    const std::vector<cplx>& spectrum;
    std::int32_t nev;
  } cases[] = {{"rank 4, nev 4", rank4, spectrum4, 4},
               {"rank 4, nev 6", rank4, spectrum4, 6},
               {"rank 1, nev 1", rank1, spectrum1, 1},
               {"rank 1, nev 3", rank1, spectrum1, 3}};
  const std::vector<double> unit(static_cast<std::size_t>(n), 1.0);
  for (const auto& c : cases) {
    solve_setup s = setup_for(c.m);
    s.nev = c.nev;
    const solve_log log = run_solve(s);
    const solve_figures f = check_solve(log, c.spectrum, "LM", c.nev, s, unit, 1e-10 * frobenius(c.m));
    std::printf("%-14s iterations %4d  products %5d  converged %d  value error %.1e  residual error %.1e\n", c.name,
                arnoldi_state.iparam[2], arnoldi_state.iparam[8], arnoldi_state.nconv, f.value_error, f.residual_error);
  }
}

// The smallest basis, ncv = nev + 2, on a Gaussian 60 x 60 matrix: whenever one wanted value
// has converged the stagnation control keeps one more vector, and here the two shifts that are
// left are a conjugate pair, so the re-selection would move both to the wanted side and leave
// no shift. Without a bound the 146th iteration's extension builds a column past the basis.
// With so few vectors the solve settles on four eigenvalues that are not the four largest.
TEST(ArnoldiSolve, SmallestBasisKeepsTwoShifts) {
  const dense m = gaussian(60, 1);
  solve_setup s = setup_for(m);
  s.nev = 4;
  s.ncv = 6;
  s.tol = 1e-10;
  const solve_log log = run_solve(s);
  check_solve(log, dgeev(m).values, "LM", 4, s, std::vector<double>(60, 1.0), 1e-8 * frobenius(m), false);
  EXPECT_GT(arnoldi_state.iparam[2], 146);
}

// Gaussian 200 x 200 matrices under four rules, against DGEEV of the same matrix, from random
// start vectors. (From the fixed start vector, seed 32 under "LM" converges to five true
// eigenvalues that miss the second largest, a miss any Krylov method may make.)
TEST(ArnoldiSolve, RandomMatricesUnderFourRules) {
  const std::vector<double> unit(200, 1.0);
  bool reordered = false;
  for (const char* which : {"LM", "LR", "SR", "LI"}) {
    for (unsigned seed : {31u, 32u}) {
      const dense m = gaussian(200, seed);
      solve_setup s = setup_for(m, which);
      s.random_start = true;
      const solve_log log = run_solve(s);
      const solve_figures f = check_solve(log, dgeev(m).values, which, 4, s, unit, 1e-10 * frobenius(m));
      reordered = reordered || f.reordered;
      EXPECT_LT(arnoldi_state.iparam[2], 100) << which << " seed " << seed;
      std::printf("%s seed %u: iterations %4d  converged %d  value error %.1e  residual error %.1e%s\n", which, seed,
                  arnoldi_state.iparam[2], arnoldi_state.iparam[4], f.value_error, f.residual_error,
                  f.reordered ? "  (Schur form reordered)" : "");
    }
  }
  EXPECT_TRUE(reordered) << "no solve needed the reordering of the Schur form";
}

// With a loose tolerance the converged Ritz pairs keep residuals far above rounding, and the
// estimates DNEUPD reports (workl(ipntr(11))) are those residuals: the last components of the
// Ritz vectors are taken in the sign-corrected Schur basis. (Formed from the Schur vectors as
// LAPACK's QR leaves them, seed 32 gave 7.6e-6 for a residual of 1.0e-7.)
TEST(ArnoldiSolve, RitzEstimatesAreTheTrueResiduals) {
  for (const unsigned seed : {31u, 32u, 33u}) {
    const dense m = gaussian(200, seed);
    solve_setup s = setup_for(m);
    s.n = 200;
    s.nev = 6;
    s.tol = 1e-5;
    run_solve(s);
    const auto& a = arnoldi_state;
    ASSERT_EQ(a.ierr, 0);
    const double* estimates = a.workl.data() + (a.ipntr[10] - 1);
    const std::vector<cplx> got = ritz_values();
    std::vector<double> xr(200), xi(200), yr(200), yi(200);
    double worst = 0.0;
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(got.size()); ++j) {
      const std::vector<cplx> x = ritz_vector(j);
      for (std::size_t i = 0; i < 200; ++i) {
        xr[i] = x[i].real();
        xi[i] = x[i].imag();
      }
      s.op(xr.data(), yr.data());
      s.op(xi.data(), yi.data());
      double res = 0.0;
      for (std::size_t i = 0; i < 200; ++i)
        res += std::norm(cplx(yr[i], yi[i]) - got[static_cast<std::size_t>(j)] * x[i]);
      const double relative = std::abs(std::sqrt(res) - std::abs(estimates[j])) / std::sqrt(res);
      worst = std::max(worst, relative);
      EXPECT_LT(relative, 1e-6) << "seed " << seed << " pair " << j;
    }
    std::printf("seed %u: %zu Ritz pairs, largest relative gap between estimate and residual %.1e\n", seed, got.size(),
                worst);
  }
}

// bmat 'I' with exact shifts: the only requests are OP x (ido 1) and the end (99), and
// iparam(9) counts the products the caller served.
TEST(ArnoldiSolve, StandardProblemAsksOnlyForProducts) {
  std::vector<double> d;
  for (int k = 1; k <= 100; ++k) d.push_back(k);
  const dense m = diagonal(d);
  const solve_log log = run_solve(setup_for(m));
  const std::set<std::int32_t> seen(log.idos.begin(), log.idos.end());
  EXPECT_EQ(seen, (std::set<std::int32_t>{1, 99}));
  EXPECT_EQ(log.idos.back(), 99);
  EXPECT_EQ(log.op_requests, arnoldi_state.iparam[8]);
  EXPECT_EQ(arnoldi_state.iparam[9], 0);
}

// Mode 2, A x = lambda M x with M diagonal and positive: OP = M^-1 A, B = M. The Ritz values
// are DGEEV's eigenvalues of M^-1 A; every ido 2 is counted in iparam(10).
TEST(ArnoldiSolve, GeneralisedProblemWithMassMatrix) {
  const dense a = gaussian(100, 41);
  std::vector<double> mass(100);
  for (int i = 0; i < 100; ++i) mass[static_cast<std::size_t>(i)] = 1.0 + 0.5 * std::sin(0.3 * i) * std::sin(0.3 * i);
  dense op = a;
  for (int j = 0; j < 100; ++j)
    for (int i = 0; i < 100; ++i) op(i, j) /= mass[static_cast<std::size_t>(i)];
  solve_setup s = setup_for(op);
  s.bmat = 'G';
  s.mode = 2;
  s.b = [&mass](const double* x, double* y) {
    for (std::size_t i = 0; i < mass.size(); ++i) y[i] = mass[i] * x[i];
  };
  const solve_log log = run_solve(s);
  check_solve(log, dgeev(op).values, "LM", 4, s, mass, 1e-10 * frobenius(op));
  EXPECT_EQ(log.b_requests, arnoldi_state.iparam[9]);
  EXPECT_EQ(log.op_requests, arnoldi_state.iparam[8]);
  EXPECT_EQ(log.idos.front(), -1);  // the start vector is taken through OP
  EXPECT_GT(log.b_requests, 0);
}

// ishift 0: the caller supplies the shifts at ido 3; given the unwanted Ritz values (exact
// shifts) the solve finds the same eigenvalues.
TEST(ArnoldiSolve, ShiftsSuppliedByTheCaller) {
  const dense m = gaussian(200, 51);
  solve_setup s = setup_for(m);
  s.ishift = 0;
  const solve_log log = run_solve(s);
  EXPECT_GT(log.shift_requests, 0);
  check_solve(log, dgeev(m).values, "LM", 4, s, std::vector<double>(200, 1.0), 1e-10 * frobenius(m));
}

// The argument checks of DNAUPD (first call) and DNEUPD and of their complex twins ZNAUPD and
// ZNEUPD, each case with the code of each chain, in the order of precedence (the first failure,
// the mode checks of the extraction replacing the earlier codes). The complex chain accepts
// ncv = nev + 1, modes 1 to 3 only, and any ishift. A refused call returns ido 99 and changes
// neither iparam, ipntr nor workl.
TEST(ArnoldiSolve, ArgumentChecks) {
  using call = check_call;
  const struct {
    const char* what;
    bool extraction;  // DNEUPD and ZNEUPD, else DNAUPD and ZNAUPD
    void (*change)(call&);
    std::int32_t real_code, complex_code;
  } cases[] = {
      {"n 0", false, [](call& c) { c.n = 0; }, -1, -1},
      {"n 0 before which", false,
       [](call& c) {
         c.n = 0;
         c.which = "XY";
       },
       -1, -1},
      {"nev 0", false, [](call& c) { c.nev = 0; }, -2, -2},
      {"ncv = nev", false, [](call& c) { c.ncv = 2; }, -3, -3},
      {"ncv = nev + 1", false, [](call& c) { c.ncv = 3; }, -3, 0},
      {"ncv > n", false, [](call& c) { c.ncv = 11; }, -3, -3},
      {"mxiter 0", false, [](call& c) { c.mxiter = 0; }, -4, -4},
      {"which lm", false, [](call& c) { c.which = "lm"; }, -5, -5},
      {"which LA", false, [](call& c) { c.which = "LA"; }, -5, -5},
      {"bmat X", false, [](call& c) { c.bmat = 'X'; }, -6, -6},
      {"lworkl short", false, [](call& c) { c.lworkl -= 1; }, -7, -7},
      {"mode 6", false, [](call& c) { c.mode = 6; }, -10, -10},
      {"mode 4", false, [](call& c) { c.mode = 4; }, 0, -10},
      {"mode 1 with G", false, [](call& c) { c.bmat = 'G'; }, -11, -11},
      {"ishift -1", false, [](call& c) { c.ishift = -1; }, -12, 0},
      {"ishift 5", false, [](call& c) { c.ishift = 5; }, -12, 0},
      {"ncv = nev + 2", false, [](call& c) { c.ncv = 4; }, 0, 0},
      {"lworkl exact", false, [](call&) {}, 0, 0},
      {"mode 5", false, [](call& c) { c.mode = 5; }, 0, -10},
      {"mode 3", false, [](call& c) { c.mode = 3; }, 0, 0},
      {"nothing converged", true, [](call& c) { c.nconv = 0; }, -14, -14},
      {"n 0", true, [](call& c) { c.n = 0; }, -1, -1},
      {"nev 0", true, [](call& c) { c.nev = 0; }, -2, -2},
      {"ncv = nev", true, [](call& c) { c.ncv = 2; }, -3, -3},
      {"ncv > n", true, [](call& c) { c.ncv = 11; }, -3, -3},
      {"which xx", true, [](call& c) { c.which = "xx"; }, -5, -5},
      {"bmat X", true, [](call& c) { c.bmat = 'X'; }, -6, -6},
      {"lworkl 3 ncv^2 + 4 ncv - 1", true, [](call& c) { c.lworkl = 94; }, -7, -7},
      {"howmny S", true, [](call& c) { c.howmny = 'S'; }, -12, -12},
      {"howmny S without vectors", true,
       [](call& c) {
         c.howmny = 'S';
         c.rvec = false;
       },
       -12, -12},
      {"howmny X", true, [](call& c) { c.howmny = 'X'; }, -13, -13},
      {"mode 5", true, [](call& c) { c.mode = 5; }, -10, -10},
      {"mode 5 beats nconv 0", true,
       [](call& c) {
         c.mode = 5;
         c.nconv = 0;
       },
       -10, -10},
      {"mode 1 with G beats n 0", true,
       [](call& c) {
         c.bmat = 'G';
         c.n = 0;
       },
       -11, -11},
  };
  std::vector<check_case> real, complex;
  for (const auto& c : cases) {
    real.push_back({c.what, c.extraction, c.change, c.real_code});
    complex.push_back({c.what, c.extraction, c.change, c.complex_code});
  }
  check_call valid;
  valid.which = "LM";
  valid.lworkl = 3 * 25 + 30;
  expect_check_codes<double>(valid, real, [](bool extraction, const check_call& c, check_arrays<double>& a) {
    std::int32_t nev = c.nev;
    if (extraction)
      DNEUPD(c.rvec, c.howmny, a.select, std::span(a.d).subspan(0, 6), std::span(a.d).subspan(6, 6), a.v, 11, 0.0, 0.0,
             a.workev, c.bmat, c.n, c.which, nev, 1e-10, a.resid, c.ncv, a.v, 11, a.iparam, a.ipntr, a.workd, a.workl,
             c.lworkl, a.info);
    else
      DNAUPD(a.ido, c.bmat, c.n, c.which, c.nev, a.tol, a.resid, c.ncv, a.v, 11, a.iparam, a.ipntr, a.workd, a.workl,
             c.lworkl, a.info);
  });
  valid.lworkl = 3 * 25 + 25;
  expect_check_codes<cplx>(valid, complex, [](bool extraction, const check_call& c, check_arrays<cplx>& a) {
    if (extraction)
      ZNEUPD(c.rvec, c.howmny, a.select, a.d, a.v, 11, 0.0, a.workev, c.bmat, c.n, c.which, c.nev, 1e-10, a.resid,
             c.ncv, a.v, 11, a.iparam, a.ipntr, a.workd, a.workl, c.lworkl, a.rwork, a.info);
    else
      ZNAUPD(a.ido, c.bmat, c.n, c.which, c.nev, a.tol, a.resid, c.ncv, a.v, 11, a.iparam, a.ipntr, a.workd, a.workl,
             c.lworkl, a.rwork, a.info);
  });
}

}  // namespace trelk::test

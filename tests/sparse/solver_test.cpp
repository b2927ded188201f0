/*
 * Checks the sparse direct solver against residuals, dense solutions, a second factorisation route
 * and exact printed text. The mesh tests take a condensed boundary system from the fixture, store
 * it in a linsolver's mat, factorise it, then solve and compare; small hand-built matrices cover
 * failures, empty input, refactorisation and the timing reports. The storage, the singular flag
 * and run_settings.poisson_strategy must agree before LINSOLVER_FACTORISE, since the matrix type
 * depends on them. Later solves use the factors that call leaves in the same linsolver. CSR row
 * starts and column numbers are one-based, whereas vectors are indexed from zero.
 */
#include "sparse/solver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "sparse/sem_fixture.hpp"
#include "sparse/solver_timing.hpp"
#include "sparse/static_condensation.hpp"
#include "state/run_settings.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

using lines = std::vector<std::string>;
using dvec = std::vector<double>;

// y = A x for a matrix stored as its upper triangle, or in full.
dvec apply(const csr_matrix& a, const dvec& x, bool upper) {
  const std::int32_t n = csr_rows(a);
  dvec y(static_cast<std::size_t>(n), 0.0);
  // The one-based CSR numbers are shifted down by one here: row i occupies positions a.row[i] - 1
  // up to, but not including, a.row[i + 1] - 1.
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = a.row[i] - 1; k < a.row[i + 1] - 1; ++k) {
      const std::int32_t j = a.col[k] - 1;
      y[i] += a.val[k] * x[j];
      // In upper storage an entry (i, j) also stands for its mirror (j, i). With -1 stored at (0,
      // 1), y[0] gains -x[1] and y[1] gains -x[0]. The diagonal has no mirror, so without the j !=
      // i test it would count twice.
      if (upper && j != i) y[j] += a.val[k] * x[i];
    }
  return y;
}

// Returns |Ax - b| / |b| in the Euclidean norm. The flag upper must match how the matrix is
// stored, otherwise half the operator is missing or the off-diagonal part counts double. b must
// not be zero: the quotient would then be infinite or NaN.
double relative_residual(const csr_matrix& a, const dvec& x, const dvec& b, bool upper) {
  const dvec ax = apply(a, x, upper);
  double r = 0.0, nb = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    r += (ax[i] - b[i]) * (ax[i] - b[i]);
    nb += b[i] * b[i];
  }
  return std::sqrt(r / nb);
}

// Entries are uniform in [-1, 1). Each call advances the caller's generator, so with a fixed seed
// the values still depend on the order of the calls; adding or moving a draw changes the data of
// all later cases in that test.
dvec random_vector(std::mt19937& gen, std::size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  dvec v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// The first lines of the captured output must be the expected ones.
void expect_lines_begin(const std::string& out, const lines& expect) {
  const lines got = test::split_lines(out);
  // A fatal assertion in a helper returns from the helper and not from the calling test. It is
  // needed here because the loop below indexes got up to expect.size(). Further output lines are
  // allowed and not compared.
  ASSERT_GE(got.size(), expect.size()) << out;
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(got[i], expect[i]) << "line " << i;
}

// run_settings is global state that the tests change, notably poisson_strategy. Resetting it
// before and after each test keeps a strategy chosen in one from deciding the factorisation type
// in another.
class SparseSolver : public ::testing::Test {
 protected:
  void SetUp() override { run_settings = run_settings_t{}; }
  void TearDown() override { run_settings = run_settings_t{}; }
};

// Solves the same condensed Laplacian in both storages, so that the Cholesky and the LU route face
// one operator. The residual is measured with ls.mat itself, which therefore must still hold the
// matrix after factorisation.
TEST_F(SparseSolver, DirichletLaplacianResidualBelow1e12) {
  std::mt19937 gen(5);
  // N counts the nodes along an element edge. For N = 3 on the 4 x 3 mesh the grid is 9 x 7; of
  // its 35 nodes off the outer boundary 12 are element interiors, leaving a system of 23 unknowns.
  for (int N : {3, 5, 8, 11}) {
    test::sem_options o;
    o.nx = 4;
    o.ny = 3;
    o.N = N;
    const test::sem_problem s = test::make_sem_problem(o);
    for (const bool full : {false, true}) {
      linsolver ls;
      csr_matrix ahd;
      test::assemble_boundary_system(s, full, test::border::none, ls.mat, ahd);
      // Full storage is the structurally symmetric type, reached by a singular operator
      // under the first poisson strategy.
      run_settings.poisson_strategy = 1;
      // The second argument says whether the operator is to be treated as singular. This Laplacian
      // is regular because of its Dirichlet nodes; passing full merely selects the type that
      // matches the storage.
      LINSOLVER_FACTORISE(ls, full);
      ASSERT_EQ(ls.mtype, full ? LINSOLVER_STRUCT_SYMMETRIC : LINSOLVER_SPD);
      const dvec b = random_vector(gen, static_cast<std::size_t>(ls.n));
      dvec x(b.size());
      LINSOLVER_SOLVE_D(ls, b, x);
      const double res = relative_residual(ls.mat, x, b, !full);
      std::printf("N=%2d n=%5d %s: relative residual %.3e, factor non-zeroes %lld\n", N, ls.n,
                  full ? "UMFPACK LU  " : "CHOLMOD LL'", res, static_cast<long long>(ls.nnz_factor));
      EXPECT_LT(res, 1e-12);
      EXPECT_GT(ls.nnz_factor, ls.n);
      // Solving again with the same factors gives the same answer.
      dvec x2(b.size());
      // Exact equality is meant: a solve must leave the factors and b unchanged, so the same
      // arithmetic runs twice.
      LINSOLVER_SOLVE_D(ls, b, x2);
      EXPECT_EQ(x, x2);
    }
  }
}

// The real solves of the two parts serve as reference for the complex one, which works because a
// real matrix acts on real and imaginary parts independently.
TEST_F(SparseSolver, ComplexRightHandSideSolvesBothPartsAgainstTheRealFactor) {
  std::mt19937 gen(9);
  test::sem_options o;
  o.nx = o.ny = 3;
  o.N = 5;
  const test::sem_problem s = test::make_sem_problem(o);
  for (const bool full : {false, true}) {
    linsolver ls;
    csr_matrix ahd;
    test::assemble_boundary_system(s, full, test::border::none, ls.mat, ahd);
    LINSOLVER_FACTORISE(ls, full);
    const std::size_t n = static_cast<std::size_t>(ls.n);
    const dvec br = random_vector(gen, n), bi = random_vector(gen, n);
    dvec xr(n), xi(n);
    LINSOLVER_SOLVE_D(ls, br, xr);
    LINSOLVER_SOLVE_D(ls, bi, xi);
    std::vector<std::complex<double>> bz(n), xz(n), b0(n), x0(n);
    for (std::size_t i = 0; i < n; ++i) {
      bz[i] = {br[i], bi[i]};
      b0[i] = {br[i], 0.0};
    }
    LINSOLVER_SOLVE_Z(ls, bz, xz);
    LINSOLVER_SOLVE_Z(ls, b0, x0);
    for (std::size_t i = 0; i < n; ++i) {
      // The bound 1e-14 * (1 + |x|) is close to absolute for small entries and close to relative
      // for large ones, so a component near zero does not demand impossible accuracy.
      EXPECT_NEAR(xz[i].real(), xr[i], 1e-14 * (1 + std::fabs(xr[i])));
      EXPECT_NEAR(xz[i].imag(), xi[i], 1e-14 * (1 + std::fabs(xi[i])));
      EXPECT_NEAR(x0[i].real(), xr[i], 1e-14 * (1 + std::fabs(xr[i])));
      // A zero imaginary part must come back as exactly zero, which also shows that nothing of the
      // real part leaks into it.
      EXPECT_EQ(x0[i].imag(), 0.0);
    }
    // The solution may share its storage with the right-hand side.
    dvec inplace = br;
    // Here the same vector is both input and output, so the solver may not overwrite entries of
    // the right-hand side that it still has to read. The result must equal the separate-storage
    // solve bit for bit.
    LINSOLVER_SOLVE_D(ls, inplace, inplace);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(inplace[i], xr[i]);
  }
}

TEST_F(SparseSolver, PureNeumannPoissonUnderTheThreeStrategies) {
  // No Dirichlet node and no Helmholtz term: the operator is singular; each strategy treats
  // it its own way and the solution is the dense one up to a constant.
  test::sem_options o;
  o.nx = 3;
  o.ny = 2;
  o.N = 5;
  o.dirichlet = false;
  const test::sem_problem s = test::make_sem_problem(o);
  std::mt19937 gen(13);
  // f covers all nodes, interiors included, not just the condensed unknowns: the 13 x 9 grid has
  // 117 nodes, 63 on element boundaries and 6 * 9 inside elements.
  dvec f = random_vector(gen, static_cast<std::size_t>(s.nglobal));
  double mean = 0.0;
  for (double v : f) mean += v;
  // Constants are the null space of the symmetric Neumann operator, so K x = f has a solution only
  // if the entries of f sum to zero. Without this step the strategies and the dense reference
  // would solve different problems.
  for (double& v : f) v -= mean / static_cast<double>(f.size());  // compatible right-hand side
  const dvec none(static_cast<std::size_t>(s.nglobal), 0.0);
  // The bordered dense system picks the solution whose nodal values sum to zero. The sparse
  // strategies fix the constant in other ways, so the two can be compared only after the constant
  // is removed.
  const dvec ref = test::dense_reference(s, f, none, true);

  // One way of making the singular system solvable, with the type, description and printed
  // messages it must lead to. full and treat describe the matrix handed over and have to suit the
  // strategy; tol is relative to the largest reference value.
  struct strategy_case {
    int strategy;
    bool full;
    test::border treat;
    std::int32_t mtype;
    const char* desc;
    lines messages;
    double tol;
  };
  // The shifted diagonal gets the looser tolerance because it solves a slightly perturbed
  // operator, while the borders leave the operator itself unchanged. The zero-sum border makes the
  // matrix indefinite, so the Cholesky attempt fails with messages before LU takes over.
  const strategy_case cases[] = {
      {1, true, test::border::first_strategy, LINSOLVER_STRUCT_SYMMETRIC, "CHOLMOD bordered symm. struct.", {}, 1e-11},
      // Another border of the same type: the LU factorisation takes it.
      {1, true, test::border::fix_last, LINSOLVER_STRUCT_SYMMETRIC, "UMFPACK symm. struct.", {}, 1e-11},
      {2, false, test::border::fix_sum, LINSOLVER_SYM_INDEFINITE, "UMFPACK symm. indef.",
       {"    CHOLMOD error -4: Zero pivot - numerical factorisation or iterative refinement problem",
        "     Error! Failure in numerical factorization.",
        "            Attempting a last-ditch INDEFINITE SYMMETRIC matrix factorization..."},
       1e-11},
      {3, false, test::border::shift_diagonal, LINSOLVER_SPD, "CHOLMOD symm. pos.-def.", {}, 1e-7},
  };
  for (const strategy_case& c : cases) {
    run_settings.poisson_strategy = c.strategy;
    linsolver ahh;
    csr_matrix ahd;
    test::assemble_boundary_system(s, c.full, c.treat, ahh.mat, ahd);
    // Capture starts before the factorisation, so that its fallback messages and the summary line
    // end up in one text, in the order of printing.
    test::stdout_capture cap;
    LINSOLVER_FACTORISE(ahh, true);
    OUTPUT_LINSOLVER_FACTORISE(ahh);
    const lines out = test::split_lines(cap.take());
    // The summary adds one line to the expected messages: strategy 2 gives 3 + 1 = 4. The
    // assertion is fatal because the indexing and out.back() below rely on the count.
    ASSERT_EQ(out.size(), c.messages.size() + 1) << "strategy " << c.strategy;
    for (std::size_t i = 0; i < c.messages.size(); ++i) EXPECT_EQ(out[i], c.messages[i]);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the line holds factor counts that are not compared here.
    EXPECT_EQ(out.back().rfind(std::string("       Proc 0: ") + c.desc + " LU factorisation - ", 0), 0u)
        << out.back();
    EXPECT_EQ(ahh.mtype, c.mtype);
    // The description has a fixed width of 32 characters, padded with blanks, so it is compared by
    // prefix and not as a whole.
    EXPECT_EQ(ahh.solver_desc.size(), 32u);
    EXPECT_EQ(ahh.solver_desc.rfind(c.desc, 0), 0u);
    // A border adds one unknown to the 63 free nodes, giving 64; the diagonal shift adds none.
    EXPECT_EQ(ahh.n, s.nfree + (c.treat == test::border::shift_diagonal ? 0 : 1));

    dvec sol(static_cast<std::size_t>(s.nglobal), 0.0);
    // Takes the whole path of a run: the right-hand side is condensed to the boundary nodes,
    // solved with ahh, and the interiors are recovered. An error in the element blocks or
    // numbering would therefore show up here too.
    STAT_COND_REAL(f, sol, s.nbg, s.ndir, s.nfree, s.nbe, s.ninner, ahh, ahd, s.inner_fact, s.inner_coupling,
                   s.elem_op_aux, s.bmap, s.Ne_unique, s.e_unique_ptr, s.e_unique_list, s.Ne_unique_max);
    double shift = 0.0, err = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < sol.size(); ++i) shift += sol[i] - ref[i];
    // The mean difference is the best guess of the free constant. If sol were ref + 0.3 at each
    // node, shift would be 0.3 and err zero; an error that varies between nodes survives the
    // subtraction.
    shift /= static_cast<double>(sol.size());
    for (std::size_t i = 0; i < sol.size(); ++i) {
      err = std::max(err, std::fabs(sol[i] - ref[i] - shift));
      scale = std::max(scale, std::fabs(ref[i]));
    }
    std::printf("poisson strategy %d: %s, max error up to a constant %.3e (solution scale %.3e)\n", c.strategy,
                c.desc, err, scale);
    EXPECT_LT(err, c.tol * scale) << "strategy " << c.strategy;
  }
}

// The first strategy's bordered system [S 1; e_m' 1] of the pieces' operators side by side
// (each stored in full rows), its constraint row scaled by row_scale.
csr_matrix first_strategy_system(const std::vector<csr_matrix>& pieces, double row_scale) {
  std::vector<std::tuple<std::int32_t, std::int32_t, double>> t;
  // m is the number of rows placed so far and the offset of the next piece. Pieces of 2 and 3 rows
  // take indices 0-1 and 2-4, and the border then lands at index 5 of a matrix of order 6.
  std::int32_t m = 0;
  for (const csr_matrix& p : pieces) {
    for (std::int32_t i = 0; i < csr_rows(p); ++i)
      for (std::int32_t k = p.row[i] - 1; k < p.row[i + 1] - 1; ++k) t.emplace_back(m + i, m + p.col[k] - 1, p.val[k]);
    m += csr_rows(p);
  }
  for (std::int32_t i = 0; i < m; ++i) {
    t.emplace_back(i, m, 1.0);
    // The constraint row gets a triplet for each column, zeros included, mirroring the border
    // column. Only the last unknown and the corner carry row_scale, so the row reads row_scale *
    // (x[m-1] + x[m]) = b[m].
    t.emplace_back(m, i, i == m - 1 ? row_scale : 0.0);
  }
  t.emplace_back(m, m, row_scale);
  return test::csr_from_triplets(m + 1, std::move(t));
}

TEST_F(SparseSolver, BorderedSystemThroughCholeskyEqualsTheLuRoute) {
  // The constraint row scaled by 2 leaves the solution as it is but is not the assembly's
  // form, so that the LU factorisation of the whole matrix takes it: the reference route.
  // The pieces: a pure Neumann Laplacian (singular, the operator the border is for); one
  // whose Helmholtz coefficient -3 lies below its two lowest eigenvalues, so that the
  // leading block is indefinite and CHOLMOD refuses it; and a domain in two pieces, where the
  // leading block of a singular operator would be singular too (each piece here has a
  // Helmholtz term, which keeps the whole system regular and the comparison exact).
  auto piece = [](int nx, int ny, int N, double lambda) {
    test::sem_options o;
    o.nx = nx;
    o.ny = ny;
    o.N = N;
    o.lambda = lambda;
    o.dirichlet = false;
    const test::sem_problem s = test::make_sem_problem(o);
    csr_matrix a, ahd;
    // Rows are stored in full and without a border, as first_strategy_system expects; it adds the
    // border itself, once for all pieces together.
    test::assemble_boundary_system(s, true, test::border::none, a, ahd);
    return a;
  };
  struct bordered_case {
    const char* what;
    std::vector<csr_matrix> pieces;
    const char* desc;
  };
  // The orders are 145 for the 4 x 3 mesh with N = 6 (144 boundary nodes plus the border) and 97
  // for the two pieces (63 + 33 + 1). desc names the route expected for row scale 1.
  const bordered_case cases[] = {
      {"one piece, singular", {piece(4, 3, 6, 0.0)}, "CHOLMOD bordered symm. struct."},
      {"one piece, indefinite", {piece(4, 3, 6, -3.0)}, "UMFPACK symm. struct."},
      {"two pieces", {piece(3, 2, 5, 1.0), piece(2, 2, 4, 2.0)}, "UMFPACK symm. struct."},
  };
  std::mt19937 gen(21);
  run_settings.poisson_strategy = 1;
  for (const bordered_case& c : cases) {
    linsolver ls, lu;
    ls.mat = first_strategy_system(c.pieces, 1.0);
    lu.mat = first_strategy_system(c.pieces, 2.0);
    test::stdout_capture cap;
    LINSOLVER_FACTORISE(ls, true);
    LINSOLVER_FACTORISE(lu, true);
    EXPECT_EQ(cap.take(), "") << c.what;  // the fallback is silent
    EXPECT_EQ(ls.mtype, LINSOLVER_STRUCT_SYMMETRIC) << c.what;
    EXPECT_EQ(trim_trailing(ls.solver_desc), c.desc) << c.what;
    EXPECT_EQ(trim_trailing(lu.solver_desc), "UMFPACK symm. struct.") << c.what;
    const auto n = static_cast<std::size_t>(ls.n);
    dvec b = random_vector(gen, n);
    b[n - 1] = 0.75;  // a border value that is not zero
    dvec b_lu = b;
    // The right-hand side must follow the doubled row: 2 * x[n-2] + 2 * x[n-1] = 1.5 says the same
    // as a sum of 0.75. Without it the two solutions would differ.
    b_lu[n - 1] *= 2.0;
    dvec x(n), x_lu(n);
    LINSOLVER_SOLVE_D(ls, b, x);
    LINSOLVER_SOLVE_D(lu, b_lu, x_lu);
    double diff = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      diff = std::max(diff, std::fabs(x[i] - x_lu[i]));
      scale = std::max(scale, std::fabs(x_lu[i]));
    }
    // The residual complements the comparison: it tests x against the unscaled matrix directly,
    // independent of the accuracy of the LU reference.
    const double res = relative_residual(ls.mat, x, b, false);
    std::printf("%-22s %s: n=%zu, max difference to the LU route %.3e (scale %.3e), relative residual %.3e\n", c.what,
                c.desc, n, diff, scale, res);
    EXPECT_LT(diff, 1e-12 * scale) << c.what;
    EXPECT_LT(res, 1e-13) << c.what;
    // A complex right-hand side solves both parts against the one factor.
    const dvec bi = random_vector(gen, n);
    dvec xi(n);
    LINSOLVER_SOLVE_D(ls, bi, xi);
    std::vector<std::complex<double>> bz(n), xz(n);
    for (std::size_t i = 0; i < n; ++i) bz[i] = {b[i], bi[i]};
    LINSOLVER_SOLVE_Z(ls, bz, xz);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(xz[i].real(), x[i], 1e-14 * scale) << c.what;
      EXPECT_NEAR(xz[i].imag(), xi[i], 1e-14 * scale) << c.what;
    }
  }
}

TEST_F(SparseSolver, SummaryLine) {
  struct summary_case {
    std::int32_t n;
    std::int64_t nnz;
    const char* line;
  };
  // The fill is nnz / (n * (n + 1)) and the row figure is (nnz - n) / n, which leaves out the
  // diagonal. For n = 4 and nnz = 8 that is 8 / 20 = 40% and 4 / 4 = 1; for n = 10 and nnz = 30 it
  // is 30 / 110 = 27.2727% and 2.
  const summary_case cases[] = {
      {4, 8, "       Proc 0: CHOLMOD symm. pos.-def. LU factorisation - 8 non-zeroes (40.0000% filled); 1.00000 per row."},
      {10, 30,
       "       Proc 0: CHOLMOD symm. pos.-def. LU factorisation - 30 non-zeroes (27.2727% filled); 2.00000 per row."},
      {10, 55,
       "       Proc 0: CHOLMOD symm. pos.-def. LU factorisation - 55 non-zeroes (50.0000% filled); 4.50000 per row."},
  };
  for (const summary_case& c : cases) {
    linsolver ls;
    // The fields are filled by hand, as the summary needs no factorisation, just the order, the
    // factor count and the description. The blanks that pad the description must not appear in the
    // printed line.
    ls.n = c.n;
    ls.nnz_factor = c.nnz;
    ls.solver_desc = "CHOLMOD symm. pos.-def.         ";
    test::stdout_capture cap;
    OUTPUT_LINSOLVER_FACTORISE(ls);
    EXPECT_EQ(cap.take(), std::string(c.line) + "\n");
  }
  // A dense positive definite matrix has a dense triangular factor: 50 per cent.
  linsolver dense;
  INIT_CSR(dense.mat, 6);
  for (std::int32_t i = 1; i <= 6; ++i) {
    std::vector<std::int32_t> cols;
    dvec vals;
    // Starting at j = i stores the upper triangle alone, as the positive definite type wants it.
    // The diagonal 10 exceeds the sum 5 of the other entries in a full row, which guarantees
    // positive definiteness.
    for (std::int32_t j = i; j <= 6; ++j) {
      cols.push_back(j);
      vals.push_back(i == j ? 10.0 : 1.0);
    }
    SET_ROW_CSR(dense.mat, i, cols, vals);
  }
  LINSOLVER_FACTORISE(dense, false);
  // The triangle of order 6 has 6 * 7 / 2 = 21 entries. The summary then shows 21 / 42 = 50% and
  // (21 - 6) / 6 = 2.5 per row.
  EXPECT_EQ(dense.nnz_factor, 21);
  test::stdout_capture cap;
  OUTPUT_LINSOLVER_FACTORISE(dense);
  EXPECT_EQ(cap.take(),
            "       Proc 0: CHOLMOD symm. pos.-def. LU factorisation - 21 non-zeroes (50.0000% filled); 2.50000 per "
            "row.\n");
}

// Order zero is a valid input: factorising leaves type 0, and solving does nothing. The vectors
// are given one entry on purpose, so that a stray write to the solution would be seen.
TEST_F(SparseSolver, EmptySystem) {
  linsolver ls;
  INIT_CSR(ls.mat, 0);
  LINSOLVER_FACTORISE(ls, false);
  EXPECT_EQ(ls.n, 0);
  EXPECT_EQ(ls.mtype, 0);
  dvec x{7.0};
  LINSOLVER_SOLVE_D(ls, dvec{1.0}, x);
  EXPECT_EQ(x[0], 7.0);
  std::vector<std::complex<double>> xz{{7.0, 8.0}};
  LINSOLVER_SOLVE_Z(ls, std::vector<std::complex<double>>{{1.0, 1.0}}, xz);
  EXPECT_EQ(xz[0], std::complex<double>(7.0, 8.0));
  test::stdout_capture cap;
  OUTPUT_LINSOLVER_FACTORISE(ls);
  EXPECT_EQ(cap.take(), "       Proc 0: empty system (no unknowns) - nothing factorised.\n");
}

TEST_F(SparseSolver, ErrorMessages) {
  {
    test::stdout_capture cap;
    // Code 0 means success: neither the text nor the stop requested by the third argument may take
    // effect. An exception here would fail the test.
    LINSOLVER_ERR_MSG("CHOLMOD", 0, true, "    never printed");
    EXPECT_EQ(cap.take(), "");
  }
  // The last two entries cover codes outside the known range, one below it and one positive; both
  // must fall back to the general text.
  const std::pair<int, const char*> texts[] = {
      {-1, ": Input inconsistent"},
      {-2, ": Not enough memory"},
      {-3, ": Reordering problem"},
      {-4, ": Zero pivot - numerical factorisation or iterative refinement problem"},
      {-5, ": Unclassified internal error (helpful, I know...)"},
      {-6, ": Preordering failed (matrix types 11 & 13 only)"},
      {-7, ": Diagonal matrix problem"},
      {-8, ": 32-bit integer overflow error"},
      {-9, ": Not enough memory for out-of-core (OOC) computation"},
      {-10, ": Problems with opening OOC temporary files"},
      {-11, ": Read/write problems with the OOC data file"},
      {-12, ": Unknown error/warning code has been returned."},
      {3, ": Unknown error/warning code has been returned."},
  };
  for (const auto& [code, text] : texts) {
    test::stdout_capture cap;
    LINSOLVER_ERR_MSG("UMFPACK", code, false);
    EXPECT_EQ(cap.take(), "    UMFPACK error " + std::to_string(code) + text + "\n");
  }
  test::stdout_capture cap;
  // The extra text is printed on its own line with trailing blanks removed and one more blank in
  // front, so four leading blanks become five.
  LINSOLVER_ERR_MSG("CHOLMOD", -4, false, "    Error! Failure in numerical factorization.   ");
  EXPECT_EQ(cap.take(),
            "    CHOLMOD error -4: Zero pivot - numerical factorisation or iterative refinement problem\n"
            "     Error! Failure in numerical factorization.\n");
  test::stdout_capture cap2;
  // With the third argument set, a nonzero code ends the run by throwing trelk_stopped. Both lines
  // must be printed before the throw, or the reason for the stop would be lost.
  EXPECT_THROW(LINSOLVER_ERR_MSG("CHOLMOD", -2, true, "    fatal"), trelk_stopped);
  expect_lines_begin(cap2.take(), {"    CHOLMOD error -2: Not enough memory", "     fatal"});
}

TEST_F(SparseSolver, FailedFactorisationsEndTheRun) {
  // Builds a matrix from rows of (column, value) pairs with one-based columns. Nothing is checked,
  // which lets a case hand over a column beyond the order.
  auto matrix = [](std::vector<std::vector<std::pair<std::int32_t, double>>> rows) {
    csr_matrix a;
    INIT_CSR(a, static_cast<std::int32_t>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<std::int32_t> c;
      dvec v;
      for (const auto& [col, val] : rows[i]) {
        c.push_back(col);
        v.push_back(val);
      }
      SET_ROW_CSR(a, static_cast<std::int32_t>(i) + 1, c, v);
    }
    TRIM_CSR(a);
    return a;
  };
  struct failure_case {
    const char* what;
    csr_matrix mat;
    bool singular;
    lines expect;
  };
  // With singular false the solver goes from Cholesky to the indefinite LU and stops when that
  // fails as well, so messages of both stages are expected in order. The structurally symmetric
  // type has no second attempt after its LU. The column case fails already in the analysis, hence
  // error -1 and not a zero pivot.
  const failure_case cases[] = {
      {"zero matrix, symmetric types",
       matrix({{{1, 0.0}}, {{2, 0.0}}, {{3, 0.0}}}),
       false,
       {"    CHOLMOD error -4: Zero pivot - numerical factorisation or iterative refinement problem",
        "     Error! Failure in numerical factorization.",
        "            Attempting a last-ditch INDEFINITE SYMMETRIC matrix factorization...",
        "    UMFPACK error -4: Zero pivot - numerical factorisation or iterative refinement problem",
        "     Error! Failure of INDEFINITE SYMMETRIC numerical factorization. Program terminating."}},
      {"singular matrix, structurally symmetric type",
       matrix({{{1, 1.0}, {2, 1.0}}, {{1, 1.0}, {2, 1.0}}}),
       true,
       {"    UMFPACK error -4: Zero pivot - numerical factorisation or iterative refinement problem",
        "     Error! Failure of structurally symmetric matrix solver preparation. Program terminating."}},
      {"column outside the matrix",
       matrix({{{1, 2.0}, {5, 1.0}}, {{2, 2.0}}}),
       false,
       {"    CHOLMOD error -1: Input inconsistent",
        "     Failure in POSITIVE-DEFINITE analysis & symbolic factorization: Attempting INDEFINITE...",
        "    UMFPACK error -1: Input inconsistent",
        "     Error! Failure of INDEFINITE SYMMETRIC analysis & symbolic factorization. Program terminating."}},
  };
  for (const failure_case& c : cases) {
    linsolver ls;
    ls.mat = c.mat;
    test::stdout_capture cap;
    EXPECT_THROW(LINSOLVER_FACTORISE(ls, c.singular), trelk_stopped) << c.what;
    expect_lines_begin(cap.take(), c.expect);
  }
  // A symmetric indefinite matrix that is not singular goes on as the indefinite type.
  linsolver ind;
  // The upper triangle of [[1, 2], [2, 1]], with eigenvalues 3 and -1. Elimination leaves 1 - 2 *
  // 2 = -3 as second pivot, so Cholesky must fail although the matrix is regular.
  ind.mat = matrix({{{1, 1.0}, {2, 2.0}}, {{2, 1.0}}});
  test::stdout_capture cap;
  LINSOLVER_FACTORISE(ind, false);
  expect_lines_begin(cap.take(),
                     {"    CHOLMOD error -4: Zero pivot - numerical factorisation or iterative refinement problem"});
  EXPECT_EQ(ind.mtype, LINSOLVER_SYM_INDEFINITE);
  dvec x(2);
  LINSOLVER_SOLVE_D(ind, dvec{3.0, 3.0}, x);  // [[1, 2], [2, 1]] x = (3, 3)
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
  // Vectors shorter than the order are refused.
  dvec shorter(1);
  test::stdout_capture cap_short;
  // The system has order 2 but the solution vector has room for one entry. The solve must stop
  // instead of writing past its end.
  EXPECT_THROW(LINSOLVER_SOLVE_D(ind, dvec{1.0, 1.0}, shorter), trelk_stopped);
}

TEST_F(SparseSolver, RefactorisingReplacesTheFactors) {
  linsolver ls;
  INIT_CSR(ls.mat, 2);
  SET_ROW_CSR(ls.mat, 1, std::vector<std::int32_t>{1}, dvec{2.0});
  SET_ROW_CSR(ls.mat, 2, std::vector<std::int32_t>{2}, dvec{4.0});
  LINSOLVER_FACTORISE(ls, false);
  dvec x(2);
  LINSOLVER_SOLVE_D(ls, dvec{2.0, 4.0}, x);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
  // The operator is rebuilt and factorised again, now under another type.
  FLUSH_CSR(ls.mat);
  // The order grows from 2 to 3 and the type changes as well, so any factor or size kept from the
  // first factorisation would give a wrong result. For diag(1, 2, 3) and the right-hand side (1,
  // 2, 3) the solution is all ones.
  INIT_CSR(ls.mat, 3);
  for (std::int32_t i = 1; i <= 3; ++i) SET_ROW_CSR(ls.mat, i, std::vector<std::int32_t>{i}, dvec{1.0 * i});
  run_settings.poisson_strategy = 1;
  LINSOLVER_FACTORISE(ls, true);
  EXPECT_EQ(ls.mtype, LINSOLVER_STRUCT_SYMMETRIC);
  dvec y(3);
  LINSOLVER_SOLVE_D(ls, dvec{1.0, 2.0, 3.0}, y);
  for (double v : y) EXPECT_NEAR(v, 1.0, 1e-15);
  ls = linsolver{};  // releases the factors (the leak checker watches)
  EXPECT_EQ(ls.factor, nullptr);
}

TEST_F(SparseSolver, TimingTestsReport) {
  // A tridiagonal positive definite matrix, upper triangle.
  const std::int32_t n = 6;
  csr_matrix a;
  INIT_CSR(a, n);
  // Each row holds the diagonal 4 and, except in the last, -1 to its right: 6 + 5 = 11 entries.
  // The diagonal outweighs its at most two neighbours, so both CHOLMOD and the banded
  // factorisation accept the matrix.
  for (std::int32_t i = 1; i <= n; ++i) {
    std::vector<std::int32_t> c{i};
    dvec v{4.0};
    if (i < n) {
      c.push_back(i + 1);
      v.push_back(-1.0);
    }
    SET_ROW_CSR(a, i, c, v);
  }
  TRIM_CSR(a);
  linsolver ls;
  ls.mat = a;
  LINSOLVER_FACTORISE(ls, false);
  {
    test::stdout_capture cap;
    TEST_LINEAR_SOLVER_SOLUTION_TIME(ls, false);
    const lines out = test::split_lines(cap.take());
    // The line count is exact, but the lines with a warning or a measured time are compared by
    // prefix, since the time differs from run to run.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].rfind(" ### Warning:", 0), 0u);
    EXPECT_EQ(out[1], " ###");
    EXPECT_EQ(out[2].rfind(" ### Time for 1000 CHOLMOD sparse solves = ", 0), 0u);
    EXPECT_EQ(out[3], " ###");
  }
  struct band_case {
    std::int32_t kd;
    bool negate_first;
    lines expect;
  };
  // kd is the number of superdiagonals kept in band storage. With kd = 0 the five -1 entries are
  // dropped and the diagonal of fours remains, so the factorisation still succeeds. Negating the
  // first entry makes the leading minor of order 1 negative.
  const band_case cases[] = {
      {1, false,
       {" ###", " ### Preparing to time 1000 LAPACK banded matrix solves...",
        " ### Factorization of symmetric banded matrix (DPBTRF) successful...", " ###"}},
      // kd below the bandwidth: each of the five superdiagonal entries is reported and dropped.
      {0, false,
       {" ###", " ### Preparing to time 1000 LAPACK banded matrix solves...",
        " ###### ERROR in construction of banded matrix --> Invalid entry has col-superdiagonals > row.",
        " ###### ERROR in construction of banded matrix --> Invalid entry has col-superdiagonals > row.",
        " ###### ERROR in construction of banded matrix --> Invalid entry has col-superdiagonals > row.",
        " ###### ERROR in construction of banded matrix --> Invalid entry has col-superdiagonals > row.",
        " ###### ERROR in construction of banded matrix --> Invalid entry has col-superdiagonals > row.",
        " ### Factorization of symmetric banded matrix (DPBTRF) successful..."}},
      {1, true,
       {" ###", " ### Preparing to time 1000 LAPACK banded matrix solves...",
        " ### Error in factorization using DPBTRF: Leading minor order 1 is not positive-definite."}},
  };
  for (const band_case& c : cases) {
    // Works on a copy, so the sign change stays within its case and a is intact for the entry test
    // below. val[0] is the diagonal of row 1, since that row begins with it.
    csr_matrix m = a;
    if (c.negate_first) m.val[0] = -4.0;
    test::stdout_capture cap;
    TEST_BANDED_SOLUTION_TIME(m, c.kd);
    const std::string out = cap.take();
    expect_lines_begin(out, c.expect);
    // The timing line is looked for separately because its number varies; it is expected in all
    // three cases, also after a refused factorisation.
    EXPECT_NE(out.find(" ### Time for 1000 LAPACK banded matrix solves = "), std::string::npos);
  }
  // An entry below the diagonal is reported.
  csr_matrix low = a;
  // Row 1 holds entries 0 and 1, so index 2 is the first entry of row 2, its diagonal. Changing
  // its column from 2 to 1 puts it below the diagonal, where upper storage allows nothing.
  low.col[2] = 1;  // row 2 begins with column 1
  test::stdout_capture cap;
  TEST_BANDED_SOLUTION_TIME(low, 1);
  EXPECT_NE(cap.take().find(" ###### ERROR in construction of banded matrix --> Invalid entry has row > col."),
            std::string::npos);
}

}  // namespace
}  // namespace trelk

#include "sparse/solver_timing.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "numerics/random.hpp"

namespace trelk {

namespace {

constexpr int TIMED_SOLVES = 1000;

// Random values in [-0.0005, 0.0005).
std::vector<double> random_rhs(std::size_t n) {
  std::vector<double> b(n);
  RAND_DP_VECTOR(b);
  for (double& v : b) v = 0.001 * v - 0.0005;
  return b;
}

}  // namespace

void TEST_LINEAR_SOLVER_SOLUTION_TIME(linsolver& solver, std::optional<bool> is_symmetric) {
  if (is_symmetric.has_value() && !*is_symmetric)
    say(" ### Warning: the matrix is not symmetric - the sparse solver timing test may fail.");
  const auto n = static_cast<std::size_t>(std::max(solver.n, 0));
  const std::vector<double> b = random_rhs(n);
  std::vector<double> x(n);
  const double t0 = GET_TIME_SECOND();
  for (int k = 0; k < TIMED_SOLVES; ++k) LINSOLVER_SOLVE_D(solver, b, x);
  const double t1 = GET_TIME_SECOND();
  say(" ###");
  say(std::string(" ### Time for 1000 ") + LINSOLVER_LIBRARY(solver) + " sparse solves = " + fmt_g0(t1 - t0, 5));
  say(" ###");
}

void TEST_BANDED_SOLUTION_TIME(const csr_matrix& A, std::int32_t kd, std::optional<bool> is_symmetric) {
  say(" ###");
  say(" ### Preparing to time 1000 LAPACK banded matrix solves...");
  if (is_symmetric.has_value() && !*is_symmetric)
    say(" ### Warning: the matrix is not symmetric - the banded timing test may fail.");
  const std::int32_t n = csr_rows(A);
  const std::int64_t ldab = std::max(kd, 0) + 1;
  // Upper band storage: a(i, j) at AB(kd + 1 + i - j, j), one-based.
  std::vector<double> ab(static_cast<std::size_t>(ldab) * std::max(n, 0), 0.0);
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t k = A.row[i - 1] - 1; k < A.row[i] - 1; ++k) {
      const std::int32_t j = A.col[k];
      if (j < i) {
        say(" ###### ERROR in construction of banded matrix --> Invalid entry has row > col.");
      } else if (i < j - kd || j > n) {
        say(" ###### ERROR in construction of banded matrix --> Invalid entry has col-superdiagonals > row.");
      } else {
        ab[(kd + i - j) + static_cast<std::int64_t>(j - 1) * ldab] = A.val[k];
      }
    }
  const int ni = n, kdi = kd, ld = static_cast<int>(ldab);
  int info = 0;
  dpbtrf_("U", &ni, &kdi, ab.data(), &ld, &info, 1);
  if (info == 0)
    say(" ### Factorization of symmetric banded matrix (DPBTRF) successful...");
  else if (info < 0)
    say(" ### Error in factorization using DPBTRF: Parameter " + fmt_i(-info) + " has a illegal value.");
  else
    say(" ### Error in factorization using DPBTRF: Leading minor order " + fmt_i(info) + " is not positive-definite.");
  std::vector<double> b = random_rhs(static_cast<std::size_t>(std::max(n, 0)));
  const int one = 1, ldb = std::max(n, 1);
  const double t0 = GET_TIME_SECOND();
  // Each solve takes the previous solution as its right-hand side.
  for (int k = 0; k < TIMED_SOLVES; ++k) dpbtrs_("U", &ni, &kdi, &one, ab.data(), &ld, b.data(), &ldb, &info, 1);
  const double t1 = GET_TIME_SECOND();
  say(" ###");
  say(" ### Time for 1000 LAPACK banded matrix solves = " + fmt_g0(t1 - t0, 5));
  say(" ###");
}

}  // namespace trelk

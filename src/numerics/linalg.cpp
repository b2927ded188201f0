#include "numerics/linalg.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"

namespace trelk {

namespace {

std::size_t sq(std::int32_t n) { return static_cast<std::size_t>(n) * static_cast<std::size_t>(n); }

// One entry of the matrix contents: 5 significant digits in 15 columns, in fixed notation
// when the rounded value has one to five digits before the decimal point (or is zero).
std::string matrix_entry(double a) {
  const std::string g = fmt_g(a, 15, 5, 4);
  const std::string t = trim(g);
  const bool below_one = a != 0.0 && (t.rfind("0.", 0) == 0 || t.rfind("-0.", 0) == 0) && t.find('E') == std::string::npos;
  return below_one ? fmt_e(a, 15, 5, 4) : g;
}

// The state of a matrix whose factorisation failed, as the library left it.
void matrix_report(std::int32_t n, std::span<const double> A, std::string_view label) {
  const std::string lab = trim_trailing(label);
  const std::size_t count = sq(n);
  double lo = A[0], hi = A[0], sum_abs = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    lo = std::min(lo, A[k]);
    hi = std::max(hi, A[k]);
    sum_abs += std::fabs(A[k]);
  }
  say(lab + "matrix rank = " + fmt_i(n) + " (expected rank = " + fmt_i(n) + ")");
  say(lab + "minimum matrix value       = " + fmt_g0(lo, 15));
  say(lab + "maximum matrix value       = " + fmt_g0(hi, 15));
  say(lab + "avg matrix value magnitude = " + fmt_g0(sum_abs / static_cast<double>(count), 15));
  say("  Matrix contents:");
  for (std::int32_t i = 0; i < n; ++i) {
    std::string line;
    for (std::int32_t j = 0; j < n; ++j) line += matrix_entry(A[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(n)]);
    say(line);
  }
}

// lead, |info| or info, tail, as the table of the reporters gives them.
std::string status_text(std::int32_t info, const char* illegal_lead, const char* illegal_tail,
                        const char* failed_lead, const char* failed_tail) {
  if (info < 0) return std::string(illegal_lead) + fmt_i(-static_cast<std::int64_t>(info)) + illegal_tail;
  if (info > 0 && failed_lead != nullptr) return std::string(failed_lead) + fmt_i(info) + failed_tail;
  return {};
}

[[noreturn]] void report_and_stop(std::string_view label, const std::string& text) {
  say(trim_trailing(label) + text);
  say(" ***** Program terminating - please report this bug to the developer. *****");
  say("");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}

}  // namespace

std::int32_t LAPACK_WORK_LENGTH(double queried, std::int64_t needed) {
  // The answer is a double holding an integer; a NaN or a negative answer counts for nothing.
  const double asked = queried > 0.0 ? std::ceil(queried) : 0.0;
  const double length = std::max({asked, static_cast<double>(needed), 1.0});
  if (length > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    const std::string count = length < 4e18 ? fmt_i(static_cast<std::int64_t>(length)) : trim(fmt_g0(length, 15));
    say("     Error! A LAPACK work array of " + count +
        " elements is beyond the 32-bit lengths LAPACK takes. Trelk terminating.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    KILL_TRELK();
  }
  return static_cast<std::int32_t>(length);
}

void LAPACK_GUARD_CHECK(const void* guard, std::size_t bytes, std::string_view routine, std::string_view array,
                        std::int64_t length) {
  const auto* b = static_cast<const unsigned char*>(guard);
  if (std::all_of(b, b + bytes, [](unsigned char c) { return c == LAPACK_GUARD_BYTE; })) return;
  say("     Error! LAPACK's " + std::string(routine) + " wrote past the " + fmt_i(length) + " elements of its " +
      std::string(array) + " array. Trelk terminating.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}

void LAPACK_CHOLESKY_FACTORIZATION(std::int32_t n, std::span<double> A, std::string_view label, double& rcond) {
  if (n < 1) return;
  assert(A.size() >= sq(n));
  // The 1-norm of the whole matrix, both triangles.
  double anorm = 0.0;
  for (std::int32_t j = 0; j < n; ++j) {
    double col = 0.0;
    for (std::int32_t i = 0; i < n; ++i) col += std::fabs(A[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n]);
    anorm = std::max(anorm, col);
  }
  int info = 0;
  dpotrf_("U", &n, A.data(), &n, &info, 1);
  if (info != 0) {
    matrix_report(n, A, label);
    ERROR_DPOTRF(info, label);
  }
  std::vector<double> work(3 * static_cast<std::size_t>(n));
  std::vector<int> iwork(static_cast<std::size_t>(n));
  dpocon_("U", &n, A.data(), &n, &anorm, &rcond, work.data(), iwork.data(), &info, 1);
  if (info != 0) {
    matrix_report(n, A, label);
    ERROR_DPOCON(info, label);
  }
}

void LAPACK_MATRIX_INVERT(std::int32_t n, std::span<double> A, std::string_view label) {
  if (n < 1) return;
  assert(A.size() >= sq(n));
  std::vector<int> ipiv(static_cast<std::size_t>(n));
  int info = 0;
  dgetrf_(&n, &n, A.data(), &n, ipiv.data(), &info);
  if (info != 0) {
    matrix_report(n, A, label);
    ERROR_DGETRF(info, label);
  }
  info = LAPACK_WITH_WORKSPACE<double>("DGETRI", n, [&](double* work, const int* lwork, int* status) {
    dgetri_(&n, A.data(), &n, ipiv.data(), work, lwork, status);
  });
  if (info != 0) {
    matrix_report(n, A, label);
    ERROR_DGETRI(info, label);
  }
}

void LAPACK_LINEAR_LEAST_SQUARES_SOLUTION(std::int32_t n, std::span<double> A, std::span<double> B,
                                          std::int32_t nrhs, std::string_view label, double& sv_ratio) {
  if (n < 1) return;
  assert(A.size() >= sq(n) && B.size() >= static_cast<std::size_t>(n) * static_cast<std::size_t>(std::max(nrhs, 0)));
  std::vector<double> s(static_cast<std::size_t>(n));
  // A negative threshold: singular values below machine precision times the largest count as zero.
  const double rcond = -1.0;
  int rank = 0;
  const std::int64_t needed = 3 * static_cast<std::int64_t>(n) + std::max(2 * n, nrhs);
  const int info = LAPACK_WITH_WORKSPACE<double>("DGELSS", needed, [&](double* work, const int* lwork, int* status) {
    dgelss_(&n, &n, &nrhs, A.data(), &n, B.data(), &n, s.data(), &rcond, &rank, work, lwork, status);
  });
  if (info != 0) {
    matrix_report(n, A, label);
    ERROR_DGELSS(info, label);
  }
  sv_ratio = s[static_cast<std::size_t>(n) - 1] / s[0];
}

double GET_RECIPROCAL_CONDITION_NUMBER(std::string_view norm, std::int32_t n, std::span<const std::complex<double>> A) {
  using cplx = std::complex<double>;
  const auto fault = [](const std::string& line) {
    say(line);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    KILL_TRELK(TRELK_EXIT_FATAL);
  };
  const auto illegal = [&](int info, const char* routine) {
    fault("     Error! Parameter " + fmt_i(-info) + " supplied to " + routine +
          " routine has an illegal value. Trelk terminating.");
  };
  // LAPACK reads "O" in either case as the one-norm; the norm of A and the estimate of the norm
  // of its inverse must be taken in the same one.
  const char first = norm.empty() ? ' ' : norm.front();
  const bool one_norm = first == '1' || first == 'O' || first == 'o';
  const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
  assert(A.size() >= N * N);
  std::vector<cplx> lu(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(N * N));
  std::vector<int> ipiv(std::max<std::size_t>(N, 1), 0);
  int info = 0;
  const int nn = n;
  zgetrf_(&nn, &nn, lu.data(), &nn, ipiv.data(), &info);
  if (info < 0) illegal(info, "ZGETRF");
  if (info > 0)
    fault("     Error! The ZGETRF routine failed: diagonal element " + fmt_i(info) +
          " of factor U is zero (matrix is singular).");
  // The norm of A itself: the largest column sum of moduli, or the largest row sum.
  double anorm = n < 1 ? -std::numeric_limits<double>::max() : 0.0;
  std::vector<double> sums(N, 0.0);
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t i = 0; i < N; ++i) sums[one_norm ? j : i] += std::abs(A[i + j * N]);
  for (const double x : sums) anorm = std::max(anorm, x);
  std::vector<cplx> work(2 * std::max<std::size_t>(N, 1), 0.0);
  std::vector<double> rwork(2 * std::max<std::size_t>(N, 1), 0.0);
  double rcond = 0.0;
  zgecon_(one_norm ? "1" : "I", &nn, lu.data(), &nn, &anorm, &rcond, work.data(), rwork.data(), &info, 1);
  if (info < 0) illegal(info, "ZGECON");
  return rcond;
}

void ERROR_DPOTRF(std::int32_t info, std::string_view label) {
  report_and_stop(label, status_text(info, "\"dpotrf\": parameter ", " has illegal value.",
                                     "\"dpotrf\": leading minor order at row ", " not positive-definite."));
}

void ERROR_DPOCON(std::int32_t info, std::string_view label) {
  report_and_stop(label, status_text(info, "\"dpocon\": parameter ", " has illegal value.", nullptr, nullptr));
}

void ERROR_DGETRF(std::int32_t info, std::string_view label) {
  report_and_stop(label, status_text(info, "\"dgetrf\": parameter ", " has illegal value.",
                                     "\"dgetrf\": factorization singular at row ", "."));
}

void ERROR_DGETRI(std::int32_t info, std::string_view label) {
  report_and_stop(label, status_text(info, "\"dgetri\": parameter ", " has illegal value.",
                                     "\"dgetri\": inversion singular at row ", "."));
}

void ERROR_DGELSS(std::int32_t info, std::string_view label) {
  report_and_stop(label, status_text(info, "\"dgelss\": parameter ", " has illegal value.",
                                     "\"dgelss\": SVD failed to converge (",
                                     " off-diagonal elements of intermediate bidiagonal form did not converge to zero)."));
}

}  // namespace trelk

// The dense linear algebra of the optimal growth: the complex basis from the solver's real
// eigenvectors, its energy normalisation, Gram matrix and Cholesky factor, and the singular
// value decomposition of the propagator in energy coordinates at each horizon.
#include "stability/growth/optimal_growth.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "numerics/linalg.hpp"

namespace trelk {

namespace {

// Turns an eigenvector set into an energy-orthonormal description of the propagator and reads the
// largest growth at a horizon from its singular values. OPTIMAL_GROWTH_BASIS rewrites Z and mu in
// place and must come first; FACTOR_GROWTH_BASIS then fills the F, Finv and g that
// GROWTH_AT_HORIZON reads, and GROWTH_REAL_FIELD maps the resulting coefficient vectors back
// through Z. Matrices are stored by columns, entry (i, j) at j * m + i, as LAPACK expects.
constexpr double PAIR_TOL = 1e-11;

// Does not return, so callers use their results after a check without an error path of their own.
[[noreturn]] void lapack_fault(const std::string& line) {
  say(line);
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK(TRELK_EXIT_FATAL);
}

// LAPACK reports a bad argument as minus its position. Positive codes mean something different in
// each routine, so the callers handle those themselves.
void check_illegal(int info, const char* what) {
  if (info < 0)
    lapack_fault("     Error! Parameter " + fmt_i(-info) + " supplied to " + what +
                 " has an illegal value. Trelk terminating.");
}

// The energy norm sqrt(sum (W_i |z_i|)^2) of one complex column.
double energy_norm(const std::vector<double>& W, const growth_cplx* z, std::int64_t n) {
  // The weights enter before the norm is taken, so a plain Euclidean norm of q is the energy norm
  // of z. The length goes to BLAS as an int, so n must fit in one.
  std::vector<growth_cplx> q(uz(n));
  for (std::size_t i = 0; i < uz(n); ++i) q[i] = W[i] * z[i];
  const int nn = static_cast<int>(n), one = 1;
  return dznrm2_(&nn, q.data(), &one);
}

}  // namespace

std::int32_t OPTIMAL_GROWTH_BASIS(std::span<growth_cplx> Z, std::int64_t n, std::int32_t nconv,
                                  std::span<growth_cplx> mu, std::int32_t& pairs) {
  pairs = 0;
  const auto col = [&](std::int32_t l) { return Z.subspan(uz(l) * uz(n), uz(n)); };
  std::int32_t l = 0;
  while (l < nconv) {
    const growth_cplx a = mu[uz(l)];
    // A pair needs a non-zero imaginary part: two real values +a and -a are no pair.
    if (l + 1 < nconv) {
      const growth_cplx b = mu[uz(l + 1)];
      // The tolerances are absolute, not relative to |mu|. Values 0.9 + 0.1i and 0.9 - 0.1i pass:
      // equal moduli, imaginary parts summing to 0, and 0.1 above the tolerance.
      if (std::abs(std::abs(a) - std::abs(b)) < PAIR_TOL && std::abs(a.imag() + b.imag()) < PAIR_TOL &&
          std::abs(a.imag()) > PAIR_TOL) {
        const std::span<growth_cplx> re = col(l), im = col(l + 1);
        for (std::size_t i = 0; i < uz(n); ++i) {
          // Both real parts are read before either column is overwritten, since each new column
          // needs both.
          const double x = re[i].real(), y = im[i].real();
          re[i] = {x, y};
          im[i] = {x, -y};
        }
        // Makes the partner value the exact conjugate, matching the exactly conjugate columns,
        // where the solver's two values may differ within the tolerance.
        mu[uz(l + 1)] = std::conj(a);
        ++pairs;
        l += 2;
        continue;
      }
    }
    for (growth_cplx& z : col(l)) z = z.real();
    if (a.imag() != 0.0) {
      say("     Warning: Eigenvalue " + fmt_i(l + 1) + " has non-zero imaginary component " + fmt_g0(a.imag(), 12) +
          " but no conjugate pair...?");
      if (l + 1 < nconv)
        say("              The next eigenvalue is (" + fmt_g0(mu[uz(l + 1)].real(), 12) + ", " +
            fmt_g0(mu[uz(l + 1)].imag(), 12) + ")");
    }
    // Steps past one column only, so the next value can still open a pair: with 1.0, 0.9 + 0.1i,
    // 0.9 - 0.1i the pair is found at l = 1.
    ++l;
  }
  say("     -------------------------------");
  say("     Number of conjugate pairs found: " + fmt_i(pairs));
  return nconv;
}

void FACTOR_F_FROM_M(std::vector<growth_cplx>& F, std::int32_t m, const std::vector<growth_cplx>& M) {
  F = M;
  int info = 0;
  const int mm = m;
  zpotrf_("U", &mm, F.data(), &mm, &info, 1);
  check_illegal(info, "ZPOTRF routine in SVD solver");
  if (info > 0) {
    say("     Error! The ZPOTRF routine failed: the leading minor order of " + fmt_i(info) +
        " is not positive-definite.");
    lapack_fault("            This is likely a problem with forming the input matrix.");
  }
  // ZPOTRF leaves the entries of M below the diagonal untouched. INV and MAKE_B_FROM_INVF use F as
  // a full matrix, so they must be cleared; for m = 2 that is F[1].
  for (std::size_t j = 0; j < uz(m); ++j)
    for (std::size_t i = j + 1; i < uz(m); ++i) F[j * uz(m) + i] = 0.0;
}

void INV(std::vector<growth_cplx>& Ainv, std::int32_t m, const std::vector<growth_cplx>& A) {
  // ZGETRF and ZGETRI work in place, so the copy keeps A intact.
  Ainv = A;
  std::vector<int> ipiv(uz(m), 0);
  int info = 0;
  const int mm = m;
  zgetrf_(&mm, &mm, Ainv.data(), &mm, ipiv.data(), &info);
  check_illegal(info, "ZGETRF routine");
  if (info > 0)
    lapack_fault("     Error! The ZGETRF routine failed: diagonal element " + fmt_i(info) +
                 " of factor U is zero (matrix is singular).");
  // ZGETRI's documented work: m.
  info = LAPACK_WITH_WORKSPACE<growth_cplx>("ZGETRI", m, [&](growth_cplx* work, const int* lwork, int* status) {
    zgetri_(&mm, Ainv.data(), &mm, ipiv.data(), work, lwork, status);
  });
  check_illegal(info, "ZGETRI routine");
  if (info > 0)
    lapack_fault("     Error! The ZGETRI routine failed: diagonal element " + fmt_i(info) +
                 " of factor U is zero (matrix is singular).");
}

void MAKE_B_FROM_INVF(std::vector<growth_cplx>& B, std::int32_t m, const std::vector<growth_cplx>& F,
                      const std::vector<growth_cplx>& Finv, std::span<const growth_cplx> lam) {
  const std::size_t mm = uz(m);
  std::vector<growth_cplx> scaled(Finv);
  // diag(lam) stands on the left of Finv, so lam[i] scales row i, not a column: for m = 2, lam[0]
  // multiplies entries 0 and 2.
  for (std::size_t j = 0; j < mm; ++j)
    for (std::size_t i = 0; i < mm; ++i) scaled[j * mm + i] *= lam[i];
  B.assign(mm * mm, 0.0);
  const growth_cplx one = 1.0, zero = 0.0;
  const int n = m;
  zgemm_("N", "N", &n, &n, &n, &one, F.data(), &n, scaled.data(), &n, &zero, B.data(), &n, 1, 1);
}

void FACTOR_GROWTH_BASIS(growth_basis& b, std::span<const growth_cplx> mu, double T) {
  const std::size_t n = uz(b.n), m = uz(b.m);
  for (std::size_t l = 0; l < m; ++l) {
    growth_cplx* z = b.Z.data() + l * n;
    const double norm = energy_norm(b.W, z, b.n);
    // A zero or NaN norm leaves the column, and the factorisation then reports it.
    if (!(norm > 0.0) || !std::isfinite(norm)) continue;
    for (std::size_t i = 0; i < n; ++i) z[i] /= norm;
  }
  // With the weights folded into Q, the plain product Q^H Q holds the energy inner products of the
  // columns. Its diagonal is 1, up to rounding, for each column normalised above.
  std::vector<growth_cplx> Q(n * m);
  for (std::size_t l = 0; l < m; ++l)
    for (std::size_t i = 0; i < n; ++i) Q[l * n + i] = b.W[i] * b.Z[l * n + i];
  // M = Q^H Q, the upper triangle from ZHERK, the lower one its conjugate.
  b.M.assign(m * m, 0.0);
  const int mi = b.m, ni = static_cast<int>(b.n);
  const double one = 1.0, zero = 0.0;
  zherk_("U", "C", &mi, &ni, &one, Q.data(), &ni, &zero, b.M.data(), &mi, 1, 1);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = j + 1; i < m; ++i) b.M[j * m + i] = std::conj(b.M[i * m + j]);
  FACTOR_F_FROM_M(b.F, b.m, b.M);
  INV(b.Finv, b.m, b.F);
  b.g.resize(m);
  // The principal logarithm fixes the branch of mu^(tau/T) for horizons that are no multiple of T.
  // For mu = 4 and T = 2, g is log(4) / 2, and tau = 1 gives exp(g) = 2.
  for (std::size_t l = 0; l < m; ++l) b.g[l] = std::log(mu[l]) / T;
}

// Leaves the basis unchanged, so one factored basis serves many horizons.
void GROWTH_AT_HORIZON(const growth_basis& b, double tau, growth_at_horizon& h) {
  const std::size_t m = uz(b.m);
  std::vector<growth_cplx> lam(m);
  for (std::size_t l = 0; l < m; ++l) lam[l] = std::exp(tau * b.g[l]);
  MAKE_B_FROM_INVF(h.B, b.m, b.F, b.Finv, lam);
  // ZGESVD destroys its input, so it gets a copy and h.B survives.
  std::vector<growth_cplx> A(h.B), VH(m * m, 0.0);
  std::vector<growth_cplx>& U = h.U;
  U.assign(m * m, 0.0);
  std::vector<double> S(m, 0.0), rwork(5 * m, 0.0);
  const int mi = b.m;
  // ZGESVD's documented work for a square matrix: 2m + m complex, 5m real.
  const int info = LAPACK_WITH_WORKSPACE<growth_cplx>(
      "ZGESVD", 3 * static_cast<std::int64_t>(b.m), [&](growth_cplx* work, const int* lwork, int* status) {
        zgesvd_("A", "A", &mi, &mi, A.data(), &mi, S.data(), U.data(), &mi, VH.data(), &mi, work, lwork, rwork.data(),
                status, 1, 1);
      });
  check_illegal(info, "ZGESVD routine in SVD solver");
  if (info > 0)
    lapack_fault("     Error! The ZGESVD routine failed: " + fmt_i(info) +
                 " superdiagonals of the intermediate bidiagonal did not converge.");
  // ZGESVD returns the singular values in descending order, so S[0] is sigma_1; m must be at least
  // 1. S[0] = 3 gives G = 9.
  h.G = S[0] * S[0];
  h.V.resize(m * m);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = 0; i < m; ++i) h.V[j * m + i] = std::conj(VH[i * m + j]);
  // Coefficients of the basis: Finv v_1 (v_1 the conjugate of the first row of V^H), Finv u_1.
  h.initial.assign(m, 0.0);
  h.response.assign(m, 0.0);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = 0; i < m; ++i) {
      // Energy coordinates are y = F c, so Finv takes a singular vector back to coefficients c.
      // The first m entries of V and U are their leading columns.
      h.initial[i] += b.Finv[j * m + i] * h.V[j];
      // Uses the unit vector u_1, so the response has unit energy and does not carry the factor
      // sigma_1.
      h.response[i] += b.Finv[j * m + i] * U[j];
    }
}

std::vector<double> GROWTH_REAL_FIELD(const growth_basis& b, std::span<const growth_cplx> a) {
  const std::size_t n = uz(b.n), m = uz(b.m);
  std::vector<growth_cplx> q(n, 0.0);
  for (std::size_t l = 0; l < m; ++l)
    for (std::size_t i = 0; i < n; ++i) q[i] += b.Z[l * n + i] * a[l];
  // |Re(e^(i phi) q)|_W^2 = (|q|_W^2 + Re(e^(2 i phi) sum W^2 q^2)) / 2 is largest at
  // phi = -arg(sum W^2 q^2) / 2.
  growth_cplx s = 0.0;
  // The square is taken without conjugation, because its argument carries the phase. For one point
  // with W = 1 and q = i, s = -1, turn = -i and the real field is 1 instead of 0. When s is 0 the
  // argument is 0 and q is not turned.
  for (std::size_t i = 0; i < n; ++i) s += b.W[i] * b.W[i] * q[i] * q[i];
  const growth_cplx turn = std::polar(1.0, -0.5 * std::arg(s));
  std::vector<double> x(n), wx(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = (turn * q[i]).real();
    // The weighted copy serves only the norm; the field returned is free of W.
    wx[i] = b.W[i] * x[i];
  }
  const int ni = static_cast<int>(n), one = 1;
  const double norm = dnrm2_(&ni, wx.data(), &one);
  // A field with zero or non-finite norm is returned undivided, so a zero field stays zero instead
  // of becoming NaN.
  if (norm > 0.0 && std::isfinite(norm))
    for (double& v : x) v /= norm;
  return x;
}

}  // namespace trelk

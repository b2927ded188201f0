// The projected eigenproblem of a Krylov block: the modified Gram-Schmidt QR factors of the
// stored vectors, the Hessenberg matrix of the operator on their span, its eigenpairs from
// DGEEV, the residual estimates and the ranking of the leading eigenvalues.
#include <algorithm>
#include <cmath>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "numerics/orderpack.hpp"
#include "stability/krylov_internal.hpp"

namespace trelk {

namespace {

// An imaginary part below this counts as zero: the eigenvalue is real, and values whose
// imaginary moduli, or residuals, differ by less are a conjugate pair.
constexpr double IMAG_ZERO = 1e-11;

bool usable_divisor(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

double krylov_norm2(const double* x, std::int64_t n) {
  const int len = static_cast<int>(n), one = 1;
  return len > 0 ? dnrm2_(&len, x, &one) : 0.0;
}

void krylov_scale(double* x, std::int64_t n, double factor) {
  const int len = static_cast<int>(n), one = 1;
  if (len > 0) dscal_(&len, &factor, x, &one);
}

void KRYLOV_FAULT(std::int32_t k, const std::string& what) {
  say("     Error! Eigenvalue calculation of perturbation field " + fmt_i(k) + ": " + what + ".");
  say("            The run ends; the field's Krylov restart file is as the last completed step left it.");
  KILL_TRELK();
}

void krylov_check_divisor(std::int32_t k, double value, const char* what) {
  if (!usable_divisor(value)) KRYLOV_FAULT(k, std::string(what) + " is " + fmt_g0(value, 8));
}

// QR by modified Gram-Schmidt, one pass, row by row: R(j, j) = |q_j|, q_j /= R(j, j), then
// R(j, j+1..m) = q_j^T Q(:, j+1..m) and Q(:, j+1..m) -= q_j R(j, j+1..m) as one BLAS-2 pair.
// H = R(0:m-1, 1:m) diag(norms(1..m)) R(0:m-1, 0:m-1)^-1, because the block satisfies
// A V(:, 0..m-1) = V(:, 1..m) diag(norms(1..m)); hres = R(m, m) norms(m) / R(m-1, m-1) is the
// entry the newest vector adds below H.
bool KRYLOV_PROJECT(const double* block, std::int64_t n, std::int32_t m, const double* norms, krylov_eigen& e,
                    std::string& fault) {
  const int N = static_cast<int>(n), M = m, ldr = m + 1, one = 1;
  if (m < 1) {
    fault = "the Krylov block holds no vector beyond its first";
    return false;
  }
  const auto mz = static_cast<std::size_t>(m);
  e.m = m;
  e.n = n;
  e.q.assign(block, block + n * (m + 1));
  e.r.assign((mz + 1) * (mz + 1), 0.0);
  const auto R = [&](int i, int j) -> double& { return e.r[static_cast<std::size_t>(i + j * ldr)]; };
  for (int j = 0; j <= m; ++j) {
    double* qj = e.q.data() + static_cast<std::int64_t>(j) * n;
    const double rjj = krylov_norm2(qj, n);
    R(j, j) = rjj;
    if (j < m && !usable_divisor(rjj)) {
      fault = "the Krylov vectors are linearly dependent or not finite (R(" + fmt_i(j) + ", " + fmt_i(j) +
              ") = " + fmt_g0(rjj, 8) + ")";
      return false;
    }
    // A newest vector inside the span of the others leaves R(m, m) = 0: an exact invariant
    // subspace, every residual zero.
    if (rjj > 0.0) krylov_scale(qj, n, 1.0 / rjj);
    if (j == m) break;
    const int rest = m - j;
    const double d_one = 1.0, d_zero = 0.0, d_minus = -1.0;
    const char t = 'T';
    double* qnext = qj + n;
    dgemv_(&t, &N, &rest, &d_one, qnext, &N, qj, &one, &d_zero, &R(j, j + 1), &ldr, 1);
    dger_(&N, &rest, &d_minus, qj, &one, &R(j, j + 1), &ldr, qnext, &N);
  }

  e.h.assign(mz * mz, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) e.h[static_cast<std::size_t>(j + i * m)] = norms[i + 1] * R(j, i + 1);
  {
    const char side = 'R', uplo = 'U', tr = 'N', diag = 'N';
    const double d_one = 1.0;
    dtrsm_(&side, &uplo, &tr, &diag, &M, &M, &d_one, e.r.data(), &ldr, e.h.data(), &M, 1, 1, 1, 1);
  }
  e.hres = R(m, m) * norms[m] / R(m - 1, m - 1);
  for (const double x : e.h)
    if (!std::isfinite(x)) {
      fault = "the projected operator is not finite";
      return false;
    }

  std::vector<double> a = e.h, wr(mz), wi(mz), vr(mz * mz), work(8 * mz);
  double vl = 0.0;
  const int lwork = 8 * m;
  int info = 0;
  const char jobvl = 'N', jobvr = 'V';
  dgeev_(&jobvl, &jobvr, &M, a.data(), &M, wr.data(), wi.data(), &vl, &one, vr.data(), &M, work.data(), &lwork,
         &info, 1, 1);
  if (info != 0) {
    fault = "DGEEV failed on the projected operator (info = " + fmt_i(info) + ")";
    return false;
  }
  // DGEEV stores a conjugate pair in consecutive places, positive imaginary part first, with
  // the real and imaginary parts of its eigenvector in two columns of vr.
  e.mu.assign(mz, 0.0);
  e.y.assign(mz * mz, 0.0);
  e.resid.assign(mz, 0.0);
  const auto vcol = [&](int j) { return vr.data() + static_cast<std::ptrdiff_t>(j) * m; };
  for (int j = 0; j < m; ++j) {
    krylov_cplx* y = e.y.data() + static_cast<std::ptrdiff_t>(j) * m;
    const auto ju = static_cast<std::size_t>(j);
    if (std::fabs(wi[ju]) < IMAG_ZERO) {
      e.mu[ju] = wr[ju];
      for (int l = 0; l < m; ++l) y[l] = vcol(j)[l];
    } else {
      e.mu[ju] = {wr[ju], wi[ju]};
      if (wi[ju] > 0.0 && j + 1 < m)
        for (int l = 0; l < m; ++l) y[l] = {vcol(j)[l], vcol(j + 1)[l]};
      else if (wi[ju] < 0.0 && j >= 1)
        for (int l = 0; l < m; ++l) y[l] = {vcol(j - 1)[l], -vcol(j)[l]};
    }
    e.resid[ju] = std::fabs(e.hres) * std::abs(y[m - 1]);
  }
  return true;
}

void KRYLOV_RITZ_REAL(const krylov_eigen& e, std::int32_t j, double* w) {
  const int N = static_cast<int>(e.n), M = e.m, one = 1;
  const auto m = static_cast<std::size_t>(e.m);
  std::vector<double> part(m);
  const bool upper = e.mu[static_cast<std::size_t>(j)].imag() >= 0.0;
  for (std::size_t l = 0; l < m; ++l) {
    const krylov_cplx y = e.y[l + static_cast<std::size_t>(j) * m];
    part[l] = upper ? y.real() : -y.imag();
  }
  const double d_one = 1.0, d_zero = 0.0;
  const char t = 'N';
  dgemv_(&t, &N, &M, &d_one, e.q.data(), &N, part.data(), &one, &d_zero, w, &one, 1);
}

std::vector<std::int32_t> KRYLOV_LEADING(const krylov_eigen& e, std::int32_t count, double threshold) {
  const auto m = static_cast<std::size_t>(e.m);
  const auto mm = static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, e.m));
  // Converged values first, the largest modulus first among them (when more have converged
  // than are wanted, the wanted ones are the largest, not those of the smallest residual,
  // which for an exactly invariant subspace are all rounding); then the rest by ascending
  // residual. A converged key is -|mu| <= 0, any other the residual, above the threshold.
  std::vector<double> key(m);
  for (std::size_t j = 0; j < m; ++j) key[j] = e.resid[j] <= threshold ? -std::abs(e.mu[j]) : e.resid[j];
  std::vector<std::int32_t> rank1(m), rank2(mm);
  D_MRGRNK(key, rank1);
  std::vector<double> modulus(mm);
  for (std::size_t p = 0; p < mm; ++p) modulus[p] = std::abs(e.mu[uz(rank1[p] - 1)]);
  D_MRGRNK(modulus, rank2);
  std::vector<std::int32_t> lead(mm);
  for (std::size_t p = 0; p < mm; ++p) lead[p] = rank1[uz(rank2[p] - 1)] - 1;  // ranks are one-based
  // Of a conjugate pair with equal residuals the member with positive imaginary part goes
  // above its partner, so that it is reported first.
  for (std::size_t p = mm; p >= 2; --p) {
    const std::int32_t a = lead[p - 1], b = lead[p - 2];
    const krylov_cplx ma = e.mu[uz(a)], mb = e.mu[uz(b)];
    if (std::fabs(ma.imag()) > IMAG_ZERO && std::fabs(std::fabs(ma.imag()) - std::fabs(mb.imag())) < IMAG_ZERO &&
        std::fabs(e.resid[uz(a)] - e.resid[uz(b)]) < IMAG_ZERO && mb.imag() > ma.imag())
      std::swap(lead[p - 1], lead[p - 2]);
  }
  return lead;
}

}  // namespace trelk

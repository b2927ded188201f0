// The projected eigenproblem of a Krylov block: the modified Gram-Schmidt QR factors of the
// stored vectors, the Hessenberg matrix of the operator on their span, its eigenpairs from
// DGEEV, the residual estimates, how far each Ritz vector rests on more than rounding, and the
// ranking of the leading eigenvalues.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "stability/krylov/krylov_internal.hpp"

namespace trelk {

namespace {

// An imaginary part below this counts as zero: the eigenvalue is real, and values whose
// imaginary moduli, or residuals, differ by less are a conjugate pair.
constexpr double IMAG_ZERO = 1e-11;

// A Ritz vector whose coefficients in the window's unit columns exceed this (relative to the
// vector's norm) is formed of parts of the window weaker than 1e-12 of it. The rounding of the
// integrations lies there (1e-14 to 1e-13 in the flows and mock operators measured), so its
// value estimates rounding, not an eigenvalue: such values come and go, of any modulus and
// with residuals of order it, once the window holds more vectors than it resolves modes
// (measured: 2e13 and above). Values of leading modulus measured 1e10 at most, the second copy
// of a double multiplier split by 5e-10 (the two axial phases of a Taylor vortex) among them.
constexpr double UNRESOLVED_COEF = 1e12;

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
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}

void krylov_check_divisor(std::int32_t k, double value, const char* what) {
  if (!usable_divisor(value)) KRYLOV_FAULT(k, std::string(what) + " is " + fmt_g0(value, 8));
}

namespace {

// R of the QR factorisation of the n x c block (leading dimension n) by tall-skinny QR: the
// rows in panels, each panel stacked under the R of the rows before and factorised by
// Householder reflections while it sits in cache, so the block is read once. The diagonal
// is made non-negative (R as Gram-Schmidt gives it); Q is never formed: Q = V R^-1.
void tall_skinny_r(const double* v, std::int64_t n, int c, std::vector<double>& r) {
  constexpr std::int64_t panel_rows = 1024;
  const int ld = static_cast<int>(panel_rows) + c;
  const auto cz = static_cast<std::size_t>(c);
  std::vector<double> panel(static_cast<std::size_t>(ld) * cz), tau(cz), work(cz);
  r.assign(cz * cz, 0.0);
  bool stacked = false;
  for (std::int64_t s = 0; s < n; s += panel_rows) {
    const auto count = static_cast<int>(std::min(panel_rows, n - s));
    const int top = stacked ? c : 0, rows = top + count;
    for (int j = 0; j < c; ++j) {
      double* col = panel.data() + static_cast<std::ptrdiff_t>(j) * ld;
      for (int i = 0; i < top; ++i) col[i] = i <= j ? r[static_cast<std::size_t>(i + j * c)] : 0.0;
      std::copy_n(v + s + static_cast<std::int64_t>(j) * n, count, col + top);
    }
    int info = 0;
    dgeqr2_(&rows, &c, panel.data(), &ld, tau.data(), work.data(), &info);
    // With fewer rows than columns the trailing rows of R stay zero.
    for (int j = 0; j < c; ++j)
      for (int i = 0; i <= j; ++i)
        r[static_cast<std::size_t>(i + j * c)] = i < rows ? panel[static_cast<std::size_t>(i + j * ld)] : 0.0;
    stacked = true;
  }
  for (int i = 0; i < c; ++i)
    if (r[static_cast<std::size_t>(i + i * c)] < 0.0)
      for (int j = i; j < c; ++j) r[static_cast<std::size_t>(i + j * c)] = -r[static_cast<std::size_t>(i + j * c)];
}

}  // namespace

// The QR factors V = Q R of the block (one pass, see tall_skinny_r). H = R(0:m-1, 1:m)
// diag(norms(1..m)) R(0:m-1, 0:m-1)^-1, because the block satisfies A V(:, 0..m-1) =
// V(:, 1..m) diag(norms(1..m)); hres = R(m, m) norms(m) / R(m-1, m-1) is the entry the
// newest vector adds below H.
bool KRYLOV_PROJECT(const double* block, std::int64_t n, std::int32_t m, const double* norms, krylov_eigen& e,
                    std::string& fault) {
  if (m < 1) {
    fault = "the Krylov block holds no vector beyond its first";
    return false;
  }
  const int M = m, ldr = m + 1, one = 1;
  const auto mz = static_cast<std::size_t>(m);
  e.m = m;
  e.n = n;
  e.v = block;
  tall_skinny_r(block, n, m + 1, e.r);
  const auto R = [&](int i, int j) -> double& { return e.r[static_cast<std::size_t>(i + j * ldr)]; };
  for (int j = 0; j < m; ++j)
    if (!usable_divisor(R(j, j))) {
      fault = "the Krylov vectors are linearly dependent or not finite (R(" + fmt_i(j) + ", " + fmt_i(j) +
              ") = " + fmt_g0(R(j, j), 8) + ")";
      return false;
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
  dgeev_(&jobvl, &jobvr, &M, a.data(), &M, wr.data(), wi.data(), &vl, &one, vr.data(), &M, work.data(), &lwork, &info,
         1, 1);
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
  e.coef = KRYLOV_RITZ_COEF(e.r.data(), ldr, m, e.y);
  return true;
}

std::vector<double> KRYLOV_RITZ_COEF(const double* r, std::int32_t ldr, std::int32_t m,
                                     std::span<const krylov_cplx> y) {
  const auto mz = static_cast<std::size_t>(m);
  // c = R(0:m-1, 0:m-1)^-1 y for every eigenvector, real parts in columns 0..m-1 and imaginary
  // parts in m..2m-1: the Ritz vector is V(:, 0..m-1) c.
  std::vector<double> c(2 * mz * mz);
  for (std::size_t j = 0; j < mz; ++j)
    for (std::size_t l = 0; l < mz; ++l) {
      c[l + j * mz] = y[l + j * mz].real();
      c[l + (mz + j) * mz] = y[l + j * mz].imag();
    }
  const char side = 'L', uplo = 'U', tr = 'N', diag = 'N';
  const double d_one = 1.0;
  const int M = m, cols = 2 * m, ld = ldr;
  if (m > 0) dtrsm_(&side, &uplo, &tr, &diag, &M, &cols, &d_one, r, &ld, c.data(), &M, 1, 1, 1, 1);
  std::vector<double> coef(mz, 0.0);
  for (std::size_t j = 0; j < mz; ++j) {
    double cc = 0.0, yy = 0.0;
    for (std::size_t l = 0; l < mz; ++l) {
      cc += c[l + j * mz] * c[l + j * mz] + c[l + (mz + j) * mz] * c[l + (mz + j) * mz];
      yy += std::norm(y[l + j * mz]);
    }
    coef[j] = yy > 0.0 ? std::sqrt(cc / yy) : std::numeric_limits<double>::infinity();
  }
  return coef;
}

// A NaN size is no resolution either.
bool krylov_resolved(double coef) { return coef < UNRESOLVED_COEF; }

bool krylov_resolved(const krylov_eigen& e, std::int32_t j) { return krylov_resolved(e.coef[uz(j)]); }

std::vector<std::int32_t> KRYLOV_RANKING(std::span<const krylov_cplx> mu,
                                         const std::function<bool(std::int32_t)>& rounding) {
  // The wanted values of a stability analysis, and of a truncated SVD, are those of largest
  // modulus, whatever their residuals: the least stable mode (the most energetic structure) is
  // the one asked for, and a value of smaller modulus that converges sooner does not stand in
  // for it. Values of rounding rank below every other.
  const auto m = static_cast<std::int32_t>(mu.size());
  std::vector<std::int32_t> rank(mu.size());
  std::vector<char> noise(mu.size());
  for (std::int32_t j = 0; j < m; ++j) {
    rank[uz(j)] = j;
    noise[uz(j)] = rounding(j) ? 1 : 0;
  }
  std::stable_sort(rank.begin(), rank.end(), [&](std::int32_t a, std::int32_t b) {
    if (noise[uz(a)] != noise[uz(b)]) return noise[uz(a)] == 0;
    return std::abs(mu[uz(a)]) > std::abs(mu[uz(b)]);
  });
  return rank;
}

void KRYLOV_RITZ_REAL(const krylov_eigen& e, std::int32_t j, double* w) {
  const int N = static_cast<int>(e.n), M = e.m, ldr = e.m + 1, one = 1;
  const auto m = static_cast<std::size_t>(e.m);
  // Q Y(:, j) = V R^-1 Y(:, j), the part of Y chosen first: the real vector is linear in it.
  std::vector<double> part(m);
  const bool upper = e.mu[static_cast<std::size_t>(j)].imag() >= 0.0;
  for (std::size_t l = 0; l < m; ++l) {
    const krylov_cplx y = e.y[l + static_cast<std::size_t>(j) * m];
    part[l] = upper ? y.real() : -y.imag();
  }
  const char side = 'L', uplo = 'U', tr = 'N', diag = 'N';
  const double d_one = 1.0, d_zero = 0.0;
  dtrsm_(&side, &uplo, &tr, &diag, &M, &one, &d_one, e.r.data(), &ldr, part.data(), &M, 1, 1, 1, 1);
  dgemv_(&tr, &N, &M, &d_one, e.v, &N, part.data(), &one, &d_zero, w, &one, 1);
}

std::vector<std::int32_t> KRYLOV_LEADING(const krylov_eigen& e, std::int32_t count) {
  const auto mm = static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, e.m));
  // Of a conjugate pair, KRYLOV_RANKING puts first the member DGEEV stores first, the positive
  // imaginary part.
  const std::vector<std::int32_t> rank = KRYLOV_RANKING(e.mu, [&](std::int32_t j) { return !krylov_resolved(e, j); });
  std::vector<std::int32_t> lead(mm);
  for (std::size_t p = 0; p < mm; ++p) lead[mm - 1 - p] = rank[p];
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

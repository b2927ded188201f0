// The stages of the dynamic mode decomposition from the truncated SVD X = U S V^T of the
// snapshots x_1 .. x_n and the shifted snapshots X' = [x_2 .. x_{n+1}]: the reduced operator
// At = U^T X' V S^-1 at the numerical rank of X, its eigen-pairs (lambda, W), the exact modes
// Phi = X' V S^-1 W Lambda^-1, the amplitudes fitting Phi b = x_1, and the output in order of |b|.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "numerics/linalg.hpp"
#include "numerics/orderpack.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/modal/modal_internal.hpp"

namespace trelk {

namespace {

using cplx = std::complex<double>;
using modal::g25;

[[noreturn]] void fatal(const std::string& line) {
  say(line);
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK();
}
[[noreturn]] void fatal_illegal(int parameter, const std::string& routine) {
  fatal("     Error! Parameter " + fmt_i(parameter) + " supplied to " + routine +
        "() routine in DMD solver has an illegal value. Trelk terminating.");
}

int as_int(std::int64_t v) { return static_cast<int>(v); }

double cnorm(const cplx* x, std::int64_t n) {
  double s = 0.0;
  for (std::int64_t i = 0; i < n; ++i) s += std::norm(x[i]);
  return std::sqrt(s);
}

// The rank level of a p x q matrix of largest singular value s1: max(p, q) eps s1, the
// numerical-rank threshold of MATLAB's rank and NumPy's matrix_rank. A backward-stable SVD is
// exact for a matrix within a few max(p, q) eps s1 of the one given, so a singular value at
// or below this level is not told apart from zero by the computation.
double rank_level(std::int64_t p, std::int64_t q, double s1) {
  return static_cast<double>(std::max(p, q)) * std::numeric_limits<double>::epsilon() * s1;
}

// The singular values of the snapshots X (m x n) that carry rounding only: those at the rank
// level. Their directions (all of them for snapshots that never change) hold no dynamics;
// divided by such a value, noise would outweigh every mode.
double rounding_level(std::int64_t m, std::int32_t n, std::span<const double> sigma) {
  return rank_level(m, n, sigma[0]);
}

// How many of the k singular values lie above the rounding level (they are in decreasing order).
std::int32_t numerical_rank(std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> sigma) {
  const double level = rounding_level(m, n, sigma);
  std::int32_t r = 0;
  while (r < k && sigma[static_cast<std::size_t>(r)] > level) ++r;
  return r;
}

// Columns j of the rows x k matrix A (leading dimension lda) times 1/sigma_j, zero where sigma_j
// is at the rounding level of the snapshots X (m x n).
void scale_by_inverse_sigma(std::int64_t rows, std::int32_t k, std::span<double> A, std::int64_t lda,
                            std::span<const double> sigma, std::int64_t m, std::int32_t n) {
  const std::int32_t r = numerical_rank(m, n, k, sigma);
  for (std::int32_t j = 0; j < k; ++j) {
    const double s = sigma[static_cast<std::size_t>(j)];
    double* c = A.data() + j * lda;
    for (std::int64_t i = 0; i < rows; ++i) c[i] = j >= r ? 0.0 : c[i] * (1.0 / s);
  }
}

// The k x k check of At W = W Lambda: per mode |At w|, |lambda w|, |At w - lambda w|, then
// the Frobenius norms of the three.
void say_eigen_check(std::int32_t k, std::span<const double> At, std::span<const cplx> lambda,
                     std::span<const cplx> W) {
  say(" ***** checkpoint 6");
  say("   *** DMD EIGENVALUE DECOMPOSITION VERIFICATION ***");
  say("      Mode                 [A][v_i]            lambda_i[v_i]   [A][v_i]-lambda_i[v_i]");
  double s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::vector<cplx> Aw(static_cast<std::size_t>(k)), lw(static_cast<std::size_t>(k)), r(static_cast<std::size_t>(k));
  for (std::int32_t i = 0; i < k; ++i) {
    const cplx* w = W.data() + i * k;
    for (std::int32_t row = 0; row < k; ++row) {
      cplx acc = 0.0;
      for (std::int32_t c = 0; c < k; ++c) acc += At[static_cast<std::size_t>(row + c * k)] * w[c];
      const auto R = static_cast<std::size_t>(row);
      Aw[R] = acc;
      lw[R] = lambda[static_cast<std::size_t>(i)] * w[row];
      r[R] = acc - lw[R];
    }
    const double a = cnorm(Aw.data(), k), b = cnorm(lw.data(), k), c = cnorm(r.data(), k);
    say(fmt_i(i + 1, 10) + g25(a) + g25(b) + g25(c));
    s1 += a * a;
    s2 += b * b;
    s3 += c * c;
  }
  say(pad_left("Total", 10) + g25(std::sqrt(s1)) + g25(std::sqrt(s2)) + g25(std::sqrt(s3)));
  say("   *** ORIGINAL LIST OF DMD EIGENVALUES ***");
  say("        eigenvalue_number                real_part           imaginary_part                magnitude");
  for (std::int32_t j = 0; j < k; ++j) {
    const cplx l = lambda[static_cast<std::size_t>(j)];
    say(fmt_i(j + 1, 25) + g25(l.real()) + g25(l.imag()) + g25(std::abs(l)));
  }
}

// At = T V S^-1 (k x k) from the projection T = U^T X' (k x n) and the first k rows of VT, for
// snapshots of length m.
void operator_from_projection(std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> T,
                              std::span<const double> sigma, std::span<const double> VT, std::int64_t ldvt,
                              std::span<double> At) {
  const double one = 1.0, zero = 0.0;
  const int N = n, K = k, LDV = as_int(ldvt);
  dgemm_("N", "T", &K, &K, &N, &one, T.data(), &K, VT.data(), &LDV, &zero, At.data(), &K, 1, 1);
  scale_by_inverse_sigma(k, k, At, k, sigma, m, n);
}

// Phi = Z S^-1 W Lambda^-1 from the product Z = X' V (m x k, overwritten) of n snapshots, in
// real and imaginary parts: two real products with the real Z S^-1.
void modes_from_product(std::int64_t m, std::int32_t n, std::int32_t k, std::span<double> Z,
                        std::span<const double> sigma, std::span<const cplx> lambda, std::span<const cplx> W,
                        std::span<double> phi_re, std::span<double> phi_im) {
  const auto K = static_cast<std::size_t>(k);
  const double one = 1.0, zero = 0.0;
  const int M = as_int(m);
  scale_by_inverse_sigma(m, k, Z, m, sigma, m, n);
  std::vector<double> Wr(K * K), Wi(K * K);
  for (std::size_t i = 0; i < K * K; ++i) {
    Wr[i] = W[i].real();
    Wi[i] = W[i].imag();
  }
  dgemm_("N", "N", &M, &k, &k, &one, Z.data(), &M, Wr.data(), &k, &zero, phi_re.data(), &M, 1, 1);
  dgemm_("N", "N", &M, &k, &k, &one, Z.data(), &M, Wi.data(), &k, &zero, phi_im.data(), &M, 1, 1);
  for (std::size_t j = 0; j < K; ++j) {
    const cplx l = lambda[j];
    const cplx inv = l == 0.0 ? cplx(0.0) : 1.0 / l;
    double* re = phi_re.data() + j * static_cast<std::size_t>(m);
    double* im = phi_im.data() + j * static_cast<std::size_t>(m);
    for (std::int64_t i = 0; i < m; ++i) {
      const cplx v = cplx(re[i], im[i]) * inv;
      re[i] = v.real();
      im[i] = v.imag();
    }
  }
}

}  // namespace

void DMD_PROJECT_BLOCK(std::int64_t m, std::int32_t k, std::span<const double> U, std::int64_t ldu, std::int64_t c0,
                       std::int32_t b, const double* Xb, std::int64_t ldx, std::span<double> T) {
  const double one = 1.0, zero = 0.0;
  const int M = as_int(m), K = k, LDU = as_int(ldu), LDX = as_int(ldx);
  dgemm_("T", "N", &K, &b, &M, &one, U.data(), &LDU, Xb, &LDX, &zero, T.data() + c0 * k, &K, 1, 1);
}

void DMD_MULTIPLY_BLOCK(std::int64_t m, std::int32_t k, std::int64_t c0, std::int32_t b, const double* Xb,
                        std::int64_t ldx, std::span<const double> VT, std::int64_t ldvt, std::span<double> Y) {
  const double one = 1.0;
  const int M = as_int(m), LDX = as_int(ldx), LDV = as_int(ldvt);
  dgemm_("N", "T", &M, &k, &b, &one, Xb, &LDX, VT.data() + c0 * ldvt, &LDV, &one, Y.data(), &M, 1, 1);
}

void DMD_REDUCED_OPERATOR(std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> U, std::int64_t ldu,
                          std::span<const double> sigma, std::span<const double> VT, std::int64_t ldvt,
                          std::span<const double> Xp, std::int64_t ldx, std::span<double> At) {
  std::vector<double> T(static_cast<std::size_t>(k) * static_cast<std::size_t>(n));
  DMD_PROJECT_BLOCK(m, k, U, ldu, 0, n, Xp.data(), ldx, T);
  operator_from_projection(m, n, k, T, sigma, VT, ldvt, At);
}

void DMD_EIGEN(std::int32_t k, std::span<const double> At, std::span<cplx> lambda, std::span<cplx> W, bool debug) {
  const auto K = static_cast<std::size_t>(k);
  std::vector<double> A(At.begin(), At.begin() + static_cast<std::ptrdiff_t>(K * K)), wr(K), wi(K), VR(K * K);
  double vl = 0.0;
  const int one = 1;
  std::int32_t lwork = 0;
  // DGEEV's documented work with right vectors: 4k.
  const int info = LAPACK_WITH_WORKSPACE<double>(
      "DGEEV", 4 * static_cast<std::int64_t>(k),
      [&](double* w, const int* lw, int* inf) {
        dgeev_("N", "V", &k, A.data(), &k, wr.data(), wi.data(), &vl, &one, VR.data(), &k, w, lw, inf, 1, 1);
      },
      &lwork);
  if (debug) {
    say(" ***** checkpoint 5");
    say("     DGEEV() workspace vector size:   lwork = " + fmt_i(lwork));
  }
  if (info < 0) fatal_illegal(-info, "DGEEV");
  if (info > 0)
    fatal("     Error! The QR algorithm in DGEEV() routine failed to compute beyond eigenvalue " + fmt_i(info) +
          ". Trelk terminating.");
  // Pairs: the vectors VR(:, j) +- i VR(:, j + 1), the one with positive imaginary part first.
  for (std::size_t j = 0; j < K; ++j) {
    lambda[j] = {wr[j], wi[j]};
    if (wi[j] == 0.0) {
      for (std::size_t i = 0; i < K; ++i) W[i + j * K] = VR[i + j * K];
    } else if (wi[j] > 0.0 && j + 1 < K) {
      for (std::size_t i = 0; i < K; ++i) {
        W[i + j * K] = {VR[i + j * K], VR[i + (j + 1) * K]};
        W[i + (j + 1) * K] = {VR[i + j * K], -VR[i + (j + 1) * K]};
      }
    }
  }
  if (debug) say_eigen_check(k, At, lambda, W);
}

void DMD_MODES(std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> Xp, std::int64_t ldx,
               std::span<const double> sigma, std::span<const double> VT, std::int64_t ldvt,
               std::span<const cplx> lambda, std::span<const cplx> W, std::span<double> phi_re,
               std::span<double> phi_im) {
  std::vector<double> Z(static_cast<std::size_t>(m) * static_cast<std::size_t>(k), 0.0);
  DMD_MULTIPLY_BLOCK(m, k, 0, n, Xp.data(), ldx, VT, ldvt, Z);
  modes_from_product(m, n, k, Z, sigma, lambda, W, phi_re, phi_im);
}

void DMD_STAGES(const args_t& a, std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> sigma,
                std::span<const double> U, std::span<const double> VT, std::int64_t ldvt, const dmd_sweep& sweep) {
  // The reduced operator is taken at the numerical rank r: the k - r directions at the
  // rounding level have no eigen-pairs of their own. Kept as zero columns, they would make
  // modes of multiplier 0 whose amplitudes, fitted to rounding, can outweigh every real mode.
  const std::int32_t r = numerical_rank(m, n, k, sigma);
  if (r == 0) {
    say("     WARNING: the singular values are all zero (the snapshots hold no flow): no DMD mode is evaluated.");
    DMD_OUTPUT(a, m, 0, {}, {}, {}, {});
    return;
  }
  if (r < k)
    say("     WARNING: singular value" + std::string(k - r > 1 ? "s " : " ") + fmt_i(r + 1) +
        (k - r > 1 ? " to " + fmt_i(k) + " lie" : " lies") + " at the rounding level of the first (numerical rank " +
        fmt_i(r) + " of " + fmt_i(k) + "): " + fmt_i(k - r) + (k - r > 1 ? " directions" : " direction") +
        " dropped, " + fmt_i(r) + (r > 1 ? " modes" : " mode") + " evaluated.");
  k = r;
  say("     Conducting eigendecomposition of reduced-order matrix...");
  const auto M = static_cast<std::size_t>(m), K = static_cast<std::size_t>(k);
  std::vector<double> x1(M), At(K * K);
  {
    std::vector<double> T(K * static_cast<std::size_t>(n));
    sweep(x1,
          [&](std::int64_t c0, std::int32_t b, const double* Xb) { DMD_PROJECT_BLOCK(m, k, U, m, c0, b, Xb, m, T); });
    operator_from_projection(m, n, k, T, sigma, VT, ldvt, At);
  }
  if (a.debug) say(" ***** checkpoint 4");
  std::vector<cplx> lambda(K), W(K * K);
  DMD_EIGEN(k, At, lambda, W, a.debug);
  At = {};
  say("     Computing DMD modes...");
  std::vector<double> phi_re(M * K), phi_im(M * K);
  {
    std::vector<double> Z(M * K, 0.0);
    sweep(x1, [&](std::int64_t c0, std::int32_t b, const double* Xb) {
      DMD_MULTIPLY_BLOCK(m, k, c0, b, Xb, m, VT, ldvt, Z);
    });
    if (a.debug) say(" ***** checkpoint 7");
    modes_from_product(m, n, k, Z, sigma, lambda, W, phi_re, phi_im);
  }
  if (a.debug) {
    say(" ***** checkpoint 8");
    say("   *** NORMS OF DMD EIGENVECTORS AND MODES ***");
    say("      Mode            eigenval_norm            dmd_mode_norm");
    for (std::size_t j = 0; j < K; ++j) {
      double w = 0.0, p = 0.0;
      for (std::size_t i = 0; i < K; ++i) w += std::norm(W[i + j * K]);
      for (std::size_t i = 0; i < M; ++i)
        p += phi_re[i + j * M] * phi_re[i + j * M] + phi_im[i + j * M] * phi_im[i + j * M];
      say(fmt_i(static_cast<std::int64_t>(j + 1), 10) + g25(std::sqrt(w)) + g25(std::sqrt(p)));
    }
  }
  const std::vector<cplx> b = DMD_AMPLITUDES(m, k, phi_re, phi_im, x1, a.debug);
  x1 = {};
  DMD_OUTPUT(a, m, k, lambda, b, phi_re, phi_im);
}

std::vector<cplx> DMD_AMPLITUDES(std::int64_t m, std::int32_t k, std::span<const double> phi_re,
                                 std::span<const double> phi_im, std::span<const double> x1, bool debug) {
  const auto Mz = static_cast<std::size_t>(m);
  // A zero mode (of an eigenvalue 0) takes the amplitude 0, the minimum-norm answer, and stays
  // out of the fit: left in, the solver's rounding of its column makes a singular value just
  // above the level it treats as zero, whose inverse gives that mode any amplitude.
  std::vector<std::size_t> fitted;
  for (std::size_t j = 0; j < static_cast<std::size_t>(k); ++j)
    for (std::size_t i = 0; i < Mz; ++i)
      if (phi_re[i + j * Mz] != 0.0 || phi_im[i + j * Mz] != 0.0) {
        fitted.push_back(j);
        break;
      }
  std::vector<cplx> b(static_cast<std::size_t>(k), cplx(0.0));
  if (fitted.empty()) return b;
  const auto nfit = static_cast<std::int32_t>(fitted.size());
  const auto K = fitted.size();
  const std::size_t ldb = std::max(Mz, K);
  // Guarded arrays: besides catching a write past their ends, the spare elements take the
  // reads past the end of the matrix that OpenBLAS 0.3.21's zgemv kernel makes inside ZGELSD,
  // which end the run with a segmentation fault where the array ends at an unmapped page.
  std::vector<cplx> A = LAPACK_GUARDED_ARRAY<cplx>(Mz * K), B = LAPACK_GUARDED_ARRAY<cplx>(ldb);
  for (std::size_t c = 0; c < K; ++c)
    for (std::size_t i = 0; i < Mz; ++i) A[i + c * Mz] = {phi_re[i + fitted[c] * Mz], phi_im[i + fitted[c] * Mz]};
  for (std::size_t i = 0; i < Mz; ++i) B[i] = x1[i];
  const int M = as_int(m), LDB = static_cast<int>(ldb), nrhs = 1, query = -1;
  // Singular values of the modes at their rank level count as zero: the modes are known to
  // rounding only, and the same rule sets the numerical rank of the snapshots.
  const double rcond = rank_level(m, nfit, 1.0);
  std::vector<double> sv = LAPACK_GUARDED_ARRAY<double>(K);
  int rank = 0, info = 0, iwork1 = 0;
  cplx work1 = 0.0;
  double rwork1 = 0.0;
  zgelsd_(&M, &nfit, &nrhs, A.data(), &M, B.data(), &LDB, sv.data(), &rcond, &rank, &work1, &query, &rwork1, &iwork1,
          &info);
  // The documented lengths, for m >= k: 2k + k nrhs complex; 10k + 2k s + 8k l + 3s nrhs +
  // max((s + 1)^2, k (1 + nrhs) + 2 nrhs) real and 3k l + 11k integers, with s the size of the
  // smallest subproblem of the divide and conquer and l = max(0, floor(log2(k / (s + 1))) + 1).
  const int ispec = 9, none = 0;
  const std::int64_t s = std::max(ilaenv_(&ispec, "ZGELSD", " ", &none, &none, &none, &none, 6, 1), 1);
  const std::int64_t kk = nfit;
  const double depth = std::floor(std::log2(static_cast<double>(kk) / static_cast<double>(s + 1)));
  const std::int64_t levels = std::max<std::int64_t>(0, static_cast<std::int64_t>(depth) + 1);
  const int lwork = LAPACK_WORK_LENGTH(work1.real(), 2 * kk + kk * nrhs);
  const int lrwork = LAPACK_WORK_LENGTH(rwork1, 10 * kk + 2 * kk * s + 8 * kk * levels + 3 * s * nrhs +
                                                    std::max((s + 1) * (s + 1), kk * (1 + nrhs) + 2 * nrhs));
  const int liwork = LAPACK_WORK_LENGTH(static_cast<double>(iwork1),
                                        std::max<std::int64_t>(1, 3 * kk * levels + 11 * kk));
  if (debug) {
    say("     ZGELSD() workspace vector sizes:   lwork = " + fmt_i(lwork) + ", lrwork = " + fmt_i(lrwork) +
        ", liwork = " + fmt_i(liwork));
    say(" ***** checkpoint 9");
  }
  std::vector<cplx> work = LAPACK_GUARDED_ARRAY<cplx>(static_cast<std::size_t>(lwork));
  std::vector<double> rwork = LAPACK_GUARDED_ARRAY<double>(static_cast<std::size_t>(lrwork));
  std::vector<int> iwork = LAPACK_GUARDED_ARRAY<int>(static_cast<std::size_t>(liwork));
  if (info == 0) {
    zgelsd_(&M, &nfit, &nrhs, A.data(), &M, B.data(), &LDB, sv.data(), &rcond, &rank, work.data(), &lwork, rwork.data(),
            iwork.data(), &info);
    LAPACK_GUARD_CHECK(A, Mz * K, "ZGELSD", "A");
    LAPACK_GUARD_CHECK(B, ldb, "ZGELSD", "B");
    LAPACK_GUARD_CHECK(sv, K, "ZGELSD", "S");
    LAPACK_GUARD_CHECK(work, static_cast<std::size_t>(lwork), "ZGELSD", "work");
    LAPACK_GUARD_CHECK(rwork, static_cast<std::size_t>(lrwork), "ZGELSD", "rwork");
    LAPACK_GUARD_CHECK(iwork, static_cast<std::size_t>(liwork), "ZGELSD", "iwork");
  }
  if (info < 0) fatal_illegal(-info, "ZGELSD");
  if (info > 0)
    fatal("     Error! SVD algorithm in ZGELSD() did not converge. " + fmt_i(info) +
          " off-diagonals did not converge to zero. Trelk terminating.");
  for (std::size_t c = 0; c < K; ++c) b[fitted[c]] = B[c];
  if (debug) {
    say(" ***** checkpoint 10");
    say("   *** DMD MODE AMPLITUDE VERIFICATION ***");
    say("       Mode         [Phi][b]                    [x_1]           [Phi][b]-[x_1]");
    double pb = 0.0, xx = 0.0, rr = 0.0, rss = 0.0;
    for (std::size_t i = 0; i < Mz; ++i) {
      cplx v = 0.0;
      for (std::size_t j = 0; j < b.size(); ++j) v += cplx(phi_re[i + j * Mz], phi_im[i + j * Mz]) * b[j];
      pb += std::norm(v);
      xx += x1[i] * x1[i];
      rr += std::norm(v - x1[i]);
    }
    for (std::size_t i = K; i < Mz; ++i) rss += std::norm(B[i]);
    say(fmt_i(rank, 10) + g25(std::sqrt(pb)) + g25(std::sqrt(xx)) + g25(std::sqrt(rr)));
    say("   Residual sum of squares = " + g25(rss));
  }
  return b;
}

std::vector<std::int32_t> DMD_ORDER(std::span<const cplx> b) {
  std::vector<double> a(b.size());
  for (std::size_t j = 0; j < b.size(); ++j) a[j] = std::abs(b[j]);
  std::vector<std::int32_t> r(b.size());
  D_MRGRNK(a, r);
  std::reverse(r.begin(), r.end());
  for (std::int32_t& j : r) --j;
  return r;
}

cplx DMD_RATE(cplx lambda, double frame_dt) {
  const double mag = std::abs(lambda);
  const double growth = mag == 0.0 ? -std::numeric_limits<double>::max() : std::log(mag) * (1.0 / frame_dt);
  return {growth, std::atan2(lambda.imag(), lambda.real()) * (1.0 / frame_dt)};
}

void DMD_OUTPUT(const args_t& a, std::int64_t m, std::int32_t k, std::span<const cplx> lambda,
                std::span<const cplx> b, std::span<const double> phi_re, std::span<const double> phi_im) {
  const std::vector<std::int32_t> order = DMD_ORDER(b.first(static_cast<std::size_t>(k)));
  const std::int32_t nev = std::min(a.nev, k);
  const auto M = static_cast<std::size_t>(m);
  std::string table = pad_left("Mode", 10);
  for (const char* h : {"eig_r", "eig_i", "|eig|", "sigma_r", "sigma_i", "dmd_mode_ampl_r", "dmd_mode_ampl_i",
                        "|dmd_mode_ampl|"})
    table += pad_left(h, 25);
  table += "\n";
  std::vector<double> x(M);
  for (std::int32_t p = 1; p <= nev; ++p) {
    const auto j = static_cast<std::size_t>(order[static_cast<std::size_t>(p - 1)]);
    const cplx l = lambda[j], rate = DMD_RATE(l, a.frame_dt);
    table += fmt_i(p, 10) + g25(l.real()) + g25(l.imag()) + g25(std::abs(l)) + g25(rate.real()) + g25(rate.imag()) +
             g25(b[j].real()) + g25(b[j].imag()) + g25(std::abs(b[j])) + "\n";
    if (!(a.save_modes || a.tecp_modes)) continue;
    LOAD_MODE_INTO_FLOW(phi_re.subspan(j * M, M));
    WRITE_MODE_FILES(a, p, a.save_modes, a.tecp_modes ? "tecp.plt" : "");
    if (a.tecp_modes && a.rescale) {
      for (std::size_t i = 0; i < M; ++i) x[i] = (b[j] * cplx(phi_re[j * M + i], phi_im[j * M + i])).real();
      LOAD_MODE_INTO_FLOW(x);
      WRITE_MODE_FILES(a, p, false, "tecp_rescaled.plt");
    }
  }
  const std::string name = trim(a.prefix) + "eigenvalues.dat";
  int err = 0;
  if (!write_whole_file(name, table, err)) {
    say("Error: could not write to file " + name);
    modal_acquisition.output_failed = true;
  }
  say("     -------------------------------");
  say("      Mode          eig_r          eig_i               |eig|        sigma_r        sigma_i     dmd_ampl_r     "
      "dmd_ampl_i     |dmd_mode_ampl|");
  for (std::int32_t p = 1; p <= nev; ++p) {
    const auto j = static_cast<std::size_t>(order[static_cast<std::size_t>(p - 1)]);
    const cplx l = lambda[j], rate = DMD_RATE(l, a.frame_dt);
    say(fmt_i(p, 10) + fmt_g(l.real(), 15, 5, 4) + fmt_g(l.imag(), 15, 5, 4) + fmt_g(std::abs(l), 20, 10, 4) +
        fmt_g(rate.real(), 15, 5, 4) + fmt_g(rate.imag(), 15, 5, 4) + fmt_g(b[j].real(), 15, 5, 4) +
        fmt_g(b[j].imag(), 15, 5, 4) + fmt_g(std::abs(b[j]), 20, 10, 4));
  }
}

}  // namespace trelk

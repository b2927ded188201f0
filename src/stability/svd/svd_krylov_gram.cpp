// BSVD: the truncated SVD from eigenpairs of the Gram matrix G = X^T X by the Krylov
// time-stepper method of Barkley, Blackburn and Sherwin (2008), one product with G standing
// for one time integration. The Krylov vectors v_j = G v_{j-1} / beta_j are kept normalised
// with their norms; every iteration the basis is orthonormalised afresh, V = Q R, and
//   G Q_p = Q_p H + h* q_p e_p^T,   H R(0:p-1, 0:p-1) = R(0:p-1, 1:p) diag(beta_1..beta_p),
// so the eigenpairs (mu, z) of the small Hessenberg H are Ritz pairs of G with residual
// |h*| |z_p|. The singular values are sqrt(mu), the right vectors Q z, the left ones X Q z
// normalised. The k sought are the Ritz values of largest modulus, ranked as the Krylov
// eigen-solvers rank theirs, with the values no positive semidefinite G has (complex,
// negative, above |G|_F) last; they are found once all k have converged in vectors the window
// resolves. A smaller value that converges first does not stand in for a larger one, nor does
// a value of rounding.
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "numerics/linalg.hpp"
#include "numerics/random.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "stability/svd/svd_internal.hpp"
#include "stability/svd/truncated_svd.hpp"

namespace trelk {

namespace {

using vec = std::vector<double>;
using cplx = std::complex<double>;

// Both levels are relative to the modulus of the Ritz value: G scales as the square of the
// snapshots, and an absolute level would pass at once (or call every value real) for data of
// small amplitude.
constexpr double tolerance = 1e-7;        // residual of a converged Ritz value
constexpr double real_threshold = 1e-11;  // an imaginary part below this counts as zero

std::size_t size_of(std::int64_t rows, std::int64_t cols) { return static_cast<std::size_t>(rows * cols); }

double nrm2(std::int32_t n, const double* x) {
  const int one = 1;
  return dnrm2_(&n, x, &one);
}

// y = G x for the symmetric G (upper triangle read).
void apply_gram(std::int32_t n, const vec& G, const double* x, double* y) {
  const int one = 1;
  const double alpha = 1.0, beta = 0.0;
  dsymv_("U", &n, &alpha, G.data(), &n, x, &one, &beta, y, &one, 1);
}

bool usable_norm(double x) { return x > 0.0 && std::isfinite(x); }

// The complete eigen-decomposition of G by DSYEV, listed largest first with the residual of
// each pair; a check of the Gram matrix, not used further.
void list_gram_eigenpairs(std::int32_t n, const vec& G) {
  vec A = G, w(static_cast<std::size_t>(n));
  // DSYEV's documented work: 3n - 1.
  const int info = LAPACK_WITH_WORKSPACE<double>(
      "DSYEV", 3 * static_cast<std::int64_t>(n) - 1, [&](double* work, const int* lwork, int* status) {
        dsyev_("V", "U", &n, A.data(), &n, w.data(), work, lwork, status, 1, 1);
      });
  if (info != 0) say("     Error computing X' X eigenvalues and eigenvectors");
  vec gv(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) {
    const double lambda = w[static_cast<std::size_t>(n - i)];
    const double* v = A.data() + static_cast<std::int64_t>(n - i) * n;
    apply_gram(n, G, v, gv.data());
    double r = 0.0;
    for (std::int32_t j = 0; j < n; ++j) r += std::abs(gv[static_cast<std::size_t>(j)] - lambda * v[j]);
    say("     Eig " + fmt_i(i) + ", value = " + fmt_g0(lambda, 15) + ", ||A v - lambda v|| = " + fmt_g0(r, 15));
  }
}

// The selected Ritz values, one line each from the largest modulus down, the columns aligned.
void print_ritz_table(std::span<const std::int32_t> sel, const std::vector<cplx>& mu, const vec& resid) {
  const std::size_t e = sel.size();
  std::vector<std::string> complex_text(e), modulus_text(e), resid_text(e);
  std::size_t wc = 0, wm = 0;
  for (std::size_t s = 0; s < e; ++s) {
    const cplx z = mu[static_cast<std::size_t>(sel[s])];
    complex_text[s] = std::string(z.real() >= 0.0 ? " " : "-") + fmt_g0(std::abs(z.real()), 9) +
                      (z.imag() >= 0.0 ? " + i " : " - i ") + fmt_g0(std::abs(z.imag()), 9);
    modulus_text[s] = fmt_g0(std::abs(z), 9);
    resid_text[s] = fmt_g0(resid[static_cast<std::size_t>(sel[s])], 9);
    wc = std::max(wc, complex_text[s].size());
    wm = std::max(wm, modulus_text[s].size());
  }
  for (std::size_t line = 1; line <= e; ++line) {
    const std::size_t s = e - line;
    say("       " + fmt_i(static_cast<std::int64_t>(line)) + ": mu = " + pad_right(complex_text[s], wc) +
        ", |mu| = " + pad_right(modulus_text[s], wm) + " resid. = " + resid_text[s]);
  }
}

}  // namespace

void BSVD(std::int32_t m, std::int32_t n, std::int32_t k, std::span<double> X, std::span<double> sigma,
          std::span<double> U, std::span<double> VT) {
  say("    Finding SVD using Barkley et al.'s (2008) Krylov subspace method");
  say("     * Length of data vectors = " + fmt_i(m));
  say("     * Rank of matrix (X' X) we seek eigenvalues from = " + fmt_i(n));
  say("     * Number of leading singular values sought = " + fmt_i(k));
  say("     * Maximum size of Krylov subspace / number of Arnoldi basis vectors = " + fmt_i(n));
  say("     * Convergence tolerance = 1e" + fmt_i(-7));
  const auto give_up = [&](const std::string& reason) {
    svd_internal::fall_back_to_full_svd("Barkley SVD", reason, m, n, k, X, sigma, U, VT);
  };

  vec G(size_of(n, n));
  {
    const double one = 1.0, zero = 0.0;
    dsyrk_("U", "T", &n, &m, &one, X.data(), &m, &zero, G.data(), &n, 1, 1);
  }
  const auto g = [&](std::int32_t i, std::int32_t j) -> double& { return G[static_cast<std::size_t>(i + j * n)]; };
  say("     -----------   Test: direct eigenvalues of X' X   -----------");
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = j + 1; i < n; ++i) g(i, j) = g(j, i);
  double asymmetry = 0.0;
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i) asymmetry += std::abs(g(i, j) - g(j, i));
  say("     Symmetry check of XTX matrix: error norm = " + fmt_g0(asymmetry, 15));
  list_gram_eigenpairs(n, G);
  // |G|_F bounds the largest eigenvalue of G.
  double gram_norm = 0.0;
  for (const double x : G) gram_norm += x * x;
  gram_norm = std::sqrt(gram_norm);

  // Krylov vectors in columns 0..n, each of unit norm, beta(j) the norm column j had.
  vec V(size_of(n, n + 1)), beta(static_cast<std::size_t>(n + 1), 0.0);
  const auto vcol = [&](std::int32_t j) { return V.data() + static_cast<std::int64_t>(j) * n; };
  RANDN_DP_VECTOR(std::span<double>(vcol(0), static_cast<std::size_t>(n)));
  {
    const double s = 1.0 / nrm2(n, vcol(0));
    for (std::int32_t i = 0; i < n; ++i) vcol(0)[i] *= s;
  }
  std::int32_t newest = 0;
  // The iteration is bounded: a Ritz value that has not settled after three times the order
  // of G has passes through a full basis will not settle.
  for (std::int32_t iteration = 1;; ++iteration) {
    if (iteration > 3 * n) {
      give_up("did not converge in " + fmt_i(3 * n) + " iterations");
      return;
    }
    say("     -----------   Barkley SVD iteration " + fmt_i(iteration) + "   -----------");
    if (newest < n) {
      ++newest;
    } else {
      std::copy(V.begin() + n, V.end(), V.begin());
      std::copy(beta.begin() + 1, beta.end(), beta.begin());
    }
    const std::int32_t p = newest;
    apply_gram(n, G, vcol(p - 1), vcol(p));
    beta[static_cast<std::size_t>(p)] = nrm2(n, vcol(p));
    if (!usable_norm(beta[static_cast<std::size_t>(p)])) {
      give_up("met a Krylov vector of zero or non-finite norm");
      return;
    }
    for (std::int32_t i = 0; i < n; ++i) vcol(p)[i] *= 1.0 / beta[static_cast<std::size_t>(p)];

    // One modified Gram-Schmidt pass: V(:, 0:p) = Q R.
    const std::int32_t np1 = p + 1;
    vec Q(V.begin(), V.begin() + static_cast<std::ptrdiff_t>(size_of(n, np1)));
    vec R(size_of(np1, np1), 0.0);
    const auto r = [&](std::int32_t i, std::int32_t j) -> double& { return R[static_cast<std::size_t>(i + j * np1)]; };
    const auto qcol = [&](std::int32_t j) { return Q.data() + static_cast<std::int64_t>(j) * n; };
    for (std::int32_t j = 0; j <= p; ++j) {
      r(j, j) = nrm2(n, qcol(j));
      // A zero R(p, p) is no breakdown: the basis V(:, 0:p-1) spans an invariant subspace, h*
      // is zero and the Ritz values are exact.
      if (j == p && r(j, j) == 0.0) break;
      if (!usable_norm(r(j, j))) {
        give_up("met a breakdown of the QR factorisation of its Krylov basis");
        return;
      }
      for (std::int32_t l = 0; l < n; ++l) qcol(j)[l] *= 1.0 / r(j, j);
      for (std::int32_t i = j + 1; i <= p; ++i) {
        double h = 0.0;
        for (std::int32_t l = 0; l < n; ++l) h += qcol(i)[l] * qcol(j)[l];
        r(j, i) = h;
        for (std::int32_t l = 0; l < n; ++l) qcol(i)[l] -= h * qcol(j)[l];
      }
    }
    {
      double err = 0.0;
      for (std::int32_t j = 0; j <= p; ++j)
        for (std::int32_t l = 0; l < n; ++l) {
          double qr = 0.0;
          for (std::int32_t i = 0; i <= j; ++i) qr += qcol(i)[l] * r(i, j);
          err += (vcol(j)[l] - qr) * (vcol(j)[l] - qr);
        }
      say("     Error in QR decomposition = ||A-Q*R|| = " + fmt_g0(std::sqrt(err), 15));
    }
    vec H(size_of(p, p));
    const auto h = [&](std::int32_t i, std::int32_t c) -> double& { return H[static_cast<std::size_t>(i + c * p)]; };
    for (std::int32_t i = 0; i < p; ++i)
      for (std::int32_t c = 0; c < p; ++c) {
        double x = r(i, c + 1) * beta[static_cast<std::size_t>(c + 1)];
        for (std::int32_t l = 0; l < c; ++l) x -= h(i, l) * r(l, c);
        h(i, c) = x / r(c, c);
      }
    const double hstar = r(p, p) * beta[static_cast<std::size_t>(p)] / r(p - 1, p - 1);
    say("     Check: Element in last row of H_k matrix, h* = " + fmt_g0(hstar, 15));

    vec wr(static_cast<std::size_t>(p)), wi(static_cast<std::size_t>(p)), VR(size_of(p, p));
    {
      double vl = 0.0;
      const int one = 1;
      // DGEEV's documented work with right vectors: 4p.
      const int info = LAPACK_WITH_WORKSPACE<double>("DGEEV", 4 * static_cast<std::int64_t>(p),
                                                     [&](double* work, const int* lwork, int* status) {
                                                       dgeev_("N", "V", &p, H.data(), &p, wr.data(), wi.data(), &vl,
                                                              &one, VR.data(), &p, work, lwork, status, 1, 1);
                                                     });
      if (info != 0)
        say("    ***** Error finding eigenvalues from H_k() matrix. \"dgeev()\" routine returned error code " +
            fmt_i(info));
    }
    // Ritz values and their eigenvectors in complex form; a pair is stored as real and
    // imaginary part in two adjacent columns.
    std::vector<cplx> mu(static_cast<std::size_t>(p)), Z(size_of(p, p));
    const auto vr = [&](std::int32_t i, std::int32_t j) { return VR[static_cast<std::size_t>(i + j * p)]; };
    for (std::int32_t j = 0; j < p; ++j) {
      const double im = wi[static_cast<std::size_t>(j)];
      const bool real = std::abs(im) <= real_threshold * std::abs(cplx(wr[static_cast<std::size_t>(j)], im));
      mu[static_cast<std::size_t>(j)] = cplx(wr[static_cast<std::size_t>(j)], real ? 0.0 : im);
      for (std::int32_t i = 0; i < p; ++i) {
        cplx& z = Z[static_cast<std::size_t>(i + j * p)];
        if (real)
          z = vr(i, j);
        else if (im > 0.0 && j + 1 < p)
          z = cplx(vr(i, j), vr(i, j + 1));
        else if (im <= 0.0 && j >= 1)
          z = cplx(vr(i, j - 1), -vr(i, j));
      }
    }
    vec resid(static_cast<std::size_t>(p)), modulus(static_cast<std::size_t>(p));
    for (std::int32_t j = 0; j < p; ++j) {
      resid[static_cast<std::size_t>(j)] = std::abs(hstar) * std::abs(Z[static_cast<std::size_t>(p - 1 + j * p)]);
      modulus[static_cast<std::size_t>(j)] = std::abs(mu[static_cast<std::size_t>(j)]);
    }

    // The e leading Ritz values, the most wanted last (zero-based positions in mu). Once the
    // normalised powers G^j v have turned parallel beyond the rounding of their QR factors, the
    // window's trailing directions give Ritz values of rounding, of any modulus and sign. G is
    // symmetric and positive semidefinite, so a value that is complex, negative or above |G|_F
    // (beyond the tolerance) is rounding, and ranks after every other; one of these stood in
    // for the values sought (-1 with a residual of 1e-16 where 0.25 was sought). The others
    // rank by modulus alone: the directions of a cluster of genuine values are resolved as
    // poorly as rounding, so that how well a value is resolved may not decide its rank.
    const std::int32_t e = std::min(k, p);
    const std::vector<std::int32_t> rank = KRYLOV_RANKING(mu, [&](std::int32_t j) {
      const cplx z = mu[static_cast<std::size_t>(j)];
      return z.imag() != 0.0 || z.real() < -tolerance * gram_norm || z.real() > (1.0 + tolerance) * gram_norm;
    });
    std::vector<std::int32_t> sel(static_cast<std::size_t>(e));
    for (std::int32_t s = 0; s < e; ++s) sel[static_cast<std::size_t>(e - 1 - s)] = rank[static_cast<std::size_t>(s)];
    // Of two equally converged members of a conjugate pair, the one with the positive
    // imaginary part is listed first.
    for (std::int32_t s = e - 1; s >= 1; --s) {
      std::int32_t& a = sel[static_cast<std::size_t>(s)];
      std::int32_t& b = sel[static_cast<std::size_t>(s - 1)];
      const cplx ma = mu[static_cast<std::size_t>(a)], mb = mu[static_cast<std::size_t>(b)];
      const double level = real_threshold * std::abs(ma);
      if (std::abs(ma.imag()) > level && std::abs(std::abs(ma.imag()) - std::abs(mb.imag())) < level &&
          std::abs(resid[static_cast<std::size_t>(a)] - resid[static_cast<std::size_t>(b)]) < level &&
          mb.imag() > ma.imag())
        std::swap(a, b);
    }
    print_ritz_table(sel, mu, resid);

    // A value counts as converged only when the window resolves its vector: a residual
    // estimate of a vector of rounding says nothing (values of rounding in the range of G
    // "converged" beside genuine ones and stood in for larger values still unconverged).
    const vec coef = KRYLOV_RITZ_COEF(R.data(), np1, p, Z);
    std::int32_t count = 0;
    for (const std::int32_t a : sel)
      if (krylov_resolved(coef[static_cast<std::size_t>(a)]) &&
          resid[static_cast<std::size_t>(a)] <= tolerance * modulus[static_cast<std::size_t>(a)])
        ++count;
    if (e == 1)
      say(std::string("     Converged? ") + (count > 0 ? "Yes" : "No") + "   (threshold = 1e" + fmt_i(-7) + ")");
    else
      say("     Num. converged = " + fmt_i(count) + "   (threshold = 1e" + fmt_i(-7) + ")");
    if (count < k) continue;

    // Ritz vectors x = Q(:, 0:p-1) z of the selected values, largest modulus first.
    std::vector<cplx> x(size_of(n, k));
    vec xr(static_cast<std::size_t>(n)), xi(static_cast<std::size_t>(n)), gr(static_cast<std::size_t>(n)),
        gi(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < k; ++i) {
      const std::int32_t a = sel[static_cast<std::size_t>(k - 1 - i)];
      for (std::int32_t l = 0; l < n; ++l) {
        cplx s = 0.0;
        for (std::int32_t c = 0; c < p; ++c) s += qcol(c)[l] * Z[static_cast<std::size_t>(c + a * p)];
        x[static_cast<std::size_t>(l + i * n)] = s;
        xr[static_cast<std::size_t>(l)] = s.real();
        xi[static_cast<std::size_t>(l)] = s.imag();
      }
      apply_gram(n, G, xr.data(), gr.data());
      apply_gram(n, G, xi.data(), gi.data());
      const cplx ma = mu[static_cast<std::size_t>(a)];
      double err = 0.0;
      for (std::int32_t l = 0; l < n; ++l)
        err += std::abs(cplx(gr[static_cast<std::size_t>(l)], gi[static_cast<std::size_t>(l)]) -
                        ma.real() * x[static_cast<std::size_t>(l + i * n)]);
      say("     Eigenvalue " + fmt_i(i + 1) + " = " + fmt_g0(ma.real(), 8) + (ma.imag() >= 0.0 ? " + i" : " - i") +
          fmt_g0(std::abs(ma.imag()), 8) + ", magnitude = " + fmt_g0(std::abs(ma), 8) +
          ", error norm = " + fmt_g0(err, 8));
    }
    // The triplets. G is symmetric positive semidefinite, so a Ritz value with an imaginary
    // part has no singular pair; a real part below zero is rounding about a zero value.
    for (std::int32_t i = 0; i < k; ++i) {
      const cplx ma = mu[static_cast<std::size_t>(sel[static_cast<std::size_t>(k - 1 - i)])];
      if (ma.imag() != 0.0) {
        give_up("found a complex Ritz value of X' X");
        return;
      }
      sigma[static_cast<std::size_t>(i)] = std::sqrt(std::max(ma.real(), 0.0));
      for (std::int32_t l = 0; l < n; ++l)
        VT[static_cast<std::size_t>(i + l * k)] = x[static_cast<std::size_t>(l + i * n)].real();
      const int one = 1;
      const double alpha = 1.0, zero = 0.0;
      double* u = U.data() + static_cast<std::int64_t>(i) * m;
      dgemv_("N", &m, &n, &alpha, X.data(), &m, VT.data() + i, &k, &zero, u, &one, 1);
      const double un = nrm2(m, u);
      if (!usable_norm(un)) {
        give_up("found a right vector in the null space of X");
        return;
      }
      for (std::int32_t l = 0; l < m; ++l) u[l] *= 1.0 / un;
    }
    return;
  }
}

}  // namespace trelk

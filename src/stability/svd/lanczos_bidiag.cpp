// The Lanczos bidiagonalisation with partial reorthogonalisation, DLANBPRO, and what it rests
// on: the random start vector (DGETU0), the Gram-Schmidt passes over index intervals (DREORTH,
// DMGS, DCGS), the interval builder (DCOMPUTE_INT), the recurrences that estimate the loss of
// orthogonality (DUPDATE_MU, DUPDATE_NU, DSET_MU) and the safe scaling (DSAFESCAL).
//
// Step i of the recurrence, with u_i, v_{i-1} known:
//   alpha_i v_i   = A^T u_i - beta_{i-1} v_{i-1}
//   beta_i u_{i+1} = A v_i   - alpha_i u_i
// In floating point the new vectors lose orthogonality against the old ones at a rate the
// recurrences for mu(i) ~ u_{j+1}^T u_i and nu(i) ~ v_j^T v_i follow; a vector is
// reorthogonalised, against the intervals where the estimate exceeds delta widened to eta,
// only when they cross delta, which keeps the bases orthogonal to about sqrt(eps).
#include <algorithm>
#include <cmath>

#include "stability/arpack/arpack_internal.hpp"
#include "stability/svd/lanczos_bidiag.hpp"

namespace trelk {

lanczos_stats_t lanczos_stats;

namespace {

using namespace arpack_internal;

constexpr double kappa = 0.717;  // a pass is accepted when the norm keeps at least this share

double safe_minimum() {
  static const double sfmin = lamch('S');
  return sfmin;
}

double sign_of(double x) { return x >= 0.0 ? 1.0 : -1.0; }

double* column(std::span<double> a, std::int32_t ld, std::int32_t j) { return col(a.data(), ld, j); }
const double* column(std::span<const double> a, std::int32_t ld, std::int32_t j) { return col(a.data(), ld, j); }
std::span<double> column_span(std::span<double> a, std::int32_t ld, std::int32_t j, std::int32_t rows) {
  return a.subspan(static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld), static_cast<std::size_t>(rows));
}

// f(a, b) for each interval [a, b] of an index list, read pair by pair while 1 <= a <= size and
// a <= b; b is held to size.
template <class F>
void for_each_interval(std::span<const std::int32_t> index, std::int32_t size, F f) {
  for (std::size_t p = 0; p + 1 < index.size(); p += 2) {
    const std::int32_t a = index[p], b = index[p + 1];
    if (a < 1 || a > size || a > b) return;
    f(a, std::min(b, size));
  }
}

void set_whole_list(std::span<std::int32_t> index, std::int32_t size) {
  index[0] = 1;
  index[1] = size;
  index[2] = size + 1;
}

// The v-side estimate of ||A|| at step i >= 2, ||B_i^T e_i|| grown by the coupling terms,
// every product divided by s^2 before it is summed so that nothing overflows.
double v_side_estimate(std::span<const double> B, std::int32_t ldb, std::int32_t i, double s) {
  if (s <= 0.0) return 0.0;
  const double a1 = at(B.data(), ldb, i - 1, 1) / s, b1 = at(B.data(), ldb, i - 1, 2) / s;
  const double ai = at(B.data(), ldb, i, 1) / s;
  const double b2 = i > 2 ? at(B.data(), ldb, i - 2, 2) / s : 0.0;
  return 1.01 * s * std::sqrt(a1 * a1 + b1 * b1 + a1 * b2 + ai * b1);
}

// Extended local reorthogonalisation of w against its predecessor p: passes w -= (p.w) p, at
// most passes of them, stopping after the first that keeps kappa of the norm. The coefficient
// corrects the recurrence coefficient coeff (and its store) when that is nonzero. Returns the
// new norm.
double local_reorth(std::int32_t len, const double* p, double* w, double norm, std::int32_t passes, double& coeff,
                    double* store) {
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    const double before = norm;
    const double h = dot(len, p, w);
    axpy(len, -h, p, w);
    if (coeff != 0.0) {
      coeff += h;
      *store = coeff;
    }
    norm = nrm2(len, w);
    if (norm >= kappa * before) break;
  }
  return norm;
}

}  // namespace

void CLEARSTAT() {
  lanczos_stats.n_matvec = lanczos_stats.n_reorth = lanczos_stats.n_inner = 0;
  lanczos_stats.n_bsvd = lanczos_stats.n_restart = 0;
}

void DSAFESCAL(std::int32_t n, double alpha, std::span<double> x) {
  if (std::abs(alpha) >= safe_minimum())
    scal(n, 1.0 / alpha, x.data());
  else
    lascl(alpha, 1.0, n, x.data());
}

void DSET_MU(std::int32_t k, std::span<double> mu, std::span<const std::int32_t> index, double val) {
  for_each_interval(index, k, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t i = a; i <= b; ++i) mu[static_cast<std::size_t>(i - 1)] = val;
  });
}

void DMGS(std::int32_t n, std::int32_t k, std::span<const double> V, std::int32_t ldv, std::span<double> vnew,
          std::span<const std::int32_t> index) {
  if (k < 1 || n < 1) return;
  for_each_interval(index, k, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t c = a; c <= b; ++c) {
      const double* vc = column(V, ldv, c);
      axpy(n, -dot(n, vc, vnew.data()), vc, vnew.data());
    }
    lanczos_stats.n_inner += b - a + 1;
  });
}

// h = V(:,a..b)^T vnew, vnew -= V(:,a..b) h, in pieces as long as work holds.
void DCGS(std::int32_t n, std::int32_t k, std::span<const double> V, std::int32_t ldv, std::span<double> vnew,
          std::span<const std::int32_t> index, std::span<double> work) {
  if (k < 1 || n < 1) return;
  const auto room = static_cast<std::int32_t>(std::max<std::size_t>(work.size(), 1));
  for_each_interval(index, k, [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t c = a; c <= b; c += room) {
      const std::int32_t len = std::min(room, b - c + 1);
      gemv('T', n, len, 1.0, column(V, ldv, c), ldv, vnew.data(), 0.0, work.data());
      gemv('N', n, len, -1.0, column(V, ldv, c), ldv, work.data(), 1.0, vnew.data());
    }
    lanczos_stats.n_inner += b - a + 1;
  });
}

void DREORTH(std::int32_t n, std::int32_t k, std::span<const double> V, std::int32_t ldv, std::span<double> vnew,
             double& normvnew, std::span<const std::int32_t> index, double kappa_pass, std::span<double> work,
             std::int32_t iflag) {
  if (k < 1 || n < 1) return;
  double previous = normvnew;
  bool accepted = false;
  for (int pass = 0; pass < 5 && !accepted; ++pass) {
    if (iflag == 1)
      DCGS(n, k, V, ldv, vnew, index, work);
    else
      DMGS(n, k, V, ldv, vnew, index);
    normvnew = nrm2(n, vnew.data());
    accepted = normvnew > kappa_pass * previous;
    previous = normvnew;
  }
  if (!accepted) {
    std::fill_n(vnew.begin(), n, 0.0);
    normvnew = 0.0;
  }
  ++lanczos_stats.n_reorth;
}

void DGETU0(char transa, std::int32_t m, std::int32_t n, std::int32_t j, std::int32_t ntry, std::span<double> u0,
            double& u0norm, std::span<const double> U, std::int32_t ldu, const aprod_t& aprod, std::int32_t& ierr,
            std::int32_t icgs, double& anormest, std::span<double> work) {
  // The same seed at every call, so a restart draws the same vector.
  std::array<std::int32_t, 4> seed = {1, 3, 5, 7};
  ierr = 0;
  const bool forward = transa == 'n' || transa == 'N';
  const std::int32_t rlen = forward ? n : m, ulen = forward ? m : n;
  for (std::int32_t attempt = 0; attempt < ntry; ++attempt) {
    larnv(seed, rlen, work.data());
    const double q = nrm2(rlen, work.data());
    aprod(forward ? 'n' : 't', m, n, work.data(), u0.data());
    ++lanczos_stats.n_matvec;
    u0norm = nrm2(ulen, u0.data());
    anormest = u0norm / q;
    if (j > 0) {
      const std::array<std::int32_t, 3> all = {1, j, j + 1};
      DREORTH(ulen, j, U, ldu, u0, u0norm, all, kappa, work, icgs);
    }
    if (u0norm > 0.0) return;
  }
  ierr = -1;
}

void DCOMPUTE_INT(std::span<const double> mu, std::int32_t j, double delta, double eta,
                  std::span<std::int32_t> index) {
  const auto m_at = [&](std::int32_t i) { return std::abs(mu[static_cast<std::size_t>(i - 1)]); };
  index[0] = 0;
  std::size_t p = 0;
  std::int32_t i = 0;
  while (i < j) {
    std::int32_t l = i + 1;
    while (l <= j && !(m_at(l) > delta)) ++l;
    if (l > j) break;
    const std::int32_t low = std::max(i, 1);
    std::int32_t start = low;
    for (std::int32_t s = l; s >= low; --s)
      if (m_at(s) < eta) {
        start = s + 1;
        break;
      }
    std::int32_t end = j;
    i = j + 1;
    for (std::int32_t t = start; t <= j; ++t)
      if (m_at(t) < eta) {
        end = t - 1;
        i = t;
        break;
      }
    index[p] = start;
    index[p + 1] = end;
    p += 2;
  }
  index[p] = j + 1;
}

void DUPDATE_NU(double& numax, std::span<const double> mu, std::span<double> nu, std::int32_t j,
                std::span<const double> alpha, std::span<const double> beta, double anorm, double eps1) {
  if (j < 2) return;
  const auto a = [&](std::int32_t i) { return alpha[static_cast<std::size_t>(i - 1)]; };
  const auto b = [&](std::int32_t i) { return beta[static_cast<std::size_t>(i - 1)]; };
  const auto M = [&](std::int32_t i) { return mu[static_cast<std::size_t>(i - 1)]; };
  double* N = nu.data() - 1;  // one-based
  numax = 0.0;
  const double dj = lapy2(a(j), b(j - 1));
  for (std::int32_t i = 1; i <= j - 1; ++i) {
    const double x = a(i) * M(i) + b(i) * M(i + 1) - b(j - 1) * N[i];
    const double t = eps1 * (lapy2(a(i), b(i)) + anorm + dj);
    N[i] = (x + sign_of(x) * t) / a(j);
    numax = std::max(numax, std::abs(N[i]));
  }
  N[j] = 1.0;
}

void DUPDATE_MU(double& mumax, std::span<double> mu, std::span<const double> nu, std::int32_t j,
                std::span<const double> alpha, std::span<const double> beta, double anorm, double eps1) {
  const auto a = [&](std::int32_t i) { return alpha[static_cast<std::size_t>(i - 1)]; };
  const auto b = [&](std::int32_t i) { return beta[static_cast<std::size_t>(i - 1)]; };
  const auto N = [&](std::int32_t i) { return nu[static_cast<std::size_t>(i - 1)]; };
  double* M = mu.data() - 1;  // one-based
  if (j == 1) {
    M[1] = eps1 / b(1);
    mumax = std::abs(M[1]);
  } else {
    const double dj = lapy2(a(j), b(j));
    double x = a(1) * N(1) - a(j) * M[1];
    M[1] = (x + sign_of(x) * eps1 * (dj + a(1) + anorm)) / b(j);
    mumax = std::abs(M[1]);
    for (std::int32_t i = 2; i <= j - 1; ++i) {
      x = a(i) * N(i) + b(i - 1) * N(i - 1) - a(j) * M[i];
      M[i] = (x + sign_of(x) * eps1 * (dj + lapy2(a(i), b(i - 1)) + anorm)) / b(j);
      mumax = std::max(mumax, std::abs(M[i]));
    }
    x = b(j - 1) * N(j - 1);
    M[j] = (x + sign_of(x) * eps1 * (dj + lapy2(a(j), b(j - 1)) + anorm)) / b(j);
    mumax = std::max(mumax, std::abs(M[j]));
  }
  M[j + 1] = 1.0;
}

void DLANBPRO(std::int32_t m, std::int32_t n, std::int32_t k0, std::int32_t& k, const aprod_t& aprod,
              std::span<double> U, std::int32_t ldu, std::span<double> V, std::int32_t ldv, std::span<double> B,
              std::int32_t ldb, double& rnorm, std::span<double, 3> doption,
              std::span<const std::int32_t, 2> ioption, std::span<double> work, std::span<std::int32_t> iwork,
              std::int32_t& ierr) {
  const double eps = lamch('e');
  const double eps34 = std::sqrt(eps) * std::sqrt(std::sqrt(eps));
  const double big = static_cast<double>(std::max(m, n));
  const double eps1 = eps * std::sqrt(big), epsn = eps * big;
  const double delta = doption[0] < 0.0 ? std::sqrt(eps / k) : doption[0];
  const double eta = doption[1] < 0.0 ? eps34 / std::sqrt(static_cast<double>(k)) : doption[1];
  const std::int32_t icgs = ioption[0], elr = ioption[1];
  bool full_reorth = delta <= eta || delta == 0.0;
  const auto alpha_at = [&](std::int32_t i) -> double& { return at(B.data(), ldb, i, 1); };
  const auto beta_at = [&](std::int32_t i) -> double& { return at(B.data(), ldb, i, 2); };
  const std::span<double> alphas = B.subspan(0, static_cast<std::size_t>(ldb));
  const std::span<double> betas = B.subspan(static_cast<std::size_t>(ldb), static_cast<std::size_t>(ldb));

  double anorm = 0.0;
  if (doption[2] > 0.0) {
    anorm = doption[2];
  } else if (k0 >= 1) {
    anorm = lapy2(alpha_at(1), beta_at(1));
    if (anorm <= 0.0) {
      ierr = -1;
      doption[2] = anorm;
      return;
    }
  }
  ierr = 0;
  double est = 0.0;
  if (rnorm == 0.0) {
    DGETU0('n', m, n, k0, 3, column_span(U, ldu, k0 + 1, m), rnorm, U, ldu, aprod, ierr, icgs, est, work);
    anorm = std::max(anorm, est);
  }

  // work: mu(1..k+1), nu(1..k+1), then the scratch s of m + n.
  const auto ku = static_cast<std::size_t>(k);
  std::fill_n(work.begin(), std::min(work.size(), 2 * ku + 2 + static_cast<std::size_t>(std::max(m, n))), 0.0);
  std::fill_n(iwork.begin(), std::min(iwork.size(), 2 * ku + 1), 0);
  const std::span<double> mu = work.subspan(0, ku + 1), nu = work.subspan(ku + 1, ku + 1);
  const std::span<double> s = work.subspan(2 * ku + 2);

  double alpha = 0.0, beta = rnorm, sigma = 0.0;
  bool force_reorth = false;
  // After a vanishing vector is replaced by a random one, the next vector on the other side
  // has components along the whole basis, not only along the intervals of the last list.
  bool whole_next = false;
  std::int32_t first = 1;
  if (k0 > 0) {
    alpha = alpha_at(k0);
    if (k0 < k && anorm * eps > rnorm * delta) {
      ierr = k0;
      full_reorth = true;
    }
    set_whole_list(iwork, k0);
    const std::span<double> next = column_span(U, ldu, k0 + 1, m);
    scal(m, rnorm, next.data());
    DREORTH(m, k0, U, ldu, next, rnorm, iwork, kappa, s, icgs);
    DSAFESCAL(m, rnorm, next);
    for (std::int32_t i = 1; i <= k0; ++i) mu[static_cast<std::size_t>(i - 1)] = nu[static_cast<std::size_t>(i - 1)] = eps1;
    beta = rnorm;
    beta_at(k0) = rnorm;
    force_reorth = true;
    for (std::int32_t i = 1; i <= k0; ++i) sigma = std::max({sigma, alpha_at(i), beta_at(i)});
    anorm = std::max(anorm, 1.01 * alpha);
    for (std::int32_t i = 2; i <= k0; ++i) anorm = std::max(anorm, v_side_estimate(B, ldb, i, sigma));
    first = k0 + 1;
  } else {
    // One random product estimates ||A|| from the smaller side.
    std::int32_t ignored = 0;
    double discard = 0.0;
    if (n <= m)
      DGETU0('t', m, n, 0, 1, s.subspan(0, static_cast<std::size_t>(n)), discard, V, ldv, aprod, ignored, icgs, est,
             s.subspan(static_cast<std::size_t>(n)));
    else
      DGETU0('n', m, n, 0, 1, s.subspan(0, static_cast<std::size_t>(m)), discard, U, ldu, aprod, ignored, icgs, est,
             s.subspan(static_cast<std::size_t>(m)));
    anorm = std::max(anorm, 1.01 * est);
    if (rnorm != 0.0) DSAFESCAL(m, rnorm, column_span(U, ldu, 1, m));
    mu[0] = nu[0] = 1.0;
  }
  double mumax = 0.0, numax = 0.0;
  // A vanishing new vector (norm below anorm epsn before the last step) is replaced by a random
  // one in the range of A ('n') or A^T ('t') orthogonal to the basis, its coefficient stored as
  // 0; false when none can be found.
  const auto replace_vanishing = [&](char side, std::int32_t size, std::span<double> x, std::span<const double> basis,
                                     std::int32_t ld, double& norm, double& store) {
    rnorm = norm;
    norm = 0.0;
    DGETU0(side, m, n, size, 3, x, norm, basis, ld, aprod, ierr, icgs, est, s);
    if (norm == 0.0) return false;
    DSAFESCAL(static_cast<std::int32_t>(x.size()), norm, x);
    if (delta > 0.0) full_reorth = false;
    norm = 0.0;
    store = 0.0;
    force_reorth = whole_next = true;
    return true;
  };

  for (std::int32_t i = first; i <= k; ++i) {
    double* vi = column(V, ldv, i);
    double* ui = column(U, ldu, i);
    double* unext = column(U, ldu, i + 1);
    const std::span<double> vi_span = column_span(V, ldv, i, n), unext_span = column_span(U, ldu, i + 1, m);

    // alpha_i v_i = A^T u_i - beta_{i-1} v_{i-1}
    aprod('t', m, n, ui, vi);
    ++lanczos_stats.n_matvec;
    if (i == 1) {
      alpha = nrm2(n, vi);
      anorm = std::max(anorm, 1.01 * alpha);
    } else {
      const double* vprev = column(V, ldv, i - 1);
      axpy(n, -beta, vprev, vi);
      alpha = nrm2(n, vi);
      if (elr > 0 && alpha < kappa * beta) {
        alpha = local_reorth(n, vprev, vi, alpha, elr, beta, &beta_at(i - 1));
        nu[static_cast<std::size_t>(i - 2)] = eps;
      }
      alpha_at(i) = alpha;
      sigma = std::max(sigma, alpha);
      anorm = std::max(anorm, v_side_estimate(B, ldb, i, sigma));
    }
    if (alpha != 0.0 && !full_reorth && i > 1) DUPDATE_NU(numax, mu, nu, i, alphas, betas, anorm, eps1);
    if (alpha != 0.0 && (full_reorth || force_reorth || numax > delta)) {
      if (full_reorth || eta == 0.0 || whole_next)
        set_whole_list(iwork, i - 1);
      else if (!force_reorth)
        DCOMPUTE_INT(nu, i - 1, delta, eta, iwork);
      whole_next = false;
      DREORTH(n, i - 1, V, ldv, vi_span, alpha, iwork, kappa, s, icgs);
      DSET_MU(i - 1, nu, iwork, eps);
      force_reorth = !force_reorth;
      numax = eta;
    }
    if (alpha < anorm * epsn && i < k) {
      // A vanishing v_i: continue from a random vector orthogonal to the basis.
      if (!replace_vanishing('t', i - 1, vi_span, V, ldv, alpha, alpha_at(i))) {
        k = i - 1;
        ierr = -i;
        break;
      }
    } else {
      if (!full_reorth && i >= 2 && i < k && anorm * eps > alpha * delta) ierr = i;
      alpha_at(i) = alpha;
      if (alpha != 0.0) DSAFESCAL(n, alpha, vi_span);
    }

    // beta_i u_{i+1} = A v_i - alpha_i u_i
    aprod('n', m, n, vi, unext);
    ++lanczos_stats.n_matvec;
    axpy(m, -alpha, ui, unext);
    beta = nrm2(m, unext);
    if (elr > 0 && beta < kappa * alpha) {
      beta = local_reorth(m, ui, unext, beta, elr, alpha, &alpha_at(i));
      mu[static_cast<std::size_t>(i - 1)] = eps;
    }
    beta_at(i) = beta;
    sigma = std::max(sigma, beta);
    if (i == 1) {
      anorm = std::max(anorm, lapy2(alpha_at(1), beta_at(1)));
    } else if (sigma > 0.0) {
      const double a = alpha_at(i) / sigma, b = beta_at(i) / sigma, b1 = beta_at(i - 1) / sigma;
      anorm = std::max(anorm, sigma * std::sqrt(a * a + b * b + a * b1));
    }
    if (beta != 0.0 && !full_reorth) DUPDATE_MU(mumax, mu, nu, i, alphas, betas, anorm, eps1);
    if (beta != 0.0 && (full_reorth || force_reorth || mumax > delta)) {
      if (full_reorth || eta == 0.0 || whole_next) {
        set_whole_list(iwork, i);
      } else if (force_reorth) {
        // The list of v_i, closed at i, now closed at i + 1 for the longer left basis.
        for (std::size_t p = 0; p < std::min(iwork.size(), 2 * static_cast<std::size_t>(i) + 1); ++p)
          if (iwork[p] == i) {
            iwork[p] = i + 1;
            break;
          }
      } else {
        DCOMPUTE_INT(mu, i, delta, eta, iwork);
      }
      whole_next = false;
      DREORTH(m, i, U, ldu, unext_span, beta, iwork, kappa, s, icgs);
      DSET_MU(i, mu, iwork, eps);
      force_reorth = !force_reorth;
      mumax = eta;
    }
    if (beta < anorm * epsn && i < k) {
      if (!replace_vanishing('n', i, unext_span, U, ldu, beta, beta_at(i))) {
        k = i;
        ierr = -i;
        break;
      }
    } else {
      if (!full_reorth && i < k && anorm * eps > beta * delta) ierr = i;
      beta_at(i) = beta;
      if (beta != 0.0 && beta != 1.0) DSAFESCAL(m, beta, unext_span);
    }
    rnorm = beta;
  }
  doption[2] = anorm;
}

}  // namespace trelk

// DNEUPD and ZNEUPD: the converged eigenvalues of a finished Arnoldi solve, real or complex,
// and their Ritz (or Schur) vectors. With H = S T S^H the (real or complex) Schur form of the
// final Hessenberg matrix, the converged wanted values are moved to the leading block of T,
// V S(:, 1..nconv) gives Schur vectors of OP, and the eigenvectors y of that block give the
// Ritz vectors V S y.
#include <algorithm>
#include <array>
#include <cmath>

#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_complex.hpp"
#include "stability/arpack/arpack_internal.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

enum class problem_kind { regular, shift_invert, real_part, imag_part, bad_mode };

problem_kind kind_of(std::int32_t mode, double sigmai) {
  if (mode == 1 || mode == 2) return problem_kind::regular;
  if (mode == 3) return sigmai == 0.0 ? problem_kind::shift_invert : problem_kind::real_part;
  if (mode == 4) return problem_kind::imag_part;
  return problem_kind::bad_mode;
}

// The first failing check in the order of the table, the mode checks taking precedence: the
// real chain needs ncv >= nev + 2 and lworkl >= 3 ncv^2 + 6 ncv, the complex chain ncv >= nev + 1
// and 3 ncv^2 + 4 ncv.
std::int32_t check_arguments(bool rvec, char howmny, char bmat, std::int32_t n, std::string_view which,
                             std::int32_t nev, std::int32_t ncv, std::int32_t lworkl, std::int32_t nconv, bool bad_mode,
                             std::int32_t mode, std::int32_t extra_vectors, std::int32_t lworkl_per_ncv) {
  std::int32_t ierr = 0;
  if (nconv <= 0)
    ierr = -14;
  else if (n <= 0)
    ierr = -1;
  else if (nev <= 0)
    ierr = -2;
  else if (ncv < nev + extra_vectors || ncv > n)
    ierr = -3;
  else if (!is_sort_rule(which))
    ierr = -5;
  else if (bmat != 'I' && bmat != 'G')
    ierr = -6;
  else if (lworkl < 3 * ncv * ncv + lworkl_per_ncv * ncv)
    ierr = -7;
  else if (howmny == 'S')
    ierr = -12;
  else if (rvec && howmny != 'A' && howmny != 'P')
    ierr = -13;
  if (bad_mode) ierr = -10;
  if (mode == 1 && bmat == 'G') ierr = -11;
  return ierr;
}

// The QR factors S(:, 1..k) = Q R of the first k Schur vectors (tau in tau, work after it).
void geqr2(std::int32_t m, std::int32_t k, double* a, std::int32_t lda, double* tau) {
  int info = 0;
  dgeqr2_(&m, &k, a, &lda, tau, tau + m, &info);
}
void geqr2(std::int32_t m, std::int32_t k, cplx* a, std::int32_t lda, cplx* tau) {
  int info = 0;
  zgeqr2_(&m, &k, a, &lda, tau, tau + m, &info);
}
// C (m x ncol) <- C Q with Q the product of the k reflectors that geqr2 left in a.
void apply_q_right(std::int32_t m, std::int32_t ncol, std::int32_t k, const double* a, std::int32_t lda,
                   const double* tau, double* c, std::int32_t ldc, double* work) {
  int info = 0;
  dorm2r_("R", "N", &m, &ncol, &k, a, &lda, tau, c, &ldc, work, &info, 1, 1);
}
void apply_q_right(std::int32_t m, std::int32_t ncol, std::int32_t k, const cplx* a, std::int32_t lda, const cplx* tau,
                   cplx* c, std::int32_t ldc, cplx* work) {
  int info = 0;
  zunm2r_("R", "N", &m, &ncol, &k, a, &lda, tau, c, &ldc, work, &info, 1, 1);
}

// H = S T S^H, the Schur form T (quasi-triangular for real H) of a copy of h by the Hessenberg
// QR of LAPACK, with the eigenvalues (real parts in w, imaginary parts in wi for real H), and
// the last row of S, from which the last components of the eigenvectors are formed. Returns
// LAPACK's info.
template <class T>
int schur_form(std::int32_t ncv, const T* h, std::int32_t ldh, T* t, T* s, std::int32_t ldq, T* last_row, T* w,
               double* wi) {
  copy(ldh * ncv, h, t);
  set_identity(ncv, s, ldq);
  const int yes = 1, one = 1;
  int info = 0;
  if constexpr (is_complex<T>)
    zlahqr_(&yes, &yes, &ncv, &one, &ncv, t, &ldh, w, &one, &ncv, s, &ldq, &info);
  else
    dlahqr_(&yes, &yes, &ncv, &one, &ncv, t, &ldh, w, wi, &one, &ncv, s, &ldq, &info);
  copy(ncv, s + (ncv - 1), ldq, last_row, 1);
  return info;
}

// Schur vectors of OP: v <- V Q for S(:, 1..nconv) = Q R, copied to z. R is diagonal with real
// entries +-1 (the reflectors make it real), and T is taken in the basis V Q, so row and column
// j of its leading block change sign with R(j, j); the last row s of S, from which the Ritz
// estimates are formed, changes with them. tau: 2 ncv; workd: 2n.
template <class T>
void schur_vectors_of_op(std::int32_t n, std::int32_t ncv, std::int32_t nconv, T* S, std::int32_t ldq, T* tri,
                         T* last_row, T* tau, T* V, std::int32_t ldv, T* Z, std::int32_t ldz, T* workd) {
  geqr2(ncv, nconv, S, ldq, tau);
  apply_q_right(n, ncv, nconv, S, ldq, tau, V, ldv, workd + n);
  if (Z != V || ldz != ldv) lacpy(n, nconv, V, ldv, Z, ldz);
  for (std::int32_t j = 1; j <= nconv; ++j) {
    if (std::real(at(S, ldq, j, j)) < 0.0) {
      scal(nconv, -1.0, &at(tri, ldq, j, 1), ldq);
      scal(nconv, -1.0, col(tri, ldq, j));
      last_row[j - 1] = -last_row[j - 1];
    }
  }
}

}  // namespace

void DNEUPD(bool rvec, char howmny, std::span<std::int32_t> select, std::span<double> dr, std::span<double> di,
            std::span<double> z, std::int32_t ldz, double sigmar, double sigmai, std::span<double> workev, char bmat,
            std::int32_t n, std::string_view which, std::int32_t& nev, double tol, std::span<double> resid,
            std::int32_t ncv, std::span<double> v, std::int32_t ldv, std::span<std::int32_t, 11> iparam,
            std::span<std::int32_t, 14> ipntr, std::span<double> workd, std::span<double> workl, std::int32_t lworkl,
            std::int32_t& info) {
  const std::int32_t mode = iparam[6];
  std::int32_t nconv = iparam[4];
  info = 0;
  const double eps23 = std::pow(lamch('E'), 2.0 / 3.0);
  const problem_kind kind = kind_of(mode, sigmai);
  const std::int32_t ierr = check_arguments(rvec, howmny, bmat, n, which, nev, ncv, lworkl, nconv,
                                            kind == problem_kind::bad_mode, mode, 2, 6);
  if (ierr != 0) {
    info = ierr;
    return;
  }

  // Positions in workl (one-based), those from iheigr on inside the restart loop's old area.
  const std::int32_t ldh = ncv, ldq = ncv;
  const std::int32_t ih = ipntr[4], ritzr = ipntr[5], ritzi = ipntr[6], bounds = ipntr[7];
  const std::int32_t iheigr = bounds + ldh, iheigi = iheigr + ldh, ihbds = iheigi + ldh, iuptri = ihbds + ldh,
                     invsub = iuptri + ldh * ncv;
  ipntr[8] = iheigr;
  ipntr[9] = iheigi;
  ipntr[10] = ihbds;
  ipntr[11] = iuptri;
  ipntr[12] = invsub;
  const std::int32_t irr = ipntr[13] + ncv * ncv, iri = irr + ncv, ibd = iri + ncv;
  const auto W = [&](std::int32_t pos) -> double* { return workl.data() + (pos - 1); };
  const double rnorm = *W(ih + 2);
  *W(ih + 2) = 0.0;
  double* T = W(iuptri);
  double* S = W(invsub);
  double* Z = z.data();
  double* V = v.data();

  if (rvec) {
    // The converged wanted values among the last iteration's Ritz values, most wanted first;
    // workev keeps them (real parts, then imaginary parts) until the Schur form is computed.
    for (std::int32_t j = 1; j <= ncv; ++j) {
      *W(bounds + j - 1) = j;
      select[static_cast<std::size_t>(j - 1)] = 0;
    }
    std::int32_t np = ncv - nev;
    DNGETS(0, which, nev, np, workl_part(workl, irr, ncv), workl_part(workl, iri, ncv), workl_part(workl, bounds, ncv));
    double* wanted_re = workev.data();
    double* wanted_im = workev.data() + ncv;
    std::int32_t numcnv = 0;
    for (std::int32_t j = 1; j <= ncv; ++j) {
      const double re = *W(irr + ncv - j), im = *W(iri + ncv - j);
      const auto jj = static_cast<std::int32_t>(*W(bounds + ncv - j));
      if (numcnv < nconv && *W(ibd + jj - 1) <= tol * std::max(eps23, lapy2(re, im))) {
        wanted_re[numcnv] = re;
        wanted_im[numcnv] = im;
        ++numcnv;
      }
    }
    if (numcnv != nconv) {
      info = -15;
      return;
    }

    if (schur_form(ncv, W(ih), ldh, T, S, ldq, W(ihbds), W(iheigr), W(iheigi)) != 0) {
      info = -8;
      return;
    }
    // This Hessenberg QR need not order the eigenvalues along T as the restart loop's QR did,
    // so the converged values are found on the diagonal of T by value, each the nearest one not
    // taken yet, and T is reordered when they do not lead.
    bool reord = false;
    for (std::int32_t m = 0; m < nconv; ++m) {
      std::int32_t best = 0;
      double best_distance = 0.0;
      for (std::int32_t k = 1; k <= ncv; ++k) {
        if (select[static_cast<std::size_t>(k - 1)] != 0) continue;
        const double d = lapy2(*W(iheigr + k - 1) - wanted_re[m], *W(iheigi + k - 1) - wanted_im[m]);
        if (best == 0 || d < best_distance) {
          best = k;
          best_distance = d;
        }
      }
      select[static_cast<std::size_t>(best - 1)] = 1;
      if (best > nconv) reord = true;
    }
    if (reord) {
      double conds = 0.0, sep = 0.0;
      int iwork = 0, sen_info = 0;
      const int liwork = 1;
      dtrsen_("N", "V", select.data(), &ncv, T, &ldq, S, &ldq, W(iheigr), W(iheigi), &nconv, &conds, &sep, W(ihbds),
              &ncv, &iwork, &liwork, &sen_info, 1, 1);
      if (sen_info == 1) {
        info = 1;
        return;
      }
      copy(ncv, S + (ncv - 1), ldq, W(ihbds), 1);
    }
    if (kind == problem_kind::regular) {
      copy(nconv, W(iheigr), dr.data());
      copy(nconv, W(iheigi), di.data());
    }

    schur_vectors_of_op(n, ncv, nconv, S, ldq, T, W(ihbds), workev.data(), V, ldv, Z, ldz, workd.data());

    if (howmny == 'A') {
      // Eigenvectors y of the leading block of T; Ritz vectors z y.
      for (std::int32_t j = 1; j <= ncv; ++j) select[static_cast<std::size_t>(j - 1)] = j <= nconv ? 1 : 0;
      int m = 0, trevc_info = 0, ldvl = 1;
      double unused_vl = 0.0;
      dtrevc_("R", "S", select.data(), &ncv, T, &ldq, &unused_vl, &ldvl, S, &ldq, &ncv, &m, workev.data(), &trevc_info,
              1, 1);
      if (trevc_info != 0) {
        info = -9;
        return;
      }
      const double* imag = W(iheigi);
      normalise_eigenvectors(ncv, nconv, S, ldq, imag);
      gemv('T', ncv, nconv, 1.0, S, ldq, W(ihbds), 0.0, workev.data());
      bool second_of_pair = false;
      for (std::int32_t j = 1; j <= nconv; ++j) {
        if (imag[j - 1] == 0.0) continue;
        if (!second_of_pair) {
          workev[j - 1] = lapy2(workev[j - 1], workev[j]);
          workev[j] = workev[j - 1];
        }
        second_of_pair = !second_of_pair;
      }
      copy(nconv, workev.data(), W(ihbds));
      // z y = (z Q2) R2 with y = Q2 R2. The eigenvectors vanish below row nconv, so Q2 acts on
      // the first nconv columns of z only.
      geqr2(ncv, nconv, S, ldq, workev.data());
      apply_q_right(n, nconv, nconv, S, ldq, workev.data(), Z, ldz, workd.data() + n);
      const double one = 1.0;
      dtrmm_("R", "U", "N", "N", &n, &nconv, &one, S, &ldq, Z, &ldz, 1, 1, 1, 1);
    }
  } else {
    // The Ritz values of the restart loop as they stand.
    copy(nconv, W(ritzr), dr.data());
    copy(nconv, W(ritzi), di.data());
    copy(nconv, W(ritzr), W(iheigr));
    copy(nconv, W(ritzi), W(iheigi));
    copy(nconv, W(bounds), W(ihbds));
  }

  // Shift-invert Ritz vectors are purified by one more application of the operator:
  // z += resid (s_j / theta_j)^T with theta the Ritz values of OP and s the last row of the
  // eigenvector matrix; the weights are taken before the values are mapped back.
  const bool purify = kind == problem_kind::shift_invert && rvec && howmny == 'A';
  if (purify) {
    bool second_of_pair = false;
    for (std::int32_t j = 1; j <= nconv; ++j) {
      const double tr = *W(iheigr + j - 1), ti = *W(iheigi + j - 1);
      const double sj = at(S, ldq, ncv, j);
      if (ti == 0.0) {
        workev[j - 1] = sj / tr;
      } else if (!second_of_pair) {
        const double t2 = lapy2(tr, ti) * lapy2(tr, ti), sj1 = at(S, ldq, ncv, j + 1);
        workev[j - 1] = (sj * tr + sj1 * ti) / t2;
        workev[j] = (sj1 * tr - sj * ti) / t2;
        second_of_pair = true;
      } else {
        second_of_pair = false;
      }
    }
  }

  // Back to the problem as posed.
  if (kind == problem_kind::regular) {
    if (rvec) scal(ncv, rnorm, W(ihbds));
  } else if (kind == problem_kind::shift_invert) {
    // theta = 1 / (lambda - sigma): lambda = sigma + conj(theta) / |theta|^2.
    if (rvec) scal(ncv, rnorm, W(ihbds));
    for (std::int32_t k = 0; k < ncv; ++k) {
      const double tr = *W(iheigr + k), ti = *W(iheigi + k), t = lapy2(tr, ti);
      *W(ihbds + k) = std::abs(*W(ihbds + k)) / t / t;
      *W(iheigr + k) = tr / t / t + sigmar;
      *W(iheigi + k) = -ti / t / t + sigmai;
    }
    copy(nconv, W(iheigr), dr.data());
    copy(nconv, W(iheigi), di.data());
  } else {
    copy(nconv, W(iheigr), dr.data());
    copy(nconv, W(iheigi), di.data());
  }
  if (purify) {
    const int one = 1;
    const double alpha = 1.0;
    dger_(&n, &nconv, &alpha, resid.data(), &one, workev.data(), &one, Z, &ldz);
  }
}

// As DNEUPD for a complex solve: the tags of the last iteration's Ritz values find the
// converged ones on the diagonal of the Schur form (the same Hessenberg QR made both), and the
// Ritz vectors are z times the triangular eigenvectors of the leading block.
void ZNEUPD(bool rvec, char howmny, std::span<std::int32_t> select, std::span<arpack_complex> d,
            std::span<arpack_complex> z, std::int32_t ldz, arpack_complex sigma, std::span<arpack_complex> workev,
            char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double tol,
            std::span<arpack_complex> resid, std::int32_t ncv, std::span<arpack_complex> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr, std::span<arpack_complex> workd,
            std::span<arpack_complex> workl, std::int32_t lworkl, std::span<double> rwork, std::int32_t& info) {
  const std::int32_t mode = iparam[6];
  std::int32_t nconv = iparam[4];
  info = 0;
  const double e23 = eps23();
  const bool shift_invert = mode == 3;
  const std::int32_t ierr = check_arguments(rvec, howmny, bmat, n, which, nev, ncv, lworkl, nconv, mode < 1 || mode > 3,
                                            mode, 1, 4);
  if (ierr != 0) {
    info = ierr;
    return;
  }

  // Positions in workl (one-based), from iheig on inside the restart loop's old area.
  const std::int32_t ldh = ncv, ldq = ncv;
  const std::int32_t ih = ipntr[4], ritz = ipntr[5], bounds = ipntr[7];
  const std::int32_t iheig = bounds + ldh, ihbds = iheig + ldh, iuptri = ihbds + ldh, invsub = iuptri + ldh * ncv;
  ipntr[8] = iheig;
  ipntr[10] = ihbds;
  ipntr[11] = iuptri;
  ipntr[12] = invsub;
  const std::int32_t irz = ipntr[13] + ncv * ncv, ibd = irz + ncv;
  const auto W = [&](std::int32_t pos) -> cplx* { return workl.data() + (pos - 1); };
  const cplx rnorm = *W(ih + 2);
  *W(ih + 2) = 0.0;
  cplx* const T = W(iuptri);
  cplx* const S = W(invsub);
  cplx* const Z = z.data();

  if (rvec) {
    // The converged wanted values among the last iteration's, most wanted first.
    for (std::int32_t j = 1; j <= ncv; ++j) {
      select[static_cast<std::size_t>(j - 1)] = 0;
      *W(bounds + j - 1) = static_cast<double>(j);
    }
    ZSORTC(which, true, ncv, workl_part(workl, irz, ncv), workl_part(workl, bounds, ncv));
    std::int32_t numcnv = 0;
    bool reord = false;
    for (std::int32_t j = 1; j <= ncv; ++j) {
      const double rtemp = std::max(e23, modulus(*W(irz + ncv - j)));
      const auto jj = static_cast<std::int32_t>(W(bounds + ncv - j)->real());
      if (numcnv < nconv && modulus(*W(ibd + jj - 1)) <= tol * rtemp) {
        select[static_cast<std::size_t>(jj - 1)] = 1;
        ++numcnv;
        if (jj > nev) reord = true;
      }
    }
    if (numcnv != nconv) {
      info = -15;
      return;
    }

    if (schur_form(ncv, W(ih), ldh, T, S, ldq, W(ihbds), W(iheig), nullptr) != 0) {
      info = -8;
      return;
    }
    if (reord) {
      double conds = 0.0, sep = 0.0;
      int sen_info = 0;
      ztrsen_("N", "V", select.data(), &ncv, T, &ldh, S, &ldq, W(iheig), &nconv, &conds, &sep, workev.data(), &ncv,
              &sen_info, 1, 1);
      if (sen_info == 1) {
        info = 1;
        return;
      }
      copy(ncv, S + (ncv - 1), ldq, W(ihbds), 1);
    }
    if (!shift_invert) copy(nconv, W(iheig), d.data());

    schur_vectors_of_op(n, ncv, nconv, S, ldq, T, W(ihbds), workev.data(), v.data(), ldv, Z, ldz, workd.data());

    if (howmny == 'A') {
      // Eigenvectors x of the leading block of T (upper triangular); Ritz vectors z x, with
      // the estimates s^T x from the last row s of the Schur vectors.
      for (std::int32_t j = 1; j <= ncv; ++j) select[static_cast<std::size_t>(j - 1)] = j <= nconv ? 1 : 0;
      int m = 0, trevc_info = 0, ldvl = 1;
      cplx unused_vl = 0.0;
      ztrevc_("R", "S", select.data(), &ncv, T, &ldq, &unused_vl, &ldvl, S, &ldq, &ncv, &m, workev.data(), rwork.data(),
              &trevc_info, 1, 1);
      if (trevc_info != 0) {
        info = -9;
        return;
      }
      normalise_eigenvectors(ncv, nconv, S, ldq);
      gemv('T', ncv, nconv, cplx(1.0), S, ldq, W(ihbds), cplx(0.0), workev.data());
      copy(nconv, workev.data(), W(ihbds));
      const cplx alpha = 1.0;
      ztrmm_("R", "U", "N", "N", &n, &nconv, &alpha, S, &ldq, Z, &ldz, 1, 1, 1, 1);
    }
    scal(ncv, rnorm, W(ihbds));
  } else {
    // The Ritz values and estimates of the restart loop as they stand.
    copy(nconv, W(ritz), d.data());
    copy(nconv, W(ritz), W(iheig));
    copy(nconv, W(bounds), W(ihbds));
  }

  if (shift_invert) {
    // theta = 1 / (lambda - sigma): lambda = sigma + 1 / theta, estimates over theta^2.
    const std::int32_t valid = rvec ? ncv : nconv;
    for (std::int32_t k = 0; k < valid; ++k) *W(ihbds + k) /= *W(iheig + k) * *W(iheig + k);
    for (std::int32_t k = 0; k < nconv; ++k) d[k] = 1.0 / *W(iheig + k) + sigma;
    if (rvec && howmny == 'A') {
      // Purification by one more application of OP: z += resid (x_j(ncv) / theta_j)^T.
      for (std::int32_t j = 1; j <= nconv; ++j) {
        const cplx theta = *W(iheig + j - 1);
        workev[j - 1] = theta != cplx(0.0) ? at(S, ldq, ncv, j) / theta : cplx(0.0);
      }
      const int one = 1;
      const cplx alpha = 1.0;
      zgeru_(&n, &nconv, &alpha, resid.data(), &one, workev.data(), &one, Z, &ldz);
    }
  }
}

}  // namespace trelk

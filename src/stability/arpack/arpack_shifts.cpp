// The small Hessenberg matrix H (kplusp x kplusp) of the factorisation OP V = V H + r e^T:
// its Ritz values and error estimates (DNEIGH, with the double-shift QR DLAQRB that forms
// only the last row of the Schur vectors; ZNEIGH for complex H), and the implicit restart that
// applies the unwanted Ritz values as shifts and compresses V, H and r to kev steps (DNAPPS and
// ZNAPPS, one routine for real and complex arithmetic).
#include <algorithm>
#include <cmath>

#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_complex.hpp"
#include "stability/arpack/arpack_internal.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

// Whether h(k, k-1) is negligible beside its diagonal neighbours; norm_order and norm_at give
// the block whose 1-norm replaces them when both are zero. Complex entries are measured by
// |re| + |im| and the subdiagonal by its real part.
template <class T>
bool negligible_subdiag(T* h, std::int32_t ldh, std::int32_t k, double ulp, double smlnum, std::int32_t norm_order,
                        T* norm_at) {
  double tst1 = abs1(at(h, ldh, k - 1, k - 1)) + abs1(at(h, ldh, k, k));
  if (tst1 == 0.0) tst1 = lanhs_1(norm_order, norm_at, ldh);
  return std::abs(std::real(at(h, ldh, k, k - 1))) <= std::max(ulp * tst1, smlnum);
}

// The last components s of the eigenvectors become |s| of each real value and the modulus of
// (s_i, s_i+1) for both members of a complex pair.
void pair_moduli(std::int32_t count, double* s, const double* imag) {
  bool second_of_pair = false;
  for (std::int32_t i = 1; i <= count; ++i) {
    if (imag[i - 1] == 0.0) {
      s[i - 1] = std::abs(s[i - 1]);
    } else if (!second_of_pair) {
      s[i - 1] = lapy2(s[i - 1], s[i]);
      s[i] = s[i - 1];
      second_of_pair = true;
    } else {
      second_of_pair = false;
    }
  }
}

// The rotation G = [[c, s], [-conj(s), c]] with [f, g] -> [r, 0].
void givens(double f, double g, double& c, double& s, double& r) { dlartg_(&f, &g, &c, &s, &r); }
void givens(cplx f, cplx g, double& c, cplx& s, cplx& r) { zlartg_(&f, &g, &c, &s, &r); }

// G applied from the left to rows i, i+1 of columns j0..j1 of a.
template <class T>
void rotate_rows(T* a, std::int32_t lda, std::int32_t i, std::int32_t j0, std::int32_t j1, double c, T s) {
  for (std::int32_t j = j0; j <= j1; ++j) {
    const T t = c * at(a, lda, i, j) + s * at(a, lda, i + 1, j);
    at(a, lda, i + 1, j) = -conjugate(s) * at(a, lda, i, j) + c * at(a, lda, i + 1, j);
    at(a, lda, i, j) = t;
  }
}

// G^H from the right: columns j, j+1 of rows 1..i1 of a.
template <class T>
void rotate_cols(T* a, std::int32_t lda, std::int32_t j, std::int32_t i1, double c, T s) {
  for (std::int32_t i = 1; i <= i1; ++i) {
    const T t = c * at(a, lda, i, j) + conjugate(s) * at(a, lda, i, j + 1);
    at(a, lda, i, j + 1) = -s * at(a, lda, i, j) + c * at(a, lda, i, j + 1);
    at(a, lda, i, j) = t;
  }
}

}  // namespace

// Ritz values theta_i of H and estimates rnorm |e_n^T y_i| of ||OP x - theta x|| for the Ritz
// vectors x = V y_i. Reads h; leaves the unit-norm eigenvectors of the Schur form in q.
void DNEIGH(double rnorm, std::int32_t n, std::span<const double> h, std::int32_t ldh, std::span<double> ritzr,
            std::span<double> ritzi, std::span<double> bounds, std::span<double> q, std::int32_t ldq,
            std::span<double> workl, std::int32_t& ierr) {
  double* t = workl.data();
  lacpy(n, n, h.data(), ldh, t, n);
  DLAQRB(true, n, 1, n, workl, n, ritzr, ritzi, bounds, ierr);
  if (ierr != 0) return;
  int unused_select = 0, m = 0, ldvl = 1;
  double unused_vl = 0.0;
  dtrevc_("R", "A", &unused_select, &n, t, &n, &unused_vl, &ldvl, q.data(), &ldq, &n, &m, t + n * n, &ierr, 1, 1);
  if (ierr != 0) return;
  normalise_eigenvectors(n, n, q.data(), ldq, ritzi.data());
  // The last row of the Schur vectors times the eigenvectors of T: the last components of the
  // eigenvectors of H.
  gemv('T', n, n, 1.0, q.data(), ldq, bounds.data(), 0.0, t);
  pair_moduli(n, t, ritzi.data());
  for (std::int32_t i = 0; i < n; ++i) bounds[i] = rnorm * t[i];
}

// h(ilo..ihi, ilo..ihi) to real Schur form by double-shift QR sweeps (all of h with wantt);
// wr + i wi the eigenvalues, z the last row of the accumulated orthogonal matrix.
void DLAQRB(bool wantt, std::int32_t n, std::int32_t ilo, std::int32_t ihi, std::span<double> h, std::int32_t ldh,
            std::span<double> wr, std::span<double> wi, std::span<double> z, std::int32_t& info) {
  info = 0;
  if (n == 0) return;
  double* H = h.data();
  const auto A = [&](std::int32_t i, std::int32_t j) -> double& { return at(H, ldh, i, j); };
  const auto Z = [&](std::int32_t i) -> double& { return z[static_cast<std::size_t>(i - 1)]; };
  if (ilo == ihi) {
    wr[ilo - 1] = A(ilo, ilo);
    wi[ilo - 1] = 0.0;
    return;
  }
  for (std::int32_t j = 1; j <= n - 1; ++j) Z(j) = 0.0;
  Z(n) = 1.0;

  const std::int32_t nh = ihi - ilo + 1;
  double unfl = 0.0, ovfl = 0.0, ulp = 0.0, smlnum = 0.0;
  machine_constants(nh, unfl, ovfl, ulp, smlnum);
  std::int32_t i1 = 1, i2 = n;
  if (wantt) {
    for (std::int32_t j = 1; j <= n - 2; ++j) A(j + 2, j) = 0.0;
  } else {
    for (std::int32_t j = 1; j <= nh - 2; ++j) A(ilo + j + 1, ilo + j - 1) = 0.0;
  }
  std::int32_t itn = 30 * nh;

  // Eigenvalues ihi, ihi-1, ... split off one or two at a time at the bottom of the active block.
  std::int32_t i = ihi;
  while (i >= ilo) {
    std::int32_t l = ilo;
    bool split = false;
    std::int32_t its = 0;
    for (; its <= itn; ++its) {
      std::int32_t k = i;
      for (; k >= l + 1; --k)
        if (negligible_subdiag(H, ldh, k, ulp, smlnum, i - l + 1, &A(l, l))) break;
      l = k;
      if (l > ilo) A(l, l - 1) = 0.0;
      if (l >= i - 1) {
        split = true;
        break;
      }
      if (!wantt) {
        i1 = l;
        i2 = i;
      }
      double h44, h33, h43h34;
      if (its == 10 || its == 20) {
        // Exceptional shift against a stalled iteration.
        const double s = std::abs(A(i, i - 1)) + std::abs(A(i - 1, i - 2));
        h44 = 0.75 * s;
        h33 = h44;
        h43h34 = -0.4375 * s * s;
      } else {
        h44 = A(i, i);
        h33 = A(i - 1, i - 1);
        h43h34 = A(i, i - 1) * A(i - 1, i);
      }
      // Start the sweep where two consecutive subdiagonal entries are small.
      double x[3] = {0.0, 0.0, 0.0};
      std::int32_t m = i - 2;
      for (; m >= l; --m) {
        const double h11 = A(m, m), h22 = A(m + 1, m + 1), h21 = A(m + 1, m), h12 = A(m, m + 1);
        const double h44s = h44 - h11, h33s = h33 - h11;
        x[0] = (h33s * h44s - h43h34) / h21 + h12;
        x[1] = h22 - h11 - h33s - h44s;
        x[2] = A(m + 2, m + 1);
        const double s = std::abs(x[0]) + std::abs(x[1]) + std::abs(x[2]);
        x[0] /= s;
        x[1] /= s;
        x[2] /= s;
        if (m == l) break;
        const double tst1 = std::abs(x[0]) * (std::abs(A(m - 1, m - 1)) + std::abs(h11) + std::abs(h22));
        if (std::abs(A(m, m - 1)) * (std::abs(x[1]) + std::abs(x[2])) <= ulp * tst1) break;
      }
      // The double-shift sweep: chase the bulge from row m down to row i.
      for (k = m; k <= i - 1; ++k) {
        const std::int32_t nr = std::min(3, i - k + 1);
        if (k > m) copy(nr, &A(k, k - 1), x);
        double t1 = 0.0;
        larfg(nr, x[0], x + 1, t1);
        if (k > m) {
          A(k, k - 1) = x[0];
          A(k + 1, k - 1) = 0.0;
          if (k < i - 1) A(k + 2, k - 1) = 0.0;
        } else if (m > l) {
          A(k, k - 1) = -A(k, k - 1);
        }
        const double v2 = x[1], t2 = t1 * v2;
        if (nr == 3) {
          const double v3 = x[2], t3 = t1 * v3;
          for (std::int32_t j = k; j <= i2; ++j) {
            const double sum = A(k, j) + v2 * A(k + 1, j) + v3 * A(k + 2, j);
            A(k, j) -= sum * t1;
            A(k + 1, j) -= sum * t2;
            A(k + 2, j) -= sum * t3;
          }
          for (std::int32_t j = i1; j <= std::min(k + 3, i); ++j) {
            const double sum = A(j, k) + v2 * A(j, k + 1) + v3 * A(j, k + 2);
            A(j, k) -= sum * t1;
            A(j, k + 1) -= sum * t2;
            A(j, k + 2) -= sum * t3;
          }
          const double sum = Z(k) + v2 * Z(k + 1) + v3 * Z(k + 2);
          Z(k) -= sum * t1;
          Z(k + 1) -= sum * t2;
          Z(k + 2) -= sum * t3;
        } else if (nr == 2) {
          for (std::int32_t j = k; j <= i2; ++j) {
            const double sum = A(k, j) + v2 * A(k + 1, j);
            A(k, j) -= sum * t1;
            A(k + 1, j) -= sum * t2;
          }
          for (std::int32_t j = i1; j <= i; ++j) {
            const double sum = A(j, k) + v2 * A(j, k + 1);
            A(j, k) -= sum * t1;
            A(j, k + 1) -= sum * t2;
          }
          const double sum = Z(k) + v2 * Z(k + 1);
          Z(k) -= sum * t1;
          Z(k + 1) -= sum * t2;
        }
      }
    }
    if (!split) {
      info = i;
      return;
    }
    if (l == i) {
      wr[i - 1] = A(i, i);
      wi[i - 1] = 0.0;
    } else if (l == i - 1) {
      // A 2 x 2 block: its standard form, and the rotation that makes it.
      double cs = 0.0, sn = 0.0;
      dlanv2_(&A(i - 1, i - 1), &A(i - 1, i), &A(i, i - 1), &A(i, i), &wr[i - 2], &wi[i - 2], &wr[i - 1], &wi[i - 1],
              &cs, &sn);
      if (wantt) {
        if (i2 > i) rot(i2 - i, &A(i - 1, i + 1), ldh, &A(i, i + 1), ldh, cs, sn);
        rot(i - i1 - 1, &A(i1, i - 1), 1, &A(i1, i), 1, cs, sn);
      }
      const double t = cs * Z(i - 1) + sn * Z(i);
      Z(i) = cs * Z(i) - sn * Z(i - 1);
      Z(i - 1) = t;
    }
    itn -= its;
    i = l - 1;
  }
}

namespace {

// One shift sigma on the unreduced block istart..iend of H: the first column of H - sigma I,
// chased down by Givens rotations, accumulated in Q (rows that can be nonzero only). The real
// chain keeps the new subdiagonal entries nonnegative.
template <class T>
void single_shift_sweep(T* H, std::int32_t ldh, T* Q, std::int32_t ldq, std::int32_t kplusp, std::int32_t jj,
                        std::int32_t istart, std::int32_t iend, T sigma) {
  const auto A = [&](std::int32_t i, std::int32_t j) -> T& { return at(H, ldh, i, j); };
  T f = A(istart, istart) - sigma, g = A(istart + 1, istart);
  for (std::int32_t i = istart; i <= iend - 1; ++i) {
    double c = 0.0;
    T sn = 0.0, r = 0.0;
    givens(f, g, c, sn, r);
    if (i > istart) {
      if constexpr (!is_complex<T>) {
        if (r < 0.0) {
          r = -r;
          c = -c;
          sn = -sn;
        }
      }
      A(i, i - 1) = r;
      A(i + 1, i - 1) = 0.0;
    }
    rotate_rows(H, ldh, i, i, kplusp, c, sn);
    rotate_cols(H, ldh, i, std::min(i + 2, iend), c, sn);
    rotate_cols(Q, ldq, i, std::min(i + jj, kplusp), c, sn);
    if (i < iend - 1) {
      f = A(i + 1, i);
      g = A(i + 2, i);
    }
  }
}

// A complex-conjugate pair of shifts on the block istart..iend of the real H: the first column
// of (H - sigma I)(H - conj(sigma) I), scaled by 1/h21, chased down by 3 x 3 Householder
// reflectors. workl: kplusp.
void double_shift_sweep(double* H, std::int32_t ldh, double* Q, std::int32_t ldq, std::int32_t kplusp,
                        std::int32_t istart, std::int32_t iend, double sigmar, double sigmai, double* workl) {
  const auto A = [&](std::int32_t i, std::int32_t j) -> double& { return at(H, ldh, i, j); };
  const double h11 = A(istart, istart), h21 = A(istart + 1, istart), h12 = A(istart, istart + 1),
               h22 = A(istart + 1, istart + 1), h32 = A(istart + 2, istart + 1);
  const double s2 = 2.0 * sigmar, t = lapy2(sigmar, sigmai);
  double u[3] = {(h11 * (h11 - s2) + t * t) / h21 + h12, h11 + h22 - s2, h32};
  for (std::int32_t i = istart; i <= iend - 1; ++i) {
    const std::int32_t nr = std::min(3, iend - i + 1);
    double tau = 0.0;
    larfg(nr, u[0], u + 1, tau);
    if (i > istart) {
      A(i, i - 1) = u[0];
      A(i + 1, i - 1) = 0.0;
      if (i < iend - 1) A(i + 2, i - 1) = 0.0;
    }
    u[0] = 1.0;
    larf('L', nr, kplusp - i + 1, u, tau, &A(i, i), ldh, workl);
    larf('R', std::min(i + 3, iend), nr, u, tau, &A(1, i), ldh, workl);
    larf('R', kplusp, nr, u, tau, col(Q, ldq, i), ldq, workl);
    if (i < iend - 1) {
      u[0] = A(i + 1, i);
      u[1] = A(i + 2, i);
      if (i < iend - 2) u[2] = A(i + 3, i);
    }
  }
}

// The implicit restart: H <- Q^H H Q for the np shifts, each over the unreduced diagonal blocks
// of H (the real chain applies a complex pair jointly by a double-shift sweep, and drops an
// unpaired last member with kev + 1; the complex chain skips the blocks past kev, which the
// compression discards), then a real nonnegative subdiagonal in the kept part and the
// compression of V, H and resid to kev steps. shifti: the imaginary parts of the real chain's
// shifts (unused for complex T); workl: kplusp reals for the reflectors.
template <class T>
void apply_shifts(std::int32_t n, std::int32_t& kev, std::int32_t np, const T* shift, const double* shifti, T* V,
                  std::int32_t ldv, T* H, std::int32_t ldh, T* resid, T* Q, std::int32_t ldq, double* workl, T* workd) {
  auto& s = arpack_saved_state;
  if (s.napps_first) {
    machine_constants(n, s.napps_unfl, s.napps_ovfl, s.napps_ulp, s.napps_smlnum);
    s.napps_first = false;
  }
  const auto A = [&](std::int32_t i, std::int32_t j) -> T& { return at(H, ldh, i, j); };
  const std::int32_t kplusp = kev + np;
  set_identity(kplusp, Q, ldq);

  bool second_of_pair = false;
  for (std::int32_t jj = 1; jj <= np; ++jj) {
    double sigmai = 0.0;
    if constexpr (!is_complex<T>) {
      sigmai = shifti[jj - 1];
      if (second_of_pair) {
        second_of_pair = false;  // applied with the first member
        continue;
      }
      if (jj < np && std::abs(sigmai) > 0.0) {
        second_of_pair = true;
      } else if (jj == np && std::abs(sigmai) > 0.0) {
        // Half a conjugate pair cannot be applied in real arithmetic: keep one more vector.
        kev += 1;
        continue;
      }
    }
    std::int32_t istart = 1, iend = kplusp;
    do {
      iend = kplusp;
      for (std::int32_t i = istart; i <= kplusp - 1; ++i) {
        if (negligible_subdiag(H, ldh, i + 1, s.napps_ulp, s.napps_smlnum, kplusp - jj + 1, H)) {
          A(i + 1, i) = 0.0;
          iend = i;
          break;
        }
      }
      bool skip = istart == iend;
      if constexpr (is_complex<T>)
        skip = skip || istart > kev;
      else
        skip = skip || (istart + 1 == iend && std::abs(sigmai) > 0.0);
      if (!skip && sigmai == 0.0) {
        single_shift_sweep(H, ldh, Q, ldq, kplusp, jj, istart, iend, shift[jj - 1]);
      } else if (!skip) {
        if constexpr (!is_complex<T>)
          double_shift_sweep(H, ldh, Q, ldq, kplusp, istart, iend, shift[jj - 1], sigmai, workl);
      }
      istart = iend + 1;
    } while (iend < kplusp);
  }

  // A real nonnegative subdiagonal in the kept part: row j+1 and column j+1 are scaled by the
  // phase of h(j+1, j) (by -1 in real arithmetic).
  for (std::int32_t j = 1; j <= kev; ++j) {
    const T sub = A(j + 1, j);
    if (std::real(sub) < 0.0 || std::imag(sub) != 0.0) {
      const T t = sub / std::abs(sub);
      scal(kplusp - j + 1, conjugate(t), &A(j + 1, j), ldh);
      scal(std::min(j + 2, kplusp), t, &A(1, j + 1));
      scal(std::min(j + np + 1, kplusp), t, col(Q, ldq, j + 1));
      if constexpr (is_complex<T>) A(j + 1, j) = A(j + 1, j).real();
    }
  }
  for (std::int32_t i = 1; i <= kev; ++i) {
    double tst1 = abs1(A(i, i)) + abs1(A(i + 1, i + 1));
    if (tst1 == 0.0) tst1 = lanhs_1(kev, H, ldh);
    if (std::real(A(i + 1, i)) <= std::max(s.napps_ulp * tst1, s.napps_smlnum)) A(i + 1, i) = 0.0;
  }
  compress_factorisation(n, kev, kplusp, V, ldv, Q, ldq, A(kev + 1, kev), resid, workd);
}

}  // namespace

// Ritz values theta_i of H and complex estimates rnorm e_n^T y_i for the Ritz vectors V y_i:
// the Schur form of a copy of h, its eigenvectors taken back to those of h, unit-normed.
void ZNEIGH(double rnorm, std::int32_t n, std::span<const arpack_complex> h, std::int32_t ldh,
            std::span<arpack_complex> ritz, std::span<arpack_complex> bounds, std::span<arpack_complex> q,
            std::int32_t ldq, std::span<arpack_complex> workl, std::span<double> rwork, std::int32_t& ierr) {
  cplx* t = workl.data();
  lacpy(n, n, h.data(), ldh, t, n);
  set_identity(n, q.data(), ldq);
  const int yes = 1, one = 1;
  zlahqr_(&yes, &yes, &n, &one, &n, t, &n, ritz.data(), &one, &n, q.data(), &ldq, &ierr);
  if (ierr != 0) return;
  int unused_select = 0, m = 0, ldvl = 1;
  cplx unused_vl = 0.0;
  ztrevc_("R", "B", &unused_select, &n, t, &n, &unused_vl, &ldvl, q.data(), &ldq, &n, &m, t + n * n, rwork.data(),
          &ierr, 1, 1);
  if (ierr != 0) return;
  normalise_eigenvectors(n, n, q.data(), ldq);
  for (std::int32_t i = 1; i <= n; ++i) bounds[static_cast<std::size_t>(i - 1)] = rnorm * at(q.data(), ldq, n, i);
}

void DNAPPS(std::int32_t n, std::int32_t& kev, std::int32_t np, std::span<const double> shiftr,
            std::span<const double> shifti, std::span<double> v, std::int32_t ldv, std::span<double> h,
            std::int32_t ldh, std::span<double> resid, std::span<double> q, std::int32_t ldq, std::span<double> workl,
            std::span<double> workd) {
  apply_shifts(n, kev, np, shiftr.data(), shifti.data(), v.data(), ldv, h.data(), ldh, resid.data(), q.data(), ldq,
               workl.data(), workd.data());
}

void ZNAPPS(std::int32_t n, std::int32_t kev, std::int32_t np, std::span<const arpack_complex> shift,
            std::span<arpack_complex> v, std::int32_t ldv, std::span<arpack_complex> h, std::int32_t ldh,
            std::span<arpack_complex> resid, std::span<arpack_complex> q, std::int32_t ldq,
            std::span<arpack_complex> workl, std::span<arpack_complex> workd) {
  apply_shifts(n, kev, np, shift.data(), nullptr, v.data(), ldv, h.data(), ldh, resid.data(), q.data(), ldq, nullptr,
               workd.data());
}

}  // namespace trelk

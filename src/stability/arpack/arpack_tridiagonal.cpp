// The symmetric tridiagonal matrix T (kplusp x kplusp) of the Lanczos factorisation
// OP V = V T + r e^T, kept in two columns: its eigenvalues with their Ritz estimates (DSEIGT,
// with the implicit QL/QR iteration DSTQRB that carries only the last row of the eigenvector
// matrix), and the implicit restart that applies the unwanted eigenvalues as shifts and
// compresses V, T and r to kev steps (DSAPPS).
#include <algorithm>
#include <cmath>

#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_internal.hpp"
#include "stability/arpack/arpack_lanczos.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

// The Givens rotation of the tridiagonal sweeps: [c s; -s c] [f; g] = [r; 0].
void givens(double f, double g, double& c, double& s, double& r) { dlartg_(&f, &g, &c, &s, &r); }

}  // namespace

// d(1..n) the diagonal and e(1..n-1) the off-diagonal of T; on return d holds the eigenvalues
// in increasing order and z(k) the last component of the eigenvector of d(k). Blocks split off
// where an off-diagonal entry is negligible; each is scaled into the range where squares
// neither overflow nor underflow, then reduced by implicitly shifted QL sweeps (or QR when its
// large end is at the bottom), the rotations applied to z only.
void DSTQRB(std::int32_t n, std::span<double> d_, std::span<double> e_, std::span<double> z_, std::span<double> work_,
            std::int32_t& info) {
  info = 0;
  if (n == 0) return;
  // One-based views, as the iteration is written.
  const auto d = [&](std::int32_t i) -> double& { return d_[static_cast<std::size_t>(i - 1)]; };
  const auto e = [&](std::int32_t i) -> double& { return e_[static_cast<std::size_t>(i - 1)]; };
  const auto z = [&](std::int32_t i) -> double& { return z_[static_cast<std::size_t>(i - 1)]; };
  const auto work = [&](std::int32_t i) -> double& { return work_[static_cast<std::size_t>(i - 1)]; };
  // d and e of the block from position l (m diagonal entries) scaled by cto / cfrom.
  const auto scale_block = [&](double cfrom, double cto, std::int32_t l, std::int32_t m) {
    lascl(cfrom, cto, m, &d(l));
    if (m > 1) lascl(cfrom, cto, m - 1, &e(l));
  };
  if (n == 1) {
    z(1) = 1.0;
    return;
  }
  const double eps = lamch('E'), eps2 = eps * eps, safmin = lamch('S');
  const double ssfmax = std::sqrt(1.0 / safmin) / 3.0, ssfmin = std::sqrt(safmin) / eps2;
  for (std::int32_t i = 1; i <= n - 1; ++i) z(i) = 0.0;
  z(n) = 1.0;
  const std::int32_t nmaxit = 30 * n;
  std::int32_t jtot = 0, l1 = 1;

  while (l1 <= n) {
    // The next unreduced block l1..m.
    if (l1 > 1) e(l1 - 1) = 0.0;
    std::int32_t m = l1;
    for (; m <= n - 1; ++m) {
      const double tst = std::abs(e(m));
      if (tst == 0.0) break;
      if (tst <= std::sqrt(std::abs(d(m))) * std::sqrt(std::abs(d(m + 1))) * eps) {
        e(m) = 0.0;
        break;
      }
    }
    std::int32_t l = l1;
    const std::int32_t lsv = l, lendsv = m;
    std::int32_t lend = m;
    l1 = m + 1;
    if (lend == l) continue;

    const std::int32_t block = lend - l + 1;
    const double anorm = dlanst_("I", &block, &d(l), &e(l), 1);
    if (anorm == 0.0) continue;
    double scaled_to = 0.0;  // ssfmax or ssfmin when the block was scaled
    if (anorm > ssfmax) scaled_to = ssfmax;
    if (anorm < ssfmin) scaled_to = ssfmin;
    if (scaled_to != 0.0) scale_block(anorm, scaled_to, l, block);

    // Work from the end with the smaller diagonal entry.
    if (std::abs(d(lend)) < std::abs(d(l))) {
      lend = lsv;
      l = lendsv;
    }
    if (lend > l) {
      // QL: eigenvalues converge at the top, l moves down.
      while (l <= lend) {
        m = l;
        for (; m <= lend - 1; ++m)
          if (e(m) * e(m) <= (eps2 * std::abs(d(m))) * std::abs(d(m + 1)) + safmin) break;
        if (m < lend) e(m) = 0.0;
        double p = d(l);
        if (m == l) {
          d(l) = p;
          l += 1;
          continue;
        }
        if (m == l + 1) {
          // A 2 x 2 block, solved directly.
          double rt1 = 0.0, rt2 = 0.0, c = 0.0, s = 0.0;
          dlaev2_(&d(l), &e(l), &d(l + 1), &rt1, &rt2, &c, &s);
          const double t = z(l + 1);
          z(l + 1) = c * t - s * z(l);
          z(l) = s * t + c * z(l);
          d(l) = rt1;
          d(l + 1) = rt2;
          e(l) = 0.0;
          l += 2;
          continue;
        }
        if (jtot == nmaxit) break;
        ++jtot;
        // The Wilkinson shift from the leading 2 x 2 block, chased from m up to l.
        double g = (d(l + 1) - p) / (2.0 * e(l));
        double r = lapy2(g, 1.0);
        g = d(m) - p + (e(l) / (g + (g >= 0.0 ? r : -r)));
        double s = 1.0, c = 1.0;
        p = 0.0;
        for (std::int32_t i = m - 1; i >= l; --i) {
          const double f = s * e(i), b = c * e(i);
          givens(g, f, c, s, r);
          if (i != m - 1) e(i + 1) = r;
          g = d(i + 1) - p;
          r = (d(i) - g) * s + 2.0 * c * b;
          p = s * r;
          d(i + 1) = g + p;
          g = c * r - b;
          work(i) = c;
          work(n - 1 + i) = -s;
        }
        const std::int32_t mm = m - l + 1, one = 1;
        dlasr_("R", "V", "B", &one, &mm, &work(l), &work(n - 1 + l), &z(l), &one, 1, 1, 1);
        d(l) = d(l) - p;
        e(l) = g;
      }
    } else {
      // QR: eigenvalues converge at the bottom, l moves up.
      while (l >= lend) {
        m = l;
        for (; m >= lend + 1; --m)
          if (e(m - 1) * e(m - 1) <= (eps2 * std::abs(d(m))) * std::abs(d(m - 1)) + safmin) break;
        if (m > lend) e(m - 1) = 0.0;
        double p = d(l);
        if (m == l) {
          d(l) = p;
          l -= 1;
          continue;
        }
        if (m == l - 1) {
          double rt1 = 0.0, rt2 = 0.0, c = 0.0, s = 0.0;
          dlaev2_(&d(l - 1), &e(l - 1), &d(l), &rt1, &rt2, &c, &s);
          const double t = z(l);
          z(l) = c * t - s * z(l - 1);
          z(l - 1) = s * t + c * z(l - 1);
          d(l - 1) = rt1;
          d(l) = rt2;
          e(l - 1) = 0.0;
          l -= 2;
          continue;
        }
        if (jtot == nmaxit) break;
        ++jtot;
        double g = (d(l - 1) - p) / (2.0 * e(l - 1));
        double r = lapy2(g, 1.0);
        g = d(m) - p + (e(l - 1) / (g + (g >= 0.0 ? r : -r)));
        double s = 1.0, c = 1.0;
        p = 0.0;
        for (std::int32_t i = m; i <= l - 1; ++i) {
          const double f = s * e(i), b = c * e(i);
          givens(g, f, c, s, r);
          if (i != m) e(i - 1) = r;
          g = d(i) - p;
          r = (d(i + 1) - g) * s + 2.0 * c * b;
          p = s * r;
          d(i) = g + p;
          g = c * r - b;
          work(i) = c;
          work(n - 1 + i) = s;
        }
        const std::int32_t mm = l - m + 1, one = 1;
        dlasr_("R", "V", "F", &one, &mm, &work(m), &work(n - 1 + m), &z(m), &one, 1, 1, 1);
        d(l) = d(l) - p;
        e(l - 1) = g;
      }
    }
    if (scaled_to != 0.0) scale_block(scaled_to, anorm, lsv, lendsv - lsv + 1);
    if (jtot >= nmaxit) {
      // Out of sweeps: report how many off-diagonal entries are left, unsorted.
      for (std::int32_t i = 1; i <= n - 1; ++i)
        if (e(i) != 0.0) ++info;
      return;
    }
  }

  // Selection sort into increasing order, the first of equal values taken at each position.
  for (std::int32_t i = 1; i <= n - 1; ++i) {
    std::int32_t k = i;
    for (std::int32_t j = i + 1; j <= n; ++j)
      if (d(j) < d(k)) k = j;
    if (k != i) {
      std::swap(d(i), d(k));
      std::swap(z(i), z(k));
    }
  }
}

void DSEIGT(double rnorm, std::int32_t n, std::span<const double> h, std::int32_t ldh, std::span<double> eig,
            std::span<double> bounds, std::span<double> workl, std::int32_t& ierr) {
  copy(n, h.data() + ldh, eig.data());
  if (n > 1) copy(n - 1, h.data() + 1, workl.data());
  DSTQRB(n, eig, workl, bounds, workl.subspan(static_cast<std::size_t>(n)), ierr);
  if (ierr != 0) return;
  for (std::int32_t k = 0; k < n; ++k) bounds[k] = rnorm * std::abs(bounds[k]);
}

// T <- Q^T T Q for the np shifts, each chased through the unreduced blocks of T (off-diagonal
// entries below epsmch times their diagonal neighbours split it), keeping the off-diagonal
// nonnegative; then V <- V Q(:, 1..kev) and r <- q(kplusp, kev) r + t(kev+1, kev) V Q(:, kev+1).
void DSAPPS(std::int32_t n, std::int32_t kev, std::int32_t np, std::span<const double> shift, std::span<double> v,
            std::int32_t ldv, std::span<double> h, std::int32_t ldh, std::span<double> resid, std::span<double> q,
            std::int32_t ldq, std::span<double> workd) {
  auto& s = lanczos_saved_state;
  if (!s.sapps_epsmch_set) {
    s.sapps_epsmch = lamch('E');
    s.sapps_epsmch_set = true;
  }
  const double epsmch = s.sapps_epsmch;
  double* const H = h.data();
  double* const Q = q.data();
  const auto D = [&](std::int32_t i) -> double& { return at(H, ldh, i, 2); };  // T(i, i)
  const auto E = [&](std::int32_t i) -> double& { return at(H, ldh, i, 1); };  // T(i, i-1)
  const auto negligible = [&](std::int32_t i) { return E(i + 1) <= epsmch * (std::abs(D(i)) + std::abs(D(i + 1))); };
  // The rotation on columns i, i+1 of Q, rows 1..last (below, both are still zero).
  const auto rotate_q = [&](std::int32_t i, std::int32_t last, double c, double sn) {
    for (std::int32_t t = 1; t <= last; ++t) {
      const double a = at(Q, ldq, t, i), b = at(Q, ldq, t, i + 1);
      at(Q, ldq, t, i) = c * a + sn * b;
      at(Q, ldq, t, i + 1) = -sn * a + c * b;
    }
  };
  // The two-sided rotation of rows and columns i, i+1 of T.
  const auto rotate_t = [&](std::int32_t i, double c, double sn) {
    const double a1 = c * D(i) + sn * E(i + 1), a2 = c * E(i + 1) + sn * D(i + 1);
    const double a4 = c * D(i + 1) - sn * E(i + 1), a3 = c * E(i + 1) - sn * D(i);
    D(i) = c * a1 + sn * a2;
    D(i + 1) = c * a4 - sn * a3;
    E(i + 1) = c * a3 + sn * a4;
  };
  const std::int32_t kplusp = kev + np;
  set_identity(kplusp, Q, ldq);
  if (np == 0) return;

  std::int32_t itop = 1;
  for (std::int32_t jj = 1; jj <= np; ++jj) {
    std::int32_t istart = itop, iend = kplusp;
    do {
      iend = kplusp;
      for (std::int32_t i = istart; i <= kplusp - 1; ++i) {
        if (negligible(i)) {
          E(i + 1) = 0.0;
          iend = i;
          break;
        }
      }
      if (istart < iend) {
        double c = 0.0, sn = 0.0, r = 0.0;
        givens(D(istart) - shift[static_cast<std::size_t>(jj - 1)], E(istart + 1), c, sn, r);
        rotate_t(istart, c, sn);
        rotate_q(istart, std::min(istart + jj, kplusp), c, sn);
        // Chase the bulge g = s t(i+1, i) down the block.
        for (std::int32_t i = istart + 1; i <= iend - 1; ++i) {
          const double f = E(i), g = sn * E(i + 1);
          E(i + 1) = c * E(i + 1);
          givens(f, g, c, sn, r);
          if (r < 0.0) {
            r = -r;
            c = -c;
            sn = -sn;
          }
          E(i) = r;
          rotate_t(i, c, sn);
          rotate_q(i, std::min(i + jj, kplusp), c, sn);
        }
      }
      istart = iend + 1;
      if (E(iend) < 0.0) {
        E(iend) = -E(iend);
        scal(kplusp, -1.0, col(Q, ldq, iend));
      }
    } while (iend < kplusp);
    // Leading blocks that have split off take no further shifts.
    for (std::int32_t i = itop; i <= kplusp - 1; ++i) {
      if (E(i + 1) > 0.0) break;
      itop += 1;
    }
  }
  for (std::int32_t i = itop; i <= kplusp - 1; ++i)
    if (negligible(i)) E(i + 1) = 0.0;
  compress_factorisation(n, kev, kplusp, v.data(), ldv, Q, ldq, E(kev + 1), resid.data(), workd.data());
}

}  // namespace trelk

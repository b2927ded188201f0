// The Krylov basis of the Arnoldi method: the start vector (DGETV0) and the column-by-column
// extension of OP V = V H + r e^T with classical Gram-Schmidt and the DGKS correction (DNAITR).
// Both are state machines whose state lies in arpack_saved_state; workd holds three vectors
// of length n at positions 1, n + 1 and 2n + 1.
#include <algorithm>
#include <cmath>

#include "stability/arpack.hpp"
#include "stability/arpack_internal.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

// The B-norm sqrt|r^T B r| from Br (bmat 'G'), or the Euclidean norm of r (bmat 'I').
double b_norm(char bmat, std::int32_t n, const double* r, const double* br) {
  return bmat == 'G' ? std::sqrt(std::abs(dot(n, r, br))) : nrm2(n, r);
}

// Below the safe minimum 1/rnorm would overflow: the vector is scaled by LAPACK instead.
void divide_by(std::int32_t n, double* x, double rnorm, double unfl) {
  if (rnorm >= unfl) {
    scal(n, 1.0 / rnorm, x);
  } else {
    const int zero = 0, one = 1;
    const double to = 1.0;
    int info = 0;
    dlascl_("G", &zero, &zero, &rnorm, &to, &n, &one, x, &n, &info, 1);
  }
}

// One pass of Gram-Schmidt against the first j - 1 columns of V in the B inner product:
// workd(n+1 ..) = V^T (B r), r -= V workd(n+1 ..). Returns true when the caller must supply B r.
bool getv0_pass(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t j, double* v, std::int32_t ldv, double* r,
                std::span<std::int32_t, 14> ipntr, double* w) {
  auto& s = arpack_saved_state;
  gram_schmidt(n, j - 1, v, ldv, w, w + n, r);
  if (bmat == 'G') {
    ++s.nbx;
    copy(n, r, w + n);
    ipntr[0] = n + 1;
    ipntr[1] = 1;
    ido = 2;
    return true;
  }
  copy(n, r, w);
  return false;
}

}  // namespace

// r = a random or the given vector, made B-orthogonal to v(:, 1..j-1) by at most two passes;
// rnorm its B-norm. Leaves workd(1..n) = B r.
void DGETV0(std::int32_t& ido, char bmat, bool initv, std::int32_t n, std::int32_t j, std::span<double> v,
            std::int32_t ldv, std::span<double> resid, double& rnorm, std::span<std::int32_t, 14> ipntr,
            std::span<double> workd, std::int32_t& ierr) {
  auto& s = arpack_saved_state;
  double* r = resid.data();
  double* w = workd.data();
  if (s.getv0_inits) {
    s.getv0_iseed = {1, 3, 5, 7};
    s.getv0_inits = false;
  }
  if (ido == 0) {
    ierr = 0;
    s.getv0_iter = 0;
    s.getv0_first = false;
    s.getv0_orth = false;
    if (!initv) {
      const int uniform_pm1 = 2;
      dlarnv_(&uniform_pm1, s.getv0_iseed.data(), &n, r);
    }
    if (bmat == 'G') {
      // The start vector is taken in the range of OP.
      ++s.nopx;
      ipntr[0] = 1;
      ipntr[1] = n + 1;
      copy(n, r, w);
      ido = -1;
      return;
    }
  }

  if (!s.getv0_orth) {
    if (s.getv0_first) {
      s.getv0_first = false;  // back with B r
    } else {
      s.getv0_first = true;
      if (bmat == 'G') {
        ++s.nbx;
        copy(n, w + n, r);  // r = OP r
        ipntr[0] = n + 1;
        ipntr[1] = 1;
        ido = 2;
        return;
      }
      copy(n, r, w);
      s.getv0_first = false;
    }
    s.getv0_rnorm0 = b_norm(bmat, n, r, w);
    rnorm = s.getv0_rnorm0;
    if (j == 1) {
      ido = 99;
      return;
    }
    s.getv0_orth = true;
    if (getv0_pass(ido, bmat, n, j, v.data(), ldv, r, ipntr, w)) return;
  }

  for (;;) {
    rnorm = b_norm(bmat, n, r, w);
    if (rnorm > 0.717 * s.getv0_rnorm0) {
      ido = 99;
      return;
    }
    if (s.getv0_iter++ == 0) {
      s.getv0_rnorm0 = rnorm;
      if (getv0_pass(ido, bmat, n, j, v.data(), ldv, r, ipntr, w)) return;
      continue;
    }
    std::fill_n(r, n, 0.0);
    rnorm = 0.0;
    ierr = -1;
    ido = 99;
    return;
  }
}

// OP V_{k+np} = V_{k+np} H_{k+np} + r e_{k+np}^T from the k-step factorisation (resid, rnorm,
// with workd(1..n) = B resid on entry): one OP request per new column, reorthogonalised when
// the new residual lost more than about 30% of its norm. A vanished residual is replaced by a
// random vector orthogonal to the basis (three attempts, then info = columns built).
void DNAITR(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t k, std::int32_t np, std::span<double> resid,
            double& rnorm, std::span<double> v, std::int32_t ldv, std::span<double> h, std::int32_t ldh,
            std::span<std::int32_t, 14> ipntr, std::span<double> workd, std::int32_t& info) {
  auto& s = arpack_saved_state;
  double* r = resid.data();
  double* w = workd.data();
  double* V = v.data();
  double* H = h.data();
  if (s.naitr_first) {
    machine_constants(n, s.naitr_unfl, s.naitr_ovfl, s.naitr_ulp, s.naitr_smlnum);
    s.naitr_first = false;
  }
  if (ido == 0) {
    info = 0;
    s.naitr_step3 = s.naitr_step4 = s.naitr_rstart = s.naitr_orth1 = s.naitr_orth2 = false;
    s.naitr_j = k + 1;
    s.naitr_ipj = 1;
    s.naitr_irj = n + 1;
    s.naitr_ivj = 2 * n + 1;
  }
  std::int32_t& j = s.naitr_j;
  double* pj = w + s.naitr_ipj - 1;  // B v_j, later B r
  double* rj = w + s.naitr_irj - 1;  // OP v_j, later scratch
  double* vj = w + s.naitr_ivj - 1;  // v_j handed to the caller
  // After an orthogonalisation pass: B r into workd(ipj), asked of the caller (true, with
  // x = workd(irj) a copy of r) or, for bmat 'I', copied.
  const auto ask_b_of_r = [&] {
    if (bmat != 'G') {
      copy(n, r, pj);
      return false;
    }
    ++s.nbx;
    copy(n, r, rj);
    ipntr[0] = s.naitr_irj;
    ipntr[1] = s.naitr_ipj;
    ido = 2;
    return true;
  };

  enum class step { top, restart, scale, op_done, bop_done, orth1_done, refine, orth2_done, next_column };
  step next = s.naitr_step3    ? step::op_done
              : s.naitr_step4  ? step::bop_done
              : s.naitr_orth1  ? step::orth1_done
              : s.naitr_orth2  ? step::orth2_done
              : s.naitr_rstart ? step::restart
                               : step::top;
  for (;;) {
    switch (next) {
      case step::top:
        s.naitr_betaj = rnorm;
        if (rnorm > 0.0) {
          next = step::scale;
          continue;
        }
        // An invariant subspace: start the column afresh from a random vector (NaN lands here too).
        s.naitr_betaj = 0.0;
        ++s.nrstrt;
        s.naitr_itry = 1;
        s.naitr_rstart = true;
        ido = 0;
        [[fallthrough]];
      case step::restart:
        DGETV0(ido, bmat, false, n, j, v, ldv, resid, rnorm, ipntr, workd, s.naitr_ierr);
        if (ido != 99) return;
        if (s.naitr_ierr < 0) {
          if (s.naitr_itry++ <= 2) {
            s.naitr_rstart = true;
            ido = 0;
            continue;
          }
          info = j - 1;
          ido = 99;
          return;
        }
        [[fallthrough]];
      case step::scale: {
        double* vcol = col(V, ldv, j);
        copy(n, r, vcol);
        divide_by(n, vcol, rnorm, s.naitr_unfl);
        divide_by(n, pj, rnorm, s.naitr_unfl);
        ++s.nopx;
        s.naitr_step3 = true;
        copy(n, vcol, vj);
        ipntr[0] = s.naitr_ivj;
        ipntr[1] = s.naitr_irj;
        ipntr[2] = s.naitr_ipj;
        ido = 1;
        return;
      }
      case step::op_done:
        s.naitr_step3 = false;
        copy(n, rj, r);  // r = OP v_j
        if (bmat == 'G') {
          ++s.nbx;
          s.naitr_step4 = true;
          ipntr[0] = s.naitr_irj;
          ipntr[1] = s.naitr_ipj;
          ido = 2;
          return;
        }
        copy(n, r, pj);
        [[fallthrough]];
      case step::bop_done: {
        s.naitr_step4 = false;
        s.naitr_wnorm = b_norm(bmat, n, r, pj);
        // h(1..j, j) = V_j^T B r, r -= V_j h(1..j, j).
        gram_schmidt(n, j, V, ldv, pj, col(H, ldh, j), r);
        if (j >= 2) at(H, ldh, j, j - 1) = s.naitr_betaj;
        s.naitr_orth1 = true;
        if (ask_b_of_r()) return;
        [[fallthrough]];
      }
      case step::orth1_done:
        s.naitr_orth1 = false;
        rnorm = b_norm(bmat, n, r, pj);
        // The single-precision constant 0.717 widened, as the reorthogonalisation test has it.
        if (rnorm > static_cast<double>(0.717f) * s.naitr_wnorm) {
          next = step::next_column;
          continue;
        }
        s.naitr_iter = 0;
        ++s.nrorth;
        [[fallthrough]];
      case step::refine:
        // DGKS: c = V_j^T B r, r -= V_j c, h(1..j, j) += c.
        gram_schmidt(n, j, V, ldv, pj, rj, r);
        axpy(j, 1.0, rj, col(H, ldh, j));
        s.naitr_orth2 = true;
        if (ask_b_of_r()) return;
        [[fallthrough]];
      case step::orth2_done: {
        s.naitr_rnorm1 = b_norm(bmat, n, r, pj);
        const bool kept_norm = s.naitr_rnorm1 > 0.717 * rnorm;
        rnorm = s.naitr_rnorm1;
        if (!kept_norm) {
          if (s.naitr_iter++ == 0) {
            next = step::refine;
            continue;
          }
          // r lies numerically in the span of V: the next column restarts.
          std::fill_n(r, n, 0.0);
          rnorm = 0.0;
        }
        [[fallthrough]];
      }
      case step::next_column:
        s.naitr_rstart = false;
        s.naitr_orth2 = false;
        ++j;
        if (j - 1 < k + np) {
          next = step::top;
          continue;
        }
        ido = 99;
        // Negligible subdiagonal entries of H become exact zeros.
        for (std::int32_t i = std::max(1, k); i <= k + np - 1; ++i) {
          double tst1 = std::abs(at(H, ldh, i, i)) + std::abs(at(H, ldh, i + 1, i + 1));
          if (tst1 == 0.0) tst1 = lanhs_1(k + np, H, ldh);
          if (std::abs(at(H, ldh, i + 1, i)) <= std::max(s.naitr_ulp * tst1, s.naitr_smlnum))
            at(H, ldh, i + 1, i) = 0.0;
        }
        return;
    }
  }
}

}  // namespace trelk

// The Krylov basis of the Arnoldi and Lanczos methods: the start vector (DGETV0, ZGETV0) and
// the step-by-step extension of OP V = V H + r e^T with classical Gram-Schmidt and the DGKS
// correction (DNAITR and ZNAITR into an upper Hessenberg H, DSAITR into a symmetric
// tridiagonal one). Each is a state machine whose state lies in a saved record:
// arpack_saved_state for the nonsymmetric chains, lanczos_saved_state for the extension of the
// symmetric one, whose restarts share DGETV0 and its record. workd holds three vectors of
// length n at positions 1, n + 1 and 2n + 1.
#include <algorithm>
#include <cmath>

#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_complex.hpp"
#include "stability/arpack/arpack_internal.hpp"
#include "stability/arpack/arpack_lanczos.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

// Below the safe minimum 1/rnorm would overflow: the vector is scaled by LAPACK instead.
template <class T>
void divide_by(std::int32_t n, T* x, double rnorm, double safmin) {
  if (rnorm >= safmin)
    scal(n, 1.0 / rnorm, x);
  else
    lascl(rnorm, 1.0, n, x);
}

// Asks the caller for y = B x with x at workd(from) and y to workd(to), positions one-based.
void ask_b(std::int32_t& ido, std::span<std::int32_t> ipntr, std::int32_t from, std::int32_t to) {
  ++arpack_saved_state.nbx;
  ipntr[0] = from;
  ipntr[1] = to;
  ido = 2;
}

// One pass of Gram-Schmidt against the first j - 1 columns of V in the B inner product:
// workd(n+1 ..) = V^H (B r), r -= V workd(n+1 ..). Returns true when the caller must supply B r.
template <class T>
bool getv0_pass(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t j, const T* v, std::int32_t ldv, T* r,
                std::span<std::int32_t> ipntr, T* w) {
  gram_schmidt(n, j - 1, v, ldv, w, w + n, r);
  if (bmat == 'G') {
    copy(n, r, w + n);
    ask_b(ido, ipntr, n + 1, 1);
    return true;
  }
  copy(n, r, w);
  return false;
}

// r = a random or the given vector, made B-orthogonal to v(:, 1..j-1) by at most two passes;
// rnorm its B-norm. Leaves workd(1..n) = B r. A pass is accepted when it keeps more than 0.717
// of the norm; the complex chain holds that constant in single precision.
template <class T>
void start_vector(std::int32_t& ido, char bmat, bool initv, std::int32_t n, std::int32_t j, const T* v,
                  std::int32_t ldv, T* r, double& rnorm, std::span<std::int32_t> ipntr, T* w, std::int32_t& ierr) {
  constexpr double kept = is_complex<T> ? static_cast<double>(0.717f) : 0.717;
  auto& s = arpack_saved_state;
  if (s.getv0_inits) {
    s.getv0_iseed = {1, 3, 5, 7};
    s.getv0_inits = false;
  }
  if (ido == 0) {
    ierr = 0;
    s.getv0_iter = 0;
    s.getv0_first = false;
    s.getv0_orth = false;
    if (!initv) larnv(s.getv0_iseed, n, r);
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
        copy(n, w + n, r);  // r = OP r
        ask_b(ido, ipntr, n + 1, 1);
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
    if (getv0_pass(ido, bmat, n, j, v, ldv, r, ipntr, w)) return;
  }

  for (;;) {
    rnorm = b_norm(bmat, n, r, w);
    if (rnorm > kept * s.getv0_rnorm0) {
      ido = 99;
      return;
    }
    if (s.getv0_iter++ == 0) {
      s.getv0_rnorm0 = rnorm;
      if (getv0_pass(ido, bmat, n, j, v, ldv, r, ipntr, w)) return;
      continue;
    }
    std::fill_n(r, n, T(0.0));
    rnorm = 0.0;
    ierr = -1;
    ido = 99;
    return;
  }
}

// The variables an extension keeps between calls, in the record of the chain that runs it,
// and the safe minimum below which a norm is not inverted.
struct extension_vars {
  bool &step3, &step4, &orth1, &orth2, &rstart;
  std::int32_t &ierr, &ipj, &irj, &ivj, &iter, &itry, &j;
  double &betaj, &wnorm, &rnorm1;
  double safmin;
};

// Where the projections of step j go in the upper Hessenberg H of the Arnoldi methods: column j,
// with h(j, j-1) = beta. The refinement test keeps the double 0.717 in the real chain and the
// single-precision one in the complex chain. At the end negligible subdiagonal entries become
// exact zeros.
template <class T>
struct hessenberg_columns {
  static constexpr double refined_kept = is_complex<T> ? static_cast<double>(0.717f) : 0.717;
  T* h;
  std::int32_t ldh;
  T* projections(std::int32_t j, T*) { return col(h, ldh, j); }
  void keep(std::int32_t j, const T*, double beta) {
    if (j >= 2) at(h, ldh, j, j - 1) = beta;
  }
  void add(std::int32_t j, const T* c) { axpy(j, T(1.0), c, col(h, ldh, j)); }
  void clean(std::int32_t k, std::int32_t np) {
    const auto& s = arpack_saved_state;
    for (std::int32_t i = std::max(1, k); i <= k + np - 1; ++i) {
      double tst1 = std::abs(at(h, ldh, i, i)) + std::abs(at(h, ldh, i + 1, i + 1));
      if (tst1 == 0.0) tst1 = lanhs_1(k + np, h, ldh);
      if (std::abs(at(h, ldh, i + 1, i)) <= std::max(s.naitr_ulp * tst1, s.naitr_smlnum)) at(h, ldh, i + 1, i) = 0.0;
    }
  }
};

// The symmetric tridiagonal T of the Lanczos method in two columns: of the projections only the
// last one is kept, t(j, j) = h(j, 2), with t(j, j-1) = h(j, 1) = beta (0 for j = 1). Both
// refinement tests take the single-precision 0.717.
struct tridiagonal_columns {
  static constexpr double refined_kept = static_cast<double>(0.717f);
  double* h;
  std::int32_t ldh;
  double* projections(std::int32_t, double* scratch) { return scratch; }
  void keep(std::int32_t j, const double* c, double beta) {
    at(h, ldh, j, 2) = c[j - 1];
    at(h, ldh, j, 1) = beta;
  }
  void add(std::int32_t j, const double* c) { at(h, ldh, j, 2) += c[j - 1]; }
  void clean(std::int32_t, std::int32_t) {}
};

// OP V_{k+np} = V_{k+np} H_{k+np} + r e_{k+np}^T from the k-step factorisation (resid, rnorm,
// with workd(1..n) = B resid on entry): one OP request per new column, reorthogonalised when
// the new residual lost more than about 30% of its norm. A vanished residual is replaced by a
// random vector orthogonal to the basis (three attempts, then info = columns built). In mode 2
// (OP = inv(B) A) the caller leaves A v_j in place of v_j, which gives B (OP v_j) without a
// request.
template <class T, class Form>
void extend(extension_vars s, Form form, std::int32_t mode, std::int32_t& ido, char bmat, std::int32_t n,
            std::int32_t k, std::int32_t np, T* r, double& rnorm, T* V, std::int32_t ldv, std::span<std::int32_t> ipntr,
            T* w, std::int32_t& info) {
  auto& counters = arpack_saved_state;
  if (ido == 0) {
    info = 0;
    s.step3 = s.step4 = s.rstart = s.orth1 = s.orth2 = false;
    s.j = k + 1;
    s.ipj = 1;
    s.irj = n + 1;
    s.ivj = 2 * n + 1;
  }
  std::int32_t& j = s.j;
  T* pj = w + s.ipj - 1;  // B v_j, later B r
  T* rj = w + s.irj - 1;  // OP v_j, later scratch
  T* vj = w + s.ivj - 1;  // v_j handed to the caller
  // After an orthogonalisation pass: B r into workd(ipj), asked of the caller (true, with
  // x = workd(irj) a copy of r) or, for bmat 'I', copied.
  const auto ask_b_of_r = [&] {
    if (bmat != 'G') {
      copy(n, r, pj);
      return false;
    }
    copy(n, r, rj);
    ask_b(ido, ipntr, s.irj, s.ipj);
    return true;
  };

  enum class step { top, restart, scale, op_done, bop_done, orth1_done, refine, orth2_done, next_column };
  step next = s.step3    ? step::op_done
              : s.step4  ? step::bop_done
              : s.orth1  ? step::orth1_done
              : s.orth2  ? step::orth2_done
              : s.rstart ? step::restart
                         : step::top;
  for (;;) {
    switch (next) {
      case step::top:
        s.betaj = rnorm;
        if (rnorm > 0.0) {
          next = step::scale;
          continue;
        }
        // An invariant subspace: start the column afresh from a random vector (NaN lands here too).
        s.betaj = 0.0;
        ++counters.nrstrt;
        s.itry = 1;
        s.rstart = true;
        ido = 0;
        [[fallthrough]];
      case step::restart:
        start_vector<T>(ido, bmat, false, n, j, V, ldv, r, rnorm, ipntr, w, s.ierr);
        if (ido != 99) return;
        if (s.ierr < 0) {
          if (s.itry++ <= 2) {
            s.rstart = true;
            ido = 0;
            continue;
          }
          info = j - 1;
          ido = 99;
          return;
        }
        [[fallthrough]];
      case step::scale: {
        T* vcol = col(V, ldv, j);
        copy(n, r, vcol);
        divide_by(n, vcol, rnorm, s.safmin);
        divide_by(n, pj, rnorm, s.safmin);
        ++counters.nopx;
        s.step3 = true;
        copy(n, vcol, vj);
        ipntr[0] = s.ivj;
        ipntr[1] = s.irj;
        ipntr[2] = s.ipj;
        ido = 1;
        return;
      }
      case step::op_done:
        s.step3 = false;
        copy(n, rj, r);  // r = OP v_j
        if (mode != 2) {
          if (bmat == 'G') {
            s.step4 = true;
            ask_b(ido, ipntr, s.irj, s.ipj);
            return;
          }
          copy(n, r, pj);
        }
        [[fallthrough]];
      case step::bop_done: {
        s.step4 = false;
        const T* br = mode == 2 ? vj : pj;
        s.wnorm = mode == 2 ? b_norm('G', n, r, br) : b_norm(bmat, n, r, br);
        // The projections c = V_j^H B r, r -= V_j c; the subdiagonal entry is the previous
        // residual norm, or 0 for the first column and after a restart.
        T* c = form.projections(j, rj);
        gram_schmidt(n, j, V, ldv, br, c, r);
        form.keep(j, c, j == 1 || s.rstart ? 0.0 : rnorm);
        s.orth1 = true;
        if (ask_b_of_r()) return;
        [[fallthrough]];
      }
      case step::orth1_done:
        s.orth1 = false;
        rnorm = b_norm(bmat, n, r, pj);
        // The single-precision constant 0.717 widened, as the reorthogonalisation test has it.
        if (rnorm > static_cast<double>(0.717f) * s.wnorm) {
          next = step::next_column;
          continue;
        }
        s.iter = 0;
        ++counters.nrorth;
        [[fallthrough]];
      case step::refine:
        // DGKS: c = V_j^H B r, r -= V_j c, the projections += c.
        gram_schmidt(n, j, V, ldv, pj, rj, r);
        form.add(j, rj);
        s.orth2 = true;
        if (ask_b_of_r()) return;
        [[fallthrough]];
      case step::orth2_done: {
        s.rnorm1 = b_norm(bmat, n, r, pj);
        const bool kept_norm = s.rnorm1 > Form::refined_kept * rnorm;
        rnorm = s.rnorm1;
        if (!kept_norm) {
          if (s.iter++ == 0) {
            next = step::refine;
            continue;
          }
          // r lies numerically in the span of V: the next column restarts.
          std::fill_n(r, n, T(0.0));
          rnorm = 0.0;
        }
        [[fallthrough]];
      }
      case step::next_column:
        s.rstart = false;
        s.orth2 = false;
        ++j;
        if (j - 1 < k + np) {
          next = step::top;
          continue;
        }
        ido = 99;
        form.clean(k, np);
        return;
    }
  }
}

// The extension variables of the nonsymmetric chains, real or complex.
extension_vars naitr_vars(std::int32_t n) {
  auto& s = arpack_saved_state;
  if (s.naitr_first) {
    machine_constants(n, s.naitr_unfl, s.naitr_ovfl, s.naitr_ulp, s.naitr_smlnum);
    s.naitr_first = false;
  }
  return {s.naitr_step3, s.naitr_step4, s.naitr_orth1,  s.naitr_orth2, s.naitr_rstart, s.naitr_ierr,
          s.naitr_ipj,   s.naitr_irj,   s.naitr_ivj,    s.naitr_iter,  s.naitr_itry,   s.naitr_j,
          s.naitr_betaj, s.naitr_wnorm, s.naitr_rnorm1, s.naitr_unfl};
}

}  // namespace

void DGETV0(std::int32_t& ido, char bmat, bool initv, std::int32_t n, std::int32_t j, std::span<double> v,
            std::int32_t ldv, std::span<double> resid, double& rnorm, std::span<std::int32_t> ipntr,
            std::span<double> workd, std::int32_t& ierr) {
  start_vector(ido, bmat, initv, n, j, v.data(), ldv, resid.data(), rnorm, ipntr, workd.data(), ierr);
}

void ZGETV0(std::int32_t& ido, char bmat, bool initv, std::int32_t n, std::int32_t j, std::span<arpack_complex> v,
            std::int32_t ldv, std::span<arpack_complex> resid, double& rnorm, std::span<std::int32_t> ipntr,
            std::span<arpack_complex> workd, std::int32_t& ierr) {
  start_vector(ido, bmat, initv, n, j, v.data(), ldv, resid.data(), rnorm, ipntr, workd.data(), ierr);
}

void DNAITR(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t k, std::int32_t np, std::span<double> resid,
            double& rnorm, std::span<double> v, std::int32_t ldv, std::span<double> h, std::int32_t ldh,
            std::span<std::int32_t> ipntr, std::span<double> workd, std::int32_t& info) {
  extend<double>(naitr_vars(n), hessenberg_columns<double>{h.data(), ldh}, 1, ido, bmat, n, k, np, resid.data(), rnorm,
                 v.data(), ldv, ipntr, workd.data(), info);
}

void ZNAITR(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t k, std::int32_t np,
            std::span<arpack_complex> resid, double& rnorm, std::span<arpack_complex> v, std::int32_t ldv,
            std::span<arpack_complex> h, std::int32_t ldh, std::span<std::int32_t> ipntr,
            std::span<arpack_complex> workd, std::int32_t& info) {
  extend<arpack_complex>(naitr_vars(n), hessenberg_columns<arpack_complex>{h.data(), ldh}, 1, ido, bmat, n, k, np,
                         resid.data(), rnorm, v.data(), ldv, ipntr, workd.data(), info);
}

void DSAITR(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t k, std::int32_t np, std::int32_t mode,
            std::span<double> resid, double& rnorm, std::span<double> v, std::int32_t ldv, std::span<double> h,
            std::int32_t ldh, std::span<std::int32_t> ipntr, std::span<double> workd, std::int32_t& info) {
  auto& s = lanczos_saved_state;
  if (!s.saitr_safmin_set) {
    s.saitr_safmin = lamch('S');
    s.saitr_safmin_set = true;
  }
  double betaj = 0.0;  // the subdiagonal entry is formed from rnorm; the Lanczos record keeps no copy
  const extension_vars vars{s.saitr_step3, s.saitr_step4, s.saitr_orth1,  s.saitr_orth2, s.saitr_rstart, s.saitr_ierr,
                            s.saitr_ipj,   s.saitr_irj,   s.saitr_ivj,    s.saitr_iter,  s.saitr_itry,   s.saitr_j,
                            betaj,         s.saitr_wnorm, s.saitr_rnorm1, s.saitr_safmin};
  extend<double>(vars, tridiagonal_columns{h.data(), ldh}, mode, ido, bmat, n, k, np, resid.data(), rnorm, v.data(),
                 ldv, ipntr, workd.data(), info);
}

}  // namespace trelk

// The implicitly restarted iterations of the three chains, one loop with a form per chain:
// extend the factorisation to kplusp = nev + np steps, take the Ritz values of the small
// matrix and their estimates, keep the nev wanted ones, test them, and compress by the np
// unwanted ones used as shifts, until the wanted values have converged. DNAUP2 (real
// nonsymmetric) and ZNAUP2 (complex) keep their progress in arpack_saved_state and print the
// convergence summary each iteration; DSAUP2 (real symmetric) keeps it in lanczos_saved_state
// and prints nothing.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_complex.hpp"
#include "stability/arpack/arpack_internal.hpp"
#include "stability/arpack/arpack_lanczos.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

// The variables a loop keeps between calls, in the record of its chain.
struct loop_vars {
  bool &getv0, &initv, &update, &ushift, &cnorm;
  std::int32_t &nev0, &np0, &kplusp, &nconv, &iter, &nevbef, &nptemp, &j;
  double &rnorm, &eps23;
};

loop_vars naup2_vars() {
  auto& s = arpack_saved_state;
  return {s.naup2_getv0,  s.naup2_initv,  s.naup2_update, s.naup2_ushift, s.naup2_cnorm,
          s.naup2_nev0,   s.naup2_np0,    s.naup2_kplusp, s.naup2_nconv,  s.naup2_iter,
          s.naup2_nevbef, s.naup2_nptemp, s.naup2_j,      s.naup2_rnorm,  s.naup2_eps23};
}

// The rule paired with which in a lookup: {which, partner}.
template <std::size_t N>
std::string_view partner(const std::array<std::array<std::string_view, 2>, N>& map, std::string_view which) {
  for (const auto& m : map)
    if (m[0] == which) return m[1];
  return {};
}
// The exit sorts of the nonsymmetric loops (the second, the opposite rule, puts the wanted
// values first) and the opposite rules of the symmetric one.
constexpr std::array<std::array<std::string_view, 2>, 6> exit_sort_1 = {
    {{"LM", "SR"}, {"SM", "LR"}, {"LR", "SM"}, {"SR", "LM"}, {"LI", "SM"}, {"SI", "LM"}}};
constexpr std::array<std::array<std::string_view, 2>, 6> opposite = {
    {{"LM", "SM"}, {"SM", "LM"}, {"LR", "SR"}, {"SR", "LR"}, {"LI", "SI"}, {"SI", "LI"}}};
constexpr std::array<std::array<std::string_view, 2>, 4> symmetric_opposite = {
    {{"LM", "SM"}, {"SM", "LM"}, {"LA", "SA"}, {"SA", "LA"}}};

std::array<char, 2> two_chars(std::string_view rule) {
  return {rule.empty() ? '\0' : rule[0], rule.empty() ? '\0' : rule[1]};
}

// One call of a restart loop: resumes where the flags of the record say, returns with the
// request of a routine below (ido -1, 1, 2), its own B request (2) or shift request (3), or
// ido 99 at the end, when the form has left the converged values first (np = their count).
// The form supplies what differs between the chains: the start vector and extension, the Ritz
// values, the selection and test, the shifts and the exit.
template <class T, class Form>
void restart_loop(loop_vars s, Form& f, std::int32_t& ido, char bmat, std::int32_t n, std::int32_t& nev,
                  std::int32_t& np, std::int32_t ishift, std::int32_t& mxiter, T* resid, std::span<std::int32_t> ipntr,
                  T* w, std::int32_t& info) {
  if (ido == 0) {
    s.eps23 = eps23();
    s.nev0 = nev;
    s.np0 = np;
    s.kplusp = nev + np;
    s.nconv = 0;
    s.iter = 0;
    s.getv0 = true;
    s.update = s.ushift = s.cnorm = false;
    s.initv = info != 0;  // resid holds the caller's start vector
    info = 0;
  }
  const std::int32_t kplusp = s.kplusp;
  // The factorisation could reach only info steps.
  const auto factorisation_failed = [&] {
    np = info;
    mxiter = s.iter;
    info = -9999;
    ido = 99;
  };

  if (s.getv0) {
    f.start_vector(ido, info);
    if (ido != 99) return;
    if (s.rnorm == 0.0) {
      info = -9;
      f.zero_start(nev, mxiter);
      ido = 99;
      return;
    }
    s.getv0 = false;
    ido = 0;
  }

  enum class phase { first_steps, iterate, extend, shifts, residual_norm };
  phase at_phase = s.update   ? phase::extend
                   : s.ushift ? phase::shifts
                   : s.cnorm  ? phase::residual_norm
                              : phase::first_steps;
  if (at_phase == phase::first_steps) {
    f.extend(ido, 0, nev, info);
    if (ido != 99) return;
    if (info > 0) {
      factorisation_failed();
      return;
    }
    at_phase = phase::iterate;
  }

  for (;;) {
    if (at_phase == phase::iterate) {
      ++s.iter;
      np = kplusp - nev;
      ido = 0;
      at_phase = phase::extend;
    }
    if (at_phase == phase::extend) {
      // The selection below always leaves a step to build.
      assert(np >= 1);
      s.update = true;
      f.extend(ido, nev, np, info);
      if (ido != 99) return;
      if (info > 0) {
        factorisation_failed();
        return;
      }
      s.update = false;

      if (f.ritz_values() != 0) {
        info = -8;
        ido = 99;
        return;
      }
      // Select the wanted values and test them against the requested numbers.
      nev = s.nev0;
      np = s.np0;
      f.select_and_test(nev, np);

      // A value with an estimate of exactly zero spans an invariant subspace: it cannot be
      // shifted away, so it stays with the wanted ones for this iteration.
      s.nptemp = np;
      for (s.j = 1; s.j <= s.nptemp; ++s.j) {
        if (f.estimate_is_zero(s.j)) {
          np -= 1;
          nev += 1;
        }
      }
      if (s.nconv >= f.wanted_count() || s.iter > mxiter || np == 0 || f.watch_ends()) {
        f.finish(nev, np, mxiter, info);
        ido = 99;
        return;
      }
      if (ishift == 1) {
        // Against stagnation: keep more vectors as more values converge.
        s.nevbef = nev;
        nev += std::min(s.nconv, np / 2);
        if (nev == 1 && kplusp >= 6)
          nev = kplusp / 2;
        else if (nev == 1 && kplusp >= Form::two_kept_from)
          nev = 2;
        f.bound_kept(nev);
        np = kplusp - nev;
        if (s.nevbef < nev) f.reselect(nev, np);
      } else {
        s.ushift = true;
        ido = 3;
        return;
      }
      at_phase = phase::shifts;
    }
    if (at_phase == phase::shifts) {
      s.ushift = false;
      if (ishift != 1) f.take_caller_shifts(np);
      if (!f.shifts_applicable(np)) {
        np = 0;
        f.finish(nev, np, mxiter, info);
        ido = 99;
        return;
      }
      f.apply_shifts(nev, np);
      s.cnorm = true;
      if (bmat == 'G') {
        ++arpack_saved_state.nbx;
        copy(n, resid, w + n);
        ipntr[0] = n + 1;
        ipntr[1] = 1;
        ido = 2;
        return;
      }
      copy(n, resid, w);
      at_phase = phase::residual_norm;
    }
    if (at_phase == phase::residual_norm) {
      s.rnorm = b_norm(bmat, n, resid, w);
      s.cnorm = false;
      at_phase = phase::iterate;
    }
  }
}

// The nonsymmetric chains. The real one holds the Ritz values in real and imaginary parts
// (ritz and ritzi) and keeps conjugate pairs on one side of the boundary, so numcnv, the count
// that must converge, may be nev0 + 1; the complex one has no pairs, makes and prints the test
// itself and sorts once at the exit.
template <class T>
struct nonsymmetric_form {
  static constexpr bool real = !is_complex<T>;
  static constexpr std::int32_t two_kept_from = 4;
  char bmat;
  std::int32_t n;
  std::string_view which;
  double tol;
  std::int32_t ishift;
  std::span<T> resid, v;
  std::int32_t ldv;
  std::span<T> h;
  std::int32_t ldh;
  std::span<T> ritz;
  std::span<double> ritzi;  // real chain only
  std::span<T> bounds, q;
  std::int32_t ldq;
  std::span<T> workl;
  std::span<std::int32_t, 14> ipntr;
  std::span<T> workd;
  std::span<double> rwork;  // complex chain only
  arpack_saved_state_t& s = arpack_saved_state;

  void start_vector(std::int32_t& ido, std::int32_t& info) {
    if constexpr (real)
      DGETV0(ido, bmat, s.naup2_initv, n, 1, v, ldv, resid, s.naup2_rnorm, ipntr, workd, info);
    else
      ZGETV0(ido, bmat, s.naup2_initv, n, 1, v, ldv, resid, s.naup2_rnorm, ipntr, workd, info);
  }
  void zero_start(std::int32_t& nev, std::int32_t& mxiter) {
    mxiter = s.naup2_iter;
    nev = real ? s.naup2_numcnv : s.naup2_nconv;
  }
  void extend(std::int32_t& ido, std::int32_t k, std::int32_t np, std::int32_t& info) {
    if constexpr (real)
      DNAITR(ido, bmat, n, k, np, resid, s.naup2_rnorm, v, ldv, h, ldh, ipntr, workd, info);
    else
      ZNAITR(ido, bmat, n, k, np, resid, s.naup2_rnorm, v, ldv, h, ldh, ipntr, workd, info);
  }
  std::int32_t ritz_values() {
    const std::int32_t kplusp = s.naup2_kplusp;
    if constexpr (real)
      DNEIGH(s.naup2_rnorm, kplusp, h, ldh, ritz, ritzi, bounds, q, ldq, workl, s.naup2_ierr);
    else
      ZNEIGH(s.naup2_rnorm, kplusp, h, ldh, ritz, bounds, q, ldq, workl, rwork, s.naup2_ierr);
    if (s.naup2_ierr != 0) return s.naup2_ierr;
    // The extraction after the solve reads these copies of the last iteration's values.
    T* copies = workl.data() + static_cast<std::size_t>(kplusp) * static_cast<std::size_t>(kplusp);
    copy(kplusp, ritz.data(), copies);
    if constexpr (real) copy(kplusp, ritzi.data(), copies += kplusp);
    copy(kplusp, bounds.data(), copies + kplusp);
    return 0;
  }
  void reselect(std::int32_t& nev, std::int32_t& np) {
    if constexpr (real)
      DNGETS(ishift, which, nev, np, ritz, ritzi, bounds);
    else
      ZNGETS(ishift, which, nev, np, ritz, bounds);
  }
  void select_and_test(std::int32_t& nev, std::int32_t& np) {
    if constexpr (real) {
      s.naup2_numcnv = nev;
      reselect(nev, np);
      if (nev == s.naup2_nev0 + 1) s.naup2_numcnv = nev;  // both members of a pair must converge
      copy(nev, bounds.data() + np, workl.data() + 2 * np);
      DNCONV(nev, ritz.subspan(static_cast<std::size_t>(np)), ritzi.subspan(static_cast<std::size_t>(np)),
             workl.subspan(static_cast<std::size_t>(2 * np)), tol, s.naup2_nconv);
    } else {
      reselect(nev, np);
      convergence_tally t{tol, s.naup2_eps23};
      for (std::int32_t i = 0; i < nev; ++i) {
        const auto k = static_cast<std::size_t>(np + i);
        t.add(modulus(bounds[k]), modulus(ritz[k]));
      }
      s.naup2_nconv = t.nconv;
      print_convergence_summary(t);
    }
  }
  // The caller's watch over the real chain, asked after a test that left values unconverged.
  bool watch_ends() {
    if constexpr (real) {
      if (!dnaupd_watch.test || s.naup2_nconv >= wanted_count()) return false;
      dnaupd_watch.ended = dnaupd_watch.test(last_real_test.n, last_real_test.hi);
      return dnaupd_watch.ended;
    }
    return false;
  }
  // A complex estimate counts as zero only with both parts exactly zero.
  bool estimate_is_zero(std::int32_t j) const { return bounds[static_cast<std::size_t>(j - 1)] == T(0.0); }
  std::int32_t wanted_count() const { return real ? s.naup2_numcnv : s.naup2_nev0; }
  void bound_kept(std::int32_t& nev) const {
    // In the real chain at least two shifts remain, so that the re-selection, which may move
    // one value of a split pair to the wanted side, leaves a step for the next extension.
    const std::int32_t kplusp = s.naup2_kplusp;
    if (real && nev > kplusp - 2) nev = std::max(s.naup2_nevbef, kplusp - 2);
  }
  void take_caller_shifts(std::int32_t np) {
    copy(np, workl.data(), ritz.data());
    if constexpr (real) copy(np, workl.data() + np, ritzi.data());
  }
  // A single real shift that is half of a complex pair cannot be applied: the restart would
  // keep all kplusp vectors and have no column left to build. The iteration ends as when no
  // shift can be applied.
  bool shifts_applicable(std::int32_t np) const {
    if constexpr (real) return !(np == 1 && ritzi[0] != 0.0);
    return true;
  }
  void apply_shifts(std::int32_t& nev, std::int32_t np) {
    if constexpr (real)
      DNAPPS(n, nev, np, ritz, ritzi, v, ldv, h, ldh, resid, q, ldq, workl, workd);
    else
      ZNAPPS(n, nev, np, ritz, v, ldv, h, ldh, resid, q, ldq, workl, workd);
  }
  // The converged values first, ordered by which, with their estimates; h(3, 1) carries the
  // residual norm to the extraction.
  void finish(std::int32_t& nev, std::int32_t& np, std::int32_t& mxiter, std::int32_t& info) {
    const std::int32_t kplusp = s.naup2_kplusp, nev0 = s.naup2_nev0;
    at(h.data(), ldh, 3, 1) = s.naup2_rnorm;
    s.naup2_wprime = two_chars(partner(opposite, which));
    const std::string_view wprime(s.naup2_wprime.data(), 2);
    if constexpr (real) {
      DSORTC(partner(exit_sort_1, which), true, kplusp, ritz, ritzi, bounds);
      DSORTC(wprime, true, kplusp, ritz, ritzi, bounds);
      // Order the nev0 most wanted by their relative estimates.
      for (s.naup2_j = 1; s.naup2_j <= nev0; ++s.naup2_j) {
        const auto j = static_cast<std::size_t>(s.naup2_j - 1);
        s.naup2_temp = std::max(s.naup2_eps23, lapy2(ritz[j], ritzi[j]));
        bounds[j] /= s.naup2_temp;
      }
      DSORTC("LR", true, nev0, bounds, ritz, ritzi);
      for (s.naup2_j = 1; s.naup2_j <= nev0; ++s.naup2_j) {
        const auto j = static_cast<std::size_t>(s.naup2_j - 1);
        s.naup2_temp = std::max(s.naup2_eps23, lapy2(ritz[j], ritzi[j]));
        bounds[j] *= s.naup2_temp;
      }
      DSORTC(which, true, s.naup2_nconv, ritz, ritzi, bounds);
    } else {
      ZSORTC(wprime, true, kplusp, ritz, bounds);
      // Order the nev0 most wanted by the modulus of their relative estimates.
      for (s.naup2_j = 1; s.naup2_j <= nev0; ++s.naup2_j) {
        const auto j = static_cast<std::size_t>(s.naup2_j - 1);
        bounds[j] *= 1.0 / std::max(s.naup2_eps23, modulus(ritz[j]));
      }
      ZSORTC("LM", true, nev0, bounds, ritz);
      for (s.naup2_j = 1; s.naup2_j <= nev0; ++s.naup2_j) {
        const auto j = static_cast<std::size_t>(s.naup2_j - 1);
        bounds[j] *= std::max(s.naup2_eps23, modulus(ritz[j]));
      }
      ZSORTC(which, true, s.naup2_nconv, ritz, bounds);
    }
    if ((s.naup2_iter > mxiter || dnaupd_watch.ended) && s.naup2_nconv < wanted_count()) info = 1;
    if (np == 0 && s.naup2_nconv < wanted_count() && !dnaupd_watch.ended) info = 2;
    np = s.naup2_nconv;
    mxiter = s.naup2_iter;
    nev = real ? s.naup2_numcnv : s.naup2_nconv;
  }
};

// The symmetric chain: the tridiagonal matrix's eigenvalues by DSEIGT, the four symmetric
// rules and "BE"; nothing is printed.
struct symmetric_form {
  static constexpr std::int32_t two_kept_from = 3;
  char bmat;
  std::int32_t n;
  std::string_view which;
  double tol;
  std::int32_t mode, ishift;
  std::span<double> resid, v;
  std::int32_t ldv;
  std::span<double> h;
  std::int32_t ldh;
  std::span<double> ritz, bounds, q;
  std::int32_t ldq;
  std::span<double> workl;
  std::span<std::int32_t, 11> ipntr;
  std::span<double> workd;
  lanczos_saved_state_t& s = lanczos_saved_state;

  void start_vector(std::int32_t& ido, std::int32_t& info) {
    DGETV0(ido, bmat, s.saup2_initv, n, 1, v, ldv, resid, s.saup2_rnorm, ipntr, workd, info);
  }
  void zero_start(std::int32_t&, std::int32_t&) {}
  void extend(std::int32_t& ido, std::int32_t k, std::int32_t np, std::int32_t& info) {
    DSAITR(ido, bmat, n, k, np, mode, resid, s.saup2_rnorm, v, ldv, h, ldh, ipntr, workd, info);
  }
  std::int32_t ritz_values() {
    const std::int32_t kplusp = s.saup2_kplusp;
    std::int32_t ierr = 0;
    DSEIGT(s.saup2_rnorm, kplusp, h, ldh, ritz, bounds, workl, ierr);
    if (ierr != 0) return ierr;
    // The extraction after the solve reads these copies, in the increasing order of DSEIGT.
    copy(kplusp, ritz.data(), workl.data() + kplusp);
    copy(kplusp, bounds.data(), workl.data() + 2 * kplusp);
    return 0;
  }
  void select_and_test(std::int32_t& nev, std::int32_t& np) {
    DSGETS(ishift, which, nev, np, ritz, bounds, workl);
    copy(nev, bounds.data() + np, workl.data() + np);
    DSCONV(nev, ritz.subspan(static_cast<std::size_t>(np)), workl.subspan(static_cast<std::size_t>(np)), tol,
           s.saup2_nconv);
  }
  bool estimate_is_zero(std::int32_t j) const { return bounds[static_cast<std::size_t>(j - 1)] == 0.0; }
  bool watch_ends() const { return false; }
  std::int32_t wanted_count() const { return s.saup2_nev0; }
  void bound_kept(std::int32_t&) const {}
  void reselect(std::int32_t& nev, std::int32_t& np) { DSGETS(ishift, which, nev, np, ritz, bounds, workl); }
  void take_caller_shifts(std::int32_t np) { copy(np, workl.data(), ritz.data()); }
  bool shifts_applicable(std::int32_t) const { return true; }
  void apply_shifts(std::int32_t& nev, std::int32_t np) {
    DSAPPS(n, nev, np, ritz, v, ldv, h, ldh, resid, q, ldq, workd);
  }
  // The wanted values first (for "BE" the high end, then the low end), those that converged
  // first among them in the order of which; h(1, 1) carries the residual norm to DSEUPD.
  void finish(std::int32_t& nev, std::int32_t& np, std::int32_t& mxiter, std::int32_t& info) {
    const std::int32_t kplusp = s.saup2_kplusp, nev0 = s.saup2_nev0;
    if (which == "BE") {
      DSORTR("SA", true, kplusp, ritz, bounds);
      const std::int32_t nevd2 = nev0 / 2, nevm2 = nev0 - nevd2;
      if (nev > 1) {
        const std::int32_t count = std::min(nevd2, np), from = std::max(kplusp - nevd2, kplusp - np);
        std::swap_ranges(ritz.begin() + nevm2, ritz.begin() + nevm2 + count, ritz.begin() + from);
        std::swap_ranges(bounds.begin() + nevm2, bounds.begin() + nevm2 + count, bounds.begin() + from);
      }
    } else {
      s.saup2_wprime = two_chars(partner(symmetric_opposite, which));
      DSORTR(std::string_view(s.saup2_wprime.data(), 2), true, kplusp, ritz, bounds);
    }
    // The converged among the nev0 wanted to the front, by their relative estimates.
    for (std::int32_t j = 0; j < nev0; ++j) bounds[j] /= std::max(s.saup2_eps23, std::abs(ritz[j]));
    DSORTR("LA", true, nev0, bounds, ritz);
    for (std::int32_t j = 0; j < nev0; ++j) bounds[j] *= std::max(s.saup2_eps23, std::abs(ritz[j]));
    DSORTR(which == "BE" ? "LA" : which, true, s.saup2_nconv, ritz, bounds);
    at(h.data(), ldh, 1, 1) = s.saup2_rnorm;
    // Short of the requested number nev0 at the iteration limit, or with no shift left.
    if (s.saup2_iter > mxiter && s.saup2_nconv < nev0) info = 1;
    if (np == 0 && s.saup2_nconv < nev0) info = 2;
    np = s.saup2_nconv;
    mxiter = s.saup2_iter;
    nev = s.saup2_nconv;
  }
};

}  // namespace

void DNAUP2(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t& nev, std::int32_t& np,
            double tol, std::span<double> resid, std::int32_t ishift, std::int32_t& mxiter, std::span<double> v,
            std::int32_t ldv, std::span<double> h, std::int32_t ldh, std::span<double> ritzr, std::span<double> ritzi,
            std::span<double> bounds, std::span<double> q, std::int32_t ldq, std::span<double> workl,
            std::span<std::int32_t, 14> ipntr, std::span<double> workd, std::int32_t& info) {
  nonsymmetric_form<double> f{bmat,  n,     which,  tol, ishift, resid, v,     ldv,   h, ldh,
                              ritzr, ritzi, bounds, q,   ldq,    workl, ipntr, workd, {}};
  restart_loop(naup2_vars(), f, ido, bmat, n, nev, np, ishift, mxiter, resid.data(), ipntr, workd.data(), info);
}

void ZNAUP2(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t& nev, std::int32_t& np,
            double tol, std::span<arpack_complex> resid, std::int32_t ishift, std::int32_t& mxiter,
            std::span<arpack_complex> v, std::int32_t ldv, std::span<arpack_complex> h, std::int32_t ldh,
            std::span<arpack_complex> ritz, std::span<arpack_complex> bounds, std::span<arpack_complex> q,
            std::int32_t ldq, std::span<arpack_complex> workl, std::span<std::int32_t, 14> ipntr,
            std::span<arpack_complex> workd, std::span<double> rwork, std::int32_t& info) {
  nonsymmetric_form<cplx> f{bmat, n,  which,  tol, ishift, resid, v,     ldv,   h,    ldh,
                            ritz, {}, bounds, q,   ldq,    workl, ipntr, workd, rwork};
  restart_loop(naup2_vars(), f, ido, bmat, n, nev, np, ishift, mxiter, resid.data(), ipntr, workd.data(), info);
}

void DSAUP2(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t& nev, std::int32_t& np,
            double tol, std::span<double> resid, std::int32_t mode, std::int32_t ishift, std::int32_t& mxiter,
            std::span<double> v, std::int32_t ldv, std::span<double> h, std::int32_t ldh, std::span<double> ritz,
            std::span<double> bounds, std::span<double> q, std::int32_t ldq, std::span<double> workl,
            std::span<std::int32_t, 11> ipntr, std::span<double> workd, std::int32_t& info) {
  auto& s = lanczos_saved_state;
  // Used within one call only, so the symmetric record keeps no copy.
  std::int32_t nevbef = 0, nptemp = 0, j = 0;
  const loop_vars vars{s.saup2_getv0,
                       s.saup2_initv,
                       s.saup2_update,
                       s.saup2_ushift,
                       s.saup2_cnorm,
                       s.saup2_nev0,
                       s.saup2_np0,
                       s.saup2_kplusp,
                       s.saup2_nconv,
                       s.saup2_iter,
                       nevbef,
                       nptemp,
                       j,
                       s.saup2_rnorm,
                       s.saup2_eps23};
  symmetric_form f{bmat, n, which, tol, mode, ishift, resid, v, ldv, h, ldh, ritz, bounds, q, ldq, workl, ipntr, workd};
  restart_loop(vars, f, ido, bmat, n, nev, np, ishift, mxiter, resid.data(), ipntr, workd.data(), info);
}

}  // namespace trelk

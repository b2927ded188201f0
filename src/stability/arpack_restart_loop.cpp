// The implicitly restarted Arnoldi iteration (DNAUP2): extend the factorisation to
// kplusp = nev + np steps, take the Ritz values of H and their estimates, keep the nev wanted
// ones (DNGETS, by the sort rules of DSORTC), test them (DNCONV, which prints the summary), and
// compress by the np unwanted ones used as shifts, until the wanted values have converged.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "stability/arpack.hpp"
#include "stability/arpack_internal.hpp"

namespace trelk {

namespace {

using namespace arpack_internal;

double eps23() { return std::pow(lamch('E'), 2.0 / 3.0); }

// The rule paired with which in a lookup: {which, partner}.
using rule_map = std::array<std::array<std::string_view, 2>, 6>;

std::string_view partner(const rule_map& map, std::string_view which) {
  for (const auto& m : map)
    if (m[0] == which) return m[1];
  return {};
}

// The pre-sort of DNGETS (brings complex-conjugate pairs next to each other) and the two exit
// sorts of DNAUP2 (the second puts the wanted values first).
constexpr rule_map pair_up_sort = {
    {{"LM", "LR"}, {"SM", "SR"}, {"LR", "LM"}, {"SR", "SM"}, {"LI", "LM"}, {"SI", "SM"}}};
constexpr rule_map exit_sort_1 = {{{"LM", "SR"}, {"SM", "LR"}, {"LR", "SM"}, {"SR", "LM"}, {"LI", "SM"}, {"SI", "LM"}}};
constexpr rule_map exit_sort_2 = {{{"LM", "SM"}, {"SM", "LM"}, {"LR", "SR"}, {"SR", "LR"}, {"LI", "SI"}, {"SI", "LI"}}};

// Whether entry a must follow entry b under the rule (strict: equal keys stay).
bool out_of_order(int rule, double ar, double ai, double br, double bi) {
  switch (rule) {
    case 0: return lapy2(ar, ai) > lapy2(br, bi);  // LM
    case 1: return lapy2(ar, ai) < lapy2(br, bi);  // SM
    case 2: return ar > br;                        // LR
    case 3: return ar < br;                        // SR
    case 4: return std::abs(ai) > std::abs(bi);    // LI
    default: return std::abs(ai) < std::abs(bi);   // SI
  }
}

// The summary's reals: three significant digits in minimal width.
std::string g3(double x) { return fmt_g0(x, 3); }

}  // namespace

void DSORTC(std::string_view which, bool apply, std::int32_t n, std::span<double> xreal, std::span<double> ximag,
            std::span<double> y) {
  constexpr std::array<std::string_view, 6> rules = {"LM", "SM", "LR", "SR", "LI", "SI"};
  const auto found = std::find(rules.begin(), rules.end(), which);
  if (found == rules.end()) return;
  const int rule = static_cast<int>(found - rules.begin());
  for (std::int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (std::int32_t i = gap; i <= n - 1; ++i) {
      for (std::int32_t j = i - gap; j >= 0; j -= gap) {
        const auto a = static_cast<std::size_t>(j), b = static_cast<std::size_t>(j + gap);
        if (!out_of_order(rule, xreal[a], ximag[a], xreal[b], ximag[b])) break;
        std::swap(xreal[a], xreal[b]);
        std::swap(ximag[a], ximag[b]);
        if (apply) std::swap(y[a], y[b]);
      }
    }
  }
}

void DNGETS(std::int32_t ishift, std::string_view which, std::int32_t& kev, std::int32_t& np, std::span<double> ritzr,
            std::span<double> ritzi, std::span<double> bounds) {
  const std::int32_t n = kev + np;
  const std::string_view pre = partner(pair_up_sort, which);
  if (!pre.empty()) DSORTC(pre, true, n, ritzr, ritzi, bounds);
  DSORTC(which, true, n, ritzr, ritzi, bounds);
  // A conjugate pair stays on one side: its first member joins the wanted values.
  if (np > 0 && kev > 0 && ritzr[np] == ritzr[np - 1] && ritzi[np - 1] + ritzi[np] == 0.0) {
    np -= 1;
    kev += 1;
  }
  // The shifts with the largest estimates are applied first.
  if (ishift == 1) DSORTC("SR", true, np, bounds, ritzr, ritzi);
}

void DNCONV(std::int32_t n, std::span<const double> ritzr, std::span<const double> ritzi,
            std::span<const double> bounds, double tol, std::int32_t& nconv) {
  const double e23 = eps23();
  nconv = 0;
  double lo = 0.0, hi = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const double limit = tol * std::max(e23, lapy2(ritzr[i], ritzi[i]));
    if (bounds[i] <= limit) ++nconv;
    // Residuals in units of the threshold: at most 1 means converged.
    const double rel = bounds[i] / limit;
    lo = i == 0 ? rel : std::min(lo, rel);
    hi = i == 0 ? rel : std::max(hi, rel);
  }
  const std::string rule = "     " + std::string(65, '-');
  say(rule);
  say("       Number of converged eigenvalues = " + fmt_i(nconv) + " (threshold = " + g3(tol) + ")");
  if (n == 1)
    say("       Residual = " + g3(lo));
  else
    say("       Residual range = [" + g3(lo) + ", " + g3(hi) + "]");
  say(rule);
}

// One call of the loop: resumes where the flags of the record say, returns with the request of
// a routine below (ido -1, 1, 2), its own B request (2) or shift request (3), or ido 99 at the
// end, when ritzr, ritzi, bounds hold the converged values first (np = their count), h(3, 1)
// the residual norm and workl(kplusp^2 + 1 ..) the Ritz values and estimates of the last
// iteration.
void DNAUP2(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t& nev, std::int32_t& np,
            double tol, std::span<double> resid, std::int32_t ishift, std::int32_t& mxiter, std::span<double> v,
            std::int32_t ldv, std::span<double> h, std::int32_t ldh, std::span<double> ritzr, std::span<double> ritzi,
            std::span<double> bounds, std::span<double> q, std::int32_t ldq, std::span<double> workl,
            std::span<std::int32_t, 14> ipntr, std::span<double> workd, std::int32_t& info) {
  auto& s = arpack_saved_state;
  double* w = workd.data();
  if (ido == 0) {
    s.naup2_eps23 = eps23();
    s.naup2_nev0 = nev;
    s.naup2_np0 = np;
    s.naup2_kplusp = nev + np;
    s.naup2_nconv = 0;
    s.naup2_iter = 0;
    s.naup2_getv0 = true;
    s.naup2_update = s.naup2_ushift = s.naup2_cnorm = false;
    s.naup2_initv = info != 0;  // resid holds the caller's start vector
    info = 0;
  }
  const std::int32_t kplusp = s.naup2_kplusp;

  // Exit: the converged values first, ordered by which, with their estimates.
  const auto finish = [&] {
    at(h.data(), ldh, 3, 1) = s.naup2_rnorm;  // the residual norm travels to the extraction here
    DSORTC(partner(exit_sort_1, which), true, kplusp, ritzr, ritzi, bounds);
    const std::string_view second = partner(exit_sort_2, which);
    s.naup2_wprime = {second.empty() ? '\0' : second[0], second.empty() ? '\0' : second[1]};
    DSORTC(std::string_view(s.naup2_wprime.data(), 2), true, kplusp, ritzr, ritzi, bounds);
    // Order the nev0 most wanted by their relative estimates.
    for (s.naup2_j = 1; s.naup2_j <= s.naup2_nev0; ++s.naup2_j) {
      const auto j = static_cast<std::size_t>(s.naup2_j - 1);
      s.naup2_temp = std::max(s.naup2_eps23, lapy2(ritzr[j], ritzi[j]));
      bounds[j] /= s.naup2_temp;
    }
    DSORTC("LR", true, s.naup2_nev0, bounds, ritzr, ritzi);
    for (s.naup2_j = 1; s.naup2_j <= s.naup2_nev0; ++s.naup2_j) {
      const auto j = static_cast<std::size_t>(s.naup2_j - 1);
      s.naup2_temp = std::max(s.naup2_eps23, lapy2(ritzr[j], ritzi[j]));
      bounds[j] *= s.naup2_temp;
    }
    DSORTC(which, true, s.naup2_nconv, ritzr, ritzi, bounds);
    if (s.naup2_iter > mxiter && s.naup2_nconv < s.naup2_numcnv) info = 1;
    if (np == 0 && s.naup2_nconv < s.naup2_numcnv) info = 2;
    np = s.naup2_nconv;
    mxiter = s.naup2_iter;
    nev = s.naup2_numcnv;
    ido = 99;
  };
  // DNAITR could build only info columns.
  const auto factorisation_failed = [&] {
    np = info;
    mxiter = s.naup2_iter;
    info = -9999;
    ido = 99;
  };

  if (s.naup2_getv0) {
    DGETV0(ido, bmat, s.naup2_initv, n, 1, v, ldv, resid, s.naup2_rnorm, ipntr, workd, info);
    if (ido != 99) return;
    if (s.naup2_rnorm == 0.0) {
      info = -9;
      mxiter = s.naup2_iter;
      nev = s.naup2_numcnv;
      ido = 99;
      return;
    }
    s.naup2_getv0 = false;
    ido = 0;
  }

  enum class phase { first_steps, iterate, extend, shifts, residual_norm };
  phase at_phase = s.naup2_update   ? phase::extend
                   : s.naup2_ushift ? phase::shifts
                   : s.naup2_cnorm  ? phase::residual_norm
                                    : phase::first_steps;
  if (at_phase == phase::first_steps) {
    DNAITR(ido, bmat, n, 0, nev, resid, s.naup2_rnorm, v, ldv, h, ldh, ipntr, workd, info);
    if (ido != 99) return;
    if (info > 0) {
      factorisation_failed();
      return;
    }
    at_phase = phase::iterate;
  }

  for (;;) {
    if (at_phase == phase::iterate) {
      ++s.naup2_iter;
      np = kplusp - nev;
      ido = 0;
      at_phase = phase::extend;
    }
    if (at_phase == phase::extend) {
      s.naup2_update = true;
      DNAITR(ido, bmat, n, nev, np, resid, s.naup2_rnorm, v, ldv, h, ldh, ipntr, workd, info);
      if (ido != 99) return;
      if (info > 0) {
        factorisation_failed();
        return;
      }
      s.naup2_update = false;

      DNEIGH(s.naup2_rnorm, kplusp, h, ldh, ritzr, ritzi, bounds, q, ldq, workl, s.naup2_ierr);
      if (s.naup2_ierr != 0) {
        info = -8;
        ido = 99;
        return;
      }
      // The extraction after the solve reads these copies of the last iteration's values.
      const std::size_t kk = static_cast<std::size_t>(kplusp) * static_cast<std::size_t>(kplusp);
      copy(kplusp, ritzr.data(), workl.data() + kk);
      copy(kplusp, ritzi.data(), workl.data() + kk + kplusp);
      copy(kplusp, bounds.data(), workl.data() + kk + 2 * kplusp);

      // Select the wanted values and test them.
      nev = s.naup2_nev0;
      np = s.naup2_np0;
      s.naup2_numcnv = nev;
      DNGETS(ishift, which, nev, np, ritzr, ritzi, bounds);
      if (nev == s.naup2_nev0 + 1) s.naup2_numcnv = nev;  // both members of a pair must converge
      copy(nev, bounds.data() + np, workl.data() + 2 * np);
      DNCONV(nev, ritzr.subspan(static_cast<std::size_t>(np)), ritzi.subspan(static_cast<std::size_t>(np)),
             workl.subspan(static_cast<std::size_t>(2 * np)), tol, s.naup2_nconv);

      // A value with an estimate of exactly zero spans an invariant subspace: it cannot be
      // shifted away, so it stays with the wanted ones for this iteration.
      s.naup2_nptemp = np;
      for (s.naup2_j = 1; s.naup2_j <= s.naup2_nptemp; ++s.naup2_j) {
        if (bounds[static_cast<std::size_t>(s.naup2_j - 1)] == 0.0) {
          np -= 1;
          nev += 1;
        }
      }
      if (s.naup2_nconv >= s.naup2_numcnv || s.naup2_iter > mxiter || np == 0) {
        finish();
        return;
      }
      if (ishift == 1) {
        // Against stagnation: keep more vectors as more values converge.
        s.naup2_nevbef = nev;
        nev += std::min(s.naup2_nconv, np / 2);
        if (nev == 1 && kplusp >= 6)
          nev = kplusp / 2;
        else if (nev == 1 && kplusp >= 4)
          nev = 2;
        // At least two shifts remain, so that the re-selection below, which may move one value
        // of a split pair to the wanted side, leaves a step for the next extension.
        if (nev > kplusp - 2) nev = std::max(s.naup2_nevbef, kplusp - 2);
        np = kplusp - nev;
        if (s.naup2_nevbef < nev) DNGETS(ishift, which, nev, np, ritzr, ritzi, bounds);
      } else {
        s.naup2_ushift = true;
        ido = 3;
        return;
      }
      at_phase = phase::shifts;
    }
    if (at_phase == phase::shifts) {
      s.naup2_ushift = false;
      if (ishift == 0) {
        copy(np, workl.data(), ritzr.data());
        copy(np, workl.data() + np, ritzi.data());
      }
      // A single shift that is half of a complex pair cannot be applied: the restart would keep
      // all kplusp vectors and have no column left to build. The iteration ends as when no
      // shift can be applied.
      if (np == 1 && ritzi[0] != 0.0) {
        np = 0;
        finish();
        return;
      }
      DNAPPS(n, nev, np, ritzr, ritzi, v, ldv, h, ldh, resid, q, ldq, workl, workd);
      s.naup2_cnorm = true;
      if (bmat == 'G') {
        ++s.nbx;
        copy(n, resid.data(), w + n);
        ipntr[0] = n + 1;
        ipntr[1] = 1;
        ido = 2;
        return;
      }
      copy(n, resid.data(), w);
      at_phase = phase::residual_norm;
    }
    if (at_phase == phase::residual_norm) {
      s.naup2_rnorm = bmat == 'G' ? std::sqrt(std::abs(dot(n, resid.data(), w))) : nrm2(n, resid.data());
      s.naup2_cnorm = false;
      at_phase = phase::iterate;
    }
  }
}

}  // namespace trelk

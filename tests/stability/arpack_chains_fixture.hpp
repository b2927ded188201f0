// The symmetric Lanczos chain (DSAUPD, DSEUPD) and the complex Arnoldi chain (ZNAUPD, ZNEUPD)
// driven through their reverse-communication loops on arrays the test owns, one driver for
// both; complex dense matrices, and the dense reference eigen-solvers DSYEV and ZGEEV.
#pragma once
#include <array>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "stability/arpack/arpack_complex.hpp"
#include "stability/arpack/arpack_lanczos.hpp"
#include "stability/arpack_fixture.hpp"

namespace trelk::test {

using cdense = square_matrix<cplx>;

inline void apply(const cdense& m, const cplx* x, cplx* y) {
  const char t = 'N';
  const int one = 1;
  const cplx alpha = 1.0, beta = 0.0;
  zgemv_(&t, &m.n, &m.n, &alpha, m.a.data(), &m.n, x, &one, &beta, y, &one, 1);
}

// Entries (g1 + i g2) / sqrt 2 with g1, g2 standard normal.
inline cdense complex_gaussian(std::int32_t n, unsigned seed) {
  cdense m(n);
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, 1.0);
  for (cplx& x : m.a) {
    const double re = d(gen), im = d(gen);
    x = cplx(re, im) / std::sqrt(2.0);
  }
  return m;
}

// The eigenvalues of m by ZGEEV.
inline std::vector<cplx> zgeev(const cdense& m) {
  cdense a = m;
  const int n = m.n, lwork = 4 * n, one = 1;
  std::vector<cplx> w(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(lwork));
  std::vector<double> rwork(static_cast<std::size_t>(2 * n));
  cplx vl = 0.0, vr = 0.0;
  int info = 0;
  zgeev_("N", "N", &n, a.a.data(), &n, w.data(), &vl, &one, &vr, &one, work.data(), &lwork, rwork.data(), &info, 1, 1);
  return w;
}

// The eigenvalues of the symmetric m by DSYEV, increasing.
inline std::vector<double> dsyev(const dense& m) {
  dense a = m;
  const int n = m.n, lwork = 4 * n;
  std::vector<double> w(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(lwork));
  int info = 0;
  dsyev_("N", "U", &n, a.a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  return w;
}

// The arrays a caller owns through one solve of either chain.
template <class T>
struct chain_arrays {
  std::int32_t n = 0, ncv = 0, lworkl = 0;
  std::vector<T> resid, v, workd, workl, d, workev;
  std::vector<double> rwork;
  std::vector<std::int32_t> select;
  std::array<std::int32_t, 11> iparam{};
  std::array<std::int32_t, 14> ipntr{};  // the symmetric chain uses the first 11
  std::int32_t ido = 0, info = 0, ierr = 0;
  double tol = 0.0;
};

// One solve: the problem, OP (and B for bmat 'G'), and what the caller does between calls.
template <class T>
struct chain_problem {
  std::int32_t n = 100, nev = 4, ncv = 20;
  std::string which = "LM";
  char bmat = 'I';
  std::int32_t mode = 1, ishift = 1, mxiter = 500;
  double tol = 1e-12;
  T sigma = 0.0;
  std::vector<T> start;                // the start vector (info 1); empty: a random one (info 0)
  std::function<void(T* x, T* y)> op;  // y = OP x; mode 2 of the symmetric chain also sets x = A x
  std::function<void(const T* x, T* y)> b;
  bool rvec = true;
  char howmny = 'A';
  std::int32_t lworkl = 0;                                  // 0: the least each chain accepts
  std::int32_t stop_after = -1;                             // abandon the solve after so many returns (no extraction)
  std::function<void(chain_arrays<T>&)> after_each_return;  // e.g. save, clear and restore the state
};

template <class T>
struct chain_run {
  chain_arrays<T> a;
  std::vector<std::int32_t> idos;  // every ido returned
  std::int32_t op_requests = 0, b_requests = 0, shift_requests = 0;
  std::string output;
  std::int32_t nconv() const { return a.iparam[4]; }
  T* vector(std::int32_t j) { return a.v.data() + static_cast<std::size_t>(j) * a.n; }
};

// Drives DSAUPD (T = double) or ZNAUPD (T = cplx) from ido 0 to 99 and then, when info >= 0,
// DSEUPD or ZNEUPD with z = v. With ishift 0 it answers ido 3 with the unwanted Ritz values,
// which the loop left first in workl(ipntr(6)). reset: clear every record first.
template <class T>
chain_run<T> run_chain(const chain_problem<T>& p, bool reset = true) {
  constexpr bool symmetric = std::is_same_v<T, double>;
  if (reset) RESET_ALL_RECORDS();
  chain_run<T> run;
  auto& a = run.a;
  a.n = p.n;
  a.ncv = p.ncv;
  a.lworkl = p.lworkl > 0 ? p.lworkl : symmetric ? p.ncv * p.ncv + 8 * p.ncv : 3 * p.ncv * p.ncv + 5 * p.ncv;
  const auto n = static_cast<std::size_t>(p.n), ncv = static_cast<std::size_t>(p.ncv);
  a.resid.assign(n, 0.0);
  a.v.assign(n * ncv, 0.0);
  a.workd.assign(3 * n, 0.0);
  a.workl.assign(static_cast<std::size_t>(a.lworkl), 0.0);
  a.d.assign(ncv + 1, 0.0);
  a.workev.assign(2 * ncv, 0.0);
  a.rwork.assign(ncv, 0.0);
  a.select.assign(ncv, 0);
  a.iparam[0] = p.ishift;
  a.iparam[2] = p.mxiter;
  a.iparam[6] = p.mode;
  a.tol = p.tol;
  a.info = p.start.empty() ? 0 : 1;
  if (!p.start.empty()) a.resid = p.start;
  const std::span<std::int32_t, 11> ipntr11(a.ipntr.data(), 11);
  stdout_capture cap;
  for (std::int32_t returns = 0; returns != p.stop_after; ++returns) {
    if constexpr (symmetric)
      DSAUPD(a.ido, p.bmat, p.n, p.which, p.nev, a.tol, a.resid, p.ncv, a.v, p.n, a.iparam, ipntr11, a.workd, a.workl,
             a.lworkl, a.info);
    else
      ZNAUPD(a.ido, p.bmat, p.n, p.which, p.nev, a.tol, a.resid, p.ncv, a.v, p.n, a.iparam, a.ipntr, a.workd, a.workl,
             a.lworkl, a.rwork, a.info);
    if (p.after_each_return) p.after_each_return(a);
    run.idos.push_back(a.ido);
    const auto w = [&](std::int32_t pos) { return a.workd.data() + (pos - 1); };
    if (a.ido == -1 || a.ido == 1) {
      ++run.op_requests;
      p.op(w(a.ipntr[0]), w(a.ipntr[1]));
    } else if (a.ido == 2) {
      ++run.b_requests;
      p.b(w(a.ipntr[0]), w(a.ipntr[1]));
    } else if (a.ido == 3) {
      ++run.shift_requests;
      const std::int32_t shifts_at = symmetric ? a.ipntr[10] : a.ipntr[13];
      std::copy_n(a.workl.data() + (a.ipntr[5] - 1), a.iparam[7], a.workl.data() + (shifts_at - 1));
    } else {
      break;
    }
  }
  if (a.ido == 99 && a.info >= 0) {
    if constexpr (symmetric)
      DSEUPD(p.rvec, p.howmny, a.select, a.d, a.v, p.n, p.sigma, p.bmat, p.n, p.which, p.nev, a.tol, a.resid, p.ncv,
             a.v, p.n, a.iparam, ipntr11, a.workd, a.workl, a.lworkl, a.ierr);
    else
      ZNEUPD(p.rvec, p.howmny, a.select, a.d, a.v, p.n, p.sigma, a.workev, p.bmat, p.n, p.which, p.nev, a.tol, a.resid,
             p.ncv, a.v, p.n, a.iparam, a.ipntr, a.workd, a.workl, a.lworkl, a.rwork, a.ierr);
  }
  run.output = cap.take();
  return run;
}

// Two runs that must agree to the bit: every return, the printed lines and the arrays the
// caller keeps.
template <class T>
void expect_identical(const chain_run<T>& x, const chain_run<T>& y, const std::string& what) {
  EXPECT_EQ(x.idos, y.idos) << what;
  EXPECT_EQ(x.output, y.output) << what;
  EXPECT_EQ(x.a.iparam, y.a.iparam) << what;
  EXPECT_EQ(x.a.ipntr, y.a.ipntr) << what;
  EXPECT_EQ(x.a.d, y.a.d) << what;
  EXPECT_EQ(x.a.v, y.a.v) << what;
  EXPECT_EQ(x.a.resid, y.a.resid) << what;
  EXPECT_EQ(x.a.workl, y.a.workl) << what;
}

struct solve_figures {
  double value_error = 0.0;     // largest distance of a value that must be found from its Ritz value
  double orthogonality = 0.0;   // largest |x_i^H B x_j - delta_ij| (i = j only for nonsymmetric OP)
  double residual = 0.0;        // largest true residual ||OP x - theta x||_B
  double estimate_error = 0.0;  // largest |residual - |estimate|| in units of 1e-6 residual + 1e-14 ||A||
};

// Checks a finished solve: info 0; each of must_find found among the converged Ritz values to
// tol, and each of these within tol of one of allowed; the vectors of unit B-norm (B the
// diagonal mass, empty for I) and, for the symmetric chain, B-orthogonal; their true residuals
// against the Ritz estimates the extraction reports (to 1e-6 of them, or rounding).
template <class T>
solve_figures check_solve(chain_run<T>& r, const std::vector<T>& must_find, const std::vector<T>& allowed,
                          const std::function<void(const T*, T*)>& op, const std::vector<double>& mass, double tol,
                          double norm) {
  constexpr bool symmetric = std::is_same_v<T, double>;
  solve_figures f;
  const auto& a = r.a;
  EXPECT_EQ(a.info, 0);
  EXPECT_EQ(a.ierr, 0);
  const std::int32_t nconv = r.nconv();
  EXPECT_GE(nconv, static_cast<std::int32_t>(must_find.size()));
  const std::vector<T> got(a.d.begin(), a.d.begin() + nconv);
  const auto distance = [](const std::vector<T>& set, T z) {
    double d = std::numeric_limits<double>::infinity();
    for (const T& s : set) d = std::min(d, std::abs(s - z));
    return d;
  };
  for (const T& w : must_find) {
    f.value_error = std::max(f.value_error, distance(got, w));
    EXPECT_LE(distance(got, w), tol) << "wanted " << w;
  }
  for (const T& z : got) EXPECT_LE(distance(allowed, z), tol) << "Ritz value " << z;

  const auto n = static_cast<std::size_t>(a.n);
  const auto weight = [&](std::size_t i) { return mass.empty() ? 1.0 : mass[i]; };
  const T* estimates = a.workl.data() + ((symmetric ? a.ipntr[8] : a.ipntr[10]) - 1);
  std::vector<T> y(n);
  for (std::int32_t j = 0; j < nconv; ++j) {
    const T* x = r.vector(j);
    for (std::int32_t k = symmetric ? 0 : j; k <= j; ++k) {
      T dot = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        T xk = r.vector(k)[i];
        if constexpr (!symmetric) xk = std::conj(xk);
        dot += xk * weight(i) * x[i];
      }
      f.orthogonality = std::max(f.orthogonality, std::abs(dot - (k == j ? 1.0 : 0.0)));
    }
    op(x, y.data());
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += weight(i) * std::norm(y[i] - got[static_cast<std::size_t>(j)] * x[i]);
    f.residual = std::max(f.residual, std::sqrt(res));
    const double gap = std::abs(std::sqrt(res) - std::abs(estimates[j]));
    f.estimate_error = std::max(f.estimate_error, gap / (1e-6 * std::sqrt(res) + 1e-14 * norm));
  }
  EXPECT_LT(f.orthogonality, 1e-12);
  EXPECT_LE(f.estimate_error, 1.0);
  return f;
}

// The module-wide state and the caller's arrays after a return: copied, everything cleared
// (records reset, arrays overwritten), then restored.
template <class T>
struct saved_solve {
  arpack_saved_state_t arpack = arpack_saved_state;
  lanczos_saved_state_t lanczos = lanczos_saved_state;
  chain_arrays<T> arrays;
};
template <class T>
void clear_and_restore(chain_arrays<T>& a) {
  const saved_solve<T> copy{arpack_saved_state, lanczos_saved_state, a};
  RESET_ALL_RECORDS();
  for (auto* x : {&a.resid, &a.v, &a.workd, &a.workl, &a.d}) std::fill(x->begin(), x->end(), T(-7.0));
  a.iparam.fill(-7);
  a.ipntr.fill(-7);
  arpack_saved_state = copy.arpack;
  lanczos_saved_state = copy.lanczos;
  a = copy.arrays;
}

}  // namespace trelk::test

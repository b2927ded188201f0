// Eigen-solver tests: dense matrices with known spectra, their eigenvalues from LAPACK's DGEEV
// (the independent reference), and a reverse-communication loop that drives DNAUPD and DNEUPD
// on the arrays of arnoldi_state the way the stability driver does.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "base/blas_lapack.hpp"
#include "base/msg_passing.hpp"
#include "stability/arnoldi/arnoldi_restart.hpp"
#include "stability/arpack/arpack.hpp"
#include "support/harness.hpp"

namespace trelk::test {

using cplx = std::complex<double>;

// For its lifetime commands come from a file or pipe: an analysis that stops ends the run
// (trelk_stopped with the fatal status) instead of returning to the prompt.
struct piped_input {
  bool saved = isKeyboardInput;
  piped_input() { isKeyboardInput = false; }
  ~piped_input() { isKeyboardInput = saved; }
  piped_input(const piped_input&) = delete;
  piped_input& operator=(const piped_input&) = delete;
};

// A column-major n x n matrix, real or complex.
template <class T>
struct square_matrix {
  std::int32_t n = 0;
  std::vector<T> a;
  explicit square_matrix(std::int32_t order = 0) : n(order), a(static_cast<std::size_t>(order) * order, 0.0) {}
  T& operator()(std::int32_t i, std::int32_t j) { return a[static_cast<std::size_t>(i + j * n)]; }
  T operator()(std::int32_t i, std::int32_t j) const { return a[static_cast<std::size_t>(i + j * n)]; }
};
using dense = square_matrix<double>;

inline void apply(const dense& m, const double* x, double* y) {
  const char t = 'N';
  const int one = 1;
  const double alpha = 1.0, beta = 0.0;
  dgemv_(&t, &m.n, &m.n, &alpha, m.a.data(), &m.n, x, &one, &beta, y, &one, 1);
}

template <class T>
double frobenius(const square_matrix<T>& m) {
  double s = 0.0;
  for (const T& x : m.a) s += std::norm(x);
  return std::sqrt(s);
}

inline dense product(const dense& x, const dense& y, char tx = 'N', char ty = 'N') {
  dense c(x.n);
  const double one = 1.0, zero = 0.0;
  dgemm_(&tx, &ty, &x.n, &x.n, &x.n, &one, x.a.data(), &x.n, y.a.data(), &y.n, &zero, c.a.data(), &c.n, 1, 1);
  return c;
}

inline dense diagonal(const std::vector<double>& d) {
  dense m(static_cast<std::int32_t>(d.size()));
  for (std::int32_t i = 0; i < m.n; ++i) m(i, i) = d[static_cast<std::size_t>(i)];
  return m;
}

// sub on the subdiagonal, diag on the diagonal, super on the superdiagonal.
template <class T>
square_matrix<T> tridiagonal(std::int32_t n, T sub, T diag, T super) {
  square_matrix<T> m(n);
  for (std::int32_t i = 0; i < n; ++i) {
    m(i, i) = diag;
    if (i + 1 < n) {
      m(i + 1, i) = sub;
      m(i, i + 1) = super;
    }
  }
  return m;
}

inline dense gaussian(std::int32_t n, unsigned seed) {
  dense m(n);
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, 1.0);
  for (double& x : m.a) x = d(gen);
  return m;
}

// The Q factor of a Gaussian matrix: a random orthogonal matrix.
inline dense orthogonal(std::int32_t n, unsigned seed) {
  dense q = gaussian(n, seed);
  std::vector<double> tau(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
  int info = 0;
  dgeqr2_(&n, &n, q.a.data(), &n, tau.data(), work.data(), &info);
  dorg2r_(&n, &n, &n, q.a.data(), &n, tau.data(), work.data(), &info);
  return q;
}

// The eigenvalues of m by DGEEV and, with vectors, its unit-norm right eigenvectors.
struct eigen_system {
  std::vector<cplx> values;
  std::vector<std::vector<cplx>> vectors;
};
inline eigen_system dgeev(const dense& m, bool vectors = false) {
  dense a = m;
  const std::int32_t n = m.n;
  std::vector<double> wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n)),
      vr(static_cast<std::size_t>(n) * n), work(static_cast<std::size_t>(8 * n));
  const int lwork = 8 * n, one = 1;
  int info = 0;
  double vl = 0.0;
  const char jobvr = vectors ? 'V' : 'N', jobvl = 'N';
  dgeev_(&jobvl, &jobvr, &n, a.a.data(), &n, wr.data(), wi.data(), &vl, &one, vr.data(), &n, work.data(), &lwork, &info,
         1, 1);
  eigen_system e;
  for (std::int32_t j = 0; j < n; ++j) e.values.emplace_back(wr[j], wi[j]);
  if (!vectors) return e;
  for (std::int32_t j = 0; j < n; ++j) {
    std::vector<cplx> x(static_cast<std::size_t>(n));
    const double* re = vr.data() + static_cast<std::size_t>(j) * n;
    for (std::int32_t i = 0; i < n; ++i) {
      if (wi[j] == 0.0)
        x[i] = re[i];
      else if (wi[j] > 0.0)
        x[i] = cplx(re[i], re[i + n]);
      else
        x[i] = cplx(re[i - n], -re[i]);
    }
    double s = 0.0;
    for (const cplx& c : x) s += std::norm(c);
    for (cplx& c : x) c /= std::sqrt(s);
    e.vectors.push_back(std::move(x));
  }
  return e;
}

// The key of a rule, larger meaning more wanted.
inline double wanted_key(cplx z, const std::string& which) {
  if (which == "LM") return std::abs(z);
  if (which == "SM") return -std::abs(z);
  if (which == "LR") return z.real();
  if (which == "SR") return -z.real();
  if (which == "LI") return std::abs(z.imag());
  return -std::abs(z.imag());
}

inline std::vector<cplx> most_wanted(std::vector<cplx> values, const std::string& which) {
  std::stable_sort(values.begin(), values.end(),
                   [&](cplx x, cplx y) { return wanted_key(x, which) > wanted_key(y, which); });
  return values;
}

// One solve: the problem, the operator OP (and B for bmat 'G').
using vector_map = std::function<void(const double* x, double* y)>;
struct solve_setup {
  std::int32_t n = 100, nev = 4, ncv = 20;
  std::string which = "LM";
  char bmat = 'I';
  std::int32_t mode = 1, ishift = 1;
  double tol = 1e-12;
  bool random_start = false;  // else resid starts as a fixed vector with info = 1
  vector_map op, b;
  std::function<void()> after_each_return;  // e.g. save, clear and reload the state
};

struct solve_log {
  std::vector<std::int32_t> idos;  // every ido returned
  std::int32_t op_requests = 0, b_requests = 0, shift_requests = 0;
  std::int32_t nev = 0;         // as DNEUPD left it
  std::vector<double> final_h;  // the last iteration's Hessenberg matrix, ncv x ncv
  std::string output;
};

// The driver's starting values of arnoldi_state for a solve (arrays allocated and zeroed).
inline void start_arnoldi_state(const solve_setup& s) {
  ALLOCATE_ARNOLDI_STATE(s.nev, s.ncv, s.n);
  auto& a = arnoldi_state;
  a.bmat = s.bmat;
  a.which = s.which;
  a.ldv = s.n;
  a.lworkl = 3 * s.ncv * s.ncv + 6 * s.ncv;
  a.tol = s.tol;
  a.ido = 0;
  a.info = s.random_start ? 0 : 1;
  a.ishfts = s.ishift;
  a.maxitr = 1000000;
  a.mode = s.mode;
  a.iparam = {};
  a.iparam[0] = a.ishfts;
  a.iparam[2] = a.maxitr;
  a.iparam[6] = a.mode;
  a.rvec = true;
  if (!s.random_start)
    for (std::int32_t i = 0; i < s.n; ++i) a.resid[static_cast<std::size_t>(i)] = 1.0 + std::sin(1.0 + i);
}

// Drives DNAUPD to the end and calls DNEUPD (rvec, howmny 'A', z = v), as the stability driver
// does; with ishift 0 it answers ido 3 with the unwanted Ritz values (exact shifts).
inline solve_log run_solve(const solve_setup& s) {
  RESET_ALL_RECORDS();
  start_arnoldi_state(s);
  solve_log log;
  stdout_capture cap;
  auto& a = arnoldi_state;
  for (;;) {
    DNAUPD(a.ido, a.bmat, a.n, a.which, s.nev, a.tol, a.resid, s.ncv, a.v, a.ldv, a.iparam, a.ipntr, a.workd, a.workl,
           a.lworkl, a.info);
    if (s.after_each_return) s.after_each_return();
    log.idos.push_back(a.ido);
    const auto w = [&](std::int32_t pos) { return a.workd.data() + (pos - 1); };
    if (a.ido == -1 || a.ido == 1) {
      ++log.op_requests;
      s.op(w(a.ipntr[0]), w(a.ipntr[1]));
    } else if (a.ido == 2) {
      ++log.b_requests;
      s.b(w(a.ipntr[0]), w(a.ipntr[1]));
    } else if (a.ido == 3) {
      ++log.shift_requests;
      const std::int32_t np = a.iparam[7];
      double* shifts = a.workl.data() + (a.ipntr[13] - 1);
      std::copy_n(a.workl.data() + (a.ipntr[5] - 1), np, shifts);
      std::copy_n(a.workl.data() + (a.ipntr[6] - 1), np, shifts + np);
    } else {
      break;
    }
  }
  log.nev = s.nev;
  if (a.info >= 0) {
    const double* h = a.workl.data() + (a.ipntr[4] - 1);
    log.final_h.assign(h, h + s.ncv * s.ncv);
    log.final_h[2] = 0.0;  // h(3, 1) carries the residual norm
    const auto rows = static_cast<std::size_t>(a.d_rows);
    DNEUPD(true, 'A', a.select, std::span(a.d).subspan(0, rows), std::span(a.d).subspan(rows, rows), a.v, a.ldv,
           a.sigmar, a.sigmai, a.workev, a.bmat, a.n, a.which, log.nev, a.tol, a.resid, s.ncv, a.v, a.ldv, a.iparam,
           a.ipntr, a.workd, a.workl, a.lworkl, a.ierr);
    a.extracted = true;
    a.nconv = a.iparam[4];
  }
  log.output = cap.take();
  return log;
}

// The converged eigenvalues that DNEUPD left in d.
inline std::vector<cplx> ritz_values() {
  const auto& a = arnoldi_state;
  std::vector<cplx> r;
  for (std::int32_t j = 0; j < a.nconv; ++j)
    r.emplace_back(a.d[static_cast<std::size_t>(j)], a.d[static_cast<std::size_t>(a.d_rows + j)]);
  return r;
}

// Ritz vector j (complex when j is a member of a pair) from the columns of v.
inline std::vector<cplx> ritz_vector(std::int32_t j) {
  const auto& a = arnoldi_state;
  const auto column = [&](std::int32_t c) { return a.v.data() + static_cast<std::size_t>(c) * a.ldv; };
  const double im = a.d[static_cast<std::size_t>(a.d_rows + j)];
  std::vector<cplx> x(static_cast<std::size_t>(a.n));
  for (std::int32_t i = 0; i < a.n; ++i) {
    if (im == 0.0)
      x[i] = column(j)[i];
    else if (im > 0.0)
      x[i] = cplx(column(j)[i], column(j + 1)[i]);
    else
      x[i] = cplx(column(j - 1)[i], -column(j)[i]);
  }
  return x;
}

// One call of an entry routine in a table of argument checks: a valid set of arguments that
// each case changes.
struct check_call {
  std::int32_t n = 10, nev = 2, ncv = 5, lworkl = 0;
  std::string which;
  char bmat = 'I', howmny = 'A';
  std::int32_t mode = 1, ishift = 1, mxiter = 10, nconv = 2;
  bool rvec = true;
};
struct check_case {
  const char* what;
  bool extraction;  // the extraction routine, else the solve's entry
  void (*change)(check_call&);
  std::int32_t code;  // 0: accepted
};
// The arrays of a check call (n <= 10, ncv <= 11), real or complex.
template <class T>
struct check_arrays {
  std::vector<T> resid = std::vector<T>(11, 1.0), v = std::vector<T>(121, 0.0), workd = std::vector<T>(33, 0.0),
                 workl = std::vector<T>(200, 7.0), d = std::vector<T>(12, 5.0), workev = std::vector<T>(33, 0.0);
  std::vector<double> rwork = std::vector<double>(11, 0.0);
  std::vector<std::int32_t> select = std::vector<std::int32_t>(11, 0);
  std::array<std::int32_t, 11> iparam{};
  std::array<std::int32_t, 14> ipntr{};
  std::int32_t info = 1, ido = 0;
  double tol = 0.0;
};

// Runs each case from a clean state through call(arguments, arrays) and checks its code. A
// refused call (and an extraction with nothing converged) prints nothing and leaves iparam,
// ipntr, workl and d as they were, the solve's entry returning ido 99; an accepted entry asks
// for its first product, with tol 0 made the machine epsilon.
template <class T, class Call>
void expect_check_codes(const check_call& valid, std::span<const check_case> cases, Call call) {
  for (const check_case& tc : cases) {
    check_call c = valid;
    tc.change(c);
    RESET_ALL_RECORDS();
    check_arrays<T> a;
    a.iparam[0] = c.ishift;
    a.iparam[2] = c.mxiter;
    a.iparam[4] = c.nconv;
    a.iparam[6] = c.mode;
    const check_arrays<T> before = a;
    stdout_capture cap;
    call(tc.extraction, c, a);
    EXPECT_EQ(cap.take(), "") << tc.what;
    if (tc.code != 0 || tc.extraction) {
      EXPECT_EQ(a.info, tc.code) << tc.what;
      EXPECT_EQ(a.iparam, before.iparam) << tc.what;
      EXPECT_EQ(a.ipntr, before.ipntr) << tc.what;
      EXPECT_EQ(a.workl, before.workl) << tc.what;
      EXPECT_EQ(a.d, before.d) << tc.what;
      if (!tc.extraction) {
        EXPECT_EQ(a.ido, 99) << tc.what;
      }
    } else {
      EXPECT_EQ(a.ido, 1) << tc.what;
      EXPECT_EQ(a.info, 0) << tc.what;
      EXPECT_EQ(a.tol, std::numeric_limits<double>::epsilon() / 2) << tc.what;
    }
  }
}

}  // namespace trelk::test

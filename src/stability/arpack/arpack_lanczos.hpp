// The implicitly restarted Lanczos method for real symmetric operators (B = I, or B symmetric
// positive definite), run by reverse communication like the nonsymmetric chain. Its saved
// variables are a record of their own, never written to a file; only the four operation
// counters of arpack_saved_state are shared, and a symmetric solve started with ido 0 resets
// them.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace trelk {

// What the symmetric routines keep from one call to the next, one group per routine. ido 0
// restarts DSAUPD and DSAUP2, DSAITR restarts itself with each extension; the machine
// constants are fetched once per run.
struct lanczos_saved_state_t {
  // DSAUPD: the status of the checks, the parameters as read and the workl positions (one-based).
  std::int32_t saupd_ierr = 0, saupd_ishift = 0, saupd_mxiter = 0, saupd_mode = 0;
  std::int32_t saupd_nev0 = 0, saupd_np = 0;  // nev and ncv - nev, updated by DSAUP2
  std::int32_t saupd_ldh = 0, saupd_ldq = 0;
  std::int32_t saupd_ih = 0, saupd_ritz = 0, saupd_bounds = 0, saupd_iq = 0, saupd_iw = 0;
  // DSAUP2: the restart loop.
  double saup2_eps23 = 0.0;
  double saup2_rnorm = 0.0;  // norm of the current residual vector
  std::int32_t saup2_nev0 = 0, saup2_np0 = 0, saup2_kplusp = 0;
  std::int32_t saup2_nconv = 0, saup2_iter = 0;
  bool saup2_getv0 = false, saup2_initv = false, saup2_update = false, saup2_ushift = false, saup2_cnorm = false;
  std::array<char, 2> saup2_wprime{};  // sort rule of the exit sorts
  // DSAITR: one extension of the factorisation.
  bool saitr_safmin_set = false;
  double saitr_safmin = 0.0;
  bool saitr_step3 = false, saitr_step4 = false, saitr_orth1 = false, saitr_orth2 = false, saitr_rstart = false;
  std::int32_t saitr_j = 0;
  std::int32_t saitr_ipj = 0, saitr_irj = 0, saitr_ivj = 0;  // workd positions 1, n + 1, 2n + 1
  double saitr_wnorm = 0.0, saitr_rnorm1 = 0.0;
  std::int32_t saitr_iter = 0, saitr_itry = 0, saitr_ierr = 0;
  // DSAPPS: the shifted QR restart.
  bool sapps_epsmch_set = false;
  double sapps_epsmch = 0.0;
  // DSEUPD: "REGULR" (modes 1 and 2), "SHIFTI", "BUCKLE" or "CAYLEY" (modes 3, 4, 5).
  std::array<char, 6> seupd_type{};
};
extern lanczos_saved_state_t lanczos_saved_state;

// Zeroes the four operation counters.
void DSTATS();

// One step of a solve of OP x = lambda x (bmat 'I') or OP x = lambda B x (bmat 'G') for the nev
// eigenvalues which picks: "LA"/"SA" algebraically largest/smallest, "LM"/"SM" largest/smallest
// magnitude, "BE" both ends (one more from the high end when nev is odd). ido 0 starts a solve;
// on return ido -1 or 1 asks for y = OP x (x at workd(ipntr(1)), y to workd(ipntr(2)); for 1,
// B x is at workd(ipntr(3)); in mode 2, OP = inv(B) A, the caller also overwrites x with A x at
// ido 1), 2 for y = B x, 3 for iparam(8) shifts written at workl(ipntr(11)), 99 ends the solve
// with info (0, 1 iteration limit, 3 no shift applicable, negative: a failed check or -8, -9,
// -9999). info on entry: 0 random start vector, nonzero: resid holds it. Positions are one-based.
void DSAUPD(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double& tol,
            std::span<double> resid, std::int32_t ncv, std::span<double> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 11> ipntr, std::span<double> workd,
            std::span<double> workl, std::int32_t lworkl, std::int32_t& info);

// After DSAUPD returned ido 99 with info >= 0: the iparam(5) converged eigenvalues in d in
// increasing order (mapped back to the pencil's eigenvalues in modes 3 to 5 with shift sigma)
// and, with rvec, their B-orthonormal eigenvectors in z (howmny 'A' or 'P'; z may be v itself).
// select is a LOGICAL work array of ncv entries; the other arguments are those DSAUPD left.
void DSEUPD(bool rvec, char howmny, std::span<std::int32_t> select, std::span<double> d, std::span<double> z,
            std::int32_t ldz, double sigma, char bmat, std::int32_t n, std::string_view which, std::int32_t nev,
            double tol, std::span<double> resid, std::int32_t ncv, std::span<double> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 11> ipntr, std::span<double> workd,
            std::span<double> workl, std::int32_t lworkl, std::int32_t& info);

// ---- The chain below DSAUPD. The tridiagonal matrix T of the factorisation is kept in
// ---- h(ldh, 2): h(i, 2) = T(i, i), h(i, 1) = T(i, i-1) for i >= 2.

// The restart loop: start vector, nev-step factorisation, then extend to nev + np steps,
// eigenvalues of T, selection, convergence test and shifted compression until done (ido 99).
void DSAUP2(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t& nev, std::int32_t& np,
            double tol, std::span<double> resid, std::int32_t mode, std::int32_t ishift, std::int32_t& mxiter,
            std::span<double> v, std::int32_t ldv, std::span<double> h, std::int32_t ldh, std::span<double> ritz,
            std::span<double> bounds, std::span<double> q, std::int32_t ldq, std::span<double> workl,
            std::span<std::int32_t, 11> ipntr, std::span<double> workd, std::int32_t& info);

// Orders the kev + np values of ritz (bounds alike) so that the kev wanted come last; with
// ishift 1 the np others, largest estimates first, are copied into shifts.
void DSGETS(std::int32_t ishift, std::string_view which, std::int32_t kev, std::int32_t np, std::span<double> ritz,
            std::span<double> bounds, std::span<double> shifts);

// Shell sort of x1(1..n) by rule which ("SA" decreasing, "SM" decreasing magnitude, "LA"
// increasing, "LM" increasing magnitude: what the rule wants comes last), x2 permuted along
// when apply; any other rule changes nothing.
void DSORTR(std::string_view which, bool apply, std::int32_t n, std::span<double> x1, std::span<double> x2);

// The same sort of x(1..n), exchanging columns of a (rows 1..na, leading dimension lda) along.
void DSESRT(std::string_view which, bool apply, std::int32_t n, std::span<double> x, std::int32_t na,
            std::span<double> a, std::int32_t lda);

// The number of values with bounds(i) <= tol max(eps^(2/3), |ritz(i)|).
void DSCONV(std::int32_t n, std::span<const double> ritz, std::span<const double> bounds, double tol,
            std::int32_t& nconv);

// The eigenvalues of the n x n tridiagonal h in increasing order and their Ritz estimates
// rnorm |last component of the eigenvector|; workl: 3n - 2; ierr as DSTQRB's info.
void DSEIGT(double rnorm, std::int32_t n, std::span<const double> h, std::int32_t ldh, std::span<double> eig,
            std::span<double> bounds, std::span<double> workl, std::int32_t& ierr);

// Implicit QL/QR on the tridiagonal (d, e) carrying only the last row z of the eigenvector
// matrix: d the eigenvalues in increasing order, z(k) the last component of eigenvector k.
// work: 2n - 2. info > 0: that many off-diagonal entries did not vanish in 30 n sweeps.
void DSTQRB(std::int32_t n, std::span<double> d, std::span<double> e, std::span<double> z, std::span<double> work,
            std::int32_t& info);

// Extends the k-step factorisation OP V_k = V_k T_k + r e_k^T by np steps (workd(1..n) = B resid
// on entry); info > 0 is the length reached when no new direction could be found.
void DSAITR(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t k, std::int32_t np, std::int32_t mode,
            std::span<double> resid, double& rnorm, std::span<double> v, std::int32_t ldv, std::span<double> h,
            std::int32_t ldh, std::span<std::int32_t> ipntr, std::span<double> workd, std::int32_t& info);

// Applies the np shifts implicitly to the (kev + np)-step factorisation and compresses V, h and
// resid to kev steps; q receives the accumulated rotations; workd: 2n.
void DSAPPS(std::int32_t n, std::int32_t kev, std::int32_t np, std::span<const double> shift, std::span<double> v,
            std::int32_t ldv, std::span<double> h, std::int32_t ldh, std::span<double> resid, std::span<double> q,
            std::int32_t ldq, std::span<double> workd);

}  // namespace trelk

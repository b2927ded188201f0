// The implicitly restarted Arnoldi method for real nonsymmetric operators (Lehoucq & Sorensen),
// run by reverse communication: the routines never apply the operator, they return with a
// request code and resume from arpack_saved_state on the next call, so that the whole state of
// an unfinished solve is that record plus the caller's arrays and can be saved to a file.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace trelk {

// Every value the chain keeps from one call to the next, grouped by the routine that owns it,
// in the order of the Arnoldi restart file. All start at zero or false except the three flags
// marked "starts true": they survive a restart from file, so the machine constants are not
// recomputed and the random sequence of start vectors continues where it stood.
struct arpack_saved_state_t {
  // DGETV0: the start vector.
  bool getv0_first = false;                   // waiting for B r of a new vector
  bool getv0_inits = true;                    // starts true: the generator seed is not set yet
  bool getv0_orth = false;                    // orthogonalising a new vector
  std::array<std::int32_t, 4> getv0_iseed{};  // 1, 3, 5, 7 at first use, advanced by every draw
  std::int32_t getv0_iter = 0;                // orthogonalisation refinements done
  double getv0_rnorm0 = 0.0;                  // norm before the last orthogonalisation pass
  // DNAITR: the Arnoldi extension.
  bool naitr_first = true;  // starts true: machine constants not computed yet
  bool naitr_orth1 = false, naitr_orth2 = false, naitr_rstart = false, naitr_step3 = false, naitr_step4 = false;
  std::int32_t naitr_ierr = 0;
  std::int32_t naitr_ipj = 0, naitr_irj = 0, naitr_ivj = 0;  // workd positions 1, n + 1, 2n + 1
  std::int32_t naitr_iter = 0;                               // refinement passes of the current step
  std::int32_t naitr_itry = 0;                               // restart attempt, 1 to 3
  std::int32_t naitr_j = 0;                                  // the column being built
  double naitr_ovfl = 0.0, naitr_betaj = 0.0, naitr_rnorm1 = 0.0, naitr_smlnum = 0.0, naitr_ulp = 0.0, naitr_unfl = 0.0,
         naitr_wnorm = 0.0;
  // DNAPPS: the shifted QR restart.
  bool napps_first = true;  // starts true: machine constants not computed yet
  double napps_ovfl = 0.0, napps_smlnum = 0.0, napps_ulp = 0.0, napps_unfl = 0.0;
  // DNAUPD: the partition of workl (one-based positions) and the copied parameters.
  std::int32_t naupd_bounds = 0, naupd_ih = 0, naupd_iq = 0, naupd_ishift = 0, naupd_iupd = 0, naupd_iw = 0,
               naupd_ldh = 0, naupd_ldq = 0, naupd_levec = 0, naupd_mode = 0, naupd_mxiter = 0, naupd_nb = 0,
               naupd_nev0 = 0, naupd_next = 0, naupd_np = 0, naupd_ritzi = 0, naupd_ritzr = 0;
  std::int32_t naupd_ritz = 0;  // the complex chain's Ritz values; unused here
  // DNAUP2: the restart loop.
  std::array<char, 2> naup2_wprime{};  // sort rule of the exit sorts
  bool naup2_cnorm = false, naup2_getv0 = false, naup2_initv = false, naup2_update = false, naup2_ushift = false;
  std::array<std::int32_t, 4> naup2_kp{};  // carried through the restart file, never used
  std::int32_t naup2_ierr = 0, naup2_iter = 0, naup2_j = 0, naup2_kplusp = 0, naup2_nconv = 0, naup2_nevbef = 0,
               naup2_nev0 = 0, naup2_np0 = 0, naup2_nptemp = 0, naup2_numcnv = 0;
  double naup2_rnorm = 0.0, naup2_temp = 0.0, naup2_eps23 = 0.0;
  // Operation counters, shared with the symmetric chain.
  std::int32_t nopx = 0;    // OP x requests
  std::int32_t nbx = 0;     // B x requests
  std::int32_t nrorth = 0;  // Arnoldi steps that were reorthogonalised
  std::int32_t nrstrt = 0;  // restarts after a vanished residual
};
extern arpack_saved_state_t arpack_saved_state;

// Zeroes the four operation counters.
void DSTATN();

// A watch the caller may keep over a real nonsymmetric solve, outside the saved state:
// `test` is called at every convergence test with the number of wanted values tested and the
// largest of their estimates in units of their thresholds (tol max(eps^(2/3), |theta|)). An
// answer true while some have not converged ends the solve there as its iteration limit does
// (ido 99, info 1, the converged values first, iparam(5) of them), and `ended` tells so;
// DNAUPD then prints no status lines of its own.
struct dnaupd_watch_t {
  std::function<bool(std::int32_t wanted, double worst)> test;
  bool ended = false;
};
extern dnaupd_watch_t dnaupd_watch;

// One step of a solve of OP x = lambda x (bmat 'I') or OP x = lambda B x (bmat 'G'). ido = 0
// starts a solve; on return ido -1 or 1 asks for OP x (x at workd(ipntr(1)), result to
// workd(ipntr(2)); for 1, B x is at workd(ipntr(3))), 2 for B x, 3 for iparam(8) shifts written
// at workl(ipntr(14)) (real parts, then imaginary parts), 99 ends the solve with info. The
// positions in ipntr are one-based. info on entry: 0 random start vector, nonzero: resid holds it.
void DNAUPD(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t nev, double& tol,
            std::span<double> resid, std::int32_t ncv, std::span<double> v, std::int32_t ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr, std::span<double> workd,
            std::span<double> workl, std::int32_t lworkl, std::int32_t& info);

// After DNAUPD returned ido 99 with info >= 0: the iparam(5) converged eigenvalues in dr, di and,
// with rvec, the Ritz vectors (howmny 'A') or Schur vectors ('P') in z, a complex pair as real
// and imaginary part in two adjacent columns. z may be v itself (ldz = ldv). select is a LOGICAL
// work array of ncv entries; nev grows by one when the wanted set ends inside a conjugate pair.
// The other arguments are those the finished DNAUPD call left.
void DNEUPD(bool rvec, char howmny, std::span<std::int32_t> select, std::span<double> dr, std::span<double> di,
            std::span<double> z, std::int32_t ldz, double sigmar, double sigmai, std::span<double> workev, char bmat,
            std::int32_t n, std::string_view which, std::int32_t& nev, double tol, std::span<double> resid,
            std::int32_t ncv, std::span<double> v, std::int32_t ldv, std::span<std::int32_t, 11> iparam,
            std::span<std::int32_t, 14> ipntr, std::span<double> workd, std::span<double> workl, std::int32_t lworkl,
            std::int32_t& info);

// ---- The chain below DNAUPD. Matrices are column-major with the leading dimension given;
// ---- positions in ipntr and workd are one-based.

// The restart loop: start vector, nev-step factorisation, then extend to nev + np steps, Ritz
// values, selection, convergence test and shifted compression until done (ido 99).
void DNAUP2(std::int32_t& ido, char bmat, std::int32_t n, std::string_view which, std::int32_t& nev, std::int32_t& np,
            double tol, std::span<double> resid, std::int32_t ishift, std::int32_t& mxiter, std::span<double> v,
            std::int32_t ldv, std::span<double> h, std::int32_t ldh, std::span<double> ritzr, std::span<double> ritzi,
            std::span<double> bounds, std::span<double> q, std::int32_t ldq, std::span<double> workl,
            std::span<std::int32_t, 14> ipntr, std::span<double> workd, std::int32_t& info);

// Orders the kev + np Ritz values so that the np unwanted come first; moves one value to the
// wanted side (kev + 1, np - 1) when the boundary would split a conjugate pair.
void DNGETS(std::int32_t ishift, std::string_view which, std::int32_t& kev, std::int32_t& np, std::span<double> ritzr,
            std::span<double> ritzi, std::span<double> bounds);

// Shell sort of the n values xreal + i ximag by rule which ("LM" increasing magnitude, "SM"
// decreasing, "LR"/"SR" increasing/decreasing real part, "LI"/"SI" increasing/decreasing
// |imaginary part|), y permuted along when apply; any other rule changes nothing.
void DSORTC(std::string_view which, bool apply, std::int32_t n, std::span<double> xreal, std::span<double> ximag,
            std::span<double> y);

// Counts the values with bounds(i) <= tol max(eps^(2/3), |theta_i|) and prints the summary.
void DNCONV(std::int32_t n, std::span<const double> ritzr, std::span<const double> ritzi,
            std::span<const double> bounds, double tol, std::int32_t& nconv);

// A start vector orthogonal (in the B inner product) to v(:, 1..j-1), with its B-norm rnorm;
// ierr -1 when it lies numerically in their span.
void DGETV0(std::int32_t& ido, char bmat, bool initv, std::int32_t n, std::int32_t j, std::span<double> v,
            std::int32_t ldv, std::span<double> resid, double& rnorm, std::span<std::int32_t> ipntr,
            std::span<double> workd, std::int32_t& ierr);

// Extends the k-step factorisation OP V_k = V_k H_k + r_k e_k^T by np columns; info > 0 is the
// number of steps that exist when the factorisation cannot be continued.
void DNAITR(std::int32_t& ido, char bmat, std::int32_t n, std::int32_t k, std::int32_t np, std::span<double> resid,
            double& rnorm, std::span<double> v, std::int32_t ldv, std::span<double> h, std::int32_t ldh,
            std::span<std::int32_t> ipntr, std::span<double> workd, std::int32_t& info);

// Ritz values of the n x n Hessenberg h and their estimates rnorm |e_n^T y|; q receives the
// unit-norm eigenvectors of the Schur form. workl: n^2 + 3n.
void DNEIGH(double rnorm, std::int32_t n, std::span<const double> h, std::int32_t ldh, std::span<double> ritzr,
            std::span<double> ritzi, std::span<double> bounds, std::span<double> q, std::int32_t ldq,
            std::span<double> workl, std::int32_t& ierr);

// Double-shift QR on h(ilo..ihi, ilo..ihi): the eigenvalues and the last row z of the Schur
// vectors; info > 0 is the index of an eigenvalue that did not converge.
void DLAQRB(bool wantt, std::int32_t n, std::int32_t ilo, std::int32_t ihi, std::span<double> h, std::int32_t ldh,
            std::span<double> wr, std::span<double> wi, std::span<double> z, std::int32_t& info);

// Applies the np shifts implicitly and compresses V (n x (kev + np)), H and resid to a kev-step
// factorisation; kev grows by one when the last shift is half of a complex pair. workl: kev + np,
// workd: 2n.
void DNAPPS(std::int32_t n, std::int32_t& kev, std::int32_t np, std::span<const double> shiftr,
            std::span<const double> shifti, std::span<double> v, std::int32_t ldv, std::span<double> h,
            std::int32_t ldh, std::span<double> resid, std::span<double> q, std::int32_t ldq, std::span<double> workl,
            std::span<double> workd);

}  // namespace trelk

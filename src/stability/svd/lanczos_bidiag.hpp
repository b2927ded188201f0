// The truncated SVD of an operator by Lanczos bidiagonalisation with partial
// reorthogonalisation (Larsen's method): A V_j = U_{j+1} B_j with B_j lower bidiagonal, the
// loss of orthogonality estimated by recurrences and repaired only where it grows, the leading
// singular triplets taken from B_j by a growing or an implicitly restarted factorisation.
// Matrices are column-major with the leading dimension given; indices in index lists and the
// positions the routines speak of are one-based.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

namespace trelk {

// The operator: y = A x for transa 'n' (x of length n, y of length m), y = A^T x for 't'.
using aprod_t = std::function<void(char transa, std::int32_t m, std::int32_t n, const double* x, double* y)>;

// Counters of the work of a Lanczos SVD; cleared by CLEARSTAT, printed by PRINTSTAT.
struct lanczos_stats_t {
  std::int32_t n_matvec = 0;     // applications of the operator
  std::int32_t n_reorth = 0;     // calls of DREORTH
  std::int32_t n_inner = 0;      // inner products of the reorthogonalisations
  std::int32_t n_bsvd = 0;       // bidiagonal SVDs
  std::int32_t n_restart = 0;    // implicit restarts
  std::int32_t lanczos_dim = 0;  // Lanczos dimension at the end of the last SVD run
  std::int32_t n_requested = 0;  // singular values requested in the last SVD run
};
extern lanczos_stats_t lanczos_stats;

void CLEARSTAT();  // the five work counters to 0
void PRINTSTAT();

// ---- The bidiagonalisation.

// Extends A V(:,1..k0) = U(:,1..k0+1) B_k0 to step k. B (ldb x 2): alpha_i = B(i,1), beta_i =
// B(i,2). rnorm: on entry with k0 = 0 the norm of the start vector U(:,1) (0: a random start),
// with k0 > 0 the last beta; on exit the last beta. doption = (delta, eta, anorm): the
// reorthogonalisation level (negative: sqrt(eps/k)), the level the intervals extend to
// (negative: eps^(3/4)/sqrt(k)) and the running estimate of ||A||, written back. ioption =
// (1: classical Gram-Schmidt, else modified; passes of extended local reorthogonalisation).
// work: 2k + 2 + m + n, iwork: 2k + 1. k is lowered and ierr = -i when at step i no vector
// orthogonal to the basis can be found; ierr = i > 0 reports a step whose norm fell below
// anorm eps / delta; ierr = -1 when anorm is not positive on continuation.
void DLANBPRO(std::int32_t m, std::int32_t n, std::int32_t k0, std::int32_t& k, const aprod_t& aprod,
              std::span<double> U, std::int32_t ldu, std::span<double> V, std::int32_t ldv, std::span<double> B,
              std::int32_t ldb, double& rnorm, std::span<double, 3> doption,
              std::span<const std::int32_t, 2> ioption, std::span<double> work, std::span<std::int32_t> iwork,
              std::int32_t& ierr);

// A random vector A r ('n') or A^T r ('t') of ntry tries, orthogonal to U(:,1..j), unnormalised
// in u0 with its norm u0norm; anormest = ||A r|| / ||r||. The generator restarts from the seed
// (1, 3, 5, 7) at every call. ierr = -1 when every try gave zero. work holds r (n for 'n', m
// for 't') and serves the reorthogonalisation.
void DGETU0(char transa, std::int32_t m, std::int32_t n, std::int32_t j, std::int32_t ntry, std::span<double> u0,
            double& u0norm, std::span<const double> U, std::int32_t ldu, const aprod_t& aprod, std::int32_t& ierr,
            std::int32_t icgs, double& anormest, std::span<double> work);

// Orthogonalises vnew (n) against the columns of V(:,1..k) in the intervals of index, passes
// repeated while the norm drops below kappa times its previous value (at most five; then vnew
// and its norm are zero). iflag 1: classical Gram-Schmidt (work: the longest interval), else
// modified.
void DREORTH(std::int32_t n, std::int32_t k, std::span<const double> V, std::int32_t ldv, std::span<double> vnew,
             double& normvnew, std::span<const std::int32_t> index, double kappa, std::span<double> work,
             std::int32_t iflag);
void DMGS(std::int32_t n, std::int32_t k, std::span<const double> V, std::int32_t ldv, std::span<double> vnew,
          std::span<const std::int32_t> index);
void DCGS(std::int32_t n, std::int32_t k, std::span<const double> V, std::int32_t ldv, std::span<double> vnew,
          std::span<const std::int32_t> index, std::span<double> work);

// The intervals (a_1, b_1, a_2, b_2, ..., j + 1) around the entries of mu(1..j) above delta,
// each extended while the entries stay at or above eta.
void DCOMPUTE_INT(std::span<const double> mu, std::int32_t j, double delta, double eta,
                  std::span<std::int32_t> index);
// The recurrences of the orthogonality estimates at step j: mu(i) ~ u_{j+1}^T u_i,
// nu(i) ~ v_j^T v_i, with alpha = B(:,1), beta = B(:,2); mumax, numax their largest moduli.
void DUPDATE_MU(double& mumax, std::span<double> mu, std::span<const double> nu, std::int32_t j,
                std::span<const double> alpha, std::span<const double> beta, double anorm, double eps1);
void DUPDATE_NU(double& numax, std::span<const double> mu, std::span<double> nu, std::int32_t j,
                std::span<const double> alpha, std::span<const double> beta, double anorm, double eps1);
// mu(i) = val over the intervals of index that start in 1..k.
void DSET_MU(std::int32_t k, std::span<double> mu, std::span<const std::int32_t> index, double val);
// x(1..n) / alpha without overflow.
void DSAFESCAL(std::int32_t n, double alpha, std::span<double> x);

// ---- The SVD drivers.

// The k largest singular values of A in sigma with error bounds bnd, from a Lanczos
// factorisation grown in stages up to kmax; jobu, jobv 'y' ask for the singular vectors in
// U(:,1..k) (m x (kmax+1)) and V(:,1..k) (n x kmax), otherwise U and V hold the bases. U(:,1)
// on entry is the start vector (zero: random). k returns the number converged; info 0, j > 0
// for an invariant subspace of dimension j < k, -1 when kmax was reached first. work:
// 2 kmax'^2 + 7 kmax' + 2 for the small matrices, then the workspace of DLANBPRO, DBDSQR and
// DRITZVEC (kmax' = min(kmax, m+1, n+1)); iwork: 8 kmax'.
void DLANSVD(char jobu, char jobv, std::int32_t m, std::int32_t n, std::int32_t& k, std::int32_t kmax,
             const aprod_t& aprod, std::span<double> U, std::int32_t ldu, std::span<double> sigma,
             std::span<double> bnd, std::span<double> V, std::int32_t ldv, double tolin, std::span<double> work,
             std::span<std::int32_t> iwork, std::span<double, 3> doption, std::span<const std::int32_t, 2> ioption,
             std::int32_t& info);

// The largest ('l') or smallest ('s') neig singular values by a factorisation of fixed
// dimension dim (cut to min(m, n) + 1 and written back), compressed by p shifts per restart,
// at most maxiter restarts; neig returns the number converged. doption(4) is the relative gap
// that screens the shifts. Work layout of DLANSVD with dim for kmax.
void DLANSVD_IRL(char which, char jobu, char jobv, std::int32_t m, std::int32_t n, std::int32_t& dim, std::int32_t p,
                 std::int32_t& neig, std::int32_t maxiter, const aprod_t& aprod, std::span<double> U,
                 std::int32_t ldu, std::span<double> sigma, std::span<double> bnd, std::span<double> V,
                 std::int32_t ldv, double tolin, std::span<double> work, std::span<std::int32_t> iwork,
                 std::span<double, 4> doption, std::span<const std::int32_t, 2> ioption, std::int32_t& info);

// The (n+1) x n lower bidiagonal (D, E) to n x n upper bidiagonal form by Givens rotations
// from the left (E becomes the superdiagonal); jobq 'y' accumulates them in Qt ((n+1) x
// (n+1)). Unless ignorelast, the last rotation also runs, its sine and cosine in c1, c2.
void DBDQR(bool ignorelast, char jobq, std::int32_t n, std::span<double> D, std::span<double> E, double& c1,
           double& c2, std::span<double> Qt, std::int32_t ldq);

// Sharper bounds bound(1..k) of the values theta(1..k), largest first: clustered neighbours
// merge their bounds, isolated values take bound^2 / gap. n is min(m, n) of the operator.
void DREFINEBOUNDS(std::int32_t n, std::int32_t k, std::span<const double> theta, std::span<double> bound, double tol,
                   double eps34);

// U(:,1..k) and V(:,1..k) overwritten by the singular vectors of the k largest (which not 's')
// or smallest values of the bidiagonal (D, E) of dimension dim, from the bases U(:,1..dim+1),
// V(:,1..dim). D and E are destroyed. work: (dim+1)^2 + 5 dim^2 + 4 dim at least, more for
// wider blocks of the products; iwork: 8 dim.
void DRITZVEC(char which, char jobu, char jobv, std::int32_t m, std::int32_t n, std::int32_t k, std::int32_t dim,
              std::span<double> D, std::span<double> E, std::span<double> U, std::int32_t ldu, std::span<double> V,
              std::int32_t ldv, std::span<double> work, std::span<std::int32_t> iwork);

// B(1:m, 1:n) = alpha op(A) B(1:k, 1:n) + beta B(1:m, 1:n), op(A) m x k, formed in column
// blocks in dwork (at least m).
void DGEMM_OVWR(char transa, std::int32_t m, std::int32_t n, std::int32_t k, double alpha, std::span<const double> A,
                std::int32_t lda, double beta, std::span<double> B, std::int32_t ldb, std::span<double> dwork);
// A(1:m, 1:n) = alpha A(1:m, 1:k) op(B), op(B) k x n, formed in row blocks in dwork (at least n).
void DGEMM_OVWR_LEFT(char transb, std::int32_t m, std::int32_t n, std::int32_t k, double alpha, std::span<double> A,
                     std::int32_t lda, std::span<const double> B, std::int32_t ldb, std::span<double> dwork);

// One implicitly shifted QR sweep on the leading (k+1) x k part of the lower bidiagonal (D, E),
// the left rotations applied to the columns of U (m rows) when jobu is 'y', the right ones to
// V (n rows) when jobv is 'y'.
void DBSVDSTEP(char jobu, char jobv, std::int32_t m, std::int32_t n, std::int32_t k, double shift, std::span<double> D,
               std::span<double> E, std::span<double> U, std::int32_t ldu, std::span<double> V, std::int32_t ldv);

}  // namespace trelk

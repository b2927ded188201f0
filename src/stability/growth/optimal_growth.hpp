// Optimal transient growth from the converged eigenvectors of the linearised time-stepper
// over T: in the span of the eigenvectors the propagator over tau multiplies coefficient l by
// mu_l^(tau/T); with the energy Gram matrix M = F^H F (F upper triangular) the propagator in
// energy coordinates is B(tau) = F diag(mu^(tau/T)) F^-1 and G(tau) = sigma_1(B)^2.
#pragma once
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trelk {

using growth_cplx = std::complex<double>;

// The eigenvectors in the solver's real form (a pair mu_l, conj mu_l as the real and
// imaginary parts in columns l and l+1, real parts of Z) turned into complex basis vectors
// in place: a pair becomes z, conj z and mu_(l+1) := conj mu_l; a value without a partner
// (the last one too) stays a real basis vector, with a warning when Im mu != 0. Returns the
// basis size m (= nconv) and the pair count.
std::int32_t OPTIMAL_GROWTH_BASIS(std::span<growth_cplx> Z, std::int64_t n, std::int32_t nconv,
                                  std::span<growth_cplx> mu, std::int32_t& pairs);

// F upper triangular with M = F^H F (ZPOTRF); a failure ends the run.
void FACTOR_F_FROM_M(std::vector<growth_cplx>& F, std::int32_t m, const std::vector<growth_cplx>& M);
// Ainv = A^-1 (ZGETRF, ZGETRI); a failure ends the run.
void INV(std::vector<growth_cplx>& Ainv, std::int32_t m, const std::vector<growth_cplx>& A);
// B = F diag(lam) Finv.
void MAKE_B_FROM_INVF(std::vector<growth_cplx>& B, std::int32_t m, const std::vector<growth_cplx>& F,
                      const std::vector<growth_cplx>& Finv, std::span<const growth_cplx> lam);

// The factored basis of one field: Z normalised in the energy sum_i W_i^2 |z_i|^2, the Gram
// matrix, its factor and inverse, and g = log(mu) / T.
struct growth_basis {
  std::int64_t n = 0;
  std::int32_t m = 0;
  std::vector<double> W;  // square roots of the energy weights
  std::vector<growth_cplx> Z, M, F, Finv, g;
};

// Normalises the first m columns of Z (n rows; a zero or NaN norm leaves a column as it is),
// forms M = Q^H Q with Q = W o Z, F and Finv, and g from mu and T.
void FACTOR_GROWTH_BASIS(growth_basis& b, std::span<const growth_cplx> mu, double T);

// The singular value decomposition of B(tau) at one horizon: G = sigma_1^2, and the principal
// right (initial) and left (response) singular vectors as coefficient vectors Finv v, Finv u.
// B is kept as it was before the decomposition; U and V hold the singular vectors by columns.
struct growth_at_horizon {
  double G = 0.0;
  std::vector<growth_cplx> B, U, V, initial, response;
};
void GROWTH_AT_HORIZON(const growth_basis& b, double tau, growth_at_horizon& h);

// The real field x = Re(e^(i phi) Z a) of a coefficient vector a, phi = -arg(sum W_i^2 q_i^2)/2
// making |Re| largest (the phase of a singular vector is arbitrary), divided by its energy
// norm.
std::vector<double> GROWTH_REAL_FIELD(const growth_basis& b, std::span<const growth_cplx> a);

}  // namespace trelk

namespace trelk {

struct svd_settings_t;

// The refusal of an energy that is zero in this run, before anything is integrated: for the
// first perturbation field whose vector holds no free node of a component the settings put
// in the energy (w of a two-dimensional field at zero wavenumber without swirl, s without a
// scalar), the error line naming the chosen components and those the field carries; empty
// when the energy of every field has weight.
std::string GROWTH_ENERGY_REFUSAL(const svd_settings_t& s);

// The horizons of the settings: svd_Ntau values from svd_tau_start to svd_tau_end, spaced
// linearly or logarithmically (a single one is the start).
std::vector<double> GROWTH_HORIZONS(const svd_settings_t& s);

// The optimal growth of perturbation field k of an svd analysis from its nconv converged
// Ritz vectors (length n, real parts) and values: the eigenvalue table
// <field_prefix>eigenvalues.dat, G(tau) at every horizon in <field_prefix>sqr_singular_values.dat,
// and with -save / -tecp the optimal initial field and its response in field k and in files
// under <field_prefix>timeNNN_; with -vizmat pictures of the matrices. Changes the vectors and
// values in place.
void OPTIMAL_GROWTH_OF_FIELD(std::int32_t k, std::int32_t nconv, std::int32_t n, const std::string& field_prefix,
                             std::span<const std::complex<double>> ritz_vectors,
                             std::span<const std::complex<double>> ritz_values);

}  // namespace trelk

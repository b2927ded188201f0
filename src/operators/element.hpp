// Element operators: the build of the element operator store (masses, shared elemental
// Laplace and Helmholtz operators, interior factors, global boundary systems), and the
// element services of the steppers: radial factors, gathers and the domain integral.
#pragma once
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace trelk {

// Rebuilds the whole of elliptic_ops for the current mesh, settings and fields. Needs the
// field distribution and (axisymmetric runs) the radial factors; rebuilds deriv_ops.
void MAKE_INV_MATRICES();

// inv_r, axis_mask and (axisymmetric scalar runs) r_glob_s of elliptic_ops.
void MAKE_RADIAL_COORDINATE_MATRICES();

// global(1..nbg) = the weighted sum of the element boundary values at each global boundary
// node; global(nbg + 1 ..) = the element interiors, element after element. bmap and weights
// hold nbe entries per element, elemental npe per element.
void GATHER_EL_TO_G_REAL(std::int32_t nbg, std::span<const std::int32_t> bmap, std::span<const double> weights,
                         std::span<const double> elemental, std::span<double> global);
void GATHER_EL_TO_G_CMPLX(std::int32_t nbg, std::span<const std::int32_t> bmap, std::span<const double> weights,
                          std::span<const std::complex<double>> elemental, std::span<std::complex<double>> global);

// The integral of an elemental-layout field over the domain (over the volume of revolution
// in axisymmetric runs).
double DOMAIN_INT(std::span<const double> f);

// Groups identical elements by their operator signatures: nparts blocks of npe values per
// element, element after element. For e in ascending order, group[e-1] becomes the lowest-
// numbered earlier representative whose signature agrees with e's in every block within
// tol times the larger of the two blocks' largest entries, else e itself (a new
// representative). Returns the number of duplicates. The same result as comparing every
// pair, found through a window of sorted keys.
std::int32_t MATCH_DUPLICATE_SIGNATURES(std::span<const double> sig, std::int32_t npe, std::int32_t nparts,
                                        std::int32_t Nelem, double tol, std::vector<std::int32_t>& group);

// Corner views of the steady Stokes operators, printed at the end of the build in the
// steady Stokes mode.
void STEADY_STOKES_OPERATOR_PREVIEWS();
// y := A^-1 rhs with the generic Laplacian of field f (natural conditions on every boundary
// node of the x numbering); y needs no prescribed values.
void GENERIC_LAPLACE_SOLVE(std::int32_t f, std::span<const double> rhs, std::span<double> y);

}  // namespace trelk

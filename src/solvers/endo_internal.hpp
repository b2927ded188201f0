// What the stages of the endogeneity calculation share: the parts of a mode and where the
// perturbation storage keeps them, the work record of one calculation with its term arrays and
// element buffers, and the stage routines.
//
// Every term follows one pairing: with F the term's contribution to the right-hand side of the
// linearised equations and X(a, d) the node-wise sum over every part of adjoint field a times
// F applied to direct field d, the growth-rate field is X(3, 1) - X(4, 2) and the frequency
// field -(X(4, 1) + X(3, 2)): the real part and minus the imaginary part of (q3 + i q4) . F(q1 +
// i q2). So the frequency integral is minus the imaginary part of the eigenvalue in the sign
// convention of the stability drivers (for a mode e^{lambda t}).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mesh/numbering.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk::endo {

// The parts of a mode at a node: the real and imaginary parts of the spanwise (azimuthal)
// amplitudes of u, v, w and s.
constexpr std::size_t UR = 0, UI = 1, VR = 2, VI = 3, WR = 4, WI = 5, SR = 6, SI = 7, NPARTS = 8;

// Where part c is stored (levels 0..3, one column per field) and numbered, and whether this
// run holds it: u, v and s in phase and w out of phase without the third component, all of
// them with it; s only with the scalar.
struct part_store {
  std::array<pert_array, 4>* levels;
  const var_map* vm;
  bool held;
};
part_store store_of(std::size_t c);

using buf = std::vector<double>;
using mode_parts = std::array<buf, NPARTS>;

// The values of the current element, npe each in its node order.
struct element_buffers {
  buf U, V, W, S;                                 // base flow, level 0
  buf r, inv_r;                                   // axisymmetric runs: node_y and 1/r (0 on the axis)
  std::array<mode_parts, 4> q;                    // fields 1..4 at 0..3
  std::array<buf, 2> p_re, p_im, phi_re, phi_im;  // direct fields 1, 2: pressure, potential
  // The direct fields' first derivatives and the x and y members of their Laplacians (r-weighted
  // in axisymmetric runs), each taken once per element for both terms that need them.
  std::array<mode_parts, 2> dx, dy, lxx, lyy;
  buf Ux, Uy, Vx, Vy, Wx, Wy, Sx, Sy;
  std::array<buf, 2> px_re, py_re, px_im, py_im, phix_re, phiy_re, phix_im, phiy_im;
  std::array<mode_parts, 2> F;  // one term's contribution on direct fields 1 and 2
  buf tmp;
};

// One calculation: the term arrays (Nelemental values each, pointwise densities), the direct
// mode's pressure and potential in elemental layout (fields 1, 2 at 0, 1), the element
// buffers and the forcing flag.
struct endo_work_t {
  std::vector<double> Esigma_conv, Eomega_conv, Esigma_prod, Eomega_prod, Esigma_pres, Eomega_pres;
  std::vector<double> Esigma_lorentz, Eomega_lorentz, Esigma_diss, Eomega_diss, Esigma_bous, Eomega_bous;
  std::vector<double> Esigma_forcing, Eomega_forcing, Esigma_tot, Eomega_tot, Sensitivity;
  std::array<std::vector<double>, 2> pres_re, pres_im, pot_re, pot_im;
  element_buffers el;
  bool isForcingNonzero = false;
};

// The wavenumber of the mode with its sign (field 1's, as the command stored it).
double mode_wavenumber();

// The term arrays zeroed, then the element loop (convection, production, pressure, Lorentz
// force, viscous diffusion, buoyancy, sensitivity) and the scaling of the buoyancy and
// Lorentz pairs by their coefficients. Reads level 0 of the fields and the direct pressure
// and potential of w.
void element_terms(endo_work_t& w);
// The linear-forcing pair from the user's G_u, G_v, G_w, the totals and isForcingNonzero.
void forcing_and_totals(endo_work_t& w);
// The integrals on the screen, in the integrals file and the fields in the Tecplot file;
// false when a file could not be written (after the error line).
bool report_and_files(const endo_work_t& w, const std::string& prefix);

}  // namespace trelk::endo

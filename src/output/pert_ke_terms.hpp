// The kinetic-energy budget of one linearised perturbation field about the current base flow,
// averaged over the out-of-plane direction: advection, production against the base-flow
// gradients, curvature, buoyancy and viscous dissipation at every elemental node.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace trelk {

// Nelemental values each, element by element. Quadratic quantities of the mode amplitudes
// a, b are <a, b> = Re(a conj(b)), without a factor for the averaging.
struct pert_ke_terms {
  std::vector<double> k_pert;  // k' = 1/2 <u', u'>
  std::vector<double> APEconv, Econv_up1up1dTd1, Econv_up1up2dTd2;  // buoyancy
  std::vector<double> Econv_u1dkpd1, Econv_u2dkpd2;                  // advection of k' by the base flow
  std::vector<double> Econv_u3up2up3, Econv_u2up3up3;                // curvature (axisymmetric)
  std::vector<double> Econv_up1up1dU1d1, Econv_up1up2dU1d2, Econv_up1up2dU2d1, Econv_up1up3dU3d1,
      Econv_up2up2dU2d2, Econv_up2up3dU3d2;  // production
  std::vector<double> Econv_sijsij;         // viscous dissipation
};

// The terms of field k (outside 1..Npert_fields: field 1) about level 0 of the base flow; omega
// is the angular velocity of a background rotation (axisymmetric runs only). Terms the run
// does not have are zeros; a field this process does not hold leaves t as it was.
void CALC_PERT_EK_TERMS(std::int32_t k, double omega, pert_ke_terms& t);

// The terms this run has, in the order of the screen table and the file variables, each with
// its name.
struct pert_ke_column {
  std::string name;
  const std::vector<double>* values = nullptr;
};
std::vector<pert_ke_column> pert_ke_columns(const pert_ke_terms& t);

}  // namespace trelk

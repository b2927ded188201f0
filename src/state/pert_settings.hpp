// The declared linear perturbation fields: whether there are any and how many. Field 0 is
// the base flow, fields 1..Npert_fields the perturbations.
#pragma once
#include <cstdint>
#include <vector>

namespace trelk {

struct pert_settings_t {
  bool isPert = false;           // perturbation fields have been declared
  std::int32_t Npert_fields = 0;
  // The spanwise or azimuthal wavenumber of field k (1..Npert_fields) at k-1; below 1e-11
  // counts as zero. pert stores its magnitude, endo the mode's signed value, whose sign only
  // the endogeneity terms read: operators, steps and outputs take the magnitude.
  std::vector<double> pert_wavenumber;
  // Whether field k is a direct field (at k-1); false for a field declared as an adjoint.
  // A field without an entry is direct.
  std::vector<bool> pert_forward;
  // The next step of an eigen-solver starts a new iteration from the current fields: set by
  // every declaration of fields (pert, pert2, endo) and by lsa, cleared by the eigen-solvers.
  bool eigen_first_step = true;
};
extern pert_settings_t pert_settings;

}  // namespace trelk

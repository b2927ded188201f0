// The endogeneity of a linear eigenmode: the endo command, which declares four perturbation
// fields, loads a base flow, the direct eigenmode and its adjoint into them and prepares the
// solver, and the calculation of the local fields whose domain integrals split the mode's
// growth rate and frequency among the terms of the linearised equations.
#pragma once
#include <array>
#include <string>

namespace trelk {

// The options of the last endo command, rebuilt from these defaults at every call. The mode
// files are those of perturbation fields 1 to 4 (at 0..3): the direct mode's real and
// imaginary parts, then the adjoint mode's; an empty name was not supplied.
struct endo_settings_t {
  std::string prefix = "endogeneity_";  // of both output files, at most 80 characters
  std::string base_file;                // at most 255 characters, like the mode files
  std::array<std::string, 4> mode_file;
  double m = 0.0;  // the wavenumber of the mode, with its sign
};
extern endo_settings_t endo_settings;

// The endogeneity of the mode held in perturbation fields 1 + i 2 (direct) and 3 + i 4
// (adjoint) about the base flow, each field a complex spanwise (azimuthal) amplitude: fields
// not given (given[f-1] false) are set to zero, the adjoint is divided by its bilinear
// product with the direct mode, the direct mode's pressure and potential are taken from three
// steps and extrapolated back, and the term fields are integrated, reported, appended to
// <prefix>_endogeneity_domain_int.dat and written to <prefix>_endogeneity_tecp.plt. Afterwards
// the fields hold the loaded base flow and modes with the adjoint normalised, and t is as it
// was. A zero product, or fields that cannot be stepped, are reported and end the calculation
// with the fields as loaded.
void CALC_ENDOGENEITY(const std::string& prefix, const std::array<bool, 4>& given);

}  // namespace trelk

// The perturbation kinetic-energy budget as a command: minimum, maximum and volume integral
// of every term of one field's energy equation, on the screen and as rows of three tables.
#pragma once
#include <cstdint>
#include <string>

namespace trelk {

// The terms of field k (outside 1..Npert_fields: field 1) with the background rotation omega
// (axisymmetric runs): the screen table and one row each of the tables
// <prefix>[_]pert_KE_evol_terms_{min,max,tot}.dat, created with their header line. Integrals
// carry 2 pi r in axisymmetric runs. Nothing when this process does not hold field k.
void WRITE_PERT_EK_TERMS(const std::string& prefix, std::int32_t k, double omega);

}  // namespace trelk

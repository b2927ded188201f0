// Which fields this process holds: field 0 is the base flow, fields 1..Npert_fields the
// perturbation fields (in the spectral-element-Fourier mode the fields are the modes
// 1..Nfourier_modes); the global range is split into consecutive blocks over processes.
#pragma once
#include <cstdint>

namespace trelk {

struct field_distribution_t {
  std::int32_t first_field = 0;         // held by this process
  std::int32_t last_field = 0;
  std::int32_t first_field_global = 0;  // of the run: 0, or 1 in the Fourier mode
  std::int32_t last_field_global = 0;   // Npert_fields with perturbation fields, else 0
  std::int32_t Nfields_local = 1;
  std::int32_t Nfields_total = 1;
};
extern field_distribution_t field_distribution;

// Sets field_distribution from pert_settings and the process layer and prints the table.
// Runs before anything is sized by the fields (init, stokes, pert, pert2, load, endo).
void EVALUATE_MPI_FIELD_DISTIBUTION();

}  // namespace trelk

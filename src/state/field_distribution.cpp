#include "state/field_distribution.hpp"

#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "state/fourier_counts.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"

namespace trelk {

field_distribution_t field_distribution;

namespace {

std::string fields_across(std::int32_t count, std::int32_t first, std::int32_t last) {
  return fmt_i(count) + " field" + (count == 1 ? "" : "s") + " across the index range [" + fmt_i(first) + "..." +
         fmt_i(last) + "]";
}

}  // namespace

void EVALUATE_MPI_FIELD_DISTIBUTION() {
  field_distribution_t& fd = field_distribution;
  if (model_switches.isFourier3D) {
    // The fields of the spectral-element-Fourier mode are its modes; there is no field 0.
    fd.first_field_global = 1;
    fd.last_field_global = fourier_counts.Nfourier_modes;
  } else {
    fd.first_field_global = 0;
    fd.last_field_global = pert_settings.isPert ? pert_settings.Npert_fields : 0;
  }
  VMPI_INDICES_FOR_DISTRIB_OVER_PROCS(fd.first_field_global, fd.last_field_global, fd.Nfields_total, fd.first_field,
                                      fd.last_field, fd.Nfields_local);
  VMPI_SYNCH();
  if (process_info.rank == 0) {
    say("     MPI field distribution across processors:");
    say("       * Total: " + fields_across(fd.Nfields_total, fd.first_field_global, fd.last_field_global));
  }
  VMPI_SYNCH();
  // Every process reports its own block; say() writes for the root process only, which
  // with one process is all of them.
  say("       * Processor " + fmt_i(process_info.rank) + ": " +
      fields_across(fd.Nfields_local, fd.first_field, fd.last_field));
  VMPI_SYNCH();
}

}  // namespace trelk

// The Fourier branches of the output, sampling and diagnostics commands whose handlers sit on
// lower floors.
#include "command/sef_hooks.hpp"
#include "fourier/fourier_diag.hpp"
#include "fourier/fourier_point.hpp"
#include "fourier/fourier_particles.hpp"
#include "fourier/fourier_remap.hpp"
#include "fourier/fourier_tec.hpp"
#include "fourier/fourier_wemb_psi.hpp"
#include "particles/sef_particle_hooks.hpp"

namespace trelk {

const sef_output_hooks_t sef_output_hooks = {DO_TECP_FOURIER,      SAMPLE_POINT_SEF,   DO_SAMPLEF_FOURIER,
                                             DO_AUTOCORRF_FOURIER, DO_ENERGYF_FOURIER, DO_WEMB_PSI_FOURIER,
                                             DO_FSCALE_FOURIER};

const sef_particle_hooks_t sef_particle_hooks = {ALLOCATE_VEL_FIELD_STORAGE_SEF, DEALLOCATE_VEL_FIELD_STORAGE_SEF,
                                                 TRACK_STEP_SEF, SAVE_PTCL_SAMPLE_DATA_SEF,
                                                 PTCL_VEL_HISTORY_SEF_VIEW};

}  // namespace trelk

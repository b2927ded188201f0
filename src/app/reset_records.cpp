#include "app/reset_records.hpp"

#include "app/run_setting_commands.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/outbuf.hpp"
#include "command/command_line.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "fields/avg_one_dir.hpp"
#include "fourier/fourier_particles.hpp"
#include "fourier/fourier_step.hpp"
#include "fourier/fourier_tec.hpp"
#include "fourier/sef_dft_layout.hpp"
#include "fourier/sef_forcing.hpp"
#include "fourier/sef_init_fields.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "mesh/config.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "numerics/random.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "operators/ti_diffusion.hpp"
#include "output/saveload.hpp"
#include "output/tec_out.hpp"
#include "particles/ptcl_tracking.hpp"
#include "solvers/endo.hpp"
#include "solvers/stokes.hpp"
#include "stability/arnoldi/arnoldi_restart.hpp"
#include "stability/arpack/arpack.hpp"
#include "stability/arpack/arpack_lanczos.hpp"
#include "stability/boostconv/boostconv.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/stability_analyses.hpp"
#include "stability/svd/lanczos_bidiag.hpp"
#include "stability/svd/svd_internal.hpp"
#include "stability/watch/solver_watch.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/loaded_fields.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/linpert.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/scalar_routines.hpp"
#include "timeint/step_3d_internal.hpp"
#include "timeint/step_shared.hpp"
#include "timeint/step_start.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/time_int.hpp"
#include "timeint/timestep_2d.hpp"
#include "timeint/vartg_checkpoints.hpp"
#include "timeint/womersley.hpp"

namespace trelk {

void RESET_ALL_RECORDS() {
  // Ground floor: the line reader, output buffers, the command line.
  reset_input_reader();
  outbuf_store = outbuf_store_t{};
  command_line = command_line_t{};
  run_outcome = run_outcome_t{};
  // Run-wide state.
  run_settings = run_settings_t{};
  model_switches = model_switches_t{};
  stepping_state = stepping_state_t{};
  pert_settings = pert_settings_t{};
  field_distribution = field_distribution_t{};
  base_flow_loaded = false;
  base_scalar_loaded = false;
  // Kernels and formulas.
  gll_basis = gll_basis_t{};
  gll_interp_factors = gll_interp_factors_t{};
  random_state = random_state_t{};
  fn_slots = fn_slots_t{};
  parser_error = "OK";
  usrvar_table = usrvar_table_t{};
  // Configuration, mesh and geometry.
  mesh_data = mesh_data_t{};
  mesh_settings = mesh_settings_t{};
  bc_table = bc_table_t{};
  cfg_functions = cfg_functions_t{};
  cfg_not_applied = cfg_not_applied_t{};
  numbering = numbering_t{};
  var_numbering = var_numbering_t{};
  node_incidence = node_incidence_t{};
  geometry = geometry_t{};
  point_search = point_search_t{};
  bnd_normals = bnd_normals_t{};
  flow_fields = flow_fields_t{};
  for (neumann_bc_set* s : {&nbc_x, &nbc_p_ho, &nbc_u, &nbc_v, &nbc_w, &nbc_p, &nbc_s, &nbc_e}) *s = neumann_bc_set{};
  // Operators.
  deriv_ops = deriv_ops_t{};
  RELEASE_DERIV_WORK();
  elliptic_ops = elliptic_ops_t{};
  isSteadyStokes = false;
  RELEASE_DIFFUSION_WORK();
  // Stepping.
  pert_state = pert_state_t{};
  RELEASE_PERT_STEP_WORK();
  step_start::RELEASE_START_WORK();
  base_flow = base_flow_t{};
  forcing_terms = forcing_terms_t{};
  open_pressure_ids.clear();
  reconvel_snapshots = reconvel_snapshots_t{};
  vartg_checkpoints = vartg_checkpoints_t{};
  // The Fourier-mode step: the base flow on the planes and the complex checkpoints.
  fourier_base = fourier_base_t{};
  sef_checkpoints = sef_checkpoints_t{};
  RELEASE_FOURIER_STEP_WORK();
  womersley_data = womersley_data_t{};
  step_timers = step_timers_t{};
  step_shared::timers = step_shared::call_timers_t{};
  step_3d::work = step_3d::step_work_3d_t{};
  ptcl_tracking_state = ptcl_tracking_state_t{};
  ptcl_vel_history = ptcl_vel_history_t{};
  // Eigen-solvers.
  arpack_saved_state = arpack_saved_state_t{};
  dnaupd_watch = dnaupd_watch_t{};
  lanczos_saved_state = lanczos_saved_state_t{};
  arnoldi_state = arnoldi_state_t{};
  lanczos_stats = lanczos_stats_t{};
  svd_settings = svd_settings_t{};
  solver_watch = solver_watch_t{};
  // Steady states by residual recombination.
  boostconv_state = boostconv_state_t{};
  boostconv_seam = boostconv_seam_t{};
  // Modal decompositions.
  args = args_t{};
  modal_acquisition = modal_acquisition_t{};
  svd_internal::rsvd_fault_seam = svd_internal::rsvd_fault_seam_t{};
  // Output, diagnostics, the special solvers and the commands' own records.
  save_counter.clear();
  endo_settings = endo_settings_t{};
  stokes_result = stokes_result_t{};
  tec_out_state = tec_out_state_t{};
  fourier_tec_state = fourier_tec_state_t{};
  ptcl_vel_history_sef = ptcl_vel_history_sef_t{};
  diag_tables = diag_tables_t{};
  avg_one_dir_state = avg_one_dir_state_t{};
  // The spectral-element-Fourier mode.
  fourier_counts = fourier_counts_t{};
  sef_mode_fields = sef_mode_fields_t{};
  sef_dft_layout = sef_dft_layout_t{};
  sef_plane_factors = sef_plane_factors_t{};
  sef_forcing_terms = sef_forcing_terms_t{};
  stopwatch = stopwatch_t{};
}

}  // namespace trelk

#include "timeint/time_int.hpp"

#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/element.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/overint.hpp"
#include "particles/ptcl_tracking.hpp"
#include "particles/sef_particle_hooks.hpp"
#include "state/field_distribution.hpp"
#include "state/loaded_fields.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/linpert.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/scalar_routines.hpp"
#include "timeint/timestep_2d.hpp"
#include "timeint/timestep_3d.hpp"

namespace trelk {

step_timers_t step_timers;
fourier_prep_fn INITIALIZE_FLOW_VECTORS_FOURIER3D_HOOK = nullptr;
fourier_prep_fn INITIALIZE_FORCING_TERM_DATA_SEF_HOOK = nullptr;

namespace {

void report_count(const char* message, const neumann_bc_set& set) {
  if (set.nnodes > 0) say(std::string(message) + fmt_i(set.nnodes));
}

// Where the initial fields come from: the loaded flow, the initial-condition formulas (the
// fields they set named) or zero; then the scalar's own line when the scalar is active and
// was not loaded. The Fourier modes take the formulas on every plane, or keep what they hold.
void say_initial_fields(bool fourier) {
  const cfg_functions_t& cf = cfg_functions;
  const bool w = mesh_data.Ndimension == 3 || model_switches.isWvel;
  if (base_flow_loaded)
    say("     Using loaded global velocity vectors...");
  else if (fourier && cf.has_init_field)
    say("     Flow field initialized from the initial-condition formulas on every plane and Dirichlet boundaries "
        "imposed...");
  else if (fourier)
    say("     Flow field kept as it stands (no initial-condition formulas) and Dirichlet boundaries imposed...");
  else if (cf.has_init_field)
    say(std::string("     Flow field (") + (w ? "u, v, w, p" : "u, v, p") +
        ") initialized from the initial-condition formulas and Dirichlet boundaries imposed...");
  else
    say("     Interior flow field initialized to zero and Dirichlet boundaries imposed...");
  // The Fourier modes keep a loaded scalar with the loaded flow.
  if (!model_switches.isScalar || (fourier ? base_flow_loaded : base_scalar_loaded)) return;
  say(cf.has_init_scalar ? "     Scalar field initialized from its initial-condition formula" +
                               std::string(fourier ? " on every plane." : ".")
                         : "     Scalar field initialized to zero.");
}

}  // namespace


void INIT_FOR_STEPPING() {
  run_settings_t& rs = run_settings;
  const model_switches_t& sw = model_switches;
  say("");
  say("   Initializing solver for time integration:");
  // The Helmholtz coefficients divide by the time step, so it is repaired before anything
  // is built with it.
  if (!(rs.dt > 0.0)) {
    rs.dt = 0.005;
    say("     Invalid time step reset to dt = 0.005");
  }
  if (rs.isOverint) MAKE_OVER_INTEGRATION_MATRICES();
  MAKE_RADIAL_COORDINATE_MATRICES();
  MAKE_INV_MATRICES();

  // The normals come first: the set weights are formed from them.
  const bool two_d = mesh_data.Ndimension == 2, three_d = mesh_data.Ndimension == 3;
  neumann_bc_set* own[] = {&nbc_u, &nbc_v, &nbc_w};
  if (two_d) {
    MAKE_NORMAL_VECTOR_2D();
    neumann_bc_set& x = nbc_x;
    MAKE_NEUMANN_BC_VECTORS_2D(0, x.nnodes, &x.wnrm_x, &x.wnrm_y, nullptr, nullptr, &x.node_g, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, &x.node_el);
    neumann_bc_set& h = nbc_p_ho;
    MAKE_NEUMANN_BC_VECTORS_2D(1, h.nnodes, &h.wnrm_x, &h.wnrm_y, nullptr, nullptr, nullptr, &h.node_u, &h.node_v,
                               &h.node_w, &h.node_p, nullptr, nullptr, &h.node_el);
    for (std::int32_t c = 0; c < 3; ++c) {
      neumann_bc_set& b = *own[c];
      MAKE_NEUMANN_BC_VECTORS_2D(2 + c, b.nnodes, nullptr, nullptr, &b.weight, &b.bnd_id, nullptr,
                                 c == 0 ? &b.node_g : nullptr, c == 1 ? &b.node_g : nullptr,
                                 c == 2 ? &b.node_g : nullptr, &b.node_p, nullptr, nullptr, &b.node_el);
    }
    neumann_bc_set& p = nbc_p;
    MAKE_NEUMANN_BC_VECTORS_2D(5, p.nnodes, nullptr, nullptr, &p.weight, &p.bnd_id, nullptr, nullptr, nullptr,
                               nullptr, &p.node_g, nullptr, nullptr, &p.node_el);
    if (sw.isScalar) {
      neumann_bc_set& s = nbc_s;
      MAKE_NEUMANN_BC_VECTORS_2D(6, s.nnodes, nullptr, nullptr, &s.weight, &s.bnd_id, nullptr, nullptr, nullptr,
                                 nullptr, &s.node_p, &s.node_g, nullptr, &s.node_el);
    }
    if (sw.isMHD) {
      neumann_bc_set& e = nbc_e;
      MAKE_NEUMANN_BC_VECTORS_2D(7, e.nnodes, nullptr, nullptr, &e.weight, &e.bnd_id, nullptr, nullptr, nullptr,
                                 nullptr, &e.node_p, nullptr, &e.node_g, &e.node_el);
    }
  }
  if (three_d) {
    MAKE_NORMAL_VECTOR_3D();
    neumann_bc_set& h = nbc_p_ho;
    MAKE_NEUMANN_BC_VECTORS_3D(1, h.nnodes, &h.wnrm_x, &h.wnrm_y, &h.wnrm_z, nullptr, nullptr, nullptr, &h.node_u,
                               &h.node_v, &h.node_w, &h.node_p, nullptr, nullptr, &h.node_el);
    for (std::int32_t c = 0; c < 3; ++c) {
      neumann_bc_set& b = *own[c];
      MAKE_NEUMANN_BC_VECTORS_3D(2 + c, b.nnodes, nullptr, nullptr, nullptr, &b.weight, &b.bnd_id, nullptr,
                                 c == 0 ? &b.node_g : nullptr, c == 1 ? &b.node_g : nullptr,
                                 c == 2 ? &b.node_g : nullptr, &b.node_p, nullptr, nullptr, &b.node_el);
    }
    neumann_bc_set& p = nbc_p;
    MAKE_NEUMANN_BC_VECTORS_3D(5, p.nnodes, nullptr, nullptr, nullptr, &p.weight, &p.bnd_id, nullptr, nullptr,
                               nullptr, nullptr, &p.node_g, nullptr, nullptr, &p.node_el);
    if (sw.isScalar) {
      neumann_bc_set& s = nbc_s;
      MAKE_NEUMANN_BC_VECTORS_3D(6, s.nnodes, nullptr, nullptr, nullptr, &s.weight, &s.bnd_id, nullptr, nullptr,
                                 nullptr, nullptr, &s.node_p, &s.node_g, nullptr, &s.node_el);
    }
    if (sw.isMHD) {
      neumann_bc_set& e = nbc_e;
      MAKE_NEUMANN_BC_VECTORS_3D(7, e.nnodes, nullptr, nullptr, nullptr, &e.weight, &e.bnd_id, nullptr, nullptr,
                                 nullptr, nullptr, &e.node_p, nullptr, &e.node_g, &e.node_el);
    }
  }
  if (two_d || three_d) {
    if (two_d) report_count("     Number of generic mesh boundary nodes = ", nbc_x);
    report_count("     Number of high-order Neumann pressure boundary condition nodes = ", nbc_p_ho);
    report_count("     Number of prescribed Neumann u-velocity boundary condition nodes = ", nbc_u);
    report_count("     Number of prescribed Neumann v-velocity boundary condition nodes = ", nbc_v);
    report_count("     Number of prescribed Neumann w-velocity boundary condition nodes = ", nbc_w);
    report_count("     Number of prescribed Neumann pressure boundary condition nodes = ", nbc_p);
    if (sw.isScalar) report_count("     Number of prescribed Neumann scalar boundary condition nodes = ", nbc_s);
    if (sw.isMHD)
      report_count("     Number of prescribed Neumann electric potential boundary condition nodes = ", nbc_e);
  }

  // The Fourier mode holds its flow as modes: the real vectors went into the mean mode.
  const bool fourier = two_d && sw.isFourier3D;
  if (!fourier) ALLOC_FLOW_VECTORS();
  if (!base_flow_loaded) {
    SET_TIME(0.0);
    stepping_state.step_count = 0;
  }
  stepping_state.steps_at_init = stepping_state.step_count;
  say_initial_fields(fourier);
  if (!fourier) REPORT_UNUSED_W_DATA();
  REPORT_DIRICHLET_CONFLICTS();
  // The steady Stokes solver has no pressure condition of the splitting scheme.
  if (!isSteadyStokes) REPORT_OPEN_PRESSURE_SIDES();
  if (fourier) {
    if (process_info.rank == 0) say_part("     3D Fourier expansion: initializing 3D flow vectors...");
    INITIALIZE_FLOW_VECTORS_FOURIER3D_HOOK();
    if (process_info.rank == 0) say("done!");
    INITIALIZE_FORCING_TERM_DATA_SEF_HOOK();
    return;
  }
  INITIALIZE_FLOW_VECTORS();
  INITIALIZE_FORCING_TERM_DATA();
}

namespace {

// A forced flow rate needs a boundary with area normal to x; otherwise its shift is not finite.
void check_forceflow_at_init() {
  model_switches_t& sw = model_switches;
  if (!sw.isForceflow || mesh_data.Ndimension != 2 || FORCEFLOW_AREA_USABLE(sw.forceflow_bndry)) return;
  sw.isForceflow = false;
  if (process_info.rank == 0)
    say("     Error! Boundary " + fmt_i(sw.forceflow_bndry) +
        " has no area normal to the x direction: no flowrate can be forced through it. Flowrate forcing switched off.");
  // The run goes on without the forcing it was given.
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
}

}  // namespace

void say_stepped_flow_not_kept(std::string_view command) {
  if (process_info.rank != 0) return;
  const std::string what = STEPPED_FLOW_INIT_DROPS(command);
  if (what.empty()) return;
  say("     Note: the flow stepped to t = " + num_to_str_trimmed(stepping_state.t, 15) + " is not kept: " + what + ".");
  // A saved flow is loaded after an init; stokes refuses to run after one.
  if (command == "INIT")
    say("           To keep a flow, SAVE it before INIT and before any change that needs INIT, and LOAD it after INIT.");
  else
    say("           SAVE before " + std::string(command) + " keeps it in a file.");
}

std::string STEPPED_FLOW_INIT_DROPS(std::string_view command) {
  if (stepping_state.step_count == stepping_state.steps_at_init) return {};
  const bool fourier = mesh_data.Ndimension == 2 && model_switches.isFourier3D;
  const bool time = !base_flow_loaded;
  const bool fields = time && (!fourier || cfg_functions.has_init_field);
  const bool scalar = model_switches.isScalar && !(fourier ? base_flow_loaded : base_scalar_loaded);
  if (!time && !scalar) return {};
  const std::string by(command);
  if (fields) return by + " starts again from the initial fields at t = 0";
  if (time) return by + " sets t back to 0" + (scalar ? " and the scalar to its initial field" : "") + ", the velocity kept";
  return by + " sets the scalar back to its initial field";
}

bool READY_TO_STEP() { return stepping_state.solution_initialized && !isSteadyStokes; }

void PREPARE_SOLVER() {
  isSteadyStokes = false;  // init and endo build time-stepping operators
  EVALUATE_MPI_FIELD_DISTIBUTION();
  INIT_FOR_STEPPING();
  FIT_BASE_FLOW();
  check_forceflow_at_init();
  if (mesh_data.Ndimension == 3) REPORT_UNREAD_SWITCHES_3D();
  RESET_STEP_FACTORS();
  const ptcl_tracking_state_t& pt = ptcl_tracking_state;
  if (pt.injection_active || pt.n_ptcls > 0) TRACK_PARTICLES_INIT();
  stepping_state.solution_initialized = true;
}

void END_FAILED_INIT() {
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  if (isKeyboardInput) return;
  if (process_info.rank == 0) say("     Trelk terminating: the solver could not be initialised.");
  KILL_TRELK(TRELK_EXIT_FATAL);
}

void DO_INIT() {
  const double t_start = GET_TIME_SECOND();
  // A statement of trelk.cfg not applied leaves a flow other than the one written.
  std::string refusal = CFG_INIT_REFUSAL();
  if (refusal.empty()) refusal = BASE_FLOW_INIT_REFUSAL();
  if (refusal.empty()) refusal = PERT_INIT_REFUSAL();
  if (!refusal.empty()) {
    if (process_info.rank == 0) say(refusal);
    END_FAILED_INIT();
    return;
  }
  say_stepped_flow_not_kept("INIT");
  PREPARE_SOLVER();
  const double t_end = GET_TIME_SECOND();
  if (process_info.rank == 0) say("   Initialization completed in " + fmt_g0(t_end - t_start, 3) + " seconds.");
}

void EXECUTE_TIMESTEPPING(std::int32_t nsteps, bool forward) {
  stepping_state.step_refused = false;
  if (!stepping_state.keep_stepping) return;
  if (mesh_data.Ndimension == 2 && model_switches.isFourier3D)
    FOURIER_TIME_STEP(nsteps, forward);
  else if (mesh_data.Ndimension == 2)
    TIME_STEP_2D(nsteps, forward);
  else
    TIME_STEP_3D(nsteps, forward);
}

bool BASE_FLOW_RUNS_BACKWARDS() {
  const model_switches_t& sw = model_switches;
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  if (sw.isFrozenVel && (!sw.isScalar || sw.isFrozenScalar)) return true;
  if (rs.recon_velocity_on || rs.recon_scalar_on) return true;
  return cfg_functions.has_analytic && mesh_data.Ndimension == 2 && !sw.isFourier3D;
}

std::string BACKWARD_STEPS_REFUSAL(std::string_view tail) {
  return "     Error! Backward steps need a base flow that is frozen (\"FREEZE\", its scalar too), reconstructed "
         "(\"RECONLOAD\") or analytic: this one would be advanced forwards while the time runs back. " +
         std::string(tail);
}

void TRACK_STEP() {
  if (model_switches.isFourier3D)
    sef_particle_hooks.track_step();
  else
    TRACK_STEP_SE();
  say("");
}

void DO_STEP(const command_line_t& cl) {
  stepping_state_t& st = stepping_state;
  const bool root = process_info.rank == 0;
  if (!READY_TO_STEP()) {
    if (root)
      say("     Error! \"STEP\" command cannot be executed until solution initialized (use \"INIT\" command).");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const bool kept = st.keep_stepping;
  st.keep_stepping = true;
  std::int32_t n = 1;
  if (cl.Ntokens > 1 && !arg_int(cl, 2, n)) {
    st.keep_stepping = kept;  // a refused count changes nothing; only a zero count leaves it set
    return;
  }
  warn_passed_over_from(cl, 3);
  if (n == 0) {
    if (root) say("     Error: Zero time steps specified. No time integration performed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // A flow that the equations advance would take forward steps while the clock runs back.
  // About a stored base flow the steppers judge (the variational analysis holds checkpoints).
  if (n < 0 && !base_flow.isBaseSet && !BASE_FLOW_RUNS_BACKWARDS()) {
    st.keep_stepping = kept;
    if (root) say(BACKWARD_STEPS_REFUSAL("No time integration performed..."));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const bool forward = n > 0;
  // |n| as a 64-bit value: the most negative count has no 32-bit magnitude.
  const std::int64_t N = n > 0 ? static_cast<std::int64_t>(n) : -static_cast<std::int64_t>(n);
  if (root) say("");
  const ptcl_tracking_state_t& pt = ptcl_tracking_state;
  // A chunk of no steps (a command that starts or ends on a tracking step) is not run: it would
  // report the time of the step before it once more. A step the stepper refuses (it has said
  // why) ends the command's stepping.
  const auto run = [&](std::int64_t count) {
    if (count <= 0) return;
    EXECUTE_TIMESTEPPING(static_cast<std::int32_t>(count), forward);
    if (st.step_refused) COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  };
  if (!pt.tracking_active) {
    run(N);
    return;
  }
  // Particles advance every steps_per_track computation steps, counted across commands.
  const std::int64_t s = st.steps_since_track, P = std::max<std::int32_t>(pt.steps_per_track, 1);
  if (s + N <= P) {
    run(N);
    st.steps_since_track = static_cast<std::int32_t>(s + N);
    return;
  }
  run(P - s);
  TRACK_STEP();
  const std::int64_t R = N - P + s;
  for (std::int64_t i = 0; i < R / P; ++i) {
    run(P);
    TRACK_STEP();
  }
  run(R % P);
  st.steps_since_track = static_cast<std::int32_t>(R % P);
}

}  // namespace trelk

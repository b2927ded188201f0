// Preparation of the solver for time stepping: the fixed sequence that builds the operators,
// boundary normals, boundary-node sets, flow vectors, initial fields and forcing data, and
// the dispatcher of every stepping call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

// The preparation steps of the spectral-element-Fourier mode, which lives on a higher floor:
// its initial fields and its forcing data, run by INIT_FOR_STEPPING in place of the ordinary
// ones while the mode is on. The mode's set-up installs them (and start-up does).
using fourier_prep_fn = void (*)();
extern fourier_prep_fn INITIALIZE_FLOW_VECTORS_FOURIER3D_HOOK;
extern fourier_prep_fn INITIALIZE_FORCING_TERM_DATA_SEF_HOOK;

// Run by the init, endo and stokes commands right after the field distribution; they set
// solution_initialized afterwards. A non-positive time step is reset to 0.005 first.
void INIT_FOR_STEPPING();

// What init does once it may go ahead: the field distribution, INIT_FOR_STEPPING, the checks
// that need the prepared solver, the step factors and the particles; sets solution_initialized.
// The endo command prepares the solver through it as well.
void PREPARE_SOLVER();

// The note of an init (or a stokes) that does not go on from a flow stepped since the last
// init: what the command sets back (STEPPED_FLOW_INIT_DROPS), and how a flow is kept. Nothing
// without a step since the last init, and nothing on other processes.
void say_stepped_flow_not_kept(std::string_view command);

// After an init that could not prepare the solver and has said why (a refusal before anything
// is built, or a failure while building): from a file or pipe the run ends with the fatal
// status, since the commands that follow would step and save nothing; at the keyboard the
// prompt returns. Every refusal and failure of init ends here.
void END_FAILED_INIT();

// What an init (or a stokes, named by command) now would set back of the flow stepped since the
// last init ("INIT starts again from the initial fields at t = 0", ...): empty when nothing was
// stepped since or when it keeps the fields and t (a loaded flow, its scalar too). Without a
// loaded flow t returns to 0 and the fields to their initial values (a Fourier run without
// initial formulas keeps its velocity modes); a loaded flow is kept, but a scalar that the file
// did not hold starts again. Init's note and the save refused while the solver is
// uninitialised say it; what a change that needs init leaves of the flow can no longer be
// saved, so a flow is kept by a save before the change and a load after init.
std::string STEPPED_FLOW_INIT_DROPS(std::string_view command = "INIT");

// True when the solver is prepared for time stepping: initialised, and not with the steady
// operators of the stokes command (they have no time term, so a step with them is wrong).
bool READY_TO_STEP();

// The initial levels of the base flow, the perturbation fields and the scalar at t, t - dt
// and t - 2dt with the Dirichlet values imposed; and the user forcing data of this init.
void INITIALIZE_FLOW_VECTORS();
void INITIALIZE_FORCING_TERM_DATA();

// Every advance in time goes through here (the step command and the analysis drivers):
// nsteps steps forwards or backwards by the step loop of the mesh's dimension, only while
// keep_stepping holds; otherwise it returns at once and prints nothing.
void EXECUTE_TIMESTEPPING(std::int32_t nsteps, bool forward);

// Whether the base flow can go backwards in time: the equations are not integrated for it,
// since it is frozen (the scalar too when one is active), reconstructed from snapshots or,
// on a quadrilateral mesh outside the Fourier mode, given by analytic formulas.
bool BASE_FLOW_RUNS_BACKWARDS();

// The refusal of backward steps about a base flow that fails that test, closed by tail ("No
// time integration performed..."): the step command and the adjoint analysis say it alike.
std::string BACKWARD_STEPS_REFUSAL(std::string_view tail);

// The step loop of the spectral-element-Fourier mode, which EXECUTE_TIMESTEPPING calls for a
// quadrilateral mesh while isFourier3D holds. It lives on the Fourier floor, which defines the
// hook as its TIME_STEP_FOURIER3D.
using fourier_step_fn = void (*)(std::int32_t nsteps, bool forward);
extern fourier_step_fn FOURIER_TIME_STEP;

// One particle-tracking step followed by an empty line.
void TRACK_STEP();

// The seconds of the last stepping call in the three stages of the base step (filled with
// timing on); the static-condensation phases are in stepping_state.
struct step_timers_t {
  double time_advection = 0.0, time_pressure = 0.0, time_diffusion = 0.0;
};
extern step_timers_t step_timers;

}  // namespace trelk

// The track command: the tracking settings, and the hand-over of each sub-command to its
// operation.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "particles/ptcl_output.hpp"
#include "particles/ptcl_restart.hpp"
#include "particles/ptcl_seed.hpp"
#include "particles/ptcl_tracking.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

void talk(const std::string& line) {
  if (process_info.rank == 0) say(line);
}

// Prepares tracking once there is something to track.
void init_when_populated() {
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  if (st.injection_active || st.n_ptcls >= 1) TRACK_PARTICLES_INIT();
}

// "track steps" and "track inject_steps": an optional new value, then the value in force.
bool integer_setting(const command_line_t& cl, std::int32_t& value, bool at_least_one) {
  if (cl.Ntokens < 3) return true;
  std::int32_t n = 0;
  if (!arg_int(cl, 3, n)) return false;
  warn_passed_over_from(cl, 4);
  if (at_least_one && n < 1) {
    talk("     Error: The number of computation time steps per particle tracking step must be at least 1 - "
         "no change made.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  value = n;
  return true;
}

// The default name of a file sub-command and the end of its refusal lines.
struct file_command {
  std::string default_name, refused;
};

}  // namespace

void DO_TRACK(const command_line_t& cl) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  if (cl.Ntokens < 2) {
    talk("     Insufficient parameters provided for \"track\" command - for usage information type \"help track\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const std::string word = LCASE(token_text(cl, 2));
  // The position files (the text table and the Tecplot points) hold plane positions only and
  // have no form for a Fourier run; the restart file carries the mode history there.
  if (model_switches.isFourier3D && (word == "tecp" || word == "saveold")) {
    talk("     Command \"track " + word + "\" is not available in a spectral-element–Fourier run.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (word == "steps") {
    if (!integer_setting(cl, st.steps_per_track, true)) return;
    // Already as many steps taken as a tracking step now needs: it falls due next, and the
    // step command's count of the steps left in the block never goes below zero.
    stepping_state_t& ss = stepping_state;
    if (ss.steps_since_track > st.steps_per_track) ss.steps_since_track = st.steps_per_track;
    talk("     Number of computation time steps (dt) per particle tracking step = " + fmt_i(st.steps_per_track));
  } else if (word == "inject_steps") {
    if (!integer_setting(cl, st.inject_steps, false)) return;
    talk("     Number of particle tracking steps per particle injection = " + fmt_i(st.inject_steps));
  } else if (word == "sample" || word == "saveold") {
    const bool sample = word == "sample";
    std::string name;
    if (!file_name_arg(cl, 3, sample ? "track_sample.dat" : "track_out.dat", name)) return;
    warn_passed_over_from(cl, 4);
    if (sample) talk("     Sample velocity field at particle locations...");
    if (!st.tracking_active) {
      talk("     Particle tracking not initialized (use \"track seed\" or \"track load\") - no action taken.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    }
    // The sampler takes gradients with the operators that init prepares.
    if (sample && !stepping_state.solution_initialized) {
      talk("     Error: Flow computation not initialized (use \"INIT\") - flow quantities not sampled.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    }
    if (sample) {
      talk("     TRACK SAMPLE: Flow quantities at particle locations will be written to file " + in_quotes(trim(name)) +
           ".");
      TRACK_SAMPLE(name);
    } else {
      TRACK_SAVE_OLD(name);
    }
  } else if (word == "load" || word == "save" || word == "tecp") {
    const file_command fc = word == "load" ? file_command{"restart_ptcls.dat", "particle restart file not loaded"}
                            : word == "save" ? file_command{"restart_ptcls.dat", "particle restart file not saved"}
                                             : file_command{"tecp_ptcls.plt",
                                                            "particle Tecplot point data file not created"};
    const std::string again = "            \"TRACK " + UCASE(word) +
                              "\" can only be called after \"INIT\" and only when particle transport is activated.";
    if (!st.tracking_active) {
      talk("     Error: Particle transport not initialized (use \"TRACK\" setup commands) - " + fc.refused + ".");
      talk(again);
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    }
    if (!stepping_state.solution_initialized) {
      talk("     Error: Flow computation not initialized (use \"INIT\") - " + fc.refused + ".");
      talk(again);
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    }
    std::string name = fc.default_name;
    bool sequenced = false;
    // The options follow the sub-command's word; load has no -s.
    if (!read_options(cl, {file_option("f", name), flag_option(word != "load" ? "s" : "", sequenced)}, {.first = 3}))
      return;
    if (word == "load")
      TRACK_RESTART_FILE_LOAD(name);
    else if (word == "save")
      TRACK_RESTART_FILE_SAVE(name, sequenced);
    else
      TEC_PTCLS(name, sequenced);
  } else if (word == "seed") {
    double spacing = 0.1;
    if (cl.Ntokens >= 3 && !arg_real(cl, 3, spacing)) return;
    warn_passed_over_from(cl, 4);
    const std::string refusal = SEED_REFUSAL(spacing);
    if (!refusal.empty()) {
      talk(refusal);
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    }
    st.tracking_active = true;
    talk("     Seeding flow with particles with a spacing of " + fmt_g0(spacing, 6));
    TRACK_SEED(spacing);
    init_when_populated();
  } else if (word == "inject") {
    warn_passed_over_from(cl, 3);
    st.tracking_active = true;
    TRACK_INJECT("track_pts");
    init_when_populated();
  } else if (word == "inject_off") {
    warn_passed_over_from(cl, 3);
    TRACK_INJECT_STOP();
  } else if (word == "diff") {
    if (cl.Ntokens < 3) {
      talk("     No Schmidt number supplied: no diffusion added to particle transport - type \"help track\" for "
           "correct usage.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    }
    double v = 0.0;
    if (!arg_real(cl, 3, v)) return;
    warn_passed_over_from(cl, 4);
    st.ptcl_diffusion_on = v > 0.0;
    st.ptcl_schmidt = v > 0.0 ? v : 0.0;
    if (v > 0.0)
      talk("     A Schmidt number of " + fmt_g0(v, 6) + " has been supplied: Particle diffusion switched on.");
  } else {
    talk("     Option not recognised - for correct usage type \"help track\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::not_recognised);
  }
}

}  // namespace trelk

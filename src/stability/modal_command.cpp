// The pod and dmd commands: refusals, the option scan into args with its bounds, and the
// driver that alternates one call of the decomposition routine with a frame of time steps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/command_line.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "expr/user_vars.hpp"
#include "output/tec_out.hpp"
#include "particles/ptcl_tracking.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

args_t args;

namespace {

constexpr std::int32_t unset_rank = std::numeric_limits<std::int32_t>::max();
// Each power iteration of the randomised SVD reads the snapshots twice and raises the ratio of a
// neglected singular value to a kept one by two more powers; one to three suffice in practice
// (Halko, Martinsson & Tropp, SIAM Review 53, 2011), and a hundred take that ratio to the power
// 201, below the rounding for any ratio under 0.83.
constexpr std::int32_t MAX_POWER_ITERATIONS = 100;

char lower_at(std::string_view t, std::size_t i) {
  if (t.size() <= i) return 0;
  const char c = t[i];
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A numeric value: the token as a formula, rounded half away from zero. A formula that fails
// or an integer out of range leaves the field as it was.
void read_count(const command_line_t& cl, std::int32_t k, std::int32_t& field) {
  double x = 0.0;
  if (!EVALUATE_USER_FUNCTION(LCASE(token_text(cl, k)), x)) return;
  rounded_integer(cl, k, x, field);
}

std::int32_t svd_method_of(std::string_view word) {
  switch (lower_at(word, 0)) {
    case 'r': return 1;
    case 'a': return 2;
    case 'b': return 3;
    case 'p': return 4;
    case 'x': return 5;
    case 's': return 6;
    default: return 0;
  }
}

// Reads the options of tokens 2 on into a; err_method receives err1..err3 of "-vars". False
// when a value is refused (said so).
bool scan_options(const command_line_t& cl, args_t& a, std::int32_t& err_method) {
  const auto count = [](std::string_view name, std::int32_t& field) {
    return command_option{name, 1, [&field](const command_line_t& c, std::int32_t& at) {
                            read_count(c, at, field);
                            return true;
                          }};
  };
  const auto user = [&](const command_line_t& c, std::int32_t& at) {
    a.user_fn = LCASE(token_text(c, at)).substr(0, 1024);
    a.tec_vars[TEC_USER] = true;
    return true;
  };
  // The method's word is consumed unless it is the next option.
  const auto svd = [&](const command_line_t& c, std::int32_t& at) {
    const std::string_view w = at <= c.Ntokens ? token_text(c, at) : std::string_view{};
    const bool word = !w.empty() && w[0] != '-';
    a.svd_method = word ? svd_method_of(w) : 0;
    if (word) ++at;
    return true;
  };
  const auto vars = [&](const command_line_t& c, std::int32_t& at) {
    at = read_tec_variable_list(c, at, a.tec_vars, err_method, false);
    return true;
  };
  return read_options(cl, {count("b", a.blocksize_mb),
                           flag_option("d", a.debug),
                           flag_option("o", a.ooc),
                           flag_option("t", a.tecp_modes),
                           count("q", a.power_iters),
                           {"u", 1, user},
                           {"v", 0, vars, false, true},
                           flag_option("sa", a.save_modes),
                           {"sv", 0, svd, false, true},
                           file_option("pr", a.prefix),
                           count("pp", a.oversample),
                           count("ns", a.nsteps),
                           count("nf", a.nframes),
                           count("ne", a.nev),
                           count("ra", a.reduced_rank),
                           flag_option("re", a.rescale)});
}

// The bounds in their order; d is the largest useful rank.
void apply_bounds(args_t& a, std::string_view word) {
  if (trim(a.prefix).empty()) a.prefix = LCASE(word) + "_";
  if (a.nsteps < 1) a.nsteps = 1000;
  if (a.nframes < 2) a.nframes = 100;
  const std::int32_t d = a.mode == 0 ? a.nframes - 1 : a.nframes;
  if (!(a.reduced_rank >= 1 && a.reduced_rank < a.nframes)) a.reduced_rank = d;
  if (!(a.nev >= 1 && a.nev <= a.reduced_rank)) a.nev = a.reduced_rank;
  // The sketch holds min(n, k + p) columns: an oversampling beyond the frames adds nothing,
  // and held to them k + p stays in range.
  a.oversample = std::clamp(a.oversample, 0, a.nframes);
  if (a.power_iters < 0) a.power_iters = 0;
  if (a.blocksize_mb < 1) a.blocksize_mb = 1;
  a.frame_dt = a.nsteps * run_settings.dt;
}

std::string real_field(double x) { return NUM_TO_STR_NO_TRAILING_ZEROES(x, 10).substr(0, 22); }

void say_randomised_settings(const args_t& a) {
  say("         - Oversampling parameter (supplied via \"-pp <num>\" option)     = " + std::to_string(a.oversample));
  say("         - Number of power iterations (supplied via \"-qq <num>\" option) = " +
      std::to_string(a.power_iters));
}

void say_summary(const args_t& a) {
  const std::string& label = modal_acquisition.label;
  PUT_TEXT_IN_BOX(a.mode == 0 ? "DMD dynamic mode decomposition" : "POD proper orthogonal decomposition");
  say("     * Output filename prefix: \"" + trim(a.prefix) + "\"");
  say("     * Number of steps per frame   = " + std::to_string(a.nsteps));
  say("     * Number of frames to acquire = " + std::to_string(a.nframes));
  const std::int32_t d = a.mode == 0 ? a.nframes - 1 : a.nframes;
  if (a.reduced_rank < d)
    say("     * Reduced rank - number of leading modes evaluated = " + std::to_string(a.reduced_rank));
  if (a.nev < a.reduced_rank)
    say("     * Subset of leading modes to display and output = " + std::to_string(a.nev));
  say("     * Current time step   = " + real_field(run_settings.dt));
  say("     * Frame time interval = " + real_field(a.frame_dt));
  say(std::string("     * Trelk restart (save) file output ") + (a.save_modes ? "ACTIVE." : "NOT ACTIVE."));
  say(std::string("     * Tecplot file output ") + (a.tecp_modes ? "ACTIVE." : "NOT ACTIVE."));
  if (a.debug) say("     * Extra debugging output will be written to screen.");
  if (a.rescale && a.tecp_modes)
    say("     * Tecplot output of " + label + " modes rescaled to respective mode amplitudes will also be generated.");
  if (a.ooc) {
    say("     * Out-of-core version used (data set read from file - use if too large for available memory).");
    say("         - Randomised SVD method will be used.");
    say_randomised_settings(a);
    say("         - Block size (MB) (supplied via \"-blocksize <num>\" option)     = " +
        std::to_string(a.blocksize_mb));
    return;
  }
  switch (a.svd_method) {
    case 0: say("     * SVD computed via LAPACK \"dgesdd()\" or \"dgesvdx()\" routine."); break;
    case 1:
      say("     * SVD computed via randomised SVD method.");
      say_randomised_settings(a);
      break;
    case 2: say("     * SVD computed via ARPACK implicity restarted Arnoldi method."); break;
    case 3: say("     * SVD computed via Barkley et al.'s (2008) eigenvalue method."); break;
    case 4:
      say("     * SVD computed via PROPACK Lanczos bidiagonalization algorithm with partial reorthogonalization "
          "method.");
      break;
    case 5: say("     * SVD computed via LAPACK partial SVD \"dgesvdx()\" routine."); break;
    case 6: say("     * SVD computed via LAPACK partial SVD \"dgesdd()\" routine."); break;
    default: break;
  }
}

}  // namespace

bool READ_DMD_POD_COMMAND(const command_line_t& cl, args_t& out) {
  const std::string typed = trim_trailing(token_text(cl, 1));
  const std::string word = UCASE(typed);
  if (!READY_TO_STEP()) {
    say("     Error: Solution not initialized (use \"INIT\"). \"" + word + "\" not initiated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  if (pert_settings.isPert) {
    say("     Error: \"" + word + "\" cannot be used with active linearised perturbation field. See \"HELP " + word +
        "\" for correct usage...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  if (ptcl_tracking_state.tracking_active) {
    say("     Error: \"" + word + "\" is not compatible with the particle transport capability...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  args_t a;
  a.prefix = typed + "_";
  a.tec_vars = TEC_DEFAULT_VARS;
  a.nev = a.reduced_rank = unset_rank;
  a.mode = LCASE(typed) == "pod" ? 1 : 0;
  std::int32_t err_method = tec_out_state.err_ind_method;
  // A refused value (a prefix that is no file name) refuses the command: it must not run
  // with the default in its place.
  if (!scan_options(cl, a, err_method)) return false;
  if (a.power_iters > MAX_POWER_ITERATIONS) {
    say("     Error: \"-qq " + std::to_string(a.power_iters) + "\": the randomised SVD takes at most " +
        std::to_string(MAX_POWER_ITERATIONS) +
        " power iterations (each reads the snapshots twice; 1 to 3 suffice in practice). \"" + word +
        "\" not initiated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  tec_out_state.err_ind_method = err_method;
  apply_bounds(a, typed);
  out = a;
  return true;
}

void DO_DMD_POD(const command_line_t& cl) {
  if (READ_DMD_POD_COMMAND(cl, args)) DRIVER_DMD(args);
}

void DRIVER_DMD(args_t& a) {
  const std::string& label = modal_acquisition.label;
  modal_acquisition.label = a.mode == 0 ? "DMD" : "POD";
  say_summary(a);
  bool first_entry = true;
  // Every call stores a snapshot or restores the flow of a resumed acquisition, so the one
  // that decomposes and ends the run comes by call nframes; a call past it means one returned
  // without doing either, and the loop would never end.
  for (std::int64_t call = 1;; ++call) {
    if (call > a.nframes)
      STOP_ANALYSIS(label, "     Error! The " + label + " acquisition has not ended after its " +
                               std::to_string(a.nframes) + " frames.");
    if (a.ooc)
      DO_DMD_OOC(first_entry, a);
    else
      DO_DMD(first_entry, a);
    EXECUTE_TIMESTEPPING(a.nsteps, true);
    // The stepper has said why it refused; the frames it did not step are no series.
    if (stepping_state.step_refused) STOP_ANALYSIS(label);
  }
}

}  // namespace trelk

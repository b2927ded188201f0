// The commands of the linear analyses: arnoldi (one Arnoldi step with positional values), and
// lsa, svd and tg, which test their preconditions in order, read their options and hand over
// to their drivers for good. An option is a dash and a letter, the next letter deciding where
// several share the first; a value is the next token, a formula, rounded for the integers.
// Unknown options and stray tokens are passed over with a warning, out-of-range values silently
// replaced.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/run_outcome.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/config.hpp"
#include "mesh/mesh.hpp"
#include "particles/ptcl_tracking.hpp"
#include "stability/arnoldi/arnoldi_stab.hpp"
#include "stability/growth/optimal_growth.hpp"
#include "stability/krylov/krylov_eigs.hpp"
#include "stability/stability_analyses.hpp"
#include "stability/watch/solver_watch.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

svd_settings_t svd_settings;

namespace {

enum class analysis { lsa, svd, tg };

// The names of an analysis in its refusals, and its default prefix.
struct analysis_names {
  const char* solver;    // "... <solver> not initiated..."
  const char* tracking;  // "<tracking> is not compatible with ..."
  const char* prefix;
};
analysis_names names_of(analysis a) {
  switch (a) {
    case analysis::lsa: return {"LSA solver", "LSA", "lsa_"};
    case analysis::svd: return {"SVD solver", "SVD", "svd_"};
    default: return {"Transient growth solver", "TG", "tg_"};
  }
}

// The line of a refusal; the command is counted as not carried out.
void refuse(const std::string& line) {
  say(line);
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
}

// The preconditions of lsa, svd and tg in their order; true when the analysis may start.
bool preconditions_met(analysis a) {
  const analysis_names nm = names_of(a);
  if (!READY_TO_STEP()) {
    refuse(std::string("     Error: Solution not initialized (use \"INIT\"). ") + nm.solver + " not initiated...");
    return false;
  }
  if (!pert_settings.isPert) {
    refuse(std::string("     Error: No perturbation fields are active (use \"PERT\"). ") + nm.solver +
           " not initiated...");
    return false;
  }
  if (a == analysis::tg && !BASE_FLOW_RUNS_BACKWARDS()) {
    refuse(
        "     Error! FREEZE, RECONLOAD or analytic base flow must be used with TG - no transient growth "
        "calculations performed.");
    return false;
  }
  if (a == analysis::tg && mesh_data.Ndimension != 2) {
    refuse("     Error! Computation not two-dimensional - no transient growth calculations performed.");
    return false;
  }
  if (ptcl_tracking_state.tracking_active) {
    refuse(std::string("     Error: ") + nm.tracking + " is not compatible with the particle transport capability...");
    return false;
  }
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The options of the line into o and s, the last of each given winning. False when a value
// is not a valid formula (reported). A letter that groups several options of the analysis
// names none of them alone.
bool scan_options(const command_line_t& cl, analysis a, stability_options& o, svd_settings_t& s) {
  const bool svd = a == analysis::svd, lsa = a == analysis::lsa, tg = a == analysis::tg;
  // The list runs to the next option or the end of the line; the first letter of each item
  // names a component.
  const auto fields = [&s](const command_line_t& c, std::int32_t& at) {
    s.svd_norm_u = s.svd_norm_v = s.svd_norm_w = s.svd_norm_s = false;
    for (; at <= c.Ntokens; ++at) {
      const std::string_view item = token_text(c, at);
      if (!item.empty() && item[0] == '-') break;
      switch (item.empty() ? 0 : lower(item[0])) {
        case 'u': s.svd_norm_u = true; break;
        case 'v': s.svd_norm_v = true; break;
        case 'w': s.svd_norm_w = true; break;
        case 's': s.svd_norm_s = true; break;
        default: break;
      }
    }
    return true;
  };
  const auto times = [&s](const command_line_t& c, std::int32_t& at) {
    std::int32_t n = 0;
    double start = 0.0, end = 0.0;
    if (!arg_int(c, at, n) || !arg_real(c, at + 1, start) || !arg_real(c, at + 2, end)) return false;
    s.svd_Ntau = n < 0 ? -n : n;
    s.svd_tau_linear = n > 0;
    s.svd_tau_start = start;
    s.svd_tau_end = end;
    return true;
  };
  return read_options(cl, {file_option("p", o.prefix),
                           int_option("ne", o.nev),
                           int_option("nc", o.ncv),
                           int_option("ns", o.Nsteps),
                           int_option(svd ? "to" : "t", o.tol_exp),
                           flag_option(svd ? "te" : "", s.svd_tecp),
                           {svd ? "ti" : "", 3, times},
                           flag_option(lsa ? "ad" : "", o.adjoint),
                           flag_option(lsa  ? "ar"
                                       : tg ? "a"
                                            : "",
                                       o.arpack),
                           flag_option(svd ? "" : "d", o.deflate),
                           flag_option(svd ? "" : "m", o.mass_precond),
                           flag_option(svd ? "s" : "", s.svd_save),
                           flag_option(svd ? "v" : "", s.svd_vizmat),
                           {svd ? "f" : "", 0, fields, false, true}});
}

// The silent replacements of values out of range, in their order.
void replace_out_of_range(stability_options& o, const char* default_prefix) {
  if (trim(o.prefix).empty()) o.prefix = default_prefix;
  if (o.nev < 2) o.nev = 1;
  // nev + 2 in 64 bits: nev may be the largest 32-bit count (refused later by the sizes).
  if (o.ncv <= 0)
    o.ncv = 6;
  else if (o.ncv < static_cast<std::int64_t>(o.nev) + 2)
    o.ncv = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(o.nev) + 2, INT32_MAX));
  if (o.tol_exp >= 0) o.tol_exp = -7;
  if (o.Nsteps <= 0) o.Nsteps = 1000;
}

// A threshold finer than double precision resolves could never be met: such a tolerance is
// refused with the bound. tail closes the line ("LSA solver not initiated...").
bool tolerance_resolvable(std::int32_t tol_exp, const std::string& tail) {
  if (tol_exp >= SMALLEST_TOL_EXP) return true;
  refuse("     Error: a convergence tolerance of 1e" + fmt_i(tol_exp) +
         " is finer than double precision resolves; the tolerance exponent must be " + fmt_i(SMALLEST_TOL_EXP) +
         " or above. " + tail);
  return false;
}

// The settings of analysis a from the line, or false when a value was refused.
bool read_settings(const command_line_t& cl, analysis a, stability_options& o, svd_settings_t& s) {
  o = stability_options{};
  o.prefix = names_of(a).prefix;
  if (!scan_options(cl, a, o, s)) return false;
  replace_out_of_range(o, names_of(a).prefix);
  const std::string tail = std::string(names_of(a).solver) + " not initiated...";
  if (!tolerance_resolvable(o.tol_exp, tail)) return false;
  // The Arnoldi solver's sizes are checked before any of its arrays is sized.
  std::string why;
  const bool arnoldi = o.arpack || a == analysis::svd;
  if (arnoldi ? !ARNOLDI_SIZES_FIT(o.nev, o.ncv, why) : !KRYLOV_SIZES_FIT(o.nev, o.ncv, o.mass_precond && !o.deflate, why)) {
    refuse("     Error: " + why + " " + tail);
    return false;
  }
  return true;
}

}  // namespace

void DO_ARNOLDI(const command_line_t& cl) {
  stepping_state_t& st = stepping_state;
  if (!READY_TO_STEP()) {
    refuse("     Error: Solution not initialized (use \"INIT\"). Arnoldi eigenvalue routine not called...");
    return;
  }
  // Without fields the step would find nothing to do and end the run as if it had converged.
  if (!pert_settings.isPert) {
    refuse("     Error: No perturbation fields are active (use \"PERT\"). Arnoldi eigenvalue routine not called...");
    return;
  }
  if (cl.Ntokens < 4) {
    refuse("     Error: Insufficient parameters for \"ARNOLDI\". See \"HELP ARNOLDI\" for details.");
    return;
  }
  std::int32_t nev = 0, ncv = 0, tol_exp = -7;
  std::string prefix;
  if (!arg_int(cl, 2, nev) || !arg_int(cl, 3, ncv) || !file_name_at(cl, 4, prefix)) return;
  if (cl.Ntokens >= 5 && !arg_int(cl, 5, tol_exp)) return;
  warn_passed_over_from(cl, 6);
  const std::string tail = "Arnoldi eigenvalue routine not called...";
  if (!tolerance_resolvable(tol_exp, tail)) return;
  // Sizes the solver cannot take are refused before any of its arrays is sized.
  std::string why;
  if (!ARNOLDI_SIZES_FIT(nev, ncv, why)) {
    refuse("     Error: " + why + " " + tail);
    return;
  }
  say("     Performing an Arnoldi iteration to find " + fmt_i(nev) + " eigenvalues with " + fmt_i(ncv) +
      " Arnoldi vectors per iteration.");
  say("       The convergence tolerance is 1e" + fmt_i(tol_exp) + ".");
  // The interval between two arnoldi commands is the user's: -1 says it is not known here.
  SET_ANALYSIS_WORD("arnoldi");
  ARNOLDI_ITER(-1.0, tol_exp, nev, ncv, prefix, pert_settings.eigen_first_step);
  st.history_reset = true;
}

void DO_LSA(const command_line_t& cl) {
  if (!preconditions_met(analysis::lsa)) return;
  stability_options o;
  svd_settings_t unused = svd_settings;
  if (!read_settings(cl, analysis::lsa, o, unused)) return;
  // The adjoint is integrated backwards in time, which a base flow the equations advance
  // cannot follow: it would go forwards while the time runs back.
  if (o.adjoint && !BASE_FLOW_RUNS_BACKWARDS()) {
    say(BACKWARD_STEPS_REFUSAL("LSA solver not initiated..."));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  pert_settings.eigen_first_step = true;
  DRIVER_LSA(o, pert_settings.eigen_first_step);
}

void DO_SVD(const command_line_t& cl) {
  if (!preconditions_met(analysis::svd)) return;
  svd_settings_t s = svd_settings;
  s.isSVD = true;
  s.svd_Ntau = 1;
  s.svd_tau_linear = true;
  // Without -times the one horizon is 0, whatever an earlier svd command asked for.
  s.svd_tau_start = s.svd_tau_end = 0.0;
  s.svd_tecp = s.svd_save = s.svd_vizmat = false;
  stability_options o;
  if (!read_settings(cl, analysis::svd, o, s)) return;
  // Settings with which no growth could be defined or no file named.
  if (!s.svd_norm_u && !s.svd_norm_v && !s.svd_norm_w && !(s.svd_norm_s && model_switches.isScalar)) {
    refuse("     Error: the energy of \"-fields\" holds no component of the flow. SVD solver not initiated...");
    return;
  }
  if (const std::string refusal = GROWTH_ENERGY_REFUSAL(s); !refusal.empty()) {
    refuse(refusal);
    return;
  }
  if (s.svd_Ntau > 0 && !s.svd_tau_linear && !(s.svd_tau_start > 0.0 && s.svd_tau_end > 0.0)) {
    refuse("     Error: logarithmically spaced time horizons need positive ends. SVD solver not initiated...");
    return;
  }
  if (s.svd_Ntau > 999) {
    refuse("     Error: at most 999 time horizons can be evaluated. SVD solver not initiated...");
    return;
  }
  svd_settings = s;
  DRIVER_SVD(o, pert_settings.eigen_first_step);
}

void DO_TG(const command_line_t& cl) {
  if (!preconditions_met(analysis::tg)) return;
  stability_options o;
  svd_settings_t unused = svd_settings;
  if (!read_settings(cl, analysis::tg, o, unused)) return;
  DRIVER_TG(o, pert_settings.eigen_first_step);
}

}  // namespace trelk

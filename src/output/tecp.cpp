// The tecp command: the mesh before the solver is initialised, the base flow or one
// perturbation field with the chosen derived quantities after.
#include <string>

#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/sef_hooks.hpp"
#include "output/tec_out.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

}  // namespace

std::int32_t read_tec_variable_list(const command_line_t& cl, std::int32_t first, tec_var_selection& vars,
                                    std::int32_t& err_method, bool with_strfn2) {
  const bool user = vars[TEC_USER];
  vars.fill(false);
  vars[TEC_USER] = user;  // "-u" may come before or after the list
  std::int32_t i = first;
  for (; i <= cl.Ntokens; ++i) {
    const std::string_view token = token_text(cl, i);
    if (!token.empty() && token[0] == '-') break;
    const std::string name = cut(LCASE(token), 80);
    if (name.empty()) continue;
    // Prefix tests, each on its own: "strfn2" selects both streamfunctions, "err2" the
    // indicators and their method, "psi" is no pressure.
    if (starts_with(name, "vel")) vars[TEC_VEL] = true;
    if (name[0] == 'p' && (name.size() < 2 || name[1] != 's')) vars[TEC_P] = true;
    if (starts_with(name, "vort")) vars[TEC_VORT] = true;
    if (starts_with(name, "ddx")) vars[TEC_DDX] = true;
    if (starts_with(name, "sr")) vars[TEC_SR] = true;
    if (starts_with(name, "lambda2")) vars[TEC_LAMBDA2] = true;
    if (starts_with(name, "strfn") || starts_with(name, "psi")) vars[TEC_STRFN] = true;
    if (with_strfn2 && (starts_with(name, "strfn2") || starts_with(name, "psi2"))) vars[TEC_STRFN2] = true;
    if (starts_with(name, "eta")) vars[TEC_ETA] = true;
    if (starts_with(name, "err")) vars[TEC_ERR] = true;
    if (starts_with(name, "err1")) err_method = 1;
    if (starts_with(name, "err2")) err_method = 2;
    if (starts_with(name, "err3")) err_method = 3;
    if (name[0] == 'j') vars[TEC_J] = true;
    if (starts_with(name, "dissip")) vars[TEC_DISSIP] = true;
  }
  return i;
}

void DO_TECP(const command_line_t& cl) {
  const bool initialized = stepping_state.solution_initialized;
  if (initialized && model_switches.isFourier3D) {  // the modes on planes over the period
    sef_output_hooks.tecp(cl);
    return;
  }
  std::string file_name = initialized ? "tec_out.plt" : "tec_mesh.plt";
  std::int32_t k = 0;
  double rotation = 0.0;
  bool numbered = false, with_ape = false, with_energy_terms = false;
  std::string user_expression;
  tec_var_selection vars = TEC_DEFAULT_VARS;
  std::int32_t err_method = tec_out_state.err_ind_method;
  command_report report;

  // A value that is missing or does not evaluate refuses the command (the helpers say why),
  // so nothing is written from a half-read line.
  std::int32_t i = 2;
  while (i <= cl.Ntokens) {
    const char letter = option_letter(cl, i);
    std::int32_t discarded = 0;
    switch (letter) {
      case 'f':
        if (!have_args(cl, i + 1, {"file name"}, "-f")) return;
        file_name = cut(token_text(cl, i + 1), 80);
        i += 2;
        break;
      case 'b':
        with_ape = true;
        ++i;
        break;
      case 'e':
        with_energy_terms = true;
        ++i;
        break;
      case 'r':
        if (!arg_real(cl, i + 1, rotation, "clockwise rotation angle (in degrees) for the Tecplot output", report))
          return;
        i += 2;
        break;
      case 'k':
        if (!arg_int(cl, i + 1, k)) return;
        i += 2;
        break;
      case 'n': {
        // "-nozero" takes no value; any other "-n" is followed by one, read and not used.
        const std::string_view t = token_text(cl, i);
        if (t.size() >= 3 && t[2] == 'o') {
          ++i;
        } else {
          if (!arg_int(cl, i + 1, discarded)) return;
          i += 2;
        }
        break;
      }
      case 's':
        numbered = true;
        ++i;
        break;
      case 'm':
        if (!arg_int(cl, i + 1, discarded)) return;
        i += 2;
        break;
      case 'u':
        if (!have_args(cl, i + 1, {"expression"}, "-u")) return;
        user_expression = cut(LCASE(token_text(cl, i + 1)), 1024);
        vars[TEC_USER] = true;
        i += 2;
        break;
      case 'v':
        i = read_tec_variable_list(cl, i + 1, vars, err_method);
        break;
      default:  // "-c", other letters and tokens without a dash
        ++i;
        break;
    }
  }

  tec_out_state.err_ind_method = err_method;
  report.write();
  if (initialized)
    TEC_BIN(k, file_name, numbered, with_ape, with_energy_terms, user_expression, vars, rotation);
  else
    TEC_MESH(trim(file_name));
}

}  // namespace trelk

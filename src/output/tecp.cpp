// The tecp command: the mesh before the solver is initialised, the base flow or one
// perturbation field with the chosen derived quantities after; and the reading of its options
// and variable lists, which the writer of a Fourier run and other commands share.
#include <string>

#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/sef_hooks.hpp"
#include "command/option_reader.hpp"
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

bool read_tecp_options(const command_line_t& cl, bool fourier, tecp_options& o) {
  command_report report;
  // A value that is missing or does not evaluate refuses the command (the helpers say why),
  // so nothing is written from a half-read line.
  const auto rotation = [&](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, o.rotation, "clockwise rotation angle (in degrees) for the Tecplot output", report);
  };
  // "-nozero" takes no value, any other "-n" one. The field writer compares the third
  // character as typed, a Fourier run lower-cased.
  const auto planes = [&](const command_line_t& c, std::int32_t& at) {
    const std::string_view token = token_text(c, at - 1);
    const char third = token.size() >= 3 ? (fourier ? LCASE(token)[2] : token[2]) : 0;
    if (third == 'o') {
      o.keep_zero_mode = false;
      return true;
    }
    return arg_int(c, at++, o.n_planes);
  };
  const auto velocity_form = [&](const command_line_t& c, std::int32_t& at) {
    const std::string t = LCASE(token_text(c, at - 1));
    if (model_switches.isCylindrical && t.size() >= 3 && t[2] == 'a') o.cylindrical_velocity = false;
    if (model_switches.isCylindrical && t.size() >= 3 && t[2] == 'y') o.cylindrical_velocity = true;
    return true;
  };
  const auto expression = [&](const command_line_t& c, std::int32_t& at) {
    o.user_expression = cut(LCASE(token_text(c, at)), 1024);
    o.vars[TEC_USER] = true;
    return true;
  };
  const auto variables = [&](const command_line_t& c, std::int32_t& at) {
    at = read_tec_variable_list(c, at, o.vars, o.err_method);
    return true;
  };
  // -r and -k are no options of a Fourier run, nor are their values.
  const command_option options[] = {with_value_names(file_option("f", o.file_name), {"file name"}),
                                    flag_option("b", o.with_ape),
                                    flag_option("e", o.with_energy_terms),
                                    {fourier ? "" : "r", 1, rotation},
                                    fourier ? command_option{} : int_option("k", o.k),
                                    {"n", 0, planes, false, true},
                                    flag_option("s", o.numbered),
                                    {"c", 0, velocity_form},
                                    int_option("m", o.mode_select),
                                    {"u", 1, expression, false, false, {"expression"}},
                                    {"v", 0, variables, false, true}};
  if (!read_options(cl, options, {.missing = missing_value::unchecked})) return false;
  report.write();
  return true;
}

void DO_TECP(const command_line_t& cl) {
  const bool initialized = stepping_state.solution_initialized;
  if (initialized && model_switches.isFourier3D) {  // the modes on planes over the period
    sef_output_hooks.tecp(cl);
    return;
  }
  tecp_options o;
  o.file_name = initialized ? "tec_out.plt" : "tec_mesh.plt";
  o.err_method = tec_out_state.err_ind_method;
  if (!read_tecp_options(cl, false, o)) return;
  tec_out_state.err_ind_method = o.err_method;
  if (initialized)
    TEC_BIN(o.k, o.file_name, o.numbered, o.with_ape, o.with_energy_terms, o.user_expression, o.vars, o.rotation);
  else
    TEC_MESH(trim(o.file_name));
}

}  // namespace trelk

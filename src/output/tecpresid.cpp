// The residual field file: the change of the base flow over the last step written through the
// field writer, and the tecpresid command that asks for it.
#include <string>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "output/tec_out.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// The level-0 vectors set aside while the residual stands in their place; the destructor
// puts them back, so the flow is restored even when the writer is left by an exception.
struct saved_level0 {
  std::vector<std::vector<double>*> live;
  std::vector<std::vector<double>> kept;
  // Sets v aside and puts in its place v - before (before empty: zeros).
  void replace(std::vector<double>& v, const std::vector<double>* before) {
    std::vector<double> r(v.size(), 0.0);
    if (before != nullptr && before->size() == v.size())
      for (std::size_t i = 0; i < v.size(); ++i) r[i] = v[i] - (*before)[i];
    live.push_back(&v);
    kept.push_back(std::move(v));
    v = std::move(r);
  }
  ~saved_level0() {
    for (std::size_t q = 0; q < live.size(); ++q) *live[q] = std::move(kept[q]);
  }
};

}  // namespace

// u, v, [w], [s] := level 0 - level 1, p := 0, [e] := 0; TEC_BIN of field 0; level 0 restored.
// Reads and leaves flow_fields as it found it (the same vectors, bit for bit).
void TECP_RESIDUALS(std::string_view file_name, const tec_var_selection& vars, std::string_view user_expression) {
  if (process_info.rank != 0) return;
  const model_switches_t& sw = model_switches;
  flow_fields_t& F = flow_fields;
  // w is a variable of every three-dimensional run as of a two-dimensional one with swirl.
  const bool w = mesh_data.Ndimension == 3 || sw.isWvel;
  say("     Copying current-time flow field vectors into temporary storage");
  {
    saved_level0 saved;
    saved.replace(F.u[0], &F.u[1]);
    saved.replace(F.v[0], &F.v[1]);
    if (w) saved.replace(F.w[0], &F.w[1]);
    saved.replace(F.p, nullptr);
    if (sw.isScalar) saved.replace(F.s[0], &F.s[1]);
    if (sw.isMHD) saved.replace(F.e, nullptr);
    TEC_BIN(0, file_name, false, false, false, user_expression, vars, 0.0);
    say("     Copying current-time flow field vectors back from temporary storage");
  }
}

void DO_TECPRESID(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"TECPRESID\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file_name = "tecpresid.plt";
  std::string user_expression;
  tec_var_selection vars = TEC_DEFAULT_VARS;
  std::int32_t err_method = tec_out_state.err_ind_method;
  const auto variables = [&](const command_line_t& c, std::int32_t& at) {
    at = read_tec_variable_list(c, at, vars, err_method, false);
    return true;
  };
  const auto expression = [&](const command_line_t& c, std::int32_t& at) {
    user_expression = LCASE(token_text(c, at)).substr(0, 1024);
    vars[TEC_USER] = true;
    return true;
  };
  if (!read_options(cl, {{"v", 0, variables, false, true}, file_option("f", file_name), {"u", 1, expression}})) return;
  tec_out_state.err_ind_method = err_method;
  TECP_RESIDUALS(trim(file_name), vars, trim(user_expression));
}

}  // namespace trelk

#include "fields/field_options.hpp"

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "diagnostics/diag_support.hpp"
#include "expr/math_parser.hpp"

namespace trelk {

compiled_formulas::~compiled_formulas() {
  for (const std::int32_t id : fn_id)
    if (id > 0) release_tallied_formula(id);
}

bool compile_formulas(std::span<const formula_request> requests, std::string_view variables, bool show_substituted,
                      std::string_view command, compiled_formulas& out) {
  for (const formula_request& r : requests) {
    std::int32_t id = 0;
    std::string compiled;
    const bool ok = compile_field_formula(r.text, variables, id, &compiled);
    const std::string shown = show_substituted && !compiled.empty() ? compiled : trim(r.text);
    say("     Parsed function \"" + shown + "\"" + std::string(r.tail));
    if (!ok) {
      say("     Error: the function \"" + trim(r.text) + "\" could not be compiled. \"" + std::string(command) +
          "\" command not executed...");
      return false;  // what was compiled goes with out
    }
    out.fn_id.push_back(id);
  }
  return true;
}

std::string applying_mask_line(std::int32_t k) {
  if (k == 0) return "     Applying mask to base flow...";
  return "     Applying mask to perturbation field number " + fmt_i(k) + "...";
}

std::span<double> pert_part_at(std::array<pert_array, 4>& part, std::size_t level, std::int32_t k) {
  pert_array& a = part[level];
  if (a.n <= 0 || k < pert_state.kfirst || k > pert_state.klast) return {};
  return pert_column(a, k);
}

}  // namespace trelk

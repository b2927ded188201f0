// Formulas added to the fields and masks multiplied into them, the workers of the add and
// mask commands.
#pragma once
#include <cstdint>
#include <string>

namespace trelk {

// Adds the formulas over the 23 field variables to u, v, w and s of field k (the base flow
// unless 1 <= k <= Npert_fields) at levels 0, 1 and 2, each level evaluated at its own time
// t - L dt from its own values; with imag, to the imaginary parts of a perturbation field
// of non-zero wavenumber. A node shared by elements takes the value of the last of them.
// Each formula is announced; when one does not compile nothing changes.
void ADD_FN_TO_FIELDS(std::int32_t k, bool imag, const std::string& fn_u, const std::string& fn_v,
                      const std::string& fn_w, const std::string& fn_s);

// Multiplies levels 0 to 3 of u, v, w and s of field k (negative: every field) by masks of
// (t, x, y, z), each evaluated once per global node of its variable. Each formula is
// announced; when one does not compile nothing changes. The formulas are freed after use.
void APPLY_MASK(std::int32_t k, const std::string& fn_u, const std::string& fn_v, const std::string& fn_w,
                const std::string& fn_s);

}  // namespace trelk

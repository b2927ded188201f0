// Floquet multipliers of the perturbation fields: the growth of each field's norm since the
// last measurement (or since the fields were started), printed, appended to a table and
// undone by rescaling, so that repeated calls one period apart form a power iteration.
#pragma once
#include <string>

namespace trelk {

// |mu_k| = norm_k / pert_norm_ref_k for every field held; levels 0 to 2 of the parts in the
// norm are divided by |mu_k|. Prints the modes' multipliers and appends t and every |mu_k| to
// the table `name` (created with its header line). A field of zero norm keeps its values and
// gets |mu| = 0, with a warning. A table that cannot be written is reported; the fields are
// rescaled all the same.
void GET_FLOQ_MULTIPLIERS(const std::string& name);

}  // namespace trelk

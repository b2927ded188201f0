#include "state/loaded_fields.hpp"

namespace trelk {

bool base_flow_loaded = false;
bool base_scalar_loaded = false;

}  // namespace trelk

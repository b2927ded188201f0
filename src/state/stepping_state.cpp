#include "state/stepping_state.hpp"

namespace trelk {

stepping_state_t stepping_state;

}  // namespace trelk

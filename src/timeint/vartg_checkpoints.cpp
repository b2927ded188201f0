#include "timeint/vartg_checkpoints.hpp"

namespace trelk {

vartg_checkpoints_t vartg_checkpoints;

}  // namespace trelk

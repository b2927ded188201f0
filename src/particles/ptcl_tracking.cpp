#include "particles/ptcl_tracking.hpp"

#include "base/console.hpp"
#include "base/msg_passing.hpp"

namespace trelk {

ptcl_tracking_state_t ptcl_tracking_state;

// Particles are seeded and injected by the track command, which this build does not have:
// the domain holds no particle, so there is no velocity history or adjacency to build and
// no particle to advance.
void TRACK_PARTICLES_INIT() {
  if (process_info.rank == 0) say("");
}

void TRACK_STEP_SE() {}

}  // namespace trelk

// The variational transient-growth analysis as the time steppers see it: whether it runs,
// whether it is recomputing a forward interval, and the checkpoint column in use. The per-step
// checkpoints of its forward solution are the snapshot arrays of reconvel_snapshots.
#pragma once
#include <cstdint>

namespace trelk {

struct vartg_checkpoints_t {
  bool vartg_active = false;     // the analysis is running
  bool vartg_recompute = false;  // a forward interval is integrated again to be stored
  // Column (one-based) of the per-step store: raised by one per stored forward step,
  // lowered by one per backward step.
  std::int32_t vartg_step = 0;
};
extern vartg_checkpoints_t vartg_checkpoints;

}  // namespace trelk

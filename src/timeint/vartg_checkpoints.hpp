// The variational transient-growth analysis as the time steppers see it: whether it runs,
// whether it is recomputing a forward interval, the checkpoint column in use, and the
// checkpoints of its forward solution. The per-step store of the interval being recomputed is
// the snapshot arrays of reconvel_snapshots.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace trelk {

struct vartg_checkpoints_t {
  bool vartg_active = false;     // the analysis is running
  bool vartg_recompute = false;  // a forward interval is integrated again to be stored
  // Column (one-based) of the per-step store: raised by one per stored forward step,
  // lowered by one per backward step.
  std::int32_t vartg_step = 0;
  // The number of steps of each interval of a forward phase, in order.
  std::vector<std::int32_t> chk_steps;
  // Levels 0, 1, 2 of each variable at the start of every interval: chk_u[level] holds
  // Nglobal_u rows and one column per interval (column c contiguous). w is held in a
  // three-dimensional run or with the swirl velocity, s with the scalar; otherwise empty.
  std::array<std::vector<double>, 3> chk_u, chk_v, chk_w, chk_s;
};
extern vartg_checkpoints_t vartg_checkpoints;

// The number of checkpoints of a forward phase of nsteps steps: nint(sqrt(nsteps / 3)), at
// least 1 for any positive nsteps, so that the 3 nchk checkpoint columns and the longest
// interval of about nsteps / nchk per-step columns come out nearly equal.
std::int32_t VARTG_CHECKPOINT_COUNT(std::int32_t nsteps);

// Cuts nsteps into nchk intervals, chk_steps(c) = nint(c g) - nint((c - 1) g) with
// g = nsteps / nchk, and creates, zero-filled with the sizes of the moment, the checkpoint
// arrays and the per-step store (snap_u .. snap_s, as many columns as the longest interval),
// releasing whatever they held.
void VARTG_SNAPSHOT_INIT(std::int32_t nchk, std::int32_t nsteps);
// Levels 0..2 of u, v, [w], [s] of the flow into checkpoint column slot (1 .. nchk).
void VARTG_SNAPSHOT_STORE(std::int32_t slot);
// Checkpoint column slot back into levels 0..2; level 3 and the pressure are left alone.
void VARTG_SNAPSHOT_RECALL(std::int32_t slot);

}  // namespace trelk

// Start-up: the driver that reads trelk.cfg and the mesh file and builds the static
// discretisation before the command loop begins.
#pragma once

namespace trelk {

// Reads trelk.cfg (two passes) and the mesh file in the current folder, numbers the nodes,
// builds the basis, the parametric derivative operators, the geometry and the per-variable
// numberings, and allocates the flow-field vectors. Fatal problems end the run through
// KILL_TRELK. Called once, before the command loop.
void GET_CFG_INFO();

}  // namespace trelk

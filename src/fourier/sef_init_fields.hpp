// The starting values of the Fourier-mode fields: the initial formulas of the configuration
// and the Dirichlet boundary formulas evaluated on every physical plane, at every time level
// the scheme keeps, and transformed to the modes this process owns; and 1/r on the planes of
// this process's node segment.
#pragma once
#include <cstdint>
#include <vector>

namespace trelk {

// 1/r of this process's segment of elemental nodes, repeated on every plane: entry
// (m - 1) nnode_seg + k - 1 holds inv_r of node rank nnode_seg + k on plane m (0 past the
// last elemental node).
struct sef_plane_factors_t {
  std::vector<double> inv_r_planes;
};
extern sef_plane_factors_t sef_plane_factors;

// Level L of u, v, w and the scalar holds the fields at t - L dt, pressure and potential
// the one level at t. Level 3 is cleared; unless base_flow_loaded, the initial formulas
// (gvar_init_field, gvar_init_scalar_field) give every node (without them u, v, w and p keep
// what they hold, the scalar starts at zero); then the Dirichlet rows take their boundary
// formulas, steady ones once for all levels; then inv_r_planes is built. Prints nothing.
void INITIALIZE_FLOW_VECTORS_FOURIER3D();

}  // namespace trelk

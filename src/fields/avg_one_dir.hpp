// Averaging one component of a two-dimensional field along x or y: every global node takes
// the plain mean over the nodes that share its coordinate across the direction.
#pragma once
#include <cstdint>
#include <span>

namespace trelk {

// The component ('u', 'v', 'w' or 's') and the direction ('x' or 'y') of the last -var and
// -dir; 0 before the first (no component: nothing is averaged; no direction acts as x).
struct avg_one_dir_state_t {
  char avg_var = 0;
  char avg_dir = 0;
};
extern avg_one_dir_state_t avg_one_dir_state;

// Nodes grouped by seed: for each node l in ascending order not yet averaged, every node j
// with |coord(l) - coord(j)| < 1e-11 (averaged or not) takes the mean of the group's current
// values in a and, when given, in b; a node near two seeds thus ends with the later mean.
// The groups are found by binary search in the nodes sorted by coordinate.
void AVERAGE_IN_GROUPS(std::span<const double> coord, std::span<double> a, std::span<double> b);

// Level 0 of component var of field k (0 the base flow) averaged along direction dir.
void AVERAGE_FIELD_ALONG_DIR(std::int32_t k, char var, char dir);

}  // namespace trelk

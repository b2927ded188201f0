// Zones laid out on the element nodes themselves: the sub-cells of every element in tensor
// order, the merging of the coincident nodes of neighbouring elements into one, and the writer
// of a whole file of one such zone that the analyses and solvers call with their own columns.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

// Positions in tensor order (TEC_VEC_INTERP with n_depth = 1 in two dimensions and N in
// three): node (j, k, l) of element e, all one-based, at (e-1) N^d + (j-1) N b + (k-1) b + l,
// b = 1 or N. The 4 or 8 corners of every sub-cell as such positions, element after element,
// j slowest: (j,k), (j,k+1), (j+1,k+1), (j+1,k) and in three dimensions the same four at l+1.
std::vector<std::int32_t> TEC_TENSOR_CELLS(std::int32_t nelem, std::int32_t N, std::int32_t ndim);

// The merged numbering of positions 1..nelem N^d with single-precision coordinates x, y and
// (three dimensions) z: position p takes the number of the first boundary position q < p (an
// element node with some index 1 or N, in element order) that coincides with it, otherwise the
// next new number. In two dimensions every position is compared, and coinciding means each
// coordinate difference, taken in single precision, below 1e-9; in three dimensions only
// boundary positions, and only exactly equal coordinates coincide. map[p-1] is the number of
// p, kept[m-1] the first position of number m (both one-based). Hashed, so linear in the nodes.
struct tec_merged_nodes {
  std::vector<std::int32_t> map;
  std::vector<std::int32_t> kept;
};
tec_merged_nodes TEC_MERGE_NODES(std::int32_t nelem, std::int32_t N, std::int32_t ndim, std::span<const float> x,
                                 std::span<const float> y, std::span<const float> z);

// The whole file name: title, the variable names, and one zone "Data zone" of the sub-cells of
// the current two-dimensional mesh, whose nodes are merged by the first two columns (X and Y);
// each column is an elemental field (Nelemental values) written at the kept nodes in single
// precision. announce, when not empty, is printed once the file is open. The file is written
// whole or not at all: false, after the line that says why, when there is no two-dimensional
// mesh to write, its counts do not fit the file, or the file cannot be created or written.
bool TEC_WRITE_MERGED_ZONE(const std::string& name, std::string_view title, std::span<const std::string> names,
                           std::span<const std::span<const double>> columns, std::string_view announce = {});

}  // namespace trelk

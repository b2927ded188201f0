// Tecplot zones of the element sub-cells of a two-dimensional mesh with the coincident points
// of neighbouring elements merged into one: the merge itself, and the writer of a whole file of
// one such zone that the analyses and solvers call with their own columns.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

// The points of nelem elements of n x n points each in tensor order (element after element,
// n^2 points each, the second index fastest: the order of TEC_VEC_INTERP with n_depth 1), and
// what merging makes of them. Point i (from 1) takes the number of the first earlier element-
// boundary point d < i whose single-precision coordinates differ from its own by less than
// 1e-9 in x and in y, or the next new number; the kept points are the first of each number.
struct tec_merged_zone {
  std::vector<std::int32_t> new_index;  // number after merging of point i at i-1
  std::vector<std::int32_t> keep;       // points kept (1-based), increasing; point j of the zone at j-1
  std::vector<std::int32_t> cells;      // the four merged corners of every sub-cell
};

// The merge of the points with coordinates x, y (tensor order, n^2 nelem of each) and the
// (n-1)^2 sub-cells of every element, element by element and row by row, with the corners
// p(a, b), p(a, b+1), p(a+1, b+1), p(a+1, b). Boundary points are found through a hash of
// their coordinates on a grid of cells much wider than the tolerance, so each point costs a
// lookup in its own cell (and in a neighbouring one when it lies within the tolerance of the
// cell's edge). A point with a coordinate that is not finite is never merged.
tec_merged_zone TEC_MERGE_POINTS(std::span<const float> x, std::span<const float> y, std::int32_t n,
                                 std::int32_t nelem);

// The whole file name: title, the variable names, and one zone "Data zone" of the sub-cells of
// the current two-dimensional mesh, whose points are merged by the first two columns (X and
// Y); each column is an elemental field (Nelemental values) written at the kept points in
// single precision. announce, when not empty, is printed once the file is open. The file is
// written whole or not at all: false, after the line that says why, when there is no mesh to
// write, its counts do not fit the file, or the file cannot be created or written.
bool TEC_WRITE_MERGED_ZONE(const std::string& name, std::string_view title, std::span<const std::string> names,
                           std::span<const std::span<const double>> columns, std::string_view announce = {});

}  // namespace trelk

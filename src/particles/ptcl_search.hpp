// Moving particles between elements: the element side adjacency, the elemental node nearest
// to a point, the guided walk of a particle across element sides, and the Lagrange weights of
// a parametric point that every particle interpolation shares.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace trelk {

// Side s of element e (2-D: 1 N1N2, 2 N2N3, 3 N3N4, 4 N4N1; 3-D: 1 N1..N4, 2 N1N5N6N2,
// 3 N2N3N7N6, 4 N4N8N7N3, 5 N1N5N8N4, 6 N5..N8) is matched by vertex numbers with the side of
// the lowest other element, and within it the lowest side, that has the same vertices; the
// 2-D coordinate map is row (s + t) mod 4 of the side pairing. Periodic partners share no
// vertex number and have no neighbour.
void BUILD_BNDRY_ADJACENCY_INFO();

// The elemental node nearest to p (x, y, z; z unused in 2-D), first in elemental order on
// ties, never in element exclude (1..Nelem; other values exclude nothing). Returns elem.
std::int32_t GET_CLOSEST_EL_COORD_FROM_PHYS(std::span<const double> p, std::int32_t& elem, std::int32_t& node,
                                            std::int32_t exclude = 0);

// From particle slot i (0-based) over the tracking interval, straight segments with the
// start-instant parametric velocity at the point where each element is entered, across the
// sides met; elem 0 when the particle leaves the domain. para receives the new coordinates.
// A walk of more than 4 Nelem + 100 segments ends at its last point.
void GUIDED_SEARCH(std::int64_t i, std::int32_t& elem, std::span<double> para);

// The npe weights (local node order) of the element interpolant at para, so that a field's
// value there is the sum of weight times nodal value.
void ELEM_POINT_WEIGHTS(std::span<const double> para, std::vector<double>& w);
// sum_k w[k] f[off + k]: the value of elemental array f at the weighted point of the element
// whose block starts at off.
double ELEM_WEIGHTED(std::span<const double> w, std::span<const double> f, std::int64_t off);

}  // namespace trelk

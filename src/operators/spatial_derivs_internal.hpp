// What the derivative kernels and the building and choosing of the methods share.
#pragma once
#include <complex>
#include <cstdint>

#include "mesh/mesh.hpp"

namespace trelk {

using cplx = std::complex<double>;

// Sizes the kernels' index tables and scratch for the current mesh (N, dimension, npe); does
// nothing when they already fit. Every kernel calls it; the store's builder calls it once
// after the one-dimensional operator is set.
void setup_work();

// Offset of element e (1..Nelem) in an elemental vector.
inline std::int64_t elem_offset(std::int32_t e) { return static_cast<std::int64_t>(e - 1) * mesh_data.npe; }

}  // namespace trelk

// Conventions every solver shares: when a radius lies on the axis and a wavenumber counts as
// zero, and the conversion of mesh-sized indices to vector positions.
#pragma once
#include <cstddef>
#include <cstdint>
#ifdef TRELK_CHECKED_INDICES
#include <cstdio>
#include <cstdlib>
#endif

namespace trelk {

// A node at radius r <= AXIS_RADIUS lies on the axis of an axisymmetric run.
constexpr double AXIS_RADIUS = 1e-11;
// A wavenumber of magnitude below ZERO_WAVENUMBER is the two-dimensional mode.
constexpr double ZERO_WAVENUMBER = 1e-11;

// A signed index or count as a vector position. Under the sanitizer build a negative value
// stops the run here instead of wrapping to a huge position.
inline std::size_t uz(std::int64_t v) {
#ifdef TRELK_CHECKED_INDICES
  if (v < 0) {
    std::fprintf(stderr, "uz: negative index %lld\n", static_cast<long long>(v));
    std::abort();
  }
#endif
  return static_cast<std::size_t>(v);
}

}  // namespace trelk

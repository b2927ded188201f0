// The counts and geometry of the spectral-element-Fourier expansion along the periodic
// direction z: modes carried, physical planes, output planes, the period and the plane
// positions. Set by the Fourier set-up; read by every floor that has a Fourier branch.
#pragma once
#include <cstdint>
#include <vector>

namespace trelk {

// Mode index k (1..Nfourier_modes) carries wavenumber (k - 1) 2 pi / fourier_span; index 1 is
// the mean mode, only non-negative wavenumbers are stored. Every z transform has length
// Nz_planes, with plane j (1..Nz_planes) at z_plane[j] = (j - 1) fourier_span / Nz_planes;
// z_plane[0] lies one spacing before the first plane.
struct fourier_counts_t {
  std::int32_t Nfourier_modes = 1;
  std::int32_t Nz_planes = 3;
  std::int32_t Nfourier_planes = 1;  // the default plane count of Fourier-mode output
  double fourier_span = 0.0;
  std::vector<double> z_plane;       // indices 0..Nz_planes
};
extern fourier_counts_t fourier_counts;

}  // namespace trelk

// The wemb_psi command of a cylindrical Fourier run: on the plane of constant axial position
// z_p, the streamfunction of (u_r, u_theta) in a frame rotating at Omega (u_r = -(1/r) dPsi/dtheta,
// u_theta = dPsi/dr), the axial vorticity Q, their radial and azimuthal derivatives and the
// advection J = u_r dQ/dr + (u_theta / r) dQ/dtheta, mode by mode and on a polar grid.
#pragma once
#include <cstdint>
#include <string>

#include "command/command_line.hpp"

namespace trelk {

// n >= 2 radial points from r_min to r_max; the file holds 4 Nfourier_modes strips of n lines
// at theta_s = (s - 1) span / (4 Nfourier_modes), each mode reconstructed as Re(F e^{i k theta}).
void WRITE_WEMB_PSI(const std::string& file, std::int32_t n, double omega, double z_p, double r_min, double r_max);

void DO_WEMB_PSI_FOURIER(const command_line_t& cl);

}  // namespace trelk

// Entering the spectral-element-Fourier mode: the plane count of a mode count, and the set-up
// that switches the mode on, distributes the modes, creates the mode fields and the
// transform layout.
#pragma once
#include <cstdint>

namespace trelk {

// The smallest even length with no prime factor above 5 that is at least 2 Nmodes, or with
// anti-aliasing at least 3 Nmodes - 2 (products of two fields are then exact in the kept
// modes).
std::int32_t FOURIER_PLANE_COUNT(std::int32_t Nmodes, bool alias);

// Switches the mode on with Nmodes modes (mean mode included) over the period span and the
// plane count of FOURIER_PLANE_COUNT: sets fourier_counts and isFourier3D, clears
// solution_initialized, then runs the Fourier field distribution,
// SEF_INIT_FOURIER_COMPUTATION and SEF_INIT_DFT_DESCRIPTOR. The caller has checked the
// mesh and the arguments (Nmodes >= 2, span positive and finite).
void SET_UP_FOURIER_MODE(std::int32_t Nmodes, double span, bool alias);

// Points the hooks through which lower floors reach the Fourier code at it; start-up and
// the set-up call it.
void INSTALL_FOURIER_HOOKS();

}  // namespace trelk

// The end of a run whose Fourier-mode flow has blown up: a non-number or a value so large
// that adding -1 leaves it unchanged, among the current velocity (and scalar) coefficients
// of any process.
#pragma once
#include <complex>
#include <span>

#include "fourier/sef_mode_fields.hpp"

namespace trelk {

// True when a real or imaginary part of any entry is a NaN or huge (v + (-1) == v in
// rounded double arithmetic: every infinity, every magnitude from 2^54, none below 2^53).
bool IS_DIVERGED_CMPLX_ARRAY(std::span<const std::complex<double>> array);
inline bool IS_DIVERGED_CMPLX_ARRAY(const mode_array& array) { return IS_DIVERGED_CMPLX_ARRAY(array.a); }

// Tests level 0 of u_modes, v_modes, w_modes and, with the scalar, s_modes; when any process
// found divergence the root prints the summary line with their count and the run ends
// through KILL_TRELK. Collective: every process calls it in the same step.
void DIVERGENCE_CHECK_FOURIER3D();

}  // namespace trelk

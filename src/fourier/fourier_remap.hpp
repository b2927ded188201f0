// The fscale command of a Fourier run: every stored mode m moved to mode m k.
#pragma once
#include <cstdint>

#include "command/command_line.hpp"

namespace trelk {

// New mode m = old mode m/k where k divides m, else 0, for m = 1..Nfourier_modes - 1, in every
// level of u, v, w (and s), in p (and e); mode 0, the wavenumbers and the span are kept.
// k >= 2.
void REMAP_FOURIER_MODES(std::int32_t k);

void DO_FSCALE_FOURIER(const command_line_t& cl);

}  // namespace trelk

// The Fourier modes of the base flow for the restart writer and reader (through the hooks of
// output/restart_modes.hpp, which the Fourier set-up points here).
#pragma once
#include <complex>
#include <cstdint>
#include <span>

namespace trelk {

// Variable which (0 u .. 4 s) at file level 3, 2, 1 (the pressure 3 only), mode k: its
// global column; empty without such an array or mode.
std::span<std::complex<double>> SEF_RESTART_MODE_COLUMN(std::int32_t which, std::int32_t level, std::int32_t k);
// That column in elemental node order into buffer, from the process owning mode k; an empty
// buffer only asks whether it exists.
bool SEF_RESTART_MODE_FETCH(std::int32_t which, std::int32_t level, std::int32_t k,
                            std::span<std::complex<double>> buffer);

}  // namespace trelk

// The Fourier modes of the base flow as restart files see them. The mode fields live on the
// Fourier floor above this one, which points these hooks at them when the mode is set up.
#pragma once
#include <complex>
#include <cstdint>
#include <span>

namespace trelk {

// Variable which (0 u, 1 v, 2 w, 3 p, 4 s) at file level 3 (current), 2 or 1 (the pressure
// has level 3 only), mode k (1 = mean): its global column of coefficients; empty when the run
// holds no such array or mode.
using restart_mode_column_fn = std::span<std::complex<double>> (*)(std::int32_t which, std::int32_t level,
                                                                   std::int32_t k);
// The same column brought to the writing process in elemental node order, into buffer
// (Nelemental values); false when the run holds no such array or mode. With an empty buffer
// it only answers whether the array and mode exist.
using restart_mode_fetch_fn = bool (*)(std::int32_t which, std::int32_t level, std::int32_t k,
                                       std::span<std::complex<double>> buffer);
extern restart_mode_column_fn RESTART_MODE_COLUMN_HOOK;
extern restart_mode_fetch_fn RESTART_MODE_FETCH_HOOK;

}  // namespace trelk

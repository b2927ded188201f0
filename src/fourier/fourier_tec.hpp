// The Tecplot writer of the spectral-element-Fourier mode: the selected fields synthesised on
// equally spaced planes over the period, stacked into one zone of bricks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "command/command_line.hpp"
#include "output/tec_out.hpp"

namespace trelk {

// The next number of the numbered files of this writer ("_0001" first).
struct fourier_tec_state_t {
  std::int32_t sequence = 1;
};
extern fourier_tec_state_t fourier_tec_state;

// One file of n_planes brick layers over the period. with_sequence numbers the name;
// cylindrical_velocity keeps the axial, radial and azimuthal velocity of cylindrical runs
// (false: Cartesian components); mode_select >= 0 writes mode m alone; keep_zero_mode false
// leaves the zero-wavenumber mode out. n_planes < 1, a zero span and a mode that is not stored
// refuse the call with one error line; nothing is written then.
void TEC_FOURIER(std::string_view file_name, std::int32_t n_planes, bool with_sequence, bool cylindrical_velocity,
                 std::int32_t mode_select, bool keep_zero_mode, std::string_view user_function,
                 const tec_var_selection& vars);

// The tecp command of a Fourier run: its options, then TEC_FOURIER.
void DO_TECP_FOURIER(const command_line_t& cl);

}  // namespace trelk

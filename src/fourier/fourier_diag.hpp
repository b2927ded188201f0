// The per-mode diagnostics of the spectral-element-Fourier mode at a point and over the mesh:
// the velocity coefficients of every mode, the spanwise autocorrelation and the mode energies,
// each appended to its text table; and their commands' option scans.
#pragma once
#include <string>

#include "command/command_line.hpp"

namespace trelk {

// One row of Re and Im of u, v, w of every mode at the point (x, y) of the mesh plane.
void GET_SAMPLED_FOURIER_MODES(const std::string& file, double x, double y);
// Nz + 1 rows: the autocorrelation of u, v and w at every plane separation and the period.
// Refused when the modes do not fit the planes (more than Nz/2 + 1).
void GET_SAMPLED_AUTOCORRELATION_SE_FOURIER(const std::string& file, double x, double y);
// One row: t and span * integral of |u|^2 + |v|^2 + |w|^2 of every mode (r-weighted in
// cylindrical runs).
void CALC_SEF3D_MODE_ENERGIES(const std::string& file);

void DO_SAMPLEF_FOURIER(const command_line_t& cl);
void DO_AUTOCORRF_FOURIER(const command_line_t& cl);
void DO_ENERGYF_FOURIER(const command_line_t& cl);

}  // namespace trelk

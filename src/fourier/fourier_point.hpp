// Fourier-mode fields at a point (element, parametric coordinates, physical z), the point row
// of the flow there, and the point-sample table of the sample command.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fourier/sef_access.hpp"

namespace trelk {

// The coefficients of a current mode array on element e: npe values per held field, field
// after field.
void sef_gather_element(sef_var v, std::int32_t e, std::vector<cplx>& out);

// Re c_1 + 2 sum_{j>=2} Re(c_j e^{i k_j z}) at (para[0], para[1]) of an element, z = para[2],
// from the element's coefficients c: npe values per held field, field after field. This
// process's share; callers sum over processes.
double ELEMENTAL_INTERP_SEF(std::span<const double> para, std::span<const cplx> c);

// The 17 values x, y, z, u, v, w, du/dx, du/dy, du/dz, dv/dx, ..., dw/dz, sr, p at the point
// (z-derivatives plain d/dz, or d/dtheta in cylindrical runs).
using sef_point_row = std::array<double, 17>;
sef_point_row CALC_SAMPLED_POINT_INFO_SEF(std::int32_t e, std::span<const double> para);

// The header of the point-sample table (and of the particle table with last_name "ID").
std::string sef_sample_header(std::string_view last_name);
// One line: t, the row, and the particle number when given.
std::string sef_sample_line(const sef_point_row& row, std::optional<std::int32_t> particle);

// Appends the row of the located point to the table (created with its header).
void GET_SAMPLED_POINT_SEF_FROM_PARA_COORDS(const std::string& file, std::int32_t e, std::span<const double> para,
                                            std::optional<std::int32_t> particle = std::nullopt);
// The sample command's point (x, y) at z: located, then its row appended, or the warning that
// it lies outside the mesh.
void SAMPLE_POINT_SEF(const std::string& file, double x, double y, double z);

}  // namespace trelk

// The stages of the Tecplot writer of the spectral-element-Fourier mode, shared by its frame
// (file name, user variable, bricks, file) and its field stages (modes to planes, derivatives,
// point-by-point quantities, synthesis on the output planes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "output/tec_out.hpp"

namespace trelk {

struct fourier_tec_request {
  std::int32_t n_planes = 1;          // brick layers over the period
  bool cylindrical_velocity = true;   // cylindrical runs: axial, radial, azimuthal velocity
  std::int32_t mode_select = -1;      // negative: every mode; m >= 0: mode m alone
  bool keep_zero_mode = true;         // false: the zero-wavenumber mode is left out
  tec_var_selection vars{};           // vel, p, vort, ddx, sr, lambda2, user are read
  std::int32_t fn_id = 0;             // the compiled user variable (vars[TEC_USER])
  bool closes_period = false;         // cylindrical full circle: the last layer joins plane 0
};

// The variables of the file in its order, each a single-precision vector of the segment's
// nodes on every output plane (plane-major).
struct fourier_tec_vectors {
  std::vector<std::string> names;
  std::vector<std::vector<float>> values;
  std::int32_t n_planes_written = 0;
};

// The names of the file's variables for this selection, in file order.
std::vector<std::string> fourier_tec_names(const fourier_tec_request& r);

// Every field the selection needs from the modes to the output planes: on return the vectors
// hold the coordinates and the selected quantities, and the user variable is released.
void fourier_tec_fields(const fourier_tec_request& r, fourier_tec_vectors& out);

// The user variable reads these 23 values at every point of the transform planes.
inline constexpr const char* SEF_FIELD_VARIABLE_LIST =
    "t x y z p rkv sr u v w s dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz dsdx dsdy dsdz";

}  // namespace trelk

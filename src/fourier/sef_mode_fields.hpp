// The Fourier coefficients of the flow in the spectral-element-Fourier mode: one complex
// array per variable and time level, rows by global node of the variable's numbering,
// columns by the modes this process owns; and the set-up that creates them and carries a
// two-dimensional solution into the mean mode.
#pragma once
#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trelk {

// Row i (0-based: global node g at g - 1, as in flow_fields) and global mode index k
// (first..last, one-based as the field indices are) at a[i + rows (k - first)]: the
// coefficients of one mode form one contiguous column. An array that does not exist has
// exists false and no storage.
struct mode_array {
  bool exists = false;
  std::int64_t rows = 0;
  std::int32_t first = 1, last = 0;
  std::vector<std::complex<double>> a;
  std::int32_t ncols() const { return last >= first ? last - first + 1 : 0; }
  std::size_t at(std::int64_t i, std::int32_t k) const {
    return static_cast<std::size_t>(i + rows * static_cast<std::int64_t>(k - first));
  }
  std::complex<double>& operator()(std::int64_t i, std::int32_t k) { return a[at(i, k)]; }
  const std::complex<double>& operator()(std::int64_t i, std::int32_t k) const { return a[at(i, k)]; }
  std::span<std::complex<double>> col(std::int32_t k) { return {a.data() + at(0, k), static_cast<std::size_t>(rows)}; }
  std::span<const std::complex<double>> col(std::int32_t k) const {
    return {a.data() + at(0, k), static_cast<std::size_t>(rows)};
  }
};

// Creates the array (rows: a negative count is 0; columns first..last), every entry zero.
void CREATE_MODE_ARRAY(mode_array& x, std::int64_t rows, std::int32_t first, std::int32_t last);
// Gives an existing array a new shape, keeping the entries of the rows and modes common to
// both; new entries are zero.
void RESHAPE_MODE_ARRAY(mode_array& x, std::int64_t rows, std::int32_t first, std::int32_t last);
void RELEASE_MODE_ARRAY(mode_array& x);

// Levels: 0 the current solution, 1..3 one to three steps back. s_modes exist with the
// scalar, e_modes with the electric potential.
struct sef_mode_fields_t {
  std::array<mode_array, 4> u_modes, v_modes, w_modes, s_modes;
  mode_array p_modes, e_modes;
};
extern sef_mode_fields_t sef_mode_fields;

// Creates the mode arrays for the numbering and the owned modes of field_distribution, and
// z_plane of fourier_counts. Level 3 is created afresh; every other array that exists keeps
// its values (reshaped when the mode count or the numbering changed), and one that is new
// starts at zero with, on the process that owns mode 1, the real flow_fields vector of its
// variable and level (u, v, w, s levels 0..2, p, e) in column 1; that real vector is then
// released. Refuses, with an error line and nothing changed, a plane count that cannot hold
// the modes: Nfourier_modes > Nz_planes, or Nz_planes < 2 Nfourier_modes - 2 (the conjugate
// entries of the backward transforms would overwrite stored modes). True when done.
bool SEF_INIT_FOURIER_COMPUTATION();
// The refusal text for a mode and plane count, empty when they fit.
std::string FOURIER_PLANES_REFUSAL(std::int32_t Nfourier_modes, std::int32_t Nz_planes);

}  // namespace trelk

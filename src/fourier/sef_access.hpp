// What the output, sampling and diagnostics of the spectral-element-Fourier mode read of its
// state: the mode counts, the period, the wavenumbers, the held mode range, the node segment of
// this process, and the columns of the current mode fields.
#pragma once
#include <complex>
#include <cstdint>
#include <span>

namespace trelk {

using cplx = std::complex<double>;

// The variables of the mode fields; u, v, w and s at the current time level.
enum class sef_var { u, v, w, s, p, e };

// Counts: stored modes 1..sef_nmodes() (field j is mode j - 1), physical planes of the
// transforms, the period and the wavenumber (j - 1) 2 pi / span of field j.
std::int32_t sef_nmodes();
std::int32_t sef_nz();
double sef_span();
double sef_wavenumber(std::int32_t j);
// The default number of brick layers of the Tecplot output.
std::int32_t sef_default_planes();
// The held fields of this process (last < first when none).
std::int32_t sef_first_local();
std::int32_t sef_last_local();
// The one-based first elemental node of this process's segment and its length.
std::int64_t sef_seg_first();
std::int64_t sef_seg_len();

// Column j (a held field) of a current mode array: one value per global node of the variable.
std::span<const cplx> sef_column(sef_var v, std::int32_t j);
// Whether the array exists (s with the scalar, e with the potential).
bool sef_has(sef_var v);

}  // namespace trelk

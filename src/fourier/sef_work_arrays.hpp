// The work arrays of the z-direction transforms: mode fields into the mode layout
// temp_array, single fields of the transposed layout into a derivative buffer, and the x, y
// and z derivatives of one mode there, so that one backward transform gives every field and
// its gradient on every plane; and the fetch of one mode of a field for the restart writer.
#pragma once
#include <complex>
#include <cstdint>
#include <span>

#include "base/msg_passing_cmplx.hpp"
#include "fourier/sef_mode_fields.hpp"

namespace trelk {

// Slots of the derivative buffer dftvec_in (nslot_deriv per mode or plane, laid out like
// dftvec_out, entry (j, s, k) at dft_at(j, s, k, nslot_deriv)): u, v, w, then du/dx, du/dy,
// du/dz, dv/dx, dv/dy, dv/dz, dw/dx, dw/dy, dw/dz, and with the scalar s, ds/dx, ds/dy, ds/dz.
enum dft_slot : std::int32_t {
  SLOT_U = 1, SLOT_V, SLOT_W, SLOT_DUDX, SLOT_DUDY, SLOT_DUDZ, SLOT_DVDX, SLOT_DVDY, SLOT_DVDZ,
  SLOT_DWDX, SLOT_DWDY, SLOT_DWDZ, SLOT_S, SLOT_DSDX, SLOT_DSDY, SLOT_DSDZ
};

// temp(j, f, m - first + 1) = X(gmap_x(j), m) for every owned mode m and elemental node j,
// X = U, V, W in slots 1..3 and, with the scalar, S in slot 4 (S is read only then). Nodes
// beyond Nelemental are not touched.
void PUT_FIELDS_IN_TEMP_ARRAY_G(cmplx_rank3& temp, const mode_array& U, const mode_array& V, const mode_array& W,
                                const mode_array& S);
// The same from elemental mode arrays (Nelemental rows): temp(j, f, w) = X(j, first + w - 1).
void PUT_FIELDS_IN_TEMP_ARRAY_EL(cmplx_rank3& temp, const mode_array& Ue, const mode_array& Ve, const mode_array& We,
                                 const mode_array& Se);
// temp(j, f, k - first + 1) = x(j) for the owned mode k and j = 1..Nelemental.
void PUT_FIELD_K_IN_TEMP_ARRAY_EL(cmplx_rank3& temp, std::int32_t k, std::span<const std::complex<double>> x,
                                  std::int32_t f);
// in(j, s, k) = out(j, f, k) for every segment node j and mode k = 1..Nfourier_modes; the
// entries of higher modes are not written.
void COPY_DFTVEC_OUT_TO_IN(std::span<const std::complex<double>> out, std::int32_t f,
                           std::span<std::complex<double>> in, std::int32_t s);
// For mode k of every element of this process's segment (elements beyond Nelem skipped):
// slots s_dx, s_dy = d/dx, d/dy of slot s_val, and s_dz = i beta (slot s_val).
void DFTVEC_IN_CALC_DERIVS(std::int32_t k, double beta, std::int32_t s_val, std::int32_t s_dx, std::int32_t s_dy,
                           std::int32_t s_dz, std::span<std::complex<double>> in);

// When this process owns mode k: buffer(i) = column(map(i)) for every entry i, map one-based
// global numbers (gmap of the variable), so that the buffer holds mode k in elemental node
// order; then the buffer goes from the source to the destination process. A mode not owned
// leaves the buffer as it was.
void SAVE_MPI_COMPLEX_FIELD_EXCHANGE(std::span<std::complex<double>> buffer,
                                     std::span<const std::complex<double>> column,
                                     std::span<const std::int32_t> map, std::int32_t source, std::int32_t k,
                                     std::int32_t dest);

}  // namespace trelk

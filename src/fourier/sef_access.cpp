#include "fourier/sef_access.hpp"

#include "base/conventions.hpp"
#include "fourier/sef_dft_layout.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "mesh/mesh.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"

namespace trelk {

namespace {

const mode_array& current(sef_var v) {
  const sef_mode_fields_t& m = sef_mode_fields;
  switch (v) {
    case sef_var::u: return m.u_modes[0];
    case sef_var::v: return m.v_modes[0];
    case sef_var::w: return m.w_modes[0];
    case sef_var::s: return m.s_modes[0];
    case sef_var::p: return m.p_modes;
    case sef_var::e: return m.e_modes;
  }
  return m.u_modes[0];
}

}  // namespace

std::int32_t sef_nmodes() { return fourier_counts.Nfourier_modes; }
std::int32_t sef_nz() { return fourier_counts.Nz_planes; }
double sef_span() { return fourier_counts.fourier_span; }
std::int32_t sef_default_planes() { return fourier_counts.Nfourier_planes; }

double sef_wavenumber(std::int32_t j) {
  const std::vector<double>& k = elliptic_ops.mode_wavenumber;
  if (uz(j) < k.size()) return k[uz(j)];
  return (j - 1) * (6.283185307179586 / fourier_counts.fourier_span);
}

std::int32_t sef_first_local() { return field_distribution.first_field; }
std::int32_t sef_last_local() { return field_distribution.last_field; }

// The gathered-field cut of the set-up; the whole field before it is made.
std::int64_t sef_seg_first() { return sef_dft_layout.gseg_total > 0 ? sef_dft_layout.gseg_first : 1; }
std::int64_t sef_seg_len() {
  return sef_dft_layout.gseg_total > 0 ? sef_dft_layout.gseg_count : mesh_data.Nelemental;
}

std::span<const cplx> sef_column(sef_var v, std::int32_t j) { return current(v).col(j); }
bool sef_has(sef_var v) { return current(v).exists; }

}  // namespace trelk

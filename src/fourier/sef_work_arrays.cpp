#include "fourier/sef_work_arrays.hpp"

#include <algorithm>
#include <vector>

#include "base/msg_passing.hpp"
#include "fourier/sef_dft_layout.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

// The fields of one owned mode into its slots of temp; row(j, X) gives the row of elemental
// node j (0-based) in X.
template <typename Row>
void put_fields(cmplx_rank3& temp, const mode_array* const (&X)[4], Row row) {
  const field_distribution_t& fd = field_distribution;
  const std::int32_t nf = model_switches.isScalar ? 4 : 3;
  const std::int64_t n = mesh_data.Nelemental;
  for (std::int32_t m = fd.first_field; m <= fd.last_field; ++m) {
    const std::int64_t w = m - fd.first_field + 1;
    for (std::int32_t f = 1; f <= nf; ++f) {
      const mode_array& x = *X[f - 1];
      std::complex<double>* t = temp.a.data() + temp.at(1, f, w);
      const std::complex<double>* c = x.a.data() + x.at(0, m);
      for (std::int64_t j = 0; j < n; ++j) t[j] = c[row(j, f)];
    }
  }
}

}  // namespace

void PUT_FIELDS_IN_TEMP_ARRAY_G(cmplx_rank3& temp, const mode_array& U, const mode_array& V, const mode_array& W,
                                const mode_array& S) {
  const var_numbering_t& vn = var_numbering;
  const std::int32_t* g[4] = {vn.u.gmap.data(), vn.v.gmap.data(), vn.w.gmap.data(), vn.s.gmap.data()};
  const mode_array* const X[4] = {&U, &V, &W, &S};
  put_fields(temp, X, [&](std::int64_t j, std::int32_t f) { return g[f - 1][j] - 1; });
}

void PUT_FIELDS_IN_TEMP_ARRAY_EL(cmplx_rank3& temp, const mode_array& Ue, const mode_array& Ve, const mode_array& We,
                                 const mode_array& Se) {
  const mode_array* const X[4] = {&Ue, &Ve, &We, &Se};
  put_fields(temp, X, [](std::int64_t j, std::int32_t) { return j; });
}

void PUT_FIELD_K_IN_TEMP_ARRAY_EL(cmplx_rank3& temp, std::int32_t k, std::span<const std::complex<double>> x,
                                  std::int32_t f) {
  const std::int64_t n = std::min<std::int64_t>(mesh_data.Nelemental, static_cast<std::int64_t>(x.size()));
  if (n < 1) return;
  std::copy(x.begin(), x.begin() + n, temp.a.begin() + static_cast<std::ptrdiff_t>(temp.at(1, f, k - field_distribution.first_field + 1)));
}

void COPY_DFTVEC_OUT_TO_IN(std::span<const std::complex<double>> out, std::int32_t f,
                           std::span<std::complex<double>> in, std::int32_t s) {
  const sef_dft_layout_t& d = sef_dft_layout;
  for (std::int32_t k = 1; k <= fourier_counts.Nfourier_modes; ++k) {
    const auto from = out.begin() + static_cast<std::ptrdiff_t>(dft_at(1, f, k, d.nfld_dft));
    std::copy(from, from + d.nnode_seg, in.begin() + static_cast<std::ptrdiff_t>(dft_at(1, s, k, d.nslot_deriv)));
  }
}

void DFTVEC_IN_CALC_DERIVS(std::int32_t k, double beta, std::int32_t s_val, std::int32_t s_dx, std::int32_t s_dy,
                           std::int32_t s_dz, std::span<std::complex<double>> in) {
  const sef_dft_layout_t& d = sef_dft_layout;
  const std::int32_t npe = mesh_data.npe, rank = process_info.rank;
  const std::int32_t e_first = rank * d.nelem_seg + 1, e_last = std::min((rank + 1) * d.nelem_seg, mesh_data.Nelem);
  const std::int32_t count = e_last - e_first + 1;
  if (count < 1) return;
  const std::size_t seg = static_cast<std::size_t>(npe) * static_cast<std::size_t>(count);
  GRADIENT_2D_CMPLX_ELEMS(e_first, count, in.subspan(dft_at(1, s_val, k, d.nslot_deriv), seg),
                          in.subspan(dft_at(1, s_dx, k, d.nslot_deriv), seg),
                          in.subspan(dft_at(1, s_dy, k, d.nslot_deriv), seg));
  const std::complex<double>* v = in.data() + dft_at(1, s_val, k, d.nslot_deriv);
  std::complex<double>* dz = in.data() + dft_at(1, s_dz, k, d.nslot_deriv);
  for (std::size_t i = 0; i < seg; ++i) dz[i] = {-beta * v[i].imag(), beta * v[i].real()};
}

void SAVE_MPI_COMPLEX_FIELD_EXCHANGE(std::span<std::complex<double>> buffer,
                                     std::span<const std::complex<double>> column,
                                     std::span<const std::int32_t> map, std::int32_t source, std::int32_t k,
                                     std::int32_t dest) {
  const field_distribution_t& fd = field_distribution;
  if (fd.first_field <= k && k <= fd.last_field && !buffer.empty()) {
    const std::size_t n = std::min(buffer.size(), map.size());
    for (std::size_t i = 0; i < n; ++i) buffer[i] = column[static_cast<std::size_t>(map[i] - 1)];
  }
  VMPI_SEND_RECV_DBLECMPLX_VECT(buffer, source, dest);
}

}  // namespace trelk

#include "fourier/sef_mode_fields.hpp"

#include <algorithm>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/numbering.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"

namespace trelk {

sef_mode_fields_t sef_mode_fields;

void CREATE_MODE_ARRAY(mode_array& x, std::int64_t rows, std::int32_t first, std::int32_t last) {
  x.a = std::vector<std::complex<double>>();
  x.rows = std::max<std::int64_t>(rows, 0);
  x.first = first;
  x.last = std::max(last, first - 1);
  x.a.assign(static_cast<std::size_t>(x.rows * x.ncols()), {0.0, 0.0});
  x.exists = true;
}

void RESHAPE_MODE_ARRAY(mode_array& x, std::int64_t rows, std::int32_t first, std::int32_t last) {
  mode_array y;
  CREATE_MODE_ARRAY(y, rows, first, last);
  if (x.exists) {
    const std::int64_t r = std::min(x.rows, y.rows);
    for (std::int32_t k = std::max(x.first, y.first); k <= std::min(x.last, y.last); ++k)
      std::copy(x.a.begin() + static_cast<std::ptrdiff_t>(x.at(0, k)),
                x.a.begin() + static_cast<std::ptrdiff_t>(x.at(0, k) + static_cast<std::size_t>(r)),
                y.a.begin() + static_cast<std::ptrdiff_t>(y.at(0, k)));
  }
  x = std::move(y);
}

void RELEASE_MODE_ARRAY(mode_array& x) { x = mode_array{}; }

std::string FOURIER_PLANES_REFUSAL(std::int32_t Nfourier_modes, std::int32_t Nz_planes) {
  if (Nfourier_modes <= Nz_planes && Nz_planes >= 2 * Nfourier_modes - 2) return "";
  return "     Error! " + fmt_i(Nz_planes) + " planes along the Fourier direction cannot hold " + fmt_i(Nfourier_modes) +
         " Fourier modes: at least " + fmt_i(std::max(Nfourier_modes, 2 * Nfourier_modes - 2)) + " are needed.";
}

namespace {

// One array of a variable with its real counterpart (null when it has none).
void carry_in(mode_array& x, std::int64_t rows, std::vector<double>* real) {
  const field_distribution_t& fd = field_distribution;
  if (x.exists) {
    if (x.rows != rows || x.first != fd.first_field || x.last != std::max(fd.last_field, fd.first_field - 1))
      RESHAPE_MODE_ARRAY(x, rows, fd.first_field, fd.last_field);
    return;
  }
  CREATE_MODE_ARRAY(x, rows, fd.first_field, fd.last_field);
  if (real == nullptr || real->empty() || !(fd.first_field <= 1 && fd.last_field >= 1)) return;
  const std::size_t n = std::min(real->size(), static_cast<std::size_t>(x.rows));
  std::span<std::complex<double>> c = x.col(1);
  for (std::size_t i = 0; i < n; ++i) c[i] = {(*real)[i], 0.0};
  *real = std::vector<double>();
}

}  // namespace

bool SEF_INIT_FOURIER_COMPUTATION() {
  fourier_counts_t& fc = fourier_counts;
  const std::string refusal = FOURIER_PLANES_REFUSAL(fc.Nfourier_modes, fc.Nz_planes);
  if (!refusal.empty()) {
    say(refusal);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  sef_mode_fields_t& m = sef_mode_fields;
  flow_fields_t& ff = flow_fields;
  const field_distribution_t& fd = field_distribution;
  const var_numbering_t& vn = var_numbering;
  const bool scalar = model_switches.isScalar;

  // The oldest level holds nothing worth keeping: it is made afresh.
  for (mode_array* x : {&m.u_modes[3], &m.v_modes[3], &m.w_modes[3]}) RELEASE_MODE_ARRAY(*x);
  CREATE_MODE_ARRAY(m.u_modes[3], vn.u.Nglobal, fd.first_field, fd.last_field);
  CREATE_MODE_ARRAY(m.v_modes[3], vn.v.Nglobal, fd.first_field, fd.last_field);
  CREATE_MODE_ARRAY(m.w_modes[3], vn.w.Nglobal, fd.first_field, fd.last_field);
  if (scalar) {
    RELEASE_MODE_ARRAY(m.s_modes[3]);
    CREATE_MODE_ARRAY(m.s_modes[3], vn.s.Nglobal, fd.first_field, fd.last_field);
  }

  for (std::size_t L = 0; L < 3; ++L) carry_in(m.u_modes[L], vn.u.Nglobal, &ff.u[L]);
  for (std::size_t L = 0; L < 3; ++L) carry_in(m.v_modes[L], vn.v.Nglobal, &ff.v[L]);
  for (std::size_t L = 0; L < 3; ++L) carry_in(m.w_modes[L], vn.w.Nglobal, &ff.w[L]);
  carry_in(m.p_modes, vn.p.Nglobal, &ff.p);
  if (scalar)
    for (std::size_t L = 0; L < 3; ++L) carry_in(m.s_modes[L], vn.s.Nglobal, &ff.s[L]);
  if (model_switches.isMHD) carry_in(m.e_modes, vn.e.Nglobal, &ff.e);

  fc.z_plane = std::vector<double>();
  if (fc.Nz_planes >= 0) {
    fc.z_plane.resize(static_cast<std::size_t>(fc.Nz_planes) + 1);
    for (std::int32_t j = 0; j <= fc.Nz_planes; ++j)
      fc.z_plane[static_cast<std::size_t>(j)] = (j - 1) * fc.fourier_span / fc.Nz_planes;
  }
  return true;
}

}  // namespace trelk

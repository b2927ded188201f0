// The formula of a domain integral on the physical planes: the modes of u, v, w, s and p in the
// transposed layout (the segment's nodes, every mode), then a run of whole elements at a time
// their values and derivatives carried to the planes two real fields per complex transform, the
// formula evaluated there and handed to the integral that asks for it (over the volume, or per
// mode of its own transform along the periodic direction).
//
// Contents: quantities and chunks; formula_on_planes; SEF_DOMAIN_INTEGRAL;
// INTEGRALS_EACH_FOURIER_MODE; EVALUATE_INTEGRAL_EACH_FOURIER_MODE.
#include "fourier/sef_integrals.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/msg_passing_cmplx.hpp"
#include "base/text_utils.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/field_values.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/classify.hpp"
#include "expr/math_parser.hpp"
#include "fourier/sef_dft_layout.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "fourier/sef_pair_transform.hpp"
#include "fourier/sef_work_arrays.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/fft.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

using cplx = std::complex<double>;
using cvec = std::vector<cplx>;

// The plane quantities, two to a transform: u, v, w, s, p, then the x, y and z derivatives of
// u, v, w and s, and one empty slot; and where each goes among the formula's values.
constexpr std::size_t NQ = 18, PAIRS = NQ / 2, Q_D = 5;
constexpr std::array<std::size_t, NQ - 1> FV_OF = {FV_U,      FV_U + 1,  FV_U + 2,  FV_U + 3,  FV_P,      FV_D,
                                                   FV_D + 1,  FV_D + 2,  FV_D + 3,  FV_D + 4,  FV_D + 5,  FV_D + 6,
                                                   FV_D + 7,  FV_D + 8,  FV_D + 9,  FV_D + 10, FV_D + 11};
// The bytes of a chunk's transform buffer aimed at.
constexpr double CHUNK_BYTES = 1.0e6;

double wavenumber_of(std::int32_t k) {
  const std::vector<double>& b = elliptic_ops.mode_wavenumber;
  if (uz(k) < b.size()) return b[uz(k)];
  return 2.0 * 3.141592653589793 * (k - 1) / fourier_counts.fourier_span;
}

// The weight of elemental node n: quadrature weight, times r in axisymmetric runs.
double weight_of(std::size_t n) {
  return elliptic_ops.elem_mass[n] * (model_switches.isCylindrical ? geometry.node_y[n] : 1.0);
}

// use(first, count, k, f): f the formula's values at the count elemental nodes from first
// (0-based) on plane k (0-based), for every run of elements of this process's segment and
// every plane.
template <class Use>
void formula_on_planes(std::int32_t fn_id, Use use) {
  const sef_dft_layout_t& L = sef_dft_layout;
  const sef_mode_fields_t& m = sef_mode_fields;
  const var_numbering_t& vn = var_numbering;
  const mesh_data_t& md = mesh_data;
  const fourier_counts_t& fc = fourier_counts;
  const std::int32_t M = fc.Nfourier_modes, Nz = fc.Nz_planes, nfld = L.nfld_dft, rank = process_info.rank;
  const std::int64_t nseg = L.nnode_seg, npe = md.npe;
  if (Nz < 1 || M < 1 || nseg < 1) return;
  const field_distribution_t& fd = field_distribution;
  const bool scalar = model_switches.isScalar && m.s_modes[0].exists;
  const std::vector<bool> reads = formula_reads(fn_id, FV_COUNT);
  bool gradients = false;
  for (std::size_t v = FV_D; v < FV_COUNT; ++v) gradients = gradients || reads[v];

  // Every mode of the segment: u, v, w, s through the fields' exchange, p through the one-field one.
  cmplx_rank3 temp;
  CREATE_CMPLX_RANK3(temp, L.nnode_padded, nfld, std::max(fd.last_field - fd.first_field + 1, 0));
  PUT_FIELDS_IN_TEMP_ARRAY_G(temp, m.u_modes[0], m.v_modes[0], m.w_modes[0], m.s_modes[0]);
  cvec modes(L.dftvec_out.size());
  VMPI_ALLTOALLV_DBLECMPLX_RANK3TO1(temp, L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type, modes, L.a2a_recvcounts,
                                    L.a2a_rdispls);
  cmplx_rank3 ptemp;
  CREATE_CMPLX_RANK3(ptemp, L.nnode_padded, 1, std::max(fd.last_field - fd.first_field + 1, 0));
  if (m.p_modes.exists) {
    cvec x(uz(md.Nelemental));
    for (std::int32_t k = fd.first_field; k <= fd.last_field; ++k) {
      const std::span<const cplx> col = m.p_modes.col(k);
      for (std::size_t n = 0; n < x.size(); ++n) x[n] = col[uz(vn.p.gmap[n] - 1)];
      PUT_FIELD_K_IN_TEMP_ARRAY_EL(ptemp, k, x, 1);
    }
  }
  cvec pmodes(uz(nseg * Nz));
  VMPI_ALLTOALLV_DBLECMPLX_RANK3TO1(ptemp, L.a2a1_sendcounts, L.a2a1_sdispls, L.a2a1_subarray_type, pmodes,
                                    L.a2a1_recvcounts, L.a2a1_rdispls);

  // Runs of whole elements of the segment.
  const std::int32_t e0 = rank * L.nelem_seg;
  const std::int32_t nelem = std::max(0, std::min(e0 + L.nelem_seg, md.Nelem) - e0);
  if (nelem < 1) return;
  const std::int32_t most = std::max(1, static_cast<std::int32_t>(CHUNK_BYTES / (16.0 * npe * Nz * PAIRS)));
  const std::int32_t nchunks = (nelem + most - 1) / most, ce = (nelem + nchunks - 1) / nchunks;
  const std::int64_t cn = std::int64_t{ce} * npe, stride = cn * static_cast<std::int64_t>(PAIRS);
  cvec z(uz(stride * Nz));
  std::array<cvec, 8> grad;
  for (cvec& g : grad) g.assign(uz(cn), {});
  fft_plan back;
  FFT_CREATE(back, Nz, static_cast<std::int32_t>(stride));
  std::vector<double> vals(uz(cn) * FV_COUNT, 0.0), f(uz(cn), 0.0);
  const std::int64_t first_node = std::int64_t{rank} * nseg;
  for (std::int32_t q = 0; q < nchunks; ++q) {
    const std::int32_t c0 = q * ce, count = std::min(ce, nelem - c0);
    const std::int64_t j0 = std::int64_t{c0} * npe, nreal = std::int64_t{count} * npe;
    std::fill(z.begin(), z.end(), cplx{});
    for (std::int32_t k = 1; k <= M; ++k) {
      const auto field = [&](std::int32_t fld) { return modes.data() + dft_at(j0 + 1, fld, k, nfld); };
      std::array<const cplx*, 4> fs{};
      std::array<cplx*, 4> dx{}, dy{};
      const std::size_t nf = scalar ? 4 : 3;
      for (std::size_t c = 0; c < nf; ++c) {
        fs[c] = field(static_cast<std::int32_t>(c) + 1);
        dx[c] = grad[2 * c].data();
        dy[c] = grad[2 * c + 1].data();
      }
      if (gradients)
        GRADIENT_2D_CMPLX_FIELDS(e0 + 1 + c0, count, std::span<const cplx* const>(fs.data(), nf),
                                 std::span<cplx* const>(dx.data(), nf), std::span<cplx* const>(dy.data(), nf));
      // Value and the i beta factor (a z derivative) of every quantity.
      std::array<const cplx*, NQ> src{};
      std::array<bool, NQ> dz{};
      for (std::size_t c = 0; c < nf; ++c) {
        src[c] = fs[c];
        if (!gradients) continue;
        src[Q_D + 3 * c] = dx[c];
        src[Q_D + 3 * c + 1] = dy[c];
        src[Q_D + 3 * c + 2] = fs[c];
        dz[Q_D + 3 * c + 2] = true;
      }
      src[4] = pmodes.data() + j0 + nseg * (k - 1);
      const double beta = wavenumber_of(k);
      const auto value = [&](std::size_t s, std::int64_t j) -> cplx {
        if (src[s] == nullptr) return {};
        const cplx v = src[s][j];
        return dz[s] ? cplx(-beta * v.imag(), beta * v.real()) : v;
      };
      const pair_positions pos = pair_positions_of(k, Nz);
      for (std::size_t p = 0; p < PAIRS; ++p) {
        cplx* dk = z.data() + stride * pos.at + cn * static_cast<std::int64_t>(p);
        cplx* dm = z.data() + stride * pos.mirror + cn * static_cast<std::int64_t>(p);
        for (std::int64_t j = 0; j < nreal; ++j) pack_pair(value(2 * p, j), value(2 * p + 1, j), pos.single(), dk + j, dm + j);
      }
    }
    FFT_BACKWARD(back, z);
    for (std::int64_t j = 0; j < nreal; ++j) {
      const std::size_t n = uz(first_node + j0 + j);
      double* v = &vals[uz(j) * FV_COUNT];
      v[FV_T] = stepping_state.t;
      v[FV_X] = geometry.node_x[n];
      v[FV_Y] = geometry.node_y[n];
      v[FV_RKV] = run_settings.RKV;
      v[FV_SR] = 0.0;
    }
    for (std::int32_t k = 0; k < Nz; ++k) {
      for (std::int64_t j = 0; j < nreal; ++j) {
        double* v = &vals[uz(j) * FV_COUNT];
        v[FV_Z] = fc.z_plane[uz(k + 1)];
        for (std::size_t s = 0; s + 1 < NQ; ++s) {
          const cplx w = z[uz(j + cn * static_cast<std::int64_t>(s / 2) + stride * k)];
          v[FV_OF[s]] = s % 2 == 0 ? w.real() : w.imag();
        }
      }
      S_EVALUATEFN_ARRAY(fn_id, std::span<const double>(vals.data(), uz(nreal) * FV_COUNT),
                         static_cast<std::int64_t>(FV_COUNT), std::span<double>(f.data(), uz(nreal)));
      use(first_node + j0, nreal, k, std::span<const double>(f.data(), uz(nreal)));
    }
  }
}

}  // namespace

double SEF_DOMAIN_INTEGRAL(std::int32_t fn_id) {
  const fourier_counts_t& fc = fourier_counts;
  double I = 0.0;
  formula_on_planes(fn_id, [&](std::int64_t first, std::int64_t count, std::int32_t, std::span<const double> f) {
    double S = 0.0;
    for (std::int64_t j = 0; j < count; ++j) S += weight_of(uz(first + j)) * f[uz(j)];
    I += S;
  });
  I *= fc.fourier_span / std::max(fc.Nz_planes, 1);
  VMPI_REDUCE_SUM_DBLE(I, 0);
  return I;
}

std::optional<std::vector<double>> INTEGRALS_EACH_FOURIER_MODE(const std::string& fn_str) {
  std::int32_t fn_id = 0;
  if (!compile_field_formula(fn_str, field_variable_list, fn_id)) return std::nullopt;
  const fourier_counts_t& fc = fourier_counts;
  const std::int32_t M = fc.Nfourier_modes, Nz = fc.Nz_planes;
  std::vector<double> totals(uz(std::max(M, 0)), 0.0);
  // The values of a run of nodes on every plane, transformed along the periodic direction.
  cvec planes;
  fft_plan forward;
  std::int64_t run_first = -1, run_count = 0;
  const auto integrate_run = [&] {
    if (run_count < 1) return;
    FFT_FORWARD(forward, planes);
    for (std::int32_t k = 1; k <= M && k <= Nz; ++k) {
      double S = 0.0;
      for (std::int64_t j = 0; j < run_count; ++j) {
        const cplx c = planes[uz(j + run_count * (k - 1))];
        S += weight_of(uz(run_first + j)) * (k == 1 ? c.real() : std::abs(c));
      }
      totals[uz(k - 1)] += fc.fourier_span * S;
    }
  };
  formula_on_planes(fn_id, [&](std::int64_t first, std::int64_t count, std::int32_t k, std::span<const double> f) {
    if (first != run_first || count != run_count) {
      integrate_run();
      run_first = first;
      if (count != run_count) {
        run_count = count;
        planes.assign(uz(count * Nz), cplx{});
        FFT_CREATE(forward, Nz, static_cast<std::int32_t>(count));
      }
    }
    for (std::int64_t j = 0; j < count; ++j) planes[uz(j + count * k)] = f[uz(j)];
  });
  integrate_run();
  VMPI_REDUCE_SUM_DBLE_VECT(totals, 0);
  release_tallied_formula(fn_id);
  return totals;
}

void EVALUATE_INTEGRAL_EACH_FOURIER_MODE(const std::string& file_name, const std::string& fn_str) {
  const std::optional<std::vector<double>> totals = INTEGRALS_EACH_FOURIER_MODE(fn_str);
  if (!totals.has_value()) {
    say("     Error: function \"" + trim(fn_str) + "\" could not be parsed. No integrals written to \"" + file_name +
        "\".");
    return;
  }
  if (process_info.rank == 0) say("     Parsed function \"" + trim(fn_str) + "\" for integration.");
  if (process_info.rank != 0) return;
  std::string header = pad_left("t", 25);
  for (std::size_t n = 0; n < totals->size(); ++n)
    header += pad_left("E_k", 21) + INT_TO_STR_LEADING_ZEROS(4, static_cast<std::int32_t>(n));
  std::string row = fmt_g(stepping_state.t, 25, 15, 4);
  for (const double I : *totals) row += fmt_g(I, 25, 15, 4);
  // A table that cannot be opened or written is reported by close_table; the run goes on.
  table_file t;
  if (open_table(t, file_name, header))
    say("     Writing SE/Fourier mode integrals to " + std::string(t.is_new ? "new" : "existing") + " file \"" +
        trim(file_name) + "\".");
  table_line(t, row);
  close_table(t);
}

}  // namespace trelk

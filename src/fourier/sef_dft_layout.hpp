// The two layouts of Fourier data and the transforms between planes and modes: the cut of the
// elemental nodes into segments of whole elements, one per process, the count and
// displacement vectors of the exchanges, the batched z-direction plans and the two exchange
// buffers; and the cut of one gathered elemental field for output.
#pragma once
#include <complex>
#include <cstdint>
#include <vector>

#include "base/msg_passing_cmplx.hpp"
#include "numerics/fft.hpp"

namespace trelk {

// The mode layout temp_array: entry (j, f, w), one-based, for elemental node j (1..nnode_padded),
// field f (1 u, 2 v, 3 w, 4 scalar) and local mode w (1 the first owned mode). The transposed
// layout dftvec_out: entry (j, f, k) for segment node j, field f and mode or plane k
// (1..Nz_planes) at dft_at(j, f, k, nfld_dft): the mode or plane index slowest, so that one
// batched plan transforms every node and field of the segment at once.
struct sef_dft_layout_t {
  std::int32_t nelem_seg = 0, nelem_padded = 0, nnode_seg = 0, nnode_padded = 0;
  std::int32_t nfld_dft = 0, nslot_deriv = 0;
  std::vector<std::int32_t> mode_counts, mode_displs;  // by rank: modes held, first mode - 1
  std::vector<std::int32_t> a2a_sendcounts, a2a_sdispls, a2a_recvcounts, a2a_rdispls;
  std::vector<std::int32_t> a2a1_sendcounts, a2a1_sdispls, a2a1_recvcounts, a2a1_rdispls;
  std::int32_t a2a_subarray_type = 0, a2a1_subarray_type = 0;
  // The cut of 1..Nelemental of one gathered field: this process's share, and all shares.
  std::int32_t gseg_total = 0, gseg_first = 0, gseg_last = 0, gseg_count = 0;
  std::vector<std::int32_t> gseg_counts, gseg_displs;
  // Length Nz_planes each; batches: nnode_seg nfld_dft (fields, fields_aux), nnode_seg
  // nslot_deriv (derivs), nnode_seg (single), gseg_count (gathered), 1 (point).
  fft_plan dft_plan_fields, dft_plan_derivs, dft_plan_fields_aux, dft_plan_single, dft_plan_gathered, dft_plan_point;
  cmplx_rank3 temp_array;                       // nnode_padded x nfld_dft x owned modes
  std::vector<std::complex<double>> dftvec_out;  // nnode_seg nfld_dft Nz_planes
};
extern sef_dft_layout_t sef_dft_layout;

// 0-based position of entry (j, s, k), one-based, of a transposed buffer of nslots slots per
// mode or plane (nfld_dft for dftvec_out, nslot_deriv for the derivative buffer).
inline std::size_t dft_at(std::int64_t j, std::int64_t s, std::int64_t k, std::int64_t nslots) {
  const std::int64_t n = sef_dft_layout.nnode_seg;
  return static_cast<std::size_t>((j - 1) + n * (s - 1) + n * nslots * (k - 1));
}

// Sets up sef_dft_layout for the mesh, the process layer, the scalar switch, Nz_planes and
// the owned modes of field_distribution, and prints its tables. A repeated set-up releases
// the plans, types and buffers of the earlier one first.
void SEF_INIT_DFT_DESCRIPTOR();

}  // namespace trelk

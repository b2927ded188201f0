#include "fourier/sef_dft_layout.hpp"

#include <array>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "mesh/mesh.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"

namespace trelk {

sef_dft_layout_t sef_dft_layout;

namespace {

std::string entries(std::int32_t n) { return n == 1 ? " entry" : " entries"; }

void print_table(const std::vector<std::int32_t>& counts, const std::vector<std::int32_t>& displs) {
  for (std::int32_t p = 0; p < process_info.Nprocs; ++p)
    say("       Processor " + fmt_i(p) + ": recvcounts=" + fmt_i(counts[static_cast<std::size_t>(p)]) +
        ", displs=" + fmt_i(displs[static_cast<std::size_t>(p)]));
}

std::vector<std::int32_t> by_rank(std::int32_t (*f)(std::int32_t p, std::int32_t seg), std::int32_t seg) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(process_info.Nprocs));
  for (std::int32_t p = 0; p < process_info.Nprocs; ++p) v[static_cast<std::size_t>(p)] = f(p, seg);
  return v;
}

void release(sef_dft_layout_t& d) {
  for (fft_plan* p : {&d.dft_plan_fields, &d.dft_plan_derivs, &d.dft_plan_fields_aux, &d.dft_plan_single,
                      &d.dft_plan_gathered, &d.dft_plan_point})
    FFT_FREE(*p);
  VMPI_FREE_SUBARRAY_TYPE(d.a2a_subarray_type);
  VMPI_FREE_SUBARRAY_TYPE(d.a2a1_subarray_type);
  d = sef_dft_layout_t{};
}

}  // namespace

void SEF_INIT_DFT_DESCRIPTOR() {
  sef_dft_layout_t& d = sef_dft_layout;
  release(d);
  const mesh_data_t& md = mesh_data;
  const field_distribution_t& fd = field_distribution;
  const std::int32_t P = process_info.Nprocs, Nz = fourier_counts.Nz_planes;
  const std::int32_t nown = std::max(fd.last_field - fd.first_field + 1, 0);
  const bool scalar = model_switches.isScalar;

  d.nelem_seg = (md.Nelem - 1) / P + 1;
  d.nelem_padded = P * d.nelem_seg;
  d.nnode_seg = d.nelem_seg * md.npe;
  d.nnode_padded = d.nelem_padded * md.npe;
  d.nfld_dft = scalar ? 4 : 3;
  d.nslot_deriv = scalar ? 16 : 12;

  FFT_CREATE(d.dft_plan_fields, Nz, d.nnode_seg * d.nfld_dft);
  FFT_CREATE(d.dft_plan_derivs, Nz, d.nnode_seg * d.nslot_deriv);
  FFT_CREATE(d.dft_plan_fields_aux, Nz, d.nnode_seg * d.nfld_dft);
  FFT_CREATE(d.dft_plan_single, Nz, d.nnode_seg);

  const std::array<std::int32_t, 3> starts{0, 0, 0};
  VMPI_CREATE_SUBARRAY_TYPE_DBLECMPLX(3, std::array<std::int32_t, 3>{d.nnode_padded, d.nfld_dft, nown},
                                      std::array<std::int32_t, 3>{d.nnode_seg, d.nfld_dft, nown}, starts,
                                      d.a2a_subarray_type);
  VMPI_CREATE_SUBARRAY_TYPE_DBLECMPLX(3, std::array<std::int32_t, 3>{d.nnode_padded, 1, nown},
                                      std::array<std::int32_t, 3>{d.nnode_seg, 1, nown}, starts, d.a2a1_subarray_type);

  d.mode_counts.assign(static_cast<std::size_t>(P), 0);
  d.mode_displs.assign(static_cast<std::size_t>(P), 0);
  VMPI_ALLGATHER_INT(nown, d.mode_counts);
  VMPI_ALLGATHER_INT(fd.first_field - 1, d.mode_displs);
  if (process_info.rank == 0) {
    say("     SE-Fouier 3D field-to-processor distribution indexing vectors:");
    print_table(d.mode_counts, d.mode_displs);
  }

  const auto one = [](std::int32_t, std::int32_t) { return 1; };
  const auto at_segment = [](std::int32_t p, std::int32_t seg) { return p * seg; };
  d.a2a_sendcounts = by_rank(one, 0);
  d.a2a_sdispls = by_rank(at_segment, d.nnode_seg);
  d.a2a1_sendcounts = by_rank(one, 0);
  d.a2a1_sdispls = by_rank(at_segment, d.nnode_seg);
  d.a2a_recvcounts.resize(static_cast<std::size_t>(P));
  d.a2a_rdispls.resize(static_cast<std::size_t>(P));
  d.a2a1_recvcounts.resize(static_cast<std::size_t>(P));
  d.a2a1_rdispls.resize(static_cast<std::size_t>(P));
  for (std::size_t p = 0; p < static_cast<std::size_t>(P); ++p) {
    d.a2a_recvcounts[p] = d.mode_counts[p] * d.nfld_dft * d.nnode_seg;
    d.a2a_rdispls[p] = d.mode_displs[p] * d.nfld_dft * d.nnode_seg;
    d.a2a1_recvcounts[p] = d.mode_counts[p] * d.nnode_seg;
    d.a2a1_rdispls[p] = d.mode_displs[p] * d.nnode_seg;
  }

  const auto Nel = static_cast<std::int32_t>(md.Nelemental);
  VMPI_INDICES_FOR_DISTRIB_OVER_PROCS(1, Nel, d.gseg_total, d.gseg_first, d.gseg_last, d.gseg_count);
  VMPI_SYNCH();
  if (process_info.rank == 0) {
    say("     MPI distribution of single gathered global field into segments on each processor for DFT:");
    say("       * Total: " + fmt_i(d.gseg_total) + entries(d.gseg_total) + " across the index range [1..." +
        fmt_i(Nel) + "]");
  }
  VMPI_SYNCH();
  say("       * Processor " + fmt_i(process_info.rank) + ": " + fmt_i(d.gseg_count) + entries(d.gseg_count) +
      " across the index range [" + fmt_i(d.gseg_first) + "..." + fmt_i(d.gseg_last) + "]");
  d.gseg_counts.assign(static_cast<std::size_t>(P), 0);
  d.gseg_displs.assign(static_cast<std::size_t>(P), 0);
  VMPI_ALLGATHER_INT(d.gseg_count, d.gseg_counts);
  VMPI_ALLGATHER_INT(d.gseg_first - 1, d.gseg_displs);
  if (process_info.rank == 0) {
    say("     Gathered global field vector DFT processor distribution indexing vectors:");
    print_table(d.gseg_counts, d.gseg_displs);
  }

  FFT_CREATE(d.dft_plan_gathered, Nz, d.gseg_count);
  FFT_CREATE(d.dft_plan_point, Nz, 1);

  d.dftvec_out.assign(static_cast<std::size_t>(d.nfld_dft) * static_cast<std::size_t>(d.nnode_seg) *
                          static_cast<std::size_t>(std::max(Nz, 0)),
                      {0.0, 0.0});
  CREATE_CMPLX_RANK3(d.temp_array, d.nnode_padded, d.nfld_dft, nown);
}

}  // namespace trelk

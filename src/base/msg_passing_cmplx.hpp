// The process layer's operations on complex data and single-precision output values: the
// personalised all-to-all exchanges between a three-index array and a vector (plain and
// persistent), reductions to the root, sends, receives, a gather and a scatter, the
// sub-array types that describe an exchanged block, and the report of an exchange's
// arguments. On one process they are copies or do nothing.
#pragma once
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace trelk {

// A complex array of three indices, the first fastest: entry (i1, i2, i3), one-based, at
// (i1 - 1) + e1 (i2 - 1) + e1 e2 (i3 - 1) of a.
struct cmplx_rank3 {
  std::int64_t e1 = 0, e2 = 0, e3 = 0;
  std::vector<std::complex<double>> a;
  std::size_t at(std::int64_t i1, std::int64_t i2, std::int64_t i3) const {
    return static_cast<std::size_t>((i1 - 1) + e1 * ((i2 - 1) + e2 * (i3 - 1)));
  }
  std::complex<double>& operator()(std::int64_t i1, std::int64_t i2, std::int64_t i3) { return a[at(i1, i2, i3)]; }
  const std::complex<double>& operator()(std::int64_t i1, std::int64_t i2, std::int64_t i3) const {
    return a[at(i1, i2, i3)];
  }
};
// Gives the array the extents (a negative one counts as 0), every entry zero.
void CREATE_CMPLX_RANK3(cmplx_rank3& x, std::int64_t e1, std::int64_t e2, std::int64_t e3);

// Counts and displacements are indexed by rank from 0 and count entries, not bytes; on one
// process only entry 0 is read.

// Registers the block subsizes at starts (zero-based) of a complex array of extents sizes,
// first index fastest, and writes its handle; releases such a type. On one process the
// handle is not written by the creation and is set to 0 by the release.
void VMPI_CREATE_SUBARRAY_TYPE_DBLECMPLX(std::int32_t ndims, std::span<const std::int32_t> sizes,
                                         std::span<const std::int32_t> subsizes, std::span<const std::int32_t> starts,
                                         std::int32_t& handle);
void VMPI_FREE_SUBARRAY_TYPE(std::int32_t& handle);

// Three indices to one: every process sends the block of send that the type describes at
// sdispls(q) to process q, which stores recvcounts(p) values from process p at rdispls(p).
// On one process the packed send array (first index fastest) fills recv from its start, for
// recvcounts(0) entries (no more than either side holds); the rest of recv keeps its values.
void VMPI_ALLTOALLV_DBLECMPLX_RANK3TO1(const cmplx_rank3& send, std::span<const std::int32_t> sendcounts,
                                       std::span<const std::int32_t> sdispls, std::int32_t send_type,
                                       std::span<std::complex<double>> recv, std::span<const std::int32_t> recvcounts,
                                       std::span<const std::int32_t> rdispls);
// One index to three, the inverse: on one process every entry of recv, in packed order, from
// send (as far as send reaches); counts and displacements are not read.
void VMPI_ALLTOALLV_DBLECMPLX_RANK1TO3(std::span<const std::complex<double>> send,
                                       std::span<const std::int32_t> sendcounts, std::span<const std::int32_t> sdispls,
                                       cmplx_rank3& recv, std::span<const std::int32_t> recvcounts,
                                       std::span<const std::int32_t> rdispls, std::int32_t recv_type);
// The same exchanges through persistent requests, made once for a fixed layout.
void VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK3TO1(const cmplx_rank3& send, std::span<const std::int32_t> sendcounts,
                                                  std::span<const std::int32_t> sdispls, std::int32_t send_type,
                                                  std::span<std::complex<double>> recv,
                                                  std::span<const std::int32_t> recvcounts,
                                                  std::span<const std::int32_t> rdispls);
void VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK1TO3(std::span<const std::complex<double>> send,
                                                  std::span<const std::int32_t> sendcounts,
                                                  std::span<const std::int32_t> sdispls, cmplx_rank3& recv,
                                                  std::span<const std::int32_t> recvcounts,
                                                  std::span<const std::int32_t> rdispls, std::int32_t recv_type);

// Diagnostic prints of an exchange's arguments, one process after the other.
void VMPI_ALLTOALLV_REPORT_PARAMS_DBLECMPLX_RANK3TO1(const cmplx_rank3& send, std::span<const std::int32_t> sendcounts,
                                                     std::span<const std::int32_t> sdispls,
                                                     std::span<const std::complex<double>> recv,
                                                     std::span<const std::int32_t> recvcounts,
                                                     std::span<const std::int32_t> rdispls);
void VMPI_ALLTOALLV_REPORT_PARAMS_DBLECMPLX_RANK1TO3(std::span<const std::complex<double>> send,
                                                     std::span<const std::int32_t> sendcounts,
                                                     std::span<const std::int32_t> sdispls, const cmplx_rank3& recv,
                                                     std::span<const std::int32_t> recvcounts,
                                                     std::span<const std::int32_t> rdispls);

// Sums over the processes, left on the root; on one process unchanged.
void VMPI_REDUCE_SUM_DBLE(double& value, std::int32_t root);
void VMPI_REDUCE_SUM_DBLECMPLX_VECT(std::span<std::complex<double>> v, std::int32_t n, std::int32_t root);
void VMPI_REDUCE_SUM_DBLECMPLX_RANK2(std::span<std::complex<double>> a, std::int64_t n1, std::int64_t n2,
                                     std::int32_t root);
// Point to point; on one process nothing is sent and v is unchanged.
void VMPI_SEND_DBLECMPLX_VECT(std::span<const std::complex<double>> v, std::int32_t n, std::int32_t dest);
void VMPI_RECV_DBLECMPLX_VECT(std::span<std::complex<double>> v, std::int32_t n, std::int32_t source);
// Gather on the root: recv(displs(p) + i) = send of process p (i = 1..recvcounts(p)).
void VMPI_GATHERV_REAL(std::span<const float> send, std::int32_t sendcount, std::span<float> recv,
                       std::span<const std::int32_t> recvcounts, std::span<const std::int32_t> displs,
                       std::int32_t root = 0);
// Scatter from the root: recv(i) = send(displs(p) + i) for i = 1..recvcount on process p.
void VMPI_SCATTERV_DBLECMPLX(std::span<const std::complex<double>> send, std::span<const std::int32_t> sendcounts,
                             std::span<const std::int32_t> displs, std::span<std::complex<double>> recv,
                             std::int32_t recvcount, std::int32_t root = 0);

}  // namespace trelk

/*
 * Supplies the single-process form of the complex exchanges, reductions, gather and scatter,
 * together with a printed account of an exchange's arguments. An array is first given its extents
 * and zeroed storage; the exchanges then copy between that storage and a vector in memory order,
 * cutting the length to what both sides hold. The persistent forms pass straight on to the plain
 * ones, so the two give identical results. The report functions only read their arguments and
 * build text for the console. The shared state used is process_info, which decides who prints and
 * how many counts are shown.
 */
#include "base/msg_passing_cmplx.hpp"

#include <algorithm>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"

namespace trelk {

namespace {

// Reads the entry for rank 0, the one process there is. An empty list or a negative count gives 0,
// so callers can use the result in a minimum without a further check.
std::int64_t count0(std::span<const std::int32_t> counts) { return counts.empty() ? 0 : std::max(counts[0], 0); }

// Writes the extents as one-based index ranges: extents 4, 3 and 2 become "1:4,1:3,1:2". An extent
// of 0 shows as "1:0", an empty range.
std::string bounds(const cmplx_rank3& x) {
  std::string s = "1:";
  s += fmt_i(x.e1);
  s += ",1:";
  s += fmt_i(x.e2);
  s += ",1:";
  s += fmt_i(x.e3);
  return s;
}

// Shows one entry per process, each after a blank. The second condition stops at the end of a list
// shorter than Nprocs, and entries beyond Nprocs are left out: with one process, {24, 7} shows
// only 24.
std::string values(std::span<const std::int32_t> v) {
  std::string s;
  for (std::int32_t i = 0; i < process_info.Nprocs && static_cast<std::size_t>(i) < v.size(); ++i) {
    s += ' ';
    s += fmt_i(v[static_cast<std::size_t>(i)]);
  }
  return s;
}

// Prints four lines for one side of the exchange: its shape, its size, its counts and its
// displacements. The size is given in entries; counts and displacements are shown as passed,
// without checking them against it.
void report_side(const std::string& name, const std::string& extent, std::int64_t size,
                 std::span<const std::int32_t> counts, std::span<const std::int32_t> displs,
                 const std::string& counts_name, const std::string& displs_name) {
  std::string line = " ";
  line += name;
  line += '(';
  line += extent;
  line += ')';
  say(line);
  line = " SIZE(";
  line += name;
  line += ") = ";
  line += fmt_i(size);
  line += " (";
  // A double-precision complex value takes two 8-byte doubles, hence 16 bytes an entry: 24 entries
  // are reported as 384 bytes.
  line += fmt_i(16 * size);
  line += " bytes)";
  say(line);
  say(" " + counts_name + " =" + values(counts));
  say(" " + displs_name + " =" + values(displs));
}

// Every process walks through all ranks and prints only in the pass that matches its own, so the
// blocks come out in rank order. The call belongs on all processes together, since each makes the
// same Nprocs + 1 synchronising calls.
void report(const std::string& send_extent, std::int64_t send_size, std::span<const std::int32_t> sendcounts,
            std::span<const std::int32_t> sdispls, const std::string& recv_extent, std::int64_t recv_size,
            std::span<const std::int32_t> recvcounts, std::span<const std::int32_t> rdispls) {
  const std::string rule = " " + std::string(54, '#');
  for (std::int32_t p = 0; p < process_info.Nprocs; ++p) {
    // Must stay ahead of the rank test: the processes that skip this pass have to take part in the
    // synchronisation too.
    VMPI_SYNCH();
    if (p != process_info.rank) continue;
    say(rule);
    say(" MPI_Alltoallv() call on PROCESS " + fmt_i(p));
    report_side("sendbuf", send_extent, send_size, sendcounts, sdispls, "sendcounts", "sdispls");
    report_side("recvbuf", recv_extent, recv_size, recvcounts, rdispls, "recvcounts", "rdispls");
  }
  // Closes the last printing pass before rank 0 draws the final rule, which would otherwise be
  // free to appear inside another block.
  VMPI_SYNCH();
  if (process_info.rank == 0) say(rule);
}

}  // namespace

// Clamping comes before the product, so a.size() equals e1 * e2 * e3 and the index formula of the
// array stays in step with its storage. Extents 4, -1 and 3 become 4, 0 and 3 with no entries.
// Earlier contents are lost, and references into the old storage no longer hold.
void CREATE_CMPLX_RANK3(cmplx_rank3& x, std::int64_t e1, std::int64_t e2, std::int64_t e3) {
  x.e1 = std::max<std::int64_t>(e1, 0);
  x.e2 = std::max<std::int64_t>(e2, 0);
  x.e3 = std::max<std::int64_t>(e3, 0);
  x.a = std::vector<std::complex<double>>();  // the old storage goes before the new comes
  x.a.assign(static_cast<std::size_t>(x.e1 * x.e2 * x.e3), {0.0, 0.0});
}

// The exchanges here ignore their type argument, so no block description has to be kept, and a
// handle keeps whatever value its owner gave it.
void VMPI_CREATE_SUBARRAY_TYPE_DBLECMPLX(std::int32_t, std::span<const std::int32_t>, std::span<const std::int32_t>,
                                         std::span<const std::int32_t>, std::int32_t&) {}

void VMPI_FREE_SUBARRAY_TYPE(std::int32_t& handle) { handle = 0; }

// The packed order of a three-index array is its storage order, so the single-process
// exchange is one copy of the entries both sides hold.
void VMPI_ALLTOALLV_DBLECMPLX_RANK3TO1(const cmplx_rank3& send, std::span<const std::int32_t>,
                                       std::span<const std::int32_t>, std::int32_t,
                                       std::span<std::complex<double>> recv, std::span<const std::int32_t> recvcounts,
                                       std::span<const std::int32_t>) {
  // The count is limited by both containers: a count of 30 with 24 entries in send and 20 places
  // in recv copies 20. Since count0 is never negative, neither is m.
  const std::int64_t m = std::min({count0(recvcounts), static_cast<std::int64_t>(send.a.size()),
                                   static_cast<std::int64_t>(recv.size())});
  if (m < 1) return;
  // Memory order is enough: with extents 2, 3 and 1, recv[2] receives send(1, 2, 1). The target
  // must not start inside the copied part of send, as std::copy requires.
  std::copy(send.a.begin(), send.a.begin() + m, recv.begin());
}

void VMPI_ALLTOALLV_DBLECMPLX_RANK1TO3(std::span<const std::complex<double>> send, std::span<const std::int32_t>,
                                       std::span<const std::int32_t>, cmplx_rank3& recv,
                                       std::span<const std::int32_t>, std::span<const std::int32_t>, std::int32_t) {
  // Here the array's own size sets the length, not a count. With 10 values for an array of 12
  // entries, the last two keep what they held; surplus values in send are ignored.
  const std::size_t m = std::min(send.size(), recv.a.size());
  std::copy(send.begin(), send.begin() + static_cast<std::ptrdiff_t>(m), recv.a.begin());
}

// No request is kept between calls, so each call copies the current contents of send and may be
// given other buffers or counts than the one before.
void VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK3TO1(const cmplx_rank3& send, std::span<const std::int32_t> sendcounts,
                                                  std::span<const std::int32_t> sdispls, std::int32_t send_type,
                                                  std::span<std::complex<double>> recv,
                                                  std::span<const std::int32_t> recvcounts,
                                                  std::span<const std::int32_t> rdispls) {
  VMPI_ALLTOALLV_DBLECMPLX_RANK3TO1(send, sendcounts, sdispls, send_type, recv, recvcounts, rdispls);
}

void VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK1TO3(std::span<const std::complex<double>> send,
                                                  std::span<const std::int32_t> sendcounts,
                                                  std::span<const std::int32_t> sdispls, cmplx_rank3& recv,
                                                  std::span<const std::int32_t> recvcounts,
                                                  std::span<const std::int32_t> rdispls, std::int32_t recv_type) {
  VMPI_ALLTOALLV_DBLECMPLX_RANK1TO3(send, sendcounts, sdispls, recv, recvcounts, rdispls, recv_type);
}

// The vector side has no extents of its own, so its length serves both as its range, "1:n", and as
// its size. Nothing is exchanged.
void VMPI_ALLTOALLV_REPORT_PARAMS_DBLECMPLX_RANK3TO1(const cmplx_rank3& send, std::span<const std::int32_t> sendcounts,
                                                     std::span<const std::int32_t> sdispls,
                                                     std::span<const std::complex<double>> recv,
                                                     std::span<const std::int32_t> recvcounts,
                                                     std::span<const std::int32_t> rdispls) {
  const auto n = static_cast<std::int64_t>(recv.size());
  report(bounds(send), static_cast<std::int64_t>(send.a.size()), sendcounts, sdispls, "1:" + fmt_i(n), n, recvcounts,
         rdispls);
}

// Mirror of the report above: here the vector is described as the sending side and the array as
// the receiving one.
void VMPI_ALLTOALLV_REPORT_PARAMS_DBLECMPLX_RANK1TO3(std::span<const std::complex<double>> send,
                                                     std::span<const std::int32_t> sendcounts,
                                                     std::span<const std::int32_t> sdispls, const cmplx_rank3& recv,
                                                     std::span<const std::int32_t> recvcounts,
                                                     std::span<const std::int32_t> rdispls) {
  const auto n = static_cast<std::int64_t>(send.size());
  report("1:" + fmt_i(n), n, sendcounts, sdispls, bounds(recv), static_cast<std::int64_t>(recv.a.size()), recvcounts,
         rdispls);
}

// A sum over one process is the value already in place, and a lone process has no partner to
// exchange with. The empty bodies therefore leave a receive buffer as the caller filled it, not
// zeroed.
void VMPI_REDUCE_SUM_DBLE(double&, std::int32_t) {}
void VMPI_REDUCE_SUM_DBLECMPLX_VECT(std::span<std::complex<double>>, std::int32_t, std::int32_t) {}
void VMPI_REDUCE_SUM_DBLECMPLX_RANK2(std::span<std::complex<double>>, std::int64_t, std::int64_t, std::int32_t) {}
void VMPI_SEND_DBLECMPLX_VECT(std::span<const std::complex<double>>, std::int32_t, std::int32_t) {}
void VMPI_RECV_DBLECMPLX_VECT(std::span<std::complex<double>>, std::int32_t, std::int32_t) {}

// Unlike the all-to-all copies, the gather honours the displacement of rank 0. The length comes
// from recvcounts and the real size of send; sendcount and root play no part.
void VMPI_GATHERV_REAL(std::span<const float> send, std::int32_t, std::span<float> recv,
                       std::span<const std::int32_t> recvcounts, std::span<const std::int32_t> displs, std::int32_t) {
  const std::int64_t d = displs.empty() ? 0 : std::max(displs[0], 0);
  // Room left after the displacement, clamped to 0 when that lies past the end. With 5 places, a
  // displacement of 2 and a count of 4, room is 3, and three values land in recv[2] to recv[4].
  const std::int64_t room = std::max<std::int64_t>(static_cast<std::int64_t>(recv.size()) - d, 0);
  const std::int64_t m = std::min({count0(recvcounts), static_cast<std::int64_t>(send.size()), room});
  if (m > 0) std::copy(send.begin(), send.begin() + m, recv.begin() + d);
}

// Takes its length from recvcount, not from sendcounts, and applies the displacement to the
// sending side.
void VMPI_SCATTERV_DBLECMPLX(std::span<const std::complex<double>> send, std::span<const std::int32_t>,
                             std::span<const std::int32_t> displs, std::span<std::complex<double>> recv,
                             std::int32_t recvcount, std::int32_t) {
  const std::int64_t d = displs.empty() ? 0 : std::max(displs[0], 0);
  const std::int64_t avail = std::max<std::int64_t>(static_cast<std::int64_t>(send.size()) - d, 0);
  // With 10 values in send, a displacement of 3, a recvcount of 5 and 4 places in recv, avail is 7
  // and m is 4: send[3] to send[6] are copied.
  const std::int64_t m = std::min({static_cast<std::int64_t>(std::max(recvcount, 0)), avail,
                                   static_cast<std::int64_t>(recv.size())});
  // The guard also keeps an iterator from being formed at begin() + d when the displacement lies
  // beyond the end of send.
  if (m > 0) std::copy(send.begin() + d, send.begin() + d + m, recv.begin());
}

}  // namespace trelk

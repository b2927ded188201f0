// The snapshot file: raw little-endian bytes without record marks.
//   0   R8      time of the first snapshot
//   8   5 x L4  u, v, w, p, s held (written -1 or 0, read by the lowest bit)
//   28  I4      nodes: the elemental node count of the mesh
//   32  I4      M snapshots
//   36  R8      for each variable held, in the order u, v, w, p, s: nodes x M values, all
//               nodes of snapshot 1, then of snapshot 2, ...
// The snapshots are equally spaced in time; only the first time is recorded.
#include "fields/reconvel.hpp"

#include <sys/stat.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/fft.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk {

static_assert(std::endian::native == std::endian::little, "the snapshot file is written in the host's byte order");

namespace {

using cvec = std::vector<std::complex<double>>;
using rs_t = reconvel_snapshots_t;

constexpr std::size_t header_bytes = static_cast<std::size_t>(reconvel_header_bytes);

// The variables of a series in file order u, v, w, p, s: their flags, arrays and numbering.
constexpr int nvar = 5;
constexpr std::array<bool rs_t::*, nvar> has_of = {&rs_t::recon_has_u, &rs_t::recon_has_v, &rs_t::recon_has_w,
                                                   &rs_t::recon_has_p, &rs_t::recon_has_s};
constexpr std::array<std::vector<double> rs_t::*, nvar> snap_of = {&rs_t::snap_u, &rs_t::snap_v, &rs_t::snap_w,
                                                                   &rs_t::snap_p, &rs_t::snap_s};
constexpr std::array<cvec rs_t::*, nvar> coef_of = {&rs_t::coef_u, &rs_t::coef_v, &rs_t::coef_w, &rs_t::coef_p,
                                                    &rs_t::coef_s};
constexpr std::array<var_map var_numbering_t::*, nvar> map_of = {
    &var_numbering_t::u, &var_numbering_t::v, &var_numbering_t::w, &var_numbering_t::p, &var_numbering_t::s};
constexpr std::array<const char*, nvar> name_piece = {"u", ", v", ", w", ", p", ", s"};
constexpr int var_w = 2, var_p = 3, var_s = 4;

// The current value of variable a at its global nodes: level 0, or the one pressure vector.
const std::vector<double>& current_field(int a) {
  const flow_fields_t& f = flow_fields;
  switch (a) {
    case 0: return f.u[0];
    case 1: return f.v[0];
    case var_w: return f.w[0];
    case var_p: return f.p;
    default: return f.s[0];
  }
}

// Whether the run carries w and s: w in three dimensions or with the swirl velocity.
bool run_has_w() { return mesh_data.Ndimension == 3 || model_switches.isWvel; }

// v := rows x cols zeros; false when the size cannot be held.
template <class T>
bool make_array(std::vector<T>& v, std::size_t rows, std::size_t cols) {
  if (cols != 0 && rows > v.max_size() / cols) return false;
  try {
    v.assign(rows * cols, T{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// ---------------------------------------------------------------------------------------
// The series being taken.

constexpr const char* store_terminating = ". \"RECONSTORE\" routine terminating.";

// Starts a series of max(nsnap, 1) snapshots of the variables the run carries, at time t.
// Refused, with nothing changed, while a loaded reconstruction is on (its arrays would be
// replaced under the steppers) or when the arrays cannot be had.
bool start_series(std::int32_t nsnap, std::string_view filename) {
  rs_t& rs = reconvel_snapshots;
  if (rs.recon_velocity_on || rs.recon_scalar_on) {
    say("     #   Error! The base flow is being reconstructed from loaded snapshots: no new series can start" +
        std::string(store_terminating));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  // The file's header holds the node count in four bytes.
  if (mesh_data.Nelemental > std::numeric_limits<std::int32_t>::max()) {
    say("     #   Error! The mesh has " + fmt_i(mesh_data.Nelemental) +
        " elemental nodes, more than the snapshot file can count (" +
        fmt_i(std::numeric_limits<std::int32_t>::max()) + ")" + store_terminating);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  const std::int32_t M = nsnap >= 2 ? nsnap : 1;
  const std::array<bool, nvar> held = {true, true, run_has_w(), true, model_switches.isScalar};
  // A series larger than the memory of the machine is refused before any of it is asked for.
  double need = 0.0;
  for (int a = 0; a < nvar; ++a)
    if (held[uz(a)]) need += 8.0 * static_cast<double>(mesh_data.Nelemental) * M;
  std::string why;
  const bool fits = FITS_IN_MEMORY(need, why);
  std::array<std::vector<double>, nvar> arrays;
  for (int a = 0; a < nvar; ++a)
    if (held[uz(a)] && (!fits || !make_array(arrays[uz(a)], uz(mesh_data.Nelemental), uz(M)))) {
      say("     #   Error! Not enough memory for " + fmt_i(M) + " flow field snapshots" + store_terminating);
      COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
      return false;
    }
  rs.recon_new_series = false;
  rs.recon_file = trim(filename);
  rs.recon_nsnap = M;
  // Arrays left by a variational analysis, or by an earlier load, go here.
  for (int a = 0; a < nvar; ++a) {
    rs.*has_of[uz(a)] = held[uz(a)];
    rs.*snap_of[uz(a)] = std::move(arrays[uz(a)]);
  }
  rs.recon_t0 = stepping_state.t;
  say("     #   Number of flow field snapshots to store: " + fmt_i(M));
  say("     #   Filename: \"" + rs.recon_file + "\"");
  return true;
}

// Column k (one-based) of every array held: the variable at the global node of each
// elemental node, element after element.
void take_snapshot(std::int32_t k) {
  rs_t& rs = reconvel_snapshots;
  const std::size_t rows = uz(mesh_data.Nelemental);
  for (int a = 0; a < nvar; ++a) {
    std::vector<double>& snap = rs.*snap_of[uz(a)];
    if (!(rs.*has_of[uz(a)]) || snap.size() < rows * uz(k)) continue;
    const std::vector<std::int32_t>& gmap = (var_numbering.*map_of[uz(a)]).gmap;
    const std::vector<double>& field = current_field(a);
    double* column = snap.data() + rows * uz(k - 1);
    for (std::size_t i = 0; i < rows && i < gmap.size(); ++i) {
      const std::size_t g = uz(gmap[i] - 1);
      column[i] = g < field.size() ? field[g] : 0.0;
    }
  }
}

// The header and the arrays held, one write each.
bool put_series(atomic_file& f) {
  const rs_t& rs = reconvel_snapshots;
  std::array<unsigned char, header_bytes> head{};
  const auto put4 = [&](std::size_t at, std::int32_t v) { std::memcpy(head.data() + at, &v, 4); };
  std::memcpy(head.data(), &rs.recon_t0, 8);
  for (int a = 0; a < nvar; ++a) put4(8 + 4 * uz(a), rs.*has_of[uz(a)] ? -1 : 0);
  put4(28, static_cast<std::int32_t>(mesh_data.Nelemental));
  put4(32, rs.recon_nsnap);
  bool ok = write_atomic(f, head.data(), head.size());
  for (int a = 0; a < nvar && ok; ++a) {
    const std::vector<double>& snap = rs.*snap_of[uz(a)];
    if (rs.*has_of[uz(a)]) ok = write_atomic(f, snap.data(), snap.size() * sizeof(double));
  }
  return ok;
}

// "ioerr_" before the last component of name.
std::string ioerr_name(const std::string& name) {
  const std::filesystem::path p(name);
  return (p.parent_path() / ("ioerr_" + p.filename().string())).string();
}

// Writes the completed series to its file, or, when that file cannot be written, beside it
// under the fall-back name, and releases the arrays. The series state is idle again first,
// whatever follows.
void finish_series() {
  rs_t& rs = reconvel_snapshots;
  rs.recon_count = 0;
  rs.recon_new_series = true;
  const std::string& name = rs.recon_file;
  std::error_code ec;
  const bool existed = std::filesystem::exists(name, ec);
  atomic_file f;
  const bool opened = open_atomic(f, name);
  say("     #");
  if (opened) {
    if (existed)
      say("     #   Overwriting \"" + name + "\" with snapshots for velocity field reconstruction.");
    else
      say("     #   Creating new file \"" + name + "\" to output snapshots for velocity field reconstruction.");
    if (put_series(f) && commit_atomic(f)) {
      for (auto snap : snap_of) release(rs.*snap);
      return;
    }
    say("     #   Error! Error writing file " + name + " (" + std::strerror(f.err) + ")" + store_terminating);
  } else {
    say("     #   Error! Error opening file " + name + store_terminating);
  }
  // Not the file asked for, even when the fall-back below holds the series.
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  // The series may hold a whole period of a long run: it is kept under another name.
  const std::string other = ioerr_name(name);
  atomic_file g;
  if (open_atomic(g, other) && put_series(g) && commit_atomic(g))
    say("     #   The snapshots are saved in \"" + other + "\" instead of \"" + name + "\".");
  else
    say("     #   Error! Error writing file " + other + " as well: the snapshots are lost.");
  for (auto snap : snap_of) release(rs.*snap);
}

// ---------------------------------------------------------------------------------------
// Loading.

constexpr const char* load_terminating = "\"RECONLOAD\" routine terminating.";
// The bound of the values a restart file may load: no flow field holds one beyond it.
constexpr double SNAPSHOT_VALUE_BOUND = 1e15;

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// An existing file (not a folder) opened for reading; size its length when it is a regular
// file, else -1.
file_ptr open_existing(const std::string& name, std::int64_t& size) {
  file_ptr f(std::fopen(name.c_str(), "rb"));
  size = -1;
  if (!f) return f;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  if (S_ISREG(st.st_mode)) size = static_cast<std::int64_t>(st.st_size);
  return f;
}

bool read_bytes(std::FILE* f, void* p, std::size_t n) { return std::fread(p, 1, n, f) == n; }

// Passes over n bytes of an array that the run does not need.
bool skip_bytes(std::FILE* f, std::uint64_t n) {
  std::array<unsigned char, 1 << 16> buf;
  while (n > 0) {
    const std::size_t chunk = n < buf.size() ? static_cast<std::size_t>(n) : buf.size();
    if (!read_bytes(f, buf.data(), chunk)) return false;
    n -= chunk;
  }
  return true;
}

void say_unreadable(const std::string& name) {
  say("     #");
  say("     #   Error! End-of-file or end-of-record condition encountered in " + name + ".");
  say(std::string("     #          ") + load_terminating);
  say("     #");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
}

void say_node_mismatch() {
  say("     *****");
  say("     ***** ERROR!  Mismatch between number of nodes in stored flow field snapshots");
  say("     *****         file and the present simulation. Ensure that the mesh and element");
  say("     *****         polynomial order are consistent with that used to create the file.");
  say("     *****");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
}

struct file_header {
  double t0 = 0.0;
  std::array<bool, nvar> present{};
  std::int32_t nodes = 0, nsnap = 0;
  int arrays = 0;  // flags set
};

file_header parse_header(const std::array<unsigned char, header_bytes>& b) {
  file_header h;
  const auto get4 = [&](std::size_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  std::memcpy(&h.t0, b.data(), 8);
  for (int a = 0; a < nvar; ++a) {
    h.present[uz(a)] = (get4(8 + 4 * uz(a)) & 1) != 0;
    h.arrays += h.present[uz(a)] ? 1 : 0;
  }
  h.nodes = get4(28);
  h.nsnap = get4(32);
  return h;
}

// The Fourier coefficients of each kept series at the global nodes: c_0 = X_0 and
// c_k = 2 X_k for 0 < k < N/2, where X_k = (1/N) sum_j x_j e^{-2 pi i jk/N}, and the Nyquist
// harmonic X_{N/2} of an even N as it is; then Re sum_k c_k e^{i omega_k tau} with
// omega_k = 2 pi k / T is the real trigonometric interpolant of period T. All elemental
// series of a variable go through one batched transform; each series is released once used.
bool build_fourier(rs_t& next, std::array<std::vector<double>, nvar>& series, std::size_t nodes, double period) {
  const std::int32_t N = next.recon_nsnap;
  const std::size_t K = uz(N / 2 + 1), count = nodes * uz(N);
  bool any = false;
  for (int a = 0; a < nvar; ++a) any = any || next.*has_of[uz(a)];
  fft_plan plan;
  cvec work;
  if (any) {
    FFT_CREATE(plan, N, static_cast<std::int32_t>(nodes));
    FFT_PREPARE(plan, true, false);
    if (plan.desc.forward == nullptr || !make_array(work, count, 1)) return false;
  }
  for (int a = 0; a < nvar; ++a) {
    if (!(next.*has_of[uz(a)])) continue;
    // Sample j of elemental node i at i + j nodes, in the file's order as in the batch's.
    const std::vector<double>& x = series[uz(a)];
    for (std::size_t i = 0; i < count; ++i) work[i] = {x[i], 0.0};
    release(series[uz(a)]);
    FFT_FORWARD(plan, work);
    const std::vector<std::int64_t>& inv = (var_numbering.*map_of[uz(a)]).gmap_inv;
    const std::size_t G = inv.size();
    cvec& c = next.*coef_of[uz(a)];
    if (!make_array(c, G, K)) return false;
    for (std::size_t k = 0; k < K; ++k) {
      const double fold = (k >= 1 && 2 * k < uz(N)) ? 2.0 : 1.0;
      const std::complex<double>* Xk = work.data() + k * nodes;
      for (std::size_t g = 0; g < G; ++g) c[g + k * G] = fold * Xk[uz(inv[g] - 1)];
    }
  }
  next.recon_wavenumbers.resize(K);
  for (std::size_t k = 0; k < K; ++k)
    next.recon_wavenumbers[k] = 2.0 * std::numbers::pi * static_cast<double>(k) / period;
  return true;
}

// The kept series at the global nodes, and the times of the snapshots, spanning the period
// from 0 in N - 1 equal intervals.
bool build_interpolation(rs_t& next, std::array<std::vector<double>, nvar>& series, std::size_t nodes, double period) {
  const std::int32_t N = next.recon_nsnap;
  for (int a = 0; a < nvar; ++a) {
    if (!(next.*has_of[uz(a)])) continue;
    const std::vector<std::int64_t>& inv = (var_numbering.*map_of[uz(a)]).gmap_inv;
    const std::size_t G = inv.size();
    std::vector<double>& s = next.*snap_of[uz(a)];
    if (!make_array(s, G, uz(N))) return false;
    const std::vector<double>& x = series[uz(a)];
    for (std::size_t j = 0; j < uz(N); ++j)
      for (std::size_t g = 0; g < G; ++g) s[g + j * G] = x[uz(inv[g] - 1) + j * nodes];
    release(series[uz(a)]);
  }
  next.recon_times.assign(uz(N), 0.0);
  for (std::int32_t j = 1; j < N; ++j) next.recon_times[uz(j)] = static_cast<double>(j) * period / (N - 1);
  return true;
}

// The lines after a load is complete, as they follow the reading of the file.
void report_load(const rs_t& next, const file_header& h, double t_before, double period) {
  say("     #");
  say("     #   The file contains snapshots taken from " + fmt_i(h.nsnap) + " fields of data.");
  say("     #   Old time t = " + fmt_f(t_before, 0, 10) + "; new time t = " + fmt_f(h.t0, 0, 10) + ".");
  std::string line = "     #   File contains fields: ";
  for (int a = 0; a < nvar; ++a) {
    if (!h.present[uz(a)]) continue;
    line += name_piece[uz(a)];
    if (!(next.*has_of[uz(a)])) line += " (not req'd)";
  }
  say(line);
  // A variable the run carries that the file lacks would be left as the steppers leave it.
  const std::array<bool, nvar> needed = {true, true, run_has_w(), false, model_switches.isScalar};
  std::string lacking;
  for (int a = 0; a < nvar; ++a)
    if (needed[uz(a)] && !h.present[uz(a)]) lacking += std::string(lacking.empty() ? "" : ", ") + "uvwps"[a];
  if (!lacking.empty())
    say("     #   Warning! The file holds no snapshots of " + lacking + ", which this run carries: not reconstructed.");
  say("     #");
  const double t0 = h.t0;
  if (next.recon_method == 0) {
    say("     #");
    say("     #   Fourier time series wavenumbers constructed based on a period of " + fmt_f(period, 0, 10) +
        " time units.");
  } else {
    const std::string end = fmt_f(t0 + period, 0, 10);
    say("     #");
    say(std::string("     #   ") + (next.recon_method == 1 ? "Polynomial" : "Akima") +
        " interpolation between times t = " + fmt_f(t0, 0, 10) + " and " + end +
        " time units (solution unreliable for t > " + end + ").");
    if (next.recon_method == 2 && h.nsnap < 3)
      say("     #   Warning! Akima interpolation takes three snapshots or more: with " + fmt_i(h.nsnap) +
          (h.nsnap == 1 ? " the flow is held constant." : " it is the straight line between them."));
  }
  say("     #");
  if (next.recon_velocity_on)
    say("     #   Velocity field will now be reconstructed from stored flow field snapshots.");
  if (next.recon_scalar_on) say("     #   Scalar field will now be reconstructed from stored flow field snapshots.");
}

}  // namespace

void RECONVEL_STORE(std::int32_t nsnap, std::string_view filename) {
  if (process_info.rank != 0) return;
  rs_t& rs = reconvel_snapshots;
  say("     #");
  say("     # RECONSTORE processing:");
  if (rs.recon_new_series && !start_series(nsnap, filename)) return;
  const std::int32_t k = ++rs.recon_count;
  take_snapshot(k);
  say("     #");
  say("     #   Storing snapshot " + fmt_i(k) + " of " + fmt_i(rs.recon_nsnap));
  if (k >= rs.recon_nsnap) finish_series();
}

void RECONVEL_LOAD(double period, std::int32_t method, std::string_view filename, bool keep_pressure) {
  rs_t& rs = reconvel_snapshots;
  say("     #");
  say("     # RECONLOAD processing:");
  if (!rs.recon_new_series) {
    say("     #   Error! A series of flow field snapshots is being stored (" + fmt_i(rs.recon_count) + " of " +
        fmt_i(rs.recon_nsnap) + " taken) and holds the snapshot arrays. " + load_terminating);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (vartg_checkpoints.vartg_active) {
    say(std::string("     #   Error! The variational transient-growth analysis holds the snapshot arrays. ") +
        load_terminating);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const std::string name = trim(filename);
  std::int64_t size = -1;
  const file_ptr f = open_existing(name, size);
  if (!f) {
    say("     #");
    say("     #   Error! Error opening file " + name + ". " + load_terminating);
    say("     #");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  say("     #   Loading data from file \"" + name + "\".");
  std::array<unsigned char, header_bytes> head{};
  if (!read_bytes(f.get(), head.data(), head.size())) {
    say_unreadable(name);
    return;
  }
  const file_header h = parse_header(head);
  if (h.nodes < 1 || h.nodes != mesh_data.Nelemental) {
    say_node_mismatch();
    return;
  }
  if (h.nsnap < 1) {
    say("     #   Error! The file holds " + fmt_i(h.nsnap) + " snapshots, not one or more. " + load_terminating);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  // The load sets the time to the first snapshot's.
  if (!std::isfinite(h.t0)) {
    say("     #   Error! The time of the file's first snapshot is not a finite number. " + std::string(load_terminating));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  const std::size_t nodes = uz(h.nodes), N = uz(h.nsnap);
  // Every array the header announces must be in the file before any is read.
  if (size >= 0 && h.arrays > 0) {
    const std::int64_t per_snapshot = 8 * static_cast<std::int64_t>(nodes) * h.arrays;
    if (size < reconvel_header_bytes || (size - reconvel_header_bytes) / per_snapshot < h.nsnap) {
      say_unreadable(name);
      return;
    }
  }

  // The whole file into temporaries and the new representation beside the old one: nothing
  // changes unless both are complete.
  const std::array<bool, nvar> kept_when = {true, true, run_has_w(), keep_pressure, model_switches.isScalar};
  rs_t next;
  next.recon_new_series = rs.recon_new_series;
  next.recon_count = rs.recon_count;
  next.recon_file = rs.recon_file;
  next.recon_t0 = h.t0;
  next.recon_nsnap = h.nsnap;
  next.recon_method = (method == 1 || method == 2) ? method : 0;
  bool complete = true, finite = true;
  try {
    std::array<std::vector<double>, nvar> series;
    for (int a = 0; a < nvar && complete; ++a) {
      if (!h.present[uz(a)]) continue;
      next.*has_of[uz(a)] = kept_when[uz(a)];
      if (!kept_when[uz(a)])
        complete = skip_bytes(f.get(), 8 * static_cast<std::uint64_t>(nodes) * N);
      else
        complete = make_array(series[uz(a)], nodes, N) &&
                   read_bytes(f.get(), series[uz(a)].data(), series[uz(a)].size() * sizeof(double));
      // A value that is not a number, or beyond any flow's, would become the base flow (or
      // overflow its interpolation), and the steps would only diverge.
      if (complete)
        for (const double x : series[uz(a)]) finite = finite && std::fabs(x) < SNAPSHOT_VALUE_BOUND;
    }
    if (complete && finite)
      complete = next.recon_method == 0 ? build_fourier(next, series, nodes, period)
                                        : build_interpolation(next, series, nodes, period);
  } catch (const std::bad_alloc&) {
    complete = false;
  } catch (const std::length_error&) {
    complete = false;
  }
  if (!complete) {
    say_unreadable(name);
    return;
  }
  if (!finite) {
    say("     #   Error! The file holds snapshot values that are not finite or of magnitude 1e15 or more. " +
        std::string(load_terminating));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  next.recon_velocity_on = next.recon_has_u || next.recon_has_v || next.recon_has_w || next.recon_has_p;
  next.recon_scalar_on = next.recon_has_s;
  const double t_before = stepping_state.t;
  rs = std::move(next);
  SET_TIME(h.t0);
  report_load(rs, h, t_before, period);
}

}  // namespace trelk

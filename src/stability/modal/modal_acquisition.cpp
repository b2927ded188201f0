// Snapshot acquisition of the pod and dmd commands. The snapshot file holds the snapshot
// vectors as raw little-endian float64 values without header, snapshot j at byte 8m(j - 1);
// the acquisition restart file, rewritten whole after every snapshot, holds
//   I4 count of stored snapshots, I4 snapshot length m, R8 time of the last snapshot,
//   then the levels 0, 1, 2, 3 of the snapshot blocks u, v, [w], [s], then U8 the CRC-64 of
//   the stored snapshots as they lie in the snapshot file (16 + 32m + 8 bytes), then the
//   checksum trailer (base/checksum.hpp). Files of the older layouts end without the CRC
//   of the snapshots, or without both; they are checked as before, with a note.
// The snapshot file has no room for a checksum of its own (its layout is fixed), so the CRC of
// its snapshots travels in the restart file, which is rewritten with every snapshot anyway.
// Snapshot j is written at its own offset with the file cut there, and the restart file only
// afterwards, so a run stopped between the two resumes by writing snapshot j again in place.
// Both files go through the program's writer: a regular file is replaced (snapshot 1) or
// extended, a symbolic link is followed, a device or fifo is written into. A file that cannot
// be written or read back, or that is refused, stops the analysis: the driver would otherwise
// step and call again for ever.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/checksum.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/modal/modal_internal.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

static_assert(std::endian::native == std::endian::little, "the snapshot files are written in the host's byte order");

modal_acquisition_t modal_acquisition;

namespace modal {

std::string g25(double x) { return fmt_g(x, 25, 15, 4); }

std::string file_error_text(bool end_of_file, const std::string& name, std::string_view what) {
  return std::string(end_of_file ? "     Error! End-of-file or end-of-record condition encountered in "
                                 : "     Error! Error opening file ") +
         name + ".\n            " + std::string(what);
}

void stop(const std::string& why) { STOP_ANALYSIS(modal_acquisition.label, why); }

namespace {

// A snapshot or restart file that could not be read (or is refused): the command is counted so.
[[noreturn]] void stop_not_read(const std::string& why) {
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
  stop(why);
}

}  // namespace

std::int64_t snapshot_bytes(std::int64_t m, std::int64_t count) {
  std::int64_t values = 0, bytes = 0;
  if (m < 0 || count < 0 || __builtin_mul_overflow(m, count, &values) || __builtin_mul_overflow(values, 8, &bytes))
    return std::numeric_limits<std::int64_t>::max();
  return bytes;
}

bool is_regular_file(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(name, ec);  // through symbolic links
}

void check_finite(const double* x, std::int64_t m, std::int64_t j) {
  for (std::int64_t i = 0; i < m; ++i)
    if (!std::isfinite(x[i]))
      stop_not_read("     Error! Snapshot " + fmt_i(j) + " of file " + in_quotes(modal_acquisition.data_file_name) +
                    " holds a value that is not a finite number (entry " + fmt_i(i + 1) + " of " + fmt_i(m) +
                    ").\n            The snapshots cannot be decomposed.");
}

std::FILE* open_snapshot_file() {
  const std::string& name = modal_acquisition.data_file_name;
  // A fifo opened for reading would wait for a writer; a device holds no stored snapshots.
  std::error_code ec;
  if (!is_regular_file(name) && std::filesystem::exists(name, ec))
    stop_not_read("     Error! Snapshot file " + in_quotes(name) +
                  " is not a regular file: its snapshots cannot be read back.\n            Unable to open data file.");
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) stop_not_read(file_error_text(false, name, "Unable to open data file."));
  return f;
}

[[noreturn]] void stop_snapshot_missing(std::int64_t j, std::int64_t m) {
  stop_not_read("     Error! End-of-file or end-of-record condition encountered in " +
                modal_acquisition.data_file_name + ".\n            Snapshot " + fmt_i(j) + " of length " + fmt_i(m) +
                " could not be read: nothing is decomposed.");
}

void say_time_line(double load_time, double calc_time) {
  say("     Time taken (sec) for file loads and calculations = " + fmt_g0(load_time, 4) + ", " + fmt_g0(calc_time, 4));
}

}  // namespace modal

namespace {

using modal::file_error_text;
using modal::is_regular_file;
using modal::snapshot_bytes;
using modal::stop;
using modal::stop_not_read;

struct file_closer {
  std::FILE* f;
  ~file_closer() {
    if (f) std::fclose(f);
  }
};

bool exists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(name, ec);
}

// The bytes of a regular file (through links); 0 for a missing file or one of another kind.
std::int64_t file_bytes(const std::string& name) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(name, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

template <class T>
bool read_value(std::FILE* f, T& v) {
  return std::fread(&v, sizeof v, 1, f) == 1;
}

// The snapshot blocks of `level` gathered into x (length m), or scattered from it.
void gather(const snapshot_layout& L, double* x) {
  for (const std::vector<double>* b : L.blocks) x = std::copy(b->begin(), b->end(), x);
}
void scatter(const snapshot_layout& L, const double* x) {
  for (std::vector<double>* b : L.blocks) {
    std::copy(x, x + b->size(), b->begin());
    x += b->size();
  }
}

const char* const unable_to_load = "Unable to load restart file.";

// Restores t and the four levels from the open restart file, positioned after the header.
// Nothing changes unless all four levels are read and every value is finite.
void restore_levels(std::FILE* f, const std::string& name, std::int64_t m, double time) {
  std::vector<double> all(static_cast<std::size_t>(4 * m));
  if (std::fread(all.data(), sizeof(double), all.size(), f) != all.size())
    stop_not_read(file_error_text(true, name, unable_to_load));
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!std::isfinite(all[i]))
      stop_not_read("     Error! Restart file " + in_quotes(name) +
                    " holds a value that is not a finite number (time level " +
                    fmt_i(static_cast<std::int64_t>(i) / m) + ", entry " + fmt_i(static_cast<std::int64_t>(i) % m + 1) +
                    " of " + fmt_i(m) + ").\n            " + unable_to_load);
  for (std::int32_t level = 0; level < 4; ++level) scatter(SNAPSHOT_BLOCKS(level), all.data() + level * m);
  SET_TIME(time);
}

// The data of a restart file with and without the CRC of the stored snapshots.
std::int64_t restart_data_bytes(std::int64_t m) { return 16 + 32 * m + 8; }
std::int64_t older_restart_data_bytes(std::int64_t m) { return 16 + 32 * m; }

bool write_restart(const modal_acquisition_t& q, std::int32_t count, std::int64_t m) {
  std::vector<double> all(static_cast<std::size_t>(4 * m));
  for (std::int32_t level = 0; level < 4; ++level) gather(SNAPSHOT_BLOCKS(level), all.data() + level * m);
  const std::int32_t head[2] = {count, static_cast<std::int32_t>(m)};
  const double t = stepping_state.t;
  atomic_file out;
  out.summed = true;
  const bool ok = open_atomic(out, q.restart_file_name) && write_atomic(out, head, sizeof head) &&
                  write_atomic(out, &t, sizeof t) && write_atomic(out, all.data(), all.size() * sizeof(double)) &&
                  write_atomic(out, &q.stored_crc, sizeof q.stored_crc) && write_checksum_trailer(out) &&
                  commit_atomic(out);
  if (!ok) abandon_atomic(out);
  return ok;
}

// Snapshot j at byte 8m(j - 1): snapshot 1 replaces a regular file whole, a later one is
// appended with a regular file cut there first; a device or fifo takes each snapshot as it
// comes.
bool write_snapshot(const modal_acquisition_t& q, std::int32_t j, std::span<const double> x) {
  const std::int64_t offset = snapshot_bytes(static_cast<std::int64_t>(x.size()), j - 1);
  if (j > 1 && is_regular_file(q.data_file_name) && file_bytes(q.data_file_name) > offset) {
    std::error_code ec;
    std::filesystem::resize_file(q.data_file_name, static_cast<std::uintmax_t>(offset), ec);
    if (ec) return false;
  }
  atomic_file out;
  const bool ok = open_atomic(out, q.data_file_name, j > 1) && write_atomic(out, x.data(), x.size_bytes()) &&
                  commit_atomic(out);
  if (!ok) abandon_atomic(out);
  return ok;
}

// A snapshot file that holds fewer than `count` snapshots cannot be resumed from: the analysis
// stops before anything is stored. A file that is not a regular one holds none.
void check_snapshot_file(const modal_acquisition_t& q, std::int64_t m, std::int32_t count) {
  const std::int64_t have = is_regular_file(q.data_file_name) ? file_bytes(q.data_file_name) : 0;
  if (have >= snapshot_bytes(m, count)) return;
  stop_not_read("     Error! Snapshot file " + in_quotes(q.data_file_name) + " holds " + fmt_i(have / (8 * m)) +
                " snapshots of length " + fmt_i(m) + ", but restart file " + in_quotes(q.restart_file_name) +
                " counts " + fmt_i(count) + ".\n            Remove both files to start a new acquisition.");
}

// The CRC-64 of the first `count` snapshots of the snapshot file, read once; false when the
// file cannot be read that far.
bool snapshots_crc(const std::string& name, std::int64_t m, std::int32_t count, std::uint64_t& crc) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  file_closer closer{f};
  crc = 0;
  std::vector<double> chunk(static_cast<std::size_t>(m));
  for (std::int32_t j = 0; j < count; ++j) {
    if (std::fread(chunk.data(), sizeof(double), chunk.size(), f) != chunk.size()) return false;
    crc = CRC64(crc, chunk.data(), chunk.size() * sizeof(double));
  }
  return true;
}

enum class resumed { store, step, afresh };

// The acquisition restart file of a resumed acquisition: its count, checked against the
// snapshot file, and its time; with first_entry the stored snapshots checked against their
// CRC and the four levels restored as well. step: the restored flow is the state of a frame
// still to be stepped to (nothing to store now); afresh: the snapshots are damaged and
// nothing of either file is used. Every other refusal stops the analysis with the run as it
// was. bytes is the restart file's data, before its checksum.
resumed resume(bool& first_entry, const args_t& a, std::int64_t m, std::int64_t bytes) {
  modal_acquisition_t& q = modal_acquisition;
  const std::string& label = q.label;
  const std::string& rname = q.restart_file_name;
  // A fifo opened for reading would wait for a writer.
  if (!is_regular_file(rname))
    stop_not_read("     Error! Restart file " + in_quotes(rname) + " is not a regular file.\n            " +
                  unable_to_load);
  std::FILE* f = std::fopen(rname.c_str(), "rb");
  if (!f) stop_not_read(file_error_text(false, rname, unable_to_load));
  file_closer closer{f};
  std::int32_t count = 0, length = 0;
  double time = 0.0;
  if (!read_value(f, count)) stop_not_read(file_error_text(true, rname, unable_to_load));
  if (a.debug) say("     Number of snapshots stored in " + label + " restart file = " + fmt_i(count));
  const std::int32_t stored = count;
  if (count > a.nframes) {
    say("     Warning! Size mismatch in " + rname + ".");
    say("              Current setup requests fewer " + label + " snapshots (" + fmt_i(a.nframes) +
        ") than are contained in restart file (" + fmt_i(count) + ").");
    count = a.nframes;
  }
  if (!read_value(f, length)) stop_not_read(file_error_text(true, rname, unable_to_load));
  if (a.debug) say("     Size of " + label + " vectors in " + label + " restart file = " + fmt_i(length));
  if (length != m)
    stop_not_read("     Error! Size mismatch in " + rname + ".\n            Current setup has " + label +
                  " data vector length " + fmt_i(m) + ". File contains vectors of length " + fmt_i(length) +
                  ".\n            Exiting " + label + " routine...");
  // The whole file must be there (bytes: its data, before the checksum), and hold a count of
  // at least one snapshot, before anything is restored from it.
  const bool with_crc = bytes == restart_data_bytes(m);
  if ((!with_crc && bytes != older_restart_data_bytes(m)) || count < 1)
    stop_not_read("     Error! Size mismatch in " + rname + ".\n            File holds " + fmt_i(bytes) +
                  " bytes and a count of " + fmt_i(count) + " snapshots; the current setup needs " +
                  fmt_i(restart_data_bytes(m)) + " bytes and a count of at least 1.\n            Exiting " + label +
                  " routine...");
  if (!read_value(f, time)) stop_not_read(file_error_text(true, rname, unable_to_load));
  if (!std::isfinite(time))
    stop_not_read("     Error! Restart file " + in_quotes(rname) +
                  " holds a time that is not a finite number.\n            " + unable_to_load);
  if (a.debug) say("     Time stored in " + label + " restart file = " + fmt_g0(time, 15));
  say("     Loading " + label + " restart file " + in_quotes(rname) + " (vector length " + fmt_i(length) +
      ", number of saved snapshots " + fmt_i(count) + ").");
  // Within a run a snapshot file that is not a regular one has taken the snapshots as they
  // came; a resumed run needs them stored.
  if (first_entry || is_regular_file(q.data_file_name)) check_snapshot_file(q, m, count);
  // The snapshots are read through once, when the acquisition is taken up: the CRC that goes
  // on with every further snapshot, and the check of those stored.
  std::uint64_t crc = q.stored_crc;
  if (first_entry) {
    std::uint64_t saved = 0;
    if (with_crc && (fseeko(f, static_cast<off_t>(older_restart_data_bytes(m)), SEEK_SET) != 0 ||
                     !read_value(f, saved) || fseeko(f, 16, SEEK_SET) != 0))
      stop_not_read(file_error_text(true, rname, unable_to_load));
    // The CRC covers every stored snapshot; without one, those in use are there.
    const bool got = snapshots_crc(q.data_file_name, m, with_crc ? stored : count, crc);
    if (!with_crc) {
      if (!got) stop_not_read(file_error_text(true, q.data_file_name, unable_to_load));
      say("     Note: Restart file " + in_quotes(rname) +
          " carries no checksum of the snapshots (it is of an older layout); they are checked as before.");
    } else if (!got || saved != crc) {
      say("     Error! Snapshot file " + in_quotes(q.data_file_name) +
          " is damaged: its snapshots do not match the checksum in restart file " + in_quotes(rname) +
          "; nothing of them is used.");
      return resumed::afresh;
    }
  }
  if (first_entry) {
    if (a.debug)
      say("     --> First entry into " + label +
          " routine this Trelk run... loading flow field vectors from restart file.");
    restore_levels(f, rname, m, time);
  } else if (a.debug) {
    say("     --> Not our first entry into " + label +
        " routine this Trelk run... skipping flow field vectors in restart file (keeping our own).");
  }
  q.stored_count = stored;
  q.stored_time = time;
  q.stored_crc = crc;
  q.snapshot_index = count + 1;
  if (first_entry && count < a.nframes) {
    first_entry = false;
    return resumed::step;
  }
  return resumed::store;
}

}  // namespace

snapshot_layout SNAPSHOT_BLOCKS(std::int32_t level) {
  flow_fields_t& F = flow_fields;
  std::vector<std::array<std::vector<double>, 4>*> vars = {&F.u, &F.v};
  if (mesh_data.Ndimension == 3 || model_switches.isWvel) vars.push_back(&F.w);
  if (model_switches.isScalar) vars.push_back(&F.s);
  snapshot_layout s;
  for (std::array<std::vector<double>, 4>* var : vars) {
    // Every level takes the length of the current field.
    const std::size_t n = (*var)[0].size();
    std::vector<double>& block = (*var)[static_cast<std::size_t>(level)];
    if (block.size() != n) block.resize(n, 0.0);
    s.blocks.push_back(&block);
    s.m += static_cast<std::int64_t>(n);
  }
  return s;
}

bool ACQUIRE_SNAPSHOT(bool& first_entry, const args_t& a) {
  modal_acquisition_t& q = modal_acquisition;
  q.label = a.mode == 0 ? "DMD" : "POD";
  const std::string& label = q.label;
  const std::int64_t m = SNAPSHOT_BLOCKS(0).m;
  const std::int64_t n = a.mode == 0 ? a.nframes - 1 : a.nframes;
  if (n > m) {
    say("     Error! Number of " + label + " snapshots must be smaller than the data vector size (here = " +
        fmt_i(m + 1) + ").");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    KILL_TRELK();
  }
  q.restart_file_name = trim(a.prefix) + "restart.dat";
  q.data_file_name = trim(a.prefix) + "data.dat";

  // A damaged restart or snapshot file is not used: the acquisition starts afresh as without
  // one. The restart file is checked when the acquisition is taken up; later calls read the
  // file taken up then or written since.
  const bool present = exists(q.restart_file_name);
  bool damaged = first_entry && present && is_regular_file(q.restart_file_name) &&
                 !FILE_CHECKSUM_HOLDS(q.restart_file_name, q.restart_bytes);
  resumed r = resumed::afresh;
  if (present && !damaged) {
    r = resume(first_entry, a, m, q.restart_bytes);
    damaged = r == resumed::afresh;
  }
  if (damaged) {
    say(std::string("            ") + unable_to_load + " The " + label + " acquisition starts afresh.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
  }
  if (r == resumed::afresh) {
    // A new acquisition: snapshot 1 replaces whatever an older one left in the snapshot file.
    if (a.debug && !damaged) say("     No restart file exists.");
    q.snapshot_index = 1;
    q.stored_count = 0;
    q.stored_crc = 0;
  } else if (r == resumed::step) {
    return false;
  }
  first_entry = false;
  if (q.snapshot_index > a.nframes) return true;

  const std::int32_t j = q.snapshot_index;
  say("   -----------   Storing " + label + " snapshot " + fmt_i(j) + " of " + fmt_i(a.nframes) + "   -----------");
  std::error_code ec;
  if (j == 1 && exists(q.data_file_name) && !is_regular_file(q.data_file_name) &&
      !std::filesystem::is_directory(q.data_file_name, ec))
    say("     Warning: snapshot file " + in_quotes(q.data_file_name) +
        " is not a regular file: the snapshots are written into it, but cannot be read back for the decomposition.");
  std::vector<double> x(static_cast<std::size_t>(m));
  gather(SNAPSHOT_BLOCKS(0), x.data());
  if (j > 1 && is_regular_file(q.data_file_name)) check_snapshot_file(q, m, j - 1);
  if (!write_snapshot(q, j, x)) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    stop(file_error_text(false, q.data_file_name, "Unable to open data file."));
  }
  q.stored_crc = CRC64(q.stored_crc, x.data(), x.size() * sizeof(double));
  if (!write_restart(q, j, m)) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    stop(file_error_text(false, q.restart_file_name, "Unable to open restart file."));
  }
  q.restart_bytes = restart_data_bytes(m);
  q.stored_count = j;
  q.stored_time = stepping_state.t;
  return j == a.nframes;
}

void READ_SNAPSHOTS(std::FILE* f, std::int64_t m, std::int64_t first, std::int64_t count, std::span<double> X,
                    std::int64_t ldx, bool show, double& load_time) {
  const bool placed = fseeko(f, static_cast<off_t>(snapshot_bytes(m, first - 1)), SEEK_SET) == 0;
  for (std::int64_t j = 0; j < count; ++j) {
    const double t0 = GET_TIME_SECOND();
    double* x = X.data() + j * ldx;
    const bool got = placed &&
                     std::fread(x, sizeof(double), static_cast<std::size_t>(m), f) == static_cast<std::size_t>(m);
    load_time += GET_TIME_SECOND() - t0;
    if (!got) modal::stop_snapshot_missing(first + j, m);
    modal::check_finite(x, m, first + j);
    if (show) PROGRESS_BAR(static_cast<std::int32_t>(j + 1), static_cast<std::int32_t>(count), "block");
  }
}

double SNAPSHOT_TIME(std::int64_t j, double frame_dt) {
  const modal_acquisition_t& q = modal_acquisition;
  return q.stored_time - static_cast<double>(q.stored_count - j) * frame_dt;
}

void LOAD_MODE_INTO_FLOW(std::span<const double> x) {
  for (std::int32_t level = 0; level < 3; ++level) scatter(SNAPSHOT_BLOCKS(level), x.data());
  std::fill(flow_fields.p.begin(), flow_fields.p.end(), 0.0);
}

}  // namespace trelk

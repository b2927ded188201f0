// Snapshot acquisition of the pod and dmd commands. The snapshot file holds the snapshot
// vectors as raw little-endian float64 values without header, snapshot j at byte 8m(j - 1);
// the acquisition restart file, rewritten whole after every snapshot, holds
//   I4 count of stored snapshots, I4 snapshot length m, R8 time of the last snapshot,
//   then the levels 0, 1, 2, 3 of the snapshot blocks u, v, [w], [s]  (16 + 32m bytes).
// Snapshot j is written at its own offset with the file cut there, and the restart file only
// afterwards, so a run stopped between the two resumes by writing snapshot j again in place.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "stability/modal_decomp.hpp"
#include "stability/modal_internal.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

static_assert(std::endian::native == std::endian::little, "the snapshot files are written in the host's byte order");

modal_acquisition_t modal_acquisition;

namespace modal {

std::string g25(double x) { return fmt_g(x, 25, 15, 4); }

void say_file_error(bool end_of_file, const std::string& name, std::string_view what) {
  if (end_of_file)
    say("     Error! End-of-file or end-of-record condition encountered in " + name + ".");
  else
    say("     Error! Error opening file " + name + ".");
  say("            " + std::string(what));
}

void say_snapshot_missing(std::int64_t j, std::int64_t m) {
  say("     Error! End-of-file or end-of-record condition encountered in " + modal_acquisition.data_file_name + ".");
  say("            Snapshot " + fmt_i(j) + " of length " + fmt_i(m) + " could not be read: nothing is decomposed.");
}

void say_time_line(double load_time, double calc_time) {
  say("     Time taken (sec) for file loads and calculations = " + fmt_g0(load_time, 4) + ", " + fmt_g0(calc_time, 4));
}

}  // namespace modal

namespace {

using modal::say_file_error;

struct file_closer {
  std::FILE* f;
  ~file_closer() {
    if (f) std::fclose(f);
  }
};

std::int64_t file_bytes(const std::string& name) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(name, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);  // a missing file holds nothing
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

// Restores t and the four levels from the open restart file, positioned after the header.
// Nothing changes unless all four levels are read.
bool restore_levels(std::FILE* f, std::int64_t m, double time) {
  std::vector<double> all(static_cast<std::size_t>(4 * m));
  if (std::fread(all.data(), sizeof(double), all.size(), f) != all.size()) return false;
  for (std::int32_t level = 0; level < 4; ++level) scatter(SNAPSHOT_BLOCKS(level), all.data() + level * m);
  stepping_state.t = time;
  return true;
}

bool write_restart(const modal_acquisition_t& q, std::int32_t count, std::int64_t m) {
  std::vector<double> all(static_cast<std::size_t>(4 * m));
  for (std::int32_t level = 0; level < 4; ++level) gather(SNAPSHOT_BLOCKS(level), all.data() + level * m);
  const std::int32_t head[2] = {count, static_cast<std::int32_t>(m)};
  const double t = stepping_state.t;
  atomic_file out;
  const bool ok = open_atomic(out, q.restart_file_name) && write_atomic(out, head, sizeof head) &&
                  write_atomic(out, &t, sizeof t) && write_atomic(out, all.data(), all.size() * sizeof(double)) &&
                  commit_atomic(out);
  if (!ok) abandon_atomic(out);
  return ok;
}

// Snapshot j at byte 8m(j - 1), the file cut there first.
bool write_snapshot(const modal_acquisition_t& q, std::int32_t j, std::span<const double> x) {
  const std::int64_t offset = 8 * static_cast<std::int64_t>(x.size()) * (j - 1);
  const std::int64_t have = file_bytes(q.data_file_name);
  if (have > offset) {
    std::error_code ec;
    std::filesystem::resize_file(q.data_file_name, static_cast<std::uintmax_t>(offset), ec);
    if (ec) return false;
  }
  atomic_file out;
  const bool ok = open_atomic(out, q.data_file_name, offset > 0) && write_atomic(out, x.data(), x.size_bytes()) &&
                  commit_atomic(out);
  if (!ok) abandon_atomic(out);
  return ok;
}

// A snapshot file that holds fewer than `count` snapshots ends the run: the restart file
// cannot be resumed from it.
void check_snapshot_file(const modal_acquisition_t& q, std::int64_t m, std::int32_t count) {
  const std::int64_t have = file_bytes(q.data_file_name);
  if (have >= 8 * m * count) return;
  say("     Error! Snapshot file " + in_quotes(q.data_file_name) + " holds " +
      fmt_i(have / (8 * m)) + " snapshots of length " + fmt_i(m) + ", but restart file " +
      in_quotes(q.restart_file_name) + " counts " + fmt_i(count) + ".");
  say("            Remove both files to start a new acquisition. Trelk terminating.");
  KILL_TRELK();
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
    KILL_TRELK();
  }
  q.restart_file_name = trim(a.prefix) + "restart.dat";
  q.data_file_name = trim(a.prefix) + "data.dat";
  const std::string& rname = q.restart_file_name;

  if (!std::filesystem::exists(rname)) {
    if (a.debug) say("     No restart file exists.");
    q.snapshot_index = 1;
    q.stored_count = 0;
    std::error_code ec;
    std::filesystem::remove(q.data_file_name, ec);  // one that cannot go is cut at snapshot 1
  } else {
    std::FILE* f = std::fopen(rname.c_str(), "rb");
    if (!f) {
      say_file_error(false, rname, "Unable to load restart file.");
      return false;
    }
    file_closer closer{f};
    std::int32_t count = 0, length = 0;
    double time = 0.0;
    if (!read_value(f, count)) {
      say_file_error(true, rname, "Unable to load restart file.");
      return false;
    }
    if (a.debug) say("     Number of snapshots stored in " + label + " restart file = " + fmt_i(count));
    const std::int32_t stored = count;
    if (count > a.nframes) {
      say("     Warning! Size mismatch in " + rname + ".");
      say("              Current setup requests fewer " + label + " snapshots (" + fmt_i(a.nframes) +
          ") than are contained in restart file (" + fmt_i(count) + ").");
      count = a.nframes;
    }
    if (!read_value(f, length)) {
      say_file_error(true, rname, "Unable to load restart file.");
      return false;
    }
    if (a.debug) say("     Size of " + label + " vectors in " + label + " restart file = " + fmt_i(length));
    if (length != m) {
      say("     Error! Size mismatch in " + rname + ".");
      say("            Current setup has " + label + " data vector length " + fmt_i(m) +
          ". File contains vectors of length " + fmt_i(length) + ".");
      say("            Exiting " + label + " routine...");
      return false;
    }
    // The whole file must be there, and hold a count of at least one snapshot, before
    // anything is restored from it.
    const std::int64_t bytes = file_bytes(rname);
    if (bytes != 16 + 32 * m || count < 1) {
      say("     Error! Size mismatch in " + rname + ".");
      say("            File holds " + fmt_i(bytes) + " bytes and a count of " + fmt_i(count) +
          " snapshots; the current setup needs " + fmt_i(16 + 32 * m) + " bytes and a count of at least 1.");
      say("            Exiting " + label + " routine...");
      return false;
    }
    if (!read_value(f, time)) {
      say_file_error(true, rname, "Unable to load restart file.");
      return false;
    }
    if (a.debug) say("     Time stored in " + label + " restart file = " + fmt_g0(time, 15));
    say("     Loading " + label + " restart file " + in_quotes(rname) + " (vector length " + fmt_i(length) +
        ", number of saved snapshots " + fmt_i(count) + ").");
    check_snapshot_file(q, m, count);
    q.stored_count = stored;
    q.stored_time = time;
    if (first_entry) {
      if (a.debug)
        say("     --> First entry into " + label +
            " routine this Trelk run... loading flow field vectors from restart file.");
      if (!restore_levels(f, m, time)) {
        say_file_error(true, rname, "Unable to load restart file.");
        return false;
      }
      if (count < a.nframes) {
        first_entry = false;
        return false;
      }
    } else if (a.debug) {
      say("     --> Not our first entry into " + label +
          " routine this Trelk run... skipping flow field vectors in restart file (keeping our own).");
    }
    q.snapshot_index = count + 1;
  }
  first_entry = false;
  if (q.snapshot_index > a.nframes) return true;

  const std::int32_t j = q.snapshot_index;
  say("   -----------   Storing " + label + " snapshot " + fmt_i(j) + " of " + fmt_i(a.nframes) + "   -----------");
  std::vector<double> x(static_cast<std::size_t>(m));
  gather(SNAPSHOT_BLOCKS(0), x.data());
  if (file_bytes(q.data_file_name) < 8 * m * (j - 1)) check_snapshot_file(q, m, j - 1);
  if (!write_snapshot(q, j, x)) {
    say_file_error(false, q.data_file_name, "Unable to open data file.");
    return false;
  }
  if (!write_restart(q, j, m)) {
    say_file_error(false, rname, "Unable to open restart file.");
    return false;
  }
  q.stored_count = j;
  q.stored_time = stepping_state.t;
  return j == a.nframes;
}

bool READ_SNAPSHOTS(std::FILE* f, std::int64_t m, std::int64_t first, std::int64_t count, std::span<double> X,
                    std::int64_t ldx, bool show, double& load_time) {
  const bool placed = fseeko(f, static_cast<off_t>(8 * m * (first - 1)), SEEK_SET) == 0;
  for (std::int64_t j = 0; j < count; ++j) {
    const double t0 = GET_TIME_SECOND();
    const bool got =
        placed && std::fread(X.data() + j * ldx, sizeof(double), static_cast<std::size_t>(m), f) == static_cast<std::size_t>(m);
    load_time += GET_TIME_SECOND() - t0;
    if (!got) {
      modal::say_snapshot_missing(first + j, m);
      return false;
    }
    if (show) PROGRESS_BAR(static_cast<std::int32_t>(j + 1), static_cast<std::int32_t>(count), "block");
  }
  return true;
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

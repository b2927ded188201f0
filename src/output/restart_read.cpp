// The restart file reader: pass 1 checks the records and sizes the stores, pass 2 reads
// them; the run's state changes only after every record has been checked.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/mesh.hpp"
#include "output/field_vectors.hpp"
#include "output/restart_layout.hpp"
#include "output/saveload.hpp"
#include "state/fourier_counts.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// Checked sequential reads of a whole file; a read past its end fails.
struct byte_source {
  std::FILE* f = nullptr;
  // While a file is open, 0 <= pos <= size. The size is taken once at opening, so bytes appended
  // to the file later are not read.
  std::int64_t size = 0, pos = 0;
  byte_source() = default;
  // A copy would hold the same handle, and both destructors would close it.
  byte_source(const byte_source&) = delete;
  byte_source& operator=(const byte_source&) = delete;
  ~byte_source() { close(); }

  // Expects no file to be open already, since f is overwritten without a close.
  bool open(const std::string& name) {
    f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return false;
    struct stat st {};
    // Each bound below rests on st_size, which means a byte count only for a regular file. A
    // directory or a pipe is turned away here, before any read.
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
      close();
      return false;
    }
    size = static_cast<std::int64_t>(st.st_size);
    pos = 0;
    return true;
  }
  void close() {
    // fclose must not be given a null pointer. Clearing f makes a second close harmless, as when
    // the destructor runs after fail() has closed the file.
    if (f != nullptr) std::fclose(f);
    f = nullptr;
  }
  bool get(void* p, std::int64_t bytes) {
    // Compared with what is left rather than as pos + bytes > size, so a huge count cannot
    // overflow the sum.
    if (bytes < 0 || bytes > size - pos) return false;
    // With zero bytes fread is not called, so p may be the null data() of an empty vector.
    if (bytes > 0 && std::fread(p, 1, static_cast<std::size_t>(bytes), f) != static_cast<std::size_t>(bytes)) return false;
    pos += bytes;
    return true;
  }
  bool skip(std::int64_t bytes) {
    // Seeking past the end succeeds in stdio, so this bound is what detects a truncated record
    // when its values are skipped.
    if (bytes < 0 || bytes > size - pos) return false;
    if (::fseeko(f, static_cast<off_t>(bytes), SEEK_CUR) != 0) return false;
    pos += bytes;
    return true;
  }
  bool rewind() {
    if (::fseeko(f, 0, SEEK_SET) != 0) return false;
    pos = 0;
    return true;
  }
  // Numbers are taken as raw bytes in the machine's own byte order; nothing is swapped.
  bool get_i(std::int32_t& v) { return get(&v, sizeof v); }
  bool get_d(double& v) { return get(&v, sizeof v); }
};

// What pass 1 found of one record, for pass 2 to check against and place.
struct record_info {
  std::int32_t kind = 0, id = 0;  // id: parameter id, or WhichVar of a field record
  std::int32_t var_type = 0;
  // Counts values, not doubles: a complex value counts once here but fills two doubles. Stays 0
  // for a parameter.
  std::int64_t n = 0;
};

// One load in progress: the arguments, what the file holds and the values to apply.
struct load_job {
  std::string name;
  // A field of 0 or less means the base flow, and column is then 0; a positive field is its own
  // column.
  std::int32_t field = -1, column = 0;
  double scale = 1.0, add_factor = 0.0;
  bool replace = true, use_mesh = false;
  // Bound to the caller's variable, so fail() reports straight into it. The job must not outlive
  // that variable.
  std::int32_t& status;

  byte_source in;
  std::int32_t Nrec = 0;
  std::vector<record_info> info;
  // The defaults stand when the file lacks the record: one plane is acceptable, but 0 elements or
  // 0 nodes make check_records refuse a file that holds fields.
  std::int32_t Nelem_saved = 0, N_saved = 0, planes_saved = 1;
  // Tell a record that was absent from one that held 0. The first two are set only when
  // sets_time() holds.
  bool has_t = false, has_dt = false, has_N = false;
  double t_saved = 0.0, dt_saved = 0.0;
  std::array<bool, 3> coord_seen{};
  // Filled in pass 1 and left unscaled. Pass 2 reads the same records again into real_records,
  // where they are multiplied by scale like the rest.
  std::vector<double> x_saved, y_saved, z_saved;
  restart_records real_records, cplx_records;
  // 0: same elements and same N; 1: same elements, different N; 2: the saved mesh is described by
  // its coordinates. Chosen in check_records.
  std::int32_t reinterp_mode = 0;

  bool base_flow() const { return field <= 0; }
  // A flow that is added to the present one, or loaded into a perturbation field, leaves the run's
  // time and time step alone.
  bool sets_time() const { return replace && base_flow(); }
};

// Returns false so that a check can end with "return fail(...)". The status may be 0 on this path,
// so success must be judged by the returned bool and not by the status.
bool fail(load_job& job, std::int32_t status) {
  job.status = status;
  job.in.close();
  return false;
}

// The record number counts from 1, as in the loops of both passes.
bool say_truncated(load_job& job, std::int32_t record) {
  say("");
  say("     Error! File " + job.name + " ends within record " + fmt_i(record) + " of its " + fmt_i(job.Nrec) +
      " records. File load aborted.");
  say("");
  return fail(job, -2);
}

// Characters 8..10 of the magic as an integer in a field of three characters.
bool magic_version(const char* magic, std::int32_t& version) {
  // A blank field counts as version 0 rather than as an error; text that is not a number is
  // refused by the caller.
  const std::string v = trim(std::string_view(magic + 7, 3));
  if (v.empty()) {
    version = 0;
    return true;
  }
  return read_int(v, version);
}

// Consumes the 10 bytes of the magic and the 4 of the record count, which leaves the source at the
// first record, where pass_1 starts.
bool read_header(load_job& job) {
  char magic[10] = {};
  // The array has no terminating zero, so its views and strings are built with an explicit length.
  if (!job.in.get(magic, 10) || std::string_view(magic, 7) != RESTART_MAGIC_STEM) {
    say("     Error reading file header! File is incompatible with current restart file format.");
    return fail(job, -1);
  }
  std::int32_t version = 0;
  if (!magic_version(magic, version)) {
    say("     Error reading file header! The format version \"" + std::string(magic + 7, 3) + "\" is not a number.");
    return fail(job, -1);
  }
  say("       Trelk restart file version " + fmt_i(version) + " detected. Reading contents...");
  if (!job.in.get_i(job.Nrec)) {
    say("     Error reading file header! The file ends before its record count.");
    return fail(job, -2);
  }
  if (job.Nrec < 0) {
    say("     Error! File contains an illegal number of fields (" + fmt_i(job.Nrec) + ").");
    return fail(job, -2);
  }
  // An empty file ends the load with status 0 but still returns false, so nothing is applied.
  if (job.Nrec == 0) {
    say("     Warning: File contains no data fields - no restart information input.");
    return fail(job, 0);
  }
  say("     File contains " + fmt_i(job.Nrec) + " data fields.");
  return true;
}

// Walks the records once, skipping the values of all but the coordinates, and adds up how many
// doubles each store needs. Any wrong kind, id, type or length ends the load before the stores are
// allocated.
bool pass_1(load_job& job) {
  say_part("     Pass 1 - Checking data fields");
  std::int64_t real_values = 0, cplx_values = 0;  // doubles to hold
  job.info.clear();
  // Each record takes at least 12 bytes, so a count beyond the file is found before any
  // table of that size is made.
  job.info.reserve(static_cast<std::size_t>(std::min<std::int64_t>(job.Nrec, (job.in.size - job.in.pos) / 12 + 1)));
  for (std::int32_t i = 1; i <= job.Nrec; ++i) {
    record_info r;
    if (!job.in.get_i(r.kind)) return say_truncated(job, i);
    if (r.kind == RESTART_KIND_PARAMETER) {
      if (!job.in.get_i(r.id)) return say_truncated(job, i);
      if (r.id < 0 || r.id > 5) {
        say("     Error! Parameter identifier number " + fmt_i(r.id) + " is invalid.");
        say("");
        return fail(job, -4);
      }
      // Ids up to RESTART_PARAM_RKV carry an 8-byte double, the later ones a 4-byte integer. Pass
      // 2 and RESTART_FILE_FITS_MESH use the same split, and the three must agree or the reads
      // lose step with the records.
      if (!job.in.skip(r.id <= RESTART_PARAM_RKV ? 8 : 4)) return say_truncated(job, i);
    } else if (r.kind == RESTART_KIND_FIELD) {
      // In file order: WhichVar, VarType, level, mode, number of values. Level and mode are not
      // looked at in this pass; pass 2 stores them and check_records tests the mode.
      std::int32_t h[5] = {};
      for (std::int32_t& v : h)
        if (!job.in.get_i(v)) return say_truncated(job, i);
      r.id = h[0];
      r.var_type = h[1];
      r.n = h[4];
      if (r.var_type < RESTART_REAL || r.var_type > RESTART_COMPLEX) {
        say("     Error! File contains an illegal \"VarType\" parameter " + fmt_i(r.var_type) + " in field " + fmt_i(i) +
            ". Load routine aborting.");
        say("");
        return fail(job, -6);
      }
      if (r.n < 0) {
        say("     Error! Field " + fmt_i(i) + " holds a negative number of values (" + fmt_i(r.n) + "). File load aborted.");
        say("");
        return fail(job, -5);
      }
      const std::int64_t parts = r.var_type == RESTART_COMPLEX ? 2 : 1;
      // Tested before a coordinate vector is sized, so a count larger than the file allocates
      // nothing. With 100 bytes left, a complex record may hold 100 / 16 = 6 values; 7 is reported
      // as truncated.
      if (r.n > (job.in.size - job.in.pos) / (8 * parts)) return say_truncated(job, i);
      if (r.var_type == RESTART_COMPLEX) {
        if (!job.in.skip(16 * r.n)) return say_truncated(job, i);
        cplx_values += 2 * r.n;
      } else {
        const std::int32_t which = r.id;
        // Coordinates are kept now. If a direction occurs twice, the later record replaces the
        // earlier one. The index d relies on the X, Y and Z ids being consecutive.
        if (which >= RESTART_VAR_X && which <= RESTART_VAR_Z) {
          const auto d = static_cast<std::size_t>(which - RESTART_VAR_X);
          std::vector<double>& c = d == 0 ? job.x_saved : d == 1 ? job.y_saved : job.z_saved;
          c.assign(static_cast<std::size_t>(r.n), 0.0);
          if (!job.in.get(c.data(), 8 * r.n)) return say_truncated(job, i);
          job.coord_seen[d] = true;
          say(std::string("       Loaded ") + "xyz"[d] + "-coordinate vector of size " + fmt_i(r.n));
          say("");
        } else if (!job.in.skip(8 * r.n)) {
          return say_truncated(job, i);
        }
        // Coordinate records are counted too, because pass 2 stores them in real_records with the
        // other real data.
        real_values += r.n;
      }
    } else {
      say("     Error! Field ID number " + fmt_i(r.kind) + " is invalid.");
      say("");
      return fail(job, -3);
    }
    // Pushed once for each record in file order, so record i is info[i - 1] in pass 2.
    job.info.push_back(r);
  }
  // The stores hold each record's own values, no more: their size is bounded by the file's.
  const auto make = [](restart_records& rr, std::int32_t parts, std::int64_t values) {
    // The reset comes first, since it would wipe parts and values. It also leaves the record lists
    // empty for pass 2 to append to.
    rr = restart_records{};
    rr.parts = parts;
    rr.values.assign(static_cast<std::size_t>(values), 0.0);
  };
  make(job.real_records, 1, real_values);
  make(job.cplx_records, 2, cplx_values);
  return true;
}

// Used for every disagreement between the two passes, including a read that pass 1 managed and
// pass 2 could not.
bool say_changed(load_job& job) {
  say("     Error! File " + job.name + " changed while it was read. File load aborted.");
  return fail(job, -2);
}

// A loaded value at or beyond this magnitude, or not a number, would only make the first step
// report a divergence: no flow field holds one.
constexpr double LOAD_VALUE_BOUND = 1e15;

// Reads everything again from the start and compares it with info, since the stores were sized
// from what pass 1 saw. It writes only to the job; the run's own settings are merely compared.
bool pass_2(load_job& job) {
  const std::int32_t Nelem = mesh_data.Nelem, N = mesh_data.Nqdpts;
  // A field with bad values does not stop the loop, so the user sees every such field before the
  // load is refused.
  bool unusable = false;
  char magic[10];
  std::int32_t nrec = 0;
  // Of the header only the record count is compared again; the magic is read just to step over it.
  if (!job.in.rewind() || !job.in.get(magic, 10) || !job.in.get_i(nrec) || nrec != job.Nrec) return say_changed(job);
  say("     Pass 2 - Reading data fields");
  const auto field_line = [](std::int32_t i, const std::string& text) {
    say("       Field " + fmt_i(i) + " (parameter): " + text);
  };
  for (std::int32_t i = 1; i <= job.Nrec; ++i) {
    const record_info& r = job.info[static_cast<std::size_t>(i - 1)];
    std::int32_t kind = 0;
    if (!job.in.get_i(kind) || kind != r.kind) return say_changed(job);
    if (kind == RESTART_KIND_PARAMETER) {
      std::int32_t id = 0;
      if (!job.in.get_i(id) || id != r.id) return say_changed(job);
      double d = 0.0;
      std::int32_t v = 0;
      if (!(id <= RESTART_PARAM_RKV ? job.in.get_d(d) : job.in.get_i(v))) return say_changed(job);
      switch (id) {
        case RESTART_PARAM_T:
        case RESTART_PARAM_DT: {
          const bool is_t = id == RESTART_PARAM_T;
          const std::string what = is_t ? "time t" : "time step dt";
          if (job.sets_time()) {
            (is_t ? job.has_t : job.has_dt) = true;
            (is_t ? job.t_saved : job.dt_saved) = d;
            field_line(i, "Setting " + what + " = " + num_to_str_trimmed(d, 15));
          } else {
            field_line(i, "Skipping " + what);
          }
          break;
        }
        case RESTART_PARAM_RKV:
          field_line(i, "Skipping RKV");  // the run keeps its own viscosity
          break;
        case RESTART_PARAM_NELEM:
          job.Nelem_saved = v;
          // Without use_mesh a different element count cannot be bridged, so the load ends at
          // once. With it, check_records decides whether the coordinates needed are there.
          if (!job.use_mesh && v != Nelem) {
            say("       Error! Mismatch in number of elements (saved solution has " + fmt_i(v) + ", current mesh has " +
                fmt_i(Nelem) + "). File load aborted.");
            return fail(job, -5);
          }
          if (v != Nelem)
            field_line(i, "Restart file has " + fmt_i(v) + " elements (current mesh has " + fmt_i(Nelem) + " elements).");
          else
            field_line(i, "Restart file has " + fmt_i(v) + " elements - matches current mesh.");
          break;
        case RESTART_PARAM_N:
          job.N_saved = v;
          job.has_N = true;
          // Uses the element count as read so far, so the wording depends on that record coming
          // first. Only the message is affected: the interpolation mode is chosen after the pass.
          if (job.Nelem_saved != Nelem)
            say("       Restart file mesh has N = " + fmt_i(v) + " nodes per element side; current mesh has N = " +
                fmt_i(N) + ".");
          else if (v != N)
            say("       Mismatch in nodes per element side - data fields will be interpolated from N = " + fmt_i(v) +
                " to N = " + fmt_i(N) + ".");
          else
            field_line(i, "Nodes per element side N match current mesh");
          break;
        // Pass 1 admitted ids 0 to 5 only, so this takes the one the cases above leave.
        default:
          job.planes_saved = v;
          field_line(i, "Processed stored number of Fourier planes.");
          break;
      }
    } else {
      std::int32_t h[5] = {};
      for (std::int32_t& v : h)
        if (!job.in.get_i(v)) return say_changed(job);
      if (h[0] != r.id || h[1] != r.var_type || h[4] != r.n) return say_changed(job);
      restart_records& rr = r.var_type == RESTART_COMPLEX ? job.cplx_records : job.real_records;
      // Taken before the lists grow: it is the index of the new record, and j - 1 is the one
      // before it.
      const std::size_t j = rr.count();
      rr.WhichVar.push_back(h[0]);
      rr.VarType.push_back(h[1]);
      rr.level.push_back(h[2]);
      rr.mode.push_back(h[3]);
      // Records lie end to end, with offsets counted in doubles. If the first complex record has
      // 100 values, it starts at 0 and the second at 0 + 100 * 2 = 200.
      const std::int64_t start = j == 0 ? 0 : rr.offset[j - 1] + rr.n[j - 1] * rr.parts;
      const std::int64_t count = r.n * rr.parts;
      // Must hold before col is used, as the read below writes straight into the store.
      if (start + count > static_cast<std::int64_t>(rr.values.size())) return say_changed(job);
      rr.n.push_back(r.n);
      rr.offset.push_back(start);
      double* col = rr.values.data() + start;
      if (!job.in.get(col, 8 * count)) return say_changed(job);
      std::int64_t bad = 0;
      for (std::int64_t q = 0; q < count; ++q) {
        // Scaling comes before the test, so the bound applies to what would be placed: 1e14 in the
        // file with a scale of 100 becomes 1e16 and is refused. The two parts of a complex value
        // are tested and counted separately.
        col[q] *= job.scale;
        if (!(std::fabs(col[q]) < LOAD_VALUE_BOUND)) ++bad;  // NaN fails the comparison too
      }
      if (bad > 0) {
        say("     Error! Field " + fmt_i(i) + " holds " + fmt_i(bad) +
            (bad == 1 ? " value that is" : " values that are") + " not finite or of magnitude 1e15 or more.");
        unusable = true;
      }
    }
  }
  if (unusable) {
    say("     File load aborted.");
    return fail(job, -4);
  }
  job.in.close();
  return true;
}

// The saved size of every elemental vector, Nelem_saved * N_saved^Ndimension, or -1 when it
// exceeds anything a file can hold.
std::int64_t saved_length(std::int32_t nelem, std::int32_t n, std::int32_t ndim) {
  // Negative sizes give -1 as well, which the caller treats as an impossible mesh.
  if (nelem < 0 || n < 0) return -1;
  // Multiplied as a double, because integers from a damaged file could overflow 64 bits. 10
  // elements with N = 8 in three dimensions give 10 * 8 * 8 * 8 = 5120.
  double len = nelem;
  for (std::int32_t d = 0; d < ndim; ++d) len *= n;
  // The limit lies below the largest 64-bit integer, about 9.2e18, so the conversion is always
  // defined.
  return len > 4.0e18 ? -1 : static_cast<std::int64_t>(len);
}

// What the discretisation requires of the records, checked before anything is placed.
bool check_records(load_job& job) {
  // Runs after both passes, as it needs the parameters and the full record lists. It also settles
  // reinterp_mode and may clear has_dt, which TRY_LOAD_NEW then acts on.
  const std::int32_t ndim = mesh_data.Ndimension, Nelem = mesh_data.Nelem, N = mesh_data.Nqdpts;
  const bool coords_present = job.coord_seen[0] || job.coord_seen[1] || job.coord_seen[2];
  // Coordinates alone do not select this mode: without use_mesh they are ignored here and the
  // element counts must match.
  if (coords_present && job.use_mesh) {
    job.reinterp_mode = 2;
  } else if (job.Nelem_saved != Nelem) {
    say("     Error! Expecting mesh coordinates in file; none present, yet meshes do not match.");
    say("            Flow solution being loaded should be saved using \"SAVE\" with the \"-m\" option specified.");
    return fail(job, 0);
  } else {
    // The elements agree, so only the number of nodes per edge can differ.
    job.reinterp_mode = job.N_saved != N ? 1 : 0;
  }

  // The mesh the file names is checked even when it holds no field: a file whose parameters
  // are damaged gives nothing, not even its time.
  const std::size_t nfield = job.real_records.count() + job.cplx_records.count();
  if ((nfield > 0 || job.has_N) &&
      (job.Nelem_saved < 1 || job.N_saved < 2 || saved_length(job.Nelem_saved, job.N_saved, ndim) < 0)) {
    if (nfield > 0)
      say("     Error! The restart file's mesh (" + fmt_i(job.Nelem_saved) + " elements of " + fmt_i(job.N_saved) +
          " nodes per edge) cannot hold its data fields. File load aborted.");
    else
      say("     Error! The restart file names a mesh of " + fmt_i(job.Nelem_saved) + " elements of " +
          fmt_i(job.N_saved) + " nodes per edge, which cannot be. File load aborted.");
    return fail(job, -5);
  }
  const std::int64_t expected = saved_length(job.Nelem_saved, job.N_saved, ndim);
  // 5 - ndim turns 2 into 3 and 3 into 2. For 10 elements with N = 8 the lengths are 640 and 5120,
  // so a record of 5120 values on a two-dimensional mesh is reported as the wrong dimension, not
  // as a bad length.
  const std::int64_t other_dim = saved_length(job.Nelem_saved, job.N_saved, 5 - ndim);
  const auto wrong_dimension = [&]() {
    say(std::string("     Error! The restart file holds ") + (ndim == 2 ? "three" : "two") +
        "-dimensional data; the current mesh is " + (ndim == 2 ? "two" : "three") + "-dimensional. File load aborted.");
    return fail(job, -5);
  };
  // A z coordinate settles the matter before any record length is compared.
  if (ndim == 2 && job.coord_seen[2]) return wrong_dimension();
  if (job.planes_saved < 1) {
    say("     Error! The restart file's number of Fourier planes (" + fmt_i(job.planes_saved) +
        ") is not positive. File load aborted.");
    return fail(job, -4);
  }
  // A Fourier run takes the modes into its base flow; any other target holds one mode.
  const bool into_modes = model_switches.isFourier3D && job.base_flow();
  // Modes count from 1, so 1 means that nothing beyond the mean mode's index was found.
  std::int32_t top_mode = 1;
  // Real and complex records are numbered separately for the messages, each from 1.
  std::int32_t ordinal[2] = {0, 0};
  for (const restart_records* rr : {&job.real_records, &job.cplx_records}) {
    const bool cplx = rr->parts == 2;
    for (std::size_t j = 0; j < rr->count(); ++j) {
      const std::int32_t which = rr->WhichVar[j];
      ++ordinal[cplx ? 1 : 0];
      // Real records may also be coordinates, whose ids run up to RESTART_VAR_Z; complex ones must
      // be flow variables.
      if (which < 0 || which > (cplx ? RESTART_VAR_S : RESTART_VAR_Z)) {
        say("     Error! Invalid \"WhichVar\" parameter = " + fmt_i(which) + " in " + (cplx ? "CMPLX64" : "REAL64") +
            " data field " + fmt_i(ordinal[cplx ? 1 : 0]) + ".");
        return fail(job, -7);
      }
      const std::int32_t mode = rr->mode[j];
      // A real record has no higher modes, so any mode but 1 is an error there.
      if (mode < 1 || (!cplx && mode != 1)) {
        say("     Error! Invalid \"mode\" parameter = " + fmt_i(mode) + " in " + (cplx ? "CMPLX64" : "REAL64") +
            " data field " + fmt_i(ordinal[cplx ? 1 : 0]) + ".");
        return fail(job, -7);
      }
      top_mode = std::max(top_mode, mode);
      // Coordinate records are in real_records, so this also ensures that the saved coordinate
      // vectors have the length the saved mesh needs.
      if (rr->n[j] != expected) {
        if (rr->n[j] == other_dim && other_dim != expected) return wrong_dimension();
        say("     Error! A data field holds " + fmt_i(rr->n[j]) + " values; the restart file's mesh of " +
            fmt_i(job.Nelem_saved) + " elements of " + fmt_i(job.N_saved) + " nodes per edge needs " + fmt_i(expected) +
            ". File load aborted.");
        return fail(job, -5);
      }
    }
  }
  // Either sign is enough: a stored plane count above 1 is refused even if every record present is
  // mode 1.
  if (!into_modes && (top_mode > 1 || job.planes_saved > 1)) {
    say("     Error! File " + job.name + " holds the Fourier modes of a spectral-element-Fourier run (" +
        fmt_i(job.planes_saved) + " planes, modes up to " + fmt_i(top_mode) + "); " +
        (model_switches.isFourier3D ? "a perturbation field holds one mode" : "this run is two-dimensional") +
        ". File load aborted.");
    return fail(job, -5);
  }
  if (into_modes && top_mode > fourier_counts.Nfourier_modes)
    say("     Warning: the restart file holds Fourier modes up to " + fmt_i(top_mode) + "; this run keeps " +
        fmt_i(fourier_counts.Nfourier_modes) + ", so the modes above " + fmt_i(fourier_counts.Nfourier_modes) +
        " are dropped.");
  // Mode 2 was chosen because at least one coordinate was seen; each direction of the mesh is
  // required here.
  if (job.reinterp_mode == 2) {
    for (std::int32_t d = 0; d < ndim; ++d)
      if (!job.coord_seen[static_cast<std::size_t>(d)]) {
        say(std::string("     Error! The restart file holds no ") + "xyz"[d] +
            "-coordinates; its mesh is incomplete. File load aborted.");
        return fail(job, -5);
      }
  }
  if ((job.has_t && !std::isfinite(job.t_saved)) || (job.has_dt && !std::isfinite(job.dt_saved))) {
    say("     Error! The restart file's time or time step is not a finite number. File load aborted.");
    return fail(job, -4);
  }
  // No step is made with a time step that is not positive (init would replace it): the run
  // keeps its own.
  if (job.has_dt && !(job.dt_saved > 0.0)) {
    say("     Warning: The restart file's time step dt = " + num_to_str_trimmed(job.dt_saved, 15) +
        " is not positive: the time step is not changed.");
    // Clearing the flag is what keeps the run's value, as TRY_LOAD_NEW assigns dt only when it is
    // set.
    job.has_dt = false;
  }
  // The range test in TRY_LOAD_NEW looks only at the number of perturbation fields. This one asks
  // for the field's own u vector, so that a field without storage is refused before the time is
  // set.
  if (!job.base_flow() && field_vector(job.column, RESTART_VAR_U, 0, 3).empty()) {
    say("     Error! Perturbation field " + fmt_i(job.column) + " has no vectors for this mesh. File load aborted.");
    return fail(job, 0);
  }
  return true;
}

}  // namespace

// A look at the header and first records that changes no run state. It stops at the first element
// count found, and its local byte_source closes the file on each way out.
bool RESTART_FILE_FITS_MESH(std::string_view filename) {
  const std::string name = trim(filename);
  byte_source in;
  if (!in.open(name)) {
    say("     Error! Error opening file " + name + ".");
    return false;
  }
  char magic[10] = {};
  std::int32_t nrec = 0;
  if (!in.get(magic, 10) || std::string_view(magic, 7) != RESTART_MAGIC_STEM || !in.get_i(nrec)) {
    say("     Error! File " + name + " is not a Trelk restart file.");
    return false;
  }
  // The records up to the element count, which the writer puts among the first.
  for (std::int32_t i = 1; i <= nrec; ++i) {
    std::int32_t kind = 0, id = 0;
    // Both kinds of record begin with two integers; for a field record the second is its WhichVar.
    if (!in.get_i(kind) || !in.get_i(id)) break;
    if (kind == RESTART_KIND_PARAMETER) {
      if (id == RESTART_PARAM_NELEM) {
        std::int32_t nelem = 0;
        if (!in.get_i(nelem)) break;
        if (nelem == mesh_data.Nelem) return true;
        say("     Error! File " + name + " holds a flow on " + fmt_i(nelem) + " elements; the current mesh has " +
            fmt_i(mesh_data.Nelem) + ".");
        return false;
      }
      if (id < 0 || id > RESTART_PARAMETER_COUNT - 1 || !in.skip(id <= RESTART_PARAM_RKV ? 8 : 4)) break;
    } else if (kind == RESTART_KIND_FIELD) {
      std::int32_t var_type = 0, level = 0, mode = 0, n = 0;
      // The four integers left of the field header, as WhichVar has already been read into id.
      if (!in.get_i(var_type) || !in.get_i(level) || !in.get_i(mode) || !in.get_i(n) || n < 0) break;
      // The cast makes the product 64-bit: 16 bytes times a large 32-bit count would not fit in an
      // int.
      if (!in.skip(8 * (var_type == RESTART_COMPLEX ? 2 : 1) * static_cast<std::int64_t>(n))) break;
    } else {
      // A record that cannot be followed ends the search, since the start of the next one is then
      // unknown. The result is the same message as for a file without an element count.
      break;
    }
  }
  say("     Error! File " + name + " holds no element count of its mesh.");
  return false;
}

// Returns true only once the loaded values have been applied. On false the time, time step and
// fields are as before, and status may still be 0, for instance when the file cannot be opened.
bool TRY_LOAD_NEW(std::string_view filename, std::int32_t field, double scale, bool replace, bool use_mesh,
                  std::int32_t& status) {
  load_job job{.name = trim(filename),
               .field = field,
               .scale = scale,
               .replace = replace,
               .use_mesh = use_mesh,
               .status = status};
  status = 0;
  // 0 to replace the present flow, 1 to add to it; handed on to PLACE_RESTART_RECORDS.
  job.add_factor = replace ? 0.0 : 1.0;
  job.column = field <= 0 ? 0 : field;
  // Tested before the file is opened, so an impossible target costs no reading.
  if (field > pert_settings.Npert_fields) {
    say("     Error! Requested perturbation field number for mapping (" + fmt_i(field) +
        ") greater than number of active fields (" + fmt_i(pert_settings.Npert_fields) + ").");
    say("            No fields loaded: \"LOAD\" routine terminating.");
    say("");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  say("     Processor " + fmt_i(process_info.rank) + " will be used to read from the input file.");
  // The tolerance concerns the message alone; pass 2 multiplies by scale whatever its value.
  if (std::fabs(scale - 1.0) > 1e-11) say("     Flow fields will be scaled by a factor = " + fmt_g0(scale, 10));
  say("     Loading saved flow field data file...");
  if (!job.in.open(job.name)) {
    say("     Error! Error opening file " + job.name + ". \"LOAD\" routine terminating.");
    return false;
  }
  // The order matters: each step uses what the one before left in the job, and the first failure
  // stops the chain with the file already closed and the status set.
  if (!read_header(job) || !pass_1(job) || !pass_2(job) || !check_records(job)) return false;

  // Everything is checked: from here on the run's state changes.
  if (job.has_t) SET_TIME(job.t_saved);
  if (job.has_dt) {
    // Compared before dt is overwritten below. The comparison is exact, so even a difference in
    // the last digit calls for a new initialization.
    if (job.dt_saved != run_settings.dt && stepping_state.solution_initialized) {
      stepping_state.solution_initialized = false;
      say("     The loaded time step differs from the one the solver was initialized with: use \"INIT\" before "
          "stepping.");
    }
    run_settings.dt = job.dt_saved;
  }
  // The base flow is passed as column 0 together with field -1; a perturbation field has the same
  // positive number in both.
  PLACE_RESTART_RECORDS(job.column, job.field <= 0 ? -1 : job.field, job.add_factor, job.reinterp_mode,
                        job.Nelem_saved, job.N_saved, job.x_saved, job.y_saved, job.z_saved, job.real_records,
                        job.cplx_records);
  return true;
}

void LOAD_NEW(std::string_view filename, std::int32_t field, double scale, bool replace, bool use_mesh,
              std::int32_t& status) {
  // Every false result leads to KILL_TRELK, including those that leave status at 0, such as a file
  // with no records. A caller that wants to carry on after a failed load uses TRY_LOAD_NEW.
  if (!TRY_LOAD_NEW(filename, field, scale, replace, use_mesh, status)) KILL_TRELK();
}

}  // namespace trelk

#include "output/saveload.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <complex>
#include <cstring>
#include <string>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "output/field_vectors.hpp"
#include "output/restart_layout.hpp"
#include "output/restart_modes.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/loaded_fields.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace trelk {

std::vector<std::int32_t> save_counter;
restart_mode_column_fn RESTART_MODE_COLUMN_HOOK = nullptr;
restart_mode_fetch_fn RESTART_MODE_FETCH_HOOK = nullptr;

namespace {

static_assert(std::endian::native == std::endian::little, "restart files are written in the host's byte order");

// Bytes of one restart file, appended to its temporary file.
struct restart_writer {
  atomic_file file;
  std::int32_t records = 0;  // written so far, parameter records included
  std::vector<double> work;  // one record's values
  std::vector<std::complex<double>> modes;  // one mode's values, in a Fourier run

  void put(const void* p, std::size_t n) { write_atomic(file, p, n); }
  void put_i(std::int32_t v) { put(&v, sizeof v); }
  void put_d(double v) { put(&v, sizeof v); }

  void parameter_d(std::int32_t id, double v) {
    put_i(RESTART_KIND_PARAMETER);
    put_i(id);
    put_d(v);
    ++records;
  }
  void parameter_i(std::int32_t id, std::int32_t v) {
    put_i(RESTART_KIND_PARAMETER);
    put_i(id);
    put_i(v);
    ++records;
  }
  // One field record of mode `mode` from the work vector: n values, or n (real, imaginary)
  // pairs (from `modes` when given).
  void field(std::int32_t which, std::int32_t var_type, std::int32_t level, std::int64_t n, std::int32_t mode = 1,
             const std::complex<double>* pairs = nullptr) {
    for (std::int32_t item : {RESTART_KIND_FIELD, which, var_type, level, mode, static_cast<std::int32_t>(n)})
      put_i(item);
    const std::size_t parts = var_type == RESTART_COMPLEX ? 2 : 1;
    const void* values = pairs != nullptr ? static_cast<const void*>(pairs) : static_cast<const void*>(work.data());
    put(values, static_cast<std::size_t>(n) * parts * sizeof(double));
    ++records;
  }
};

// Value j of the work vector := src at the global number that the variable gives element
// node j; with imag, the (real, imaginary) pairs.
void gather(std::vector<double>& work, const var_map& vm, std::span<const double> src,
            std::span<const double> imag = {}) {
  const std::size_t n = vm.gmap.size();
  if (imag.empty()) {
    work.resize(n);
    for (std::size_t j = 0; j < n; ++j) work[j] = src[static_cast<std::size_t>(vm.gmap[j] - 1)];
  } else {
    work.resize(2 * n);
    for (std::size_t j = 0; j < n; ++j) {
      const auto g = static_cast<std::size_t>(vm.gmap[j] - 1);
      work[2 * j] = src[g];
      work[2 * j + 1] = imag[g];
    }
  }
}

// The field records of field k in file order: the scalar, the pressure, u, v and w (the
// pressure at the current level only). The base flow is real; a perturbation field is real
// with w as its out-of-phase part when w is inactive, complex when it is active.
struct planned_record {
  std::int32_t which, type, level, mode = 1;
};
// In a Fourier run the base flow is its modes: one complex record per mode, modes innermost.
std::vector<planned_record> field_record_plan(std::int32_t k, bool with_w, std::int32_t Nmodes) {
  std::vector<std::int32_t> vars;
  if (model_switches.isScalar) vars.push_back(RESTART_VAR_S);
  vars.insert(vars.end(), {RESTART_VAR_P, RESTART_VAR_U, RESTART_VAR_V});
  if (with_w) vars.push_back(RESTART_VAR_W);
  std::vector<planned_record> plan;
  for (std::int32_t which : vars) {
    std::int32_t type = RESTART_REAL;
    if (k >= 1 && model_switches.isWvel)
      type = RESTART_COMPLEX;
    else if (k >= 1 && which == RESTART_VAR_W)
      type = RESTART_IMAG;
    if (Nmodes > 0) type = RESTART_COMPLEX;
    for (std::int32_t level = 3; level >= (which == RESTART_VAR_P ? 3 : 1); --level)
      for (std::int32_t mode = 1; mode <= std::max(Nmodes, 1); ++mode) plan.push_back({which, type, level, mode});
  }
  return plan;
}

// The real and imaginary source vectors of a record (the imaginary one only for complex
// records); empty spans when the field lacks one.
std::array<std::span<double>, 2> record_sources(std::int32_t k, const planned_record& r) {
  if (r.type == RESTART_COMPLEX) return {field_vector(k, r.which, 0, r.level), field_vector(k, r.which, 1, r.level)};
  return {field_vector(k, r.which, r.type == RESTART_IMAG ? 1 : 0, r.level), {}};
}

bool sources_complete(std::int32_t k, const std::vector<planned_record>& plan, bool fourier) {
  if (fourier) {
    // The hook fetches nothing into an empty buffer: it only answers whether the array exists.
    for (const planned_record& r : plan)
      if (RESTART_MODE_FETCH_HOOK == nullptr || !RESTART_MODE_FETCH_HOOK(r.which, r.level, r.mode, {}) ||
          record_numbering(r.which).gmap.size() != static_cast<std::size_t>(mesh_data.Nelemental))
        return false;
    return true;
  }
  for (const planned_record& r : plan) {
    const auto src = record_sources(k, r);
    if (src[0].empty() || (r.type == RESTART_COMPLEX && src[1].empty()) ||
        record_numbering(r.which).gmap.size() != static_cast<std::size_t>(mesh_data.Nelemental))
      return false;
  }
  return true;
}

void write_coordinates(restart_writer& w) {
  const geometry_t& g = geometry;
  const std::int64_t n = mesh_data.Nelemental;
  const std::array<const std::vector<double>*, 3> xyz = {&g.node_x, &g.node_y, &g.node_z};
  for (std::int32_t d = 0; d < mesh_data.Ndimension; ++d) {
    w.work.assign(xyz[static_cast<std::size_t>(d)]->begin(), xyz[static_cast<std::size_t>(d)]->end());
    w.work.resize(static_cast<std::size_t>(n), 0.0);
    w.field(RESTART_VAR_X + d, RESTART_REAL, 3, n);
  }
}

// After the refusal of a save on an uninitialised solver: whether the init it points to keeps
// the flow. The change that left the solver uninitialised may have changed what the fields
// mean or hold (the coordinates, w, the perturbation fields), so what init sets back of a
// stepped flow is lost; a loaded flow init keeps, and it is saved after init.
void say_what_init_keeps() {
  const std::string t = num_to_str_trimmed(stepping_state.t, 15);
  const std::string drops = STEPPED_FLOW_INIT_DROPS();
  if (!drops.empty()) {
    say("            The flow stepped to t = " + t + " can no longer be saved: " + drops + ".");
    say("            To keep a flow across a change that needs INIT (such as \"scalar diff\", \"wvel\", \"axi\" or");
    say("            \"pert\"), SAVE it before the change and LOAD it after INIT.");
  } else if (base_flow_loaded) {
    say("            A flow was loaded, so INIT keeps the flow as it stands (t = " + t + "): SAVE it after INIT.");
  }
}

}  // namespace

void say_save_open_error(const std::string& name) {
  say("     Error! Error opening file " + name + ". \"SAVE\" routine terminating.");
}

void say_save_write_error(const atomic_file& a) {
  say("     Error! Error writing file " + a.target + " (" + std::strerror(a.err) + "). \"SAVE\" routine terminating.");
  // A device or fifo took what it took; a file is left as it was.
  if (a.kind != atomic_kind::through)
    say("            The file is not written; an earlier file of that name is unchanged.");
}

bool TRY_SAVE_NEW(std::string_view name, bool numbered, std::int32_t k, bool with_coords) {
  const std::int32_t kk = std::min(k, pert_settings.Npert_fields);
  if (kk < 0) return true;  // no field: nothing to write

  // The file name; the sequence number is counted only once the file has been written.
  std::string file = trim(name);
  const auto slot = static_cast<std::size_t>(kk);
  if (numbered) {
    std::string suffix = "_";
    suffix += INT_TO_STR_LEADING_ZEROS(4, slot < save_counter.size() ? save_counter[slot] : 1);
    file = trim(ADD_STRING_BEFORE_EXTENSION(file, suffix));
  }

  if (mesh_data.Nelemental > 2147483647) {
    say("     Error! The mesh has more element nodes than a restart file can count. \"SAVE\" routine terminating.");
    return false;
  }
  // A Fourier run's base flow has every velocity component, in modes.
  const bool fourier = model_switches.isFourier3D && kk == 0;
  const std::int32_t Nmodes = fourier ? fourier_counts.Nfourier_modes : 0;
  const bool with_w = model_switches.isWvel || mesh_data.Ndimension == 3 || kk >= 1 || fourier;
  const std::vector<planned_record> plan = field_record_plan(kk, with_w, Nmodes);
  if (!sources_complete(kk, plan, fourier)) {
    say("     Error! The vectors of field " + fmt_i(kk) + " are not set up for this mesh. \"SAVE\" routine terminating.");
    return false;
  }

  restart_writer w;
  if (!open_atomic(w.file, file)) {
    say_save_open_error(file);
    return false;
  }
  w.put(RESTART_MAGIC.data(), RESTART_MAGIC.size());
  say(std::string("     Computation contains variables u, v, ") + (with_w ? "w, " : "") + "p" +
      (model_switches.isScalar ? ", s." : "."));

  const std::int32_t nvar = 3 + (with_w ? 1 : 0) + (model_switches.isScalar ? 1 : 0);
  const std::int32_t count =
      (3 * nvar - 2) * std::max(Nmodes, 1) + RESTART_PARAMETER_COUNT + (with_coords ? mesh_data.Ndimension : 0);
  w.put_i(count);

  w.parameter_d(RESTART_PARAM_T, stepping_state.t);
  w.parameter_d(RESTART_PARAM_DT, run_settings.dt);
  w.parameter_d(RESTART_PARAM_RKV, run_settings.RKV);
  w.parameter_i(RESTART_PARAM_NELEM, mesh_data.Nelem);
  w.parameter_i(RESTART_PARAM_N, mesh_data.Nqdpts);
  w.parameter_i(RESTART_PARAM_FOURIER_PLANES, fourier ? fourier_counts.Nz_planes : 1);
  for (const planned_record& r : plan) {
    if (fourier) {
      w.modes.resize(static_cast<std::size_t>(mesh_data.Nelemental));
      RESTART_MODE_FETCH_HOOK(r.which, r.level, r.mode, w.modes);
      w.field(r.which, r.type, r.level, mesh_data.Nelemental, r.mode, w.modes.data());
      continue;
    }
    const auto src = record_sources(kk, r);
    gather(w.work, record_numbering(r.which), src[0], src[1]);
    w.field(r.which, r.type, r.level, mesh_data.Nelemental);
  }
  if (with_coords) write_coordinates(w);

  if (w.records != count) {
    say("");
    say("     ***** WARNING: Expected number of fields " + fmt_i(count) + " does not match the " + fmt_i(w.records) +
        " fields written to file. *****");
    say("                    Please report this problem to the developer.");
    say("");
  }
  if (!commit_atomic(w.file)) {
    say_save_write_error(w.file);
    return false;
  }
  // The file holds the modes but not the period they span.
  if (fourier)
    say("     Fourier modes saved (span " + num_to_str_trimmed(fourier_counts.fourier_span, 15) +
        "): give \"FOURIER\" with the same span again before loading this file.");
  if (numbered) {
    if (save_counter.empty()) save_counter.assign(static_cast<std::size_t>(pert_settings.Npert_fields) + 1, 1);
    if (save_counter.size() <= slot) save_counter.resize(slot + 1, 1);
    ++save_counter[slot];
  }
  return true;
}

void SAVE_NEW(std::string_view name, bool numbered, std::int32_t k, bool with_coords) {
  if (!TRY_SAVE_NEW(name, numbered, k, with_coords)) KILL_TRELK();
}

// save [-f file] [-k field] [-m] [-s] [-v]
void DO_SAVE(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). SAVE not executed...");
    say_what_init_keeps();
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string name = "ff_out.dat";
  std::int32_t k = 0;
  bool with_coords = false, numbered = false, dump = false;
  // A value is taken even when it begins with a dash; the file name as typed, whole.
  if (!read_options(cl,
                    {with_value_names(file_option("f", name, std::string::npos), {"filename"}),
                     with_value_names(int_option("k", k), {"field"}), flag_option("m", with_coords),
                     flag_option("s", numbered), flag_option("v", dump)},
                    {.missing = missing_value::unchecked}))
    return;
  if (k < 0 || k > pert_settings.Npert_fields) {
    say("     Error: field " + fmt_i(k) + " is not one of the fields 0 to " + fmt_i(pert_settings.Npert_fields) +
        " - \"SAVE\" not actioned.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  name = trim(name);
  if (dump && model_switches.isFourier3D) {
    say("     Error: the Semtex dump (\"-v\") holds one plane of a two-dimensional flow; it is not available in a "
        "spectral-element-Fourier run - \"SAVE\" not actioned.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!(dump ? TRY_SAVE_SEMTEX_ASCII(name, k) : TRY_SAVE_NEW(name, numbered, k, with_coords)))
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
}

namespace {

// A load that read nothing leaves the field as it was, so what a script runs after it would
// act on another flow than the one it names: a run from a file or pipe ends here, at the
// keyboard the prompt returns.
void end_failed_load(not_carried_out why) {
  COMMAND_NOT_CARRIED_OUT(why);
  if (isKeyboardInput) return;
  if (process_info.rank == 0)
    say("     Trelk terminating: no restart file was loaded, and the commands after LOAD would act on another flow.");
  KILL_TRELK(TRELK_EXIT_FATAL);
}

}  // namespace

// load [-a scale] [-f file] [-k field] [-m] [-r]
void DO_LOAD(const command_line_t& cl) {
  std::string name = "ff_in.dat";
  double scale = 1.0;
  std::int32_t field = -1;
  bool replace = true, use_mesh = false;
  const auto field_number = [&](const command_line_t& c, std::int32_t& at) {
    std::int32_t k = 0;
    if (!arg_int(c, at, k)) return false;
    field = k >= 1 ? k : -1;
    return true;
  };
  const auto add = [&](const command_line_t&, std::int32_t&) {
    replace = false;
    return true;
  };
  if (!read_options(cl,
                    {with_value_names(real_option("a", scale), {"scale"}),
                     with_value_names(file_option("f", name, std::string::npos), {"filename"}),
                     with_value_names({"k", 1, field_number}, {"field"}),
                     flag_option("m", use_mesh),
                     {"r", 0, add}},
                    {.missing = missing_value::unchecked})) {
    end_failed_load(not_carried_out::refused);
    return;
  }
  name = trim(name);
  say("     Load routine:");
  say("       * Restart file \"" + name + "\"");
  if (field >= 1)
    say("       * Attempting to load restart file flow data into linearised perturbation field number " + fmt_i(field));
  else
    say("       * Attempting to load restart file flow data into base flow field.");
  say("       * Loaded fields will be multiplied by scale factor = " + fmt_g0(scale, 10));
  if (use_mesh)
    say("       * \"-m\" option set - expecting mesh information in restart file for interpolation onto different "
        "mesh.");
  if (replace)
    say("       * \"-r\" option not set - restart file flow data will replace the current relevant flow field.");
  else
    say("       * \"-r\" option set - restart file flow data will be added onto the current relevant flow field.");
  EVALUATE_MPI_FIELD_DISTIBUTION();
  std::int32_t status = 0;
  if (!TRY_LOAD_NEW(name, field, scale, replace, use_mesh, status)) {
    end_failed_load(not_carried_out::file_not_read);
    return;
  }
  if (field < 0) base_flow_loaded = true;
}

}  // namespace trelk

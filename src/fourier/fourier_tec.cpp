// The frame of the Fourier-mode Tecplot writer: the arguments and their refusals, the numbered
// name, the user variable, the bricks stacked over the period, and the file; and the tecp
// command of a Fourier run, whose options the field output's reader takes.
#include "fourier/fourier_tec.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "fourier/fourier_tec_internal.hpp"
#include "fourier/sef_access.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"

namespace trelk {

fourier_tec_state_t fourier_tec_state;

namespace {

constexpr double FULL_CIRCLE = 6.283185307179586;

// The arguments the layout cannot take: one line, and the call ends before anything is made.
bool arguments_refused(std::int32_t n_planes, std::int32_t mode_select) {
  const std::int32_t top = sef_nmodes() - 1;
  std::string why;
  if (n_planes < 1)
    why = "the number of planes must be at least 1 (" + fmt_i(n_planes) + " given)";
  else if (sef_span() == 0.0)
    why = "the Fourier span is zero";
  else if (mode_select > top)
    why = "mode " + fmt_i(mode_select) + " is not stored (the highest is mode " + fmt_i(top) + ")";
  if (why.empty()) return false;
  if (process_info.rank == 0) say("     Error: " + why + ". No Tecplot file created.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  return true;
}

// The planes written: a full circle's last layer closes on plane 0.
std::int64_t planes_written(std::int64_t n_planes, bool closes) { return closes ? n_planes : n_planes + 1; }

std::int64_t cells_per_plane() {
  const mesh_data_t& md = mesh_data;
  return static_cast<std::int64_t>(md.Nelem) * (md.Nqdpts - 1) * (md.Nqdpts - 1);
}

// The plane counts the file and the memory cannot take, refused before anything is made with
// the largest count that they can: the zone counts its nodes and its eight corners per brick
// in 4-byte integers, and the root holds every variable on every plane in single precision
// beside the bricks.
bool planes_refused(std::int32_t n_planes, const fourier_tec_request& r) {
  const std::int64_t ne = mesh_data.Nelemental, per_plane = cells_per_plane();
  const std::int64_t lim = std::numeric_limits<std::int32_t>::max();
  const std::int64_t most = std::min(lim / ne - (r.closes_period ? 0 : 1),
                                     lim / 8 / std::max<std::int64_t>(per_plane, 1));
  std::string why;
  if (n_planes > most) {
    why = "Error! A zone of " + fmt_i(n_planes) + " planes has too many nodes for a Tecplot file, which counts them " +
          "in 4-byte integers: at most " + fmt_i(std::max<std::int64_t>(most, 0)) + " planes on this mesh";
  } else {
    const double nvars = static_cast<double>(fourier_tec_names(r).size());
    const double per = 4.0 * (nvars * static_cast<double>(ne) + 8.0 * static_cast<double>(per_plane));
    const double bytes = per * static_cast<double>(planes_written(n_planes, r.closes_period));
    std::string mem;
    if (FITS_IN_MEMORY(bytes, mem)) return false;
    const double fit = std::floor(static_cast<double>(PHYSICAL_MEMORY_BYTES()) / per) - (r.closes_period ? 0.0 : 1.0);
    why = "Error! A zone of " + fmt_i(n_planes) + " planes needs " + mem + ": at most " +
          fmt_i(static_cast<std::int64_t>(std::max(fit, 0.0))) + " planes fit";
  }
  if (process_info.rank == 0) say("     " + why + ". No Tecplot file created.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  return true;
}

// The cells of the mesh plane over every layer: corners k1..k4 on the lower plane L, then on
// the upper plane (plane 0 for the last layer of a full circle).
std::vector<std::int32_t> bricks(std::int32_t n_planes, bool closes) {
  const std::vector<std::int32_t> cells = tec_element_cells();
  const auto ne = static_cast<std::int32_t>(mesh_data.Nelemental);
  std::vector<std::int32_t> b;
  b.reserve(cells.size() * 2 * uz(n_planes));
  for (std::size_t c = 0; c < cells.size(); c += 4)
    for (std::int32_t L = 0; L < n_planes; ++L) {
      const std::int32_t U = closes && L == n_planes - 1 ? 0 : L + 1;
      for (std::int32_t P : {L, U})
        for (std::size_t k = 0; k < 4; ++k) b.push_back(cells[c + k] + P * ne);
    }
  return b;
}

std::string included_line(const tec_var_selection& v) {
  std::string s = "       Included variables:";
  const std::pair<bool, const char*> keys[] = {
      {v[TEC_VEL], " vel"},      {v[TEC_P], " p"},       {v[TEC_VORT], " vort"},
      {v[TEC_DDX], " ddx"},      {v[TEC_SR], " sr"},     {v[TEC_LAMBDA2], " lambda2"},
      {model_switches.isScalar, " scalar"}, {model_switches.isMHD, " elecpotfld"}, {v[TEC_USER], " user_specified"}};
  for (const auto& [on, key] : keys)
    if (on) s += key;
  return s;
}

}  // namespace

void TEC_FOURIER(std::string_view file_name, std::int32_t n_planes, bool with_sequence, bool cylindrical_velocity,
                 std::int32_t mode_select, bool keep_zero_mode, std::string_view user_function,
                 const tec_var_selection& vars) {
  if (arguments_refused(n_planes, mode_select)) return;
  const mesh_data_t& md = mesh_data;
  fourier_tec_request r;
  r.n_planes = n_planes;
  r.cylindrical_velocity = cylindrical_velocity;
  r.mode_select = mode_select;
  r.keep_zero_mode = keep_zero_mode;
  r.vars = vars;
  r.closes_period = model_switches.isCylindrical && std::abs(sef_span() - FULL_CIRCLE) < 1e-11;
  if (!tec_mesh_writable(md.Nelemental, 0, 8)) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (planes_refused(n_planes, r)) return;
  const std::int64_t nodes = md.Nelemental * planes_written(n_planes, r.closes_period);
  const std::int64_t cells = cells_per_plane() * n_planes;

  const bool root = process_info.rank == 0;
  if (root) say("     Creating Tecplot data file:");
  std::string name = trim(file_name);
  if (with_sequence) {
    std::string number(1, '_');
    number += INT_TO_STR_LEADING_ZEROS(4, fourier_tec_state.sequence);
    name = trim(ADD_STRING_BEFORE_EXTENSION(name, number));
    ++fourier_tec_state.sequence;
  }
  if (vars[TEC_USER]) r.fn_id = COMPILE_PLOT_EXPRESSION(user_function, SEF_FIELD_VARIABLE_LIST);
  const std::vector<std::int32_t> connectivity = bricks(n_planes, r.closes_period);
  if (root) say("       Node connectivity calculated...");
  fourier_tec_vectors out;
  fourier_tec_fields(r, out);

  // Only the root opens and writes; the gathered planes of a variable leave in one write.
  if (!root) return;
  tec_writer w;
  const tec_fallback_texts texts{"     Warning: File ", "       Attempting to use filename ",
                                 "           File write failed!"};
  if (!TEC_OPEN_WITH_FALLBACK(w, name, 255, texts)) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return;
  }
  say("     Writing 3D SE/Fourier solution to Tecplot file " + in_quotes(name) + "...");
  say(included_line(vars));
  const tec_zone_header zone{"Data zone", 5, nodes, cells};
  tec_put_header(w, "Trelk 3D SE/Fourier data", out.names, std::span<const tec_zone_header>(&zone, 1));
  tec_put_zone_data_start(w, static_cast<std::int32_t>(out.names.size()));
  for (const std::vector<float>& v : out.values) tec_put_r4(w, v);
  tec_put_i4(w, connectivity);
  if (!tec_finish(w)) COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
}

void DO_TECP_FOURIER(const command_line_t& cl) {
  tecp_options o;
  o.file_name = "tec_out.plt";
  o.n_planes = sef_default_planes();
  if (!read_tecp_options(cl, true, o)) return;
  TEC_FOURIER(o.file_name, o.n_planes, o.numbered, o.cylindrical_velocity, o.mode_select, o.keep_zero_mode,
              o.user_expression, o.vars);
}

}  // namespace trelk

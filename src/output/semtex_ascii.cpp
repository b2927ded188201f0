// The Semtex ASCII dump: u, v, w and p of one field at every element node of a
// quadrilateral mesh, in the layout of Semtex's ASCII field files: ten header lines, then one
// 100-character line per node, element after element, each element's nodes in Semtex's order.
#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "mesh/mesh.hpp"
#include "output/field_vectors.hpp"
#include "output/restart_layout.hpp"
#include "output/saveload.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// A header line of a Semtex field file: the value left-aligned in 25 characters, a blank and
// the label Semtex reads the line by.
std::string header_line(std::string_view value, std::string_view label) {
  return pad_right(value, 25) + " " + std::string(label) + "\n";
}

std::string real_text(double x) { return trim_trailing(NUM_TO_STR_NO_TRAILING_ZEROES(x, 15)); }

// The ten header lines: the session (the mesh file's name without folder and extension), the
// date, the element size, the step, t, dt, the kinematic viscosity, beta (1 for a plane), the
// fields written and the format word.
std::string semtex_header() {
  const std::string session = std::filesystem::path(trim(mesh_settings.mesh_file_name)).stem().string();
  char created[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr || std::strftime(created, sizeof created, "%a %b %e %H:%M:%S %Y", &local) == 0)
    created[0] = '\0';
  const std::string N = fmt_i(mesh_data.Nqdpts);
  return header_line(session, "Session") + header_line(created, "Created") +
         header_line(N + " " + N + " 1 " + fmt_i(mesh_data.Nelem), "Nr, Ns, Nz, Elements") +
         header_line(fmt_i(stepping_state.step_count), "Step") + header_line(real_text(stepping_state.t), "Time") +
         header_line(real_text(run_settings.dt), "Time step") + header_line(real_text(1.0 / run_settings.RKV), "Kinvis") +
         header_line("1", "Beta") + header_line("uvwp", "Fields written") + header_line("ASCII", "Format");
}

// Tensor indices (i, j) of the node p along the element's first side and q along its last
// side, the sides as the mesh file lists the element's vertices, for an element whose
// vertex list the congruence pass started at its vertex s. Without rotation j runs from
// vertex 1 to vertex 2 and i from vertex 1 to vertex 4.
std::pair<std::int32_t, std::int32_t> file_node(std::int32_t p, std::int32_t q, std::int32_t s, std::int32_t N) {
  switch (s) {
    case 2: return {p, N + 1 - q};
    case 3: return {N + 1 - q, N + 1 - p};
    case 4: return {N + 1 - p, q};
    default: return {q, p};
  }
}

}  // namespace

bool TRY_SAVE_SEMTEX_ASCII(std::string_view name, std::int32_t k) {
  const std::int32_t kk = std::min(k, pert_settings.Npert_fields);
  if (kk < 0) return true;
  const mesh_data_t& md = mesh_data;
  const std::string file = trim(ADD_STRING_BEFORE_EXTENSION(name, "_semtex_ascii"));
  if (md.Ndimension != 2) {
    say("     Error! The Semtex ASCII dump holds one plane of a quadrilateral mesh; this mesh is hexahedral. "
        "\"SAVE\" routine terminating.");
    return false;
  }
  // The current level: u, v and p real, w' out of phase for a perturbation field; a base
  // flow without w writes zeros.
  const bool with_w = kk >= 1 || model_switches.isWvel;
  const std::array<std::span<double>, 4> col = {field_vector(kk, RESTART_VAR_U, 0, 3), field_vector(kk, RESTART_VAR_V, 0, 3),
                                                with_w ? field_vector(kk, RESTART_VAR_W, kk >= 1 ? 1 : 0, 3) : std::span<double>(),
                                                field_vector(kk, RESTART_VAR_P, 0, 3)};
  if (col[0].empty() || col[1].empty() || col[3].empty() || (with_w && col[2].empty()) ||
      var_numbering.u.gmap.size() != static_cast<std::size_t>(md.Nelemental)) {
    say("     Error! The vectors of field " + fmt_i(kk) + " are not set up for this mesh. \"SAVE\" routine terminating.");
    return false;
  }

  atomic_file out;
  if (!open_atomic(out, file)) {
    say_save_open_error(file);
    return false;
  }
  const tensor_node_map& map = numbering.elem_num_map;
  const std::int32_t N = md.Nqdpts;
  const std::array<const var_map*, 4> vm = {&record_numbering(RESTART_VAR_U), &record_numbering(RESTART_VAR_V),
                                             &record_numbering(RESTART_VAR_W), &record_numbering(RESTART_VAR_P)};
  std::string line = semtex_header();
  write_atomic(out, line.data(), line.size());
  // Semtex runs through an element along its first side (from its first vertex to its
  // second) fastest, then along its last side; the sides are those of the mesh file, so an
  // element the congruence pass rotated is turned back.
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::int32_t s = md.elem_rotation.empty() ? 1 : md.elem_rotation[static_cast<std::size_t>(e - 1)];
    for (std::int32_t q = 1; q <= N; ++q)
      for (std::int32_t p = 1; p <= N; ++p) {
        const auto [i, j] = file_node(p, q, s, N);
        const auto l = static_cast<std::size_t>(map(i, j, 1) - 1) +
                       static_cast<std::size_t>(e - 1) * static_cast<std::size_t>(md.npe);
        line.clear();
        for (std::size_t c = 0; c < 4; ++c)
          line += fmt_g(col[c].empty() ? 0.0 : col[c][static_cast<std::size_t>(vm[c]->gmap[l] - 1)], 25, 15, 4);
        line += '\n';
        write_atomic(out, line.data(), line.size());
      }
  }
  if (!commit_atomic(out)) {
    say_save_write_error(out);
    return false;
  }
  say("     Semtex ASCII field file \"" + file + "\" written (u, v, w, p of field " + fmt_i(kk) +
      ", N = " + fmt_i(N) + ").");
  return true;
}

void SAVE_SEMTEX_ASCII(std::string_view name, std::int32_t k) {
  if (!TRY_SAVE_SEMTEX_ASCII(name, k)) KILL_TRELK();
}

}  // namespace trelk

// The Semtex ASCII dump: u, v, w and p of one field at every element node of a
// quadrilateral mesh, one 100-character line per node in Semtex's element and node order.
#include <algorithm>
#include <array>
#include <string>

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

namespace trelk {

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
  std::string line;
  // Semtex's node order within an element: eta (the first index) fastest.
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t j = 1; j <= N; ++j)
      for (std::int32_t i = 1; i <= N; ++i) {
        const auto l = static_cast<std::size_t>(map(i, j, 1) - 1) +
                       static_cast<std::size_t>(e - 1) * static_cast<std::size_t>(md.npe);
        line.clear();
        for (std::size_t c = 0; c < 4; ++c)
          line += fmt_g(col[c].empty() ? 0.0 : col[c][static_cast<std::size_t>(vm[c]->gmap[l] - 1)], 25, 15, 4);
        line += '\n';
        write_atomic(out, line.data(), line.size());
      }
  if (!commit_atomic(out)) {
    say_save_write_error(out);
    return false;
  }
  return true;
}

void SAVE_SEMTEX_ASCII(std::string_view name, std::int32_t k) {
  if (!TRY_SAVE_SEMTEX_ASCII(name, k)) KILL_TRELK();
}

}  // namespace trelk

// The restart files' view of the Fourier modes: the column of a variable, file level and
// mode, and that column in elemental node order for the writer.
#include "fourier/sef_restart.hpp"

#include <cstddef>

#include "fourier/sef_dft_layout.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "fourier/sef_work_arrays.hpp"
#include "mesh/numbering.hpp"
#include "output/restart_layout.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

// File level 3 is the current level 0 of the mode arrays, 2 and 1 the steps before it.
mode_array* mode_array_of(std::int32_t which, std::int32_t level) {
  sef_mode_fields_t& m = sef_mode_fields;
  if (level < 1 || level > 3) return nullptr;
  const auto L = static_cast<std::size_t>(3 - level);
  switch (which) {
    case RESTART_VAR_U: return &m.u_modes[L];
    case RESTART_VAR_V: return &m.v_modes[L];
    case RESTART_VAR_W: return &m.w_modes[L];
    case RESTART_VAR_P: return level == 3 ? &m.p_modes : nullptr;
    case RESTART_VAR_S: return model_switches.isScalar ? &m.s_modes[L] : nullptr;
    default: return nullptr;
  }
}

const var_map& map_of(std::int32_t which) {
  const var_numbering_t& vn = var_numbering;
  return which == RESTART_VAR_U ? vn.u : which == RESTART_VAR_V ? vn.v : which == RESTART_VAR_W ? vn.w
         : which == RESTART_VAR_P ? vn.p : vn.s;
}

// The process that owns mode k.
std::int32_t owner_of(std::int32_t k) {
  const sef_dft_layout_t& d = sef_dft_layout;
  for (std::size_t p = 0; p < d.mode_counts.size() && p < d.mode_displs.size(); ++p)
    if (k > d.mode_displs[p] && k <= d.mode_displs[p] + d.mode_counts[p]) return static_cast<std::int32_t>(p);
  return 0;
}

}  // namespace

std::span<std::complex<double>> SEF_RESTART_MODE_COLUMN(std::int32_t which, std::int32_t level, std::int32_t k) {
  mode_array* a = mode_array_of(which, level);
  if (a == nullptr || !a->exists || k < a->first || k > a->last) return {};
  const auto rows = static_cast<std::size_t>(std::max(map_of(which).Nglobal, 0));
  if (static_cast<std::size_t>(a->rows) < rows) return {};
  return a->col(k).first(rows);
}

bool SEF_RESTART_MODE_FETCH(std::int32_t which, std::int32_t level, std::int32_t k,
                            std::span<std::complex<double>> buffer) {
  const std::span<std::complex<double>> col = SEF_RESTART_MODE_COLUMN(which, level, k);
  if (col.empty()) return false;
  const var_map& vm = map_of(which);
  for (const std::int32_t g : vm.gmap)
    if (g < 1 || static_cast<std::size_t>(g) > col.size()) return false;
  if (buffer.empty()) return true;
  SAVE_MPI_COMPLEX_FIELD_EXCHANGE(buffer, col, vm.gmap, owner_of(k), k, 0);
  return true;
}

}  // namespace trelk

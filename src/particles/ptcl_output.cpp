/*
 * Turns the particles' element-local coordinates into physical positions, builds the names of
 * particle files and writes the position table. The table writer gets its positions from the same
 * conversion that callers elsewhere use, and reads identities by the same slot index. Particle
 * state is only read here; the one value changed is the counter a caller passes in for naming.
 */
#include "particles/ptcl_output.hpp"

#include <cstring>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "particles/ptcl_tracking.hpp"
#include "state/run_settings.hpp"

namespace trelk {

// Null until assigned; neither may be called through before that.
track_sample_fn TRACK_SAMPLE = nullptr;
tec_ptcls_fn TEC_PTCLS = nullptr;

namespace {

void talk(const std::string& line) {
  if (process_info.rank == 0) say(line);
}

}  // namespace

void PTCL_PHYSICAL_POSITIONS(ptcl_positions& p) {
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  const geometry_t& g = geometry;
  const mesh_data_t& md = mesh_data;
  const bool three_d = md.Ndimension == 3;
  const std::size_t n = uz(st.n_ptcls);
  p.x.assign(n, 0.0);
  p.y.assign(n, 0.0);
  p.z.assign(n, 0.0);
  // Element numbers are one-based. ptcl_zeta can be empty on two-dimensional meshes, so it is
  // indexed only in three; the null z output leaves the zeros assigned above.
  for (std::size_t i = 0; i < n; ++i)
    GET_X_PHYS_FROM_PARA(md.Nqdpts, md.Ndimension, st.ptcl_elem[i], numbering.elem_num_map, gll_basis.gll_pts,
                         g.node_x, g.node_y, st.ptcl_xi[i], st.ptcl_eta[i], p.x[i], p.y[i], g.node_z,
                         three_d ? st.ptcl_zeta[i] : 0.0, three_d ? &p.z[i] : nullptr);
}

std::string PTCL_FILE_NAME(const std::string& filename, bool sequenced, std::int32_t& counter) {
  if (!sequenced) return trim(filename);
  std::string insert = "_";
  insert += INT_TO_STR_LEADING_ZEROS(4, counter);
  // Counter 7 turns "a.dat" into "a_0007.dat" and becomes 8. TRACK_RESTART_FILE_SAVE stores the
  // counter after this call, so a reloaded run goes on with the next number.
  counter += 1;
  return trim(ADD_STRING_BEFORE_EXTENSION(trim(filename), insert));
}

void TRACK_SAVE_OLD(const std::string& filename) {
  const std::string name = trim(filename);
  const bool three_d = mesh_data.Ndimension == 3, cyl = model_switches.isCylindrical;
  atomic_file f;
  if (!open_atomic(f, name)) {
    talk("     Error! Error opening file " + name + ". \"TRACK SAVEOLD\" routine terminating.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return;
  }
  talk("     Writing particle data to file " + in_quotes(name) + "...");
  // Heading widths, 15 then 20 per coordinate, must equal those of the rows below to keep the
  // columns aligned.
  std::string text = pad_left("ID", 15) + pad_left(cyl ? "z" : "x", 20) + pad_left(cyl ? "r" : "y", 20);
  if (three_d) text += pad_left(cyl ? "theta" : "z", 20);
  text += '\n';
  ptcl_positions p;
  PTCL_PHYSICAL_POSITIONS(p);
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    text += fmt_i(st.ptcl_ID[i], 15) + fmt_g(p.x[i], 20, 10, 4) + fmt_g(p.y[i], 20, 10, 4);
    if (three_d) text += fmt_g(p.z[i], 20, 10, 4);
    text += '\n';
  }
  // The whole table goes out in one write, and the commit is reached only if that succeeds.
  if (!write_atomic(f, text.data(), text.size()) || !commit_atomic(f)) {
    talk("     Error! Writing file " + name + " failed: " + std::strerror(f.err) +
         ". \"TRACK SAVEOLD\" routine terminating.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  }
}

}  // namespace trelk

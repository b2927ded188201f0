// The Tecplot point file of the particles: their physical positions and identities as one
// ordered zone of single-precision values.
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "mesh/mesh.hpp"
#include "output/tec_out.hpp"
#include "particles/ptcl_output.hpp"
#include "particles/ptcl_tracking.hpp"

namespace trelk {

// Points come from PTCL_PHYSICAL_POSITIONS in slot order and go out column by column: all x, all
// y, all z on three-dimensional meshes, then the identities.
void TEC_PARTICLE_POINTS(const std::string& filename, bool sequenced) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  const bool three_d = mesh_data.Ndimension == 3, root = process_info.rank == 0;
  if (root) say("     Creating Tecplot point data file for particle locations:");
  // A sequenced name uses up its number here, before the file is opened, so a failed open still
  // leaves ptcl_tecp_seq one higher.
  std::string name = PTCL_FILE_NAME(filename, sequenced, st.ptcl_tecp_seq);
  ptcl_positions p;
  PTCL_PHYSICAL_POSITIONS(p);
  // Cut to the particle count, which ptcl_ID must reach, and widened to double to share the
  // coordinates' writer; in single precision, identities up to 16777216 stay exact.
  std::vector<double> ids(st.ptcl_ID.begin(), st.ptcl_ID.begin() + static_cast<std::ptrdiff_t>(p.x.size()));
  tec_writer w;
  if (!TEC_OPEN_WITH_FALLBACK(w, name, 255)) return;
  if (root) {
    say("     Writing particle data to Tecplot point data file " + in_quotes(name) + "...");
    say(std::string("       Included variables: x y") + (three_d ? " z" : "") + " ptcl_ID");
  }
  std::vector<std::string> names{"X", "Y"};
  if (three_d) names.push_back("Z");
  names.push_back("ptcl_ID");
  const tec_zone_header zone{"Data zone", 0, static_cast<std::int64_t>(p.x.size()), 0};
  tec_put_header(w, three_d ? "Trelk 3D particle point data" : "Trelk 2D particle point data", names,
                 std::span<const tec_zone_header>(&zone, 1));
  tec_put_zone_data_start(w, static_cast<std::int32_t>(names.size()));
  std::vector<float> scratch;
  // The arrays must match the names in order and number: three in two dimensions, four in three.
  tec_put_r4(w, p.x, scratch);
  tec_put_r4(w, p.y, scratch);
  if (three_d) tec_put_r4(w, p.z, scratch);
  tec_put_r4(w, ids, scratch);
  tec_finish(w);
}

}  // namespace trelk

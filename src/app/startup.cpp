#include "app/startup.hpp"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/config.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_adjacency.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/spatial_derivs.hpp"
#include "output/tec_out.hpp"
#include "particles/ptcl_output.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

// The warnings of trelk.cfg repeated where the start-up report ends, since each stands among
// many lines: a mistyped keyword leaves its default in force, an ignored value did not do
// what it was written for, a missing one left a statement undone or at its default, a
// statement refused left everything as it was. The unrecognised words come last, next to
// the prompt.
void report_cfg_notes(const cfg_notes& notes) {
  std::vector<std::string> words;
  for (const std::string& w : notes.unknown)
    words.push_back("\"" + w + "\"" +
                    (IS_COMMAND_WORD(w) ? " (a command of the prompt, not a statement of \"trelk.cfg\")" : ""));
  if (words.empty() && notes.extra_values.empty() && notes.missing_values.empty() && notes.not_taken.empty()) return;
  say("");
  if (!notes.extra_values.empty())
    say("     ***** WARNING: More values than their statements take in \"trelk.cfg\", the rest ignored: " +
        joined(notes.extra_values) + ". *****");
  if (!notes.missing_values.empty())
    say("     ***** WARNING: Fewer values than their statements need in \"trelk.cfg\": " +
        joined(notes.missing_values) + ". *****");
  if (!notes.not_taken.empty())
    say("     ***** WARNING: Not carried out in \"trelk.cfg\", so they had no effect: " + joined(notes.not_taken) +
        ". *****");
  if (!words.empty())
    say("     ***** WARNING: Not recognised in \"trelk.cfg\", so their lines had no effect: " + joined(words) +
        ". *****");
}

}  // namespace

void GET_CFG_INFO() {
  mesh_data_t& md = mesh_data;
  // The track command's writers that live above the particle floor.
  TRACK_SAMPLE = TRACK_SAMPLE_AT_PARTICLES;
  TEC_PTCLS = TEC_PARTICLE_POINTS;
  // The time step as single precision 0.01 widened, as the configuration always had it.
  run_settings.dt = static_cast<double>(0.01f);

  std::ifstream cfg("trelk.cfg");
  if (!cfg.is_open()) {
    say("  Configuration file \"trelk.cfg\" not found - Trelk terminating.");
    say("");
    KILL_TRELK();
  }
  say("   Seeking mesh file...");
  input_options opts;
  opts.skip_blank = true;
  INPUT_OPTIONS(opts);
  READER_NEW_FILE("trelk.cfg");
  cfg_notes notes;
  CFG_PASS_MESH_STATEMENT(cfg, notes);
  // The mesh statement may stand in an included file: the mesh is read from its own file.
  READER_NEW_FILE();
  READ_MESH_FILE();

  say("   Processing configuration file \"trelk.cfg\"...");
  ALLOCATE_BC_TABLE(md.Nbid);
  cfg.clear();
  cfg.seekg(0);
  READER_NEW_FILE("trelk.cfg");
  CFG_PASS_STATEMENTS(cfg, notes);
  cfg.close();
  // The MHD term that the configuration switches on acts, until an mhd command, in the field
  // that command starts from: a prefactor of gvar_mhd_coeff without a field would vanish.
  if (model_switches.isMHD) model_switches.mhd_b = mhd_field_across_flow();
  READER_NEW_FILE();
  REPORT_BOUNDARIES_WITHOUT_CONDITION();
  REPORT_UNMARKED_EDGE_SIDES();

  // Every node and elemental index must fit the 32-bit numbers of the maps.
  if (!ELEMENT_SIZES_FIT(md.Nqdpts)) KILL_TRELK();
  SET_ELEMENT_SIZES();
  say("     " + fmt_i(md.npe) + " nodes per element (" + fmt_i(md.ninner) + " inner, " + fmt_i(md.nbe) + " boundary).");

  const std::int32_t N = md.Nqdpts;
  gll_basis = gll_basis_t{};
  gll_basis.N = N;
  gll_basis.gll_pts.assign(static_cast<std::size_t>(N), 0.0);
  gll_basis.gll_wts.assign(static_cast<std::size_t>(N), 0.0);
  gll_basis.gll_deriv.assign(static_cast<std::size_t>(N) * static_cast<std::size_t>(N), 0.0);
  say("   Constructing mapping, derivative and Jacobian matrices...");
  MAKE_ELEM_NUM_MAP(numbering.elem_num_map, md.Ndimension, N);
  MAKE_LOCAL_SORT();
  MAKE_BMAP();
  GET_GLL_PTS(gll_basis.gll_pts, gll_basis.gll_wts, gll_basis.gll_deriv);
  BUILD_GLL_XI_INTERPOLATION_FACTORS(N, gll_basis.gll_pts);
  MAKE_DXIS();
  if (md.Ndimension == 2)
    MAKE_JACOBIANS();
  else
    MAKE_JACOBIANS_3D();
  MAKE_POINT_SEARCH();
  MAKE_VAR_BMAPS();
  MAKE_GLOBAL_INDICES();
  ALLOC_FLOW_VECTORS();
  FREE_LOCAL_SORT();
  REPORT_CFG_FORMULA_STAND_INS();
  report_cfg_notes(notes);
}

}  // namespace trelk

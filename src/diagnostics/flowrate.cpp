// The flowrate command: the volume flow rate out of the domain through every boundary id.
#include <array>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

std::vector<double> COMPUTE_FLOW_RATES() {
  const mesh_data_t& md = mesh_data;
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const bool three_d = md.Ndimension == 3;
  const bool cyl = !three_d && model_switches.isCylindrical;
  std::vector<double> rate(uz(std::max(md.Nbid, 0)), 0.0);
  bndry_side_quad q;
  // One pass over the elements serves every boundary id; each id still sums its sides in
  // ascending element and side order.
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::int32_t s = 1; s <= md.Nbnd_elem; ++s) {
      const std::int32_t b = elem_bnd_of(e, s);
      if (b < 1 || b > md.Nbid) continue;
      BNDRY_SIDE_QUAD(e, s, cyl, q);
      double side = 0.0;
      for (std::int32_t k = 0; k < q.nodes; ++k) {
        const std::size_t i = off + uz(q.local[uz(k)] - 1);
        double un = q.wn_x[uz(k)] * F.u[0][uz(vn.u.gmap[i] - 1)] + q.wn_y[uz(k)] * F.v[0][uz(vn.v.gmap[i] - 1)];
        if (three_d) un += q.wn_z[uz(k)] * F.w[0][uz(vn.w.gmap[i] - 1)];
        side += un;
      }
      rate[uz(b - 1)] += side;
    }
  }
  return rate;
}

void WRITE_FLOW_RATES_2D(const std::string& file_name) {
  WRITE_BOUNDARY_ROW(file_name, {{"bndry", COMPUTE_FLOW_RATES()}});
}
void WRITE_FLOW_RATES_3D(const std::string& file_name) {
  WRITE_BOUNDARY_ROW(file_name, {{"bndry", COMPUTE_FLOW_RATES()}});
}

void DO_FLOWRATE(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"FLOWRATE\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file;
  if (!file_name_arg(cl, 2, "flowrate.dat", file)) return;
  warn_passed_over_from(cl, 3);
  diag_tables.flowrate_file = file;
  if (mesh_data.Ndimension == 2) {
    WRITE_FLOW_RATES_2D(diag_tables.flowrate_file);
  } else if (mesh_data.Ndimension == 3) {
    WRITE_FLOW_RATES_3D(diag_tables.flowrate_file);
  } else {
    say("     Internal error: invalid value of variable Ndimension = " + fmt_i(mesh_data.Ndimension) +
        " in \"do_flowrate()\" routine. \"FLOWRATE\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  }
}

}  // namespace trelk

// The flowrate command: the volume flow rate out of the domain through every boundary id, and
// the note when the rates do not sum to zero.
#include <algorithm>
#include <array>
#include <cmath>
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
#include "mesh/mesh_adjacency.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/scalar_routines.hpp"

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

namespace {

// An incompressible flow carries out what it takes in, so the rates sum to zero to the spatial
// error: some 1e-6 of the largest where an outflow is nearly parallel (a developing channel,
// 1e-5 to 1e-6 at N = 4 to 11), 1e-13 where the flow lies in the polynomial space. An open
// side along which the tangential velocity changes loses far more: the velocity substep holds
// du/dn = 0 there and the pressure substep p = 0, so that change stands as a divergence in a
// layer of width sqrt(dt / (gamma0 RKV)) (3.7e-2 of the rate in planar stagnation flow at
// dt = 0.01, whatever N). Beyond this share of the largest rate the sum is noted, once a run:
// the net, its share and the likely cause.
constexpr double FLOW_RATE_IMBALANCE = 1e-4;

void note_flow_rate_imbalance(const std::vector<double>& rate) {
  if (diag_tables.flowrate_imbalance_noted) return;
  double net = 0.0, largest = 0.0;
  for (const double q : rate) {
    net += q;
    largest = std::max(largest, std::fabs(q));
  }
  // A rate that is not finite leaves the comparison false: nothing to say of a diverged flow.
  if (!(std::fabs(net) > FLOW_RATE_IMBALANCE * largest)) return;
  diag_tables.flowrate_imbalance_noted = true;
  const auto num = [](double x) { return num_to_str_trimmed(x, 6); };
  // The share in per cent to two decimals: at least 0.01 beyond the bound.
  say("     Note: the flow rates sum to " + num(net) + ", " + fmt_f(100.0 * net / largest, 0, 2) +
      " % of the largest (" + num(largest) +
      "): " + (net < 0.0 ? "more enters than leaves." : "more leaves than enters."));
  // Periodic sides carry in what their partners carry out.
  std::vector<std::int32_t> open;
  for (std::int32_t id = 1; id <= static_cast<std::int32_t>(rate.size()); ++id) {
    bool periodic = false;
    if (normal_velocity_open(id, periodic) && !periodic) open.push_back(id);
  }
  if (!open.empty()) {
    say("           The likely cause is the open normal velocity of " + boundary_id_list(open) +
        ": where the tangential velocity changes");
    say("           along an open side, the split time step leaves a divergence beside it of order sqrt(dt), whatever N;");
    say("           shrink dt, or place the open side where the flow is nearly parallel (see \"HELP CONFIG\").");
  }
  if (!UNMARKED_EDGE_SIDES().empty()) {
    say("           Sides on the edge of the mesh with boundary id 0 carry flow that no rate counts.");
  } else if (open.empty()) {
    say("           No boundary leaves its normal velocity open (periodic pairs cancel): the velocities that the");
    say("           boundaries prescribe carry a net flow rate.");
  }
}

// One routine sums the rates of both dimensions; the note follows a row written.
void write_flow_rates(const std::string& file_name) {
  const std::vector<double> rate = COMPUTE_FLOW_RATES();
  if (WRITE_BOUNDARY_ROW(file_name, {{"bndry", rate}})) note_flow_rate_imbalance(rate);
}

}  // namespace

void WRITE_FLOW_RATES_2D(const std::string& file_name) { write_flow_rates(file_name); }
void WRITE_FLOW_RATES_3D(const std::string& file_name) { write_flow_rates(file_name); }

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

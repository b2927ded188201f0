// The nu_xsect_2d command: a plane run as the cross-section of a duct whose axial velocity
// is w. Bulk temperature T_f = int(w T) / int(w); Nusselt number of the heated boundary
// Nu = boundary integral of (dT/dn) / (T_wall - T_f).
#include <array>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

// Computes the Nusselt number of a duct cross-section in two passes: an area sum over the
// elemental nodes gives the bulk temperature, and a sum over the sides of the heated boundary then
// uses it, so the order is fixed. DO_NU_XSECT_2D makes the checks and reads the options before
// CALCULATE_NU_XSECT_2D_BULK_TEMP prints and tabulates the result. The guard nusselt_refused also
// serves the nu_horiz_2d command; it reports the first condition that fails, marks the command as
// refused and returns true, so a caller only has to return.
bool nusselt_refused() {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). NUSSELT command not executed...");
  } else if (mesh_data.Ndimension != 2) {
    say("     Error: NUSSELT command can only be employed in a 2D simulation...");
  } else if (model_switches.isCylindrical) {
    say("     Error: NUSSELT command requires a Cartesian 2D model, not cylindrical...");
  } else if (!model_switches.isScalar) {
    say("     Error: NUSSELT command requires an active scalar (temperature) field...");
  } else {
    return false;
  }
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  return true;
}

nusselt_xsect NUSSELT_XSECT_2D(std::int32_t b) {
  const mesh_data_t& md = mesh_data;
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  nusselt_xsect r;
  for (std::int64_t i = 0; i < md.Nelemental; ++i) {
    // gmap gives one-based global numbers, hence the - 1. A node shared by elements is visited
    // once per element, each time with that element's own mass entry.
    const double w = F.w[0][uz(vn.w.gmap[uz(i)] - 1)], T = F.s[0][uz(vn.s.gmap[uz(i)] - 1)];
    r.I_w += mass[uz(i)] * w;
    // The mass entries act as quadrature weights. With masses 0.5 and 0.5, w = 1 and 3, T = 10 and
    // 20, I_w = 2 and I_wT = 35, so T_f = 17.5 rather than the plain mean 15.
    r.I_wT += mass[uz(i)] * w * T;
  }
  // The quotient needs a nonzero net axial flow I_w.
  r.T_f = r.I_wT / r.I_w;
  const std::size_t npe = uz(md.npe);
  std::vector<double> T(npe), dx(npe), dy(npe);
  std::array<bool, 6> match{};
  bndry_side_quad q;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    if (!MATCHING_SIDES(e, b, match)) continue;
    gather_element(F.s[0], vn.s.gmap, e, T);
    // The derivatives come for the whole element at once; the side loop below picks its nodes out
    // of dx and dy by local index.
    GRADIENT_2D_ONE_ELEM_REAL(e, T, dx, dy);
    for (std::int32_t j = 1; j <= 4; ++j) {
      if (!match[uz(j - 1)]) continue;
      BNDRY_SIDE_QUAD(e, j, false, q);
      for (std::int32_t k = 0; k < q.nodes; ++k) {
        const std::size_t l = uz(q.local[uz(k)] - 1);
        // wn_x and wn_y carry the quadrature weight together with the normal. The division is made
        // node by node, so the wall temperature may vary along the boundary: wn = (0, 0.5), dy =
        // 4, T = 3 and T_f = 1 add 0.5 * 4 / 2 = 1. The sum is not divided by the boundary length.
        r.Nu += (q.wn_x[uz(k)] * dx[l] + q.wn_y[uz(k)] * dy[l]) / (T[l] - r.T_f);
      }
    }
  }
  return r;
}

void CALCULATE_NU_XSECT_2D_BULK_TEMP(const std::string& file_name, std::int32_t b) {
  const nusselt_xsect r = NUSSELT_XSECT_2D(b);
  say("     Int(w)               = " + fmt_g0(r.I_w, 15));
  say("     Int(w*T)             = " + fmt_g0(r.I_wT, 15));
  say("     Bulk temperature T_f = " + fmt_g0(r.T_f, 15));
  table_file t;
  open_table(t, file_name, header_of({"t", "Nu"}));
  table_line(t, fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(r.Nu, 25, 15, 4));
  say("     Computed 2D cross-section Nusselt number on boundary " + fmt_i(b) + ", Nu = " + fmt_g0(r.Nu, 15));
  close_table(t);
}

void DO_NU_XSECT_2D(const command_line_t& cl) {
  if (nusselt_refused()) return;
  // The axial velocity of the duct is w: without it the bulk temperature is 0/0.
  if (!model_switches.isWvel) {
    say("     Error: NUSSELT command requires the third velocity component (w, the axial duct flow; use \"WVEL\")...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = "nu_xsect_2d.dat";
  std::int32_t b = 0;
  if (!read_boundary_options(cl, b, file)) return;
  // b starts at 0, so a command that leaves it unset is refused here too.
  if (b < 1) {
    say("     Warning: A positive integer boundary number is required. NUSSELT command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // A boundary that no side carries would give Nu = 0 as if it were an adiabatic wall.
  bool carried = false;
  std::array<bool, 6> match{};
  // Stops at the first element with a matching side; only the returned flag matters here, not the
  // contents of match.
  for (std::int32_t e = 1; e <= mesh_data.Nelem && !carried; ++e) carried = MATCHING_SIDES(e, b, match);
  if (!carried) {
    say("     Warning: No side of the mesh carries boundary " + fmt_i(b) + ". NUSSELT command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  say("     Calculating Nusselt number (2D duct cross-section, heating at specified boundary):");
  say("       * Data to be written to file \"" + trim_trailing(file) + "\"");
  say("       * Boundary number for Nusselt number calculation = " + fmt_i(b));
  CALCULATE_NU_XSECT_2D_BULK_TEMP(file, b);
}

}  // namespace trelk

// The forces command: pressure and viscous force of the base flow on one boundary.
#include <array>
#include <cmath>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

std::string e25(double x) { return fmt_e(x, 25, 17); }

void write_forces(const std::string& file_name, const boundary_forces& F, bool z_columns) {
  std::string header = header_of({"t", "Fp_x", "Fvisc_x", "Ftotal_x", "Fp_y", "Fvisc_y", "Ftotal_y"});
  if (z_columns) header += header_of({"Fp_z", "Fvisc_z", "Ftotal_z"});
  table_file t;
  if (open_table(t, file_name, header))
    say("     Writing forces to " + std::string(t.is_new ? "new" : "existing") + " file \"" + file_name + "\".");
  std::string row = e25(stepping_state.t);
  for (std::size_t d = 0; d < (z_columns ? 3u : 2u); ++d)
    row += e25(F.Fp[d]) + e25(F.Fvisc[d]) + e25(F.Fvisc[d] + F.Fp[d]);
  table_line(t, row);
  close_table(t);
}

}  // namespace

void GATHER_ELEM_FLOW(std::int32_t e, bool with_w, elem_flow& f) {
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const std::size_t npe = uz(mesh_data.npe);
  for (auto* a : {&f.u, &f.v, &f.w, &f.p, &f.ux, &f.uy, &f.uz_, &f.vx, &f.vy, &f.vz, &f.wx, &f.wy, &f.wz})
    if (a->size() != npe) a->assign(npe, 0.0);
  gather_element(F.u[0], vn.u.gmap, e, f.u);
  gather_element(F.v[0], vn.v.gmap, e, f.v);
  gather_element(F.p, vn.p.gmap, e, f.p);
  if (mesh_data.Ndimension == 3) {
    gather_element(F.w[0], vn.w.gmap, e, f.w);
    GRADIENT_3D_ONE_ELEM(e, f.u, f.ux, f.uy, f.uz_);
    GRADIENT_3D_ONE_ELEM(e, f.v, f.vx, f.vy, f.vz);
    GRADIENT_3D_ONE_ELEM(e, f.w, f.wx, f.wy, f.wz);
    return;
  }
  GRADIENT_2D_ONE_ELEM_REAL(e, f.u, f.ux, f.uy);
  GRADIENT_2D_ONE_ELEM_REAL(e, f.v, f.vx, f.vy);
  if (with_w) {
    gather_element(F.w[0], vn.w.gmap, e, f.w);
    GRADIENT_2D_ONE_ELEM_REAL(e, f.w, f.wx, f.wy);
  }
}

void ADD_NODE_TRACTION(const elem_flow& f, std::size_t l, const std::array<double, 3>& wn, double nu, bool three_d,
                       double swirl_r, std::array<double, 3>& fp, std::array<double, 3>& fv) {
  const double nx = wn[0], ny = wn[1], nz = wn[2];
  const double txx = 2 * nu * f.ux[l], tyy = 2 * nu * f.vy[l], txy = nu * (f.uy[l] + f.vx[l]);
  fp[0] += f.p[l] * nx;
  fp[1] += f.p[l] * ny;
  fp[2] += f.p[l] * nz;
  if (three_d) {
    const double tzz = 2 * nu * f.wz[l], txz = nu * (f.uz_[l] + f.wx[l]), tyz = nu * (f.vz[l] + f.wy[l]);
    fv[0] += txx * nx + txy * ny + txz * nz;
    fv[1] += txy * nx + tyy * ny + tyz * nz;
    fv[2] += txz * nx + tyz * ny + tzz * nz;
    return;
  }
  double tzx = nu * f.wx[l], tzy = nu * f.wy[l];
  // Azimuthal traction r d(w/r)/dr: solid-body rotation carries no stress.
  if (swirl_r > 1e-11) tzy -= nu * f.w[l] / swirl_r;
  fv[0] += txx * nx + txy * ny;
  fv[1] += txy * nx + tyy * ny;
  fv[2] += tzx * nx + tzy * ny;
}

boundary_forces COMPUTE_FORCES(std::int32_t bid) {
  const mesh_data_t& md = mesh_data;
  const bool three_d = md.Ndimension == 3;
  const bool cyl = !three_d && model_switches.isCylindrical;
  const bool with_w = three_d || model_switches.isWvel;
  const double nu = 1.0 / run_settings.RKV;
  boundary_forces F;
  elem_flow f;
  bndry_side_quad q;
  std::array<bool, 6> match{};
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    if (!MATCHING_SIDES(e, bid, match)) continue;
    GATHER_ELEM_FLOW(e, with_w, f);
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::int32_t s = 1; s <= md.Nbnd_elem; ++s) {
      if (!match[uz(s - 1)]) continue;
      BNDRY_SIDE_QUAD(e, s, cyl, q);
      std::array<double, 3> fp{}, fv{};
      for (std::int32_t k = 0; k < q.nodes; ++k) {
        const std::size_t l = uz(q.local[uz(k)] - 1);
        const double r = cyl && with_w ? geometry.node_y[off + l] : 0.0;
        ADD_NODE_TRACTION(f, l, {q.wn_x[uz(k)], q.wn_y[uz(k)], q.wn_z[uz(k)]}, nu, three_d, r, fp, fv);
      }
      for (std::size_t d = 0; d < 3; ++d) {
        F.Fp[d] += fp[d];
        F.Fvisc[d] -= fv[d];
      }
    }
  }
  return F;
}

void FORCES_OUTPUT_2D(const std::string& file_name) {
  // Only the process that holds the base flow computes forces.
  if (pert_settings.isPert && field_distribution.first_field >= 1) return;
  write_forces(file_name, COMPUTE_FORCES(diag_tables.forces_bid), model_switches.isWvel);
}

void FORCES_OUTPUT_3D(const std::string& file_name) {
  write_forces(file_name, COMPUTE_FORCES(diag_tables.forces_bid), true);
}

void DO_FORCES(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"FORCES\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (cl.Ntokens < 2) {
    say("     Error: \"FORCES\" requires a boundary number. See \"HELP FORCES\" for correct usage.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::int32_t bid = 0;
  std::string file;
  if (!arg_int(cl, 2, bid) || !file_name_arg(cl, 3, "forces.dat", file)) return;
  warn_passed_over_from(cl, 4);
  diag_tables.forces_bid = bid;
  diag_tables.forces_file = file;
  if (mesh_data.Ndimension == 2) {
    FORCES_OUTPUT_2D(diag_tables.forces_file);
  } else if (mesh_data.Ndimension == 3) {
    FORCES_OUTPUT_3D(diag_tables.forces_file);
  } else {
    say("     Internal error: invalid value of variable Ndimension = " + fmt_i(mesh_data.Ndimension) +
        " in \"do_forces()\" routine. \"FORCES\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  }
}

}  // namespace trelk

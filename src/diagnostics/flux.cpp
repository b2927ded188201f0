// The flux command: the flux of the scalar through every boundary id, the boundary integral
// of its outward normal derivative, and the same integral of its magnitude.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// flux(b) = sum over the sides of id b of the quadrature of c ds/dn (2 pi r ds/dn in
// axisymmetric runs), abs_flux(b) the same of |ds/dn|, for the scalar vector s.
void scalar_fluxes(std::span<const double> s, bool radial, std::vector<double>& flux, std::vector<double>& abs_flux) {
  const mesh_data_t& md = mesh_data;
  const bool three_d = md.Ndimension == 3;
  const std::size_t npe = uz(md.npe);
  std::vector<double> nodal(npe), dx(npe), dy(npe), dz(npe, 0.0);
  std::array<bool, 6> match{};
  bndry_side_quad q;
  for (std::int32_t b = 1; b <= md.Nbid; ++b)
    for (std::int32_t e = 1; e <= md.Nelem; ++e) {
      if (!MATCHING_SIDES(e, b, match)) continue;
      gather_element(s, var_numbering.s.gmap, e, nodal);
      if (three_d)
        GRADIENT_3D_ONE_ELEM(e, nodal, dx, dy, dz);
      else
        GRADIENT_2D_ONE_ELEM_REAL(e, nodal, dx, dy);
      for (std::int32_t side = 1; side <= md.Nbnd_elem; ++side) {
        if (!match[uz(side - 1)]) continue;
        BNDRY_SIDE_QUAD(e, side, radial, q);
        double f = 0.0, a = 0.0;
        for (std::int32_t k = 0; k < q.nodes; ++k) {
          const std::size_t l = uz(q.local[uz(k)] - 1);
          const double qn = q.wn_x[uz(k)] * dx[l] + q.wn_y[uz(k)] * dy[l] + q.wn_z[uz(k)] * dz[l];
          f += qn;
          a += std::fabs(qn);
        }
        flux[uz(b - 1)] += f;
        abs_flux[uz(b - 1)] += a;
      }
    }
}

}  // namespace

bool WRITE_BOUNDARY_ROW(const std::string& file_name, std::initializer_list<boundary_values> groups) {
  std::string header = pad_left("t", 25), row = fmt_g(stepping_state.t, 25, 15, 4);
  for (const boundary_values& g : groups)
    for (std::size_t b = 1; b <= g.values.size(); ++b) {
      const auto id = static_cast<std::int64_t>(b);
      header += pad_left(std::string(g.prefix) + (id < 1000 ? INT_TO_STR_LEADING_ZEROS(3, id) : fmt_i(id)), 25);
      row += fmt_g(g.values[b - 1], 25, 15, 4);
    }
  table_file t;
  open_table(t, file_name, header);
  table_line(t, row);
  return close_table(t);
}

std::span<const double> field_scalar(std::int32_t f) {
  if (f == 0) return flow_fields.s[0];
  if (f < pert_state.kfirst || f > pert_state.klast) return {};
  return pert_part(pert_state.sp[0], f);
}

void WRITE_SCALAR_FLUXES_2D(const std::string& file_name, std::int32_t k) {
  const std::int32_t f = selected_field(k);
  if (f < field_distribution.first_field || f > field_distribution.last_field) return;
  const std::span<const double> s = field_scalar(f);
  if (s.empty()) return;
  const std::size_t nb = uz(std::max(mesh_data.Nbid, 0));
  std::vector<double> flux(nb, 0.0), abs_flux(nb, 0.0);
  // A perturbation field with a spanwise wavenumber has no mean flux.
  if (f == 0 || field_wavenumber(f) < ZERO_WAVENUMBER) scalar_fluxes(s, model_switches.isCylindrical, flux, abs_flux);
  WRITE_BOUNDARY_ROW(file_name, {{"flux_bndry", flux}, {"abs_flux_bndry", abs_flux}});
}

void WRITE_SCALAR_FLUXES_3D(const std::string& file_name) {
  const std::size_t nb = uz(std::max(mesh_data.Nbid, 0));
  std::vector<double> flux(nb, 0.0), abs_flux(nb, 0.0);
  scalar_fluxes(flow_fields.s[0], false, flux, abs_flux);
  WRITE_BOUNDARY_ROW(file_name, {{"flux_bndry", flux}, {"abs_flux_bndry", abs_flux}});
}

void DO_FLUX(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"FLUX\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = "flux_scalar.dat";
  bool scalar = model_switches.isScalar;
  std::int32_t k = 0;
  const auto scalar_field = [&](const command_line_t&, std::int32_t&) {
    scalar = true;
    return true;
  };
  const auto velocity_field = [&](const command_line_t&, std::int32_t&) {
    scalar = false;
    say("     Warning: Output of velocity fluxes not yet implemented - this parameter will have no effect.");
    return true;
  };
  if (!read_options(cl, {{"s", 0, scalar_field}, {"v", 0, velocity_field}, file_option("f", file), int_option("k", k)}))
    return;
  if (!scalar) {
    say("     Warning: Output of velocity fluxes not yet implemented - no flux data calculated or output.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!model_switches.isScalar) {
    say("     Error: Scalar field not active (see \"HELP\"). \"FLUX\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Ndimension == 2)
    WRITE_SCALAR_FLUXES_2D(file, k);
  else
    WRITE_SCALAR_FLUXES_3D(file);
}

}  // namespace trelk

// The rand command.
#include "fields/rand.hpp"

#include <algorithm>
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
#include "fields/field_options.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/random.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

// Uniform values in [-level, level).
std::vector<double> uniform_noise(std::size_t n, double level) {
  std::vector<double> r(n);
  RAND_DP_VECTOR(r);
  for (double& x : r) x = (x - 0.5) * 2.0 * level;
  return r;
}

// Adds noise to target at the free boundary nodes 1..nfree and the interior nodes nbg+1..n.
void add_at_free_nodes(std::span<double> target, const std::vector<double>& noise, std::int32_t nfree,
                       std::int32_t nbg) {
  if (target.size() != noise.size()) return;
  for (std::size_t i = 0; i < target.size(); ++i)
    if (i < uz(nfree) || i >= uz(nbg)) target[i] += noise[i];
}

std::int32_t nfree_of(std::int32_t var, std::int32_t field) { return elliptic_ops.nfree_vf[vf_at(var, field)]; }

void base_flow_noise(double level) {
  const var_numbering_t& vn = var_numbering;
  std::vector<double> psi = uniform_noise(uz(vn.x.Nglobal), level);
  // No stream through the nodes where u or v is prescribed.
  for (std::int32_t i = nfree_of(VAR_U, 0); i < vn.u.nbg; ++i) psi[uz(numbering.u2x_map[uz(i)] - 1)] = 0.0;
  for (std::int32_t i = nfree_of(VAR_V, 0); i < vn.v.nbg; ++i) psi[uz(numbering.v2x_map[uz(i)] - 1)] = 0.0;
  std::vector<double> n_u(uz(vn.u.Nglobal)), n_v(uz(vn.v.Nglobal));
  STREAMFUNCTION_VELOCITY(psi, n_u, n_v);
  double M = 0.0;
  for (const double x : n_u) M = std::max(M, std::fabs(x));
  for (const double x : n_v) M = std::max(M, std::fabs(x));
  if (!(M > 0.0) || !std::isfinite(M)) return;  // no stream anywhere: nothing to scale
  const double scale = level / M;
  for (double& x : n_u) x *= scale;
  for (double& x : n_v) x *= scale;
  add_at_free_nodes(flow_fields.u[0], n_u, nfree_of(VAR_U, 0), vn.u.nbg);
  add_at_free_nodes(flow_fields.v[0], n_v, nfree_of(VAR_V, 0), vn.v.nbg);
}

void pert_field_noise(double level, std::int32_t j) {
  const var_numbering_t& vn = var_numbering;
  pert_state_t& ps = pert_state;
  const std::int32_t fu = nfree_of(VAR_U, j), fv = nfree_of(VAR_V, j), fw = nfree_of(VAR_W, j);
  const auto three = [&](std::array<pert_array, 4>& u, std::array<pert_array, 4>& v, std::array<pert_array, 4>& w) {
    const std::vector<double> a = uniform_noise(uz(vn.u.Nglobal), level);
    const std::vector<double> b = uniform_noise(uz(vn.v.Nglobal), level);
    const std::vector<double> c = uniform_noise(uz(vn.w.Nglobal), level);
    add_at_free_nodes(pert_part_at(u, 0, j), a, fu, vn.u.nbg);
    add_at_free_nodes(pert_part_at(v, 0, j), b, fv, vn.v.nbg);
    add_at_free_nodes(pert_part_at(w, 0, j), c, fw, vn.w.nbg);
  };
  three(ps.up, ps.vp, ps.wp_imag);
  if (model_switches.isWvel) three(ps.up_imag, ps.vp_imag, ps.wp);
}

}  // namespace

void STREAMFUNCTION_VELOCITY(std::span<const double> psi, std::span<double> n_u, std::span<double> n_v) {
  // (u, v) = M^-1 sum_e B_e (dpsi/dy, -dpsi/dx) [/ r]: the curl of psi, mass-averaged.
  const mesh_data_t& md = mesh_data;
  const var_numbering_t& vn = var_numbering;
  const elliptic_ops_t& eo = elliptic_ops;
  const std::size_t npe = uz(md.npe);
  std::fill(n_u.begin(), n_u.end(), 0.0);
  std::fill(n_v.begin(), n_v.end(), 0.0);
  std::vector<double> pe(npe), d(npe);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    gather_element(psi, vn.x.gmap, e, pe);
    DDY_REAL(d, e, pe);
    for (std::size_t j = 0; j < npe; ++j) n_u[uz(vn.u.gmap[off + j] - 1)] += eo.elem_mass[off + j] * d[j];
    DDX_REAL(d, e, pe);
    for (std::size_t j = 0; j < npe; ++j) n_v[uz(vn.v.gmap[off + j] - 1)] -= eo.elem_mass[off + j] * d[j];
  }
  const bool cyl = model_switches.isCylindrical;
  for (std::size_t i = 0; i < n_u.size(); ++i)
    n_u[i] *= eo.glob_mass_inv_u[i] * (cyl ? eo.inv_r[uz(vn.u.gmap_inv[i] - 1)] : 1.0);
  for (std::size_t i = 0; i < n_v.size(); ++i)
    n_v[i] *= eo.glob_mass_inv_v[i] * (cyl ? eo.inv_r[uz(vn.v.gmap_inv[i] - 1)] : 1.0);
}

void VEL_RAND_STREAMFUNCTION(double level, std::int32_t k) {
  if (k <= 0 && field_held(0)) base_flow_noise(level);
  for_selected_pert_fields(k, [&](std::int32_t j) { pert_field_noise(level, j); });
}

void DO_RAND(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). No random perturbation added.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  double level = 1.0e-4;
  std::int32_t k = -1;
  const pert_settings_t& pset = pert_settings;
  const auto noise_level = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, level)) return false;
    level = std::fabs(level);
    return true;
  };
  const auto field_number = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_int(c, at, k)) return false;
    // Without perturbation fields every field number above 0 is beyond them as well.
    if (k > pset.Npert_fields) {
      say("     Warning: Specified field number " + fmt_i(k) +
          " is greater than the number of linearized perturbation fields in the simulation.");
      say("              No random perturbation has been added to the velocity field.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return false;
    }
    return true;
  };
  if (!read_options(cl, {{"l", 1, noise_level}, {"k", 1, field_number}})) return;
  VEL_RAND_STREAMFUNCTION(level, k);
  const std::string L = NUM_TO_STR_NO_TRAILING_ZEROES(level, 7);
  if (k < 0) {
    say("     Added random noise to all active velocity fields with magnitude = " + L);
  } else if (pset.isPert && pset.Npert_fields > 0) {
    if (k == 0)
      say("     Added divergence-free random noise to base flow velocity field with magnitude = " + L);
    else
      say("     Added random noise to linearized perturbation field " + fmt_i(k) + " with magnitude = " + L);
  }
}

}  // namespace trelk

/*
 * Supplies the common steps of the diagnostics commands: choosing a field, compiling a formula,
 * evaluating nodal data inside an element and preparing boundary sides for quadrature. For a point
 * value, gather_element copies one element's entries out of a global vector, then interp_at or
 * interp_with_gradient evaluates them at parametric coordinates, and strain_rate_of reduces the
 * resulting gradient to one number. For a boundary, MATCHING_SIDES picks the sides and
 * BNDRY_SIDE_QUAD turns a picked side into nodes and weighted normals. Mesh, numbering and
 * settings are read from shared global state, so they must be set up first. Element, side and node
 * numbers count from 1, the arrays behind them from 0.
 */
#include "diagnostics/postprocessing.hpp"

#include <algorithm>
#include <cmath>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "diagnostics/diag_support.hpp"
#include "expr/classify.hpp"
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "numerics/strain_rate.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

diag_tables_t diag_tables;

// Falls back to 0, the base flow, for an index out of range and for every k on a 3D mesh. With
// Npert_fields = 2 on a 2D mesh, k = 2 stays 2, while 3 and -1 become 0.
std::int32_t selected_field(std::int32_t k) {
  return (mesh_data.Ndimension == 2 && k >= 1 && k <= pert_settings.Npert_fields) ? k : 0;
}

// The sign of the stored wavenumber is dropped. Field 0 and an index past the end of the list give
// 0.
double field_wavenumber(std::int32_t k) {
  const std::vector<double>& wn = pert_settings.pert_wavenumber;
  return (k >= 1 && uz(k) <= wn.size()) ? std::fabs(wn[uz(k - 1)]) : 0.0;
}

// A perturbation field must lie in both ranges, that of field_distribution and kfirst..klast; the
// base flow needs only the first.
bool field_held(std::int32_t k) {
  if (k < field_distribution.first_field || k > field_distribution.last_field) return false;
  return k == 0 || (k >= pert_state.kfirst && k <= pert_state.klast);
}

// An array without storage yields an empty span, which callers test before gathering from it.
std::span<const double> pert_part(const pert_array& a, std::int32_t k) {
  return a.n > 0 ? pert_column(a, k) : std::span<const double>();
}

// g always has a row stride of 3, while S is packed n x n. For n = 2 the entries read are g[0],
// g[1], g[3] and g[4], so the off-diagonal term is 0.5 * (g[1] + g[3]).
double strain_rate_of(const double* g, std::int32_t n) {
  std::array<double, 9> S{};
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) S[uz(i + n * j)] = 0.5 * (g[3 * i + j] + g[3 * j + i]);
  double lambda = 0.0;
  GET_STRAIN_RATE('N', n, S, lambda);
  return lambda;
}

// An empty token, or one without a leading minus, also passes; whether it is really a number is
// left to the parser that reads it.
bool is_coordinate_token(std::string_view t) {
  if (t.empty() || t[0] != '-') return true;
  return IS_CHAR_NUM(t.substr(1));  // a negative number, not the next option
}

std::string header_of(std::initializer_list<std::string_view> names) {
  std::string h;
  for (const std::string_view n : names) h += pad_left(n, 25);
  return h;
}

void fourier_run_command(const command_line_t& cl, void (*branch)(const command_line_t&), std::string_view not_done,
                         std::string_view not_fourier) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). " + std::string(not_done));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  } else if (!model_switches.isFourier3D) {
    say("     Error: " + std::string(not_fourier));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  } else {
    branch(cl);
  }
}

// The offset is widened to 64 bits before multiplying, so a large mesh does not overflow it. With
// npe = 9, element 3 reads gmap[18] to gmap[26]. out must already hold npe entries.
void gather_element(std::span<const double> global, const std::vector<std::int32_t>& gmap, std::int32_t e,
                    std::span<double> out) {
  const std::int32_t npe = mesh_data.npe;
  const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * npe);
  for (std::int32_t l = 0; l < npe; ++l) out[uz(l)] = global[uz(gmap[off + uz(l)] - 1)];
}

// On success the caller owns fn_id and must release it; on failure fn_id is 0, so there is nothing
// to release.
bool compile_field_formula(const std::string& fn_str, std::string_view variables, std::int32_t& fn_id,
                           std::string* substituted) {
  fn_id = 0;
  std::string work = trim(fn_str);
  const auto count = static_cast<std::size_t>(std::max<std::int32_t>(usrvar_table.Nusrvar, 0));
  const std::size_t nvar = std::min({count, usrvar_table.usrvar_name.size(), usrvar_table.usrvar_value.size()});
  // Counting down to 1 keeps the unsigned index i - 1 from wrapping, and with no variables the
  // loop is skipped.
  for (std::size_t i = nvar; i >= 1; --i) {
    bool fits = true;
    work = INSERT_INTO_FUNCTION_STRING(usrvar_table.usrvar_name[i - 1], usrvar_table.usrvar_value[i - 1], work, &fits);
    if (!fits) {
      // Too long once the variables are in: refused like a formula in error.
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return false;
    }
  }
  work = trim(work);
  if (substituted != nullptr) *substituted = work;
  std::string error;
  S_CREATEFN(work, variables, fn_id, &error);
  if (trim(error) != "OK") {
    S_DESTROYFN(fn_id);
    fn_id = 0;
    return false;
  }
  tally_refusals(fn_id, fn_str);
  // The lists of these commands begin with the standard variables, sr the seventh, and they
  // give sr no value of its own: the strain rate is tecp's.
  constexpr std::size_t SR = 6;
  // The prefix test comes first, because position 6 means sr only in lists that open with the
  // standard variables.
  if (variables.starts_with(STANDARD_VARIABLES) && formula_reads(fn_id, SR + 1)[SR])
    say("     WARNING: \"sr\" is 0 in the functions of this command; \"tecp\" writes the strain rate (its variable "
        "\"sr\").");
  return true;
}

double interp_at(std::span<const double> para, std::span<const double> nodal) {
  double v = 0.0;
  ELEMENTAL_INTERP(para, nodal, v);
  return v;
}

// The derivatives are formed at the element's nodes and then interpolated to the point like the
// value itself. The arrays in w are scratch, reallocated only when npe differs from their size.
void interp_with_gradient(std::int32_t e, std::span<const double> para, std::span<const double> nodal, double& val,
                          double grad[3], point_work& w) {
  const std::size_t npe = uz(mesh_data.npe);
  for (auto* a : {&w.dx, &w.dy, &w.dz})
    if (a->size() != npe) a->assign(npe, 0.0);
  val = interp_at(para, nodal);
  if (mesh_data.Ndimension == 3) {
    GRADIENT_3D_ONE_ELEM(e, nodal, w.dx, w.dy, w.dz);
    grad[2] = interp_at(para, w.dz);
  } else {
    GRADIENT_2D_ONE_ELEM_REAL(e, nodal, w.dx, w.dy);
    grad[2] = 0.0;
  }
  grad[0] = interp_at(para, w.dx);
  grad[1] = interp_at(para, w.dy);
}

bool MATCHING_SIDES(std::int32_t e, std::int32_t bid, std::array<bool, 6>& match) {
  bool any = false;
  match.fill(false);
  // The assignment inside |= records every side even after the first match, so match is complete
  // on return.
  for (std::int32_t s = 1; s <= mesh_data.Nbnd_elem; ++s) any |= match[uz(s - 1)] = (elem_bnd_of(e, s) == bid);
  return any;
}

// q can be reused from side to side, since each call overwrites its entries. A node at r = 0 gets
// zero weight when radial is set; on hexahedra radial has no effect.
void BNDRY_SIDE_QUAD(std::int32_t e, std::int32_t s, bool radial, bndry_side_quad& q) {
  const std::int32_t N = mesh_data.Nqdpts;
  const tensor_node_map& map = numbering.elem_num_map;
  const std::vector<double>& w = gll_basis.gll_wts;
  const bnd_normals_t& B = bnd_normals;
  if (mesh_data.Ndimension == 2) {
    q.nodes = N;
    q.local.resize(uz(N));
    q.wn_x.resize(uz(N));
    q.wn_y.resize(uz(N));
    q.wn_z.assign(uz(N), 0.0);
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe);
    for (std::int32_t k = 1; k <= N; ++k) {
      const std::int32_t l = side_node(map, s, k);
      const std::size_t at = nrm_index_2d(N, k, s, e);
      // The surface of revolution: 2 pi r per unit length of the meridional side.
      const double c = w[uz(k - 1)] * (radial ? TWO_PI * geometry.node_y[off + uz(l - 1)] : 1.0);
      q.local[uz(k - 1)] = l;
      q.wn_x[uz(k - 1)] = c * B.nrm_x[at];
      q.wn_y[uz(k - 1)] = c * B.nrm_y[at];
    }
    return;
  }
  const std::size_t nn = uz(N) * uz(N);
  q.nodes = N * N;
  q.local.resize(nn);
  q.wn_x.resize(nn);
  q.wn_y.resize(nn);
  q.wn_z.resize(nn);
  for (std::int32_t j = 1; j <= N; ++j)
    for (std::int32_t i = 1; i <= N; ++i) {
      const std::int32_t l = face_node(map, s, i, j);
      // i runs fastest: with N = 4, node (i, j) = (2, 3) lands at p = 1 + 4 * 2 = 9.
      const std::size_t at = nrm_index_3d(N, i, j, s, e), p = uz((i - 1) + N * (j - 1));
      const double c = w[uz(i - 1)] * w[uz(j - 1)];
      q.local[p] = l;
      q.wn_x[p] = c * B.nrm_x[at];
      q.wn_y[p] = c * B.nrm_y[at];
      q.wn_z[p] = c * B.nrm_z[at];
    }
}

}  // namespace trelk

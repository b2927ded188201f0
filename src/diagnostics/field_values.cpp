/*
 * Fills a table of FV_COUNT values per node for one element, from which a field formula is
 * evaluated. base_parts or pert_parts picks the global vectors, needs_of turns the variables read
 * into the values and gradients required, and fill_field_values then combines the fixed, gathered
 * and spanwise entries. Parts are indexed u, v, w, p, s, whereas the table keeps p ahead of u and
 * s right after w, so value_at and deriv_at translate between the two orders.
 */
#include "diagnostics/field_values.hpp"

#include <algorithm>

#include "base/conventions.hpp"
#include "diagnostics/diag_support.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

// Value position of u, v, w, p, s and the first derivative position of u, v, w, s.
constexpr std::size_t value_at[5] = {FV_U, FV_U + 1, FV_U + 2, FV_P, FV_U + 3};
// Both 3 and 4 give the triple of s, so w (q = 2) starts at 11 + 6 = 17 and s at 11 + 9 = 20,
// ending at 22, the last position. Pressure has no derivatives, so callers that count it as q = 3
// must skip it here.
constexpr std::size_t deriv_at(std::size_t q) { return FV_D + 3 * (q < 3 ? q : 3); }

}  // namespace

// The spans are views of the flow vectors, not copies, so they must not outlive that storage. w
// and s stay empty when the run does not carry them.
field_parts base_parts(std::size_t level) {
  const flow_fields_t& F = flow_fields;
  const bool w = mesh_data.Ndimension == 3 || model_switches.isWvel;
  field_parts f;
  f.q[0] = F.u[level];
  f.q[1] = F.v[level];
  if (w) f.q[2] = F.w[level];
  f.q[3] = F.p;
  if (model_switches.isScalar) f.q[4] = F.s[level];
  return f;
}

field_parts pert_parts(std::int32_t k, std::size_t level, bool imaginary) {
  const pert_state_t& ps = pert_state;
  const bool wvel = model_switches.isWvel, scalar = model_switches.isScalar;
  field_parts f;
  if (!imaginary) {
    f.q[0] = pert_part(ps.up[level], k);
    f.q[1] = pert_part(ps.vp[level], k);
    if (wvel) f.q[2] = pert_part(ps.wp[level], k);
    f.q[3] = pert_part(ps.pp, k);
    if (scalar) f.q[4] = pert_part(ps.sp[level], k);
  } else {
    // In the real form only w has an imaginary part; the other spans stay empty and are later read
    // as zero.
    if (wvel) {
      f.q[0] = pert_part(ps.up_imag[level], k);
      f.q[1] = pert_part(ps.vp_imag[level], k);
      f.q[3] = pert_part(ps.pp_imag, k);
      if (scalar) f.q[4] = pert_part(ps.sp_imag[level], k);
    }
    f.q[2] = pert_part(ps.wp_imag[level], k);
  }
  return f;
}

const std::array<const var_map*, 5>& part_maps() {
  static const std::array<const var_map*, 5> maps = {&var_numbering.u, &var_numbering.v, &var_numbering.w,
                                                     &var_numbering.p, &var_numbering.s};
  return maps;
}

// reads is indexed by table position and must reach the last derivative of s. For a perturbation a
// z derivative needs a value, not a gradient: a formula reading only dwdz (position 19) sets
// value[2] and, on quadrilaterals, leaves grad[2] false.
field_needs needs_of(const std::vector<bool>& reads, bool perturbation) {
  field_needs n;
  for (std::size_t q = 0; q < 5; ++q) {
    n.value[q] = reads[value_at[q]];
    if (q == 3) continue;
    const std::size_t d = deriv_at(q);
    n.grad[q] = reads[d] || reads[d + 1] || (mesh_data.Ndimension == 3 && reads[d + 2]);
    if (perturbation && reads[d + 2]) n.value[q] = true;
  }
  return n;
}

void fill_parts(std::int32_t e, const field_parts& parts, const field_needs& need, std::vector<double>& vals,
                field_value_work& w) {
  const std::size_t npe = uz(mesh_data.npe);
  const bool three_d = mesh_data.Ndimension == 3;
  for (auto* a : {&w.nodal, &w.dx, &w.dy, &w.dz})
    if (a->size() != npe) a->assign(npe, 0.0);
  for (std::size_t q = 0; q < 5; ++q) {
    const bool grad = need.grad[q];
    if (!need.value[q] && !grad) continue;
    const std::size_t d = deriv_at(q);
    // Zeros are written explicitly because vals may still hold the numbers of the element filled
    // before.
    if (parts.q[q].empty()) {
      for (std::size_t j = 0; j < npe; ++j) {
        vals[j * FV_COUNT + value_at[q]] = 0.0;
        if (grad)
          for (std::size_t c = 0; c < 3; ++c) vals[j * FV_COUNT + d + c] = 0.0;
      }
      continue;
    }
    gather_element(parts.q[q], part_maps()[q]->gmap, e, w.nodal);
    // The nodal value is stored even if only the gradient was asked for, as it had to be gathered
    // anyway.
    for (std::size_t j = 0; j < npe; ++j) vals[j * FV_COUNT + value_at[q]] = w.nodal[j];
    if (!grad) continue;
    if (three_d) {
      GRADIENT_3D_ONE_ELEM(e, w.nodal, w.dx, w.dy, w.dz);
    } else {
      GRADIENT_2D_ONE_ELEM_REAL(e, w.nodal, w.dx, w.dy);
      std::fill(w.dz.begin(), w.dz.end(), 0.0);
    }
    for (std::size_t j = 0; j < npe; ++j) {
      vals[j * FV_COUNT + d] = w.dx[j];
      vals[j * FV_COUNT + d + 1] = w.dy[j];
      vals[j * FV_COUNT + d + 2] = w.dz[j];
    }
  }
}

void fill_fixed(std::int32_t e, double t, std::vector<double>& vals) {
  // Elements count from 1 and their nodes lie consecutively: with npe = 25, element 2 starts at
  // offset 25.
  const std::size_t npe = uz(mesh_data.npe), off = uz(static_cast<std::int64_t>(e - 1) * mesh_data.npe);
  const geometry_t& G = geometry;
  for (std::size_t j = 0; j < npe; ++j) {
    double* v = &vals[j * FV_COUNT];
    v[FV_T] = t;
    v[FV_X] = G.node_x[off + j];
    v[FV_Y] = G.node_y[off + j];
    v[FV_Z] = mesh_data.Ndimension == 3 ? G.node_z[off + j] : 0.0;
    v[FV_RKV] = run_settings.RKV;
    v[FV_SR] = 0.0;
  }
}

void fill_spanwise(std::size_t npe, double m, std::vector<double>& re, std::vector<double>* im) {
  // Here q runs over u, v, w, s, which are adjacent from FV_U, so 3 means s and not p. With m = 2,
  // A_r = 3 and A_i = 0.5, the real part gets -1 and the imaginary part 6.
  for (std::size_t j = 0; j < npe; ++j)
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t v = FV_U + q, dz = deriv_at(q) + 2;
      const double ar = re[j * FV_COUNT + v], ai = im != nullptr ? (*im)[j * FV_COUNT + v] : 0.0;
      re[j * FV_COUNT + dz] = -m * ai;
      if (im != nullptr) (*im)[j * FV_COUNT + dz] = m * ar;
    }
}

void fill_field_values(std::int32_t e, double t, const field_parts& R, const field_parts& J, bool perturbation,
                       double m, const field_needs& need, std::vector<double>& re, std::vector<double>* im,
                       field_value_work& w) {
  fill_fixed(e, t, re);
  fill_parts(e, R, need, re, w);
  if (!perturbation) return;
  if (im != nullptr) {
    fill_fixed(e, t, *im);
    fill_parts(e, J, need, *im, w);
  }
  // This must come last: it reads the values of both parts, and it replaces the zero z derivatives
  // that fill_parts stores on quadrilateral meshes.
  fill_spanwise(uz(mesh_data.npe), m, re, im);
}

}  // namespace trelk

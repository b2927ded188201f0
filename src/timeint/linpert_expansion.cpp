// The step of an expansion field of the asymptotic-expansion stepper: field k, the term of
// order k of an expansion about a base state that only diffuses, is driven by the base
// scalar and by the products of the fields of lower order. Its splitting step is the one of
// the real Cartesian two-component perturbation member with driving terms of its own.
//
// Contents: sizing (SIZE_EXPANSION_STEP_WORK); the lower orders (EXPANSION_FIELD_GRADIENTS);
// the driving terms (expansion_terms); the step (DO_TIME_STEP_LINPERT_ASYMP_EXPANS_2C_CART).
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/conventions.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "timeint/linpert.hpp"
#include "timeint/linpert_internal.hpp"
#include "timeint/step_shared.hpp"

namespace trelk::linpert {

namespace {

// Indices in a lower-order entry of the work record.
constexpr std::size_t LU = 0, LV = 1, LS = 2, UX = 3, UY = 4, VX = 5, VY = 6, SX = 7, SY = 8;

// The driving terms of field k, elemental, with u_k* the field's extrapolated velocity in el:
//   N_u = -sum_{i=1}^{k-1} (u_i.grad) u_{k-i} - b g_x sigma,  N_v alike with g_y,
//   N_s = -sum_{i=1}^{k-1} (u_i.grad) s_{k-i} - (u_k*.grad) S*,
// the lower fields at the new time, sigma = S* for k = 1 and s_{k-1} otherwise. Reads el,
// lower, s_star_el and the base-scalar gradients of flow_fields; leaves expl.
void expansion_terms(std::int32_t k) {
  const model_switches_t& sw = model_switches;
  const flow_fields_t& f = flow_fields;
  const std::vector<double>& uk = work.el[IU].r;
  const std::vector<double>& vk = work.el[IV].r;
  std::vector<double>& Nu = work.expl[IU].r;
  std::vector<double>& Nv = work.expl[IV].r;
  std::vector<double>& Ns = work.expl[IS].r;
  const std::size_t nel = Nu.size();
  for (std::size_t j = 0; j < nel; ++j) {
    Nu[j] = 0.0;
    Nv[j] = 0.0;
    Ns[j] = -(uk[j] * f.dsdx_el[j] + vk[j] * f.dsdy_el[j]);
  }
  for (std::int32_t i = 1; i < k; ++i) {
    const std::array<std::vector<double>, 9>& a = work.lower[uz(i - 1)];
    const std::array<std::vector<double>, 9>& b = work.lower[uz(k - i - 1)];
    for (std::size_t j = 0; j < nel; ++j) {
      const double u = a[LU][j], v = a[LV][j];
      Nu[j] -= u * b[UX][j] + v * b[UY][j];
      Nv[j] -= u * b[VX][j] + v * b[VY][j];
      Ns[j] -= u * b[SX][j] + v * b[SY][j];
    }
  }
  const std::vector<double>& sigma = k == 1 ? work.s_star_el : work.lower[uz(k - 2)][LS];
  const double bx = sw.buoy_coeff * sw.gravity[0], by = sw.buoy_coeff * sw.gravity[1];
  for (std::size_t j = 0; j < nel; ++j) {
    Nu[j] -= bx * sigma[j];
    Nv[j] -= by * sigma[j];
  }
}

}  // namespace

}  // namespace trelk::linpert

namespace trelk {

using namespace linpert;

void SIZE_EXPANSION_STEP_WORK() {
  SIZE_PERT_STEP_WORK();
  const std::int64_t nel = mesh_data.Nelemental;
  for (std::array<std::vector<double>, 9>& a : work.lower)
    for (std::vector<double>& v : a) step_shared::fit(v, nel);
  step_shared::fit(work.s_star_el, nel);
}

void EXPANSION_FIELD_GRADIENTS(std::int32_t k) {
  if (k < 1 || uz(k) > work.lower.size()) return;
  const var_numbering_t& vn = var_numbering;
  pert_state_t& ps = pert_state;
  std::array<std::vector<double>, 9>& a = work.lower[uz(k - 1)];
  scatter<double>(vn.u, pert_column(std::as_const(ps.up[0]), k), a[LU]);
  scatter<double>(vn.v, pert_column(std::as_const(ps.vp[0]), k), a[LV]);
  scatter<double>(vn.s, pert_column(std::as_const(ps.sp[0]), k), a[LS]);
  GRADIENT_2D_REAL_PAIR(a[LU], a[LV], a[UX], a[UY], a[VX], a[VY]);
  GRADIENT_2D_REAL(a[LS], a[SX], a[SY]);
}

void DO_TIME_STEP_LINPERT_ASYMP_EXPANS_2C_CART(std::int32_t k, std::span<const double> s_star) {
  // The real Cartesian member at zero wavenumber, without the terms of the linearised step
  // that the expansion does not have (base advection, quadratic term, zero net flow, MHD).
  member_t mb = describe(k, 0.0, true, false, false, false, {}, {}, {}, s_star);
  mb.nonlinear = mb.znf = mb.mhd = mb.potential = false;
  mb.scalar = true;
  scatter<double>(var_numbering.s, s_star, work.s_star_el);
  load_and_extrapolate<double>(mb);
  expansion_terms(k);
  intermediate_fields<double>(mb);
  pressure_stage<double>(mb);
  viscous_stage<double>(mb);
}

}  // namespace trelk

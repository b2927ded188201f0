// The base command: the current flow frozen as the base flow, element by element with its
// derivatives, and the flow fields cleared to hold a disturbance about it.
#include "timeint/base_flow.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/run_outcome.hpp"
#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

base_flow_t base_flow;

namespace {

using vec = std::vector<double>;
using deriv = void (*)(std::span<double>, std::int32_t, std::span<const double>);

// el(i) = level 0 of the global field at gmap(i), every elemental node (zero where a vector
// not created yet has no value).
void elemental(const vec& global, const var_map& vm, vec& el) {
  el.resize(vm.gmap.size());
  for (std::size_t i = 0; i < el.size(); ++i) {
    const std::size_t g = uz(vm.gmap[i] - 1);
    el[i] = g < global.size() ? global[g] : 0.0;
  }
}

// The derivatives of f inside each element, out[q] by d[q].
void element_derivatives(const vec& f, std::initializer_list<std::pair<deriv, vec*>> outs) {
  const mesh_data_t& md = mesh_data;
  const std::size_t npe = uz(md.npe);
  for (const auto& [d, out] : outs) out->resize(f.size());
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    const std::span<const double> values(f.data() + off, npe);
    for (const auto& [d, out] : outs) d(std::span<double>(out->data() + off, npe), e, values);
  }
}

}  // namespace

// base_u .. := level 0 of u, v (w on a hexahedral mesh or with w active, s with the scalar)
// in elemental layout with their x, y (and z) derivatives inside each element; then every level
// of those fields, the pressure and the potential := 0, so that the disturbance starts from rest
// with homogeneous boundary values and a history of its own.
void SET_BASE() {
  const model_switches_t& sw = model_switches;
  const var_numbering_t& vn = var_numbering;
  flow_fields_t& f = flow_fields;
  const bool three_d = mesh_data.Ndimension == 3;
  const bool w = three_d || sw.isWvel, s = sw.isScalar;
  base_flow_t& b = base_flow;
  b = base_flow_t{};
  elemental(f.u[0], vn.u, b.base_u);
  elemental(f.v[0], vn.v, b.base_v);
  if (w) elemental(f.w[0], vn.w, b.base_w);
  if (s) elemental(f.s[0], vn.s, b.base_s);
  element_derivatives(b.base_u, {{DDX_REAL, &b.base_dudx}, {DDY_REAL, &b.base_dudy}});
  element_derivatives(b.base_v, {{DDX_REAL, &b.base_dvdx}, {DDY_REAL, &b.base_dvdy}});
  if (w) element_derivatives(b.base_w, {{DDX_REAL, &b.base_dwdx}, {DDY_REAL, &b.base_dwdy}});
  if (three_d) {
    element_derivatives(b.base_u, {{DDZ, &b.base_dudz}});
    element_derivatives(b.base_v, {{DDZ, &b.base_dvdz}});
    element_derivatives(b.base_w, {{DDZ, &b.base_dwdz}});
  }
  if (s) element_derivatives(b.base_s, {{DDX_REAL, &b.base_dsdx}, {DDY_REAL, &b.base_dsdy}});
  if (s && three_d) element_derivatives(b.base_s, {{DDZ, &b.base_dsdz}});

  const auto clear = [](vec& x) { std::fill(x.begin(), x.end(), 0.0); };
  for (std::size_t level = 0; level < 4; ++level) {
    clear(f.u[level]);
    clear(f.v[level]);
    if (w) clear(f.w[level]);
    if (s) clear(f.s[level]);
  }
  clear(f.p);
  clear(f.e);
  b.isBaseSet = true;
}

void FIT_BASE_FLOW() {
  base_flow_t& b = base_flow;
  if (!b.isBaseSet) return;
  const std::size_t n = uz(mesh_data.Nelemental);
  const bool three_d = mesh_data.Ndimension == 3;
  const auto fit = [n](std::initializer_list<vec*> arrays) {
    bool made = false;
    for (vec* a : arrays)
      if (a->size() != n) {
        a->assign(n, 0.0);
        made = true;
      }
    return made;
  };
  bool made_w = false, made_s = false;
  if (three_d || model_switches.isWvel) made_w = fit({&b.base_w, &b.base_dwdx, &b.base_dwdy});
  if (three_d) made_w = fit({&b.base_dudz, &b.base_dvdz, &b.base_dwdz}) || made_w;
  if (model_switches.isScalar) made_s = fit({&b.base_s, &b.base_dsdx, &b.base_dsdy});
  if (model_switches.isScalar && three_d) made_s = fit({&b.base_dsdz}) || made_s;
  if (made_w) say("     Warning: The stored base flow has no w-velocity: it is taken as zero.");
  if (made_s) say("     Warning: The stored base flow has no scalar: it is taken as zero.");
}

std::string BASE_FLOW_INIT_REFUSAL() {
  if (!base_flow.isBaseSet || !model_switches.isFourier3D) return {};
  return "     Error: A base flow was stored (\"BASE\") before the spectral-element-Fourier mode was set up; the "
         "Fourier step cannot use it. Solver not initialized.";
}

void DO_BASE() {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"BASE\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (base_flow.isBaseSet)
    say("     Warning: A base flow is already stored: it is replaced by the current flow field, which is the "
        "disturbance to it.");
  SET_BASE();
  say("     Current flow field extracted and set as a base flow.");
  say("     Flow fields now represent a disturbance to this frozen base flow state,");
  say("     and have been set to zero. Use \"RAND\" to perturb this disturbance field");
  say("     or \"LOAD\" to load in a saved disturbance flow field for further time integration.");
}

}  // namespace trelk

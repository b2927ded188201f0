#include "mesh/flow_fields.hpp"

#include <algorithm>

#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"

namespace trelk {

flow_fields_t flow_fields;

void CHECK_ALLOC_AND_ZERO_VALS(std::vector<double>& vect, std::int64_t n) {
  if (!vect.empty()) return;
  vect.assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0);
}

void ALLOC_FLOW_VECTORS() {
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const model_switches_t& sw = model_switches;
  const std::int64_t nel = mesh_data.Nelemental;
  for (auto& level : f.u) CHECK_ALLOC_AND_ZERO_VALS(level, vn.u.Nglobal);
  for (auto& level : f.v) CHECK_ALLOC_AND_ZERO_VALS(level, vn.v.Nglobal);
  CHECK_ALLOC_AND_ZERO_VALS(f.p, vn.p.Nglobal);
  for (auto& level : f.w) CHECK_ALLOC_AND_ZERO_VALS(level, vn.w.Nglobal);
  if (sw.isScalar)
    for (auto& level : f.s) CHECK_ALLOC_AND_ZERO_VALS(level, vn.s.Nglobal);
  if (sw.isMHD) CHECK_ALLOC_AND_ZERO_VALS(f.e, vn.e.Nglobal);
  if (mesh_data.Ndimension == 2) {
    for (auto* g : {&f.dudx_el, &f.dudy_el, &f.dvdx_el, &f.dvdy_el}) CHECK_ALLOC_AND_ZERO_VALS(*g, nel);
    if (sw.isWvel)
      for (auto* g : {&f.dwdx_el, &f.dwdy_el}) CHECK_ALLOC_AND_ZERO_VALS(*g, nel);
    if (sw.isScalar)
      for (auto* g : {&f.dsdx_el, &f.dsdy_el}) CHECK_ALLOC_AND_ZERO_VALS(*g, nel);
  } else if (mesh_data.Ndimension == 3) {
    for (auto* g : {&f.dudx_el, &f.dudy_el, &f.dudz_el, &f.dvdx_el, &f.dvdy_el, &f.dvdz_el, &f.dwdx_el, &f.dwdy_el,
                    &f.dwdz_el})
      CHECK_ALLOC_AND_ZERO_VALS(*g, nel);
    if (sw.isScalar)
      for (auto* g : {&f.dsdx_el, &f.dsdy_el, &f.dsdz_el}) CHECK_ALLOC_AND_ZERO_VALS(*g, nel);
  }
}

}  // namespace trelk

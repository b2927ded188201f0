// Disturbance vectors of the variational analysis: their layout, packing from and into field
// 0, and the two measures of the analysis, the mass-weighted inner product and the kinetic
// energy, by the elemental quadrature (every node of every element with its own weight).
#include <algorithm>

#include "base/conventions.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "stability/growth/vartg.hpp"
#include "state/run_settings.hpp"
#include "timeint/step_shared.hpp"

namespace trelk {

namespace {

constexpr double TWO_PI = 6.283185307179586;

// The present blocks: the levels of their variable, their map and their offset.
struct block {
  std::array<std::vector<double>, 4>* levels;
  const var_map* vm;
  std::int64_t off;
};

std::vector<block> blocks(const disturbance_layout& l) {
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  std::vector<block> b = {{&f.u, &vn.u, 0}, {&f.v, &vn.v, l.off_v}};
  if (l.has_w) b.push_back({&f.w, &vn.w, l.off_w});
  if (l.has_s) b.push_back({&f.s, &vn.s, l.off_s});
  return b;
}

// sum_i w(i) a(off + g(i)) b(off + g(i)) over the elemental nodes of one block.
double block_sum(const var_map& vm, std::int64_t off, const double* a, const double* b, const std::vector<double>& wts) {
  const std::int32_t* g = vm.gmap.data();
  const size_t n = std::min(wts.size(), vm.gmap.size());
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const auto k = static_cast<size_t>(off + g[i] - 1);
    s += wts[i] * a[k] * b[k];
  }
  return s;
}

}  // namespace

disturbance_layout DISTURBANCE_LAYOUT() {
  const var_numbering_t& vn = var_numbering;
  disturbance_layout l;
  l.has_w = step_shared::w_active();
  l.has_s = model_switches.isScalar;
  l.off_v = vn.u.Nglobal;
  l.off_w = l.off_v + vn.v.Nglobal;
  l.off_s = l.off_w + (l.has_w ? vn.w.Nglobal : 0);
  l.n = l.off_s + (l.has_s ? vn.s.Nglobal : 0);
  return l;
}

void PACK_DISTURBANCE(std::span<double> x) {
  for (const block& b : blocks(DISTURBANCE_LAYOUT())) {
    const std::vector<double>& level0 = (*b.levels)[0];
    std::copy(level0.begin(), level0.begin() + b.vm->Nglobal, x.begin() + b.off);
  }
}

void UNPACK_DISTURBANCE(std::span<const double> x, bool levels) {
  for (const block& b : blocks(DISTURBANCE_LAYOUT())) {
    std::array<std::vector<double>, 4>& c = *b.levels;
    std::copy(x.begin() + b.off, x.begin() + b.off + b.vm->Nglobal, c[0].begin());
    if (levels) c[1] = c[2] = c[0];
  }
}

std::vector<double> VARTG_QUADRATURE_WEIGHTS() {
  std::vector<double> w = elliptic_ops.elem_mass;
  w.resize(uz(mesh_data.Nelemental), 0.0);
  if (model_switches.isCylindrical)
    for (size_t i = 0; i < w.size(); ++i) w[i] *= TWO_PI * geometry.node_y[i];
  return w;
}

double INT_EIGVEC_BY_EIGVEC(std::int64_t n, std::span<const double> a, std::span<const double> b,
                            const std::vector<double>& wts) {
  const disturbance_layout l = DISTURBANCE_LAYOUT();
  if (n != l.n || a.size() < uz(n) || b.size() < uz(n)) return 0.0;
  double s = 0.0;
  for (const block& k : blocks(l)) s += block_sum(*k.vm, k.off, a.data(), b.data(), wts);
  return s;
}

double GET_PERT_EK(const std::vector<double>& wts) {
  disturbance_layout l = DISTURBANCE_LAYOUT();
  l.has_s = false;  // the scalar carries no kinetic energy
  double s = 0.0;
  for (const block& k : blocks(l)) {
    const double* x = (*k.levels)[0].data();
    s += block_sum(*k.vm, 0, x, x, wts);
  }
  return 0.5 * s;
}

}  // namespace trelk

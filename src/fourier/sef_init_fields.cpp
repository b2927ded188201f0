#include "fourier/sef_init_fields.hpp"

#include <algorithm>
#include <array>
#include <complex>
#include <span>

#include "base/msg_passing.hpp"
#include "expr/math_parser.hpp"
#include "fourier/sef_dft_layout.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "mesh/config.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/loaded_fields.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

sef_plane_factors_t sef_plane_factors;

namespace {

using cplx = std::complex<double>;

// One variable: its numbering, its mode arrays by level (null where the variable keeps fewer
// levels) and its boundary formulas.
struct variable {
  const var_map* vm = nullptr;
  std::array<mode_array*, 4> level{};
  const std::vector<std::int32_t>* bc_fn = nullptr;
};

// The plane values of one quantity at one node, per level, and the levels in use.
struct node_transform {
  std::array<std::vector<cplx>, 4> plane_vals;
  node_transform() {
    for (auto& v : plane_vals) v.assign(static_cast<std::size_t>(std::max(fourier_counts.Nz_planes, 0)), 0.0);
  }

  // Global node i (0-based) of V: formula fn on every plane at the times of levels 0..nlev-1,
  // transformed forward, the owned modes stored in each level's array.
  void apply(const variable& V, std::int64_t i, std::int32_t fn, std::int32_t nlev) {
    const fourier_counts_t& fc = fourier_counts;
    const std::size_t n = static_cast<std::size_t>(V.vm->gmap_inv[static_cast<std::size_t>(i)] - 1);
    const double x = geometry.node_x[n], y = geometry.node_y[n];
    const double t = stepping_state.t, dt = run_settings.dt;
    std::array<double, 7> vars = {0.0, x, y, 0.0, 0.0, run_settings.RKV, 0.0};
    for (std::int32_t m = 1; m <= fc.Nz_planes; ++m) {
      vars[3] = fc.z_plane[static_cast<std::size_t>(m)];
      for (std::int32_t L = 0; L < nlev; ++L) {
        vars[0] = t - L * dt;
        double r = 0.0;
        S_EVALUATEFN_REAL(fn, vars, r);
        plane_vals[static_cast<std::size_t>(L)][static_cast<std::size_t>(m - 1)] = {r, 0.0};
      }
    }
    const field_distribution_t& fd = field_distribution;
    for (std::int32_t L = 0; L < nlev; ++L) {
      std::vector<cplx>& p = plane_vals[static_cast<std::size_t>(L)];
      FFT_FORWARD(sef_dft_layout.dft_plan_point, p);
      mode_array& a = *V.level[static_cast<std::size_t>(L)];
      for (std::int32_t j = fd.first_field; j <= fd.last_field; ++j) a(i, j) = p[static_cast<std::size_t>(j - 1)];
    }
  }

  // The Dirichlet nodes of a list, each with the formula of the boundary that gives its value.
  void boundary(const variable& V, const std::vector<std::int32_t>& nodes, std::int32_t n, std::int32_t nlev) {
    for (std::int32_t q = 0; q < n && static_cast<std::size_t>(q) < nodes.size(); ++q) {
      const std::int32_t g = nodes[static_cast<std::size_t>(q)];
      const std::int32_t bid = V.vm->bid_of_node[static_cast<std::size_t>(g - V.vm->nfree - 1)];
      const std::int32_t fn = (bid >= 0 && static_cast<std::size_t>(bid) < V.bc_fn->size())
                                  ? (*V.bc_fn)[static_cast<std::size_t>(bid)]
                                  : 0;
      apply(V, g - 1, fn, nlev);
    }
  }
};

void zero(mode_array& a) { std::fill(a.a.begin(), a.a.end(), cplx(0.0, 0.0)); }

// Levels 1..3 of the steady Dirichlet rows equal to level 0: a formula without t is evaluated once.
void copy_steady(const variable& V) {
  const field_distribution_t& fd = field_distribution;
  const var_map& vm = *V.vm;
  for (std::int32_t q = 0; q < vm.n_dir_steady && static_cast<std::size_t>(q) < vm.dir_steady.size(); ++q) {
    const std::int64_t i = vm.dir_steady[static_cast<std::size_t>(q)] - 1;
    for (std::int32_t j = fd.first_field; j <= fd.last_field; ++j)
      for (std::size_t L = 1; L < 4; ++L) (*V.level[L])(i, j) = (*V.level[0])(i, j);
  }
}

void build_inv_r_planes() {
  std::vector<double>& f = sef_plane_factors.inv_r_planes;
  const std::int64_t nseg = sef_dft_layout.nnode_seg, Nz = fourier_counts.Nz_planes;
  f = std::vector<double>();
  f.assign(static_cast<std::size_t>(std::max<std::int64_t>(Nz * nseg, 0)), 0.0);
  if (Nz < 1) return;
  const std::int64_t first = process_info.rank * nseg;
  const std::int64_t c = std::min(mesh_data.Nelemental - first, nseg);
  const std::vector<double>& inv_r = elliptic_ops.inv_r;
  for (std::int64_t m = 0; m < Nz; ++m)
    for (std::int64_t k = 0; k < c; ++k)
      f[static_cast<std::size_t>(m * nseg + k)] = inv_r[static_cast<std::size_t>(first + k)];
}

}  // namespace

void INITIALIZE_FLOW_VECTORS_FOURIER3D() {
  sef_mode_fields_t& m = sef_mode_fields;
  const var_numbering_t& vn = var_numbering;
  const bc_table_t& bc = bc_table;
  const cfg_functions_t& cf = cfg_functions;
  const bool scalar = model_switches.isScalar, mhd = model_switches.isMHD;
  const auto levels = [](std::array<mode_array, 4>& a) {
    return std::array<mode_array*, 4>{&a[0], &a[1], &a[2], &a[3]};
  };
  const variable U{&vn.u, levels(m.u_modes), &bc.bc_fn_u}, V{&vn.v, levels(m.v_modes), &bc.bc_fn_v},
      W{&vn.w, levels(m.w_modes), &bc.bc_fn_w}, S{&vn.s, levels(m.s_modes), &bc.bc_fn_s},
      P{&vn.p, {&m.p_modes, nullptr, nullptr, nullptr}, &bc.bc_fn_p},
      E{&vn.e, {&m.e_modes, nullptr, nullptr, nullptr}, &bc.bc_fn_e};
  node_transform nt;

  zero(m.u_modes[3]);
  zero(m.v_modes[3]);
  zero(m.w_modes[3]);
  if (scalar) zero(m.s_modes[3]);

  if (!base_flow_loaded) {
    if (cf.has_init_field) {
      for (std::size_t L = 0; L < 4; ++L) {
        zero(m.u_modes[L]);
        zero(m.v_modes[L]);
        if (L < 3) zero(m.w_modes[L]);
      }
      zero(m.p_modes);
      if (mhd && m.e_modes.exists) zero(m.e_modes);
      for (const auto& [var, fn] : {std::pair{&U, cf.init_fn_u}, std::pair{&V, cf.init_fn_v}, std::pair{&W, cf.init_fn_w}})
        for (std::int64_t i = 0; i < var->vm->Nglobal; ++i) nt.apply(*var, i, fn, 4);
      for (std::int64_t i = 0; i < vn.p.Nglobal; ++i) nt.apply(P, i, cf.init_fn_p, 1);
    }
    if (scalar) {
      for (mode_array& a : m.s_modes) zero(a);
      if (cf.has_init_scalar)
        for (std::int64_t i = 0; i < vn.s.Nglobal; ++i) nt.apply(S, i, cf.init_fn_s, 4);
    }
  }

  nt.boundary(P, vn.p.dir_steady, vn.p.n_dir_steady, 1);
  nt.boundary(U, vn.u.dir_steady, vn.u.n_dir_steady, 1);
  nt.boundary(V, vn.v.dir_steady, vn.v.n_dir_steady, 1);
  nt.boundary(W, vn.w.dir_steady, vn.w.n_dir_steady, 1);
  copy_steady(U);
  copy_steady(V);
  copy_steady(W);
  if (scalar) {
    nt.boundary(S, vn.s.dir_steady, vn.s.n_dir_steady, 1);
    copy_steady(S);
  }
  if (mhd && m.e_modes.exists) nt.boundary(E, vn.e.dir_steady, vn.e.n_dir_steady, 1);
  nt.boundary(P, vn.p.dir_transient, vn.p.n_dir_transient, 1);
  nt.boundary(U, vn.u.dir_transient, vn.u.n_dir_transient, 4);
  nt.boundary(V, vn.v.dir_transient, vn.v.n_dir_transient, 4);
  nt.boundary(W, vn.w.dir_transient, vn.w.n_dir_transient, 4);
  if (scalar) nt.boundary(S, vn.s.dir_transient, vn.s.n_dir_transient, 4);
  if (mhd && m.e_modes.exists) nt.boundary(E, vn.e.dir_transient, vn.e.n_dir_transient, 1);

  build_inv_r_planes();
}

}  // namespace trelk

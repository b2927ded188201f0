// Particle tests: a mesh read by the start-up in this process, a frozen base flow written
// straight into the current velocity level, particles placed at physical points, and
// tracking steps run with their output captured.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cli_session.hpp"
#include "base/conventions.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "particles/ptcl_tracking.hpp"
#include "state/run_settings.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

using vel_fn = std::function<double(double x, double y, double z)>;

// Start-up on the mesh (every boundary id 1, a wall), then the tracking settings; the flow
// vectors exist and are zero.
inline bool start_tracking(const scratch_dir& dir, const std::string& mesh, int N, double dt, int steps_per_track,
                           const std::string& extra_cfg = "") {
  const std::string cfg = "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\nbtag 1 vel 1\n" + extra_cfg;
  if (run_setup(dir, cfg, "m.msh", mesh).stopped) return false;
  run_settings.dt = dt;
  ptcl_tracking_state.steps_per_track = steps_per_track;
  ptcl_tracking_state.tracking_active = true;
  const var_numbering_t& vn = var_numbering;
  for (std::size_t l = 0; l < 4; ++l) {
    flow_fields.u[l].assign(uz(vn.u.Nglobal), 0.0);
    flow_fields.v[l].assign(uz(vn.v.Nglobal), 0.0);
    flow_fields.w[l].assign(mesh_data.Ndimension == 3 ? uz(vn.w.Nglobal) : 0, 0.0);
  }
  return true;
}

// The current velocity level set to (u, v[, w]) at the nodes.
inline void set_flow(const vel_fn& u, const vel_fn& v, const vel_fn& w = nullptr) {
  const geometry_t& g = geometry;
  const bool three_d = mesh_data.Ndimension == 3;
  const auto fill = [&](const var_map& m, std::vector<double>& f, const vel_fn& fn) {
    for (std::size_t k = 0; k < f.size(); ++k) {
      const std::size_t j = uz(m.gmap_inv[k] - 1);
      f[k] = fn(g.node_x[j], g.node_y[j], three_d ? g.node_z[j] : 0.0);
    }
  };
  fill(var_numbering.u, flow_fields.u[0], u);
  fill(var_numbering.v, flow_fields.v[0], v);
  if (three_d) fill(var_numbering.w, flow_fields.w[0], w);
}

// The element holding the physical point (0 for none) and the parametric coordinates there.
inline std::int32_t locate(const std::array<double, 3>& p, std::array<double, 3>& para) {
  std::int32_t e = 0;
  if (mesh_data.Ndimension == 3)
    FIND_PARA_COORDS_3D(p, para, e);
  else
    FIND_PARA_COORDS_2D(std::span<const double>(p.data(), 2), para, e);
  return e;
}

// The particle set replaced by particles at the points (identities 1..n); false when a point
// lies in no element.
inline bool place(const std::vector<std::array<double, 3>>& points) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  const bool three_d = mesh_data.Ndimension == 3;
  st.ptcl_xi.clear();
  st.ptcl_eta.clear();
  st.ptcl_zeta.clear();
  st.ptcl_elem.clear();
  st.ptcl_ID.clear();
  for (const auto& p : points) {
    std::array<double, 3> para{};
    const std::int32_t e = locate(p, para);
    if (e < 1) return false;
    st.ptcl_elem.push_back(e);
    st.ptcl_xi.push_back(para[0]);
    st.ptcl_eta.push_back(para[1]);
    if (three_d) st.ptcl_zeta.push_back(para[2]);
    st.ptcl_ID.push_back(static_cast<std::int32_t>(st.ptcl_ID.size() + 1));
  }
  st.n_ptcls = static_cast<std::int64_t>(points.size());
  return true;
}

// The physical position of the particle in slot k.
inline std::array<double, 3> position(std::int64_t k) {
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  const geometry_t& g = geometry;
  const bool three_d = mesh_data.Ndimension == 3;
  std::array<double, 3> x{};
  GET_X_PHYS_FROM_PARA(mesh_data.Nqdpts, mesh_data.Ndimension, st.ptcl_elem[uz(k)], numbering.elem_num_map,
                       gll_basis.gll_pts, g.node_x, g.node_y, st.ptcl_xi[uz(k)], st.ptcl_eta[uz(k)], x[0], x[1],
                       g.node_z, three_d ? st.ptcl_zeta[uz(k)] : 0.0, three_d ? &x[2] : nullptr);
  return x;
}

// One tracking step with its output; the current level is left as it is.
inline std::string track_step() {
  stdout_capture cap;
  TRACK_STEP_SE();
  return cap.take();
}

// Prepares tracking and runs the three calls that fill the history with a steady flow.
inline void fill_steady_history() {
  {
    stdout_capture cap;
    TRACK_PARTICLES_INIT();
  }
  for (int k = 0; k < 3; ++k) track_step();
}

// A row of n unit squares [i, i+1] x [0, 1], element i+1 with its vertex list turned by
// rot[i] places (its local sides turn with it); every boundary side has id 1.
inline std::string rotated_row(const std::vector<int>& rot) {
  const int n = static_cast<int>(rot.size());
  std::string s = std::to_string(2 * (n + 1)) + "\n";
  for (int j = 0; j <= 1; ++j)
    for (int i = 0; i <= n; ++i)
      s += num17(i) + " " + num17(j) + " " + std::to_string(1 + i + (n + 1) * j) + "\n";
  s += std::to_string(n) + "\n";
  for (int i = 0; i < n; ++i) {
    const std::array<int, 4> v{1 + i, 2 + i, n + 3 + i, n + 2 + i};
    const std::array<int, 4> b{1, i == n - 1 ? 1 : 0, 1, i == 0 ? 1 : 0};
    s += std::to_string(i + 1);
    for (int k = 0; k < 4; ++k) (s += ' ') += std::to_string(v[uz((k + rot[uz(i)]) % 4)]);
    for (int k = 0; k < 4; ++k) (s += ' ') += std::to_string(b[uz((k + rot[uz(i)]) % 4)]);
    s += " 1\n";
  }
  return s;
}

}  // namespace trelk::test

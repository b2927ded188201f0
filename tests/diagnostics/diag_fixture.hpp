// A discretisation ready for the diagnostic commands without a solver: the mesh set up in a
// scratch folder that is also the working folder for the tables, the normals and derivative
// operators built, the flow-field vectors filled from formulas at the nodes, and command
// lines made from text.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/outbuf.hpp"
#include "command/command_line.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "operators/op_fixture.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/command_text.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk::test {

// f at every node into the global vector of a variable.
inline void set_field(std::vector<double>& global, const var_map& vm, const field_fn& f) {
  const geometry_t& G = geometry;
  for (std::size_t i = 0; i < static_cast<std::size_t>(mesh_data.Nelemental); ++i)
    global[static_cast<std::size_t>(vm.gmap[i] - 1)] = f(G.node_x[i], G.node_y[i],
                                                         G.node_z.empty() ? 0.0 : G.node_z[i]);
}

// f at every node into field k's column of a perturbation vector.
inline void set_pert(pert_array& a, std::int32_t k, const var_map& vm, const field_fn& f) {
  const std::span<double> c = pert_column(a, k);
  const geometry_t& G = geometry;
  for (std::size_t i = 0; i < static_cast<std::size_t>(mesh_data.Nelemental); ++i)
    c[static_cast<std::size_t>(vm.gmap[i] - 1)] = f(G.node_x[i], G.node_y[i], 0.0);
}

// Runs fn with standard output captured and returns what it printed.
template <class F>
std::string captured(F&& fn) {
  stdout_capture cap;
  fn();
  return cap.take();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the pert command would do before init: one perturbation field of wavenumber m, with
// or without the swirl.
inline auto one_pert(double m, bool wvel = false) {
  return [=] {
    pert_settings.isPert = true;
    pert_settings.Npert_fields = 1;
    pert_settings.pert_wavenumber = {m};
    model_switches.isWvel = wvel;
    captured([] {
      EVALUATE_MPI_FIELD_DISTIBUTION();
      REALLOC_LIN_PERT_VECTORS();
    });
  };
}

// Every velocity part of the perturbation fields to zero (the start is random).
inline void clear_pert_velocity() {
  for (auto* parts :
       {&pert_state.up, &pert_state.vp, &pert_state.wp, &pert_state.up_imag, &pert_state.vp_imag, &pert_state.wp_imag})
    for (pert_array& a : *parts) std::fill(a.val.begin(), a.val.end(), 0.0);
}

class diag_case : public ::testing::Test {
 protected:
  scratch_dir dir{"diag"};
  std::filesystem::path here = std::filesystem::current_path();

  // Sets up the mesh with the statements, runs `before` (what commands would switch on) and
  // the solver preparation, and marks the solution initialised; the scratch folder becomes
  // the working folder.
  template <typename F>
  void setup(const std::string& mesh, const std::string& statements, F before) {
    std::filesystem::current_path(here);
    pert_state = pert_state_t{};
    const prepared_run r = prepare(dir, "mesh_file m.msh\n" + statements, mesh, before);
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    outbuf_store = outbuf_store_t{};
    diag_tables = diag_tables_t{};
    stepping_state.solution_initialized = true;
    std::filesystem::current_path(dir.path);
  }
  void setup(const std::string& mesh, const std::string& statements = "") {
    setup(mesh, statements, [] {});
  }
  void TearDown() override { std::filesystem::current_path(here); }

  std::string table(const std::string& name) const { return dir.read(name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path / name); }
};

// The sheared and strained flow of scripts/forces_sheared_box.py, planar and hexahedral.
inline double box_u2(double x, double y) { return 0.3 + 1.1 * x + 0.7 * y + 0.4 * x * y - 0.2 * y * y; }
inline double box_v2(double x, double y) {
  return -0.5 + 0.9 * x - 0.6 * y + 0.25 * x * x + 0.15 * x * y + 0.1 * y * y;
}
inline double box_w2(double x, double y) { return 0.2 + 0.8 * x - 0.35 * y + 0.3 * x * y; }
inline double box_p2(double x, double y) { return 1.3 + 0.6 * x - 0.45 * y + 0.2 * x * x + 0.35 * x * y; }
inline double box_u3(double x, double y, double z) {
  return 0.3 + 1.1 * x + 0.7 * y - 0.4 * z + 0.4 * x * y - 0.2 * y * z;
}
inline double box_v3(double x, double y, double z) {
  return -0.5 + 0.9 * x - 0.6 * y + 0.5 * z + 0.25 * x * x + 0.15 * x * z;
}
inline double box_w3(double x, double y, double z) {
  return 0.2 + 0.8 * x - 0.35 * y + 0.25 * z + 0.3 * x * y - 0.1 * z * z;
}
inline double box_p3(double x, double y, double z) {
  return 1.3 + 0.6 * x - 0.45 * y + 0.25 * z + 0.2 * x * x + 0.35 * y * z;
}

using mat3 = std::array<std::array<double, 3>, 3>;
inline std::array<double, 3> turned(const mat3& R, const std::array<double, 3>& a) {
  std::array<double, 3> b{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) b[i] += R[i][j] * a[j];
  return b;
}
inline std::array<double, 3> turned_back(const mat3& R, const std::array<double, 3>& a) {
  std::array<double, 3> b{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) b[i] += R[j][i] * a[j];
  return b;
}

enum class box_kind { planar, axisymmetric, hexahedral };

// The skewed box turned by R about the origin (x' = R x), with the flow turned alike
// (u'(x') = R u(R^T x'), p'(x') = p(R^T x')); in planar runs R turns about z and w is carried
// as a scalar. ids: the sides v = 0, u = 1, v = 1, u = 0 or the faces w = 0, v = 0, u = 1,
// v = 1, u = 0, w = 1.
using setup_fn = std::function<void(const std::string& mesh, const std::string& statements)>;
inline void sheared_box(const setup_fn& setup, box_kind kind, const mat3& R) {
  if (kind == box_kind::hexahedral) {
    setup(mesh_3d(2, 2, 2,
                  [&](double a, double b, double g) {
                    const std::array<double, 3> X{0.1 + 2 * a - 0.4 * b + 0.2 * g, -0.2 + 0.3 * a + 1.2 * b - 0.1 * g,
                                                  0.3 + 0.2 * a + 0.25 * b + g};
                    return turned(R, X);
                  },
                  {1, 2, 3, 4, 5, 6}),
          "gvar_n 4\ngvar_rkv 4\n");
    const auto flow = [&](std::size_t i) {
      return [&, i](double x, double y, double z) {
        const std::array<double, 3> X = turned_back(R, {x, y, z});
        const std::array<double, 3> U{box_u3(X[0], X[1], X[2]), box_v3(X[0], X[1], X[2]), box_w3(X[0], X[1], X[2])};
        return i < 3 ? turned(R, U)[i] : box_p3(X[0], X[1], X[2]);
      };
    };
    set_field(flow_fields.u[0], var_numbering.u, flow(0));
    set_field(flow_fields.v[0], var_numbering.v, flow(1));
    set_field(flow_fields.w[0], var_numbering.w, flow(2));
    set_field(flow_fields.p, var_numbering.p, flow(3));
    return;
  }
  setup(mesh_2d(2, 2,
                [&](double a, double b) {
                  const std::array<double, 3> X = turned(R, {0.2 + 2 * a - 0.5 * b, 0.5 + 0.4 * a + 1.2 * b, 0.0});
                  return std::array<double, 2>{X[0], X[1]};
                },
                {1, 2, 3, 4}),
        "gvar_n 5\ngvar_rkv 4\n");
  model_switches.isCylindrical = kind == box_kind::axisymmetric;
  model_switches.isWvel = true;
  const auto flow = [&](std::size_t i) {
    return [&, i](double x, double y, double) {
      const std::array<double, 3> X = turned_back(R, {x, y, 0.0});
      const std::array<double, 3> U{box_u2(X[0], X[1]), box_v2(X[0], X[1]), 0.0};
      return i < 2 ? turned(R, U)[i] : i == 2 ? box_w2(X[0], X[1]) : box_p2(X[0], X[1]);
    };
  };
  set_field(flow_fields.u[0], var_numbering.u, flow(0));
  set_field(flow_fields.v[0], var_numbering.v, flow(1));
  set_field(flow_fields.w[0], var_numbering.w, flow(2));
  set_field(flow_fields.p, var_numbering.p, flow(3));
}

inline constexpr mat3 NO_TURN{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

}  // namespace trelk::test

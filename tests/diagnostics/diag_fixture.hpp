// A discretisation ready for the diagnostic commands without a solver: the mesh set up in a
// scratch folder that is also the working folder for the tables, the normals and derivative
// operators built, the flow-field vectors filled from formulas at the nodes, and command
// lines made from text.
#pragma once
#include <gtest/gtest.h>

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
    global[static_cast<std::size_t>(vm.gmap[i] - 1)] =
        f(G.node_x[i], G.node_y[i], G.node_z.empty() ? 0.0 : G.node_z[i]);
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
  for (auto* parts : {&pert_state.up, &pert_state.vp, &pert_state.wp, &pert_state.up_imag, &pert_state.vp_imag,
                      &pert_state.wp_imag})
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
  void setup(const std::string& mesh, const std::string& statements = "") { setup(mesh, statements, [] {}); }
  void TearDown() override { std::filesystem::current_path(here); }

  std::string table(const std::string& name) const { return dir.read(name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path / name); }
};

}  // namespace trelk::test

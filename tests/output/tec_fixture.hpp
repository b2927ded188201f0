// Set-up of small meshes for the Tecplot tests: the start-up in a scratch folder, the
// derivative store as an init builds it, and field vectors filled from formulas.
#pragma once
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_tokens.hpp"
#include "app/cli.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "output/tec_out.hpp"
#include "output/tec_reader.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/meshgen.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/time_int.hpp"

namespace trelk::test {

using field_fn = std::function<double(double x, double y, double z)>;

// Start-up on the mesh with N nodes per edge, then the derivative operators of an init.
inline void tec_setup(const std::string& mesh, int N, const std::string& statements = "") {
  scratch_dir dir("tec_setup");
  const setup_run r = run_setup(dir, "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\n" + statements, "m.msh", mesh);
  ASSERT_FALSE(r.stopped) << r.output;
  tec_out_state = tec_out_state_t{};
  run_settings.forced_deriv_eval_type = 3;
  run_settings.forced_grad_eval_type = 2;
  stdout_capture cap;
  MAKE_SPATIAL_DERIVS();
  cap.take();
  stepping_state.solution_initialized = true;
}

// The solver preparation of an init (element operators, boundary-node sets, initial fields),
// with perturbation fields of the given wavenumbers declared first.
inline void tec_prepare(const std::vector<double>& wavenumbers = {}) {
  elliptic_ops = elliptic_ops_t{};
  field_distribution = field_distribution_t{};
  for (neumann_bc_set* s : {&nbc_x, &nbc_p_ho, &nbc_u, &nbc_v, &nbc_w, &nbc_p, &nbc_s, &nbc_e}) *s = neumann_bc_set{};
  pert_settings.isPert = !wavenumbers.empty();
  pert_settings.Npert_fields = static_cast<std::int32_t>(wavenumbers.size());
  pert_settings.pert_wavenumber = wavenumbers;
  stdout_capture cap;
  EVALUATE_MPI_FIELD_DISTIBUTION();
  REALLOC_LIN_PERT_VECTORS();
  INIT_FOR_STEPPING();
  cap.take();
}

inline double node_z(std::size_t i) { return geometry.node_z.empty() ? 0.0 : geometry.node_z[i]; }

// The global vector of a variable from its values at the elemental nodes.
inline void set_field(std::vector<double>& global, const var_map& map, const field_fn& f) {
  for (std::size_t i = 0; i < map.gmap.size(); ++i)
    global[static_cast<std::size_t>(map.gmap[i] - 1)] = f(geometry.node_x[i], geometry.node_y[i], node_z(i));
}

// Column k of a perturbation part from its values at the elemental nodes.
inline void set_pert(pert_array& a, std::int32_t k, const var_map& map, const field_fn& f) {
  std::span<double> col = pert_column(a, k);
  for (std::size_t i = 0; i < map.gmap.size(); ++i)
    col[static_cast<std::size_t>(map.gmap[i] - 1)] = f(geometry.node_x[i], geometry.node_y[i], node_z(i));
}

// The formula at every elemental node.
inline std::vector<double> at_nodes(const field_fn& f) {
  std::vector<double> v(geometry.node_x.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = f(geometry.node_x[i], geometry.node_y[i], node_z(i));
  return v;
}

// Runs f with standard output captured and returns what it printed.
inline std::string captured(const std::function<void()>& f) {
  stdout_capture cap;
  f();
  return cap.take();
}

inline bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

inline tec_var_selection select_vars(std::initializer_list<tec_var> on) {
  tec_var_selection s{};
  for (const tec_var v : on) s[static_cast<std::size_t>(v)] = true;
  return s;
}

// Field k written with the selection into a scratch file and read back, with what the
// writer printed.
struct written_field {
  tec_read_file file;
  std::string out;
};
inline written_field write_field(std::int32_t k, const tec_var_selection& vars, const std::string& expr = "",
                                 double rotation = 0.0, bool with_ape = false) {
  scratch_dir dir("tec_field");
  const in_dir cd(dir);  // the APE group writes its reference profile where the run is
  const std::filesystem::path p = dir.path / "f.plt";
  written_field w;
  w.out = captured([&] { TEC_BIN(k, p.string(), false, with_ape, false, expr, vars, rotation); });
  w.file = read_tec_file(p);
  return w;
}

// The largest |value - exact| over the nodes.
template <typename V>
double max_error(const std::vector<V>& v, const std::vector<double>& exact) {
  double e = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) e = std::max(e, std::fabs(static_cast<double>(v[i]) - exact[i]));
  return e;
}
template <typename V>
double max_error(const std::vector<V>& v, double exact) {
  return max_error(v, std::vector<double>(v.size(), exact));
}

}  // namespace trelk::test

// Tecplot output of a two-dimensional field of 10^6 elemental nodes (200 x 200 elements,
// N = 5): the default field file (velocity, pressure and vorticity, with boundary zones),
// the same without vorticity (the writing alone), and the mesh file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/console.hpp"
#include "mesh/flow_fields.hpp"
#include "output/tec_out.hpp"
#include "sem_mesh.hpp"
#include "single_thread_main.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace {

using namespace trelk;

std::string file_name;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  bench::mesh_2d(200, 200, 5, [](double u, double v) { return std::array<double, 2>{2.0 * u + 0.1 * v, v}; }, false);
  // The flow variables share the plain numbering here.
  for (var_map* m : {&var_numbering.u, &var_numbering.v, &var_numbering.p}) {
    m->exists = true;
    m->gmap = numbering.gmap;
    m->Nglobal = numbering.Nglobal;
  }
  const auto n = static_cast<std::size_t>(numbering.Nglobal);
  flow_fields.u[0].assign(n, 0.0);
  flow_fields.v[0].assign(n, 0.0);
  flow_fields.p.assign(n, 0.0);
  for (std::size_t i = 0; i < geometry.node_x.size(); ++i) {
    const auto g = static_cast<std::size_t>(numbering.gmap[i] - 1);
    flow_fields.u[0][g] = std::sin(geometry.node_x[i]) * std::cos(geometry.node_y[i]);
    flow_fields.v[0][g] = -std::cos(geometry.node_x[i]) * std::sin(geometry.node_y[i]);
    flow_fields.p[g] = geometry.node_x[i] * geometry.node_y[i];
  }
  run_settings.forced_deriv_eval_type = 3;
  run_settings.forced_grad_eval_type = 2;
  MAKE_SPATIAL_DERIVS();
  stepping_state.solution_initialized = true;
  file_name = (std::filesystem::temp_directory_path() / "trelk_bench_tecplot.plt").string();
  std::printf("elemental nodes: %lld\n", static_cast<long long>(mesh_data.Nelemental));
}

void field_file(benchmark::State& state, const tec_var_selection& vars) {
  setup();
  for (auto _ : state) TEC_BIN(0, file_name, false, false, false, "", vars, 0.0);
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(file_name)) / 1e6;
  state.counters["nodes"] = static_cast<double>(mesh_data.Nelemental);
  std::remove(file_name.c_str());
}

void BM_FieldFileDefault(benchmark::State& state) { field_file(state, TEC_DEFAULT_VARS); }
void BM_FieldFileVelocityPressure(benchmark::State& state) {
  tec_var_selection vars = TEC_DEFAULT_VARS;
  vars[TEC_VORT] = false;
  field_file(state, vars);
}
void BM_MeshFile(benchmark::State& state) {
  setup();
  for (auto _ : state) TEC_MESH(file_name);
  std::remove(file_name.c_str());
}

BENCHMARK(BM_FieldFileDefault)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FieldFileVelocityPressure)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MeshFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

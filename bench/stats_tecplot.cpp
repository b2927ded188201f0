// The Tecplot file of the Reynolds-stress statistics, written from statistics at every element
// node: a two-dimensional mesh of 10^5 quadrilaterals at N = 8 and a three-dimensional mesh of
// 2 10^4 hexahedra at N = 5, each also with twice the elements, to show that the merging of
// coincident nodes grows linearly. The mesh is distorted so that no coordinate repeats by chance.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "channel_case.hpp"
#include "sem_mesh.hpp"
#include "single_thread_main.hpp"
#include "state/run_settings.hpp"
#include "stats/timeavgrs.hpp"

namespace {

using namespace trelk;

// The statistics of a two-component (2-D) or three-dimensional run, filled with a smooth field.
timeavgrs_fields statistics() {
  timeavgrs_fields f;
  f.w_active = mesh_data.Ndimension == 3;
  const auto n = static_cast<std::size_t>(mesh_data.Nelemental);
  for (int a = 0; a < RS_ARRAYS; ++a) {
    const bool w_array = a == RS_W || a == RS_UW || a == RS_VW || a == RS_WW;
    f.held[static_cast<std::size_t>(a)] = (a <= RS_VV || a == RS_DISSIP) || (w_array && f.w_active);
    if (!f.held[static_cast<std::size_t>(a)]) continue;
    std::vector<double>& v = f.avg[static_cast<std::size_t>(a)];
    v.resize(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(geometry.node_x[i] + a) * std::cos(geometry.node_y[i]);
  }
  f.dissip_now = f.avg[RS_DISSIP];
  return f;
}

// The mesh of dim dimensions with scale times the elements, built without its messages.
void make_mesh(int dim, int scale) {
  bench::quiet q;
  if (dim == 2)
    bench::mesh_2d(400, 250 * scale, 8, [](double u, double v) { return std::array<double, 2>{4.0 * u + 0.3 * v * v, v}; },
                   false);
  else
    bench::mesh_3d(40, 25 * scale, 20, 5, [](double u, double v, double w) {
      return std::array<double, 3>{u + 0.1 * v * w, v, 0.5 * w + 0.05 * u * u};
    });
}

void write_file(benchmark::State& state, int dim) {
  make_mesh(dim, static_cast<int>(state.range(0)));
  const timeavgrs_fields f = statistics();
  const std::string prefix = (std::filesystem::temp_directory_path() / "trelk_bench_stats_").string();
  const std::string name = prefix + "tec_out.plt";
  for (auto _ : state) timeavgrs_tecplot(f, prefix);
  state.counters["elements"] = static_cast<double>(mesh_data.Nelem);
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(name)) / 1e6;
  std::filesystem::remove(name);
  RESET_ALL_RECORDS();
}

void BM_StatsTecplot2D(benchmark::State& state) { write_file(state, 2); }
void BM_StatsTecplot3D(benchmark::State& state) { write_file(state, 3); }

BENCHMARK(BM_StatsTecplot2D)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_StatsTecplot3D)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// The merge of coincident element points of a Tecplot zone, for element counts up to 10^5 at
// N = 6 (3.6 million points): the points of a square grid of elements of GLL-like nodes,
// sheared so that no coordinate lies on the hash grid, in the tensor order of the writers;
// and the whole writer of such a zone with X, Y and three fields on a mesh of 10^5 elements.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "output/tec_merge.hpp"
#include "sem_mesh.hpp"
#include "single_thread_main.hpp"

namespace {

struct points {
  std::vector<float> x, y;
};

points grid(int side, int n) {
  points p;
  const auto total = static_cast<std::size_t>(side) * side * n * n;
  p.x.reserve(total);
  p.y.reserve(total);
  const double pi = 3.141592653589793;
  std::vector<double> node(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) node[static_cast<std::size_t>(i)] = 0.5 * (1.0 - std::cos(pi * i / (n - 1)));
  for (int ey = 0; ey < side; ++ey)
    for (int ex = 0; ex < side; ++ex)
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          const double u = (ex + node[static_cast<std::size_t>(b)]) / side,
                       v = (ey + node[static_cast<std::size_t>(a)]) / side;
          p.x.push_back(static_cast<float>(3.0 * u + 0.37 * v));
          p.y.push_back(static_cast<float>(2.0 * v + 0.11 * u * u));
        }
  return p;
}

void BM_MergePoints(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0)), n = 6;
  const points p = grid(side, n);
  std::size_t kept = 0;
  for (auto _ : state) {
    const trelk::tec_merged_nodes z = trelk::TEC_MERGE_NODES(side * side, n, 2, p.x, p.y, {});
    kept = z.kept.size();
    benchmark::DoNotOptimize(z.map.data());
  }
  state.counters["elements"] = static_cast<double>(side) * side;
  state.counters["points"] = static_cast<double>(p.x.size());
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["per_point"] = benchmark::Counter(
      static_cast<double>(p.x.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetComplexityN(static_cast<benchmark::IterationCount>(p.x.size()));
}
BENCHMARK(BM_MergePoints)->Arg(100)->Arg(173)->Arg(316)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_WriteMergedZone(benchmark::State& state) {
  using namespace trelk;
  bench::mesh_2d(
      316, 316, 6,
      [](double u, double v) {
        return std::array<double, 2>{3.0 * u + 0.37 * v, 2.0 * v};
      },
      false);
  const std::size_t n = geometry.node_x.size();
  std::vector<double> a(n), b(n), c(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = std::sin(geometry.node_x[i]);
    b[i] = geometry.node_x[i] * geometry.node_y[i];
    c[i] = std::cos(geometry.node_y[i]);
  }
  const std::vector<std::string> names = {"X", "Y", "a", "b", "c"};
  const std::vector<std::span<const double>> cols = {geometry.node_x, geometry.node_y, a, b, c};
  const std::string file = (std::filesystem::temp_directory_path() / "trelk_bench_merged.plt").string();
  for (auto _ : state) benchmark::DoNotOptimize(TEC_WRITE_MERGED_ZONE(file, "bench", names, cols));
  state.counters["elements"] = static_cast<double>(mesh_data.Nelem);
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::remove(file.c_str());
}
BENCHMARK(BM_WriteMergedZone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// The set-up of over-integration on a small mesh at N = 4: the projection, interpolation and
// de-aliasing matrices for Q quadrature points per direction, built from the one-dimensional
// basis. Their cost grows as Q^4 (the two-dimensional matrices hold Q^2 x Q^2 values), so the
// largest sizes the command takes stay within seconds.
#include <benchmark/benchmark.h>

#include <array>

#include "channel_case.hpp"
#include "operators/overint.hpp"
#include "sem_mesh.hpp"
#include "single_thread_main.hpp"
#include "state/run_settings.hpp"

namespace trelk {
namespace {

void BM_OverIntegrationMatrices(benchmark::State& state) {
  bench::mesh_2d(4, 4, 4, [](double x, double y) { return std::array<double, 2>{x, y}; }, false);
  run_settings.Noverint = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    bench::quiet q;
    MAKE_OVER_INTEGRATION_MATRICES();
  }
  state.counters["Q"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OverIntegrationMatrices)->Arg(20)->Arg(40)->Arg(60)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace trelk

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

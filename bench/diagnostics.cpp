// The diagnostics that a loop body calls after every stepping call, on a prepared channel of
// 64 x 64 elements at N = 8: the domain integral of "1" and of a formula with derivatives (per
// node; only the gradients a formula reads are taken), the forces on a wall and the flow
// rates of every boundary (per boundary node), and the sampling of one point (locate,
// gather, differentiate, interpolate).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "base/msg_passing.hpp"
#include "channel_case.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "single_thread_main.hpp"
#include "state/field_distribution.hpp"
#include "timeint/time_int.hpp"

namespace {

using namespace trelk;
namespace fs = std::filesystem;

constexpr int SIDE = 64;
constexpr int N_NODES = 8;

// The channel [0, 4] x [0, 1] prepared once, with a smooth flow set at the nodes.
void prepare_once() {
  static bool done = false;
  if (done) return;
  done = true;
  const fs::path dir = fs::temp_directory_path() / "trelk-bench-diagnostics";
  bench::write_channel(dir, SIDE, N_NODES, false);
  bench::start_up_in(dir);
  {
    bench::quiet q;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    INIT_FOR_STEPPING();
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(mesh_data.Nelemental); ++i) {
    const double x = geometry.node_x[i], y = geometry.node_y[i];
    flow_fields.u[0][static_cast<std::size_t>(var_numbering.u.gmap[i] - 1)] = 4 * y * (1 - y) + 0.1 * std::sin(x);
    flow_fields.v[0][static_cast<std::size_t>(var_numbering.v.gmap[i] - 1)] = 0.1 * std::cos(3 * x) * y;
    flow_fields.p[static_cast<std::size_t>(var_numbering.p.gmap[i] - 1)] = 1 - 0.08 * x;
  }
}

void BM_DomainIntegral(benchmark::State& state) {
  prepare_once();
  const char* formula = state.range(0) != 0 ? "dudx^2+dvdy^2+u*v" : "1";
  for (auto _ : state) benchmark::DoNotOptimize(DOMAIN_INTEGRAL_OF_FORMULA(formula, 0, false));
  state.SetItemsProcessed(state.iterations() * mesh_data.Nelemental);
}
BENCHMARK(BM_DomainIntegral)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ForcesOnWall(benchmark::State& state) {
  prepare_once();
  for (auto _ : state) benchmark::DoNotOptimize(COMPUTE_FORCES(1));
  state.SetItemsProcessed(state.iterations() * SIDE * N_NODES);
}
BENCHMARK(BM_ForcesOnWall)->Unit(benchmark::kMicrosecond);

void BM_FlowRates(benchmark::State& state) {
  prepare_once();
  for (auto _ : state) benchmark::DoNotOptimize(COMPUTE_FLOW_RATES());
  state.SetItemsProcessed(state.iterations() * 4 * SIDE * N_NODES);
}
BENCHMARK(BM_FlowRates)->Unit(benchmark::kMicrosecond);

void BM_SamplePoint(benchmark::State& state) {
  prepare_once();
  std::vector<double> row;
  double x = 0.1;
  for (auto _ : state) {
    x = std::fmod(x + 0.37, 3.9);
    benchmark::DoNotOptimize(SAMPLE_FLOW_AT_POINT(0, x, 0.43, 0.0, row));
  }
}
BENCHMARK(BM_SamplePoint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  INITIALISE_MPI();
  INITIALISE_OPENMP();
  return trelk::bench::run_benchmarks(argc, argv);
}

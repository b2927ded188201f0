// Restart files of a channel [0, 4] x [0, 1] of 60 x 60 distorted elements at N = 6 (129,600
// element nodes, a 13 MB base-flow file): the save (through its temporary file, synced), the
// load onto the same discretisation, onto N = 7 of the same elements, and by position from a
// 40 x 40 mesh (the nanoseconds per located node show the locator's share).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "channel_case.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "output/saveload.hpp"
#include "single_thread_main.hpp"

namespace {

using namespace trelk;
namespace fs = std::filesystem;

using bench::quiet;

const fs::path work_dir = fs::temp_directory_path() / "trelk-bench-restart";

// The channel of side x side elements at N nodes per edge, its flow filled with random values.
void set_up(int side, int N) {
  flow_fields = flow_fields_t{};
  bench::write_channel(work_dir, side, N, true);
  bench::start_up_in(work_dir);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (auto* level : {&flow_fields.u, &flow_fields.v})
    for (auto& v : *level)
      for (double& x : v) x = d(gen);
  for (double& x : flow_fields.p) x = d(gen);
}

std::string file(const char* name) { return (work_dir / name).string(); }

void BM_Save(benchmark::State& state) {
  set_up(60, 6);
  for (auto _ : state) {
    quiet q;
    if (!TRY_SAVE_NEW(file("flow.dat"), false, 0, false)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fs::file_size(file("flow.dat"))));
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loads the file written by a set-up of (side_saved, N_saved) into the current one.
void load_loop(benchmark::State& state, bool use_mesh) {
  std::int32_t status = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    quiet q;
    if (!TRY_LOAD_NEW(file("from.dat"), -1, 1.0, true, use_mesh, status)) state.SkipWithError("load failed");
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ns_per_node"] = ns / (static_cast<double>(state.iterations()) * static_cast<double>(mesh_data.Nelemental));
}

void save_from(int side, int N, bool coords) {
  set_up(side, N);
  quiet q;
  TRY_SAVE_NEW(file("from.dat"), false, 0, coords);
}

void BM_LoadSameMesh(benchmark::State& state) {
  save_from(60, 6, false);
  load_loop(state, false);
}
BENCHMARK(BM_LoadSameMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadOtherDegree(benchmark::State& state) {
  save_from(60, 6, false);
  set_up(60, 7);
  load_loop(state, false);
}
BENCHMARK(BM_LoadOtherDegree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadOtherMesh(benchmark::State& state) {
  save_from(40, 6, true);
  set_up(60, 6);
  load_loop(state, true);
}
BENCHMARK(BM_LoadOtherMesh)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// The field diagnostics that rank or merge every node, on a prepared channel of 100 x 100
// elements at N = 10 (10^6 elemental nodes) with a stratified temperature: the energies of the
// stratified flow (one ranking by temperature, one by reference height, the APE density), the
// reference-profile file, and the terms command (term magnitudes, merged nodes, both files).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/msg_passing.hpp"
#include "channel_case.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "output/stratified_energy.hpp"
#include "output/tec_out.hpp"
#include "single_thread_main.hpp"
#include "state/field_distribution.hpp"
#include "state/run_settings.hpp"
#include "timeint/time_int.hpp"

namespace {

using namespace trelk;
namespace fs = std::filesystem;

constexpr int SIDE = 100;
constexpr int N_NODES = 10;

const fs::path& case_dir() {
  static const fs::path dir = fs::temp_directory_path() / "trelk-bench-stratified";
  return dir;
}

// The channel [0, 4] x [0, 1] with a scalar, prepared once: a warm blob below cold fluid.
void prepare_once() {
  static bool done = false;
  if (done) return;
  done = true;
  bench::write_channel(case_dir(), SIDE, N_NODES, false);
  std::ofstream(case_dir() / "trelk.cfg", std::ios::app) << "gvar_scalar_diff 1\n";
  bench::start_up_in(case_dir());
  {
    bench::quiet q;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    INIT_FOR_STEPPING();
  }
  model_switches.isBuoyancy = true;
  model_switches.buoy_coeff = 1.0;
  model_switches.gravity = {0.0, -1.0, 0.0};
  for (std::size_t i = 0; i < static_cast<std::size_t>(mesh_data.Nelemental); ++i) {
    const double x = geometry.node_x[i], y = geometry.node_y[i];
    const auto at = [&](const var_map& vm) { return static_cast<std::size_t>(vm.gmap[i] - 1); };
    flow_fields.s[0][at(var_numbering.s)] = std::exp(-4.0 * ((x - 2) * (x - 2) + y * y)) + 0.3 * y;
    flow_fields.u[0][at(var_numbering.u)] = 4 * y * (1 - y);
    flow_fields.v[0][at(var_numbering.v)] = 0.1 * std::sin(3 * x) * y;
  }
}

void BM_StratifiedEnergy(benchmark::State& state) {
  prepare_once();
  stratified_energy r;
  for (auto _ : state) benchmark::DoNotOptimize(CALC_STRATIFIED_ENERGY(r));
  state.counters["profile_rows"] = static_cast<double>(r.zs.size());
  state.SetItemsProcessed(state.iterations() * mesh_data.Nelemental);
}
BENCHMARK(BM_StratifiedEnergy)->Unit(benchmark::kMillisecond);

void BM_ReferenceProfileFile(benchmark::State& state) {
  prepare_once();
  stratified_energy r;
  CALC_STRATIFIED_ENERGY(r);
  const fs::path here = fs::current_path();
  fs::current_path(case_dir());
  for (auto _ : state) {
    bench::quiet q;
    benchmark::DoNotOptimize(WRITE_T_ZREF_DATA(r));
  }
  fs::current_path(here);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.zs.size()));
}
BENCHMARK(BM_ReferenceProfileFile)->Unit(benchmark::kMillisecond);

void BM_TermsCommand(benchmark::State& state) {
  prepare_once();
  const fs::path here = fs::current_path();
  fs::current_path(case_dir());
  for (auto _ : state) {
    bench::quiet q;
    CALCULATE_TERMS("bench_");
  }
  fs::current_path(here);
  state.SetItemsProcessed(state.iterations() * mesh_data.Nelemental);
}
BENCHMARK(BM_TermsCommand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  INITIALISE_MPI();
  INITIALISE_OPENMP();
  return trelk::bench::run_benchmarks(argc, argv);
}

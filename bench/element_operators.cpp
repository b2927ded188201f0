// The solver preparation on a two-dimensional channel of 100 x 100 elements at N = 8: the
// time of the whole operator build (masses, derivative operators, shared elemental operators,
// condensation, assembly and factorisation of every global boundary system) and the memory
// it peaks at, on a uniform grid (one shared operator) and on a distorted one (every element
// its own operator); then one velocity Helmholtz solve, per degree of freedom. Also the
// search for identical elements on signatures alone, to show its n log n growth.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "base/blas_lapack.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "channel_case.hpp"
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/element.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "operators/ti_diffusion.hpp"
#include "single_thread_main.hpp"
#include "state/field_distribution.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace {

using namespace trelk;
namespace fs = std::filesystem;

constexpr int SIDE = 100;  // elements per direction
constexpr int N_NODES = 8;

using bench::quiet;

// A channel [0, 4] x [0, 1], walls and inflow Dirichlet, outflow pressure Dirichlet; distorted
// meshes move the interior vertices so that no two elements are congruent.
void set_up(bool distorted) {
  const fs::path dir = fs::temp_directory_path() / (std::string("trelk-bench-elemops-") + (distorted ? "d" : "u"));
  bench::write_channel(dir, SIDE, N_NODES, distorted);
  // The records of an earlier case go first, so that the memory figures are this case's.
  RESET_ALL_RECORDS();
  bench::start_up_in(dir);
}

// Resident memory now and its peak since the last reset, in MiB; the reset makes the peak
// that of the work that follows.
double vm_mib(const char* key) {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0.0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_OperatorBuild(benchmark::State& state) {
  const bool distorted = state.range(0) != 0;
  set_up(distorted);
  const double before = vm_mib("VmRSS:");
  double peak = 0.0;
  for (auto _ : state) {
    reset_peak();
    quiet q;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    INIT_FOR_STEPPING();
    peak = std::max(peak, vm_mib("VmHWM:"));
  }
  state.counters["elements"] = mesh_data.Nelem;
  state.counters["Ne_unique"] = elliptic_ops.Ne_unique;
  state.counters["peak_MiB"] = peak;
  state.counters["setup_MiB"] = before;
  state.counters["after_MiB"] = vm_mib("VmRSS:");
}
BENCHMARK(BM_OperatorBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One velocity Helmholtz solve on the prepared distorted channel, per degree of freedom.
void BM_HelmholtzSolve(benchmark::State& state) {
  if (elliptic_ops.Ahh.empty()) {
    set_up(true);
    quiet q;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    INIT_FOR_STEPPING();
  }
  const var_map& u = var_numbering.u;
  std::vector<double> ustar(static_cast<std::size_t>(u.Nglobal)), unew(ustar.size(), 0.0);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (double& x : ustar) x = d(gen);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DIFFUSION_STAT_COND_U(ustar, unew, 0);
    benchmark::DoNotOptimize(unew.data());
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                    static_cast<double>(state.iterations());
  state.counters["dof"] = u.Nglobal;
  state.counters["us_per_solve"] = us;
  state.counters["ns_per_dof"] = 1000.0 * us / u.Nglobal;
}
BENCHMARK(BM_HelmholtzSolve)->Unit(benchmark::kMillisecond)->UseRealTime();

// The duplicate search alone on n distinct signatures of 64 values (no element matches).
void BM_DuplicateSearch(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::vector<double> sig(static_cast<std::size_t>(n) * 128);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(0.5, 1.5);
  for (double& x : sig) x = d(gen);
  std::vector<std::int32_t> group;
  for (auto _ : state) benchmark::DoNotOptimize(MATCH_DUPLICATE_SIGNATURES(sig, 64, 2, n, 1e-10, group));
  state.counters["ns_per_element"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DuplicateSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  INITIALISE_MPI();
  INITIALISE_OPENMP();
  return trelk::bench::run_benchmarks(argc, argv);
}

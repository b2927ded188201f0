// One main step of the Krylov eigen-solver with a full window, state vectors of 10^6 entries
// (u' and v' at 5 x 10^5 nodes) and kdim 40: the restart file read and rewritten (0.33 GB,
// synced), the window slid, the QR factors and the projected eigenproblem; beside it the file
// transfer alone and the projection alone. The share is the step's time over that of the
// 1000 time steps an analysis integrates between solver steps, at the step time per velocity
// node that bench_step2d measures on its smaller case (335 ns).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/reset_records.hpp"
#include "channel_case.hpp"
#include "mesh/numbering.hpp"
#include "single_thread_main.hpp"
#include "stability/krylov/krylov_eigs.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "timeint/pert_vectors.hpp"

namespace {

using namespace trelk;
namespace fs = std::filesystem;

constexpr std::int32_t nodes = 500000, n = 2 * nodes, kdim = 40;
constexpr double step_ns_per_node = 335.0, steps_between = 1000.0;
const fs::path work_dir = fs::temp_directory_path() / "trelk-bench-krylov";
const std::string prefix = (work_dir / "lsa_").string();
const std::string stem = prefix + "field0001_";

// The mock operator: a diagonal with a dense spectrum in [0.5, 1), so that no value converges.
double d_of(std::int64_t i) { return 0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n); }

void apply_operator() {
  std::int64_t i = 0;
  for (auto* a : {&pert_state.up[0], &pert_state.vp[0]})
    for (double& v : pert_column(*a, 1)) v *= d_of(i++);
}

// One perturbation field without a mesh, and a restart file with a full window of the
// operator's Krylov sequence; the field holds the operator applied to the newest vector.
void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  RESET_ALL_RECORDS();
  fs::create_directories(work_dir);
  var_numbering.u.Nglobal = var_numbering.v.Nglobal = var_numbering.w.Nglobal = nodes;
  pert_settings.isPert = true;
  pert_settings.Npert_fields = 1;
  pert_settings.pert_wavenumber = {0.0};
  field_distribution.first_field = field_distribution.first_field_global = 0;
  field_distribution.last_field = field_distribution.last_field_global = 1;
  REALLOC_LIN_PERT_VECTORS();
  krylov_basis b;
  INIT_KRYLOV_BASIS(b, n, kdim);
  for (std::int64_t i = 0; i < n; ++i) krylov_column(b, 0)[i] = std::sin(0.001 * static_cast<double>(i)) + 1.5;
  krylov_scale(krylov_column(b, 0), n, 1.0 / krylov_norm2(krylov_column(b, 0), n));
  for (std::int32_t j = 1; j <= kdim; ++j) {
    double* x = krylov_column(b, j);
    for (std::int64_t i = 0; i < n; ++i) x[i] = krylov_column(b, j - 1)[i] * d_of(i);
    b.krylov_norm[static_cast<std::size_t>(j)] = krylov_norm2(x, n);
    krylov_scale(x, n, 1.0 / b.krylov_norm[static_cast<std::size_t>(j)]);
  }
  b.newest = kdim;
  const krylov_layout L = KRYLOV_FIELD_LAYOUT(1, false);
  for (std::size_t level = 0; level <= 2; ++level) UNPACK_KRYLOV_LEVEL(L, krylov_column(b, kdim), level);
  apply_operator();
  bench::quiet q;
  SAVE_BARKLEY_KRYLOV(stem, b);
}

// The timed part of each iteration is run through here, so that its seconds can be set
// against those of the integration between two solver steps.
struct step_clock {
  double seconds = 0.0;
  template <class F>
  void time(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  void report(benchmark::State& state) const {
    const double integration = steps_between * static_cast<double>(nodes) * step_ns_per_node * 1e-9;
    state.counters["percent_of_1000_steps"] = 100.0 * seconds / static_cast<double>(state.iterations()) / integration;
  }
};

void BM_KrylovMainStep(benchmark::State& state) {
  set_up();
  bool first = false;
  step_clock clock;
  for (auto _ : state) {
    clock.time([&] {
      bench::quiet q;
      BARKLEY_EIGS(4, kdim, 1.0, -30, prefix, false, first);
    });
    state.PauseTiming();
    apply_operator();
    state.ResumeTiming();
  }
  clock.report(state);
}
BENCHMARK(BM_KrylovMainStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_KrylovFileReadAndWrite(benchmark::State& state) {
  set_up();
  krylov_basis b;
  INIT_KRYLOV_BASIS(b, n, kdim);
  step_clock clock;
  for (auto _ : state)
    clock.time([&] {
      bench::quiet q;
      bool loaded = false;
      LOAD_BARKLEY_KRYLOV(stem, b, false, loaded);
      SAVE_BARKLEY_KRYLOV(stem, b);
    });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * krylov_restart_bytes(n, kdim));
  clock.report(state);
}
BENCHMARK(BM_KrylovFileReadAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_KrylovProjection(benchmark::State& state) {
  set_up();
  krylov_basis b;
  INIT_KRYLOV_BASIS(b, n, kdim);
  bool loaded = false;
  {
    bench::quiet q;
    LOAD_BARKLEY_KRYLOV(stem, b, false, loaded);
  }
  krylov_eigen e;
  std::string fault;
  step_clock clock;
  for (auto _ : state)
    clock.time([&] {
      if (!KRYLOV_PROJECT(b.krylov_vec.data(), n, kdim, b.krylov_norm.data(), e, fault)) state.SkipWithError("fault");
    });
  clock.report(state);
}
BENCHMARK(BM_KrylovProjection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const int status = trelk::bench::run_benchmarks(argc, argv);
  std::filesystem::remove_all(work_dir);
  return status;
}

// The out-of-core randomised SVD on a synthetic snapshot file of 500,000 x 256 values (1.02 GB,
// written once to the temporary folder and removed at the end), in blocks of 16 and of 256
// snapshots: one data pass with l = 10 (its MB/s, and its time over that of the same block
// products on the data held in memory, the ratio to keep at most 1.5), and the whole
// randomised SVD (k = 10, p = 5, q = 1: four passes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/blas_lapack.hpp"
#include "base/msg_passing.hpp"
#include "channel_case.hpp"
#include "single_thread_main.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/modal/ooc_rsvd.hpp"

namespace {

using namespace trelk;

constexpr std::int32_t m = 500000, n = 256, l = 10;

// Snapshot j: sum over five smooth modes with decaying weights, as a flow's POD spectrum.
const std::vector<double>& snapshots() {
  static const std::vector<double> x = [] {
    std::vector<double> X(static_cast<std::size_t>(m) * n);
    for (std::int32_t j = 0; j < n; ++j)
      for (std::int32_t i = 0; i < m; ++i) {
        double v = 0.0;
        for (int q = 1; q <= 5; ++q) v += std::pow(0.3, q) * std::sin(q * (0.001 * i + 0.05 * j));
        X[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * m] = v;
      }
    return X;
  }();
  return x;
}

// The snapshot file, written on first use; the acquisition record names it.
struct snapshot_file {
  std::string name =
      (std::filesystem::temp_directory_path() / ("trelk_bench_ooc_" + std::to_string(getpid()) + ".dat")).string();
  snapshot_file() {
    const std::vector<double>& X = snapshots();
    atomic_file f;
    if (!open_atomic(f, name) || !write_atomic(f, X.data(), X.size() * sizeof(double)) || !commit_atomic(f))
      std::abort();
    modal_acquisition.data_file_name = name;
  }
  ~snapshot_file() { std::filesystem::remove(name); }
};
const snapshot_file& file() {
  static const snapshot_file f;
  return f;
}

// The smallest target in MB that gives b snapshots a block.
std::int32_t target_mb(std::int32_t b) { return static_cast<std::int32_t>(std::ceil(8.0 * m * b / 1048576.0)); }

void data_pass(benchmark::State& state) {
  const auto b = static_cast<std::int32_t>(state.range(0));
  const snapshot_file& f = file();
  const block_plan plan = BLOCK_PLAN(target_mb(b), m, n);
  if (plan.b != b) state.SkipWithError("block plan");
  const std::vector<double>& X = snapshots();
  std::vector<double> omega(static_cast<std::size_t>(n) * l, 0.5), Y(static_cast<std::size_t>(m) * l);
  const double one = 1.0;
  const auto product = [&](std::int64_t c0, std::int32_t bj, const double* Xb) {
    dgemm_("N", "N", &m, &l, &bj, &one, Xb, &m, omega.data() + c0, &n, &one, Y.data(), &m, 1, 1);
  };
  // One file and block buffer for every pass, as in a decomposition; a first pass outside the
  // timing touches the buffer's pages.
  snapshot_stream s;
  s.f = std::fopen(f.name.c_str(), "rb");
  const auto pass = [&] {
    bench::quiet q;
    DATA_PASS(s, plan, 0, {}, product);
  };
  pass();
  double pass_time = 0.0, memory_time = 0.0;
  for (auto _ : state) {
    const double t0 = GET_TIME_SECOND();
    pass();
    const double t1 = GET_TIME_SECOND();
    for (std::int32_t j = 0; j < plan.count; ++j) {
      const std::int64_t c0 = static_cast<std::int64_t>(j) * plan.b;
      product(c0, j < plan.full ? plan.b : plan.rest, X.data() + c0 * m);
    }
    const double t2 = GET_TIME_SECOND();
    pass_time += t1 - t0;
    memory_time += t2 - t1;
    benchmark::DoNotOptimize(Y.data());
  }
  const double bytes = 8.0 * m * n * static_cast<double>(state.iterations());
  state.counters["pass_MB_per_s"] = bytes / 1048576.0 / pass_time;
  state.counters["memory_MB_per_s"] = bytes / 1048576.0 / memory_time;
  state.counters["pass_over_memory"] = pass_time / memory_time;
}
BENCHMARK(data_pass)->ArgName("b")->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(5);

void whole_rsvd(benchmark::State& state) {
  const auto b = static_cast<std::int32_t>(state.range(0));
  file();
  ooc_triplets t;
  for (auto _ : state) {
    snapshot_stream s;
    bench::quiet q;
    OOC_RSVD(m, n, 10, 5, 1, target_mb(b), false, s, t);
  }
  state.counters["sigma_1"] = t.s.empty() ? 0.0 : t.s[0];
}
BENCHMARK(whole_rsvd)->ArgName("b")->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// The reconstruction of one variable of the base flow at one time from a loaded series, as
// the steppers call it for each reconstructed variable every step: a Fourier series of 64
// snapshots (33 complex columns) and polynomial and Akima interpolation of 8 snapshots.
// Reported in nanoseconds per node, to be set beside ns_per_node_step of bench_step2d:
// reconstructing u, v and p costs three of these per node and step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "single_thread_main.hpp"
#include "timeint/reconvel_snapshots.hpp"

namespace {

using namespace trelk;

// A loaded series of M snapshots of n nodes over the period 1 with smooth made-up values.
void load(std::int32_t method, std::int32_t M, std::int32_t n) {
  reconvel_snapshots_t& rs = reconvel_snapshots;
  rs = reconvel_snapshots_t{};
  rs.recon_method = method;
  rs.recon_nsnap = M;
  const auto rows = static_cast<std::size_t>(n), m = static_cast<std::size_t>(M);
  if (method == 0) {
    const std::size_t K = m / 2 + 1;
    rs.recon_wavenumbers.resize(K);
    rs.coef_u.resize(rows * K);
    for (std::size_t k = 0; k < K; ++k) {
      rs.recon_wavenumbers[k] = 2.0 * std::numbers::pi * static_cast<double>(k);
      for (std::size_t j = 0; j < rows; ++j)
        rs.coef_u[j + k * rows] = {std::sin(0.001 * static_cast<double>(j + k)), 1.0 / static_cast<double>(k + 1)};
    }
  } else {
    rs.recon_times.resize(m);
    rs.snap_u.resize(rows * m);
    for (std::size_t k = 0; k < m; ++k) {
      rs.recon_times[k] = static_cast<double>(k) / static_cast<double>(m - 1);
      for (std::size_t j = 0; j < rows; ++j)
        rs.snap_u[j + k * rows] = std::cos(0.001 * static_cast<double>(j) + static_cast<double>(k));
    }
  }
}

void BM_ReconInterp(benchmark::State& state) {
  const auto method = static_cast<std::int32_t>(state.range(0));
  const auto M = static_cast<std::int32_t>(state.range(1));
  const auto n = static_cast<std::int32_t>(state.range(2));
  load(method, M, n);
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  std::vector<double> out(static_cast<std::size_t>(n), 0.0);
  double tau = 0.123;
  RECON_INTERP(n, tau, out, rs.snap_u, rs.coef_u);  // first touch of the work storage
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RECON_INTERP(n, tau, out, rs.snap_u, rs.coef_u);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
    tau += 0.0137;
  }
  state.counters["ns_per_node"] = 1e9 * seconds / (static_cast<double>(state.iterations()) * n);
  reconvel_snapshots = reconvel_snapshots_t{};
}
// Fourier N = 64, polynomial N = 8, Akima N = 8 at 10^6 nodes; the Fourier series also at the
// velocity node counts of the two cases of bench_step2d (55777 and 6305).
BENCHMARK(BM_ReconInterp)
    ->Args({0, 64, 1000000})
    ->Args({1, 8, 1000000})
    ->Args({2, 8, 1000000})
    ->Args({0, 64, 55777})
    ->Args({0, 64, 6305})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

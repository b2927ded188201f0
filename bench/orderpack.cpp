// Selection without sorting against a full sort: the middle value, the ten smallest and the
// median of a million random doubles, and std::sort of a copy of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "numerics/orderpack.hpp"
#include "single_thread_main.hpp"

namespace {

using namespace trelk;

const std::vector<double>& random_values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(1000000);
    for (double& e : x) e = u(gen);
    return x;
  }();
  return v;
}

void BM_SortCopy(benchmark::State& state) {
  const std::vector<double>& x = random_values();
  std::vector<double> y(x.size());
  for (auto _ : state) {
    std::copy(x.begin(), x.end(), y.begin());
    std::sort(y.begin(), y.end());
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_SortCopy)->Unit(benchmark::kMillisecond);

void BM_ValnthMiddle(benchmark::State& state) {
  const std::vector<double>& x = random_values();
  const auto n = static_cast<std::int32_t>(x.size());
  for (auto _ : state) benchmark::DoNotOptimize(D_VALNTH(x, n / 2));
}
BENCHMARK(BM_ValnthMiddle)->Unit(benchmark::kMillisecond);

void BM_RnkparTen(benchmark::State& state) {
  const std::vector<double>& x = random_values();
  std::vector<std::int32_t> rank(10);
  for (auto _ : state) {
    D_RNKPAR(x, rank, 10);
    benchmark::DoNotOptimize(rank.data());
  }
}
BENCHMARK(BM_RnkparTen)->Unit(benchmark::kMillisecond);

void BM_Valmed(benchmark::State& state) {
  const std::vector<double>& x = random_values();
  for (auto _ : state) benchmark::DoNotOptimize(D_VALMED(x));
}
BENCHMARK(BM_Valmed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

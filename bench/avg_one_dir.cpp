// Grouping the nodes of a component by coordinate for avg_one_dir: the sorted grouping
// against one pass over all nodes per group, on coordinates that no two nodes share (every
// node its own group, where the pass per group costs n^2) and on a grid of lines of 64 nodes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "fields/avg_one_dir.hpp"
#include "single_thread_main.hpp"

namespace {

using namespace trelk;

std::vector<double> coordinates(std::size_t n, bool lines) {
  std::mt19937_64 gen(20261227);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> c(n);
  for (std::size_t i = 0; i < n; ++i) c[i] = lines ? static_cast<double>(i % (n / 64)) / 64.0 : u(gen);
  return c;
}

void pass_per_group(const std::vector<double>& c, std::vector<double>& a) {
  const std::size_t n = c.size();
  std::vector<bool> done(n, false), member(n);
  for (std::size_t l = 0; l < n; ++l) {
    if (done[l]) continue;
    double sum = 0.0, count = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      member[j] = std::fabs(c[l] - c[j]) < 1e-11;
      if (member[j]) sum += a[j], count += 1.0;
    }
    for (std::size_t j = 0; j < n; ++j)
      if (member[j]) a[j] = sum / count, done[j] = true;
  }
}

void BM_SortedGroups(benchmark::State& state) {
  const std::vector<double> c = coordinates(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::vector<double> a(c.size(), 1.0);
  for (auto _ : state) {
    AVERAGE_IN_GROUPS(c, a, {});
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_SortedGroups)->ArgsProduct({{4096, 16384, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_PassPerGroup(benchmark::State& state) {
  const std::vector<double> c = coordinates(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::vector<double> a(c.size(), 1.0);
  for (auto _ : state) {
    pass_per_group(c, a);
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_PassPerGroup)->ArgsProduct({{4096, 16384}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// The six truncated-SVD back-ends on a snapshot matrix of 200,000 x 200 (0.32 GB) with the
// singular values 0.8^i of a decaying POD spectrum, for the k = 10 leading triplets. The
// matrix is copied before every call (outside the timing): three back-ends overwrite it.
// RSVD runs with oversampling 10 and 2 power iterations.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/blas_lapack.hpp"
#include "channel_case.hpp"
#include "single_thread_main.hpp"
#include "stability/svd/truncated_svd.hpp"

namespace {

using namespace trelk;

constexpr std::int32_t m = 200000, n = 200, k = 10;

// X = L diag(0.8^i) R^T with orthonormal DCT-II columns L (m x n) and R (n x n).
const std::vector<double>& snapshots() {
  static const std::vector<double> x = [] {
    const auto dct = [](std::int32_t rows, std::int32_t cols, double scale_decay) {
      std::vector<double> c(static_cast<std::size_t>(rows) * cols);
      for (std::int32_t j = 0; j < cols; ++j) {
        const double s = std::sqrt((j == 0 ? 1.0 : 2.0) / rows) * std::pow(scale_decay, j);
        for (std::int32_t i = 0; i < rows; ++i)
          c[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows] =
              s * std::cos(std::numbers::pi * (i + 0.5) * j / rows);
      }
      return c;
    };
    const std::vector<double> L = dct(m, n, 0.8), R = dct(n, n, 1.0);
    std::vector<double> X(static_cast<std::size_t>(m) * n);
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "T", &m, &n, &n, &one, L.data(), &m, R.data(), &n, &zero, X.data(), &m, 1, 1);
    return X;
  }();
  return x;
}

void back_end(benchmark::State& state) {
  const auto method = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = snapshots();
  std::vector<double> work(x.size()), sigma(k), U(static_cast<std::size_t>(m) * k), VT(static_cast<std::size_t>(k) * n);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(x.begin(), x.end(), work.begin());
    state.ResumeTiming();
    bench::quiet q;
    TRUNCATED_SVD(method, 10, 2, false, m, n, k, work, sigma, U, VT);
  }
  state.counters["sigma_10"] = sigma[k - 1];
}
BENCHMARK(back_end)
    ->ArgName("method")
    ->DenseRange(1, 6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// The DMD stage against the SVD stage of the same run: 101 snapshots of length 10^6 (0.8 GB)
// of a sequence of rank 20 (decaying and oscillating coefficients of 20 DCT-II columns), the
// truncated SVD of the first 100 at k = 20 by the automatic back-end, then the reduced operator,
// its eigen-pairs, the exact modes and the amplitudes. The SVD stage works on a copy made
// outside the timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "base/blas_lapack.hpp"
#include "channel_case.hpp"
#include "single_thread_main.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/svd/truncated_svd.hpp"

namespace {

using namespace trelk;

constexpr std::int32_t m = 1000000, n = 100, k = 20;

// S = L R: L the first k DCT-II columns of length m, R(q, j) = 0.99^(qj) cos(0.3 q j).
const std::vector<double>& snapshots() {
  static const std::vector<double> s = [] {
    std::vector<double> L(static_cast<std::size_t>(m) * k), R(static_cast<std::size_t>(k) * (n + 1));
    for (std::int32_t q = 0; q < k; ++q) {
      const double c = std::sqrt((q == 0 ? 1.0 : 2.0) / m);
      for (std::int32_t i = 0; i < m; ++i)
        L[static_cast<std::size_t>(i) + static_cast<std::size_t>(q) * m] = c * std::cos(std::numbers::pi * (i + 0.5) * q / m);
      for (std::int32_t j = 0; j <= n; ++j)
        R[static_cast<std::size_t>(q + j * k)] = std::pow(0.99, q * j) * std::cos(0.3 * (q + 1) * j);
    }
    std::vector<double> S(static_cast<std::size_t>(m) * (n + 1));
    const double one = 1.0, zero = 0.0;
    const int M = m, N = n + 1, K = k;
    dgemm_("N", "N", &M, &N, &K, &one, L.data(), &M, R.data(), &K, &zero, S.data(), &M, 1, 1);
    return S;
  }();
  return s;
}

struct triplets {
  std::vector<double> sigma = std::vector<double>(k), U = std::vector<double>(static_cast<std::size_t>(m) * k),
                      VT = std::vector<double>(static_cast<std::size_t>(k) * n);
};

void svd_of(const std::vector<double>& S, std::vector<double>& work, triplets& t) {
  std::copy(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(m) * n, work.begin());
  bench::quiet q;
  TRUNCATED_SVD(0, 0, 0, false, m, n, k, work, t.sigma, t.U, t.VT);
}

void svd_stage(benchmark::State& state) {
  const std::vector<double>& S = snapshots();
  std::vector<double> work(static_cast<std::size_t>(m) * n);
  triplets t;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(m) * n, work.begin());
    state.ResumeTiming();
    bench::quiet q;
    TRUNCATED_SVD(0, 0, 0, false, m, n, k, work, t.sigma, t.U, t.VT);
  }
  state.counters["sigma_20"] = t.sigma[k - 1];
}

void dmd_stage(benchmark::State& state) {
  const std::vector<double>& S = snapshots();
  triplets t;
  {
    std::vector<double> work(static_cast<std::size_t>(m) * n);
    svd_of(S, work, t);
  }
  const std::span<const double> x1(S.data(), static_cast<std::size_t>(m));
  const std::span<const double> Xp(S.data() + m, static_cast<std::size_t>(m) * n);
  std::vector<double> At(static_cast<std::size_t>(k) * k), re(static_cast<std::size_t>(m) * k),
      im(static_cast<std::size_t>(m) * k);
  std::vector<std::complex<double>> lambda(k), W(static_cast<std::size_t>(k) * k), b;
  for (auto _ : state) {
    DMD_REDUCED_OPERATOR(m, n, k, t.U, m, t.sigma, t.VT, k, Xp, m, At);
    DMD_EIGEN(k, At, lambda, W, false);
    DMD_MODES(m, n, k, Xp, m, t.sigma, t.VT, k, lambda, W, re, im);
    b = DMD_AMPLITUDES(m, k, re, im, x1, false);
  }
  state.counters["abs_lambda_1"] = std::abs(lambda[0]);
}

BENCHMARK(svd_stage)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(dmd_stage)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// One BoostConv correction (K = 15) against the block of ten time steps it follows, timed in
// the same run on a channel of 100 x 100 elements at N = 11: 1001^2 nodes of u and of v, a
// state vector of m = 2.0e6 values. Reported in milliseconds per block and per correction and
// as the correction's share of the block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/reset_records.hpp"
#include "channel_case.hpp"
#include "single_thread_main.hpp"
#include "stability/boostconv/boostconv.hpp"
#include "state/stepping_state.hpp"
#include "step_timing.hpp"
#include "timeint/time_int.hpp"

namespace {

using namespace trelk;
using clock_type = std::chrono::steady_clock;

void BM_BoostConvCorrection(benchmark::State& state) {
  RESET_ALL_RECORDS();
  const std::string cfg =
      "mesh_file m.msh\ngvar_n 11\ngvar_dt 0.002\ngvar_rkv 100\nbtag 1 vel 1\nbtag 3 vel 1\n"
      "btag 4 vel 1 '4*y*(1-y)'\nbtag 2 p 1\n";
  bench::init_case("trelk_bench_boostconv", cfg, bench::rect_mesh_text(100, 100, 0.0, 4.0, 0.0, 1.0));
  run_settings.isTiming = false;
  double block = 0.0, correction = 0.0;
  {
    bench::quiet q;
    // The first call allocates and gathers; the second stores its pair: both outside the timing.
    BOOSTCONV_MULTI(15, 2, 1);
    EXECUTE_TIMESTEPPING(2, true);
    BOOSTCONV_MULTI(15, 2, 1);
    for (auto _ : state) {
      stepping_state.keep_stepping = true;
      const auto t0 = clock_type::now();
      EXECUTE_TIMESTEPPING(10, true);
      const auto t1 = clock_type::now();
      BOOSTCONV_MULTI(15, 2, 1);
      const auto t2 = clock_type::now();
      block += std::chrono::duration<double>(t1 - t0).count();
      correction += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["m"] = static_cast<double>(boostconv_state.vec_len);
  state.counters["block_ms"] = 1e3 * block / n;
  state.counters["correction_ms"] = 1e3 * correction / n;
  state.counters["share_pct"] = 100.0 * correction / block;
  RESET_ALL_RECORDS();
}
BENCHMARK(BM_BoostConvCorrection)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

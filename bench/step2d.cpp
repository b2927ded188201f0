// The whole splitting step of a two-dimensional flow: Kovasznay flow at Re = 40 on 12 x 8
// elements at N = 9 and on 48 x 32 elements at N = 7, from its exact field with exact
// Dirichlet data. Reported per step in microseconds and per global velocity node in
// nanoseconds, in total and split into the stepper's own timing categories: the three
// stages (advection with the explicit terms, pressure, diffusion) and the three phases of the
// condensed solves (global right-hand sides, global solves, element interiors).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "app/reset_records.hpp"
#include "base/console.hpp"
#include "channel_case.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "single_thread_main.hpp"
#include "state/field_distribution.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "step_timing.hpp"
#include "timeint/time_int.hpp"
#include "timeint/timestep_2d.hpp"

namespace {

using namespace trelk;

// Reads the configuration and mesh of the case in a scratch folder and initialises the solver.
void set_up(int nx, int ny, int N, double dt) {
  // The records of an earlier case go first, so that no vector keeps its size.
  RESET_ALL_RECORDS();
  const double lam = 20.0 - std::sqrt(400.0 + 4.0 * std::numbers::pi * std::numbers::pi);
  const std::string k = bench::num17(2.0 * std::numbers::pi);
  const std::string u = std::string("'1-exp(") + bench::num17(lam) + "*x)*cos(" + k + "*y)'";
  const std::string v = std::string("'") + bench::num17(lam / (2.0 * std::numbers::pi)) + "*exp(" +
                        bench::num17(lam) + "*x)*sin(" + k + "*y)'";
  std::string cfg =
      "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv 40\ngvar_dt " + bench::num17(dt) + "\n";
  for (const char* id : {"1", "2", "3", "4"}) cfg += std::string("btag ") + id + " vel 1 " + u + " " + v + "\n";
  cfg += "gvar_init_field " + u + " " + v + "\n";
  bench::init_case("trelk_bench_step2d", cfg, bench::rect_mesh_text(nx, ny, -0.5, 1.0, -0.5, 0.5));
}

void BM_Step2D(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0)), ny = static_cast<int>(state.range(1));
  const int N = static_cast<int>(state.range(2));
  set_up(nx, ny, N, N >= 9 ? 0.002 : 0.001);
  bench::time_steps(state, 10, static_cast<double>(var_numbering.u.Nglobal), TIME_STEP_2D);
}
BENCHMARK(BM_Step2D)->Args({12, 8, 9})->Args({48, 32, 7})->Unit(benchmark::kMillisecond)->UseRealTime();

// The step as a run logged to a file sees it, one step a call (an analysis's worst case): the
// report line of each call is flushed to the log. The wall time per call, and beside it the
// report line with its flush alone, show what the flush adds to a step.
void BM_Step2DLoggedOneStepACall(benchmark::State& state) {
  set_up(12, 8, 9, 0.002);
  const std::string log = (std::filesystem::temp_directory_path() / "trelk_bench_step2d.log").string();
  {
    bench::quiet q(log.c_str());
    TIME_STEP_2D(2, true);
    for (auto _ : state) TIME_STEP_2D(1, true);
  }
  std::filesystem::remove(log);
}
BENCHMARK(BM_Step2DLoggedOneStepACall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReportLineFlushedToLog(benchmark::State& state) {
  const std::string log = (std::filesystem::temp_directory_path() / "trelk_bench_flush.log").string();
  {
    bench::quiet q(log.c_str());
    for (auto _ : state) {
      say("   t = 1.234, max change (vel) = 0.77663267E-03");
      flush_console();
    }
  }
  std::filesystem::remove(log);
}
BENCHMARK(BM_ReportLineFlushedToLog)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

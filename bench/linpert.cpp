// The linearised perturbation steps against the base step of the same run, on 12 x 8 elements
// at N = 9: a periodic channel and a pipe, each two-component and with the third component
// (swirl in the pipe), about a sheared base flow with a cellular part, at zero and nonzero
// wavenumbers. The base step is timed first without
// perturbation fields; then one field is stepped about the frozen base, so that the timed
// calls hold its steps alone. Reported per step in microseconds, with the ratio to the base.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "app/reset_records.hpp"
#include "base/msg_passing.hpp"
#include "channel_case.hpp"
#include "single_thread_main.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/time_int.hpp"
#include "timeint/timestep_2d.hpp"

namespace {

using namespace trelk;

enum run_kind { CART_2C = 0, CART_3C = 1, PIPE_2C = 2, PIPE_3C = 3 };

// The case with one perturbation field of wavenumber m (m < 0: none), initialised.
void set_up(run_kind kind, double m) {
  RESET_ALL_RECORDS();
  const bool pipe = kind == PIPE_2C || kind == PIPE_3C, w = kind == CART_3C || kind == PIPE_3C;
  std::string cfg =
      "mesh_file m.msh\ngvar_n 9\ngvar_rkv 100\ngvar_dt 0.002\nbtag 3 vel 1 0 0 0\n"
      "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n";
  if (!pipe) cfg += "btag 1 vel 1 0 0 0\n";
  cfg += pipe ? "gvar_init_field '(1-y*y)+0.3*sin(x)*(2*(1-y*y)^2-4*y*y*(1-y*y))' '-0.3*y*(1-y*y)^2*cos(x)'"
              : "gvar_init_field '(1-y*y)-1.2*y*(1-y*y)*sin(x)' '-0.3*(1-y*y)^2*cos(x)'";
  if (w) cfg += pipe ? " 'y*(1-y*y)'" : " '0.5*(1-y*y)'";
  cfg += "\n";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "trelk_bench_linpert";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "trelk.cfg") << cfg;
  std::ofstream(dir / "m.msh") << bench::rect_mesh_text(12, 8, 0.0, 2.0 * std::numbers::pi, pipe ? 0.0 : -1.0, 1.0);
  bench::start_up_in(dir);
  std::filesystem::remove_all(dir);
  model_switches.isWvel = w;
  model_switches.isCylindrical = pipe;
  if (m >= 0.0) {
    pert_settings.isPert = true;
    pert_settings.Npert_fields = 1;
    pert_settings.pert_wavenumber = {m};
    pert_settings.pert_forward = {true};
    model_switches.isFrozenVel = true;
  }
  {
    bench::quiet q;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    if (m >= 0.0) REALLOC_LIN_PERT_VECTORS();
    INIT_FOR_STEPPING();
  }
  stepping_state.solution_initialized = true;
}

// Seconds per step of calls of `steps` steps, after a first call that sizes the work.
double seconds_per_step(std::int32_t calls, std::int32_t steps) {
  bench::quiet q;
  TIME_STEP_2D(2, true);
  const double t0 = GET_TIME_SECOND();
  for (std::int32_t i = 0; i < calls; ++i) TIME_STEP_2D(steps, true);
  return (GET_TIME_SECOND() - t0) / (calls * steps);
}

void BM_LinPertStep(benchmark::State& state) {
  const auto kind = static_cast<run_kind>(state.range(0));
  const double m = static_cast<double>(state.range(1));
  set_up(kind, -1.0);
  const double base = seconds_per_step(4, 10);
  set_up(kind, m);
  constexpr std::int32_t steps = 10;  // per timed call
  double seconds = 0.0;
  {
    bench::quiet q;
    TIME_STEP_2D(2, true);  // first touch of the work storage outside the timing
    for (auto _ : state) {
      const double t0 = GET_TIME_SECOND();
      TIME_STEP_2D(steps, true);
      seconds += GET_TIME_SECOND() - t0;
    }
  }
  const double per_step = seconds / (static_cast<double>(state.iterations()) * steps);
  state.counters["us_per_step"] = 1e6 * per_step;
  state.counters["base_us_per_step"] = 1e6 * base;
  state.counters["vs_base"] = per_step / base;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * steps));
  const char* const labels[] = {"2C Cartesian", "3C Cartesian", "2C axisymmetric", "3C axisymmetric"};
  state.SetLabel(labels[kind]);
}
BENCHMARK(BM_LinPertStep)
    ->Args({CART_2C, 0})
    ->Args({CART_2C, 1})
    ->Args({CART_3C, 0})
    ->Args({CART_3C, 1})
    ->Args({PIPE_2C, 0})
    ->Args({PIPE_2C, 1})
    ->Args({PIPE_3C, 0})
    ->Args({PIPE_3C, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// A step of the spectral-element-Fourier mode against the two-dimensional step at the same N:
// the three-dimensional Taylor-Green vortex of the example case (4 x 4 elements over
// [0, 2 pi]^2, free-slip walls in y, periodic in x, 16 Fourier modes de-aliased on 50 planes,
// Re = 100) and its plane counterpart u = sin x cos y, v = -cos x sin y on the same mesh.
// Reported per step in microseconds and per velocity node (times planes for the Fourier step)
// in nanoseconds, transforms included; the ratio of the two per-node figures is the one to
// watch (at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "app/reset_records.hpp"
#include "channel_case.hpp"
#include "fourier/fourier_step.hpp"
#include "fourier/sef_setup.hpp"
#include "mesh/numbering.hpp"
#include "single_thread_main.hpp"
#include "state/field_distribution.hpp"
#include "state/fourier_counts.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"
#include "timeint/timestep_2d.hpp"

namespace {

using namespace trelk;

constexpr double PI = std::numbers::pi;

// The example's configuration at degree N; the Fourier set-up (17 modes over 2 pi) when fourier.
void set_up(int N, bool fourier) {
  RESET_ALL_RECORDS();
  std::string cfg = "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv 100\ngvar_dt 0.01\n";
  cfg += "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n";
  for (const char* id : {"1", "3"}) cfg += std::string("btag ") + id + " u 2 0\nbtag " + id + " v 1 0\nbtag " + id + " w 2 0\n";
  cfg += fourier ? "gvar_init_field 'sin(x)*cos(y)*cos(z)' '-cos(x)*sin(y)*cos(z)' 0 0\n"
                 : "gvar_init_field 'sin(x)*cos(y)' '-cos(x)*sin(y)' 0 0\n";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "trelk_bench_step_fourier";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "trelk.cfg") << cfg;
  std::ofstream(dir / "m.msh") << bench::rect_mesh_text(4, 4, 0.0, 2.0 * PI, 0.0, 2.0 * PI);
  bench::start_up_in(dir);
  {
    bench::quiet q;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    if (fourier) SET_UP_FOURIER_MODE(17, 2.0 * PI, true);
    INIT_FOR_STEPPING();
  }
  std::filesystem::remove_all(dir);
  stepping_state.solution_initialized = true;
}

// Seconds per step of stepper over calls of 5 steps each: in the benchmark's loop with state,
// else over 4 calls.
template <typename Stepper>
double time_per_step(benchmark::State* state, Stepper stepper) {
  bench::quiet q;
  stepper(2, true);  // first touch of the work storage outside the timing
  double seconds = 0.0, calls = 0.0;
  const auto call = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    stepper(5, true);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    calls += 1.0;
  };
  if (state != nullptr) {
    for (auto _ : *state) call();
  } else {
    for (int i = 0; i < 4; ++i) call();
  }
  return seconds / (5.0 * calls);
}

void BM_StepFourierAgainst2D(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  set_up(N, false);
  const double nodes = static_cast<double>(var_numbering.u.Nglobal);
  const double plane = time_per_step(nullptr, TIME_STEP_2D);
  set_up(N, true);
  const double planes = fourier_counts.Nz_planes;
  const double fourier = time_per_step(&state, TIME_STEP_FOURIER3D);
  state.counters["us_per_step_2d"] = 1e6 * plane;
  state.counters["us_per_step_fourier"] = 1e6 * fourier;
  state.counters["ns_per_node_2d"] = 1e9 * plane / nodes;
  state.counters["ns_per_node_plane"] = 1e9 * fourier / (nodes * planes);
  state.counters["ratio"] = (fourier / planes) / plane;
}
BENCHMARK(BM_StepFourierAgainst2D)->Arg(9)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

// The steady Stokes solver on the lid-driven cavity (regularised lid 16 x^2 (1 - x)^2) of
// 16 x 16 elements at N = 8, from rest: seconds per solve, with its outer and PCG iteration
// counts and the pressure nodes. The operators are built once, outside the timing; every
// solve starts from the same fields, in a scratch folder that takes its dump files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "channel_case.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "single_thread_main.hpp"
#include "solvers/stokes.hpp"
#include "state/field_distribution.hpp"
#include "state/stepping_state.hpp"
#include "timeint/time_int.hpp"

namespace {

using namespace trelk;

void BM_StokesCavity(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0)), N = static_cast<int>(state.range(1));
  RESET_ALL_RECORDS();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "trelk_bench_stokes";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "trelk.cfg") << "mesh_file m.msh\ngvar_n " + std::to_string(N) +
                                          "\ngvar_rkv 1\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\n"
                                          "btag 4 vel 1 0 0 0\nbtag 3 vel 1 '16*x^2*(1-x)^2' 0 0\n";
  std::ofstream(dir / "m.msh") << bench::rect_mesh_text(side, side, 0.0, 1.0, 0.0, 1.0);
  bench::start_up_in(dir);
  {
    bench::quiet q;
    isSteadyStokes = true;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    INIT_FOR_STEPPING();
    stepping_state.solution_initialized = true;
  }
  const std::vector<double> u0 = flow_fields.u[0], v0 = flow_fields.v[0], p0 = flow_fields.p;
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  double outer = 0.0, pcg = 0.0;
  {
    bench::quiet q;
    for (auto _ : state) {
      state.PauseTiming();
      flow_fields.u[0] = u0;
      flow_fields.v[0] = v0;
      flow_fields.p = p0;
      state.ResumeTiming();
      STOKES_SOLVER_2D(100, -9, -12, 1.0, 1e-5, false);
      outer += stokes_result.outer_iters;
      pcg += stokes_result.pcg_iters_total;
    }
  }
  std::filesystem::current_path(here);
  std::filesystem::remove_all(dir);
  const double n = static_cast<double>(state.iterations());
  state.counters["outer_iters"] = outer / n;
  state.counters["pcg_iters"] = pcg / n;
  state.counters["pressure_nodes"] = var_numbering.p.Nglobal;
  state.counters["converged"] = stokes_result.converged ? 1.0 : 0.0;
}
BENCHMARK(BM_StokesCavity)->Args({16, 8})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

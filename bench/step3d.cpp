// The whole splitting step of a three-dimensional flow: the Ethier-Steinman field (a = pi/4,
// d = pi/2) in the box [-1, 1]^3 behind walls that hold its values at t = 0, on 8 x 8 x 8 and
// 16 x 8 x 8 hexahedra (the second halved along x) at N = 6, stepped from the field itself at
// RKV = 100. Reported per step
// in microseconds and per global velocity node in nanoseconds, in total and by the stepper's
// timing categories: the three stages (advection with the explicit terms, pressure,
// diffusion) and the three phases of the condensed solves (global right-hand sides, global
// solves, element interiors); outside_solves is the share of a step spent outside them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>

#include "app/reset_records.hpp"
#include "channel_case.hpp"
#include "mesh/numbering.hpp"
#include "single_thread_main.hpp"
#include "step_timing.hpp"
#include "timeint/time_int.hpp"
#include "timeint/timestep_3d.hpp"

namespace {

using namespace trelk;
using bench::num;

// nx x ny x nz hexahedra over [-1, 1]^3, every face with id 1.
std::string box_text(int nx, int ny, int nz) {
  std::ostringstream m;
  const int px = nx + 1, py = ny + 1, pz = nz + 1;
  const auto vertex = [&](int i, int j, int k) { return 1 + i + px * (j + py * k); };
  m << px * py * pz << "\n";
  for (int k = 0; k < pz; ++k)
    for (int j = 0; j < py; ++j)
      for (int i = 0; i < px; ++i)
        m << num(-1.0 + 2.0 * i / nx) << " " << num(-1.0 + 2.0 * j / ny) << " " << num(-1.0 + 2.0 * k / nz) << " "
          << vertex(i, j, k) << "\n";
  m << nx * ny * nz << "\n";
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        m << ++e;
        for (int kk = k; kk <= k + 1; ++kk)
          m << " " << vertex(i, j, kk) << " " << vertex(i + 1, j, kk) << " " << vertex(i + 1, j + 1, kk) << " "
            << vertex(i, j + 1, kk);
        m << " " << (k == 0) << " " << (j == 0) << " " << (i == nx - 1) << " " << (j == ny - 1) << " " << (i == 0)
          << " " << (k == nz - 1) << " 1\n";
      }
  return m.str();
}

// The velocity component of the field at t = 0: c(x, y, z) with the coordinates cycled.
std::string component(const char* x, const char* y, const char* z) {
  const std::string a = num(std::numbers::pi / 4.0), d = num(std::numbers::pi / 2.0);
  return "'-" + a + "*(exp(" + a + "*" + x + ")*sin(" + a + "*" + y + "+" + d + "*" + z + ")+exp(" + a + "*" + z +
         ")*cos(" + a + "*" + x + "+" + d + "*" + y + "))'";
}

// Reads the configuration and mesh of the case in a scratch folder and initialises the solver.
void set_up(int nx, int ny, int nz, int N) {
  RESET_ALL_RECORDS();
  const std::string u = component("x", "y", "z"), v = component("y", "z", "x"), w = component("z", "x", "y");
  const std::string cfg = "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv 100\ngvar_dt 0.0005\nbtag 1 vel 1 " +
                          u + " " + v + " " + w + "\ngvar_init_field " + u + " " + v + " " + w + "\n";
  bench::init_case("trelk_bench_step3d", cfg, box_text(nx, ny, nz));
}

void BM_Step3D(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0)), N = static_cast<int>(state.range(1));
  set_up(nx, 8, 8, N);
  bench::time_steps(state, 5, static_cast<double>(var_numbering.u.Nglobal), TIME_STEP_3D);
}
BENCHMARK(BM_Step3D)->Args({8, 6})->Args({16, 6})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

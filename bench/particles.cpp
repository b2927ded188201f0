// The particle tracking step with 100,000 particles in a mesh of 10,000 slightly distorted
// quadrilaterals at N = 8, in a flow slow enough that every particle stays in its element:
// the stage velocities (all elemental nodes, no particle) and the cost per particle of the
// Runge-Kutta advance without random walk; and the side adjacency of 100,000 elements.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "mesh/flow_fields.hpp"
#include "particles/ptcl_search.hpp"
#include "particles/ptcl_tracking.hpp"
#include "sem_mesh.hpp"
#include "single_thread_main.hpp"
#include "state/run_settings.hpp"

namespace {

using namespace trelk;

constexpr std::size_t NPTCLS = 100000;

void distorted_mesh(int n, int N) {
  bench::mesh_2d(n, n, N, [](double u, double v) {
    return std::array<double, 2>{u + 0.02 * std::sin(6.0 * v), v + 0.02 * std::sin(5.0 * u)};
  }, false);
  // The velocity components numbered like the mesh.
  for (var_map* m : {&var_numbering.u, &var_numbering.v}) {
    m->gmap = numbering.gmap;
    m->Nglobal = numbering.Nglobal;
  }
  for (std::size_t l = 0; l < 4; ++l) {
    flow_fields.u[l].assign(uz(numbering.Nglobal), 1e-4);
    flow_fields.v[l].assign(uz(numbering.Nglobal), -0.5e-4);
  }
  run_settings.dt = 0.01;
  ptcl_tracking_state.steps_per_track = 1;
  ptcl_tracking_state.tracking_active = true;
}

// Particles at random points well inside the elements, ten to an element in element order
// as a seeded lattice leaves them (neighbours in neighbouring slots).
void scatter(std::size_t n) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  std::mt19937 g(3);
  std::uniform_real_distribution<double> c(-0.9, 0.9);
  st.ptcl_xi.resize(n);
  st.ptcl_eta.resize(n);
  st.ptcl_elem.resize(n);
  st.ptcl_ID.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    st.ptcl_xi[k] = c(g);
    st.ptcl_eta[k] = c(g);
    st.ptcl_elem[k] = static_cast<std::int32_t>(1 + k * uz(mesh_data.Nelem) / std::max<std::size_t>(n, 1));
    st.ptcl_ID[k] = static_cast<std::int32_t>(k + 1);
  }
  st.n_ptcls = static_cast<std::int64_t>(n);
}

double seconds_of_step() {
  const auto t0 = std::chrono::steady_clock::now();
  TRACK_STEP_SE();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TrackStep(benchmark::State& state) {
  distorted_mesh(100, 8);
  process_info.rank = 1;  // the step's progress lines would swamp the report
  TRACK_PARTICLES_INIT();
  for (int k = 0; k < 3; ++k) TRACK_STEP_SE();
  double stage = 0.0, full = 0.0;
  for (auto _ : state) {
    scatter(0);
    stage += seconds_of_step();
    scatter(NPTCLS);
    full += seconds_of_step();
  }
  process_info.rank = 0;
  const double it = static_cast<double>(state.iterations());
  state.counters["stage_ms"] = 1e3 * stage / it;
  state.counters["us_per_particle"] = 1e6 * (full - stage) / it / static_cast<double>(NPTCLS);
  state.counters["kept"] = static_cast<double>(ptcl_tracking_state.n_ptcls);
}
BENCHMARK(BM_TrackStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SideAdjacency(benchmark::State& state) {
  bench::mesh_2d(316, 317, 2, [](double u, double v) { return std::array<double, 2>{u, v}; }, false);
  for (auto _ : state) BUILD_BNDRY_ADJACENCY_INFO();
  state.counters["elements"] = static_cast<double>(mesh_data.Nelem);
}
BENCHMARK(BM_SideAdjacency)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

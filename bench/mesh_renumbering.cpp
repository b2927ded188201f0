// Renumbering of a mesh of 10^5 quadrilaterals (400 x 250, numbered row by row) as the mesh
// statement's options 1 (reverse Cuthill-McKee) and 2 (Gibbs-Poole-Stockmeyer) do it: both
// passes, vertices then elements, each building its pair list, renumbering and moving the
// tables; the report lines and pictures are left out. The counters give the bandwidths
// before and after.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/reset_records.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_adjacency.hpp"
#include "single_thread_main.hpp"
#include "sparse/bandmin.hpp"

namespace {

using namespace trelk;

void grid(std::int32_t nx, std::int32_t ny) {
  RESET_ALL_RECORDS();
  mesh_data_t& md = mesh_data;
  md.Nvert = (nx + 1) * (ny + 1);
  for (std::int32_t j = 0; j <= ny; ++j)
    for (std::int32_t i = 0; i <= nx; ++i) {
      md.vtx_x.push_back(i);
      md.vtx_y.push_back(j);
      md.vtx_z.push_back(0.0);
    }
  md.Nelem = nx * ny;
  for (std::int32_t j = 0; j < ny; ++j)
    for (std::int32_t i = 0; i < nx; ++i) {
      const std::int32_t v = 1 + i + (nx + 1) * j;
      md.elem_vtx.insert(md.elem_vtx.end(), {v, v + 1, v + nx + 2, v + nx + 1});
      md.elem_bnd.insert(md.elem_bnd.end(), {j == 0 ? 1 : 0, i == nx - 1 ? 2 : 0, j == ny - 1 ? 3 : 0, i == 0 ? 4 : 0});
      md.elem_file_number.push_back(1 + i + nx * j);
      md.elem_rotation.push_back(1);
    }
}

// One pass: the pair list, the permutation, its bandwidth, the moves.
std::int32_t pass(const adjacency_pairs& g, std::int32_t option, void (*move)(std::span<const std::int32_t>),
                  std::int32_t& before) {
  const auto m = static_cast<std::int32_t>(g.first.size());
  std::vector<std::int32_t> perm(static_cast<std::size_t>(g.n));
  for (std::int32_t v = 1; v <= g.n; ++v) perm[static_cast<std::size_t>(v - 1)] = v;
  before = pair_bandwidth(perm, m, g.first, g.second);
  if (option == 1) BANDMIN_RCM(g.n, m, g.first, g.second, perm);
  if (option == 2) BANDMIN_GPS(g.n, m, g.first, g.second, perm);
  const std::int32_t after = pair_bandwidth(perm, m, g.first, g.second);
  move(perm);
  return after;
}

// Argument: the option.
void BM_BothPasses(benchmark::State& state) {
  const auto option = static_cast<std::int32_t>(state.range(0));
  grid(400, 250);
  const mesh_data_t as_read = mesh_data;
  std::int32_t vb = 0, va = 0, eb = 0, ea = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mesh_data = as_read;
    state.ResumeTiming();
    va = pass(MESH_VTX_PAIRS(), option, RENUMBER_MESH_VERTICES, vb);
    ea = pass(MESH_ELEM_PAIRS(), option, RENUMBER_MESH_ELEMENTS, eb);
  }
  state.counters["elements"] = mesh_data.Nelem;
  state.counters["vtx_bw_before"] = vb;
  state.counters["vtx_bw_after"] = va;
  state.counters["elem_bw_before"] = eb;
  state.counters["elem_bw_after"] = ea;
}

}  // namespace

BENCHMARK(BM_BothPasses)->ArgName("option")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return trelk::bench::run_benchmarks(argc, argv); }

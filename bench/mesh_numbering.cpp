// Reading and numbering of generated meshes: 2-D grids of quadrilaterals up to 250,000
// elements and 3-D grids of hexahedra up to 50,000 elements, walls Dirichlet and one pair of
// sides periodic for every variable. "Read" times the mesh file reader (with the congruence
// pass in 2-D); "Number" times the plain numbering, the per-variable numberings and the node
// incidence. The time per element shows how the work grows with the element count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <array>
#include <vector>
#include <string>

#include "app/reset_records.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "mesh/config.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"

namespace {

using namespace trelk;
namespace fs = std::filesystem;

constexpr int N_NODES = 4;  // nodes per element edge in every case

// Writes an nx x ny (x nz) grid on [0, nx] x [0, ny] (x [0, nz]) with boundary ids 1 bottom,
// 2 right, 3 top, 4 left (2-D), or 1..6 in the file's face order (3-D).
std::string write_grid(int nx, int ny, int nz) {
  const fs::path path = fs::temp_directory_path() /
                        ("trelk-bench-" + std::to_string(nx) + "x" + std::to_string(ny) + "x" + std::to_string(nz) + ".msh");
  if (fs::exists(path)) return path.string();
  std::FILE* f = std::fopen(path.c_str(), "w");
  const int px = nx + 1, py = ny + 1, pz = nz > 0 ? nz + 1 : 1;
  std::fprintf(f, "%d\n", px * py * pz);
  for (int k = 0; k < pz; ++k)
    for (int j = 0; j < py; ++j)
      for (int i = 0; i < px; ++i) {
        const int v = 1 + i + px * (j + py * k);
        if (nz > 0)
          std::fprintf(f, "%d %d %d %d\n", i, j, k, v);
        else
          std::fprintf(f, "%d %d %d\n", i, j, v);
      }
  std::fprintf(f, "%d\n", nx * ny * (nz > 0 ? nz : 1));
  for (int k = 0; k < (nz > 0 ? nz : 1); ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int e = 1 + i + nx * (j + ny * k);
        const int v = 1 + i + px * (j + py * k);
        if (nz == 0) {
          std::fprintf(f, "%d %d %d %d %d %d %d %d %d 1\n", e, v, v + 1, v + px + 1, v + px, j == 0 ? 1 : 0,
                       i == nx - 1 ? 2 : 0, j == ny - 1 ? 3 : 0, i == 0 ? 4 : 0);
        } else {
          const int u = v + px * py;
          std::fprintf(f, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d 1\n", e, v, v + 1, v + px + 1, v + px, u, u + 1,
                       u + px + 1, u + px, k == 0 ? 1 : 0, j == 0 ? 2 : 0, i == nx - 1 ? 3 : 0, j == ny - 1 ? 4 : 0,
                       i == 0 ? 5 : 0, k == nz - 1 ? 6 : 0);
        }
      }
  std::fclose(f);
  return path.string();
}

void read(const std::string& file) {
  RESET_ALL_RECORDS();
  mesh_settings.mesh_file_name = file;
  mesh_data.Nqdpts = N_NODES;
  mesh_data.Nqdpts_sq = N_NODES * N_NODES;
  input_options o;
  o.skip_blank = true;
  INPUT_OPTIONS(o);
  READ_MESH_FILE();
}

// Walls Dirichlet for the velocity, the sides across x periodic for every variable.
void conditions() {
  const bool three_d = mesh_data.Ndimension == 3;
  ALLOCATE_BC_TABLE(mesh_data.Nbid);
  for (const int wall : three_d ? std::vector<int>{1, 2, 4, 6} : std::vector<int>{1, 3}) bc_table.bc_code[static_cast<std::size_t>(wall)] = 1110;
  for (const int side : three_d ? std::vector<int>{3, 5} : std::vector<int>{2, 4}) bc_table.bc_code[static_cast<std::size_t>(side)] = 444444;
}

void number() {
  MAKE_ELEM_NUM_MAP(numbering.elem_num_map, mesh_data.Ndimension, N_NODES);
  MAKE_LOCAL_SORT();
  MAKE_BMAP();
  MAKE_VAR_BMAPS();
  MAKE_GLOBAL_INDICES();
}

void prepare_geometry() {
  SET_ELEMENT_SIZES();
  gll_basis = CALC_GLL_BASIS(N_NODES);
  MAKE_ELEM_NUM_MAP(numbering.elem_num_map, mesh_data.Ndimension, N_NODES);
  MAKE_LOCAL_SORT();
  MAKE_BMAP();
  if (mesh_data.Ndimension == 2)
    MAKE_JACOBIANS();
  else
    MAKE_JACOBIANS_3D();
  // Only the node positions are needed by the numbering.
  geometry_t keep;
  keep.gnode_x.swap(geometry.gnode_x);
  keep.gnode_y.swap(geometry.gnode_y);
  keep.gnode_z.swap(geometry.gnode_z);
  geometry = std::move(keep);
}

// Seconds per element (shown with an SI prefix) and the element count.
void per_element(benchmark::State& state) {
  state.counters["per_elem"] = benchmark::Counter(static_cast<double>(mesh_data.Nelem) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["elements"] = mesh_data.Nelem;
}

// Arguments: elements along x, y and z (0 for a quadrilateral mesh).
void BM_Read(benchmark::State& state) {
  process_info.rank = 1;  // no report lines
  const std::string file = write_grid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                      static_cast<int>(state.range(2)));
  for (auto _ : state) read(file);
  per_element(state);
}

void BM_Number(benchmark::State& state) {
  process_info.rank = 1;
  read(write_grid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2))));
  conditions();
  prepare_geometry();
  for (auto _ : state) number();
  per_element(state);
}

void grids(benchmark::internal::Benchmark* b) {
  for (const auto& g : {std::array<long, 3>{125, 125, 0}, {250, 250, 0}, {500, 500, 0}, {25, 25, 10}, {50, 50, 10}, {50, 50, 20}})
    b->Args({g[0], g[1], g[2]});
  b->Unit(benchmark::kMillisecond)->Iterations(2)->ArgNames({"nx", "ny", "nz"});
}

}  // namespace

BENCHMARK(BM_Read)->Apply(grids);
BENCHMARK(BM_Number)->Apply(grids);

BENCHMARK_MAIN();

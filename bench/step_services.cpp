// Per-step services of the steppers: the space-and-time forcing term evaluated at every
// elemental node (the only forcing kind that costs formula evaluations each step) and the
// divergence check of a field vector.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/console.hpp"
#include "expr/math_parser.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "state/stepping_state.hpp"
#include "timeint/divergence_check.hpp"
#include "timeint/ti_advect.hpp"

namespace {

using namespace trelk;

// n elemental nodes scattered over a unit square.
void set_nodes(std::size_t n) {
  mesh_data.Ndimension = 2;
  mesh_data.Nelemental = static_cast<std::int64_t>(n);
  geometry.node_x.resize(n);
  geometry.node_y.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    geometry.node_x[i] = std::fmod(0.618034 * static_cast<double>(i), 1.0);
    geometry.node_y[i] = static_cast<double>(i) / static_cast<double>(n);
  }
}

void BM_ForcingSpaceAndTime(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  set_nodes(n);
  forcing_term term;
  S_CREATEFN("sin(2*x-t)*exp(-y)+0.1*rkv*x*y", "t x y z p rkv sr", term.fn);
  term.kind = 4;
  term.field.assign(n, 0.0);
  std::vector<double> out(n, 0.0);
  for (auto _ : state) {
    stepping_state.t += 1e-3;
    FORCING_TERM_EVALUATION_F(static_cast<std::int64_t>(n), out, term);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  S_DESTROYFN(term.fn);
}
BENCHMARK(BM_ForcingSpaceAndTime)->Arg(1 << 12)->Arg(1 << 18);

void BM_DivergenceCheck(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<double>(i));
  bool diverged = false;
  for (auto _ : state) {
    CHECK_AND_REPORT_DIVERGENCE_IN_REAL_VECT(v, "2D U-VEL field", diverged);
    benchmark::DoNotOptimize(diverged);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * sizeof(double)));
}
BENCHMARK(BM_DivergenceCheck)->Arg(1 << 18);

}  // namespace

BENCHMARK_MAIN();

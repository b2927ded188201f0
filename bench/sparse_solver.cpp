// Factorisation of the condensed boundary system and one condensed solve of a 2-D
// Helmholtz operator at N = 8, on meshes of about 100, 1,000 and 10,000 elements, with the
// elements in one group of identical operators or each its own (as on a distorted mesh); and
// the condensed solve of the pure-Neumann pressure Poisson operator under each poisson strategy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "../tests/sparse/sem_fixture.hpp"
#include "base/blas_lapack.hpp"
#include "sparse/solver.hpp"
#include "sparse/static_condensation.hpp"
#include "state/run_settings.hpp"

namespace {

using namespace trelk;

struct helmholtz_case {
  test::sem_problem s;
  csr_matrix mat, ahd;
  linsolver ahh;
  std::vector<double> rhs, sol;
};

// Operators are built once per mesh, strategy and grouping and shared by the benchmarks.
// Strategy 0: Helmholtz with Dirichlet values all round; 1 to 3: pure-Neumann Poisson, treated so.
helmholtz_case& helmholtz(int side, int strategy = 0, bool per_element = false) {
  static std::map<std::tuple<int, int, bool>, std::unique_ptr<helmholtz_case>> cache;
  auto& slot = cache[{side, strategy, per_element}];
  if (!slot) {
    slot = std::make_unique<helmholtz_case>();
    test::sem_options o;
    o.nx = o.ny = side;
    o.N = 8;
    o.group_per_element = per_element;
    o.lambda = strategy == 0 ? 10.0 : 0.0;
    o.dirichlet = strategy == 0;
    slot->s = test::make_sem_problem(o);
    const test::border treat[] = {test::border::none, test::border::first_strategy, test::border::fix_sum,
                                  test::border::shift_diagonal};
    test::assemble_boundary_system(slot->s, strategy == 1, treat[strategy], slot->mat, slot->ahd);
    slot->ahh.mat = slot->mat;
    run_settings.poisson_strategy = std::max(strategy, 1);
    LINSOLVER_FACTORISE(slot->ahh, strategy != 0);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    slot->rhs.resize(static_cast<std::size_t>(slot->s.nglobal));
    for (double& v : slot->rhs) v = u(gen);
    slot->sol.assign(slot->rhs.size(), 0.0);
  }
  return *slot;
}

// Microseconds per solve and per degree of freedom, from the wall-clock time of the loop.
void per_solve_counters(benchmark::State& state, const helmholtz_case& c, std::chrono::steady_clock::time_point t0) {
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                    static_cast<double>(state.iterations());
  state.counters["us_per_solve"] = us;
  state.counters["us_per_dof"] = us / static_cast<double>(c.s.nglobal);
  state.counters["elements"] = c.s.nelem;
  state.counters["dof"] = static_cast<double>(c.s.nglobal);
  state.counters["boundary_unknowns"] = c.s.nfree;
}

void BM_Factorise(benchmark::State& state) {
  helmholtz_case& c = helmholtz(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    linsolver ls;
    ls.mat = c.mat;
    state.ResumeTiming();
    LINSOLVER_FACTORISE(ls, false);
    benchmark::DoNotOptimize(ls.nnz_factor);
    state.PauseTiming();
    ls = linsolver{};
    state.ResumeTiming();
  }
  state.counters["factor_nonzeros"] = static_cast<double>(c.ahh.nnz_factor);
  state.counters["boundary_unknowns"] = c.s.nfree;
}

// Condensed solves of one operator, timed per solve and per degree of freedom.
void run_condensed_solves(benchmark::State& state, helmholtz_case& c) {
  const test::sem_problem& s = c.s;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    STAT_COND_REAL(c.rhs, c.sol, s.nbg, s.ndir, s.nfree, s.nbe, s.ninner, c.ahh, c.ahd, s.inner_fact,
                   s.inner_coupling, s.elem_op_aux, s.bmap, s.Ne_unique, s.e_unique_ptr, s.e_unique_list,
                   s.Ne_unique_max);
    benchmark::ClobberMemory();
  }
  per_solve_counters(state, c, t0);
}

void BM_CondensedSolve(benchmark::State& state) {
  run_condensed_solves(state, helmholtz(static_cast<int>(state.range(0)), 0, state.range(1) != 0));
}

void BM_CondensedSolvePoisson(benchmark::State& state) {
  helmholtz_case& c = helmholtz(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
  run_condensed_solves(state, c);
  state.counters["factor_nonzeros"] = static_cast<double>(c.ahh.nnz_factor);
}

void BM_CondensedSolveComplex(benchmark::State& state) {
  helmholtz_case& c = helmholtz(static_cast<int>(state.range(0)));
  const test::sem_problem& s = c.s;
  std::vector<std::complex<double>> rhs(c.rhs.size()), sol(c.rhs.size());
  for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = {c.rhs[i], -c.rhs[i]};
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    STAT_COND_COMPLEX(rhs, sol, s.nbg, s.ndir, s.nfree, s.nbe, s.ninner, c.ahh, c.ahd, s.inner_fact,
                      s.inner_coupling, s.elem_op_aux, s.bmap, s.Ne_unique, s.e_unique_ptr, s.e_unique_list,
                      s.Ne_unique_max);
    benchmark::ClobberMemory();
  }
  per_solve_counters(state, c, t0);
}

// 10 x 10, 32 x 32 and 100 x 100 elements.
BENCHMARK(BM_Factorise)->Arg(10)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CondensedSolve)
    ->ArgsProduct({{10, 32, 100}, {0, 1}})
    ->ArgNames({"side", "per_element"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CondensedSolveComplex)->Arg(10)->Arg(32)->Arg(100)->Unit(benchmark::kMicrosecond);
// Arguments: poisson strategy, elements per side.
BENCHMARK(BM_CondensedSolvePoisson)
    ->ArgsProduct({{1, 2, 3}, {32, 100}})
    ->ArgNames({"strategy", "side"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  trelk::blas_set_single_thread();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

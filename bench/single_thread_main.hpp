// The benchmark programs' main: the math library on one thread, as in the solver.
#pragma once
#include <benchmark/benchmark.h>

#include "base/blas_lapack.hpp"

namespace trelk::bench {

inline int run_benchmarks(int argc, char** argv) {
  trelk::blas_set_single_thread();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace trelk::bench

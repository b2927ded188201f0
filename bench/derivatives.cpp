// Every derivative method (1-6, real and, in 2-D, complex) and every gradient method (1-3) on
// curved meshes: 2-D N = 5, 8, 12 and 3-D N = 5, 8, in nanoseconds per node. Each case first
// runs the solver's own timed selection, whose table is printed, so that its choice can be set
// against the measured fastest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "sem_mesh.hpp"
#include "single_thread_main.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"

namespace {

using namespace trelk;
using cplx = std::complex<double>;

struct mesh_case {
  int ndim, N, n1, n2, n3;
};

// Sizes keep the dense forms under their limit and near 50,000 to 100,000 nodes.
const mesh_case cases[] = {{2, 5, 60, 60, 0}, {2, 8, 36, 36, 0}, {2, 12, 20, 20, 0}, {3, 5, 8, 8, 8}, {3, 8, 4, 4, 4}};

struct fields {
  std::vector<double> u;
  std::vector<cplx> z;
  std::vector<double> r[3];
  std::vector<cplx> c[2];
};
fields F;
const mesh_case* current = nullptr;
int current_keep = 0;

// Builds the mesh and the store of one case (once while consecutive benchmarks share it). The
// selection, which prints its own timings, is told to use method keep (4 or 5) for real fields,
// 5 for complex ones and full-matrix gradients, so that those forms stay; keep 0: any.
void use_case(const mesh_case& m, int keep = 0) {
  if (current == &m && (keep == 0 || keep == current_keep)) return;
  current = &m;
  current_keep = keep == 0 ? 4 : keep;
  if (m.ndim == 2)
    bench::mesh_2d(m.n1, m.n2, m.N, [](double u, double v) {
      const double r = 1.0 + u, t = std::numbers::pi / 2 * v;
      return std::array<double, 2>{r * std::cos(t), r * std::sin(t)};
    }, true);
  else
    bench::mesh_3d(m.n1, m.n2, m.n3, m.N, [](double u, double v, double w) {
      return std::array<double, 3>{u + 0.2 * w * v + 0.1 * u * v, v + 0.15 * u * w, w * (1 + 0.3 * u)};
    });
  run_settings.forced_deriv_eval_type = current_keep;
  run_settings.forced_deriv_eval_type_z = 5;
  run_settings.forced_grad_eval_type = 1;
  run_settings.forced_grad_eval_type_z = 1;
  pert_settings.Npert_fields = m.ndim == 2 ? 1 : 0;
  model_switches.isWvel = m.ndim == 2;
  std::printf("\n   %d-D, N = %d, %d elements, %lld nodes: the solver's selection\n", m.ndim, m.N, mesh_data.Nelem,
              static_cast<long long>(mesh_data.Nelemental));
  std::fflush(stdout);
  MAKE_SPATIAL_DERIVS();
  const std::size_t n = static_cast<std::size_t>(mesh_data.Nelemental);
  std::mt19937 g(1);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  F.u.resize(n);
  F.z.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    F.u[i] = U(g);
    F.z[i] = {F.u[i], U(g)};
  }
  for (auto& r : F.r) r.assign(n, 0.0);
  for (auto& c : F.c) c.assign(n, cplx());
}

void per_node(benchmark::State& state, std::chrono::steady_clock::time_point t0) {
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ns_per_node"] = ns / (static_cast<double>(state.iterations()) * static_cast<double>(mesh_data.Nelemental));
}

// One pass as the selection times it: every element differentiated in each direction.
void deriv_pass(benchmark::State& state, const mesh_case& m, int method, bool complex_values) {
  // Real method 5 in 3-D needs the padded forms, which only a real choice of 5 keeps there.
  use_case(m, method == 5 && !complex_values && m.ndim == 3 ? 5 : method == 4 && !complex_values ? 4 : 0);
  const std::size_t npe = static_cast<std::size_t>(mesh_data.npe);
  deriv_ops.deriv_eval_type = method;
  deriv_ops.deriv_eval_type_z = method;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int e = 1; e <= mesh_data.Nelem; ++e) {
      const std::size_t off = static_cast<std::size_t>(e - 1) * npe;
      if (complex_values) {
        const auto z = std::span<const cplx>(F.z).subspan(off, npe);
        DDX_CMPLX(std::span<cplx>(F.c[0]).subspan(off, npe), e, z);
        DDY_CMPLX(std::span<cplx>(F.c[1]).subspan(off, npe), e, z);
      } else {
        const auto u = std::span<const double>(F.u).subspan(off, npe);
        DDX_REAL(std::span<double>(F.r[0]).subspan(off, npe), e, u);
        DDY_REAL(std::span<double>(F.r[1]).subspan(off, npe), e, u);
        if (m.ndim == 3) DDZ(std::span<double>(F.r[2]).subspan(off, npe), e, u);
      }
    }
    benchmark::ClobberMemory();
  }
  per_node(state, t0);
}

void gradient_pass(benchmark::State& state, const mesh_case& m, int method, bool complex_values) {
  use_case(m);
  deriv_ops.grad_eval_type = method;
  deriv_ops.grad_eval_type_z = method;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (complex_values)
      GRADIENT_2D_CMPLX(F.z, F.c[0], F.c[1]);
    else if (m.ndim == 3)
      GRADIENT_3D_ALL_ELEM(F.u, F.r[0], F.r[1], F.r[2]);
    else
      GRADIENT_2D_REAL(F.u, F.r[0], F.r[1]);
    benchmark::ClobberMemory();
  }
  per_node(state, t0);
}

void register_all() {
  for (const mesh_case& m : cases) {
    const std::string tag = std::to_string(m.ndim) + "D/N" + std::to_string(m.N);
    for (const bool cv : {false, true}) {
      if (cv && m.ndim == 3) continue;
      const std::string kind = cv ? "/complex" : "/real";
      for (int method = 1; method <= 6; ++method)
        benchmark::RegisterBenchmark(("deriv/" + tag + kind + "/method" + std::to_string(method)).c_str(),
                                     [&m, method, cv](benchmark::State& s) { deriv_pass(s, m, method, cv); })
            ->Unit(benchmark::kMicrosecond);
      for (int method = 1; method <= 3; ++method)
        benchmark::RegisterBenchmark(("gradient/" + tag + kind + "/method" + std::to_string(method)).c_str(),
                                     [&m, method, cv](benchmark::State& s) { gradient_pass(s, m, method, cv); })
            ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  return trelk::bench::run_benchmarks(argc, argv);
}

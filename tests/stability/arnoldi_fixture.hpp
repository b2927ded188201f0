// Arnoldi-step tests: perturbation fields on a small x-periodic channel with no-slip walls (so
// that every variable has free and prescribed boundary nodes), a mock integration that
// replaces the Arnoldi vector of every field by a known matrix times it, solver steps with
// their output captured, and the eigenvalue table read back.
#pragma once
#include <cstdint>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "numerics/random.hpp"
#include "stability/arnoldi/arnoldi_restart.hpp"
#include "stability/arnoldi/arnoldi_stab.hpp"
#include "stability/krylov_fixture.hpp"

namespace trelk::test {

// 2 x 2 elements of N = 3 over [0, 2] x [-1, 1]: walls y = -1, 1 (ids 1, 3), x-periodic
// (ids 2, 4); a scalar with fixed wall values when scalar.
inline std::string mock_channel_cfg(bool scalar) {
  std::string cfg = channel_cfg(3, 100.0, 0.01);
  if (scalar) cfg += "btag 1 s 1 0\nbtag 3 s 1 0\nbtag 2 s 4\nbtag 4 s 4\n";
  return cfg;
}

// The mock channel with fields of wavenumbers m, the third component when wvel; the fields
// start at the seeded random values of the preparation.
inline prepared_run prepare_arnoldi_mock(const scratch_dir& dir, const std::vector<double>& m, bool wvel = false,
                                         bool scalar = false, unsigned seed = 1) {
  return prepare_pert(dir, mock_channel_cfg(scalar), mesh_rect(2, 2, 0.0, 2.0, -1.0, 1.0, {1, 2, 3, 4}), m, {}, [&] {
    model_switches.isWvel = wvel;
    model_switches.isScalar = scalar;
    random_state.uniform_seeded = true;
    random_state.uniform_engine.seed(seed);
  });
}

inline krylov_layout arnoldi_layout(std::int32_t k) { return KRYLOV_FIELD_LAYOUT(k, false, layout_rows::free_nodes); }

// The mock integration: the Arnoldi vector of field k := ops(k) times it, in every field not finished.
inline void mock_apply(const std::function<const dense&(std::int32_t)>& ops) {
  for (std::int32_t k = pert_state.kfirst; k <= pert_state.klast; ++k) {
    if (pert_state.pert_skip[pert_at(k)]) continue;
    const krylov_layout L = arnoldi_layout(k);
    std::vector<double> x(static_cast<std::size_t>(L.n)), y(x.size());
    PACK_KRYLOV_LEVEL(L, 0, x.data());
    apply(ops(k), x.data(), y.data());
    UNPACK_KRYLOV_LEVEL(L, y.data(), 0);
  }
}

struct arnoldi_args {
  std::int32_t nev = 3, ncv = 12, tol = -12;
  double T = 1.0;
  std::string prefix;
};

inline solver_result arnoldi_step(const arnoldi_args& a) {
  return captured_run([&] { ARNOLDI_ITER(a.T, a.tol, a.nev, a.ncv, a.prefix, pert_settings.eigen_first_step); });
}

// Solver steps, each followed by the mock integration, until the run ends or after max_calls.
inline mock_run run_arnoldi_mock(const arnoldi_args& a, const std::function<const dense&(std::int32_t)>& ops,
                                 std::int32_t max_calls) {
  return run_steps([&] { return arnoldi_step(a); }, [&] { mock_apply(ops); }, max_calls);
}

// The rows of an eigenvalue table: the number, then four values (or six with rates).
struct table_row {
  std::int32_t num = 0;
  std::vector<double> values;
};
inline std::vector<table_row> read_arnoldi_table(const std::string& name, std::string* header = nullptr) {
  std::ifstream in(name);
  std::string line;
  std::vector<table_row> rows;
  std::getline(in, line);
  if (header != nullptr) *header = line;
  while (std::getline(in, line)) {
    table_row r;
    r.num = std::stoi(line.substr(0, 10));
    for (std::size_t at = 10; at + 25 <= line.size(); at += 25) r.values.push_back(std::stod(line.substr(at, 25)));
    rows.push_back(r);
  }
  return rows;
}

// The solver whose files an analysis left.
enum class eigen_solver { krylov, deflated, arnoldi };

// The leading values a finished analysis of field 1 left under prefix, largest modulus first
// and a pair positive imaginary part first: the Krylov eigenvalue file, the locked values in
// the deflated solver's restart file (of Krylov dimension kdim), or the Arnoldi table.
inline std::vector<cplx> leading_values_found(const std::string& prefix, eigen_solver s, std::int32_t kdim) {
  std::vector<cplx> mu;
  const std::string stem = prefix + "field0001_";
  if (s == eigen_solver::krylov) {
    for (const eigen_row& r : read_eigenvalue_file(stem + "eigenvalues.dat")) mu.push_back(r.mu);
  } else if (s == eigen_solver::arnoldi) {
    for (const table_row& r : read_arnoldi_table(stem + "eigenvalues.dat")) mu.emplace_back(r.values[0], r.values[1]);
  } else {
    krylov_basis b;
    INIT_KRYLOV_BASIS(b, static_cast<std::int32_t>(KRYLOV_FIELD_LAYOUT(1, false).n), kdim);
    bool loaded = false;
    stdout_capture cap;
    LOAD_BARKLEY_KRYLOV(stem, b, true, loaded);
    for (std::int32_t i = 0; i < b.nconv; ++i)
      mu.emplace_back(b.conv_re[static_cast<std::size_t>(i)], b.conv_im[static_cast<std::size_t>(i)]);
  }
  std::stable_sort(mu.begin(), mu.end(), [](cplx x, cplx y) {
    if (std::abs(std::abs(x) - std::abs(y)) > 1e-9) return std::abs(x) > std::abs(y);
    return x.imag() > y.imag();
  });
  return mu;
}

// The switches of a frozen base flow, and the random start drawn from a seeded stream: the
// plain solver stops once nev values have converged, and a start poor in the leading mode
// can let a lesser one converge first (one start in 40 did so for nev 1 in the channel).
inline void frozen_seeded() {
  model_switches.isFrozenVel = true;
  random_state.uniform_seeded = true;
  random_state.uniform_engine.seed(1);
}

}  // namespace trelk::test

// Krylov eigen-solver tests: perturbation fields prepared in this process on a small mesh,
// a mock integrator that replaces level 0 by a known matrix times it, solver steps with
// their output captured, and the eigenvalue files read back.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/msg_passing.hpp"
#include "stability/arpack_fixture.hpp"
#include "stability/krylov/krylov_eigs.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "timeint/linpert_fixture.hpp"

namespace trelk::test {

// Level `level` of field k as the state vector: u' then v' at every node.
inline std::vector<double> state_of(std::int32_t k, std::size_t level = 0) {
  std::vector<double> x;
  for (const auto* a : {&pert_state.up[level], &pert_state.vp[level]}) {
    const std::span<const double> c = pert_column(*a, k);
    x.insert(x.end(), c.begin(), c.end());
  }
  return x;
}
inline void set_state(std::int32_t k, const std::vector<double>& x, std::size_t level = 0) {
  std::size_t at = 0;
  for (auto* a : {&pert_state.up[level], &pert_state.vp[level]})
    for (double& v : pert_column(*a, k)) v = x[at++];
}

// Levels 0 to 2 of every field: Gaussian values (the walls of the mock mesh clear them all
// at the start).
inline void random_fields(unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, 1.0);
  for (std::int32_t k = pert_state.kfirst; k <= pert_state.klast; ++k)
    for (std::size_t level = 0; level <= 2; ++level) {
      std::vector<double> x(40);
      for (double& v : x) v = d(gen);
      set_state(k, x, level);
    }
}

// 9 x 1 elements with 2 nodes a side: 20 nodes, so the real two-component field at zero
// wavenumber (u', v') is a state vector of 40.
// The fields start Gaussian.
inline prepared_run prepare_mock(const scratch_dir& dir, std::int32_t nfields, unsigned seed = 1) {
  const std::string cfg =
      "mesh_file m.msh\ngvar_n 2\ngvar_rkv 100\ngvar_dt 0.01\n"
      "btag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\n";
  const prepared_run r = prepare_pert(dir, cfg, mesh_rect(9, 1, 0.0, 9.0, 0.0, 1.0, {1, 2, 3, 4}),
                                      std::vector<double>(static_cast<std::size_t>(nfields), 0.0), {}, [] {});
  if (!r.stopped) random_fields(seed);
  return r;
}

// The mock integration: level 0 := A level 0 in every field not finished.
inline void mock_integrate(const dense& A) {
  for (std::int32_t k = pert_state.kfirst; k <= pert_state.klast; ++k) {
    if (pert_state.pert_skip[pert_at(k)]) continue;
    const std::vector<double> x = state_of(k);
    std::vector<double> y(x.size());
    apply(A, x.data(), y.data());
    set_state(k, y);
  }
}

struct krylov_args {
  std::int32_t nev = 3, kdim = 40, tol = -10;
  double T = 1.0;
  std::string prefix;
  bool mass = false, deflate = false;
};

struct solver_result {
  bool stopped = false;
  int status = -1;
  std::string output;
};

// What body prints until it returns or ends the run.
inline solver_result captured_run(const std::function<void()>& body) {
  solver_result r;
  stdout_capture cap;
  try {
    body();
  } catch (const trelk_stopped& s) {
    r.stopped = true;
    r.status = s.status;
  } catch (const analysis_stopped&) {
    // At the keyboard an analysis that cannot go on returns to the prompt.
    r.stopped = true;
    r.status = TRELK_EXIT_FATAL;
  }
  r.output = cap.take();
  return r;
}

inline solver_result solver_step(const krylov_args& a) {
  return captured_run([&] {
    if (a.deflate)
      BARKLEY_EIGS_DEFLATE(a.nev, a.kdim, a.T, a.tol, a.prefix, pert_settings.eigen_first_step);
    else
      BARKLEY_EIGS(a.nev, a.kdim, a.T, a.tol, a.prefix, a.mass, pert_settings.eigen_first_step);
  });
}

// Solver steps, each followed by the mock integration, until the run ends or after
// max_calls; the output of all of them, and the number of calls made.
struct mock_run {
  solver_result last;
  std::string output;
  std::int32_t calls = 0;
};
inline mock_run run_steps(const std::function<solver_result()>& step, const std::function<void()>& integrate,
                          std::int32_t max_calls) {
  mock_run r;
  while (r.calls < max_calls) {
    r.last = step();
    ++r.calls;
    r.output += r.last.output;
    if (r.last.stopped) break;
    integrate();
  }
  return r;
}
inline mock_run run_mock(const krylov_args& a, const dense& A, std::int32_t max_calls) {
  return run_steps([&] { return solver_step(a); }, [&] { mock_integrate(A); }, max_calls);
}

inline double max_abs_of(std::span<const double> x) {
  double m = 0.0;
  for (const double v : x) m = std::max(m, std::fabs(v));
  return m;
}

// The rows of an eigenvalue file: mu, |mu|, sigma, omega, residual and the converged flag.
struct eigen_row {
  std::int32_t num = 0;
  cplx mu;
  double modulus = 0.0, sigma = 0.0, omega = 0.0, resid = 0.0;
  bool converged = false;
};
inline std::vector<eigen_row> read_eigenvalue_file(const std::string& name) {
  std::ifstream in(name);
  std::string line;
  std::vector<eigen_row> rows;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    eigen_row r;
    r.num = std::stoi(line.substr(0, 8));
    double v[6];
    for (int c = 0; c < 6; ++c) v[c] = std::stod(line.substr(8 + 25 * static_cast<std::size_t>(c), 25));
    r.mu = {v[0], v[1]};
    r.modulus = v[2];
    r.sigma = v[3];
    r.omega = v[4];
    r.resid = v[5];
    r.converged = line.substr(158) == "            yes";
    rows.push_back(r);
  }
  return rows;
}

// S D S^-1 for the block diagonal D of the given eigenvalues (a complex one stands for its
// pair, as the 2 x 2 block [a -b; b a]) and a Gaussian S.
inline dense similar_to(const std::vector<cplx>& values, std::int32_t n, unsigned seed) {
  dense d(n);
  std::int32_t i = 0;
  for (const cplx& z : values) {
    if (z.imag() == 0.0) {
      d(i, i) = z.real();
      ++i;
    } else {
      d(i, i) = d(i + 1, i + 1) = z.real();
      d(i, i + 1) = -z.imag();
      d(i + 1, i) = z.imag();
      i += 2;
    }
  }
  const dense s = gaussian(n, seed);
  dense sinv = diagonal(std::vector<double>(static_cast<std::size_t>(n), 1.0));
  dense lu = s;
  std::vector<int> piv(static_cast<std::size_t>(n));
  int info = 0;
  dgesv_(&n, &n, lu.a.data(), &n, piv.data(), sinv.a.data(), &n, &info);
  return product(product(s, d), sinv);
}

// The uniform flow U along an x-periodic channel with free-slip walls (ids 1 and 3), N = 12,
// viscosity nu and time step dt.
inline std::string uniform_flow_cfg(double nu, double dt, double U) {
  return "mesh_file m.msh\ngvar_n 12\ngvar_rkv " + num17(1.0 / nu) + "\ngvar_dt " + num17(dt) +
         "\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
         "btag 1 u 2 0\nbtag 1 v 1 0\nbtag 3 u 2 0\nbtag 3 v 1 0\n"
         "gvar_init_field " +
         num17(U) + " 0\n";
}

}  // namespace trelk::test

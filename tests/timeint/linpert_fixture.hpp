// Perturbation-step tests: runs with declared perturbation fields prepared in this process,
// fields set from formulas of complex amplitudes, their energies and inner products, and the
// decay or growth rates of fields stepped by the step loop.
#pragma once
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/conventions.hpp"
#include "command/commands.hpp"
#include "mesh/geometry.hpp"
#include "operators/op_fixture.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/timestep_2d.hpp"

namespace trelk::test {

using cplx = std::complex<double>;
using amp_fn = std::function<cplx(double x, double y)>;

// Start-up with cfg and mesh, the switches, perturbation fields of wavenumbers m (adjoint
// where forward says false), and the preparation (which starts the fields at random).
template <typename F>
prepared_run prepare_pert(const scratch_dir& dir, const std::string& cfg, const std::string& mesh,
                          const std::vector<double>& m, const std::vector<bool>& forward, F switches) {
  return prepare(dir, cfg, mesh, [&] {
    switches();
    pert_settings = pert_settings_t{};
    pert_settings.isPert = true;
    pert_settings.Npert_fields = static_cast<std::int32_t>(m.size());
    pert_settings.pert_wavenumber = m;
    pert_settings.pert_forward = forward.empty() ? std::vector<bool>(m.size(), true) : forward;
    stdout_capture quiet;
    EVALUATE_MPI_FIELD_DISTIBUTION();
    REALLOC_LIN_PERT_VECTORS();
  });
}

// The levels of variable c (0 u, 1 v, 2 w, 3 s) of the storage case: real and imaginary
// parts with w active, otherwise the one real part (w' held out of phase in wp_imag).
inline std::array<pert_array, 4>* part_re(int c) {
  pert_state_t& ps = pert_state;
  const bool w = model_switches.isWvel;
  switch (c) {
    case 0: return &ps.up;
    case 1: return &ps.vp;
    case 2: return w ? &ps.wp : &ps.wp_imag;
    default: return &ps.sp;
  }
}
inline std::array<pert_array, 4>* part_im(int c) {
  pert_state_t& ps = pert_state;
  if (!model_switches.isWvel) return nullptr;
  switch (c) {
    case 0: return &ps.up_imag;
    case 1: return &ps.vp_imag;
    case 2: return &ps.wp_imag;
    default: return &ps.sp_imag;
  }
}
inline const var_map& numbering_of_part(int c) {
  const var_numbering_t& vn = var_numbering;
  return c == 0 ? vn.u : c == 1 ? vn.v : c == 2 ? vn.w : vn.s;
}
inline std::int32_t var_id_of_part(int c) { return c == 0 ? VAR_U : c == 1 ? VAR_V : c == 2 ? VAR_W : VAR_S; }

// Field k has complex amplitudes: w active and a nonzero wavenumber.
inline bool complex_field(std::int32_t k) {
  return model_switches.isWvel && std::fabs(pert_settings.pert_wavenumber[uz(k - 1)]) >= ZERO_WAVENUMBER;
}

// Levels 0 to 2 of variable c of field k := f at the nodes (the real part where the storage
// is real), zero at the field's fixed rows.
inline void set_part(std::int32_t k, int c, const amp_fn& f) {
  const var_map& vm = numbering_of_part(c);
  const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(var_id_of_part(c), k)];
  for (std::size_t level = 0; level <= 2; ++level) {
    std::span<double> re = pert_column((*part_re(c))[level], k);
    std::array<pert_array, 4>* im = complex_field(k) ? part_im(c) : nullptr;
    for (std::size_t g = 0; g < re.size(); ++g) {
      const auto el = uz(vm.gmap_inv[g] - 1);
      cplx z = f(geometry.node_x[el], geometry.node_y[el]);
      const auto row = static_cast<std::int32_t>(g);
      if (row >= nfree && row < vm.nbg) z = 0.0;
      re[g] = z.real();
      if (im != nullptr) pert_column((*im)[level], k)[g] = z.imag();
    }
  }
}

// Field k as complex elemental values of u, v, w, s (w' times i in two-component runs,
// whose w' multiplies -sin mz: then every part is the amplitude of e^{i m z}).
struct field_values {
  std::array<std::vector<cplx>, 4> c;
};
inline field_values values_of(std::int32_t k, std::size_t level = 0) {
  field_values fv;
  const bool w = model_switches.isWvel;
  for (int c = 0; c < 4; ++c) {
    if (c == 3 && !model_switches.isScalar) continue;
    const var_map& vm = numbering_of_part(c);
    const std::span<const double> re = pert_column(std::as_const((*part_re(c))[level]), k);
    std::array<pert_array, 4>* im = part_im(c);
    std::vector<cplx>& out = fv.c[uz(c)];
    out.resize(vm.gmap.size());
    for (std::size_t j = 0; j < out.size(); ++j) {
      const auto g = uz(vm.gmap[j] - 1);
      if (w)
        out[j] = {re[g], pert_column(std::as_const((*im)[level]), k)[g]};
      else
        out[j] = c == 2 ? cplx(0.0, re[g]) : cplx(re[g], 0.0);
    }
  }
  return fv;
}

// <a, b> = sum over elemental nodes of B (r) conj(a) b, every part.
inline cplx inner(const field_values& a, const field_values& b) {
  cplx sum = 0.0;
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t j = 0; j < a.c[c].size(); ++j) {
      const double r = model_switches.isCylindrical ? geometry.node_y[j] : 1.0;
      sum += elliptic_ops.elem_mass[j] * r * std::conj(a.c[c][j]) * b.c[c][j];
    }
  return sum;
}
inline double energy(std::int32_t k) {
  const field_values v = values_of(k);
  return inner(v, v).real();
}

// Start-up with cfg and mesh, then the flow it starts from stored by the base command: the
// flow fields then hold a disturbance about it (zero until the caller sets one).
inline prepared_run prepare_with_base(const scratch_dir& dir, const std::string& cfg, const std::string& mesh) {
  prepared_run r = prepare(dir, cfg, mesh);
  if (r.stopped) return r;
  stepping_state.solution_initialized = true;
  stdout_capture quiet;
  DO_BASE();
  return r;
}

// Steps quietly (the report lines discarded).
inline void quiet_steps(std::int32_t n, bool forward = true) {
  stepping_state.solution_initialized = true;
  stepping_state.keep_stepping = true;
  stdout_capture cap;
  TIME_STEP_2D(n, forward);
}

// The decay rate of field k's amplitude, -ln(|q(t + T)|/|q(t)|)/T, over nsteps after nwarm
// steps (negative for growth).
inline double decay_rate(std::int32_t k, std::int32_t nwarm, std::int32_t nsteps) {
  quiet_steps(nwarm);
  const double e0 = energy(k);
  quiet_steps(nsteps);
  return -0.5 * std::log(energy(k) / e0) / (nsteps * run_settings.dt);
}

// The x-periodic channel [0, lx] x [-1, 1] with no-slip walls (ids 1 and 3), nx x ny elements.
inline std::string channel_cfg(int N, double rkv, double dt, const std::string& extra = "") {
  return "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv " + num17(rkv) + "\ngvar_dt " + num17(dt) +
         "\nbtag 1 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n" + extra;
}
// The pipe: x-periodic over [0, lx], the axis at r = 0 (id 1, no condition), the wall r = 1 (id 3).
inline std::string pipe_cfg(int N, double rkv, double dt, const std::string& extra = "") {
  return "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv " + num17(rkv) + "\ngvar_dt " + num17(dt) +
         "\nbtag 3 vel 1 0 0 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n" + extra;
}

}  // namespace trelk::test

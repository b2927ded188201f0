// What the stages of the Fourier-mode step share: the work storage of one stepping call and
// the stage routines, in the order of a step. Every field is held as complex Fourier modes
// along the periodic direction, one spectral-element field per mode.
#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/conventions.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "mesh/numbering.hpp"
#include "numerics/fft.hpp"
#include "state/run_settings.hpp"
#include "timeint/base_flow.hpp"

namespace trelk::fstep {

using cplx = std::complex<double>;
using cvec = std::vector<cplx>;
using std::size_t;
inline constexpr cplx I_UNIT{0.0, 1.0};

// The Neumann data of one node set for the owned modes at t + dt: coef[c + n (j - first)] is
// weight times coefficient j of the formula's values on the planes (times r in axisymmetric
// runs), evaluated and transformed once per node and step.
struct modal_flux {
  const neumann_bc_set* set = nullptr;
  cvec coef;
};

// Storage of one call, sized at its entry; no stage allocates.
struct work_t {
  std::int32_t first = 1, last = 0;  // owned modes
  size_t nel = 0, npe = 0;
  bool forward = true;
  // Elemental arrays (Nelemental rows) of every owned mode: level 0 of u, v, w, s and the
  // explicit terms.
  mode_array u_el, v_el, w_el, s_el, Nu, Nv, Nw, Ns;
  // Fields and derivatives on the planes of this process's node segment; the recalled forward
  // disturbance of an adjoint step.
  cvec planes_in, planes_ckpt, conj_block;
  std::array<mode_array, 4> recalled;  // the checkpoint slot of an adjoint step
  // One mode: explicit right-hand sides, predicted fields (elemental and global), the potential
  // and its gradient (then the pressure and its gradient), the coupled swirl pair.
  cvec rhs_u, rhs_v, rhs_w, rhs_s, us, vs, ws, ss, ug, vg, wg, sg;
  cvec phi, dphidx, dphidy, rhs_p, rhs_e, rhs_vp, sol_vp, rhs_vm, sol_vm;
  std::array<cvec, 9> el;  // one element's npe values
  cvec plane_vals;         // one node on every plane
  modal_flux flux_p, flux_s, flux_e, flux_u, flux_v, flux_w;
  // Forced flow rate: elemental index and quadrature weight (times r) times the normal.
  std::vector<size_t> ff_node;
  std::vector<double> ff_wx, ff_wy;
  double ff_area = 0.0;
};

inline bool base_flow_set() { return base_flow.isBaseSet; }
inline bool vel_live() { return !model_switches.isFrozenVel; }
inline bool scalar_live() { return model_switches.isScalar && !model_switches.isFrozenScalar; }
double wavenumber(std::int32_t j);

// ---------------------------------------------------------------------------------------
// Stages (fourier_step.cpp: the frame; fourier_step_planes.cpp: advection and clamps;
// fourier_step_modes.cpp: the per-mode stages; fourier_step_solves.cpp: pressure and
// Helmholtz solves).

// The storage of a call for the numbering, the owned modes and the switches of the moment.
void size_work(work_t& w, bool forward);

// Plane values of a formula at (x, y) at time t on every plane, transformed to modes in
// w.plane_vals (entry j - 1 the coefficient of mode j).
void formula_modes(work_t& w, std::int32_t fn, double t, double x, double y);
// The Neumann data of a set at t for the owned modes (times r in axisymmetric runs).
void fill_modal_flux(work_t& w, modal_flux& f, const std::vector<std::int32_t>& bc_fn, double t);
// rhs(node_g) += the data of mode j.
void add_modal_flux(const work_t& w, const modal_flux& f, std::int32_t j, std::span<cplx> rhs);

// The plane buffers of the advection and the clamps, sized for the layout.
void size_planes(work_t& w);
// Advection terms N_u .. N_s of every owned mode (full, disturbance or adjoint form).
void advection(work_t& w);
// bp := level 0 of the modes with every derivative on the planes (the base flow's buffer).
void base_planes_fill(cvec& bp);
// Ceiling and floor values on the planes of the bounded fields.
void clamp_on_planes(work_t& w);

// The forcing pass over all owned modes.
void forcing_pass(work_t& w);
// Explicit right-hand side, body forces, Lorentz force, predicted fields, mean-mode corrections
// and the factor r of mode j.
void mode_explicit(work_t& w, std::int32_t j);
// The potential of mode j and the Lorentz force on its right-hand sides.
void mode_lorentz(work_t& w, std::int32_t j);
// The pressure of mode j and the projection; the gathers of the corrected velocity and scalar.
void mode_pressure(work_t& w, std::int32_t j);
// The Helmholtz solves (or the division by gamma0) of mode j into level 0; the held scalar integral.
void mode_solves(work_t& w, std::int32_t j);

}  // namespace trelk::fstep

// What the linearised and adjoint perturbation steps share: the description of one member of
// the family (coordinates, components, wavenumber, direction, where its parts are stored),
// the work storage of a stepping call, the real and complex forms of the element services,
// and the stage routines, each written once for real or complex amplitudes and for the
// Cartesian or the r-weighted axisymmetric form.
#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "base/conventions.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk::linpert {

using cplx = std::complex<double>;
template <class T>
inline constexpr bool is_complex = std::is_same_v<T, cplx>;

// The stepped variables in the order of every loop over them.
constexpr std::size_t IU = 0, IV = 1, IW = 2, IS = 3;

// One member of the family for one field. Complex members hold the amplitude f of
// f e^{i m z} (e^{i m theta}); the real members hold u', v', s', p' in phase (cos m z) and w',
// e' out of phase (-sin m z), so that a z derivative takes an in-phase value f to m f among
// the out-of-phase ones and an out-of-phase g to -m g among the in-phase ones. About a base W
// the real members are those of zero wavenumber: every part in phase, w' and e' in wp and ep.
struct member_t {
  std::int32_t k = 1;
  double m = 0.0;          // the wavenumber's magnitude
  bool direct = true;      // the linearised operator; false: its adjoint
  bool cyl = false;        // axisymmetric, the equations weighted by r
  bool swirl = false;      // a base W (three-component members)
  bool has_w = false;      // w' is stepped
  bool zero_m = false;     // |m| below the zero wavenumber
  bool split_vw = false;   // v and w solved as v + j w and v - j w (axisymmetric, m nonzero)
  bool nonlinear = false;  // the quadratic term (real members at zero wavenumber)
  bool znf = false;        // zero net flow (real members at zero wavenumber)
  bool scalar = false;
  bool mhd = false;
  bool potential = false;  // the electric potential is solved
  // Levels of u, v, w, s: the real (or only) part and the imaginary part (null when real).
  std::array<std::array<pert_array, 4>*, 4> re{}, im{};
  pert_array *p_re = nullptr, *p_im = nullptr, *e_re = nullptr, *e_im = nullptr;
  std::span<const double> Ub, Vb, Wb, Sb;  // the base flow of the step, global
};

// A work array of either kind: the real members use r, the complex members c.
struct lp_buf {
  std::vector<double> r;
  std::vector<cplx> c;
};
template <class T>
std::vector<T>& of(lp_buf& b) {
  if constexpr (is_complex<T>)
    return b.c;
  else
    return b.r;
}

// Work storage of the stepping calls, sized at the entry of a call, so that a step allocates
// nothing.
struct work_t {
  std::array<std::array<lp_buf, 3>, 4> hist;  // levels 1..3 of u, v, w, s, global
  std::array<lp_buf, 4> el;                   // elemental: the extrapolated, then the intermediate fields
  std::array<lp_buf, 4> expl;                 // elemental explicit terms
  std::array<lp_buf, 4> hat;                  // global intermediate fields and right-hand sides
  std::array<lp_buf, 4> sol;                  // global solutions
  lp_buf vw_plus, vw_minus;                   // v + j w and v - j w (v and w numbering)
  lp_buf rhs_p, sol_p, rhs_e, sol_e;          // pressure and potential, global
  lp_buf cx, cy;                              // elemental: curl terms of the pressure condition
  lp_buf gx, gy, ge;                          // elemental: a field and its gradient
  std::array<lp_buf, 8> one;                  // one element's npe values
  std::array<std::vector<double>, 6> base;    // one element's U, V, W, S, curvature, W (/r)
  // Expansion fields 1..3 as the higher orders read them, elemental: u, v, s at level 0 and
  // their gradients u_x, u_y, v_x, v_y, s_x, s_y; and the extrapolated base scalar S*.
  std::array<std::array<std::vector<double>, 9>, 3> lower;
  std::vector<double> s_star_el;
};
extern work_t work;

// The member of field k: its storage, switches and base flow. complex: complex amplitudes
// (the members of nonzero wavenumber about a base W); swirl: the base W is read.
member_t describe(std::int32_t k, double m, bool is_direct, bool cyl, bool swirl, bool complex,
                  std::span<const double> Ub, std::span<const double> Vb, std::span<const double> Wb,
                  std::span<const double> Sb);

// The stepped variable iv: its number in the operator tables, numbering and gather weights.
struct var_info {
  std::int32_t id;
  const var_map& vm;
  const std::vector<double>& wts;
};
var_info var_of(std::size_t iv);
// Rows nfree_vf + 1 .. nbg of variable id in field k (prescribed and excluded axis nodes) set to zero.
template <class T>
void zero_fixed_rows(std::int32_t id, const var_map& vm, std::int32_t k, std::span<T> x) {
  for (std::int32_t i = elliptic_ops.nfree_vf[vf_at(id, k)]; i < vm.nbg; ++i) x[uz(i)] = T{};
}

// Column k of re (and of im, for complex x) := the real (and imaginary) parts of x.
template <class T>
void put_parts(pert_array& re, pert_array* im, std::int32_t k, std::span<const T> x) {
  const std::span<double> r = pert_column(re, k);
  if constexpr (is_complex<T>) {
    const std::span<double> i = pert_column(*im, k);
    for (std::size_t n = 0; n < x.size(); ++n) {
      r[n] = x[n].real();
      i[n] = x[n].imag();
    }
  } else {
    for (std::size_t n = 0; n < x.size(); ++n) r[n] = x[n];
  }
}

// d/dz of an in-phase value among the out-of-phase ones, and of an out-of-phase value among
// the in-phase ones: i m x for complex amplitudes, m x and -m x for the real ones.
template <class T>
T to_out(T x, double m) {
  if constexpr (is_complex<T>)
    return cplx(0.0, m) * x;
  else
    return m * x;
}
template <class T>
T to_in(T x, double m) {
  if constexpr (is_complex<T>)
    return cplx(0.0, m) * x;
  else
    return -m * x;
}

// The factor j of v + j w = v + i w_c, w_c the complex amplitude of the stored w': i for complex
// amplitudes, -1 for the real ones (w_c = i w').
template <class T>
T unit_j() {
  if constexpr (is_complex<T>)
    return cplx(0.0, 1.0);
  else
    return -1.0;
}

// The element services in their real and complex forms.
void grad_one(std::int32_t e, std::span<const double> f, std::span<double> dx, std::span<double> dy);
void grad_one(std::int32_t e, std::span<const cplx> f, std::span<cplx> dx, std::span<cplx> dy);
void grad_all(std::span<const double> f, std::span<double> dx, std::span<double> dy);
void grad_all(std::span<const cplx> f, std::span<cplx> dx, std::span<cplx> dy);
void ddx_one(std::span<double> out, std::int32_t e, std::span<const double> f);
void ddx_one(std::span<cplx> out, std::int32_t e, std::span<const cplx> f);
void ddy_one(std::span<double> out, std::int32_t e, std::span<const double> f);
void ddy_one(std::span<cplx> out, std::int32_t e, std::span<const cplx> f);
void ddx_all(std::span<double> out, std::span<const double> f);
void ddx_all(std::span<cplx> out, std::span<const cplx> f);
void ddy_all(std::span<double> out, std::span<const double> f);
void ddy_all(std::span<cplx> out, std::span<const cplx> f);
// global := the mass-weighted average of the elemental copies (interiors copied).
void gather(const var_info& v, std::span<const double> el, std::span<double> global);
void gather(const var_info& v, std::span<const cplx> el, std::span<cplx> global);
// el(j) = global(gmap(j)) over every elemental node.
template <class T>
void scatter(const var_map& vm, std::span<const T> global, std::span<T> el) {
  const std::size_t n = vm.gmap.size();
  for (std::size_t j = 0; j < n; ++j) el[j] = global[uz(vm.gmap[j] - 1)];
}
// One condensed solve of variable id (VAR_P, VAR_E) for field k, fixed rows as they stand.
void slot_solve(std::int32_t id, std::int32_t k, std::span<const double> rhs, std::span<double> sol);
void slot_solve(std::int32_t id, std::int32_t k, std::span<const cplx> rhs, std::span<cplx> sol);
// The viscous (scalar) substep of variable iv for field k: rhs scaled by c B in place, solved
// into sol with sol's fixed rows as they stand.
void pert_diffusion(std::size_t iv, std::int32_t k, std::span<double> rhs, std::span<double> sol);
void pert_diffusion(std::size_t iv, std::int32_t k, std::span<cplx> rhs, std::span<cplx> sol);

// ---------------------------------------------------------------------------------------
// The stages, in the order of a step (T double or cplx). Each reads and leaves the work
// record; the elemental perturbation values are the extrapolated ones until the intermediate
// stage replaces them.

// levels 1..3 of u', v', w', s' into hist; q* = beta_1 q(1) + beta_2 q(2) + beta_3 q(3) into el.
template <class T>
void load_and_extrapolate(const member_t& mb);
// N: the linearised (or adjoint) advection with the nonlinear and centrifugal terms, the
// linear forcing, the rotating frame, buoyancy and the scalar forcing by the velocity.
template <class T>
void explicit_terms(const member_t& mb);
// N += the Lorentz force of the perturbation current, after its electric-potential solve.
template <class T>
void lorentz_force(const member_t& mb);
// q^ = gamma (alpha_1 q(1) + alpha_2 q(2) + alpha_3 q(3)) + dt N, with zero net flow.
template <class T>
void intermediate_fields(const member_t& mb);
// The pressure Poisson problem with the high-order condition, and the projection.
template <class T>
void pressure_stage(const member_t& mb);
// The viscous and scalar Helmholtz solves and the new level 0.
template <class T>
void viscous_stage(const member_t& mb);

}  // namespace trelk::linpert

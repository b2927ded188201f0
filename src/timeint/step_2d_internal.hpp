// What the stages of the two-dimensional and axisymmetric step share: the work record of a
// stepping call, the stage timers, the scheme coefficients and the boundary-value helpers,
// and the stage routines themselves, so that every stepper of a quadrilateral mesh reuses them.
#pragma once
#include <algorithm>
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/conventions.hpp"
#include "mesh/numbering.hpp"
#include "numerics/ti_scheme_coeffs.hpp"
#include "state/run_settings.hpp"

namespace trelk::step_2d {

using std::size_t;
using vec = std::vector<double>;
using cvec = std::vector<std::complex<double>>;

constexpr std::int32_t OVERINT_BLOCK = 32;  // elements per product of the over-integration

// Coefficients of the multistep scheme of an order (clamped to the table): extrapolation
// beta, stored-level weights alpha, time-derivative weights and the leading gamma0.
inline std::int32_t order_index(std::int32_t order) { return std::clamp(order, 0, 3); }
inline double beta(std::int32_t q, std::int32_t order) { return ti_scheme_coeffs.beta[uz(q)][uz(order_index(order))]; }
inline double alpha(std::int32_t q, std::int32_t order) {
  return ti_scheme_coeffs.alpha[uz(q)][uz(order_index(order))];
}
inline double dudt_wt(std::int32_t q, std::int32_t order) {
  return ti_scheme_coeffs.dudt_wt[uz(q)][uz(order_index(order))];
}
inline double gamma0(std::int32_t order) { return ti_scheme_coeffs.gamma0[uz(order_index(order))]; }

inline bool cylindrical() { return model_switches.isCylindrical; }
inline bool scalar_active() { return model_switches.isScalar && !model_switches.isFrozenScalar; }

// ---------------------------------------------------------------------------------------
// Work storage of the stepping calls: sized at the entry of a call when a size changed, and
// reused by every step, so that a step allocates nothing.

struct step_work_t {
  vec u_star, v_star, w_star, s_star;  // global: the predicted new level
  vec u_el, v_el, w_el, s_el;          // the same in elemental layout
  vec expl_u, expl_v, expl_w, expl_s;  // explicit terms, right-hand-side form
  vec u_hat, v_hat, w_hat, s_hat;      // intermediate values, global
  vec u_hat_el, v_hat_el, w_hat_el, s_hat_el;
  vec rhs_p, rhs_e;
  vec grad_x_el, grad_y_el;
  std::array<vec, 6> sc;               // elemental scratch
  std::array<vec, 6> bk;               // backward form: recalled disturbance and its gradients
  std::array<vec, 6> el;               // one element's npe values
  vec fine_in, fine_out;               // over-integration blocks
  cvec vw_rhs, vw_sol;                 // coupled swirl solve
  vec eval_values;                     // formula arguments of one chunk of points
  // Forced flow rate: elemental index and quadrature weight times normal (times 2 pi r).
  std::vector<std::int64_t> ff_node;
  vec ff_wx, ff_wy;
  double ff_area = 0.0;
};
extern step_work_t work;

// The call's stage timers (step_timers at its end) and the stage mark.
struct call_timers_t {
  double advection = 0.0, pressure = 0.0, diffusion = 0.0, mark = 0.0;
};
extern call_timers_t timers;

// ---------------------------------------------------------------------------------------
// Helpers of every stage.

// el(k) = global(gmap(k)) over every elemental node.
void to_elemental(std::span<const double> global, const std::vector<std::int32_t>& gmap, std::span<double> el);
// With timing on: timer += the seconds since the stage mark, which moves to now.
void lap(double& timer);
// Dirichlet values of the time-dependent boundary formulas at time t into target, at the
// coordinates of the elemental node that stands for each global node.
void transient_dirichlet(const var_map& vm, const std::vector<std::int32_t>& bc_fn, double t, std::span<double> target);

// ---------------------------------------------------------------------------------------
// Explicit stages (step_2d_explicit.cpp): each adds its terms to expl_u .. expl_s, read from
// the predicted fields u_el .. s_el and the gradients of flow_fields.

// The time-independent body-force factors for this mesh and these parameters.
void prepare_body_force_factors();
void zero_explicit_terms();
void convective_velocity();
void divergence_velocity();
void overint_velocity();
void scalar_advection();
void linearised_forward();
void linearised_backward();
void user_forcing();
void body_forces();
void electric_potential();
void lorentz_and_rotation();

// ---------------------------------------------------------------------------------------
// Implicit stages (step_2d_implicit.cpp): intermediate values, forced flow rate, pressure
// projection, viscous and scalar solves into level 0 of flow_fields.

void intermediate(const var_map& vm, const vec& weights, const vec& expl, const std::array<vec, 4>& c,
                  std::int32_t order, vec& hat, vec& hat_el);
double remove_mean(vec& hat_el, vec& expl);
void force_flow_rate();
void viscous_pressure_terms();
void high_order_pressure_condition();
void pressure_projection();
void pressure_stage();
void copy_dirichlet(const var_map& vm, const vec& star, vec& level0);
void coupled_swirl_solve();
void no_diffusion_update(std::int32_t v, const var_map& vm, const vec& hat, double g0, vec& level0);
void fix_scalar_integral();
void clamp_fields();
void weight_by_radius(vec& el);
void viscous_stage();

}  // namespace trelk::step_2d

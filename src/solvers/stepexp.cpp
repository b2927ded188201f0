// The asymptotic-expansion stepper and its command: the base state (field 0) advanced by
// diffusion alone, the expansion fields 1 to 4 after it in ascending order, one report line
// after the last step and the stopping criterion on the base velocity change.
//
// Contents: refusals (STEPEXP_REFUSAL); the base step; the report; TIME_STEP_ASYMP_EXPANS_2D;
// DO_STEPEXP.
#include "solvers/stepexp.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "operators/ti_diffusion.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/divergence_check.hpp"
#include "timeint/linpert.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/step_shared.hpp"
#include "timeint/step_start.hpp"
#include "timeint/time_levels.hpp"

namespace trelk {

namespace {

using step_shared::vec;
using levels = step_shared::levels;

// The expansion fields are defined up to this order.
constexpr std::int32_t MAX_EXPANSION_ORDER = 4;

// The work of one call: the predicted base level, global and elemental, and the right-hand
// sides of the base step.
struct call_work {
  vec u_star, v_star, s_star, u_el, v_el, s_el, rhs_u, rhs_v, rhs_s;
};

// c* = beta_1 c(1) + beta_2 c(2) + beta_3 c(3) after the shift at the order in force (or, held
// while the expansion fields take the substeps of their start, extrapolated from the levels as
// they stand), c(1) at the Dirichlet nodes and the time-dependent boundary formulas at t
// there; its elemental copy in el.
void predict_base(levels& c, const var_map& vm, const std::vector<std::int32_t>& bc_fn, bool scalar, vec& star, vec& el,
                  const step_shared::base_prediction& how) {
  if (how.advanced)
    time_levels::predict(c, vm, scalar ? time_levels::scalar_extrapolation_now() : time_levels::vel_extrapolation_now(),
                         star);
  else
    step_shared::predict_held(c, vm, scalar ? how.scalar_order : how.order, how.theta, star, how.shifted);
  step_shared::transient_dirichlet(vm, bc_fn, stepping_state.t, star);
  step_shared::to_elemental(star, vm.gmap, el);
}

// rhs = alpha_1 c(1) + alpha_2 c(2) + alpha_3 c(3) at the order.
void history_sum(const levels& c, std::int32_t order, vec& rhs) {
  const double a1 = time_levels::alpha(0, order), a2 = time_levels::alpha(1, order), a3 = time_levels::alpha(2, order);
  for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = a1 * c[1][i] + a2 * c[2][i] + a3 * c[3][i];
}

// The base step: (gamma0/dt) c - D lap c = rhs/dt for u, v (D = 1/RKV) and s (scalar_diff),
// no explicit term, the Dirichlet values of the prediction; then the fixed scalar integral
// and the clamps (w is not advanced and not clamped).
void base_step(call_work& w) {
  const var_numbering_t& vn = var_numbering;
  flow_fields_t& f = flow_fields;
  const std::int32_t vo = time_levels::vel_order_now(), so = time_levels::scalar_order_now();
  history_sum(f.u, vo, w.rhs_u);
  history_sum(f.v, vo, w.rhs_v);
  history_sum(f.s, so, w.rhs_s);
  step_shared::copy_dirichlet(vn.u, w.u_star, f.u[0]);
  step_shared::copy_dirichlet(vn.v, w.v_star, f.v[0]);
  step_shared::copy_dirichlet(vn.s, w.s_star, f.s[0]);
  DIFFUSION_STAT_COND_U(w.rhs_u, f.u[0], 0);
  DIFFUSION_STAT_COND_V(w.rhs_v, f.v[0], 0);
  DIFFUSION_STAT_COND_S(w.rhs_s, f.s[0]);
  if (model_switches.isFixscalar) step_shared::fix_scalar_integral();
  step_shared::clamp_fields(false);
}

// The levels of every held expansion field shifted back by one.
void shift_expansion_levels() {
  pert_state_t& ps = pert_state;
  for (std::array<pert_array, 4>* a : {&ps.up, &ps.vp, &ps.sp})
    time_levels::shift((*a)[0].val, (*a)[1].val, (*a)[2].val, (*a)[3].val);
}

bool finished(std::int32_t k) {
  const pert_state_t& ps = pert_state;
  return pert_at(k) < ps.pert_skip.size() && ps.pert_skip[pert_at(k)];
}

// The histories of a call: the diffusing base state, and the expansion fields that are
// stepped (u', v', s' of each).
struct call_histories {
  step_start::history_group base, fields;
};
void register_histories(call_histories& histories) {
  const var_numbering_t& vn = var_numbering;
  const field_distribution_t& fd = field_distribution;
  flow_fields_t& f = flow_fields;
  step_start::history_group& b = histories.base;
  step_start::history_group& e = histories.fields;
  b.clear();
  e.clear();
  if (fd.first_field == 0 && !field_is_frozen(0)) {
    b.stepped = true;
    b.vel_order = run_settings.vel_order;
    b.scalar_order = run_settings.scalar_order;
    b.leveled.push_back(step_start::base_levels(f.u, vn.u));
    b.leveled.push_back(step_start::base_levels(f.v, vn.v));
    b.leveled.push_back(step_start::base_levels(f.s, vn.s));
  }
  if (!pert_settings.isPert) return;
  e.stepped = true;
  e.vel_order = run_settings.vel_order;
  e.scalar_order = run_settings.scalar_order;
  pert_state_t& ps = pert_state;
  for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) {
    if (field_is_frozen(k) || finished(k)) continue;
    for (const auto& [a, vm] : {std::pair{&ps.up, &vn.u}, std::pair{&ps.vp, &vn.v}, std::pair{&ps.sp, &vn.s}}) {
      step_start::history_levels v;
      v.re = {&(*a)[0].val, &(*a)[1].val, &(*a)[2].val, &(*a)[3].val};
      v.count = uz((*a)[0].n);
      v.first = v.count * pert_at(k);
      v.fixed_first = uz(std::clamp(vm->nfree, 0, vm->nbg));
      v.fixed_count = uz(std::max(vm->nbg, 0)) - v.fixed_first;
      v.field = k;
      if (v.first + v.count <= (*a)[0].val.size()) e.leveled.push_back(v);
    }
  }
  if (!ps.pp.val.empty()) e.single.push_back(&ps.pp.val);
}

double level_change(const std::array<pert_array, 4>& a) {
  return a[0].val.empty() ? 0.0 : std::max(0.0, step_shared::max_change(a[0].val, a[1].val));
}

// The changes of the last step, the report line and the stopping criterion.
void report(std::int32_t nsteps) {
  const flow_fields_t& f = flow_fields;
  const bool pert = pert_settings.isPert, root = process_info.rank == 0;
  double du = 0.0, ds = 0.0, dup = 0.0, dsp = 0.0;
  if (root) {
    du = std::max(step_shared::max_change(f.u[0], f.u[1]), step_shared::max_change(f.v[0], f.v[1]));
    ds = step_shared::max_change(f.s[0], f.s[1]);
  }
  if (field_distribution.last_field > 0 && pert) {
    const pert_state_t& ps = pert_state;
    dup = std::max(level_change(ps.up), level_change(ps.vp));
    dsp = level_change(ps.sp);
  }
  for (double* x : {&du, &ds, &dup, &dsp}) VMPI_ALLREDUCE_DBLE_MAX(*x);
  if (root) {
    std::string line = "  " + fmt_i(nsteps) + ": t = " + fmt_g0(stepping_state.t, 10) + " - max change (" +
                       (pert ? "base vel / scalar; pert vel / scalar" : "vel / scalar") + "): " + fmt_g0(du, 8) +
                       " / " + fmt_g0(ds, 8);
    if (pert) line += "; " + fmt_g0(dup, 8) + " / " + fmt_g0(dsp, 8);
    say(trim_trailing(line.substr(0, 255)));
  }
  if (run_settings.stopcrit > du) {
    stepping_state.keep_stepping = false;
    if (root) {
      say("");
      say("   ***** Stopping criterion reached - time stepping cessated. *****");
      say("");
    }
  }
}

}  // namespace

std::string STEPEXP_REFUSAL() {
  const model_switches_t& sw = model_switches;
  const std::string head = "     Error! \"STEPEXP\" command ";
  if (!stepping_state.solution_initialized)
    return head + "cannot be executed until solution initialized (use \"INIT\" command).";
  if (mesh_data.Ndimension != 2) return head + "can only be run in a 2D simulation.";
  if (sw.isFourier3D) return head + "cannot be executed in a spectral element-Fourier 3D simulation.";
  if (!sw.isScalar) return head + "requires an active scalar (temperature) field.";
  if (!sw.isBuoyancy) return head + "requires Boussinesq buoyancy to be active.";
  // The diffusing base and the expansion fields are stepped in Cartesian form: the radius
  // factors of the axisymmetric operators would be missing from their right-hand sides.
  if (sw.isCylindrical) return head + "cannot be executed in an axisymmetric simulation.";
  if (isSteadyStokes)
    return head + "cannot be executed with the operators of the steady Stokes solver (use \"INIT\" command).";
  const pert_settings_t& p = pert_settings;
  if (p.isPert) {
    if (p.Npert_fields > MAX_EXPANSION_ORDER)
      return head + "can step at most " + fmt_i(MAX_EXPANSION_ORDER) + " expansion fields, not " +
             fmt_i(p.Npert_fields) + ".";
    for (std::int32_t k = 1; k <= p.Npert_fields; ++k) {
      const double m = uz(k) <= p.pert_wavenumber.size() ? p.pert_wavenumber[uz(k - 1)] : 0.0;
      if (std::fabs(m) >= ZERO_WAVENUMBER)
        return head + "needs expansion fields of zero wavenumber: field " + fmt_i(k) + " has wavenumber " +
               fmt_g0(m, 8) + ".";
    }
  }
  return {};
}

void TIME_STEP_ASYMP_EXPANS_2D(std::int32_t nsteps) {
  const run_settings_t& rs = run_settings;
  const var_numbering_t& vn = var_numbering;
  const bc_table_t& bc = bc_table;
  const field_distribution_t& fd = field_distribution;
  stepping_state_t& st = stepping_state;
  flow_fields_t& f = flow_fields;
  const bool pert = pert_settings.isPert;

  const std::int64_t nel = mesh_data.Nelemental;
  call_work w;
  for (vec* v : {&w.u_star, &w.rhs_u}) v->assign(uz(vn.u.Nglobal), 0.0);
  for (vec* v : {&w.v_star, &w.rhs_v}) v->assign(uz(vn.v.Nglobal), 0.0);
  for (vec* v : {&w.s_star, &w.rhs_s}) v->assign(uz(vn.s.Nglobal), 0.0);
  for (vec* v : {&w.u_el, &w.v_el, &w.s_el}) v->assign(uz(nel), 0.0);
  for (vec* g : {&f.dudx_el, &f.dudy_el, &f.dvdx_el, &f.dvdy_el, &f.dsdx_el, &f.dsdy_el}) step_shared::fit(*g, nel);
  if (pert) SIZE_EXPANSION_STEP_WORK();

  call_histories histories;
  register_histories(histories);
  step_start::begin_histories(histories.base, histories.fields, st.history_reset);
  const auto advance = [&](const step_start::substep& s) {
    const step_shared::base_prediction how = s.base();
    predict_base(f.u, vn.u, bc.bc_fn_u, false, w.u_star, w.u_el, how);
    predict_base(f.v, vn.v, bc.bc_fn_v, false, w.v_star, w.v_el, how);
    GRADIENT_2D_REAL_PAIR(w.u_el, w.v_el, f.dudx_el, f.dudy_el, f.dvdx_el, f.dvdy_el);
    predict_base(f.s, vn.s, bc.bc_fn_s, true, w.s_star, w.s_el, how);
    GRADIENT_2D_REAL(w.s_el, f.dsdx_el, f.dsdy_el);
    if (pert && s.pert_order > 0) shift_expansion_levels();
    for (std::int32_t k = fd.first_field; k <= fd.last_field; ++k) {
      const bool step = !field_is_frozen(k) && (k == 0 || !finished(k));
      if (k == 0) {
        if (step && how.advanced) base_step(w);
        continue;
      }
      if (step && s.pert_order > 0) DO_TIME_STEP_LINPERT_ASYMP_EXPANS_2C_CART(k, w.s_star);
      // The higher fields of this step read this one's new level and its gradients.
      if (k < fd.last_field) EXPANSION_FIELD_GRADIENTS(k);
    }
  };
  const double t0 = st.t;
  for (std::int32_t istep = 1; istep <= nsteps; ++istep) {
    const double t_new = t0 + static_cast<double>(istep) * rs.dt;
    st.t = t_new;
    step_start::start_step(histories.base, histories.fields, t_new, true, advance);
    st.t = TIME_AFTER_STEP(t_new, rs.dt, true);
    DIVERGENCE_CHECK_2D();
  }
  step_start::end_steps();
  report(nsteps);
  st.history_reset = false;
}

void DO_STEPEXP(const command_line_t& cl) {
  const bool root = process_info.rank == 0;
  const std::string refusal = STEPEXP_REFUSAL();
  if (!refusal.empty()) {
    if (root) say(refusal);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::int32_t n = 1;
  // A count that is not a finite value within the 32-bit range is refused with its value.
  if (cl.Ntokens > 1 && !arg_int(cl, 2, n)) return;
  warn_passed_over_from(cl, 3);
  stepping_state.keep_stepping = true;
  if (n == 0) {
    if (root) say("     Error: Zero time steps specified. No time integration performed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // A negative count steps forward by its magnitude: this stepper has no backward form.
  if (root) say("");
  TIME_STEP_ASYMP_EXPANS_2D(n < 0 ? -n : n);
}

}  // namespace trelk

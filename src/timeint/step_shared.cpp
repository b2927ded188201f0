// What the step loops of both mesh kinds share.
//
// Contents: the call (timers, lap, end_call with the report line and the timing tables);
// levels and prediction (to_elemental, transient_dirichlet, predict_held, frozen_level,
// spread_scalar, store_checkpoint, checkpoints_held, reconstruct_base_flow, prepare_velocity,
// prepare_scalar); stage pieces (user_forcing, buoyancy_terms, lorentz_force,
// pressure_condition_terms, remove_mean, copy_dirichlet, no_diffusion_update,
// fix_scalar_integral, clamp_fields). The shift and extrapolation of the levels and the
// intermediate values are time_levels'.
#include "timeint/step_shared.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"
#include "mesh/config.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/neumann_bc_set.hpp"
#include "operators/element.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/step_start.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/time_int.hpp"
#include "timeint/time_levels.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk::step_shared {

using time_levels::beta;
using time_levels::dudt_wt;
using time_levels::order_index;
using time_levels::scalar_order_now;
using time_levels::vel_order_now;

// One set of stage clocks for the whole process: start_call clears it, lap adds to its members
// through the shared mark, and finish_call reads it out.
call_timers_t timers;

// True on every three-dimensional mesh, and on a two-dimensional one when a third velocity
// component is carried along. Code that touches w must ask here, not the dimension alone.
bool w_active() { return model_switches.isWvel || mesh_data.Ndimension == 3; }

// ---------------------------------------------------------------------------------------
// The call.

void start_call() {
  // The static condensation times live in stepping_state, not in timers, so they need their own
  // reset. They are left alone when timing is off.
  stepping_state_t& st = stepping_state;
  timers = call_timers_t{};
  if (run_settings.isTiming) st.statcond_time_rhs = st.statcond_time_solve = st.statcond_time_interior = 0.0;
}

// Charges the time since the previous lap to the given timer and moves the mark on, so that
// successive calls split the run without gaps or overlaps. If a stage ends without its lap, its
// time goes to whichever timer comes next.
void lap(double& timer) {
  if (!run_settings.isTiming) return;
  const double now = GET_TIME_SECOND();
  timer += now - timers.mark;
  timers.mark = now;
}

// The largest pointwise difference of two levels; b must be at least as long as a. Empty input
// gives the lowest double, which lets any real change win in a surrounding maximum.
double max_change(const vec& a, const vec& b) {
  double m = -std::numeric_limits<double>::max();
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

namespace {

// An empty perturbation field counts as no change, where max_change itself would give the lowest
// double.
double max_change_pert(const std::array<pert_array, 4>& a) {
  return a[0].val.empty() ? 0.0 : max_change(a[0].val, a[1].val);
}

// The time and the largest changes of the last step; returns the velocity change.
// Perturbation fields are stepped on quadrilateral meshes only.
double report_changes(std::int32_t ndim) {
  const model_switches_t& sw = model_switches;
  const flow_fields_t& f = flow_fields;
  const bool pert = ndim == 2 && pert_settings.isPert, scal = sw.isScalar;
  double du = 0.0, ds = 0.0, dup = 0.0, dsp = 0.0;
  // The base fields are measured on rank 0 alone. The other ranks keep 0, which cannot win the
  // maximum below because a change is never negative.
  if (process_info.rank == 0) {
    du = std::max(max_change(f.u[0], f.u[1]), max_change(f.v[0], f.v[1]));
    if (w_active()) du = std::max(du, max_change(f.w[0], f.w[1]));
    if (scal) {
      if (sw.isSpreadscalar) {
        ds = -std::numeric_limits<double>::max();
        // With a spread scalar the new level is stretched by the current factor before it is
        // compared, so a field that only shrinks towards the pivot and is stretched back counts as
        // steady. With pivot 0 and factor 2, a new value of 0.25 against an old 0.5 gives a change
        // of 0, not 0.25.
        for (size_t i = 0; i < f.s[0].size(); ++i)
          ds = std::max(ds, std::fabs((f.s[0][i] - sw.spread_pivot) * sw.spread_factor + sw.spread_pivot - f.s[1][i]));
      } else {
        ds = max_change(f.s[0], f.s[1]);
      }
    }
  }
  // A rank that skips this block still takes part in the reductions below with zeros.
  if (field_distribution.last_field > 0 && pert) {
    const pert_state_t& ps = pert_state;
    for (const auto* a : {&ps.up, &ps.vp, &ps.wp, &ps.up_imag, &ps.vp_imag, &ps.wp_imag})
      dup = std::max(dup, max_change_pert(*a));
    if (scal) dsp = std::max(max_change_pert(ps.sp), max_change_pert(ps.sp_imag));
  }
  // These reductions are collective: every rank must reach all four in the same order, whatever it
  // measured. They also give each rank the same du, on which the decision to stop in finish_call
  // rests.
  for (double* x : {&du, &ds, &dup, &dsp}) VMPI_ALLREDUCE_DBLE_MAX(*x);
  const char* label = pert ? (scal ? "base vel / scalar; pert vel / scalar" : "base vel; pert vel")
                           : (scal ? "vel / scalar" : "vel");
  std::string values = fmt_g0(du, 8);
  if (scal) values += (ndim == 3 ? ", / " : " / ") + fmt_g0(ds, 8);
  if (pert) {
    values += "; " + fmt_g0(dup, 8);
    if (scal) values += " / " + fmt_g0(dsp, 8);
  }
  say_change_line(label, values);
  return du;
}

void timing_block(const char* title, const std::array<const char*, 3>& labels, const std::array<double, 3>& values) {
  // Shares are taken of the sum of the three values, not of the wall time of the call. Times of 1,
  // 2 and 1 seconds print as 25, 50 and 25 percent.
  const double total = values[0] + values[1] + values[2];
  say(title);
  for (size_t i = 0; i < 3; ++i) {
    // A call of zero steps has nothing to share out.
    const double share = total > 0.0 ? 100.0 * values[i] / total : 0.0;
    say(std::string(labels[i]) + fmt_g(values[i], 12, 5) + " sec (" +
        trim_trailing(NUM_TO_STR_NO_TRAILING_ZEROES(share, 3)) + "% of total)");
  }
}

}  // namespace

void say_change_line(const char* label, const std::string& values) {
  // Every rank may call this; ranks other than 0 return before the line is built.
  if (process_info.rank != 0) return;
  std::string line;
  line.reserve(255);
  line += "   t = ";
  line += trim_trailing(NUM_TO_STR_NO_TRAILING_ZEROES(stepping_state.t, 15));
  line += ", max change (";
  line += label;
  line += ") = " + values;
  say(line);
}

void finish_call(double du) {
  // The comparison is strict, so a criterion of 0 does not stop a run whose change is exactly 0.
  // The flag is set on every rank and only the message is limited to rank 0, hence du must already
  // be the maximum over all ranks, or the ranks would disagree on whether to go on.
  if (run_settings.stopcrit > du) {
    stepping_state.keep_stepping = false;
    if (process_info.rank == 0) {
      say("");
      say("   ***** Stopping criterion reached - time stepping cessated. *****");
      say("");
    }
  }
  // Copied out because start_call wipes timers at the next call. This happens with timing off as
  // well.
  step_timers = {timers.advection, timers.pressure, timers.diffusion};
  if (run_settings.isTiming) report_timings();
  // A log follows a long run report by report (an analysis steps many times in one command);
  // one flush of a few lines per call of the stepper, not one per line.
  flush_console();
}

// Does not look at isTiming itself; finish_call does that before calling.
void report_timings() {
  if (process_info.rank != 0) return;
  const stepping_state_t& st = stepping_state;
  say("");
  timing_block("   Timing data - time integration stages:",
               {"    - Advection:              ", "    - Pressure:               ", "    - Diffusion:              "},
               {timers.advection, timers.pressure, timers.diffusion});
  timing_block("   Timing data - Poisson & Helmholtz static condensation operations:",
               {"    - Global RHS assembly:    ", "    - Global matrix solve:    ", "    - Element interior solves:"},
               {st.statcond_time_rhs, st.statcond_time_solve, st.statcond_time_interior});
}

// Closes a call: the change is measured and printed first, then tested against the stopping
// criterion, so the last step is reported before the message about stopping.
void end_call(std::int32_t ndim) { finish_call(report_changes(ndim)); }

// ---------------------------------------------------------------------------------------
// Levels and prediction.

namespace {

// The formula at one elemental node at time t (p and sr 0; z 0 on a quadrilateral mesh).
double value_at_node(std::int32_t fn, std::int64_t el, double t) {
  const geometry_t& g = geometry;
  const double z = g.node_z.empty() ? 0.0 : g.node_z[uz(el)];
  // The formula's variables are handed over by position, so the order of this list matters. The
  // node index el is zero-based here.
  const std::array<double, 7> v = {t, g.node_x[uz(el)], g.node_y[uz(el)], z, 0.0, run_settings.RKV, 0.0};
  double r = 0.0;
  S_EVALUATEFN_REAL(fn, v, r);
  return r;
}

std::int32_t formula_of(const std::vector<std::int32_t>& bc_fn, std::int32_t id) {
  // A boundary id that is negative or past the end of the table yields formula index 0 instead of
  // an access out of range.
  return id >= 0 && uz(id) < bc_fn.size() ? bc_fn[uz(id)] : 0;
}

}  // namespace

// Copies global values out to the elements. The map holds one-based global numbers, and a node
// shared by several elements is copied to each of them. The target must have at least as many
// entries as the map.
void to_elemental(std::span<const double> global, const std::vector<std::int32_t>& gmap, std::span<double> el) {
  const size_t n = gmap.size();
  for (size_t k = 0; k < n; ++k) el[k] = global[uz(gmap[k] - 1)];
}

// Reads a stored history, one column of Nglobal values per step, at a point 1 - theta column
// spacings after column col, by a straight line through that column and the one before. With theta
// 0.25 and values 2 then 3, the result is 1.75 * 3 - 0.75 * 2 = 3.75.
void recall_forward(const std::vector<double>& store, const var_map& vm, std::size_t col, double theta,
                    std::span<double> el) {
  const size_t rows = uz(vm.Nglobal);
  const double* a = store.data() + col * rows;
  const double x = 1.0 - theta;
  // Theta 1 falls exactly on the column, and column 0 has no predecessor to draw a line from; both
  // return the column unchanged.
  if (x == 0.0 || col == 0) {
    to_elemental(std::span<const double>(a, rows), vm.gmap, el);
    return;
  }
  const double* before = a - rows;
  for (size_t k = 0; k < el.size(); ++k) {
    const size_t g = uz(vm.gmap[k] - 1);
    el[k] = (1.0 + x) * a[g] - x * before[g];
  }
}

void transient_dirichlet(const var_map& vm, const std::vector<std::int32_t>& bc_fn, double t,
                         std::span<double> target) {
  for (const std::int32_t g : vm.dir_transient) {
    // The table of boundary ids starts at the first node after the free ones, so each listed node
    // must be numbered above nfree. With nfree 100, node 103 reads bid_of_node[2] and writes
    // target[102]. The coordinates come from one elemental copy of the node, found through
    // gmap_inv.
    const std::int32_t id = vm.bid_of_node[uz(g - vm.nfree - 1)];
    target[uz(g - 1)] = value_at_node(formula_of(bc_fn, id), vm.gmap_inv[uz(g - 1)] - 1, t);
  }
}

// Extrapolates three equally spaced levels to a point theta steps past the newest one. With
// shifted set, the levels used are 1 to 3 instead of 0 to 2, so a fourth level must exist.
void predict_held(const levels& c, const var_map& vm, std::int32_t order, double theta, vec& star, bool shifted) {
  // Newton's backward form: levels that are equal give their value exactly.
  const std::int32_t o = order_index(order);
  // Order 1 keeps the newest level, order 2 adds the first difference and order 3 the second. For
  // levels 9, 4, 1 and theta 0.5 the weights are 0.5 and 0.375, giving 9 + 2.5 + 0.75 = 12.25, the
  // exact value of the parabola.
  const double b1 = o >= 2 ? theta : 0.0, b2 = o >= 3 ? 0.5 * theta * (theta + 1.0) : 0.0;
  const size_t n = star.size(), off = shifted ? 1 : 0;
  // All three levels are read whatever the order, since the unused ones are merely weighted by 0;
  // each must therefore be as long as star.
  const double *c1 = c[off].data(), *c2 = c[off + 1].data(), *c3 = c[off + 2].data();
  for (size_t i = 0; i < n; ++i) star[i] = c1[i] + b1 * (c1[i] - c2[i]) + b2 * ((c1[i] - c2[i]) - (c2[i] - c3[i]));
  // Dirichlet nodes take the newest level without extrapolation, which keeps steady boundary
  // values exact. Those that vary in time are overwritten later by transient_dirichlet.
  for (std::int32_t i = vm.nfree; i < vm.nbg; ++i) star[uz(i)] = c1[uz(i)];
}

void frozen_level(levels& c, vec& star) {
  // Making the two newest levels equal means that the change reported for a frozen field is 0.
  c[1] = c[0];
  star = c[0];
}

bool spread_factor_for(double lo, double hi, double& factor) {
  const double range = hi - lo;
  // A field that is constant up to rounding must not be stretched, or the noise would be blown up
  // to the full range. At values near 1000 the threshold is about 1.8e-12.
  const double rounding = 8.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(hi), std::fabs(lo));
  // The negated comparison also rejects NaN, as well as the infinite bounds spread_scalar starts
  // from when the field is empty.
  if (!(range > rounding) || !std::isfinite(range)) return false;
  factor = model_switches.spread_range / range;
  return std::isfinite(factor);
}

void spread_scalar() {
  model_switches_t& sw = model_switches;
  levels& s = flow_fields.s;
  const std::int32_t o = scalar_order_now();
  const double b1 = beta(0, o), b2 = beta(1, o), b3 = beta(2, o);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (size_t i = 0; i < s[0].size(); ++i) {
    // The range is measured on the weighted combination of the three levels, not on the newest
    // level alone.
    const double x = b1 * s[0][i] + b2 * s[1][i] + b3 * s[2][i];
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  double factor = 0.0;
  if (!spread_factor_for(lo, hi, factor)) return;
  // Kept because physical_scalar needs it to undo the stretch and report_changes to repeat it.
  sw.spread_factor = factor;
  const double pivot = sw.spread_pivot;
  // All three levels get the same map about the pivot, so the differences between them scale by
  // one common factor and the time history stays consistent.
  for (size_t level = 0; level <= 2; ++level)
    for (double& x : s[level]) x = (x - pivot) * factor + pivot;
}

void store_checkpoint() {
  vartg_checkpoints_t& vc = vartg_checkpoints;
  reconvel_snapshots_t& rs = reconvel_snapshots;
  const flow_fields_t& f = flow_fields;
  const auto put = [&](vec& store, const vec& level0) {
    const size_t n = level0.size();
    // A field is skipped when it is empty or its store has no room for this column.
    if (n == 0 || vc.vartg_step < 1 || store.size() < n * uz(vc.vartg_step)) return;
    // vartg_step is one-based and names the column to be written. With 1000 nodes and step 3,
    // entries 2000 to 2999 are filled.
    std::copy(level0.begin(), level0.end(), store.begin() + static_cast<std::ptrdiff_t>(n * uz(vc.vartg_step - 1)));
  };
  put(rs.snap_u, f.u[0]);
  put(rs.snap_v, f.v[0]);
  if (w_active()) put(rs.snap_w, f.w[0]);
  if (model_switches.isScalar) put(rs.snap_s, f.s[0]);
  // The counter moves on even when nothing could be stored. checkpoints_held compares it with the
  // columns really allocated.
  vc.vartg_step += 1;
}

bool checkpoints_held(std::int32_t nsteps) {
  const vartg_checkpoints_t& vc = vartg_checkpoints;
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  const var_numbering_t& vn = var_numbering;
  // Step i of the call reads column vartg_step - i + 1.
  if (!vc.vartg_active || vc.vartg_step < nsteps) return false;
  // Division drops an incomplete last column, and a variable without nodes counts as having no
  // columns.
  const auto columns = [](const vec& store, std::int32_t n) { return n > 0 ? store.size() / uz(n) : 0; };
  size_t cols = std::min(columns(rs.snap_u, vn.u.Nglobal), columns(rs.snap_v, vn.v.Nglobal));
  if (w_active()) cols = std::min(cols, columns(rs.snap_w, vn.w.Nglobal));
  // The first step of the call reads the highest column, vartg_step itself, so that one must exist
  // too. With vartg_step 5 and three steps, columns 5, 4 and 3 are read.
  return uz(vc.vartg_step) <= cols;
}

// The reconstruction runs on a clock that starts at recon_t0, hence the subtraction.
void reconstruct_base_flow(double t) { RECON_BASE_LEVEL(0, t - reconvel_snapshots.recon_t0, true, true, true); }

namespace {

// The gradient of an elemental field by the method chosen at init; dz only on a hexahedral mesh.
void gradient(const vec& el, vec& dx, vec& dy, vec& dz) {
  if (mesh_data.Ndimension == 3)
    GRADIENT_3D_ALL_ELEM(el, dx, dy, dz);
  else
    GRADIENT_2D_REAL(el, dx, dy);
}

}  // namespace

// Builds the predicted velocity in a fixed order: extrapolate, impose the new boundary values,
// copy to the elements, differentiate. Changing the order would leave the elemental values or
// gradients without the new boundary data.
void prepare_velocity(bool frozen, const predicted_fields& p, std::span<const std::int32_t> inflow_node,
                      std::span<const double> inflow_u, const base_prediction& how) {
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const bool w = w_active();
  const double t = stepping_state.t;
  if (frozen) {
    frozen_level(f.u, p.u_star);
    frozen_level(f.v, p.v_star);
    if (w) frozen_level(f.w, p.w_star);
  } else if (!how.advanced) {
    predict_held(f.u, vn.u, how.order, how.theta, p.u_star, how.shifted);
    predict_held(f.v, vn.v, how.order, how.theta, p.v_star, how.shifted);
    if (w) predict_held(f.w, vn.w, how.order, how.theta, p.w_star, how.shifted);
  } else {
    // Taken when the levels have already been advanced: the prediction then follows the current
    // extrapolation order of time_levels, not the order and theta in how.
    const std::int32_t o = time_levels::vel_extrapolation_now();
    time_levels::predict(f.u, vn.u, o, p.u_star);
    time_levels::predict(f.v, vn.v, o, p.v_star);
    if (w) time_levels::predict(f.w, vn.w, o, p.w_star);
  }
  if (!frozen) {
    // The new boundary values enter the prediction, so that the explicit terms and the
    // pressure condition see the boundary at the new time.
    transient_dirichlet(vn.u, bc_table.bc_fn_u, t, p.u_star);
    transient_dirichlet(vn.v, bc_table.bc_fn_v, t, p.v_star);
    if (w) transient_dirichlet(vn.w, bc_table.bc_fn_w, t, p.w_star);
    // There is no predicted copy of e here, so its boundary values go straight into the field.
    if (model_switches.isMHD) transient_dirichlet(vn.e, bc_table.bc_fn_e, t, f.e);
    // Runs after the formulas so that a given inflow value wins at a node that has both. The
    // shorter of the two lists sets the length, and node numbers past the field are ignored.
    for (size_t j = 0; j < inflow_node.size() && j < inflow_u.size(); ++j) {
      const size_t g = uz(inflow_node[j] - 1);
      if (g < p.u_star.size()) p.u_star[g] = inflow_u[j];
    }
  }
  to_elemental(p.u_star, vn.u.gmap, p.u_el);
  to_elemental(p.v_star, vn.v.gmap, p.v_el);
  if (w) to_elemental(p.w_star, vn.w.gmap, p.w_el);
  // A frozen velocity leaves the gradient arrays as they were; only the elemental copies are
  // refreshed.
  if (frozen) return;
  if (mesh_data.Ndimension == 3) {
    GRADIENT_3D_ALL_ELEM(p.u_el, f.dudx_el, f.dudy_el, f.dudz_el);
    GRADIENT_3D_ALL_ELEM(p.v_el, f.dvdx_el, f.dvdy_el, f.dvdz_el);
  } else {
    // One sweep over the elements serves both components.
    GRADIENT_2D_REAL_PAIR(p.u_el, p.v_el, f.dudx_el, f.dudy_el, f.dvdx_el, f.dvdy_el);
  }
  if (w) gradient(p.w_el, f.dwdx_el, f.dwdy_el, f.dwdz_el);
}

void prepare_scalar(const predicted_fields& p, const base_prediction& how) {
  const model_switches_t& sw = model_switches;
  flow_fields_t& f = flow_fields;
  const var_map& vs = var_numbering.s;
  // Returns before the boundary formulas and the gradients, so a frozen scalar keeps its boundary
  // values and its stored derivatives.
  if (sw.isFrozenScalar) {
    frozen_level(f.s, p.s_star);
    to_elemental(p.s_star, vs.gmap, p.s_el);
    return;
  }
  if (!how.advanced) {
    predict_held(f.s, vs, how.scalar_order, how.theta, p.s_star, how.shifted);
  } else {
    // The rescaling has to come before the prediction, which reads the levels it changes. The
    // order is reversed nowhere else: held levels are not rescaled here.
    if (sw.isSpreadscalar && how.rescale) spread_scalar();
    time_levels::predict(f.s, vs, time_levels::scalar_extrapolation_now(), p.s_star);
  }
  transient_dirichlet(vs, bc_table.bc_fn_s, stepping_state.t, p.s_star);
  to_elemental(p.s_star, vs.gmap, p.s_el);
  gradient(p.s_el, f.dsdx_el, f.dsdy_el, f.dsdz_el);
}

// ---------------------------------------------------------------------------------------
// Stage pieces.

void user_forcing(const stage_fields& f) {
  forcing_terms_t& ft = forcing_terms;
  const model_switches_t& sw = model_switches;
  const std::int64_t n = mesh_data.Nelemental;
  const bool vel = !sw.isFrozenVel, scal = sw.isScalar && !sw.isFrozenScalar, w = w_active();
  // The F terms take no field, while the G terms below are handed the field they act on. Once a
  // base flow is set only the G terms are evaluated.
  if (!base_flow.isBaseSet) {
    if (vel) {
      FORCING_TERM_EVALUATION_F(n, f.expl_u, ft.F_u);
      FORCING_TERM_EVALUATION_F(n, f.expl_v, ft.F_v);
      if (w) FORCING_TERM_EVALUATION_F(n, f.expl_w, ft.F_w);
    }
    if (scal) FORCING_TERM_EVALUATION_F(n, f.expl_s, ft.F_s);
  }
  if (vel) {
    FORCING_TERM_EVALUATION_G_REAL(n, f.expl_u, f.u, ft.G_u);
    FORCING_TERM_EVALUATION_G_REAL(n, f.expl_v, f.v, ft.G_v);
    if (w) FORCING_TERM_EVALUATION_G_REAL(n, f.expl_w, f.w, ft.G_w);
  }
  if (scal) FORCING_TERM_EVALUATION_G_REAL(n, f.expl_s, f.s, ft.G_s);
}

namespace {

// The scalar before the frame's rescaling, which buoyancy and the centrifugal factors see.
double physical_scalar(double s) {
  const model_switches_t& sw = model_switches;
  // Inverse of the map in spread_scalar for the latest factor. With pivot 0.5 and factor 4, a
  // stored 0.9 gives back 0.6.
  return sw.isSpreadscalar ? (s - sw.spread_pivot) / sw.spread_factor + sw.spread_pivot : s;
}

}  // namespace

void buoyancy_terms(const stage_fields& f) {
  const model_switches_t& sw = model_switches;
  // Without a scalar there is no density variation: buoyancy and the centrifugal factors
  // have nothing to act on.
  if (!sw.isScalar) return;
  const size_t n = f.u.size();
  const double b = sw.buoy_coeff;
  const bool wv = w_active();
  if (sw.isBuoyancy) {
    const double gx = b * sw.gravity[0], gy = b * sw.gravity[1], gz = b * sw.gravity[2];
    for (size_t k = 0; k < n; ++k) {
      const double s = physical_scalar(f.s[k]);
      // The sign makes a positive scalar push against gravity: with gravity (0, -1, 0),
      // coefficient 1 and a scalar of 0.5, the v term grows by 0.5.
      f.expl_u[k] -= gx * s;
      f.expl_v[k] -= gy * s;
      if (wv) f.expl_w[k] -= gz * s;
    }
  }
  // This multiplies everything gathered in the explicit terms so far, including the buoyancy just
  // added. The place of this call among the other contributions therefore changes the result: what
  // is added later is not scaled.
  if (sw.isCentrifugalAdvection) {
    const double c = b * sw.froude_adv;
    for (size_t k = 0; k < n; ++k) {
      const double factor = 1.0 - c * physical_scalar(f.s[k]);
      f.expl_u[k] *= factor;
      f.expl_v[k] *= factor;
      if (wv) f.expl_w[k] *= factor;
    }
  }
  if (sw.isCentrifugalConvection && !sw.isFrozenScalar) {
    const double c = b * sw.froude_conv;
    for (size_t k = 0; k < n; ++k) f.expl_s[k] *= 1.0 - c * physical_scalar(f.s[k]);
  }
}

// Adds M * J x B, where the current J is minus the potential gradient plus u x B. With B = (0, 0,
// 1), no potential and u = (1, 0, 0), Jy is -1 and the u term changes by -M, a drag. The w arrays
// are used without asking w_active, so they must be filled whenever this is called.
void lorentz_force(const stage_fields& f, std::span<const double> phi_x, std::span<const double> phi_y,
                   std::span<const double> phi_z) {
  const double M = model_switches.mhd_coeff;
  const auto [Bx, By, Bz] = mhd_field();
  // An empty phi_z means that the potential does not vary in z; the u x B part of Jz still acts.
  const bool dz = !phi_z.empty();
  const size_t n = f.u.size();
  for (size_t k = 0; k < n; ++k) {
    const double u = f.u[k], v = f.v[k], w = f.w[k];
    const double Jx = -phi_x[k] + v * Bz - w * By;
    const double Jy = -phi_y[k] + w * Bx - u * Bz;
    const double Jz = (dz ? -phi_z[k] : 0.0) + u * By - v * Bx;
    f.expl_u[k] += M * (Jy * Bz - Jz * By);
    f.expl_v[k] += M * (Jz * Bx - Jx * Bz);
    f.expl_w[k] += M * (Jx * By - Jy * Bx);
  }
}

// Adds the Neumann data for the pressure to its right-hand side: at each boundary node the
// weighted normal is multiplied with the explicit term plus the viscous term minus the rate of
// change of velocity. Rows are added to, not set, so nodes visited more than once accumulate.
void pressure_condition_terms(std::span<double> rhs_p, const stage_fields& f, std::span<const double> vx,
                              std::span<const double> vy, std::span<const double> vz) {
  const flow_fields_t& ff = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const std::int32_t o = vel_order_now();
  const double d1 = dudt_wt(0, o), d2 = dudt_wt(1, o), d3 = dudt_wt(2, o), rdt = 1.0 / run_settings.dt;
  // Prescribed velocities carry the boundary formulas' history also where the rest of the
  // field has none yet.
  std::array<double, 3> b{};
  double rb = 0.0;
  step_start::level_rate(run_settings.vel_order, b, rb);
  const auto ddt = [&](const levels& c, const var_map& vm, std::int32_t g1) {
    const size_t g = uz(g1 - 1);
    // One-based numbers above nfree and up to nbg are the prescribed nodes. They use the weights
    // for the full velocity order, all others those of the order reached so far.
    if (g1 > vm.nfree && g1 <= vm.nbg) return rb * (b[0] * c[1][g] + b[1] * c[2][g] + b[2] * c[3][g]);
    return rdt * (d1 * c[1][g] + d2 * c[2][g] + d3 * c[3][g]);
  };
  const neumann_bc_set& h = nbc_p_ho;
  const bool cyl = model_switches.isCylindrical, three_d = !vz.empty();
  const std::int32_t nfree_p = elliptic_ops.nfree_vf[vf_at(VAR_P, 0)];
  for (std::int32_t j = 0; j < h.nnodes; ++j) {
    const size_t k = uz(h.node_el[uz(j)] - 1), m = uz(j);
    const double du = ddt(ff.u, vn.u, h.node_u[m]), dv = ddt(ff.v, vn.v, h.node_v[m]);
    const std::int32_t gp = h.node_p[m];
    double& row = rhs_p[uz(gp - 1)];
    if (cyl) {
      // Rows numbered past the free pressure nodes are left alone here.
      if (gp > nfree_p) continue;
      const double r = geometry.node_y[k];
      // The radius, which is the y coordinate, multiplies the explicit term and the rate but not
      // vx and vy, so these must arrive with the radius already in them. On the axis only they
      // contribute.
      row += h.wnrm_x[m] * (r * (f.expl_u[k] - du) + vx[k]) + h.wnrm_y[m] * (r * (f.expl_v[k] - dv) + vy[k]);
      continue;
    }
    row += h.wnrm_x[m] * (f.expl_u[k] + vx[k] - du) + h.wnrm_y[m] * (f.expl_v[k] + vy[k] - dv);
    if (three_d) row += h.wnrm_z[m] * (f.expl_w[k] + vz[k] - ddt(ff.w, vn.w, h.node_w[m]));
  }
}

// Subtracts the mass-weighted mean, with the radius as extra weight in cylindrical coordinates; a
// factor of 2 pi would cancel in the ratio. For two nodes of equal mass holding 3 and 5 the shift
// is -4, leaving -1 and 1.
double remove_mean(vec& hat_el, vec& expl) {
  const vec& m = elliptic_ops.elem_mass;
  const bool cyl = model_switches.isCylindrical;
  double W = 0.0, I = 0.0;
  for (size_t k = 0; k < m.size(); ++k) {
    const double rho = cyl ? geometry.node_y[k] : 1.0;
    W += m[k] * rho;
    I += m[k] * rho * hat_el[k];
  }
  const double shift = -I / W, dt = run_settings.dt;
  for (size_t k = 0; k < m.size(); ++k) {
    hat_el[k] += shift;
    // The explicit term gets the same shift as a rate, so that dt times its change equals the
    // change in the intermediate value. With dt 0.1 a shift of -4 becomes -40.
    expl[k] += shift / dt;
  }
  return shift;
}

// Carries the boundary values placed in the prediction over to the new level, for the Dirichlet
// range only.
void copy_dirichlet(const var_map& vm, const vec& star, vec& level0) {
  for (std::int32_t i = vm.nfree; i < vm.nbg; ++i) level0[uz(i)] = star[uz(i)];
}

void no_diffusion_update(std::int32_t v, const var_map& vm, const vec& hat, double g0, vec& level0) {
  // The free count comes from the operator of this variable and may differ from vm.nfree. Nodes
  // between it and nbg are not written, so their values must come from elsewhere, as
  // copy_dirichlet does for the prescribed ones.
  const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(v, 0)];
  for (std::int32_t i = 0; i < nfree; ++i) level0[uz(i)] = hat[uz(i)] / g0;
  for (std::int32_t i = vm.nbg; i < vm.Nglobal; ++i) level0[uz(i)] = hat[uz(i)] / g0;
}

void fix_scalar_integral() {
  const model_switches_t& sw = model_switches;
  const vec& m = elliptic_ops.glob_mass_s;
  vec& s = flow_fields.s[0];
  const bool cyl = sw.isCylindrical;
  double I = 0.0, V = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double rho = cyl ? elliptic_ops.r_glob_s[i] : 1.0;
    I += m[i] * rho * s[i];
    V += m[i] * rho;
  }
  const double two_pi = 2.0 * std::numbers::pi;
  // The constant that brings the integral to the set value. With volume 2, integral 3 and target 5
  // it is 1. In cylindrical coordinates the sums lack the turn about the axis, so both carry a
  // factor of 2 pi.
  const double c = cyl ? (sw.fixscalar_value - two_pi * I) / (two_pi * V) : (sw.fixscalar_value - I) / V;
  // The shift reaches every node, those with prescribed values included.
  for (double& x : s) x += c;
}

void clamp_fields(bool with_w) {
  const model_switches_t& sw = model_switches;
  flow_fields_t& f = flow_fields;
  // The order u, v, w, scalar must match the indices of the floor and ceiling settings. A null
  // entry marks a field that is not clamped.
  std::array<vec*, 4> fields = {&f.u[0], &f.v[0], with_w && w_active() ? &f.w[0] : nullptr, sw.isScalar ? &f.s[0] : nullptr};
  for (size_t c = 0; c < 4; ++c)
    if (fields[c] != nullptr && sw.isFloor[c])
      for (double& x : *fields[c]) x = std::max(x, sw.floor_val[c]);
  // Ceilings come after floors, so the ceiling wins if the two limits cross.
  for (size_t c = 0; c < 4; ++c)
    if (fields[c] != nullptr && sw.isCeiling[c])
      for (double& x : *fields[c]) x = std::min(x, sw.ceiling_val[c]);
}

}  // namespace trelk::step_shared

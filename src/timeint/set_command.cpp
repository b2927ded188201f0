// The set command and the re-interpolation of the stored time levels to a new time step.
#include "timeint/set_command.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "numerics/interpolation.hpp"
#include "operators/element.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/scalar_routines.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/time_int.hpp"
#include "timeint/womersley.hpp"

namespace trelk {

namespace {

// One variable's three stored levels, oldest first (_g1, _g2, _g3); perturbation parts hold
// one column of `rows` values per field.
struct stored_levels {
  std::string name;
  std::array<std::vector<double>*, 3> level{};
  std::size_t rows = 0;
  bool pert = false;
};

stored_levels base_levels(const char* name, std::array<std::vector<double>, 4>& f) {
  return {name, {&f[2], &f[1], &f[0]}, f[0].size(), false};
}

stored_levels pert_levels(const char* name, std::array<pert_array, 4>& a) {
  return {name, {&a[2].val, &a[1].val, &a[0].val}, uz(std::max<std::int64_t>(a[0].n, 0)), true};
}

// The variables of the run in their order: the base flow, then the perturbation parts.
std::vector<stored_levels> stored_variables() {
  const model_switches_t& sw = model_switches;
  flow_fields_t& f = flow_fields;
  pert_state_t& ps = pert_state;
  const bool wvel = sw.isWvel, scalar = sw.isScalar;
  std::vector<stored_levels> v = {base_levels("u", f.u), base_levels("v", f.v)};
  if (mesh_data.Ndimension == 3 || wvel) v.push_back(base_levels("w", f.w));
  if (scalar) v.push_back(base_levels("s", f.s));
  if (pert_settings.Npert_fields > 0 && field_distribution.last_field > 0) {
    v.push_back(pert_levels("up", ps.up));
    v.push_back(pert_levels("vp", ps.vp));
    v.push_back(pert_levels("wp_imag", ps.wp_imag));
    if (wvel) {
      v.push_back(pert_levels("up_imag", ps.up_imag));
      v.push_back(pert_levels("vp_imag", ps.vp_imag));
      v.push_back(pert_levels("wp", ps.wp));
    }
    if (scalar) v.push_back(pert_levels("sp", ps.sp));
    if (scalar && wvel) v.push_back(pert_levels("sp_imag", ps.sp_imag));
  }
  return v;
}

// The quadratic through (-2 dt_old, g1), (-dt_old, g2), (0, g3), row by row, at -2 dt_new
// into g1 and at -dt_new into g2; without a usable old step both take g3.
struct reinterpolation {
  std::array<double, 3> old_times{};
  double dt_new = 0.0;
  bool degenerate = false;
  std::vector<double> table, result;

  void apply(std::span<double> g1, std::span<double> g2, std::span<const double> g3) {
    const std::size_t n = std::min({g1.size(), g2.size(), g3.size()});
    if (degenerate) {
      std::copy_n(g3.begin(), n, g1.begin());
      std::copy_n(g3.begin(), n, g2.begin());
      return;
    }
    // Three columns of n rows, one per stored level.
    std::copy_n(g1.begin(), n, table.begin());
    std::copy_n(g2.begin(), n, table.begin() + static_cast<std::ptrdiff_t>(n));
    std::copy_n(g3.begin(), n, table.begin() + static_cast<std::ptrdiff_t>(2 * n));
    const std::span<const double> data(table.data(), 3 * n);
    const std::span<double> out(result.data(), n);
    POLINT_MULTIPLE_DATA_SETS(out, old_times, data, -2.0 * dt_new);
    std::copy_n(out.begin(), n, g1.begin());
    POLINT_MULTIPLE_DATA_SETS(out, old_times, data, -dt_new);
    std::copy_n(out.begin(), n, g2.begin());
  }
};

}  // namespace

void INTERP_FIELDS_TO_NEW_DT(double dt_old, double dt_new) {
  std::vector<stored_levels> vars = stored_variables();
  // Every level is checked before anything changes.
  static constexpr std::array<const char*, 3> suffix = {"_g1", "_g2", "_g3"};
  std::vector<bool> usable(vars.size(), true);
  std::size_t nmax = 0;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    for (std::size_t l = 0; l < 3; ++l)
      if (vars[i].level[l]->empty()) {
        say("     Note: Field \"" + vars[i].name + suffix[l] + "\" is not allocated...");
        usable[i] = false;
      }
    if (usable[i]) nmax = std::max(nmax, vars[i].rows);
  }

  reinterpolation ri;
  ri.old_times = {-2.0 * dt_old, -dt_old, 0.0};
  ri.dt_new = dt_new;
  // An old step of zero makes the three times coincide; an infinite one, or a ratio whose
  // square overflows, leaves no finite weights.
  const double r = dt_new / dt_old;
  ri.degenerate = !(dt_old != 0.0 && std::isfinite(dt_old) && std::isfinite(r * r));
  if (ri.degenerate)
    say("     Note: the old time step gives no earlier times to interpolate from: the earlier levels take the "
        "current values.");
  ri.table.assign(3 * nmax, 0.0);
  ri.result.assign(nmax, 0.0);

  const field_distribution_t& fd = field_distribution;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    if (!usable[i]) continue;
    stored_levels& s = vars[i];
    std::vector<double>&g1 = *s.level[0], &g2 = *s.level[1], &g3 = *s.level[2];
    if (!s.pert) {
      ri.apply(g1, g2, g3);
      continue;
    }
    const std::size_t n = s.rows;
    for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) {
      const std::size_t off = n * pert_at(k);
      if (off + n > std::min({g1.size(), g2.size(), g3.size()})) continue;
      const auto col = [&](std::vector<double>& v) { return std::span<double>(v.data() + off, n); };
      ri.apply(col(g1), col(g2), col(g3));
    }
  }
}

namespace {

// The run value that the command names.
enum class set_target { rkv, dt, t };

std::string value_text(double x) { return NUM_TO_STR_NO_TRAILING_ZEROES(x, 15); }

// The element operators and factorised systems carry RKV and dt in their Helmholtz
// coefficients: after init they are built again at once, with the fields, t and the
// stored levels as they stand.
void rebuild_operators(const char* what) {
  if (!stepping_state.solution_initialized) return;
  MAKE_INV_MATRICES();
  say(std::string("     Element operators and factorised systems rebuilt for the new ") + what +
      " (fields, time and stored levels kept).");
}

// The forcing terms that are evaluated once, at init (constant or space-varying), read RKV:
// they are evaluated again with the new value. The time-varying ones read it at every step.
void reprepare_forcing_terms() {
  if (!stepping_state.solution_initialized) return;
  bool once = false;
  for (const configured_forcing& c : CONFIGURED_FORCING_TERMS()) once = once || c.kind == 1 || c.kind == 2;
  if (!once) return;
  if (process_info.rank == 0) say("     Forcing terms prepared again for the new viscosity:");
  if (model_switches.isFourier3D && mesh_data.Ndimension == 2) {
    if (INITIALIZE_FORCING_TERM_DATA_SEF_HOOK != nullptr) INITIALIZE_FORCING_TERM_DATA_SEF_HOOK();
  } else {
    INITIALIZE_FORCING_TERM_DATA();
  }
}

// Steady Dirichlet values are imposed once, at init: those whose formulas read RKV are
// imposed again with the new value, as an init would (time-varying ones follow at each step).
// The Fourier mode holds its fields in its modes, and the command does not run there.
void reimpose_dirichlet_values() {
  if (!stepping_state.solution_initialized || model_switches.isFourier3D) return;
  if (IMPOSE_RKV_DIRICHLET_AGAIN() && process_info.rank == 0)
    say("     Dirichlet boundary values that read RKV imposed again for the new viscosity.");
}

}  // namespace

void DO_SET(const command_line_t& cl) {
  const bool root = process_info.rank == 0;
  if (cl.Ntokens < 3) {
    if (root) {
      say("     No value supplied. Please try again.");
      say("       - Note that if an equals sign was used between the variable and value,");
      say("         it must be separated by spaces: e.g. \"set RKV = 100\", not \"set RKV=100\".");
    }
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const std::string_view typed = token_text(cl, 2);
  const std::string name = LCASE(trim_trailing(typed));
  set_target target = set_target::t;
  if (name == "re" || name == "rkv") {
    target = set_target::rkv;
  } else if (name == "dt") {
    target = set_target::dt;
  } else if (name != "t") {
    if (root) say("     Variable \"" + std::string(typed) + "\" not recognised. Please try again.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // The value is always the last token; a formula that fails is refused by its reader.
  double x = 0.0;
  if (!arg_real(cl, cl.Ntokens, x)) return;

  run_settings_t& rs = run_settings;
  stepping_state_t& st = stepping_state;
  switch (target) {
    case set_target::rkv: {
      // A viscosity must be positive: the Helmholtz operators would lose their definiteness.
      if (!(x > 0.0)) {
        if (root) say("     Error! The reciprocal kinematic viscosity must be positive: RKV not changed.");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
        return;
      }
      // A Womersley inflow follows the viscosity: its Womersley numbers and profile are built
      // for the new value first, so that a value that cannot be had refuses the command.
      womersley_data_t inflow;
      const bool womersley = womersley_data.Nmodes > 0 && x != rs.RKV;
      std::string why;
      if (womersley && !WOMERSLEY_FOR_RKV(x, inflow, why)) {
        if (root) say("     Error! The Womersley inflow: " + why + " RKV not changed.");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
        return;
      }
      const double old = rs.RKV;
      rs.RKV = x;
      if (root) {
        say("     Old reciprocal kinematic viscosity RKV = " + value_text(old));
        say("     New reciprocal kinematic viscosity RKV = " + value_text(rs.RKV));
      }
      if (womersley) {
        womersley_data = std::move(inflow);
        if (root) say("     Womersley numbers and inflow profile recomputed for the new viscosity.");
      }
      if (name == "re" && root) {
        say("");
        say("     ***** NOTE: \"set Re\" sets the reciprocal kinematic viscosity \"RKV\" (see \"HELP SET\"). *****");
        say("");
      }
      if (rs.RKV != old) {
        rebuild_operators("viscosity");
        reprepare_forcing_terms();
        reimpose_dirichlet_values();
      }
      return;
    }
    case set_target::dt: {
      if (!(x > 0.0)) {
        if (root) say("     Error! The time step must be positive: dt not changed.");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
        return;
      }
      const double dt_old = rs.dt;
      rs.dt = x;
      if (root) {
        say("     Old time step dt = " + value_text(dt_old));
        say("     New time step dt = " + value_text(rs.dt));
      }
      if (!(std::fabs(rs.dt - dt_old) > 1e-11)) return;
      if (root) {
        say("     The time step has changed: Now interpolating flow fields at previous time intervals to new times.");
        say("     Note: Ensure that \"set dt\" is called after all \"load\" calls, and before \"init\".");
      }
      INTERP_FIELDS_TO_NEW_DT(dt_old, rs.dt);
      rebuild_operators("time step");
      return;
    }
    case set_target::t: {
      const double old = st.t;
      SET_TIME(x);
      if (root) {
        say("     Old time t = " + value_text(old));
        say("     New time t = " + value_text(st.t));
      }
      return;
    }
  }
}

}  // namespace trelk

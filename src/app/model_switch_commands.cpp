// Commands that switch parts of the physical model: coordinates, the w component, a rotating
// frame, the scalar's diffusivity and integral, frozen fields, the perturbations' nonlinear
// term and zero net flow, clamps of the fields, friction on the fundamental Fourier mode.
#include <algorithm>
#include <array>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

model_switches_t& M = model_switches;

// The operators built at init depend on w: switching it on needs init again, and declared
// perturbation fields change to the complex layout.
void switch_w_on() {
  M.isWvel = true;
  if (pert_settings.isPert) REALLOC_LIN_PERT_VECTORS();
  stepping_state.solution_initialized = false;
}

// ceiling and floor: options -u, -v, -w, -s with a value each.
void clamp_command(const command_line_t& cl, std::array<double, 4>& values, std::array<bool, 4>& active,
                   const char* kind) {
  std::array<double, 4> v = values;
  std::array<bool, 4> on = active;
  command_report report;
  static constexpr const char* names[] = {"u-velocity", "v-velocity", "w-velocity", "scalar"};
  const auto clamp = [&](int f) {
    return [&, f](const command_line_t& c, std::int32_t& at) {
      const auto k = static_cast<std::size_t>(f);
      if (!arg_real(c, at, v[k], std::string(kind) + " on " + names[k], report)) return false;
      on[k] = true;
      return true;
    };
  };
  if (!read_options(
          cl, {{"u", 1, clamp(CLAMP_U)}, {"v", 1, clamp(CLAMP_V)}, {"w", 1, clamp(CLAMP_W)}, {"s", 1, clamp(CLAMP_S)}},
          {.missing = missing_value::refuse_partial}))
    return;
  values = v;
  active = on;
  report.write();
}

}  // namespace

void DO_AXI() {
  if (mesh_data.Ndimension != 2) {
    say("     Warning: Cylindrical coordinates only available for 2D/quadrilaterial meshes.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // The radius is y: a node below the axis would have a negative radius.
  const std::vector<double>& y = geometry.node_y;
  const auto lowest = std::min_element(y.begin(), y.end());
  if (!M.isCylindrical && lowest != y.end() && *lowest < -AXIS_RADIUS) {
    say("     Error: Cylindrical coordinates need the whole mesh at y >= 0 (y is the radius), but a node lies at y = " +
        num_to_str_trimmed(*lowest, 6) + ". AXI not actioned.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  M.isCylindrical = !M.isCylindrical;
  say(std::string("     Using ") + (M.isCylindrical ? "cylindrical" : "Cartesian") + " coordinate system.");
  stepping_state.solution_initialized = false;
}

void DO_WVEL() {
  // The rotating frame's Coriolis terms couple w to v, and axirotate switched w on: it stays.
  if (M.isAxirotate) {
    say("     Warning: AXIROTATE is active - WVEL is required and will remain active. WVEL not actioned.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // The hexahedral step computes w always: there is nothing to switch.
  if (mesh_data.Ndimension != 2) {
    say("     Warning: WVEL can only be invoked for 2D computations (hexahedral meshes always compute w). "
        "WVEL not actioned.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (M.isWvel) {
    M.isWvel = false;
    stepping_state.solution_initialized = false;
    say("     \"w\"-velocity field de-activated.");
  } else {
    switch_w_on();
    say("     \"w\"-velocity field activated.");
  }
}

void DO_AXIROTATE(const command_line_t& cl) {
  if (mesh_data.Ndimension != 2) {
    say("     Error: \"AXIROTATE\" only works for two-dimensional computations. No action taken.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (cl.Ntokens < 2) {
    say("     Error: Insufficient parameters for \"AXIROTATE\" - type \"HELP AXIROTATE\" for correct usage.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  double omega = 0.0;
  if (!arg_real(cl, 2, omega)) return;
  warn_passed_over_from(cl, 3);
  M.isAxirotate = true;
  M.axirotate_omega = omega;
  say("     Computations in cylindrical coordinates will now be computed in a rotating reference frame.");
  say("       Angular velocity of rotating frame = " + fmt_g0(omega, 5));
  if (!M.isWvel) {
    switch_w_on();
    say("     \"w\"-velocity field activated (no need to now call \"WVEL\").");
  }
}

void DO_SCALAR(const command_line_t& cl) {
  if (cl.Ntokens < 3) {
    say("     Insufficient parameters for \"SCALAR\" command - type \"HELP SCALAR\" for correct usage.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (LCASE(trim(token_text(cl, 2))) != "diff") {
    say("     Option not recognised - for correct usage type \"HELP SCALAR\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  double diff = 0.0;
  if (!arg_real(cl, 3, diff)) return;
  // Without diffusion the scalar's Helmholtz operator is singular, and with a negative
  // coefficient it is indefinite: init could not build it.
  if (!(diff > 0.0)) {
    say("     Error! The scalar diffusion coefficient must be positive: coefficient not changed.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  warn_passed_over_from(cl, 4);
  // The scalar's Helmholtz operator depends on the coefficient.
  stepping_state.solution_initialized = false;
  say("     Old scalar diffusion coefficient = " + NUM_TO_STR_NO_TRAILING_ZEROES(M.scalar_diff, 15));
  M.scalar_diff = diff;
  say("     New scalar diffusion coefficient = " + NUM_TO_STR_NO_TRAILING_ZEROES(M.scalar_diff, 15));
  if (!M.isScalar) {
    say("     Warning: Scalar field not active - this parameter change will have no effect.");
    say("              To activate a scalar field, define scalar boundaries in \"TRELK.CFG\".");
  }
}

void DO_FIXSCALAR(const command_line_t& cl) {
  if (!M.isScalar) {
    say("     Error: Scalar field not active (see \"HELP\"). FIXSCALAR not activated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  double value = 0.0;
  if (cl.Ntokens >= 2 && !arg_real(cl, 2, value)) return;
  warn_passed_over_from(cl, 3);
  M.isFixscalar = !M.isFixscalar;
  M.fixscalar_value = value;
  if (M.isFixscalar)
    say("     Fixed scalar domain integral value = " + fmt_g0(value, 7));
  else
    say("     Fixing of the scalar domain integral switched off.");
}

void DO_FREEZE(const command_line_t& cl) {
  if (cl.Ntokens == 1) {
    M.isFrozenVel = true;
    M.isFrozenScalar = true;
  } else {
    const std::string_view t = token_text(cl, 2);
    const char c = t.empty() ? ' ' : LCASE(t.substr(0, 1)).c_str()[0];
    if (c == 'v') M.isFrozenVel = true;
    if (c == 's') M.isFrozenScalar = true;
    warn_passed_over_from(cl, 3);
  }
  say(M.isFrozenVel ? "     Base flow velocity field now frozen."
                    : "     Base flow velocity field is not frozen - base flow velocity field will evolve.");
  say(M.isFrozenScalar ? "     Base flow scalar field now frozen."
                       : "     Base flow scalar field is not frozen - base flow scalar field will evolve.");
}

void DO_FREEZEK(const command_line_t& cl) {
  const std::int32_t nfields = pert_settings.Npert_fields;
  std::vector<bool> frozen(static_cast<std::size_t>(std::max(nfields + 1, 0)), false);
  command_report report;
  for (std::int32_t k = 2; k <= cl.Ntokens; ++k) {
    std::int32_t m = 0;
    if (!arg_int(cl, k, m)) return;
    if (m < 0 || m > nfields) {
      report.add("     FREEZEK: There is no field number " + fmt_i(m) + " (the fields are numbered 0 to " +
                 fmt_i(std::max(nfields, 0)) + "): it is not frozen.");
      continue;
    }
    frozen[static_cast<std::size_t>(m)] = true;
    report.add("     FREEZEK: Field number " + fmt_i(m) + " is frozen (no time integration).");
  }
  M.frozen_field = std::move(frozen);
  report.write();
}

void DO_NONLINEAR() {
  M.isNonlinear = !M.isNonlinear;
  say(std::string("     Nonlinear term switched ") + (M.isNonlinear ? "ON" : "OFF") + " (requires \"PERT\").");
}

void DO_ONLYW() {
  M.isOnlyW = !M.isOnlyW;
  say(M.isOnlyW ? "     \"ONLYW\" switched ON. Only the w-velocity component will be computed (2D/axi solvers only)."
                : "     \"ONLYW\" switched OFF. All velocity components will be computed.");
}

void DO_ZNF() { M.isZNF = !M.isZNF; }

void DO_CEILING(const command_line_t& cl) { clamp_command(cl, M.ceiling_val, M.isCeiling, "ceiling"); }

void DO_FLOOR(const command_line_t& cl) { clamp_command(cl, M.floor_val, M.isFloor, "floor"); }

void DO_FMLF(const command_line_t& cl) {
  double coeff = 0.0;
  if (!read_options(cl, {real_option("a", coeff)}, {.missing = missing_value::refuse_partial})) return;
  M.fmlf_coeff = coeff;
  M.isFMLF = true;
  const std::string c = fmt_g0(coeff, 12);
  say("     FMLF - Fundamental Mode Linear Friction (SE-F3D Cartesian simulations only):");
  say("       * Linear friction term prefactor = " + c);
  say("       * The term being added to the momentum equation for the fundamental mode takes the form:");
  say("           x-momentum: -(" + c + ")u");
  say("           y-momentum: -(" + c + ")v");
}

}  // namespace trelk

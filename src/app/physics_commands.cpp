// Commands that set the parameters of the optional physics: buoyancy, the Coriolis force,
// the quasi-static Lorentz force, electrically driven vortices, an imposed flow rate and the
// rescaling of the scalar. Every call starts again from the defaults of its parameters.
#include "app/physics_commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/timestep_2d.hpp"

namespace trelk {

namespace {

model_switches_t& M = model_switches;

// Unit vector along v, or zero when v is too short to give a direction.
void normalise(std::array<double, 3>& v) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len > 1e-11) {
    for (double& c : v) c /= len;
  } else {
    v = {0.0, 0.0, 0.0};
  }
}

std::string g5(double x) { return fmt_g0(x, 5); }

// A Froude number of the centrifugal buoyancy: negative values switch nothing on.
void froude_number(double& froude, bool& active, command_report& report) {
  if (froude < 0.0) {
    froude = 0.0;
    report.add("     Warning: a negative Froude number has been specified. Centrifugal buoyancy term not activated.");
  } else {
    active = true;
  }
}

// The vortex kernels of the grid are summed at every node once (n^2 Nelemental evaluations,
// some 10 ns each, 100 ns where the exponential integral is needed near a centre): beyond this
// many the first step would take minutes, and the count n^2 its loop holds stays far inside 32 bits.
constexpr double MAX_VORTEX_KERNEL_EVALUATIONS = 1e9;

// The largest n of an n x n vortex grid over the mesh.
std::int32_t largest_vortex_grid() {
  const double nodes = static_cast<double>(std::max<std::int64_t>(mesh_data.Nelemental, 1));
  return static_cast<std::int32_t>(std::floor(std::sqrt(MAX_VORTEX_KERNEL_EVALUATIONS / nodes)));
}

// The options shared by elecvtx and elecvtxgrid; "-g" only for the first, "-n" only for the
// second. An option that ends the line is passed over with a warning.
bool vortex_options(const command_line_t& cl, elecvtx_params_t& p, bool grid) {
  const auto centre = [&p](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, p.ev_x0) && arg_real(c, at + 1, p.ev_y0);
  };
  const auto vortices = [&p](const command_line_t& c, std::int32_t& at) {
    if (!arg_int(c, at, p.ev_nvtx)) return false;
    if (p.ev_nvtx > largest_vortex_grid()) {
      say("     Error: a grid of " + fmt_i(p.ev_nvtx) + " x " + fmt_i(p.ev_nvtx) +
          " vortices is more than this build computes over the " + fmt_i(mesh_data.Nelemental) +
          " mesh nodes (at most " + fmt_i(largest_vortex_grid()) + " per side). ELECVTXGRID not actioned.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return false;
    }
    return true;
  };
  return read_options(cl,
                      {{"o", 2, centre, false, false, {"x", "y"}},
                       real_option("a", p.ev_amplitude),
                       real_option("f", p.ev_frequency),
                       real_option("l", p.ev_lx),
                       real_option("h", p.ev_ly),
                       real_option("p", p.ev_prefactor),
                       real_option("d", p.ev_size),
                       real_option(grid ? "" : "g", p.ev_gy),
                       {grid ? "n" : "", 1, vortices}},
                      {.missing = missing_value::refuse_partial});
}

void vortex_command(const command_line_t& cl, bool grid) {
  if (mesh_data.Ndimension != 2) {
    say("     Error: ELECVTX can only be employed in a 2D simulation...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  elecvtx_params_t p = M.elecvtx_params;
  p.ev_x0 = p.ev_y0 = 0.0;
  p.ev_amplitude = 0.0;
  p.ev_frequency = 1.0;
  p.ev_lx = 1.0;
  p.ev_ly = 2.0;
  p.ev_prefactor = 0.0;
  p.ev_size = 0.1;
  if (grid)
    p.ev_nvtx = 2;
  else
    p.ev_gy = 1.0;
  if (!vortex_options(cl, p, grid)) return;
  M.elecvtx_params = p;
  (grid ? M.isElecvtxGrid : M.isElecvtx) = true;
}

}  // namespace

void DO_BUOYANCY(const command_line_t& cl) {
  command_report report;
  const bool on = M.isScalar;
  report.add(on ? "     Activating Boussinesq buoyancy term..."
                : "     Error! Scalar (temperature) field not active. Buoyancy term not activated.");
  std::array<double, 3> gravity = {1.0, 0.0, 0.0};
  double coeff = 0.0, froude_adv = 0.0, froude_conv = 0.0;
  bool centrifugal_adv = M.isCentrifugalAdvection, centrifugal_conv = M.isCentrifugalConvection;
  const auto direction = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, gravity[0], "x-component of the gravity direction vector", report) ||
        !arg_real(c, at + 1, gravity[1], "y-component of the gravity direction vector", report))
      return false;
    gravity[2] = 0.0;
    normalise(gravity);
    return true;
  };
  const auto coefficient = [&](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, coeff, "Boussinesq buoyancy coefficient", report);
  };
  const auto froude_advection = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, froude_adv, "Boussinesq Froude number (ratio of inertia to gravity) - advection term", report))
      return false;
    froude_number(froude_adv, centrifugal_adv, report);
    return true;
  };
  const auto froude_convection = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, froude_conv, "Boussinesq Froude number (ratio of inertia to gravity) - scalar convection term",
                  report))
      return false;
    froude_number(froude_conv, centrifugal_conv, report);
    return true;
  };
  if (!read_options(cl,
                    {{"g", 2, direction, false, false, {"gx", "gy"}},
                     {"a", 1, coefficient},
                     {"c", 1, froude_advection},
                     {"d", 1, froude_convection}},
                    {.missing = missing_value::refuse_partial}))
    return;
  if (!on) COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  M.isBuoyancy = on;
  M.gravity = gravity;
  M.buoy_coeff = coeff;
  M.froude_adv = froude_adv;
  M.froude_conv = froude_conv;
  M.isCentrifugalAdvection = centrifugal_adv;
  M.isCentrifugalConvection = centrifugal_conv;
  report.add("       Gravity vector = <" + g5(gravity[0]) + ", " + g5(gravity[1]) + ", " + g5(gravity[2]) + ">");
  report.add("       Buoyancy coefficient = " + g5(coeff));
  report.add("       Froude number for centrifugal buoyancy effects = " + g5(froude_adv));
  report.add("       Scalar diffusion (e.g. thermal diffusivity) coefficient = " + g5(M.scalar_diff));
  report.write();
}

void DO_CORIOLIS(const command_line_t& cl) {
  if (mesh_data.Ndimension == 3) {
    say("     Error: \"CORIOLIS\" currently only works in 2D Cartesian simulations.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  command_report report;
  double omega = 0.0, curvature = 0.0;
  const auto speed = [&](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, omega, "angular speed (clockwise positive)", report);
  };
  const auto curvature_parameter = [&](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, curvature, "gemetry curvature parameter", report);
  };
  if (!read_options(cl, {{"o", 1, speed}, {"b", 1, curvature_parameter}}, {.missing = missing_value::refuse_partial}))
    return;
  M.coriolis_omega = omega;
  M.coriolis_curvature = curvature;
  M.isCoriolis = std::fabs(omega) > 1e-15;
  report.add("       Rotational speed   = " + g5(omega));
  report.add("       Geometry curvature = " + g5(curvature));
  report.write();
}

void DO_MHD(const command_line_t& cl) {
  command_report report;
  std::array<double, 3> b = mhd_field_across_flow();
  double coeff = 0.0;
  const auto field = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, b[0], "x-component of the vector", report) ||
        !arg_real(c, at + 1, b[1], "y-component of the vector", report) ||
        !arg_real(c, at + 2, b[2], "z-component of the vector", report))
      return false;
    normalise(b);
    return true;
  };
  const auto prefactor = [&](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, coeff, "Lorentz term prefactor", report);
  };
  if (!read_options(cl, {{"b", 3, field, false, false, {"bx", "by", "bz"}}, {"a", 1, prefactor}},
                    {.missing = missing_value::refuse_partial}))
    return;
  // Switching the Lorentz force on adds the electric potential to what init builds.
  if (!M.isMHD) stepping_state.solution_initialized = false;
  M.isMHD = true;
  M.mhd_b = b;
  M.mhd_coeff = coeff;
  report.add("       Magnetic field unit vector components:");
  if (M.isCylindrical) {
    report.add("           b_z     = " + g5(b[0]));
    report.add("           b_r     = " + g5(b[1]));
    report.add("           b_theta = " + g5(b[2]));
  } else {
    report.add("           b_x = " + g5(b[0]));
    report.add("           b_y = " + g5(b[1]));
    report.add("           b_z = " + g5(b[2]));
  }
  report.add("       Lorentz term prefactor = " + g5(coeff));
  report.write();
}

void DO_ELECVTX(const command_line_t& cl) { vortex_command(cl, false); }

void DO_ELECVTXGRID(const command_line_t& cl) { vortex_command(cl, true); }

void DO_FORCEFLOW(const command_line_t& cl) {
  if (mesh_data.Ndimension == 3) {
    say("     Error: 3D hexahedral simulation detected.");
    say("            \"FORCEFLOW\" can only be used for 2D or SE-F3D simulations. Flowrate forcing not activated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  command_report report;
  bool active = true, file_request = false;
  std::string file = "forceflow.dat";
  std::int32_t boundary = -1;
  double target = 0.0;
  const auto boundary_number = [&](const command_line_t& c, std::int32_t& at) {
    std::int32_t n = 0;
    if (!arg_int(c, at, n)) return false;
    // 0 is the way to switch the forcing off; a later valid "-b" gives the number, not the
    // forcing, back.
    if (n == 0) {
      active = false;
      boundary = -1;
      return true;
    }
    if (n < 0 || n > mesh_data.Nbid) {
      say("     Error: Illegal boundary number \"" + fmt_i(n) + "\" specified: the boundaries of this mesh are 1 to " +
          fmt_i(mesh_data.Nbid) + ".");
      say("            (\"-b 0\" switches the forcing off.) \"FORCEFLOW\" not actioned.");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return false;
    }
    boundary = n;
    return true;
  };
  const auto flowrate = [&](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, target, "target flowrate", report);
  };
  // The forcing file's name is taken whole, as typed.
  const auto forcing_file = [&](const command_line_t& c, std::int32_t& at) {
    if (!file_name_at(c, at, file, std::string::npos)) return false;
    file_request = true;
    return true;
  };
  if (!read_options(cl, {{"b", 1, boundary_number}, {"q", 1, flowrate}, {"o", 1, forcing_file}},
                    {.missing = missing_value::refuse_partial}))
    return;
  // A boundary without area normal to x would make the forcing shift infinite.
  if (active && !file_request && !FORCEFLOW_AREA_USABLE(boundary)) {
    if (boundary < 1)
      say("     Error! No boundary given for the forced flowrate (use \"-b\"). Flowrate forcing not activated...");
    else
      say("     Error! Boundary " + fmt_i(boundary) +
          " has no area normal to the x direction: no flowrate can be forced through it. Flowrate forcing not activated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // The forcing is written once the steppers have applied one.
  if (file_request && !stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). No \"FORCEFLOW\" forcing output written to file.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  M.forceflow_file = file;
  report.write();
  // A request for the forcing file leaves the forcing as it was, on or off.
  if (file_request) {
    WRITE_FORCEFLOW_FORCING(M.forceflow_file);
    return;
  }
  M.isForceflow = active;
  M.forceflow_bndry = boundary;
  M.forceflow_target = target;
  say("     Forced flowrate:");
  if (!M.isForceflow) {
    say("       * FORCEFLOW switched off (\"-b 0\"): no flowrate is forced.");
    return;
  }
  say("       * Desired flowrate = " + fmt_g0(target, 7));
  say("       * Flowrate forced through boundary number " + fmt_i(boundary));
}

void WRITE_FORCEFLOW_FORCING(std::string_view file) {
  if (process_info.rank != 0) return;
  const std::string name(file);
  table_file t;
  open_table(t, name, pad_left("t", 25) + pad_left("Forcing", 25));
  table_line(t, fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(M.forceflow_forcing, 25, 15, 4));
  if (!commit_table(t)) {
    say("     Error: The forcing could not be written to \"" + name + "\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  }
}

void DO_SPREADSCALAR(const command_line_t& cl) {
  if (!M.isScalar) {
    say("     Error: SPREADSCALAR requires a scalar field to be active. SPREADSCALAR not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  double range = -1.0, pivot = 0.0;
  if (!read_options(cl, {real_option("r", range), real_option("p", pivot)}, {.missing = missing_value::refuse_partial}))
    return;
  M.spread_range = range;
  M.spread_pivot = pivot;
  say("    SPREADSCALAR:");
  // A zero range would collapse the field onto the pivot and leave buoyancy dividing by a zero
  // factor: like a negative one, it switches the rescaling off.
  if (!(range > 0.0)) {
    M.isSpreadscalar = false;
    say(range < 0.0 ? "      * Negative value supplied to \"-r\" option - SPREADSCALAR deactivated."
                    : "      * Zero value supplied to \"-r\" option - SPREADSCALAR deactivated.");
    return;
  }
  M.isSpreadscalar = true;
  say("      * New range of scalar field = " + fmt_g0(range, 12));
  say("      * Rescaling pivoting around value = " + fmt_g0(pivot, 12));
}

}  // namespace trelk

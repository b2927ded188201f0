// The steady Stokes solver: the stokes command and the Uzawa outer iteration around a
// preconditioned conjugate-gradient solve of the pressure Schur complement.
#pragma once
#include <cstdint>

#include "command/command_line.hpp"

namespace trelk {

// Settings of one stokes command, rebuilt with these defaults at every call.
struct stokes_settings_t {
  std::int32_t stokes_max_iters = 100;
  std::int32_t tol_outer_exp = -5;
  std::int32_t tol_inner_exp = -12;
  double epsi = 1.0;
  double epsi_floor = 1e-5;
  bool isVerbosePCG = false;
};

// What the last call of the solver ended with (read by callers and tests).
struct stokes_result_t {
  bool converged = false;
  std::int32_t outer_iters = 0;
  std::int32_t pcg_iters_total = 0;
  bool pcg_failed = false;
  double change = 0.0;  // the unrelaxed change of the last iteration
};
extern stokes_result_t stokes_result;

// Steady creeping flow of the 2-D Cartesian base flow into level 0 of flow_fields:
// -(1/RKV) lap u + grad p = f, div u = 0, with the boundary data of the configuration.
void STOKES_SOLVER_2D(std::int32_t stokes_max_iters, std::int32_t tol_outer_exp, std::int32_t tol_inner_exp,
                      double epsi_in, double epsi_floor, bool isVerbosePCG);

}  // namespace trelk

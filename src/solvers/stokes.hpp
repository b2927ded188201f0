// The steady Stokes solver: the stokes command and the Uzawa outer iteration around a
// preconditioned conjugate-gradient solve of the pressure Schur complement.
#pragma once
#include <cstdint>
#include <span>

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
  std::int32_t unfelt_modes = 0;  // the dimension of the pressure null space the solve left open
  std::int32_t condition_modes = 0;  // of the modes no velocity feels, those a pressure condition fixes
  double change = 0.0;  // the unrelaxed change of the last iteration
  // What the last iterate leaves of its equations, each relative to its scale: the velocity
  // (swirl, scalar) change that solving them with the final pressure would make, over that
  // solution (M-norms), and the weak divergence (less its unfelt part) over the sum of the
  // magnitudes of the velocity gradient that forms it.
  double momentum_residual = 0.0, continuity_residual = 0.0;
};
extern stokes_result_t stokes_result;

// The discrete operators of the solver on the operators of the last build (field 0):
// out := D(a, c), a in the u and c in the v numbering, out in the pressure numbering;
// (gx, gy) := G p = D^T p; c := S q = D A0^-1 G q, A0 the velocity operators with their
// Dirichlet nodes held at zero. Axisymmetric runs weight them by the radius.
void STOKES_DIVERGENCE(std::span<const double> a, std::span<const double> c, std::span<double> out);
void STOKES_GRADIENT(std::span<const double> p, std::span<double> gx, std::span<double> gy);
void STOKES_SCHUR_PRODUCT(std::span<const double> q, std::span<double> c);

// Steady creeping flow of the 2-D Cartesian or axisymmetric base flow into level 0 of
// flow_fields: -(1/RKV) lap u + grad p = f, div u = 0, with the boundary data of the
// configuration; on a natural velocity boundary the traction (1/RKV) du/dn - p n takes the
// Neumann data over RKV. The pressure is determined up to the modes no velocity feels (the
// constant in an enclosed flow among them); of those the smoothest is kept. Without
// convergence stokes_result.converged stays false and the fields hold the last iterate.
void STOKES_SOLVER_2D(std::int32_t stokes_max_iters, std::int32_t tol_outer_exp, std::int32_t tol_inner_exp,
                      double epsi_in, double epsi_floor, bool isVerbosePCG);

}  // namespace trelk

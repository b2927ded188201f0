// Coefficients of the stiffly stable splitting scheme (Karniadakis, Israeli & Orszag):
// backward differentiation of the time derivative and extrapolation of the explicit terms,
// indexed by the order 0..3. Order 0 (only the pressure boundary condition takes it) is all
// zeros, so every extrapolated term vanishes.
#pragma once
#include <array>

namespace trelk {

// alpha[q][J], beta[q][J] and dudt_wt[q][J] weigh the level q steps before the current one
// (q = 0 the current level) in a step of order J.
//   BDF:           du/dt(t^{n+1}) ~ (gamma0[J] u^{n+1} - sum_q alpha[q][J] u^{n-q}) / dt
//   extrapolation: f(t^{n+1})     ~ sum_q beta[q][J] f^{n-q}
//   derivative:    du/dt(t^{n+1}) ~ sum_q dudt_wt[q][J] u^{n-q} / dt
struct ti_scheme_coeffs_t {
  std::array<double, 4> gamma0 = {0.0, 1.0, 1.5, 11.0 / 6.0};
  std::array<std::array<double, 4>, 3> alpha = {{{0.0, 1.0, 2.0, 3.0},
                                                 {0.0, 0.0, -0.5, -1.5},
                                                 {0.0, 0.0, 0.0, 1.0 / 3.0}}};
  std::array<std::array<double, 4>, 3> beta = {{{0.0, 1.0, 2.0, 3.0},
                                                {0.0, 0.0, -1.0, -3.0},
                                                {0.0, 0.0, 0.0, 1.0}}};
  std::array<std::array<double, 4>, 3> dudt_wt = {{{0.0, 0.0, 1.0, 2.5},
                                                   {0.0, 0.0, -1.0, -4.0},
                                                   {0.0, 0.0, 0.0, 1.5}}};
};
inline constexpr ti_scheme_coeffs_t ti_scheme_coeffs{};

}  // namespace trelk

// User forcing terms of the transported equations: du/dt = ... + F_u + G_u u, and the same
// for v, w and the scalar. The terms are prepared at every initialisation of the solver
// and added into right-hand sides in elemental layout.
#pragma once
#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace trelk {

// kind: 1 constant, 2 depends on space, 3 on time, 4 on space and time; anything else
// (0: no statement) is no term. kind and fn come from the configuration (cfg_functions).
// value holds the constant (kind 1) or the value of the last evaluation (kind 3); field
// one value per elemental node, the values at preparation (kind 2) or of the last
// evaluation (kind 4), allocated for those kinds only.
struct forcing_term {
  std::int32_t kind = 0;
  std::int32_t fn = 0;
  double value = 0.0;
  std::vector<double> field;
};

// F added to, and G multiplying the variable of, the u, v, w and scalar equations.
struct forcing_terms_t {
  forcing_term F_u, F_v, F_w, F_s, G_u, G_v, G_w, G_s;
};
extern forcing_terms_t forcing_terms;

// The eight terms of the configuration in the order F_u, F_v, F_w, F_s, G_u, G_v, G_w, G_s:
// name, kind and compiled formula (cfg_functions).
struct configured_forcing {
  std::string_view name;
  std::int32_t kind = 0, fn = 0;
};
std::array<configured_forcing, 8> CONFIGURED_FORCING_TERMS();

// Takes kind and fn of the eight terms from cfg_functions, releases every field and
// prepares the terms in the order F_u, F_v, F_w, F_s, G_u, G_v, G_w, G_s.
void INITIALIZE_FORCING_TERM_DATA();

// Prepares one term over n elemental nodes (kinds 1 and 2 are evaluated with t = 0 and the
// current RKV) and prints its line under the trimmed name.
void FORCING_TERM_PROCESSING(std::string_view name, std::int64_t n, forcing_term& term);

// out(i) += F(i) for i < n, at the t of stepping_state; kinds 3 and 4 are evaluated anew.
void FORCING_TERM_EVALUATION_F(std::int64_t n, std::span<double> out, forcing_term& term);
// out(i) += G(i) u(i), with the same evaluation; the complex form scales both parts of u.
void FORCING_TERM_EVALUATION_G_REAL(std::int64_t n, std::span<double> out, std::span<const double> u,
                                    forcing_term& term);
void FORCING_TERM_EVALUATION_G_CMPLX(std::int64_t n, std::span<std::complex<double>> out,
                                     std::span<const std::complex<double>> u, forcing_term& term);

}  // namespace trelk

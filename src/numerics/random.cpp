#include "numerics/random.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

namespace trelk {

random_state_t random_state;

namespace {

constexpr std::uint32_t NORMAL_SEED = 777;

void ensure_uniform_seeded() {
  if (random_state.uniform_seeded) return;
  // Calendar time plus processor time, refined by the steady clock's ticks.
  const auto calendar = static_cast<std::uint64_t>(std::time(nullptr));
  const auto cpu = static_cast<std::uint64_t>(std::clock());
  const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  random_state.uniform_engine.seed(calendar + cpu + (ticks << 20));
  random_state.uniform_seeded = true;
}

double next_uniform() {
  // The 53 high bits give every double of the form k / 2^53, so 1.0 never appears.
  return static_cast<double>(random_state.uniform_engine() >> 11) * 0x1.0p-53;
}

float next_uniform_single() {
  // 24 high bits, every float k / 2^24: rounding a double draw to single could give 1.0f.
  return static_cast<float>(random_state.uniform_engine() >> 40) * 0x1.0p-24f;
}

void ensure_normal_created() {
  if (random_state.normal_created) return;
  random_state.normal_engine.seed(NORMAL_SEED);
  random_state.normal_created = true;
}

// One normal deviate per 32-bit draw, by inversion of the distribution function; the draw
// is mapped to the open interval (0, 1).
double next_normal() {
  const double u = (static_cast<double>(random_state.normal_engine()) + 0.5) * 0x1.0p-32;
  return inverse_normal_cdf(u);
}

}  // namespace

double inverse_normal_cdf(double p) {
  if (!(p > 0.0)) return p == 0.0 ? -HUGE_VAL : std::nan("");
  if (!(p < 1.0)) return p == 1.0 ? HUGE_VAL : std::nan("");
  // Work in the lower tail, where the distribution function is computed without cancellation.
  const bool upper = p > 0.5;
  const double q = upper ? 1.0 - p : p;
  // Starting value of Hastings' rational form (absolute error below 5e-4) ...
  const double t = std::sqrt(-2.0 * std::log(q));
  double x = -(t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                       (1.0 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t));
  // ... refined by Halley's method on Phi(x) - q, cubically convergent.
  const double sqrt_2pi = std::sqrt(2.0 * M_PI);
  for (int it = 0; it < 4; ++it) {
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - q;
    const double u = e * sqrt_2pi * std::exp(0.5 * x * x);
    const double dx = u / (1.0 + 0.5 * x * u);
    x -= dx;
    if (std::fabs(dx) <= 1e-16 * std::fabs(x)) break;
  }
  return upper ? -x : x;
}

void RAND_DP_SCALAR(double& r) {
  ensure_uniform_seeded();
  r = next_uniform();
}

void RAND_DP_VECTOR(std::span<double> v) {
  ensure_uniform_seeded();
  for (double& x : v) x = next_uniform();
}

void RAND_DP_ARRAY(std::span<double> a) { RAND_DP_VECTOR(a); }

void RAND_SP_VECTOR(std::span<float> v) {
  ensure_uniform_seeded();
  for (float& x : v) x = next_uniform_single();
}

void RANDN_DP_SCALAR(double& r) {
  ensure_normal_created();
  r = next_normal();
}

void RANDN_DP_VECTOR(std::span<double> v) {
  ensure_normal_created();
  for (double& x : v) x = next_normal();
}

void RANDN_DP_ARRAY(std::span<double> a) { RANDN_DP_VECTOR(a); }

}  // namespace trelk

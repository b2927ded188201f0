// Random numbers: uniform deviates seeded from the clock (different in every run) and
// standard normal deviates from one Mersenne-twister stream with a fixed seed (the same
// sequence in every run). The two streams never disturb each other.
#pragma once
#include <cstdint>
#include <random>
#include <span>

namespace trelk {

struct random_state_t {
  bool uniform_seeded = false;
  std::mt19937_64 uniform_engine;
  bool normal_created = false;
  std::mt19937 normal_engine;  // created with seed 777 on first use
};
extern random_state_t random_state;

void RAND_DP_SCALAR(double& r);  // [0, 1), never 1.0
void RAND_DP_VECTOR(std::span<double> v);
void RAND_DP_ARRAY(std::span<double> a);  // a column-major array, first index fastest
void RAND_SP_VECTOR(std::span<float> v);  // single precision from the same stream, [0, 1)
void RANDN_DP_SCALAR(double& r);
void RANDN_DP_VECTOR(std::span<double> v);
void RANDN_DP_ARRAY(std::span<double> a);

// The inverse of the standard normal distribution function, to full double precision.
double inverse_normal_cdf(double p);

}  // namespace trelk

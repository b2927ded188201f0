#include <gtest/gtest.h>

#include <cmath>

#include "numerics/ti_scheme_coeffs.hpp"

namespace trelk {

// Order J: gamma0 is the sum of the alpha weights, the beta weights sum to 1 and extrapolate
// polynomials of degree J - 1 exactly, the derivative weights sum to 0 and differentiate
// polynomials of degree J - 1 exactly at the new time. Order 0 is all zeros.
TEST(SchemeCoefficients, ConsistencyOfEveryOrder) {
  const ti_scheme_coeffs_t& c = ti_scheme_coeffs;
  for (int q = 0; q < 3; ++q) {
    EXPECT_EQ(c.alpha[q][0], 0.0);
    EXPECT_EQ(c.beta[q][0], 0.0);
    EXPECT_EQ(c.dudt_wt[q][0], 0.0);
  }
  EXPECT_EQ(c.gamma0[0], 0.0);
  EXPECT_EQ(c.gamma0[3], 11.0 / 6.0);
  for (int J = 1; J <= 3; ++J) {
    double a = 0.0, b = 0.0, d = 0.0;
    for (int q = 0; q < 3; ++q) {
      a += c.alpha[q][J];
      b += c.beta[q][J];
      d += c.dudt_wt[q][J];
      if (q >= J) {  // a step of order J reads J levels
        EXPECT_EQ(c.alpha[q][J], 0.0);
        EXPECT_EQ(c.beta[q][J], 0.0);
        EXPECT_EQ(c.dudt_wt[q][J], 0.0);
      }
    }
    EXPECT_NEAR(a, c.gamma0[J], 1e-15);
    EXPECT_NEAR(b, 1.0, 1e-15);
    EXPECT_NEAR(d, 0.0, 1e-15);
    // Samples at t = -q of t^p, p < J: beta reproduces the value at t = 1, dudt_wt (J >= 2)
    // the derivative there, and the BDF the derivative from u^{n+1} = 1.
    for (int p = 0; p < J; ++p) {
      double ext = 0.0, der = 0.0, bdf = c.gamma0[J];
      for (int q = 0; q < 3; ++q) {
        const double sample = std::pow(-static_cast<double>(q), p);
        ext += c.beta[q][J] * sample;
        der += c.dudt_wt[q][J] * sample;
        bdf -= c.alpha[q][J] * sample;
      }
      EXPECT_NEAR(ext, 1.0, 1e-14) << "J " << J << " p " << p;
      if (J >= 2 || p == 0) {
        EXPECT_NEAR(der, p, 1e-14) << "J " << J << " p " << p;
      }
      EXPECT_NEAR(bdf, p, 1e-14) << "J " << J << " p " << p;
    }
  }
}

}  // namespace trelk

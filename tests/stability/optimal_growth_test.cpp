// The optimal growth from an eigenvector basis on a non-normal 3 x 3 operator built from
// chosen eigenpairs, unit energy weights: the growth against a dense SVD of the propagator
// (scripts/optimal_growth_reference.py), a propagator of rank 1, the pair scan for every order
// of the values, and the real field of a singular vector whatever its phase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "stability/growth/optimal_growth.hpp"

namespace trelk::test {

namespace {

using cplx = std::complex<double>;

const cplx pair_mu{0.5, 0.6};
const cplx pair_v[3] = {{1.0, 0.0}, {0.3, 0.5}, {-0.2, 0.1}};
const double real_w[3] = {0.4, 1.0, 0.7};

// The solver's real form: a pair as the real and imaginary parts of its vector in two
// columns, imaginary parts of Z zero; slot "p" the pair (two columns), "r" a real vector.
struct fixture {
  std::vector<cplx> Z, mu;
};

fixture real_form(const std::vector<cplx>& values) {
  fixture f;
  f.mu = values;
  std::size_t reals = 0;  // the first real vector is w, the next ones w + e_1/2, w + e_2/2
  for (const cplx& mu : values) {
    const bool first_of_pair = mu.imag() > 1e-11, second_of_pair = mu.imag() < -1e-11;
    for (std::size_t i = 0; i < 3; ++i)
      f.Z.push_back(first_of_pair    ? pair_v[i].real()
                    : second_of_pair ? pair_v[i].imag()
                                     : real_w[i] + (reals > 0 && i == reals - 1 ? 0.5 : 0.0));
    if (!first_of_pair && !second_of_pair) ++reals;
  }
  return f;
}

growth_basis factored(fixture& f, std::int32_t& pairs) {
  growth_basis b;
  b.n = 3;
  b.W.assign(3, 1.0);
  b.m = OPTIMAL_GROWTH_BASIS(f.Z, 3, static_cast<std::int32_t>(f.mu.size()), f.mu, pairs);
  b.Z = f.Z;
  FACTOR_GROWTH_BASIS(b, f.mu, 1.0);
  return b;
}

}  // namespace

// G(tau) of the pair-and-real operator equals the dense SVD of V diag(mu^tau) V^-1 at 0, T
// (the squared norm of the operator), 2T and 5T, whichever end of the list the pair stands.
TEST(OptimalGrowth, GrowthEqualsLargestSingularValueOfThePropagator) {
  // Reference values: scripts/optimal_growth_reference.py
  const struct {
    double tau, G;
  } reference[] = {{0.0, 1.0}, {1.0, 6.2925363159476859221}, {2.0, 6.5589641873133407775}, {5.0, 4.7557875654571420814}};
  // End of reference values.
  const cplx r{0.9, 0.0};
  for (const std::vector<cplx>& order : {std::vector<cplx>{pair_mu, std::conj(pair_mu), r},
                                         std::vector<cplx>{r, pair_mu, std::conj(pair_mu)}}) {
    fixture f = real_form(order);
    std::int32_t pairs = 0;
    const growth_basis b = factored(f, pairs);
    ASSERT_EQ(b.m, 3);
    EXPECT_EQ(pairs, 1);
    growth_at_horizon h;
    for (const auto& ref : reference) {
      GROWTH_AT_HORIZON(b, ref.tau, h);
      EXPECT_NEAR(h.G, ref.G, 1e-12 * ref.G) << ref.tau;
    }
  }
}

// Two of the three values so small that their powers vanish from 2T on: B(tau) has rank 1,
// its singular value decomposition (work from the query and the documented length) gives
// the growth of the dense reference, and the optimal initial field is finite and of unit
// energy.
TEST(OptimalGrowth, RankOnePropagator) {
  // Reference values: scripts/optimal_growth_reference.py
  const struct { double tau, G; } reference[] = {{2.0, 40.563047755102048521}, {5.0, 21.556866662019190959}};
  // End of reference values.
  fixture f = real_form({0.9, 1e-300, 1e-300});
  std::int32_t pairs = -1;
  const growth_basis b = factored(f, pairs);
  ASSERT_EQ(b.m, 3);
  EXPECT_EQ(pairs, 0);
  growth_at_horizon h;
  for (const auto& ref : reference) {
    GROWTH_AT_HORIZON(b, ref.tau, h);
    EXPECT_NEAR(h.G, ref.G, 1e-12 * ref.G) << ref.tau;
    for (const cplx& x : h.B) EXPECT_TRUE(std::isfinite(x.real()) && std::isfinite(x.imag())) << ref.tau;
    const std::vector<double> x = GROWTH_REAL_FIELD(b, h.initial);
    double e = 0.0;
    for (const double v : x) e += v * v;
    EXPECT_NEAR(e, 1.0, 1e-13) << ref.tau;
    std::printf("rank 1 at tau = %g: G %.17g (reference %.17g)\n", ref.tau, h.G, ref.G);
  }
}

// The pair scan: every value enters the basis (a last real value too); two real values +a
// and -a are no pair, and -a keeps its sign; a pair's second value becomes the conjugate of
// the first.
TEST(OptimalGrowth, PairScanKeepsEveryValue) {
  const struct {
    const char* what;
    std::vector<cplx> mu;
    std::int32_t pairs;
    std::vector<cplx> after;
  } cases[] = {
      {"pair first", {pair_mu, std::conj(pair_mu), 0.9}, 1, {pair_mu, std::conj(pair_mu), 0.9}},
      {"pair last", {0.9, pair_mu, std::conj(pair_mu)}, 1, {0.9, pair_mu, std::conj(pair_mu)}},
      {"all real", {0.9, 0.7, 0.3}, 0, {0.9, 0.7, 0.3}},
      {"plus and minus a", {0.8, -0.8, 0.3}, 0, {0.8, -0.8, 0.3}},
      {"one real value", {0.9}, 0, {0.9}},
  };
  for (const auto& c : cases) {
    fixture f = real_form(c.mu);
    std::vector<cplx> Z = f.Z;
    std::int32_t pairs = -1;
    EXPECT_EQ(OPTIMAL_GROWTH_BASIS(Z, 3, static_cast<std::int32_t>(f.mu.size()), f.mu, pairs),
              static_cast<std::int32_t>(c.mu.size()))
        << c.what;
    EXPECT_EQ(pairs, c.pairs) << c.what;
    for (std::size_t l = 0; l < c.after.size(); ++l) EXPECT_EQ(f.mu[l], c.after[l]) << c.what << " " << l;
    // Real vectors stay real; a pair becomes z = Re + i Im and its conjugate.
    for (std::size_t l = 0; l < c.mu.size(); ++l)
      for (std::size_t i = 0; i < 3; ++i) {
        const double im = c.mu[l].imag() > 0 ? f.Z[(l + 1) * 3 + i].real()
                          : c.mu[l].imag() < 0 ? -f.Z[l * 3 + i].real()
                                               : 0.0;
        EXPECT_EQ(Z[l * 3 + i], cplx(f.Z[(c.mu[l].imag() < 0 ? l - 1 : l) * 3 + i].real(), im)) << c.what;
      }
    // A single real mode: its growth is |mu|^(2 tau / T).
    if (c.mu.size() == 1) {
      std::int32_t p = 0;
      fixture g = real_form(c.mu);
      const growth_basis b = factored(g, p);
      growth_at_horizon h;
      GROWTH_AT_HORIZON(b, 3.0, h);
      EXPECT_NEAR(h.G, std::pow(0.9, 6.0), 1e-14);
    }
  }
}

// The phase of a singular vector is arbitrary: i a gives the same real field as a up to its
// sign, with unit energy, also where Re(Z a) alone would vanish.
TEST(OptimalGrowth, RealFieldIndependentOfPhase) {
  fixture f = real_form({pair_mu, std::conj(pair_mu), 0.9});
  std::int32_t pairs = 0;
  const growth_basis b = factored(f, pairs);
  growth_at_horizon h;
  GROWTH_AT_HORIZON(b, 2.0, h);
  for (const std::vector<cplx>* a : {&h.initial, &h.response}) {
    std::vector<cplx> turned(*a);
    for (cplx& z : turned) z *= cplx(0.0, 1.0);
    const std::vector<double> x = GROWTH_REAL_FIELD(b, *a), y = GROWTH_REAL_FIELD(b, turned);
    double norm = 0.0, same = 0.0, opposite = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      norm += x[i] * x[i];
      same += std::abs(x[i] - y[i]);
      opposite += std::abs(x[i] + y[i]);
    }
    EXPECT_NEAR(norm, 1.0, 1e-13);
    EXPECT_LT(std::min(same, opposite), 1e-12);
  }
}

}  // namespace trelk::test

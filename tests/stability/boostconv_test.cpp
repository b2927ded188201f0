// The BoostConv correction on flows without a mesh (global vectors of a few nodes, masses
// made up): the first two calls, the fixed point of a scalar map reached with one pair, the
// shift of the time levels, which blocks the state holds, a singular Gram matrix and the order
// in which empty columns fill. Then the linear model problem of the method through the
// driver on a small mesh, with the time stepping replaced by the map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/op_fixture.hpp"
#include "stability/boostconv/boostconv.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

using vec = std::vector<double>;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The active blocks of the state vector, in its order.
std::vector<std::array<vec, 4>*> active_fields() {
  flow_fields_t& F = flow_fields;
  std::vector<std::array<vec, 4>*> out = {&F.u, &F.v};
  if (model_switches.isWvel) out.push_back(&F.w);
  if (model_switches.isScalar) out.push_back(&F.s);
  return out;
}

// Level 0 of u, v, [w], [s] one after the other (unweighted).
vec flow_state() {
  vec x;
  for (auto* f : active_fields()) x.insert(x.end(), (*f)[0].begin(), (*f)[0].end());
  return x;
}

// One time step of the flow to x: the levels move back by one and level 0 takes x.
void step_to(const vec& x) {
  std::size_t at = 0;
  for (auto* f : active_fields()) {
    auto& L = *f;
    L[3] = L[2];
    L[2] = L[1];
    L[1] = L[0];
    for (double& v : L[0]) v = x[at++];
  }
}

// A two-dimensional flow of n global nodes per variable, without mesh: every level of u, v, w,
// s and p made up, masses in [0.5, 2]; w and s active as asked (their vectors exist either way).
void toy_flow(std::int32_t n, bool w, bool s, unsigned seed = 7) {
  RESET_ALL_RECORDS();
  model_switches.isWvel = w;
  model_switches.isScalar = s;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0), mass(0.5, 2.0);
  flow_fields_t& F = flow_fields;
  elliptic_ops_t& E = elliptic_ops;
  var_numbering_t& vn = var_numbering;
  for (var_map* m : {&vn.u, &vn.v, &vn.w, &vn.s}) m->Nglobal = n;
  for (auto* f : {&F.u, &F.v, &F.w, &F.s})
    for (vec& level : *f) {
      level.resize(uz(n));
      for (double& v : level) v = value(gen);
    }
  F.p.assign(uz(n), 0.25);
  const auto masses = [&](vec& m, vec& mi) {
    m.resize(uz(n));
    mi.resize(uz(n));
    for (std::size_t i = 0; i < m.size(); ++i) {
      m[i] = mass(gen);
      mi[i] = 1.0 / m[i];
    }
  };
  masses(E.glob_mass_u, E.glob_mass_inv_u);
  masses(E.glob_mass_v, E.glob_mass_inv_v);
  masses(E.glob_mass_w, E.glob_mass_inv_w);
  masses(E.glob_mass_s, E.glob_mass_inv_s);
}

std::string correct(std::int32_t K, std::int32_t discard, std::int32_t weighting) {
  stdout_capture cap;
  BOOSTCONV_MULTI(K, discard, weighting);
  return cap.take();
}

double norm(const vec& a, const vec& b = {}) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - (b.empty() ? 0.0 : b[i])) * (a[i] - (b.empty() ? 0.0 : b[i]));
  return std::sqrt(s);
}

}  // namespace

// The first call changes nothing and prints two zeros under the plain label. The second keeps
// the flow exactly as the steps left it (xi = r) and stores (r, r) as its one pair, so no
// pass puts the flow back to an earlier state.
TEST(BoostConvCorrection, FirstTwoCallsKeepTheFlowAsStepped) {
  for (const std::int32_t q : {1, 2}) {
    SCOPED_TRACE("weighting " + std::to_string(q));
    toy_flow(6, false, false);
    const flow_fields_t before = flow_fields;
    EXPECT_EQ(correct(4, 2, q), "     ||r_n||  = 0.00000000000000, ||xi_n|| = 0.00000000000000\n");
    EXPECT_EQ(flow_fields.u, before.u);
    EXPECT_EQ(flow_fields.v, before.v);
    EXPECT_EQ(boostconv_state.vec_len, 12);

    vec x = flow_state();
    for (double& v : x) v = 3.0 * v + 1.0;
    step_to(x);
    const flow_fields_t stepped = flow_fields;
    const std::string line = correct(4, 2, q);
    EXPECT_EQ(flow_fields.u, stepped.u);
    EXPECT_EQ(flow_fields.v, stepped.v);
    // r in the space of the state vector: mass weighted under weighting mode 2.
    vec r = x;
    const vec x0 = [&] {
      vec y;
      for (auto* f : {&before.u, &before.v}) y.insert(y.end(), (*f)[0].begin(), (*f)[0].end());
      return y;
    }();
    for (std::size_t i = 0; i < r.size(); ++i) {
      const vec& m = i < 6 ? elliptic_ops.glob_mass_u : elliptic_ops.glob_mass_v;
      r[i] = (x[i] - x0[i]) * (q == 2 ? m[i % 6] : 1.0);
    }
    const std::string nr = fmt_g0(norm(r), 15);
    EXPECT_EQ(line, "     ||r_n||  = " + nr + (q == 2 ? ", ||M*xi_n|| = " : ", ||xi_n|| = ") + nr + "\n");
    const boostconv_state_t& B = boostconv_state;
    EXPECT_EQ(B.slot, 1);
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_NEAR(B.dR[i], r[i], 1e-14) << i;
      EXPECT_NEAR(B.dXi[i], r[i], 1e-14) << i;
    }
  }
}

// x -> x* + lambda (x - x*) with lambda = 1.5 (plain stepping diverges): one stored pair
// spans the residuals, so the third call lands on x* whatever K, the discard mode or the
// weighting, and whichever of w and s the state holds. That correction moves levels 0, 1 and
// 2 by the same amount and leaves level 3, the pressure and the inactive blocks alone.
TEST(BoostConvCorrection, ScalarMapFixedPointAtTheThirdCall) {
  struct setup {
    std::int32_t K, discard, weighting;
    bool w, s;
  };
  const setup cases[] = {{1, 1, 1, false, false}, {1, 2, 2, false, false}, {3, 1, 2, true, false},
                         {3, 2, 1, false, true},  {2, 2, 2, true, true},   {5, 1, 1, true, true}};
  for (const setup& c : cases) {
    SCOPED_TRACE("K " + std::to_string(c.K) + " discard " + std::to_string(c.discard) + " weighting " +
                 std::to_string(c.weighting) + (c.w ? " w" : "") + (c.s ? " s" : ""));
    toy_flow(5, c.w, c.s, static_cast<unsigned>(c.K * 10 + c.discard));
    const std::size_t m = uz((2 + c.w + c.s) * 5);
    vec star(m);
    for (std::size_t i = 0; i < m; ++i) star[i] = std::sin(1.0 + static_cast<double>(i));
    const auto map = [&] {
      vec x = flow_state();
      for (std::size_t i = 0; i < m; ++i) x[i] = star[i] + 1.5 * (x[i] - star[i]);
      step_to(x);
    };
    const flow_fields_t untouched = flow_fields;
    correct(c.K, c.discard, c.weighting);
    map();
    correct(c.K, c.discard, c.weighting);
    map();
    const flow_fields_t before = flow_fields;
    correct(c.K, c.discard, c.weighting);
    const vec x = flow_state();
    EXPECT_LT(norm(x, star), 1e-12 * norm(star)) << norm(x, star);
    EXPECT_EQ(boostconv_state.vec_len, static_cast<std::int64_t>(m));

    const flow_fields_t& F = flow_fields;
    for (auto [now, then] : {std::pair{&F.u, &before.u}, {&F.v, &before.v}, {&F.w, &before.w}, {&F.s, &before.s}}) {
      EXPECT_EQ((*now)[3], (*then)[3]);
      for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t l = 0; l < 2; ++l)
          EXPECT_NEAR((*now)[l][i] - (*now)[l + 1][i], (*then)[l][i] - (*then)[l + 1][i], 1e-13) << l << " " << i;
    }
    EXPECT_EQ(F.p, before.p);
    if (!c.w) {
      EXPECT_EQ(F.w, untouched.w);
    }
    if (!c.s) {
      EXPECT_EQ(F.s, untouched.s);
    }
  }
}

// Residuals 3e, 2e and then e (one direction): the fourth call differences two equal columns
// and the Gram matrix is exactly singular. The call says so and leaves the flow as stepped;
// the right-hand side taken as coefficients would have moved it by 8e, eight times the step.
// The dependent column is replaced, so the next residual, in a new direction, is fitted.
TEST(BoostConvCorrection, SingularGramMatrixGivesAPlainStep) {
  for (const std::int32_t discard : {1, 2}) {
    SCOPED_TRACE("discard " + std::to_string(discard));
    toy_flow(3, false, false);
    vec e(6, 0.0), f(6, 0.0);
    e[0] = 1.0;
    f[4] = 1.0;
    const auto step_by = [&](double a, const vec& d, double b, const vec& g) {
      vec x = flow_state();
      for (std::size_t i = 0; i < x.size(); ++i) x[i] += a * d[i] + b * g[i];
      step_to(x);
    };
    correct(2, discard, 1);
    step_by(3.0, e, 0.0, f);
    correct(2, discard, 1);
    step_by(2.0, e, 0.0, f);
    const std::string third = correct(2, discard, 1);
    EXPECT_FALSE(has(third, "DGESV"));
    step_by(1.0, e, 0.0, f);
    const vec stepped = flow_state();
    const std::string fourth = correct(2, discard, 1);
    EXPECT_TRUE(has(fourth, "     LAPACK \"DGESV\" FOR BOOSTCONV COEFFICIENTS: Singularity at (2,2)\n")) << fourth;
    EXPECT_EQ(flow_state(), stepped);
    EXPECT_EQ(boostconv_state.slot, 2);
    step_by(1.0, e, 1.0, f);
    const vec stepped5 = flow_state();
    const std::string fifth = correct(2, discard, 1);
    EXPECT_FALSE(has(fifth, "DGESV")) << fifth;
    EXPECT_GT(norm(flow_state(), stepped5), 0.1);
  }
}

// Discard mode 1 on a map with many directions: the empty columns, whose coefficients are
// zero, are filled in increasing order before any stored pair is replaced; afterwards the pair
// with the smallest |c_j| goes.
TEST(BoostConvCorrection, SmallestCoefficientRuleFillsEmptyColumnsFirst) {
  toy_flow(8, false, false);
  const std::size_t m = 16;
  std::mt19937 gen(3);
  std::normal_distribution<double> g;
  vec A(m * m);
  for (double& a : A) a = 0.4 * g(gen) / std::sqrt(static_cast<double>(m));
  const auto map = [&] {
    const vec x = flow_state();
    vec y(m, 0.0);
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < m; ++j) y[i] += A[i * m + j] * x[j];
    for (std::size_t i = 0; i < m; ++i) y[i] += 1.0;
    step_to(y);
  };
  correct(4, 1, 1);
  std::vector<std::int32_t> slots;
  for (int call = 2; call <= 6; ++call) {
    map();
    correct(4, 1, 1);
    slots.push_back(boostconv_state.slot);
  }
  EXPECT_EQ(std::vector<std::int32_t>(slots.begin(), slots.begin() + 4), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

namespace {

// The linear model problem x -> x* + A (x - x*) on the 200 values of u and v of a 3 x 3 mesh
// at N = 4, A = Q diag(lambda) Q^T with a random orthogonal Q: two growing directions (1.3,
// 1.1), two slow ones (0.95, 0.9), 0.5, and the rest in [0, 0.2]. It stands in for the time
// stepping; each call notes the state it is given.
struct linear_model {
  std::size_t m = 0;
  vec A, star;
  std::vector<vec> given;
};
linear_model model;

vec apply_model(const vec& x) {
  const std::size_t m = model.m;
  vec y = model.star;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) y[i] += model.A[i * m + j] * (x[j] - model.star[j]);
  return y;
}

void model_step(std::int32_t, bool) {
  model.given.push_back(flow_state());
  step_to(apply_model(model.given.back()));
  stepping_state.t += run_settings.dt;
}

void make_model(std::size_t m) {
  std::mt19937 gen(2017);
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> small(0.0, 0.2);
  // Q by Gram-Schmidt, twice over, on a Gaussian matrix (columns at j * m).
  vec Q(m * m);
  for (double& q : Q) q = g(gen);
  for (std::size_t j = 0; j < m; ++j)
    for (int pass = 0; pass < 2; ++pass) {
      double* c = &Q[j * m];
      for (std::size_t k = 0; k < j; ++k) {
        const double* b = &Q[k * m];
        double d = 0.0;
        for (std::size_t i = 0; i < m; ++i) d += b[i] * c[i];
        for (std::size_t i = 0; i < m; ++i) c[i] -= d * b[i];
      }
      double n = 0.0;
      for (std::size_t i = 0; i < m; ++i) n += c[i] * c[i];
      for (std::size_t i = 0; i < m; ++i) c[i] /= std::sqrt(n);
    }
  vec lambda = {1.3, 1.1, 0.95, 0.9, 0.5};
  while (lambda.size() < m) lambda.push_back(small(gen));
  model.m = m;
  model.A.assign(m * m, 0.0);
  for (std::size_t k = 0; k < m; ++k)
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < m; ++j) model.A[i * m + j] += Q[k * m + i] * lambda[k] * Q[k * m + j];
  model.star.resize(m);
  for (double& s : model.star) s = g(gen);
}

}  // namespace

// Plain iteration of the model diverges; BoostConv with 15 pairs, one map per pass, brings
// |x - x*| down by ten orders of magnitude within 20 passes under both discard modes and both
// weightings, ends when x is steady to its round-off, and no pass gives the map a state it
// was given before.
TEST(BoostConvCorrection, LinearModelProblemThroughTheDriver) {
  scratch_dir dir("boostconv_linear");
  const std::string cfg =
      "mesh_file m.msh\ngvar_n 4\nbtag 1 vel 1 0 0\nbtag 2 vel 1 0 0\nbtag 3 vel 1 0 0\n"
      "btag 4 vel 1 0 0\n";
  const prepared_run r = prepare(dir, cfg, mesh_rect(3, 3, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  ASSERT_EQ(var_numbering.u.Nglobal + var_numbering.v.Nglobal, 200);
  make_model(200);
  const flow_fields_t start = flow_fields;
  const vec x0 = flow_state();
  vec x = x0;
  for (int k = 0; k < 50; ++k) x = apply_model(x);
  const double e0 = norm(x0, model.star);
  std::printf("     plain iteration: |x - x*| grows by %.3g in 50 maps\n", norm(x, model.star) / e0);
  EXPECT_GT(norm(x, model.star), 1000.0 * e0);

  for (const std::int32_t discard : {1, 2})
    for (const std::int32_t weighting : {1, 2}) {
      SCOPED_TRACE("discard " + std::to_string(discard) + " weighting " + std::to_string(weighting));
      flow_fields = start;
      boostconv_state = boostconv_state_t{};
      model.given.clear();
      boostconv_seam = {30, model_step};
      std::string out;
      {
        stdout_capture cap;
        DRIVER_BOOSTCONV(15, 1, discard, weighting, (dir.path / "lin_").string());
        out = cap.take();
      }
      // The passes end at the round-off of x, before the limit of 30 and after pass 20.
      const std::size_t passes = model.given.size();
      EXPECT_NE(out.find("     BoostConv converged at pass " + std::to_string(passes) + ": "), std::string::npos);
      ASSERT_GT(passes, 20u);
      ASSERT_LT(passes, 30u);
      // From pass 20 to the end: converged, and the fit of residuals at rounding level keeps it so.
      double reduction = 0.0;
      for (std::size_t n = 19; n < passes; ++n) reduction = std::max(reduction, norm(model.given[n], model.star) / e0);
      std::printf("     discard %d, weighting %d: |x - x*| reduced by %.3g from pass 20 to pass %zu\n", discard,
                  weighting, reduction, passes);
      EXPECT_LT(reduction, 1e-10);
      for (std::size_t n = 1; n < model.given.size(); ++n)
        for (std::size_t k = 0; k < n; ++k)
          EXPECT_GT(norm(model.given[n], model.given[k]), 1e-6 * norm(model.given[k], model.star)) << n << " " << k;
    }
}

}  // namespace trelk::test

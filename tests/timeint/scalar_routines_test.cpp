/*
 * Checks the fields that INITIALIZE_FLOW_VECTORS leaves behind: from formulas, from a loaded flow,
 * and with no formula at all. Each test sets up a channel, allocates the vectors, fills them with
 * the marker 7, sets the load flags, t and dt, and then runs the initialisation. A surviving 7
 * shows an entry that was not written. The expected values come from C++ copies of the configured
 * formulas, evaluated at t, t - dt and t - 2 dt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "output/saveload.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/meshgen.hpp"
#include "timeint/scalar_routines.hpp"

namespace trelk::test {

namespace {

using fn3 = std::function<double(double t, double x, double y)>;

// Channel [0, 3] x [0, 1]: bottom (1) and top (3) walls with a time-dependent and a steady
// wall velocity, inflow (4) given for u and v, outflow (2) with a pressure value; the scalar
// has a ramp in t on the inflow and a steady value on the bottom; e a value on the top.
const std::string CFG =
    "mesh_file c.msh\ngvar_n 5\ngvar_rkv 20\n"
    "btag 1 vel 1 't*x' '0' '2*t'\n"
    "btag 3 vel 1 'x^2' '1' 'y'\n"
    "btag 4 vel 1 'y*(1-y)*(1+t)' 'sin(t)' '0'\n"
    "btag 2 p 1 '3*y'\n"
    "btag 4 s 1 '1+t*y'\n"
    "btag 1 s 1 'cos(x)'\n"
    "btag 3 e 1 'x+rkv'\n"
    "gvar_init_field 'x*y+t^2' 'y-t' 'x*t' 't*x*y+1'\n"
    "gvar_init_scalar_field 'x+y*t'\n";

// The exact boundary values of one side, one function per component.
struct wall {
  fn3 u, v, w, s;
};

// Repeats the boundary formulas of CFG and has to change together with them. Side 2 would fall
// into the default, but it has no Dirichlet value for u, v, w or s, so level_error does not ask
// for it.
wall wall_of(std::int32_t bid) {
  switch (bid) {
    case 1: return {[](double t, double x, double) { return t * x; }, [](double, double, double) { return 0.0; },
                    [](double t, double, double) { return 2 * t; }, [](double, double x, double) { return std::cos(x); }};
    // The top has no scalar condition, so its last entry is empty; calling it would throw.
    case 3: return {[](double, double x, double) { return x * x; }, [](double, double, double) { return 1.0; },
                    [](double, double, double y) { return y; }, nullptr};
    default: return {[](double t, double, double y) { return y * (1 - y) * (1 + t); },
                     [](double t, double, double) { return std::sin(t); }, [](double, double, double) { return 0.0; },
                     [](double t, double, double y) { return 1 + t * y; }};
  }
}

// Coordinates are stored per elemental node, so the global number is first turned into one of its
// elemental nodes. Both numberings count from 1.
std::array<double, 2> xy(const var_map& vm, std::int32_t g) {
  const auto e = static_cast<std::size_t>(vm.gmap_inv[static_cast<std::size_t>(g - 1)] - 1);
  return {geometry.node_x[e], geometry.node_y[e]};
}

// Largest deviation of the three levels of f from the initial formula (free nodes) and the
// boundary formulas (Dirichlet nodes); steady Dirichlet values must agree bit for bit.
double level_error(const std::array<std::vector<double>, 4>& f, const var_map& vm, const fn3& init,
                   fn3 wall::*component, double t, double dt) {
  double worst = 0.0;
  for (std::int32_t g = 1; g <= vm.Nglobal; ++g) {
    const auto [x, y] = xy(vm, g);
    // Free nodes come first, then the Dirichlet nodes up to nbg. Whatever lies above nbg is held
    // to the initial formula as well.
    const bool dir = g > vm.nfree && g <= vm.nbg;
    // The side list starts at the first Dirichlet node: with nfree = 20, node 21 reads entry 0.
    // The function is copied, since wall_of returns a temporary.
    const fn3 exact = dir ? wall_of(vm.bid_of_node[static_cast<std::size_t>(g - vm.nfree - 1)]).*component : init;
    for (int level = 0; level <= 2; ++level) {
      const double v = f[static_cast<std::size_t>(level)][static_cast<std::size_t>(g - 1)];
      // Level 0 is the current time and higher levels are earlier: t = 1.3 and dt = 0.1 give 1.3,
      // 1.2 and 1.1.
      worst = std::max(worst, std::abs(v - exact(t - level * dt, x, y)));
    }
  }
  // These mismatches are reported directly and do not enter the returned deviation.
  for (const std::int32_t g : vm.dir_steady) {
    const auto i = static_cast<std::size_t>(g - 1);
    EXPECT_EQ(f[1][i], f[0][i]);
    EXPECT_EQ(f[2][i], f[0][i]);
  }
  return worst;
}

}  // namespace

TEST(InitialFields, FormulasAtThreeTimeLevelsWithDirichletValues) {
  for (const bool wvel : {false, true}) {
    scratch_dir scratch("initf");
    const setup_run r = run_setup(scratch, CFG, "c.msh", mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4}));
    ASSERT_FALSE(r.stopped) << r.output;
    ASSERT_TRUE(model_switches.isScalar && model_switches.isMHD);
    model_switches.isWvel = wvel;
    // Both flags are global, so they are cleared here to make the formulas apply whatever ran
    // before.
    base_flow_loaded = false;
    base_scalar_loaded = false;
    ALLOC_FLOW_VECTORS();
    flow_fields_t& f = flow_fields;
    for (auto* a : {&f.u, &f.v, &f.w, &f.s})
      for (auto& level : *a) std::fill(level.begin(), level.end(), 7.0);
    std::fill(f.e.begin(), f.e.end(), 7.0);
    // A time other than zero, so that the three levels of every formula containing t really
    // differ.
    stepping_state.t = 1.3;
    run_settings.dt = 0.1;
    INITIALIZE_FLOW_VECTORS();

    const var_numbering_t& vn = var_numbering;
    // Both kinds of wall value must occur, or the transient and the steady checks would pass
    // without testing anything.
    ASSERT_GT(vn.u.n_dir_transient, 0);
    ASSERT_GT(vn.u.n_dir_steady, 0);
    // At a free node with x = 1 and y = 0.5, for example, level 1 must hold 0.5 + 1.2 * 1.2 =
    // 1.94.
    const double eu = level_error(f.u, vn.u, [](double t, double x, double y) { return x * y + t * t; }, &wall::u, 1.3, 0.1);
    const double ev = level_error(f.v, vn.v, [](double t, double, double y) { return y - t; }, &wall::v, 1.3, 0.1);
    const double es = level_error(f.s, vn.s, [](double t, double x, double y) { return x + y * t; }, &wall::s, 1.3, 0.1);
    std::printf("    w %s: largest deviations u %.2e v %.2e s %.2e\n", wvel ? "on " : "off", eu, ev, es);
    EXPECT_LT(eu, 1e-14);
    EXPECT_LT(ev, 1e-14);
    EXPECT_LT(es, 1e-14);
    if (wvel) {
      EXPECT_LT(level_error(f.w, vn.w, [](double t, double x, double) { return x * t; }, &wall::w, 1.3, 0.1), 1e-14);
    } else {
      for (const auto& level : f.w)
        for (const double x : level) ASSERT_EQ(x, 7.0);  // w inactive: neither cleared nor evaluated
    }
    // For u and v the fourth level is cleared and not evaluated.
    for (auto* a : {&f.u, &f.v})
      for (const double x : (*a)[3]) ASSERT_EQ(x, 0.0);
    for (const double x : f.s[3]) ASSERT_EQ(x, 7.0);  // the scalar's level 3 is left alone
    // p at t only, its Dirichlet value on the outflow.
    for (std::int32_t g = 1; g <= vn.p.Nglobal; ++g) {
      const auto [x, y] = xy(vn.p, g);
      // The pressure has its own numbering, so its Dirichlet range is taken from p and not from
      // the velocity.
      const bool dir = g > vn.p.nfree && g <= vn.p.nbg;
      EXPECT_NEAR(f.p[static_cast<std::size_t>(g - 1)], dir ? 3 * y : 1.3 * x * y + 1, 1e-14) << g;
    }
    // e: only its Dirichlet values (at the configured RKV) are written.
    for (std::int32_t g = 1; g <= vn.e.Nglobal; ++g) {
      const auto [x, y] = xy(vn.e, g);
      const bool dir = g > vn.e.nfree && g <= vn.e.nbg;
      // The formula x+rkv is evaluated with the configured 20, and every other entry keeps its
      // marker.
      EXPECT_EQ(f.e[static_cast<std::size_t>(g - 1)], dir ? x + 20.0 : 7.0) << g;
    }
  }
}

// The marker 7 plays the part of the loaded data here: it must survive in u except at the
// Dirichlet nodes, while the scalar, which was not loaded, is built from its formula.
TEST(InitialFields, LoadedFlowKeepsItsInteriorAndGetsDirichletValuesAtItsTime) {
  scratch_dir scratch("initf_loaded");
  const setup_run r = run_setup(scratch, CFG, "c.msh", mesh_rect(2, 2, 0, 3, 0, 1, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  ALLOC_FLOW_VECTORS();
  flow_fields_t& f = flow_fields;
  for (auto* a : {&f.u, &f.v, &f.s})
    for (auto& level : *a) std::fill(level.begin(), level.end(), 7.0);
  std::fill(f.p.begin(), f.p.end(), 7.0);
  base_flow_loaded = true;
  base_scalar_loaded = false;  // the restart file held no scalar
  // The levels belong to 4.0, 3.75 and 3.5, all exact in binary.
  stepping_state.t = 4.0;
  run_settings.dt = 0.25;
  INITIALIZE_FLOW_VECTORS();
  const var_numbering_t& vn = var_numbering;
  for (std::int32_t g = 1; g <= vn.u.Nglobal; ++g) {
    const auto i = static_cast<std::size_t>(g - 1);
    const auto [x, y] = xy(vn.u, g);
    // The fourth level is cleared even when the flow was loaded.
    EXPECT_EQ(f.u[3][i], 0.0);
    // Nodes on either side of the Dirichlet range keep the loaded value at all three levels.
    if (g <= vn.u.nfree || g > vn.u.nbg) {
      for (int level = 0; level <= 2; ++level) EXPECT_EQ(f.u[static_cast<std::size_t>(level)][i], 7.0);
    } else {
      const fn3 exact = wall_of(vn.u.bid_of_node[static_cast<std::size_t>(g - vn.u.nfree - 1)]).u;
      for (int level = 0; level <= 2; ++level)
        EXPECT_NEAR(f.u[static_cast<std::size_t>(level)][i], exact(4.0 - 0.25 * level, x, y), 1e-14);
    }
  }
  // Only the free pressure nodes are compared; the outflow nodes have a condition of their own.
  for (std::int32_t g = 1; g <= vn.p.nfree; ++g) EXPECT_EQ(f.p[static_cast<std::size_t>(g - 1)], 7.0);
  // The scalar starts from its formula.
  EXPECT_LT(level_error(f.s, vn.s, [](double t, double x, double y) { return x + y * t; }, &wall::s, 4.0, 0.25), 1e-14);
  // The flag is global and would make a later test treat its flow as loaded.
  base_flow_loaded = false;
}

TEST(InitialFields, WithoutFormulasTheInteriorIsZero) {
  scratch_dir scratch("initf_zero");
  // One steady and one transient wall and no initial formula, so everything away from the two
  // walls must end up zero.
  const std::string cfg = "mesh_file c.msh\ngvar_n 4\nbtag 1 vel 1 '2' '0'\nbtag 3 vel 1 '1-t' '0'\n";
  const setup_run r = run_setup(scratch, cfg, "c.msh", mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  ALLOC_FLOW_VECTORS();
  for (auto& level : flow_fields.u) std::fill(level.begin(), level.end(), 7.0);
  base_flow_loaded = false;
  stepping_state.t = 0.0;
  run_settings.dt = 0.5;
  INITIALIZE_FLOW_VECTORS();
  const var_map& vu = var_numbering.u;
  for (std::int32_t g = 1; g <= vu.Nglobal; ++g) {
    const auto i = static_cast<std::size_t>(g - 1);
    const bool dir = g > vu.nfree && g <= vu.nbg;
    // Side 0 is a filler for nodes without a Dirichlet value and is not used below.
    const std::int32_t bid = dir ? vu.bid_of_node[static_cast<std::size_t>(g - vu.nfree - 1)] : 0;
    for (int level = 0; level <= 2; ++level) {
      // At t = 0 the moving wall 1-t is taken at 0, -0.5 and -1, which gives 1, 1.5 and 2. These
      // are exact in binary, so the comparison needs no tolerance.
      const double want = !dir ? 0.0 : bid == 1 ? 2.0 : 1.0 + 0.5 * level;
      EXPECT_EQ(flow_fields.u[static_cast<std::size_t>(level)][i], want) << g << " level " << level;
    }
  }
}

}  // namespace trelk::test

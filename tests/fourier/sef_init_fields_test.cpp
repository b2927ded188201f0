#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "fourier/fourier_fixture.hpp"
#include "fourier/sef_init_fields.hpp"
#include "state/loaded_fields.hpp"
#include "state/stepping_state.hpp"

namespace trelk::test {

namespace {

// A 2 x 1 rectangle, span 2 (so 2 pi z / L = pi z), three modes on six planes. Bottom (1):
// steady walls u = x cos(pi z), w = y; top (3): moving in time, u = t x, v = t sin(pi z);
// left (4): at rest; right (2): natural velocity, pressure t + 1. The scalar: cos(pi z) at
// the bottom, t at the top.
const std::string boundaries =
    "gvar_dt 0.1\ngvar_rkv 50\n"
    "btag 1 vel 1 'x*cos(3.141592653589793*z)' '0' 'y'\nbtag 3 vel 1 't*x' 't*sin(3.141592653589793*z)' '0'\nbtag 4 vel 1 '0' '0' '0'\n"
    "btag 2 vel 2 '0' '0' '0'\nbtag 2 p 1 't+1'\nbtag 1 s 1 'cos(3.141592653589793*z)'\nbtag 3 s 1 't'\nbtag 2 s 2 '0'\nbtag 4 s 2 '0'\n";
const std::string initial = "gvar_init_field 'cos(3.141592653589793*z)+t*x' 'sin(3.141592653589793*z)' 'x*y+p+sr' 't+x+rkv'\n";

// The coefficients of modes 1..3 at (t, x, y).
using modes_fn = std::function<std::array<cplx, 3>(double t, double x, double y)>;
const cplx I(0.0, 1.0);
const modes_fn none = [](double, double, double) { return std::array<cplx, 3>{}; };

// The boundary values of a variable by boundary id.
struct wall_values {
  std::map<std::int32_t, modes_fn> by_id;
};
const wall_values u_walls{{{1, [](double, double x, double) { return std::array<cplx, 3>{0.0, 0.5 * x, 0.0}; }},
                           {3, [](double t, double x, double) { return std::array<cplx, 3>{t * x, 0.0, 0.0}; }},
                           {4, none}}};
const wall_values v_walls{{{1, none}, {3, [](double t, double, double) { return std::array<cplx, 3>{0.0, -0.5 * I * t, 0.0}; }},
                           {4, none}}};
const wall_values w_walls{{{1, [](double, double, double y) { return std::array<cplx, 3>{y, 0.0, 0.0}; }}, {3, none}, {4, none}}};
const wall_values s_walls{{{1, [](double, double, double) { return std::array<cplx, 3>{0.0, 0.5, 0.0}; }},
                           {3, [](double t, double, double) { return std::array<cplx, 3>{t, 0.0, 0.0}; }}}};
const wall_values p_walls{{{2, [](double t, double, double) { return std::array<cplx, 3>{t + 1.0, 0.0, 0.0}; }}}};

struct variable_case {
  const char* name;
  const var_map* vm;
  const mode_array* level[4];
  int nlev;
  const wall_values* walls;
  modes_fn interior;  // of the initial formulas; null: the rows keep what they held
};

// Every row and level of a variable: Dirichlet rows from its walls at t - L dt, the others
// from the initial formula, or (kept = true) as the marker left before init, with level 3 zero.
void check_variable(const variable_case& c, bool kept, cplx marker) {
  const var_map& vm = *c.vm;
  const double dt = run_settings.dt, t = stepping_state.t;
  for (std::int64_t i = 0; i < vm.Nglobal; ++i) {
    const std::size_t el = uz(vm.gmap_inv[uz(i)] - 1);
    const double x = geometry.node_x[el], y = geometry.node_y[el];
    const bool dirichlet = i >= vm.nfree && i < vm.nbg;
    for (int L = 0; L < c.nlev; ++L) {
      std::array<cplx, 3> expect{};
      if (dirichlet) {
        const std::int32_t bid = vm.bid_of_node[uz(i - vm.nfree)];
        ASSERT_TRUE(c.walls->by_id.count(bid)) << c.name << " row " << i << " id " << bid;
        expect = c.walls->by_id.at(bid)(t - L * dt, x, y);
      } else if (kept) {
        expect = L == 3 ? std::array<cplx, 3>{} : std::array<cplx, 3>{marker, marker, marker};
      } else if (c.interior) {
        expect = c.interior(t - L * dt, x, y);
      }
      for (std::int32_t k = 1; k <= 3; ++k)
        ASSERT_NEAR(std::abs((*c.level[L])(i, k) - expect[uz(k - 1)]), 0.0, 1e-13)
            << c.name << " level " << L << " row " << i << " mode " << k << (dirichlet ? " (Dirichlet)" : "");
    }
  }
}

std::vector<variable_case> variables(bool with_initial) {
  const sef_mode_fields_t& m = sef_mode_fields;
  const var_numbering_t& vn = var_numbering;
  const auto lv = [](const std::array<mode_array, 4>& a) { return std::array<const mode_array*, 4>{&a[0], &a[1], &a[2], &a[3]}; };
  const auto u = lv(m.u_modes), v = lv(m.v_modes), w = lv(m.w_modes), s = lv(m.s_modes);
  const double rkv = run_settings.RKV;
  return {
      {"u", &vn.u, {u[0], u[1], u[2], u[3]}, 4, &u_walls,
       with_initial ? modes_fn([](double t, double x, double) { return std::array<cplx, 3>{t * x, 0.5, 0.0}; }) : nullptr},
      {"v", &vn.v, {v[0], v[1], v[2], v[3]}, 4, &v_walls,
       with_initial ? modes_fn([](double, double, double) { return std::array<cplx, 3>{0.0, -0.5 * I, 0.0}; }) : nullptr},
      {"w", &vn.w, {w[0], w[1], w[2], w[3]}, 4, &w_walls,
       with_initial ? modes_fn([](double, double x, double y) { return std::array<cplx, 3>{x * y, 0.0, 0.0}; }) : nullptr},
      {"p", &vn.p, {&m.p_modes}, 1, &p_walls,
       with_initial ? modes_fn([rkv](double t, double x, double) { return std::array<cplx, 3>{t + x + rkv, 0.0, 0.0}; })
                    : nullptr},
      // Without an initial scalar formula the scalar starts at zero.
      {"s", &vn.s, {s[0], s[1], s[2], s[3]}, 4, &s_walls, with_initial ? none : none},
  };
}

}  // namespace

// Init with the initial formulas: cos(pi z) puts 0.5 into mode 2, sin(pi z) -0.5i, a formula
// without z fills mode 1 alone, level L holds t - L dt (p, sr = 0 and rkv = RKV in every
// evaluation), steady Dirichlet rows are equal at all levels and transient ones take their
// own times; the scalar without an initial formula is zero off its Dirichlet rows.
TEST(FourierInitialFields, FormulasOnEveryPlaneAndLevel) {
  scratch_dir dir("fourier_init");
  const fourier_run r = start_fourier(dir, fourier_cfg(3, boundaries + initial),
                                      mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}), 3, 2.0, true);
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  EXPECT_TRUE(has_text(r.output, "     3D Fourier expansion: initializing 3D flow vectors...done!\n")) << r.output;
  ASSERT_EQ(fourier_counts.Nz_planes, 6);
  ASSERT_EQ(run_settings.dt, 0.1);
  for (const variable_case& c : variables(true)) check_variable(c, false, 0.0);
  // Cartesian: 1/r is 1 on every plane.
  EXPECT_EQ(sef_plane_factors.inv_r_planes, std::vector<double>(uz(6 * sef_dft_layout.nnode_seg), 1.0));
}

// Fields kept by init: loaded into the base flow (with initial formulas present), or without
// initial formulas. Only level 3 and the Dirichlet rows change; the time of a loaded flow
// stands, and its boundary values take it.
TEST(FourierInitialFields, KeptFieldsChangeOnlyLevel3AndDirichletRows) {
  struct kept_case {
    bool loaded;
    std::string cfg;
    double t;
  };
  const kept_case cases[] = {{true, boundaries + initial, 0.7}, {false, boundaries, 0.0}};
  for (const kept_case& kc : cases) {
    scratch_dir dir("fourier_kept");
    const fourier_run r = start_fourier(dir, fourier_cfg(3, kc.cfg), mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}), 3, 2.0);
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    const cplx marker(7.0, -3.0);
    sef_mode_fields_t& m = sef_mode_fields;
    for (std::array<mode_array, 4>* f : {&m.u_modes, &m.v_modes, &m.w_modes})
      for (mode_array& a : *f) std::fill(a.a.begin(), a.a.end(), marker);
    std::fill(m.p_modes.a.begin(), m.p_modes.a.end(), marker);
    base_flow_loaded = kc.loaded;
    stepping_state.t = kc.t;
    {
      stdout_capture quiet;
      INIT_FOR_STEPPING();
    }
    EXPECT_EQ(stepping_state.t, kc.t);
    std::vector<variable_case> vars = variables(false);
    for (std::size_t q = 0; q < 4; ++q) check_variable(vars[q], true, marker);
  }
}

// In an axisymmetric run every plane holds the whole of inv_r (0 on the axis).
TEST(FourierInitialFields, InverseRadiusOnEveryPlane) {
  scratch_dir dir("fourier_invr");
  const fourier_run r = start_fourier(dir, fourier_cfg(3, boundaries), mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}), 3,
                                      2.0, true, [] { model_switches.isCylindrical = true; });
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  const std::vector<double>& inv_r = elliptic_ops.inv_r;
  const std::vector<double>& f = sef_plane_factors.inv_r_planes;
  ASSERT_EQ(f.size(), 6 * inv_r.size());
  for (std::size_t m = 0; m < 6; ++m)
    for (std::size_t k = 0; k < inv_r.size(); ++k) {
      const double y = geometry.node_y[k];
      ASSERT_EQ(f[m * inv_r.size() + k], y <= 1e-11 ? 0.0 : 1.0 / y) << m << " " << k;
    }
}

}  // namespace trelk::test

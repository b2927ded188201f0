#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "command/commands.hpp"
#include "mesh/flow_fields.hpp"
#include "timeint/base_flow.hpp"
#include "timeint/linpert_fixture.hpp"

namespace trelk::test {

namespace {

using fn3 = std::function<double(double, double, double)>;

// Level `level` of a global field := f at its nodes.
void set_level(std::vector<double>& global, const var_map& vm, const fn3& f) {
  const geometry_t& G = geometry;
  for (std::size_t i = 0; i < uz(mesh_data.Nelemental); ++i)
    global[uz(vm.gmap[i] - 1)] = f(G.node_x[i], G.node_y[i], G.node_z.empty() ? 0.0 : G.node_z[i]);
}

std::string base_command() {
  stdout_capture cap;
  DO_BASE();
  return cap.take();
}

const std::string BASE_LINES =
    "     Current flow field extracted and set as a base flow.\n"
    "     Flow fields now represent a disturbance to this frozen base flow state,\n"
    "     and have been set to zero. Use \"RAND\" to perturb this disturbance field\n"
    "     or \"LOAD\" to load in a saved disturbance flow field for further time integration.\n";

double max_abs(const std::vector<double>& a) {
  double m = 0.0;
  for (const double x : a) m = std::max(m, std::fabs(x));
  return m;
}

// The largest deviation of an array from a constant.
double off_constant(const std::vector<double>& a, double c) {
  double m = 0.0;
  for (const double x : a) m = std::max(m, std::fabs(x - c));
  return m;
}

// The periodic channel with the flow U = 1 - y^2, prepared.
bool prepare_poiseuille(const scratch_dir& dir) {
  const prepared_run r = prepare(dir, channel_cfg(4, 1.0, 0.01, "gvar_init_field '1-y*y' 0\n"),
                                 mesh_rect(2, 2, 0.0, 1.0, -1.0, 1.0, {1, 2, 3, 4}));
  EXPECT_FALSE(r.stopped) << r.output;
  return !r.stopped;
}

}  // namespace

// Before init nothing is stored and nothing is cleared.
TEST(BaseCommand, RefusedBeforeInit) {
  scratch_dir dir("baserefuse");
  ASSERT_TRUE(prepare_poiseuille(dir));
  stepping_state.solution_initialized = false;
  const std::vector<double> u = flow_fields.u[0];
  EXPECT_EQ(base_command(), "     Error: Solution not initialized (use \"INIT\"). \"BASE\" command not executed...\n");
  EXPECT_FALSE(base_flow.isBaseSet);
  EXPECT_TRUE(base_flow.base_u.empty());
  EXPECT_EQ(flow_fields.u[0], u);
  EXPECT_GT(max_abs(u), 0.5);
}

// The arrays of each case, derivatives exact for linear fields, and every level of the flow,
// its pressure and its potential zero afterwards: a two-dimensional run, with w, with the
// scalar, and a hexahedral mesh with the scalar.
TEST(BaseCommand, StoresTheFlowWithItsDerivativesAndClearsIt) {
  scratch_dir dir("basecases");
  struct base_case {
    const char* name;
    bool three_d, w, scalar;
  };
  for (const base_case& c :
       {base_case{"2D", false, false, false}, base_case{"2D with w", false, true, false},
        base_case{"2D with the scalar", false, false, true}, base_case{"3D with the scalar", true, true, true}}) {
    const std::string cfg = std::string("mesh_file m.msh\ngvar_n 4\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\n") +
                            (c.scalar ? "btag 1 s 1 0\n" : "") + "gvar_mhd_coeff 0.5\nbtag 1 e 2 0\n";
    const std::string mesh = c.three_d ? mesh_box(2, 1, 2, {0, 1, -1, 1, 0, 2}, {1, 1, 1, 1, 1, 1})
                                       : mesh_rect(2, 2, 0.0, 1.0, -1.0, 1.0, {1, 1, 1, 1});
    const prepared_run r = prepare(dir, cfg, mesh, [&] {
      model_switches.isWvel = c.w;
      model_switches.isScalar = c.scalar;
    });
    ASSERT_FALSE(r.stopped) << c.name << r.setup.output << r.output;
    stepping_state.solution_initialized = true;
    flow_fields_t& f = flow_fields;
    const var_numbering_t& vn = var_numbering;
    set_level(f.u[0], vn.u, [](double x, double y, double z) { return 1.0 + 2.0 * x - 3.0 * y + 0.5 * z; });
    set_level(f.v[0], vn.v, [](double x, double y, double z) { return -1.0 + 0.25 * x + 4.0 * y - 2.0 * z; });
    if (c.w) set_level(f.w[0], vn.w, [](double x, double y, double z) { return 0.5 - 1.5 * x + 0.75 * y + z; });
    if (c.scalar) set_level(f.s[0], vn.s, [](double x, double y, double z) { return 2.0 + x + 5.0 * y - 3.0 * z; });
    for (std::size_t level = 1; level < 4; ++level) {
      f.u[level] = f.u[0];
      f.v[level] = f.v[0];
    }
    std::fill(f.p.begin(), f.p.end(), 1.5);
    std::fill(f.e.begin(), f.e.end(), -0.5);
    const std::vector<double> u0 = f.u[0];
    EXPECT_EQ(base_command(), BASE_LINES) << c.name;

    const base_flow_t& b = base_flow;
    EXPECT_TRUE(b.isBaseSet);
    const std::size_t n = uz(mesh_data.Nelemental);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(b.base_u[i], u0[uz(vn.u.gmap[i] - 1)]) << c.name;
    const double tol = 1e-12;
    // d/dx, d/dy (and d/dz) of each linear field, as stored.
    struct expected {
      const std::vector<double>* a;
      double value;
      bool present;
    };
    const bool z = c.three_d;
    for (const expected& e :
         {expected{&b.base_dudx, 2.0, true}, expected{&b.base_dudy, -3.0, true}, expected{&b.base_dvdx, 0.25, true},
          expected{&b.base_dvdy, 4.0, true}, expected{&b.base_dwdx, -1.5, c.w}, expected{&b.base_dwdy, 0.75, c.w},
          expected{&b.base_dsdx, 1.0, c.scalar}, expected{&b.base_dsdy, 5.0, c.scalar}, expected{&b.base_dudz, 0.5, z},
          expected{&b.base_dvdz, -2.0, z}, expected{&b.base_dwdz, 1.0, z},
          expected{&b.base_dsdz, -3.0, z && c.scalar}}) {
      ASSERT_EQ(e.a->size(), e.present ? n : 0u) << c.name;
      if (e.present) {
        EXPECT_LT(off_constant(*e.a, e.value), tol) << c.name << " " << e.value;
      }
    }
    EXPECT_EQ(b.base_w.size(), c.w ? n : 0u) << c.name;
    EXPECT_EQ(b.base_s.size(), c.scalar ? n : 0u) << c.name;
    double rest = max_abs(f.p) + max_abs(f.e);
    for (std::size_t level = 0; level < 4; ++level) {
      rest += max_abs(f.u[level]) + max_abs(f.v[level]);
      if (c.w) rest += max_abs(f.w[level]);
      if (c.scalar) rest += max_abs(f.s[level]);
    }
    EXPECT_EQ(rest, 0.0) << c.name;
  }
}

// A second base stores the disturbance the fields then hold, with a warning that says so.
TEST(BaseCommand, SecondBaseReplacesTheFirstWithTheDisturbance) {
  scratch_dir dir("basetwice");
  ASSERT_TRUE(prepare_poiseuille(dir));
  stepping_state.solution_initialized = true;
  EXPECT_EQ(base_command(), BASE_LINES);
  set_level(flow_fields.u[0], var_numbering.u, [](double, double y, double) { return 0.1 * (1 - y * y); });
  EXPECT_EQ(base_command(),
            "     Warning: A base flow is already stored: it is replaced by the current flow field, which is the "
            "disturbance to it.\n" +
                BASE_LINES);
  EXPECT_NEAR(max_abs(base_flow.base_u), 0.1, 1e-12);
}

// After base, the flow fields step as a disturbance about the frozen flow: from the same
// levels, 20 steps give the zero-wavenumber perturbation field stepped with its quadratic term
// about that flow held frozen, to rounding, with the scalar, buoyancy, the scalar forcing by the
// velocity, the Lorentz force and linear forcing (the forcing that does not depend on the
// fields, gvar_forcing_fu, acts on the base alone and so on neither).
TEST(BaseCommand, DisturbanceStepsAsTheNonlinearPerturbation) {
  scratch_dir dir("basestep");
  const std::string cfg = channel_cfg(
      6, 5.0, 0.01,
      "btag 1 s 1 1\nbtag 3 s 1 0\nbtag 2 s 4\nbtag 4 s 4\ngvar_scalar_diff 0.5\n"
      "gvar_scalar_uvel_forcing 0.3\ngvar_scalar_vvel_forcing -0.2\n"
      "gvar_mhd_coeff 0.7\nbtag 1 e 2 0\nbtag 3 e 2 0\nbtag 2 e 4\nbtag 4 e 4\n"
      "gvar_forcing_gu '0.1*y'\ngvar_forcing_gv '-0.2'\ngvar_forcing_gs '0.05*x'\ngvar_forcing_fu 1\n"
      "gvar_init_field '(1-y*y)*(1+0.3*sin(x))' '0.2*(1-y*y)*cos(x)'\n"
      "gvar_init_scalar_field '0.5*(1-y)+0.1*(1-y*y)*sin(x)'\n");
  const std::string mesh = mesh_rect(4, 2, 0.0, 2.0 * std::numbers::pi, -1.0, 1.0, {1, 2, 3, 4});
  const auto physics = [] {
    model_switches.isBuoyancy = true;
    model_switches.buoy_coeff = 0.8;
    model_switches.gravity = {0.6, -0.8, 0.0};
    model_switches.mhd_b = {0.6, 0.8, 0.0};
  };
  const amp_fn q[3] = {[](double x, double y) { return cplx(0.4 * (1 - y * y) * (std::cos(x) + 0.5 * y)); },
                       [](double x, double y) { return cplx(0.3 * (1 - y * y) * (1 - y * y) * std::sin(2 * x)); },
                       [](double x, double y) { return cplx(0.2 * (1 - y * y) * std::cos(x)); }};

  // The disturbance about the stored base.
  const prepared_run a = prepare(dir, cfg, mesh, physics);
  ASSERT_FALSE(a.stopped) << a.setup.output << a.output;
  stepping_state.solution_initialized = true;
  base_command();
  flow_fields_t& f = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const std::array<std::array<std::vector<double>, 4>*, 3> fields = {&f.u, &f.v, &f.s};
  const var_map* maps[3] = {&vn.u, &vn.v, &vn.s};
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t level = 0; level <= 2; ++level)
      set_level((*fields[c])[level], *maps[c], [&](double x, double y, double) { return q[c](x, y).real(); });
  quiet_steps(20);
  const std::vector<double> du = f.u[0], dv = f.v[0], ds = f.s[0];

  // The perturbation field about the flow held frozen.
  const prepared_run b = prepare_pert(dir, cfg, mesh, {0.0}, {}, [&] {
    physics();
    model_switches.isNonlinear = true;
    model_switches.isFrozenVel = model_switches.isFrozenScalar = true;
  });
  ASSERT_FALSE(b.stopped) << b.setup.output << b.output;
  set_part(1, 0, q[0]);
  set_part(1, 1, q[1]);
  set_part(1, 3, q[2]);
  stepping_state.history_reset = false;  // the base's order from the first step
  quiet_steps(20);
  const pert_state_t& ps = pert_state;
  double diff = 0.0, size = 0.0;
  const std::pair<const std::vector<double>*, const pert_array*> pairs[] = {
      {&du, &ps.up[0]}, {&dv, &ps.vp[0]}, {&ds, &ps.sp[0]}};
  for (const auto& [d, p] : pairs) {
    const std::span<const double> col = pert_column(*p, 1);
    for (std::size_t i = 0; i < col.size(); ++i) {
      diff = std::max(diff, std::fabs((*d)[i] - col[i]));
      size = std::max(size, std::fabs(col[i]));
    }
  }
  std::printf("  max |disturbance - perturbation| = %.2e of %.3f\n", diff, size);
  EXPECT_LT(diff, 1e-12 * size);
  EXPECT_GT(size, 0.1);
}

}  // namespace trelk::test

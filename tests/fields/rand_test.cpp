#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/text_utils.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "fields/rand.hpp"
#include "fields_fixture.hpp"
#include "numerics/random.hpp"
#include "operators/elliptic_ops.hpp"

namespace trelk::test {

namespace {

class Rand : public diag_case {
 protected:
  // The uniform generator seeded the same in every run.
  static void seed(std::uint64_t s) {
    random_state.uniform_engine.seed(s);
    random_state.uniform_seeded = true;
  }
};

std::vector<double> gathered(const std::vector<double>& global, const var_map& vm, std::int32_t e) {
  std::vector<double> out(uz(mesh_data.npe));
  gather_element(global, vm.gmap, e, out);
  return out;
}

// The largest elementwise divergence of (n_u, n_v) over every elemental node off the axis,
// (1/r) d(r v)/dr + du/dx in axisymmetric runs, relative to the largest of its two terms.
double relative_divergence(const std::vector<double>& n_u, const std::vector<double>& n_v) {
  const std::size_t npe = uz(mesh_data.npe);
  const bool cyl = model_switches.isCylindrical;
  std::vector<double> dudx(npe), dvdy(npe);
  double div = 0.0, scale = 0.0;
  for (std::int32_t e = 1; e <= mesh_data.Nelem; ++e) {
    const std::size_t off = uz(e - 1) * npe;
    std::vector<double> v = gathered(n_v, var_numbering.v, e);
    if (cyl)
      for (std::size_t j = 0; j < npe; ++j) v[j] *= geometry.node_y[off + j];
    DDX_REAL(dudx, e, gathered(n_u, var_numbering.u, e));
    DDY_REAL(dvdy, e, v);
    for (std::size_t j = 0; j < npe; ++j) {
      const double r = cyl ? geometry.node_y[off + j] : 1.0;
      if (r <= 1e-11) continue;
      div = std::max(div, std::fabs(dudx[j] + dvdy[j] / r));
      scale = std::max({scale, std::fabs(dudx[j]), std::fabs(dvdy[j] / r)});
    }
  }
  return div / scale;
}

std::vector<double> random_psi() {
  std::vector<double> psi(uz(var_numbering.x.Nglobal));
  RAND_DP_VECTOR(psi);
  return psi;
}

}  // namespace

// On one affine element the mass-weighted curl is the element's own, whose divergence is
// zero to rounding; the reciprocal mass times the plain derivative sum is not divergence-free.
TEST_F(Rand, CurlOfRandomStreamfunctionIsDivergenceFree) {
  const map2 affine = [](double u, double v) { return std::array<double, 2>{2 * u + 0.5 * v, 0.3 * u + 1.5 * v}; };
  setup(mesh_2d(1, 1, affine, {1, 2, 3, 4}), "gvar_n 8\n");
  seed(7);
  const std::vector<double> psi = random_psi();
  std::vector<double> n_u(uz(var_numbering.u.Nglobal)), n_v(uz(var_numbering.v.Nglobal));
  STREAMFUNCTION_VELOCITY(psi, n_u, n_v);
  EXPECT_LT(relative_divergence(n_u, n_v), 1e-12);
  // The plain sum times the reciprocal assembled mass: the divergence is of the order of its terms.
  std::vector<double> plain_u = n_u, plain_v = n_v;
  for (std::size_t i = 0; i < plain_u.size(); ++i) plain_u[i] *= elliptic_ops.glob_mass_inv_u[i];
  for (std::size_t i = 0; i < plain_v.size(); ++i) plain_v[i] *= elliptic_ops.glob_mass_inv_v[i];
  EXPECT_GT(relative_divergence(plain_u, plain_v), 0.1);

  // Axisymmetric, one axis-aligned element, psi zero on the axis as the command leaves it:
  // (1/r) d(r v)/dr + du/dx vanishes off the axis, and there is no velocity on it.
  setup(mesh_rect(1, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 8\n", [] { model_switches.isCylindrical = true; });
  seed(9);
  std::vector<double> psi_axis = random_psi(), r(psi_axis.size());
  set_field(r, var_numbering.x, [](double, double y, double) { return y; });
  for (std::size_t i = 0; i < psi_axis.size(); ++i)
    if (r[i] <= 1e-11) psi_axis[i] = 0.0;
  n_u.assign(uz(var_numbering.u.Nglobal), 0.0);
  n_v.assign(uz(var_numbering.v.Nglobal), 0.0);
  STREAMFUNCTION_VELOCITY(psi_axis, n_u, n_v);
  EXPECT_LT(relative_divergence(n_u, n_v), 1e-12);
  const std::vector<double> ru = at_nodes(var_numbering.u, [](double, double y, double) { return y; });
  const std::vector<double> rv = at_nodes(var_numbering.v, [](double, double y, double) { return y; });
  for (std::size_t i = 0; i < n_u.size(); ++i)
    if (ru[i] <= 1e-11) {
      EXPECT_EQ(n_u[i], 0.0) << i;
    }
  for (std::size_t i = 0; i < n_v.size(); ++i)
    if (rv[i] <= 1e-11) {
      EXPECT_EQ(n_v[i], 0.0) << i;
    }
}

// A smooth streamfunction on a curved mesh of four elements: the averaged curl is continuous
// and its divergence falls spectrally with N.
TEST_F(Rand, SmoothStreamfunctionConvergesOnCurvedMesh) {
  expect_spectral("divergence of the curl of sin(x) cos(2y) + x y on an annulus", {4, 6, 8, 10, 12}, 0.2, 5e-6,
                  [this](int N) {
                    setup(mesh_annulus(2, 2, 1.0, 2.0, 0.0, std::numbers::pi / 2, {1, 2, 3, 4}),
                          "gvar_n " + std::to_string(N) + "\ngvar_circular 0 0\n");
                    std::vector<double> psi(uz(var_numbering.x.Nglobal));
                    set_field(psi, var_numbering.x,
                              [](double x, double y, double) { return std::sin(x) * std::cos(2 * y) + x * y; });
                    std::vector<double> n_u(uz(var_numbering.u.Nglobal)), n_v(uz(var_numbering.v.Nglobal));
                    STREAMFUNCTION_VELOCITY(psi, n_u, n_v);
                    return relative_divergence(n_u, n_v);
                  });
}

// The command on the base flow: u and v of level 0 only, at free and interior nodes, with the
// largest magnitude equal to the level where nothing is prescribed; levels as typed.
TEST_F(Rand, BaseFlowNoise) {
  const map2 affine = [](double u, double v) { return std::array<double, 2>{2 * u + 0.5 * v, 0.3 * u + 1.5 * v}; };
  setup(mesh_2d(1, 1, affine, {1, 2, 3, 4}), "gvar_n 7\n");  // zero-gradient sides: every node free
  struct row {
    std::string line;
    double level;
  };
  for (const row& r : {row{"rand", 1e-4}, row{"rand -l -0.01", 0.01}, row{"rand -L 0.002 -k 0", 0.002}}) {
    seed(11);
    fill_all_vectors();
    const vectors_by_name before = all_vectors();
    captured([&] { DO_RAND(make_line(r.line)); });
    const vectors_by_name after = all_vectors();
    EXPECT_EQ(changed(before, after), (std::vector<std::string>{"u L0", "v L0"})) << r.line;
    std::vector<double> n_u = after.at("u L0"), n_v = after.at("v L0");
    double M = 0.0;
    for (std::size_t i = 0; i < n_u.size(); ++i) M = std::max(M, std::fabs(n_u[i] -= before.at("u L0")[i]));
    for (std::size_t i = 0; i < n_v.size(); ++i) M = std::max(M, std::fabs(n_v[i] -= before.at("v L0")[i]));
    EXPECT_NEAR(M, r.level, r.level * 1e-12) << r.line;
    EXPECT_LT(relative_divergence(n_u, n_v), 1e-9) << r.line;  // the differences carry the rounding of the fields
  }

  // A hexahedral mesh: the noise is the curl of psi about z, in u and v only.
  setup(mesh_box(2, 1, 1, {0, 2, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 4\n");
  seed(5);
  fill_all_vectors();
  const vectors_by_name before_3d = all_vectors();
  captured([] { DO_RAND(make_line("rand -l 0.25")); });
  EXPECT_EQ(changed(before_3d, all_vectors()), (std::vector<std::string>{"u L0", "v L0"}));
  EXPECT_NEAR(std::max(max_abs_diff(flow_fields.u[0], before_3d.at("u L0")),
                       max_abs_diff(flow_fields.v[0], before_3d.at("v L0"))),
              0.25, 1e-12);

  // Level 0: the fields keep their values.
  const vectors_by_name before = all_vectors();
  captured([] { DO_RAND(make_line("rand -l 0")); });
  EXPECT_TRUE(changed(before, all_vectors()).empty());
}

// Walls: the prescribed nodes and the older levels keep their values and no noise exceeds the
// level; perturbation fields take uniform noise in [-level, level) at free and interior nodes.
TEST_F(Rand, PrescribedNodesAndPerturbationFields) {
  setup(mesh_rect(2, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 1, 2}), "gvar_n 6\nbtag 1 vel 1 0 0 0\n",
        pert_fields({1.0, 0.0}));
  seed(3);
  fill_all_vectors();
  const vectors_by_name before = all_vectors();
  const std::string out = captured([] { DO_RAND(make_line("rand -l 0.5")); });
  EXPECT_EQ(out, "     Added random noise to all active velocity fields with magnitude = " +
                     NUM_TO_STR_NO_TRAILING_ZEROES(0.5, 7) + "\n");
  EXPECT_EQ(trim(NUM_TO_STR_NO_TRAILING_ZEROES(0.5, 7)), "0.5");
  const vectors_by_name after = all_vectors();
  EXPECT_EQ(changed(before, after),
            (std::vector<std::string>{"u L0", "up k1 L0", "up k2 L0", "v L0", "vp k1 L0", "vp k2 L0", "wp_imag k1 L0",
                                      "wp_imag k2 L0"}));
  const elliptic_ops_t& eo = elliptic_ops;
  const struct {
    std::string name;
    const var_map* vm;
    std::int32_t var, field;
  } parts[] = {{"u L0", &var_numbering.u, VAR_U, 0},          {"v L0", &var_numbering.v, VAR_V, 0},
               {"up k1 L0", &var_numbering.u, VAR_U, 1},      {"vp k2 L0", &var_numbering.v, VAR_V, 2},
               {"wp_imag k1 L0", &var_numbering.w, VAR_W, 1}, {"wp_imag k2 L0", &var_numbering.w, VAR_W, 2}};
  for (const auto& p : parts) {
    const std::int32_t nfree = eo.nfree_vf[vf_at(p.var, p.field)];
    const std::vector<double>& a = after.at(p.name);
    const std::vector<double>& b = before.at(p.name);
    double M = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const double n = a[i] - b[i];
      if (i >= uz(nfree) && i < uz(p.vm->nbg)) {
        ASSERT_EQ(n, 0.0) << p.name << " prescribed node " << i;
        continue;
      }
      ASSERT_LE(std::fabs(n), 0.5 * (1 + 1e-12)) << p.name << " " << i;
      M = std::max(M, std::fabs(n));
    }
    EXPECT_GT(M, 0.1) << p.name;
    if (p.field == 0) {
      EXPECT_LT(nfree, p.vm->nbg) << "the walls prescribe some nodes";
    }
  }
}

// Which field an index selects, and what is printed.
TEST_F(Rand, FieldIndexAndMessages) {
  setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n");
  fill_all_vectors();
  vectors_by_name before = all_vectors();
  // Without perturbation fields a field number above 0 is beyond them; the largest integer
  // as well, whose field loop would count past its end.
  for (const char* line : {"rand -k 3", "rand -k 2147483647"}) {
    EXPECT_EQ(captured([&] { DO_RAND(make_line(line)); }),
              "     Warning: Specified field number " + std::string(line + 8) +
                  " is greater than the number of linearized perturbation fields in the simulation.\n"
                  "              No random perturbation has been added to the velocity field.\n")
        << line;
    EXPECT_TRUE(changed(before, all_vectors()).empty()) << line;
  }
  EXPECT_EQ(captured([] { DO_RAND(make_line("rand -k 0")); }), "");
  EXPECT_EQ(changed(before, all_vectors()), (std::vector<std::string>{"u L0", "v L0"}));

  setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 4\n", pert_fields({1.0, 2.0}));
  const std::string L = NUM_TO_STR_NO_TRAILING_ZEROES(1e-4, 7);
  EXPECT_EQ(trim(L), "0.1E-03");
  struct row {
    std::string line, printed;
    std::vector<std::string> changed;
  };
  const std::vector<row> rows = {
      {"rand -k 3 -l 1",
       "     Warning: Specified field number 3 is greater than the number of linearized perturbation fields in the "
       "simulation.\n              No random perturbation has been added to the velocity field.\n",
       {}},
      {"rand -k 1.5",
       "     WARNING: \"1.5\" is not a whole number; it is rounded to 2.\n"
       "     Added random noise to linearized perturbation field 2 with magnitude = " +
           L + "\n",
       {"up k2 L0", "vp k2 L0", "wp_imag k2 L0"}},
      {"rand -k -0.4",
       "     WARNING: \"-0.4\" is not a whole number; it is rounded to 0.\n"
       "     Added divergence-free random noise to base flow velocity field with magnitude = " +
           L + "\n",
       {"u L0", "v L0"}},
  };
  for (const row& r : rows) {
    fill_all_vectors();
    before = all_vectors();
    EXPECT_EQ(captured([&] { DO_RAND(make_line(r.line)); }), r.printed) << r.line;
    EXPECT_EQ(changed(before, all_vectors()), r.changed) << r.line;
  }
  stepping_state.solution_initialized = false;
  EXPECT_EQ(captured([] { DO_RAND(make_line("rand")); }),
            "     Error: Solution not initialized (use \"INIT\"). No random perturbation added.\n");
}

}  // namespace trelk::test

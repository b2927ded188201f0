/*
 * Checks forcing terms end to end: formulas written into a configuration are set up, prepared,
 * evaluated on the mesh nodes and compared with the same formulas coded in C++. The tests share
 * global state (forcing_terms, run_settings, stepping_state, mesh_data, geometry), so order
 * matters: run_setup first, then prepare(), then the current time in stepping_state.t, then an
 * evaluation routine. F terms are added to the right-hand side, while G terms are first multiplied
 * by the solution. The tests also pin down when a value is computed: constant and space-only terms
 * at preparation, time-dependent ones at each evaluation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/meshgen.hpp"
#include "timeint/ti_advect.hpp"

namespace trelk::test {

namespace {

using node_fn = std::function<double(double t, double x, double y, double z, double rkv)>;

struct term_case {
  const char* statement;  // configuration keyword
  const char* formula;
  // Expected class of the formula: 1 constant, 2 space only, 3 time only, 4 time and space. A
  // formula of rkv alone counts as constant.
  int kind;
  // Points into the global forcing_terms, so it stays valid when that object is assigned a fresh
  // value in place.
  forcing_term* term;
  node_fn exact;
};

// Each kind occurs once among the F terms and once among the G terms, so both evaluation paths
// meet all four kinds.
std::vector<term_case> eight_terms() {
  forcing_terms_t& f = forcing_terms;
  return {
      {"gvar_forcing_fu", "2.5", 1, &f.F_u, [](double, double, double, double, double) { return 2.5; }},
      {"gvar_forcing_fv", "x*y+sin(y)+z", 2, &f.F_v,
       [](double, double x, double y, double z, double) { return x * y + std::sin(y) + z; }},
      {"gvar_forcing_fw", "cos(t)", 3, &f.F_w, [](double t, double, double, double, double) { return std::cos(t); }},
      {"gvar_forcing_fs", "x*t+y^2*rkv", 4, &f.F_s,
       [](double t, double x, double y, double, double rkv) { return x * t + y * y * rkv; }},
      {"gvar_forcing_gu", "rkv/10", 1, &f.G_u, [](double, double, double, double, double rkv) { return rkv / 10; }},
      {"gvar_forcing_gv", "t^2-z", 4, &f.G_v, [](double t, double, double, double z, double) { return t * t - z; }},
      {"gvar_forcing_gw", "exp(-x)", 2, &f.G_w, [](double, double x, double, double, double) { return std::exp(-x); }},
      {"gvar_forcing_gs", "sin(t)*rkv", 3, &f.G_s, [](double t, double, double, double, double rkv) { return std::sin(t) * rkv; }},
  };
}

std::string cfg_with_terms(const std::vector<term_case>& terms, const std::string& mesh) {
  // The value 40 matters to the tests: 'rkv/10' must prepare to 4.
  std::string cfg = "mesh_file " + mesh + "\ngvar_n 4\ngvar_rkv 40\n";
  for (const term_case& c : terms) cfg += std::string(c.statement) + " '" + c.formula + "'\n";
  return cfg;
}

std::string prepare() {
  stdout_capture cap;
  INITIALIZE_FORCING_TERM_DATA();
  return cap.take();
}

// Two-dimensional meshes take z = 0 without reading node_z, so there 't^2-z' reduces to t^2.
double coord_z(std::size_t i) { return mesh_data.Ndimension == 3 ? geometry.node_z[i] : 0.0; }

// Every entry of out, started at 1, against 1 + F (added terms) or 1 + G u (linear terms).
void expect_formula_everywhere(const term_case& c, double t) {
  const geometry_t& g = geometry;
  const auto n = static_cast<std::size_t>(mesh_data.Nelemental);
  // Starting from 1 tells adding from overwriting: a term of 2.5 must give 3.5, not 2.5.
  std::vector<double> out(n, 1.0), u(n);
  // u varies from node to node, so a G term paired with the wrong node's u shows up.
  for (std::size_t i = 0; i < n; ++i) u[i] = 0.5 + g.node_x[i] - 0.25 * g.node_y[i];
  // The prefix "gvar_forcing_" has 13 characters, so index 13 holds the 'f' or 'g' that selects
  // the routine.
  const bool linear = std::string(c.statement)[13] == 'g';
  // The evaluation routines take no time argument, so t has to be set before the call.
  stepping_state.t = t;
  if (linear)
    FORCING_TERM_EVALUATION_G_REAL(mesh_data.Nelemental, out, u, *c.term);
  else
    FORCING_TERM_EVALUATION_F(mesh_data.Nelemental, out, *c.term);
  // Constant and space-dependent terms were evaluated at preparation with t = 0.
  const double te = (c.kind == 1 || c.kind == 2) ? 0.0 : t;
  double worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double f = c.exact(te, g.node_x[i], g.node_y[i], coord_z(i), run_settings.RKV);
    const double want = 1.0 + (linear ? f * u[i] : f);
    worst = std::max(worst, std::abs(out[i] - want));
  }
  EXPECT_LT(worst, 1e-12) << c.statement << " at t = " << t;
}

}  // namespace

TEST(ForcingTerms, EachKindEvaluatesToItsFormulaAtEveryNode) {
  for (const int ndim : {2, 3}) {
    scratch_dir dir("forcing");
    const std::vector<term_case> terms = eight_terms();
    const std::string mesh = ndim == 2 ? mesh_rect(3, 2, -1.0, 2.0, 0.5, 1.5, {1, 2, 3, 4})
                                       : mesh_box(2, 2, 1, {0, 1, -1, 0, 0.25, 0.75}, {1, 2, 3, 4, 5, 6});
    const setup_run r = run_setup(dir, cfg_with_terms(terms, "m.msh"), "m.msh", mesh);
    ASSERT_FALSE(r.stopped) << r.output;
    // Starts preparation from default terms, so that nothing left from the 2D pass can satisfy the
    // 3D checks.
    forcing_terms = forcing_terms_t{};
    const std::string lines = prepare();
    EXPECT_EQ(lines,
              "     Forcing term \"F_u\": Pre-evaluated constant.\n"
              "     Forcing term \"F_v\": Allocated storage and pre-evaluated forcing term.\n"
              "     Forcing term \"F_w\": Time-varying constant will be evaluated during time stepping.\n"
              "     Forcing term \"F_s\": Allocated storage for time-and-space-varying forcing term.\n"
              "     Forcing term \"G_u\": Pre-evaluated constant.\n"
              "     Forcing term \"G_v\": Allocated storage for time-and-space-varying forcing term.\n"
              "     Forcing term \"G_w\": Allocated storage and pre-evaluated forcing term.\n"
              "     Forcing term \"G_s\": Time-varying constant will be evaluated during time stepping.\n");
    for (const term_case& c : terms) {
      EXPECT_EQ(c.term->kind, c.kind) << c.statement;
      // Only kinds that vary in space need one value per elemental node; the others keep a single
      // value and an empty field.
      const bool has_field = c.kind == 2 || c.kind == 4;
      EXPECT_EQ(c.term->field.size(), has_field ? static_cast<std::size_t>(mesh_data.Nelemental) : 0u) << c.statement;
      // The order of the times matters: 2.25 comes last, and the check of F_w after the loop
      // relies on it.
      for (const double t : {0.0, 0.7, 2.25}) expect_formula_everywhere(c, t);
    }
    // The latest call's value stays in a time-dependent term.
    EXPECT_DOUBLE_EQ(forcing_terms.F_w.value, std::cos(2.25));
  }
}

TEST(ForcingTerms, PreparedValuesKeepTheirRkvUntilTheNextPreparation) {
  scratch_dir dir("forcing_rkv");
  const std::vector<term_case> terms = eight_terms();
  const setup_run r = run_setup(dir, cfg_with_terms(terms, "m.msh"), "m.msh", mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  prepare();
  EXPECT_DOUBLE_EQ(forcing_terms.G_u.value, 4.0);
  // Changed without a new preparation, so any stored value still reflects 40.
  run_settings.RKV = 80.0;
  // The constant keeps the RKV of its preparation; the time-dependent term uses the new one.
  std::vector<double> out(static_cast<std::size_t>(mesh_data.Nelemental), 0.0);
  // With u = 1 the output equals the coefficient itself.
  std::vector<double> one(out.size(), 1.0);
  stepping_state.t = 0.5;
  FORCING_TERM_EVALUATION_G_REAL(mesh_data.Nelemental, out, one, forcing_terms.G_u);
  EXPECT_DOUBLE_EQ(out[0], 4.0);
  // Evaluation accumulates, so without this reset the 4 from G_u would remain in the next result.
  std::fill(out.begin(), out.end(), 0.0);
  FORCING_TERM_EVALUATION_G_REAL(mesh_data.Nelemental, out, one, forcing_terms.G_s);
  // G_s depends on time only, so any node serves for the check.
  EXPECT_DOUBLE_EQ(out[3], std::sin(0.5) * 80.0);
  // A second preparation evaluates the constant again, with the new RKV.
  prepare();
  EXPECT_DOUBLE_EQ(forcing_terms.G_u.value, 8.0);
  run_settings.RKV = 40.0;
  prepare();
  EXPECT_DOUBLE_EQ(forcing_terms.G_u.value, 4.0);
}

TEST(ForcingTerms, ComplexLinearTermScalesBothPartsAndNoTermChangesNothing) {
  scratch_dir dir("forcing_cmplx");
  const std::string cfg = "mesh_file m.msh\ngvar_n 3\ngvar_forcing_gu 'x+t'\n";
  const setup_run r = run_setup(dir, cfg, "m.msh", mesh_rect(2, 2, 0, 1, 0, 1, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  // Only G_u has a formula; the exact match also shows that terms without one print nothing.
  EXPECT_EQ(prepare(), "     Forcing term \"G_u\": Allocated storage for time-and-space-varying forcing term.\n");
  const auto n = static_cast<std::size_t>(mesh_data.Nelemental);
  // A purely imaginary u = 2i times a real coefficient must leave the real part exactly 0; at x =
  // 0.5 and t = 1.5 the imaginary part is 2 * 2 = 4.
  std::vector<std::complex<double>> out(n, {0.0, 0.0}), u(n, {0.0, 2.0});
  stepping_state.t = 1.5;
  FORCING_TERM_EVALUATION_G_CMPLX(mesh_data.Nelemental, out, u, forcing_terms.G_u);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(out[i].real(), 0.0);
    EXPECT_NEAR(out[i].imag(), 2.0 * (geometry.node_x[i] + 1.5), 1e-14);
  }
  // Kind 0: every routine leaves its right-hand side alone.
  std::vector<double> rhs(n, 3.0), uu(n, 1.0);
  // F_u and G_v have no formula in this configuration. The comparison with 3.0 is exact because
  // nothing at all may be added.
  FORCING_TERM_EVALUATION_F(mesh_data.Nelemental, rhs, forcing_terms.F_u);
  FORCING_TERM_EVALUATION_G_REAL(mesh_data.Nelemental, rhs, uu, forcing_terms.G_v);
  for (const double x : rhs) EXPECT_EQ(x, 3.0);
}

}  // namespace trelk::test

// Every derived quantity of the Fourier-run Tecplot file against its exact value, node by node:
// a manufactured field initialised from the configuration's formulas, written by tecp and read
// back, in a Cartesian run and in a cylindrical one whose mesh reaches the axis (the axis
// nodes, where the writer takes limits, among them). Second checks: at a point of the axis
// every plane gives the same value, and vorticity and strain rate are invariants of the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "fourier/sef_out_fixture.hpp"
#include "output/exact_fields.hpp"
#include "state/fourier_counts.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// One manufactured run: the formulas of the velocity (in the run's own components and
// coordinates x, y, z: in cylindrical runs y = r and z = theta) and its exact field.
struct fourier_case {
  const char* what;
  bool cyl;
  double span;
  std::string u, v, w;  // formulas of trelk.cfg
  cartesian_field field;
};

// Cylindrical: a Cartesian cubic (X axial, Y = r cos theta, Z = r sin theta), regular on the axis;
// its cylindrical components hold modes up to 3 in theta.
const char* const Y = "(y*cos(z))";
const char* const Z = "(y*sin(z))";
std::string subst(std::string f) {
  std::string out;
  for (const char c : f) out += c == 'Y' ? std::string(Y) : c == 'Z' ? std::string(Z) : std::string(1, c);
  return out;
}

std::vector<fourier_case> cases() {
  const std::string Ux = "(0.3+x*Y+0.5*Z+0.2*x*x)", Uy = "(0.4*x+Y*Z+0.6*Y-0.1*Z)",
                    Uz = "(0.1*x-0.7*Y+0.25*x*Z+0.3*Z*Z)";
  const double k = PI;  // span 2 in the Cartesian run
  return {
      {"cylindrical", true, 2.0 * PI, subst(Ux), subst(Uy + "*cos(z)+" + Uz + "*sin(z)"),
       subst("-" + Uy + "*sin(z)+" + Uz + "*cos(z)"), cubic_field()},
      {"Cartesian", false, 2.0, "0.3+x*y+0.5*sin(3.141592653589793*z)+0.2*x*x*cos(3.141592653589793*z)",
       "0.4*x+y*y*cos(3.141592653589793*z)-0.1*sin(3.141592653589793*z)",
       "0.1*x*y-0.7*y*sin(3.141592653589793*z)+0.25*x*cos(3.141592653589793*z)", trig_field(k)},
  };
}

struct fourier_run {
  tec_read_file file;
  std::int32_t planes = 0;
  std::string out;
};

// axi (cylindrical), fourier -k 4, init, and tecp on the transform planes, so that the
// quantities formed point by point are read where they were formed.
fourier_run run(const fourier_case& c) {
  scratch_dir dir("sef_exact");
  const std::string cfg = "mesh_file m.msh\ngvar_n 5\ngvar_dt 0.1\ngvar_init_field '" + c.u + "' '" + c.v + "' '" +
                          c.w + "' '0'\n";
  fourier_run r;
  const setup_run s = run_setup(dir, cfg, "m.msh", mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}));
  if (s.stopped) {
    ADD_FAILURE() << s.output;
    return r;
  }
  r.out = run_commands(dir.path,
                       std::string(c.cyl ? "axi\n" : "") + "fourier -k 4 -span " + std::to_string(c.span) + "\ninit\n");
  r.planes = fourier_counts.Nz_planes;
  r.out += run_commands(dir.path,
                        "tecp -n " + std::to_string(r.planes) + " -f e.plt -u 3*sr+u -v vel vort ddx sr lambda2\n");
  r.file = read_tec_file(dir.path / "e.plt");
  return r;
}

// The exact quantities at node q of plane P: the Cartesian position (X, Y, Z) and the frame of
// the written components.
exact_quantities exact_at(const fourier_case& c, const fourier_run& r, std::size_t P, std::size_t q) {
  const std::int32_t n = r.planes;
  const double zeta = c.span * static_cast<double>(n - static_cast<std::int32_t>(P)) / n;
  const double x = geometry.node_x[q], y = geometry.node_y[q];
  if (!c.cyl) return exact_quantities_of(c.field, {x, y, zeta}, false, 0.0);
  return exact_quantities_of(c.field, {x, y * std::cos(zeta), y * std::sin(zeta)}, true, zeta);
}

}  // namespace

TEST(FourierTecExact, EveryQuantityAtEveryNode) {
  for (const fourier_case& c : cases()) {
    SCOPED_TRACE(c.what);
    const fourier_run r = run(c);
    ASSERT_GT(r.planes, 8) << r.out;
    const std::vector<std::string> names = written_names(c.cyl);
    const std::size_t ne = geometry.node_x.size();
    for (std::size_t v = 0; v < names.size(); ++v) {
      ASSERT_TRUE(r.file.has(names[v])) << names[v];
      const std::vector<float>& got = r.file.var(names[v]);
      ASSERT_GE(got.size(), ne * uz(r.planes));
      double err = 0.0, err_axis = 0.0, biggest = 0.0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const std::size_t q = i % ne;
        const double want = exact_at(c, r, i / ne, q).value(v);
        const double e = std::fabs(got[i] - want) / (1.0 + std::fabs(want));
        double& worst = geometry.node_y[q] <= 1e-11 ? err_axis : err;
        worst = std::max(worst, e);
        biggest = std::max(biggest, std::fabs(want));
      }
      std::printf("  %-11s %-20s off the axis %.2e, on it %.2e (values up to %.3f)\n", c.what, names[v].c_str(), err,
                  err_axis, biggest);
      EXPECT_LT(err, 4e-6) << names[v];
      EXPECT_LT(err_axis, 4e-6) << names[v];
      EXPECT_GT(biggest, 0.05) << names[v] << ": a quantity that vanishes proves nothing";
    }
  }
}

// At a point of the axis every plane is the same physical point: the frame-invariant quantities
// agree from plane to plane, and so does the axial vorticity.
TEST(FourierTecExact, OneAxisPointAgreesAcrossPlanes) {
  const fourier_case c = cases()[0];
  const fourier_run r = run(c);
  const std::size_t ne = geometry.node_x.size();
  double spread = 0.0;
  int axis_nodes = 0;
  for (const char* name : {"SR", "lambda2", "vort_z", "U_z", "user_specified"}) {
    const std::vector<float>& f = r.file.var(name);
    for (std::size_t q = 0; q < ne; ++q) {
      if (geometry.node_y[q] > 1e-11) continue;
      ++axis_nodes;
      for (std::size_t P = 1; P < f.size() / ne; ++P)
        spread = std::max(spread, std::fabs(f[P * ne + q] - f[q]) / (1.0 + std::fabs(f[q])));
    }
    EXPECT_LT(spread, 2e-6) << name;
  }
  EXPECT_GT(axis_nodes, 0);
  // Off the axis the planes differ: the field does depend on the angle.
  const std::vector<float>& sr = r.file.var("SR");
  double vary = 0.0;
  for (std::size_t q = 0; q < ne; ++q) vary = std::max(vary, static_cast<double>(std::fabs(sr[ne + q] - sr[q])));
  EXPECT_GT(vary, 1e-2);
}

// The writer's components in the frame of the run give back the Cartesian invariants: the
// strain rate and lambda-2 recomputed from the written gradients with the curvature terms, and
// the vorticity's magnitude from the written components.
TEST(FourierTecExact, WrittenGradientsGiveTheInvariants) {
  for (const fourier_case& c : cases()) {
    SCOPED_TRACE(c.what);
    const fourier_run r = run(c);
    const std::size_t ne = geometry.node_x.size();
    const std::vector<std::string> names = written_names(c.cyl);
    const auto col = [&](std::size_t v) -> const std::vector<float>& { return r.file.var(names[v]); };
    double e_sr = 0.0, e_l2 = 0.0, e_vort = 0.0;
    for (std::size_t i = 0; i < col(0).size(); ++i) {
      const std::size_t q = i % ne;
      const double rr = geometry.node_y[q];
      if (c.cyl && rr <= 1e-11) continue;  // the written derivatives hold no limits
      double G[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) G[a][b] = col(uz(DDX_FIRST + 3 * a + b))[i];
      if (c.cyl) {
        // (x, r, theta): the theta column over r, with the turning of the frame.
        G[0][2] /= rr;
        G[1][2] = (G[1][2] - col(2)[i]) / rr;
        G[2][2] = (G[2][2] + col(1)[i]) / rr;
      }
      const tensor_invariants t = invariants_of(G);
      const exact_quantities x = exact_at(c, r, i / ne, q);
      e_sr = std::max(e_sr, std::fabs(t.sr - col(SR_AT)[i]));
      e_l2 = std::max(e_l2, std::fabs(t.lambda2 - col(SR_AT + 1)[i]));
      const double w2 = std::pow(col(3)[i], 2) + std::pow(col(4)[i], 2) + std::pow(col(5)[i], 2);
      e_vort = std::max(e_vort, std::fabs(std::sqrt(w2) - x.vorticity_magnitude));
    }
    std::printf("  %-11s recomputed SR %.2e, lambda2 %.2e, |vort| %.2e\n", c.what, e_sr, e_l2, e_vort);
    EXPECT_LT(e_sr, 2e-5);
    EXPECT_LT(e_l2, 2e-5);
    EXPECT_LT(e_vort, 2e-5);
  }
}

}  // namespace trelk::test

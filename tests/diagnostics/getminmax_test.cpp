#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "command/commands.hpp"
#include "diag_fixture.hpp"
#include "diagnostics/diag_support.hpp"
#include "numerics/quadrature.hpp"

namespace trelk::test {

namespace {

class GetMinMax : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_GETMINMAX(make_line("getminmax " + args)); });
  }
  static double col(const std::string& row, int c) {
    return std::stod(row.substr(25 * static_cast<std::size_t>(c), 25));
  }
};

const std::string none = "     No minima or maxima found - no file output performed.\n";

}  // namespace

// (x - x0)^2 + (y - y0)^2 on a 3 x 2 grid of rectangles: one minimum at (x0, y0), value 0,
// from the element that holds it; every other element's nodes iterate to that point outside
// themselves. Its negative has one maximum there; x^2 - y^2 (a saddle) and a linear formula
// have none.
TEST_F(GetMinMax, OneMinimumOfAParaboloid) {
  setup(mesh_rect(3, 2, 0.0, 3.0, 0.0, 2.0, {1, 2, 3, 4}), "gvar_n 4\n");
  const double x0 = 1.37, y0 = 0.61;
  const std::string f = "(x-1.37)^2+(y-0.61)^2";
  std::string out = run("-u " + f);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "     Parsed function \"" + f + "\" for local turning point searching...\n");
  EXPECT_TRUE(has(out, "       Minimum at (x,y) = (1.37, 0.61), element 2, value = ")) << out;
  EXPECT_TRUE(
      has(out, "     Writing minima & maxima to new file \"minmax.dat\".\n     0 maxima and 1 minimum found.\n"))
      << out;
  std::vector<std::string> lines = split_lines(table("minmax.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], header_of({"t", "x", "y", "value"}));
  EXPECT_EQ(lines[1].substr(0, 25), fmt_e(0.0, 25, 17));
  EXPECT_NEAR(col(lines[1], 1), x0, 1e-12);
  EXPECT_NEAR(col(lines[1], 2), y0, 1e-12);
  EXPECT_NEAR(col(lines[1], 3), 0.0, 1e-14);

  out = run("-u -(x-1.37)^2-(y-0.61)^2 -e -f max.dat");
  EXPECT_TRUE(has(out, "     1 maximum and 0 minima found.\n")) << out;
  lines = split_lines(table("max.dat"));
  EXPECT_EQ(lines[0], header_of({"t", "x", "y", "value", "strain_rate"}));
  EXPECT_NEAR(col(lines[1], 1), x0, 1e-12);
  EXPECT_EQ(col(lines[1], 4), 0.0);  // at rest
  EXPECT_EQ(run("-u x^2-y^2 -f s.dat"),
            "     Parsed function \"x^2-y^2\" for local turning point searching...\n" + none);
  EXPECT_EQ(run("-u 2*x-3*y+1 -f s.dat"),
            "     Parsed function \"2*x-3*y+1\" for local turning point searching...\n" + none);
  EXPECT_FALSE(exists("s.dat"));
}

// sin(pi x) sin(pi y) on [0, 2] x [0, 1] in three elements along x: a maximum at (1/2, 1/2)
// and a minimum at (3/2, 1/2), each inside an element; minima come first in the table. The
// value window, the curvature cut-off, appending; refusals.
TEST_F(GetMinMax, OptionsWindowAndCutoff) {
  setup(mesh_rect(3, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 9\n");
  set_field(flow_fields.u[0], var_numbering.u,
            [](double x, double y, double) { return std::sin(M_PI * x) * std::sin(M_PI * y); });
  const std::string parsed = "     Parsed function \"u\" for local turning point searching...\n";
  std::string out = run("-u u -f w.dat");
  EXPECT_TRUE(has(out, "     1 maximum and 1 minimum found.\n")) << out;
  std::vector<std::string> lines = split_lines(table("w.dat"));
  ASSERT_EQ(lines.size(), 3u);
  const double expected[2][3] = {{1.5, 0.5, -1.0}, {0.5, 0.5, 1.0}};
  for (std::size_t i = 0; i < 2; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(col(lines[i + 1], c + 1), expected[i][c], 1e-6) << i << " " << c;
  // The window |value - 0| < 2 drops both; the cut-off 1e6 drops every node.
  EXPECT_EQ(run("-u u -x 0 2 -f w2.dat"), parsed + none);
  EXPECT_EQ(run("-u u -c 1e6 -f w2.dat"), parsed + none);
  EXPECT_FALSE(exists("w2.dat"));
  EXPECT_TRUE(has(run("-u u -f w.dat -x 0.5 0.1"), "existing file \"w.dat\""));
  EXPECT_EQ(split_lines(table("w.dat")).size(), 5u);
  EXPECT_TRUE(has(run("-u u+* -f bad.dat"),
                  "     Error: the function \"u+*\" could not be compiled. \"GETMINMAX\" command not executed...\n"));
  EXPECT_TRUE(has(run("-u u -k"), "WARNING: option \"-k\" needs a value after it; the option is ignored."));
  // A perturbation field: its own u, and the four warning lines after the parsed function.
  setup(mesh_rect(3, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 9\n", one_pert(1.0));
  set_pert(pert_state.up[0], 1, var_numbering.u,
           [](double x, double y, double) { return -std::sin(M_PI * x) * y * (1 - y); });
  out = run("-u u -k 1.4 -f p.dat");
  EXPECT_EQ(out.substr(0, out.find("       M")),
            "     WARNING: \"1.4\" is not a whole number; it is rounded to 1.\n" + parsed +
                "     #\n"
                "     # Warning: this feature is not completely implemented - if the "
                "specified function contains\n"
                "     #          z-gradients it may not be correctly evaluated.\n"
                "     #\n");
  lines = split_lines(table("p.dat"));
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_NEAR(col(lines[1], 1), 0.5, 1e-6);  // the minimum of -sin(pi x) y (1 - y)
  EXPECT_NEAR(col(lines[1], 3), -0.25, 1e-6);
  stepping_state.solution_initialized = false;
  EXPECT_EQ(run("-u u -f bad.dat"),
            "     Error: Solution not initialized (use \"INIT\"). \"GETMINMAX\" command not executed...\n");
  EXPECT_FALSE(exists("bad.dat"));
}

// The streamfunction of a solid-body rotation about (x0, y0) has its one turning point there;
// on hexahedra a paraboloid has one minimum and the streamfunction is refused.
TEST_F(GetMinMax, StreamfunctionAndHexahedra) {
  setup(mesh_rect(3, 2, 0.0, 3.0, 0.0, 2.0, {1, 2, 3, 4}), "gvar_n 5\n");
  const double x0 = 1.37, y0 = 0.61;
  set_field(flow_fields.u[0], var_numbering.u, [&](double, double y, double) { return -(y - y0); });
  set_field(flow_fields.v[0], var_numbering.v, [&](double x, double, double) { return x - x0; });
  std::string out = run("-s -e -f psi.dat");
  EXPECT_EQ(out.find("Parsed"), std::string::npos);
  std::vector<std::string> lines = split_lines(table("psi.dat"));
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0], header_of({"t", "x", "y", "value"}));  // no strain rate with -s
  EXPECT_NEAR(col(lines[1], 1), x0, 1e-9);
  EXPECT_NEAR(col(lines[1], 2), y0, 1e-9);

  setup(mesh_box(2, 2, 1, {0, 2, 0, 2, 0, 1}, {1, 2, 3, 4, 5, 6}), "gvar_n 4\n");
  out = run("-u (x-0.6)^2+(y-1.3)^2+(z-0.4)^2");
  EXPECT_TRUE(has(out, "       Minimum at  (x,y,z) = (0.6, 1.3, 0.4), element ")) << out;
  lines = split_lines(table("minmax.dat"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], header_of({"t", "x", "y", "z", "value"}));
  EXPECT_NEAR(col(lines[1], 3), 0.4, 1e-12);
  EXPECT_EQ(run("-s -f h.dat"),
            "     Error: the streamfunction is available for two-dimensional and axisymmetric meshes only.\n");
  EXPECT_FALSE(exists("h.dat"));
}

// The gauge of the streamfunction (u = dpsi/dy, v = -dpsi/dx; axisymmetric: the Stokes
// streamfunction, u = (1/r) dpsi/dr, v = -(1/r) dpsi/dz). Where no flow crosses the boundary
// and the boundary is one curve, psi is 0 on it: a cellular flow in a box, psi =
// -sin(pi x) sin(pi y) / pi, has its vortex at -1/pi; two toroidal cells in a closed pipe,
// psi = r^2 (1 - r^2) sin(2 pi z), are +-1/4 at r = 1/sqrt 2. Otherwise psi is shifted so that
// its smallest node value is 0: the solid-body rotation psi = -((x - 1.37)^2 + (y - 0.61)^2)/2
// through the sides of [0, 3] x [0, 2] peaks at half the squared distance of the corner
// (3, 2); in a channel periodic in x, psi = y/2 - sin(pi x) sin(pi y) / pi has its walls on
// two streamlines, 0 and 1/2, its minimum 1/6 - sqrt(3)/(2 pi) on the node (1/2, 1/3) and its
// maximum 1/3 + sqrt(3)/(2 pi) at (3/2, 2/3), which reads as their difference 1/6 + sqrt(3)/pi.
TEST_F(GetMinMax, StreamfunctionGauge) {
  struct point {
    bool maximum;
    double x, y, value;
  };
  struct gauge_case {
    std::string name, mesh, statements;
    bool cyl, on_boundary;
    field_fn u, v;
    std::vector<point> want;
  };
  const double pi = M_PI, s3 = std::sqrt(3.0);
  const std::string periodic = "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n";
  const std::vector<gauge_case> cases = {
      {"cellular flow in a box", mesh_rect(3, 3, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 9\n", false, true,
       [=](double x, double y, double) { return -std::sin(pi * x) * std::cos(pi * y); },
       [=](double x, double y, double) { return std::cos(pi * x) * std::sin(pi * y); },
       {{false, 0.5, 0.5, -1.0 / pi}}},
      {"two cells in a closed pipe", mesh_rect(4, 3, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 9\n", true, true,
       [=](double x, double y, double) { return std::sin(2 * pi * x) * (2 - 4 * y * y); },
       [=](double x, double y, double) { return -2 * pi * y * (1 - y * y) * std::cos(2 * pi * x); },
       {{false, 0.75, std::sqrt(0.5), -0.25}, {true, 0.25, std::sqrt(0.5), 0.25}}},
      {"rotation through the sides", mesh_rect(3, 2, 0.0, 3.0, 0.0, 2.0, {1, 2, 3, 4}), "gvar_n 5\n", false, false,
       [](double, double y, double) { return -(y - 0.61); }, [](double x, double, double) { return x - 1.37; },
       {{true, 1.37, 0.61, (1.63 * 1.63 + 1.39 * 1.39) / 2}}},
      {"periodic channel", mesh_rect(4, 3, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n 9\n" + periodic, false, false,
       [=](double x, double y, double) { return 0.5 - std::sin(pi * x) * std::cos(pi * y); },
       [=](double x, double y, double) { return std::cos(pi * x) * std::sin(pi * y); },
       {{false, 0.5, 1.0 / 3, 0.0}, {true, 1.5, 2.0 / 3, 1.0 / 6 + s3 / pi}}},
  };
  for (const gauge_case& c : cases) {
    setup(c.mesh, c.statements, [&] { model_switches.isCylindrical = c.cyl; });
    set_field(flow_fields.u[0], var_numbering.u, c.u);
    set_field(flow_fields.v[0], var_numbering.v, c.v);
    std::filesystem::remove(dir.path / "psi.dat");
    const std::string out = run("-s -f psi.dat");
    EXPECT_TRUE(has(out, c.on_boundary ? "     Streamfunction: 0 on the boundary, which is one streamline.\n"
                                       : "     Streamfunction: shifted so that its smallest node value is 0 (the "
                                         "boundary is not one streamline).\n"))
        << c.name << "\n" << out;
    const std::vector<std::string> lines = exists("psi.dat") ? split_lines(table("psi.dat")) : std::vector<std::string>{};
    ASSERT_EQ(lines.size(), c.want.size() + 1) << c.name << "\n" << out;
    // Minima first, then maxima.
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const point& p = c.want[i];
      EXPECT_NEAR(col(lines[i + 1], 1), p.x, 1e-6) << c.name << " point " << i;
      EXPECT_NEAR(col(lines[i + 1], 2), p.y, 1e-6) << c.name << " point " << i;
      EXPECT_NEAR(col(lines[i + 1], 3), p.value, 1e-7) << c.name << " point " << i;
      std::printf("    %s: %s at (%.6f, %.6f), psi = %.9f (exact %.9f)\n", c.name.c_str(),
                  p.maximum ? "maximum" : "minimum", col(lines[i + 1], 1), col(lines[i + 1], 2), col(lines[i + 1], 3),
                  p.value);
    }
  }
  model_switches.isCylindrical = false;
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// The turning points of a field set at the nodes of u, searched as "-u u": maximum (true) or
// minimum and position of each, in the order of the table (minima first).
struct located_point {
  bool maximum;
  std::array<double, 3> x;
  double value;
};

std::vector<located_point> search_nodes(const std::string& table_text, int nd) {
  std::vector<located_point> out;
  const std::vector<std::string> lines = split_lines(table_text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto col = [&](int c) { return std::stod(lines[i].substr(25 * static_cast<std::size_t>(c), 25)); };
    located_point p{false, {col(1), col(2), nd == 3 ? col(3) : 0.0}, col(nd == 3 ? 4 : 3)};
    out.push_back(p);
  }
  return out;
}

class GetMinMaxOnSides : public diag_case {
 protected:
  std::string run(const std::string& args) {
    return captured([&] { DO_GETMINMAX(make_line("getminmax " + args)); });
  }
};

// A smooth turning point and a kink, each placed exactly on a corner or a side shared by
// elements. The kinks -(|x - 1| + 0.1)^2 are the discrete fields whose element polynomials
// each have their own stationary point in the neighbour, 0.1 beyond the shared line: no
// element holds a point of zero gradient, yet the field is largest on the line. Quadratic in
// every element, the fields are exact at N = 4.
struct side_case {
  std::string name;
  field_fn f;
  bool maximum;
  std::array<double, 3> at;
  double value;
};

double kink(double s) { return -(std::fabs(s) + 0.1) * (std::fabs(s) + 0.1); }

}  // namespace

// 4 x 4 straight-sided quadrilaterals over [0, 2]^2, not parallelograms, with the mesh lines
// x = 1 and y = 1 kept straight: the corner (1, 1) of four elements, the side x = 1 between
// two. Each case gives one turning point of its kind and none of the other, found from
// whichever element starts there and written once.
TEST_F(GetMinMaxOnSides, TurningPointsOnSharedCornersAndSides) {
  const map2 graded = [](double u, double v) {
    return std::array<double, 2>{2.0 * u + 0.15 * std::sin(2.0 * M_PI * u) * (1.0 + v),
                                 2.0 * v + 0.15 * std::sin(2.0 * M_PI * v) * (1.0 + u)};
  };
  const std::vector<side_case> cases = {
      {"smooth minimum on the corner", [](double x, double y, double) { return (x - 1) * (x - 1) + (y - 1) * (y - 1); },
       false, {1.0, 1.0, 0.0}, 0.0},
      {"kink maximum on the corner", [](double x, double y, double) { return kink(x - 1) + kink(y - 1); }, true,
       {1.0, 1.0, 0.0}, -0.02},
      {"smooth maximum on the side", [](double x, double y, double) { return 3 - (x - 1) * (x - 1) - 2 * (y - 0.7) * (y - 0.7); },
       true, {1.0, 0.7, 0.0}, 3.0},
      {"kink maximum on the side", [](double x, double y, double) { return kink(x - 1) - (y - 0.7) * (y - 0.7); }, true,
       {1.0, 0.7, 0.0}, -0.01},
      {"kink minimum on the side y = 1", [](double x, double y, double) { return (x - 1.3) * (x - 1.3) - kink(y - 1); },
       false, {1.3, 1.0, 0.0}, 0.01},
  };
  for (const side_case& c : cases) {
    setup(mesh_2d(4, 4, graded, {1, 2, 3, 4}), "gvar_n 4\n");
    set_field(flow_fields.u[0], var_numbering.u, c.f);
    std::filesystem::remove(dir.path / "t.dat");
    const std::string out = run("-u u -f t.dat");
    EXPECT_TRUE(has(out, c.maximum ? "     1 maximum and 0 minima found.\n" : "     0 maxima and 1 minimum found.\n"))
        << c.name << "\n" << out;
    const std::vector<located_point> found = exists("t.dat") ? search_nodes(table("t.dat"), 2) : std::vector<located_point>{};
    EXPECT_EQ(found.size(), 1u) << c.name << "\n" << out;
    if (found.size() != 1) continue;
    for (std::size_t d = 0; d < 2; ++d) EXPECT_NEAR(found[0].x[d], c.at[d], 1e-9) << c.name << " coordinate " << d;
    EXPECT_NEAR(found[0].value, c.value, 1e-12) << c.name;
  }
}

// Turning points on the domain's boundary are not interior turning points: a minimum on a
// wall, one 1e-5 from it (within 1e-3 of its element's parametric length 2), one on a
// corner of the domain, and a maximum on a side of id 0 with no element beyond. 0.01 from
// the wall the minimum is found.
TEST_F(GetMinMaxOnSides, NothingOnTheDomainBoundary) {
  const std::vector<std::pair<std::string, field_fn>> cases = {
      {"on the wall y = 0", [](double x, double y, double) { return (x - 0.7) * (x - 0.7) + y * y; }},
      {"1e-5 from the wall", [](double x, double y, double) { return (x - 0.7) * (x - 0.7) + (y - 1e-5) * (y - 1e-5); }},
      {"on the corner of the domain", [](double x, double y, double) { return x * x + y * y; }},
      {"on the unmarked side x = 2", [](double x, double y, double) { return 1 - (x - 2) * (x - 2) - (y - 1.2) * (y - 1.2); }},
  };
  for (const auto& [name, f] : cases) {
    setup(mesh_rect(4, 4, 0.0, 2.0, 0.0, 2.0, {1, 0, 3, 4}), "gvar_n 4\n");
    set_field(flow_fields.u[0], var_numbering.u, f);
    EXPECT_EQ(run("-u u -f t.dat"), "     Parsed function \"u\" for local turning point searching...\n" + none) << name;
    EXPECT_FALSE(exists("t.dat")) << name;
  }
  set_field(flow_fields.u[0], var_numbering.u,
            [](double x, double y, double) { return (x - 0.7) * (x - 0.7) + (y - 0.01) * (y - 0.01); });
  EXPECT_TRUE(has(run("-u u -f t.dat"), "     0 maxima and 1 minimum found.\n"));
  const std::vector<located_point> found = search_nodes(table("t.dat"), 2);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].x[0], 0.7, 1e-12);
  EXPECT_NEAR(found[0].x[1], 0.01, 1e-12);
}

// Two minima of (x - 1)^2 + ((y - 1)^2 - d^2)^2 on the shared side x = 1, at y = 1 +- d about
// the corner (1, 1), which is a saddle: 2d = 2e-4 apart (within 1e-3 of the element size
// 0.707) they are one turning point, reported once; 2d = 0.02 apart, two.
TEST_F(GetMinMaxOnSides, PointsCloserThanTheResolutionAreOne) {
  for (const double d : {1e-4, 1e-2}) {
    setup(mesh_rect(4, 4, 0.0, 2.0, 0.0, 2.0, {1, 2, 3, 4}), "gvar_n 5\n");
    set_field(flow_fields.u[0], var_numbering.u, [&](double x, double y, double) {
      const double q = (y - 1) * (y - 1) - d * d;
      return (x - 1) * (x - 1) + q * q;
    });
    std::filesystem::remove(dir.path / "t.dat");
    const std::string out = run("-u u -f t.dat");
    const std::vector<located_point> found = search_nodes(table("t.dat"), 2);
    ASSERT_EQ(found.size(), d < 1e-3 ? 1u : 2u) << d << "\n" << out;
    for (const located_point& p : found) {
      EXPECT_NEAR(p.x[0], 1.0, 1e-9) << d;
      EXPECT_NEAR(std::fabs(p.x[1] - 1.0), d, 1e-9) << d;
      EXPECT_NEAR(p.value, 0.0, 1e-15) << d;
    }
    if (found.size() == 2) {
      EXPECT_LT((found[0].x[1] - 1.0) * (found[1].x[1] - 1.0), 0.0);  // one on each side of the corner
    }
  }
}

// psi = sin(pi x) sin(pi y) over the unit square has one turning point, a maximum 1 at
// (1/2, 1/2): a vertex of four elements on 2 x 2 squares and on a graded 4 x 4 grid, the middle
// of the side x = 1/2 on 2 x 3. Searched as a formula (psi set at the nodes of u) and as the
// streamfunction of u = pi sin(pi x) cos(pi y), v = -pi cos(pi x) sin(pi y), which is 0 on the
// walls; and sin(pi x) sin(pi y) sin(pi z) on 2 x 2 x 2 cubes, the vertex of eight. The element
// polynomials put their own maximum just inside each element about the vertex, or just beyond
// it; in the first case f rises into every element from the vertex, where the Hessian is
// negative definite, and at N = 5 the points of the four elements lie up to 2.2e-3 apart, 3e-3
// of the element's size. One maximum and no minimum are found, within the discretisation error
// of position and value measured at each N (the largest of the cases: 1.15e-3 and 6.7e-6 at
// N = 5, 5.7e-7 and 1.6e-9 at N = 8, 2.5e-8 and 2.9e-12 at N = 9).
TEST_F(GetMinMaxOnSides, OneTurningPointOnASharedVertexOrSide) {
  // Breakpoints of the unit square along x and y, from the grid u = i / n of mesh_2d.
  const auto grid = [](std::vector<double> xs, std::vector<double> ys) {
    const auto along = [](const std::vector<double>& b, double u) {
      const double at = u * static_cast<double>(b.size() - 1);
      const std::size_t i = std::min(static_cast<std::size_t>(at), b.size() - 2);
      return b[i] + (at - static_cast<double>(i)) * (b[i + 1] - b[i]);
    };
    return mesh_2d(static_cast<int>(xs.size() - 1), static_cast<int>(ys.size() - 1),
                   [=](double u, double v) {
                     return std::array<double, 2>{along(xs, u), along(ys, v)};
                   },
                   {1, 2, 3, 4});
  };
  const std::vector<std::pair<std::string, std::string>> meshes = {
      {"vertex of 2 x 2", grid({0, 0.5, 1}, {0, 0.5, 1})},
      {"side of 2 x 3", grid({0, 0.5, 1}, {0, 1.0 / 3, 2.0 / 3, 1})},
      {"vertex of a graded 4 x 4", grid({0, 0.3, 0.5, 0.8, 1}, {0, 0.2, 0.5, 0.65, 1})},
      {"vertex of 2 x 2 x 2", mesh_box(2, 2, 2, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6})},
  };
  struct resolution {
    int N;
    double position, value;
  };
  const double pi = M_PI;
  const std::vector<resolution> resolutions = {{5, 2e-3, 1e-5}, {8, 1e-6, 5e-9}, {9, 5e-8, 1e-11}};
  std::vector<std::array<double, 2>> largest(resolutions.size(), {0.0, 0.0});
  for (const auto& [where, mesh] : meshes)
    for (std::size_t k = 0; k < resolutions.size(); ++k) {
      const resolution& r = resolutions[k];
      setup(mesh, "gvar_n " + std::to_string(r.N) + "\n");
      const int nd = mesh_data.Ndimension == 3 ? 3 : 2;
      for (const bool psi : {false, true}) {
        if (psi && nd == 3) continue;
        const std::string name = where + ", N = " + std::to_string(r.N) + (psi ? ", streamfunction" : ", formula");
        if (psi) {
          set_field(flow_fields.u[0], var_numbering.u,
                    [=](double x, double y, double) { return pi * std::sin(pi * x) * std::cos(pi * y); });
          set_field(flow_fields.v[0], var_numbering.v,
                    [=](double x, double y, double) { return -pi * std::cos(pi * x) * std::sin(pi * y); });
        } else {
          set_field(flow_fields.u[0], var_numbering.u, [=](double x, double y, double z) {
            return std::sin(pi * x) * std::sin(pi * y) * (nd == 3 ? std::sin(pi * z) : 1.0);
          });
        }
        std::filesystem::remove(dir.path / "t.dat");
        const std::string out = run(psi ? "-s -f t.dat" : "-u u -f t.dat");
        EXPECT_TRUE(has(out, "     1 maximum and 0 minima found.\n")) << name << "\n" << out;
        EXPECT_FALSE(has(out, "Minimum at")) << name << "\n" << out;
        const std::vector<located_point> found = exists("t.dat") ? search_nodes(table("t.dat"), nd)
                                                                 : std::vector<located_point>{};
        EXPECT_EQ(found.size(), 1u) << name << "\n" << out;
        if (found.size() != 1) continue;
        const double z = nd == 3 ? found[0].x[2] - 0.5 : 0.0;
        const double off = std::hypot(found[0].x[0] - 0.5, found[0].x[1] - 0.5, z);
        EXPECT_LE(off, r.position) << name;
        EXPECT_NEAR(found[0].value, 1.0, r.value) << name;
        largest[k] = {std::max(largest[k][0], off), std::max(largest[k][1], std::fabs(found[0].value - 1.0))};
      }
    }
  for (std::size_t k = 0; k < resolutions.size(); ++k)
    std::printf("    one turning point on a shared vertex or side, N = %d: off by %.2e, value by %.2e at most\n",
                resolutions[k].N, largest[k][0], largest[k][1]);
}

// A small turning point in the cell of the node grid next to each side of an element: the
// middle element of 3 x 3 unit squares, and for each side also the element across the mesh
// whose opposite side is a wall. In coordinates S (normal to the side, into the element) and
// T (along it) scaled by the cell's widths, f = c + m ((S^3 - 3 S T^2)/6 - e (S^2 + T^2)/2)
// has its one turning point at S = T = 0, a maximum (m = 1) or a minimum (m = -1) of value c,
// and three saddles 2e from it; its Hessian is definite only within e of it (in S, T), where
// no node lies, so that only the cell's own start reaches it. Of degree 3 in S and 2 in T, the
// field is exact at every N.
TEST_F(GetMinMaxOnSides, SmallTurningPointNextToEachSideOfAnElement) {
  struct side_cell {
    std::string name;
    double ex, ey;       // lower left corner of the element
    std::size_t normal;  // 0: the side is x = const, 1: y = const
    bool low;            // the side at the lower coordinate of the element
  };
  const std::vector<side_cell> cases = {
      {"left side, interior element", 1, 1, 0, true},  {"right side, interior element", 1, 1, 0, false},
      {"lower side, interior element", 1, 1, 1, true}, {"upper side, interior element", 1, 1, 1, false},
      {"left side, wall on the right", 2, 1, 0, true}, {"right side, wall on the left", 0, 1, 0, false},
      {"lower side, wall above", 1, 2, 1, true},       {"upper side, wall below", 1, 0, 1, false},
  };
  const double e = 0.3, c = 0.25;
  for (const int N : {7, 10, 13})
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const side_cell& q = cases[k];
      const bool maximum = k % 2 == 0;
      const std::string name = q.name + ", N = " + std::to_string(N) + (maximum ? ", maximum" : ", minimum");
      setup(mesh_rect(3, 3, 0.0, 3.0, 0.0, 3.0, {1, 2, 3, 4}), "gvar_n " + std::to_string(N) + "\n");
      const std::vector<double>& xi = gll_basis.gll_pts;
      // The first cell from the side, 0.6 of its width in; along the side, the cell at the
      // middle, 0.05 of its width past its centre.
      const std::size_t j = static_cast<std::size_t>(N - 1) / 2;
      const double w_in = (xi[1] - xi[0]) / 2, w_along = (xi[j + 1] - xi[j]) / 2;
      const double corner[2] = {q.ex, q.ey};
      const std::size_t along = 1 - q.normal;
      std::array<double, 2> at{};
      at[q.normal] = corner[q.normal] + (q.low ? 0.6 * w_in : 1.0 - 0.6 * w_in);
      at[along] = corner[along] + (1 + xi[j]) / 2 + 0.55 * w_along;
      const double m = maximum ? 1.0 : -1.0, inward = q.low ? 1.0 : -1.0;
      const auto scaled = [=](double x, double y) {
        const double p[2] = {x, y};
        return std::pair{inward * (p[q.normal] - at[q.normal]) / w_in, (p[along] - at[along]) / w_along};
      };
      set_field(flow_fields.u[0], var_numbering.u, [=](double x, double y, double) {
        const auto [S, T] = scaled(x, y);
        return c + m * ((S * S * S - 3 * S * T * T) / 6 - e * (S * S + T * T) / 2);
      });
      // No node where the Hessian is definite.
      double nearest = 1e300;
      for (std::size_t i = 0; i < static_cast<std::size_t>(mesh_data.Nelemental); ++i) {
        const auto [S, T] = scaled(geometry.node_x[i], geometry.node_y[i]);
        nearest = std::min(nearest, std::hypot(S, T));
      }
      ASSERT_GT(nearest, e) << name;
      std::filesystem::remove(dir.path / "t.dat");
      const std::string out = run("-u u -f t.dat");
      EXPECT_TRUE(has(out, maximum ? "     1 maximum and 0 minima found.\n" : "     0 maxima and 1 minimum found.\n"))
          << name << "\n"
          << out;
      const std::vector<located_point> found = exists("t.dat") ? search_nodes(table("t.dat"), 2)
                                                               : std::vector<located_point>{};
      EXPECT_EQ(found.size(), 1u) << name << "\n" << out;
      if (found.size() != 1) continue;
      EXPECT_NEAR(found[0].x[0], at[0], 1e-10) << name;
      EXPECT_NEAR(found[0].x[1], at[1], 1e-10) << name;
      EXPECT_NEAR(found[0].value, c, 1e-12) << name;
    }
}

// In hexahedra: the corner (1, 1, 1) of eight elements, and an edge x = y = 1 of four.
TEST_F(GetMinMaxOnSides, HexahedraCornerAndEdge) {
  const std::vector<side_case> cases = {
      {"smooth minimum on the corner of eight",
       [](double x, double y, double z) { return (x - 1) * (x - 1) + (y - 1) * (y - 1) + (z - 1) * (z - 1); }, false,
       {1.0, 1.0, 1.0}, 0.0},
      {"kink maximum on the edge of four",
       [](double x, double y, double z) { return kink(x - 1) + kink(y - 1) - (z - 0.6) * (z - 0.6); }, true,
       {1.0, 1.0, 0.6}, -0.02},
  };
  for (const side_case& c : cases) {
    setup(mesh_box(2, 2, 2, {0, 2, 0, 2, 0, 2}, {1, 2, 3, 4, 5, 6}), "gvar_n 4\n");
    set_field(flow_fields.u[0], var_numbering.u, c.f);
    std::filesystem::remove(dir.path / "t.dat");
    const std::string out = run("-u u -f t.dat");
    EXPECT_TRUE(has(out, c.maximum ? "     1 maximum and 0 minima found.\n" : "     0 maxima and 1 minimum found.\n"))
        << c.name << "\n" << out;
    const std::vector<located_point> found = exists("t.dat") ? search_nodes(table("t.dat"), 3) : std::vector<located_point>{};
    EXPECT_EQ(found.size(), 1u) << c.name << "\n" << out;
    if (found.size() != 1) continue;
    for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(found[0].x[d], c.at[d], 1e-9) << c.name << " coordinate " << d;
    EXPECT_NEAR(found[0].value, c.value, 1e-12) << c.name;
  }
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// The turning points of the table t.dat: the kind of each comes from the order (minima first)
// and the counts the command prints.
std::vector<located_point> table_points(const std::string& table_text, std::size_t nmin) {
  std::vector<located_point> found = search_nodes(table_text, 2);
  for (std::size_t i = nmin; i < found.size(); ++i) found[i].maximum = true;
  return found;
}

}  // namespace

// A corner eddy set by a formula: f = X^2 Y^2 (b - X - Y), X and Y the distances from the
// walls of one corner of the unit square, vanishes with its normal derivative on both walls,
// as a streamfunction at no-slip walls does, and has one interior turning point, a maximum
// at X = Y = 2b/5 with the value (2b/5)^4 b/5. b = 3/32 puts it 0.15 of an element of the
// 4 x 4 mesh from both walls, where the Hessian is definite only in a patch that holds no node
// at N = 7; of degree 3 in each coordinate, the field is exact at every N. It is found once,
// at every N and in every corner, and nothing on the walls, where f is stationary.
TEST_F(GetMinMaxOnSides, SmallTurningPointNearACornerAtEveryN) {
  const double b = 3.0 / 32, at = 2 * b / 5, peak = std::pow(at, 4) * b / 5;
  const std::vector<std::pair<double, double>> corners = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const int N : {7, 8, 9, 10, 11, 12, 13})
    for (const auto& [cx, cy] : corners) {
      const std::string name = "N = " + std::to_string(N) + ", corner (" + std::to_string(int(cx)) + ", " +
                               std::to_string(int(cy)) + ")";
      setup(mesh_rect(4, 4, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "gvar_n " + std::to_string(N) + "\n");
      set_field(flow_fields.u[0], var_numbering.u, [&](double x, double y, double) {
        const double X = std::fabs(x - cx), Y = std::fabs(y - cy);
        return X * X * Y * Y * (b - X - Y);
      });
      std::filesystem::remove(dir.path / "t.dat");
      const std::string out = run("-u u -f t.dat");
      EXPECT_TRUE(has(out, "     1 maximum and 0 minima found.\n")) << name << "\n" << out;
      const std::vector<located_point> found = exists("t.dat") ? table_points(table("t.dat"), 0) : std::vector<located_point>{};
      ASSERT_EQ(found.size(), 1u) << name << "\n" << out;
      EXPECT_NEAR(found[0].x[0], cx == 0 ? at : 1 - at, 1e-10) << name;
      EXPECT_NEAR(found[0].x[1], cy == 0 ? at : 1 - at, 1e-10) << name;
      EXPECT_NEAR(found[0].value, peak, 1e-15) << name;
    }
  std::printf("    corner eddy: maximum %.6e at %.6f from both walls, found at N = 7 to 13 in every corner\n", peak, at);
}

// The cavity: Stokes flow under the smooth lid u = 16 x^2 (1 - x)^2 on a uniform 4 x 4
// mesh. The streamfunction has the primary vortex, a minimum on the mirror line x = 1/2, and
// in each lower corner the first corner eddy, turning the other way (psi > 0, about 1.68e-6
// near (0.037, 0.037)), mirror images of each other. Both eddies are found at N = 7 and 11,
// where the nodes of the corner elements miss the patch of definite Hessian.
TEST(GetMinMaxCavity, CornerEddiesOfTheStokesCavity) {
  const std::string walls = "btag 1 vel 1 0 0\nbtag 2 vel 1 0 0\nbtag 4 vel 1 0 0\nbtag 3 vel 1 '16*x^2*(1-x)^2' 0\n";
  // N and the deviation of the eddy's psi from 1.68e-6 allowed: the coarse N = 7 is 12 % low.
  for (const auto& [N, tol] : {std::pair{7, 0.25e-6}, std::pair{11, 0.02e-6}}) {
    scratch_dir dir("getminmax_cavity");
    ASSERT_FALSE(run_setup(dir, "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\ngvar_rkv 1\ngvar_dt 0.01\n" + walls,
                           "m.msh", mesh_rect(4, 4, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}))
                     .stopped);
    const std::string out = run_commands(dir.path, "stokes -to -10\ngetminmax -s -f e.dat\n");
    ASSERT_TRUE(has(out, "     Streamfunction: 0 on the boundary, which is one streamline.\n")) << out;
    const std::string two = "     2 maxima and ";
    const std::size_t said = out.find(two);
    ASSERT_NE(said, std::string::npos) << "N = " << N << "\n" << out;
    const std::size_t nmin = std::stoul(out.substr(said + two.size()));
    const std::vector<located_point> found = table_points(dir.read("e.dat"), nmin);
    ASSERT_EQ(found.size(), nmin + 2) << out;
    // The primary vortex is the last minimum found (its element is the last to hold one).
    const located_point &vortex = found[nmin - 1], &left = found[nmin], &right = found[nmin + 1];
    EXPECT_NEAR(vortex.x[0], 0.5, 1e-6) << N;
    EXPECT_LT(vortex.value, -0.08) << N;
    EXPECT_NEAR(left.x[0], 0.037, 2e-3) << N;
    EXPECT_NEAR(left.x[1], 0.037, 2e-3) << N;
    EXPECT_NEAR(left.value, 1.68e-6, tol) << N;
    EXPECT_NEAR(right.x[0], 1 - left.x[0], 1e-9) << N;
    EXPECT_NEAR(right.x[1], left.x[1], 1e-9) << N;
    EXPECT_NEAR(right.value, left.value, 1e-14) << N;
    std::printf("    cavity, N = %d: corner eddies psi = %.4e at (%.5f, %.5f) and (%.5f, %.5f)\n", N, left.value,
                left.x[0], left.x[1], right.x[0], right.x[1]);
  }
}

}  // namespace trelk::test

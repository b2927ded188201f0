#include <cmath>
#include <filesystem>
#include <numbers>

#include "numerics/quadrature.hpp"
#include "output/restart_fixture.hpp"

namespace trelk::test {

namespace {

bool load(const std::string& file, bool use_mesh = false, std::string* out = nullptr) {
  stdout_capture cap;
  std::int32_t status = 0;
  const bool ok = TRY_LOAD_NEW(file, -1, 1.0, true, use_mesh, status);
  const std::string text = cap.take();
  if (out) *out = text;
  return ok;
}

bool save(const std::string& file, bool coords = false) {
  stdout_capture cap;
  const bool ok = TRY_SAVE_NEW(file, false, 0, coords);
  cap.take();
  return ok;
}

// The largest difference between u (level 0) and f at the nodes.
double u_error(const field_fn& f) {
  const var_map& vm = var_numbering.u;
  double e = 0.0;
  for (std::size_t g = 0; g < static_cast<std::size_t>(vm.Nglobal); ++g) {
    const auto l = static_cast<std::size_t>(vm.gmap_inv[g] - 1);
    e = std::max(e, std::fabs(flow_fields.u[0][g] - f(0, 0, geometry.node_x[l], geometry.node_y[l])));
  }
  return e;
}

// A polynomial of degree d in x and in y.
field_fn poly(int d) {
  return [d](int var, int level, double x, double y) {
    double s = 0.3 * var + 0.1 * level;
    for (int i = 0; i <= d; ++i)
      for (int j = 0; j <= d; ++j) s += std::pow(x - 0.4, i) * std::pow(y + 0.2, j) / (1.0 + i + 2 * j);
    return s;
  };
}

}  // namespace

// Same elements, another degree: polynomials the saved degree holds come back exactly at the
// new nodes, whether the degree rises or falls; the same degree is a copy.
TEST(RestartReinterpolation, OtherDegreeIsExactForPolynomials) {
  struct pair {
    int saved, current, degree;
  };
  for (const pair c : {pair{3, 7, 2}, pair{5, 8, 4}, pair{4, 4, 3}, pair{8, 5, 4}, pair{2, 9, 1}}) {
    scratch_dir a("reinterp-from"), b("reinterp-to");
    setup_rect(a, 3, 2, c.saved);
    fill_flow(poly(c.degree));
    const std::string file = (a.path / "p.dat").string();
    ASSERT_TRUE(save(file));
    setup_rect(b, 3, 2, c.current);
    std::string out;
    ASSERT_TRUE(load(file, false, &out)) << out;
    if (c.saved != c.current) {
      EXPECT_TRUE(has(out, "       Mismatch in nodes per element side - data fields will be interpolated from N = " +
                               std::to_string(c.saved) + " to N = " + std::to_string(c.current) + ".\n"));
    }
    const double err = u_error(poly(c.degree));
    std::printf("N %d -> %d, polynomial of degree %d: max error %.2e\n", c.saved, c.current, c.degree, err);
    EXPECT_LT(err, 1e-12);
  }
}

// The interpolation matrix, direction by direction, on hexahedra too.
TEST(RestartReinterpolation, ElementVectorsInThreeDimensions) {
  for (const int ndim : {2, 3}) {
    const int ns = 4, nc = 6, nelem = 2;
    tensor_node_map ms, mc;
    MAKE_ELEM_NUM_MAP(ms, ndim, ns);
    MAKE_ELEM_NUM_MAP(mc, ndim, nc);
    std::vector<double> xs(ns), xc(nc);
    CALC_GLL_PTS(ns, xs);
    CALC_GLL_PTS(nc, xc);
    const int kz_s = ndim == 3 ? ns : 1, kz = ndim == 3 ? nc : 1;
    const int nps = ns * ns * kz_s, npe = nc * nc * kz;
    // f(eta, xi, zeta) of degree 3 in each, a different one per element.
    const auto f = [](int e, double a, double b, double c) {
      return (1 + e) * a * a * a - b * b * c + 0.5 * b * c * c * c + a * b * c - 2.0;
    };
    std::vector<double> vin(static_cast<std::size_t>(nelem * nps)), vout(static_cast<std::size_t>(nelem * npe), 0.0);
    for (int e = 0; e < nelem; ++e)
      for (int k = 1; k <= kz_s; ++k)
        for (int j = 1; j <= ns; ++j)
          for (int i = 1; i <= ns; ++i)
            vin[static_cast<std::size_t>(e * nps + ms(i, j, k) - 1)] =
                f(e, xs[static_cast<std::size_t>(i - 1)], xs[static_cast<std::size_t>(j - 1)],
                  ndim == 3 ? xs[static_cast<std::size_t>(k - 1)] : 0.3);
    REINTERPOLATE_EL_VECT(vin, vout, mc, xc, nelem, ndim, ns, nc, npe);
    double err = 0.0;
    for (int e = 0; e < nelem; ++e)
      for (int k = 1; k <= kz; ++k)
        for (int j = 1; j <= nc; ++j)
          for (int i = 1; i <= nc; ++i)
            err = std::max(err, std::fabs(vout[static_cast<std::size_t>(e * npe + mc(i, j, k) - 1)] -
                                          f(e, xc[static_cast<std::size_t>(i - 1)], xc[static_cast<std::size_t>(j - 1)],
                                            ndim == 3 ? xc[static_cast<std::size_t>(k - 1)] : 0.3)));
    std::printf("%d-D element vectors N %d -> %d: max error %.2e\n", ndim, ns, nc, err);
    EXPECT_LT(err, 1e-13);
  }
}

// A smooth field that no degree holds: the error at the new nodes falls spectrally with the
// saved degree.
TEST(RestartReinterpolation, SmoothFieldsConvergeSpectrally) {
  const field_fn f = [](int, int, double x, double y) { return std::sin(2.0 * x) * std::exp(y); };
  std::vector<double> errors;
  for (int ns = 3; ns <= 11; ns += 2) {
    scratch_dir a("reinterp-smooth"), b("reinterp-smooth-to");
    setup_rect(a, 2, 2, ns);
    fill_flow(f);
    const std::string file = (a.path / "s.dat").string();
    ASSERT_TRUE(save(file));
    setup_rect(b, 2, 2, 14);
    ASSERT_TRUE(load(file));
    errors.push_back(u_error(f));
    std::printf("saved N = %2d, loaded onto N = 14: max error %.3e\n", ns, errors.back());
  }
  for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_LT(errors[i], errors[i - 1] * 0.05) << i;
  EXPECT_LT(errors.back(), 1e-9);
}

// Onto another mesh by position. The same (curved) mesh gives the saved values back; a
// polynomial the saved degree holds is exact on any mesh of the domain; a smooth field on a
// refined mesh converges spectrally with the saved degree.
TEST(RestartReinterpolation, OtherMeshByPosition) {
  const field_fn smooth = [](int, int, double x, double y) { return std::sin(1.3 * x) * std::exp(0.7 * y) + x * y; };
  const std::string arc = "gvar_circular 0 0\n";
  const auto annulus = [](int nr, int nt) {
    return mesh_annulus(nr, nt, 1.0, 2.0, 0.0, std::numbers::pi / 2, {1, 2, 3, 4});
  };
  {
    scratch_dir a("phys-same");
    setup_mesh(a, annulus(2, 3), 6, arc);
    fill_flow(smooth);
    const std::string file = (a.path / "m.dat").string();
    ASSERT_TRUE(save(file, true));
    fill_random(3);
    std::string out;
    ASSERT_TRUE(load(file, true, &out)) << out;
    const double err = u_error(smooth);
    std::printf("same curved mesh by position: max error %.2e\n", err);
    EXPECT_LT(err, 1e-12);
    EXPECT_TRUE(has(out, "       Reinterpolating 2D data onto new physical mesh...\n"));
    EXPECT_FALSE(has(out, "outside the saved mesh"));
  }
  {
    scratch_dir a("phys-poly"), b("phys-poly-to");
    setup_rect(a, 2, 2, 5);
    fill_flow(poly(4));
    const std::string file = (a.path / "p.dat").string();
    ASSERT_TRUE(save(file, true));
    setup_rect(b, 3, 4, 6);
    std::string out;
    ASSERT_TRUE(load(file, true, &out)) << out;
    EXPECT_TRUE(has(out, "       Field 4 (parameter): Restart file has 4 elements (current mesh has 12 elements).\n"));
    EXPECT_TRUE(has(out, "       Restart file mesh has N = 5 nodes per element side; current mesh has N = 6.\n"));
    const double err = u_error(poly(4));
    std::printf("degree-4 polynomial from 2 x 2 elements of N = 5 onto 3 x 4 of N = 6: max error %.2e\n", err);
    EXPECT_LT(err, 1e-10);
  }
  std::vector<double> errors;
  for (int ns = 3; ns <= 11; ns += 2) {
    scratch_dir a("phys-refine"), b("phys-refine-to");
    setup_mesh(a, annulus(2, 2), ns, arc);
    fill_flow(smooth);
    const std::string file = (a.path / "r.dat").string();
    ASSERT_TRUE(save(file, true));
    setup_mesh(b, annulus(3, 5), 8, arc);
    std::string out;
    ASSERT_TRUE(load(file, true, &out));
    errors.push_back(u_error(smooth));
    // Coarse saved arcs leave some nodes of the true arcs outside the saved mesh.
    const std::size_t w = out.find("Warning: ");
    const std::string outside = w == std::string::npos ? "0" : out.substr(w + 9, out.find(' ', w + 9) - w - 9);
    std::printf("annulus 2 x 2 of N = %2d onto 3 x 5 of N = 8: max error %.3e, nodes outside %s\n", ns, errors.back(),
                outside.c_str());
    // Quadratic arcs (N = 3) leave 28 nodes outside; from N = 5 on the arcs hold them all.
    if (ns == 3) {
      EXPECT_GT(std::stoi(outside), 0);
    } else {
      EXPECT_EQ(outside, "0") << "saved N = " << ns;
    }
  }
  for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_LT(errors[i], errors[i - 1] * 0.05) << i;
  EXPECT_LT(errors.back(), 1e-6);
}

// Nodes of the current mesh beyond the saved domain are counted and take the value of the
// nearest saved node.
TEST(RestartReinterpolation, NodesOutsideTakeTheNearestSavedValue) {
  scratch_dir a("phys-out"), b("phys-out-to");
  const field_fn f = [](int, int, double x, double y) { return x + 2.0 * y; };
  setup_rect(a, 2, 1, 3);
  fill_flow(f);
  const std::vector<double> xs = geometry.node_x, ys = geometry.node_y;
  const std::string file = (a.path / "o.dat").string();
  ASSERT_TRUE(save(file, true));
  setup_mesh(b, mesh_rect(5, 2, 0.0, 2.5, 0.0, 1.0, {1, 2, 3, 4}), 3);
  std::string out;
  ASSERT_TRUE(load(file, true, &out)) << out;
  const var_map& vm = var_numbering.u;
  std::int64_t outside = 0;
  for (std::size_t l = 0; l < geometry.node_x.size(); ++l) outside += geometry.node_x[l] > 2.0 + 1e-9;
  EXPECT_TRUE(has(out, "       Warning: " + std::to_string(outside) +
                           " nodes of the current mesh lie outside the saved mesh; they take the value of the nearest "
                           "saved node.\n"))
      << out;
  for (std::size_t g = 0; g < static_cast<std::size_t>(vm.Nglobal); ++g) {
    const auto l = static_cast<std::size_t>(vm.gmap_inv[g] - 1);
    const double x = geometry.node_x[l], y = geometry.node_y[l];
    double expect = f(0, 0, x, y);
    if (x > 2.0 + 1e-9) {
      std::size_t best = 0;
      for (std::size_t q = 1; q < xs.size(); ++q)
        if (std::hypot(xs[q] - x, ys[q] - y) < std::hypot(xs[best] - x, ys[best] - y)) best = q;
      expect = f(0, 0, xs[best], ys[best]);
    }
    ASSERT_NEAR(flow_fields.u[0][g], expect, 1e-12) << x << " " << y;
  }
  std::printf("%lld of %zu nodes outside the saved mesh\n", static_cast<long long>(outside), geometry.node_x.size());
  // The last column of two elements lies beyond x = 2: two of its three node columns each.
  EXPECT_EQ(outside, 2 * 2 * 3);
  EXPECT_EQ(geometry.node_x.size(), 10u * 9u);
}

// The one-call form on the node arrays of two meshes, as a caller with its own saved mesh uses
// it: a quadratic the saved degree holds comes back exactly at the nodes inside the saved
// mesh, a node beyond it takes the value of the nearest saved node, and the call says so.
TEST(RestartReinterpolation, OneCallOnTheNodeArraysOfTwoMeshes) {
  scratch_dir a("phys-call"), b("phys-call-to");
  const auto f = [](double x, double y) { return x * y + 0.5 * x * x - y * y + 0.25; };
  setup_rect(a, 2, 1, 3);  // [0, 2] x [0, 1]
  const std::vector<double> xs = geometry.node_x, ys = geometry.node_y;
  const std::int32_t nelem_saved = mesh_data.Nelem;
  std::vector<double> vin(xs.size());
  for (std::size_t q = 0; q < xs.size(); ++q) vin[q] = f(xs[q], ys[q]);
  // Three elements across: no current node lies as near to two saved nodes.
  setup_mesh(b, mesh_rect(5, 3, 0.0, 2.5, 0.0, 1.0, {1, 2, 3, 4}), 3);
  const geometry_t& g = geometry;
  std::vector<double> vout(g.node_x.size(), -1.0);
  stdout_capture cap;
  REINTERP_PHYS_VECT(2, xs, ys, {}, g.node_x, g.node_y, {}, vin, vout, nelem_saved, mesh_data.Nelem, 3, mesh_data.npe);
  const std::string out = cap.take();
  EXPECT_EQ(out,
            "       Reinterpolating 2D data onto new physical mesh...\n"
            "       Warning: 18 nodes of the current mesh lie outside the saved mesh; they take the value of the "
            "nearest saved node.\n");
  double worst = 0.0;
  for (std::size_t l = 0; l < g.node_x.size(); ++l) {
    const double x = g.node_x[l], y = g.node_y[l];
    double expect = f(x, y);
    if (x > 2.0 + 1e-9) {
      std::size_t best = 0;
      for (std::size_t q = 1; q < xs.size(); ++q)
        if (std::hypot(xs[q] - x, ys[q] - y) < std::hypot(xs[best] - x, ys[best] - y)) best = q;
      expect = vin[best];
    } else {
      worst = std::max(worst, std::fabs(vout[l] - expect));
    }
    ASSERT_NEAR(vout[l], expect, 1e-12) << x << " " << y;
  }
  std::printf("quadratic by position onto another mesh in one call: max error %.2e inside\n", worst);
}

// Hexahedra by position: the same box, and a refined one with a polynomial the saved degree
// holds.
TEST(RestartReinterpolation, OtherMeshInThreeDimensions) {
  const field_fn f = [](int, int, double x, double y) { return x * x - 0.5 * x * y + y; };
  const std::string box = mesh_box(1, 1, 2, {0, 1, 0, 1, 0, 2}, {1, 1, 1, 1, 1, 1});
  scratch_dir a("phys-3d"), b("phys-3d-to");
  setup_mesh(a, box, 3);
  fill_flow(f);
  const std::string file = (a.path / "h.dat").string();
  ASSERT_TRUE(save(file, true));
  fill_random(2);
  std::string out;
  ASSERT_TRUE(load(file, true, &out)) << out;
  EXPECT_TRUE(has(out, "       Loaded z-coordinate vector of size 54\n"));
  EXPECT_TRUE(has(out, "       Reinterpolating 3D data onto new physical mesh...\n"));
  EXPECT_LT(u_error(f), 1e-12);
  setup_mesh(b, mesh_box(2, 2, 3, {0, 1, 0, 1, 0, 2}, {1, 1, 1, 1, 1, 1}), 4);
  ASSERT_TRUE(load(file, true, &out)) << out;
  const double err = u_error(f);
  std::printf("3-D box 1 x 1 x 2 of N = 3 onto 2 x 2 x 3 of N = 4: max error %.2e\n", err);
  EXPECT_LT(err, 1e-10);

  // A file of two quadrilaterals in a run of two hexahedra is refused, with or without its
  // coordinates.
  scratch_dir c("phys-2d-in-3d");
  setup_rect(c, 2, 1, 3);
  fill_flow(f);
  const std::string flat = (c.path / "q.dat").string();
  ASSERT_TRUE(save(flat, true));
  setup_mesh(c, box, 3);
  const flow_snapshot snap = take_snapshot();
  for (const bool use_mesh : {false, true}) {
    EXPECT_FALSE(load(flat, use_mesh, &out));
    EXPECT_TRUE(has(out, "     Error! The restart file holds two-dimensional data; the current mesh is three-dimensional. "
                         "File load aborted.\n"))
        << out;
    EXPECT_TRUE(unchanged(snap));
  }
}

// Which base-flow vectors a record reaches: by its level, w only with w active, a scalar only
// with a scalar, imaginary parts of w where real ones would go. A variable replaced at the
// current level alone has no history: its older levels repeat the current one.
TEST(RestartPlacing, RecordsReachTheirBaseFlowVectors) {
  scratch_dir dir("place");
  setup_rect(dir, 2, 1, 3);
  fill_random(31);
  const std::int64_t ne = mesh_data.Nelemental;
  const std::vector<double> ones(static_cast<std::size_t>(ne), 1.0), twos(static_cast<std::size_t>(ne), 2.0);
  const std::string file = (dir.path / "r.dat").string();
  dir.write("r.dat", restart_head(10)
                         .params()
                         .field(0, 0, 3, 1, ones)
                         .field(2, 1, 2, 1, twos)
                         .field(4, 0, 3, 1, twos)
                         .field(1, 0, 4, 1, twos)
                         .bytes);
  flow_snapshot s = take_snapshot();
  ASSERT_TRUE(load(file));
  const flow_fields_t& f = flow_fields;
  EXPECT_TRUE(std::all_of(f.u[0].begin(), f.u[0].end(), [](double x) { return x == 1.0; }));
  EXPECT_TRUE(same_bits(f.u[1], f.u[0]));
  EXPECT_TRUE(same_bits(f.u[2], f.u[0]));
  EXPECT_TRUE(same_bits(f.u[3], s.f.u[3]));
  EXPECT_TRUE(same_bits(f.w[1], s.f.w[1]));  // no w in this run
  EXPECT_TRUE(same_bits(f.v[0], s.f.v[0]));  // level 4 reaches nothing
  EXPECT_TRUE(f.s[0].empty());
  EXPECT_FALSE(base_scalar_loaded);

  model_switches.isWvel = true;
  ASSERT_TRUE(load(file));
  EXPECT_TRUE(std::all_of(f.w[1].begin(), f.w[1].end(), [](double x) { return x == 2.0; }));
  EXPECT_TRUE(same_bits(f.w[0], s.f.w[0]));

  // With a scalar the real scalar record marks the scalar as loaded.
  scratch_dir sdir("place-scalar");
  setup_rect(sdir, 2, 1, 3, "btag 1 s 1\n");
  fill_random(32);
  ASSERT_TRUE(load(file));
  EXPECT_TRUE(base_scalar_loaded);
  EXPECT_TRUE(std::all_of(f.s[0].begin(), f.s[0].end(), [](double x) { return x == 2.0; }));
}

}  // namespace trelk::test

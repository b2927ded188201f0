// Every derived quantity of the field writer against its exact value, node by node, read back
// from the file: one table of manufactured fields on a plane mesh, an axisymmetric mesh with
// swirl that reaches the axis and hexahedra, divergence-free fields with their streamfunctions,
// and perturbation fields in the real form and as complex modes. Second check: the columns of
// one file agree with one another as the invariants require (the strain-rate vector is an
// eigenvector of the written gradients' strain, lambda-2 and the dissipation follow from the
// written columns, the velocity is the curl of the written streamfunction).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "output/exact_fields.hpp"
#include "output/tec_fixture.hpp"

namespace trelk::test {

namespace {

constexpr double RKV = 20.0;

// A row: the mesh, whether it is axisymmetric with swirl or hexahedral, and the field's
// components (x, y, z or axial, radial, azimuthal) with their plain gradient at a node. A
// perturbation row (m > 0) is field 1 of wavenumber m: U holds the written components, the real
// parts (without complex, the in-plane ones and the out-of-phase swirl), Uim the imaginary
// parts of a complex mode, and the third column of A the derivative along the third direction
// as the writer forms it, -m times the imaginary part (without complex: 0, 0, -m w).
struct field_row {
  const char* what;
  std::string mesh;
  int N;
  bool axi, three;
  std::function<vec3(double x, double y, double z)> U;
  std::function<mat3(double x, double y, double z)> A;
  std::function<double(double x, double y)> psi;  // of a divergence-free row
  double m = 0.0;
  bool complex = false;
  std::function<vec3(double x, double y, double z)> Uim;
};

// The polynomials of the perturbation rows: real parts, imaginary parts and in-plane gradients.
vec3 plane_re(double x, double y) { return {0.3 + x * y + 0.2 * x * x, 0.4 * x * y - 0.6 * y * y, 0.5 - 0.3 * x + 0.2 * x * y}; }
mat3 plane_re_grad(double x, double y) {
  return {vec3{y + 0.4 * x, x, 0.0}, vec3{0.4 * y, 0.4 * x - 1.2 * y, 0.0}, vec3{-0.3 + 0.2 * y, 0.2 * x, 0.0}};
}
vec3 plane_im(double x, double y) { return {0.2 - 0.5 * y + 0.1 * x * y, 0.3 * x + 0.2 * y * y, -0.4 + 0.6 * x - 0.1 * y}; }
// A mode m = 1 regular on the axis: u odd in r, and u_theta = i u_r there (w = -v_im, w_im = v).
vec3 axi_re(double x, double r) {
  return {r * (0.4 + 0.2 * x), 0.3 + 0.1 * x + 0.2 * r * r, -0.5 + 0.2 * x + 0.3 * r * r};
}
mat3 axi_re_grad(double x, double r) {
  return {vec3{0.2 * r, 0.4 + 0.2 * x, 0.0}, vec3{0.1, 0.4 * r, 0.0}, vec3{0.2, 0.6 * r, 0.0}};
}
vec3 axi_im(double x, double r) {
  return {r * (0.3 - 0.1 * x) + 0.2 * r * r * r, 0.5 - 0.2 * x + 0.1 * r * r, 0.3 + 0.1 * x - 0.25 * r * r};
}

// In-plane gradients with the third column -m times the imaginary parts.
mat3 with_third_column(mat3 A, const vec3& im, double m) {
  for (int a = 0; a < 3; ++a) A[uz(a)][2] = -m * im[uz(a)];
  return A;
}

std::vector<field_row> rows() {
  const cartesian_field cubic = cubic_field();
  return {
      {"plane", mesh_rect(2, 2, -1.0, 2.0, 0.5, 1.5, {1, 2, 3, 4}), 5, false, false,
       [](double x, double y, double) {
         return vec3{0.3 + x * y + 0.2 * x * x, 0.4 * x * y - 0.6 * y * y, 0.0};
       },
       [](double x, double y, double) {
         return mat3{vec3{y + 0.4 * x, x, 0.0}, vec3{0.4 * y, 0.4 * x - 1.2 * y, 0.0}, vec3{}};
       }},
      // Regular on the axis: u even in r, v and w odd.
      {"axisymmetric swirl", mesh_rect(2, 3, 0.0, 2.0, 0.0, 1.5, {1, 2, 3, 4}), 5, true, false,
       [](double x, double r, double) {
         return vec3{0.3 + 0.2 * x * x + 0.5 * r * r, r * (0.3 - 0.1 * x), r * (0.7 + 0.2 * x)};
       },
       [](double x, double r, double) {
         return mat3{vec3{0.4 * x, r, 0.0}, vec3{-0.1 * r, 0.3 - 0.1 * x, 0.0}, vec3{0.2 * r, 0.7 + 0.2 * x, 0.0}};
       }},
      {"hexahedra", mesh_box(2, 1, 2, {0.0, 2.0, -1.0, 1.0, 0.0, 1.0}, {1, 2, 3, 4, 5, 6}), 4, false, true,
       [cubic](double x, double y, double z) {
         return cubic.U({x, y, z});
       },
       [cubic](double x, double y, double z) {
         return cubic.A({x, y, z});
       }},
      // psi = 0.3 y + 0.5 x y^2 - 0.2 x^2 y + 0.1 x^3 + 0.2 y^3: u = dpsi/dy, v = -dpsi/dx.
      {"plane psi", mesh_rect(2, 2, -1.0, 2.0, 0.5, 1.5, {1, 2, 3, 4}), 5, false, false,
       [](double x, double y, double) {
         return vec3{0.3 + x * y - 0.2 * x * x + 0.6 * y * y, -0.5 * y * y + 0.4 * x * y - 0.3 * x * x, 0.0};
       },
       [](double x, double y, double) {
         return mat3{vec3{y - 0.4 * x, x + 1.2 * y, 0.0}, vec3{0.4 * y - 0.6 * x, 0.4 * x - y, 0.0}, vec3{}};
       },
       [](double x, double y) { return 0.3 * y + 0.5 * x * y * y - 0.2 * x * x * y + 0.1 * x * x * x + 0.2 * y * y * y; }},
      // The Stokes streamfunction psi = r^2 (0.5 + 0.3 x - 0.1 x^2 + 0.2 r^2): u = (1/r) dpsi/dr,
      // v = -(1/r) dpsi/dx; a swirl odd in r.
      {"axisymmetric psi", mesh_rect(2, 3, 0.0, 2.0, 0.0, 1.5, {1, 2, 3, 4}), 5, true, false,
       [](double x, double r, double) {
         return vec3{1.0 + 0.6 * x - 0.2 * x * x + 0.8 * r * r, r * (0.2 * x - 0.3), r * (0.4 - 0.3 * x) + 0.5 * r * r * r};
       },
       [](double x, double r, double) {
         return mat3{vec3{0.6 - 0.4 * x, 1.6 * r, 0.0}, vec3{0.2 * r, 0.2 * x - 0.3, 0.0},
                     vec3{-0.3 * r, 0.4 - 0.3 * x + 1.5 * r * r, 0.0}};
       },
       [](double x, double r) { return r * r * (0.5 + 0.3 * x - 0.1 * x * x + 0.2 * r * r); }},
      {"plane perturbation", mesh_rect(2, 2, -1.0, 2.0, 0.5, 1.5, {1, 2, 3, 4}), 5, false, false,
       [](double x, double y, double) { return plane_re(x, y); },
       [](double x, double y, double) {
         mat3 A = plane_re_grad(x, y);
         A[2][2] = -2.0 * plane_re(x, y)[2];
         return A;
       },
       {}, 2.0},
      {"plane complex mode", mesh_rect(2, 2, -1.0, 2.0, 0.5, 1.5, {1, 2, 3, 4}), 5, false, false,
       [](double x, double y, double) { return plane_re(x, y); },
       [](double x, double y, double) { return with_third_column(plane_re_grad(x, y), plane_im(x, y), 1.5); },
       {}, 1.5, true, [](double x, double y, double) { return plane_im(x, y); }},
      {"axisymmetric mode", mesh_rect(2, 3, 0.0, 2.0, 0.0, 1.5, {1, 2, 3, 4}), 5, true, false,
       [](double x, double r, double) { return axi_re(x, r); },
       [](double x, double r, double) { return with_third_column(axi_re_grad(x, r), axi_im(x, r), 1.0); },
       {}, 1.0, true, [](double x, double r, double) { return axi_im(x, r); }},
  };
}

bool is_pert(const field_row& c) { return c.m > 0.0; }

// The field of the row in place; the streamfunction and the perturbation fields need the
// preparation of an init. Returns the field number to write.
std::int32_t set_row(const field_row& c) {
  tec_setup(c.mesh, c.N, "gvar_rkv " + std::to_string(RKV) + "\n");
  model_switches.isCylindrical = c.axi;
  model_switches.isWvel = is_pert(c) ? c.complex : c.axi;
  const auto comp = [](const std::function<vec3(double, double, double)>& U, int a) -> field_fn {
    return [&U, a](double x, double y, double z) { return U(x, y, z)[uz(a)]; };
  };
  if (is_pert(c)) {
    tec_prepare({c.m});
    pert_state_t& ps = pert_state;
    set_pert(ps.up[0], 1, var_numbering.u, comp(c.U, 0));
    set_pert(ps.vp[0], 1, var_numbering.v, comp(c.U, 1));
    set_pert(c.complex ? ps.wp[0] : ps.wp_imag[0], 1, var_numbering.w, comp(c.U, 2));
    if (c.complex) {
      set_pert(ps.up_imag[0], 1, var_numbering.u, comp(c.Uim, 0));
      set_pert(ps.vp_imag[0], 1, var_numbering.v, comp(c.Uim, 1));
      set_pert(ps.wp_imag[0], 1, var_numbering.w, comp(c.Uim, 2));
    }
    return 1;
  }
  if (c.psi) tec_prepare();
  set_field(flow_fields.u[0], var_numbering.u, comp(c.U, 0));
  set_field(flow_fields.v[0], var_numbering.v, comp(c.U, 1));
  if (c.axi || c.three) set_field(flow_fields.w[0], var_numbering.w, comp(c.U, 2));
  return 0;
}

// The smallest exact streamfunction over the nodes: the writer's psi is 0 there.
double psi_floor(const field_row& c) {
  double lo = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < geometry.node_x.size(); ++i) lo = std::min(lo, c.psi(geometry.node_x[i], geometry.node_y[i]));
  return lo;
}

// The exact columns at a node: velocity, vorticity (in the axisymmetric case with the 1/r
// terms, whose limits on the axis are taken by a central difference across it of the odd
// functions divided, which vanish there), gradients, strain rate, lambda-2 (that of the plain gradients, as the
// writer forms them), dissipation, the user variable 3 sr + u and the streamfunction, psi_floor
// below the exact one.
std::map<std::string, double> exact_columns(const field_row& c, double x, double y, double z, double psi_floor) {
  const vec3 U = c.U(x, y, z);
  const mat3 A = c.A(x, y, z);
  const bool t3 = c.axi || c.three || is_pert(c);
  std::map<std::string, double> e;
  const char* const vel[3] = {"U", "V", is_pert(c) && !c.complex ? "W_imaginary" : "W"};
  for (int a = 0; a < (t3 ? 3 : 2); ++a) e[vel[a]] = U[uz(a)];
  const char* const d_plane[3][3] = {
      {"du/dx", "du/dy", "du/dz"}, {"dv/dx", "dv/dy", "dv/dz"}, {"dw/dx", "dw/dy", "dw/dz"}};
  const char* const d_cyl[3][3] = {{"d(u_z)/dz", "d(u_z)/dr", "d(u_z)/d(theta)"},
                                   {"d(u_r)/dz", "d(u_r)/dr", "d(u_r)/d(theta)"},
                                   {"d(u_theta)/dz", "d(u_theta)/dr", "d(u_theta)/d(theta)"}};
  for (int a = 0; a < (t3 ? 3 : 2); ++a)
    for (int b = 0; b < (t3 ? 3 : 2); ++b) e[c.axi ? d_cyl[a][b] : d_plane[a][b]] = A[uz(a)][uz(b)];
  // (w - dv/dtheta) / r and (du/dtheta) / r.
  const auto hoop = [&c, x, z](double r) {
    const vec3 Ur = c.U(x, r, z);
    const mat3 Ar = c.A(x, r, z);
    return std::array<double, 2>{Ur[2] - Ar[1][2], Ar[0][2]};
  };
  std::array<double, 2> h{};
  if (c.axi) {
    const double d = 1e-5;
    const std::array<double, 2> p = hoop(y > 1e-11 ? y : d), q = hoop(-d);
    h = y > 1e-11 ? std::array<double, 2>{p[0] / y, p[1] / y}
                  : std::array<double, 2>{(p[0] - q[0]) / (2 * d), (p[1] - q[1]) / (2 * d)};
  }
  const vec3 w = c.axi ? vec3{A[2][1] + h[0], h[1] - A[2][0], A[1][0] - A[0][1]}
                       : vec3{A[2][1] - A[1][2], A[0][2] - A[2][0], A[1][0] - A[0][1]};
  if (c.axi) {
    e["vort_z"] = w[0];
    e["vort_r"] = w[1];
    e["vort_theta"] = w[2];
  } else if (t3) {
    e["vort_x"] = w[0];
    e["vort_y"] = w[1];
    e["vort_z"] = w[2];
  } else {
    e["vort_z"] = w[2];
  }
  const tensor_invariants t = invariants_of(A);
  e["strain_rate_mag"] = t.sr;
  // A two-component field: lambda-2 is the in-plane double eigenvalue.
  e["lambda_2"] = t3 ? t.lambda2 : A[1][0] * A[0][1] - A[0][0] * A[1][1];
  e["dissip_vel"] = -(1.0 / RKV) * (t3 ? w[0] * w[0] + w[1] * w[1] + w[2] * w[2] : w[2] * w[2]);
  e["user_specified"] = 3.0 * t.sr + U[0];
  if (c.psi) e["strfn"] = c.psi(x, y) - psi_floor;
  return e;
}

tec_var_selection every_quantity(const field_row& c) {
  tec_var_selection s = select_vars({TEC_VEL, TEC_VORT, TEC_DDX, TEC_SR, TEC_LAMBDA2, TEC_DISSIP, TEC_USER});
  s[TEC_STRFN] = static_cast<bool>(c.psi);
  return s;
}

}  // namespace

TEST(TecExactFields, EveryQuantityAtEveryNode) {
  for (const field_row& c : rows()) {
    SCOPED_TRACE(c.what);
    const std::int32_t k = set_row(c);
    const written_field w = write_field(k, every_quantity(c), "3*sr+u");
    const double floor = c.psi ? psi_floor(c) : 0.0;
    const std::size_t n = geometry.node_x.size();
    std::map<std::string, std::array<double, 3>> worst;  // off the axis, on it, largest value
    for (std::size_t i = 0; i < n; ++i) {
      const bool axis = c.axi && geometry.node_y[i] <= 1e-11;
      for (const auto& [name, want] : exact_columns(c, geometry.node_x[i], geometry.node_y[i], node_z(i), floor)) {
        ASSERT_TRUE(w.file.has(name)) << name;
        std::array<double, 3>& e = worst[name];
        e[axis ? 1 : 0] = std::max(e[axis ? 1 : 0], std::fabs(w.file.var(name)[i] - want) / (1.0 + std::fabs(want)));
        e[2] = std::max(e[2], std::fabs(want));
      }
    }
    for (const auto& [name, e] : worst) {
      std::printf("  %-19s %-20s off the axis %.2e, on it %.2e (values up to %.3f)\n", c.what, name.c_str(), e[0], e[1],
                  e[2]);
      EXPECT_LT(e[0], 1e-6) << name;
      EXPECT_LT(e[1], 1e-6) << name;
      // The writer's zeros: the azimuthal derivatives of a base flow, those along the third
      // direction of u and v in the real form of a perturbation.
      const bool zero_by_form = is_pert(c) ? !c.complex && (name == "du/dz" || name == "dv/dz")
                                           : name.find("d(theta)") != std::string::npos;
      if (!zero_by_form) {
        EXPECT_GT(e[2], 0.05) << name << ": a quantity that vanishes proves nothing";
      }
    }
  }
}

// The columns of one file against one another: the strain-rate vector is an eigenvector of the
// strain of the written gradients, with the written magnitude as its length; lambda-2 is that
// of the written gradients; the dissipation is -(1/RKV) times the squared written vorticity;
// the vorticity is the curl of the written gradients (with the 1/r terms of the written
// velocity, on the axis their limits by the test's element derivatives); the written velocity times r (1 in the plane) is (dpsi/dr, -dpsi/dx) of
// the written streamfunction, differentiated by the test's own element derivatives.
TEST(TecExactFields, ColumnsAgreeAsTheInvariantsRequire) {
  for (const field_row& c : rows()) {
    SCOPED_TRACE(c.what);
    const std::int32_t k = set_row(c);
    const written_field w = write_field(k, every_quantity(c), "3*sr+u");
    const tec_read_file& f = w.file;
    const bool t3 = c.axi || c.three || is_pert(c);
    const int nd = t3 ? 3 : 2;
    const std::vector<std::string> d = t3 ? std::vector<std::string>{"du/dx", "du/dy", "du/dz", "dv/dx", "dv/dy",
                                                                     "dv/dz", "dw/dx", "dw/dy", "dw/dz"}
                                          : std::vector<std::string>{"du/dx", "du/dy", "dv/dx", "dv/dy"};
    const std::vector<std::string> d_cyl = {"d(u_z)/dz",     "d(u_z)/dr",     "d(u_z)/d(theta)",
                                            "d(u_r)/dz",     "d(u_r)/dr",     "d(u_r)/d(theta)",
                                            "d(u_theta)/dz", "d(u_theta)/dr", "d(u_theta)/d(theta)"};
    const std::vector<std::string> vort = c.axi ? std::vector<std::string>{"vort_z", "vort_r", "vort_theta"}
                                          : t3  ? std::vector<std::string>{"vort_x", "vort_y", "vort_z"}
                                                : std::vector<std::string>{"vort_z"};
    const char* const srv[3] = {"x_strain_rate", "y_strain_rate", "z_strain_rate"};
    double e_vec = 0.0, e_len = 0.0, e_l2 = 0.0, e_dis = 0.0, e_curl = 0.0, e_psi = 0.0;
    const std::size_t n = geometry.node_x.size();
    std::vector<double> psi_x(n), psi_r(n);
    if (c.psi) {
      const std::vector<float>& written = f.var("strfn");
      GRADIENT_2D_REAL(std::vector<double>(written.begin(), written.end()), psi_x, psi_r);
    }
    const std::vector<float>& Uw = f.var("U");
    const std::vector<float>& Vw = f.var("V");
    // On the axis the 1/r terms are r-derivatives of written columns: of W, d(u_r)/d(theta) and
    // d(u_z)/d(theta).
    std::vector<double> scratch(n), dr_w(n), dr_vt(n), dr_ut(n);
    if (c.axi) {
      const auto d_dr = [&](const char* name, std::vector<double>& out) {
        const std::vector<float>& col = f.var(name);
        GRADIENT_2D_REAL(std::vector<double>(col.begin(), col.end()), scratch, out);
      };
      d_dr("W", dr_w);
      d_dr("d(u_r)/d(theta)", dr_vt);
      d_dr("d(u_z)/d(theta)", dr_ut);
    }
    for (std::size_t i = 0; i < n; ++i) {
      double G[3][3] = {};
      for (int a = 0; a < nd; ++a)
        for (int b = 0; b < nd; ++b) G[a][b] = f.var((c.axi ? d_cyl : d)[uz(nd * a + b)])[i];
      const double lam = f.var("strain_rate_mag")[i];
      double len2 = 0.0;
      vec3 s{};
      for (int a = 0; a < nd; ++a) {
        s[uz(a)] = f.var(srv[a])[i];
        len2 += s[uz(a)] * s[uz(a)];
      }
      for (int a = 0; a < nd; ++a) {
        double Ss = 0.0;
        for (int b = 0; b < nd; ++b) Ss += 0.5 * (G[a][b] + G[b][a]) * s[uz(b)];
        e_vec = std::max(e_vec, std::fabs(Ss - lam * s[uz(a)]));
      }
      e_len = std::max(e_len, std::fabs(std::sqrt(len2) - std::fabs(lam)));
      const double l2 = t3 ? invariants_of(G).lambda2 : G[1][0] * G[0][1] - G[0][0] * G[1][1];
      e_l2 = std::max(e_l2, std::fabs(f.var("lambda_2")[i] - l2));
      double w2 = 0.0;
      for (const std::string& v : vort) w2 += std::pow(f.var(v)[i], 2);
      e_dis = std::max(e_dis, std::fabs(f.var("dissip_vel")[i] + w2 / RKV));
      const double r = c.axi ? geometry.node_y[i] : 1.0;
      const double W = t3 ? f.var(is_pert(c) && !c.complex ? "W_imaginary" : "W")[i] : 0.0;
      const vec3 curl = !c.axi    ? vec3{G[2][1] - G[1][2], G[0][2] - G[2][0], G[1][0] - G[0][1]}
                        : r > 1e-11 ? vec3{G[2][1] + (W - G[1][2]) / r, G[0][2] / r - G[2][0], G[1][0] - G[0][1]}
                                    : vec3{2.0 * dr_w[i] - dr_vt[i], dr_ut[i] - G[2][0], G[1][0] - G[0][1]};
      for (std::size_t a = 0; a < vort.size(); ++a)
        e_curl = std::max(e_curl, std::fabs(f.var(vort[a])[i] - curl[3 - vort.size() + a]));
      if (c.psi)
        e_psi = std::max({e_psi, std::fabs(psi_r[i] - r * Uw[i]), std::fabs(psi_x[i] + r * Vw[i])});
    }
    std::printf("  %-19s S e - lambda e %.2e, |e| - lambda %.2e, lambda-2 %.2e, dissipation %.2e, curl %.2e, "
                "psi %.2e\n",
                c.what, e_vec, e_len, e_l2, e_dis, e_curl, e_psi);
    EXPECT_LT(e_vec, 2e-5);
    EXPECT_LT(e_len, 2e-6);
    EXPECT_LT(e_l2, 2e-5);
    EXPECT_LT(e_dis, 1e-6);
    EXPECT_LT(e_curl, 2e-5);
    EXPECT_LT(e_psi, 1e-4);
  }
}

}  // namespace trelk::test

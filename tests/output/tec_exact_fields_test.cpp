// Every derived quantity of the field writer against its exact value, node by node, read back
// from the file: one table of manufactured fields on a plane mesh, an axisymmetric mesh with
// swirl that reaches the axis, and hexahedra. Second check: the columns of one file agree with
// one another as the invariants require (the strain-rate vector is an eigenvector of the
// written gradients' strain, lambda-2 and the dissipation follow from the written columns).
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "output/exact_fields.hpp"
#include "output/tec_fixture.hpp"

namespace trelk::test {

namespace {

constexpr double RKV = 20.0;

// A row: the mesh, whether it is axisymmetric with swirl or hexahedral, and the field's
// components (x, y, z or axial, radial, azimuthal) with their plain gradient at a node.
struct field_row {
  const char* what;
  std::string mesh;
  int N;
  bool axi, three;
  std::function<vec3(double x, double y, double z)> U;
  std::function<mat3(double x, double y, double z)> A;
};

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
  };
}

void set_row(const field_row& c) {
  tec_setup(c.mesh, c.N, "gvar_rkv " + std::to_string(RKV) + "\n");
  model_switches.isCylindrical = c.axi;
  model_switches.isWvel = c.axi;
  const auto comp = [&](int a) { return [&c, a](double x, double y, double z) { return c.U(x, y, z)[uz(a)]; }; };
  set_field(flow_fields.u[0], var_numbering.u, comp(0));
  set_field(flow_fields.v[0], var_numbering.v, comp(1));
  if (c.axi || c.three) set_field(flow_fields.w[0], var_numbering.w, comp(2));
}

// The exact columns at a node: velocity, vorticity (in the axisymmetric case with w/r, whose
// limit on the axis is dw/dr), gradients, strain rate, lambda-2 (that of the plain gradients,
// as the writer forms them), dissipation and the user variable 3 sr + u.
std::map<std::string, double> exact_columns(const field_row& c, double x, double y, double z) {
  const vec3 U = c.U(x, y, z);
  const mat3 A = c.A(x, y, z);
  const bool t3 = c.axi || c.three;
  std::map<std::string, double> e;
  const char* const vel[3] = {"U", "V", "W"};
  for (int a = 0; a < (t3 ? 3 : 2); ++a) e[vel[a]] = U[uz(a)];
  const char* const d_plane[3][3] = {
      {"du/dx", "du/dy", "du/dz"}, {"dv/dx", "dv/dy", "dv/dz"}, {"dw/dx", "dw/dy", "dw/dz"}};
  const char* const d_cyl[3][3] = {{"d(u_z)/dz", "d(u_z)/dr", "d(u_z)/d(theta)"},
                                   {"d(u_r)/dz", "d(u_r)/dr", "d(u_r)/d(theta)"},
                                   {"d(u_theta)/dz", "d(u_theta)/dr", "d(u_theta)/d(theta)"}};
  for (int a = 0; a < (t3 ? 3 : 2); ++a)
    for (int b = 0; b < (t3 ? 3 : 2); ++b) e[c.axi ? d_cyl[a][b] : d_plane[a][b]] = A[uz(a)][uz(b)];
  const double w_over_r = !c.axi ? 0.0 : y > 1e-11 ? U[2] / y : A[2][1];
  const vec3 w = {A[2][1] - A[1][2] + w_over_r, A[0][2] - A[2][0], A[1][0] - A[0][1]};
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
  return e;
}

tec_var_selection every_quantity() {
  return select_vars({TEC_VEL, TEC_VORT, TEC_DDX, TEC_SR, TEC_LAMBDA2, TEC_DISSIP, TEC_USER});
}

}  // namespace

TEST(TecExactFields, EveryQuantityAtEveryNode) {
  for (const field_row& c : rows()) {
    SCOPED_TRACE(c.what);
    set_row(c);
    const written_field w = write_field(0, every_quantity(), "3*sr+u");
    const std::size_t n = geometry.node_x.size();
    std::map<std::string, std::array<double, 3>> worst;  // off the axis, on it, largest value
    for (std::size_t i = 0; i < n; ++i) {
      const bool axis = c.axi && geometry.node_y[i] <= 1e-11;
      for (const auto& [name, want] : exact_columns(c, geometry.node_x[i], geometry.node_y[i], node_z(i))) {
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
      const bool theta_derivative = name.find("d(theta)") != std::string::npos;
      if (!theta_derivative) {
        EXPECT_GT(e[2], 0.05) << name << ": a quantity that vanishes proves nothing";
      }
    }
  }
}

// The columns of one file against one another: the strain-rate vector is an eigenvector of the
// strain of the written gradients, with the written magnitude as its length; lambda-2 is that
// of the written gradients; the dissipation is -(1/RKV) times the squared written vorticity.
TEST(TecExactFields, ColumnsAgreeAsTheInvariantsRequire) {
  for (const field_row& c : rows()) {
    SCOPED_TRACE(c.what);
    set_row(c);
    const written_field w = write_field(0, every_quantity(), "3*sr+u");
    const tec_read_file& f = w.file;
    const bool t3 = c.axi || c.three;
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
    double e_vec = 0.0, e_len = 0.0, e_l2 = 0.0, e_dis = 0.0;
    for (std::size_t i = 0; i < geometry.node_x.size(); ++i) {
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
    }
    std::printf("  %-19s S e - lambda e %.2e, |e| - lambda %.2e, lambda-2 %.2e, dissipation %.2e\n", c.what, e_vec,
                e_len, e_l2, e_dis);
    EXPECT_LT(e_vec, 2e-5);
    EXPECT_LT(e_len, 2e-6);
    EXPECT_LT(e_l2, 2e-5);
    EXPECT_LT(e_dis, 1e-6);
  }
}

}  // namespace trelk::test

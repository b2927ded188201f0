// Manufactured velocity fields for the Tecplot tests with their exact derived quantities:
// a Cartesian field and its gradient written by hand, seen in the frame of the written
// components (Cartesian, or axial, radial and azimuthal), and the invariants of a gradient
// tensor by an eigen-solver of the test's own.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/conventions.hpp"

namespace trelk::test {

using vec3 = std::array<double, 3>;
using mat3 = std::array<vec3, 3>;  // A[i][j] = dU_i/dX_j

struct cartesian_field {
  std::function<vec3(const vec3&)> U;
  std::function<mat3(const vec3&)> A;
};

// A cubic regular everywhere, the axis X included; every component and derivative differs.
inline cartesian_field cubic_field() {
  return {[](const vec3& p) {
            const double x = p[0], Y = p[1], Z = p[2];
            return vec3{0.3 + x * Y + 0.5 * Z + 0.2 * x * x, 0.4 * x + Y * Z + 0.6 * Y - 0.1 * Z,
                        0.1 * x - 0.7 * Y + 0.25 * x * Z + 0.3 * Z * Z};
          },
          [](const vec3& p) {
            const double x = p[0], Y = p[1], Z = p[2];
            return mat3{vec3{Y + 0.4 * x, x, 0.5}, vec3{0.4, Z + 0.6, Y - 0.1},
                        vec3{0.1 + 0.25 * Z, -0.7, 0.25 * x + 0.6 * Z}};
          }};
}

// Periodic in z of period 2 pi / k.
inline cartesian_field trig_field(double k) {
  return {[k](const vec3& p) {
            const double x = p[0], y = p[1], c = std::cos(k * p[2]), s = std::sin(k * p[2]);
            return vec3{0.3 + x * y + 0.5 * s + 0.2 * x * x * c, 0.4 * x + y * y * c - 0.1 * s,
                        0.1 * x * y - 0.7 * y * s + 0.25 * x * c};
          },
          [k](const vec3& p) {
            const double x = p[0], y = p[1], c = std::cos(k * p[2]), s = std::sin(k * p[2]);
            return mat3{vec3{y + 0.4 * x * c, x, k * (0.5 * c - 0.2 * x * x * s)},
                        vec3{0.4, 2.0 * y * c, -k * (y * y * s + 0.1 * c)},
                        vec3{0.1 * y + 0.25 * c, 0.1 * x - 0.7 * s, -k * (0.7 * y * c + 0.25 * x * s)}};
          }};
}

// The largest eigenvalue of the strain rate and the middle one of S^2 + W^2 (lambda-2).
struct tensor_invariants {
  double sr = 0.0, lambda2 = 0.0;
};

// Eigenvalues of a symmetric 3 x 3 matrix by cyclic Jacobi rotations, ascending.
inline vec3 symmetric_eigenvalues(mat3 M) {
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = M[0][1] * M[0][1] + M[0][2] * M[0][2] + M[1][2] * M[1][2];
    if (off < 1e-30) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (M[p][q] == 0.0) continue;
        const double theta = 0.5 * (M[q][q] - M[p][p]) / M[p][q];
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {  // columns p, q
          const double a = M[k][p], b = M[k][q];
          M[k][p] = c * a - s * b;
          M[k][q] = s * a + c * b;
        }
        for (int k = 0; k < 3; ++k) {  // rows p, q
          const double a = M[p][k], b = M[q][k];
          M[p][k] = c * a - s * b;
          M[q][k] = s * a + c * b;
        }
      }
  }
  vec3 e{M[0][0], M[1][1], M[2][2]};
  std::sort(e.begin(), e.end());
  return e;
}

inline tensor_invariants invariants_of(const double G[3][3]) {
  mat3 S{}, W{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      S[i][j] = 0.5 * (G[i][j] + G[j][i]);
      W[i][j] = 0.5 * (G[i][j] - G[j][i]);
    }
  mat3 M{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int q = 0; q < 3; ++q) M[i][j] += S[i][q] * S[q][j] + W[i][q] * W[q][j];
  return {symmetric_eigenvalues(S)[2], symmetric_eigenvalues(M)[1]};
}
inline tensor_invariants invariants_of(const mat3& A) {
  const double G[3][3] = {{A[0][0], A[0][1], A[0][2]}, {A[1][0], A[1][1], A[1][2]}, {A[2][0], A[2][1], A[2][2]}};
  return invariants_of(G);
}

// The file's quantities in order: velocity (3), vorticity (3), the nine gradients (component
// by component, directions x, y, z or axial, r, theta), strain rate, lambda-2 and the user
// variable 3 sr + u.
inline constexpr std::size_t DDX_FIRST = 6, SR_AT = 15;
struct exact_quantities {
  std::array<double, 18> v{};
  double vorticity_magnitude = 0.0;
  double value(std::size_t i) const { return v[i]; }
};

// At the Cartesian point X; cyl: the components along the axis, e_r and e_theta at angle theta,
// the third derivative the plain d/dtheta (its 1/r held back), as the Fourier writer stores it.
inline exact_quantities exact_quantities_of(const cartesian_field& f, const vec3& X, bool cyl, double theta) {
  const vec3 U = f.U(X);
  const mat3 A = f.A(X);
  const double c = std::cos(theta), s = std::sin(theta), r = std::hypot(X[1], X[2]);
  const mat3 e = cyl ? mat3{vec3{1, 0, 0}, vec3{0, c, s}, vec3{0, -s, c}}
                     : mat3{vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}};
  // d e_a / d theta: 0, e_theta, -e_r.
  const mat3 de = {vec3{0, 0, 0}, e[2], vec3{-e[1][0], -e[1][1], -e[1][2]}};
  const auto dot = [](const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const auto Ab = [&](const vec3& b) { return vec3{dot(A[0], b), dot(A[1], b), dot(A[2], b)}; };
  const vec3 w = {A[2][1] - A[1][2], A[0][2] - A[2][0], A[1][0] - A[0][1]};
  exact_quantities q;
  double G[3][3];
  for (int a = 0; a < 3; ++a) {
    q.v[uz(a)] = dot(e[a], U);
    q.v[uz(3 + a)] = dot(e[a], w);
    for (int b = 0; b < 3; ++b) {
      G[a][b] = dot(e[a], Ab(e[b]));
      q.v[uz(DDX_FIRST + 3 * a + b)] = (cyl && b == 2) ? r * G[a][b] + dot(de[a], U) : G[a][b];
    }
  }
  const tensor_invariants t = invariants_of(G);
  q.v[SR_AT] = t.sr;
  q.v[SR_AT + 1] = t.lambda2;
  q.v[SR_AT + 2] = 3.0 * t.sr + q.v[0];
  q.vorticity_magnitude = std::sqrt(dot(w, w));
  return q;
}

// The Fourier writer's names of these quantities.
inline std::vector<std::string> written_names(bool cyl) {
  if (cyl)
    return {"U_z",
            "U_r",
            "U_theta",
            "vort_z",
            "vort_r",
            "vort_theta",
            "d(u_z)/dz",
            "d(u_z)/dr",
            "d(u_z)/d(theta)",
            "d(u_r)/dz",
            "d(u_r)/dr",
            "d(u_r)/d(theta)",
            "d(u_theta)/dz",
            "d(u_theta)/dr",
            "d(u_theta)/d(theta)",
            "SR",
            "lambda2",
            "user_specified"};
  return {"U",     "V",     "W",     "vort_x", "vort_y", "vort_z", "du/dx", "du/dy",   "du/dz",
          "dv/dx", "dv/dy", "dv/dz", "dw/dx",  "dw/dy",  "dw/dz",  "SR",    "lambda2", "user_specified"};
}

}  // namespace trelk::test

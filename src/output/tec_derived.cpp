// The field of a file gathered element by element, and its derived quantities: gradients,
// vorticity, strain rate, lambda-2, dissipation, the user expression, the electric current
// density and the streamfunctions.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "expr/math_parser.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/strain_rate.hpp"
#include "operators/spatial_derivs.hpp"
#include "operators/streamfunction.hpp"
#include "output/tec_fields.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

std::size_t nel() { return uz(mesh_data.Nelemental); }

void zeros(std::vector<double>& a) { a.assign(nel(), 0.0); }

// The value at node i, 0 for an array that was not made.
double at(const std::vector<double>& a, std::size_t i) { return a.empty() ? 0.0 : a[i]; }

// value(i) = vector(gmap(i)); a vector that does not exist (yet) reads as zeros.
void gather(std::vector<double>& out, std::span<const double> global, const var_map& map) {
  const std::size_t n = nel();
  out.assign(n, 0.0);
  if (map.gmap.size() < n) return;
  for (std::size_t i = 0; i < n; ++i) {
    const auto g = uz(map.gmap[i] - 1);
    if (g < global.size()) out[i] = global[g];
  }
}

void gradient(const std::vector<double>& f, std::vector<double>& dx, std::vector<double>& dy,
              std::vector<double>* dz) {
  if (mesh_data.Ndimension == 3) {
    std::vector<double> scratch;
    if (dz == nullptr) scratch.assign(nel(), 0.0);
    GRADIENT_3D_ALL_ELEM(f, dx, dy, dz != nullptr ? std::span<double>(*dz) : std::span<double>(scratch));
  } else {
    GRADIENT_2D_REAL(f, dx, dy);
  }
}

bool on_axis(double r) { return r <= 1e-11; }

// The largest eigenvalue of the strain-rate tensor S (n x n) at node i, and its direction
// scaled by it.
void store_strain_rate(tec_field_data& d, std::size_t i, std::int32_t n, std::span<const double> S) {
  double lam = 0.0;
  std::array<double, 3> e{};
  GET_STRAIN_RATE('V', n, S, lam, std::span<double>(e.data(), static_cast<std::size_t>(n)));
  d.sr_mag[i] = lam;
  d.sr_x[i] = lam * e[0];
  d.sr_y[i] = lam * e[1];
  if (n == 3) d.sr_z[i] = lam * e[2];
}

// The streamfunction of the in-plane field (a, b); zeros where the solve refuses (it says
// why).
void streamfunction(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& psi,
                    bool remove_mean) {
  zeros(psi);
  COMPUTE_STREAMFUNCTION_POISSON(a, b, psi, remove_mean);
}

}  // namespace

void tec_gather_field(const tec_groups& g, tec_field_data& d) {
  const model_switches_t& sw = model_switches;
  const bool need_uv = g.vel || g.vort || g.ddx || g.sr || g.lambda2 || g.err || g.eta || g.dissip || g.j ||
                       g.user || g.strfn || g.strfn2;
  const bool need_p = g.p || g.user;
  const var_numbering_t& vn = var_numbering;
  d.pert = d.k > 0 && pert_settings.isPert;
  if (d.k == 0) {
    const flow_fields_t& f = flow_fields;
    if (need_uv) {
      gather(d.u, f.u[0], vn.u);
      gather(d.v, f.v[0], vn.v);
      if (g.three_d_out) gather(d.w, f.w[0], vn.w);
    }
    if (need_p) gather(d.p, f.p, vn.p);
    if (sw.isScalar) gather(d.s, f.s[0], vn.s);
    if (sw.isMHD) gather(d.e, f.e, vn.e);
    return;
  }
  // A perturbation field: real parts, and with w active and m > 0 the imaginary parts of the
  // complex mode; without w the swirl and the potential are held out of phase.
  const pert_state_t& ps = pert_state;
  const std::size_t km = uz(d.k - 1);
  // A stored wavenumber may carry a sign (endo keeps it); the fields are those of its magnitude.
  d.m = km < pert_settings.pert_wavenumber.size() ? std::fabs(pert_settings.pert_wavenumber[km]) : 0.0;
  d.complex_mode = sw.isWvel && d.m >= 1e-11;
  const auto gather_pert = [&](std::vector<double>& out, const pert_array& a, const var_map& map) {
    const bool held = d.k >= ps.kfirst && d.k <= ps.klast && a.n == map.Nglobal &&
                      a.val.size() >= uz(a.n) * (pert_at(d.k) + 1);
    gather(out, held ? pert_column(a, d.k) : std::span<const double>{}, map);
  };
  if (need_uv) {
    gather_pert(d.u, ps.up[0], vn.u);
    gather_pert(d.v, ps.vp[0], vn.v);
    gather_pert(d.w, sw.isWvel ? ps.wp[0] : ps.wp_imag[0], vn.w);
    if (d.complex_mode) {
      gather_pert(d.u_im, ps.up_imag[0], vn.u);
      gather_pert(d.v_im, ps.vp_imag[0], vn.v);
      gather_pert(d.w_im, ps.wp_imag[0], vn.w);
    }
  }
  if (need_p) gather_pert(d.p, ps.pp, vn.p);
  if (sw.isScalar) {
    gather_pert(d.s, ps.sp[0], vn.s);
    if (d.complex_mode) gather_pert(d.s_im, ps.sp_imag[0], vn.s);
  }
  if (sw.isMHD) gather_pert(d.e, sw.isWvel ? ps.ep : ps.ep_imag, vn.e);
}

void tec_current_density(const tec_groups& g, tec_field_data& d) {
  const model_switches_t& sw = model_switches;
  if (!sw.isMHD || !(g.j || g.dissip)) return;
  const std::size_t n = nel();
  const auto [Bx, By, Bz] = mhd_field();
  zeros(d.jx);
  zeros(d.jy);
  zeros(d.jz);
  if (g.strfn) zeros(d.j_strfn);
  if (g.strfn2) zeros(d.j_eddy_strfn);
  // J = -grad(phi) + u x B.
  const auto minus_grad_phi = [&](std::vector<double>* dz) {
    std::vector<double> minus_phi(d.e);
    for (double& x : minus_phi) x = -x;
    gradient(minus_phi, d.jx, d.jy, dz);
  };
  bool in_plane = false;  // (J1, J2) may be non-zero: their streamfunctions are wanted
  if (mesh_data.Ndimension == 3) {
    minus_grad_phi(&d.jz);
    for (std::size_t i = 0; i < n; ++i) {
      d.jx[i] += Bz * d.v[i] - By * d.w[i];
      d.jy[i] += Bx * d.w[i] - Bz * d.u[i];
      d.jz[i] += By * d.u[i] - Bx * d.v[i];
    }
  } else if (d.pert) {
    say(" ***** NOT IMPLEMENTED YET IN \"TECP\" ROUTINE!!! *****");
  } else if (!sw.isWvel && (sw.isCylindrical || Bz == 0.0)) {
    // In-plane flow: only the out-of-plane current; the axisymmetric case is that of a unit
    // axial field.
    for (std::size_t i = 0; i < n; ++i) d.jz[i] = sw.isCylindrical ? -d.v[i] : By * d.u[i] - Bx * d.v[i];
  } else if (!sw.isWvel) {
    // In-plane flow in a field with a z component: the potential and Bz carry an in-plane current.
    minus_grad_phi(nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      d.jx[i] += Bz * d.v[i];
      d.jy[i] -= Bz * d.u[i];
      d.jz[i] = By * d.u[i] - Bx * d.v[i];
    }
    in_plane = true;
  } else {
    minus_grad_phi(nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      if (sw.isCylindrical) {
        d.jy[i] += d.w[i];
        d.jz[i] = -d.v[i];
      } else {
        d.jx[i] += Bz * d.v[i] - By * d.w[i];
        d.jy[i] += Bx * d.w[i] - Bz * d.u[i];
        d.jz[i] = By * d.u[i] - Bx * d.v[i];
      }
    }
    in_plane = true;
  }
  if (in_plane && g.strfn) streamfunction(d.jx, d.jy, d.j_strfn, false);
  if (in_plane && g.strfn2) streamfunction(d.jx, d.jy, d.j_eddy_strfn, true);
  if (g.dissip) {
    zeros(d.dissip_j);
    for (std::size_t i = 0; i < n; ++i)
      d.dissip_j[i] = -sw.mhd_coeff * (d.jx[i] * d.jx[i] + d.jy[i] * d.jy[i] + d.jz[i] * d.jz[i]);
  }
}

double GET_LAMBDA2(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
                   double a33) {
  const double A[3][3] = {{a11, a12, a13}, {a21, a22, a23}, {a31, a32, a33}};
  double S[3][3], W[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      S[i][j] = 0.5 * (A[i][j] + A[j][i]);
      W[i][j] = 0.5 * (A[i][j] - A[j][i]);
    }
  // M = S S + W W, symmetric; column-major for the eigen-solver.
  std::array<double, 9> M{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double m = 0.0;
      for (int q = 0; q < 3; ++q) m += S[i][q] * S[q][j] + W[i][q] * W[q][j];
      M[static_cast<std::size_t>(i + 3 * j)] = m;
    }
  std::array<double, 3> lam{};
  std::array<double, 54> work{};
  const int n = 3, lwork = 54;
  int info = 0;
  dsyev_("N", "U", &n, M.data(), &n, lam.data(), work.data(), &lwork, &info, 1, 1);
  if (info < 0) {
    say("     LAMBDA_2 EIGENVECTOR ERROR: Parameter " + fmt_i(-static_cast<std::int64_t>(info)) + " has an illegal value");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    return 0.0;
  }
  if (info > 0) {
    say("     LAMBDA_2 EIGENVECTOR ERROR: " + fmt_i(info) + " tridiagonal elements failed to converge.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    return 0.0;
  }
  return lam[1];
}

void tec_derived_quantities(const tec_groups& g, tec_field_data& d) {
  const model_switches_t& sw = model_switches;
  const mesh_data_t& md = mesh_data;
  const bool three_mesh = md.Ndimension == 3;
  const bool t3 = g.three_d_out;
  const bool gradients = g.ddx || g.vort || g.dissip || g.sr || g.lambda2 || g.user;
  const bool vorticity = g.vort || g.dissip;
  const bool strain = g.sr || g.user;
  const bool side_gradients = g.ddx || g.user;  // of the scalar and the potential
  const std::size_t n = nel();

  if (gradients) {
    for (auto* a : {&d.dudx, &d.dudy, &d.dvdx, &d.dvdy}) zeros(*a);
    if (t3)
      for (auto* a : {&d.dudz, &d.dvdz, &d.dwdx, &d.dwdy, &d.dwdz}) zeros(*a);
  }
  if (vorticity || g.user) zeros(d.vort3);
  if (vorticity && t3) {
    zeros(d.vort1);
    zeros(d.vort2);
  }
  if (strain) {
    for (auto* a : {&d.sr_x, &d.sr_y, &d.sr_mag}) zeros(*a);
    if (t3) zeros(d.sr_z);
  }
  if (g.lambda2) zeros(d.lambda2);
  if (side_gradients && sw.isScalar) {
    zeros(d.dsdx);
    zeros(d.dsdy);
    if (t3) zeros(d.dsdz);
  }
  if (side_gradients && sw.isMHD) {
    zeros(d.dedx);
    zeros(d.dedy);
    if (t3) zeros(d.dedz);
  }
  if (g.dissip) zeros(d.dissip_vel);
  if (g.eta) {
    zeros(d.kolmogorov);
    say(" ***** NOT IMPLEMENTED YET !!! *****");
  }

  // In-plane derivatives; on hexahedral meshes the third direction comes with them.
  if (gradients) {
    gradient(d.u, d.dudx, d.dudy, three_mesh ? &d.dudz : nullptr);
    gradient(d.v, d.dvdx, d.dvdy, three_mesh ? &d.dvdz : nullptr);
    if (t3) gradient(d.w, d.dwdx, d.dwdy, three_mesh ? &d.dwdz : nullptr);
  }
  if (side_gradients && sw.isScalar) gradient(d.s, d.dsdx, d.dsdy, three_mesh ? &d.dsdz : nullptr);
  if (side_gradients && sw.isMHD) gradient(d.e, d.dedx, d.dedy, three_mesh ? &d.dedz : nullptr);

  if (vorticity || g.user)
    for (std::size_t i = 0; i < n; ++i) d.vort3[i] = d.dvdx[i] - d.dudy[i];

  if (!t3) {
    if (strain) {
      for (std::size_t i = 0; i < n; ++i) {
        const double off = 0.5 * (d.dvdx[i] + d.dudy[i]);
        const std::array<double, 4> S = {d.dudx[i], off, off, d.dvdy[i]};
        store_strain_rate(d, i, 2, S);
      }
    }
    // The in-plane double eigenvalue of S^2 + W^2, the middle one of a two-component field.
    if (g.lambda2)
      for (std::size_t i = 0; i < n; ++i) d.lambda2[i] = d.dvdx[i] * d.dudy[i] - d.dudx[i] * d.dvdy[i];
    if (g.dissip)
      for (std::size_t i = 0; i < n; ++i) d.dissip_vel[i] = -(1.0 / run_settings.RKV) * d.vort3[i] * d.vort3[i];
    return;
  }

  // Third-direction derivatives of a perturbation mode exp(i m z): the written field is the
  // real part, so d/dz of it is -m times the imaginary part; without w the swirl is held out
  // of phase and dw'/dz = -m w' (continuity du'/dx + dv'/dy - m w' = 0). A base flow on a
  // two-dimensional mesh has none.
  if (gradients && d.pert) {
    const double m = d.m;
    if (d.complex_mode) {
      for (std::size_t i = 0; i < n; ++i) {
        d.dudz[i] = -m * d.u_im[i];
        d.dvdz[i] = -m * d.v_im[i];
        d.dwdz[i] = -m * d.w_im[i];
      }
    } else if (!sw.isWvel) {
      for (std::size_t i = 0; i < n; ++i) d.dwdz[i] = -m * d.w[i];
    }
  }
  if (side_gradients && sw.isScalar && d.pert && d.complex_mode)
    for (std::size_t i = 0; i < n; ++i) d.dsdz[i] = -d.m * d.s_im[i];

  if (vorticity) {
    if (!sw.isCylindrical) {
      for (std::size_t i = 0; i < n; ++i) {
        d.vort1[i] = d.dwdy[i] - d.dvdz[i];
        d.vort2[i] = d.dudz[i] - d.dwdx[i];
      }
    } else {
      // (z, r, theta): the 1/r terms, and on the axis their limits r -> 0.
      const std::vector<double>& r = geometry.node_y;
      const auto npe = uz(md.npe);
      std::vector<double> t1(npe), t2(npe);
      for (std::int32_t e = 1; e <= md.Nelem; ++e) {
        const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
        bool touches_axis = false;
        for (std::size_t l = 0; l < npe; ++l) {
          const std::size_t i = off + l;
          const double q = on_axis(r[i]) ? 0.0 : 1.0 / r[i];
          touches_axis = touches_axis || on_axis(r[i]);
          d.vort1[i] = d.dwdy[i] + (d.w[i] - d.dvdz[i]) * q;
          d.vort2[i] = q * d.dudz[i] - d.dwdx[i];
        }
        if (!touches_axis) continue;
        DDY_REAL(t1, e, std::span<const double>(d.dvdz.data() + off, npe));
        DDY_REAL(t2, e, std::span<const double>(d.dudz.data() + off, npe));
        for (std::size_t l = 0; l < npe; ++l) {
          const std::size_t i = off + l;
          if (!on_axis(r[i])) continue;
          d.vort1[i] = 2.0 * d.dwdy[i] - t1[l];
          d.vort2[i] = t2[l] - d.dwdx[i];
        }
      }
    }
  }

  if (strain) {
    for (std::size_t i = 0; i < n; ++i) {
      const double a[3][3] = {{d.dudx[i], d.dudy[i], d.dudz[i]},
                              {d.dvdx[i], d.dvdy[i], d.dvdz[i]},
                              {d.dwdx[i], d.dwdy[i], d.dwdz[i]}};
      std::array<double, 9> S{};
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) S[static_cast<std::size_t>(p + 3 * q)] = 0.5 * (a[p][q] + a[q][p]);
      store_strain_rate(d, i, 3, S);
    }
  }
  if (g.lambda2)
    for (std::size_t i = 0; i < n; ++i)
      d.lambda2[i] = GET_LAMBDA2(d.dudx[i], d.dudy[i], d.dudz[i], d.dvdx[i], d.dvdy[i], d.dvdz[i], d.dwdx[i],
                                 d.dwdy[i], d.dwdz[i]);
  if (g.dissip)
    for (std::size_t i = 0; i < n; ++i)
      d.dissip_vel[i] = -(1.0 / run_settings.RKV) *
                        (d.vort1[i] * d.vort1[i] + d.vort2[i] * d.vort2[i] + d.vort3[i] * d.vort3[i]);
}

void tec_user_expression(std::int32_t fn_id, tec_field_data& d) {
  constexpr std::size_t NV = 27, CHUNK = 2048;
  const std::size_t n = nel();
  const geometry_t& geo = geometry;
  const bool three_mesh = mesh_data.Ndimension == 3;
  zeros(d.user);
  // Columns of the expression's variables after t, x, y, z, p, rkv: every array that is not
  // there (not selected, not active, not three-dimensional) reads as 0.
  const std::vector<double>* const cols[] = {&d.sr_mag, &d.u,    &d.v,    &d.w,    &d.s,    &d.e,    &d.dudx,
                                             &d.dudy,   &d.dudz, &d.dvdx, &d.dvdy, &d.dvdz, &d.dwdx, &d.dwdy,
                                             &d.dwdz,   &d.dsdx, &d.dsdy, &d.dsdz, &d.dedx, &d.dedy, &d.dedz};
  std::vector<double> values(NV * CHUNK);
  for (std::size_t first = 0; first < n; first += CHUNK) {
    const std::size_t count = std::min(CHUNK, n - first);
    for (std::size_t q = 0; q < count; ++q) {
      const std::size_t i = first + q;
      double* v = values.data() + q * NV;
      v[0] = stepping_state.t;
      v[1] = geo.node_x[i];
      v[2] = geo.node_y[i];
      v[3] = three_mesh ? geo.node_z[i] : 0.0;
      v[4] = at(d.p, i);
      v[5] = run_settings.RKV;
      for (std::size_t c = 0; c < std::size(cols); ++c) v[6 + c] = at(*cols[c], i);
    }
    S_EVALUATEFN_ARRAY(fn_id, std::span<const double>(values.data(), NV * count), static_cast<std::int64_t>(NV),
                       std::span<double>(d.user.data() + first, count));
  }
  release_tallied_formula(fn_id);
}

void tec_velocity_streamfunctions(const tec_groups& g, tec_field_data& d) {
  if (g.strfn) streamfunction(d.u, d.v, d.strfn, false);
  if (g.strfn2) streamfunction(d.u, d.v, d.eddy_strfn, true);
}

}  // namespace trelk

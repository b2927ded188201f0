#include "output/pert_ke_terms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "base/conventions.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {

// value(i) = global(gmap(i)) at every elemental node; a vector not held reads as zeros.
void gather(std::span<const double> global, const var_map& vm, std::vector<double>& out) {
  const std::size_t n = uz(mesh_data.Nelemental);
  out.assign(n, 0.0);
  if (global.empty() || vm.gmap.size() < n) return;
  for (std::size_t i = 0; i < n; ++i) out[i] = global[uz(vm.gmap[i] - 1)];
}

std::span<const double> column(const pert_array& a, std::int32_t k) {
  if (a.n <= 0 || a.val.size() < uz(a.n) * (pert_at(k) + 1)) return {};
  return pert_column(a, k);
}

// The amplitude parts of one component: real and imaginary, elemental.
struct parts {
  std::vector<double> re, im;
};

}  // namespace

// For the mode u' = (R + i I) exp(i m z) (z the span, or the azimuth with d/dz -> i m / r):
//   k' = 1/2 sum <u'q, u'q>;  Econv_u1dkpd1 = -U1 dk'/dx, Econv_u2dkpd2 = -U2 dk'/dy;
//   production -<u'i, u'j> dUj/dxi (the swirl pair with the rotation omega moved in);
//   curvature (U3/r - omega) <u'2, u'3> and -U2/r <u'3, u'3>;
//   APEconv = -beta Re(s' conj(g . u')), Econv_up1up1dTd1 = -<u'1, u'1> dT/dx,
//   Econv_up1up2dTd2 = -<u'1, u'2> dT/dy;  Econv_sijsij = -2 nu <s_ij, s_ij>.
// Reads level 0 of flow_fields and of pert_state; writes every array of t.
void CALC_PERT_EK_TERMS(std::int32_t k, double omega, pert_ke_terms& t) {
  const model_switches_t& sw = model_switches;
  const mesh_data_t& md = mesh_data;
  const var_numbering_t& vn = var_numbering;
  const pert_state_t& ps = pert_state;
  if (k < 1 || k > pert_settings.Npert_fields) k = 1;
  if (k < field_distribution.first_field || k > field_distribution.last_field || k < ps.kfirst || k > ps.klast) return;
  const bool cyl = sw.isCylindrical, wvel = sw.isWvel, buoy = sw.isBuoyancy;
  const double Om = cyl ? omega : 0.0;
  const double m = uz(k) <= pert_settings.pert_wavenumber.size() ? std::fabs(pert_settings.pert_wavenumber[uz(k - 1)]) : 0.0;
  const double nu = 1.0 / run_settings.RKV;
  const std::size_t n = uz(md.Nelemental), npe = uz(md.npe);
  for (std::vector<double>* a :
       {&t.k_pert, &t.APEconv, &t.Econv_up1up1dTd1, &t.Econv_up1up2dTd2, &t.Econv_u1dkpd1, &t.Econv_u2dkpd2,
        &t.Econv_u3up2up3, &t.Econv_u2up3up3, &t.Econv_up1up1dU1d1, &t.Econv_up1up2dU1d2, &t.Econv_up1up2dU2d1,
        &t.Econv_up1up3dU3d1, &t.Econv_up2up2dU2d2, &t.Econv_up2up3dU3d2, &t.Econv_sijsij})
    a->assign(n, 0.0);

  // Base flow and its gradients over the whole mesh.
  const flow_fields_t& F = flow_fields;
  std::vector<double> U1, U2, U3, T, U1x(n), U1y(n), U2x(n), U2y(n), U3x, U3y, Tx, Ty;
  gather(F.u[0], vn.u, U1);
  gather(F.v[0], vn.v, U2);
  GRADIENT_2D_REAL(U1, U1x, U1y);
  GRADIENT_2D_REAL(U2, U2x, U2y);
  if (wvel) {
    gather(F.w[0], vn.w, U3);
    U3x.resize(n);
    U3y.resize(n);
    GRADIENT_2D_REAL(U3, U3x, U3y);
  }
  if (buoy) {
    gather(sw.isScalar ? std::span<const double>(F.s[0]) : std::span<const double>(), vn.s, T);
    Tx.resize(n);
    Ty.resize(n);
    GRADIENT_2D_REAL(T, Tx, Ty);
  }

  // The perturbation: without w the real form (u', v', s' in phase, w' out of phase).
  parts q1, q2, q3, qs;
  gather(column(ps.up[0], k), vn.u, q1.re);
  gather(column(ps.vp[0], k), vn.v, q2.re);
  gather(column(ps.wp_imag[0], k), vn.w, q3.im);
  gather(wvel ? column(ps.up_imag[0], k) : std::span<const double>(), vn.u, q1.im);
  gather(wvel ? column(ps.vp_imag[0], k) : std::span<const double>(), vn.v, q2.im);
  gather(wvel ? column(ps.wp[0], k) : std::span<const double>(), vn.w, q3.re);
  if (buoy) {
    gather(column(ps.sp[0], k), vn.s, qs.re);
    gather(wvel ? column(ps.sp_imag[0], k) : std::span<const double>(), vn.s, qs.im);
  }
  const auto dot = [](const parts& a, const parts& b, std::size_t i) { return a.re[i] * b.re[i] + a.im[i] * b.im[i]; };

  const std::vector<double>& rho = elliptic_ops.inv_r;
  const auto inv_r = [&](std::size_t i) { return cyl ? rho[i] : 1.0; };
  for (std::size_t i = 0; i < n; ++i) t.k_pert[i] = 0.5 * (dot(q1, q1, i) + dot(q2, q2, i) + dot(q3, q3, i));
  std::vector<double> kx(n), ky(n);
  GRADIENT_2D_REAL(t.k_pert, kx, ky);
  for (std::size_t i = 0; i < n; ++i) {
    t.Econv_u1dkpd1[i] = -U1[i] * kx[i];
    t.Econv_u2dkpd2[i] = -U2[i] * ky[i];
  }

  // The strain-rate amplitudes element by element, from twelve in-plane derivatives of the
  // parts: d/dx R1, I1; d/dy R2, I2; d/dy R1, d/dx R2, d/dy I1, d/dx I2; d/dx R3, I3; d/dy R3, I3.
  using deriv = void (*)(std::span<double>, std::int32_t, std::span<const double>);
  const std::array<std::pair<deriv, const std::vector<double>*>, 12> pieces = {{{DDX_REAL, &q1.re},
                                                                               {DDX_REAL, &q1.im},
                                                                               {DDY_REAL, &q2.re},
                                                                               {DDY_REAL, &q2.im},
                                                                               {DDY_REAL, &q1.re},
                                                                               {DDX_REAL, &q2.re},
                                                                               {DDY_REAL, &q1.im},
                                                                               {DDX_REAL, &q2.im},
                                                                               {DDX_REAL, &q3.re},
                                                                               {DDX_REAL, &q3.im},
                                                                               {DDY_REAL, &q3.re},
                                                                               {DDY_REAL, &q3.im}}};
  std::vector<std::vector<double>> d(12, std::vector<double>(npe));
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::size_t q = 0; q < pieces.size(); ++q)
      pieces[q].first(d[q], e, std::span<const double>(pieces[q].second->data() + off, npe));
    for (std::size_t j = 0; j < npe; ++j) {
      const std::size_t i = off + j;
      const double R1 = q1.re[i], I1 = q1.im[i], R2 = q2.re[i], I2 = q2.im[i], R3 = q3.re[i], I3 = q3.im[i];
      const double r = inv_r(i), mr = m * r;
      // s11, s22, s33, s12, s13, s23: real and imaginary parts.
      const double s11r = d[0][j], s11i = d[1][j], s22r = d[2][j], s22i = d[3][j];
      const double s33r = cyl ? r * (R2 - m * I3) : -m * I3, s33i = cyl ? r * (I2 + m * R3) : m * R3;
      const double s12r = 0.5 * (d[5][j] + d[4][j]), s12i = 0.5 * (d[7][j] + d[6][j]);
      const double s13r = 0.5 * (d[8][j] - mr * I1), s13i = 0.5 * (d[9][j] + mr * R1);
      const double s23r = 0.5 * (d[10][j] - (cyl ? r * R3 : 0.0) - mr * I2);
      const double s23i = 0.5 * (d[11][j] - (cyl ? r * I3 : 0.0) + mr * R2);
      const double diag = s11r * s11r + s11i * s11i + s22r * s22r + s22i * s22i + s33r * s33r + s33i * s33i;
      const double off_diag = s12r * s12r + s12i * s12i + s13r * s13r + s13i * s13i + s23r * s23r + s23i * s23i;
      t.Econv_sijsij[i] = -2.0 * nu * (diag + 2.0 * off_diag);
    }
  }

  const std::array<double, 3> g = sw.gravity;
  for (std::size_t i = 0; i < n; ++i) {
    const double p11 = dot(q1, q1, i), p12 = dot(q1, q2, i), p22 = dot(q2, q2, i);
    if (buoy) {
      t.APEconv[i] = -sw.buoy_coeff * (qs.re[i] * (g[0] * q1.re[i] + g[1] * q2.re[i] + g[2] * q3.re[i]) +
                                       qs.im[i] * (g[0] * q1.im[i] + g[1] * q2.im[i] + g[2] * q3.im[i]));
      t.Econv_up1up1dTd1[i] = -p11 * Tx[i];
      t.Econv_up1up2dTd2[i] = -p12 * Ty[i];
    }
    t.Econv_up1up1dU1d1[i] = -p11 * U1x[i];
    t.Econv_up1up2dU1d2[i] = -p12 * U1y[i];
    t.Econv_up1up2dU2d1[i] = -p12 * U2x[i];
    t.Econv_up2up2dU2d2[i] = -p22 * U2y[i];
    const double p23 = dot(q2, q3, i);
    if (wvel) {
      t.Econv_up1up3dU3d1[i] = -dot(q1, q3, i) * U3x[i];
      t.Econv_up2up3dU3d2[i] = (Om - U3y[i]) * p23;
    }
    if (cyl) {
      if (wvel) t.Econv_u3up2up3[i] = (U3[i] * rho[i] - Om) * p23;
      t.Econv_u2up3up3[i] = -U2[i] * rho[i] * dot(q3, q3, i);
    }
  }
}

std::vector<pert_ke_column> pert_ke_columns(const pert_ke_terms& t) {
  const model_switches_t& sw = model_switches;
  std::vector<pert_ke_column> c;
  const auto add = [&c](bool on, const char* name, const std::vector<double>& v) {
    if (on) c.push_back({name, &v});
  };
  add(sw.isBuoyancy, "APEconv", t.APEconv);
  add(sw.isBuoyancy, "Econv_up1up1dTd1", t.Econv_up1up1dTd1);
  add(sw.isBuoyancy, "Econv_up1up2dTd2", t.Econv_up1up2dTd2);
  add(true, "Econv_u1dkpd1", t.Econv_u1dkpd1);
  add(true, "Econv_u2dkpd2", t.Econv_u2dkpd2);
  add(sw.isCylindrical && sw.isWvel, "Econv_u3up2up3", t.Econv_u3up2up3);
  add(sw.isCylindrical, "Econv_u2up3up3", t.Econv_u2up3up3);
  add(true, "Econv_up1up1dU1d1", t.Econv_up1up1dU1d1);
  add(true, "Econv_up1up2dU1d2", t.Econv_up1up2dU1d2);
  add(true, "Econv_up1up2dU2d1", t.Econv_up1up2dU2d1);
  add(sw.isWvel, "Econv_up1up3dU3d1", t.Econv_up1up3dU3d1);
  add(true, "Econv_up2up2dU2d2", t.Econv_up2up2dU2d2);
  add(sw.isWvel, "Econv_up2up3dU3d2", t.Econv_up2up3dU3d2);
  add(true, "Econv_sijsij", t.Econv_sijsij);
  return c;
}

}  // namespace trelk

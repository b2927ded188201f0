// The field stages of the Fourier-mode Tecplot writer: the modes of the selected fields in
// elemental layout, their gradients and vorticity formed mode by mode, the spread onto the
// node segment with the conjugate half of the spectrum, the point-by-point quantities on the
// transform planes, and the synthesis of every quantity on the output planes.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "expr/math_parser.hpp"
#include "fourier/fourier_tec_internal.hpp"
#include "fourier/sef_access.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/fft.hpp"
#include "numerics/strain_rate.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// The quantities of the writer; every one has an elemental mode array and a plane array.
enum qty : int {
  Q_U, Q_V, Q_W, Q_P, Q_S, Q_DSX, Q_DSY, Q_DSZ, Q_E,
  Q_DUX, Q_DUY, Q_DUZ, Q_DVX, Q_DVY, Q_DVZ, Q_DWX, Q_DWY, Q_DWZ,
  Q_O1, Q_O2, Q_O3, Q_R13, Q_R23, Q_R33, Q_SR, Q_L2, Q_USER, Q_COUNT
};
constexpr double AXIS_R = 1e-11;
constexpr double TWO_PI_SEF = 6.283185307179586;

struct stage_work {
  std::int64_t ne = 0, L = 0, s0 = 0;  // elemental nodes; segment length and first node (0-based)
  std::int32_t M = 0, Nz = 0, first = 1, last = 0, nloc = 0;
  std::array<std::vector<cplx>, Q_COUNT> elem, plane;
  std::array<bool, Q_COUNT> made{};
  fft_plan plan;
  cplx* col(int q, std::int32_t j) { return elem[uz(q)].data() + (j - first) * ne; }
  double re(int q, std::int64_t i) const { return plane[uz(q)][uz(i)].real(); }
};

// What the selection needs.
struct needs {
  bool vel, p, vort, ddx, sr, l2, user, scalar, mhd, cyl;
  bool velocity() const { return vel || vort || ddx || sr || l2 || user; }
  bool gradients() const { return sr || user || vort || ddx || l2; }
  bool pointwise() const { return sr || l2 || user; }
};

needs needs_of(const fourier_tec_request& r) {
  const tec_var_selection& v = r.vars;
  return {v[TEC_VEL], v[TEC_P], v[TEC_VORT], v[TEC_DDX], v[TEC_SR], v[TEC_LAMBDA2], v[TEC_USER],
          model_switches.isScalar, model_switches.isMHD, model_switches.isCylindrical};
}

void zero_modes(stage_work& s, int q) {
  s.elem[uz(q)].assign(uz(s.ne * s.nloc), cplx{});
  s.made[uz(q)] = true;
}

// X(gmap(n), j) at every elemental node n of every held field j (zeros for an array that
// the set-up has not made).
void copy_modes(stage_work& s, int q, sef_var v, const var_map& map) {
  zero_modes(s, q);
  if (!sef_has(v)) return;
  for (std::int32_t j = s.first; j <= s.last; ++j) {
    const std::span<const cplx> X = sef_column(v, j);
    cplx* out = s.col(q, j);
    for (std::int64_t n = 0; n < s.ne; ++n) out[n] = X[uz(map.gmap[uz(n)] - 1)];
  }
}

// The segment's points of every mode (mode j at position j), then the conjugate of mode m at
// position Nz - m + 2, through a temporary so that the Nyquist position of an even grid holds
// the conjugate of its own mode. The exchange between processes is a copy on one process.
void spread(stage_work& s, int q) {
  std::vector<cplx>& P = s.plane[uz(q)];
  P.assign(uz(s.Nz * s.L), cplx{});
  for (std::int32_t j = s.first; j <= s.last; ++j) std::copy_n(s.col(q, j) + s.s0, s.L, P.begin() + (j - 1) * s.L);
  std::vector<cplx> tmp(uz(s.L));
  for (std::int32_t m = 2; m <= s.M; ++m) {
    for (std::int64_t i = 0; i < s.L; ++i) tmp[uz(i)] = std::conj(P[uz((m - 1) * s.L + i)]);
    std::copy(tmp.begin(), tmp.end(), P.begin() + (s.Nz - m + 1) * s.L);
  }
}

void backward(stage_work& s, std::initializer_list<int> qs) {
  if (s.L > 0)
    for (int q : qs) FFT_BACKWARD(s.plan, s.plane[uz(q)]);
}
void forward(stage_work& s, std::initializer_list<int> qs) {
  if (s.L > 0)
    for (int q : qs) FFT_FORWARD(s.plan, s.plane[uz(q)]);
}

// dX/dz = i k X of every held mode, then the in-plane derivatives element by element: a node
// shared by elements keeps each element's own value.
void mode_gradients(stage_work& s, std::initializer_list<std::array<int, 4>> fields) {
  const mesh_data_t& md = mesh_data;
  const auto npe = uz(md.npe);
  for (std::int32_t j = s.first; j <= s.last; ++j) {
    const double k = sef_wavenumber(j);
    for (const auto& f : fields) {
      const cplx* X = s.col(f[0], j);
      cplx* dz = s.col(f[3], j);
      for (std::int64_t n = 0; n < s.ne; ++n) dz[n] = cplx(0.0, k) * X[n];
    }
    for (std::int32_t e = 1; e <= md.Nelem; ++e) {
      const std::size_t o = uz(e - 1) * npe;
      for (const auto& f : fields)
        GRADIENT_2D_ONE_ELEM_CMPLX(e, std::span<const cplx>(s.col(f[0], j) + o, npe),
                                   std::span<cplx>(s.col(f[1], j) + o, npe), std::span<cplx>(s.col(f[2], j) + o, npe));
    }
  }
}

// The entries of the cylindrical gradient tensor that carry 1/r (x axial, y = r, z = theta),
// mode by mode: (1/r) du/dtheta, (1/r)(dv/dtheta - w) and (1/r)(dw/dtheta + v). On the axis
// each numerator vanishes for a field regular there, and the entry is its limit r -> 0, the
// radial derivative of the numerator.
void mode_curvature_terms(stage_work& s) {
  const std::vector<double>& r = geometry.node_y;
  for (int q : {Q_R13, Q_R23, Q_R33}) zero_modes(s, q);
  for (std::int32_t j = s.first; j <= s.last; ++j) {
    const cplx ik(0.0, sef_wavenumber(j));
    const cplx *v = s.col(Q_V, j), *w = s.col(Q_W, j);
    const cplx *uy = s.col(Q_DUY, j), *uz_ = s.col(Q_DUZ, j);
    const cplx *vy = s.col(Q_DVY, j), *vz = s.col(Q_DVZ, j);
    const cplx *wy = s.col(Q_DWY, j), *wz = s.col(Q_DWZ, j);
    cplx *t13 = s.col(Q_R13, j), *t23 = s.col(Q_R23, j), *t33 = s.col(Q_R33, j);
    for (std::int64_t n = 0; n < s.ne; ++n) {
      if (r[uz(n)] > AXIS_R) {
        const double ir = 1.0 / r[uz(n)];
        t13[n] = ir * uz_[n];
        t23[n] = ir * (vz[n] - w[n]);
        t33[n] = ir * (wz[n] + v[n]);
      } else {
        t13[n] = ik * uy[n];
        t23[n] = ik * vy[n] - wy[n];
        t33[n] = ik * wy[n] + vy[n];
      }
    }
  }
}

// Vorticity of every held mode: (dw/dy - t23, t13 - dw/dx, dv/dx - du/dy), with t13 = du/dz and
// t23 = dv/dz in Cartesian runs and the curvature terms above in cylindrical ones, where the
// axial part is dw/dr - (1/r)(dv/dtheta - w) and the radial part (1/r) du/dtheta - dw/dx.
void mode_vorticity(stage_work& s, bool cyl) {
  for (int q : {Q_O1, Q_O2, Q_O3}) zero_modes(s, q);
  for (std::int32_t j = s.first; j <= s.last; ++j) {
    const cplx *uy = s.col(Q_DUY, j), *vx = s.col(Q_DVX, j), *wx = s.col(Q_DWX, j), *wy = s.col(Q_DWY, j);
    const cplx* t13 = s.col(cyl ? Q_R13 : Q_DUZ, j);
    const cplx* t23 = s.col(cyl ? Q_R23 : Q_DVZ, j);
    cplx *o1 = s.col(Q_O1, j), *o2 = s.col(Q_O2, j), *o3 = s.col(Q_O3, j);
    for (std::int64_t n = 0; n < s.ne; ++n) {
      o1[n] = wy[n] - t23[n];
      o2[n] = t13[n] - wx[n];
      o3[n] = vx[n] - uy[n];
    }
  }
}

// Strain rate, lambda-2 and the user variable at every point of the transform planes, from
// the physical gradients (cylindrical runs: with the 1/r and curvature terms, whose limits
// the axis nodes take).
void pointwise(stage_work& s, const needs& w, std::int32_t fn_id) {
  if (w.l2) s.plane[Q_L2].assign(uz(s.Nz * s.L), cplx{});
  if (w.sr || w.user) s.plane[Q_SR].assign(uz(s.Nz * s.L), cplx{});
  if (w.user) s.plane[Q_USER].assign(uz(s.Nz * s.L), cplx{});
  const geometry_t& g = geometry;
  const double span = sef_span();
  std::array<double, 9> G{};
  std::array<double, 9> S{};
  std::array<double, 23> vals{};
  const int grads[9] = {Q_DUX, Q_DUY, Q_DUZ, Q_DVX, Q_DVY, Q_DVZ, Q_DWX, Q_DWY, Q_DWZ};
  for (std::int64_t i = 0; i < s.Nz * s.L; ++i) {
    const std::int64_t n = s.s0 + i % s.L;
    const std::int64_t k0 = i / s.L;
    for (int a = 0; a < 9; ++a) G[uz(a)] = s.re(grads[a], i);
    if (w.cyl) {
      G[2] = s.re(Q_R13, i);
      G[5] = s.re(Q_R23, i);
      G[8] = s.re(Q_R33, i);
    }
    if (w.l2) s.plane[Q_L2][uz(i)] = GET_LAMBDA2(G[0], G[1], G[2], G[3], G[4], G[5], G[6], G[7], G[8]);
    if (!(w.sr || w.user)) continue;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) S[uz(3 * b + a)] = 0.5 * (G[uz(3 * a + b)] + G[uz(3 * b + a)]);
    double sr = 0.0;
    GET_STRAIN_RATE('N', 3, S, sr);
    s.plane[Q_SR][uz(i)] = sr;
    if (!w.user) continue;
    vals = {stepping_state.t, g.node_x[uz(n)], g.node_y[uz(n)], static_cast<double>(k0) * span / s.Nz,
            s.re(Q_P, i), run_settings.RKV, sr, s.re(Q_U, i), s.re(Q_V, i), s.re(Q_W, i)};
    for (int a = 0; a < 9; ++a) vals[uz(11 + a)] = s.re(grads[a], i);
    if (w.scalar) {
      vals[10] = s.re(Q_S, i);
      for (int a = 0; a < 3; ++a) vals[uz(20 + a)] = s.re(Q_DSX + a, i);
    }
    double f = 0.0;
    S_EVALUATEFN_REAL(fn_id, vals, f);
    s.plane[Q_USER][uz(i)] = f;
  }
  if (w.user) release_tallied_formula(fn_id);
}

// The quantities of the file in its order (coordinates aside).
std::vector<int> written(const needs& w) {
  std::vector<int> q;
  if (w.vel) q.insert(q.end(), {Q_U, Q_V, Q_W});
  if (w.p) q.push_back(Q_P);
  if (w.vort) q.insert(q.end(), {Q_O1, Q_O2, Q_O3});
  if (w.ddx) q.insert(q.end(), {Q_DUX, Q_DUY, Q_DUZ, Q_DVX, Q_DVY, Q_DVZ, Q_DWX, Q_DWY, Q_DWZ});
  if (w.ddx && w.scalar) q.insert(q.end(), {Q_DSX, Q_DSY, Q_DSZ});
  if (w.sr) q.push_back(Q_SR);
  if (w.l2) q.push_back(Q_L2);
  if (w.scalar) q.push_back(Q_S);
  if (w.mhd) q.push_back(Q_E);
  if (w.user) q.push_back(Q_USER);
  return q;
}

// Each series summed at the output planes z_q = (n_planes - q) span / n_planes: with
// theta_j = k_j q span / n_planes, Re c_j cos theta_j + Im c_j sin theta_j is Re(c_j e^{i k_j z_q}).
void synthesise(stage_work& s, const fourier_tec_request& r, const needs& w, fourier_tec_vectors& out) {
  const std::int32_t Nz = s.Nz;
  const double span = sef_span();
  const std::int32_t npw = out.n_planes_written;
  std::vector<double> kw(uz(Nz), 0.0), wc(uz(Nz)), ws(uz(Nz));
  for (std::int32_t j = 1; j <= Nz / 2; ++j) {
    kw[uz(Nz - j)] = -(j * TWO_PI_SEF) * (1.0 / span);
    kw[uz(j)] = (j * TWO_PI_SEF) * (1.0 / span);
  }
  const std::vector<int> qs = written(w);
  const std::size_t first_q = 3;
  for (std::int32_t q = 0; q < npw; ++q) {
    std::fill(wc.begin(), wc.end(), 0.0);
    std::fill(ws.begin(), ws.end(), 0.0);
    const double zq = static_cast<double>(q) * span / r.n_planes;
    const auto weight = [&](std::int32_t idx) {
      wc[uz(idx)] = std::cos(kw[uz(idx)] * zq);
      ws[uz(idx)] = std::sin(kw[uz(idx)] * zq);
    };
    if (r.mode_select < 0) {
      for (std::int32_t j = 0; j < Nz; ++j) weight(j);
    } else if (r.mode_select == 0) {
      wc[0] = 1.0;
    } else {
      weight(r.mode_select);
      weight(Nz - r.mode_select);
    }
    if (!r.keep_zero_mode) {
      wc[0] = ws[0] = 0.0;
      if (q == 0 && process_info.rank == 0)
        say("       Zero-wavenumber (fundamental) mode subtracted from Tecplot output vectors...");
    }
    for (std::size_t v = 0; v < qs.size(); ++v) {
      const std::vector<cplx>& P = s.plane[uz(qs[v])];
      float* o = out.values[first_q + v].data() + q * s.L;
      for (std::int64_t i = 0; i < s.L; ++i) {
        double f = 0.0;
        for (std::int32_t j = 0; j < Nz; ++j) {
          const cplx c = P[uz(i + j * s.L)];
          f += c.real() * wc[uz(j)] + c.imag() * ws[uz(j)];
        }
        o[i] = static_cast<float>(f);
      }
    }
  }
  // Coordinates; cylindrical runs turn (r, theta) into Cartesian Y and Z, and the velocity too
  // unless the cylindrical components are asked for.
  const geometry_t& g = geometry;
  for (std::int32_t q = 0; q < npw; ++q) {
    const double z = (r.n_planes - q) * span * (1.0 / r.n_planes);
    const double theta = (r.n_planes - q) * span / r.n_planes;
    const float C = static_cast<float>(std::cos(theta)), S = static_cast<float>(std::sin(theta));
    for (std::int64_t i = 0; i < s.L; ++i) {
      const std::size_t at = uz(q * s.L + i), n = uz(s.s0 + i);
      out.values[0][at] = static_cast<float>(g.node_x[n]);
      const float rr = static_cast<float>(g.node_y[n]);
      out.values[1][at] = w.cyl ? rr * C : rr;
      out.values[2][at] = w.cyl ? rr * S : static_cast<float>(z);
      if (w.cyl && w.vel && !r.cylindrical_velocity) {
        const float ur = out.values[4][at], ut = out.values[5][at];
        out.values[4][at] = ur * C - ut * S;
        out.values[5][at] = ur * S + ut * C;
      }
    }
  }
}

}  // namespace

std::vector<std::string> fourier_tec_names(const fourier_tec_request& r) {
  const needs w = needs_of(r);
  const bool cv = w.cyl && r.cylindrical_velocity;
  std::vector<std::string> n = {"X", "Y", "Z"};
  const auto add = [&](bool on, std::initializer_list<const char*> names) {
    if (on) n.insert(n.end(), names.begin(), names.end());
  };
  add(w.vel && cv, {"U_z", "U_r", "U_theta"});
  add(w.vel && !cv, {"U", "V", "W"});
  add(w.p, {"P"});
  add(w.vort && w.cyl, {"vort_z", "vort_r", "vort_theta"});
  add(w.vort && !w.cyl, {"vort_x", "vort_y", "vort_z"});
  add(w.ddx && w.cyl, {"d(u_z)/dz", "d(u_z)/dr", "d(u_z)/d(theta)", "d(u_r)/dz", "d(u_r)/dr", "d(u_r)/d(theta)",
                       "d(u_theta)/dz", "d(u_theta)/dr", "d(u_theta)/d(theta)"});
  add(w.ddx && !w.cyl, {"du/dx", "du/dy", "du/dz", "dv/dx", "dv/dy", "dv/dz", "dw/dx", "dw/dy", "dw/dz"});
  add(w.ddx && w.scalar && w.cyl, {"d(scalar)/dz", "d(scalar)/dr", "d(scalar)/d(theta)"});
  add(w.ddx && w.scalar && !w.cyl, {"d(scalar)/dx", "d(scalar)/dy", "d(scalar)/dz"});
  add(w.sr, {"SR"});
  add(w.l2, {"lambda2"});
  add(w.scalar, {"scalar"});
  add(w.mhd, {"elecpotfld"});
  add(w.user, {"user_specified"});
  return n;
}

void fourier_tec_fields(const fourier_tec_request& r, fourier_tec_vectors& out) {
  const needs w = needs_of(r);
  const var_numbering_t& vn = var_numbering;
  stage_work s;
  s.ne = mesh_data.Nelemental;
  s.M = sef_nmodes();
  s.Nz = sef_nz();
  s.first = sef_first_local();
  s.last = sef_last_local();
  s.nloc = std::max(0, s.last - s.first + 1);
  s.s0 = sef_seg_first() - 1;
  s.L = sef_seg_len();
  if (s.L > 0) FFT_CREATE(s.plan, s.Nz, static_cast<std::int32_t>(s.L));

  // Modes to the segment: copies of the stored fields, then the derived ones.
  if (w.velocity()) {
    copy_modes(s, Q_U, sef_var::u, vn.u);
    copy_modes(s, Q_V, sef_var::v, vn.v);
    copy_modes(s, Q_W, sef_var::w, vn.w);
  }
  if (w.p || w.user) copy_modes(s, Q_P, sef_var::p, vn.p);
  if (w.scalar) copy_modes(s, Q_S, sef_var::s, vn.s);
  if (w.scalar && (w.ddx || w.user)) {
    for (int q : {Q_DSX, Q_DSY, Q_DSZ}) zero_modes(s, q);
    mode_gradients(s, {{Q_S, Q_DSX, Q_DSY, Q_DSZ}});
  }
  if (w.mhd) copy_modes(s, Q_E, sef_var::e, vn.e);
  if (w.gradients()) {
    for (int q = Q_DUX; q <= Q_DWZ; ++q) zero_modes(s, q);
    mode_gradients(s, {{Q_U, Q_DUX, Q_DUY, Q_DUZ}, {Q_V, Q_DVX, Q_DVY, Q_DVZ}, {Q_W, Q_DWX, Q_DWY, Q_DWZ}});
  }
  if (w.cyl && (w.vort || w.pointwise())) mode_curvature_terms(s);
  if (w.vort) mode_vorticity(s, w.cyl);
  for (int q = 0; q < Q_SR; ++q)
    if (s.made[uz(q)]) spread(s, q);

  // Physical planes where a quantity is formed point by point, and back to coefficients.
  if (w.pointwise()) {
    backward(s, {Q_DUX, Q_DUY, Q_DUZ, Q_DVX, Q_DVY, Q_DVZ, Q_DWX, Q_DWY, Q_DWZ});
    if (w.cyl) backward(s, {Q_R13, Q_R23, Q_R33});
    if (w.user) backward(s, {Q_V, Q_W});
    if (w.user) backward(s, {Q_U, Q_P});
    if (w.user && w.scalar) backward(s, {Q_DSX, Q_DSY, Q_DSZ, Q_S});
    pointwise(s, w, r.fn_id);
    if (w.sr) forward(s, {Q_SR});
    if (w.l2) forward(s, {Q_L2});
    if (w.user) forward(s, {Q_USER});
    if (w.ddx) forward(s, {Q_DUX, Q_DUY, Q_DUZ, Q_DVX, Q_DVY, Q_DVZ, Q_DWX, Q_DWY, Q_DWZ});
    if (w.user && w.vel) forward(s, {Q_V, Q_W});
    if (w.vel && w.user) forward(s, {Q_U});
    if (w.user) forward(s, {Q_P});
    if (w.user && w.scalar) forward(s, {Q_DSX, Q_DSY, Q_DSZ, Q_S});
  }
  if (process_info.rank == 0) say("       Required flow fields computed...");

  out.names = fourier_tec_names(r);
  out.n_planes_written = r.closes_period ? r.n_planes : r.n_planes + 1;
  out.values.assign(out.names.size(), std::vector<float>(uz(s.L * out.n_planes_written), 0.0f));
  synthesise(s, r, w, out);
  if (process_info.rank == 0) say("       Tecplot data vectors generated...");
}

}  // namespace trelk

// The work of the Fourier-mode step on the physical planes: the advection terms formed
// pseudo-spectrally (fields and derivatives of every mode carried to the planes by one batched
// backward transform, products there, one forward transform back, truncated to the kept modes),
// in the full form, about a stored base flow, or as the adjoint about base flow plus recalled
// forward disturbance; the clamps of bounded fields on the planes; and the base flow's planes.
//
// Contents: buffers (size_planes, to_planes); products (full, disturbance, adjoint,
// centrifugal factors); advection; clamp_on_planes; SET_BASE_FOURIER.
#include <algorithm>
#include <cmath>

#include "base/console.hpp"
#include "base/msg_passing.hpp"
#include "fourier/fourier_step.hpp"
#include "fourier/fourier_step_internal.hpp"
#include "fourier/sef_dft_layout.hpp"
#include "fourier/sef_work_arrays.hpp"
#include "mesh/mesh.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"
#include "timeint/step_shared.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk::fstep {

namespace {

std::int64_t nseg() { return sef_dft_layout.nnode_seg; }
// Real nodes of this process's segment.
std::int64_t real_nodes() {
  return std::min<std::int64_t>(nseg(), mesh_data.Nelemental - std::int64_t{process_info.rank} * nseg());
}

// Entries of mode k of a buffer of nslots slots per plane := their conjugates at the entry of -k
// (planes Nz - k + 2), k = 2..Nfourier_modes in order, through a copy of the source block.
void conjugate_fill(std::span<cplx> buf, std::int64_t nslots, cvec& block) {
  const std::int32_t Nz = fourier_counts.Nz_planes;
  const size_t len = uz(nseg() * nslots);
  block.resize(len);
  for (std::int32_t k = 2; k <= fourier_counts.Nfourier_modes; ++k) {
    std::copy_n(buf.begin() + static_cast<std::ptrdiff_t>(len * uz(k - 1)), len, block.begin());
    cplx* dst = buf.data() + len * uz(Nz - k + 1);
    for (size_t i = 0; i < len; ++i) dst[i] = std::conj(block[i]);
  }
}

// buf := the fields U, V, W (slots 1..3), S (slot 13) and, where asked, their x, y, z derivatives
// on every plane of this process's segment.
void to_planes(cvec& buf, cvec& block, const mode_array& U, const mode_array& V, const mode_array& W,
               const mode_array& S, bool vel_derivs, bool scalar_derivs) {
  sef_dft_layout_t& L = sef_dft_layout;
  const bool scal = model_switches.isScalar;
  std::fill(L.temp_array.a.begin(), L.temp_array.a.end(), cplx{});
  std::fill(L.dftvec_out.begin(), L.dftvec_out.end(), cplx{});
  // Only the modes above M and below their mirrors need clearing: the modes 1..M of the slots
  // written below and the mirrors are written again, and a slot never written holds zeros on
  // every plane (the buffer is created zero and the transform keeps it so).
  const std::int32_t M = fourier_counts.Nfourier_modes, Nz = fourier_counts.Nz_planes;
  if (Nz - M + 1 >= M + 1) {
    const auto len = static_cast<std::ptrdiff_t>(nseg() * L.nslot_deriv);
    std::fill(buf.begin() + len * M, buf.begin() + len * (Nz - M + 1), cplx{});
  }
  PUT_FIELDS_IN_TEMP_ARRAY_G(L.temp_array, U, V, W, S);
  VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK3TO1(L.temp_array, L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type,
                                               L.dftvec_out, L.a2a_recvcounts, L.a2a_rdispls);
  COPY_DFTVEC_OUT_TO_IN(L.dftvec_out, 1, buf, SLOT_U);
  COPY_DFTVEC_OUT_TO_IN(L.dftvec_out, 2, buf, SLOT_V);
  COPY_DFTVEC_OUT_TO_IN(L.dftvec_out, 3, buf, SLOT_W);
  if (scal) COPY_DFTVEC_OUT_TO_IN(L.dftvec_out, 4, buf, SLOT_S);
  for (std::int32_t k = 1; k <= fourier_counts.Nfourier_modes; ++k) {
    const double b = wavenumber(k);
    if (vel_derivs) {
      DFTVEC_IN_CALC_DERIVS(k, b, SLOT_U, SLOT_DUDX, SLOT_DUDY, SLOT_DUDZ, buf);
      DFTVEC_IN_CALC_DERIVS(k, b, SLOT_V, SLOT_DVDX, SLOT_DVDY, SLOT_DVDZ, buf);
      DFTVEC_IN_CALC_DERIVS(k, b, SLOT_W, SLOT_DWDX, SLOT_DWDY, SLOT_DWDZ, buf);
    }
    if (scal && scalar_derivs) DFTVEC_IN_CALC_DERIVS(k, b, SLOT_S, SLOT_DSDX, SLOT_DSDY, SLOT_DSDZ, buf);
  }
  conjugate_fill(buf, L.nslot_deriv, block);
  FFT_BACKWARD(L.dft_plan_derivs, buf);
}

// The values of one node of a plane buffer: slot s at (j, k).
struct plane_point {
  const cplx* b;
  std::int64_t stride;
  cplx operator()(std::int32_t s) const { return b[stride * (s - 1)]; }
};

// The physical scalar, the range rescaling undone.
cplx physical(cplx s) {
  const model_switches_t& sw = model_switches;
  return sw.isSpreadscalar ? sw.spread_pivot + (s - sw.spread_pivot) / sw.spread_factor : s;
}

}  // namespace

void size_planes(work_t& w) {
  const sef_dft_layout_t& L = sef_dft_layout;
  const size_t n = uz(std::int64_t{L.nnode_seg} * L.nslot_deriv * fourier_counts.Nz_planes);
  w.planes_in.assign(n, {});
  const bool adjoint = base_flow_set() && !w.forward && vel_live();
  w.planes_ckpt.assign(adjoint ? n : 0, {});
  w.conj_block.assign(uz(std::int64_t{L.nnode_seg} * L.nslot_deriv), {});
  if (!adjoint) return;
  const var_numbering_t& vn = var_numbering;
  const var_map* maps[4] = {&vn.u, &vn.v, &vn.w, &vn.s};
  for (size_t c = 0; c < 4; ++c)
    CREATE_MODE_ARRAY(w.recalled[c], model_switches.isScalar || c < 3 ? maps[c]->Nglobal : 0, w.first, w.last);
}

// ---------------------------------------------------------------------------------------
// N_u .. N_s of every owned mode: -(u.grad)u in the full form; -[(U.grad)u + (u.grad)U + (u.grad)u]
// about a stored base flow; the adjoint (U + u_f).grad a - grad(U + u_f)^T a of a backward step
// (u_f the recalled forward disturbance), each with the metric terms of axisymmetric runs; then
// the centrifugal factors. Reads level 0 of the modes, base_planes and the checkpoint slot.
void advection(work_t& w) {
  sef_dft_layout_t& L = sef_dft_layout;
  sef_mode_fields_t& mf = sef_mode_fields;
  const model_switches_t& sw = model_switches;
  const bool vel = vel_live(), scal = scalar_live(), cyl = sw.isCylindrical;
  const bool base = base_flow_set(), adjoint = base && !w.forward;
  for (mode_array* a : {&w.Nu, &w.Nv, &w.Nw})
    if (vel) std::fill(a->a.begin(), a->a.end(), cplx{});
  if (scal) std::fill(w.Ns.a.begin(), w.Ns.a.end(), cplx{});
  to_planes(w.planes_in, w.conj_block, mf.u_modes[0], mf.v_modes[0], mf.w_modes[0], mf.s_modes[0], vel, scal);
  if (adjoint && vel) {
    const sef_checkpoints_t& ck = sef_checkpoints;
    const size_t slot = uz(vartg_checkpoints.vartg_step - 1);
    for (size_t c = 0; c < 4; ++c) {
      cvec& a = w.recalled[c].a;
      if (a.empty()) continue;
      std::copy_n(ck.chk[c].begin() + static_cast<std::ptrdiff_t>(a.size() * slot), a.size(), a.begin());
    }
    to_planes(w.planes_ckpt, w.conj_block, w.recalled[0], w.recalled[1], w.recalled[2], w.recalled[3], true, false);
  }
  if (adjoint && scal && process_info.rank == 0)
    say("     ##### ERROR! \"varTG\" not yet implemented for SE-F3D scalar transport solver #####");
  std::fill(L.dftvec_out.begin(), L.dftvec_out.end(), cplx{});
  const std::int64_t ns = nseg(), nslot = L.nslot_deriv, nfld = L.nfld_dft, nreal = real_nodes();
  const std::vector<double>& inv_r = elliptic_ops.inv_r;
  const std::int64_t base_node = std::int64_t{process_info.rank} * ns;
  const cvec& bp = fourier_base.base_planes;
  for (std::int32_t k = 1; k <= fourier_counts.Nz_planes; ++k)
    for (std::int64_t j = 1; j <= nreal; ++j) {
      const size_t at = dft_at(j, 1, k, nslot);
      const plane_point a{w.planes_in.data() + at, ns};
      const double q = cyl ? inv_r[uz(base_node + j - 1)] : 1.0;
      cplx* out = L.dftvec_out.data() + dft_at(j, 1, k, nfld);
      cplx& fu = out[0];
      cplx& fv = out[ns];
      cplx& fw = out[2 * ns];
      cplx* fs = nfld > 3 ? &out[3 * ns] : nullptr;
      const cplx u = a(SLOT_U), v = a(SLOT_V), wz = a(SLOT_W);
      if (!base) {
        if (vel) {
          fu = -(u * a(SLOT_DUDX) + v * a(SLOT_DUDY)) - q * wz * a(SLOT_DUDZ);
          fv = -(u * a(SLOT_DVDX) + v * a(SLOT_DVDY)) - q * wz * (a(SLOT_DVDZ) - (cyl ? wz : 0.0));
          fw = -(u * a(SLOT_DWDX) + v * a(SLOT_DWDY)) - q * wz * (a(SLOT_DWDZ) + (cyl ? v : 0.0));
        }
        if (scal) *fs = -(u * a(SLOT_DSDX) + v * a(SLOT_DSDY)) - q * wz * a(SLOT_DSDZ);
        continue;
      }
      const plane_point B{bp.data() + at, ns};
      const cplx U = B(SLOT_U), V = B(SLOT_V), W = B(SLOT_W);
      if (!adjoint) {
        // The complete disturbance term: the full term of U + u less that of U.
        const auto in_plane = [&](std::int32_t sx, std::int32_t sy) {
          return -(U * a(sx) + V * a(sy) + u * (a(sx) + B(sx)) + v * (a(sy) + B(sy)));
        };
        const auto along = [&](std::int32_t sz) { return W * a(sz) + wz * B(sz) + wz * a(sz); };
        if (vel) {
          fu = in_plane(SLOT_DUDX, SLOT_DUDY) - q * along(SLOT_DUDZ);
          fv = in_plane(SLOT_DVDX, SLOT_DVDY) - q * (along(SLOT_DVDZ) - (cyl ? 2.0 * W * wz + wz * wz : 0.0));
          fw = in_plane(SLOT_DWDX, SLOT_DWDY) - q * (along(SLOT_DWDZ) + (cyl ? W * v + V * wz + v * wz : 0.0));
        }
        if (scal) *fs = in_plane(SLOT_DSDX, SLOT_DSDY) - q * along(SLOT_DSDZ);
        continue;
      }
      if (!vel) continue;
      // About Ub = U + u_f: Ub.grad a_i - a_j d_i Ub_j, with (1/r) d/dtheta and the metric terms
      // -Wb a_w / r (radial) and (2 Wb a_v - Vb a_w) / r (azimuthal) in axisymmetric runs.
      const plane_point F{w.planes_ckpt.data() + at, ns};
      const auto Ub = [&](std::int32_t s) { return B(s) + F(s); };
      const cplx Ut = Ub(SLOT_U), Vt = Ub(SLOT_V), Wt = Ub(SLOT_W);
      const auto adv = [&](std::int32_t sx, std::int32_t sy, std::int32_t sz) {
        return Ut * a(sx) + Vt * a(sy) + q * Wt * a(sz);
      };
      const auto grad_t = [&](std::int32_t su, std::int32_t sv, std::int32_t sw2) {
        return u * Ub(su) + v * Ub(sv) + wz * Ub(sw2);
      };
      fu = adv(SLOT_DUDX, SLOT_DUDY, SLOT_DUDZ) - grad_t(SLOT_DUDX, SLOT_DVDX, SLOT_DWDX);
      fv = adv(SLOT_DVDX, SLOT_DVDY, SLOT_DVDZ) - grad_t(SLOT_DUDY, SLOT_DVDY, SLOT_DWDY) - (cyl ? q * Wt * wz : 0.0);
      fw = adv(SLOT_DWDX, SLOT_DWDY, SLOT_DWDZ) - q * grad_t(SLOT_DUDZ, SLOT_DVDZ, SLOT_DWDZ) +
           (cyl ? q * (2.0 * Wt * v - Vt * wz) : 0.0);
    }
  // Centrifugal buoyancy: the terms scaled by 1 - b Fr s with the physical scalar on the planes.
  if (sw.isScalar && (sw.isCentrifugalAdvection || sw.isCentrifugalConvection)) {
    const double ca = sw.buoy_coeff * sw.froude_adv, cc = sw.buoy_coeff * sw.froude_conv;
    for (std::int32_t k = 1; k <= fourier_counts.Nz_planes; ++k)
      for (std::int64_t j = 1; j <= nreal; ++j) {
        const cplx s = physical(w.planes_in[dft_at(j, SLOT_S, k, nslot)]);
        cplx* out = L.dftvec_out.data() + dft_at(j, 1, k, nfld);
        if (sw.isCentrifugalAdvection)
          for (std::int64_t f = 0; f < 3; ++f) out[f * ns] *= 1.0 - ca * s;
        if (sw.isCentrifugalConvection) out[3 * ns] *= 1.0 - cc * s;
      }
  }
  FFT_FORWARD(L.dft_plan_fields, L.dftvec_out);
  VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK1TO3(L.dftvec_out, L.a2a_recvcounts, L.a2a_rdispls, L.temp_array,
                                               L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type);
  for (std::int32_t m = w.first; m <= w.last; ++m) {
    const std::int64_t loc = m - w.first + 1;
    const auto take = [&](mode_array& N, std::int64_t f) {
      const std::span<cplx> c = N.col(m);
      for (size_t n = 0; n < w.nel; ++n) c[n] = L.temp_array(std::int64_t(n) + 1, f, loc);
    };
    if (vel) {
      take(w.Nu, 1);
      take(w.Nv, 2);
      take(w.Nw, 3);
    }
    if (scal && !adjoint) take(w.Ns, 4);
  }
}

// ---------------------------------------------------------------------------------------
// Level 0 of the bounded fields to the planes, min(max(c, floor), ceiling) there (every floor of
// a plane before its ceilings, imaginary parts cleared), and back to the kept modes.
void clamp_on_planes(work_t& w) {
  sef_dft_layout_t& L = sef_dft_layout;
  const model_switches_t& sw = model_switches;
  const var_numbering_t& vn = var_numbering;
  sef_mode_fields_t& mf = sef_mode_fields;
  mode_array* fields[4] = {&mf.u_modes[0], &mf.v_modes[0], &mf.w_modes[0], &mf.s_modes[0]};
  const var_map* maps[4] = {&vn.u, &vn.v, &vn.w, &vn.s};
  bool bounded[4];
  for (size_t f = 0; f < 3; ++f) bounded[f] = (sw.isCeiling[f] || sw.isFloor[f]) && !maps[f]->gmap.empty() && vel_live();
  bounded[3] = (sw.isCeiling[3] || sw.isFloor[3]) && scalar_live();
  std::fill(L.dftvec_out.begin(), L.dftvec_out.end(), cplx{});
  std::fill(L.temp_array.a.begin(), L.temp_array.a.end(), cplx{});
  for (std::int32_t m = w.first; m <= w.last; ++m)
    for (size_t f = 0; f < 4; ++f) {
      if (!bounded[f]) continue;
      const std::span<const cplx> col = fields[f]->col(m);
      for (size_t n = 0; n < w.nel; ++n)
        L.temp_array(std::int64_t(n) + 1, std::int64_t(f) + 1, m - w.first + 1) = col[uz(maps[f]->gmap[n] - 1)];
    }
  VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK3TO1(L.temp_array, L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type,
                                               L.dftvec_out, L.a2a_recvcounts, L.a2a_rdispls);
  conjugate_fill(L.dftvec_out, L.nfld_dft, w.conj_block);
  FFT_BACKWARD(L.dft_plan_fields, L.dftvec_out);
  const std::int64_t nreal = real_nodes(), nfld = L.nfld_dft;
  const auto apply = [&](std::int32_t k, size_t f, bool is_floor) {
    cplx* x = L.dftvec_out.data() + dft_at(1, std::int64_t(f) + 1, k, nfld);
    for (std::int64_t i = 0; i < nreal; ++i)
      x[i] = is_floor ? std::max(x[i].real(), sw.floor_val[f]) : std::min(x[i].real(), sw.ceiling_val[f]);
  };
  for (std::int32_t k = 1; k <= fourier_counts.Nz_planes; ++k) {
    if (vel_live()) {
      for (size_t f = 0; f < 3; ++f)
        if (sw.isFloor[f] && nreal > 0) apply(k, f, true);
      for (size_t f = 0; f < 3; ++f)
        if (sw.isCeiling[f] && nreal > 0) apply(k, f, false);
    }
    if (scalar_live() && nfld > 3) {
      if (sw.isFloor[3] && nreal > 0) apply(k, 3, true);
      if (sw.isCeiling[3] && nreal > 0) apply(k, 3, false);
    }
  }
  FFT_FORWARD(L.dft_plan_fields, L.dftvec_out);
  VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK1TO3(L.dftvec_out, L.a2a_recvcounts, L.a2a_rdispls, L.temp_array,
                                               L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type);
  for (std::int32_t m = w.first; m <= w.last; ++m)
    for (size_t f = 0; f < 4; ++f) {
      if (!bounded[f]) continue;
      const std::span<cplx> col = fields[f]->col(m);
      for (size_t n = 0; n < w.nel; ++n)
        col[uz(maps[f]->gmap[n] - 1)] = L.temp_array(std::int64_t(n) + 1, std::int64_t(f) + 1, m - w.first + 1);
    }
}

void base_planes_fill(cvec& bp) {
  const sef_dft_layout_t& L = sef_dft_layout;
  const sef_mode_fields_t& mf = sef_mode_fields;
  bp.assign(uz(std::int64_t{L.nnode_seg} * L.nslot_deriv * fourier_counts.Nz_planes), {});
  cvec block;
  to_planes(bp, block, mf.u_modes[0], mf.v_modes[0], mf.w_modes[0], mf.s_modes[0], true, true);
}

}  // namespace trelk::fstep

namespace trelk {

void SET_BASE_FOURIER() {
  sef_mode_fields_t& mf = sef_mode_fields;
  fstep::base_planes_fill(fourier_base.base_planes);
  for (auto* lv : {&mf.u_modes, &mf.v_modes, &mf.w_modes, &mf.s_modes})
    for (mode_array& a : *lv) std::fill(a.a.begin(), a.a.end(), std::complex<double>{});
  for (mode_array* a : {&mf.p_modes, &mf.e_modes}) std::fill(a->a.begin(), a->a.end(), std::complex<double>{});
  base_flow.isBaseSet = true;
}

}  // namespace trelk

// The work of the Fourier-mode step on the physical planes: the advection terms formed
// pseudo-spectrally (fields and derivatives of every mode carried to the planes by batched
// backward transforms, products there, forward transforms back, truncated to the kept modes),
// in the full form, about a stored base flow, or as the adjoint about base flow plus recalled
// forward disturbance; the clamps of bounded fields on the planes; and the base flow's planes.
//
// The advection works a chunk of whole elements of the segment at a time, small enough that
// its transforms and products stay in the core's caches, and carries two real plane fields in
// one complex transform (sef_pair_transform.hpp).
//
// Contents: buffers (segment, chunk sizing, packing, unpacking); products (full, disturbance,
// adjoint, centrifugal factors); advection; clamp_on_planes; base_planes_fill; SET_BASE_FOURIER.
#include <algorithm>
#include <cmath>

#include "base/console.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "fourier/fourier_step.hpp"
#include "fourier/fourier_step_internal.hpp"
#include "fourier/sef_dft_layout.hpp"
#include "fourier/sef_pair_transform.hpp"
#include "fourier/sef_work_arrays.hpp"
#include "mesh/mesh.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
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

// Whether the mode layout of this process is the front of its transposed buffer: one process,
// its segment the whole mesh, so that entry (j, f, w) of the one lies at dft_at(j, f, w) of the
// other.
bool one_segment() {
  const sef_dft_layout_t& L = sef_dft_layout;
  return process_info.Nprocs == 1 && L.nnode_seg == L.nnode_padded && L.nnode_seg == mesh_data.Nelemental &&
         L.temp_array.e1 == L.nnode_seg && L.temp_array.e2 == L.nfld_dft &&
         L.temp_array.a.size() <= L.dftvec_out.size();
}

// Level 0 of u, v, w (and s in scalar runs) of owned modes first..last, gathered to elemental
// order, into the transposed buffer at the entries of the mode layout.
void gather_modes_direct(std::span<cplx> z, std::int32_t first, std::int32_t last) {
  const sef_mode_fields_t& mf = sef_mode_fields;
  const var_numbering_t& vn = var_numbering;
  const sef_dft_layout_t& L = sef_dft_layout;
  const mode_array* X[4] = {&mf.u_modes[0], &mf.v_modes[0], &mf.w_modes[0], &mf.s_modes[0]};
  const std::int32_t* g[4] = {vn.u.gmap.data(), vn.v.gmap.data(), vn.w.gmap.data(), vn.s.gmap.data()};
  const std::int32_t nf = model_switches.isScalar ? 4 : 3;
  const std::int64_t n = mesh_data.Nelemental;
  for (std::int32_t m = first; m <= last; ++m)
    for (std::int32_t f = 1; f <= nf; ++f) {
      const cplx* c = X[f - 1]->a.data() + X[f - 1]->at(0, m);
      cplx* t = z.data() + dft_at(1, f, m - first + 1, L.nfld_dft);
      for (std::int64_t j = 0; j < n; ++j) t[j] = c[g[f - 1][j] - 1];
    }
}

// Where the products of field f (1 u, 2 v, 3 w, 4 s) of mode k go on one process: the column
// of the explicit term, or, for a term not kept (velocity or scalar not stepped, the adjoint's
// scalar), the transposed buffer as before.
cplx* direct_target(work_t& w, std::int32_t f, std::int32_t k, bool vel, bool scal) {
  mode_array* N[4] = {&w.Nu, &w.Nv, &w.Nw, &w.Ns};
  if (f <= 3 ? vel : scal) return N[f - 1]->col(k).data();
  return sef_dft_layout.dftvec_out.data() + dft_at(1, f, k, sef_dft_layout.nfld_dft);
}

// ---------------------------------------------------------------------------------------
// Chunks.

// The bytes of a chunk's buffers aimed at: the field pairs, products, (adjoint) recalled pairs
// and gradients of a chunk then stay within the core's caches.
constexpr double CHUNK_BYTES = 1.0e6;
constexpr std::int32_t CKPT_PAIRS = 6;  // u, v, w and their nine derivatives
constexpr std::int32_t OUT_PAIRS = 2;   // (N_u, N_v), (N_w, N_s)

void size_chunks(plane_chunks& c, bool adjoint) {
  const sef_dft_layout_t& L = sef_dft_layout;
  const mesh_data_t& md = mesh_data;
  const std::int32_t Nz = fourier_counts.Nz_planes, rank = process_info.rank;
  const std::int32_t e0 = rank * L.nelem_seg;
  const std::int32_t nelem = std::max(0, std::min(e0 + L.nelem_seg, md.Nelem) - e0);
  const std::int32_t pairs = L.nslot_deriv / 2;
  const double per_elem = 16.0 * md.npe *
                          (std::max(Nz, 1) * (pairs + OUT_PAIRS + (adjoint ? CKPT_PAIRS : 0)) +
                           8.0 * std::max(fourier_counts.Nfourier_modes, 0));
  const std::int32_t most = std::max(1, static_cast<std::int32_t>(CHUNK_BYTES / per_elem));
  const std::int32_t nchunks = nelem > 0 ? (nelem + most - 1) / most : 0;
  const std::int32_t ce = nchunks > 0 ? (nelem + nchunks - 1) / nchunks : 0;
  const std::int64_t cn = std::int64_t{ce} * md.npe, planes = std::max(Nz, 0);
  const bool same = c.e_first == e0 + 1 && c.nelem == nelem && c.chunk_elems == ce && c.pairs_in == pairs &&
                    c.to_planes_in.n == Nz && (c.to_planes_ckpt.howmany > 0) == (adjoint && cn > 0) &&
                    c.grad.size() == uz(8 * cn * std::max(fourier_counts.Nfourier_modes, 0));
  if (same) return;
  c = plane_chunks{};
  c.e_first = e0 + 1;
  c.nelem = nelem;
  c.chunk_elems = ce;
  c.nchunks = nchunks;
  c.cn = cn;
  c.pairs_in = pairs;
  c.in.assign(uz(cn * pairs * planes), {});
  c.out.assign(uz(cn * OUT_PAIRS * planes), {});
  c.grad.assign(uz(8 * cn * std::max(fourier_counts.Nfourier_modes, 0)), {});
  const size_t nf = uz(4 * std::max(fourier_counts.Nfourier_modes, 0));
  c.gf.reserve(nf);
  c.gdx.reserve(nf);
  c.gdy.reserve(nf);
  if (cn < 1 || Nz < 1) return;
  FFT_CREATE(c.to_planes_in, Nz, static_cast<std::int32_t>(cn * pairs));
  FFT_CREATE(c.to_modes, Nz, static_cast<std::int32_t>(cn * OUT_PAIRS));
  FFT_PREPARE(c.to_planes_in, false, true);
  FFT_PREPARE(c.to_modes, true, false);
  if (adjoint) {
    c.ckpt.assign(uz(cn * CKPT_PAIRS * planes), {});
    c.recalled_out.assign(L.dftvec_out.size(), {});
    FFT_CREATE(c.to_planes_ckpt, Nz, static_cast<std::int32_t>(cn * CKPT_PAIRS));
    FFT_PREPARE(c.to_planes_ckpt, false, true);
  }
}

// Where slot s of one mode comes from on the chunk: p (null: the slot is zero) times i beta
// for a z derivative.
struct slot_source {
  const cplx* p = nullptr;
  bool dz = false;
  cplx at(std::int64_t j, double beta) const {
    if (p == nullptr) return {};
    return dz ? cplx(-beta * p[j].imag(), beta * p[j].real()) : p[j];
  }
};

// The buffer z (pairs pairs) := the fields of src (transposed layout: fields u, v, w[, s] of
// every mode, segment nodes fastest) on the chunk of ce elements from segment element c0, with
// the derivatives asked for, every mode packed with its mirror at the negative wavenumber; the
// entries between the kept modes and their mirrors are zero. Slots beyond pairs are left out.
void pack_chunk(plane_chunks& c, std::span<const cplx> src, std::int32_t c0, std::int32_t ce, cvec& z,
                std::int32_t pairs, bool vel_derivs, bool scalar_derivs) {
  const sef_dft_layout_t& L = sef_dft_layout;
  const std::int32_t M = fourier_counts.Nfourier_modes, Nz = fourier_counts.Nz_planes, nfld = L.nfld_dft;
  const std::int64_t cn = c.cn, npe = mesh_data.npe, nreal = std::int64_t{ce} * npe, j0 = std::int64_t{c0} * npe;
  const std::int64_t stride = cn * pairs;
  const bool scal = nfld > 3 && pairs > CKPT_PAIRS;
  if (Nz - M >= M)
    std::fill(z.begin() + static_cast<std::ptrdiff_t>(stride * M),
              z.begin() + static_cast<std::ptrdiff_t>(stride * (Nz - M + 1)), cplx{});
  // One sweep of the gradients of the fields asked for, every mode at once: d/dx and d/dy of
  // field q (u, v, w, s) of mode k at grad(2 q + d, k).
  const auto grad = [&](std::int32_t q, std::int32_t d, std::int32_t k) {
    return c.grad.data() + cn * (2 * q + d + 8 * std::int64_t{k - 1});
  };
  const auto field = [&](std::int32_t f, std::int32_t k) { return src.data() + dft_at(j0 + 1, f, k, nfld); };
  c.gf.clear();
  c.gdx.clear();
  c.gdy.clear();
  for (std::int32_t k = 1; k <= M; ++k)
    for (std::int32_t q = 0; q < 4; ++q) {
      if (q < 3 ? !vel_derivs : !(scal && scalar_derivs)) continue;
      c.gf.push_back(field(q + 1, k));
      c.gdx.push_back(grad(q, 0, k));
      c.gdy.push_back(grad(q, 1, k));
    }
  GRADIENT_2D_CMPLX_FIELDS(c.e_first + c0, ce, c.gf, c.gdx, c.gdy);
  std::array<slot_source, 16> s{};
  for (std::int32_t k = 1; k <= M; ++k) {
    const double beta = wavenumber(k);
    s[SLOT_U - 1] = {field(1, k)};
    s[SLOT_V - 1] = {field(2, k)};
    s[SLOT_W - 1] = {field(3, k)};
    for (std::int32_t q = 0; q < 3; ++q) {
      const std::int32_t sx = SLOT_DUDX + 3 * q - 1;
      s[uz(sx)] = vel_derivs ? slot_source{grad(q, 0, k)} : slot_source{};
      s[uz(sx + 1)] = vel_derivs ? slot_source{grad(q, 1, k)} : slot_source{};
      s[uz(sx + 2)] = vel_derivs ? slot_source{field(q + 1, k), true} : slot_source{};
    }
    if (scal) {
      s[SLOT_S - 1] = {field(4, k)};
      s[SLOT_DSDX - 1] = scalar_derivs ? slot_source{grad(3, 0, k)} : slot_source{};
      s[SLOT_DSDY - 1] = scalar_derivs ? slot_source{grad(3, 1, k)} : slot_source{};
      s[SLOT_DSDZ - 1] = scalar_derivs ? slot_source{field(4, k), true} : slot_source{};
    }
    const pair_positions pos = pair_positions_of(k, Nz);
    for (std::int32_t q = 0; q < pairs; ++q) {
      const slot_source A = s[uz(2 * q)], B = s[uz(2 * q + 1)];
      cplx* dk = z.data() + stride * pos.at + cn * q;
      cplx* dm = z.data() + stride * pos.mirror + cn * q;
      for (std::int64_t j = 0; j < nreal; ++j) pack_pair(A.at(j, beta), B.at(j, beta), pos.single(), dk + j, dm + j);
    }
  }
}

// The kept modes of the chunk's forward transform of the product pairs, each pair split into
// its two fields: field f (1..nfld) of mode k to dest(f, k), the segment's first node there.
template <typename Dest>
void unpack_chunk(const plane_chunks& c, std::int32_t c0, std::int32_t ce, Dest dest) {
  const sef_dft_layout_t& L = sef_dft_layout;
  const std::int32_t M = fourier_counts.Nfourier_modes, Nz = fourier_counts.Nz_planes, nfld = L.nfld_dft;
  const std::int64_t cn = c.cn, npe = mesh_data.npe, nreal = std::int64_t{ce} * npe, j0 = std::int64_t{c0} * npe;
  const std::int64_t stride = cn * OUT_PAIRS;
  cplx spare;
  for (std::int32_t k = 1; k <= M; ++k) {
    const pair_positions pos = pair_positions_of(k, Nz);
    for (std::int32_t q = 0; q < OUT_PAIRS; ++q) {
      const cplx* zk = c.out.data() + stride * pos.at + cn * q;
      const cplx* zm = c.out.data() + stride * pos.mirror + cn * q;
      cplx* fa = dest(2 * q + 1, k) + j0;
      cplx* fb = 2 * q + 2 <= nfld ? dest(2 * q + 2, k) + j0 : nullptr;
      for (std::int64_t j = 0; j < nreal; ++j) unpack_pair(zk[j], zm[j], fa[j], fb != nullptr ? fb[j] : spare);
    }
  }
}

// The values of one node of a pair buffer on one plane: slot s is the real part of pair
// (s - 1) / 2 when s is odd, its imaginary part when s is even.
struct pair_point {
  const cplx* b;
  std::int64_t stride;  // from one pair to the next
  double operator()(std::int32_t s) const {
    const cplx& z = b[stride * ((s - 1) / 2)];
    return (s & 1) != 0 ? z.real() : z.imag();
  }
};
// The same of the base flow's planes.
struct base_point {
  const double* b;
  std::int64_t stride;
  double operator()(std::int32_t s) const { return b[stride * (s - 1)]; }
};

// The physical scalar, the range rescaling undone.
double physical(double s) {
  const model_switches_t& sw = model_switches;
  return sw.isSpreadscalar ? sw.spread_pivot + (s - sw.spread_pivot) / sw.spread_factor : s;
}

// The products of one chunk on every plane into its output pairs.
void chunk_products(plane_chunks& c, std::int32_t c0, std::int32_t ce, bool vel, bool scal, bool base,
                    bool adjoint) {
  const model_switches_t& sw = model_switches;
  const sef_dft_layout_t& L = sef_dft_layout;
  const bool cyl = sw.isCylindrical;
  const std::int64_t cn = c.cn, npe = mesh_data.npe, nreal = std::int64_t{ce} * npe;
  const std::int64_t j0 = std::int64_t{c0} * npe, ns = nseg(), nslot = L.nslot_deriv;
  const std::vector<double>& inv_r = elliptic_ops.inv_r;
  const std::int64_t first_node = std::int64_t{process_info.rank} * ns + j0;
  const std::vector<double>& bp = fourier_base.base_planes;
  const double ca = sw.buoy_coeff * sw.froude_adv, cc = sw.buoy_coeff * sw.froude_conv;
  const bool centrifugal = sw.isScalar && (sw.isCentrifugalAdvection || sw.isCentrifugalConvection);
  for (std::int32_t k = 0; k < fourier_counts.Nz_planes; ++k)
    for (std::int64_t j = 0; j < nreal; ++j) {
      const pair_point a{c.in.data() + j + cn * c.pairs_in * k, cn};
      const double q = cyl ? inv_r[uz(first_node + j)] : 1.0;
      cplx* out = c.out.data() + j + cn * OUT_PAIRS * k;
      double fu = 0.0, fv = 0.0, fw = 0.0, fs = 0.0;
      const double u = a(SLOT_U), v = a(SLOT_V), wz = a(SLOT_W);
      if (!base) {
        if (vel) {
          fu = -(u * a(SLOT_DUDX) + v * a(SLOT_DUDY)) - q * wz * a(SLOT_DUDZ);
          fv = -(u * a(SLOT_DVDX) + v * a(SLOT_DVDY)) - q * wz * (a(SLOT_DVDZ) - (cyl ? wz : 0.0));
          fw = -(u * a(SLOT_DWDX) + v * a(SLOT_DWDY)) - q * wz * (a(SLOT_DWDZ) + (cyl ? v : 0.0));
        }
        if (scal) fs = -(u * a(SLOT_DSDX) + v * a(SLOT_DSDY)) - q * wz * a(SLOT_DSDZ);
      } else if (!adjoint) {
        const base_point B{bp.data() + (j0 + j) + ns * nslot * k, ns};
        const double U = B(SLOT_U), V = B(SLOT_V), W = B(SLOT_W);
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
        if (scal) fs = in_plane(SLOT_DSDX, SLOT_DSDY) - q * along(SLOT_DSDZ);
      } else if (vel) {
        // About Ub = U + u_f: Ub.grad a_i - a_j d_i Ub_j, with (1/r) d/dtheta and the metric terms
        // -Wb a_w / r (radial) and (2 Wb a_v - Vb a_w) / r (azimuthal) in axisymmetric runs.
        const base_point B{bp.data() + (j0 + j) + ns * nslot * k, ns};
        const pair_point F{c.ckpt.data() + j + cn * CKPT_PAIRS * k, cn};
        const auto Ub = [&](std::int32_t s) { return B(s) + F(s); };
        const double Ut = Ub(SLOT_U), Vt = Ub(SLOT_V), Wt = Ub(SLOT_W);
        const auto adv = [&](std::int32_t sx, std::int32_t sy, std::int32_t sz) {
          return Ut * a(sx) + Vt * a(sy) + q * Wt * a(sz);
        };
        const auto grad_t = [&](std::int32_t su, std::int32_t sv, std::int32_t sw2) {
          return u * Ub(su) + v * Ub(sv) + wz * Ub(sw2);
        };
        fu = adv(SLOT_DUDX, SLOT_DUDY, SLOT_DUDZ) - grad_t(SLOT_DUDX, SLOT_DVDX, SLOT_DWDX);
        fv = adv(SLOT_DVDX, SLOT_DVDY, SLOT_DVDZ) - grad_t(SLOT_DUDY, SLOT_DVDY, SLOT_DWDY) -
             (cyl ? q * Wt * wz : 0.0);
        fw = adv(SLOT_DWDX, SLOT_DWDY, SLOT_DWDZ) - q * grad_t(SLOT_DUDZ, SLOT_DVDZ, SLOT_DWDZ) +
             (cyl ? q * (2.0 * Wt * v - Vt * wz) : 0.0);
      }
      // Centrifugal buoyancy: the terms scaled by 1 - b Fr s with the physical scalar.
      if (centrifugal) {
        const double sp = physical(a(SLOT_S));
        if (sw.isCentrifugalAdvection) {
          fu *= 1.0 - ca * sp;
          fv *= 1.0 - ca * sp;
          fw *= 1.0 - ca * sp;
        }
        if (sw.isCentrifugalConvection) fs *= 1.0 - cc * sp;
      }
      out[0] = {fu, fv};
      out[cn] = {fw, fs};
    }
}

}  // namespace

void size_planes(work_t& w) {
  const bool adjoint = base_flow_set() && !w.forward && vel_live();
  size_chunks(w.pc, adjoint);
  if (!adjoint) return;
  const var_numbering_t& vn = var_numbering;
  const var_map* maps[4] = {&vn.u, &vn.v, &vn.w, &vn.s};
  for (size_t c = 0; c < 4; ++c) {
    const std::int64_t rows = model_switches.isScalar || c < 3 ? maps[c]->Nglobal : 0;
    mode_array& r = w.recalled[c];
    if (!r.exists || r.rows != rows || r.first != w.first || r.last != w.last)
      CREATE_MODE_ARRAY(r, rows, w.first, w.last);
  }
}

// ---------------------------------------------------------------------------------------
// N_u .. N_s of every owned mode: -(u.grad)u in the full form; -[(U.grad)u + (u.grad)U + (u.grad)u]
// about a stored base flow; the adjoint (U + u_f).grad a - grad(U + u_f)^T a of a backward step
// (u_f the recalled forward disturbance), each with the metric terms of axisymmetric runs; then
// the centrifugal factors. Reads level 0 of the modes, base_planes and the checkpoint slot.
void advection(work_t& w) {
  sef_dft_layout_t& L = sef_dft_layout;
  sef_mode_fields_t& mf = sef_mode_fields;
  plane_chunks& c = w.pc;
  const bool vel = vel_live(), scal = scalar_live();
  const bool base = base_flow_set(), adjoint = base && !w.forward;
  if (adjoint && scal) {
    std::fill(w.Ns.a.begin(), w.Ns.a.end(), cplx{});
    if (process_info.rank == 0)
      say("     ##### ERROR! \"varTG\" not yet implemented for SE-F3D scalar transport solver #####");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  }
  if (adjoint && vel) {
    // The recalled forward disturbance, carried to the transposed layout first.
    const sef_checkpoints_t& ck = sef_checkpoints;
    const size_t slot = uz(vartg_checkpoints.vartg_step - 1);
    for (size_t f = 0; f < 4; ++f) {
      cvec& a = w.recalled[f].a;
      if (a.empty()) continue;
      std::copy_n(ck.chk[f].begin() + static_cast<std::ptrdiff_t>(a.size() * slot), a.size(), a.begin());
    }
    PUT_FIELDS_IN_TEMP_ARRAY_G(L.temp_array, w.recalled[0], w.recalled[1], w.recalled[2], w.recalled[3]);
    VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK3TO1(L.temp_array, L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type,
                                                 c.recalled_out, L.a2a_recvcounts, L.a2a_rdispls);
  }
  // One process holding the whole mesh in its one segment: the exchange would copy the mode
  // layout unchanged into the front of the transposed buffer, so the fields are gathered there.
  const bool direct = one_segment() && w.first == 1 && w.last == fourier_counts.Nfourier_modes;
  if (direct)
    gather_modes_direct(L.dftvec_out, w.first, w.last);
  else {
    PUT_FIELDS_IN_TEMP_ARRAY_G(L.temp_array, mf.u_modes[0], mf.v_modes[0], mf.w_modes[0], mf.s_modes[0]);
    VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK3TO1(L.temp_array, L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type,
                                                 L.dftvec_out, L.a2a_recvcounts, L.a2a_rdispls);
  }
  // Each chunk reads its own nodes of dftvec_out before its products are written there (or,
  // on one process, straight into the explicit terms).
  const auto to_terms = [&](std::int32_t f, std::int32_t k) { return direct_target(w, f, k, vel, scal && !adjoint); };
  const auto to_buffer = [&](std::int32_t f, std::int32_t k) {
    return L.dftvec_out.data() + dft_at(1, f, k, L.nfld_dft);
  };
  for (std::int32_t q = 0; q < c.nchunks; ++q) {
    const std::int32_t c0 = q * c.chunk_elems, ce = std::min(c.chunk_elems, c.nelem - c0);
    pack_chunk(c, L.dftvec_out, c0, ce, c.in, c.pairs_in, vel, scal);
    FFT_BACKWARD(c.to_planes_in, c.in);
    if (adjoint && vel) {
      pack_chunk(c, c.recalled_out, c0, ce, c.ckpt, CKPT_PAIRS, true, false);
      FFT_BACKWARD(c.to_planes_ckpt, c.ckpt);
    }
    chunk_products(c, c0, ce, vel, scal, base, adjoint);
    FFT_FORWARD(c.to_modes, c.out);
    if (direct)
      unpack_chunk(c, c0, ce, to_terms);
    else
      unpack_chunk(c, c0, ce, to_buffer);
  }
  if (direct) return;
  VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK1TO3(L.dftvec_out, L.a2a_recvcounts, L.a2a_rdispls, L.temp_array,
                                               L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type);
  for (std::int32_t m = w.first; m <= w.last; ++m) {
    const std::int64_t loc = m - w.first + 1;
    const auto take = [&](mode_array& N, std::int64_t f) {
      const std::span<cplx> col = N.col(m);
      const cplx* from = L.temp_array.a.data() + L.temp_array.at(1, f, loc);
      std::copy_n(from, w.nel, col.begin());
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

void base_planes_fill(std::vector<double>& bp) {
  sef_dft_layout_t& L = sef_dft_layout;
  const sef_mode_fields_t& mf = sef_mode_fields;
  const std::int64_t ns = nseg(), nslot = L.nslot_deriv;
  bp.assign(uz(ns * nslot * fourier_counts.Nz_planes), 0.0);
  plane_chunks c;
  size_chunks(c, false);
  PUT_FIELDS_IN_TEMP_ARRAY_G(L.temp_array, mf.u_modes[0], mf.v_modes[0], mf.w_modes[0], mf.s_modes[0]);
  VMPI_PERSISTENT_ALLTOALLV_DBLECMPLX_RANK3TO1(L.temp_array, L.a2a_sendcounts, L.a2a_sdispls, L.a2a_subarray_type,
                                               L.dftvec_out, L.a2a_recvcounts, L.a2a_rdispls);
  const std::int64_t npe = mesh_data.npe;
  for (std::int32_t q = 0; q < c.nchunks; ++q) {
    const std::int32_t c0 = q * c.chunk_elems, ce = std::min(c.chunk_elems, c.nelem - c0);
    pack_chunk(c, L.dftvec_out, c0, ce, c.in, c.pairs_in, true, true);
    FFT_BACKWARD(c.to_planes_in, c.in);
    const std::int64_t j0 = std::int64_t{c0} * npe, nreal = std::int64_t{ce} * npe;
    for (std::int32_t k = 0; k < fourier_counts.Nz_planes; ++k)
      for (std::int32_t p = 0; p < c.pairs_in; ++p) {
        const cplx* z = c.in.data() + c.cn * (p + std::int64_t{c.pairs_in} * k);
        double* re = bp.data() + j0 + ns * (2 * p + nslot * k);
        double* im = re + ns;
        for (std::int64_t j = 0; j < nreal; ++j) {
          re[j] = z[j].real();
          im[j] = z[j].imag();
        }
      }
  }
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

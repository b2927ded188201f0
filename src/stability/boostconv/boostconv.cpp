// The BoostConv correction. The block of time steps between two calls is a fixed-point map
// x -> Phi(x) of the state vector; its residual r = Phi(x_prev) - x_prev is recombined with
// K earlier residuals and corrected residuals so that the next residual is the one of least
// norm in their span (Citro, Luchini, Giannetti & Auteri, J. Comput. Phys. 2017):
//   min_c |r - Y c|  by the normal equations (Y^T Y) c = Y^T r,   x <- x_prev + r + X c,
// with Y = dR the differences of successive residuals and X = dXi those of the corrected
// residuals. One call costs three passes of DGEMV over an m x K matrix and a K x K solve.
#include "stability/boostconv/boostconv.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/run_settings.hpp"

namespace trelk {

boostconv_state_t boostconv_state;

namespace {

using vec = std::vector<double>;

// One variable's part of the state vector: its three newest levels, its diagonal mass and
// the reciprocal, and where its block starts.
struct state_block {
  std::array<vec*, 3> level{};
  const vec* mass = nullptr;
  const vec* mass_inv = nullptr;
  std::int64_t off = 0, n = 0;
};

struct state_blocks {
  std::array<state_block, 4> b{};
  std::size_t count = 0;
};

// u, v, then w where the third component is active, then s where the scalar is; offsets as
// the first call laid them out.
state_blocks blocks_of_state() {
  const boostconv_state_t& B = boostconv_state;
  flow_fields_t& F = flow_fields;
  elliptic_ops_t& E = elliptic_ops;
  const var_numbering_t& vn = var_numbering;
  state_blocks s;
  const auto add = [&](std::array<vec, 4>& f, const vec& m, const vec& mi, std::int64_t off, std::int32_t n) {
    s.b[s.count++] = {{&f[0], &f[1], &f[2]}, &m, &mi, off, n};
  };
  add(F.u, E.glob_mass_u, E.glob_mass_inv_u, B.off_u, vn.u.Nglobal);
  add(F.v, E.glob_mass_v, E.glob_mass_inv_v, B.off_v, vn.v.Nglobal);
  if (mesh_data.Ndimension == 3 || model_switches.isWvel)
    add(F.w, E.glob_mass_w, E.glob_mass_inv_w, B.off_w, vn.w.Nglobal);
  if (model_switches.isScalar) add(F.s, E.glob_mass_s, E.glob_mass_inv_s, B.off_s, vn.s.Nglobal);
  return s;
}

// x := level 0 of every block, times its mass when weighted.
void gather(vec& x, bool weighted) {
  const state_blocks s = blocks_of_state();
  for (std::size_t q = 0; q < s.count; ++q) {
    const state_block& k = s.b[q];
    const vec& f = *k.level[0];
    double* out = x.data() + k.off;
    if (weighted)
      for (std::int64_t i = 0; i < k.n; ++i) out[i] = f[uz(i)] * (*k.mass)[uz(i)];
    else
      for (std::int64_t i = 0; i < k.n; ++i) out[i] = f[uz(i)];
  }
}

// Level 0 := W^-1 (x_prev + xi), node by node; levels 1 and 2 move by the same amount, so the
// differences between the three newest levels, which the time scheme uses, stay as they were.
// Level 3 is left.
void correct_flow(const vec& x_prev, const vec& xi, bool weighted) {
  const state_blocks s = blocks_of_state();
  for (std::size_t q = 0; q < s.count; ++q) {
    const state_block& k = s.b[q];
    vec &l0 = *k.level[0], &l1 = *k.level[1], &l2 = *k.level[2];
    const double* a = x_prev.data() + k.off;
    const double* x = xi.data() + k.off;
    for (std::int64_t i = 0; i < k.n; ++i) {
      const std::size_t g = uz(i);
      const double target = weighted ? (*k.mass_inv)[g] * (a[i] + x[i]) : a[i] + x[i];
      const double d = target - l0[g];
      l0[g] += d;
      l1[g] += d;
      l2[g] += d;
    }
  }
}

double norm2(const vec& x, std::int64_t m) {
  const int n = static_cast<int>(m), one = 1;
  return dnrm2_(&n, x.data(), &one);
}

void norm_line(double r, double xi, bool weighted) {
  say("     ||r_n||  = " + fmt_g0(r, 15) + (weighted ? ", ||M*xi_n|| = " : ", ||xi_n|| = ") + fmt_g0(xi, 15));
}

// The record of the first call, built aside and moved in whole, so that a failure to allocate
// leaves the correction as it was.
void first_call(std::int32_t K, std::int32_t discard_mode, bool weighted) {
  const var_numbering_t& vn = var_numbering;
  boostconv_state_t B;
  B.first_call = false;
  B.discard_oldest = discard_mode == 2;
  B.nkrylov = K;
  B.off_u = 0;
  B.off_v = vn.u.Nglobal;
  std::int64_t m = std::int64_t{vn.u.Nglobal} + vn.v.Nglobal;
  if (mesh_data.Ndimension == 3 || model_switches.isWvel) {
    B.off_w = m;
    m += vn.w.Nglobal;
  }
  if (model_switches.isScalar) {
    B.off_s = m;
    m += vn.s.Nglobal;
  }
  B.vec_len = m;
  B.slot = 1;
  const std::size_t mk = uz(m) * uz(K), kk = uz(K) * uz(K);
  for (vec* v : {&B.state, &B.state_prev, &B.resid_vec, &B.xi, &B.work}) v->assign(uz(m), 0.0);
  B.dR.assign(mk, 0.0);
  B.dXi.assign(mk, 0.0);
  B.gram.assign(kk, 0.0);
  B.gram_lu.assign(kk, 0.0);
  B.gram_row.assign(uz(K), 0.0);
  B.coef.assign(uz(K), 0.0);
  B.ipiv.assign(uz(K), 0);
  // Columns not yet filled take part in the fit with zero coefficients.
  for (std::size_t j = 0; j < uz(K); ++j) B.gram[j * uz(K) + j] = 1.0;
  boostconv_state = std::move(B);
  gather(boostconv_state.state, weighted);
  norm_line(0.0, 0.0, false);
}

// c from gram c = dR^T r; false (c = 0) when the solve fails, with its line. `dependent` is
// then the column that the earlier ones already span, where there is one.
bool solve_coefficients(boostconv_state_t& B, std::int32_t& dependent) {
  const int K = B.nkrylov, one = 1;
  B.gram_lu = B.gram;
  int info = 0;
  dgesv_(&K, &one, B.gram_lu.data(), &K, B.ipiv.data(), B.coef.data(), &K, &info);
  if (info == 0) return true;
  if (info < 0)
    say("     LAPACK \"DGESV\" FOR BOOSTCONV COEFFICIENTS: Parameter " + fmt_i(-info) + " has an illegal value.");
  else
    say("     LAPACK \"DGESV\" FOR BOOSTCONV COEFFICIENTS: Singularity at (" + fmt_i(info) + "," + fmt_i(info) + ")");
  // The right-hand side is not a solution: taken as one it scales with |r|^2 and can throw
  // the flow far off. This call is a plain step.
  std::fill(B.coef.begin(), B.coef.end(), 0.0);
  dependent = info > 0 ? info : 0;
  return false;
}

// The column the new pair replaces: the next in cyclic order, or the one of the smallest
// |c_j| (the lowest index on a tie, so empty columns fill in increasing order).
std::int32_t next_slot(const boostconv_state_t& B, std::int32_t j0) {
  if (B.discard_oldest) return j0 % B.nkrylov + 1;
  std::int32_t best = 1;
  double smallest = std::numeric_limits<double>::infinity();
  for (std::int32_t j = 1; j <= B.nkrylov; ++j)
    if (std::fabs(B.coef[uz(j - 1)]) < smallest) {
      smallest = std::fabs(B.coef[uz(j - 1)]);
      best = j;
    }
  return best;
}

}  // namespace

double BOOSTCONV_BYTES(std::int64_t m, std::int32_t K) {
  const double M = static_cast<double>(m), k = static_cast<double>(K);
  return 8.0 * (5.0 * M + 2.0 * M * k + 2.0 * k * k + 2.0 * k) + static_cast<double>(sizeof(int)) * k;
}

void BOOSTCONV_MULTI(std::int32_t K, std::int32_t discard_mode, std::int32_t weighting_mode) {
  const bool weighted = weighting_mode == 2;
  if (boostconv_state.first_call) {
    first_call(K, discard_mode, weighted);
    return;
  }
  boostconv_state_t& B = boostconv_state;
  const std::int64_t m = B.vec_len;
  const int mi = static_cast<int>(m), Ki = B.nkrylov, one = 1;
  const std::size_t M = uz(m);
  const double d_one = 1.0, d_zero = 0.0;
  vec& r = B.resid_vec;

  // r = Phi(x_prev) - x_prev.
  std::swap(B.state_prev, B.state);
  gather(B.state, weighted);
  for (std::size_t i = 0; i < M; ++i) r[i] = B.state[i] - B.state_prev[i];

  // The second call has no pair to difference: it keeps the flow as stepped (xi = r) and
  // stores (r, r) as the newest pair.
  bool plain = true;
  std::int32_t slot = B.slot, dependent = 0;
  if (B.have_pair) {
    // The newest pair becomes a difference: dR_j0 = r_prev - r, dXi_j0 = xi_prev - dR_j0.
    const std::int32_t j0 = B.slot;
    double* dr = B.dR.data() + uz(j0 - 1) * M;
    double* dx = B.dXi.data() + uz(j0 - 1) * M;
    for (std::size_t i = 0; i < M; ++i) {
      dr[i] -= r[i];
      dx[i] -= dr[i];
    }
    // Row and column j0 of dR^T dR, and dR^T r; the other entries of gram are unchanged.
    dgemv_("T", &mi, &Ki, &d_one, B.dR.data(), &mi, dr, &one, &d_zero, B.gram_row.data(), &one, 1);
    for (std::size_t j = 0; j < uz(Ki); ++j) {
      B.gram[j * uz(Ki) + uz(j0 - 1)] = B.gram_row[j];
      B.gram[uz(j0 - 1) * uz(Ki) + j] = B.gram_row[j];
    }
    dgemv_("T", &mi, &Ki, &d_one, B.dR.data(), &mi, r.data(), &one, &d_zero, B.coef.data(), &one, 1);
    plain = !solve_coefficients(B, dependent);
    // A column the others span adds nothing to the fit and keeps gram singular: it goes first.
    slot = dependent > 0 ? dependent : next_slot(B, j0);
  }

  // xi = r + dXi c, with r kept aside.
  B.work = r;
  if (!plain) dgemv_("N", &mi, &Ki, &d_one, B.dXi.data(), &mi, B.coef.data(), &one, &d_one, r.data(), &one, 1);
  std::copy(r.begin(), r.end(), B.dXi.begin() + static_cast<std::ptrdiff_t>(uz(slot - 1) * M));
  std::copy(B.work.begin(), B.work.end(), B.dR.begin() + static_cast<std::ptrdiff_t>(uz(slot - 1) * M));
  B.xi = r;
  B.slot = slot;
  B.have_pair = true;

  // The flow x_prev + xi; a plain step leaves the flow exactly as the steps left it.
  if (!plain) {
    correct_flow(B.state_prev, r, weighted);
    gather(B.state, weighted);
  }
  B.resid_norm = norm2(B.work, m);
  B.state_norm = norm2(B.state_prev, m);
  norm_line(B.resid_norm, norm2(B.xi, m), weighted);
}

}  // namespace trelk

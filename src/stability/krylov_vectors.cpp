// The state vector of a perturbation field for the Krylov eigen-solvers: its blocks, their
// mass weights, and the maps between the vector and the field's time levels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/conventions.hpp"
#include "base/format.hpp"
#include "operators/elliptic_ops.hpp"
#include "stability/krylov_internal.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

double wavenumber_of(std::int32_t k) {
  const std::vector<double>& wn = pert_settings.pert_wavenumber;
  return (k >= 1 && static_cast<std::size_t>(k) <= wn.size()) ? std::abs(wn[static_cast<std::size_t>(k - 1)]) : 0.0;
}

bool has_column(const pert_array& a, std::int32_t k) {
  const pert_state_t& ps = pert_state;
  return k >= ps.kfirst && k <= ps.klast && a.val.size() >= static_cast<std::size_t>(a.n) * (pert_at(k) + 1);
}

void clear_level(pert_array& a, std::int32_t k) {
  if (!has_column(a, k)) return;
  std::span<double> c = pert_column(a, k);
  std::fill(c.begin(), c.end(), 0.0);
}

}  // namespace

krylov_layout KRYLOV_FIELD_LAYOUT(std::int32_t k, bool mass_weighted) {
  pert_state_t& ps = pert_state;
  const elliptic_ops_t& eo = elliptic_ops;
  const bool wvel = model_switches.isWvel, scalar = model_switches.isScalar;
  const bool nonzero_m = wavenumber_of(k) >= ZERO_WAVENUMBER;
  krylov_layout L;
  L.k = k;
  struct part {
    std::array<pert_array, 4>* levels;
    const char* name;
    const std::vector<double>* mass;
    const std::vector<double>* mass_inv;
    bool present, stored;  // in the vector; held by the field at all
  };
  const part parts[] = {
      {&ps.up, "u", &eo.glob_mass_u, &eo.glob_mass_inv_u, true, true},
      {&ps.vp, "v", &eo.glob_mass_v, &eo.glob_mass_inv_v, true, true},
      {&ps.wp_imag, "w", &eo.glob_mass_w, &eo.glob_mass_inv_w, nonzero_m, true},
      {&ps.sp, "s", &eo.glob_mass_s, &eo.glob_mass_inv_s, scalar, scalar},
      {&ps.up_imag, "u", &eo.glob_mass_u, &eo.glob_mass_inv_u, wvel && nonzero_m, wvel},
      {&ps.vp_imag, "v", &eo.glob_mass_v, &eo.glob_mass_inv_v, wvel && nonzero_m, wvel},
      {&ps.wp, "w", &eo.glob_mass_w, &eo.glob_mass_inv_w, wvel, wvel},
      {&ps.sp_imag, "s", &eo.glob_mass_s, &eo.glob_mass_inv_s, wvel && scalar && nonzero_m, wvel && scalar},
  };
  for (const part& p : parts) {
    if (!p.stored) continue;
    if (!p.present) {
      L.left_out.push_back(p.levels);
      continue;
    }
    pert_array& a0 = (*p.levels)[0];
    for (std::size_t level = 0; level <= 2; ++level)
      if (!has_column((*p.levels)[level], k))
        KRYLOV_FAULT(k, std::string("the perturbation vectors of ") + p.name + " are not set up for this field");
    krylov_block blk{p.levels, L.n, a0.n};
    if (mass_weighted) {
      const auto len = static_cast<std::size_t>(a0.n);
      if (p.mass->size() != len || p.mass_inv->size() != len)
        KRYLOV_FAULT(k, std::string("the assembled mass of ") + p.name + " has " + fmt_i(std::ssize(*p.mass)) +
                            " values for " + fmt_i(a0.n) + " nodes");
      blk.weight = p.mass->data();
      blk.inv_weight = p.mass_inv->data();
    }
    L.blocks.push_back(blk);
    L.n += a0.n;
  }
  // The restart file counts the length in 32 bits.
  if (L.n > std::numeric_limits<std::int32_t>::max())
    KRYLOV_FAULT(k, "the state vector has " + fmt_i(L.n) + " entries, more than the Krylov restart file can hold");
  return L;
}

bool KRYLOV_FIELD_FINISHED(std::int32_t k) {
  const pert_state_t& ps = pert_state;
  return k >= ps.kfirst && k <= ps.klast && pert_at(k) < ps.pert_skip.size() && ps.pert_skip[pert_at(k)];
}

void MARK_KRYLOV_FIELD_FINISHED(std::int32_t k) {
  pert_state_t& ps = pert_state;
  if (k >= ps.kfirst && k <= ps.klast && pert_at(k) < ps.pert_skip.size()) ps.pert_skip[pert_at(k)] = true;
}

void KRYLOV_SHIFT_COLUMNS(krylov_basis& b, std::int32_t from, std::int32_t to, std::int32_t count) {
  if (count <= 0) return;
  std::memmove(krylov_column(b, to), krylov_column(b, from),
               static_cast<std::size_t>(count) * static_cast<std::size_t>(b.state_len) * sizeof(double));
  std::memmove(b.krylov_norm.data() + to, b.krylov_norm.data() + from,
               static_cast<std::size_t>(count) * sizeof(double));
}

void PACK_KRYLOV_LEVEL(const krylov_layout& L, std::size_t level, double* x) {
  for (const krylov_block& b : L.blocks) {
    const std::span<const double> c = pert_column(std::as_const((*b.levels)[level]), L.k);
    double* out = x + b.offset;
    if (b.weight == nullptr)
      std::copy(c.begin(), c.end(), out);
    else
      for (std::int64_t i = 0; i < b.len; ++i) out[i] = c[uz(i)] * b.weight[i];
  }
}

void UNPACK_KRYLOV_LEVEL(const krylov_layout& L, const double* x, std::size_t level) {
  for (const krylov_block& b : L.blocks) {
    const std::span<double> c = pert_column((*b.levels)[level], L.k);
    const double* in = x + b.offset;
    if (b.inv_weight == nullptr)
      std::copy(in, in + b.len, c.begin());
    else
      for (std::int64_t i = 0; i < b.len; ++i) c[uz(i)] = in[i] * b.inv_weight[i];
  }
  for (std::array<pert_array, 4>* a : L.left_out) clear_level((*a)[level], L.k);
}

void WRITE_KRYLOV_EIGENVECTOR(const krylov_layout& L, const double* w) {
  pert_state_t& ps = pert_state;
  const bool wvel = model_switches.isWvel, scalar = model_switches.isScalar;
  UNPACK_KRYLOV_LEVEL(L, w, 0);
  // Every velocity and scalar part the field stores, in or out of the vector: an eigenvector
  // is its own history.
  std::vector<std::array<pert_array, 4>*> stored = {&ps.up, &ps.vp, &ps.wp_imag};
  if (scalar) stored.push_back(&ps.sp);
  if (wvel) {
    for (auto* a : {&ps.up_imag, &ps.vp_imag, &ps.wp}) stored.push_back(a);
    if (scalar) stored.push_back(&ps.sp_imag);
  }
  for (std::array<pert_array, 4>* a : stored) {
    if (!has_column((*a)[0], L.k)) continue;
    const std::span<const double> c0 = pert_column(std::as_const((*a)[0]), L.k);
    for (std::size_t level = 1; level <= 2; ++level)
      if (has_column((*a)[level], L.k)) std::copy(c0.begin(), c0.end(), pert_column((*a)[level], L.k).begin());
  }
  clear_level(ps.pp, L.k);
  if (wvel) clear_level(ps.pp_imag, L.k);
}

}  // namespace trelk

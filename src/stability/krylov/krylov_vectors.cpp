// The state vector of a perturbation field for the Krylov eigen-solvers: its blocks, their
// mass weights, and the maps between the vector and the field's time levels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/conventions.hpp"
#include "base/format.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

// Fields count from 1, so field k reads entry k - 1; a k without an entry gives 0.0. The sign is
// dropped so that callers compare only the size.
double wavenumber_of(std::int32_t k) {
  const std::vector<double>& wn = pert_settings.pert_wavenumber;
  return (k >= 1 && static_cast<std::size_t>(k) <= wn.size()) ? std::abs(wn[static_cast<std::size_t>(k - 1)]) : 0.0;
}

// The range test comes first, so pert_at(k) is used only for a field within kfirst..klast. The
// size test asks for all columns up to this one: with n = 100 and pert_at(k) = 2, val must hold at
// least 300 values.
bool has_column(const pert_array& a, std::int32_t k) {
  const pert_state_t& ps = pert_state;
  return k >= ps.kfirst && k <= ps.klast && a.val.size() >= static_cast<std::size_t>(a.n) * (pert_at(k) + 1);
}

// The rows of a part left out cleared at one level.
void clear_left_out(const krylov_layout& L, std::size_t level) {
  for (const krylov_block& b : L.left_out) {
    pert_array& a = (*b.levels)[level];
    // KRYLOV_FIELD_LAYOUT checks the columns only of parts that enter the vector, so a part left
    // out may have none here and is passed over.
    if (!has_column(a, L.k)) continue;
    const std::span<double> c = pert_column(a, L.k);
    for_block_rows(b, [&](std::int64_t, std::int64_t r) { c[uz(r)] = 0.0; });
  }
}

void clear_level(pert_array& a, std::int32_t k) {
  if (!has_column(a, k)) return;
  std::span<double> c = pert_column(a, k);
  std::fill(c.begin(), c.end(), 0.0);
}

}  // namespace

// Lays the present parts end to end, with L.n as the running length. The layout holds pointers
// into pert_state, var_numbering and elliptic_ops, so it must be built again if those arrays are
// replaced or resized.
krylov_layout KRYLOV_FIELD_LAYOUT(std::int32_t k, bool mass_weighted, layout_rows rows) {
  pert_state_t& ps = pert_state;
  const elliptic_ops_t& eo = elliptic_ops;
  const var_numbering_t& vn = var_numbering;
  const bool wvel = model_switches.isWvel, scalar = model_switches.isScalar;
  const bool nonzero_m = wavenumber_of(k) >= ZERO_WAVENUMBER;
  const bool free_only = rows == layout_rows::free_nodes;
  krylov_layout L;
  L.k = k;
  L.clears_left_out = !free_only;
  struct part {
    std::array<pert_array, 4>* levels;
    const char* name;
    std::int32_t var;
    const var_map* numbering;
    const std::vector<double>* mass;
    const std::vector<double>* mass_inv;
    bool present, stored;  // in the vector; held by the field at all
  };
  // The order of this table is the order of the blocks in the vector. A restart file stores only
  // the total length, so a changed order would load old files without complaint and put values
  // into the wrong parts.
  const part parts[] = {
      {&ps.up, "u", VAR_U, &vn.u, &eo.glob_mass_u, &eo.glob_mass_inv_u, true, true},
      {&ps.vp, "v", VAR_V, &vn.v, &eo.glob_mass_v, &eo.glob_mass_inv_v, true, true},
      {&ps.wp_imag, "w", VAR_W, &vn.w, &eo.glob_mass_w, &eo.glob_mass_inv_w, nonzero_m, true},
      {&ps.sp, "s", VAR_S, &vn.s, &eo.glob_mass_s, &eo.glob_mass_inv_s, scalar, scalar},
      {&ps.up_imag, "u", VAR_U, &vn.u, &eo.glob_mass_u, &eo.glob_mass_inv_u, wvel && nonzero_m, wvel},
      {&ps.vp_imag, "v", VAR_V, &vn.v, &eo.glob_mass_v, &eo.glob_mass_inv_v, wvel && nonzero_m, wvel},
      {&ps.wp, "w", VAR_W, &vn.w, &eo.glob_mass_w, &eo.glob_mass_inv_w, wvel, wvel},
      {&ps.sp_imag, "s", VAR_S, &vn.s, &eo.glob_mass_s, &eo.glob_mass_inv_s, wvel && scalar && nonzero_m, wvel && scalar},
  };
  for (const part& p : parts) {
    if (!p.stored) continue;
    pert_array& a0 = (*p.levels)[0];
    // L.n is still the sum of the earlier blocks' lengths, which makes it this block's offset. The
    // three a0.n describe a block of all rows.
    krylov_block blk{p.levels, L.n, a0.n, a0.n, a0.n};
    blk.mass = p.mass;
    blk.numbering = p.numbering;
    if (free_only) {
      // The free boundary rows of the variable in this field, then its interiors.
      const var_map& vm = *p.numbering;
      std::int32_t nfree = vm.nfree;
      // The count of this field, where the table has one, replaces the general count of the
      // variable.
      if (k >= eo.first_field && k <= eo.last_field && vf_at(p.var, k) < eo.nfree_vf.size())
        nfree = eo.nfree_vf[vf_at(p.var, k)];
      // The clamps keep 0 <= head <= tail_at <= n. With n = 100, nbg = 20 and nfree = 15 the block
      // takes rows 0..14 and 20..99, so len = 95, and rows 15..19 stay out of the vector.
      const std::int64_t nbg = std::clamp<std::int64_t>(vm.nbg, 0, a0.n);
      blk.head = std::clamp<std::int64_t>(nfree, 0, nbg);
      blk.tail_at = nbg;
      blk.len = blk.head + (a0.n - nbg);
    }
    // A part that is stored but not present adds nothing to L.n; it is kept only so that its rows
    // can be cleared.
    if (!p.present) {
      L.left_out.push_back(blk);
      continue;
    }
    for (std::size_t level = 0; level <= 2; ++level)
      if (!has_column((*p.levels)[level], k))
        KRYLOV_FAULT(k, std::string("the perturbation vectors of ") + p.name + " are not set up for this field");
    // A layout of free nodes gets no weights even when mass_weighted is set. The sizes are checked
    // because packing and unpacking index the weights by mesh row.
    if (mass_weighted && !free_only) {
      const auto len = static_cast<std::size_t>(a0.n);
      if (p.mass->size() != len || p.mass_inv->size() != len)
        KRYLOV_FAULT(k, std::string("the assembled mass of ") + p.name + " has " + fmt_i(std::ssize(*p.mass)) +
                            " values for " + fmt_i(a0.n) + " nodes");
      blk.weight = p.mass->data();
      blk.inv_weight = p.mass_inv->data();
    }
    L.blocks.push_back(blk);
    L.n += blk.len;
  }
  // The restart files count the length in 32 bits.
  if (L.n > std::numeric_limits<std::int32_t>::max())
    KRYLOV_FAULT(k, "the state vector has " + fmt_i(L.n) + " entries, more than a restart file can hold");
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

void CLEAR_KRYLOV_FIELDS_FINISHED() {
  std::vector<bool>& skip = pert_state.pert_skip;
  std::fill(skip.begin(), skip.end(), false);
}

// Moves vectors together with their norms, so that each norm stays with its column. The ranges may
// overlap, hence memmove: from = 5, to = 3, count = 4 puts columns 5..8 into 3..6 and leaves 7 and
// 8 as they were. The caller keeps both ranges within 0..kdim.
void KRYLOV_SHIFT_COLUMNS(krylov_basis& b, std::int32_t from, std::int32_t to, std::int32_t count) {
  if (count <= 0) return;
  std::memmove(krylov_column(b, to), krylov_column(b, from),
               static_cast<std::size_t>(count) * static_cast<std::size_t>(b.state_len) * sizeof(double));
  std::memmove(b.krylov_norm.data() + to, b.krylov_norm.data() + from,
               static_cast<std::size_t>(count) * sizeof(double));
}

// x must have room for L.n values. Here i counts within the block and r is the mesh row; they
// differ once boundary rows are left out, so the weight goes by r.
void PACK_KRYLOV_LEVEL(const krylov_layout& L, std::size_t level, double* x) {
  for (const krylov_block& b : L.blocks) {
    const std::span<const double> c = pert_column(std::as_const((*b.levels)[level]), L.k);
    double* out = x + b.offset;
    if (b.weight == nullptr)
      for_block_rows(b, [&](std::int64_t i, std::int64_t r) { out[i] = c[uz(r)]; });
    else
      for_block_rows(b, [&](std::int64_t i, std::int64_t r) { out[i] = c[uz(r)] * b.weight[r]; });
  }
}

// Reverses PACK_KRYLOV_LEVEL, multiplying by the inverse weight where packing multiplied by the
// weight. Rows of a present part that are not in the vector keep their old values.
void UNPACK_KRYLOV_LEVEL(const krylov_layout& L, const double* x, std::size_t level) {
  for (const krylov_block& b : L.blocks) {
    const std::span<double> c = pert_column((*b.levels)[level], L.k);
    const double* in = x + b.offset;
    if (b.inv_weight == nullptr)
      for_block_rows(b, [&](std::int64_t i, std::int64_t r) { c[uz(r)] = in[i]; });
    else
      for_block_rows(b, [&](std::int64_t i, std::int64_t r) { c[uz(r)] = in[i] * b.inv_weight[r]; });
  }
  if (L.clears_left_out) clear_left_out(L, level);
}

void WRITE_KRYLOV_EIGENVECTOR(const krylov_layout& L, const double* w) {
  pert_state_t& ps = pert_state;
  const bool wvel = model_switches.isWvel, scalar = model_switches.isScalar;
  UNPACK_KRYLOV_LEVEL(L, w, 0);
  // Needed for a layout of free nodes, where the unpacking does not clear the parts left out;
  // otherwise it repeats that step harmlessly.
  clear_left_out(L, 0);
  // Every velocity and scalar part the field stores, in or out of the vector: an eigenvector
  // is its own history.
  std::vector<std::array<pert_array, 4>*> stored = {&ps.up, &ps.vp, &ps.wp_imag};
  if (scalar) stored.push_back(&ps.sp);
  if (wvel) {
    for (auto* a : {&ps.up_imag, &ps.vp_imag, &ps.wp}) stored.push_back(a);
    if (scalar) stored.push_back(&ps.sp_imag);
  }
  // The copy runs after level 0 is final and takes whole columns, so boundary rows outside the
  // vector also agree across levels 0 to 2.
  for (std::array<pert_array, 4>* a : stored) {
    if (!has_column((*a)[0], L.k)) continue;
    const std::span<const double> c0 = pert_column(std::as_const((*a)[0]), L.k);
    for (std::size_t level = 1; level <= 2; ++level)
      if (has_column((*a)[level], L.k)) std::copy(c0.begin(), c0.end(), pert_column((*a)[level], L.k).begin());
  }
  // pp is not part of the vector, so without this its column would still hold values unrelated to
  // the eigenvector.
  clear_level(ps.pp, L.k);
  if (wvel) clear_level(ps.pp_imag, L.k);
}

}  // namespace trelk

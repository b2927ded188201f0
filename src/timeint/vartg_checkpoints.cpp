/*
 * Keeps the start-of-interval states of a forward run, so that an interval can be integrated again
 * from its checkpoint instead of every step being stored. The init routine must come first: it
 * cuts the run into intervals and sizes both the checkpoint arrays and the per-step store. Store
 * and recall then copy in opposite directions between the flow fields and one checkpoint column,
 * going through the same variable table and the same column lookup.
 */
#include "timeint/vartg_checkpoints.hpp"

#include <algorithm>
#include <cmath>

#include "base/conventions.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "timeint/reconvel_snapshots.hpp"
#include "timeint/step_shared.hpp"

namespace trelk {

vartg_checkpoints_t vartg_checkpoints;

namespace {

using vec = std::vector<double>;

// Halves away from zero, as every count of the analysis is rounded.
std::int32_t nint(double x) { return static_cast<std::int32_t>(std::lround(x)); }

// A variable's levels with its checkpoint arrays and its global count; held false leaves it out.
struct held_variable {
  std::array<vec, 4>* levels;
  std::array<vec, 3>* chk;
  std::int32_t nglobal;
  bool held;
};

// Built afresh on each call, so counts and switches are those of the moment. The order u, v, w, s
// must match the store array in VARTG_SNAPSHOT_INIT, which is paired with it by index.
std::array<held_variable, 4> held_variables() {
  flow_fields_t& f = flow_fields;
  vartg_checkpoints_t& vc = vartg_checkpoints;
  const var_numbering_t& vn = var_numbering;
  const bool w = step_shared::w_active(), s = model_switches.isScalar;
  return {held_variable{&f.u, &vc.chk_u, vn.u.Nglobal, true}, held_variable{&f.v, &vc.chk_v, vn.v.Nglobal, true},
          held_variable{&f.w, &vc.chk_w, vn.w.Nglobal, w}, held_variable{&f.s, &vc.chk_s, vn.s.Nglobal, s}};
}

// Column slot of a checkpoint array of n rows, or an empty range when it lies outside.
std::pair<double*, double*> column(vec& chk, std::int32_t n, std::int32_t slot) {
  const size_t rows = uz(std::max(n, 0));
  // With n = 5, slot 3 needs at least 15 values and spans offsets 10 to 14.
  if (slot < 1 || rows == 0 || chk.size() < rows * uz(slot)) return {nullptr, nullptr};
  double* first = chk.data() + rows * uz(slot - 1);
  return {first, first + rows};
}

}  // namespace

// For 100 steps, sqrt(33.3) = 5.77 gives 6 checkpoints; zero steps give 0.
std::int32_t VARTG_CHECKPOINT_COUNT(std::int32_t nsteps) {
  return nint(std::sqrt(static_cast<double>(nsteps) * (1.0 / 3.0)));
}

void VARTG_SNAPSHOT_INIT(std::int32_t nchk, std::int32_t nsteps) {
  vartg_checkpoints_t& vc = vartg_checkpoints;
  vc.chk_steps.assign(uz(std::max(nchk, 0)), 0);
  if (nchk > 0) {
    const double g = static_cast<double>(nsteps) / static_cast<double>(nchk);
    // Differences of rounded ends telescope, so the lengths sum to exactly nsteps: 100 steps in 6
    // intervals give 17, 16, 17, 17, 16, 17.
    for (std::int32_t c = 1; c <= nchk; ++c)
      vc.chk_steps[uz(c - 1)] = nint(static_cast<double>(c) * g) - nint(static_cast<double>(c - 1) * g);
  }
  const std::int32_t L = vc.chk_steps.empty() ? 0 : *std::max_element(vc.chk_steps.begin(), vc.chk_steps.end());
  reconvel_snapshots_t& rs = reconvel_snapshots;
  vec* store[4] = {&rs.snap_u, &rs.snap_v, &rs.snap_w, &rs.snap_s};
  const std::array<held_variable, 4> vars = held_variables();
  for (size_t i = 0; i < vars.size(); ++i) {
    const held_variable& h = vars[i];
    const size_t rows = h.held ? uz(std::max(h.nglobal, 0)) : 0;
    // Swapping with a new vector frees the old capacity, which assign would keep; a variable not
    // held ends up empty.
    for (vec& level : *h.chk) vec(rows * uz(std::max(nchk, 0)), 0.0).swap(level);
    vec(rows * uz(L), 0.0).swap(*store[i]);
  }
}

void VARTG_SNAPSHOT_STORE(std::int32_t slot) {
  for (const held_variable& h : held_variables()) {
    if (!h.held) continue;
    for (size_t level = 0; level < 3; ++level) {
      const auto [first, last] = column((*h.chk)[level], h.nglobal, slot);
      const vec& from = (*h.levels)[level];
      if (first != nullptr && from.size() >= uz(last - first)) std::copy(from.begin(), from.begin() + (last - first), first);
    }
  }
}

void VARTG_SNAPSHOT_RECALL(std::int32_t slot) {
  for (const held_variable& h : held_variables()) {
    if (!h.held) continue;
    for (size_t level = 0; level < 3; ++level) {
      const auto [first, last] = column((*h.chk)[level], h.nglobal, slot);
      vec& to = (*h.levels)[level];
      // Copies in place without resizing, so entries beyond nglobal keep their values.
      if (first != nullptr && to.size() >= uz(last - first)) std::copy(first, last, to.begin());
    }
  }
}

}  // namespace trelk

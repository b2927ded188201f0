// Field-command tests: the diagnostic set-up (mesh, solver preparation, fields from
// formulas), perturbation fields declared as the pert command would, and every flow vector
// copied by name so that a test sees exactly which ones a command changed.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "diagnostics/diag_fixture.hpp"

namespace trelk::test {

// What the pert command would do before init: one perturbation field per wavenumber.
inline auto pert_fields(std::vector<double> m, bool wvel = false) {
  return [=] {
    pert_settings.isPert = true;
    pert_settings.Npert_fields = static_cast<std::int32_t>(m.size());
    pert_settings.pert_wavenumber = m;
    model_switches.isWvel = wvel;
    captured([] {
      EVALUATE_MPI_FIELD_DISTIBUTION();
      REALLOC_LIN_PERT_VECTORS();
    });
  };
}

using vectors_by_name = std::map<std::string, std::vector<double>>;

// Every level of the base u, v, w, s and p, and every column and level of the perturbation
// parts, by name ("u L0", "up_imag k1 L2").
inline vectors_by_name all_vectors() {
  vectors_by_name all;
  flow_fields_t& F = flow_fields;
  for (std::size_t L = 0; L < 4; ++L) {
    const std::string l = " L" + std::to_string(L);
    all["u" + l] = F.u[L];
    all["v" + l] = F.v[L];
    all["w" + l] = F.w[L];
    all["s" + l] = F.s[L];
  }
  all["p"] = F.p;
  pert_state_t& ps = pert_state;
  const std::pair<const char*, std::array<pert_array, 4>*> parts[] = {
      {"up", &ps.up},           {"vp", &ps.vp},           {"wp", &ps.wp},           {"sp", &ps.sp},
      {"up_imag", &ps.up_imag}, {"vp_imag", &ps.vp_imag}, {"wp_imag", &ps.wp_imag}, {"sp_imag", &ps.sp_imag}};
  for (std::int32_t k = ps.kfirst; k <= ps.klast; ++k)
    for (const auto& [name, part] : parts)
      for (std::size_t L = 0; L < 4; ++L)
        if ((*part)[L].n > 0) {
          const std::span<const double> c = pert_column(std::as_const((*part)[L]), k);
          all[std::string(name) + " k" + std::to_string(k) + " L" + std::to_string(L)] = {c.begin(), c.end()};
        }
  for (const pert_array* a : {&ps.pp, &ps.pp_imag})
    for (std::int32_t k = ps.kfirst; k <= ps.klast && a->n > 0; ++k) {
      const std::span<const double> c = pert_column(*a, k);
      all[std::string(a == &ps.pp ? "pp" : "pp_imag") + " k" + std::to_string(k)] = {c.begin(), c.end()};
    }
  return all;
}

// The names of the vectors that differ (bit for bit) between two copies.
inline std::vector<std::string> changed(const vectors_by_name& before, const vectors_by_name& after) {
  std::vector<std::string> names;
  for (const auto& [name, v] : after)
    if (before.at(name) != v) names.push_back(name);
  return names;
}

// Every vector set to distinct smooth values, so that any change shows.
inline void fill_all_vectors() {
  std::size_t seed = 1;
  const auto fill = [&](std::span<double> v) {
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.37 * static_cast<double>(i) + 0.11 * static_cast<double>(seed));
    ++seed;
  };
  flow_fields_t& F = flow_fields;
  for (std::size_t L = 0; L < 4; ++L)
    for (auto* q : {&F.u, &F.v, &F.w, &F.s}) fill((*q)[L]);
  fill(F.p);
  pert_state_t& ps = pert_state;
  for (auto* part : {&ps.up, &ps.vp, &ps.wp, &ps.sp, &ps.up_imag, &ps.vp_imag, &ps.wp_imag, &ps.sp_imag})
    for (pert_array& a : *part) fill(a.val);
  fill(ps.pp.val);
  fill(ps.pp_imag.val);
}

// The number of formula slots in use.
inline int slots_in_use() {
  int n = 0;
  for (const parsed_function& f : fn_slots.slot) n += f.in_use ? 1 : 0;
  return n;
}

}  // namespace trelk::test

// Every bit of the particle-tracking state, as one string for comparison: the settings and
// counters, the live entries of the particle and injector vectors, the plane velocity history
// with its stage arrays, the temporal weights and the side adjacency.
#pragma once
#include <string>
#include <vector>

#include "base/conventions.hpp"
#include "particles/ptcl_search.hpp"
#include "particles/ptcl_tracking.hpp"

namespace trelk::test {

template <typename T>
void raw(std::string& s, const T& v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof(T));
}
template <typename... T>
void raw_each(std::string& s, const T&... v) {
  (raw(s, v), ...);
}
template <typename T>
void raw(std::string& s, const std::vector<T>& v, std::size_t n) {
  raw(s, n);
  s.append(reinterpret_cast<const char*>(v.data()), n * sizeof(T));
}

inline std::string tracking_state_bits() {
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  const ptcl_vel_history_t& h = ptcl_vel_history;
  std::string s;
  raw_each(s, st.tracking_active, st.steps_per_track, st.inject_steps, st.tracks_since_injection, st.injection_active,
           st.n_ptcls);
  const std::size_t P = uz(st.n_ptcls), M = uz(st.n_injectors);
  for (const auto* v : {&st.ptcl_xi, &st.ptcl_eta}) raw(s, *v, P);
  raw(s, st.ptcl_zeta, st.ptcl_zeta.size());
  raw(s, st.ptcl_elem, P);
  raw(s, st.ptcl_ID, P);
  raw(s, st.n_injectors);
  for (const auto* v : {&st.inj_xi, &st.inj_eta, &st.inj_zeta}) raw(s, *v, M);
  raw(s, st.inj_elem, M);
  raw_each(s, st.vel_levels_stored, st.ptcl_schmidt, st.ptcl_diffusion_on, st.ptcl_save_seq, st.ptcl_tecp_seq,
           h.exists);
  for (const auto* levels : {&h.u_hist, &h.v_hist, &h.w_hist})
    for (const auto& l : *levels) raw(s, l, l.size());
  for (const auto* a : {&h.vxi_start, &h.veta_start, &h.vzeta_start, &h.vxi_mid, &h.veta_mid, &h.vzeta_mid,
                        &h.vxi_end, &h.veta_end, &h.vzeta_end})
    raw(s, *a, a->size());
  raw_each(s, h.time_nodes, h.time_wt_mid, h.time_wt_end, h.nsides);
  for (const side_link& l : h.side_adj) {
    raw(s, l.nbr_elem);
    raw(s, l.coord_map);
  }
  return s;
}

}  // namespace trelk::test

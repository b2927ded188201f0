// The timeavgrs command: running averages of the velocity, the scalar and their products at
// the element nodes, from which the Reynolds stresses, the turbulent scalar fluxes and the
// dissipation of the fluctuations follow, carried between calls by their restart file.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stats/stats_files.hpp"

namespace trelk {

// The averaged arrays in the order of the restart file.
enum timeavgrs_array : int {
  RS_U,
  RS_V,
  RS_UU,
  RS_UV,
  RS_VV,
  RS_W,
  RS_UW,
  RS_VW,
  RS_WW,
  RS_S,
  RS_US,
  RS_VS,
  RS_WS,
  RS_DISSIP,
  RS_ARRAYS
};

// The statistics of one call, one value per elemental node (Nelemental, element after element
// in the element-local order). The mode decides which arrays are held: u, v and their products
// always, w and its products when w is active (the w switch, or three dimensions), the scalar
// fluxes with the scalar. Everything is made afresh at every call.
struct timeavgrs_fields {
  std::int32_t Nsamples = 0;  // fields already in the averages
  bool w_active = false;
  bool scalar = false;
  std::array<bool, RS_ARRAYS> held{};
  std::array<std::vector<double>, RS_ARRAYS> avg;  // empty when not held
  std::vector<double> dissip_now;                  // s'_ij s'_ij of the current field against the averages
  running_weights weights;
};

// A Reynolds stress or scalar flux avg(a'b') = avg(ab) - avg(a) avg(b): the averages it is
// formed of, its name in the tables and the file, and its name in axisymmetric components.
struct rs_stress {
  const char* name;
  const char* axi_name;
  int ab, a, b;
};
// The stresses and fluxes in the order of the tables and of the Tecplot file; the integrals
// and the file both form theirs from this one list.
extern const std::array<rs_stress, 9> RS_STRESSES;

// The restart file of a prefix: the prefix, then "restart.dat".
std::string timeavgrs_restart_name(std::string_view prefix);

// dissip_now = s'_ij s'_ij of u' = u - avg_u (and v', w'), s'_ij = (du'_i/dx_j + du'_j/dx_i)/2
// with the hoop terms of axisymmetric runs, element by element; then avg_dissip folds it in
// with the call's weights. Reads flow_fields and the averages as updated by this call.
void timeavgrs_dissipation(timeavgrs_fields& f);

// The domain integrals of the averages, the Reynolds stresses avg(a'b') = avg(ab) - avg(a)
// avg(b) and the dissipation rates 2 I[s'_ij s'_ij] / RKV, each sum_i w_i elem_mass_i f_i with
// w_i = 1, or 2 pi r_i in axisymmetric runs: printed, and with isIntOut appended as one row to
// <prefix>domain_integral_time_averages.dat and <prefix>domain_integral_Reynolds_stresses.dat.
void timeavgrs_integrals(const timeavgrs_fields& f, const std::string& prefix, bool isIntOut);

// The statistics as the Tecplot file <prefix>tec_out.plt: one zone on the element nodes, the
// coincident nodes of neighbouring elements merged, (N-1)^d sub-cells per element.
void timeavgrs_tecplot(const timeavgrs_fields& f, const std::string& prefix);

// One call of the statistics: load, update, dissipation, save, integrals, [Tecplot file].
// is_RS, is_Dissip and the plane count are accepted and change nothing.
void TIMEAVG_CALC_REYNOLDS_STRESS(std::string_view prefix, bool isIntOut, bool isTecp, bool is_RS, bool is_Dissip,
                                  std::int32_t planes);

}  // namespace trelk

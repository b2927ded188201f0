#include "mesh/mesh.hpp"

#include <cstdint>

namespace trelk {

mesh_data_t mesh_data;
mesh_settings_t mesh_settings;

void SET_ELEMENT_SIZES() {
  mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts, d = md.Ndimension;
  std::int64_t npe = 1, ninner = 1;
  for (std::int32_t k = 0; k < d; ++k) {
    npe *= N;
    ninner *= (N - 2);
  }
  md.npe = static_cast<std::int32_t>(npe);
  md.ninner = static_cast<std::int32_t>(ninner);
  md.nbe = md.npe - md.ninner;
  md.N_zeta = d == 3 ? N : 1;
  md.Nelemental = npe * md.Nelem;
  md.has_interior = md.ninner > 0;
}

}  // namespace trelk

// Structured quadrilateral and hexahedral meshes built in memory for the benchmarks: the
// mesh records filled directly, then numbering, basis, parametric matrices and geometry as at
// start-up (no trelk.cfg, no mesh file).
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "app/reset_records.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/spatial_derivs.hpp"

namespace trelk::bench {

using map2 = std::function<std::array<double, 2>(double, double)>;
using map3 = std::function<std::array<double, 3>(double, double, double)>;

inline void finish_setup(int N) {
  mesh_data.Nqdpts = N;
  SET_ELEMENT_SIZES();
  gll_basis = CALC_GLL_BASIS(N);
  MAKE_ELEM_NUM_MAP(numbering.elem_num_map, mesh_data.Ndimension, N);
  MAKE_LOCAL_SORT();
  MAKE_BMAP();
  BUILD_GLL_XI_INTERPOLATION_FACTORS(N, gll_basis.gll_pts);
  MAKE_DXIS();
  if (mesh_data.Ndimension == 2)
    MAKE_JACOBIANS();
  else
    MAKE_JACOBIANS_3D();
  FREE_LOCAL_SORT();
  MAKE_POINT_SEARCH();
}


// nx x ny quadrilaterals over the unit square mapped by f; circular sides about (0, 0) when
// circular is set.
inline void mesh_2d(int nx, int ny, int N, const map2& f, bool circular) {
  RESET_ALL_RECORDS();
  mesh_data_t& md = mesh_data;
  md.Ndimension = 2;
  md.Nvtx_elem = md.Nbnd_elem = 4;
  md.Nvert = (nx + 1) * (ny + 1);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      const auto p = f(static_cast<double>(i) / nx, static_cast<double>(j) / ny);
      md.vtx_x.push_back(p[0]);
      md.vtx_y.push_back(p[1]);
    }
  md.Nelem = nx * ny;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int v = 1 + i + (nx + 1) * j;
      md.elem_vtx.insert(md.elem_vtx.end(), {v, v + 1, v + nx + 2, v + nx + 1});
      md.elem_bnd.insert(md.elem_bnd.end(), {j == 0 ? 1 : 0, i == nx - 1 ? 2 : 0, j == ny - 1 ? 3 : 0, i == 0 ? 4 : 0});
      md.elem_file_number.push_back(1 + i + nx * j);
      md.elem_rotation.push_back(1);
    }
  md.Nbid = 4;
  mesh_settings.circ_active = circular;
  finish_setup(N);
}

inline void mesh_3d(int nx, int ny, int nz, int N, const map3& f) {
  RESET_ALL_RECORDS();
  mesh_data_t& md = mesh_data;
  md.Ndimension = 3;
  md.Nvtx_elem = 8;
  md.Nbnd_elem = 6;
  const int px = nx + 1, py = ny + 1;
  md.Nvert = px * py * (nz + 1);
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        const auto p = f(static_cast<double>(i) / nx, static_cast<double>(j) / ny, static_cast<double>(k) / nz);
        md.vtx_x.push_back(p[0]);
        md.vtx_y.push_back(p[1]);
        md.vtx_z.push_back(p[2]);
      }
  const auto vid = [&](int i, int j, int k) { return 1 + i + px * (j + py * k); };
  md.Nelem = nx * ny * nz;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        for (const int kk : {k, k + 1})
          md.elem_vtx.insert(md.elem_vtx.end(),
                             {vid(i, j, kk), vid(i + 1, j, kk), vid(i + 1, j + 1, kk), vid(i, j + 1, kk)});
        md.elem_bnd.insert(md.elem_bnd.end(), {k == 0 ? 1 : 0, j == 0 ? 2 : 0, i == nx - 1 ? 3 : 0,
                                               j == ny - 1 ? 4 : 0, i == 0 ? 5 : 0, k == nz - 1 ? 6 : 0});
        md.elem_file_number.push_back(1 + i + nx * (j + ny * k));
        md.elem_rotation.push_back(1);
      }
  md.Nbid = 6;
  finish_setup(N);
}

}  // namespace trelk::bench

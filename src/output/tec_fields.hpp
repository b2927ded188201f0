// The arrays of one field file: the field gathered element by element and the derived
// quantities of its selected groups, with the steps of the field writer that fill them.
#pragma once
#include <cstdint>
#include <vector>

#include "output/pert_ke_terms.hpp"
#include "output/tec_out.hpp"

namespace trelk {

// The groups of one call, from the selection and the run's switches.
struct tec_groups {
  bool three_d_out = false;  // a third velocity component: 3-D mesh, w active or perturbation
  bool vel = false, p = false, vort = false, ddx = false, sr = false, lambda2 = false, user = false;
  bool strfn = false, strfn2 = false;  // two-dimensional meshes only
  bool err = false, eta = false, j = false, dissip = false;
  bool pertKE = false, APE = false;
};

// Every array holds Nelemental values element by element, or nothing: an array that no
// selected group needs is never created, and an empty array is written as zeros.
struct tec_field_data {
  std::int32_t k = 0;
  bool pert = false;          // a perturbation field: one Fourier mode in the third direction
  bool complex_mode = false;  // its imaginary parts are in use (w active, m > 0)
  double m = 0.0;             // its wavenumber magnitude

  // The field: real parts (for a perturbation without w the out-of-phase w' in w), and the
  // imaginary parts of a complex mode, from which the third-direction derivatives follow.
  std::vector<double> u, v, w, p, s, e;
  std::vector<double> u_im, v_im, w_im, s_im;

  std::vector<double> dudx, dudy, dudz, dvdx, dvdy, dvdz, dwdx, dwdy, dwdz;
  std::vector<double> vort1, vort2, vort3;  // axisymmetric: z, r, theta
  std::vector<double> sr_x, sr_y, sr_z, sr_mag;
  std::vector<double> lambda2;
  std::vector<double> dsdx, dsdy, dsdz, dedx, dedy, dedz;
  std::vector<double> dissip_vel, kolmogorov;
  std::vector<double> jx, jy, jz, j_strfn, j_eddy_strfn, dissip_j;
  std::vector<double> user;
  std::vector<double> strfn, eddy_strfn;
  std::vector<double> err_u, err_v, err_w, err_s;
  pert_ke_terms ke;                   // the perturbation kinetic-energy budget
  std::vector<double> ape_density;  // of the base flow
};

tec_groups tec_select_groups(std::int32_t k, bool with_ape, bool with_energy_terms, const tec_var_selection& vars);

// One column of the file: its name and its values (empty: zeros).
struct tec_column {
  std::string name;
  const std::vector<double>* values = nullptr;
};
// The catalogue of a call in file order; coordinates are the caller's x, y, z arrays.
std::vector<tec_column> tec_catalogue(const tec_groups& g, const tec_field_data& d, const std::vector<double>& x,
                                      const std::vector<double>& y, const std::vector<double>& z);

// The field d.k (0 the base flow) gathered from the field vectors; sets pert, m and
// complex_mode. Vectors that do not exist read as zeros.
void tec_gather_field(const tec_groups& g, tec_field_data& d);
// Current density, its streamfunctions and the Joule dissipation (MHD runs).
void tec_current_density(const tec_groups& g, tec_field_data& d);
// Gradients, vorticity, strain rate, lambda-2, dissipation and the Kolmogorov-scale group.
void tec_derived_quantities(const tec_groups& g, tec_field_data& d);
// The compiled user expression at every node; releases it afterwards.
void tec_user_expression(std::int32_t fn_id, tec_field_data& d);
// Velocity streamfunctions (two-dimensional meshes).
void tec_velocity_streamfunctions(const tec_groups& g, tec_field_data& d);
// The perturbation kinetic-energy terms of field d.k with their screen table (pertKE group).
void tec_pert_ke_terms(const tec_groups& g, tec_field_data& d);
// The available potential energy density of the base flow with its lines (APE group).
void tec_ape_density(const tec_groups& g, tec_field_data& d);
// The spectral error indicators of the method (1, 2 or 3) on a two-dimensional mesh.
void tec_error_indicators(std::int32_t method, tec_field_data& d);

}  // namespace trelk

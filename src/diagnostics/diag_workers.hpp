// The workers behind the scalar-flux, Nusselt-number, kinetic-energy, extrema, sheet,
// boundary-sampling, turning-point, circular-Fourier and mesh-point commands, each beside
// its command's handler in the file of that command.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_line.hpp"

namespace trelk {

// The scalar of field f at its current level (the base flow for 0); empty when this process
// holds no such vectors.
std::span<const double> field_scalar(std::int32_t f);

// One row of values per boundary id 1..Nbid: t, then each group's values (entry b-1 for id b)
// under its prefix and the id in three digits with leading zeros (all its digits from 1000
// on), appended to the table; false when it could not be written (reported).
struct boundary_values {
  std::string_view prefix;
  const std::vector<double>& values;
};
bool WRITE_BOUNDARY_ROW(const std::string& file_name, std::initializer_list<boundary_values> groups);

// Scalar fluxes: per boundary id the integral of ds/dn and of |ds/dn| (flux.cpp).
void WRITE_SCALAR_FLUXES_2D(const std::string& file_name, std::int32_t k);
void WRITE_SCALAR_FLUXES_3D(const std::string& file_name);

// The (element, side) pairs of boundary b chained into runs along the boundary, each run
// following its sides from vertex to vertex (fluxloc.cpp).
std::vector<std::array<std::int32_t, 2>> CHAIN_BOUNDARY_SIDES(std::int32_t b);
void WRITE_LOCAL_SCALAR_FLUXES_2D(const std::string& file_name, std::int32_t k, std::int32_t b,
                                  const std::string& fn_str);

// The refusals the Nusselt-number commands share; true when one was printed.
bool nusselt_refused();

// nu_horiz_2d (nu_horiz_2d.cpp): the quadrature scheme (1 trapezoid, 2 Simpson, 3 Gauss-
// Kronrod, 4 automatic Simpson), the Gauss-Kronrod rule, the bisection depth, the outer
// tolerance, the side table, the stations and the ordinates of the wall and the top.
struct nu_horiz_settings {
  std::int32_t scheme = 2;
  std::int32_t order = 3;
  std::int32_t depth = std::numeric_limits<std::int32_t>::max();
  double tolerance = 0.001;
  bool side_table = false;
  std::vector<double> stations;
  double y_wall = 0.0, y_top = 0.0;
};
// Writes the mean Nusselt number Nu; returns the integrand evaluations counted, or -1 when the
// integrals stopped at the bound of evaluations short of their tolerance (nothing written).
std::int64_t CALCULATE_NU_HORIZ_2D_DUCT_BULK_TEMP(const std::string& file_name, const nu_horiz_settings& set,
                                                  double& Nu);

// nu_xsect_2d (nu_xsect_2d.cpp): the integrals of w and w T, the bulk temperature and the
// Nusselt number of boundary b.
struct nusselt_xsect {
  double I_w = 0.0, I_wT = 0.0, T_f = 0.0, Nu = 0.0;
};
nusselt_xsect NUSSELT_XSECT_2D(std::int32_t b);
void CALCULATE_NU_XSECT_2D_BULK_TEMP(const std::string& file_name, std::int32_t b);

// ke_evol (ke_evol.cpp): the domain integrals of the kinetic-energy budget. The buoyancy and
// Lorentz terms are formed with their models, the forcing works when a term that enters
// them is active (ke_forcing_columns, which also gives whether either is).
struct ke_budget {
  double dKdt = 0.0, advection = 0.0, pressure = 0.0, buoyancy = 0.0, viscous = 0.0, lorentz = 0.0;
  double forcing_F = 0.0, forcing_G = 0.0;
};
bool ke_forcing_columns(bool& additive, bool& linear);
ke_budget COMPUTE_KE_BUDGET();
void CALC_KE_EVOL_TERMS(const std::string& file_name);

// minmax (minmax.cpp): the extrema of the chosen base-flow fields.
void MINMAX_OUTPUT(const std::string& file_name, bool u, bool v, bool w, bool s);

// sheet (sheet.cpp): the grid between the corners P1 .. P4 (three coordinates each).
void EXTRACT_DATA_OVER_SHEET(const std::string& file_name, std::int32_t n,
                             const std::array<std::array<double, 3>, 4>& P, bool user_fn, const std::string& fn_str,
                             bool averages, bool extrema);

// bndrysamp (bndrysamp.cpp): the rows of boundary b.
void SAMPLE_BNDRY(const std::string& file_name, std::int32_t b);
// The options -b boundary (a formula, rounded) and -f file of bndrysamp and nu_xsect_2d;
// false when the value of -b is refused.
bool read_boundary_options(const command_line_t& cl, std::int32_t& b, std::string& file);

// getminmax (getminmax.cpp): the options of a search and a turning point found.
struct minmax_options {
  std::string formula = "dvdx-dudy";
  bool strain = false;            // the rate of strain at each turning point
  bool psi = false;               // search the streamfunction
  double cutoff = 0.0;            // least squared curvature
  double level = 0.0, tol = 0.0;  // values within tol of level are not reported
};
struct turning_point {
  double value = 0.0, x = 0.0, y = 0.0, z = 0.0, strain = 0.0;
  std::int32_t elem = 0;  // the element whose search found it
};
// The search of field k with its table and screen lines; false when it was refused.
bool SCALAR_MIN_MAX(std::int32_t k, const std::string& file_name, const minmax_options& opt);

// circf (circf.cpp): the radially averaged magnitudes A(0 .. K/2) of the azimuthal Fourier
// coefficients of the formula on n circles of the disc of radius R about the origin;
// nullopt, after the error line, when the formula does not compile or a sample point lies
// outside the mesh.
std::optional<std::vector<double>> CIRCULAR_FOURIER_SPECTRUM(std::int32_t K, double R, std::int32_t n,
                                                             const std::string& fn_str);
void CALC_CIRCULAR_FOURIER_TRANSFORM_RADIAL_MEAN(const std::string& file_name, std::int32_t K, double R, std::int32_t n,
                                                 const std::string& fn_str);

// meshpts (meshpts.cpp).
void WRITE_MESH_POINTS(const std::string& file_name);

}  // namespace trelk

// Energies of a stratified two-dimensional Boussinesq base flow: the reference state of the
// fluid rearranged by temperature without mixing, the kinetic, potential, background and
// available potential energies, and the local available potential energy density.
#pragma once
#include <cstdint>
#include <vector>

namespace trelk {

// What the analysis needs of the run: a two-dimensional mesh, the buoyancy term, gravity and
// at least two distinct temperatures; and of the domain an extent across gravity.
enum class stratification_check { ok, not_2d, no_buoyancy, no_gravity, uniform_temperature, no_extent };
stratification_check STRATIFICATION_PRECONDITIONS();
// The reason in words ("gravity is zero"); empty for ok.
const char* stratification_reason(stratification_check c);

// The results of one analysis of level 0 of the base flow. Heights are measured against
// gravity from the lowest node; the reference height of a node is the volume of all fluid
// colder than it, and half of that as warm as it, over the horizontal extent W.
struct stratified_energy {
  double tot_vb = 0.0;  // integral of the vertical velocity times the temperature
  double E_k = 0.0;     // 1/2 integral of |u|^2
  double E_p = 0.0, E_b = 0.0, E_a = 0.0;  // potential, background, available (E_p - E_b)
  double A = 0.0;    // integral of the APE density
  double eps = 0.0;  // |A - E_a| / E_a; 0 when E_a is negligible
  std::int64_t nodes = 0;
  std::vector<double> ape;  // the APE density at every elemental node
  // The reference profile, one row per distinct reference height, ascending: the height,
  // the height of the row's node above it, and the temperature.
  std::vector<double> zs, z_minus_zs, Ts;
};

// The analysis, for a run that meets the preconditions; refused (r unchanged) when the domain
// has no extent across gravity or fewer than two distinct reference heights result.
stratification_check CALC_STRATIFIED_ENERGY(stratified_energy& r);

// The lines on the reference profile, then the profile into "T_zref_data.dat", whole or not
// at all (false after the error line), then an empty line.
bool WRITE_T_ZREF_DATA(const stratified_energy& r);

// The lines of the results, each value with sigfigs significant digits.
void PRINT_STRATIFIED_ENERGY(const stratified_energy& r, int sigfigs);

}  // namespace trelk

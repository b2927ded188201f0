// The values a field formula reads at the nodes of one element: t, x, y, z, p, rkv and sr,
// then u, v, w, s and their derivatives along x, y and z, in the order of field_variable_list,
// for the base flow or one part (real or imaginary) of a perturbation field.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/numbering.hpp"

namespace trelk {

// Positions in the values of one node; FV_D is dudx, the derivatives of u, v, w and s
// following in threes (d/dx, d/dy, d/dz).
constexpr std::size_t FV_COUNT = 23;
constexpr std::size_t FV_T = 0, FV_X = 1, FV_Y = 2, FV_Z = 3, FV_P = 4, FV_RKV = 5, FV_SR = 6, FV_U = 7, FV_D = 11;

// The vectors of u, v, w, p and s; an empty one is read as zero.
struct field_parts {
  std::array<std::span<const double>, 5> q;  // u v w p s
};
// The base flow at time level `level` (the one pressure at every level).
field_parts base_parts(std::size_t level);
// One part of perturbation field k at time level `level`. Without the swirl a field is held
// in real form: u, v, p and s in phase, w out of phase.
field_parts pert_parts(std::int32_t k, std::size_t level, bool imaginary);
// The numberings of u, v, w, p and s.
const std::array<const var_map*, 5>& part_maps();

// Which values and gradients of u, v, w, p, s a formula needs, from the variables it reads;
// the spanwise derivative of a perturbation part is made from the value of the other part.
struct field_needs {
  std::array<bool, 5> value{}, grad{};
};
field_needs needs_of(const std::vector<bool>& reads, bool perturbation);

struct field_value_work {
  std::vector<double> nodal, dx, dy, dz;
};

// t, x, y, z, rkv and sr of every node of element e into vals (FV_COUNT per node).
void fill_fixed(std::int32_t e, double t, std::vector<double>& vals);
// p, u, v, w, s and the x and y (and, on hexahedra, z) derivatives of u, v, w and s of
// element e from the parts, as far as need asks; the rest of vals is left as it is.
void fill_parts(std::int32_t e, const field_parts& parts, const field_needs& need, std::vector<double>& vals,
                field_value_work& w);
// The spanwise derivatives of Re[(A_r + i A_i) exp(i m z)] at npe nodes: -m A_i into the
// values re of the real part, m A_r into im of the imaginary part (im null: A_i is zero).
void fill_spanwise(std::size_t npe, double m, std::vector<double>& re, std::vector<double>* im);

// Every value a formula reads at the nodes of element e at time t: of the base flow R
// (perturbation false), or of a perturbation field of wavenumber m with real parts R and, when
// im is given, imaginary parts J (without im they count as zero).
void fill_field_values(std::int32_t e, double t, const field_parts& R, const field_parts& J, bool perturbation,
                       double m, const field_needs& need, std::vector<double>& re, std::vector<double>* im,
                       field_value_work& w);

}  // namespace trelk

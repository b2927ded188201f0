// What the diagnostic commands share: their option values, their text tables and the
// gathering of one element's values from a global field vector.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/conventions.hpp"
#include "command/cli_args.hpp"
#include "command/command_line.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

constexpr double TWO_PI = 6.283185307179586;

// The field that number k selects: perturbation field k (1..Npert_fields, on quadrilateral
// meshes), otherwise 0, the base flow; and the magnitude of a field's wavenumber (0 for the
// base flow).
std::int32_t selected_field(std::int32_t k);
double field_wavenumber(std::int32_t k);
// Whether this process holds field k (0 the base flow) and, for a perturbation field, its
// vectors.
bool field_held(std::int32_t k);

// Field k's column of one part of a perturbation vector; empty for a part that is not held.
std::span<const double> pert_part(const pert_array& a, std::int32_t k);

// The largest eigenvalue of the strain-rate tensor of the n x n velocity gradient held as
// g[3 i + j] = d u_i / d x_j.
double strain_rate_of(const double* g, std::int32_t n);

// A token of a coordinate list: anything but a dash followed by a character that is not a
// digit (that token is the next option and ends the list).
bool is_coordinate_token(std::string_view t);

// Names right-aligned in 25 characters, without separators.
std::string header_of(std::initializer_list<std::string_view> names);

// The front end of a command that belongs to spectral-element-Fourier runs: before init it
// prints the error "Solution not initialized (use "INIT")." and then not_done, outside such a
// run the error not_fourier, and otherwise hands the line to the run's branch.
void fourier_run_command(const command_line_t& cl, void (*branch)(const command_line_t&), std::string_view not_done,
                         std::string_view not_fourier);

// Compiles a field formula over the blank-separated variable list, with the user variables
// put in (the last defined first). False, after the language's error box or the length
// error, when it does not compile (the command is then counted as refused); fn_id then holds
// nothing to evaluate. substituted, when given, receives the text that was compiled. A
// compiled formula keeps the tally of its refused points, which release_tallied_formula says;
// one that names sr, 0 in these commands, draws a warning.
bool compile_field_formula(const std::string& fn_str, std::string_view variables, std::int32_t& fn_id,
                           std::string* substituted = nullptr);

// The value at parametric point para of element e of its nodal values and, with grad, the
// derivatives along x, y (and z on hexahedral meshes) there; the work vectors are sized on
// first use.
struct point_work {
  std::vector<double> dx, dy, dz;
};
double interp_at(std::span<const double> para, std::span<const double> nodal);
void interp_with_gradient(std::int32_t e, std::span<const double> para, std::span<const double> nodal, double& val,
                          double grad[3], point_work& w);

// The npe values of element e (1..Nelem) from a global vector through a variable's map.
void gather_element(std::span<const double> global, const std::vector<std::int32_t>& gmap, std::int32_t e,
                    std::span<double> out);

}  // namespace trelk

// Domain integrals of a formula per Fourier mode.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace trelk {

// I_k = span * sum over the elements and nodes of W_j f(t, x, y, z_plane[k], p = 0, rkv,
// sr = 0, |u_k|, |v_k|, |w_k|, |s_k|, |d/dx|, |d/dy|, |d/dz| of each) for every mode k
// (1..Nfourier_modes), W_j the node's quadrature weight (times r when axisymmetric), the
// derivatives of the mode's coefficients, d/dz = i beta_k. Summed over the processes; nullopt
// when the formula does not compile.
std::optional<std::vector<double>> INTEGRALS_EACH_FOURIER_MODE(const std::string& fn_str);
// The same printed and appended as one row (t, then one column per mode) to the table
// file_name; a table that cannot be written is reported and the run goes on.
void EVALUATE_INTEGRAL_EACH_FOURIER_MODE(const std::string& file_name, const std::string& fn_str);

}  // namespace trelk

// The Womersley inflow of the womersley command: the pulsatile axial flow in a circular pipe
// driven by a periodic pressure gradient (or given by its area-averaged velocity), imposed by
// the two-dimensional step loop as u at the inflow nodes.
#pragma once
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace trelk {

// Built whole by each womersley command (and again by set rkv); read at every step.
struct womersley_data_t {
  std::string coeff_file = "womersley_pgrad_coeffs.dat";
  double diameter = 1.0;        // D; the radius R = D/2
  bool isAreaAveraged = false;  // coefficients of the area-averaged velocity, not of the pressure gradient
  std::int32_t Nmodes = 0;      // M; 0 before the first command
  std::vector<std::complex<double>> mode_coeff;  // C_k at k-1
  std::vector<double> mode_omega;                // omega_k = (k-1) omega
  std::vector<double> mode_alpha;                // alpha_k = R sqrt(omega_k RKV)
  double rkv = 0.0;                              // the RKV of alpha_k and the factors
  std::int32_t Ninflow = 0;
  std::vector<std::int32_t> inflow_node;  // global u numbers (one-based), ascending
  std::vector<double> inflow_r;           // y of each node, its distance from the axis
  // u at node j and time t: inflow_mean[j] + Re sum_{k>=2} inflow_factor[j (M-1) + k-2] e^{i omega_k t}.
  std::vector<double> inflow_mean;
  std::vector<std::complex<double>> inflow_factor;
  std::vector<double> inflow_u;                    // the values at the time of the last WOMERSLEY_INFLOW
  std::vector<std::complex<double>> mode_phase;    // its e^{i omega_k t}
};
extern womersley_data_t womersley_data;

// Largest number of Fourier modes a coefficient file may give.
constexpr std::int32_t WOMERSLEY_MAX_MODES = 10000;

// (The handler DO_WOMERSLEY is declared with the others in command/commands.hpp.)
// Reads the coefficient file and builds womersley_data for the options; false, with the
// reason printed and the record unchanged, when the file or the options do not give a profile.
bool INIT_WOMERSLEY(const std::string& file, double D, double omega, bool area_averaged);
// The framed error of a refused womersley command.
void CRITICAL_ERROR_WOMERSLEY(const std::string& message);
// The profile u at radius r and time t, from the modes of womersley_data.
double CALC_WOMERSLEY(double r, double t);
// Q = J0(Lambda x) / J0(Lambda), Lambda = alpha (-1 + i) / sqrt(2), from values scaled by
// exp(-|Im|), so that large alpha cannot overflow; false when a value cannot be computed.
bool WOMERSLEY_RATIO(double alpha, double x, std::complex<double>& q);
// inflow_u at time t (the step's boundary values).
void WOMERSLEY_INFLOW(double t);
// womersley_data with its Womersley numbers and factors for another RKV, into next; false,
// with the reason in why, when a value cannot be computed.
bool WOMERSLEY_FOR_RKV(double rkv, womersley_data_t& next, std::string& why);

}  // namespace trelk

// A base flow held as a series of snapshots instead of being integrated: the series being
// taken, its representation in time, and its evaluation at any time of a step.
#pragma once
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trelk {

// Series arrays hold one row per global node of the variable and one column per snapshot
// (column j contiguous); coefficient arrays one row per global node and M/2 + 1 columns.
// While a series is being taken, snap_u .. snap_s hold it in elemental order instead (one row
// per elemental node). While the variational transient-growth analysis runs they hold the
// per-step checkpoints of its forward solution, one column per step.
struct reconvel_snapshots_t {
  // The series being taken: recon_count snapshots so far of recon_nsnap, for recon_file.
  bool recon_new_series = true;  // the next snapshot starts a series
  std::int32_t recon_count = 0;  // 0 between series
  std::string recon_file;
  bool recon_velocity_on = false, recon_scalar_on = false;  // the steppers take the base flow from here
  double recon_t0 = 0.0;                                    // time of the first snapshot
  std::int32_t recon_method = 0;                            // 0 Fourier series, 1 polynomial, 2 Akima interpolation
  std::int32_t recon_nsnap = 0;                             // M
  bool recon_has_u = false, recon_has_v = false, recon_has_w = false, recon_has_p = false, recon_has_s = false;
  std::vector<double> snap_u, snap_v, snap_w, snap_p, snap_s;
  std::vector<std::complex<double>> coef_u, coef_v, coef_w, coef_p, coef_s;
  std::vector<double> recon_times;        // M times relative to recon_t0, ascending
  std::vector<double> recon_wavenumbers;  // M/2 + 1 angular frequencies of the Fourier columns
};
extern reconvel_snapshots_t reconvel_snapshots;

// Time level `level` of the base flow reconstructed at time tau after recon_t0: u, v, w when
// velocity, s when scalar, p (one level) when pressure, each only where its series is present.
void RECON_BASE_LEVEL(std::size_t level, double tau, bool velocity, bool scalar, bool pressure);

// out(1..n) := the variable at time tau after recon_t0 by recon_method, from its series data
// (methods 1, 2) or coefficients coef (method 0); any other method leaves out as it was.
void RECON_INTERP(std::int32_t n, double tau, std::span<double> out, std::span<const double> data,
                  std::span<const std::complex<double>> coef);

}  // namespace trelk

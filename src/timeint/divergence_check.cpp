#include "timeint/divergence_check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/scalar_routines.hpp"

namespace trelk {

namespace {

// Adding REACHES_2_53 to the magnitude bits of a double sets the top bit exactly when the
// magnitude is at least 2^53 (bits 0x4340000000000000), infinities and NaNs included.
constexpr std::uint64_t ABS_BITS = 0x7FFFFFFFFFFFFFFFull;
constexpr std::uint64_t REACHES_2_53 = 0x8000000000000000ull - 0x4340000000000000ull;

std::string proc() { return "   ***** Proc " + fmt_i(process_info.rank); }

void check(std::span<const double> v, std::string_view label, bool& any) {
  bool diverged = false;
  CHECK_AND_REPORT_DIVERGENCE_IN_REAL_VECT(v, label, diverged);
  any = any || diverged;
}

// The label is formed in one buffer kept between steps, so that a step allocates nothing.
void check_pert(const pert_array& a, std::int32_t k, std::string_view prefix, bool& any) {
  static std::string label;
  label.assign(prefix);
  label += fmt_i(k);
  check(pert_column(a, k), label, any);
}

}  // namespace

void CHECK_AND_REPORT_DIVERGENCE_IN_REAL_VECT(std::span<const double> vector, std::string_view label,
                                              bool& diverged) {
  // x - 1 == x holds for the infinities and for magnitudes of 2^53 and more only (ties to
  // even in [2^53, 2^54)); the ordered comparison never counts a NaN. Both kinds have a
  // magnitude pattern of at least that of 2^53, which an integer pass over the whole vector
  // finds at memory speed; only then are the two exact tests made, again over every element.
  std::uint64_t high = 0;
  for (const double x : vector) high |= (std::bit_cast<std::uint64_t>(x) & ABS_BITS) + REACHES_2_53;
  bool nan = false, huge = false;
  if ((high >> 63) != 0) {
    for (const double x : vector) {
      nan = nan || std::isnan(x);
      huge = huge || (x - 1.0 == x);
    }
  }
  diverged = nan || huge;
  if (!diverged) return;
  const std::string name = trim_trailing(label);
  say("");
  if (nan) say(proc() + ": NaNs detected in " + name + ". *****");
  if (huge) say(proc() + ": Divergence (huge values) detected in " + name + ". *****");
}

void DIVERGENCE_CHECK_2D() {
  const model_switches_t& sw = model_switches;
  const field_distribution_t& fd = field_distribution;
  const flow_fields_t& f = flow_fields;
  bool diverged = false;
  if (fd.first_field == 0) {
    check(f.u[0], "2D U-VEL field", diverged);
    check(f.v[0], "2D V-VEL field", diverged);
    if (sw.isWvel) check(f.w[0], "2D W-VEL field", diverged);
    if (sw.isScalar) check(f.s[0], "2D SCALAR field", diverged);
  }
  if (pert_settings.isPert) {
    const pert_state_t& ps = pert_state;
    const std::vector<double>& wn = pert_settings.pert_wavenumber;
    for (std::int32_t k = std::max(fd.first_field, 1); k <= fd.last_field; ++k) {
      if (k < ps.kfirst || k > ps.klast) continue;  // no columns for this field
      // A stored wavenumber may carry a sign; its magnitude decides.
      const double m = static_cast<std::size_t>(k) <= wn.size() ? std::fabs(wn[static_cast<std::size_t>(k - 1)]) : 0.0;
      const bool nonzero_m = m > ZERO_WAVENUMBER;
      check_pert(ps.up[0], k, "REAL part of perturbation U-VEL on field ", diverged);
      check_pert(ps.vp[0], k, "REAL part of perturbation V-VEL on field ", diverged);
      if (nonzero_m) check_pert(ps.wp_imag[0], k, "IMAG part of perturbation W-VEL on field ", diverged);
      if (sw.isWvel && nonzero_m) {
        check_pert(ps.up_imag[0], k, "IMAG part of perturbation U-VEL on field ", diverged);
        check_pert(ps.vp_imag[0], k, "IMAG part of perturbation V-VEL on field ", diverged);
      }
      if (sw.isWvel) check_pert(ps.wp[0], k, "REAL part of perturbation W-VEL on field ", diverged);
      if (sw.isScalar) check_pert(ps.sp[0], k, "REAL part of perturbation SCALAR on field ", diverged);
      if (sw.isScalar && sw.isWvel && nonzero_m)
        check_pert(ps.sp_imag[0], k, "IMAG part of perturbation SCALAR on field ", diverged);
    }
  }
  if (diverged) {
    SAY_OPEN_PRESSURE_CAUSE();
    say("   ***** Process " + fmt_i(process_info.rank) + ": Trelk terminating (try a smaller time step). *****");
  }
  VMPI_ALLREDUCE_LOGICAL_OR(diverged);
  if (diverged) KILL_TRELK();
}

void DIVERGENCE_CHECK_3D() {
  const flow_fields_t& f = flow_fields;
  bool diverged = false;
  check(f.u[0], "3D U-VEL field", diverged);
  check(f.v[0], "3D V-VEL field", diverged);
  check(f.w[0], "3D W-VEL field", diverged);
  if (model_switches.isScalar) check(f.s[0], "3D SCALAR field", diverged);
  if (!diverged) return;
  if (process_info.rank == 0) {
    SAY_OPEN_PRESSURE_CAUSE();
    say("   ***** Trelk terminating (try a smaller time step). *****");
    say("");
  }
  KILL_TRELK();
}

}  // namespace trelk

#include "fourier/sef_divergence.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "state/run_settings.hpp"
#include "timeint/scalar_routines.hpp"

namespace trelk {

namespace {

// The sum is rounded to a double in memory: the test must not be carried out in wider
// precision, where v - 1 == v would hold for no finite value.
bool is_huge(double v) {
  volatile double shifted = v + (-1.0);
  return shifted == v;
}

}  // namespace

bool IS_DIVERGED_CMPLX_ARRAY(std::span<const std::complex<double>> array) {
  // A value that passes the test below lies at or beyond 2^53 in magnitude or is not a number:
  // its exponent field reaches that of 2^53 (not-a-number and infinity have the largest). An
  // array without such an exponent needs no exact test.
  constexpr std::uint64_t EXPONENT = 0x7FF0000000000000ULL, TWO_53 = 0x4340000000000000ULL;
  const auto* d = reinterpret_cast<const double*>(array.data());
  bool wide = false;
  for (std::size_t i = 0; i < 2 * array.size(); ++i) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, d + i, sizeof bits);
    wide = wide | ((bits & EXPONENT) >= TWO_53);
  }
  if (!wide) return false;
  bool nan_re = false, nan_im = false, huge_re = false, huge_im = false;
  for (const std::complex<double>& z : array) nan_re = std::isnan(z.real()) || nan_re;
  for (const std::complex<double>& z : array) nan_im = std::isnan(z.imag()) || nan_im;
  for (const std::complex<double>& z : array) huge_re = is_huge(z.real()) || huge_re;
  for (const std::complex<double>& z : array) huge_im = is_huge(z.imag()) || huge_im;
  return nan_re || nan_im || huge_re || huge_im;
}

void DIVERGENCE_CHECK_FOURIER3D() {
  const sef_mode_fields_t& m = sef_mode_fields;
  bool diverged = IS_DIVERGED_CMPLX_ARRAY(m.u_modes[0]);
  diverged = IS_DIVERGED_CMPLX_ARRAY(m.v_modes[0]) || diverged;
  diverged = IS_DIVERGED_CMPLX_ARRAY(m.w_modes[0]) || diverged;
  if (model_switches.isScalar) diverged = IS_DIVERGED_CMPLX_ARRAY(m.s_modes[0]) || diverged;
  std::int32_t count = diverged ? 1 : 0;
  VMPI_ALLREDUCE_INT_SUM(count);
  VMPI_ALLREDUCE_LOGICAL_OR(diverged);
  if (!diverged) return;
  if (process_info.rank == 0) {
    SAY_OPEN_PRESSURE_CAUSE();
    say("   ***** Divergence detected on " + fmt_i(count) + " of " + fmt_i(process_info.Nprocs) +
        " processes - Trelk terminating (try a smaller time step). *****");
  }
  KILL_TRELK();
}

}  // namespace trelk

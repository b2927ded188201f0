#include "fourier/fourier_remap.hpp"

#include <algorithm>
#include <vector>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "command/cli_args.hpp"
#include "fourier/sef_access.hpp"
#include "fourier/sef_mode_fields.hpp"
#include "state/run_settings.hpp"

namespace trelk {

void REMAP_FOURIER_MODES(std::int32_t k) {
  const std::int32_t M = sef_nmodes();
  if (M < 2 || k < 2) return;
  sef_mode_fields_t& F = sef_mode_fields;
  std::vector<mode_array*> arrays;
  for (auto* levels : {&F.u_modes, &F.v_modes, &F.w_modes, &F.s_modes})
    for (mode_array& a : *levels) arrays.push_back(&a);
  arrays.push_back(&F.p_modes);
  arrays.push_back(&F.e_modes);
  // Targets from the top down: every source (m/k + 1 < j) is still unchanged when read. On
  // one process every column is held, so each move is a copy.
  for (std::int32_t j = M; j >= 2; --j) {
    const std::int32_t m = j - 1;
    for (mode_array* a : arrays) {
      if (!a->exists || j < a->first || j > a->last) continue;
      const std::span<cplx> target = a->col(j);
      if (m % k == 0)
        std::ranges::copy(a->col(m / k + 1), target.begin());
      else
        std::ranges::fill(target, cplx{});
    }
  }
}

void DO_FSCALE_FOURIER(const command_line_t& cl) {
  std::int32_t k = 0;
  if (cl.Ntokens >= 2 && !arg_int(cl, 2, k)) return;
  warn_passed_over_from(cl, 3);
  const bool root = process_info.rank == 0;
  if (k == 1) {
    if (root) say("     FSCALE: remapping integer 1 supplied. No remapping required.");
    return;
  }
  if (k < 1) {
    if (root)
      say("     FSCALE: Invalid remapping integer " + fmt_i(k) +
          " supplied. Must be greater than zero. No Fourier rescaling undertaken.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (root) {
    say("     FSCALE: Remapping spectral element-Fourier 3D modes by a factor of " + fmt_i(k) + ".");
    const char* dir = model_switches.isCylindrical ? "azimuthal" : "spanwise";
    const double c[3] = {6.283185307179586, 12.566370614359172, 18.84955592153876};
    const double span = sef_span();
    for (int m = 0; m < 3; ++m)
      say(std::string(m == 0 ? "             i.e. " : "                  ") + dir + " wavenumber " +
          fmt_f(c[m] / span, 0, 7) + " rescaled to wavenumber " + fmt_f(c[m] * k / span, 0, 7) +
          (m == 2 ? ", etc." : ","));
  }
  REMAP_FOURIER_MODES(k);
}

}  // namespace trelk

// The fourier command: the number of Fourier modes, the span or the fundamental mode number,
// and anti-aliasing of a spectral-element-Fourier computation on the two-dimensional mesh.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "fourier/sef_setup.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

constexpr double TWO_PI = 6.283185307179586;
// Beyond this the plane count of anti-aliased products would leave the 32-bit range of the
// transform lengths long before the memory runs out.
constexpr std::int32_t MAX_FOURIER_MODES = 1000000;

void refuse(const std::string& why) {
  say("     Error: " + why + " - \"FOURIER\" not actioned.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
}

// Bytes of the mode fields, the transposed buffers and one derivative buffer of a set-up.
double bytes_needed(std::int32_t Nmodes, std::int32_t Nz) {
  const var_numbering_t& vn = var_numbering;
  const double rows = 4.0 * (vn.u.Nglobal + vn.v.Nglobal + vn.w.Nglobal) + vn.p.Nglobal +
                      (model_switches.isScalar ? 4.0 * vn.s.Nglobal : 0.0) +
                      (model_switches.isMHD ? static_cast<double>(vn.e.Nglobal) : 0.0);
  const double nodes = static_cast<double>(mesh_data.Nelemental);
  return 16.0 * (rows * Nmodes + nodes * (4.0 * Nmodes + 20.0 * Nz));
}

// The in-plane length that the wavenumbers of the modes meet: the larger side of the box that
// holds the mesh. In a cylindrical run the wavenumber of mode j is j (2 pi / span) / r at
// radius r, so that its product with a length of the mesh is the mode number itself.
double mesh_extent() {
  if (model_switches.isCylindrical) return 1.0;
  const std::vector<double>& x = geometry.node_x;
  const std::vector<double>& y = geometry.node_y;
  if (x.empty() || y.size() != x.size()) return 1.0;
  const auto [x0, x1] = std::minmax_element(x.begin(), x.end());
  const auto [y0, y1] = std::minmax_element(y.begin(), y.end());
  const double d = std::max(*x1 - *x0, *y1 - *y0);
  return d > 0.0 && std::isfinite(d) ? d : 1.0;
}

// The operator of mode j on the mesh plane is L + (k_j^2 + c) M, k_j = 2 pi j / span: an in-plane
// part L of size 1/D^2 at the mesh's extent D beside a wavenumber part k_j^2. Where k_j D falls
// below sqrt(eps), k_j^2 is lost in the rounding of L, and the pressure operator of a domain
// without a pressure condition is as singular as the mean mode's; where k_j D exceeds
// 1/sqrt(eps), L is lost in the rounding of k_j^2 even on the largest element, and k_j^2 M
// itself overflows long before the span reaches the smallest double. Empty when every
// non-zero mode lies inside; else why not, with the range of spans that fits.
std::string span_misfit(double span, std::int32_t K) {
  const double root_eps = std::sqrt(std::numeric_limits<double>::epsilon());
  const double D = mesh_extent();
  const bool cyl = model_switches.isCylindrical;
  const double lowest = TWO_PI / span * D, highest = TWO_PI * K / span * D;
  const double shortest = TWO_PI * K * D * root_eps, longest = TWO_PI * D / root_eps;
  const auto num = [](double x) { return trim(NUM_TO_STR_NO_TRAILING_ZEROES(x, 3)); };
  const std::string of = cyl ? "" : " times the mesh's extent D = " + num(D);
  const std::string range = "; with " + fmt_i(K) + " non-zero modes the span must lie between " + num(shortest) +
                            " and " + num(longest) + " (span = " + num(span) + ")";
  if (highest > 1.0 / root_eps)
    return "the span is too short for this mesh: the wavenumber 2*pi*" + fmt_i(K) + "/span of the highest mode" + of +
           " is " + num(highest) + ", above 1/sqrt(eps) = " + num(1.0 / root_eps) +
           ": the in-plane terms of its operators would be lost in the rounding of their wavenumber term" + range;
  if (lowest < root_eps)
    return "the span is too long for this mesh: the wavenumber 2*pi/span of the first mode" + of + " is " +
           num(lowest) + ", below sqrt(eps) = " + num(root_eps) +
           ": the wavenumber term of its operators would be lost in the rounding of their in-plane terms" + range;
  return {};
}

}  // namespace

void DO_FOURIER(const command_line_t& cl) {
  if (mesh_data.Ndimension != 2) {
    refuse("a spectral element-Fourier computation extends a two-dimensional mesh of quadrilaterals along a periodic "
           "direction; this mesh is not two-dimensional");
    return;
  }
  if (pert_settings.isPert) {
    refuse("perturbation fields are declared (\"PERT\"); a spectral element-Fourier computation carries the whole flow "
           "as Fourier modes");
    return;
  }
  std::int32_t K = 0;
  bool have_k = false, alias = false;
  double span = TWO_PI;
  // -k (or -n) takes the number of non-zero modes, the words -span and -mode the span or the
  // fundamental wavenumber (the later of them applies), -alias none; any other token, and an
  // option without its value, refuses the command.
  const auto modes = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_int(c, at, K)) return false;
    have_k = true;
    return true;
  };
  const auto length = [&](bool wavenumber) {
    return [&span, wavenumber](const command_line_t& c, std::int32_t& at) {
      double x = 0.0;
      if (!arg_real(c, at, x)) return false;
      span = wavenumber ? TWO_PI / x : x;
      return true;
    };
  };
  const auto filter = [](const command_line_t&, std::int32_t&) {
    refuse("this program does not offer the axis filter \"-f\"");
    return false;
  };
  const auto other = [&](std::int32_t i) {
    refuse("option \"" + std::string(token_text(cl, i)) + "\" not recognised (type \"HELP FOURIER\")");
    return false;
  };
  const auto missing = [&](std::int32_t i) {
    refuse("option \"" + std::string(token_text(cl, i)) + "\" needs a value after it");
    return false;
  };
  if (!read_options(cl,
                    {{"alias", 0, flag_option("alias", alias).take, true}, {"f", 0, filter}, {"k", 1, modes}, {"n", 1, modes},
                     {"span", 1, length(false), true}, {"mode", 1, length(true), true}},
                    {.on_missing = missing, .on_other = other}))
    return;
  if (!have_k) {
    refuse("the number of Fourier modes is missing: use \"FOURIER -k <Nmodes>\"");
    return;
  }
  if (K < 1 || K >= MAX_FOURIER_MODES) {
    refuse("the number of non-zero Fourier modes must be a whole number from 1 to " + fmt_i(MAX_FOURIER_MODES - 1) +
           " (-k " + fmt_i(K) + ")");
    return;
  }
  if (!(span > 0.0) || !std::isfinite(span)) {
    refuse("the span must be positive and finite (span = " + fmt_g0(span, 15) + ")");
    return;
  }
  if (const std::string why = span_misfit(span, K); !why.empty()) {
    refuse(why);
    return;
  }
  const std::int32_t Nmodes = K + 1, Nz = FOURIER_PLANE_COUNT(Nmodes, alias);
  std::string why;
  if (!FITS_IN_MEMORY(bytes_needed(Nmodes, Nz), why)) {
    refuse(fmt_i(Nmodes) + " Fourier modes on " + fmt_i(Nz) + " planes need " + why);
    return;
  }
  say("     Spectral element-Fourier 3D computation:");
  say("       * Fourier modes = " + fmt_i(Nmodes) + " (the mean mode and " + fmt_i(K) + " non-zero modes)");
  say("       * Span = " + trim(NUM_TO_STR_NO_TRAILING_ZEROES(span, 15)) +
      " (fundamental wavenumber = " + trim(NUM_TO_STR_NO_TRAILING_ZEROES(TWO_PI / span, 15)) + ")");
  say("       * Physical planes = " + fmt_i(Nz) + (alias ? " (anti-aliased advection: 3/2 rule)" : ""));
  SET_UP_FOURIER_MODE(Nmodes, span, alias);
  say("     Use \"INIT\" to prepare the solver for time integration.");
}

}  // namespace trelk

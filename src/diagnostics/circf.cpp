// The circf command: the azimuthal Fourier spectrum of a formula of the flow about the
// origin, averaged over the disc of radius R: on n circles r_l (Gauss-Legendre radii of
// [0, R]) the K samples give c_l(m) = (1/K) sum_q f(r_l, theta_q) exp(-2 pi i q m / K), and
// A(m) = (2/R^2) int_0^R |c(m)| r dr, with the peak wavenumber of A over m >= 1.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "diagnostics/flow_point.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/math_parser.hpp"
#include "mesh/mesh.hpp"
#include "numerics/fft.hpp"
#include "numerics/quadrature.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

// Radii whose Gauss-Legendre nodes are computed in a moment, and sample counts that the
// transform's 32-bit layout holds.
constexpr std::int32_t MOST_CIRCF_RADII = 2000;

}  // namespace

// Returns K/2 + 1 mean magnitudes, entry m for wavenumber m, or nullopt once an error has been
// printed. R > 0, n >= 1, K >= 2 and n K within 32 bits are preconditions that DO_CIRCF checks;
// they are not tested again here. Once the formula is compiled, every way out releases fn_id.
std::optional<std::vector<double>> CIRCULAR_FOURIER_SPECTRUM(std::int32_t K, double R, std::int32_t n,
                                                             const std::string& fn_str) {
  std::int32_t fn_id = 0;
  if (!compile_field_formula(fn_str, field_variable_list, fn_id)) {
    say("     Error: the function \"" + trim(fn_str) + "\" could not be compiled. \"CIRCF\" command not executed...");
    return std::nullopt;
  }
  const std::size_t nn = uz(n), kk = uz(K);
  std::vector<std::complex<double>> data;
  try {
    // One row per circle and one column per angle, the circle index running fastest: n = 10 and K
    // = 16 take 160 values.
    data.resize(nn * kk);
  } catch (const std::bad_alloc&) {
    say("     Error: not enough memory for " + fmt_i(static_cast<std::int64_t>(n) * K) +
        " samples. \"CIRCF\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
    release_tallied_formula(fn_id);
    return std::nullopt;
  }
  // Gauss-Legendre nodes and weights of [0, R].
  std::vector<double> x(nn), w(nn), r(nn);
  GET_GL_PTS(x, w);
  for (std::size_t l = 0; l < nn; ++l) {
    // Maps the nodes from [-1, 1] to [0, R], the weights taking the Jacobian R/2: with R = 2, x =
    // -0.5 becomes r = 0.5.
    r[l] = 0.5 * R * (x[l] + 1.0);
    w[l] *= 0.5 * R;
  }
  std::vector<double> q(NQ);
  flow_point_work pw;
  for (std::size_t l = 0; l < nn; ++l)
    for (std::size_t j = 1; j <= kk; ++j) {
      // The angles run from 2 pi/K to 2 pi, not from 0, so column j - 1 holds a sample one step
      // further round. That only turns the phase of each coefficient, and the magnitudes taken
      // below do not see it.
      const double theta = TWO_PI * static_cast<double>(j) / static_cast<double>(K);
      std::array<double, 3> pt{r[l] * std::cos(theta), r[l] * std::sin(theta), 0.0}, para{};
      const std::int32_t e = locate_point(pt, para);
      // A single point outside the mesh ends the whole command, since the transform needs all K
      // samples of a circle.
      if (e == 0) {
        say("     Error: the sample point (" + fmt_g0(pt[0], 15) + ", " + fmt_g0(pt[1], 15) +
            ") lies outside the mesh: the disc of radius " + fmt_g0(R, 15) +
            " about the origin must lie inside it. \"CIRCF\" command not executed...");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
        release_tallied_formula(fn_id);
        return std::nullopt;
      }
      // q is reused from point to point; clearing it keeps values of the previous point out of
      // entries that the sampling leaves alone.
      std::fill(q.begin(), q.end(), 0.0);
      q[Q_X] = pt[0];
      q[Q_Y] = pt[1];
      sample_flow_point(e, std::span<const double>(para.data(), 2), q, pw);
      // Has to follow the sampling, which could otherwise fill the entry again; a formula that
      // uses the pressure reads 0.
      q[Q_P] = 0.0;  // the pressure takes no part
      double f = 0.0;
      S_EVALUATEFN_REAL(fn_id, field_values_of_point(q), f);
      data[l + (j - 1) * nn] = {f, 0.0};
    }
  release_tallied_formula(fn_id);
  fft_plan plan;
  // n transforms of length K, one per circle. Afterwards data[l + m nn] is coefficient m of circle
  // l. Nothing below divides by K, so the 1/K of c_l(m) rests on FFT_FORWARD.
  FFT_CREATE(plan, K, n);
  FFT_FORWARD(plan, data);
  FFT_FREE(plan);
  // The samples are real, so coefficients above K/2 mirror those below in magnitude and are left
  // out: K = 16 keeps m = 0..8.
  std::vector<double> A(kk / 2 + 1, 0.0);
  for (std::size_t m = 0; m < A.size(); ++m) {
    double sum = 0.0;
    for (std::size_t l = 0; l < nn; ++l) sum += w[l] * r[l] * std::abs(data[l + m * nn]);
    // The integral of r over [0, R] is R^2/2, so f = 1 gives A(0) = 1. The mirrored half is not
    // added in: cos(3 theta) with K = 16 gives A(3) = 0.5, not 1.
    A[m] = 2.0 / (R * R) * sum;
  }
  return A;
}

// Prints the spectrum and writes it to file_name, then the peak to a second file. The spectrum is
// computed before either file is opened, so a failed run leaves existing ones untouched.
void CALC_CIRCULAR_FOURIER_TRANSFORM_RADIAL_MEAN(const std::string& file_name, std::int32_t K, double R, std::int32_t n,
                                                 const std::string& fn_str) {
  const std::optional<std::vector<double>> A = CIRCULAR_FOURIER_SPECTRUM(K, R, n, fn_str);
  if (!A.has_value()) return;
  // The first wavenumber from 1 up of the largest mean magnitude.
  std::size_t peak = 1;
  // Starting below every magnitude with a strict comparison gives ties to the smallest m; a field
  // of zeros, or one of NaN, reports 1. The mean, m = 0, never competes.
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t m = 1; m < A->size(); ++m)
    if ((*A)[m] > best) {
      best = (*A)[m];
      peak = m;
    }
  const std::string t_field = fmt_g(stepping_state.t, 25, 15, 4);
  table_file t;
  open_table(t, file_name, "                           t            wavenumber    avg_mag_fourier_coeff");
  say("            Wavenumber    Avg_mag_Fourier_coeff");
  for (std::size_t m = 0; m < A->size(); ++m) {
    const std::string cols = fmt_g(static_cast<double>(m), 25, 15, 4) + fmt_g((*A)[m], 25, 15, 4);
    table_line(t, t_field + cols);
    say(cols);
  }
  close_table(t);
  table_file p;
  // The prefix goes before the whole name: circf.dat gives peak_wavenumber_circf.dat.
  open_table(p, "peak_wavenumber_" + trim(file_name), "                                t    pk_wavenumber");
  table_line(p, t_field + fmt_i(static_cast<std::int64_t>(peak), 20));
  close_table(p);
}

void DO_CIRCF(const command_line_t& cl) {
  if (mesh_data.Ndimension == 3 || model_switches.isCylindrical) {
    say("     Error: \"CIRCF\" only works in 2D Cartesian simulations.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"CIRCF\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::string file = "circf.dat", fn_str = "0.0";
  // Zero is refused below, so the radius has to be given with -r; the other options have usable
  // defaults.
  double R = 0.0;
  std::int32_t n = 10, K = 16;
  if (!read_options(cl, {file_option("f", file), formula_option("u", fn_str), real_option("r", R), int_option("n", n),
                         int_option("k", K)}))
    return;
  // Written as a negation so that NaN is refused too; infinity needs the second test.
  if (!(R > 0.0) || !std::isfinite(R)) {
    say("     Error: \"-r\" needs a radius above 0 (\"-r " + fmt_g0(R, 15) + "\"). \"CIRCF\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // Must come before the division by n that follows.
  if (n < 1 || n > MOST_CIRCF_RADII) {
    say("     Error: \"-n\" takes from 1 to " + fmt_i(MOST_CIRCF_RADII) + " circles (\"-n " + fmt_i(n) +
        "\"). \"CIRCF\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // Keeps n K within 32 bits: n = 10 allows K up to 214748364. The lower bound of 2 on K ensures
  // that the spectrum has an entry m = 1 for the peak.
  const std::int64_t most_samples = std::numeric_limits<std::int32_t>::max() / n;
  if (K < 2 || K > most_samples) {
    say("     Error: \"-k\" takes from 2 to " + fmt_i(most_samples) + " samples per circle with " + fmt_i(n) +
        " circles (\"-k " + fmt_i(K) + "\"). \"CIRCF\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  CALC_CIRCULAR_FOURIER_TRANSFORM_RADIAL_MEAN(file, K, R, n, trim(fn_str));
}

}  // namespace trelk

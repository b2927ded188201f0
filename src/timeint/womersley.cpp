// The womersley command and the Womersley inflow profile (Womersley 1955): in a pipe of
// radius R driven by the kinematic pressure gradient G(t) = Re C_1 + sum_k Re(C_k e^{i w_k t}),
// w_k = (k-1) w, the axial velocity is
//   u = Re C_1 RKV (R^2 - r^2)/4 + sum_k Re[(i C_k / w_k) (Q_k - 1) e^{i w_k t}],
//   Q_k = J0(L_k r/R) / J0(L_k),  L_k = a_k (-1 + i)/sqrt 2,  a_k = R sqrt(w_k RKV),
// and with the coefficients of the area-averaged velocity instead
//   u = 2 Re C_1 (1 - x^2) + sum_k Re[C_k (1 - Q_k) / (1 - 2 J1(L_k) / (L_k J0(L_k))) e^{i w_k t}],
// whose average over the cross-section is Re C_1 + sum_k Re(C_k e^{i w_k t}).
//
// Contents: the shape of a mode (mode_shape, with the series for small a_k); reading the
// coefficient file (read_coefficients); the inflow nodes and their factors (select_nodes,
// build_factors); INIT_WOMERSLEY, DO_WOMERSLEY, CALC_WOMERSLEY, WOMERSLEY_INFLOW and the
// rebuild for a new RKV.
#include "timeint/womersley.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <set>
#include <span>
#include <utility>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "mesh/geometry.hpp"
#include "mesh/numbering.hpp"
#include "numerics/bessel.hpp"
#include "state/run_settings.hpp"

namespace trelk {

womersley_data_t womersley_data;

namespace {

using cplx = std::complex<double>;

// Below this Womersley number the differences J0(L) - J0(L x) and J0(L) - 2 J1(L)/L, of
// order L^2, come from their own series rather than from values near 1 that cancel.
constexpr double SMALL_ALPHA = 2.0;

cplx lambda_of(double alpha) { return alpha * cplx(-std::sqrt(0.5), std::sqrt(0.5)); }

// J0 and J1 at L scaled by exp(-|Im L|) (n = 2), or J0 alone; false unless computed.
bool scaled_j(cplx z, std::int32_t n, std::array<cplx, 2>& cy) {
  std::int32_t nz = 0, ierr = 0;
  ZBESJ(z, 0.0, 2, n, std::span<cplx>(cy.data(), static_cast<std::size_t>(n)), nz, ierr);
  // ierr 3: |z| beyond 32768, values with half the precision; the rest carry none.
  return ierr == 0 || ierr == 3;
}

// With c = -L^2/4: N = sum_{m>=1} c^(m-1) (1 - x^2m) / (m!)^2 and D = sum_{m>=1} c^(m-1) m / ((m+1) (m!)^2),
// so that J0(L) - J0(L x) = c N and J0(L) - 2 J1(L)/L = c D.
void small_alpha_series(cplx lam, double x, cplx& nsum, cplx& dsum) {
  const cplx c = -0.25 * lam * lam;
  const double x2 = x * x;
  cplx term(1.0, 0.0);  // c^(m-1) / (m!)^2
  double xp = x2;       // x^(2m)
  nsum = dsum = 0.0;
  for (int m = 1; m < 40; ++m) {
    const double md = m;
    if (m > 1) {
      term *= c / (md * md);
      xp *= x2;
    }
    nsum += term * (1.0 - xp);
    dsum += term * (md / (md + 1.0));
    if (std::abs(term) < 1e-18) break;
  }
}

// The shape g of an oscillating mode at x = r/R: u_k = Re(C_k g e^{i w_k t}). Pressure form
// g = (i/w)(Q - 1), which for small alpha is (R^2 RKV / 4) N / J0(L); area-averaged form
// g = (1 - Q) / (1 - 2 J1(L) / (L J0(L))), for small alpha N / D. False when a Bessel value
// cannot be had.
bool mode_shape(double alpha, double omega, double r2_rkv, bool area, double x, cplx& g) {
  const cplx lam = lambda_of(alpha);
  std::array<cplx, 2> jl{};
  if (!scaled_j(lam, 2, jl) || jl[0] == cplx(0.0, 0.0)) return false;
  if (alpha < SMALL_ALPHA) {
    cplx nsum, dsum;
    small_alpha_series(lam, x, nsum, dsum);
    g = area ? nsum / dsum : (0.25 * r2_rkv) * nsum / (jl[0] * std::exp(std::fabs(lam.imag())));
    return true;
  }
  cplx q;
  if (!WOMERSLEY_RATIO(alpha, x, q)) return false;
  g = area ? (1.0 - q) / (1.0 - 2.0 * (jl[1] / jl[0]) / lam) : cplx(0.0, 1.0 / omega) * (q - 1.0);
  return true;
}

// The mean (zero-frequency) term at radius r: Poiseuille flow of the mean gradient, or of
// the mean velocity.
double mean_term(const womersley_data_t& w, double r) {
  const double R = 0.5 * w.diameter, x = r / R;
  const double c1 = w.Nmodes > 0 ? w.mode_coeff[0].real() : 0.0;
  return w.isAreaAveraged ? 2.0 * c1 * (1.0 - x * x) : c1 * w.rkv * (R * R - r * r) / 4.0;
}

// ---------------------------------------------------------------------------------------
// The coefficient file: line 1 the mode count M, lines 2 .. M+1 the real and imaginary parts
// of C_k; lines without items are skipped.

// The next line that holds items; false at the end of the file.
bool next_line(std::istream& in) {
  for (;;) {
    if (VMPI_READ_LINE(in)) return false;
    if (input_reader.Nitems > 0) return true;
  }
}

bool read_coefficients(const std::string& name, bool oscillating_allowed, std::vector<cplx>& coeff) {
  const std::unique_ptr<std::ifstream> file = OPEN_INPUT_FILE(name);
  if (file == nullptr) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    CRITICAL_ERROR_WOMERSLEY("Pressure gradient data file not found.");
    return false;
  }
  reader_loan loan;
  try {
    if (!next_line(*file)) {
      CRITICAL_ERROR_WOMERSLEY("Number of Fourier modes in pressure gradient file not given.");
      return false;
    }
    std::int32_t m = 0;
    VMPI_READI(m);
    if (m < 1 || m > WOMERSLEY_MAX_MODES) {
      CRITICAL_ERROR_WOMERSLEY("Number of Fourier modes must be between 1 and " + fmt_i(WOMERSLEY_MAX_MODES) +
                               " (the file gives " + fmt_i(m) + ").");
      return false;
    }
    if (m >= 2 && !oscillating_allowed) {
      CRITICAL_ERROR_WOMERSLEY("The angular frequency must be positive for the oscillating modes of the file.");
      return false;
    }
    coeff.clear();
    for (std::int32_t k = 1; k <= m; ++k) {
      if (!next_line(*file) || input_reader.Nitems < 2) {
        CRITICAL_ERROR_WOMERSLEY("Insufficient Fourier mode components in file (two per line required).");
        return false;
      }
      double re = 0.0, im = 0.0;
      VMPI_READF(re);
      VMPI_READF(im);
      if (!std::isfinite(re) || !std::isfinite(im)) {
        CRITICAL_ERROR_WOMERSLEY("Fourier mode " + fmt_i(k) + " is not a finite number.");
        return false;
      }
      coeff.emplace_back(re, im);
    }
  } catch (const input_line_refused&) {
    // The reader has shown the line and what is wrong with it.
    say("     Womersley profile not changed: the coefficient file could not be read.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The inflow nodes: every Dirichlet u node within the pipe, |y| < D/2 (the profile is even
// in y; a node at the wall radius carries 0 anyway and is left to its formula).

void select_nodes(womersley_data_t& w) {
  const var_map& vm = var_numbering.u;
  const double R = 0.5 * w.diameter;
  w.inflow_node.clear();
  w.inflow_r.clear();
  for (std::int32_t g = vm.nfree + 1; g <= vm.nbg && uz(g) <= vm.gmap_inv.size(); ++g) {
    const std::int64_t el = vm.gmap_inv[uz(g - 1)] - 1;
    if (el < 0 || uz(el) >= geometry.node_y.size()) continue;
    const double y = geometry.node_y[uz(el)];
    if (std::fabs(y) < R) {
      w.inflow_node.push_back(g);
      w.inflow_r.push_back(y);
    }
  }
  w.Ninflow = static_cast<std::int32_t>(w.inflow_node.size());
}

// alpha_k for w.rkv and the factors of every inflow node; false, with the mode named in why,
// when a Bessel value cannot be computed.
bool build_factors(womersley_data_t& w, std::string& why) {
  const std::size_t m = uz(w.Nmodes), nosc = m > 0 ? m - 1 : 0, n = uz(w.Ninflow);
  const double R = 0.5 * w.diameter;
  w.mode_alpha.assign(m, 0.0);
  for (std::size_t k = 0; k < m; ++k) w.mode_alpha[k] = R * std::sqrt(w.mode_omega[k] * w.rkv);
  w.inflow_mean.assign(n, 0.0);
  w.inflow_factor.assign(n * nosc, cplx(0.0, 0.0));
  w.inflow_u.assign(n, 0.0);
  w.mode_phase.assign(nosc, cplx(1.0, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    const double r = w.inflow_r[j];
    w.inflow_mean[j] = mean_term(w, r);
    for (std::size_t k = 1; k < m; ++k) {
      cplx g;
      if (!mode_shape(w.mode_alpha[k], w.mode_omega[k], R * R * w.rkv, w.isAreaAveraged, std::fabs(r) / R, g)) {
        why = "The Bessel functions of Fourier mode " + fmt_i(static_cast<std::int64_t>(k + 1)) +
              " (Womersley number " + fmt_g0(w.mode_alpha[k], 7) + ") cannot be computed.";
        return false;
      }
      w.inflow_factor[j * nosc + k - 1] = w.mode_coeff[k] * g;
    }
  }
  return true;
}

// "on boundary 4" or "on boundaries 3, 4"; several is set when there are more than one.
std::string boundaries_of(const womersley_data_t& w, bool& several) {
  const var_map& vm = var_numbering.u;
  std::set<std::int32_t> ids;
  for (const std::int32_t g : w.inflow_node) {
    const std::int64_t at = static_cast<std::int64_t>(g) - vm.nfree - 1;
    if (at >= 0 && uz(at) < vm.bid_of_node.size()) ids.insert(vm.bid_of_node[uz(at)]);
  }
  several = ids.size() > 1;
  std::string list;
  for (const std::int32_t id : ids) list += (list.empty() ? "" : ", ") + fmt_i(id);
  return (several ? "on boundaries " : "on boundary ") + list;
}

}  // namespace

void CRITICAL_ERROR_WOMERSLEY(const std::string& message) {
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  if (process_info.rank != 0) return;
  say("     *****");
  say("     ***** ERROR!  Failure in Womersley profile initialisation routine:");
  say("     *****         " + trim(message));
  say("     *****");
  say("     *****         The womersley command is refused; the inflow profile is unchanged.");
  say("     *****");
}

bool WOMERSLEY_RATIO(double alpha, double x, std::complex<double>& q) {
  const cplx lam = lambda_of(alpha), lx = lam * x;
  std::array<cplx, 2> a{}, b{};
  if (!scaled_j(lam, 1, a) || !scaled_j(lx, 1, b) || a[0] == cplx(0.0, 0.0)) return false;
  q = b[0] / a[0] * std::exp(std::fabs(lx.imag()) - std::fabs(lam.imag()));
  return true;
}

bool INIT_WOMERSLEY(const std::string& file, double D, double omega, bool area_averaged) {
  if (!(D > 0.0) || !std::isfinite(D)) {
    CRITICAL_ERROR_WOMERSLEY("The pipe diameter must be positive (-d " + fmt_g0(D, 7) + ").");
    return false;
  }
  if (!std::isfinite(omega)) {
    CRITICAL_ERROR_WOMERSLEY("The angular frequency is not a finite number.");
    return false;
  }
  womersley_data_t w;
  w.coeff_file = file;
  if (!read_coefficients(trim(file), omega > 0.0, w.mode_coeff)) return false;
  w.Nmodes = static_cast<std::int32_t>(w.mode_coeff.size());
  w.mode_omega.resize(w.mode_coeff.size());
  for (std::size_t k = 0; k < w.mode_omega.size(); ++k) w.mode_omega[k] = static_cast<double>(k) * omega;
  w.diameter = D;
  w.isAreaAveraged = area_averaged;
  w.rkv = run_settings.RKV;
  select_nodes(w);
  std::string why;
  if (!build_factors(w, why)) {
    CRITICAL_ERROR_WOMERSLEY(why);
    return false;
  }
  womersley_data = std::move(w);
  return true;
}

void DO_WOMERSLEY(const command_line_t& cl) {
  std::string file = "womersley_pgrad_coeffs.dat";
  double D = 1.0, omega = 1.0;
  bool area = false;
  if (!read_options(cl, {file_option("f", file), real_option("d", D), real_option("w", omega), flag_option("u", area)}))
    return;
  if (!INIT_WOMERSLEY(file, D, omega, area)) return;
  if (process_info.rank != 0) return;
  const womersley_data_t& w = womersley_data;
  say("     Womersley velocity profile:");
  say(std::string("       * Fourier coefficients represent the imposed ") +
      (area ? "area-averaged velocity" : "pressure gradient"));
  say("       * File containing Fourier coefficient data: \"" + trim(file) + "\"");
  say("       * Diameter = " + fmt_g0(D, 7));
  say("       * Angular frequency = " + fmt_g0(omega, 7));
  if (w.Ninflow == 0) {
    say("     Warning: no Dirichlet u node lies within the pipe radius: no inflow profile is imposed.");
    return;
  }
  bool several = false;
  const std::string where = boundaries_of(w, several);
  say("       * Inflow nodes: " + fmt_i(w.Ninflow) + " " + where);
  if (several)
    say("     Warning: the inflow nodes lie on more than one boundary: the profile replaces the u values of "
        "every Dirichlet node within the pipe radius, walls included.");
}

double CALC_WOMERSLEY(double r, double t) {
  const womersley_data_t& w = womersley_data;
  const double R = 0.5 * w.diameter;
  double u = mean_term(w, r);
  for (std::size_t k = 1; k < uz(w.Nmodes); ++k) {
    cplx g;
    if (!mode_shape(w.mode_alpha[k], w.mode_omega[k], R * R * w.rkv, w.isAreaAveraged, std::fabs(r) / R, g))
      return std::nan("");
    const double wt = w.mode_omega[k] * t;
    u += (w.mode_coeff[k] * g * cplx(std::cos(wt), std::sin(wt))).real();
  }
  return u;
}

void WOMERSLEY_INFLOW(double t) {
  womersley_data_t& w = womersley_data;
  const std::size_t nosc = w.mode_phase.size();
  for (std::size_t k = 0; k < nosc; ++k) {
    const double wt = w.mode_omega[k + 1] * t;
    w.mode_phase[k] = cplx(std::cos(wt), std::sin(wt));
  }
  for (std::size_t j = 0; j < uz(w.Ninflow); ++j) {
    double u = w.inflow_mean[j];
    const cplx* f = w.inflow_factor.data() + j * nosc;
    for (std::size_t k = 0; k < nosc; ++k) u += f[k].real() * w.mode_phase[k].real() - f[k].imag() * w.mode_phase[k].imag();
    w.inflow_u[j] = u;
  }
}

bool WOMERSLEY_FOR_RKV(double rkv, womersley_data_t& next, std::string& why) {
  next = womersley_data;
  next.rkv = rkv;
  return build_factors(next, why);
}

}  // namespace trelk

/*
 * Tabulates velocity, axial vorticity, a streamfunction and their derivatives on one plane of
 * constant z of a cylindrical run, as rows of text over radius and angle. The command handler
 * settles the options against the mesh extents and hands them to the writer. The writer works mode
 * by mode: vorticity at the elemental nodes, interpolation onto n radii, the radial integral for
 * Psi, then differences along the radii. The modes are summed into physical values last, at 4 M
 * angles. The rotating-frame shift has to come before the integral, because Psi, its derivatives
 * and J all build on the shifted u_theta.
 */
#include "fourier/fourier_wemb_psi.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "fourier/fourier_point.hpp"
#include "fourier/sef_access.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

constexpr double AXIS_R = 1e-11;

// n rows by every mode (row i, field f at i + n (f - 1)).
struct mode_table {
  std::int32_t n = 0;
  std::vector<cplx> a;
  // Both indices count from 1, while the radius vector used beside these tables counts from 0: row
  // i belongs to r[i - 1]. With n = 100, row 3 of mode 2 is element 102.
  cplx& operator()(std::int32_t i, std::int32_t f) { return a[uz(i - 1 + n * (f - 1))]; }
};
mode_table table(std::int32_t n, std::int32_t M) { return {n, std::vector<cplx>(uz(n * M), cplx{})}; }

// dF/dr by central differences inside and one-sided at the ends; dF/dtheta = i k F.
void derivatives(mode_table& F, mode_table& Dr, mode_table& Dt, const std::vector<double>& r, std::int32_t f) {
  const std::int32_t n = F.n;
  // The r indices look shifted because r is 0-based: r[i] - r[i - 2] is the distance between rows
  // i + 1 and i - 1. With n = 2 this loop is empty and both end formulas give the same single
  // difference, so n must be at least 2.
  for (std::int32_t i = 2; i < n; ++i) Dr(i, f) = (F(i + 1, f) - F(i - 1, f)) / (r[uz(i)] - r[uz(i - 2)]);
  Dr(1, f) = (F(2, f) - F(1, f)) / (r[1] - r[0]);
  Dr(n, f) = (F(n, f) - F(n - 1, f)) / (r[uz(n - 1)] - r[uz(n - 2)]);
  const cplx ik(0.0, sef_wavenumber(f));
  for (std::int32_t i = 1; i <= n; ++i) Dt(i, f) = ik * F(i, f);
}

}  // namespace

// Needs n >= 2, since the radial spacing divides by n - 1, and a plane and radii inside the mesh.
// Only the root writes the file, after every radius has been interpolated, so a point outside the
// domain ends the call with no file written.
void WRITE_WEMB_PSI(const std::string& file, std::int32_t n, double omega, double z_p, double r_min, double r_max) {
  const std::int32_t M = sef_nmodes(), first = sef_first_local(), last = sef_last_local();
  const auto npe = uz(mesh_data.npe);
  const std::int32_t nloc = std::max(0, last - first + 1);
  const geometry_t& g = geometry;
  const bool root = process_info.rank == 0;

  // Axial vorticity of every held mode at the elemental nodes: (1/r)(d(r u_theta)/dr - i k u_r),
  // 0 on the axis.
  std::vector<cplx> Qel(uz(mesh_data.Nelemental) * uz(nloc)), V, W, rw(npe), d(npe);
  // The product r u_theta is differentiated as a whole within each element, so a node shared by
  // elements keeps each element's own vorticity. Gathered values lie mode after mode in blocks of
  // npe, whereas Qel holds one block of Nelemental values per held mode; hence the two different
  // offsets.
  for (std::int32_t e = 1; e <= mesh_data.Nelem; ++e) {
    sef_gather_element(sef_var::v, e, V);
    sef_gather_element(sef_var::w, e, W);
    const std::size_t o = uz(e - 1) * npe;
    for (std::int32_t f = first; f <= last; ++f) {
      const std::size_t c = uz(f - first) * npe;
      for (std::size_t p = 0; p < npe; ++p) rw[p] = W[c + p] * g.node_y[o + p];
      DDY_CMPLX(d, e, rw);
      const cplx ik(0.0, sef_wavenumber(f));
      for (std::size_t p = 0; p < npe; ++p) {
        const double r = g.node_y[o + p];
        Qel[uz(f - first) * uz(mesh_data.Nelemental) + o + p] = r > AXIS_R ? (d[p] - ik * V[c + p]) / r : cplx{};
      }
    }
  }

  std::vector<double> r(uz(n));
  // Row 1 is r_min and row n is r_max: from 0 to 1 with n = 5 the radii are 0, 0.25, 0.5, 0.75 and
  // 1.
  for (std::int32_t i = 1; i <= n; ++i) r[uz(i - 1)] = r_min + (i - 1) * (r_max - r_min) / (n - 1);
  mode_table Ur = table(n, M), Ut = table(n, M), Q = table(n, M), Psi = table(n, M);
  std::vector<double> part(npe);
  std::vector<cplx> Qe(npe);
  for (std::int32_t i = 1; i <= n; ++i) {
    if (root) say("     Interpolating velocities and potential vorticity for point " + fmt_i(i) + " of " + fmt_i(n));
    const double x[2] = {z_p, r[uz(i - 1)]};
    double para[2] = {0.0, 0.0};
    std::int32_t e = 0;
    // The first coordinate is axial and the second radial. An element number of 0 means that no
    // element contains the point; it must be caught here, because the offset below uses e - 1.
    FIND_PARA_COORDS_2D(x, para, e);
    if (e == 0) {
      say("     ***** Warning: Point outside domain - no interpolation conducted *****");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      return;
    }
    sef_gather_element(sef_var::v, e, V);
    sef_gather_element(sef_var::w, e, W);
    const std::size_t o = uz(e - 1) * npe;
    // The interpolation takes real nodal values, so the real and imaginary parts pass through the
    // shared buffer one after the other.
    const auto interp = [&](const cplx* c) {
      double re = 0.0, im = 0.0;
      for (std::size_t p = 0; p < npe; ++p) part[p] = c[p].real();
      ELEMENTAL_INTERP(para, part, re);
      for (std::size_t p = 0; p < npe; ++p) part[p] = c[p].imag();
      ELEMENTAL_INTERP(para, part, im);
      return cplx(re, im);
    };
    for (std::int32_t f = first; f <= last; ++f) {
      const std::size_t c = uz(f - first) * npe;
      Ur(i, f) = interp(V.data() + c);
      Ut(i, f) = interp(W.data() + c);
      Q(i, f) = interp(Qel.data() + uz(f - first) * uz(mesh_data.Nelemental) + o);
    }
  }
  // The frame rotating at omega sees u_theta - omega r in the zero mode.
  if (first <= 1 && 1 <= last)
    for (std::int32_t i = 1; i <= n; ++i) Ut(i, 1) -= omega * r[uz(i - 1)];

  // Psi: the trapezoidal integral of u_theta inward from r_max, plus i r u_r / k for k > 0.
  for (std::int32_t f = first; f <= last; ++f) {
    // Row n is left out because its step would be 0 / 0; the integral there is the zero the table
    // was made with. The step h is negative, as the integral runs inward. For radii 0, 0.5, 1 and
    // u_theta = 1, row 1 has h = -0.5 and sum 3, less 1 for the half-weighted ends, giving -1.
    for (std::int32_t j = n - 1; j >= 1; --j) {
      const double h = (r[uz(j - 1)] - r[uz(n - 1)]) / (n - j);
      cplx sum{};
      for (std::int32_t m = j; m <= n; ++m) sum += Ut(m, f);
      Psi(j, f) = h * (sum - 0.5 * (Ut(j, f) + Ut(n, f)));
    }
    if (f >= 2)
      for (std::int32_t i = 1; i <= n; ++i)
        Psi(i, f) += cplx(0.0, r[uz(i - 1)]) * Ur(i, f) / sef_wavenumber(f);
  }
  mode_table DrP = table(n, M), DtP = table(n, M), DrQ = table(n, M), DtQ = table(n, M);
  for (std::int32_t f = first; f <= last; ++f) {
    derivatives(Psi, DrP, DtP, r, f);
    derivatives(Q, DrQ, DtQ, r, f);
    // These are plain sums of absolute residuals over the n radii, not averages, so figures from
    // runs with different n do not compare directly. They are printed for information and do not
    // stop the command.
    double Et = 0.0, Er = 0.0;
    for (std::int32_t i = 1; i <= n; ++i) {
      Et += std::abs(DtP(i, f) + r[uz(i - 1)] * Ur(i, f));
      Er += std::abs(DrP(i, f) - Ut(i, f));
    }
    const std::string head = "     Proc " + fmt_i(process_info.rank) + ", mode " + fmt_i(f);
    say(head + ": Streamfunction error, |d(Psi)/d(theta)+r*u_r| = " + trim_trailing(NUM_TO_STR_NO_TRAILING_ZEROES(Et, 15)));
    say(head + ": Streamfunction error, |d(Psi)/dr - u_theta|   = " + trim_trailing(NUM_TO_STR_NO_TRAILING_ZEROES(Er, 15)));
  }
  // The sums over processes are copies on one process, and the derivatives stand as formed.
  if (!root) return;

  const std::string name = trim(file);
  std::string text = header_of({"t", "r", "theta", "x", "y", "u_r", "u_theta", "Q", "Psi", "dQ/dr", "dQ/d(theta)",
                                "dPsi/dr", "dPsi/d(theta)", "J"}) + "\n";
  say("     Writing streamfunction data to new file " + in_quotes(name) + ".");
  const std::int32_t strips = 4 * M;
  std::vector<double> c(uz(M)), s(uz(M));
  // The order must match the header from u_r onwards, and J below picks its factors by position in
  // it.
  mode_table* const cols[8] = {&Ur, &Ut, &Q, &Psi, &DrQ, &DtQ, &DrP, &DtP};
  for (std::int32_t st = 1; st <= strips; ++st) {
    say("     Writing radial strip " + fmt_i(st) + " of " + fmt_i(strips));
    // The angles start at 0 and stop one step short of the span, so the closing plane is not
    // repeated: M = 8 gives 32 strips, the last at 31/32 of the span.
    const double theta = (st - 1) * sef_span() / strips;
    for (std::int32_t f = 2; f <= M; ++f) {
      c[uz(f - 1)] = std::cos(sef_wavenumber(f) * theta);
      s[uz(f - 1)] = std::sin(sef_wavenumber(f) * theta);
    }
    for (std::int32_t i = 1; i <= n; ++i) {
      const double ri = r[uz(i - 1)];
      double v[8];
      // Re F_1 + 2 sum Re(F_f e^{i k_f theta}), the sense of the point values.
      for (int q = 0; q < 8; ++q) {
        mode_table& F = *cols[q];
        // Mode 1 enters once and without a weight, so the first entries of c and s stay unused.
        // The others count twice because their conjugate partners are not stored.
        double sum = F(i, 1).real();
        for (std::int32_t f = 2; f <= M; ++f)
          sum += 2.0 * (F(i, f).real() * c[uz(f - 1)] - F(i, f).imag() * s[uz(f - 1)]);
        v[q] = sum;
      }
      // J is u_r dQ/dr + (u_theta / r) dQ/d(theta), the advection of Q by the velocity in the
      // rotating frame. It is set to 0 on the axis, where the division by r has no value.
      const double J = ri < AXIS_R ? 0.0 : v[0] * v[4] + v[1] * v[5] / ri;
      text += fmt_g(stepping_state.t, 25, 15, 4) + fmt_g(ri, 25, 15, 4) + fmt_g(theta, 25, 15, 4) +
              fmt_g(ri * std::cos(theta), 25, 15, 4) + fmt_g(ri * std::sin(theta), 25, 15, 4);
      for (double x : v) text += fmt_g(x, 25, 15, 4);
      text += fmt_g(J, 25, 15, 4) + "\n";
    }
  }
  int err = 0;
  if (!write_whole_file(name, text, err)) {
    say("     Error: could not write to file " + in_quotes(name) + ".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  }
}

// Runs in cylindrical coordinates alone. The defaults are the whole radial extent of the mesh, the
// middle of its axial extent, 100 radii and no frame rotation.
void DO_WEMB_PSI_FOURIER(const command_line_t& cl) {
  const bool root = process_info.rank == 0;
  if (!model_switches.isCylindrical) {
    if (root) say("     Error: WEMB_PSI can only be executed in cylindrical coordinates (call \"AXI\")...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const geometry_t& g = geometry;
  const auto [xlo, xhi] = std::ranges::minmax(g.node_x);
  const auto [rlo, rhi] = std::ranges::minmax(g.node_y);
  std::string file = "wemb_psi.dat";
  std::int32_t n = 100;
  double omega = 0.0, z_p = 0.5 * (xlo + xhi), r_min = rlo, r_max = rhi;
  const auto warn = [&](const std::string& a, const std::string& b) {
    if (root) {
      say("     Warning: " + a);
      say("              " + b);
    }
  };
  // A value that does not evaluate refuses the command; an option without its values is
  // ignored with a warning.
  const auto points = [&](const command_line_t& c, std::int32_t& at) {
    // A false return refuses the command, whereas a readable count below 2 is replaced by 100 and
    // the command goes on.
    if (!arg_int(c, at, n)) return false;
    if (n < 2) {
      warn("\"-n\" option accepts only values greater than or equal to 2.", "Defaulting to n=100.");
      n = 100;
    }
    return true;
  };
  const auto radii = [&](const command_line_t& c, std::int32_t& at) {
    // Both limits are overwritten before they are checked, so a bad pair resets both, even when
    // just one of them is out of range. Limits equal to the mesh extremes are accepted.
    if (!arg_real(c, at, r_min) || !arg_real(c, at + 1, r_max)) return false;
    if (r_min >= r_max || r_min < rlo || r_max > rhi) {
      warn("Error in supplied values to \"-r\" option (outside domain or \"r_min\" >= \"r_max\").",
           "Defaulting to radial extrema of the computational domain.");
      r_min = rlo;
      r_max = rhi;
    }
    return true;
  };
  const auto station = [&](const command_line_t& c, std::int32_t& at) {
    if (!arg_real(c, at, z_p)) return false;
    if (z_p < xlo || z_p > xhi) {
      warn("Value supplied to \"-z\" option is outside domain.",
           "Defaulting to mid-point of z-range of the computational domain.");
      z_p = 0.5 * (xlo + xhi);
    }
    return true;
  };
  if (!read_options(
          cl, {file_option("f", file), {"n", 1, points}, {"r", 2, radii}, real_option("w", omega), {"z", 1, station}}))
    return;
  if (root) {
    say("     Calculating the 2D streamfunction on a plane of constant z:");
    say("       * Filename: " + in_quotes(trim_trailing(file)));
    say("       * Number of radial interpolation points = " + fmt_i(n));
    say("       * Radial minimum = " + fmt_f(r_min, 0, 15));
    say("       * Radial maximum = " + fmt_f(r_max, 0, 15));
    say("       * Angular velocity of rotating reference frame = " + fmt_f(omega, 0, 15));
    say("       * Coordinate of z-plane = " + fmt_f(z_p, 0, 15));
  }
  WRITE_WEMB_PSI(file, n, omega, z_p, r_min, r_max);
}

}  // namespace trelk

// The velocity coefficients of every mode at a point, the spanwise autocorrelation there and
// the energy of every mode, as rows of text tables; and the option scans of their commands.
#include "fourier/fourier_diag.hpp"

#include <array>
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
#include "mesh/numbering.hpp"
#include "numerics/fft.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

std::string num25(double v) { return fmt_g(v, 25, 15, 4); }

// Re and Im of the u, v, w coefficients of every mode at the point (modes not held stay 0;
// the sums over processes are copies on one process). False, after the warning, outside.
struct point_coefficients {
  std::array<std::vector<double>, 3> re, im;  // by component, field j at j - 1
};
bool coefficients_at(double x, double y, point_coefficients& c) {
  const double xy[2] = {x, y};
  double para[2] = {0.0, 0.0};
  std::int32_t e = 0;
  FIND_PARA_COORDS_2D(xy, para, e);
  if (e == 0) {
    say("     ***** Warning: Point outside domain - no interpolation conducted *****");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  const auto M = uz(sef_nmodes()), npe = uz(mesh_data.npe);
  const std::int32_t first = sef_first_local(), last = sef_last_local();
  std::vector<cplx> X;
  std::vector<double> part(npe);
  const sef_var comps[3] = {sef_var::u, sef_var::v, sef_var::w};
  for (std::size_t q = 0; q < 3; ++q) {
    c.re[q].assign(M, 0.0);
    c.im[q].assign(M, 0.0);
    sef_gather_element(comps[q], e, X);
    for (std::int32_t j = first; j <= last; ++j) {
      const cplx* col = X.data() + uz(j - first) * npe;
      for (std::size_t n = 0; n < npe; ++n) part[n] = col[n].real();
      ELEMENTAL_INTERP(para, part, c.re[q][uz(j - 1)]);
      for (std::size_t n = 0; n < npe; ++n) part[n] = col[n].imag();
      ELEMENTAL_INTERP(para, part, c.im[q][uz(j - 1)]);
    }
  }
  return true;
}

// Appends the rows to the table, created with its header; the file messages name it as new
// or existing. A table that cannot be written is reported and left as it was.
void append_rows(const std::string& file, const std::string& header, const std::vector<std::string>& rows,
                 std::string_view what) {
  table_file t;
  const std::string name = trim(file);
  if (!open_table(t, name, header)) {
    close_table(t);  // says that the table cannot be written
    return;
  }
  say("     Writing " + std::string(what) + " to " + (t.is_new ? "new" : "existing") + " file " + in_quotes(name) +
      ".");
  for (const std::string& r : rows) table_line(t, r);
  close_table(t);
}

// The point options "-f" <file> and "-x" <x> <y> of samplef and autocorrf; labels given, the
// two values are reported on their evaluation lines. False when a value does not evaluate.
bool point_options(const command_line_t& cl, std::string& file, double& x, double& y, bool labelled) {
  command_report report;
  const auto point = [&](const command_line_t& c, std::int32_t& at) {
    return labelled ? arg_real(c, at, x, "autocorrelation x-value", report) &&
                          arg_real(c, at + 1, y, "autocorrelation y-value", report)
                    : arg_real(c, at, x) && arg_real(c, at + 1, y);
  };
  if (!read_options(cl, {file_option("f", file), {"x", 2, point}})) return false;
  report.write();
  return true;
}

}  // namespace

void GET_SAMPLED_FOURIER_MODES(const std::string& file, double x, double y) {
  point_coefficients c;
  if (!coefficients_at(x, y, c) || process_info.rank != 0) return;
  const bool cyl = model_switches.isCylindrical;
  const std::int32_t M = sef_nmodes();
  std::string header = cyl ? header_of({"t", "z", "r"}) : header_of({"t", "x", "y"});
  const char* const cart[] = {"_u_REz", "_u_IMz", "_v_REz", "_v_IMz", "_w_REz", "_w_IMz"};
  const char* const cyln[] = {"_u_z_REz", "_u_z_IMz", "_u_r_REz", "_u_r_IMz", "_u_theta_REz", "_u_theta_IMz"};
  std::string row = num25(stepping_state.t) + num25(x) + num25(y);
  for (std::int32_t j = 1; j <= M; ++j) {
    // Named by the mode number of energyf, intf and tecp -m: 0 the mean mode.
    std::string label(1, 'k');
    label += fmt_i(j - 1, 4);
    for (int s = 0; s < 6; ++s) header += header_of({label + (cyl ? cyln[s] : cart[s])});
    for (std::size_t q = 0; q < 3; ++q) row += num25(c.re[q][uz(j - 1)]) + num25(c.im[q][uz(j - 1)]);
  }
  append_rows(file, header, {row}, "interpolated flow quantities");
}

void GET_SAMPLED_AUTOCORRELATION_SE_FOURIER(const std::string& file, double x, double y) {
  const std::int32_t M = sef_nmodes(), Nz = sef_nz();
  if (M > Nz / 2 + 1) {
    say("     Error: " + fmt_i(M) + " Fourier modes do not fit " + fmt_i(Nz) +
        " planes (at most Nz/2 + 1). No autocorrelation calculated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  point_coefficients c;
  if (!coefficients_at(x, y, c) || process_info.rank != 0) return;
  // The power of every mode above the zero mode at its wavenumber and its mirror; the
  // backward transform of the spectrum is the autocorrelation at the plane separations.
  std::array<std::vector<cplx>, 3> P;
  std::array<double, 3> S{};
  for (std::size_t q = 0; q < 3; ++q) {
    P[q].assign(uz(Nz), cplx{});
    for (std::int32_t j = 2; j <= M; ++j) {
      const double pj = c.re[q][uz(j - 1)] * c.re[q][uz(j - 1)] + c.im[q][uz(j - 1)] * c.im[q][uz(j - 1)];
      P[q][uz(j - 1)] = pj;
      P[q][uz(Nz - j + 1)] = pj;
      S[q] += pj;
    }
  }
  fft_plan plan;
  FFT_CREATE(plan, Nz, 1);
  for (std::size_t q = 0; q < 3; ++q) {
    FFT_BACKWARD(plan, P[q]);
    if (S[q] > 1e-11)
      for (cplx& v : P[q]) v *= 1.0 / S[q];
  }
  const std::string header = model_switches.isCylindrical
                                 ? header_of({"t", "x", "y", "z", "autocorr_u_z", "autocorr_u_r", "autocorr_u_theta"})
                                 : header_of({"t", "x", "y", "z", "autocorr_u", "autocorr_v", "autocorr_w"});
  const double span = sef_span();
  std::vector<std::string> rows;
  for (std::int32_t l = 0; l <= Nz; ++l) {
    const std::size_t at = uz(l % Nz);
    const double z = l == Nz ? span : l * span / Nz;
    rows.push_back(num25(stepping_state.t) + num25(x) + num25(y) + num25(z) + num25(P[0][at].real()) +
                   num25(P[1][at].real()) + num25(P[2][at].real()));
  }
  append_rows(file, header, rows, "autocorrelations");
}

void CALC_SEF3D_MODE_ENERGIES(const std::string& file) {
  const std::int32_t M = sef_nmodes(), first = sef_first_local(), last = sef_last_local();
  const var_numbering_t& vn = var_numbering;
  const std::vector<double>& mass = elliptic_ops.elem_mass;
  const bool cyl = model_switches.isCylindrical;
  std::vector<double> E(uz(M), 0.0);
  for (std::int32_t j = first; j <= last; ++j) {
    const std::span<const cplx> U = sef_column(sef_var::u, j), V = sef_column(sef_var::v, j),
                                W = sef_column(sef_var::w, j);
    double sum = 0.0;
    for (std::size_t b = 0; b < uz(mesh_data.Nelemental); ++b) {
      const double wt = cyl ? geometry.node_y[b] * mass[b] : mass[b];
      const double u = std::abs(U[uz(vn.u.gmap[b] - 1)]), v = std::abs(V[uz(vn.v.gmap[b] - 1)]),
                   w = std::abs(W[uz(vn.w.gmap[b] - 1)]);
      sum += wt * ((u * u + v * v) + w * w);
    }
    E[uz(j - 1)] = sum * sef_span();
  }
  if (process_info.rank != 0) return;
  // The row keeps each field's leading blanks and loses the trailing ones of the field before.
  std::string header = pad_left("t", 25), row = num25(stepping_state.t);
  for (std::int32_t m = 0; m < M; ++m) {
    header = trim_trailing(header) + std::string(19, ' ') + "E_" + fmt_i(m, 4);
    row = trim_trailing(row) + num25(E[uz(m)]);
  }
  append_rows(file, trim_trailing(header), {trim_trailing(row)}, "SE/Fourier mode energies");
}

void DO_SAMPLEF_FOURIER(const command_line_t& cl) {
  std::string file = "samplef.dat";
  double x = 0.0, y = 0.0;
  if (point_options(cl, file, x, y, false)) GET_SAMPLED_FOURIER_MODES(file, x, y);
}

void DO_AUTOCORRF_FOURIER(const command_line_t& cl) {
  std::string file = "autocorrf.dat";
  double x = 0.0, y = 0.0;
  if (point_options(cl, file, x, y, true)) GET_SAMPLED_AUTOCORRELATION_SE_FOURIER(file, x, y);
}

void DO_ENERGYF_FOURIER(const command_line_t& cl) {
  std::string file = "energyf.dat";
  if (!read_options(cl, {file_option("f", file)})) return;
  CALC_SEF3D_MODE_ENERGIES(file);
}

}  // namespace trelk

// Point values of the Fourier-mode fields and the point-sample table.
#include "fourier/fourier_point.hpp"

#include <cmath>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "diagnostics/diag_support.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/strain_rate.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

constexpr double AXIS_R = 1e-11;

const var_map& map_of(sef_var v) {
  const var_numbering_t& vn = var_numbering;
  switch (v) {
    case sef_var::u: return vn.u;
    case sef_var::v: return vn.v;
    case sef_var::w: return vn.w;
    case sef_var::s: return vn.s;
    case sef_var::p: return vn.p;
    case sef_var::e: return vn.e;
  }
  return vn.u;
}

// Scratch of the point routines, sized on first use.
struct point_scratch {
  std::vector<double> re, im;
  std::array<std::vector<cplx>, 4> uvwp;
  std::array<std::vector<cplx>, 9> d;
};
point_scratch ps;

}  // namespace

void sef_gather_element(sef_var v, std::int32_t e, std::vector<cplx>& out) {
  const auto npe = uz(mesh_data.npe);
  const std::int32_t first = sef_first_local(), last = sef_last_local();
  out.assign(npe * uz(std::max(0, last - first + 1)), cplx{});
  if (!sef_has(v)) return;  // an array the set-up has not made reads as zeros
  const std::vector<std::int32_t>& gmap = map_of(v).gmap;
  const std::size_t o = uz(e - 1) * npe;
  for (std::int32_t j = first; j <= last; ++j) {
    const std::span<const cplx> X = sef_column(v, j);
    for (std::size_t n = 0; n < npe; ++n) out[uz(j - first) * npe + n] = X[uz(gmap[o + n] - 1)];
  }
}

double ELEMENTAL_INTERP_SEF(std::span<const double> para, std::span<const cplx> c) {
  const auto npe = uz(mesh_data.npe);
  const std::int32_t first = sef_first_local(), last = sef_last_local();
  const double span = sef_span();
  ps.re.resize(npe);
  ps.im.resize(npe);
  const std::span<const double> p2 = para.first(2);
  double value = 0.0;
  for (std::int32_t j = first; j <= last; ++j) {
    const cplx* col = c.data() + uz(j - first) * npe;
    for (std::size_t n = 0; n < npe; ++n) {
      ps.re[n] = col[n].real();
      ps.im[n] = col[n].imag();
    }
    double a = 0.0;
    ELEMENTAL_INTERP(p2, ps.re, a);
    if (j == 1) {  // the zero mode: its real part alone
      value += a;
      continue;
    }
    double b = 0.0;
    ELEMENTAL_INTERP(p2, ps.im, b);
    // k_j span is a multiple of 2 pi, so theta = -k_j z modulo 2 pi.
    const double theta = sef_wavenumber(j) * (span - para[2]);
    value += 2.0 * (b * std::sin(theta) + a * std::cos(theta));
  }
  return value;
}

sef_point_row CALC_SAMPLED_POINT_INFO_SEF(std::int32_t e, std::span<const double> para) {
  const auto npe = uz(mesh_data.npe);
  const std::int32_t first = sef_first_local(), last = sef_last_local();
  const std::size_t o = uz(e - 1) * npe;
  sef_point_row row{};
  const geometry_t& g = geometry;
  const std::span<const double> p2 = para.first(2);
  ELEMENTAL_INTERP(p2, std::span<const double>(g.node_x).subspan(o, npe), row[0]);
  ELEMENTAL_INTERP(p2, std::span<const double>(g.node_y).subspan(o, npe), row[1]);
  row[2] = para[2];
  const sef_var vars[4] = {sef_var::u, sef_var::v, sef_var::w, sef_var::p};
  for (std::size_t c = 0; c < 4; ++c) sef_gather_element(vars[c], e, ps.uvwp[c]);
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<cplx>& X = ps.uvwp[c];
    std::vector<cplx>&dx = ps.d[3 * c], &dy = ps.d[3 * c + 1], &dz = ps.d[3 * c + 2];
    dx.resize(X.size());
    dy.resize(X.size());
    dz.resize(X.size());
    for (std::int32_t j = first; j <= last; ++j) {
      const std::size_t at = uz(j - first) * npe;
      GRADIENT_2D_ONE_ELEM_CMPLX(e, std::span<const cplx>(X).subspan(at, npe), std::span<cplx>(dx).subspan(at, npe),
                                 std::span<cplx>(dy).subspan(at, npe));
      const cplx ik(0.0, sef_wavenumber(j));
      for (std::size_t n = 0; n < npe; ++n) dz[at + n] = ik * X[at + n];
    }
    row[3 + c] = ELEMENTAL_INTERP_SEF(para, X);
  }
  row[16] = ELEMENTAL_INTERP_SEF(para, ps.uvwp[3]);
  for (std::size_t a = 0; a < 9; ++a) row[6 + a] = ELEMENTAL_INTERP_SEF(para, ps.d[a]);
  // The sums over processes are copies on one process.

  // The strain tensor; cylindrical runs add the 1/r terms off the axis.
  const double r = row[1];
  const double ux = row[6], uy = row[7], uzz = row[8], vx = row[9], vy = row[10], vz = row[11], wx = row[12],
               wy = row[13], wz = row[14];
  double S33 = wz, S13 = 0.5 * (uzz + wx), S23 = 0.5 * (vz + wy);
  if (model_switches.isCylindrical) {
    if (r > AXIS_R) {
      S33 = (row[4] + wz) / r;
      S13 = 0.5 * (uzz / r + wx);
      S23 = 0.5 * (vz / r + wy - row[5] / r);
    } else {
      S33 = 0.0;
      S13 = 0.5 * wx;
      S23 = 0.5 * wy;
    }
  }
  const double S12 = 0.5 * (uy + vx);
  const double S[9] = {ux, S12, S13, S12, vy, S23, S13, S23, S33};
  GET_STRAIN_RATE('N', 3, S, row[15]);
  return row;
}

std::string sef_sample_header(std::string_view last_name) {
  std::string h = model_switches.isCylindrical
                      ? header_of({"t", "z", "r", "theta", "u_z", "u_r", "u_theta", "d(u_z)/dz", "d(u_z)/dr",
                                   "d(u_z)/d(theta)", "d(u_r)/dz", "d(u_r)/dr", "d(u_r)/d(theta)", "d(u_theta)/dz",
                                   "d(u_theta)/dr", "d(u_theta)/d(theta)", "strain_rate_mag", "p"})
                      : header_of({"t", "x", "y", "z", "u", "v", "w", "du/dx", "du/dy", "du/dz", "dv/dx", "dv/dy",
                                   "dv/dz", "dw/dx", "dw/dy", "dw/dz", "strain_rate_mag", "p"});
  if (!last_name.empty()) h += header_of({last_name});
  return h;
}

std::string sef_sample_line(const sef_point_row& row, std::optional<std::int32_t> particle) {
  std::string line = fmt_g(stepping_state.t, 25, 15, 4);
  for (double v : row) line += fmt_g(v, 25, 15, 4);
  if (particle.has_value()) line += fmt_i(*particle, 25);
  return line;
}

void GET_SAMPLED_POINT_SEF_FROM_PARA_COORDS(const std::string& file, std::int32_t e, std::span<const double> para,
                                            std::optional<std::int32_t> particle) {
  const sef_point_row row = CALC_SAMPLED_POINT_INFO_SEF(e, para);
  if (process_info.rank != 0) return;
  table_file t;
  open_table(t, trim_trailing(file), sef_sample_header(particle.has_value() ? "particle_ID" : ""));
  table_line(t, sef_sample_line(row, particle));
  close_table(t);
}

void SAMPLE_POINT_SEF(const std::string& file, double x, double y, double z) {
  const double xy[2] = {x, y};
  double para[3] = {0.0, 0.0, z};
  std::int32_t e = 0;
  FIND_PARA_COORDS_2D(xy, std::span<double>(para, 2), e);
  if (e == 0) {
    say("     ***** Warning: Point outside domain - point data not written to file. *****");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  GET_SAMPLED_POINT_SEF_FROM_PARA_COORDS(file, e, para);
}

}  // namespace trelk

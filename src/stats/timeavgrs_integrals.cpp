// The dissipation of the velocity fluctuations and the domain integrals of the statistics:
// the screen report and the two tables of the timeavgrs command.
//
// Contents: timeavgrs_dissipation; the columns of the report (mean_columns, stress_columns);
// the tables (append_row with its header check); timeavgrs_integrals.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "stats/timeavgrs.hpp"

namespace trelk {

namespace {

constexpr double TWO_PI = 6.283185307179586;

// The fluctuation a - avg_a of one element's nodes, a gathered from its global vector.
void gather_fluctuation(const std::vector<double>& global, const std::vector<std::int32_t>& gmap,
                        const std::vector<double>& avg, std::size_t off, std::vector<double>& out) {
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = global[uz(gmap[off + j] - 1)] - avg[off + j];
}

}  // namespace

// dissip_now = (du'/dx)^2 + (dv'/dy)^2 + (dw'/dz)^2 + (v'/r)^2
//              + [(du'/dy + dv'/dx)^2 + (du'/dz + dw'/dx)^2 + (dv'/dz + dw'/dy - w'/r)^2] / 2,
// the terms of derivatives a mode has not (z in two dimensions, w without it) and the hoop
// terms outside axisymmetric runs being absent, so that each mode's sum is formed exactly in
// its own terms; 1/r is 0 on the axis. Derivatives of one element at a time.
void timeavgrs_dissipation(timeavgrs_fields& f) {
  const mesh_data_t& md = mesh_data;
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const bool three = md.Ndimension == 3, axi = model_switches.isCylindrical && !three, w = f.w_active;
  const auto npe = uz(md.npe);
  std::vector<double> up(npe, 0.0), vp(npe, 0.0), wp(npe, 0.0);
  std::vector<double> ux(npe, 0.0), uy(npe, 0.0), uzd(npe, 0.0), vx(npe, 0.0), vy(npe, 0.0), vz(npe, 0.0), wx(npe, 0.0),
      wy(npe, 0.0), wz(npe, 0.0);
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    gather_fluctuation(F.u[0], vn.u.gmap, f.avg[RS_U], off, up);
    gather_fluctuation(F.v[0], vn.v.gmap, f.avg[RS_V], off, vp);
    DDX_REAL(ux, e, up);
    DDY_REAL(uy, e, up);
    DDX_REAL(vx, e, vp);
    DDY_REAL(vy, e, vp);
    if (w) {
      gather_fluctuation(F.w[0], vn.w.gmap, f.avg[RS_W], off, wp);
      DDX_REAL(wx, e, wp);
      DDY_REAL(wy, e, wp);
    }
    if (three) {
      DDZ(uzd, e, up);
      DDZ(vz, e, vp);
      DDZ(wz, e, wp);
    }
    for (std::size_t j = 0; j < npe; ++j) {
      const double ir = axi ? elliptic_ops.inv_r[off + j] : 0.0;
      const double hoop = axi ? vp[j] * ir : 0.0;
      const double a = uy[j] + vx[j], b = uzd[j] + wx[j], c = vz[j] + (axi ? wy[j] - wp[j] * ir : wy[j]);
      f.dissip_now[off + j] = ux[j] * ux[j] + vy[j] * vy[j] + wz[j] * wz[j] + hoop * hoop +
                              0.5 * (a * a + b * b + c * c);
    }
  }
  const double c_old = f.weights.c_old, c_new = f.weights.c_new;
  std::vector<double>& avg = f.avg[RS_DISSIP];
  for (std::size_t i = 0; i < avg.size(); ++i) avg[i] = c_old * avg[i] + c_new * f.dissip_now[i];
}

namespace {

// A quantity of the report: its name, and the averages it is formed of, avg(ab) alone for a
// mean or avg(ab) - avg(a) avg(b) for a Reynolds stress.
struct stats_column {
  const char* name;
  int ab;
  int a = -1, b = -1;
};

std::vector<stats_column> mean_columns(const timeavgrs_fields& f) {
  static const char* const NAMES[RS_DISSIP] = {"avg(u)",  "avg(v)",  "avg(uu)", "avg(uv)", "avg(vv)",
                                               "avg(w)",  "avg(uw)", "avg(vw)", "avg(ww)", "avg(s)",
                                               "avg(us)", "avg(vs)", "avg(ws)"};
  std::vector<stats_column> c;
  for (int a = 0; a < RS_DISSIP; ++a)
    if (f.held[uz(a)]) c.push_back({NAMES[a], a});
  return c;
}

std::vector<stats_column> stress_columns(const timeavgrs_fields& f) {
  std::vector<stats_column> c;
  for (const rs_stress& s : RS_STRESSES)
    if (f.held[uz(s.ab)]) c.push_back({s.name, s.ab, s.a, s.b});
  return c;
}

// sum_i wt_i f_i, f_i = avg_ab(i) or avg_ab(i) - avg_a(i) avg_b(i).
double integral(const std::vector<double>& wt, const timeavgrs_fields& f, const stats_column& c) {
  const std::vector<double>& ab = f.avg[uz(c.ab)];
  double sum = 0.0;
  if (c.a < 0) {
    for (std::size_t i = 0; i < wt.size(); ++i) sum += wt[i] * ab[i];
    return sum;
  }
  const std::vector<double>& a = f.avg[uz(c.a)];
  const std::vector<double>& b = f.avg[uz(c.b)];
  for (std::size_t i = 0; i < wt.size(); ++i) sum += wt[i] * (ab[i] - a[i] * b[i]);
  return sum;
}

double integral(const std::vector<double>& wt, const std::vector<double>& v) {
  double sum = 0.0;
  for (std::size_t i = 0; i < wt.size(); ++i) sum += wt[i] * v[i];
  return sum;
}

// The header of a table and its rows: 25-character fields.
std::string table_header(const std::vector<std::string>& names) {
  std::string h = pad_left("t", 25);
  for (const std::string& n : names) h += pad_left(n, 25);
  return h;
}

// Whether an existing table begins with the header line of the present columns.
bool header_matches(const std::string& name, const std::string& header) {
  std::ifstream in(name, std::ios::binary);
  std::string first(header.size() + 1, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  return in.gcount() == static_cast<std::streamsize>(first.size()) && first == header + "\n";
}

// One row appended to the table, which is created with its header when it does not exist. A
// table of other columns gets the row all the same, after a warning; a table that cannot be
// written is reported and left as it was.
void append_row(const std::string& name, const std::vector<std::string>& names, const std::vector<double>& values,
                const char* what) {
  const std::string header = table_header(names);
  std::error_code ec;
  if (std::filesystem::exists(name, ec) && !header_matches(name, header)) {
    say("     Warning: the columns of " + in_quotes(name) + " are not those of this run;");
    say("              the row is appended under its header.");
  }
  table_file t;
  if (open_table(t, name, header))
    say(std::string("     Writing ") + what + (t.is_new ? " to new file " : " to existing file ") + in_quotes(name) +
        ".");
  std::string row = fmt_g(stepping_state.t, 25, 15, 4);
  for (const double v : values) row += fmt_g(v, 25, 15, 4);
  table_line(t, row);
  close_table(t);
}

}  // namespace

void timeavgrs_integrals(const timeavgrs_fields& f, const std::string& prefix, bool isIntOut) {
  const auto n = uz(mesh_data.Nelemental);
  const bool axi = model_switches.isCylindrical && mesh_data.Ndimension == 2;
  // The quadrature weight of each node with the circumference of its circle of revolution.
  std::vector<double> wt(n);
  for (std::size_t i = 0; i < n; ++i) wt[i] = (axi ? TWO_PI * geometry.node_y[i] : 1.0) * elliptic_ops.elem_mass[i];

  std::vector<std::string> mean_names, stress_names;
  std::vector<double> means, stresses;
  say("     Domain integrals of time-average quantities:");
  for (const stats_column& c : mean_columns(f)) {
    means.push_back(integral(wt, f, c));
    mean_names.emplace_back(c.name);
    say("       " + pad_right(c.name, 7) + " = " + fmt_g0(means.back(), 15));
  }
  say("     Domain integrals of Reynolds stress quantities:");
  for (const stats_column& c : stress_columns(f)) {
    stresses.push_back(integral(wt, f, c));
    stress_names.emplace_back(c.name);
    say("       " + std::string(c.name) + " = " + fmt_g0(stresses.back(), 15));
  }
  const double RKV = run_settings.RKV;
  const double avg_rate = 2.0 * integral(wt, f.avg[RS_DISSIP]) / RKV;
  const double inst_rate = 2.0 * integral(wt, f.dissip_now) / RKV;
  say("     Domain integrals of turbulence dissipation rate:");
  say("       Time average dissipation  = " + fmt_g0(avg_rate, 15));
  say("       Instantaneous dissipation = " + fmt_g0(inst_rate, 15));
  if (!isIntOut) return;

  mean_names.insert(mean_names.end(), {"avg(dissipation)", "inst(dissipation)"});
  means.insert(means.end(), {avg_rate, inst_rate});
  append_row(prefix + "domain_integral_time_averages.dat", mean_names, means, "time-averages");
  append_row(prefix + "domain_integral_Reynolds_stresses.dat", stress_names, stresses, "Reynolds stress quantities");
}

}  // namespace trelk

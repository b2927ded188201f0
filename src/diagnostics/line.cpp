// The line command: the base flow, or a formula of it, at equally spaced points of a
// segment, or its trapezoidal mean and its extremes along the segment.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/math_parser.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {


// The quantities of one point, in the order of the formula's variables after t: x y z p rkv
// sr u v w s e, then the derivatives of u, v, w, s and e; the strain rate and the formula
// value follow.
enum line_q : std::size_t {
  Q_X, Q_Y, Q_Z, Q_P, Q_RKV, Q_SR0, Q_U, Q_V, Q_W, Q_S, Q_E,
  Q_DU, Q_DV = Q_DU + 3, Q_DW = Q_DV + 3, Q_DS = Q_DW + 3, Q_DE = Q_DS + 3,
  Q_SR = Q_DE + 3, Q_FN, NQ
};
constexpr std::string_view line_variables =
    "t x y z p rkv sr u v w s e dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz dsdx dsdy dsdz dedx dedy dedz";

struct line_column {
  std::string name;
  std::size_t q;
};

// The columns after t (the position columns only for point rows).
std::vector<line_column> line_columns(bool user_fn, bool point_rows) {
  const bool cyl = model_switches.isCylindrical, three_d = mesh_data.Ndimension == 3;
  std::vector<line_column> c;
  const auto add = [&](std::string_view cart, std::string_view axi, std::size_t q) {
    c.push_back({std::string(cyl ? axi : cart), q});
  };
  if (point_rows) {
    add("x", "z", Q_X);
    add("y", "r", Q_Y);
    if (three_d) add("z", "theta", Q_Z);
  }
  if (user_fn) {
    c.push_back({"user_specified_function", Q_FN});
    return c;
  }
  const bool w = three_d || model_switches.isWvel;
  add("u", "u_z", Q_U);
  add("v", "u_r", Q_V);
  if (w) add("w", "u_theta", Q_W);
  // One gradient block: the x and y derivatives, and z on hexahedral meshes.
  const auto grad = [&](std::string_view f, std::string_view fa, std::size_t q) {
    const std::string s(f), a(fa);
    add("d" + s + "/dx", "d" + a + "/dz", q);
    add("d" + s + "/dy", "d" + a + "/dr", q + 1);
    if (three_d) add("d" + s + "/dz", "d" + a + "/d(theta)", q + 2);
  };
  grad("u", "(u_z)", Q_DU);
  grad("v", "(u_r)", Q_DV);
  if (w) grad("w", "(u_theta)", Q_DW);
  add("strain_rate_mag", "strain_rate_mag", Q_SR);
  add("p", "p", Q_P);
  if (model_switches.isScalar) {
    add("s", "s", Q_S);
    grad("s", "s", Q_DS);
  }
  if (model_switches.isMHD) {
    add("e", "e", Q_E);
    grad("e", "e", Q_DE);
  }
  return c;
}

// Samples one located point into q (NQ values, zero on entry).
void sample_line_point(std::int32_t e, std::span<const double> para, std::span<double> q, std::int32_t fn_id,
                       std::vector<double>& nodal, point_work& pw) {
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const bool three_d = mesh_data.Ndimension == 3;
  const auto field = [&](const std::vector<double>& global, const std::vector<std::int32_t>& gmap, std::size_t v,
                         std::size_t d) {
    gather_element(global, gmap, e, nodal);
    interp_with_gradient(e, para, nodal, q[v], &q[d], pw);
  };
  field(F.u[0], vn.u.gmap, Q_U, Q_DU);
  field(F.v[0], vn.v.gmap, Q_V, Q_DV);
  if (three_d || model_switches.isWvel) field(F.w[0], vn.w.gmap, Q_W, Q_DW);
  if (model_switches.isScalar) field(F.s[0], vn.s.gmap, Q_S, Q_DS);
  if (model_switches.isMHD) field(F.e, vn.e.gmap, Q_E, Q_DE);
  gather_element(F.p, vn.p.gmap, e, nodal);
  q[Q_P] = interp_at(para, nodal);
  // The strain rate in the mesh's own dimension: w takes no part on quadrilateral meshes.
  q[Q_SR] = strain_rate_of(&q[Q_DU], three_d ? 3 : 2);
  if (fn_id != 0) {
    std::array<double, 27> values{};
    values[0] = stepping_state.t;
    for (std::size_t v = 0; v < 26; ++v) values[v + 1] = q[v];
    values[1 + Q_RKV] = run_settings.RKV;
    values[1 + Q_SR0] = 0.0;
    S_EVALUATEFN_REAL(fn_id, values, q[Q_FN]);
  }
}

// The extreme of the samples inside, sharpened by a parabola; sign -1 turns the minimum
// into the maximum.
double calc_extreme(std::span<const double> f, const std::vector<bool>& inside, double sign) {
  const std::size_t n = f.size();
  std::size_t b = 0;
  bool found = false;
  for (std::size_t i = 0; i < n; ++i)
    if (inside[i] && (!found || sign * f[i] < sign * f[b])) {
      b = i;
      found = true;
    }
  if (n == 0) return 0.0;
  if (b == 0 || b == n - 1 || !inside[b - 1] || !inside[b + 1]) return f[b];
  const double g = f[b - 1], r = f[b], h = f[b + 1], l = g - 2 * r + h;
  if (l == 0.0) return r;  // three equal samples
  const double m = (g - h) / (2 * l);
  return r + (m * (h - g) + m * m * l) / 2;
}

}  // namespace

double CALC_MIN_VAL(std::span<const double> values, const std::vector<bool>& inside) {
  return calc_extreme(values, inside, 1.0);
}
double CALC_MAX_VAL(std::span<const double> values, const std::vector<bool>& inside) {
  return calc_extreme(values, inside, -1.0);
}

void EXTRACT_DATA_ALONG_LINE(const std::string& file_name, std::int32_t n, std::span<const double> P1,
                             std::span<const double> P2, bool user_fn, const std::string& fn_str, bool averages,
                             bool extrema) {
  const mesh_data_t& md = mesh_data;
  const std::size_t nd = md.Ndimension == 3 ? 3u : 2u, np = uz(n);
  // Quantity q of point i at q * np + i.
  std::vector<double> Q;
  std::vector<bool> inside;
  try {
    Q.assign(NQ * np, 0.0);
    inside.assign(np, true);
  } catch (const std::bad_alloc&) {
    say("     Error: not enough memory for " + fmt_i(n) + " points. LINE command not executed...");
    return;
  }
  std::int32_t fn_id = 0;
  if (user_fn) {
    if (!compile_field_formula(fn_str, line_variables, fn_id)) {
      say("     Error: the function \"" + trim(fn_str) + "\" could not be compiled. LINE command not executed...");
      return;
    }
    say("     Parsed function \"" + trim(fn_str) + "\" for evaluation in \"line\" command.");
  }
  std::vector<double> nodal(uz(md.npe)), one(NQ);
  point_work pw;
  for (std::size_t i = 0; i < np; ++i) {
    const double s = static_cast<double>(i) * (1.0 / static_cast<double>(n - 1));
    std::array<double, 3> x{}, para{};
    for (std::size_t d = 0; d < nd; ++d) x[d] = P1[d] + s * (P2[d] - P1[d]);
    std::int32_t e = 0;
    if (nd == 3)
      FIND_PARA_COORDS_3D(x, para, e);
    else
      FIND_PARA_COORDS_2D(std::span<const double>(x.data(), 2), std::span<double>(para.data(), 2), e);
    if (e == 0) {
      say("     ***** Warning: Point outside domain - point data not written to file. *****");
      inside[i] = false;
      continue;
    }
    std::fill(one.begin(), one.end(), 0.0);
    for (std::size_t d = 0; d < nd; ++d) one[Q_X + d] = x[d];
    sample_line_point(e, std::span<const double>(para.data(), nd), one, fn_id, nodal, pw);
    for (std::size_t q = 0; q < NQ; ++q) Q[q * np + i] = one[q];
  }
  if (fn_id != 0) S_DESTROYFN(fn_id);

  const bool point_rows = !averages && !extrema;
  const std::vector<line_column> cols = line_columns(user_fn, point_rows);
  std::string header = pad_left("t", 25);
  for (const line_column& c : cols) header += pad_left(c.name, 25);
  table_file t;
  open_table(t, file_name, header);
  const std::string t_field = fmt_g(stepping_state.t, 25, 15, 4);
  const auto column = [&](const line_column& c) { return std::span<const double>(Q.data() + c.q * np, np); };
  if (point_rows) {
    for (std::size_t i = 0; i < np; ++i) {
      if (!inside[i]) {
        table_line(t, "***** Point outside domain *****");
        continue;
      }
      std::string row = t_field;
      for (const line_column& c : cols) row += fmt_g(column(c)[i], 25, 15, 4);
      table_line(t, row);
    }
  }
  if (averages) {
    // Trapezoidal weights over the samples inside, taken as consecutive and equally spaced.
    std::vector<double> w(np, 0.0);
    const auto m = static_cast<std::size_t>(std::count(inside.begin(), inside.end(), true));
    if (m == 1) {
      for (std::size_t i = 0; i < np; ++i) w[i] = inside[i] ? 1.0 : 0.0;
    } else if (m >= 2) {
      const double h = 1.0 / static_cast<double>(m - 1);
      std::size_t first = np, last = 0;
      for (std::size_t i = 0; i < np; ++i)
        if (inside[i]) {
          w[i] = h;
          first = std::min(first, i);
          last = i;
        }
      w[first] = w[last] = 0.5 * h;
    }
    std::string row = t_field;
    for (const line_column& c : cols) {
      double sum = 0.0;
      for (std::size_t i = 0; i < np; ++i) sum += w[i] * column(c)[i];
      row += fmt_g(sum, 25, 15, 4);
    }
    table_line(t, row);
  }
  if (extrema) {
    std::string lo = t_field, hi = t_field;
    for (const line_column& c : cols) {
      lo += fmt_g(CALC_MIN_VAL(column(c), inside), 25, 15, 4);
      hi += fmt_g(CALC_MAX_VAL(column(c), inside), 25, 15, 4);
    }
    table_line(t, lo);
    table_line(t, hi);
  }
  close_table(t);
}

void DO_LINE(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). LINE command not executed...");
    return;
  }
  const bool three_d = mesh_data.Ndimension == 3;
  std::string file = "line.dat", fn_str = "0.0";
  std::int32_t n = 10;
  std::array<std::array<double, 3>, 2> P{};
  std::array<bool, 2> given{};
  bool user_fn = false, averages = false, extrema = false;
  for (std::int32_t i = 2; i <= cl.Ntokens;) {
    const char o = option_letter(cl, i);
    const std::string_view tok = token_text(cl, i);
    if (o == 'p') {
      const std::string which = LCASE(tok.substr(1, 2));
      if ((which != "p1" && which != "p2") || !option_values_present(cl, i, 1)) {
        i += 1;
        continue;
      }
      const std::size_t a = which == "p1" ? 0 : 1;
      std::array<double, 3> pt{};
      std::int32_t j = i + 1;
      std::size_t taken = 0;
      for (; taken < 3 && j <= cl.Ntokens && is_coordinate_token(token_text(cl, j)); ++taken, ++j)
        if (!arg_real(cl, j, pt[taken])) return;
      P[a] = pt;
      // A point needs its last in-plane (or spatial) coordinate.
      given[a] = taken >= (three_d ? 3u : 2u);
      i = j;
      continue;
    }
    if (o == 'a' || o == 'm') {
      (o == 'a' ? averages : extrema) = true;
      i += 1;
      continue;
    }
    if ((o != 'f' && o != 'n' && o != 'u') || !option_values_present(cl, i, 1)) {
      i += 1;
      continue;
    }
    if (o == 'f') {
      file = file_name_value(cl, i + 1);
    } else if (o == 'n') {
      if (!arg_int(cl, i + 1, n)) return;
    } else {
      fn_str = LCASE(token_text(cl, i + 1));
      user_fn = true;
    }
    i += 2;
  }
  if (!given[0] || !given[1]) {
    say("     Error: Both \"-p1\" and \"-p2\" parameters need to be supplied to LINE command...");
    return;
  }
  if (n < 2) {
    say("     Error: a line needs at least 2 points (\"-n " + fmt_i(n) + "\"). LINE command not executed...");
    return;
  }
  const auto coords = [&](const std::array<double, 3>& p) {
    std::string s = fmt_g0(p[0], 5) + ", " + fmt_g0(p[1], 5);
    if (three_d) s += ", " + fmt_g0(p[2], 5);
    return s + ")";
  };
  say("     Extracting data along a line:");
  say("       * Data to be written to file \"" + trim(file) + "\"");
  say("       * Number of data points along line to be interpolated = " + fmt_i(n));
  say("       * Coordinate for start of line = (" + coords(P[0]));
  say("       * Coordinate for end of line = (" + coords(P[1]));
  if (user_fn) {
    say("       * \"-u\" option specified: Only user-defined function will be included in output.");
    say("         Supplied function: \"" + trim(fn_str) + "\".");
  }
  if (averages) say("       * \"-avg\" option specified: Only average values will be included in output.");
  if (extrema) say("       * \"-minmax\" option specified: Only minimum/maximum values will be included in output.");
  const std::size_t nd = three_d ? 3u : 2u;
  EXTRACT_DATA_ALONG_LINE(file, n, std::span<const double>(P[0].data(), nd), std::span<const double>(P[1].data(), nd),
                          user_fn, fn_str, averages, extrema);
}

}  // namespace trelk

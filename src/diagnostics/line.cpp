// The line command: the base flow, or a formula of it, at equally spaced points of a
// segment, or its trapezoidal mean and its extremes along the segment with where they lie.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/flow_point.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/math_parser.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {


constexpr std::string_view line_variables =
    "t x y z p rkv sr u v w s e dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz dsdx dsdy dsdz dedx dedy dedz";

// The formula of a line point over its variables: t, then the quantities x .. de/dz in order.
void evaluate_line_formula(std::int32_t fn_id, std::span<double> q) {
  std::array<double, 27> values{};
  values[0] = stepping_state.t;
  for (std::size_t v = 0; v < 26; ++v) values[v + 1] = q[v];
  values[1 + Q_RKV] = run_settings.RKV;
  values[1 + Q_SR0] = 0.0;
  S_EVALUATEFN_REAL(fn_id, values, q[Q_FN]);
}

// The extreme of the samples inside, sharpened by a parabola, and where it lies: the sample
// index, fractional at the parabola's vertex. sign -1 turns the minimum into the maximum.
struct line_extreme {
  double value = 0.0, at = 0.0;
};
line_extreme calc_extreme(std::span<const double> f, const std::vector<bool>& inside, double sign) {
  const std::size_t n = f.size();
  std::size_t b = 0;
  bool found = false;
  for (std::size_t i = 0; i < n; ++i)
    if (inside[i] && (!found || sign * f[i] < sign * f[b])) {
      b = i;
      found = true;
    }
  if (n == 0) return {};
  const double at = static_cast<double>(b);
  if (b == 0 || b == n - 1 || !inside[b - 1] || !inside[b + 1]) return {f[b], at};
  const double g = f[b - 1], r = f[b], h = f[b + 1], l = g - 2 * r + h;
  if (l == 0.0) return {r, at};  // three equal samples
  const double m = (g - h) / (2 * l);
  return {r + (m * (h - g) + m * m * l) / 2, at + m};
}

}  // namespace

double CALC_MIN_VAL(std::span<const double> values, const std::vector<bool>& inside) {
  return calc_extreme(values, inside, 1.0).value;
}
double CALC_MAX_VAL(std::span<const double> values, const std::vector<bool>& inside) {
  return calc_extreme(values, inside, -1.0).value;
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
    COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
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
  std::vector<double> one(NQ);
  flow_point_work pw;
  for (std::size_t i = 0; i < np; ++i) {
    const double s = static_cast<double>(i) * (1.0 / static_cast<double>(n - 1));
    std::array<double, 3> x{}, para{};
    for (std::size_t d = 0; d < nd; ++d) x[d] = P1[d] + s * (P2[d] - P1[d]);
    const std::int32_t e = locate_point(x, para);
    if (e == 0) {
      say("     ***** Warning: Point outside domain - point data not written to file. *****");
      inside[i] = false;
      continue;
    }
    std::fill(one.begin(), one.end(), 0.0);
    for (std::size_t d = 0; d < nd; ++d) one[Q_X + d] = x[d];
    sample_flow_point(e, std::span<const double>(para.data(), nd), one, pw);
    if (fn_id != 0) evaluate_line_formula(fn_id, one);
    for (std::size_t q = 0; q < NQ; ++q) Q[q * np + i] = one[q];
  }
  if (fn_id != 0) release_tallied_formula(fn_id);

  const bool point_rows = !averages && !extrema;
  std::vector<flow_column> cols = flow_point_columns(user_fn, point_rows, false);
  const std::size_t nv = cols.size(), per = nd + 1;
  // With -minmax, where each column's extreme lies follows all the values, so that the columns
  // of the values keep their places: the parameter s along the line (0 at P1, 1 at P2), then
  // the point. Position column nv + per v + k belongs to value column v; k = 0 is s.
  if (extrema) {
    const bool cyl = model_switches.isCylindrical;
    const std::array<std::string_view, 3> coord = {cyl ? "z" : "x", cyl ? "r" : "y", "z"};
    for (std::size_t v = 0; v < nv; ++v) {
      // Built by appending: g++ 12 warns of a restrict overlap in a chained concatenation.
      std::string tag(1, '(');
      tag.append(cols[v].q == Q_FN ? std::string_view("fn") : std::string_view(cols[v].name)).push_back(')');
      const std::size_t q = cols[v].q;
      cols.push_back({std::string(1, 's').append(tag), q});
      for (std::size_t d = 0; d < nd; ++d) cols.push_back({std::string(coord[d]).append(tag), q});
    }
  }
  table_file t;
  if (open_flow_table(t, file_name, cols))
    say("     Writing line data to " + std::string(t.is_new ? "new" : "existing") + " file " +
        in_quotes(trim(file_name)) + ".");
  const auto column = [&](std::size_t c) { return std::span<const double>(Q.data() + cols[c].q * np, np); };
  // Coordinate k of the point at the (fractional) sample index at.
  const auto position = [&](std::size_t k, double at) {
    const double s = at / static_cast<double>(n - 1);
    return k == 0 ? s : P1[k - 1] + s * (P2[k - 1] - P1[k - 1]);
  };
  if (point_rows) {
    for (std::size_t i = 0; i < np; ++i) {
      if (!inside[i]) {
        table_line(t, "***** Point outside domain *****");
        continue;
      }
      flow_table_row(t, cols, [&](std::size_t c) { return column(c)[i]; });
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
    // The position columns (with -minmax) take the mean position: the middle of the samples.
    flow_table_row(t, cols, [&](std::size_t c) {
      double sum = 0.0;
      for (std::size_t i = 0; i < np; ++i)
        sum += w[i] * (c < nv ? column(c)[i] : position((c - nv) % per, static_cast<double>(i)));
      return sum;
    });
  }
  if (extrema)
    for (const double sign : {1.0, -1.0}) {
      std::vector<line_extreme> ext(nv);
      for (std::size_t v = 0; v < nv; ++v) ext[v] = calc_extreme(column(v), inside, sign);
      flow_table_row(t, cols, [&](std::size_t c) {
        return c < nv ? ext[c].value : position((c - nv) % per, ext[(c - nv) / per].at);
      });
    }
  close_table(t);
}

void DO_LINE(const command_line_t& cl) {
  extract_options o{"line.dat"};
  if (!read_extract_options(cl, "LINE", 2, true, o)) return;
  if (!o.given[0] || !o.given[1]) {
    say("     Error: Both \"-p1\" and \"-p2\" parameters need to be supplied to LINE command...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (o.n < 2) {
    say("     Error: a line needs at least 2 points (\"-n " + fmt_i(o.n) + "\"). LINE command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // Every point's quantities are held until the table is written.
  std::string why;
  if (!FITS_IN_MEMORY(static_cast<double>(o.n) * static_cast<double>(NQ * sizeof(double) + 1), why)) {
    say("     Error: " + fmt_i(o.n) + " points along a line need " + why + ". LINE command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  say("     Extracting data along a line:");
  say("       * Data to be written to file \"" + trim(o.file) + "\"");
  say("       * Number of data points along line to be interpolated = " + fmt_i(o.n));
  say("       * Coordinate for start of line = (" + corner_text(o.P[0]));
  say("       * Coordinate for end of line = (" + corner_text(o.P[1]));
  say_extract_modes(o);
  const std::size_t nd = mesh_data.Ndimension == 3 ? 3u : 2u;
  EXTRACT_DATA_ALONG_LINE(o.file, o.n, std::span<const double>(o.P[0].data(), nd),
                          std::span<const double>(o.P[1].data(), nd), o.user_fn, o.fn_str, o.averages, o.extrema);
}

}  // namespace trelk

// The sheet command: the base flow, or a formula of it, on an n x n grid spread bilinearly
// between four corner points, or its trapezoidal mean over the sheet and its extremes.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/flow_point.hpp"
#include "diagnostics/postprocessing.hpp"
#include "expr/math_parser.hpp"
#include "mesh/mesh.hpp"

namespace trelk {

namespace {

// n^2 grid points are counted in 32 bits.
constexpr std::int32_t LARGEST_SHEET_SIDE = 46340;

// The trapezoid weight of grid point (i, j) of n x n: 1/4 at the corners, 1/2 on the edges.
double trapezoid_weight(std::int64_t i, std::int64_t j, std::int64_t n) {
  // Over the whole grid the weights add up to (n - 1)^2. For n = 3 that is 4 * 1/4 + 4 * 1/2 + 1 =
  // 4.
  const double wi = (i == 1 || i == n) ? 0.5 : 1.0, wj = (j == 1 || j == n) ? 0.5 : 1.0;
  return wi * wj;
}

}  // namespace

// n must be at least 2, because the step divides by n - 1; DO_SHEET checks this before calling.
void EXTRACT_DATA_OVER_SHEET(const std::string& file_name, std::int32_t n,
                             const std::array<std::array<double, 3>, 4>& P, bool user_fn, const std::string& fn_str,
                             bool averages, bool extrema) {
  const std::size_t nd = mesh_data.Ndimension == 3 ? 3u : 2u;
  std::int32_t fn_id = 0;
  if (user_fn) {
    // Compiling comes before the table is opened, so a formula in error leaves the file untouched.
    if (!compile_field_formula(fn_str, field_variable_list, fn_id)) {
      say("     Error: the function \"" + trim(fn_str) + "\" could not be compiled. SHEET command not executed...");
      return;
    }
    say("     Parsed function \"" + trim(fn_str) + "\" for evaluation in \"SHEET\" command.");
  }
  const bool point_rows = !averages && !extrema;
  const std::vector<flow_column> cols = flow_point_columns(user_fn, point_rows, true);
  table_file t;
  open_flow_table(t, file_name, cols);

  // Point rows go to the table as they are made; averages and extremes are accumulated.
  const std::size_t nc = cols.size();
  // The starting limits are reversed so that the first sample replaces both. hi starts from -max()
  // because min() is the smallest positive number and would hide a field that is negative
  // throughout.
  std::vector<double> sum(nc, 0.0), lo(nc, std::numeric_limits<double>::max()),
      hi(nc, -std::numeric_limits<double>::max());
  std::int64_t inside = 0;
  std::vector<double> q(NQ);
  flow_point_work pw;
  const std::int64_t nn = n, points = nn * nn;
  const double step = 1.0 / static_cast<double>(n - 1);
  for (std::int64_t m = 1; m <= points; ++m) {
    // i runs fastest. With n = 3, m = 5 gives i = 2 and j = 2, hence s = r = 0.5, the middle of
    // the sheet.
    const std::int64_t i = (m - 1) % nn + 1, j = (m - 1) / nn + 1;
    const double s = static_cast<double>(i - 1) * step, r = static_cast<double>(j - 1) * step;
    std::array<double, 3> x{}, para{};
    // (s, r) = (0, 0), (0, 1), (1, 1) and (1, 0) give corners 1, 2, 3 and 4, so the corners must
    // be supplied in order around the sheet; swapping two neighbours makes it cross itself.
    for (std::size_t d = 0; d < nd; ++d)
      x[d] = (1 - s) * ((1 - r) * P[0][d] + r * P[1][d]) + s * (r * P[2][d] + (1 - r) * P[3][d]);
    const std::int32_t e = locate_point(x, para);
    if (e == 0) {
      say("     ***** Warning: Point outside domain - point data not written to file. *****");
      // The placeholder keeps one line per grid point, n * n in all, so a row's position still
      // tells its (i, j).
      if (point_rows) table_line(t, "***** Point outside domain *****");
      continue;
    }
    std::fill(q.begin(), q.end(), 0.0);
    for (std::size_t d = 0; d < nd; ++d) q[Q_X + d] = x[d];
    sample_flow_point(e, std::span<const double>(para.data(), nd), q, pw);
    // The formula reads the sampled values in q, so it must come after sample_flow_point; its
    // result goes into q as well and is then treated like the other columns.
    if (fn_id != 0) S_EVALUATEFN_REAL(fn_id, field_values_of_point(q), q[Q_FN]);
    inside += 1;
    if (point_rows) {
      flow_table_row(t, cols, [&](std::size_t c) { return q[cols[c].q]; });
      continue;
    }
    const double w = trapezoid_weight(i, j, nn);
    for (std::size_t c = 0; c < nc; ++c) {
      const double v = q[cols[c].q];
      sum[c] += w * v;
      lo[c] = std::min(lo[c], v);
      hi[c] = std::max(hi[c], v);
    }
  }
  // The formula is needed only inside the loop and is released once, whichever kind of output
  // follows.
  if (fn_id != 0) release_tallied_formula(fn_id);
  if (averages) {
    // The trapezoid rule over the sheet coordinates, its weights scaled up by the share of
    // points that lie inside.
    if (inside == 0) say("     Warning: no point of the sheet lies inside the domain - the averages are set to zero.");
    // For n = 3 with all 9 points inside, scale = 9 / (9 * 4) = 1/4, which turns the weight sum 4
    // into a mean of 1 for a constant field of 1. With 6 points inside it rises to 9 / (6 * 4) =
    // 0.375.
    const double scale = inside == 0 ? 0.0
                                     : static_cast<double>(points) /
                                           (static_cast<double>(inside) * static_cast<double>((nn - 1) * (nn - 1)));
    flow_table_row(t, cols, [&](std::size_t c) { return scale * sum[c]; });
  }
  // Averages and extremes can be asked for together; the rows then come in the order mean,
  // smallest, largest.
  if (extrema) {
    flow_table_row(t, cols, [&](std::size_t c) { return lo[c]; });
    flow_table_row(t, cols, [&](std::size_t c) { return hi[c]; });
  }
  close_table(t);
}

void DO_SHEET(const command_line_t& cl) {
  extract_options o{"sheet.dat"};
  if (!read_extract_options(cl, "SHEET", 4, false, o)) return;
  // given holds one flag per corner; a corner left out is refused here so that its default
  // coordinates are not used.
  if (std::find(o.given.begin(), o.given.end(), false) != o.given.end()) {
    say("     Error: All of \"-p1\", \"-p2\", \"-p3\" and \"-p4\" parameters need to be supplied to SHEET command...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // 46340 squared is 2147395600, which still fits a signed 32-bit integer, while 46341 squared
  // does not. The lower limit keeps n - 1 from being zero.
  if (o.n < 2 || o.n > LARGEST_SHEET_SIDE) {
    say("     Error: a sheet needs from 2 to " + fmt_i(LARGEST_SHEET_SIDE) + " points in each direction (\"-n " +
        fmt_i(o.n) + "\"). SHEET command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  say("     Extracting data over a sheet:");
  say("       * Data to be written to file \"" + trim(o.file) + "\"");
  say("       * Number of data points in both sheet directions to be interpolated = " + fmt_i(o.n));
  for (std::size_t a = 0; a < 4; ++a)
    say("       * Sheet vertex " + fmt_i(static_cast<std::int64_t>(a) + 1) + " = (" + corner_text(o.P[a]));
  say_extract_modes(o);
  EXTRACT_DATA_OVER_SHEET(o.file, o.n, o.P, o.user_fn, o.fn_str, o.averages, o.extrema);
}

}  // namespace trelk

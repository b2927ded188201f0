#include "output/tec_merged.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "mesh/mesh.hpp"
#include "output/tec_out.hpp"

namespace trelk {

namespace {

constexpr double MERGE_TOL = 1e-9;
// Points are hashed by the cell of a grid of spacing 2^-20 that holds them. The scaling by a
// power of two is exact, so equal coordinates always fall into one cell; a point is looked up
// in a neighbouring cell too only when it lies within twice the tolerance of an edge (the
// factor covers the rounding of the single-precision difference).
constexpr double CELLS_PER_UNIT = 1048576.0;
constexpr double EDGE_MARGIN = 2.0 * MERGE_TOL * CELLS_PER_UNIT;

// The boundary points of each cell, in increasing order, as lists threaded through next. The
// cells are kept in the order they were first met, which keeps the cells of neighbouring
// elements near each other in memory; a table of open addressing keyed by the two cell
// indices holds only their positions (0: an empty slot).
struct cell_table {
  struct cell {
    std::uint64_t kx, ky;
    std::int32_t head, tail;  // 1-based points
  };
  std::vector<cell> cells;
  std::vector<std::int32_t> slots;  // 1-based positions in cells
  std::size_t mask = 0;

  explicit cell_table(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < 2 * expected) cap *= 2;
    slots.assign(cap, 0);
    mask = cap - 1;
    cells.reserve(expected);
  }
  static std::size_t hash(std::uint64_t kx, std::uint64_t ky) {
    std::uint64_t h = kx * 0x9E3779B97F4A7C15ull ^ (ky + 0x7F4A7C159E3779B9ull + (kx << 6) + (kx >> 2));
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  // The slot of the cell, or the empty slot where it would go.
  std::int32_t& slot_of(std::uint64_t kx, std::uint64_t ky) {
    for (std::size_t i = hash(kx, ky) & mask;; i = (i + 1) & mask) {
      std::int32_t& s = slots[i];
      if (s == 0 || (cells[uz(s - 1)].kx == kx && cells[uz(s - 1)].ky == ky)) return s;
    }
  }
  // The first point of the cell's list, 0 when the cell holds none.
  std::int32_t first(double cx, double cy) {
    const std::int32_t s = slot_of(std::bit_cast<std::uint64_t>(cx), std::bit_cast<std::uint64_t>(cy));
    return s == 0 ? 0 : cells[uz(s - 1)].head;
  }
  void append(double cx, double cy, std::int32_t point, std::vector<std::int32_t>& next) {
    const std::uint64_t kx = std::bit_cast<std::uint64_t>(cx), ky = std::bit_cast<std::uint64_t>(cy);
    std::int32_t& s = slot_of(kx, ky);
    if (s == 0) {
      cells.push_back({kx, ky, point, point});
      s = static_cast<std::int32_t>(cells.size());
      return;
    }
    cell& c = cells[uz(s - 1)];
    next[uz(c.tail - 1)] = point;
    c.tail = point;
  }
};

bool close(float a, float b) { return std::fabs(static_cast<double>(a - b)) < MERGE_TOL; }

// The cell index of a coordinate along one direction, with the neighbouring index to search as
// well (equal to the own when none is needed). A negative zero takes the key of zero.
void cell_of(float v, double& own, double& other) {
  const double s = static_cast<double>(v) * CELLS_PER_UNIT;
  own = std::floor(s) + 0.0;
  const double f = s - own;
  other = f < EDGE_MARGIN ? own - 1.0 : f > 1.0 - EDGE_MARGIN ? own + 1.0 : own;
}

}  // namespace

tec_merged_zone TEC_MERGE_POINTS(std::span<const float> x, std::span<const float> y, std::int32_t n,
                                 std::int32_t nelem) {
  tec_merged_zone z;
  const std::int64_t per = static_cast<std::int64_t>(n) * n, total = per * std::max(nelem, 0);
  z.new_index.assign(uz(total), 0);
  cell_table grid(uz(std::max<std::int64_t>(4 * (n - 1), 1) * std::max(nelem, 0)));
  std::vector<std::int32_t> next(uz(total), 0);
  for (std::int64_t i = 0; i < total; ++i) {
    const std::int64_t local = i % per, a = local / n, b = local % n;
    const bool boundary = a == 0 || b == 0 || a == n - 1 || b == n - 1;
    const float xi = x[uz(i)], yi = y[uz(i)];
    const bool finite = std::isfinite(xi) && std::isfinite(yi);
    std::int32_t found = 0;
    double cx = 0.0, cy = 0.0;
    if (finite) {
      double ox = 0.0, oy = 0.0;
      cell_of(xi, cx, ox);
      cell_of(yi, cy, oy);
      const double xs[2] = {cx, ox}, ys[2] = {cy, oy};
      for (int p = 0; p < (ox != cx ? 2 : 1); ++p)
        for (int q = 0; q < (oy != cy ? 2 : 1); ++q) {
          // The first close point of each cell is its earliest; the earliest of all wins.
          for (std::int32_t d = grid.first(xs[p], ys[q]); d != 0 && (found == 0 || d < found); d = next[uz(d - 1)])
            if (close(x[uz(d - 1)], xi) && close(y[uz(d - 1)], yi)) {
              found = d;
              break;
            }
        }
    }
    if (found != 0) {
      z.new_index[uz(i)] = z.new_index[uz(found - 1)];
    } else {
      z.keep.push_back(static_cast<std::int32_t>(i + 1));
      z.new_index[uz(i)] = static_cast<std::int32_t>(z.keep.size());
    }
    if (boundary && finite) grid.append(cx, cy, static_cast<std::int32_t>(i + 1), next);
  }
  z.cells.reserve(uz(4 * static_cast<std::int64_t>(n - 1) * (n - 1) * std::max(nelem, 0)));
  for (std::int64_t e = 0; e < nelem; ++e)
    for (std::int64_t a = 0; a + 1 < n; ++a)
      for (std::int64_t b = 0; b + 1 < n; ++b) {
        const auto p = [&](std::int64_t i, std::int64_t j) { return z.new_index[uz(per * e + n * i + j)]; };
        z.cells.insert(z.cells.end(), {p(a, b), p(a, b + 1), p(a + 1, b + 1), p(a + 1, b)});
      }
  return z;
}

bool TEC_WRITE_MERGED_ZONE(const std::string& name, std::string_view title, std::span<const std::string> names,
                           std::span<const std::span<const double>> columns, std::string_view announce) {
  const mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts;
  const std::int64_t ncells = static_cast<std::int64_t>(N - 1) * (N - 1) * md.Nelem;
  if (md.Ndimension != 2) {
    say("     Error! A zone of merged element points needs a two-dimensional mesh. No Tecplot file created.");
    return false;
  }
  if (columns.size() < 2 || names.size() != columns.size() || !tec_mesh_writable(md.Nelemental, ncells, 4))
    return false;
  const std::size_t total = uz(md.Nelemental);
  std::vector<float> xs(total), ys(total), col(total);
  TEC_VEC_INTERP(columns[0], xs, N, 1);
  TEC_VEC_INTERP(columns[1], ys, N, 1);
  const tec_merged_zone z = TEC_MERGE_POINTS(xs, ys, N, md.Nelem);
  xs = {};
  ys = {};

  tec_writer w;
  w.name = name;
  if (!open_atomic(w.file, name)) {
    say("     Error! The Tecplot file \"" + name + "\" cannot be created: " + std::strerror(w.file.err) + ".");
    return false;
  }
  if (!announce.empty()) say(announce);
  const tec_zone_header zone{"Data zone", 3, static_cast<std::int64_t>(z.keep.size()), ncells};
  tec_put_header(w, title, names, std::span<const tec_zone_header>(&zone, 1));
  tec_put_zone_data_start(w, static_cast<std::int32_t>(columns.size()));
  std::vector<float> kept(z.keep.size());
  for (const std::span<const double> c : columns) {
    TEC_VEC_INTERP(c, col, N, 1);
    for (std::size_t j = 0; j < kept.size(); ++j) kept[j] = col[uz(z.keep[j] - 1)];
    tec_put_r4(w, kept);
  }
  tec_put_i4(w, z.cells);
  return tec_finish(w);
}

}  // namespace trelk

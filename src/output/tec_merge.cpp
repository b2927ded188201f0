#include "output/tec_merge.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/run_outcome.hpp"
#include "mesh/mesh.hpp"
#include "mesh/near_index.hpp"
#include "output/tec_out.hpp"

namespace trelk {

namespace {

// Whether the tensor node (j, k, l) lies on the boundary of its element: some index is 1 or N
// (l counts only in three dimensions).
bool on_element_boundary(std::int32_t j, std::int32_t k, std::int32_t l, std::int32_t N, bool three) {
  return j == 1 || j == N || k == 1 || k == N || (three && (l == 1 || l == N));
}

// The tolerance of two-dimensional coincidence, applied to the single-precision difference.
constexpr double MERGE_TOL_2D = 1e-9;

// Positions ahead whose table slot is fetched before they are searched.
constexpr std::size_t PREFETCH_AHEAD = 16;

bool close_2d(float a, float b) { return std::fabs(static_cast<double>(a - b)) < MERGE_TOL_2D; }

// Exact single-precision points keyed by their bit patterns, -0 as +0 so that the two zeros,
// which compare equal, share a key. Open addressing with linear probing; the value is the
// first position stored under the key.
struct exact_point_table {
  struct slot {
    std::uint32_t x = 0, y = 0, z = 0;
    std::int32_t position = 0;  // 0: empty
  };
  std::vector<slot> slots;
  std::size_t mask = 0;

  // At most `most` points are stored; the table keeps a third of its slots free even then, and
  // most of them when, as usual, neighbouring elements share their boundary nodes.
  explicit exact_point_table(std::size_t most) {
    std::size_t cap = 16;
    while (2 * cap < 3 * most) cap *= 2;
    slots.assign(cap, slot{});
    mask = cap - 1;
  }
  static std::uint32_t bits(float v) { return v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v); }
  static std::size_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    std::uint64_t h = (static_cast<std::uint64_t>(x) * 0x9e3779b97f4a7c15ull) ^
                      (static_cast<std::uint64_t>(y) * 0xc2b2ae3d27d4eb4full) ^
                      (static_cast<std::uint64_t>(z) * 0x165667b19e3779f9ull);
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
  // The slot where a search for this point starts is fetched ahead of its use: searches of
  // neighbouring positions land far apart in the table.
  void prefetch(float fx, float fy, float fz) const {
    __builtin_prefetch(&slots[hash(bits(fx), bits(fy), bits(fz)) & mask]);
  }
  // The position first stored at this point, or 0; with add, position is stored when there is
  // none yet.
  std::int32_t find(float fx, float fy, float fz, std::int32_t position, bool add) {
    const std::uint32_t x = bits(fx), y = bits(fy), z = bits(fz);
    for (std::size_t s = hash(x, y, z) & mask;; s = (s + 1) & mask) {
      slot& e = slots[s];
      if (e.position == 0) {
        if (add) e = slot{x, y, z, position};
        return 0;
      }
      if (e.x == x && e.y == y && e.z == z) return e.position;
    }
  }
};

// Whether a single-precision value can lie within the tolerance of another value only by
// being equal to it: from 2^-6 up the spacing of single-precision numbers is 2^-29 > 1e-9 on
// both sides of the value, while at 2^-6 itself the number below is only 2^-30 away. Two
// values within the tolerance are therefore both of this kind or both not.
bool spaced_beyond_tolerance(float v) { return std::fabs(v) > 0.015625f; }

}  // namespace

std::vector<std::int32_t> TEC_TENSOR_CELLS(std::int32_t nelem, std::int32_t N, std::int32_t ndim) {
  const bool three = ndim == 3;
  const std::int32_t b = three ? N : 1, per_elem = three ? N * N * N : N * N;
  const auto pos = [&](std::int32_t e, std::int32_t j, std::int32_t k, std::int32_t l) {
    return (e - 1) * per_elem + (j - 1) * N * b + (k - 1) * b + l;
  };
  const std::int32_t m = N - 1;
  std::vector<std::int32_t> cells;
  cells.reserve(uz(static_cast<std::int64_t>(nelem) * m * m * (three ? m * 8 : 4)));
  for (std::int32_t e = 1; e <= nelem; ++e)
    for (std::int32_t j = 1; j < N; ++j)
      for (std::int32_t k = 1; k < N; ++k) {
        if (!three) {
          cells.insert(cells.end(), {pos(e, j, k, 1), pos(e, j, k + 1, 1), pos(e, j + 1, k + 1, 1), pos(e, j + 1, k, 1)});
          continue;
        }
        for (std::int32_t l = 1; l < N; ++l)
          cells.insert(cells.end(), {pos(e, j, k, l), pos(e, j, k + 1, l), pos(e, j + 1, k + 1, l), pos(e, j + 1, k, l),
                                     pos(e, j, k, l + 1), pos(e, j, k + 1, l + 1), pos(e, j + 1, k + 1, l + 1),
                                     pos(e, j + 1, k, l + 1)});
      }
  return cells;
}

tec_merged_nodes TEC_MERGE_NODES(std::int32_t nelem, std::int32_t N, std::int32_t ndim, std::span<const float> x,
                                 std::span<const float> y, std::span<const float> z) {
  const bool three = ndim == 3;
  const std::int32_t b = three ? N : 1;
  const std::int64_t per_elem = static_cast<std::int64_t>(N) * N * b;
  const std::int64_t total = per_elem * nelem;
  const std::int64_t bnd_per_elem = three ? per_elem - static_cast<std::int64_t>(N - 2) * (N - 2) * (N - 2)
                                          : 4 * static_cast<std::int64_t>(N - 1);
  tec_merged_nodes out;
  out.map.assign(uz(total), 0);
  out.kept.clear();
  out.kept.reserve(uz(total));
  const auto new_number = [&](std::int32_t p) {
    out.kept.push_back(p);
    return static_cast<std::int32_t>(out.kept.size());
  };

  if (three) {
    // Only boundary positions can coincide; among equal points the first stored is the first
    // of the list.
    exact_point_table table(uz(bnd_per_elem * nelem));
    std::int32_t p = 0;
    for (std::int32_t e = 1; e <= nelem; ++e)
      for (std::int32_t j = 1; j <= N; ++j)
        for (std::int32_t k = 1; k <= N; ++k)
          for (std::int32_t l = 1; l <= N; ++l) {
            ++p;
            const std::size_t i = uz(p - 1);
            if (i + PREFETCH_AHEAD < x.size())
              table.prefetch(x[i + PREFETCH_AHEAD], y[i + PREFETCH_AHEAD], z[i + PREFETCH_AHEAD]);
            // A point with a NaN equals no point, itself included.
            const bool comparable = !std::isnan(x[i]) && !std::isnan(y[i]) && !std::isnan(z[i]);
            const std::int32_t q =
                on_element_boundary(j, k, l, N, true) && comparable ? table.find(x[i], y[i], z[i], p, true) : 0;
            out.map[i] = q > 0 ? out.map[uz(q - 1)] : new_number(p);
          }
    return out;
  }

  // Two dimensions: every position is compared with the boundary positions before it. Points
  // whose coordinates both lie beyond 2^-6 in magnitude can meet only their equals, which an
  // exact table finds; the others (near the axes, or on a tiny mesh) are looked up in cells of
  // the tolerance, which hold them in ascending order, and the least one within the tolerance is
  // the first match. A point with a coordinate that is not finite meets none.
  const std::size_t expected = uz(bnd_per_elem * nelem);
  exact_point_table table(expected);
  near_index ix;
  NEAR_INDEX_INIT(ix, 2, MERGE_TOL_2D, expected / 16);
  std::int32_t p = 0;
  for (std::int32_t e = 1; e <= nelem; ++e)
    for (std::int32_t j = 1; j <= N; ++j)
      for (std::int32_t k = 1; k <= N; ++k) {
        ++p;
        const std::size_t i = uz(p - 1);
        if (i + PREFETCH_AHEAD < x.size()) table.prefetch(x[i + PREFETCH_AHEAD], y[i + PREFETCH_AHEAD], 0.0f);
        const float xp = x[i], yp = y[i];
        const bool boundary = on_element_boundary(j, k, 1, N, false);
        std::int32_t q = 0;
        if (!std::isfinite(xp) || !std::isfinite(yp)) {
          q = 0;
        } else if (spaced_beyond_tolerance(xp) && spaced_beyond_tolerance(yp)) {
          q = table.find(xp, yp, 0.0f, p, boundary);
        } else {
          const double pt[2] = {xp, yp};
          q = std::max(0, NEAR_INDEX_LEAST(ix, pt, [&](std::int32_t c) {
                const std::size_t ci = uz(c - 1);
                return close_2d(x[ci], xp) && close_2d(y[ci], yp);
              }));
          if (boundary) NEAR_INDEX_ADD(ix, pt, p);
        }
        out.map[i] = q > 0 ? out.map[uz(q - 1)] : new_number(p);
      }
  return out;
}

bool TEC_WRITE_MERGED_ZONE(const std::string& name, std::string_view title, std::span<const std::string> names,
                           std::span<const std::span<const double>> columns, std::string_view announce) {
  const mesh_data_t& md = mesh_data;
  const std::int32_t N = md.Nqdpts;
  const std::int64_t ncells = static_cast<std::int64_t>(N - 1) * (N - 1) * md.Nelem;
  if (md.Ndimension != 2) {
    say("     Error! A zone of merged element points needs a two-dimensional mesh. No Tecplot file created.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  if (columns.size() < 2 || names.size() != columns.size() || !tec_mesh_writable(md.Nelemental, ncells, 4))
    return false;
  const std::size_t total = uz(md.Nelemental);
  std::vector<float> xs(total), ys(total), col(total);
  TEC_VEC_INTERP(columns[0], xs, N, 1);
  TEC_VEC_INTERP(columns[1], ys, N, 1);
  const tec_merged_nodes merged = TEC_MERGE_NODES(md.Nelem, N, 2, xs, ys, {});
  xs = {};
  ys = {};
  std::vector<std::int32_t> cells = TEC_TENSOR_CELLS(md.Nelem, N, 2);
  for (std::int32_t& c : cells) c = merged.map[uz(c - 1)];

  tec_writer w;
  w.name = name;
  if (!open_atomic(w.file, name)) {
    say("     Error! The Tecplot file \"" + name + "\" cannot be created: " + std::strerror(w.file.err) + ".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return false;
  }
  if (!announce.empty()) say(announce);
  const tec_zone_header zone{"Data zone", 3, static_cast<std::int64_t>(merged.kept.size()), ncells};
  tec_put_header(w, title, names, std::span<const tec_zone_header>(&zone, 1));
  tec_put_zone_data_start(w, static_cast<std::int32_t>(columns.size()));
  std::vector<float> kept(merged.kept.size());
  for (const std::span<const double> c : columns) {
    TEC_VEC_INTERP(c, col, N, 1);
    for (std::size_t j = 0; j < kept.size(); ++j) kept[j] = col[uz(merged.kept[j] - 1)];
    tec_put_r4(w, kept);
  }
  tec_put_i4(w, cells);
  return tec_finish(w);
}

}  // namespace trelk

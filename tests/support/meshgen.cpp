/*
 * Builds mesh files as text and runs the program's start-up in the test process. The 2-D and 3-D
 * grid writers pass the points of a structured grid through a mapping function, and the rectangle,
 * annulus and box only supply that mapping. The O-grid is made first as zero-based tables, which
 * two writers turn into a flat or an extruded mesh. The writers share one layout: vertex count,
 * vertex lines ending in their number, element count, then element lines of number, corners, side
 * ids and a closing 1. The side id editor finds its column by that layout, so they must change
 * together.
 */
#include "support/meshgen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <sstream>

#include "app/reset_records.hpp"
#include "app/startup.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "mesh/config.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk::test {

namespace {


// Appends the integers, each after a blank.
void add(std::string& s, std::initializer_list<long> values) {
  for (const long v : values) {
    s += ' ';
    s += std::to_string(v);
  }
}

}  // namespace

// Seventeen significant digits are enough for a double to read back as the same value. The longest
// result, such as -1.2345678901234567e-308, has 24 characters and fits the buffer.
std::string num17(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Vertices are numbered from 1 with i running fastest, and the element loops recompute the same
// numbers rather than look them up. Both nx and ny must be at least 1, as they divide the grid
// indices.
std::string mesh_2d(int nx, int ny, const map2& f, std::array<int, 4> ids) {
  std::string s = std::to_string((nx + 1) * (ny + 1)) + "\n";
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      const auto p = f(static_cast<double>(i) / nx, static_cast<double>(j) / ny);
      s += num17(p[0]);
      s += ' ';
      s += num17(p[1]);
      add(s, {1 + i + (nx + 1) * j});
      s += '\n';
    }
  s += std::to_string(nx * ny) + "\n";
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // v is the corner at the low end of i and j; v + nx + 1 is the vertex one row further. With
      // nx = 2, ny = 1 and ids 1 2 3 4, the second element has v = 2 and its line reads "2 2 3 6 5
      // 1 2 3 0 1".
      const int v = 1 + i + (nx + 1) * j;
      s += std::to_string(1 + i + nx * j);
      add(s, {v, v + 1, v + nx + 2, v + nx + 1});
      // Only a side on the rim of the grid gets its id. In a grid one element thick, the same
      // element carries the ids of both opposite sides.
      add(s, {j == 0 ? ids[0] : 0, i == nx - 1 ? ids[1] : 0, j == ny - 1 ? ids[2] : 0, i == 0 ? ids[3] : 0, 1});
      s += '\n';
    }
  return s;
}

// x1 > x0 and y1 > y0 keep the corners counter-clockwise; swapping one pair turns them clockwise.
std::string mesh_rect(int nx, int ny, double x0, double x1, double y0, double y1, std::array<int, 4> ids) {
  return mesh_2d(nx, ny, [=](double u, double v) { return std::array<double, 2>{x0 + (x1 - x0) * u, y0 + (y1 - y0) * v}; },
                 ids);
}

// Sides count from 1, in the order of the id columns. An element number that does not occur leaves
// the entries as they were.
std::string with_side_id(const std::string& mesh, int elem, int side, int id) {
  std::vector<std::string> lines = split_lines(mesh);
  // Skips the vertex count, that many vertex lines and the element count, so that a vertex line is
  // not taken for an element.
  const std::size_t first = static_cast<std::size_t>(std::stol(lines.at(0))) + 2;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::vector<std::string> items;
    for (std::string t; in >> t;) items.push_back(t);
    if (items.empty() || std::stoi(items[0]) != elem) continue;
    // A hexahedron's line has 1 + 8 + 6 + 1 = 16 items and a quadrilateral's 1 + 4 + 4 + 1 = 10.
    // The offset is the last corner's column, so side 1 lands on item 9 or item 5.
    items.at((items.size() == 16 ? 8 : 4) + static_cast<std::size_t>(side)) = std::to_string(id);
    lines[i].clear();
    for (const std::string& t : items) lines[i] += (lines[i].empty() ? "" : " ") + t;
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Growing r and growing angle keep the map's orientation. The ends at t0 and t1 have separate
// vertices even when the range is a full turn.
std::string mesh_annulus(int nr, int nt, double r0, double r1, double t0, double t1, std::array<int, 4> ids, double xc,
                         double yc) {
  return mesh_2d(nr, nt,
                 [=](double u, double v) {
                   const double r = r0 + (r1 - r0) * u, t = t0 + (t1 - t0) * v;
                   return std::array<double, 2>{xc + r * std::cos(t), yc + r * std::sin(t)};
                 },
                 ids);
}

std::string mesh_3d(int nx, int ny, int nz, const map3& f, std::array<int, 6> ids) {
  const int px = nx + 1, py = ny + 1;
  // The number from 1 of grid point (i, j, k), i fastest and k slowest. For nx = 2 and ny = 1,
  // point (1, 1, 1) is 1 + 1 + 3 * (1 + 2 * 1) = 11.
  const auto vid = [&](int i, int j, int k) { return 1 + i + px * (j + py * k); };
  std::string s = std::to_string(px * py * (nz + 1)) + "\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        const auto p = f(static_cast<double>(i) / nx, static_cast<double>(j) / ny, static_cast<double>(k) / nz);
        for (const double c : p) {
          s += num17(c);
          s += ' ';
        }
        s += std::to_string(vid(i, j, k));
        s += '\n';
      }
  s += std::to_string(nx * ny * nz) + "\n";
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        s += std::to_string(1 + i + nx * (j + ny * k));
        // The four corners of the lower face go round counter-clockwise, then those of the upper
        // face in the same order, each above its partner.
        for (const int kk : {k, k + 1})
          for (const auto& [di, dj] : {std::array<int, 2>{0, 0}, {1, 0}, {1, 1}, {0, 1}})
            add(s, {vid(i + di, j + dj, kk)});
        const int b[6] = {k == 0 ? ids[0] : 0,      j == 0 ? ids[1] : 0,      i == nx - 1 ? ids[2] : 0,
                          j == ny - 1 ? ids[3] : 0, i == 0 ? ids[4] : 0,      k == nz - 1 ? ids[5] : 0};
        for (const int id : b) add(s, {id});
        add(s, {1});
        s += '\n';
      }
  return s;
}

std::string mesh_box(int nx, int ny, int nz, std::array<double, 6> b, std::array<int, 6> ids) {
  return mesh_3d(nx, ny, nz,
                 [=](double u, double v, double w) {
                   return std::array<double, 3>{b[0] + (b[1] - b[0]) * u, b[2] + (b[3] - b[2]) * v, b[4] + (b[5] - b[4]) * w};
                 },
                 ids);
}

o_grid make_o_grid() {
  const std::vector<double> rings{0.5, 0.55, 0.6};
  constexpr int around = 8;
  constexpr double turn = 0.2, pi = 3.14159265358979323846;
  const int nr = static_cast<int>(rings.size()), layers = nr + 3;
  // The point at angle t on a square of half-width h whose sides are turned with the grid.
  // Dividing by the larger turned coordinate puts it on a side: even i gives radius h, odd i a
  // corner at h * sqrt(2), about 2.12 for h = 1.5.
  const auto on_square = [&](double h, double t) {
    const double m = std::max(std::fabs(std::cos(t - turn)), std::fabs(std::sin(t - turn)));
    return std::array<double, 2>{h * std::cos(t) / m, h * std::sin(t) / m};
  };
  o_grid g;
  for (int l = 0; l < layers; ++l)
    for (int i = 0; i < around; ++i) {
      const double t = 2.0 * pi * i / around + turn;
      if (l < nr) {
        g.vtx.push_back(
            {rings[static_cast<std::size_t>(l)] * std::cos(t), rings[static_cast<std::size_t>(l)] * std::sin(t)});
      } else if (l == nr) {
        // The midpoint between the last ring and the inner square at the same angle: for i = 0 its
        // radius is (0.6 + 1.5) / 2 = 1.05.
        const std::array<double, 2> b = on_square(1.5, t);
        g.vtx.push_back({0.5 * (rings.back() * std::cos(t) + b[0]), 0.5 * (rings.back() * std::sin(t) + b[1])});
      } else {
        g.vtx.push_back(on_square(l == nr + 1 ? 1.5 : 4.0, t));
      }
    }
  // The remainder closes the ring: the last element's i + 1 = 8 becomes vertex 0 of the same
  // layer.
  const auto v = [&](int l, int i) { return l * around + (i % around); };
  for (int l = 0; l + 1 < layers; ++l)
    for (int i = 0; i < around; ++i) {
      g.quad.push_back({v(l, i), v(l + 1, i), v(l + 1, i + 1), v(l, i + 1)});
      // Side 1 is the outer side of the element and side 3 the inner; sides 0 and 2 are radial and
      // straight. The element at l = 2 is therefore curved only on its inner side, at radius 0.6.
      g.arc.push_back({false, l + 1 < nr, false, l < nr});
      g.ids.push_back({0, l + 2 == layers ? 2 : 0, 0, l == 0 ? 1 : 0});
    }
  return g;
}

std::string mesh_o_grid(const o_grid& g) {
  std::string s = std::to_string(g.vtx.size()) + "\n";
  for (std::size_t v = 0; v < g.vtx.size(); ++v) {
    s += num17(g.vtx[v][0]);
    s += ' ';
    s += num17(g.vtx[v][1]);
    add(s, {static_cast<long>(v) + 1});
    s += '\n';
  }
  s += std::to_string(g.quad.size()) + "\n";
  for (std::size_t q = 0; q < g.quad.size(); ++q) {
    s += std::to_string(q + 1);
    for (const int c : g.quad[q]) add(s, {c + 1});
    for (const int id : g.ids[q]) add(s, {id});
    add(s, {1});
    s += '\n';
  }
  return s;
}

// Each of the three planes repeats the flat vertices, so vertex v of plane k has the number v + 1
// + nv * k.
std::string mesh_o_grid_3d(const o_grid& g) {
  const long nv = static_cast<long>(g.vtx.size()), nq = static_cast<long>(g.quad.size());
  std::string s = std::to_string(3 * nv) + "\n";
  for (long k = 0; k <= 2; ++k)
    for (long v = 0; v < nv; ++v) {
      for (const double c : {g.vtx[static_cast<std::size_t>(v)][0], g.vtx[static_cast<std::size_t>(v)][1], 0.5 * k}) {
        s += num17(c);
        s += ' ';
      }
      s += std::to_string(v + 1 + nv * k);
      s += '\n';
    }
  s += std::to_string(2 * nq) + "\n";
  for (long k = 0; k < 2; ++k)
    for (long q = 0; q < nq; ++q) {
      s += std::to_string(q + 1 + nq * k);
      for (const long kk : {k, k + 1})
        for (const int c : g.quad[static_cast<std::size_t>(q)]) add(s, {c + 1 + nv * kk});
      // The bottom id comes before the four side ids and the top id after them, which matches the
      // face order of the structured 3-D writer.
      add(s, {k == 0 ? 3 : 0});
      for (const int id : g.ids[static_cast<std::size_t>(q)]) add(s, {id});
      add(s, {k == 1 ? 4 : 0, 1});
      s += '\n';
    }
  return s;
}

// The inflow profile is zero at y = 0 and y = 1, where the walls lie, and peaks at 0.25 midway.
void write_channel(const scratch_dir& dir, bool with_scalar) {
  dir.write("chan.msh", mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}));
  std::string cfg = "mesh_file chan.msh\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 'y*(1-y)'\nbtag 2 p 1\nbtag 2 vel 3\n";
  if (with_scalar) cfg += "btag 1 s 1 1\nbtag 3 s 1 0\nbtag 2 s 2 0\nbtag 4 s 2 0\n";
  dir.write("trelk.cfg", cfg);
}

setup_run run_setup(const scratch_dir& dir, const std::string& cfg, const std::string& mesh_name,
                    const std::string& mesh_text) {
  RESET_ALL_RECORDS();
  dir.write("trelk.cfg", cfg);
  if (!mesh_name.empty()) dir.write(mesh_name, mesh_text);
  const std::filesystem::path here = std::filesystem::current_path();
  // The configuration names its mesh without a folder, so the start-up has to run inside the
  // scratch folder.
  std::filesystem::current_path(dir.path);
  setup_run r;
  {
    stdout_capture cap;
    try {
      GET_CFG_INFO();
    } catch (const trelk_stopped& s) {
      r.stopped = true;
      r.status = s.status;
    }
    // Taken after the catch, so the text printed before a stop is kept too.
    r.output = cap.take();
  }
  std::filesystem::current_path(here);
  return r;
}

}  // namespace trelk::test

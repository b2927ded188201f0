// A two-dimensional channel case for the benchmarks that need a whole start-up: trelk.cfg and
// a mesh file of side x side elements over [0, 4] x [0, 1] (walls and inflow Dirichlet,
// outflow pressure Dirichlet) in a folder, read there as the program reads them; the
// rectangle mesh writer the other cases use.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/startup.hpp"
#include "base/io.hpp"
#include "mesh/config.hpp"
#include "mesh/mesh.hpp"

namespace trelk::bench {

// Standard output to /dev/null (or to the log file named) while the set-up and the work
// print their reports.
struct quiet {
  int saved = -1;
  explicit quiet(const char* to = "/dev/null") {
    std::fflush(stdout);
    saved = dup(1);
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    close(out);
  }
  ~quiet() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

// Writes the case into dir; distorted meshes move the interior vertices so that no two
// elements are congruent.
inline void write_channel(const std::filesystem::path& dir, int side, int N, bool distorted) {
  std::filesystem::create_directories(dir);
  std::ofstream cfg(dir / "trelk.cfg");
  cfg << "mesh_file m.msh\ngvar_n " << N << "\ngvar_dt 0.01\ngvar_rkv 100\n"
      << "btag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 '4*y*(1-y)'\nbtag 2 p 1\n";
  cfg.close();
  std::ofstream m(dir / "m.msh");
  const int p = side + 1;
  m << p * p << "\n";
  m.precision(17);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < p; ++i) {
      const double u = static_cast<double>(i) / side, v = static_cast<double>(j) / side;
      const double s = distorted ? 0.2 / side * std::sin(37.0 * u + 11.0 * v) * std::sin(M_PI * u) * std::sin(M_PI * v) : 0.0;
      m << 4.0 * u + 4.0 * s << " " << v + s << " " << 1 + i + p * j << "\n";
    }
  m << side * side << "\n";
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const int v = 1 + i + p * j;
      m << 1 + i + side * j << " " << v << " " << v + 1 << " " << v + p + 1 << " " << v + p << " " << (j == 0 ? 1 : 0)
        << " " << (i == side - 1 ? 2 : 0) << " " << (j == side - 1 ? 3 : 0) << " " << (i == 0 ? 4 : 0) << " 1\n";
    }
}

// The value with 17 significant digits, as mesh files and formulas carry numbers.
inline std::string num17(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// A mesh file of nx x ny rectangles over [x0, x1] x [y0, y1], boundary ids 1..4 bottom, right,
// top, left.
inline std::string rect_mesh_text(int nx, int ny, double x0, double x1, double y0, double y1) {
  std::string s = std::to_string((nx + 1) * (ny + 1)) + "\n";
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      s += num17(x0 + (x1 - x0) * i / nx) + " " + num17(y0 + (y1 - y0) * j / ny) + " " +
           std::to_string(1 + i + (nx + 1) * j) + "\n";
  s += std::to_string(nx * ny) + "\n";
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int v = 1 + i + (nx + 1) * j;
      s += std::to_string(1 + i + nx * j) + " " + std::to_string(v) + " " + std::to_string(v + 1) + " " +
           std::to_string(v + nx + 2) + " " + std::to_string(v + nx + 1) + " " + std::to_string(j == 0 ? 1 : 0) + " " +
           std::to_string(i == nx - 1 ? 2 : 0) + " " + std::to_string(j == ny - 1 ? 3 : 0) + " " +
           std::to_string(i == 0 ? 4 : 0) + " 1\n";
    }
  return s;
}

// The start-up in dir, quietly.
inline void start_up_in(const std::filesystem::path& dir) {
  reset_input_reader();
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    quiet q;
    GET_CFG_INFO();
  }
  std::filesystem::current_path(here);
}

}  // namespace trelk::bench

// Test meshes and set-up runs: mesh files of structured quadrilateral and hexahedral grids
// (rectangles, annular sectors, boxes, cylindrical shells), and the start-up of the
// discretisation run in a scratch folder with every record reset first.
#pragma once
#include <array>
#include <functional>
#include <string>

#include "support/harness.hpp"

namespace trelk::test {

using map2 = std::function<std::array<double, 2>(double u, double v)>;
using map3 = std::function<std::array<double, 3>(double u, double v, double w)>;

// The value with 17 significant digits, as mesh files and formulas in tests carry numbers.
std::string num17(double v);

// A grid of nx x ny quadrilaterals over the unit square (u, v) mapped by f; the element
// vertices run counter-clockwise in (u, v). ids: boundary ids of the sides v = 0, u = 1,
// v = 1, u = 0 (0: leave the side interior-marked).
std::string mesh_2d(int nx, int ny, const map2& f, std::array<int, 4> ids);
// Rectangle [x0, x1] x [y0, y1]; ids bottom, right, top, left.
std::string mesh_rect(int nx, int ny, double x0, double x1, double y0, double y1, std::array<int, 4> ids);
// Annular sector r in [r0, r1], angle in [t0, t1] (radians) about (xc, yc), u along r and v
// along the angle; ids: the side at t0, outer arc, the side at t1, inner arc.
std::string mesh_annulus(int nr, int nt, double r0, double r1, double t0, double t1, std::array<int, 4> ids,
                         double xc = 0.0, double yc = 0.0);

// nx x ny x nz hexahedra over the unit cube mapped by f; ids of the faces w = 0 (bottom),
// v = 0, u = 1, v = 1, u = 0 and w = 1 (top), in the mesh file's face order B1..B6.
std::string mesh_3d(int nx, int ny, int nz, const map3& f, std::array<int, 6> ids);
std::string mesh_box(int nx, int ny, int nz, std::array<double, 6> box /* x0 x1 y0 y1 z0 z1 */,
                     std::array<int, 6> ids);


// A channel of two elements with four boundaries in dir, as trelk.cfg and chan.msh: walls 1
// and 3, an inflow profile on 4 and an outflow on 2; with_scalar adds a temperature field.
void write_channel(const scratch_dir& dir, bool with_scalar = false);

struct setup_run {
  bool stopped = false;  // the run ended through the fatal stop
  int status = 0;
  std::string output;
};
// Writes trelk.cfg (and the mesh file, when a name is given) into dir and runs the start-up
// there, in this process, capturing what it prints.
setup_run run_setup(const scratch_dir& dir, const std::string& cfg, const std::string& mesh_name = "",
                    const std::string& mesh_text = "");

}  // namespace trelk::test

// Test meshes and set-up runs: mesh files of structured quadrilateral and hexahedral grids
// (rectangles, annular sectors, boxes, cylindrical shells), and the start-up of the
// discretisation run in a scratch folder with every record reset first.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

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

// The mesh text with the boundary id of side (face) `side` of element `elem` set to `id`.
std::string with_side_id(const std::string& mesh, int elem, int side, int id);

// Large elements beside small ones: an O-grid about the hole r < 0.5 with thin rings of curved
// elements (radii 0.5, 0.55, 0.6; curved by gvar_circular 0 0), two blending layers to the
// square of half-width 1.5 (the first midway), then large elements out to the square of
// half-width 4, eight elements around. A point of a large element near the middle of its inner
// side lies nearer to a blending vertex than to any corner of its own element. The grid is
// turned by 0.2 about the origin, so that an arc's farthest reach along x or y lies between the
// nodes of its side.
struct o_grid {
  std::vector<std::array<double, 2>> vtx;
  std::vector<std::array<int, 4>> quad;  // zero-based vertices, counter-clockwise, ring by ring outwards
  std::vector<std::array<bool, 4>> arc;  // side s, from corner s to s + 1, on a circle about the origin
  std::vector<std::array<int, 4>> ids;   // boundary id of side s: 1 the hole, 2 the outer square
};
o_grid make_o_grid();
std::string mesh_o_grid(const o_grid& g);
// The O-grid extruded over z in [0, 1] in two layers of hexahedra (the lower layer first);
// ids 3 the bottom, 4 the top.
std::string mesh_o_grid_3d(const o_grid& g);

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

// The adjacency passes of the mesh reader: the reports and pictures of the vertex and
// element graphs, and the renumberings, which change names and row order but never the mesh:
// every element keeps its corners, sides, curved boundaries and kinks, and a flow computed
// or saved on a renumbered mesh is the flow of the mesh as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_adjacency.hpp"
#include "mesh/numbering.hpp"
#include "output/saveload.hpp"
#include "support/graphgen.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"
#include "support/picture_check.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using ivec = std::vector<std::int32_t>;

bool has(const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a renumbering may move, taken after a start-up.
struct mesh_view {
  std::int32_t per = 4, nbnd = 4, npe = 0;
  std::vector<double> x, y, z, node_x, node_y, node_z;
  ivec elem_vtx, elem_bnd, file_number, rotation;
  std::string output;
  static mesh_view take(const std::string& output) {
    const mesh_data_t& md = mesh_data;
    return {md.Nvtx_elem, md.Nbnd_elem,        md.npe,           md.vtx_x,        md.vtx_y,
            md.vtx_z,     geometry.node_x,     geometry.node_y,  geometry.node_z, md.elem_vtx,
            md.elem_bnd,  md.elem_file_number, md.elem_rotation, output};
  }
  std::int32_t nelem() const { return static_cast<std::int32_t>(file_number.size()); }
  std::int32_t nvert() const { return static_cast<std::int32_t>(x.size()); }
  std::int32_t row_of(std::int32_t f) const {
    for (std::int32_t e = 1; e <= nelem(); ++e)
      if (file_number[static_cast<std::size_t>(e - 1)] == f) return e;
    return 0;
  }
  std::int32_t corner(std::int32_t e, std::int32_t c) const {
    return elem_vtx[static_cast<std::size_t>((e - 1) * per + c - 1)];
  }
};

mesh_view start(const scratch_dir& dir, const std::string& mesh, std::int32_t option, const std::string& extra = "") {
  const std::string statement = option < -1 ? "mesh_file m.msh\n" : "mesh_file m.msh " + std::to_string(option) + "\n";
  const setup_run r = run_setup(dir, statement + extra, "m.msh", mesh);
  EXPECT_FALSE(r.stopped) << r.output;
  return mesh_view::take(r.output);
}

// The figure printed after the text, -1 when the line is missing.
std::int32_t figure(const std::string& out, const std::string& text) {
  const std::size_t at = out.find(text);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + text.size());
}

const char* const AFTER[4] = {"", "reverse Cuthill-McKee (RCM)", "Gibbs-Poole-Stockmeyer (GPS)", "spectral sequencing"};

// The same mesh before (plain) and after a renumbering: element rows found by their
// mesh-file number keep corner positions, boundary ids, rotation and every node position;
// old-to-new numbers of vertices and elements, read off the tables.
struct moves {
  ivec vertex, element;
};
moves same_mesh(const mesh_view& plain, const mesh_view& r, const std::string& what) {
  moves mv{ivec(static_cast<std::size_t>(plain.nvert()), 0), ivec(static_cast<std::size_t>(plain.nelem()), 0)};
  EXPECT_EQ(r.nelem(), plain.nelem()) << what;
  EXPECT_EQ(r.nvert(), plain.nvert()) << what;
  if (r.nelem() != plain.nelem() || r.nvert() != plain.nvert()) return mv;
  for (std::int32_t p = 1; p <= plain.nelem(); ++p) {
    const std::int32_t e = r.row_of(plain.file_number[static_cast<std::size_t>(p - 1)]);
    EXPECT_GT(e, 0) << what;
    if (e == 0) continue;
    mv.element[static_cast<std::size_t>(p - 1)] = e;
    for (std::int32_t c = 1; c <= plain.per; ++c) {
      const auto a = static_cast<std::size_t>(plain.corner(p, c) - 1), b = static_cast<std::size_t>(r.corner(e, c) - 1);
      mv.vertex[a] = static_cast<std::int32_t>(b + 1);
      EXPECT_EQ(r.x[b], plain.x[a]) << what << ": element " << p << " corner " << c;
      EXPECT_EQ(r.y[b], plain.y[a]) << what;
      EXPECT_EQ(r.z[b], plain.z[a]) << what;
    }
    for (std::int32_t s = 0; s < plain.nbnd; ++s)
      EXPECT_EQ(r.elem_bnd[static_cast<std::size_t>((e - 1) * r.nbnd + s)],
                plain.elem_bnd[static_cast<std::size_t>((p - 1) * plain.nbnd + s)])
          << what;
    EXPECT_EQ(r.rotation[static_cast<std::size_t>(e - 1)], plain.rotation[static_cast<std::size_t>(p - 1)]) << what;
    for (std::int32_t l = 0; l < plain.npe; ++l) {
      const auto a = static_cast<std::size_t>((p - 1) * plain.npe + l),
                 b = static_cast<std::size_t>((e - 1) * r.npe + l);
      EXPECT_NEAR(r.node_x[b], plain.node_x[a], 1e-12) << what << ": element " << p << " node " << l + 1;
      EXPECT_NEAR(r.node_y[b], plain.node_y[a], 1e-12) << what;
      EXPECT_NEAR(plain.node_z.empty() ? 0.0 : r.node_z[b], plain.node_z.empty() ? 0.0 : plain.node_z[a], 1e-12)
          << what;
    }
  }
  // A vertex that no element uses keeps its coordinates under its new number.
  for (std::int32_t v = 1; v <= plain.nvert(); ++v) {
    if (mv.vertex[static_cast<std::size_t>(v - 1)] != 0) continue;
    for (std::int32_t w = 1; w <= r.nvert(); ++w)
      if (r.x[static_cast<std::size_t>(w - 1)] == plain.x[static_cast<std::size_t>(v - 1)] &&
          r.y[static_cast<std::size_t>(w - 1)] == plain.y[static_cast<std::size_t>(v - 1)])
        mv.vertex[static_cast<std::size_t>(v - 1)] = w;
  }
  EXPECT_TRUE(is_permutation(mv.vertex, plain.nvert())) << what;
  EXPECT_TRUE(is_permutation(mv.element, plain.nelem())) << what;
  return mv;
}

// The four report lines of a run with the given option, checked against the graphs built
// from the tables: before, those the mesh file gave; after, those the run left, which are
// the first ones under the renumbering that the tables show. The mesh itself is the same.
struct printed {
  std::int32_t vertex_before = -1, element_before = -1, vertex_after = -1, element_after = -1;
};
printed printed_figures(const mesh_view& plain, const mesh_view& r, std::int32_t option, const std::string& what) {
  const moves mv = same_mesh(plain, r, what);
  const pair_list vg = edge_pairs(plain.nvert(), plain.elem_vtx, plain.per);
  const pair_list eg = shared_vertex_pairs(plain.nvert(), plain.elem_vtx, plain.per);
  printed f;
  f.vertex_before = figure(r.output, "     Unperturbed mesh vertex bandwidth = ");
  f.element_before = figure(r.output, "     Unperturbed mesh element bandwidth = ");
  EXPECT_EQ(f.vertex_before, bandwidth(vg, lcg_shuffled(plain.nvert(), 0))) << what;
  EXPECT_EQ(f.element_before, bandwidth(eg, lcg_shuffled(plain.nelem(), 0))) << what;
  if (option == 0) {
    EXPECT_FALSE(has(r.output, "after")) << what;
    return f;
  }
  const std::string method = AFTER[option];
  f.vertex_after = figure(r.output, "     Mesh vertex bandwidth after " + method + " renumbering = ");
  f.element_after = figure(r.output, "     Mesh element bandwidth after " + method + " renumbering = ");
  EXPECT_EQ(f.vertex_after, bandwidth(edge_pairs(r.nvert(), r.elem_vtx, r.per), lcg_shuffled(r.nvert(), 0))) << what;
  EXPECT_EQ(f.element_after, bandwidth(shared_vertex_pairs(r.nvert(), r.elem_vtx, r.per), lcg_shuffled(r.nelem(), 0)))
      << what;
  EXPECT_EQ(f.vertex_after, bandwidth(vg, mv.vertex)) << what;
  EXPECT_EQ(f.element_after, bandwidth(eg, mv.element)) << what;
  EXPECT_LT(r.output.find("Mesh vertex bandwidth after"), r.output.find("Unperturbed mesh element")) << what;
  return f;
}

// The pairs of a graph under an old-to-new numbering, as the pass draws them: each pair
// (a, b) at (p(a), p(b)), or with its ends ordered.
void renumbered(const pair_list& g, const ivec& p, bool ordered, ivec& rows, ivec& cols) {
  rows.clear();
  cols.clear();
  for (std::size_t k = 0; k < g.a.size(); ++k) {
    std::int32_t a = p[static_cast<std::size_t>(g.a[k] - 1)], b = p[static_cast<std::size_t>(g.b[k] - 1)];
    if (ordered && a > b) std::swap(a, b);
    rows.push_back(a);
    cols.push_back(b);
  }
}

const std::string TWO_SQUARES =
    "6\n0 0 1\n1 0 2\n2 0 3\n0 1 4\n1 1 5\n2 1 6\n2\n1 1 2 5 4 1 0 3 4 1\n2 2 3 6 5 1 2 3 0 1\n";

}  // namespace

// The two unit squares side by side: bandwidths 3 and 1 and two pictures, nothing changed;
// without the option nothing at all.
TEST(MeshAdjacency, TwoSquaresReportAndPictures) {
  scratch_dir dir("adj_squares");
  const mesh_view plain = start(dir, TWO_SQUARES, -2);
  EXPECT_FALSE(has(plain.output, "bandwidth"));
  EXPECT_FALSE(fs::exists(dir.path / "mesh_vtx_adjacency_orig.tiff"));
  const mesh_view r = start(dir, TWO_SQUARES, 0);
  EXPECT_TRUE(
      has(r.output, "     Unperturbed mesh vertex bandwidth = 3\n     Unperturbed mesh element bandwidth = 1\n"))
      << r.output;
  EXPECT_FALSE(has(r.output, "after"));
  EXPECT_EQ(r.elem_vtx, plain.elem_vtx);
  EXPECT_EQ(r.x, plain.x);
  EXPECT_EQ(r.elem_bnd, plain.elem_bnd);
  if (have_tiff_tools()) {
    EXPECT_EQ(
        adjacency_mismatch(dir.path / "mesh_vtx_adjacency_orig.tiff", 6, {1, 1, 2, 2, 3, 4, 5}, {2, 4, 3, 5, 6, 5, 6}),
        "");
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_elem_adjacency_orig.tiff", 2, {1}, {2}), "");
  }
}

// perm = (3, 1, 2): vertex 1's coordinates move to position 3, and 1 is written 3 in the
// element table; the rows of old elements 2, 3, 1 become rows 1, 2, 3.
TEST(MeshAdjacency, DirectionOfTheMoves) {
  mesh_data = mesh_data_t{};
  mesh_data_t& md = mesh_data;
  md.Nvert = 3;
  md.vtx_x = {10, 20, 30};
  md.vtx_y = {1, 2, 3};
  md.vtx_z = {-1, -2, -3};
  md.Nelem = 3;
  md.elem_vtx = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  md.elem_bnd = {11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34};
  md.elem_file_number = {1, 2, 3};
  md.elem_rotation = {1, 3, 2};
  RENUMBER_MESH_VERTICES(ivec{3, 1, 2});
  EXPECT_EQ(md.vtx_x, (std::vector<double>{20, 30, 10}));
  EXPECT_EQ(md.vtx_y, (std::vector<double>{2, 3, 1}));
  EXPECT_EQ(md.vtx_z, (std::vector<double>{-2, -3, -1}));
  EXPECT_EQ(md.elem_vtx, (ivec{3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}));
  RENUMBER_MESH_ELEMENTS(ivec{3, 1, 2});
  EXPECT_EQ(md.elem_vtx, (ivec{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(md.elem_bnd, (ivec{21, 22, 23, 24, 31, 32, 33, 34, 11, 12, 13, 14}));
  EXPECT_EQ(md.elem_file_number, (ivec{2, 3, 1}));
  EXPECT_EQ(md.elem_rotation, (ivec{3, 2, 1}));
  mesh_data = mesh_data_t{};
}

// Every mesh with every option: the printed figures, the figures of the graphs rebuilt from
// the renumbered tables, and the mesh itself unchanged. The shuffled grid's figures come from
// scripts/bandwidth_reference.py.
TEST(MeshAdjacency, EveryMeshWithEveryOption) {
  const quad_mesh grid = grid_mesh(20, 20, 20240613, 20240614);
  // Two squares with a seventh vertex that no element uses, and two squares apart.
  const std::string unused =
      "7\n0 0 1\n1 0 2\n2 0 3\n0 1 4\n1 1 5\n2 1 6\n5 5 7\n2\n"
      "1 1 2 5 4 1 0 3 4 1\n2 2 3 6 5 1 2 3 0 1\n";
  const std::string apart =
      "8\n0 0 1\n1 0 2\n1 1 3\n0 1 4\n5 0 5\n6 0 6\n6 1 7\n5 1 8\n2\n"
      "1 1 2 3 4 1 2 3 4 1\n2 5 6 7 8 1 2 3 4 1\n";
  struct expected {  // -1: not checked
    std::int32_t vertex_before, element_before;
    std::int32_t vertex_after[4], element_after[4];  // by option; -1: not checked
  };
  struct mcase {
    const char* name;
    std::string mesh;
    expected e;
    const char* extra;
  };
  const std::int32_t unchecked = -1;
  const std::vector<mcase> cases = {
      {"two squares", TWO_SQUARES, {3, 1, {-1, 3, -1, -1}, {-1, 1, 1, 1}}, ""},
      // Reference values: scripts/bandwidth_reference.py
      {"shuffled grid", grid.text(), {440, 395, {unchecked, 39, 22, unchecked}, {unchecked, 60, 34, unchecked}}, ""},
      // End of reference values.
      {"fan of 32", fan_mesh(32).text(), {63, 31, {-1, -1, -1, -1}, {-1, 31, 31, 31}}, ""},
      {"unused vertex", unused, {3, 1, {-1, -1, -1, -1}, {-1, 1, 1, 1}}, ""},
      {"two pieces", apart, {3, 0, {-1, -1, -1, -1}, {-1, 0, 0, 0}}, ""},
      {"one element", mesh_rect(1, 1, 0, 1, 0, 1, {1, 2, 3, 4}), {-1, 0, {-1, 2, 2, 2}, {-1, 0, 0, 0}}, ""},
      {"hexahedra",
       mesh_box(3, 2, 2, {0, 3, 0, 2, 0, 2}, {1, 2, 3, 4, 5, 6}),
       {-1, -1, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
       ""},
  };
  for (const mcase& c : cases) {
    scratch_dir dir("adj_every");
    const mesh_view plain = start(dir, c.mesh, -2, "gvar_n 3\n" + std::string(c.extra));
    for (std::int32_t option = 0; option <= 3; ++option) {
      const std::string what = std::string(c.name) + ", option " + std::to_string(option);
      const mesh_view r = start(dir, c.mesh, option, "gvar_n 3\n" + std::string(c.extra));
      const printed f = printed_figures(plain, r, option, what);
      EXPECT_EQ(f.vertex_before, c.e.vertex_before < 0 ? f.vertex_before : c.e.vertex_before) << what;
      EXPECT_EQ(f.element_before, c.e.element_before < 0 ? f.element_before : c.e.element_before) << what;
      if (option == 0) {
        EXPECT_EQ(r.elem_vtx, plain.elem_vtx) << what;
        continue;
      }
      EXPECT_EQ(f.vertex_after, c.e.vertex_after[option] < 0 ? f.vertex_after : c.e.vertex_after[option]) << what;
      EXPECT_EQ(f.element_after, c.e.element_after[option] < 0 ? f.element_after : c.e.element_after[option]) << what;
    }
  }
}

// The pictures of a renumbering as libtiff reads them: the vertex pass of the two squares by
// reverse Cuthill-McKee, the element pass of the fan (496 pairs, more than two per element
// and vertex) by Gibbs-Poole-Stockmeyer, and spectral sequencing's own pictures, which the
// element pass leaves.
TEST(MeshAdjacency, RenumberedPicturesDecodeIndependently) {
  if (!have_tiff_tools())
    GTEST_SKIP() << "tiffinfo, tiffcmp and ppm2tiff (Debian package libtiff-tools) are not installed";
  struct pcase {
    const char* name;
    std::string mesh;
    std::int32_t option;
  };
  for (const pcase& c : std::vector<pcase>{{"two squares", TWO_SQUARES, 1},
                                           {"fan of 32", fan_mesh(32).text(), 2},
                                           {"grid", grid_mesh(6, 4, 7, 8).text(), 3}}) {
    scratch_dir dir("adj_pictures");
    const mesh_view plain = start(dir, c.mesh, -2, "gvar_n 3\n");
    const mesh_view r = start(dir, c.mesh, c.option, "gvar_n 3\n");
    const moves mv = same_mesh(plain, r, c.name);
    const pair_list vg = edge_pairs(plain.nvert(), plain.elem_vtx, 4);
    const pair_list eg = shared_vertex_pairs(plain.nvert(), plain.elem_vtx, 4);
    const char* end = c.option == 1 ? "rcm.tiff" : c.option == 2 ? "gps.tiff" : "spect_seq.tiff";
    ivec rows, cols;
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_vtx_adjacency_orig.tiff", vg.n, vg.a, vg.b), "") << c.name;
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_elem_adjacency_orig.tiff", eg.n, eg.a, eg.b), "") << c.name;
    renumbered(vg, mv.vertex, c.option == 3, rows, cols);
    EXPECT_EQ(adjacency_mismatch(dir.path / (std::string("mesh_vtx_adjacency_") + end), vg.n, rows, cols), "")
        << c.name;
    renumbered(eg, mv.element, c.option == 3, rows, cols);
    EXPECT_EQ(adjacency_mismatch(dir.path / (std::string("mesh_elem_adjacency_") + end), eg.n, rows, cols), "")
        << c.name;
    if (c.option != 3) continue;
    // The element graph with its mirror, before and after, and its own pairs after.
    pair_list sym = eg;
    sym.a.insert(sym.a.end(), eg.b.begin(), eg.b.end());
    sym.b.insert(sym.b.end(), eg.a.begin(), eg.a.end());
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_vtx_adjacency_orig_sym.tiff", eg.n, sym.a, sym.b), "");
    renumbered(sym, mv.element, false, rows, cols);
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_vtx_adjacency_spectral_sequencing_symm.tiff", eg.n, rows, cols), "");
    renumbered(eg, mv.element, true, rows, cols);
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_vtx_adjacency_spectral_sequencing_upper.tiff", eg.n, rows, cols), "");
  }
}

// The example meshes with every option, and a wavy mesh whose curved side is broken at a
// kink: every node of every element lies where it lies without renumbering.
TEST(MeshAdjacency, ExampleMeshesCurvedSidesAndKinks) {
  const fs::path examples = fs::path(TRELK_SOURCE_DIR) / "examples";
  struct ecase {
    std::string name, mesh, cfg;
  };
  std::vector<ecase> cases;
  for (const char* name :
       {"kovasznay", "channel", "pipe", "taylor-green", "cylinder-re20", "cylinder-re100", "cavity"}) {
    std::string cfg, mesh_name;
    std::istringstream in(read_file(examples / name / "trelk.cfg"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("mesh_file ", 0) == 0) {
        mesh_name = line.substr(10);
        continue;
      }
      if (line.rfind("gvar_n ", 0) == 0) line = "gvar_n 4";
      cfg += line + "\n";
    }
    cases.push_back({name, read_file(examples / name / mesh_name), cfg});
  }
  // A wavy top side over x in [0, 2], curved through its vertices and broken at x = 0.5:
  // corner 4 of file element 6 (of 4 x 2, numbered row by row).
  const std::string wavy = mesh_2d(
      4, 2,
      [](double u, double v) {
        const double x = 2 * u;
        return std::array<double, 2>{x, v * (1 + 0.2 * std::sin(2 * M_PI * x) + 0.1 * x * x)};
      },
      {1, 2, 3, 4});
  cases.push_back({"wavy with a kink", wavy, "gvar_n 5\ngvar_curve 3\ngvar_kink 6 4\n"});
  for (const ecase& c : cases) {
    scratch_dir dir("adj_examples");
    const mesh_view plain = start(dir, c.mesh, -2, c.cfg);
    for (std::int32_t option = 0; option <= 3; ++option) {
      const mesh_view r = start(dir, c.mesh, option, c.cfg);
      printed_figures(plain, r, option, c.name + ", option " + std::to_string(option));
    }
  }
  // The kink matters: without it the top side bends differently.
  scratch_dir dir("adj_kink");
  const mesh_view kinked = start(dir, wavy, -2, "gvar_n 5\ngvar_curve 3\ngvar_kink 6 4\n");
  const mesh_view smooth = start(dir, wavy, -2, "gvar_n 5\ngvar_curve 3\n");
  double moved = 0.0;
  for (std::size_t l = 0; l < kinked.node_y.size(); ++l)
    moved = std::max(moved, std::fabs(kinked.node_y[l] - smooth.node_y[l]));
  EXPECT_GT(moved, 1e-4);
}

// A side that no other element shares lies on the edge of the mesh; given the id 0 of a shared
// side, no condition can name it, and the start-up names it by the mesh file's own numbers
// (the element number and the side's place on its line), whatever the congruence pass or a
// renumbering did to the rows: a line per side up to ten, then a count of the rest. Shared
// sides of id 0 are the interior and draw nothing.
TEST(MeshAdjacency, UnmarkedSidesOnTheEdgeNamedAsTheFileGivesThem) {
  // Element 2 is element 1 shifted by (5, 0), its left side x = 5 on the edge of the mesh and
  // unmarked. Its line starting at the copy of (3, 1), the congruence pass turns its row by two
  // places, so that its row side 4 is its file side 2; a half turn is its own inverse, so the
  // lines starting at the copies of (2, 0) and (0, 2), turned by a quarter one way and the
  // other, tell the direction of the turn: file sides 3 and 1.
  const std::string corners = "8\n0 0 1\n2 0 2\n3 1 3\n0 2 4\n5 0 5\n7 0 6\n8 1 7\n5 2 8\n2\n1 1 2 3 4 11 12 13 14 1\n";
  const std::string turned = corners + "2 7 8 5 6 23 0 21 22 1\n";
  const std::string quarter = corners + "2 6 7 8 5 22 23 0 21 1\n";
  const std::string quarter_back = corners + "2 8 5 6 7 0 21 22 23 1\n";
  // Elements 5 (left column) and 12 (top right) of a 4 x 3 grid, numbered row by row.
  const std::string grid =
      with_side_id(with_side_id(mesh_rect(4, 3, 0, 4, 0, 3, {1, 2, 3, 4}), 5, 4, 0), 12, 2, 0);
  std::vector<mesh_side> bottom;
  for (std::int32_t e = 1; e <= 12; ++e) bottom.push_back({e, 1});
  struct unmarked_case {
    std::string name, mesh;
    std::int32_t option;  // renumbering of the mesh statement; -2 none
    std::vector<mesh_side> sides;
    ivec rotation = {};  // the starting positions the congruence pass chose; empty: not examined
  };
  const std::vector<unmarked_case> cases = {
      {"every side marked", TWO_SQUARES, -2, {}},
      {"two squares, the left side unmarked", with_side_id(TWO_SQUARES, 1, 4, 0), -2, {{1, 4}}},
      {"a turned element", turned, -2, {{2, 2}}, {1, 3}},
      {"an element turned by a quarter", quarter, -2, {{2, 3}}, {1, 2}},
      {"an element turned by a quarter the other way", quarter_back, -2, {{2, 1}}, {1, 4}},
      {"grid under reverse Cuthill-McKee", grid, 1, {{5, 4}, {12, 2}}},
      {"grid under spectral sequencing", grid, 3, {{5, 4}, {12, 2}}},
      {"hexahedra, a top face unmarked",
       with_side_id(mesh_box(2, 1, 1, {0, 2, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), 2, 6, 0), -2, {{2, 6}}},
      {"twelve bottom sides", mesh_rect(12, 1, 0, 12, 0, 1, {0, 2, 3, 4}), -2, bottom},
  };
  for (const unmarked_case& c : cases) {
    scratch_dir dir("adj_unmarked");
    const mesh_view r = start(dir, c.mesh, c.option);
    if (!c.rotation.empty()) {
      EXPECT_EQ(r.rotation, c.rotation) << c.name;
    }
    if (c.option > 0) {
      EXPECT_NE(r.file_number, (ivec{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) << c.name;
    }
    EXPECT_EQ(UNMARKED_EDGE_SIDES(), c.sides) << c.name;
    const std::string word = r.per == 8 ? ", face " : ", side ";
    for (std::size_t k = 0; k < std::min<std::size_t>(c.sides.size(), 10); ++k) {
      const std::string line = "     ***** WARNING: Element " + std::to_string(c.sides[k].elem) + word +
                               std::to_string(c.sides[k].side) +
                               " lies on the edge of the mesh and has boundary id 0: it gets no boundary condition. *****\n";
      EXPECT_TRUE(has(r.output, line)) << c.name << "\n" << line << r.output;
    }
    std::size_t lines = 0;
    for (std::size_t at = r.output.find("lies on the edge"); at != std::string::npos;
         at = r.output.find("lies on the edge", at + 1))
      ++lines;
    EXPECT_EQ(lines, std::min<std::size_t>(c.sides.size(), 10)) << c.name;
    EXPECT_EQ(has(r.output, "     ***** WARNING: 2 more sides lie on the edge of the mesh with boundary id 0. *****\n"),
              c.sides.size() == 12)
        << c.name;
  }
}

// A folded element is named by its mesh-file number, whichever row it was given: the two
// squares with the first one clockwise trade rows under reverse Cuthill-McKee.
TEST(MeshAdjacency, FoldedElementNamedByItsFileNumber) {
  const std::string folded =
      "6\n0 0 1\n1 0 2\n2 0 3\n0 1 4\n1 1 5\n2 1 6\n2\n1 1 4 5 2 1 0 3 4 1\n2 2 3 6 5 1 2 3 0 1\n";
  scratch_dir dir("adj_folded");
  for (const std::int32_t option : {-1, 1}) {
    const setup_run r = run_setup(dir, "mesh_file m.msh " + std::to_string(option) + "\n", "m.msh", folded);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(has(r.output, "Negative Jacobian detected in parametric mapping of element 1 *****")) << r.output;
    EXPECT_FALSE(has(r.output, "mapping of element 2")) << r.output;
  }
  EXPECT_EQ(mesh_data.elem_file_number, (ivec{2, 1}));
}

// The confined cylinder at Re = 20 stepped 200 times on its mesh as given and renumbered by
// each method: drag and lift agree to 1e-9.
TEST(MeshAdjacency, CylinderForcesDoNotDependOnTheNumbering) {
  const fs::path source = fs::path(TRELK_SOURCE_DIR) / "examples" / "cylinder-re20";
  const std::string cfg = read_file(source / "trelk.cfg"), mesh = read_file(source / "cylinder.msh");
  const std::string macro = sanitized_build ? "init\nstep 20\nforces 5 forces.dat\n"
                                      : "init\nstep 200\nforces 5 forces.dat\n";
  std::vector<std::array<double, 2>> force;
  for (std::int32_t option = -1; option <= 3; ++option) {
    if (option == 0) continue;
    scratch_dir dir("adj_cylinder");
    std::string c = cfg;
    const std::string statement = "mesh_file cylinder.msh\n";
    ASSERT_NE(c.find(statement), std::string::npos);
    c.replace(c.find(statement), statement.size(),
              option < 0 ? statement : "mesh_file cylinder.msh " + std::to_string(option) + "\n");
    if (sanitized_build) c.replace(c.find("gvar_n 8"), 8, "gvar_n 5");
    dir.write("trelk.cfg", c);
    dir.write("cylinder.msh", mesh);
    const run_result r = run_trelk(dir.path, macro);
    ASSERT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_EQ(has(r.output, "renumbering = "), option > 0);
    // The last row of the table: t, Fp_x, Fvisc_x, Ftotal_x, Fp_y, Fvisc_y, Ftotal_y.
    const std::vector<std::string> rows = split_lines(read_file(dir.path / "forces.dat"));
    ASSERT_GE(rows.size(), 2u);
    std::istringstream last(rows.back());
    double v[7] = {};
    for (double& x : v) last >> x;
    force.push_back({v[3], v[6]});
  }
  for (std::size_t k = 1; k < force.size(); ++k) {
    EXPECT_NEAR(force[k][0], force[0][0], 1e-9 * std::fabs(force[0][0])) << "method " << k;
    EXPECT_NEAR(force[k][1], force[0][1], 1e-9 * std::fabs(force[0][1])) << "method " << k;
  }
  std::printf("     cylinder drag force %.15e, lift force %.15e (as numbered)\n", force[0][0], force[0][1]);
}

// A flow saved with its node coordinates on a renumbered mesh loads onto the mesh as given
// with every value at its node, to 1e-12.
TEST(MeshAdjacency, SavedFlowLoadsOntoThePlainMesh) {
  const std::string mesh = grid_mesh(6, 4, 7, 8).text();
  const std::string cfg = "gvar_n 5\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 'y*(4-y)'\nbtag 2 p 1\nbtag 2 vel 3\n";
  scratch_dir dir("adj_save");
  // The values of a variable at every element node, by mesh-file number and local node.
  const auto by_node = [](const std::vector<double>& global, const var_map& vm) {
    std::map<std::pair<std::int32_t, std::int32_t>, double> values;
    for (std::int32_t e = 1; e <= mesh_data.Nelem; ++e)
      for (std::int32_t l = 0; l < mesh_data.npe; ++l)
        values[{elem_file_number_of(e), l}] =
            global[static_cast<std::size_t>(vm.gmap[static_cast<std::size_t>((e - 1) * mesh_data.npe + l)] - 1)];
    return values;
  };
  for (const std::int32_t option : {1, 2, 3}) {
    start(dir, mesh, option, cfg);
    std::mt19937 gen(static_cast<std::uint32_t>(option));
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (std::vector<double>* f : {&flow_fields.u[0], &flow_fields.v[0], &flow_fields.p})
      for (double& x : *f) x = d(gen);
    const auto u = by_node(flow_fields.u[0], var_numbering.u), v = by_node(flow_fields.v[0], var_numbering.v),
               p = by_node(flow_fields.p, var_numbering.p);
    const fs::path here = fs::current_path();
    fs::current_path(dir.path);
    {
      stdout_capture cap;
      EXPECT_TRUE(TRY_SAVE_NEW("a.rst", false, 0, true)) << cap.take();
    }
    fs::current_path(here);

    start(dir, mesh, -1, cfg);
    fs::current_path(dir.path);
    std::int32_t status = 0;
    {
      stdout_capture cap;
      EXPECT_TRUE(TRY_LOAD_NEW("a.rst", 0, 1.0, true, true, status)) << cap.take();
    }
    fs::current_path(here);
    double worst = 0.0;
    for (const auto& [var, want] : {std::pair{&u, by_node(flow_fields.u[0], var_numbering.u)},
                                    std::pair{&v, by_node(flow_fields.v[0], var_numbering.v)},
                                    std::pair{&p, by_node(flow_fields.p, var_numbering.p)}}) {
      ASSERT_EQ(want.size(), var->size());
      for (const auto& [node, value] : *var) worst = std::max(worst, std::fabs(want.at(node) - value));
    }
    EXPECT_LT(worst, 1e-12) << "option " << option;
    std::printf("     option %d: largest difference at a node %.3g\n", option, worst);
  }
}

}  // namespace trelk::test

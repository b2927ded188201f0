// The "#!TDV102" files as a reader of the layout sees them (tec_reader.hpp): the mesh files
// with every value and a cell on every lattice square of every element, the smallest mesh and
// field files against the layout built by hand, the sub-cells, the boundary zones, the
// "ioerr_" fallback, failed writes and the element-node conversions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "output/tec_fixture.hpp"
#include "output/tec_reader.hpp"
#include "state/pert_settings.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// The layout written out by hand: bytes as the format table lists them.
struct byte_builder {
  std::vector<unsigned char> b;
  void raw(const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }
  void i4(std::int32_t v) {
    std::uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>((u >> (8 * k)) & 0xffu));
  }
  void r4(float f) {
    std::int32_t v = 0;
    std::memcpy(&v, &f, 4);
    i4(v);
  }
  void text(const std::string& s) {
    for (const char c : s) i4(static_cast<unsigned char>(c));
    i4(0);
  }
  void zone(const std::string& name, std::int32_t type, std::int32_t nodes, std::int32_t cells) {
    r4(299.0f);
    text(name);
    for (const std::int32_t w : {-1, type, 0, 0, 0, nodes, cells, 0, 0, 0, 0}) i4(w);
  }
  void data_start(int nvar) {
    r4(299.0f);
    for (int v = 0; v < nvar; ++v) i4(1);
    i4(0);
    i4(-1);
  }
  void values(const std::vector<double>& v) {
    for (const double x : v) r4(static_cast<float>(x));
  }
};

struct mesh_case {
  const char* name;
  int dim, N, nx;
  std::int64_t nodes, cells;
};

// The element and tensor indices (i, j, k) of zone node n (one-based): the file's nodes are
// the element nodes, element after element, each in the element-local order of elem_num_map.
struct node_place {
  std::int64_t element;
  std::array<int, 3> ijk;
};
node_place place_of(std::int32_t n) {
  const tensor_node_map& M = numbering.elem_num_map;
  const std::int64_t npe = mesh_data.npe, l = (n - 1) % npe + 1;
  for (int i = 1; i <= M.N; ++i)
    for (int j = 1; j <= M.N; ++j)
      for (int k = 1; k <= M.Nz; ++k)
        if (M(i, j, k) == l) return {(n - 1) / npe, {i, j, k}};
  return {-1, {0, 0, 0}};
}

// Whether the corners p, q, r, s go once round a unit square of the index lattice of one
// element in a plane of constant k; the square's lowest corner into low.
bool round_a_lattice_square(const std::array<node_place, 4>& c, std::array<int, 3>& low) {
  low = c[0].ijk;
  for (int q = 0; q < 4; ++q) {
    const node_place &a = c[static_cast<std::size_t>(q)], &b = c[static_cast<std::size_t>((q + 1) % 4)];
    if (a.element != c[0].element || a.ijk[2] != c[0].ijk[2]) return false;
    if (std::abs(a.ijk[0] - b.ijk[0]) + std::abs(a.ijk[1] - b.ijk[1]) != 1) return false;
    for (std::size_t d = 0; d < 2; ++d) low[d] = std::min(low[d], a.ijk[d]);
  }
  return c[0].ijk != c[2].ijk && c[1].ijk != c[3].ijk;
}

}  // namespace

// The smallest mesh files, one quadrilateral with N = 2 and N = 5 and two hexahedra with
// N = 3, as a reader of the layout sees them: the names, the coordinates and Jacobian of every
// element node, and one cell on every unit square (cube) of the index lattice of every
// element, its corners going round it.
TEST(TecFormat, MeshFilesShowEveryNodeAndLatticeCell) {
  const mesh_case cases[] = {
      {"2D, N = 2", 2, 2, 1, 4, 1}, {"2D, N = 5", 2, 5, 1, 25, 16}, {"3D, N = 3", 3, 3, 2, 54, 16}};
  for (const mesh_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dim == 2)
      tec_setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), c.N);
    else
      tec_setup(mesh_box(c.nx, 1, 1, {0.0, 2.0, 0.0, 1.0, 0.0, 1.0}, {1, 2, 3, 4, 5, 6}), c.N);
    scratch_dir dir("tec_mesh");
    const fs::path file = dir.path / "mesh.plt";
    const std::string out = captured([&] { TEC_MESH(file.string()); });
    EXPECT_EQ(out, "     Creating Tecplot data file:\n     Writing Tecplot mesh data to file \"" + file.string() +
                       "\"...\n     ...done!\n");
    const tec_read_file f = read_tec_file(file);
    EXPECT_EQ(f.title, c.dim == 2 ? "Trelk 2D mesh" : "Trelk 3D mesh");
    EXPECT_EQ(f.names, c.dim == 2 ? std::vector<std::string>({"X", "Y", "Jacobian"})
                                  : std::vector<std::string>({"X", "Y", "Z", "Jacobian"}));
    ASSERT_EQ(f.zones.size(), 1u);
    const tec_read_zone& z = f.zones[0];
    EXPECT_EQ(z.name, "Data zone");
    EXPECT_EQ(z.zone_type, c.dim == 2 ? 3 : 5);
    EXPECT_EQ(z.nodes, c.nodes);
    EXPECT_EQ(z.cells, c.cells);
    ASSERT_EQ(z.values[0].size(), geometry.node_x.size());
    for (std::size_t i = 0; i < geometry.node_x.size(); ++i) {
      EXPECT_EQ(z.values[0][i], static_cast<float>(geometry.node_x[i]));
      EXPECT_EQ(z.values[1][i], static_cast<float>(geometry.node_y[i]));
      if (c.dim == 3) {
        EXPECT_EQ(z.values[2][i], static_cast<float>(geometry.node_z[i]));
      }
      EXPECT_EQ(z.values.back()[i], static_cast<float>(geometry.jac[i]));
    }
    // Corners 1-4 go round a lattice square; in three dimensions corners 5-8 are the same
    // nodes one layer up.
    std::set<std::array<std::int64_t, 4>> squares;
    const std::size_t corners = c.dim == 3 ? 8 : 4;
    for (std::size_t cell = 0; cell < static_cast<std::size_t>(z.cells); ++cell) {
      std::array<node_place, 8> p{};
      for (std::size_t q = 0; q < corners; ++q) p[q] = place_of(z.connectivity[cell * corners + q]);
      std::array<int, 3> low{};
      EXPECT_TRUE(round_a_lattice_square({p[0], p[1], p[2], p[3]}, low)) << "cell " << cell;
      if (c.dim == 3)
        for (std::size_t q = 0; q < 4; ++q) {
          EXPECT_EQ(p[q + 4].element, p[q].element) << "cell " << cell;
          EXPECT_EQ(p[q + 4].ijk, (std::array<int, 3>{p[q].ijk[0], p[q].ijk[1], p[q].ijk[2] + 1})) << "cell " << cell;
        }
      squares.insert({p[0].element, low[0], low[1], low[2]});
    }
    EXPECT_EQ(static_cast<std::int64_t>(squares.size()), z.cells);  // none twice: every square once
  }
}

// The one-cell mesh file and the one-cell field file, built by hand from the layout.
TEST(TecFormat, SmallestFilesFollowTheLayoutByteForByte) {
  tec_setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 2);
  scratch_dir dir("tec_layout");
  const fs::path mesh_file = dir.path / "mesh.plt";
  captured([&] { TEC_MESH(mesh_file.string()); });
  byte_builder m;
  m.raw("#!TDV102");
  m.i4(1);
  m.text("Trelk 2D mesh");
  m.i4(3);
  for (const char* n : {"X", "Y", "Jacobian"}) m.text(n);
  m.zone("Data zone", 3, 4, 1);
  m.r4(357.0f);
  m.data_start(3);
  m.values(geometry.node_x);
  m.values(geometry.node_y);
  m.values(geometry.jac);
  for (const std::int32_t n : {1, 2, 3, 4}) m.i4(n);
  EXPECT_TRUE(read_bytes(mesh_file) == m.b);

  // Solid-body rotation with the default selection: the main zone, then one line zone per
  // boundary id with the side coordinates and zeros.
  set_field(flow_fields.u[0], var_numbering.u, [](double, double y, double) { return -y; });
  set_field(flow_fields.v[0], var_numbering.v, [](double x, double, double) { return x; });
  set_field(flow_fields.p, var_numbering.p, [](double x, double y, double) { return x * y; });
  const fs::path field_file = dir.path / "field.plt";
  const std::string out =
      captured([&] { TEC_BIN(0, field_file.string(), false, false, false, "", TEC_DEFAULT_VARS, 0.0); });
  EXPECT_EQ(out, "     Creating Tecplot data file:\n     Writing Tecplot flow field data to file \"" +
                     field_file.string() + "\"...\n       Included variables:  vel p vort\n");
  byte_builder b;
  b.raw("#!TDV102");
  b.i4(1);
  b.text("Trelk 2D flow field data");
  b.i4(6);
  for (const char* n : {"X", "Y", "U", "V", "P", "vort_z"}) b.text(n);
  b.zone("Data", 3, 4, 1);
  for (int id = 1; id <= 4; ++id) b.zone("Bndry " + std::to_string(id), 1, 2, 1);
  b.r4(357.0f);
  b.data_start(6);
  const std::vector<double>& x = geometry.node_x;
  const std::vector<double>& y = geometry.node_y;
  b.values(x);
  b.values(y);
  b.values(at_nodes([](double, double yy, double) { return -yy; }));
  b.values(at_nodes([](double xx, double, double) { return xx; }));
  b.values(at_nodes([](double xx, double yy, double) { return xx * yy; }));
  b.values({2.0, 2.0, 2.0, 2.0});
  for (const std::int32_t n : {1, 2, 3, 4}) b.i4(n);
  // Sides carry ids 1-4 in the mesh file's order; each side lists its two nodes as the
  // local node map gives them (side 1: map(1, j), 2: map(i, N), 3: map(N, j), 4: map(i, 1)).
  const tensor_node_map& M = numbering.elem_num_map;
  for (int id = 1; id <= 4; ++id) {
    int side = 0;
    for (int s = 1; s <= 4; ++s)
      if (elem_bnd_of(1, s) == id) side = s;
    ASSERT_GT(side, 0);
    std::vector<int> nodes;
    for (int t = 1; t <= 2; ++t) nodes.push_back(side == 1 ? M(1, t) : side == 2 ? M(t, 2) : side == 3 ? M(2, t) : M(t, 1));
    b.data_start(6);
    for (const int l : nodes) b.r4(static_cast<float>(x[static_cast<std::size_t>(l - 1)]));
    for (const int l : nodes) b.r4(static_cast<float>(y[static_cast<std::size_t>(l - 1)]));
    for (int q = 0; q < 2 * 4; ++q) b.r4(0.0f);
    b.i4(1);
    b.i4(2);
  }
  EXPECT_TRUE(read_bytes(field_file) == b.b);
}

// Sub-cells tile every element: their areas (volumes) add up to the domain's, each with the
// orientation of the element's vertices, for several N on a distorted mesh.
TEST(TecFormat, SubCellsTileTheElements) {
  for (const int N : {2, 3, 6}) {
    tec_setup(mesh_2d(3, 2, [](double u, double v) { return std::array<double, 2>{2.0 * u + 0.3 * v, v + 0.2 * u}; },
                      {1, 2, 3, 4}),
              N);
    scratch_dir dir("tec_cells");
    const fs::path file = dir.path / "m.plt";
    captured([&] { TEC_MESH(file.string()); });
    const tec_read_zone z = read_tec_file(file).zones[0];
    ASSERT_EQ(z.cells, 6 * (N - 1) * (N - 1));
    // Signed area of a polygon of elemental positions.
    const auto signed_area = [](const std::vector<std::size_t>& p) {
      double a = 0.0;
      for (std::size_t q = 0; q < p.size(); ++q) {
        const std::size_t r = p[(q + 1) % p.size()];
        a += 0.5 * (geometry.node_x[p[q]] * geometry.node_y[r] - geometry.node_x[r] * geometry.node_y[p[q]]);
      }
      return a;
    };
    double area = 0.0;
    const std::int64_t per_elem = (N - 1) * (N - 1);
    for (std::int64_t c = 0; c < z.cells; ++c) {
      std::vector<std::size_t> corners;
      for (int q = 0; q < 4; ++q) corners.push_back(static_cast<std::size_t>(z.connectivity[static_cast<std::size_t>(4 * c + q)] - 1));
      const std::size_t off = static_cast<std::size_t>((c / per_elem) * mesh_data.npe);
      const double a = signed_area(corners), element = signed_area({off, off + 1, off + 2, off + 3});
      area += std::fabs(a);
      EXPECT_GT(a * element, 0.0) << "cell " << c;  // the sense of the element's own vertices
    }
    EXPECT_NEAR(area, 2.0 * 1.0 - 0.3 * 0.2, 1e-12) << "N=" << N;
  }
  for (const int N : {2, 4}) {
    tec_setup(mesh_box(2, 1, 2, {0.0, 2.0, 0.0, 1.0, 0.0, 3.0}, {1, 2, 3, 4, 5, 6}), N);
    scratch_dir dir("tec_cells3");
    const fs::path file = dir.path / "m.plt";
    captured([&] { TEC_MESH(file.string()); });
    const tec_read_zone z = read_tec_file(file).zones[0];
    double volume = 0.0;
    for (std::int64_t c = 0; c < z.cells; ++c) {
      // Corners 1 and 7 of a box-shaped cell are opposite.
      const auto p = static_cast<std::size_t>(z.connectivity[static_cast<std::size_t>(8 * c)] - 1);
      const auto q = static_cast<std::size_t>(z.connectivity[static_cast<std::size_t>(8 * c + 6)] - 1);
      volume += std::fabs((geometry.node_x[q] - geometry.node_x[p]) * (geometry.node_y[q] - geometry.node_y[p]) *
                          (geometry.node_z[q] - geometry.node_z[p]));
    }
    EXPECT_NEAR(volume, 6.0, 1e-12) << "N=" << N;
  }
}

// One zone per boundary id that some side carries, with N points and N - 1 segments per
// side; numbered files and three-dimensional meshes have none.
TEST(TecFormat, BoundaryZones) {
  const int N = 3;
  tec_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 1, 3, 3}), N);
  set_field(flow_fields.u[0], var_numbering.u, [](double x, double, double) { return 1.0 + x; });
  scratch_dir dir("tec_bndry");
  const fs::path file = dir.path / "f.plt";
  captured([&] { TEC_BIN(0, file.string(), false, false, false, "", TEC_DEFAULT_VARS, 30.0); });
  const tec_read_file f = read_tec_file(file);
  ASSERT_EQ(f.zones.size(), 3u);  // id 2 is carried by no side
  EXPECT_EQ(f.zones[1].name, "Bndry 1");
  EXPECT_EQ(f.zones[2].name, "Bndry 3");
  for (std::size_t zi = 1; zi < 3; ++zi) {
    const tec_read_zone& z = f.zones[zi];
    EXPECT_EQ(z.zone_type, 1);
    EXPECT_EQ(z.nodes, 3 * N);  // bottom and right (id 1) or top and left (id 3): three sides
    EXPECT_EQ(z.cells, 3 * (N - 1));
    for (std::int64_t s = 0; s < 3; ++s)
      for (int t = 1; t < N; ++t) {
        const auto c = static_cast<std::size_t>(2 * (s * (N - 1) + t - 1));
        EXPECT_EQ(z.connectivity[c], s * N + t);
        EXPECT_EQ(z.connectivity[c + 1], s * N + t + 1);
      }
    // Every point lies on the boundary of the rotated rectangle, and everything else is 0.
    const double th = 30.0 * std::acos(-1.0) / 180.0;
    for (std::int64_t p = 0; p < z.nodes; ++p) {
      const double X = z.values[0][static_cast<std::size_t>(p)], Y = z.values[1][static_cast<std::size_t>(p)];
      const double x = X * std::cos(th) - Y * std::sin(th), y = X * std::sin(th) + Y * std::cos(th);
      const double d = std::min({std::fabs(x), std::fabs(x - 2.0), std::fabs(y), std::fabs(y - 1.0)});
      EXPECT_LT(d, 1e-6);
      for (std::size_t v = 2; v < f.names.size(); ++v) EXPECT_EQ(z.values[v][static_cast<std::size_t>(p)], 0.0f);
    }
  }
  captured([&] { TEC_BIN(0, file.string(), true, false, false, "", TEC_DEFAULT_VARS, 0.0); });
  EXPECT_EQ(read_tec_file(dir.path / "f_0001.plt").zones.size(), 1u);
}

// A name that cannot be created gets "ioerr_" before its own name, in its own folder; a name
// in a missing folder is refused naming the folder. Then nothing is written and the run goes on.
TEST(TecFormat, IoerrFallbackKeepsTheFolder) {
  tec_setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 3);
  scratch_dir dir("tec_ioerr");
  fs::create_directories(dir.path / "sub" / "busy.plt");  // a folder where the file should go
  const std::string name = (dir.path / "sub" / "busy.plt").string();
  const std::string fallback = (dir.path / "sub" / "ioerr_busy.plt").string();
  std::string out = captured([&] { TEC_MESH(name); });
  EXPECT_EQ(out, "     Creating Tecplot data file:\n  Warning: File \"" + name +
                     "\" cannot be replaced.\n           Attempting to use filename \"" + fallback +
                     "\"...\n     Writing Tecplot mesh data to file \"" + fallback + "\"...\n     ...done!\n");
  EXPECT_EQ(read_tec_file(fallback).zones[0].nodes, 9);

  out = captured([&] { TEC_BIN(0, name, false, false, false, "", TEC_DEFAULT_VARS, 0.0); });
  EXPECT_TRUE(contains(out, "Writing Tecplot flow field data to file \"" + fallback + "\"...")) << out;
  EXPECT_EQ(read_tec_file(fallback).title, "Trelk 2D flow field data");

  const std::string nowhere = (dir.path / "missing" / "m.plt").string();
  out = captured([&] { TEC_MESH(nowhere); });
  EXPECT_TRUE(contains(out, "  Warning: File \"" + nowhere + "\" cannot be written: the folder \"" +
                                (dir.path / "missing").string() + "\" does not exist.\n           File write failed!\n"))
      << out;
  EXPECT_FALSE(contains(out, "ioerr_")) << out;
  EXPECT_FALSE(contains(out, "done!"));
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

// A write that fails (a full device) is reported; nothing else is touched.
TEST(TecFormat, FailedWriteIsReported) {
  struct stat st {};
  if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  tec_setup(mesh_rect(4, 4, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 6);
  const std::string out = captured([] { TEC_MESH("/dev/full"); });
  EXPECT_TRUE(contains(out, "     Error! Writing Tecplot file \"/dev/full\" failed: No space left on device.")) << out;
  EXPECT_FALSE(contains(out, "...done!"));
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  const std::string out2 = captured([] { TEC_BIN(0, "/dev/full", false, false, false, "", TEC_DEFAULT_VARS, 0.0); });
  EXPECT_TRUE(contains(out2, "failed: No space left on device.")) << out2;
}

// A write that fails part way (the file-size limit stands in for a full disk, as a kill would
// leave it) keeps the earlier file byte for byte; a link keeps pointing at its file, which
// receives the new one.
TEST(TecFormat, FailedWriteKeepsTheEarlierFileAndLinksHold) {
  tec_setup(mesh_rect(4, 4, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 6);
  scratch_dir dir("tec_keep");
  const std::string name = (dir.path / "flow.plt").string();
  captured([&] { TEC_MESH(name); });
  const std::vector<unsigned char> before = read_bytes(name);
  ASSERT_GT(before.size(), 4000u);

  const std::string out = [&] {
    file_size_limit limit(2000);
    return captured([&] { TEC_BIN(0, name, false, false, false, "", TEC_DEFAULT_VARS, 0.0); });
  }();
  EXPECT_TRUE(contains(out, "     Error! Writing Tecplot file \"" + name + "\" failed: File too large.")) << out;
  EXPECT_EQ(read_bytes(name), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  fs::create_directories(dir.path / "runs");
  fs::create_symlink("runs/mesh.plt", dir.path / "latest.plt");
  captured([&] { TEC_MESH((dir.path / "latest.plt").string()); });
  EXPECT_TRUE(fs::is_symlink(dir.path / "latest.plt"));
  EXPECT_EQ(read_bytes(dir.path / "runs" / "mesh.plt"), before);
}

TEST(TecFormat, ElementNodeConversions) {
  tec_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 3);
  std::vector<double> values(static_cast<std::size_t>(mesh_data.Nelemental));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i + 1);
  std::vector<float> out(values.size());
  TEC_VEC_INTERP(values, out, 3, 1);
  const tensor_node_map& M = numbering.elem_num_map;
  std::size_t q = 0;
  for (int e = 0; e < 2; ++e)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(out[q++], static_cast<float>(e * 9 + M(i, j)));

  std::vector<float> v = {10.0f, 20.0f, 30.0f};
  const std::int32_t index[] = {3, 1, 3};
  REALLOC_TEC_POINTER_REAL32(3, v, index);
  EXPECT_EQ(v, std::vector<float>({30.0f, 10.0f, 30.0f}));
  REALLOC_TEC_POINTER_REAL32(0, v, index);
  EXPECT_TRUE(v.empty());
}

// Field numbers outside 0..Npert_fields write nothing; numbered names count per field.
TEST(TecFormat, FieldNumberChecksAndNumberedNames) {
  tec_setup(mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 2);
  scratch_dir dir("tec_numbers");
  const std::string name = (dir.path / "tec_out.plt").string();
  std::string out = captured([&] { TEC_BIN(1, name, false, false, false, "", TEC_DEFAULT_VARS, 0.0); });
  EXPECT_EQ(out,
            "     Error! Requested perturbation field number for Tecplot output (1)\n"
            "            is greater than number of active fields (0).\n"
            "            No Tecplot file created.\n");
  out = captured([&] { TEC_BIN(-1, name, false, false, false, "", TEC_DEFAULT_VARS, 0.0); });
  EXPECT_EQ(out,
            "     Error! Requested perturbation field number for Tecplot output (-1)\n"
            "            is invalid. It must be between 0 and 0).\n"
            "            No Tecplot file created.\n");
  EXPECT_TRUE(fs::is_empty(dir.path));
  for (int call = 1; call <= 2; ++call) {
    out = captured([&] { TEC_BIN(0, name, true, false, false, "", TEC_DEFAULT_VARS, 0.0); });
    const std::string want = (dir.path / ("tec_out_000" + std::to_string(call) + ".plt")).string();
    EXPECT_TRUE(contains(out, "to file \"" + want + "\"...")) << out;
    EXPECT_EQ(read_tec_file(want).zones.size(), 1u);
  }
  EXPECT_FALSE(fs::exists(name));
}

}  // namespace trelk::test

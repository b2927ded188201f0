#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/text_utils.hpp"
#include "output/restart_fixture.hpp"

namespace trelk::test {

namespace {

std::string dump(const std::string& name, std::int32_t k = 0, bool* ok = nullptr) {
  stdout_capture cap;
  const bool r = TRY_SAVE_SEMTEX_ASCII(name, k);
  if (ok) *ok = r;
  return cap.take();
}

// A Semtex ASCII field file read as its published layout gives it: ten header lines, each a
// value in the first 25 characters, a blank and a label; then one line per node, the fields
// in columns separated by blanks.
struct semtex_file {
  std::map<std::string, std::string> header;  // label -> value
  std::vector<std::string> labels;            // in file order
  std::vector<std::array<double, 4>> rows;
};
semtex_file read_semtex(const std::string& text) {
  semtex_file f;
  const std::vector<std::string> lines = split_lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (n < 10) {
      EXPECT_GT(lines[n].size(), 26u) << lines[n];
      EXPECT_EQ(lines[n][25], ' ') << lines[n];
      f.labels.push_back(lines[n].substr(26));
      f.header[f.labels.back()] = trim(lines[n].substr(0, 25));
      continue;
    }
    std::istringstream in(lines[n]);
    std::array<double, 4> row{};
    for (double& v : row) in >> v;
    EXPECT_TRUE(in && (in >> std::ws).eof()) << lines[n];
    f.rows.push_back(row);
  }
  return f;
}

const std::vector<std::string> semtex_labels = {"Session", "Created",    "Nr, Ns, Nz, Elements", "Step",
                                                "Time",    "Time step", "Kinvis",               "Beta",
                                                "Fields written", "Format"};

using point = std::array<double, 2>;

// Four congruent skewed quadrilaterals about a shared corner, the whole turned by 0.3 rad:
// element 1, its copies turned by half a turn across its second and third sides, and its
// copy translated to the opposite corner. The copies list their vertices from their 2nd, 4th
// and 3rd corners, so the mesh reader restarts each at another vertex to match element 1.
struct quad_mesh {
  std::vector<point> vtx;
  std::vector<std::array<int, 4>> elem;  // vertex numbers as the file lists them
  std::string text;
};
quad_mesh rotated_skewed_mesh() {
  const std::array<point, 4> a = {point{0.0, 0.0}, {1.2, 0.1}, {1.0, 0.9}, {-0.1, 0.8}};
  const auto copy = [&](point add, double sign) {
    std::array<point, 4> q{};
    for (std::size_t i = 0; i < 4; ++i) q[i] = {add[0] + sign * a[i][0], add[1] + sign * a[i][1]};
    return q;
  };
  const std::array<std::array<point, 4>, 4> quads = {
      a, copy({a[1][0] + a[2][0], a[1][1] + a[2][1]}, -1.0), copy({a[2][0] + a[3][0], a[2][1] + a[3][1]}, -1.0),
      copy({a[2][0] - a[0][0], a[2][1] - a[0][1]}, 1.0)};
  const std::array<std::size_t, 4> first = {0, 1, 3, 2};
  quad_mesh m;
  const double c = std::cos(0.3), s = std::sin(0.3);
  for (std::size_t e = 0; e < 4; ++e) {
    std::array<int, 4> ids{};
    for (std::size_t k = 0; k < 4; ++k) {
      const point& p = quads[e][(first[e] + k) % 4];
      const point r = {c * p[0] - s * p[1], s * p[0] + c * p[1]};
      std::size_t v = 0;
      while (v < m.vtx.size() && std::hypot(m.vtx[v][0] - r[0], m.vtx[v][1] - r[1]) > 1e-12) ++v;
      if (v == m.vtx.size()) m.vtx.push_back(r);
      ids[k] = static_cast<int>(v + 1);
    }
    m.elem.push_back(ids);
  }
  // A side met by one element only is on the boundary (id 1).
  const auto sides_with = [&](int v, int w) {
    int n = 0;
    for (const auto& el : m.elem)
      for (std::size_t k = 0; k < 4; ++k) n += (el[k] == v && el[(k + 1) % 4] == w) || (el[k] == w && el[(k + 1) % 4] == v);
    return n;
  };
  m.text = std::to_string(m.vtx.size()) + "\n";
  for (std::size_t v = 0; v < m.vtx.size(); ++v)
    m.text += num17(m.vtx[v][0]) + " " + num17(m.vtx[v][1]) + " " + std::to_string(v + 1) + "\n";
  m.text += "4\n";
  for (std::size_t e = 0; e < 4; ++e) {
    m.text += std::to_string(e + 1);
    for (const int v : m.elem[e]) m.text += " " + std::to_string(v);
    for (std::size_t k = 0; k < 4; ++k) m.text += sides_with(m.elem[e][k], m.elem[e][(k + 1) % 4]) == 1 ? " 1" : " 0";
    m.text += " 1\n";
  }
  return m;
}

std::array<double, 4> flow_at(double x, double y) {
  return {1.0 + x - 2.0 * x * y, std::sin(x) + y, x * x - y, std::cos(y) - 0.5 * x};
}

}  // namespace

// Two elements of N = 3: the header, then 18 lines of four 25-character numbers in the
// G25.15E4 form; without w the third column is the zero of that form.
TEST(SemtexAscii, FormattingExamples) {
  scratch_dir dir("semtex");
  setup_rect(dir, 2, 1, 3);
  fill_flow([](int var, int, double, double) { return var == 0 ? 1.5 : var == 1 ? 1.5e-7 : var == 2 ? 7.0 : -2.25; });
  bool ok = false;
  EXPECT_EQ(dump((dir.path / "out.dat").string(), 0, &ok),
            "     Semtex ASCII field file \"" + (dir.path / "out_semtex_ascii.dat").string() +
                "\" written (u, v, w, p of field 0, N = 3).\n");
  ASSERT_TRUE(ok);
  const std::vector<std::string> lines = split_lines(dir.read("out_semtex_ascii.dat"));
  ASSERT_EQ(lines.size(), 28u);
  const std::string expected = std::string("   1.50000000000000      ") + "  0.150000000000000E-0006" +
                               "   0.00000000000000      " + "  -2.25000000000000      ";
  for (std::size_t n = 10; n < lines.size(); ++n) {
    EXPECT_EQ(lines[n].size(), 100u);
    EXPECT_EQ(lines[n], expected);
  }
}

// Read back from the layout alone on a turned, skewed mesh whose elements the reader
// restarted at other vertices: every node's values are the formula at the node's position,
// found from the mesh file's vertices (bilinear, the first side from vertex 1 to vertex 2
// fastest) and the Gauss-Lobatto-Legendre points of N = 5; the header holds the run's values.
TEST(SemtexAscii, ReadBackInSemtexOrderWithTheRunsHeader) {
  scratch_dir dir("semtex-order");
  const quad_mesh m = rotated_skewed_mesh();
  setup_mesh(dir, m.text, 5);
  ASSERT_EQ(mesh_data.elem_rotation, (std::vector<std::int32_t>{1, 2, 4, 3}));
  model_switches.isWvel = true;
  run_settings.RKV = 40.0;
  run_settings.dt = 0.002;
  stepping_state.t = 1.25;
  stepping_state.step_count = 625;
  fill_flow([](int var, int, double x, double y) { return flow_at(x, y)[static_cast<std::size_t>(var)]; });
  ASSERT_EQ(dump((dir.path / "dump").string()), "     Semtex ASCII field file \"" + (dir.path / "dump_semtex_ascii").string() +
                                                  "\" written (u, v, w, p of field 0, N = 5).\n");
  const semtex_file f = read_semtex(dir.read("dump_semtex_ascii"));

  EXPECT_EQ(f.labels, semtex_labels);
  std::map<std::string, std::string> h = f.header;
  EXPECT_FALSE(h["Created"].empty());
  h.erase("Created");
  EXPECT_EQ(h, (std::map<std::string, std::string>{{"Session", "m"},
                                                   {"Nr, Ns, Nz, Elements", "5 5 1 4"},
                                                   {"Step", "625"},
                                                   {"Time", "1.25"},
                                                   {"Time step", "0.2E-02"},
                                                   {"Kinvis", "0.25E-01"},
                                                   {"Beta", "1"},
                                                   {"Fields written", "uvwp"},
                                                   {"Format", "ASCII"}}));
  EXPECT_EQ(std::stod(h["Time step"]), 0.002);
  EXPECT_EQ(std::stod(h["Kinvis"]), 1.0 / 40.0);

  const double g = std::sqrt(3.0 / 7.0);
  const std::array<double, 5> gll = {-1.0, -g, 0.0, g, 1.0};
  ASSERT_EQ(f.rows.size(), 4u * 25u);
  double worst = 0.0;
  std::size_t n = 0;
  for (const auto& el : m.elem)
    for (const double eta : gll)
      for (const double xi : gll) {
        const std::array<double, 4> w = {(1 - xi) * (1 - eta) / 4, (1 + xi) * (1 - eta) / 4, (1 + xi) * (1 + eta) / 4,
                                         (1 - xi) * (1 + eta) / 4};
        double x = 0.0, y = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
          x += w[k] * m.vtx[static_cast<std::size_t>(el[k] - 1)][0];
          y += w[k] * m.vtx[static_cast<std::size_t>(el[k] - 1)][1];
        }
        const std::array<double, 4> exact = flow_at(x, y);
        for (std::size_t c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(f.rows[n][c] - exact[c]));
        ++n;
      }
  EXPECT_LT(worst, 1e-12);
}

// A hexahedral mesh has no single plane to dump; a perturbation field beyond those declared
// writes the last, a negative field nothing; an existing dump is replaced.
TEST(SemtexAscii, RefusalsAndReplacement) {
  scratch_dir dir("semtex-3d");
  const setup_run r = run_setup(dir, "mesh_file b.msh\ngvar_n 2\n", "b.msh",
                                mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1}));
  ASSERT_FALSE(r.stopped) << r.output;
  bool ok = true;
  const std::string out = dump((dir.path / "h.dat").string(), 0, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out,
            "     Error! The Semtex ASCII dump holds one plane of a quadrilateral mesh; this mesh is hexahedral. "
            "\"SAVE\" routine terminating.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "h_semtex_ascii.dat"));
  stdout_capture cap;
  EXPECT_THROW(SAVE_SEMTEX_ASCII((dir.path / "h.dat").string(), 0), trelk_stopped);
  cap.take();

  scratch_dir flat("semtex-replace");
  setup_rect(flat, 1, 1, 2);
  fill_random(1);
  flat.write("r_semtex_ascii.txt", std::string(5000, 'x'));
  EXPECT_EQ(dump((flat.path / "r.txt").string(), 3, &ok), "     Semtex ASCII field file \"" +
                                                            (flat.path / "r_semtex_ascii.txt").string() +
                                                            "\" written (u, v, w, p of field 0, N = 2).\n");
  EXPECT_TRUE(ok);
  const std::string text = flat.read("r_semtex_ascii.txt");
  EXPECT_EQ(read_semtex(text).rows.size(), 4u);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_EQ(dump((flat.path / "n.txt").string(), -1, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_FALSE(std::filesystem::exists(flat.path / "n_semtex_ascii.txt"));
}

}  // namespace trelk::test

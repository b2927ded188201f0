#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "app/reset_records.hpp"
#include "base/format.hpp"
#include "diagnostics/postprocessing.hpp"
#include "output/tec_reader.hpp"
#include "particles/ptcl_fixture.hpp"
#include "particles/ptcl_output.hpp"
#include "state/stepping_state.hpp"

namespace trelk::test {

namespace {

// Tracking on a run of initialised flow with particles at the points: a 3 x 2 rectangle
// [0, 15] x [0, 1] at N = 4, or the unit box of 2 x 2 x 2 hexahedra at N = 3.
void start_with(const scratch_dir& dir, bool three_d, const std::vector<std::array<double, 3>>& points) {
  isKeyboardInput = false;
  const std::string mesh =
      three_d ? mesh_box(2, 2, 2, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1}) : mesh_rect(3, 2, 0, 15, 0, 1, {1, 1, 1, 1});
  ASSERT_TRUE(start_tracking(dir, mesh, three_d ? 3 : 4, 0.1, 2));
  ASSERT_TRUE(place(points));
  stepping_state.solution_initialized = true;
}

const std::vector<std::array<double, 3>> points_2d{{12.5, 0.05, 0}, {0.3, 0.7, 0}, {7.25, 0.5, 0}};
const std::vector<std::array<double, 3>> points_3d{{0.1, 0.2, 0.3}, {0.75, 0.5, 0.25}, {0.4, 0.9, 0.6}};

}  // namespace

// "track_out.dat": the identity in 15 characters and the coordinates in G20.10E4 (12.5 fixed,
// 0.05 with an exponent), 55 characters a line in 2-D and 75 in 3-D, the axisymmetric names,
// replaced at each call; a name that cannot be written is reported.
TEST(ParticleOutput, PositionTable) {
  for (const bool three_d : {false, true}) {
    scratch_dir dir("ptcl_out");
    start_with(dir, three_d, three_d ? points_3d : points_2d);
    session_lines_in(dir, "track saveold\n");
    const std::vector<std::string> lines = split_lines(dir.read("track_out.dat"));
    const std::size_t width = three_d ? 75 : 55;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], three_d ? "             ID                   x                   y                   z"
                                : "             ID                   x                   y");
    const auto& pts = three_d ? points_3d : points_2d;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string& l = lines[k + 1];
      EXPECT_EQ(l.size(), width);
      EXPECT_EQ(std::stoi(l.substr(0, 15)), static_cast<int>(k + 1));
      for (std::size_t a = 0; a < (three_d ? 3u : 2u); ++a)
        EXPECT_NEAR(std::strtod(l.substr(15 + 20 * a, 20).c_str(), nullptr), pts[k][a], 1e-10 * (1 + pts[k][a]));
    }
    if (!three_d) {
      EXPECT_EQ(lines[1].substr(15), "   12.50000000        0.5000000000E-0001");
      // Axisymmetric names; the table is replaced, not appended to.
      model_switches.isCylindrical = true;
      session_lines_in(dir, "track saveold\n");
      const std::vector<std::string> cyl = split_lines(dir.read("track_out.dat"));
      EXPECT_EQ(cyl.size(), 4u);
      EXPECT_EQ(cyl[0], "             ID                   z                   r");
      std::filesystem::create_directory(dir.path / "busy");
      const std::vector<std::string> out = session_lines_in(dir, "track saveold busy\n");
      EXPECT_TRUE(has_line(out, "     Error! Error opening file busy. \"TRACK SAVEOLD\" routine terminating."));
    }
    RESET_ALL_RECORDS();
  }
}

// "track tecp": an ordered zone with IMax = n and X, Y[, Z], ptcl_ID in single precision; the
// numbered names, a missing folder named, and a file of no particles.
TEST(ParticleOutput, TecplotPointFile) {
  for (const bool three_d : {false, true}) {
    scratch_dir dir("ptcl_tecp");
    start_with(dir, three_d, three_d ? points_3d : points_2d);
    const std::vector<std::string> out = session_lines_in(dir, "track tecp -s\ntrack tecp -S\n");
    EXPECT_TRUE(has_line(out, "     Writing particle data to Tecplot point data file \"tecp_ptcls_0001.plt\"..."));
    EXPECT_TRUE(has_line(out, three_d ? "       Included variables: x y z ptcl_ID" : "       Included variables: x y ptcl_ID"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "tecp_ptcls_0002.plt"));
    const tec_read_file f = read_tec_file(dir.path / "tecp_ptcls_0001.plt");
    EXPECT_EQ(f.title, three_d ? "Trelk 3D particle point data" : "Trelk 2D particle point data");
    EXPECT_EQ(f.names, three_d ? (std::vector<std::string>{"X", "Y", "Z", "ptcl_ID"})
                               : (std::vector<std::string>{"X", "Y", "ptcl_ID"}));
    ASSERT_EQ(f.zones.size(), 1u);
    EXPECT_EQ(f.zones[0].name, "Data zone");
    EXPECT_EQ(f.zones[0].zone_type, 0);
    EXPECT_EQ(f.zones[0].nodes, 3);
    const auto& pts = three_d ? points_3d : points_2d;
    const std::array<const char*, 3> axes{"X", "Y", "Z"};
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t a = 0; a < (three_d ? 3u : 2u); ++a)
        EXPECT_NEAR(f.var(axes[a])[k], static_cast<float>(pts[k][a]), 1e-6f * (1 + std::fabs(pts[k][a])));
      EXPECT_EQ(f.var("ptcl_ID")[k], static_cast<float>(k + 1));
    }
    // Header words of the 2-D file: 8 + 4 + 4*29 (title) + 4 + 4*(2+2+8) (names) + 4 + 4*10
    // (zone name) + 9*4 + 4 (end) + 4 + 3*4 + 8; then 9 values.
    if (!three_d) {
      EXPECT_EQ(f.bytes, 8u + 4 + 116 + 4 + 48 + 4 + 40 + 36 + 4 + 4 + 12 + 8 + 36);
    }
    // A fresh run's counter gives run_0001.plt.
    ptcl_tracking_state.ptcl_tecp_seq = 1;
    session_lines_in(dir, "track tecp -f run.plt -s\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path / "run_0001.plt"));
    RESET_ALL_RECORDS();
  }
  scratch_dir dir("ptcl_tecp0");
  start_with(dir, false, {});
  const std::vector<std::string> out = session_lines_in(dir, "track tecp -f nodir/p.plt\ntrack tecp\n");
  EXPECT_TRUE(has_line(out, "  Warning: File \"nodir/p.plt\" cannot be written: the folder \"nodir\" does not exist."));
  EXPECT_TRUE(has_line(out, "           File write failed!"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "nodir"));
  const tec_read_file f = read_tec_file(dir.path / "tecp_ptcls.plt");
  EXPECT_EQ(f.zones.at(0).nodes, 0);
  EXPECT_EQ(f.var("ptcl_ID").size(), 0u);
  RESET_ALL_RECORDS();
}

// "track sample": the rows of the point sampler at the particles' positions, in particle order,
// with the identity last; the linear flow u = 1 + x + 2y, v = 3 - y is sampled exactly. A table
// that cannot be written is reported; no particles, no file.
TEST(ParticleOutput, SampleAtParticles) {
  scratch_dir dir("ptcl_sample");
  start_with(dir, false, {});
  stepping_state.solution_initialized = false;
  EXPECT_TRUE(has_line(session_lines_in(dir, "track sample\n"),
                  "     Error: Flow computation not initialized (use \"INIT\") - flow quantities not sampled."));
  session_lines_in(dir, "init\n");
  ASSERT_TRUE(stepping_state.solution_initialized);
  ASSERT_TRUE(place(points_2d));
  set_flow([](double x, double y, double) { return 1 + x + 2 * y; }, [](double, double y, double) { return 3 - y; });
  const std::vector<std::string> out = session_lines_in(dir, "track sample\n");
  EXPECT_TRUE(has_line(out, "     TRACK SAMPLE: Flow quantities at particle locations will be written to file "
                       "\"track_sample.dat\"."));
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  for (std::int64_t k = 0; k < 3; ++k) {
    const std::array<double, 3> x = position(k);
    GET_SAMPLED_POINT(0, "ref.dat", x[0], x[1], 0.0, 0, 0, ptcl_tracking_state.ptcl_ID[uz(k)]);
  }
  std::filesystem::current_path(here);
  const std::string table = dir.read("track_sample.dat");
  EXPECT_EQ(table, dir.read("ref.dat"));
  const std::vector<std::string> rows = split_lines(table);
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t k = 0; k < 3; ++k) {
    const auto col = [&](std::size_t c) { return std::strtod(rows[k + 1].substr(25 * c, 25).c_str(), nullptr); };
    const auto& p = points_2d[k];
    EXPECT_NEAR(col(4), 1 + p[0] + 2 * p[1], 1e-12);  // u
    EXPECT_NEAR(col(5), 3 - p[1], 1e-12);             // v
    EXPECT_NEAR(col(7), 1.0, 1e-11);                  // du/dx
    EXPECT_NEAR(col(8), 2.0, 1e-11);                  // du/dy
    EXPECT_EQ(rows[k + 1].substr(25 * 18), fmt_i(static_cast<std::int64_t>(k + 1), 25));
  }
  std::filesystem::create_directory(dir.path / "busy");
  EXPECT_TRUE(has_line(session_lines_in(dir, "track sample busy\n"), "     Error: could not write to file \"busy\"."));
  place({});
  session_lines_in(dir, "track sample none.dat\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "none.dat"));
  RESET_ALL_RECORDS();
}

}  // namespace trelk::test

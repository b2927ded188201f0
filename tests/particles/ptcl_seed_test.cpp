#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "app/reset_records.hpp"
#include "particles/ptcl_fixture.hpp"
#include "particles/ptcl_seed.hpp"

namespace trelk::test {

// Lattice seeding: counts per direction floor(range/h) with whole multiples counted in full,
// points at the cell centres from the low corner, x outermost, identities 1..n; a narrow
// domain gives none; a second seeding replaces the set.
TEST(Seeding, LatticeCountsOrderAndReplacement) {
  scratch_dir dir("seed");
  struct seed_case {
    std::string mesh;
    double h;
    std::int64_t n;
  };
  const std::vector<seed_case> cases{
      {mesh_rect(2, 2, 0, 1, 0, 1, {1, 1, 1, 1}), 0.1, 100},
      {mesh_rect(3, 1, 0, 3, 0, 0.05, {1, 1, 1, 1}), 0.1, 0},
      {mesh_box(1, 1, 1, {0, 0.3, 0, 0.3, 0, 0.3}, {1, 1, 1, 1, 1, 1}), 0.1, 27},
      {mesh_box(2, 1, 1, {0, 1, 0, 0.5, -0.25, 0.25}, {1, 1, 1, 1, 1, 1}), 0.25, 16},
  };
  for (const seed_case& c : cases) {
    ASSERT_TRUE(start_tracking(dir, c.mesh, 3, 0.1, 1));
    TRACK_SEED(c.h);
    const ptcl_tracking_state_t& st = ptcl_tracking_state;
    ASSERT_EQ(st.n_ptcls, c.n) << c.h;
    const bool three_d = mesh_data.Ndimension == 3;
    ASSERT_EQ(st.ptcl_zeta.size(), three_d ? uz(c.n) : 0u);
    const std::int64_t ny = three_d ? 0 : 10;
    for (std::int64_t k = 0; k < c.n; ++k) {
      EXPECT_EQ(st.ptcl_ID[uz(k)], k + 1);
      if (three_d || ny == 0) continue;
      const std::array<double, 3> x = position(k);
      EXPECT_NEAR(x[0], 0.05 + 0.1 * static_cast<double>(k / ny), 1e-12) << k;
      EXPECT_NEAR(x[1], 0.05 + 0.1 * static_cast<double>(k % ny), 1e-12) << k;
    }
    if (three_d && c.n == 27) {
      // z innermost: the first three points climb in z.
      for (std::int64_t k = 0; k < 3; ++k) EXPECT_NEAR(position(k)[2], 0.05 + 0.1 * static_cast<double>(k), 1e-12);
      EXPECT_NEAR(position(26)[0], 0.25, 1e-12);
    }
  }
  // A second lattice replaces the first, numbered afresh.
  ASSERT_TRUE(start_tracking(dir, mesh_rect(1, 1, 0, 1, 0, 1, {1, 1, 1, 1}), 3, 0.1, 1));
  TRACK_SEED(0.25);
  TRACK_SEED(0.5);
  EXPECT_EQ(ptcl_tracking_state.n_ptcls, 4);
  EXPECT_EQ(ptcl_tracking_state.ptcl_ID, (std::vector<std::int32_t>{1, 2, 3, 4}));
  RESET_ALL_RECORDS();
}

// Spacings that give no usable lattice are refused and change nothing.
TEST(Seeding, UnusableSpacingsRefused) {
  scratch_dir dir("seedbad");
  ASSERT_TRUE(start_tracking(dir, mesh_rect(1, 1, 0, 1, 0, 1, {1, 1, 1, 1}), 3, 0.1, 1));
  TRACK_SEED(0.5);
  for (const double h : {0.0, -1.0, std::nan(""), 1e-5, 1e-300}) {
    EXPECT_FALSE(SEED_REFUSAL(h).empty()) << h;
    TRACK_SEED(h);
    EXPECT_EQ(ptcl_tracking_state.n_ptcls, 4) << h;
  }
  EXPECT_EQ(SEED_REFUSAL(0.0), "     Error: The particle spacing must be positive - no particles seeded.");
  EXPECT_EQ(SEED_REFUSAL(1e-5), "     Error: A spacing of 0.100000E-04 gives more than 10000000 lattice points - no particles seeded.");
  EXPECT_TRUE(SEED_REFUSAL(1e-3).empty());
  EXPECT_FALSE(SEED_REFUSAL(1e-4).empty());
  RESET_ALL_RECORDS();
}

// The injection file: its count, its point lines (two or three numbers), points outside the
// mesh, short and missing lines, an empty or missing file.
TEST(Injection, InjectorFileCases) {
  scratch_dir dir("inject");
  struct inject_case {
    std::string text;  // "<none>": no file
    std::int32_t n;
    std::vector<std::string> lines;
    double zeta0 = 0.0;
  };
  const std::string loc = "     Global coordinate input: (";
  const std::string conv = ") --> Converting to elemental coords...";
  const std::vector<inject_case> cases{
      {"3\n0.5 0.5\n0.25, 1.5 0.7\n", 2,
       {loc + "0.500000000000, 0.500000000000, 0.00000000000" + conv,
        loc + "0.250000000000, 1.50000000000, 0.700000000000" + conv}},
      {"2 extra\n1.5 0.5 0.7 9\n7 7\n", 1,
       {loc + "1.50000000000, 0.500000000000, 0.00000000000" + conv, loc + "7.00000000000, 7.00000000000, 0.00000000000" + conv,
        " ***** Warning: Injector location not found in domain for point: 7.00000000000, 7.00000000000, 0.00000000000 *****"}},
      {"0\n0.5 0.5\n", 0, {"     Illegal number of injectors detected in file \"track_pts\". No injectors initialized."}},
      {"", 0, {"     Illegal number of injectors detected in file \"track_pts\". No injectors initialized."}},
      {"2\n0.5\n1 1\n", 1,
       {" ***** Warning: Injector line 1 holds fewer than two coordinates and is skipped *****",
        loc + "1.00000000000, 1.00000000000, 0.00000000000" + conv}},
      {"1000000000\n0.5 0.5\n", 1, {loc + "0.500000000000, 0.500000000000, 0.00000000000" + conv}},
      {"<none>", 0, {"     File \"track_pts\" not found - no particle injectors initialized."}},
      // A line the reader cannot take refuses the file, named by its line, instead of ending the run.
      {"2\n0.5 0.5\n0.5 abc\n", 0,
       {loc + "0.500000000000, 0.500000000000, 0.00000000000" + conv, "", "   ***** Error reading real number *****",
        "         Input line 3 of track_pts", "             0.5 abc    ", "                 ^", "",
        "     File \"track_pts\" could not be read - no particle injectors initialized."}},
      {"1\n'0.5 0.5\n", 0,
       {"", "   ***** Closing quote missing *****", "         Input line 2 of track_pts", "             '0.5 0.5    ",
        "            ^", "", "     File \"track_pts\" could not be read - no particle injectors initialized."}},
  };
  for (const inject_case& c : cases) {
    ASSERT_TRUE(start_tracking(dir, mesh_rect(2, 2, 0, 2, 0, 2, {1, 1, 1, 1}), 3, 0.1, 1));
    std::filesystem::remove(dir.path / "track_pts");
    if (c.text != "<none>") dir.write("track_pts", c.text);
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    stdout_capture cap;
    TRACK_INJECT("track_pts");
    const std::string out = cap.take();
    std::filesystem::current_path(here);
    EXPECT_EQ(split_lines(out), c.lines) << c.text;
    const ptcl_tracking_state_t& st = ptcl_tracking_state;
    EXPECT_EQ(st.n_injectors, c.n) << c.text;
    EXPECT_EQ(st.injection_active, c.n > 0) << c.text;
    if (c.n == 2) {
      EXPECT_EQ(st.inj_zeta[1], 0.7);  // kept in 2-D, unused
    }
  }
  TRACK_INJECT_STOP();
  EXPECT_FALSE(ptcl_tracking_state.injection_active);
  EXPECT_EQ(ptcl_tracking_state.n_injectors, 0);
  RESET_ALL_RECORDS();
}

}  // namespace trelk::test

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.hpp"
#include "operators/op_fixture.hpp"

namespace trelk::test {

namespace {

// The six rows of the view that follows the line ending in title.
std::vector<std::string> view_rows(const std::string& out, const std::string& title) {
  const std::vector<std::string> lines = split_lines(out);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "       Proc 0" + title) {
      EXPECT_LE(i + 6, lines.size() - 1);
      return {lines.begin() + static_cast<std::ptrdiff_t>(i + 1), lines.begin() + static_cast<std::ptrdiff_t>(i + 7)};
    }
  ADD_FAILURE() << title << " missing in\n" << out;
  return std::vector<std::string>(6, std::string(81, ' '));
}

// Cell j (1..6) of a row: nine blanks, then twelve characters per cell.
std::string cell(const std::string& row, int j) { return row.substr(9 + 12 * static_cast<std::size_t>(j - 1), 12); }

const std::string INV = ", inverse of generic global Laplacian:";
const std::string S0 = ", global [S_0] matrix:";
const std::string MASS = ", global pressure mass matrix [M]:";

prepared_run stokes(const scratch_dir& dir, const std::string& mesh, int N, int strategy) {
  const std::string cfg = "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 '1'\n";
  return prepare(dir, cfg, mesh, [&] {
    isSteadyStokes = true;
    run_settings.poisson_strategy = strategy;
  });
}

}  // namespace

TEST(SteadyStokesPreviews, ThreeCornerViewsAfterTheFactorisation) {
  scratch_dir dir("stokes_prev");
  const std::string mesh = mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4});
  const prepared_run r = stokes(dir, mesh, 4, 1);
  ASSERT_FALSE(r.stopped) << r.output;
  const std::string& o = r.output;
  const std::size_t head = o.find("     Building and factorising steady-state generic Laplacian global Schur complement matrices...\n");
  ASSERT_NE(head, std::string::npos) << o;
  EXPECT_LT(o.find("     Matrix factorisation phase complete."), head);
  EXPECT_LT(head, o.find("       Proc 0" + INV));
  EXPECT_LT(o.find("       Proc 0" + INV), o.find("       Proc 0" + S0));
  EXPECT_LT(o.find("       Proc 0" + S0), o.find("       Proc 0" + MASS));

  // The mass view: the first three and last three diagonal entries of the pressure mass.
  const std::vector<double>& mp = elliptic_ops.glob_mass_p;
  const std::size_t np = mp.size();
  const std::vector<std::string> m = view_rows(o, MASS);
  for (int i = 1; i <= 6; ++i) {
    std::string want = "         ";
    for (int j = 1; j <= 6; ++j) {
      const double d = i <= 3 ? mp[static_cast<std::size_t>(i - 1)] : mp[np - 6 + static_cast<std::size_t>(i - 1)];
      if ((i == 1 && j == 6) || (i == 6 && j == 1))
        want += std::string(12, ' ');
      else if (i + j == 7)
        want += "  ......... ";
      else
        want += fmt_g(i == j ? d : 0.0, 12, 4);
    }
    EXPECT_EQ(m[static_cast<std::size_t>(i - 1)], want) << "row " << i;
  }

  // S_0 = B A^-1 B^T: symmetric, non-negative on the diagonal, and the same for every
  // treatment of the singular Laplacian, since B^T e_c sums to zero and B annihilates
  // constants.
  const std::vector<std::string> s = view_rows(o, S0);
  for (int i = 1; i <= 5; ++i)
    for (int j = i + 1; j <= 6 - i; ++j) EXPECT_EQ(cell(s[uz(i - 1)], j), cell(s[uz(j - 1)], i)) << i << "," << j;
  for (int i = 2; i <= 6; ++i)
    for (int j = 8 - i; j <= 6; ++j) EXPECT_EQ(cell(s[uz(i - 1)], j), cell(s[uz(j - 1)], i)) << i << "," << j;
  for (int i = 1; i <= 6; ++i) {
    if (i == 3 || i == 4) continue;  // on the anti-diagonal band
    double d = 0.0;
    ASSERT_TRUE(read_real(cell(s[uz(i - 1)], i), d));
    EXPECT_GT(d, 0.0);
  }
  const prepared_run r2 = stokes(dir, mesh, 4, 2);
  ASSERT_FALSE(r2.stopped) << r2.output;
  EXPECT_EQ(view_rows(r2.output, S0), s);
  // The inverse views differ with the treatment: each shows its own regularised system.
  EXPECT_NE(view_rows(r2.output, INV), view_rows(o, INV));
}

TEST(SteadyStokesPreviews, MeshWithFewerNodesThanTheView) {
  scratch_dir dir("stokes_small");
  const prepared_run r = stokes(dir, mesh_rect(1, 1, 0, 1, 0, 1, {1, 2, 3, 4}), 2, 1);
  ASSERT_FALSE(r.stopped) << r.output;
  for (const std::string& t : {INV, S0, MASS})
    for (const std::string& row : view_rows(r.output, t)) EXPECT_EQ(row.size(), 81u) << row;
  // Without the steady Stokes mode nothing is previewed.
  const prepared_run plain = prepare(dir, "mesh_file m.msh\ngvar_n 3\n", mesh_rect(1, 1, 0, 1, 0, 1, {1, 2, 3, 4}));
  EXPECT_FALSE(contains(plain.output, "steady-state generic Laplacian"));
}

}  // namespace trelk::test

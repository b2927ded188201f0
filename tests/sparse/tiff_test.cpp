#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "sparse/tiff.hpp"
#include "support/harness.hpp"
#include "support/picture_check.hpp"

namespace trelk::test {

namespace {

colour_plane filled(int rows, int cols, int v) {
  colour_plane p;
  p.rows = rows;
  p.cols = cols;
  p.v.assign(static_cast<std::size_t>(rows * cols), v);
  return p;
}

std::uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

}  // namespace

// The byte layout of the baseline file, the name rule, sample wrap-around and the refusals.
TEST(Tiff, LayoutNamesAndRefusals) {
  scratch_dir dir("tiff");
  in_dir cd(dir);
  colour_plane r = filled(2, 3, 10), g = filled(2, 3, 20), b = filled(2, 3, 30);
  r.v[1] = 256;  // row 2, column 1
  g.v[1] = -1;
  WRITE_TIFF("pic  ", 3, 2, r, g, b);
  const std::string f = dir.read("pic.tiff");
  ASSERT_EQ(f.size(), 180u + 18u);
  EXPECT_EQ(f.substr(0, 2), "II");
  EXPECT_EQ(u32(f, 4), 8u);
  EXPECT_EQ(static_cast<std::uint8_t>(f[8]), 12);
  EXPECT_EQ(u32(f, 10 + 8), 3u);     // width
  EXPECT_EQ(u32(f, 22 + 8), 2u);     // height
  EXPECT_EQ(u32(f, 70 + 8), 180u);   // strip offset
  EXPECT_EQ(u32(f, 106 + 8), 18u);   // strip bytes
  EXPECT_EQ(u32(f, 164), 72u);
  EXPECT_EQ(static_cast<std::uint8_t>(f[189]), 0);    // 256 -> 0
  EXPECT_EQ(static_cast<std::uint8_t>(f[190]), 255);  // -1 -> 255
  EXPECT_EQ(static_cast<std::uint8_t>(f[191]), 30);

  const colour_plane one = filled(1, 1, 7);
  for (const char* name : {"pic.TIF", "pic.tiff", "x.tif"}) {
    WRITE_TIFF(name, 1, 1, one, one, one);
    EXPECT_EQ(dir.read(name).size(), 183u) << name;
  }
  WRITE_TIFF("pic.Tif", 1, 1, one, one, one);
  EXPECT_TRUE(std::filesystem::exists(dir.path / "pic.Tif.tiff"));

  stdout_capture cap;
  WRITE_TIFF("none", 0, 0, one, one, one);
  WRITE_TIFF("none", 1, -2, one, one, one);
  WRITE_TIFF("none", 300, 200, filled(100, 300, 0), one, one);
  WRITE_TIFF("missing/dir/pic", 1, 1, one, one, one);
  // 3 x 40000 x 40000 samples do not fit the file's 32-bit strip size and offsets.
  WRITE_TIFF("none", 40000, 40000, one, one, one);
  EXPECT_EQ(cap.take(),
            "  WRITE_TIFF() ERROR: invalid supplied \"width\" value 0\n"
            "  WRITE_TIFF() ERROR: invalid supplied \"height\" value -2\n"
            "  WRITE_TIFF() ERROR: \"red\" colour data array too small: should be DIMENSION(200,300)\n"
            "  WRITE_TIFF() ERROR: could not write file \"missing/dir/pic.tiff\"\n"
            "  WRITE_TIFF() ERROR: picture of 40000 x 40000 pixels is too large for a TIFF file of one strip\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "none.tiff"));
}

// Sparse pictures one pixel per entry up to 500 rows, binned beyond; zero-based input comes
// back unchanged; adjacency squares; dense grey maps.
TEST(Tiff, MatrixAndAdjacencyPictures) {
  scratch_dir dir("tiff_mats");
  in_dir cd(dir);
  csr_matrix a;
  INIT_CSR(a, 3);
  SET_ROW_CSR(a, 1, std::vector<std::int32_t>{1, 3}, std::vector<double>{2.0, 2.0});
  SET_ROW_CSR(a, 3, std::vector<std::int32_t>{2}, std::vector<double>{-2.0});
  MATRIX_VISUALISATION(a, "m");
  const std::string f = dir.read("m.tiff");
  ASSERT_EQ(f.size(), 180u + 27u);
  // Equal magnitudes: level 200 everywhere stored, white elsewhere.
  EXPECT_EQ(static_cast<std::uint8_t>(f[180]), 200);      // (1, 1)
  EXPECT_EQ(static_cast<std::uint8_t>(f[180 + 3]), 255);  // (1, 2)
  EXPECT_EQ(static_cast<std::uint8_t>(f[180 + 21]), 200); // (3, 2)

  csr_matrix z = a;
  for (auto& x : z.row) --x;
  for (auto& x : z.col) --x;
  const csr_matrix z_in = z;
  MATRIX_VISUALISATION(z, "z");
  EXPECT_EQ(dir.read("z.tiff"), f);
  EXPECT_EQ(z.row, z_in.row);
  EXPECT_EQ(z.col, z_in.col);

  csr_matrix big;
  INIT_CSR(big, 501);
  for (std::int32_t i = 1; i <= 501; ++i) SET_ROW_CSR(big, i, std::vector<std::int32_t>{i}, std::vector<double>{1.0 + i});
  MATRIX_VISUALISATION(big, "big");
  EXPECT_EQ(dir.read("big.tiff").size(), 180u + 3u * 500u * 500u);

  ADJ_TO_TIFF("adj", 2, 1, std::vector<std::int32_t>{1}, std::vector<std::int32_t>{2});
  const std::string adj = dir.read("adj.tiff");
  ASSERT_EQ(adj.size(), 180u + 3u * 500u * 500u);
  EXPECT_EQ(static_cast<std::uint8_t>(adj[180 + 3 * 499]), 0);      // top-right: blue
  EXPECT_EQ(static_cast<std::uint8_t>(adj[180 + 3 * 499 + 2]), 255);
  EXPECT_EQ(static_cast<std::uint8_t>(adj[180]), 255);              // top-left: white

  const std::vector<double> d = {1.0, 0.0, 1e-3, 10.0};  // 2 x 2, column-major
  MATRIX_VISUALISATION_FULL_R("dense.tiff", d, 2, 2);
  EXPECT_EQ(dir.read("dense.tiff.tiff").rfind("P2\n2  2\n255\n", 0), 0u);
  MATRIX_VISUALISATION_FULL_R("empty", {}, 0, 0);
  EXPECT_EQ(dir.read("empty.tiff"), "P2\n0  0\n255\n");
  const std::vector<double> same = {3.0, 3.0};
  MATRIX_VISUALISATION_FULL_R("same", same, 1, 2);
  EXPECT_EQ(dir.read("same.tiff"), "P2\n2  1\n255\n0 0\n");
}

// Adjacency pictures as libtiff reads them: magnified, one pixel per item, and binned
// beyond 4096 items, where a pixel is blue when any pair falls in it.
TEST(Tiff, AdjacencyPicturesDecodeIndependently) {
  if (!have_tiff_tools())
    GTEST_SKIP() << "tiffinfo, tiffcmp and ppm2tiff (Debian package libtiff-tools) are not installed";
  scratch_dir dir("tiff_adj");
  in_dir cd(dir);
  struct adj {
    const char* name;
    std::int32_t n;
    std::vector<std::int32_t> rows, cols;
  };
  std::vector<adj> cases = {{"quarter", 2, {1}, {2}}, {"one item", 1, {1}, {1}}, {"white", 7, {}, {}}};
  adj sparse{"one per item", 300, {}, {}}, binned{"binned", 5000, {}, {}};
  for (std::int32_t i = 1; i <= 300; i += 7) sparse.rows.push_back(i), sparse.cols.push_back(301 - i);
  // The diagonal, a band two items wide whose neighbours often share a pixel, and corners.
  for (std::int32_t i = 1; i <= 5000; ++i) binned.rows.push_back(i), binned.cols.push_back(i);
  for (std::int32_t i = 1; i + 2 <= 5000; i += 3) binned.rows.push_back(i + 2), binned.cols.push_back(i);
  binned.rows.insert(binned.rows.end(), {1, 5000, 4999});
  binned.cols.insert(binned.cols.end(), {5000, 1, 2});
  cases.push_back(sparse);
  cases.push_back(binned);
  for (const adj& c : cases) {
    const std::string file = std::string(c.name) + ".tiff";
    ADJ_TO_TIFF(file, c.n, static_cast<std::int32_t>(c.rows.size()), c.rows, c.cols);
    EXPECT_EQ(adjacency_mismatch(dir.path / file, c.n, c.rows, c.cols), "") << c.name;
  }
  EXPECT_EQ(dir.read("binned.tiff").size(), 180u + 3u * 4096u * 4096u);
}

}  // namespace trelk::test

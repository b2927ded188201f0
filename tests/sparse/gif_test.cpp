#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "sparse/gif.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

using pixel_fn = std::function<std::int32_t(std::int32_t f, std::int32_t x, std::int32_t y)>;

gif_frames frames(std::int32_t F, std::int32_t W, std::int32_t H, const pixel_fn& at) {
  gif_frames p;
  p.frames = F;
  p.width = W;
  p.height = H;
  p.v.resize(static_cast<std::size_t>(F) * static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
  for (std::int32_t y = 1; y <= H; ++y)
    for (std::int32_t x = 1; x <= W; ++x)
      for (std::int32_t f = 1; f <= F; ++f)
        p.v[static_cast<std::size_t>((f - 1) + F * ((x - 1) + static_cast<std::int64_t>(W) * (y - 1)))] = at(f, x, y);
  return p;
}

// C colours, colour k = (k, 7k, 13k) in the low 8 bits of each channel.
std::int32_t channel(std::int32_t k, std::int32_t r) { return (k * (r == 0 ? 1 : r == 1 ? 7 : 13)) & 0xFF; }
colour_plane colours(std::int32_t C) {
  colour_plane m;
  m.rows = 3;
  m.cols = C;
  for (std::int32_t k = 0; k < C; ++k)
    for (std::int32_t r = 0; r < 3; ++r) m.v.push_back(channel(k, r) + 256 * r);  // high bits are dropped
  return m;
}

std::uint8_t at(const std::string& b, std::size_t i) { return static_cast<std::uint8_t>(b.at(i)); }

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at_ = text.find(what); at_ != std::string::npos; at_ = text.find(what, at_ + 1)) ++n;
  return n;
}

// The LZW codes that the decoder read, from its "offset: code code ..." lines in hexadecimal.
std::vector<int> decoded_codes(const std::string& dump) {
  std::vector<int> codes;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 6 || line[5] != ':' ||
        !std::all_of(line.begin(), line.begin() + 5, [](unsigned char ch) { return std::isxdigit(ch) != 0; }))
      continue;
    std::istringstream words(line.substr(6));
    for (std::string w; words >> w;) codes.push_back(std::stoi(w, nullptr, 16));
  }
  return codes;
}

}  // namespace

// The file layout byte for byte: colour bits and table size from the number of colours, the
// table repeating the last colour, the minimum code size and the clear code it starts with.
TEST(Gif, LayoutFollowsTheColourCount) {
  scratch_dir dir("gif");
  const std::string one = (dir.path / "one.gif").string();
  WRITE_ANIMATED_GIF(one, frames(1, 1, 1, [](auto...) { return 0; }), colours(2));
  const std::string expect = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) +
                             std::string("\x00\x00\x00\x01\x07\x0D", 6) +
                             std::string("\x21\xF9\x04\x00\x01\x00\x00\x00", 8) +
                             std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                             std::string("\x02\x02\x44\x01\x00\x3B", 6);
  EXPECT_EQ(dir.read("one.gif"), expect);

  struct layout_case {
    std::int32_t C, g;
  };
  for (const layout_case c : {layout_case{2, 1}, {3, 2}, {5, 3}, {128, 7}, {129, 8}, {256, 8}, {300, 8}}) {
    const std::string name = (dir.path / "c.gif").string();
    WRITE_ANIMATED_GIF(name, frames(1, 3, 2, [](auto...) { return 1; }), colours(c.C));
    const std::string b = dir.read("c.gif");
    const std::size_t entries = std::size_t{1} << c.g, after = 13 + 3 * entries;
    ASSERT_GT(b.size(), after + 20) << c.C;
    EXPECT_EQ(at(b, 10), 0x80 + 17 * (c.g - 1)) << c.C;
    for (std::size_t i = 0; i < entries; ++i)
      for (std::int32_t r = 0; r < 3; ++r)
        EXPECT_EQ(at(b, 13 + 3 * i + r), channel(std::min<std::int32_t>(static_cast<std::int32_t>(i), c.C - 1), r))
            << c.C << " entry " << i;
    // One frame: no looping block, the control extension straight after the table.
    EXPECT_EQ(at(b, after), 0x21) << c.C;
    EXPECT_EQ(at(b, after + 1), 0xF9) << c.C;
    EXPECT_EQ(at(b, after + 17), c.g - 1) << c.C;
    const std::int32_t cs = std::max(2, c.g);
    EXPECT_EQ(at(b, after + 18), cs) << c.C;
    const std::int32_t first = (at(b, after + 20) | at(b, after + 21) << 8) & ((1 << (cs + 1)) - 1);
    EXPECT_EQ(first, 1 << cs) << c.C;  // the clear code
    EXPECT_EQ(at(b, b.size() - 1), 0x3B) << c.C;
  }
  // No frames: the header and the table, then the trailer.
  WRITE_ANIMATED_GIF(one, frames(0, 4, 4, [](auto...) { return 0; }), colours(2));
  EXPECT_EQ(dir.read("one.gif"), std::string("GIF89a\x04\x00\x04\x00\x80\x00\x00\x00\x00\x00\x01\x07\x0D\x3B", 20));
}

// giflib's own decoder reads back every pixel (reduced modulo 2^cs), the frame count, the
// loop, the delay and the transparency; its dump of the codes reads each frame through to
// the end code and shows the table resets and codes of the full 12 bits.
TEST(Gif, IndependentDecoderReadsEveryPixel) {
  if (std::system("command -v giftext >/dev/null 2>&1 && command -v gifbuild >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "giftext and gifbuild (Debian package giflib-tools) are not installed";
  scratch_dir dir("gif_decode");
  std::mt19937 rng(29);
  std::vector<std::int32_t> noise(300 * 200), runs(1000 * 1000);
  for (std::int32_t& v : noise) v = static_cast<std::int32_t>(rng() % 256);
  for (std::size_t i = 0; i < runs.size();) {
    const std::size_t len = 1 + rng() % 3000;
    const std::int32_t colour = static_cast<std::int32_t>(rng() % 4);
    for (std::size_t j = 0; j < len && i < runs.size(); ++j) runs[i++] = colour;
  }
  struct decode_case {
    const char* name;
    gif_frames pixels;
    std::int32_t C;
    std::optional<std::int32_t> transparent, delay;
    std::int32_t min_resets, min_top_code;
  };
  const decode_case cases[] = {
      {"noise",
       frames(1, 300, 200, [&](auto, auto x, auto y) { return noise[(x - 1) + 300 * (y - 1)]; }),
       256,
       {},
       {},
       3,
       4000},
      {"runs",
       frames(1, 1000, 1000, [&](auto, auto x, auto y) { return runs[(x - 1) + 1000 * (y - 1)]; }),
       4,
       {},
       {},
       0,
       2048},
      {"single", frames(1, 1, 1, [](auto...) { return 299; }), 300, {}, {}, 0, 0},
      {"two", frames(2, 5, 3, [](auto f, auto x, auto y) { return f == 1 ? x - y : x * y; }), 4, 258, 10, 0, 0},
  };
  for (const decode_case& c : cases) {
    const std::string file = (dir.path / (std::string(c.name) + ".gif")).string();
    WRITE_ANIMATED_GIF(file, c.pixels, colours(c.C), c.transparent, c.delay);
    const std::int32_t mask = c.C > 4 ? 255 : 3;
    const gif_frames& p = c.pixels;
    std::string expect;
    for (std::int32_t f = 0; f < p.frames; ++f)
      for (std::size_t i = 0; i < static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height); ++i)
        expect.push_back(
            static_cast<char>(p.v[static_cast<std::size_t>(f) + static_cast<std::size_t>(p.frames) * i] & mask));
    EXPECT_EQ(run_shell("giftext -r '" + file + "'").output, expect) << c.name;

    const std::string info = run_shell("gifbuild -d '" + file + "' 2>&1").output;
    EXPECT_EQ(count(info, "\nimage # "), static_cast<std::size_t>(p.frames)) << c.name;
    EXPECT_EQ(count(info, "netscape loop 0\n"), p.frames >= 2 ? 1u : 0u) << c.name;
    EXPECT_EQ(count(info, "delay " + std::to_string(c.delay.value_or(1)) + "\n"), static_cast<std::size_t>(p.frames))
        << c.name;
    EXPECT_EQ(count(info, "transparent index " + std::to_string(c.transparent.value_or(0) & 0xFF) + "\n"),
              c.transparent ? static_cast<std::size_t>(p.frames) : 0u)
        << c.name;

    // The code dump reads every frame through to its end code.
    const run_result dump = run_shell("giftext -z '" + file + "' 2>&1");
    EXPECT_EQ(dump.status, 0) << c.name << dump.output;
    const std::vector<int> codes = decoded_codes(dump.output);
    const int clear = mask + 1;
    ASSERT_FALSE(codes.empty()) << c.name;
    EXPECT_EQ(codes.front(), clear) << c.name;
    EXPECT_GE(std::count(codes.begin() + 1, codes.end(), clear), c.min_resets) << c.name;
    EXPECT_GE(*std::max_element(codes.begin(), codes.end()), c.min_top_code) << c.name;
  }
}

// The tabulated colours exactly, colour 254 black, every other channel within half a unit
// of the straight line between its tabulated neighbours; too small a map becomes zeros.
TEST(Gif, BuiltInScale) {
  const std::int32_t knots[][4] = {
      {0, 66, 30, 15},      {16, 25, 7, 26},     {32, 9, 1, 47},      {48, 4, 4, 73},       {64, 0, 7, 100},
      {80, 12, 44, 138},    {96, 24, 82, 177},   {112, 57, 125, 209}, {128, 134, 181, 229}, {144, 211, 236, 248},
      {160, 241, 233, 191}, {176, 248, 201, 95}, {192, 255, 170, 0},  {208, 204, 128, 0},   {224, 153, 87, 0},
      {240, 106, 52, 3},    {255, 69, 31, 14},
  };
  colour_plane m;
  m.rows = 3;
  m.cols = 258;
  m.v.assign(3 * 258, -7);
  SET_GIF_COLORMAP(m);
  for (std::size_t j = 0; j + 1 < std::size(knots); ++j)
    for (std::int32_t c = knots[j][0]; c <= knots[j + 1][0]; ++c)
      for (std::int32_t r = 0; r < 3; ++r) {
        const std::int32_t got = m.v[static_cast<std::size_t>(r + 3 * c)];
        const double s = static_cast<double>(c - knots[j][0]) / (knots[j + 1][0] - knots[j][0]);
        const double line = knots[j][r + 1] + s * (knots[j + 1][r + 1] - knots[j][r + 1]);
        if (c == 254)
          EXPECT_EQ(got, 0);
        else
          EXPECT_LE(std::fabs(got - line), 0.5) << "colour " << c << " channel " << r;
      }
  EXPECT_EQ(m.v[3 * 256], -7);  // columns beyond 256 are not the scale's
  EXPECT_EQ(m.v[3 * 258 - 1], -7);

  for (const auto& [rows, cols] : {std::pair{3, 255}, std::pair{2, 256}}) {
    colour_plane small;
    small.rows = rows;
    small.cols = cols;
    small.v.assign(static_cast<std::size_t>(rows * cols), 9);
    SET_GIF_COLORMAP(small);
    EXPECT_EQ(std::count(small.v.begin(), small.v.end(), 0), rows * cols) << rows << " x " << cols;
  }
}

// WRITE_GIF's name rule and defaults; the refusals print one line and leave no file; a
// folder that does not exist or a write that fails part-way is reported and nothing stays.
TEST(Gif, NamesRefusalsAndFailedWrites) {
  scratch_dir dir("gif_names");
  const gif_frames one = frames(1, 2, 1, [](auto, auto x, auto) { return x + 254; });
  const std::pair<const char*, const char*> names[] = {
      {"pic.GIFF", "pic.GIFF"}, {"pic", "pic.gif"}, {"b.gif  ", "b.gif"}, {"c.GIF", "c.GIF"}, {"d.Gif", "d.Gif.gif"}};
  for (const auto& [given, stored] : names) {
    WRITE_GIF((dir.path / given).string(), one);
    EXPECT_TRUE(fs::exists(dir.path / stored)) << given;
  }
  const std::string b = dir.read("pic.gif");
  ASSERT_EQ(b.size(), 13u + 768u + 8u + 10u + 9u);
  colour_plane scale;
  scale.rows = 3;
  scale.cols = 256;
  scale.v.assign(768, 0);
  SET_GIF_COLORMAP(scale);
  for (std::size_t i = 0; i < 768; ++i) EXPECT_EQ(at(b, 13 + i), scale.v[i]) << i;
  EXPECT_EQ(b.substr(13 + 768, 8), std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8));  // delay 10, opaque

  const std::string no = (dir.path / "no.gif").string();
  struct refusal_case {
    gif_frames pixels;
    colour_plane map;
    std::int32_t delay;
    std::string line;
  };
  colour_plane two_rows = colours(4);
  two_rows.rows = 2;
  gif_frames short_array = frames(2, 3, 3, [](auto...) { return 0; });
  short_array.v.pop_back();
  const refusal_case refusals[] = {
      {frames(1, 65536, 1, [](auto...) { return 0; }), colours(2), 1, "GIF frame size 65536 x 1 not in 1 ... 65535"},
      {frames(1, 5, 0, [](auto...) { return 0; }), colours(2), 1, "GIF frame size 5 x 0 not in 1 ... 65535"},
      {one, two_rows, 1, "GIF colour map of 2 x 4 needs 3 rows and a colour"},
      {one, colours(0), 1, "GIF colour map of 3 x 0 needs 3 rows and a colour"},
      {short_array, colours(2), 1, "GIF pixel array holds 17 values, not 2 x 3 x 3"},
      {one, colours(2), 65536, "GIF delay 65536 not in 0 ... 65535"},
      {one, colours(2), -1, "GIF delay -1 not in 0 ... 65535"},
  };
  for (const refusal_case& c : refusals) {
    stdout_capture cap;
    WRITE_ANIMATED_GIF(no, c.pixels, c.map, std::nullopt, c.delay);
    EXPECT_EQ(cap.take(), " Error: " + c.line + "; nothing written to " + no + "\n");
    EXPECT_FALSE(fs::exists(no)) << c.line;
  }

  const std::string nowhere = (dir.path / "missing" / "pic.gif").string();
  stdout_capture cap;
  WRITE_GIF(nowhere, one);
  EXPECT_EQ(cap.take(), " Error opening :" + nowhere + "\n");

  // A file-size limit stops the write part-way (as a full disc would): the part is removed.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const std::string big = (dir.path / "big.gif").string();
  stdout_capture cap2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  WRITE_ANIMATED_GIF(big, frames(1, 300, 200, [](auto, auto x, auto y) { return x * x + y * 7; }), colours(256));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(cap2.take(), " Error writing :" + big + "\n");
  EXPECT_FALSE(fs::exists(big));
  // The run goes on: the next picture is written.
  WRITE_GIF(big, one);
  EXPECT_TRUE(fs::exists(big));
}

}  // namespace trelk::test

#include "sparse/gif.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"

namespace trelk {

namespace {

// Both size fields of the format are 16 bits wide.
constexpr std::int32_t gif_max_size = 65535;

void put_bytes(std::string& b, std::initializer_list<int> bytes) {
  for (const int x : bytes) b.push_back(static_cast<char>(x));
}

// The scale at every sixteenth colour and at 255 (colour, red, green, blue): dark brown,
// dark blue, blue, light blue, near white, pale yellow, yellow, orange, back to dark brown.
constexpr std::array<std::array<std::int32_t, 4>, 17> scale_knots = {{
    {0, 66, 30, 15},
    {16, 25, 7, 26},
    {32, 9, 1, 47},
    {48, 4, 4, 73},
    {64, 0, 7, 100},
    {80, 12, 44, 138},
    {96, 24, 82, 177},
    {112, 57, 125, 209},
    {128, 134, 181, 229},
    {144, 211, 236, 248},
    {160, 241, 233, 191},
    {176, 248, 201, 95},
    {192, 255, 170, 0},
    {208, 204, 128, 0},
    {224, 153, 87, 0},
    {240, 106, 52, 3},
    {255, 69, 31, 14},
}};

// Why the arguments cannot make a file, or empty when they can.
std::string refusal(const gif_frames& p, const colour_plane& map, std::int32_t delay) {
  if (map.rows < 3 || map.cols < 1 || map.v.size() < uz(static_cast<std::int64_t>(map.rows) * map.cols))
    return "GIF colour map of " + fmt_i(map.rows) + " x " + fmt_i(map.cols) + " needs 3 rows and a colour";
  if (p.width < 1 || p.width > gif_max_size || p.height < 1 || p.height > gif_max_size)
    return "GIF frame size " + fmt_i(p.width) + " x " + fmt_i(p.height) + " not in 1 ... " + fmt_i(gif_max_size);
  const std::int64_t n = static_cast<std::int64_t>(p.frames) * p.width * p.height;
  if (p.frames < 0 || p.v.size() != uz(std::max<std::int64_t>(n, 0)))
    return "GIF pixel array holds " + fmt_i(static_cast<std::int64_t>(p.v.size())) + " values, not " + fmt_i(p.frames) +
           " x " + fmt_i(p.width) + " x " + fmt_i(p.height);
  if (delay < 0 || delay > gif_max_size) return "GIF delay " + fmt_i(delay) + " not in 0 ... " + fmt_i(gif_max_size);
  return {};
}

// One bit more once the next free code no longer fits the current width.
void widen_for_next_code(gif_lzw& z) {
  if (z.next_code <= z.max_code) return;
  ++z.width;
  z.max_code = 2 * z.max_code + 1;
}

}  // namespace

std::string CHAR2(std::int32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v / 256) & 0xFF)}; }

void INITTABLE(gif_lzw& z) {
  for (std::int32_t i = 0; i < (1 << z.cs); ++i) {
    z.last[uz(i)] = static_cast<std::uint8_t>(i);
    z.first_child[uz(i)] = gif_lzw::none;
    z.next_sibling[uz(i)] = gif_lzw::none;
  }
  z.clear = 1 << z.cs;
  z.end = z.clear + 1;
  z.next_code = z.clear + 2;
  z.width = z.cs + 1;
  z.max_code = (1 << z.width) - 1;
}

void FLUSHBUFFER(gif_lzw& z, std::string& out) {
  // A partly filled byte at pos goes out with this block, padded with zero bits; an empty
  // one stays for the next.
  const std::int32_t n = z.pos > 255 ? 255 : (z.pending > 0 ? z.pos : z.pos - 1);
  if (n == 0) return;
  out.push_back(static_cast<char>(n));
  for (std::int32_t i = 1; i <= n; ++i) out.push_back(static_cast<char>(z.buf[uz(i)]));
  for (std::int32_t i = n + 1; i <= z.pos; ++i) z.buf[uz(i - n)] = z.buf[uz(i)];
  z.pos -= n;
}

void SLICEWRITE(gif_lzw& z, std::string& out, std::int32_t code) {
  z.acc += static_cast<std::uint32_t>(code) << z.pending;
  z.pending += z.width;
  z.buf[uz(z.pos)] = static_cast<std::uint8_t>(z.acc & 0xFF);
  while (z.pending >= 8) {
    ++z.pos;
    z.acc >>= 8;
    z.pending -= 8;
    z.buf[uz(z.pos)] = static_cast<std::uint8_t>(z.acc & 0xFF);
  }
  if (z.pos > 255) FLUSHBUFFER(z, out);
}

// LZW of the frame's pixels row by row from the top: the longest known string is extended
// pixel by pixel; at a miss its code goes out and the string plus the pixel gets the next
// free code, the width growing by one bit once that code no longer fits. A full table of
// 4096 codes is cleared.
void GIFLZW(std::string& out, const gif_frames& pixels, std::int32_t frame, std::int32_t g) {
  gif_lzw z;
  z.cs = std::max(2, g);
  out.push_back(static_cast<char>(z.cs));
  INITTABLE(z);
  SLICEWRITE(z, out, z.clear);
  // For a power of two the mask gives the non-negative remainder, negative values included.
  const std::int32_t mask = (1 << z.cs) - 1;
  const std::int64_t n = static_cast<std::int64_t>(pixels.width) * pixels.height;
  const std::int64_t stride = pixels.frames;
  std::int32_t prefix = pixels.v[uz(frame - 1)] & mask;
  for (std::int64_t i = 1; i < n; ++i) {
    const std::int32_t k = pixels.v[uz(frame - 1 + stride * i)] & mask;
    std::int32_t c = z.first_child[uz(prefix)];
    while (c != gif_lzw::none && z.last[uz(c)] != k) c = z.next_sibling[uz(c)];
    if (c != gif_lzw::none) {
      prefix = c;
      continue;
    }
    SLICEWRITE(z, out, prefix);
    if (z.next_code < gif_lzw::none) {
      widen_for_next_code(z);
      // Children are listed newest first.
      z.last[uz(z.next_code)] = static_cast<std::uint8_t>(k);
      z.first_child[uz(z.next_code)] = gif_lzw::none;
      z.next_sibling[uz(z.next_code)] = z.first_child[uz(prefix)];
      z.first_child[uz(prefix)] = z.next_code;
      ++z.next_code;
    } else {
      SLICEWRITE(z, out, z.clear);
      INITTABLE(z);
    }
    prefix = k;
  }
  SLICEWRITE(z, out, prefix);
  // A decoder widens its codes after the last prefix as after every other, so the end code
  // goes out at the width that the next free code would take.
  if (z.next_code < gif_lzw::none) widen_for_next_code(z);
  SLICEWRITE(z, out, z.end);
  FLUSHBUFFER(z, out);
}

void WRITE_ANIMATED_GIF(std::string_view file_name, const gif_frames& pixels, const colour_plane& map,
                        std::optional<std::int32_t> transparent, std::optional<std::int32_t> delay) {
  const std::string name = trim_trailing(file_name);
  const std::int32_t d = delay.value_or(1);
  if (const std::string why = refusal(pixels, map, d); !why.empty()) {
    say(" Error: " + why + "; nothing written to " + name);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return;
  }
  // The smallest g with 2^g colours for the map, 8 at most: colours beyond 255 are not written.
  const std::int32_t C = map.cols;
  std::int32_t g = 1;
  while (g < 8 && (1 << g) <= C - 1) ++g;
  const std::int32_t t = transparent ? (*transparent & 0xFF) : 0;

  std::string b = "GIF89a";
  b.reserve(uz(1024 + 2 * static_cast<std::int64_t>(pixels.v.size())));
  b += CHAR2(pixels.width) + CHAR2(pixels.height);
  put_bytes(b, {0x80 + 16 * (g - 1) + (g - 1), t, 0});
  // The global table; entries beyond the map repeat its last colour.
  for (std::int32_t i = 0; i < (1 << g); ++i) {
    const std::int64_t col = std::min(i, C - 1);
    for (std::int32_t r = 0; r < 3; ++r) b.push_back(static_cast<char>(map.v[uz(r + map.rows * col)] & 0xFF));
  }
  if (pixels.frames >= 2) {
    put_bytes(b, {0x21, 0xFF, 0x0B});
    b += "NETSCAPE2.0";
    put_bytes(b, {0x03, 0x01, 0x00, 0x00, 0x00});  // loop for ever
  }
  for (std::int32_t f = 1; f <= pixels.frames; ++f) {
    put_bytes(b, {0x21, 0xF9, 0x04, transparent ? 1 : 0});
    b += CHAR2(d);
    put_bytes(b, {t, 0x00, 0x2C});
    b += CHAR2(0) + CHAR2(0) + CHAR2(pixels.width) + CHAR2(pixels.height);
    put_bytes(b, {g - 1});
    GIFLZW(b, pixels, f, g);
    put_bytes(b, {0x00});
  }
  put_bytes(b, {0x3B});

  const picture_write w = write_picture_file(name, b);
  if (w == picture_write::not_opened) say(" Error opening :" + name);
  if (w == picture_write::not_written) say(" Error writing :" + name);
}

void WRITE_GIF(std::string_view file_name, const gif_frames& pixels) {
  colour_plane map;
  map.rows = 3;
  map.cols = 256;
  map.v.assign(3 * 256, 0);
  SET_GIF_COLORMAP(map);
  WRITE_ANIMATED_GIF(picture_name(file_name, {".giff", ".GIFF", ".gif", ".GIF"}, ".gif"), pixels, map, std::nullopt,
                     10);
}

// Each channel runs linearly from one tabulated colour to the next, rounded to the nearest
// integer; colour 254 is black.
void SET_GIF_COLORMAP(colour_plane& map) {
  const std::int64_t rows = map.rows;
  if (map.rows < 3 || map.cols < 256 || map.v.size() < uz(rows * map.cols)) {
    std::fill(map.v.begin(), map.v.end(), 0);
    return;
  }
  for (std::size_t j = 0; j + 1 < scale_knots.size(); ++j) {
    const auto& a = scale_knots[j];
    const auto& e = scale_knots[j + 1];
    for (std::int32_t c = a[0]; c <= e[0]; ++c)
      for (std::int32_t r = 0; r < 3; ++r) {
        const double s = static_cast<double>(c - a[0]) / (e[0] - a[0]);
        map.v[uz(r + rows * c)] = static_cast<std::int32_t>(
            std::lround(a[uz(r + 1)] + s * (e[uz(r + 1)] - a[uz(r + 1)])));
      }
  }
  for (std::int32_t r = 0; r < 3; ++r) map.v[uz(r + rows * 254)] = 0;
}

}  // namespace trelk

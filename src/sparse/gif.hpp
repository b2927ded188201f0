// GIF89a pictures: frames of colour indices under one global colour table, coded with the
// variable-width LZW code of the format and looping for ever when there are several, and the
// built-in 256-colour scale.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sparse/tiff.hpp"

namespace trelk {

// Colour indices of F frames of W x H pixels, indexed (frame, x, y) with x the column from
// the left and y the row from the top: (f, x, y) at (f-1) + frames*((x-1) + width*(y-1)).
struct gif_frames {
  std::int32_t frames = 0, width = 0, height = 0;
  std::vector<std::int32_t> v;
};

// The LZW coder of one frame: the string table (codes 0 ... 4095, 4096 meaning none), the
// code sizes and the byte buffer of the data sub-block being filled (positions 1 ... 257:
// a full sub-block of 255 bytes and the overflow of one code).
struct gif_lzw {
  static constexpr std::int32_t none = 4096;
  std::array<std::uint8_t, 4096> last{};  // the last pixel value of each code's string
  std::array<std::int32_t, 4096> first_child{}, next_sibling{};
  std::int32_t cs = 2, width = 3, clear = 4, end = 5, next_code = 6, max_code = 7;
  std::uint32_t acc = 0;  // bits not yet complete in a byte, least significant first
  std::int32_t pending = 0, pos = 1;
  std::array<std::uint8_t, 258> buf{};
};

// The file from the pixels with the built-in scale, a delay of 10 and no transparency. The
// name gets ".gif" unless it ends in ".gif", ".GIF", ".giff" or ".GIFF".
void WRITE_GIF(std::string_view file_name, const gif_frames& pixels);

// The file under the name without trailing blanks, replacing it. The colour map has 3 rows
// (red, green, blue; low 8 bits) and one column per colour; the delay between frames is in
// hundredths of a second. Unusable arguments and failed writes print one line and leave no
// file.
void WRITE_ANIMATED_GIF(std::string_view file_name, const gif_frames& pixels, const colour_plane& map,
                        std::optional<std::int32_t> transparent = std::nullopt,
                        std::optional<std::int32_t> delay = std::nullopt);

// The built-in scale into colours 0 ... 255 of a map of at least 3 x 256; a smaller map
// becomes all zeros.
void SET_GIF_COLORMAP(colour_plane& map);

// Appends the image data of one frame with g colour bits: the minimum code size and the
// data sub-blocks, without the terminating zero.
void GIFLZW(std::string& out, const gif_frames& pixels, std::int32_t frame, std::int32_t g);
void SLICEWRITE(gif_lzw& z, std::string& out, std::int32_t code);  // one code of the current width
void FLUSHBUFFER(gif_lzw& z, std::string& out);                    // pending bytes as a sub-block
void INITTABLE(gif_lzw& z);                                        // the single-pixel strings only
std::string CHAR2(std::int32_t v);                                 // 16-bit little-endian

}  // namespace trelk

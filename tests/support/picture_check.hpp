// Pictures decoded by an independent reader: libtiff's tools (Debian libtiff-tools) read a
// TIFF file and compare it scanline by scanline with the expected picture.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace trelk::test {

using rgb = std::array<std::uint8_t, 3>;
constexpr rgb WHITE = {255, 255, 255}, BLUE = {0, 0, 255};

// Whether tiffinfo, tiffcmp and ppm2tiff are installed.
bool have_tiff_tools();

// "" when libtiff reads the file as a width x height RGB picture whose pixel (row, col),
// both zero-based from the top left, is colour(row, col); otherwise what differs.
std::string tiff_mismatch(const std::filesystem::path& file, std::int32_t width, std::int32_t height,
                          const std::function<rgb(std::int32_t, std::int32_t)>& colour);

// The expected adjacency picture of n items and the given pairs, drawn from the pairs
// independently of the writer: f x f blocks (f = 500 / n, 1 below 2) up to 4096 items, one
// pixel per bin of n / 4096 items beyond.
std::string adjacency_mismatch(const std::filesystem::path& file, std::int32_t n, const std::vector<std::int32_t>& rows,
                               const std::vector<std::int32_t>& cols);

}  // namespace trelk::test

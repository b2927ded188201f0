/*
 * Checks a TIFF file by building the expected picture separately and letting libtiff's command
 * line tools compare the two. The general check asks a colour function for each pixel, writes a
 * reference file beside the one under test and returns the differences as text. The adjacency
 * check rasterises index pairs into a grid of flags and hands that to the general check as its
 * colour function.
 */
#include "support/picture_check.hpp"

#include <fstream>
#include <vector>

#include "support/harness.hpp"

namespace trelk::test {

namespace fs = std::filesystem;

bool have_tiff_tools() {
  return run_shell("command -v tiffinfo && command -v tiffcmp && command -v ppm2tiff").status == 0;
}

std::string tiff_mismatch(const fs::path& file, std::int32_t width, std::int32_t height,
                          const std::function<rgb(std::int32_t, std::int32_t)>& colour) {
  // Standard error is joined to the output, so a reader's complaint shows up in the returned
  // message.
  const std::string info = run_shell("tiffinfo '" + file.string() + "' 2>&1").output;
  const std::string size = "Image Width: " + std::to_string(width) + " Image Length: " + std::to_string(height);
  if (info.find(size) == std::string::npos) return "tiffinfo does not read " + size + ":\n" + info;
  // The reference goes through libtiff's own writer from a binary portable pixmap.
  const fs::path ppm = file.string() + ".ref.ppm", ref = file.string() + ".ref.tiff";
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    std::vector<char> line(3 * static_cast<std::size_t>(width));
    for (std::int32_t i = 0; i < height; ++i) {
      for (std::int32_t j = 0; j < width; ++j) {
        const rgb c = colour(i, j);
        for (std::size_t k = 0; k < 3; ++k) line[3 * static_cast<std::size_t>(j) + k] = static_cast<char>(c[k]);
      }
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  }
  const run_result made = run_shell("ppm2tiff -c none '" + ppm.string() + "' '" + ref.string() + "' 2>&1");
  if (made.status != 0) return "ppm2tiff failed: " + made.output;
  const run_result cmp = run_shell("tiffcmp -t '" + file.string() + "' '" + ref.string() + "' 2>&1");
  std::error_code ec;
  fs::remove(ppm, ec);
  fs::remove(ref, ec);
  // Tags are not compared (the reference has an orientation, ours a resolution); the
  // samples are, scanline by scanline.
  std::string differs;
  for (const std::string& line : split_lines(cmp.output))
    if (line.find("tag appears only in") == std::string::npos) differs += line + "\n";
  // The prefix keeps the result non-empty when tiffcmp fails but every line it printed was
  // filtered out.
  return cmp.status == 0 && differs.empty() ? "" : "tiffcmp: " + differs.substr(0, 2000);
}

// Items count from 1 and n must be at least 1. Pairs are drawn as given, without their mirror
// image, and a repeated pair marks the same pixels again.
std::string adjacency_mismatch(const fs::path& file, std::int32_t n, const std::vector<std::int32_t>& rows,
                               const std::vector<std::int32_t>& cols) {
  const bool binned = n > 4096;
  // For n = 100, f is 5 and the side 500; for n = 300, 500 / n is 1, so the side is 300.
  const std::int32_t f = binned || 500 / n < 2 ? 1 : 500 / n, side = binned ? 4096 : n * f;
  std::vector<char> blue(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
  const auto bin = [&](std::int32_t item) {
    // Double arithmetic avoids the overflow a 32-bit product would reach beyond 524288 items. With
    // n = 8192, items 1 and 2 share bin 0 and item 8192 falls in bin 4095.
    return binned ? static_cast<std::int32_t>((static_cast<double>(item) - 1.0) * 4096.0 / n) : item - 1;
  };
  for (std::size_t k = 0; k < rows.size(); ++k)
    for (std::int32_t a = 0; a < f; ++a)
      for (std::int32_t b = 0; b < f; ++b)
        blue[static_cast<std::size_t>(bin(rows[k]) * f + a) * static_cast<std::size_t>(side) +
             static_cast<std::size_t>(bin(cols[k]) * f + b)] = 1;
  return tiff_mismatch(file, side, side, [&](std::int32_t i, std::int32_t j) {
    return blue[static_cast<std::size_t>(i) * static_cast<std::size_t>(side) + static_cast<std::size_t>(j)] ? BLUE
                                                                                                            : WHITE;
  });
}

}  // namespace trelk::test

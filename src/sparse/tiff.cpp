#include "sparse/tiff.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>


#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"

namespace trelk {

namespace {

// A picture the writer refuses to make: said why, and nothing is written.
void refuse_picture(const std::string& line) {
  say(line);
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
}

void put16(std::string& b, std::uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void entry(std::string& b, std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
  put16(b, tag);
  put16(b, type);
  put32(b, count);
  if (type == 3) {
    put16(b, value);
    put16(b, 0);
  } else {
    put32(b, value);
  }
}

colour_plane plane(std::int32_t rows, std::int32_t cols, std::int32_t value) {
  colour_plane p;
  p.rows = rows;
  p.cols = cols;
  p.v.assign(uz(static_cast<std::int64_t>(rows) * cols), value);
  return p;
}

// The baseline file: header, one directory of 12 entries, the sample sizes and resolutions,
// then every pixel's three samples row by row from the top (sample(i, j, rgb), zero-based).
// The caller has checked that the picture fits the 32-bit offsets of the file.
template <typename Sample>
void write_rgb_strip(const std::string& name, std::int32_t width, std::int32_t height, Sample sample) {
  const auto npix = static_cast<std::uint32_t>(3ULL * static_cast<std::uint64_t>(width) *
                                               static_cast<std::uint64_t>(height));
  std::string b;
  b.reserve(180 + uz(npix));
  b += "II";
  put16(b, 42);
  put32(b, 8);
  put16(b, 12);
  entry(b, 256, 4, 1, static_cast<std::uint32_t>(width));
  entry(b, 257, 4, 1, static_cast<std::uint32_t>(height));
  entry(b, 258, 3, 3, 158);
  entry(b, 259, 3, 1, 1);
  entry(b, 262, 3, 1, 2);
  entry(b, 273, 4, 1, 180);
  entry(b, 277, 3, 1, 3);
  entry(b, 278, 4, 1, static_cast<std::uint32_t>(height));
  entry(b, 279, 4, 1, npix);
  entry(b, 282, 5, 1, 164);
  entry(b, 283, 5, 1, 172);
  entry(b, 296, 3, 1, 2);
  put32(b, 0);
  put16(b, 8);
  put16(b, 8);
  put16(b, 8);
  put32(b, 72);
  put32(b, 1);
  put32(b, 72);
  put32(b, 1);
  b.resize(180 + uz(npix));
  char* px = b.data() + 180;
  for (std::int32_t i = 0; i < height; ++i)
    for (std::int32_t j = 0; j < width; ++j, px += 3) sample(i, j, px);
  // A picture is a diagnostic: a failed write is reported and the run goes on.
  if (write_picture_file(name, b) != picture_write::written)
    say("  WRITE_TIFF() ERROR: could not write file \"" + name + "\"");
}

// Lmax over ln|a| and Lmin over ln(|a| + 1e-11) of the magnitudes present.
struct log_range {
  double lmax = -std::numeric_limits<double>::max();
  double lmin = std::numeric_limits<double>::max();
  void add(double mag) {
    lmax = std::max(lmax, std::log(mag));
    lmin = std::min(lmin, std::log(mag + 1e-11));
  }
  // trunc((ln(mag + 1e-11) - Lmin) * 200 / span), 0 when the span is zero.
  std::int64_t steps(double mag) const {
    const double span = lmax - lmin;
    const double x = (std::log(mag + 1e-11) - lmin) * 200.0;
    if (span == 0.0 || !std::isfinite(x / span)) return 0;
    return static_cast<std::int64_t>(std::clamp(std::trunc(x / span), -1e15, 1e15));
  }
};

template <typename T, typename Mag>
void dense_grey_map(std::string_view file_name, std::span<const T> A, std::int32_t rows, std::int32_t cols, Mag mag) {
  log_range lr;
  const std::int64_t n = static_cast<std::int64_t>(rows) * cols;
  for (std::int64_t k = 0; k < n; ++k) lr.add(mag(A[uz(k)]));
  std::string text = "P2\n" + fmt_i(cols) + "  " + fmt_i(rows) + "\n255\n";
  for (std::int32_t i = 0; i < rows; ++i) {
    for (std::int32_t j = 0; j < cols; ++j) {
      std::int64_t K = 55 + lr.steps(mag(A[uz(i + static_cast<std::int64_t>(rows) * j)]));
      if (K <= 55) K = 0;
      if (j > 0) text.push_back(' ');
      text.append(fmt_i(K));
    }
    text += "\n";
  }
  const std::string name = trim_trailing(file_name) + ".tiff";
  if (write_picture_file(name, text) != picture_write::written) say("  Error: could not write the matrix picture \"" + name + "\".");
}

}  // namespace

std::string picture_name(std::string_view file_name, std::initializer_list<std::string_view> endings,
                         std::string_view added) {
  const std::string t = trim_trailing(file_name);
  for (const std::string_view e : endings)
    if (t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0) return t;
  return trim(t) + std::string(added);
}

picture_write write_picture_file(const std::string& name, const std::string& bytes) {
  // Half a picture is worse than none: the file is replaced only once it is whole, and a
  // device or pipe given as the name is written into, never replaced.
  atomic_file f;
  picture_write w = picture_write::not_opened;
  if (open_atomic(f, name)) {
    const bool wrote = write_atomic(f, bytes.data(), bytes.size());
    if (!wrote) abandon_atomic(f);
    w = wrote && commit_atomic(f) ? picture_write::written : picture_write::not_written;
  }
  if (w != picture_write::written) COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  return w;
}

void WRITE_TIFF(std::string_view file_name, std::int32_t width, std::int32_t height, const colour_plane& red,
                const colour_plane& green, const colour_plane& blue) {
  const std::string name = picture_name(file_name, {".tiff", ".TIFF", ".tif", ".TIF"}, ".tiff");
  if (width < 1) {
    refuse_picture("  WRITE_TIFF() ERROR: invalid supplied \"width\" value " + fmt_i(width));
    return;
  }
  if (height < 1) {
    refuse_picture("  WRITE_TIFF() ERROR: invalid supplied \"height\" value " + fmt_i(height));
    return;
  }
  // The strip's byte count and every offset are 32-bit fields of the file.
  if (3.0 * width * height > 4294967295.0 - 180.0) {
    refuse_picture("  WRITE_TIFF() ERROR: picture of " + fmt_i(width) + " x " + fmt_i(height) +
                   " pixels is too large for a TIFF file of one strip");
    return;
  }
  const colour_plane* planes[3] = {&red, &green, &blue};
  const char* names[3] = {"red", "green", "blue"};
  for (int c = 0; c < 3; ++c)
    if (planes[c]->rows < height || planes[c]->cols < width) {
      refuse_picture(std::string("  WRITE_TIFF() ERROR: \"") + names[c] +
                     "\" colour data array too small: should be DIMENSION(" + fmt_i(height) + "," + fmt_i(width) + ")");
      return;
    }
  write_rgb_strip(name, width, height, [&](std::int32_t i, std::int32_t j, char* rgb) {
    for (int c = 0; c < 3; ++c)
      rgb[c] = static_cast<char>(planes[c]->v[uz(i + static_cast<std::int64_t>(planes[c]->rows) * j)] & 0xFF);
  });
}

void ADJ_TO_TIFF(std::string_view file_name, std::int32_t n, std::int32_t m, std::span<const std::int32_t> rows,
                 std::span<const std::int32_t> cols) {
  // Small patterns are magnified to about 500 pixels; large ones are binned, so the picture
  // never holds more than ADJ_PICTURE_MAX_SIDE pixels a side.
  std::int32_t f = n > 0 ? 500 / n : 1;
  if (f < 2) f = 1;
  const bool binned = n > ADJ_PICTURE_MAX_SIDE;
  const std::int32_t s = binned ? ADJ_PICTURE_MAX_SIDE : std::max(n, 0) * f;
  const auto pixel = [&](std::int32_t item) {  // first pixel (zero-based) of item 1..n
    return binned ? static_cast<std::int32_t>(static_cast<std::int64_t>(item - 1) * s / n) : f * (item - 1);
  };
  const std::int32_t block = binned ? 1 : f;
  if (s < 1) {
    refuse_picture("  WRITE_TIFF() ERROR: invalid supplied \"width\" value " + fmt_i(s));
    return;
  }
  std::vector<char> pair_at(uz(static_cast<std::int64_t>(s) * s), 0);  // row-major
  for (std::int32_t k = 0; k < m; ++k) {
    const std::int32_t i = rows[uz(k)], j = cols[uz(k)];
    if (i < 1 || i > n || j < 1 || j > n) continue;
    for (std::int32_t ii = pixel(i); ii < pixel(i) + block; ++ii)
      for (std::int32_t jj = pixel(j); jj < pixel(j) + block; ++jj)
        pair_at[uz(static_cast<std::int64_t>(ii) * s + jj)] = 1;
  }
  write_rgb_strip(picture_name(file_name, {".tiff", ".TIFF", ".tif", ".TIF"}, ".tiff"), s, s,
                  [&](std::int32_t i, std::int32_t j, char* rgb) {
                    const bool blue = pair_at[uz(static_cast<std::int64_t>(i) * s + j)] != 0;
                    rgb[0] = rgb[1] = static_cast<char>(blue ? 0 : 255);
                    rgb[2] = static_cast<char>(255);
                  });
}

void MATRIX_VISUALISATION(csr_matrix& A, std::string_view file_name) {
  const std::int32_t n = csr_rows(A);
  // Zero-based starts and columns are shifted for the picture and back afterwards.
  const bool zero_based = n >= 0 && !A.row.empty() && A.row[0] != 1;
  if (zero_based) {
    for (std::int32_t& x : A.row) ++x;
    for (std::int32_t& x : A.col) ++x;
  }
  const std::int64_t nnz = n > 0 ? A.row[uz(n)] - 1 : 0;
  log_range lr;
  for (std::int64_t k = 0; k < nnz; ++k) lr.add(std::fabs(A.val[uz(k)]));
  if (n <= 500) {
    colour_plane p = plane(n, n, 255);
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t k = A.row[uz(i)] - 1; k < A.row[uz(i) + 1] - 1; ++k) {
        const std::int32_t j = A.col[uz(k)] - 1;
        if (j < 0 || j >= n) continue;
        p.v[uz(i + static_cast<std::int64_t>(n) * j)] = static_cast<std::int32_t>(200 - lr.steps(std::fabs(A.val[uz(k)])));
      }
    WRITE_TIFF(file_name, n, n, p, p, p);
  } else {
    colour_plane p = plane(500, 500, 255);
    std::vector<double> acc(500, 0.0);
    std::int32_t P = 1;
    const double b = 0.002 * n, per = 500.0 * (1.0 / n);
    for (std::int32_t i = 1; i <= n; ++i) {
      for (std::int32_t k = A.row[uz(i - 1)] - 1; k < A.row[uz(i)] - 1; ++k) {
        const std::int32_t c = std::clamp(static_cast<std::int32_t>(std::floor((A.col[uz(k)] - 1) * per)), 0, 499);
        acc[uz(c)] += std::fabs(A.val[uz(k)]) / (b * b);
      }
      if ((i + 1) * per > P && P <= 500) {
        for (std::int32_t c = 0; c < 500; ++c)
          if (acc[uz(c)] > 0.0) p.v[uz((P - 1) + 500 * c)] = static_cast<std::int32_t>(200 - lr.steps(acc[uz(c)]));
        std::fill(acc.begin(), acc.end(), 0.0);
        ++P;
      }
    }
    WRITE_TIFF(file_name, 500, 500, p, p, p);
  }
  if (zero_based) {
    for (std::int32_t& x : A.row) --x;
    for (std::int32_t& x : A.col) --x;
  }
}

void MATRIX_VISUALISATION_FULL_R(std::string_view file_name, std::span<const double> A, std::int32_t rows,
                                 std::int32_t cols) {
  dense_grey_map<double>(file_name, A, rows, cols, [](double a) { return std::fabs(a); });
}

void MATRIX_VISUALISATION_FULL_C(std::string_view file_name, std::span<const std::complex<double>> A,
                                 std::int32_t rows, std::int32_t cols) {
  dense_grey_map<std::complex<double>>(file_name, A, rows, cols,
                                       [](std::complex<double> a) { return std::hypot(a.real(), a.imag()); });
}

}  // namespace trelk

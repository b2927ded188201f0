// Pictures of matrices and graphs: the baseline RGB TIFF writer, adjacency patterns, sparse
// matrices in grey levels of their log magnitudes, dense matrices as text grey maps, and the
// name rule and checked file writes that every picture writer uses.
#pragma once
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sparse/mat_ops.hpp"

namespace trelk {

// Shared by the picture writers. The name without trailing blanks when it ends in one of
// the endings (a name shorter than an ending does not end in it), otherwise without leading
// and trailing blanks and with added appended.
std::string picture_name(std::string_view file_name, std::initializer_list<std::string_view> endings,
                         std::string_view added);

// The bytes into the named file through the whole-or-nothing writer: a failed write leaves an
// earlier file as it was, and counts the command as one whose file was not written.
enum class picture_write { written, not_opened, not_written };
picture_write write_picture_file(const std::string& name, const std::string& bytes);

// One colour plane, indexed (row, column) with row 1 at the top: (i, j) at
// (i-1) + rows*(j-1). The low 8 bits of a value are its sample.
struct colour_plane {
  std::int32_t rows = 0, cols = 0;
  std::vector<std::int32_t> v;
};

// An uncompressed single-strip 8-bit RGB TIFF of width x height pixels. The name gets
// ".tiff" unless it ends in ".tiff", ".TIFF", ".tif" or ".TIF". Unusable arguments (a
// picture too large for the file's 32-bit offsets among them) print one error line and
// write nothing.
void WRITE_TIFF(std::string_view file_name, std::int32_t width, std::int32_t height, const colour_plane& red,
                const colour_plane& green, const colour_plane& blue);

// The pattern of m (row, column) pairs of an n x n adjacency as blue squares on white,
// magnified to about 500 pixels when small. Beyond ADJ_PICTURE_MAX_SIDE items the picture
// is that many pixels a side, a pixel blue when any pair falls in it.
constexpr std::int32_t ADJ_PICTURE_MAX_SIDE = 4096;
void ADJ_TO_TIFF(std::string_view file_name, std::int32_t n, std::int32_t m, std::span<const std::int32_t> rows,
                 std::span<const std::int32_t> cols);

// A square sparse matrix in grey levels of log |a|, binned into 500 x 500 pixels beyond 500
// rows. Zero-based starts are accepted and handed back unchanged.
void MATRIX_VISUALISATION(csr_matrix& A, std::string_view file_name);

// A dense column-major rows x cols matrix as a plain-text grey map named file_name + ".tiff".
void MATRIX_VISUALISATION_FULL_R(std::string_view file_name, std::span<const double> A, std::int32_t rows,
                                 std::int32_t cols);
void MATRIX_VISUALISATION_FULL_C(std::string_view file_name, std::span<const std::complex<double>> A,
                                 std::int32_t rows, std::int32_t cols);

}  // namespace trelk

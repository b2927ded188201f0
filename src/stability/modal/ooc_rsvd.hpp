// The randomised SVD of a snapshot matrix X (m x n) that stays in its snapshot file: the block
// plan, the data passes that read the file one block of snapshots at a time and multiply each
// block once, and the range finder built on them. No array of m x n values is ever formed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace trelk {

// The text of a byte count in 16 characters, blank-padded: below 1024 the whole bytes and
// " B", then KB, MB, GB and TB (chosen from the unscaled value, NaN in TB) with the scaled
// value in the shortest general form of four digits ("1.500 MB").
std::string CONVERT_SIZE_BYTES_TO_STRING(double bytes);

// The columns of X in blocks of b snapshots: F full blocks, then one of r when r > 0.
struct block_plan {
  std::int64_t m = 0;      // snapshot length
  std::int32_t n = 0;      // columns of X
  std::int32_t b = 1;      // snapshots per block, 1 <= b <= n
  std::int32_t full = 0;   // F = n / b
  std::int32_t rest = 0;   // r = n mod b
  std::int32_t count = 0;  // N = F, plus 1 when r > 0
  bool widened = false;    // the target size held less than one snapshot: b = 1
};

// b = blocksize_mb MiB / (8 m bytes), truncated, at least 1 and at most n.
block_plan BLOCK_PLAN(std::int32_t blocksize_mb, std::int64_t m, std::int32_t n);
// The lines of the plan: target size, snapshot and data-set sizes, the warning of a widened
// block, and a line for the full blocks and one for the last block.
void SAY_BLOCK_PLAN(const block_plan& plan, std::int32_t blocksize_mb);

// The block routine of a pass: (first column from 0, column count, the block m x count with
// leading dimension m).
using block_product = std::function<void(std::int64_t, std::int32_t, const double*)>;

// The snapshot file, open for reading while the record lives, and the block buffer of its
// passes (on a cache-line boundary), kept from pass to pass: a new buffer for every pass
// would cost the first touch of every page of it again.
struct snapshot_stream {
  struct free_deleter {
    void operator()(double* p) const { std::free(p); }
  };
  std::FILE* f = nullptr;
  std::unique_ptr<double, free_deleter> buffer;
  std::size_t capacity = 0;  // values
  snapshot_stream() = default;
  snapshot_stream(const snapshot_stream&) = delete;
  snapshot_stream& operator=(const snapshot_stream&) = delete;
  ~snapshot_stream() {
    if (f) std::fclose(f);
  }
};

// One data pass over the columns of X, which are the snapshots shift + 1 .. shift + n of the
// open snapshot file: x1 (when not empty) receives snapshot 1 first; then block j by one read
// into the block buffer of m x b values and one call of product, with the progress bar; then
// the time line of the reading and the product seconds. A file that ends early, or a snapshot
// holding a value that is not finite, stops the analysis naming the file and the snapshot.
void DATA_PASS(snapshot_stream& file, const block_plan& plan, std::int64_t shift, std::span<double> x1,
               const block_product& product);

// What the randomised SVD hands on: l = min(n, k + p), the plan, U (m x k), s (l values,
// descending) and VT (l x n, leading dimension l), with the signs LAPACK gives them.
struct ooc_triplets {
  std::int32_t l = 0;
  block_plan plan;
  std::vector<double> U, s, VT;
};

// X ~ Q (Q^T X) from the snapshots 1 .. n of the file modal_acquisition.data_file_name: a
// Gaussian sketch X Omega, q subspace iterations (two passes each, each product
// orthonormalised), Q from a QR factorisation, B = Q^T X by a pass, the SVD of B and U = Q U_B.
// The file is left open in file. A file that cannot be opened or read stops the analysis; a
// LAPACK failure ends the run.
void OOC_RSVD(std::int64_t m, std::int32_t n, std::int32_t k, std::int32_t p, std::int32_t q, std::int32_t blocksize_mb,
              bool debug, snapshot_stream& file, ooc_triplets& out);

}  // namespace trelk

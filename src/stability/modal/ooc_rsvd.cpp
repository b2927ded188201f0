// The out-of-core randomised SVD: the block plan of the snapshot file, the data pass that
// reads it block by block, and the range finder of Halko, Martinsson and Tropp on those
// passes (sketch, subspace iterations, orthonormal basis, projection, small SVD).
#include "stability/modal/ooc_rsvd.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "numerics/random.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/modal/modal_internal.hpp"
#include "stability/svd/svd_internal.hpp"

namespace trelk {

namespace {

// Computes a truncated SVD of a snapshot matrix without holding it in memory. BLOCK_PLAN splits
// the n columns into blocks, and DATA_PASS reads these in order into one reused buffer and gives
// each to a callback. OOC_RSVD chains such passes: a random sketch Y, optional power iterations,
// an orthonormal basis, the small projection B and its SVD. It opens the file and leaves the
// stream, the buffer and the plan for the caller, whose DMD sweeps run DATA_PASS again with a
// shift of one snapshot.
std::size_t count_of(std::int64_t rows, std::int64_t cols) {
  // snapshot_bytes caps at the largest int64, so an overflowing product gives a huge count whose
  // allocation fails rather than a wrapped, too small one.
  return static_cast<std::size_t>(modal::snapshot_bytes(rows, cols) / 8);
}

std::string size_text(double bytes) { return trim_trailing(CONVERT_SIZE_BYTES_TO_STRING(bytes)); }

// C = A B (beta 0) or C += A B (beta 1) with op(A) = A or A^T.
void gemm(char ta, int m, int n, int k, const double* a, int lda, const double* b, int ldb, double beta, double* c,
          int ldc) {
  const char tb = 'N';
  const double one = 1.0;
  dgemm_(&ta, &tb, &m, &n, &k, &one, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}

}  // namespace

std::string CONVERT_SIZE_BYTES_TO_STRING(double x) {
  std::string t;
  if (x < 1024.0) {
    // The clamp keeps the conversion to an integer defined, also for large negative input, which
    // lands in this branch.
    t = fmt_i(static_cast<std::int64_t>(std::clamp(std::trunc(x), -2147483648.0, 2147483647.0))) + " B";
  } else {
    const char* unit = " TB";
    double scale = 0x1p-40;
    if (x < 1048576.0) {
      unit = " KB";
      scale = 0x1p-10;
    } else if (x < 1073741824.0) {
      unit = " MB";
      scale = 0x1p-20;
    } else if (x < 1099511627776.0) {
      unit = " GB";
      scale = 0x1p-30;
    }
    // The scale factors are powers of two, so scaling is exact: 1536 bytes become 1.5 with the
    // unit KB.
    t = trim(fmt_g0(x * scale, 4)) + unit;
  }
  return pad_right(t, 16);
}

block_plan BLOCK_PLAN(std::int32_t blocksize_mb, std::int64_t m, std::int32_t n) {
  // A target below one snapshot would give no snapshot per block; a target above the data set
  // gives one block of all n. Both bounds are taken in double before the conversion.
  block_plan p;
  p.m = m;
  p.n = n;
  // With 1 MB blocks and m = 32768 a snapshot takes 262144 bytes and per_block is 4; n = 10 then
  // gives two full blocks, a rest of 2 and a count of 3. With m = 200000 the quotient is about
  // 0.66, truncated to 0, so widened is set and b becomes 1.
  const double per_block = std::trunc(static_cast<double>(blocksize_mb) * 1048576.0 / (8.0 * static_cast<double>(m)));
  p.widened = !(per_block >= 1.0);
  // Taking at least 1 as the upper bound keeps the clamp valid for n = 0 and b nonzero for the
  // divisions below.
  p.b = static_cast<std::int32_t>(std::clamp(per_block, 1.0, static_cast<double>(std::max(n, 1))));
  p.full = n / p.b;
  p.rest = n % p.b;
  p.count = p.full + (p.rest > 0 ? 1 : 0);
  return p;
}

void SAY_BLOCK_PLAN(const block_plan& p, std::int32_t blocksize_mb) {
  const double d = 8.0 * static_cast<double>(p.m);
  say("     Target size of file input data blocks: " + fmt_i(blocksize_mb) + " MB");
  say("     Size of each snapshot: " + size_text(d));
  if (p.widened)
    say("     Warning: the target block size is smaller than one snapshot; one snapshot per block is used.");
  say("     Size of full data set: " + size_text(d * p.n));
  say("     Data read from file and processed in:");
  if (p.full >= 1)
    say("      - " + fmt_i(p.full) + " block" + (p.full == 1 ? " " : "s") + " of size " + size_text(d * p.b) +
        " containing " + fmt_i(p.b) + " snapshot" + (p.b >= 2 ? "s" : " "));
  if (p.rest >= 1)
    say("      - 1 block  of size " + size_text(d * p.rest) + " containing " + fmt_i(p.rest) + " snapshot" +
        (p.rest >= 2 ? "s" : " "));
}

// Shift 0 sweeps X and shift 1 sweeps X'. An empty x1 skips the separate read of the first
// snapshot.
void DATA_PASS(snapshot_stream& file, const block_plan& plan, std::int64_t shift, std::span<double> x1,
               const block_product& product) {
  const std::int64_t m = plan.m;
  std::FILE* f = file.f;
  double load_time = 0.0, calc_time = 0.0;
  if (!x1.empty()) READ_SNAPSHOTS(f, m, 1, 1, x1, m, false, load_time);
  if (file.capacity < count_of(m, plan.b)) {
    // The old buffer goes first, so the two are not held at the same time.
    file.buffer.reset();
    // aligned_alloc wants a size that is a multiple of the alignment: 100 doubles are 800 bytes,
    // rounded up to 832. At least one element is asked for, so the size is never zero.
    const std::size_t bytes = (std::max<std::size_t>(count_of(m, plan.b), 1) * sizeof(double) + 63) / 64 * 64;
    file.buffer.reset(static_cast<double*>(std::aligned_alloc(64, bytes)));
    if (!file.buffer) throw std::bad_alloc();
    file.capacity = count_of(m, plan.b);
  }
  double* const buffer = file.buffer.get();
  for (std::int32_t j = 0; j < plan.count; ++j) {
    const std::int64_t c0 = static_cast<std::int64_t>(j) * plan.b;
    // For n = 10 and b = 4 the blocks start at columns 0, 4 and 8 and are 4, 4 and 2 wide.
    const std::int32_t bj = j < plan.full ? plan.b : plan.rest;
    const double t1 = GET_TIME_SECOND();
    // Snapshot shift + c0 + 1 starts 8 m (shift + c0) bytes into the file: 64-bit offsets.
    const std::size_t want = count_of(m, bj);
    std::size_t got = 0;
    if (fseeko(f, static_cast<off_t>(modal::snapshot_bytes(m, shift + c0)), SEEK_SET) == 0)
      got = std::fread(buffer, sizeof(double), want, f);
    const double t2 = GET_TIME_SECOND();
    // Names the first snapshot not read in full. With m = 100, shift 1, c0 = 4 and 250 values
    // read, two are complete and the result is 1 + 4 + 2 + 1 = 8. A failed seek leaves got at 0
    // and is reported as the first snapshot of the block.
    if (got != want) modal::stop_snapshot_missing(shift + c0 + static_cast<std::int64_t>(got) / m + 1, m);
    for (std::int32_t c = 0; c < bj; ++c)
      modal::check_finite(buffer + static_cast<std::int64_t>(c) * m, m, shift + c0 + c + 1);
    // The values are checked first so that no NaN or infinity enters the sums. The next block
    // overwrites the buffer, so a callback must not keep the pointer.
    product(c0, bj, buffer);
    const double t3 = GET_TIME_SECOND();
    load_time += t2 - t1;
    calc_time += t3 - t2;
    PROGRESS_BAR(j + 1, plan.count, "block");
  }
  modal::say_time_line(load_time, calc_time);
}

void OOC_RSVD(std::int64_t m, std::int32_t n, std::int32_t k, std::int32_t p, std::int32_t q, std::int32_t blocksize_mb,
              bool debug, snapshot_stream& file, ooc_triplets& out) {
  out.plan = BLOCK_PLAN(blocksize_mb, m, n);
  const block_plan& plan = out.plan;
  SAY_BLOCK_PLAN(plan, blocksize_mb);
  if (debug) say(" ***** checkpoint 1");
  // The sketch carries p extra columns beyond the rank, but no more than the n columns of X: n =
  // 50, k = 45 and p = 10 give l = 50.
  const std::int32_t l = std::min(n, k + p);
  const int M = static_cast<int>(m);
  out.l = l;
  // Y has to start at zero because the blocks add their products to it.
  std::vector<double> omega(count_of(n, l)), Y(count_of(m, l), 0.0);
  RANDN_DP_ARRAY(omega);
  say("     Projecting data onto narrower matrix approximating the space of the original snapshots...");
  file.f = modal::open_snapshot_file();
  // Y = X Omega: Y += X_j Omega(rows of block j).
  DATA_PASS(file, plan, 0, {}, [&](std::int64_t c0, std::int32_t b, const double* Xb) {
    gemm('N', M, l, b, Xb, M, omega.data() + c0, n, 1.0, Y.data(), M);
  });
  omega = {};
  if (q > 0) {
    std::vector<double> Z(count_of(n, l));
    svd_internal::subspace_iterations(
        M, n, l, q, Y.data(), Z.data(),
        [&](std::int32_t i) {
          say("     Power iteration " + fmt_i(i) + " of " + fmt_i(q) + ": pre-multiply Z by X^*...");
          DATA_PASS(file, plan, 0, {}, [&](std::int64_t c0, std::int32_t b, const double* Xb) {
            // Each block fills its own rows of Z from c0 on. With beta 0 the old content is
            // overwritten, so Z needs no clearing.
            gemm('T', b, l, M, Xb, M, Y.data(), M, 0.0, Z.data() + c0, n);
          });
        },
        [&](std::int32_t i) {
          say("     Power iteration " + fmt_i(i) + " of " + fmt_i(q) + ": pre-multiply [X^* Z] by X...");
          // Here all blocks add to the whole of Y, so the previous iterate must be cleared first.
          std::fill(Y.begin(), Y.end(), 0.0);
          DATA_PASS(file, plan, 0, {}, [&](std::int64_t c0, std::int32_t b, const double* Xb) {
            gemm('N', M, l, b, Xb, M, Z.data() + c0, n, 1.0, Y.data(), M);
          });
        });
  }
  // Has to precede the next pass: B is the projection Y^T X onto this basis, and the small SVD
  // carries over to X only when the columns of Y are orthonormal.
  svd_internal::orthonormalise(M, l, Y.data(), debug);
  say("     Generating projection of snapshot data onto smaller matrix...");
  std::vector<double> B(count_of(l, n));
  DATA_PASS(file, plan, 0, {}, [&](std::int64_t c0, std::int32_t b, const double* Xb) {
    // Block columns map straight to columns of B, so the results start c0 * l values in and do not
    // overlap.
    gemm('T', l, b, M, Y.data(), M, Xb, M, 0.0, B.data() + c0 * l, l);
  });
  // s and VT keep all l values and rows, while U has only k columns. The caller therefore passes l
  // as the leading dimension of VT and can sum the energies over the whole sketch.
  out.s.assign(static_cast<std::size_t>(l), 0.0);
  out.VT.assign(count_of(l, n), 0.0);
  out.U.assign(count_of(m, k), 0.0);
  svd_internal::projection_svd(M, n, k, l, Y.data(), B.data(), out.s.data(), out.VT.data(), out.U.data(), debug);
}

}  // namespace trelk

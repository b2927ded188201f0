// The in-core decomposition routine of the pod and dmd commands: after the acquisition's last
// snapshot, the snapshot matrix read back whole, its truncated SVD, then the POD output or the
// DMD stages, and the end of the run.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "base/blas_lapack.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/modal/modal_internal.hpp"
#include "stability/svd/truncated_svd.hpp"

namespace trelk {

namespace {

using modal::g25;

// Runs a POD or DMD with the snapshots held in memory once ACQUIRE_SNAPSHOT returns true. DO_DMD
// reads X from the snapshot file, has TRUNCATED_SVD fill sigma, U and VT, and hands these to
// POD_OUTPUT or DMD_STAGES, as a.mode chooses. The matrices are column-major, U being m x k and VT
// k x n. With a.debug set, a copy of X is kept so that the helpers can print norms before the SVD
// and compare the factors with a LAPACK result afterwards. The file stays open past the SVD
// because the DMD branch reads it again.
struct file_closer {
  std::FILE* f;
  ~file_closer() {
    // fclose on a null pointer is undefined, hence the test. An instance must not be copied, since
    // both copies would close the same stream.
    if (f) std::fclose(f);
  }
};

double sum_squares(std::span<const double> x) {
  double s = 0.0;
  for (const double v : x) s += v * v;
  return s;
}

// X must hold at least one value, because X[0] seeds the absolute extremes and the iterators of
// minmax_element are dereferenced. The signed and absolute ranges can differ: for {-3, 1, 2} the
// first is -3 to 2 and the second 1 to 3.
void say_matrix_norms(const std::string& label, std::span<const double> X) {
  const auto [lo, hi] = std::minmax_element(X.begin(), X.end());
  double alo = std::abs(X[0]), ahi = alo;
  for (const double v : X) {
    alo = std::min(alo, std::abs(v));
    ahi = std::max(ahi, std::abs(v));
  }
  const double s = sum_squares(X);
  say("   *** " + label + " PRE-SVD data matrix norms ***");
  say("   [X]:                   Min = " + g25(*lo) + ", max = " + g25(*hi));
  say("   ABS([X]):              Min = " + g25(alo) + ", max = " + g25(ahi));
  say("   ABS([X])^2:            Min = " + g25(alo * alo) + ", max = " + g25(ahi * ahi));
  say("   SUM(ABS([X])^2):    " + g25(s));
  say("   SQRT(SUM(ABS([X])^2)): " + g25(std::sqrt(s)));
}

// Norms of the columns of A (rows x cols, leading dimension lda, stride between the entries
// of a column inc) that differ from 1 by more than 1e-11.
void say_unit_norms(std::int64_t rows, std::int32_t cols, std::span<const double> A, std::int64_t step,
                    std::int64_t next, const std::string& what, const std::string& none) {
  say("   *** S.V.D. OF tildeS matrix ***");
  say("       Col       Norms of " + what + " (should = 1.0)");
  bool any = false;
  // Entry r of vector i lies at i * next + r * step, so one loop serves both factors: step 1 and
  // next m walk the columns of U, step k and next 1 walk the rows of VT. With k = 3, row 1 of VT
  // is read at 1, 4, 7 and so on.
  for (std::int32_t i = 0; i < cols; ++i) {
    double s = 0.0;
    for (std::int64_t r = 0; r < rows; ++r) s += A[static_cast<std::size_t>(i * next + r * step)] * A[static_cast<std::size_t>(i * next + r * step)];
    if (std::abs(std::sqrt(s) - 1.0) > 1e-11) {
      say(fmt_i(i + 1, 10) + g25(std::sqrt(s)));
      any = true;
    }
  }
  if (!any) say(none);
  say("");
}

// The checks of the decomposition against LAPACK's full SVD of the copy X0.
void say_svd_checks(const std::string& label, std::int64_t m, std::int32_t n, std::int32_t k,
                    std::vector<double>& X0, std::span<const double> sigma, std::span<const double> U,
                    std::span<const double> VT) {
  say("   *** SINGULAR VALUES OF tildeS matrix ***");
  say("      Mode           Singular value");
  for (std::int32_t i = 0; i < std::min(k, 5); ++i) say(fmt_i(i + 1, 10) + g25(sigma[static_cast<std::size_t>(i)]));
  if (k >= 6) say("       ...                    ...");
  say("");
  say_unit_norms(m, k, U, 1, m, "[U] columns", "       No [U] columns have norm deviating from 1.0");
  say_unit_norms(n, k, VT, k, 1, "[V] columns", "       No [V]^T rows have norm deviating from 1.0");
  // |X0 - U S VT|_F
  const auto M = static_cast<std::size_t>(m), K = static_cast<std::size_t>(k), N = static_cast<std::size_t>(n);
  // R starts as a copy of X0, and dgemm_ with alpha -1 and beta 1 turns it into X0 - US * VT in
  // place. X0 itself has to stay intact for STDSVD below.
  std::vector<double> US(M * K), R(X0);
  for (std::size_t j = 0; j < K; ++j)
    for (std::size_t i = 0; i < M; ++i) US[i + j * M] = U[i + j * M] * sigma[j];
  const double one = 1.0, minus = -1.0;
  const int Mi = static_cast<int>(m);
  // The two trailing ones are the hidden lengths of the character arguments in the Fortran calling
  // convention.
  dgemm_("N", "N", &Mi, &n, &k, &minus, US.data(), &Mi, VT.data(), &k, &one, R.data(), &Mi, 1, 1);
  say("   *** " + label + " Post-SVD reconstructed matrix norms ***");
  say("   || [X] - [U][S][V]^T ||:       " + g25(std::sqrt(sum_squares(R))));
  say("");
  std::vector<double> s2(K), U2(M * K), V2(K * N);
  STDSVD(static_cast<std::int32_t>(m), n, k, X0, s2, U2, V2, true);
  // A singular pair is fixed only up to a common sign, so the LAPACK pairs are turned until the
  // first entry of a U2 column is not negative. Column i of U2 and row i of V2 must change
  // together, or the product U S V^T would change. The sums du and dv depend on the sign, so they
  // come out small only if U follows the same convention.
  for (std::size_t i = 0; i < K; ++i)
    if (U2[i * M] < 0.0) {
      for (std::size_t r = 0; r < M; ++r) U2[r + i * M] = -U2[r + i * M];
      for (std::size_t c = 0; c < N; ++c) V2[i + c * K] = -V2[i + c * K];
    }
  double ds = 0.0, du = 0.0, dv = 0.0;
  for (std::size_t i = 0; i < K; ++i) ds += (sigma[i] - s2[i]) * (sigma[i] - s2[i]);
  for (std::size_t i = 0; i < M * K; ++i) du += (U[i] - U2[i]) * (U[i] - U2[i]);
  for (std::size_t i = 0; i < K * N; ++i) dv += (VT[i] - V2[i]) * (VT[i] - V2[i]);
  say("   SUM: [Sigma_this]^2 = " + g25(sum_squares(sigma)) + " [Sigma_lapack]^2 = " + g25(sum_squares(s2)));
  say("   SUM: [U_this]^2     = " + g25(sum_squares(U)) + " [U_lapack]^2     = " + g25(sum_squares(U2)));
  say("   SUM: [VT_this]^2    = " + g25(sum_squares(VT)) + " [VT_lapack]^2    = " + g25(sum_squares(V2)));
  say("   SUM( ([Sigma_this]  - [Sigma_lapack])^2 ): " + g25(ds));
  say("");
  say("   || [U_this]  - [U_lapack] || by col:  " + g25(std::sqrt(du)));
  say("   || [VT_this] - [VT_lapack] || by row: " + g25(std::sqrt(dv)));
  say("");
  for (std::size_t i = 0; i < K; ++i)
    if (std::min(std::abs(sigma[i] - s2[i]), std::abs(sigma[i] + s2[i])) > 1e-6)
      say("   Mismatch in [Sigma], row " + fmt_i(static_cast<std::int64_t>(i + 1)) + ": this = " +
          fmt_g(sigma[i], 12, 4, 4) + " lapack = " + fmt_g(s2[i], 12, 4, 4) + " diff = " +
          fmt_g(std::abs(sigma[i] - s2[i]), 12, 4, 4));
  // Vector i of A against vector i of B: len entries step apart, vectors next apart.
  const auto colinear = [&](std::span<const double> A, std::span<const double> B, std::size_t len, std::size_t step,
                            std::size_t next, const std::string& head, const std::string& tail) {
    // Parallel unit vectors have a dot product of 1 or -1, so the absolute value leaves the sign
    // out. Equal singular values let the vectors rotate within their subspace, and a mismatch can
    // then be listed although both decompositions are valid.
    for (std::size_t i = 0; i < K; ++i) {
      double d = 0.0;
      for (std::size_t r = 0; r < len; ++r) d += A[r * step + i * next] * B[r * step + i * next];
      if (std::abs(std::abs(d) - 1.0) > 1e-6)
        say(head + fmt_i(static_cast<std::int64_t>(i + 1)) + tail + fmt_g0(d, 15));
    }
  };
  colinear(U, U2, M, 1, M, "   Mismatch in [U], col ", " vector not coliniear with counterpart, dot product = ");
  colinear(VT, V2, N, K, 1, "   Mismatch in [V]^T, row ", " vector not colinear with counterpart, dot product = ");
  say("");
}

}  // namespace

void DO_DMD(bool& first_entry, const args_t& a) {
  if (!ACQUIRE_SNAPSHOT(first_entry, a)) return;
  const std::string& label = modal_acquisition.label;
  const auto [m, n, k] = modal::say_decomposition_heading(a, false);
  say("     Evaluating SVD...");
  // Taken before the file is read, so the duration printed by MODAL_CLOSING covers loading, SVD
  // and output.
  const double start = GET_TIME_SECOND();
  if (a.debug) say(" ***** checkpoint 1");
  file_closer f{modal::open_snapshot_file()};
  const auto M = static_cast<std::size_t>(m), K = static_cast<std::size_t>(k), N = static_cast<std::size_t>(n);
  std::vector<double> X(M * N);
  say("     *** reading " + fmt_i(n) + " snapshots from data file...");
  double load_time = 0.0;
  // For DMD n is one less than the number of frames, so the last snapshot is left out here and
  // enters through Xp.
  READ_SNAPSHOTS(f.f, m, 1, n, X, m, true, load_time);
  std::vector<double> X0;
  if (a.debug) {
    // The checks run after X has been emptied, so they need their own copy; without debug X0 stays
    // empty.
    X0 = X;
    say_matrix_norms(label, X);
  }
  std::vector<double> sigma(K), U(M * K), VT(K * N);
  const double t_svd = GET_TIME_SECOND();
  TRUNCATED_SVD(a.svd_method, a.oversample, a.power_iters, a.debug, static_cast<std::int32_t>(m), n, k, X, sigma, U,
                VT);
  const double svd_time = GET_TIME_SECOND() - t_svd;
  // Printed before the DMD sweeps, so the reads made there are not part of this line.
  modal::say_time_line(load_time, svd_time);
  X = {};
  if (a.debug) say_svd_checks(label, m, n, k, X0, sigma, U, VT);
  X0 = {};
  SAY_SINGULAR_RATIO(sigma);
  if (a.mode == 0) {
    // X' is read whole on the first sweep, handed over as one block, and released after the second.
    std::vector<double> x1, Xp;
    // The leading dimension of VT is k here, as it holds just the k kept rows. The callback serves
    // two sweeps: a filled x1 marks the data as read, and Xp is emptied at the end of the second,
    // so a third would hand over no data.
    DMD_STAGES(a, m, n, k, sigma, U, VT, k, [&](std::span<double> first, const dmd_block_fn& block) {
      const bool reading = x1.empty();
      if (reading) {
        x1.resize(M);
        Xp.resize(M * N);
        READ_SNAPSHOTS(f.f, m, 1, 1, x1, m, false, load_time);
        // Each column of Xp is the successor of the same column of X: with 10 frames n is 9, X
        // holds snapshots 1 to 9 and Xp snapshots 2 to 10.
        READ_SNAPSHOTS(f.f, m, 2, n, Xp, m, false, load_time);
      }
      std::copy(x1.begin(), x1.end(), first.begin());
      block(0, n, Xp.data());
      if (!reading) Xp = {};
    });
  } else if (a.mode == 1) {
    POD_OUTPUT(a, m, n, k, sigma, U, m, VT, k);
  } else {
    say("     Invalid value of internal parameter args%mode = " + fmt_i(a.mode) + ". No " + label +
        " output generated.");
  }
  MODAL_CLOSING(label, start);
}

}  // namespace trelk

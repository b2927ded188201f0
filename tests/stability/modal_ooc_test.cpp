// The out-of-core randomised SVD on synthetic snapshot files of known singular triplets: the
// byte-size texts and block plans, exactness when the sketch spans the data whatever the
// blocks, the trailing triplets kept by the subspace iterations, the DMD of a linear map of
// known eigenvalues from the file passes, and the stops on a short file and a LAPACK failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_session.hpp"
#include "base/msg_passing.hpp"
#include "numerics/random.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "stability/modal/ooc_rsvd.hpp"
#include "stability/svd/svd_internal.hpp"
#include "stability/svd/truncated_svd.hpp"
#include "stability/svd_fixture.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

using cplx = std::complex<double>;

// The snapshots X (columns) as the snapshot file name in dir; the acquisition record names it.
void write_snapshot_file(const scratch_dir& dir, const std::string& name, const matrix& X, std::int64_t columns = -1) {
  const std::int64_t c = columns < 0 ? X.cols : columns;
  std::string bytes(reinterpret_cast<const char*>(X.a.data()), static_cast<std::size_t>(8 * X.rows * c));
  dir.write(name, bytes);
  modal_acquisition.data_file_name = (dir.path / name).string();
}

struct ooc_run {
  ooc_triplets t;
  std::string out;
  int status = -1;  // of a stop; -1 when the stage returned
};
// OOC_RSVD from a fresh normal stream, its printout captured.
ooc_run run_ooc(std::int64_t m, std::int32_t n, std::int32_t k, std::int32_t p, std::int32_t q, std::int32_t mb,
                bool debug = false) {
  random_state = random_state_t{};
  ooc_run r;
  stdout_capture cap;
  try {
    snapshot_stream f;
    OOC_RSVD(m, n, k, p, q, mb, debug, f, r.t);
  } catch (const trelk_stopped& s) {
    r.status = s.status;
  }
  r.out = cap.take();
  return r;
}

std::size_t count_lines_starting(const std::string& out, const std::string& head) {
  std::size_t c = 0;
  for (const std::string& l : split_lines(out)) c += l.rfind(head, 0) == 0 ? 1 : 0;
  return c;
}

// |a . b| for column i of U (m x k) against column i of R, and row i of VT (ld) against row i of S.
double column_dot(const std::vector<double>& U, std::int64_t m, const matrix& R, std::int32_t i) {
  double d = 0.0;
  for (std::int64_t r = 0; r < m; ++r) d += U[static_cast<std::size_t>(r + i * m)] * R(static_cast<std::int32_t>(r), i);
  return d;
}

}  // namespace

// The texts of byte counts: whole bytes below 1 KB (truncated), four digits from there, the unit
// from the unscaled value, the exponent form from 10000 TB, always 16 characters.
TEST(OocPlan, SizeTexts) {
  const double tb = 1099511627776.0;
  const std::pair<double, std::string> cases[] = {{0.0, "0 B"},
                                                  {1023.0, "1023 B"},
                                                  {1023.9, "1023 B"},
                                                  {1024.0, "1.000 KB"},
                                                  {1572864.0, "1.500 MB"},
                                                  {655360.0, "640.0 KB"},
                                                  {1048575.0, "1024. KB"},
                                                  {3221225472.0, "3.000 GB"},
                                                  {tb, "1.000 TB"},
                                                  {9999.0 * tb, "9999. TB"},
                                                  {1e4 * tb, "0.1000E+05 TB"},
                                                  {std::nan(""), "NaN TB"}};
  for (const auto& [bytes, text] : cases) {
    const std::string s = CONVERT_SIZE_BYTES_TO_STRING(bytes);
    EXPECT_EQ(s, text + std::string(16 - text.size(), ' ')) << bytes;
  }
}

// The plan and its lines: b beyond n, b = n, a multiple, a remainder, one snapshot, one snapshot
// a block, a target below one snapshot (widened to one), a target far beyond 32 bits of snapshots.
TEST(OocPlan, BlockPlanLines) {
  struct plan_case {
    std::int32_t mb;
    std::int64_t m;
    std::int32_t n, b, full, rest, count;
    std::vector<std::string> lines;  // after the target-size line
  };
  const std::string head = "     Data read from file and processed in:";
  const plan_case cases[] = {
      {1,
       16384,
       5,
       5,
       1,
       0,
       1,
       {"     Size of each snapshot: 128.0 KB", "     Size of full data set: 640.0 KB", head,
        "      - 1 block  of size 640.0 KB containing 5 snapshots"}},
      {1,
       16384,
       1,
       1,
       1,
       0,
       1,
       {"     Size of each snapshot: 128.0 KB", "     Size of full data set: 128.0 KB", head,
        "      - 1 block  of size 128.0 KB containing 1 snapshot "}},
      {1,
       16384,
       8,
       8,
       1,
       0,
       1,
       {"     Size of each snapshot: 128.0 KB", "     Size of full data set: 1.000 MB", head,
        "      - 1 block  of size 1.000 MB containing 8 snapshots"}},
      {1,
       16384,
       24,
       8,
       3,
       0,
       3,
       {"     Size of each snapshot: 128.0 KB", "     Size of full data set: 3.000 MB", head,
        "      - 3 blocks of size 1.000 MB containing 8 snapshots"}},
      {1,
       16384,
       20,
       8,
       2,
       4,
       3,
       {"     Size of each snapshot: 128.0 KB", "     Size of full data set: 2.500 MB", head,
        "      - 2 blocks of size 1.000 MB containing 8 snapshots",
        "      - 1 block  of size 512.0 KB containing 4 snapshots"}},
      {1,
       131072,
       3,
       1,
       3,
       0,
       3,
       {"     Size of each snapshot: 1.000 MB", "     Size of full data set: 3.000 MB", head,
        "      - 3 blocks of size 1.000 MB containing 1 snapshot "}},
      {1,
       140000,
       3,
       1,
       3,
       0,
       3,
       {"     Size of each snapshot: 1.068 MB",
        "     Warning: the target block size is smaller than one snapshot; one snapshot per block is used.",
        "     Size of full data set: 3.204 MB", head, "      - 3 blocks of size 1.068 MB containing 1 snapshot "}},
      {2147483647,
       1,
       10,
       10,
       1,
       0,
       1,
       {"     Size of each snapshot: 8 B", "     Size of full data set: 80 B", head,
        "      - 1 block  of size 80 B containing 10 snapshots"}},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mb) + " MB, m " + std::to_string(c.m) + ", n " + std::to_string(c.n));
    const block_plan p = BLOCK_PLAN(c.mb, c.m, c.n);
    EXPECT_EQ(p.b, c.b);
    EXPECT_EQ(p.full, c.full);
    EXPECT_EQ(p.rest, c.rest);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.widened, c.m == 140000);
    stdout_capture cap;
    SAY_BLOCK_PLAN(p, c.mb);
    std::string want = "     Target size of file input data blocks: " + std::to_string(c.mb) + " MB\n";
    for (const std::string& l : c.lines) want += l + "\n";
    EXPECT_EQ(cap.take(), want);
  }
}

// X = L diag(10, 5, 2, 1, 0.5, 0.2) R^T of rank 6 (DCT columns, m = 140000, n = 12) at rank 8:
// whenever l >= 6 the sketch spans X, so the values are the exact ones (the last two zero to
// rounding) and the six leading vectors the DCT columns up to sign, as the in-core SVD gives
// them; one snapshot a block (a target below one snapshot), five (with a remainder) and all
// twelve give the same figures to 1e-14, with 2 + 2q passes.
TEST(OocSvd, ExactWhenTheSketchSpansTheData) {
  reset_program_state();
  const std::int32_t n = 12, k = 8, r = 6;
  const std::int64_t m = 140000;
  const vec exact = one_two_five(r);
  const matrix X = snapshots(static_cast<std::int32_t>(m), n, exact);
  const matrix L = dct_columns(static_cast<std::int32_t>(m), n), R = dct_columns(n, n);
  scratch_dir dir("ooc_exact");
  write_snapshot_file(dir, "data.dat", X);
  // In-core triplets of the same matrix (first entries of U non-negative).
  vec s0(k), U0(static_cast<std::size_t>(m * k)), V0(static_cast<std::size_t>(k * n));
  {
    matrix A = X;
    TRUNCATED_SVD(6, 0, 0, false, static_cast<std::int32_t>(m), n, k, A.a, s0, U0, V0);
  }
  struct sketch {
    std::int32_t p, q;
  };
  for (const sketch sk : {sketch{4, 0}, sketch{2, 2}}) {  // l = n, and l = 10 < n
    std::vector<ooc_run> runs;
    for (const std::int32_t mb : {1, 6, 20}) {
      SCOPED_TRACE("p " + std::to_string(sk.p) + ", q " + std::to_string(sk.q) + ", " + std::to_string(mb) + " MB");
      runs.push_back(run_ooc(m, n, k, sk.p, sk.q, mb));
      const ooc_run& o = runs.back();
      ASSERT_EQ(o.status, -1) << o.out;
      EXPECT_EQ(o.t.l, std::min(n, k + sk.p));
      EXPECT_EQ(o.t.plan.b, mb == 1 ? 1 : mb == 6 ? 5 : n);
      EXPECT_EQ(o.out.find("Warning: the target block size") != std::string::npos, mb == 1);
      EXPECT_EQ(count_lines_starting(o.out, "     Time taken (sec) for file loads and calculations = "),
                static_cast<std::size_t>(2 + 2 * sk.q));
      EXPECT_EQ(count_lines_starting(o.out, "     Power iteration "), static_cast<std::size_t>(2 * sk.q));
      EXPECT_EQ(o.out.find("*****"), std::string::npos);  // no debug lines
      const auto l = static_cast<std::size_t>(o.t.l);
      for (std::int32_t i = 0; i < k; ++i) {
        const auto I = static_cast<std::size_t>(i);
        EXPECT_NEAR(o.t.s[I], i < r ? exact[I] : 0.0, 1e-13) << i;
        EXPECT_NEAR(o.t.s[I], s0[I], 1e-13) << i;
        if (i >= r) continue;
        // The DCT columns are orthonormal to the rounding of their 140000-term sums.
        EXPECT_NEAR(std::abs(column_dot(o.t.U, m, L, i)), 1.0, 1e-11) << i;
        double dv = 0.0, du = 0.0, dvi = 0.0;
        for (std::int32_t j = 0; j < n; ++j) dv += o.t.VT[I + static_cast<std::size_t>(j) * l] * R(j, i);
        EXPECT_NEAR(std::abs(dv), 1.0, 1e-13) << i;
        // Against the in-core vectors: one common sign per triplet.
        const double sign = column_dot(o.t.U, m, L, i) * column_dot(U0, m, L, i) > 0.0 ? 1.0 : -1.0;
        for (std::int64_t row = 0; row < m; ++row)
          du = std::max(du, std::abs(o.t.U[static_cast<std::size_t>(row + i * m)] -
                                     sign * U0[static_cast<std::size_t>(row + i * m)]));
        for (std::int32_t j = 0; j < n; ++j)
          dvi = std::max(dvi, std::abs(o.t.VT[I + static_cast<std::size_t>(j) * l] -
                                       sign * V0[I + static_cast<std::size_t>(j * k)]));
        EXPECT_LT(du, 1e-12) << i;
        EXPECT_LT(dvi, 1e-12) << i;
      }
    }
    // The block plan changes only the order of the sums (the vectors of the zero values are any
    // basis of the rest of the sketch).
    for (std::size_t c = 1; c < runs.size(); ++c) {
      for (std::size_t i = 0; i < runs[0].t.s.size(); ++i) EXPECT_NEAR(runs[c].t.s[i], runs[0].t.s[i], 1e-14);
      double du = 0.0, dv = 0.0;
      for (std::size_t i = 0; i < static_cast<std::size_t>(m * r); ++i)
        du = std::max(du, std::abs(runs[c].t.U[i] - runs[0].t.U[i]));
      for (std::size_t i = 0; i < runs[0].t.VT.size(); ++i)
        if (i % runs[0].t.s.size() < static_cast<std::size_t>(r))
          dv = std::max(dv, std::abs(runs[c].t.VT[i] - runs[0].t.VT[i]));
      EXPECT_LT(du, 1e-14) << c;
      EXPECT_LT(dv, 1e-14) << c;
    }
  }
  reset_program_state();
}

// sigma_i = 10^(-2i) (m = 300, n = 40) at k = 5, p = 5, q = 2: sigma_5 = 1e-8 to 1e-6 relative
// out of core as in core. The iteration without orthonormalisation, (X X^T)^2 X Omega, scales
// direction i by sigma_i^5 and loses every direction below the second to rounding.
TEST(OocSvd, SubspaceIterationsKeepTheTrailingTriplets) {
  reset_program_state();
  const std::int32_t m = 300, n = 40, k = 5, p = 5, q = 2, l = k + p;
  vec sigma(n);
  for (std::int32_t i = 0; i < n; ++i) sigma[static_cast<std::size_t>(i)] = std::pow(10.0, -2.0 * i);
  const matrix X = snapshots(m, n, sigma);
  scratch_dir dir("ooc_power");
  write_snapshot_file(dir, "data.dat", X);
  const ooc_run o = run_ooc(m, n, k, p, q, 128);
  ASSERT_EQ(o.status, -1) << o.out;
  vec s(k), U(static_cast<std::size_t>(m * k)), VT(static_cast<std::size_t>(k * n));
  {
    matrix A = X;
    random_state = random_state_t{};
    TRUNCATED_SVD(1, p, q, false, m, n, k, A.a, s, U, VT);
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(k); ++i) {
    EXPECT_NEAR(o.t.s[i] / sigma[i], 1.0, 1e-6) << i;
    EXPECT_NEAR(s[i] / sigma[i], 1.0, 1e-6) << i;
  }
  // The same sketch without the orthonormalisation.
  std::mt19937 gen(5);
  std::normal_distribution<double> g;
  matrix Y(n, l);
  for (double& x : Y.a) x = g(gen);
  Y = multiply(X, Y);
  for (int it = 0; it < q; ++it) Y = multiply(X, multiply(X, Y, 'T'));
  svd_internal::orthonormalise(m, l, Y.a.data(), false);
  const vec lost = dgesvd_values(multiply(Y, X, 'T'));
  EXPECT_NEAR(lost[1] / sigma[1], 1.0, 1e-6);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_LT(lost[i] / sigma[i], 0.5) << i;
  reset_program_state();
}

// x_{j+1} = A x_j (m = 43690) with the eigenvalues 1, 1.03 e^(+-0.6i), 0.85 e^(+-1.9i) from 11
// snapshots at rank 5: the DMD stages on the file passes (l = 7 < n, blocks of 3 with a
// remainder of 1) give the exact eigenvalues, and the eigenvalues and |b| of the in-core stages.
TEST(OocDmd, LinearMapFromTheFilePasses) {
  reset_program_state();
  const std::int32_t m = 43690, r = 5, nframes = 11, n = nframes - 1;  // 1 MB holds 3 snapshots
  const cplx lam[5] = {1.0, std::polar(1.03, 0.6), std::polar(1.03, -0.6), std::polar(0.85, 1.9),
                       std::polar(0.85, -1.9)};
  const matrix B = dct_columns(m, r);
  const double c[5] = {1.0, 0.8, -0.6, 0.5, 0.3};
  matrix S(m, nframes);
  for (std::int32_t j = 0; j < nframes; ++j)
    for (std::int32_t i = 0; i < m; ++i) {
      // Real sequence: c0 v0 + Re(2 c1 l1^j (b1 + i b2)) + Re(2 c3 l3^j (b3 + i b4)).
      cplx x = c[0] * B(i, 0);
      x += 2.0 * c[1] * std::pow(lam[1], j) * cplx(B(i, 1), B(i, 2));
      x += 2.0 * c[3] * std::pow(lam[3], j) * cplx(B(i, 3), B(i, 4));
      S(i, j) = x.real();
    }
  scratch_dir dir("ooc_dmd");
  write_snapshot_file(dir, "data.dat", S);
  struct table_row {
    cplx l;
    double amp;
  };
  const auto read_table = [&](const std::string& name) {
    std::vector<table_row> rows;
    std::istringstream in(dir.read(name));
    std::string line;
    std::getline(in, line);
    for (double v[9]; in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7] >> v[8];)
      rows.push_back({cplx(v[1], v[2]), v[8]});
    return rows;
  };
  args_t a;
  a.nev = r;
  a.frame_dt = 0.5;
  // Out of core: blocks of 3, 3 and 3, then 1.
  a.prefix = (dir.path / "ooc_").string();
  {
    stdout_capture cap;
    random_state = random_state_t{};
    ooc_triplets t;
    snapshot_stream f;
    OOC_RSVD(m, n, r, 2, 1, 1, false, f, t);
    EXPECT_EQ(t.plan.b, 3);
    EXPECT_EQ(t.plan.rest, 1);
    DMD_STAGES(a, m, n, r, t.s, t.U, t.VT, t.l,
               [&](std::span<double> x1, const dmd_block_fn& block) { DATA_PASS(f, t.plan, 1, x1, block); });
    const std::string out = cap.take();
    EXPECT_EQ(count_lines_starting(out, "     Time taken (sec) for file loads and calculations = "), 6u);
  }
  // In core.
  a.prefix = (dir.path / "in_").string();
  {
    stdout_capture cap;
    vec s(r), U(static_cast<std::size_t>(m * r)), VT(static_cast<std::size_t>(r * n));
    matrix X = S;
    TRUNCATED_SVD(6, 0, 0, false, m, n, r, X.a, s, U, VT);
    DMD_STAGES(a, m, n, r, s, U, VT, r, [&](std::span<double> x1, const dmd_block_fn& block) {
      std::copy(S.a.begin(), S.a.begin() + m, x1.begin());
      block(0, n, S.a.data() + m);
    });
    cap.take();
  }
  const std::vector<table_row> ooc = read_table("ooc_eigenvalues.dat"), in = read_table("in_eigenvalues.dat");
  ASSERT_EQ(ooc.size(), 5u);
  ASSERT_EQ(in.size(), 5u);
  // Each pair's members have equal |b|, so either may come first.
  const auto nearest = [](cplx z, const auto& set) {
    double d = 1.0;
    for (const auto& e : set) d = std::min(d, std::abs(z - e));
    return d;
  };
  std::vector<cplx> in_l;
  for (const table_row& t : in) in_l.push_back(t.l);
  for (std::size_t j = 0; j < 5; ++j) {
    EXPECT_LT(nearest(ooc[j].l, in_l), 1e-12) << j;
    EXPECT_LT(nearest(ooc[j].l, lam), 1e-12) << j;
    EXPECT_NEAR(ooc[j].amp, in[j].amp, 1e-12) << j;
  }
  reset_program_state();
}

// A snapshot file shorter than the plan stops the analysis naming the file and the snapshot
// where it ended, in a pass over X (a block cut short, a file cut inside a snapshot) and in a
// DMD pass over X' that needs x_{n+1}; a missing file, a fifo and values that are not finite
// stop it with their lines; a LAPACK failure stops with the LAPACK line; a file of zeros gives
// zero values and energies; the debug lines.
TEST(OocSvd, StopsOnShortFilesAndLapackFailures) {
  reset_program_state();
  const std::int32_t m = 50, n = 12;
  const matrix X = snapshots(m, n, one_two_five(n));
  scratch_dir dir("ooc_stops");
  const std::string name = (dir.path / "data.dat").string();
  const std::string head = "     Error! End-of-file or end-of-record condition encountered in " + name + ".\n";
  struct cut_case {
    std::int64_t bytes;
    std::int64_t missing;
  };
  for (const cut_case c : {cut_case{8 * m * 9, 10}, cut_case{8 * m * 9 + 8 * 7, 10}, cut_case{0, 1}}) {
    write_snapshot_file(dir, "data.dat", X);
    std::filesystem::resize_file(name, static_cast<std::uintmax_t>(c.bytes));
    const ooc_run o = run_ooc(m, n, 4, 2, 0, 128);
    EXPECT_EQ(o.status, TRELK_EXIT_FATAL);
    const std::string want = head + "            Snapshot " + std::to_string(c.missing) +
                             " of length 50 could not be read: nothing is decomposed.\n";
    EXPECT_NE(o.out.find(want), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Generating projection"), std::string::npos);
  }
  // The DMD pass over X' = [x_2 .. x_13] of a file of 12 snapshots.
  write_snapshot_file(dir, "data.dat", X);
  {
    stdout_capture cap;
    int status = -1;
    try {
      snapshot_stream f;
      f.f = std::fopen(name.c_str(), "rb");
      vec x1(m);
      DATA_PASS(f, BLOCK_PLAN(128, m, n), 1, x1, [](std::int64_t, std::int32_t, const double*) {});
    } catch (const trelk_stopped& s) {
      status = s.status;
    }
    EXPECT_EQ(status, TRELK_EXIT_FATAL);
    EXPECT_NE(cap.take().find(head + "            Snapshot 13 of length 50"), std::string::npos);
  }
  // A missing file, and one that is not a regular file (a fifo would hold the read): the lines,
  // and the stop of the analysis.
  const std::string stopped = "     DMD stopped before its end; no result was written.\n";
  modal_acquisition.label = "DMD";
  modal_acquisition.data_file_name = (dir.path / "none.dat").string();
  {
    const ooc_run o = run_ooc(m, n, 4, 2, 0, 128);
    EXPECT_EQ(o.status, TRELK_EXIT_FATAL);
    EXPECT_NE(o.out.find("     Error! Error opening file " + modal_acquisition.data_file_name +
                         ".\n            Unable to open data file.\n" + stopped),
              std::string::npos)
        << o.out;
  }
  const std::string fifo = (dir.path / "fifo.dat").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  modal_acquisition.data_file_name = fifo;
  {
    const ooc_run o = run_ooc(m, n, 4, 2, 0, 128);
    EXPECT_EQ(o.status, TRELK_EXIT_FATAL);
    EXPECT_NE(o.out.find("     Error! Snapshot file \"" + fifo +
                         "\" is not a regular file: its snapshots cannot be read "
                         "back.\n            Unable to open data file.\n" +
                         stopped),
              std::string::npos)
        << o.out;
  }
  // A value that is not finite is refused where it is read, naming the snapshot and the entry:
  // in the first pass over X (a NaN in snapshot 4, an infinity in snapshot 12) and, for x_13,
  // which only X' holds, in the DMD pass.
  struct bad_value {
    std::int32_t row, col;
    double value;
  };
  for (const bad_value b : {bad_value{7, 3, std::nan("")}, bad_value{49, 11, -HUGE_VAL}}) {
    matrix Y = X;
    Y(b.row, b.col) = b.value;
    write_snapshot_file(dir, "data.dat", Y);
    const ooc_run o = run_ooc(m, n, 4, 2, 0, 128);
    EXPECT_EQ(o.status, TRELK_EXIT_FATAL);
    EXPECT_NE(o.out.find("     Error! Snapshot " + std::to_string(b.col + 1) + " of file \"" + name +
                         "\" holds a value that is not a finite number (entry " + std::to_string(b.row + 1) +
                         " of 50).\n            The snapshots cannot be decomposed.\n" + stopped),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("rSVD() routine"), std::string::npos);
  }
  {
    matrix Y(m, n + 1);
    for (std::int32_t j = 0; j < n; ++j)
      for (std::int32_t i = 0; i < m; ++i) Y(i, j) = X(i, j);
    Y(0, n) = std::nan("");
    write_snapshot_file(dir, "data.dat", Y);
    stdout_capture cap;
    int status = -1;
    try {
      snapshot_stream f;
      f.f = std::fopen(name.c_str(), "rb");
      vec x1(m);
      DATA_PASS(f, BLOCK_PLAN(128, m, n), 1, x1, [](std::int64_t, std::int32_t, const double*) {});
    } catch (const trelk_stopped& s) {
      status = s.status;
    }
    EXPECT_EQ(status, TRELK_EXIT_FATAL);
    EXPECT_NE(cap.take().find("     Error! Snapshot 13 of file \"" + name +
                              "\" holds a value that is not a finite number "
                              "(entry 1 of 50)."),
              std::string::npos);
  }
  // A flow at rest: zero values, and zero energies over all l of them (never NaN).
  write_snapshot_file(dir, "data.dat", matrix(m, n));
  {
    const ooc_run o = run_ooc(m, n, 4, 2, 1, 128);
    ASSERT_EQ(o.status, -1) << o.out;
    for (const double v : o.t.s) EXPECT_EQ(v, 0.0);
    for (const double e : POD_ENERGIES(std::span<const double>(o.t.s).first(4), 0.0)) EXPECT_EQ(e, 0.0);
  }
  // Each LAPACK routine failing in turn; the debug lines with the workspace sizes.
  write_snapshot_file(dir, "data.dat", X);
  for (const char* routine : {"dgeqrf()", "dorgqr()", "dgesdd()"}) {
    svd_internal::rsvd_fault_seam = {routine, 7};
    const ooc_run o = run_ooc(m, n, 4, 2, 0, 128, true);
    EXPECT_EQ(o.status, TRELK_EXIT_FATAL) << routine;
    EXPECT_NE(
        o.out.find(std::string(" ***** Error in rSVD() routine!  LAPACK ") + routine + " returned error code 7\n"),
        std::string::npos)
        << o.out;
  }
  svd_internal::rsvd_fault_seam = {};
  const ooc_run o = run_ooc(m, n, 4, 2, 0, 128, true);
  ASSERT_EQ(o.status, -1);
  EXPECT_EQ(count_lines_starting(o.out, " ***** checkpoint 1"), 1u);
  for (const char* step : {" ***** In rSVD(), STEP 3: dgeqrf() returns workspace size lwork = ",
                           " ***** In rSVD(), STEP 5: dgesdd() returns workspace size lwork = "}) {
    const std::size_t at = o.out.find(step);
    ASSERT_NE(at, std::string::npos) << step;
    EXPECT_GE(std::stoi(o.out.substr(at + std::string(step).size())), 6) << step;
  }
  reset_program_state();
}

}  // namespace trelk::test

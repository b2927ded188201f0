// The snapshot series and its file: the layout read back byte by byte, the series state over
// the commands of a series, the variables a load keeps, and files and calls that a load or a
// store refuses without changing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fields/reconvel_fixture.hpp"
#include "timeint/vartg_checkpoints.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A value for every variable, global node and snapshot: all distinct.
double made_up(int a, std::size_t g, int k) { return 100.0 * a + static_cast<double>(g) + 0.25 * k; }

// Stores a series of M snapshots of made_up into name, the first at time t0, one time unit apart.
std::vector<std::string> store_series(std::int32_t M, const std::string& name, double t0 = 0.0) {
  std::vector<std::string> out;
  for (int k = 1; k <= M; ++k) {
    stepping_state.t = t0 + (k - 1);
    set_fields([&](int a, std::size_t g) { return made_up(a, g, k); });
    out.push_back(store(M, name));
  }
  return out;
}

const std::string processing = "     #\n     # RECONSTORE processing:\n";

// Every array of the file against the fields stored: array `written` of the file holds variable
// vars[written], node i of snapshot k the value at global node gmap(i).
void expect_file_holds(const snapshot_file& f, const std::vector<int>& vars) {
  for (std::size_t w = 0; w < vars.size(); ++w)
    for (int k = 1; k <= f.nsnap; ++k)
      for (std::int64_t i = 1; i <= f.nodes; ++i) {
        const std::size_t g = uz(strip_map(vars[w]).gmap[uz(i - 1)] - 1);
        ASSERT_EQ(f.value(static_cast<std::int64_t>(w), k, i), made_up(vars[w], g, k))
            << "array " << w << " snapshot " << k << " node " << i;
      }
}

}  // namespace

// Three commands asking for three snapshots: only the first one's options count, only the
// third writes the file, which holds u, v and p of a plain two-dimensional run node by node of
// every element. A later series of one snapshot (a count below 2) overwrites it whole; with
// swirl and scalar the w array stands between v and p and s comes last.
TEST(ReconStore, SeriesWrittenWholeInTheFileLayout) {
  scratch_dir dir("reconstore_layout");
  make_strip(3);
  const std::string name = (dir.path / "snaps.dat").string(), other = (dir.path / "other.dat").string();
  std::vector<std::string> out;
  for (int k = 1; k <= 3; ++k) {
    stepping_state.t = 0.5 * k;
    set_fields([&](int a, std::size_t g) { return made_up(a, g, k); });
    out.push_back(store(k == 1 ? 3 : 7, k == 1 ? "  " + name + "  " : other));
    EXPECT_EQ(fs::exists(name), k == 3) << k;
  }
  EXPECT_EQ(out[0], processing + "     #   Number of flow field snapshots to store: 3\n     #   Filename: \"" + name +
                        "\"\n     #\n     #   Storing snapshot 1 of 3\n");
  EXPECT_EQ(out[1], processing + "     #\n     #   Storing snapshot 2 of 3\n");
  EXPECT_EQ(out[2], processing + "     #\n     #   Storing snapshot 3 of 3\n     #\n     #   Creating new file \"" +
                        name + "\" to output snapshots for velocity field reconstruction.\n");
  EXPECT_FALSE(fs::exists(other));
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  EXPECT_TRUE(rs.recon_new_series);
  EXPECT_EQ(rs.recon_count, 0);
  EXPECT_TRUE(rs.snap_u.empty() && rs.snap_v.empty() && rs.snap_p.empty());

  const snapshot_file f(name);
  EXPECT_EQ(f.bytes.size(), 36u + 24u * 12u * 3u);
  EXPECT_EQ(f.t0, 0.5);  // the time of the first command
  EXPECT_EQ(f.flags, (std::array<std::int32_t, 5>{-1, -1, 0, -1, 0}));
  EXPECT_EQ(f.nodes, 12);
  EXPECT_EQ(f.nsnap, 3);
  expect_file_holds(f, {VU, VV, VP});
  // A node shared by two elements stands once in each element's rows.
  EXPECT_EQ(f.value(0, 2, 3), f.value(0, 2, 5));

  for (const std::int32_t count : {0, -3}) {
    stepping_state.t = 4.0;
    const std::string text = store(count, name);
    EXPECT_TRUE(has(text, "     #   Storing snapshot 1 of 1\n")) << count;
    EXPECT_TRUE(has(text, "     #   Overwriting \"" + name + "\" with snapshots for velocity field reconstruction.\n"));
    const snapshot_file one(name);
    EXPECT_EQ(one.bytes.size(), 36u + 24u * 12u);
    EXPECT_EQ(one.t0, 4.0);
  }

  make_strip(2, true, true);
  store_series(2, name, 1.5);
  const snapshot_file all(name);
  EXPECT_EQ(all.flags, (std::array<std::int32_t, 5>{-1, -1, -1, -1, -1}));
  EXPECT_EQ(all.bytes.size(), 36u + 40u * 8u * 2u);
  EXPECT_EQ(all.t0, 1.5);
  expect_file_holds(all, {VU, VV, VW, VP, VS});
}

// A polynomial load of a stored series holds every snapshot at every global node exactly, in
// the numbering of each variable, with the times of the snapshots; the time is that of the
// first snapshot. A Fourier load keeps M/2 + 1 columns per global node and no snapshots.
TEST(ReconLoad, StoredSnapshotsComeBackAtEveryGlobalNode) {
  scratch_dir dir("reconload_exact");
  make_strip(3, true, true);
  const std::string name = (dir.path / "r.dat").string();
  store_series(4, name, 2.0);
  stepping_state.t = 3.5;
  const std::string text = load(3.0, 1, "  " + name, true);
  EXPECT_EQ(text, "     #\n     # RECONLOAD processing:\n     #   Loading data from file \"" + name +
                      "\".\n     #\n     #   The file contains snapshots taken from 4 fields of data.\n"
                      "     #   Old time t = 3.5000000000; new time t = 2.0000000000.\n"
                      "     #   File contains fields: u, v, w, p, s\n     #\n     #\n"
                      "     #   Polynomial interpolation between times t = 2.0000000000 and 5.0000000000 time units "
                      "(solution unreliable for t > 5.0000000000).\n     #\n"
                      "     #   Velocity field will now be reconstructed from stored flow field snapshots.\n"
                      "     #   Scalar field will now be reconstructed from stored flow field snapshots.\n");
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  EXPECT_EQ(stepping_state.t, 2.0);
  EXPECT_EQ(rs.recon_t0, 2.0);
  EXPECT_EQ(rs.recon_method, 1);
  EXPECT_EQ(rs.recon_nsnap, 4);
  EXPECT_EQ(rs.recon_times, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
  EXPECT_TRUE(rs.recon_velocity_on && rs.recon_scalar_on);
  const std::vector<double>* snaps[5] = {&rs.snap_u, &rs.snap_v, &rs.snap_w, &rs.snap_p, &rs.snap_s};
  for (int a = VU; a <= VS; ++a) {
    const std::size_t G = uz(strip_map(a).Nglobal);
    ASSERT_EQ(snaps[a]->size(), G * 4) << a;
    for (std::size_t j = 0; j < 4; ++j)
      for (std::size_t g = 0; g < G; ++g)
        ASSERT_EQ((*snaps[a])[g + j * G], made_up(a, g, static_cast<int>(j) + 1)) << a << " " << g << " " << j;
  }

  EXPECT_TRUE(has(load(3.0, 0, name, true),
                  "     #   Fourier time series wavenumbers constructed based on a period of "
                  "3.0000000000 time units.\n"));
  EXPECT_EQ(rs.recon_method, 0);
  EXPECT_TRUE(rs.snap_u.empty() && rs.snap_p.empty() && rs.recon_times.empty());
  EXPECT_EQ(rs.coef_u.size(), uz(var_numbering.u.Nglobal) * 3);
  EXPECT_EQ(rs.coef_p.size(), uz(var_numbering.p.Nglobal) * 3);
  EXPECT_EQ(rs.recon_wavenumbers.size(), 3u);
  EXPECT_DOUBLE_EQ(rs.recon_wavenumbers[2], 2.0 * 2.0 * std::acos(-1.0) / 3.0);
}

// Which variables a load keeps: w, p and s of a file are read and dropped when the run has no
// swirl, no "-p" and no scalar, and the pressure after a dropped w is still read from its own
// place. A run that carries w and s is told when the file holds neither.
TEST(ReconLoad, KeptVariablesAndThoseTheFileLacks) {
  scratch_dir dir("reconload_kept");
  const std::string full = (dir.path / "full.dat").string(), plain = (dir.path / "plain.dat").string();
  make_strip(2, true, true);
  store_series(2, full);
  make_strip(2);
  store_series(2, plain);

  make_strip(2);
  std::string text = load(1.0, 1, full, false);
  EXPECT_TRUE(has(text, "     #   File contains fields: u, v, w (not req'd), p (not req'd), s (not req'd)\n")) << text;
  EXPECT_TRUE(has(text, "Velocity field will now be reconstructed"));
  EXPECT_FALSE(has(text, "Scalar field")) << text;
  EXPECT_FALSE(has(text, "Warning"));
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  EXPECT_TRUE(rs.recon_has_u && rs.recon_has_v);
  EXPECT_FALSE(rs.recon_has_w || rs.recon_has_p || rs.recon_has_s || rs.recon_scalar_on);
  EXPECT_TRUE(rs.snap_w.empty() && rs.snap_p.empty() && rs.snap_s.empty());

  text = load(1.0, 1, full, true);
  EXPECT_TRUE(has(text, "     #   File contains fields: u, v, w (not req'd), p, s (not req'd)\n")) << text;
  const std::size_t G = uz(var_numbering.p.Nglobal);
  ASSERT_EQ(rs.snap_p.size(), 2 * G);
  for (std::size_t g = 0; g < G; ++g) EXPECT_EQ(rs.snap_p[g + G], made_up(VP, g, 2)) << g;

  make_strip(2, true, true);
  text = load(1.0, 0, plain, false);
  EXPECT_TRUE(has(text,
                  "     #   File contains fields: u, v, p (not req'd)\n"
                  "     #   Warning! The file holds no snapshots of w, s, which this run carries: not "
                  "reconstructed.\n"))
      << text;
  EXPECT_FALSE(rs.recon_has_w || rs.recon_has_s || rs.recon_scalar_on);
}

namespace {

// The state a refused load or store must leave as it found it.
struct recon_state {
  double t;
  reconvel_snapshots_t rs;
  static recon_state now() { return {stepping_state.t, reconvel_snapshots}; }
};

void expect_unchanged(const recon_state& before, const std::string& what) {
  const reconvel_snapshots_t &a = before.rs, &b = reconvel_snapshots;
  EXPECT_EQ(stepping_state.t, before.t) << what;
  EXPECT_EQ(b.recon_velocity_on, a.recon_velocity_on) << what;
  EXPECT_EQ(b.recon_scalar_on, a.recon_scalar_on) << what;
  EXPECT_EQ(b.recon_t0, a.recon_t0) << what;
  EXPECT_EQ(b.recon_nsnap, a.recon_nsnap) << what;
  EXPECT_EQ(b.recon_method, a.recon_method) << what;
  EXPECT_EQ(b.recon_new_series, a.recon_new_series) << what;
  EXPECT_EQ(b.recon_count, a.recon_count) << what;
  const bool flags_a[5] = {a.recon_has_u, a.recon_has_v, a.recon_has_w, a.recon_has_p, a.recon_has_s};
  const bool flags_b[5] = {b.recon_has_u, b.recon_has_v, b.recon_has_w, b.recon_has_p, b.recon_has_s};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(flags_b[k], flags_a[k]) << what << " flag " << k;
  EXPECT_TRUE(b.coef_u == a.coef_u && b.coef_v == a.coef_v && b.coef_p == a.coef_p) << what;
  EXPECT_TRUE(b.snap_u == a.snap_u && b.snap_v == a.snap_v && b.snap_p == a.snap_p) << what;
  EXPECT_EQ(b.recon_wavenumbers, a.recon_wavenumbers) << what;
  EXPECT_EQ(b.recon_times, a.recon_times) << what;
}

std::string with_i4(std::string bytes, std::size_t at, std::int32_t v) {
  std::memcpy(bytes.data() + at, &v, 4);
  return bytes;
}

}  // namespace

// Files that do not fit or end early, a missing file and a folder, and loads while the
// snapshot arrays are taken: each gives its lines and leaves the time, the flags and the
// representation loaded before as they were. No new series starts while that representation
// is switched on.
TEST(ReconLoad, BadFilesAndCallsChangeNothing) {
  scratch_dir dir("reconload_bad");
  make_strip(2);
  const std::string good = (dir.path / "good.dat").string(), bad = (dir.path / "bad.dat").string();
  const std::int32_t M = 4, nodes = 8;
  store_series(M, good, 1.0);
  const std::string bytes = file_bytes(good);
  load(1.0, 0, good, true);
  stepping_state.t = 9.0;
  const recon_state before = recon_state::now();
  ASSERT_TRUE(before.rs.recon_velocity_on);

  const auto quoted = [&](const std::string& n) { return "     #   Loading data from file \"" + n + "\".\n"; };
  const std::string cut = "     #\n     #   Error! End-of-file or end-of-record condition encountered in " + bad +
                          ".\n     #          \"RECONLOAD\" routine terminating.\n     #\n";
  const std::string box =
      "     *****\n     ***** ERROR!  Mismatch between number of nodes in stored flow field snapshots\n"
      "     *****         file and the present simulation. Ensure that the mesh and element\n"
      "     *****         polynomial order are consistent with that used to create the file.\n     *****\n";
  const auto array_at = [&](int a, std::int64_t part) { return 36 + 8 * (a * nodes * M) + 8 * part; };
  struct bad_file {
    std::string what, bytes, message;
  };
  const std::vector<bad_file> files = {
      {"one node more", with_i4(bytes, 28, nodes + 1), box},
      {"one node less", with_i4(bytes, 28, nodes - 1), box},
      {"cut in the header", bytes.substr(0, 30), cut},
      {"empty", "", cut},
      {"cut in u", bytes.substr(0, uz(array_at(0, nodes * M / 2))), cut},
      {"cut in v", bytes.substr(0, uz(array_at(1, 3))), cut},
      {"cut in p", bytes.substr(0, uz(array_at(2, nodes * M) - 1)), cut},
      {"no snapshots", with_i4(bytes, 32, 0),
       "     #   Error! The file holds 0 snapshots, not one or more. \"RECONLOAD\" routine terminating.\n"},
      {"negative count", with_i4(bytes, 32, -2), "holds -2 snapshots"},
      {"a count beyond the file", with_i4(bytes, 32, 1 << 30), cut},
  };
  for (const bad_file& c : files) {
    put_bytes(bad, c.bytes);
    const std::string text = load(1.0, 1, bad, false);
    EXPECT_TRUE(has(text, quoted(bad))) << c.what;
    EXPECT_TRUE(has(text, c.message)) << c.what << "\n" << text;
    EXPECT_FALSE(has(text, "Old time")) << c.what;
    expect_unchanged(before, c.what);
  }
  const std::string opening = "     # RECONLOAD processing:\n     #\n     #   Error! Error opening file ";
  for (const fs::path& p : {dir.path / "missing.dat", dir.path}) {
    const std::string text = load(1.0, 0, p.string(), false);
    EXPECT_TRUE(has(text, opening + p.string() + ". \"RECONLOAD\" routine terminating.\n     #\n")) << text;
    EXPECT_FALSE(has(text, "Loading data"));
    expect_unchanged(before, p.string());
  }

  vartg_checkpoints.vartg_active = true;
  std::string text = load(1.0, 0, good, false);
  EXPECT_TRUE(has(text,
                  "Error! The variational transient-growth analysis holds the snapshot arrays. \"RECONLOAD\" "
                  "routine terminating.\n"))
      << text;
  expect_unchanged(before, "variational analysis");
  vartg_checkpoints.vartg_active = false;

  // A series cannot start under a reconstruction in use.
  const std::string fresh = (dir.path / "fresh.dat").string();
  text = store(1, fresh);
  EXPECT_EQ(text, processing +
                      "     #   Error! The base flow is being reconstructed from loaded snapshots: no new series can "
                      "start. \"RECONSTORE\" routine terminating.\n");
  EXPECT_FALSE(fs::exists(fresh));
  expect_unchanged(before, "store during a reconstruction");

  // Without one, a series is started; a load during it is refused and the series goes on.
  make_strip(2);
  stepping_state.t = 2.0;
  set_fields([](int a, std::size_t g) { return made_up(a, g, 1); });
  store(2, fresh);
  const recon_state taking = recon_state::now();
  text = load(1.0, 0, good, false);
  EXPECT_TRUE(has(text,
                  "Error! A series of flow field snapshots is being stored (1 of 2 taken) and holds the "
                  "snapshot arrays. \"RECONLOAD\" routine terminating.\n"))
      << text;
  expect_unchanged(taking, "load during a series");
  set_fields([](int a, std::size_t g) { return made_up(a, g, 2); });
  store(2, fresh);
  const snapshot_file f(fresh);
  EXPECT_EQ(f.t0, 2.0);
  expect_file_holds(f, {VU, VV, VP});
}

// A completed series whose file cannot be written is kept under "ioerr_" and its name in the
// same folder, both names reported; a target that cannot be replaced keeps what it held. When
// the fall-back fails as well, the series is given up and the store is idle again.
TEST(ReconStore, UnwritableTargetKeepsTheSeriesBesideIt) {
  scratch_dir dir("reconstore_ioerr");
  make_strip(2);
  const fs::path taken = dir.path / "taken";
  fs::create_directory(taken);
  std::vector<std::string> out = store_series(2, taken.string(), 0.5);
  const std::string fallback = (dir.path / "ioerr_taken").string();
  EXPECT_TRUE(has(out[1], "     #\n     #   Error! Error opening file " + taken.string() +
                              ". \"RECONSTORE\" routine terminating.\n     #   The snapshots are saved in \"" +
                              fallback + "\" instead of \"" + taken.string() + "\".\n"))
      << out[1];
  const snapshot_file f(fallback);
  EXPECT_EQ(f.bytes.size(), 36u + 24u * 8u * 2u);
  EXPECT_EQ(f.t0, 0.5);
  expect_file_holds(f, {VU, VV, VP});
  EXPECT_TRUE(fs::is_directory(taken));

  // A write that fails on a full disk: the old file stays whole, the fall-back fails too.
  make_strip(20);  // a file of 3876 bytes, longer than the output of the store
  const fs::path old = dir.path / "old.dat";
  put_bytes(old, "an older file");
  {
    file_size_limit limit(2000);
    out = store_series(2, old.string());
  }
  EXPECT_TRUE(has(out[1], "     #   Overwriting \"" + old.string() + "\"")) << out[1];
  EXPECT_TRUE(has(out[1], "     #   Error! Error writing file " + old.string() +
                              " (File too large). \"RECONSTORE\" routine terminating.\n"
                              "     #   Error! Error writing file " +
                              (dir.path / "ioerr_old.dat").string() + " as well: the snapshots are lost.\n"))
      << out[1];
  EXPECT_EQ(file_bytes(old), "an older file");
  EXPECT_FALSE(fs::exists(dir.path / "ioerr_old.dat"));
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  EXPECT_TRUE(rs.recon_new_series);
  EXPECT_EQ(rs.recon_count, 0);
  EXPECT_TRUE(rs.snap_u.empty());

  // In a missing folder neither name can be made.
  out = store_series(1, (dir.path / "none" / "r.dat").string());
  EXPECT_TRUE(has(out[0], "Error opening file")) << out[0];
  EXPECT_TRUE(has(out[0], "ioerr_r.dat as well: the snapshots are lost.")) << out[0];
}

// A series started after a variational analysis has left its per-step store in the snapshot
// arrays replaces them: the series neither writes into the old columns nor writes them out.
TEST(ReconStore, SeriesReplacesArraysLeftByTheVariationalAnalysis) {
  scratch_dir dir("reconstore_vartg");
  make_strip(2);
  reconvel_snapshots_t& rs = reconvel_snapshots;
  rs.snap_u.assign(3, 7.0);  // a store of another shape, shorter than one column
  rs.snap_v.assign(500, 7.0);
  rs.snap_w.assign(500, 7.0);
  rs.snap_s.assign(40, 7.0);
  const std::string name = (dir.path / "r.dat").string();
  stepping_state.t = 0.0;
  set_fields([](int a, std::size_t g) { return made_up(a, g, 1); });
  store(2, name);
  EXPECT_EQ(rs.snap_u.size(), 16u);
  EXPECT_EQ(rs.snap_v.size(), 16u);
  EXPECT_TRUE(rs.snap_w.empty() && rs.snap_s.empty());
  set_fields([](int a, std::size_t g) { return made_up(a, g, 2); });
  store(2, name);
  const snapshot_file f(name);
  EXPECT_EQ(f.bytes.size(), 36u + 24u * 8u * 2u);
  expect_file_holds(f, {VU, VV, VP});
}

}  // namespace trelk::test

// The snapshot file under random damage, and a series the file's header cannot count: every
// damaged file either loads whole (and reconstructs finite fields) or is refused with the
// time, the series state and the loaded representation as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fields/reconvel_fixture.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Everything a refused load must leave as it was, compared bit for bit.
bool same_state(const reconvel_snapshots_t& a, double t) {
  const reconvel_snapshots_t& b = reconvel_snapshots;
  return std::memcmp(&t, &stepping_state.t, sizeof t) == 0 && a.recon_new_series == b.recon_new_series &&
         a.recon_count == b.recon_count && a.recon_file == b.recon_file && a.recon_velocity_on == b.recon_velocity_on &&
         a.recon_scalar_on == b.recon_scalar_on && std::memcmp(&a.recon_t0, &b.recon_t0, sizeof a.recon_t0) == 0 &&
         a.recon_method == b.recon_method && a.recon_nsnap == b.recon_nsnap && a.recon_has_u == b.recon_has_u &&
         a.recon_has_v == b.recon_has_v && a.recon_has_w == b.recon_has_w && a.recon_has_p == b.recon_has_p &&
         a.recon_has_s == b.recon_has_s && same_bits(a.snap_u, b.snap_u) && same_bits(a.snap_v, b.snap_v) &&
         same_bits(a.snap_w, b.snap_w) && same_bits(a.snap_p, b.snap_p) && same_bits(a.snap_s, b.snap_s) &&
         same_bits(a.coef_u, b.coef_u) && same_bits(a.coef_v, b.coef_v) && same_bits(a.coef_w, b.coef_w) &&
         same_bits(a.coef_p, b.coef_p) && same_bits(a.coef_s, b.coef_s) && same_bits(a.recon_times, b.recon_times) &&
         same_bits(a.recon_wavenumbers, b.recon_wavenumbers);
}

bool all_finite(const std::vector<double>& v) {
  for (const double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// One kind of damage of the file b: a header word set to a value at or beyond its range, the
// time or a value not a number, a byte changed, the file cut or lengthened.
void damage(std::string& b, std::mt19937& gen) {
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  static const std::int32_t words[] = {0, 1, -1, 2, 3, 7, 8, 9, 16, 24, -2, 1 << 20, 2147483647, -2147483647 - 1};
  static const double reals[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e15, 0.0};
  // A file cut short before is only lengthened.
  switch (b.size() < 44 ? 4 : pick(6)) {
    case 0: {  // a flag, the node count or the snapshot count
      const std::size_t at = 8 + 4 * pick(7);
      const std::int32_t v = words[pick(std::size(words))];
      std::memcpy(b.data() + at, &v, 4);
      break;
    }
    case 1: {  // the time, or a value
      const std::size_t at = pick(3) == 0 ? 0 : 36 + 8 * pick((b.size() - 36) / 8);
      const double v = reals[pick(std::size(reals))];
      std::memcpy(b.data() + at, &v, 8);
      break;
    }
    case 2: b[pick(b.size())] = static_cast<char>(pick(256)); break;
    case 3: b.resize(pick(b.size())); break;
    case 4: b.append(1 + pick(64), static_cast<char>(pick(256))); break;
    default:  // two at once
      damage(b, gen);
      damage(b, gen);
      break;
  }
}

}  // namespace

// A mesh of more elemental nodes than the header's four bytes count, or more snapshots than
// the memory of the machine holds: the series is refused before anything is taken or written.
TEST(ReconStoreLimits, NodeCountBeyondTheHeaderIsRefused) {
  {
    scratch_dir dir("reconstore_memory");
    make_strip(2);
    const std::string name = (dir.path / "r.dat").string();
    const std::string out = store(1000000000, name);
    EXPECT_TRUE(has(out, "     #   Error! Not enough memory for 1000000000 flow field snapshots. \"RECONSTORE\" routine "
                         "terminating.\n"))
        << out;
    EXPECT_FALSE(fs::exists(name));
    EXPECT_TRUE(reconvel_snapshots.recon_new_series);
    EXPECT_TRUE(reconvel_snapshots.snap_u.empty());
  }
  scratch_dir dir("reconstore_limit");
  make_strip(2);
  mesh_data.Nelemental = std::int64_t{1} << 31;
  const std::string name = (dir.path / "r.dat").string();
  const std::string out = store(3, name);
  EXPECT_TRUE(has(out, "     #   Error! The mesh has 2147483648 elemental nodes, more than the snapshot file can count "
                       "(2147483647). \"RECONSTORE\" routine terminating.\n"))
      << out;
  EXPECT_FALSE(has(out, "Storing snapshot"));
  EXPECT_FALSE(fs::exists(name));
  const reconvel_snapshots_t& rs = reconvel_snapshots;
  EXPECT_TRUE(rs.recon_new_series);
  EXPECT_EQ(rs.recon_count, 0);
  EXPECT_TRUE(rs.snap_u.empty() && rs.snap_v.empty() && rs.snap_p.empty());
}

// TRELK_FUZZ_FILE_RUNS sets the number of damaged files (2000 by default).
TEST(ReconLoadFuzz, DamagedFilesLoadWholeOrChangeNothing) {
  scratch_dir dir("reconload_fuzz");
  make_strip(3, true, true);
  const std::string good = (dir.path / "good.dat").string(), bad = (dir.path / "bad.dat").string();
  const std::int32_t M = 5;
  for (int k = 1; k <= M; ++k) {
    stepping_state.t = 0.5 + 0.25 * (k - 1);
    set_fields([&](int a, std::size_t g) { return std::sin(0.3 * a + 0.1 * static_cast<double>(g) + 1.3 * k); });
    store(M, good);
  }
  const std::string bytes = file_bytes(good);
  ASSERT_EQ(bytes.size(), 36u + 5u * 8u * 12u * M);
  // The state the loads start from: a reconstruction loaded before, at another time.
  load(2.0, 1, good, true);
  stepping_state.t = 7.0;
  const reconvel_snapshots_t before = reconvel_snapshots;
  const double t_before = stepping_state.t;
  ASSERT_TRUE(before.recon_velocity_on);

  const char* env = std::getenv("TRELK_FUZZ_FILE_RUNS");
  const int trials = env != nullptr && *env != '\0' ? std::atoi(env) : 2000;
  std::mt19937 gen(20250117);
  std::map<std::string, int> refused;
  int loaded = 0;
  for (int trial = 0; trial < trials; ++trial) {
    std::string b = bytes;
    damage(b, gen);
    fs::remove(bad);
    put_bytes(bad, b);
    const int method = trial % 3;
    const std::string out = load(1.5, method, bad, trial % 2 == 0);
    if (has(out, "     #   Old time t = ")) {
      ++loaded;
      // What loaded is whole and finite: the time, and the fields reconstructed from it.
      ASSERT_TRUE(std::isfinite(stepping_state.t)) << "trial " << trial;
      RECON_BASE_LEVEL(0, 0.4, true, true, true);
      for (int a = VU; a <= VS; ++a) ASSERT_TRUE(all_finite(strip_field(a))) << "trial " << trial << " variable " << a;
      reconvel_snapshots = before;
      stepping_state.t = t_before;
      continue;
    }
    std::size_t at = out.find("Error");
    if (at == std::string::npos) at = out.find("ERROR");
    ASSERT_NE(at, std::string::npos) << "trial " << trial << "\n" << out;
    ++refused[test::refusal_kind(out, at)];
    ASSERT_TRUE(same_state(before, t_before)) << "trial " << trial << "\n" << out;
  }
  std::printf("  %d damaged snapshot files: %d loaded; refused:\n", trials, loaded);
  for (const auto& [why, n] : refused) std::printf("    %5d  %s...\n", n, why.c_str());
  EXPECT_GT(loaded, trials / 10);
  EXPECT_GE(refused.size(), 4u);
}

}  // namespace trelk::test

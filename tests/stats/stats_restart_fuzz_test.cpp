// The restart files of both statistics commands under random damage: a damaged file is either
// taken (one more sample folded in and the file written again whole) or refused, and a refused
// file is left as it was, no other file is written, and the flow fields come back bit for bit
// either way.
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

#include "stats/stats_fixture.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;


using bytes_t = std::vector<unsigned char>;

// One kind of damage: a word of the opening (the sample count, a flag) set to a value at or
// beyond its range, a stored value not a number, a byte changed, the file cut or lengthened.
void damage(bytes_t& b, std::size_t opening_words, std::mt19937& gen) {
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  static const std::int32_t words[] = {0, 1, -1, 2, 3, 255, 2147483646, 2147483647, -2147483647 - 1};
  static const double reals[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 0.0};
  // A file cut short before is only lengthened.
  const std::size_t first = 4 * opening_words;
  switch (b.size() < first + 8 ? 4 : pick(6)) {
    case 0: {
      const std::int32_t v = words[pick(std::size(words))];
      std::memcpy(b.data() + 4 * pick(opening_words), &v, 4);
      break;
    }
    case 1: {
      const double v = reals[pick(std::size(reals))];
      std::memcpy(b.data() + first + 8 * pick((b.size() - first) / 8), &v, 8);
      break;
    }
    case 2: b[pick(b.size())] = static_cast<unsigned char>(pick(256)); break;
    case 3: b.resize(pick(b.size())); break;
    case 4: b.insert(b.end(), 1 + pick(64), static_cast<unsigned char>(pick(256))); break;
    default:
      damage(b, opening_words, gen);
      damage(b, opening_words, gen);
      break;
  }
}

bool same_fields(const flow_fields_t& a) {
  const flow_fields_t& b = flow_fields;
  const auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), 8 * x.size()) == 0);
  };
  bool ok = same(a.p, b.p) && same(a.e, b.e);
  for (std::size_t l = 0; l < 4; ++l) ok = ok && same(a.u[l], b.u[l]) && same(a.v[l], b.v[l]) && same(a.w[l], b.w[l]) &&
                                          same(a.s[l], b.s[l]);
  return ok;
}

}  // namespace

// TRELK_FUZZ_FILE_RUNS sets the number of damaged files of each command (600 by default).
TEST(StatsRestartFuzz, DamagedFilesAreTakenOrRefusedUnchanged) {
  scratch_dir dir("stats_fuzz");
  stats_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 3, "btag 1 s 1 1\n", {.wvel = true});
  set_flow([](double x, double, double) { return x; }, [](double, double y, double) { return y; },
           [](double x, double y, double) { return x * y; }, [](double x, double, double) { return 1.0 - x; });
  struct command_case {
    const char* line;
    const char* file;
    std::size_t opening_words;  // the sample count, and the flags of the Reynolds stresses
    std::vector<const char*> outputs;
  };
  const command_case cases[] = {
      {"timeavg\n", "timeavg_restart.dat", 1, {}},
      {"timeavgrs -o -tecp\n", "timeavgRS_restart.dat", 33,
       {"timeavgRS_tec_out.plt", "timeavgRS_domain_integral_time_averages.dat"}},
  };
  const char* env = std::getenv("TRELK_FUZZ_FILE_RUNS");
  const int trials = env != nullptr && *env != '\0' ? std::atoi(env) : 600;
  std::mt19937 gen(20250117);
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.line);
    const fs::path file = dir.path / c.file;
    fs::remove(file);
    run_commands(dir.path, c.line);
    // The data of the file; each damaged copy ends with a checksum that holds, so that the
    // loaders' other checks speak.
    const bytes_t raw = file_bytes(file);
    const std::string whole = unsealed(std::string(raw.begin(), raw.end()));
    const bytes_t good(whole.begin(), whole.end());
    ASSERT_GT(good.size(), 4 * c.opening_words);
    const flow_fields_t fields = flow_fields;
    std::map<std::string, int> refused;
    int taken = 0;
    for (int trial = 0; trial < trials; ++trial) {
      bytes_t b = good;
      damage(b, c.opening_words, gen);
      fs::remove(file);
      const std::string sealed_text = sealed(std::string(b.begin(), b.end()));
      const bytes_t sealed_b(sealed_text.begin(), sealed_text.end());
      put_bytes(file, sealed_b);
      for (const char* o : c.outputs) fs::remove(dir.path / o);
      const std::string out = run_commands(dir.path, c.line);
      ASSERT_TRUE(same_fields(fields)) << "trial " << trial << "\n" << out;
      if (contains(out, "            Unable to load restart file.\n")) {
        const std::size_t at = out.find("Error");
        ++refused[at == std::string::npos ? out : test::refusal_kind(out, at)];
        ASSERT_EQ(file_bytes(file), sealed_b) << "trial " << trial;
        for (const char* o : c.outputs) ASSERT_FALSE(fs::exists(dir.path / o)) << o << " trial " << trial;
        continue;
      }
      // Taken: written again whole, with one more sample than the file held.
      ++taken;
      const bytes_t after = file_bytes(file);
      ASSERT_EQ(after.size(), sealed_b.size()) << "trial " << trial << "\n" << out;
      std::int32_t before_count = 0, after_count = 0;
      std::memcpy(&before_count, b.data(), 4);
      std::memcpy(&after_count, after.data(), 4);
      ASSERT_EQ(after_count, before_count + 1) << "trial " << trial;
    }
    std::printf("  %s: %d damaged files, %d taken; refused:\n", c.file, trials, taken);
    for (const auto& [why, n] : refused) std::printf("    %5d  %s...\n", n, why.c_str());
    EXPECT_GT(taken, trials / 10);
    EXPECT_GE(refused.size(), 2u);
  }
}

}  // namespace trelk::test

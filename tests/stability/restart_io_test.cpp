// The readers of the stability solvers' state files against damaged files: genuine Krylov and
// Arnoldi files (taken mid-iteration and converged) with bits flipped, bytes overwritten,
// counts set to the extremes of 32 bits, cut short or lengthened. Every file is read by the
// loader and then taken up by a solver step: nothing may crash, hang or read out of bounds (the
// sanitizer build runs the same cases), and a file the loader refuses leaves its record as it
// was. TRELK_FUZZ_RUNS sets the number of damaged files per genuine one (60 by default),
// TRELK_FUZZ_SEED the seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include "base/checksum.hpp"
#include "stability/arnoldi_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

unsigned env_or(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One damage of a genuine file, chosen by the generator: a flipped bit, a few bytes
// overwritten, a 32-bit count at a 4-byte boundary of the head set to an extreme, the file
// cut short, or bytes appended.
std::string damaged(const std::string& good, std::mt19937& gen, std::size_t head_bytes, std::string& what) {
  std::string b = good;
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  switch (pick(5)) {
    case 0: {
      const std::size_t at = pick(b.size()), bit = pick(8);
      b[at] = static_cast<char>(b[at] ^ (1 << bit));
      what = "bit " + std::to_string(bit) + " of byte " + std::to_string(at);
      break;
    }
    case 1: {
      const std::size_t at = pick(b.size()), count = 1 + pick(8);
      for (std::size_t i = at; i < std::min(b.size(), at + count); ++i) b[i] = static_cast<char>(pick(256));
      what = std::to_string(count) + " bytes from " + std::to_string(at);
      break;
    }
    case 2: {
      const std::int32_t extremes[] = {0, -1, 1, std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min(), 1 << 20};
      const std::size_t at = pick(head_bytes / 4) * 4;
      const std::int32_t v = extremes[pick(6)];
      std::memcpy(b.data() + std::min(at, b.size() - 4), &v, 4);
      what = "I4 " + std::to_string(v) + " at " + std::to_string(at);
      break;
    }
    case 3: {
      b.resize(pick(b.size()));
      what = "cut to " + std::to_string(b.size());
      break;
    }
    default: {
      b += std::string(1 + pick(64), static_cast<char>(pick(256)));
      what = "lengthened to " + std::to_string(b.size());
      break;
    }
  }
  return b;
}

// Every value of the Arnoldi driver's two records, by the writer's own image.
std::string arnoldi_image(const scratch_dir& dir, std::int32_t nev, std::int32_t ncv) {
  stdout_capture cap;
  SAVE_ARNOLDI((dir.path / "image_").string(), nev, ncv);
  cap.take();
  return file_bytes(dir.path / "image_arnoldi_restart.dat");
}

bool same_basis(const krylov_basis& a, const krylov_basis& b) {
  return a.iteration == b.iteration && a.state_len == b.state_len && a.kdim == b.kdim && a.newest == b.newest &&
         a.krylov_vec == b.krylov_vec && a.krylov_norm == b.krylov_norm && a.hist_prev1 == b.hist_prev1 &&
         a.hist_prev2 == b.hist_prev2 && a.nconv == b.nconv && a.conv_re == b.conv_re && a.conv_im == b.conv_im &&
         a.conv_resid == b.conv_resid;
}

}  // namespace

// Arnoldi files of a solve in progress and of a converged one.
TEST(StateFileMutations, ArnoldiFiles) {
  const unsigned runs = env_or("TRELK_FUZZ_RUNS", 60), seed = env_or("TRELK_FUZZ_SEED", 20250117);
  scratch_dir dir("mutate_arnoldi");
  const std::string prefix = (dir.path / "m_").string(), stem = prefix + "field0001_";
  const std::string name = stem + "arnoldi_restart.dat";
  const arnoldi_args args{.nev = 2, .ncv = 8, .tol = -10, .T = 1.0, .prefix = prefix};
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
  const std::int32_t n = static_cast<std::int32_t>(arnoldi_layout(1).n);
  std::vector<cplx> values = {0.9, std::polar(0.8, 0.3), 0.5};
  for (std::int32_t i = 5; i <= n; ++i) values.emplace_back(0.19 * std::cos(1.0 + 0.7 * i));
  const dense A = similar_to(values, n, 7);
  const auto ops = [&](std::int32_t) -> const dense& { return A; };
  ASSERT_FALSE(run_arnoldi_mock(args, ops, 5).last.stopped);
  const std::string pending = file_bytes(name);
  ASSERT_TRUE(run_arnoldi_mock(args, ops, 200).last.stopped);
  const std::string converged = file_bytes(name);

  std::mt19937 gen(seed);
  std::int32_t refused = 0, taken = 0;
  for (const std::string* good : {&pending, &converged}) {
    for (unsigned r = 0; r < runs; ++r) {
      std::string what;
      const std::string bytes = damaged(*good, gen, 161, what);
      dir.write(fs::path(name).filename().string(), bytes);
      // The loader: a file it refuses changes nothing.
      arnoldi_state = arnoldi_state_t{};
      arpack_saved_state = arpack_saved_state_t{};
      ALLOCATE_ARNOLDI_STATE(args.nev, args.ncv, n);
      arnoldi_state.ido = 0;
      const std::string before = arnoldi_image(dir, args.nev, args.ncv);
      bool loaded = false;
      const solver_result load = captured_run([&] { loaded = LOAD_ARNOLDI(stem, args.nev, args.ncv); });
      if (!loaded && !load.stopped) {
        EXPECT_EQ(arnoldi_image(dir, args.nev, args.ncv), before) << what;
        ++refused;
      } else {
        ++taken;
      }
      // A new analysis takes it up and goes on for two more steps.
      pert_state.pert_skip.assign(pert_state.pert_skip.size(), false);
      pert_settings.eigen_first_step = true;
      const mock_run steps = run_arnoldi_mock(args, ops, 3);
      EXPECT_FALSE(has_sanitizer_report(steps.output)) << what;
      if (steps.last.stopped && steps.last.status != TRELK_EXIT_REGULAR) {
        EXPECT_NE(steps.output.find("Error"), std::string::npos) << what << steps.output;
      }
    }
  }
  std::printf("  %u damaged Arnoldi files of each kind: %d refused by the loader, %d taken\n", runs, refused, taken);
  EXPECT_GT(refused, 0);
}

// Krylov files of the plain and the deflated solver, mid-iteration.
TEST(StateFileMutations, KrylovFiles) {
  const unsigned runs = env_or("TRELK_FUZZ_RUNS", 60), seed = env_or("TRELK_FUZZ_SEED", 20250117) + 1;
  std::mt19937 gen(seed);
  std::int32_t refused = 0, taken = 0;
  for (const bool deflate : {false, true}) {
    scratch_dir dir("mutate_krylov");
    const std::string prefix = (dir.path / "k_").string(), stem = prefix + "field0001_";
    const std::string name = stem + "krylov_restart.dat";
    krylov_args a{.nev = 2, .kdim = 8, .tol = -10, .prefix = prefix, .deflate = deflate};
    ASSERT_FALSE(prepare_mock(dir, 1).stopped);
    std::vector<cplx> values = {0.9, 0.85, std::polar(0.8, 0.3)};
    for (std::int32_t i = 4; i < 40; ++i) values.emplace_back(0.19 * std::cos(1.0 + 0.7 * i));
    const dense A = similar_to(values, 40, 7);
    ASSERT_FALSE(run_mock(a, A, 12).last.stopped);
    const std::string good = file_bytes(name);
    for (unsigned r = 0; r < runs; ++r) {
      std::string what;
      const std::string bytes = damaged(good, gen, 16, what);
      dir.write(fs::path(name).filename().string(), bytes);
      krylov_basis b, fresh;
      INIT_KRYLOV_BASIS(b, 40, a.kdim);
      INIT_KRYLOV_BASIS(fresh, 40, a.kdim);
      bool loaded = false;
      const solver_result load = captured_run([&] { LOAD_BARKLEY_KRYLOV(stem, b, deflate, loaded); });
      if (!loaded && !load.stopped) {
        EXPECT_TRUE(same_basis(b, fresh)) << what;
        ++refused;
      } else {
        ++taken;
      }
      // A new analysis takes it up (the restart branch), then two main steps.
      random_fields(r);
      pert_state.pert_skip.assign(pert_state.pert_skip.size(), false);
      pert_settings.eigen_first_step = true;
      const mock_run steps = run_mock(a, A, 3);
      EXPECT_FALSE(has_sanitizer_report(steps.output)) << what;
      if (steps.last.stopped && steps.last.status != TRELK_EXIT_REGULAR) {
        EXPECT_NE(steps.output.find("Error"), std::string::npos) << what << steps.output;
      }
      dir.write(fs::path(name).filename().string(), good);
    }
  }
  std::printf("  %u damaged Krylov files of each solver: %d refused by the loader, %d taken\n", runs, refused, taken);
  EXPECT_GT(refused, 0);
}

}  // namespace trelk::test

namespace trelk::test {

// One value changed in each kind of state file is found by its checksum before anything is
// used, and the analysis starts afresh with its record unchanged; the undamaged file loads as
// before, and its data without the trailer (the older layout) loads with a note. The Krylov
// case sets one value of the older time level hist_prev2 to 1e14, which the norm checks of
// the vectors cannot see.
TEST(StateFileChecksum, OneChangedValueIsFoundInEveryKind) {
  scratch_dir dir("checksum_kinds");
  const std::string prefix = (dir.path / "k_").string(), stem = prefix + "field0001_";
  const krylov_args a{.nev = 2, .kdim = 8, .tol = -10, .prefix = prefix};
  ASSERT_FALSE(prepare_mock(dir, 1).stopped);
  std::vector<cplx> values = {0.9, 0.85, std::polar(0.8, 0.3)};
  for (std::int32_t i = 4; i < 40; ++i) values.emplace_back(0.19 * std::cos(1.0 + 0.7 * i));
  ASSERT_FALSE(run_mock(a, similar_to(values, 40, 7), 6).last.stopped);
  ALLOCATE_ARNOLDI_STATE(4, 5, 10);
  for (std::size_t i = 0; i < arnoldi_state.v.size(); ++i) arnoldi_state.v[i] = 0.5 + static_cast<double>(i);
  arnoldi_state.ido = 1;
  const std::string arnoldi = arnoldi_image(dir, 4, 5);
  const std::int64_t n = 40, cols = a.kdim + 1;
  const auto krylov_load = [&](std::string& state) {
    krylov_basis b;
    INIT_KRYLOV_BASIS(b, 40, a.kdim);
    bool loaded = false;
    LOAD_BARKLEY_KRYLOV(stem, b, false, loaded);
    state = std::to_string(b.iteration) + " " + std::to_string(b.hist_prev2[3]) + " " + std::to_string(b.krylov_vec[0]);
    return loaded;
  };
  const auto arnoldi_load = [&](std::string& state) {
    ALLOCATE_ARNOLDI_STATE(4, 5, 10);
    const bool loaded = LOAD_ARNOLDI((dir.path / "image_").string(), 4, 5);
    state = std::to_string(arnoldi_state.v[7]) + " " + std::to_string(arnoldi_state.ido);
    return loaded;
  };
  const state_file_kind kinds[] = {
      {.what = "Krylov, hist_prev2",
       .name = stem + "krylov_restart.dat",
       .good = file_bytes(stem + "krylov_restart.dat"),
       .at = static_cast<std::size_t>(16 + 8 * cols * n + 8 * cols + 8 * n + 8 * 3),
       .load = krylov_load},
      {.what = "Arnoldi, v",
       .name = (dir.path / "image_arnoldi_restart.dat").string(),
       .good = arnoldi,
       .at = arnoldi.size() - CHECKSUM_TRAILER_BYTES - 374 - 8,
       .load = arnoldi_load},
  };
  for (const state_file_kind& k : kinds) CHECK_STATE_FILE_KIND(k);
}

}  // namespace trelk::test

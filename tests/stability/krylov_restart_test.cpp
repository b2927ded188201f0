// The Krylov restart file: its layout and size, a load after a save restores the basis, the
// adaptation to another Krylov dimension, the optional trailing items, files that do not fit
// (which load nothing, so the field starts afresh), and writes that fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/checksum.hpp"
#include "base/conventions.hpp"
#include "base/msg_passing.hpp"
#include "stability/arpack_fixture.hpp"
#include "stability/krylov/krylov_restart.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

double column_entry(const krylov_basis& b, std::int32_t j, std::int32_t i) {
  return b
      .krylov_vec[static_cast<std::size_t>(j) * static_cast<std::size_t>(b.state_len) + static_cast<std::size_t>(i)];
}

// Distinct values in every item: vector j is 1000 (j + 1) + i at entry i scaled to a unit
// 2-norm (as every stored vector is), and so on.
krylov_basis filled(std::int32_t n, std::int32_t kdim, std::int32_t newest, std::int32_t nconv) {
  krylov_basis b;
  INIT_KRYLOV_BASIS(b, n, kdim);
  b.iteration = 17;
  b.newest = newest;
  b.nconv = nconv;
  const auto len = static_cast<std::size_t>(n);
  for (std::size_t j = 0; j * len < b.krylov_vec.size(); ++j) {
    double sum = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double x = 1000.0 * static_cast<double>(j + 1) + static_cast<double>(i);
      b.krylov_vec[j * len + i] = x;
      sum += x * x;
    }
    for (std::size_t i = 0; i < len; ++i) b.krylov_vec[j * len + i] /= std::sqrt(sum);
  }
  for (std::size_t j = 0; j < b.krylov_norm.size(); ++j) {
    b.krylov_norm[j] = 0.5 + static_cast<double>(j);
    b.conv_re[j] = 0.25 * static_cast<double>(j) - 1.0;
    b.conv_im[j] = -0.125 * static_cast<double>(j);
    b.conv_resid[j] = 1e-3 * static_cast<double>(j + 1);
  }
  for (std::size_t i = 0; i < b.hist_prev1.size(); ++i) {
    b.hist_prev1[i] = -1.0 - static_cast<double>(i);
    b.hist_prev2[i] = -100.0 - static_cast<double>(i);
  }
  return b;
}

krylov_basis fresh(std::int32_t n, std::int32_t kdim) {
  krylov_basis b;
  INIT_KRYLOV_BASIS(b, n, kdim);
  return b;
}

std::string save(const std::string& stem, const krylov_basis& b) {
  stdout_capture cap;
  SAVE_BARKLEY_KRYLOV(stem, b);
  return cap.take();
}

struct load_result {
  krylov_basis b;
  bool loaded = false;
  std::string output;
};
load_result load(const std::string& stem, std::int32_t n, std::int32_t kdim, bool locked_front = false) {
  load_result r;
  r.b = fresh(n, kdim);
  stdout_capture cap;
  LOAD_BARKLEY_KRYLOV(stem, r.b, locked_front, r.loaded);
  r.output = cap.take();
  return r;
}

bool same(const krylov_basis& a, const krylov_basis& b) {
  return a.iteration == b.iteration && a.state_len == b.state_len && a.kdim == b.kdim && a.newest == b.newest &&
         a.krylov_vec == b.krylov_vec && a.krylov_norm == b.krylov_norm && a.hist_prev1 == b.hist_prev1 &&
         a.hist_prev2 == b.hist_prev2 && a.nconv == b.nconv && a.conv_re == b.conv_re && a.conv_im == b.conv_im &&
         a.conv_resid == b.conv_resid;
}

template <class T>
T value_at(const std::string& bytes, std::size_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}


}  // namespace

TEST(KrylovRestartFile, LayoutAndSize) {
  scratch_dir dir("krylov_layout");
  const std::string stem = (dir.path / "lsa_field0001_").string();
  EXPECT_EQ(krylov_restart_bytes(10, 3), 628);
  const krylov_basis b = filled(10, 3, 2, 1);
  EXPECT_EQ(save(stem, b), "     Saving state of Krylov subspace to new file \"" + stem + "krylov_restart.dat\".\n");
  const std::string bytes = unsealed(dir.read("lsa_field0001_krylov_restart.dat"));
  ASSERT_EQ(bytes.size(), 628u);
  EXPECT_EQ(value_at<std::int32_t>(bytes, 0), 17);
  EXPECT_EQ(value_at<std::int32_t>(bytes, 4), 10);
  EXPECT_EQ(value_at<std::int32_t>(bytes, 8), 3);
  EXPECT_EQ(value_at<std::int32_t>(bytes, 12), 2);
  EXPECT_EQ(value_at<double>(bytes, 16), column_entry(b, 0, 0));           // vector 0, entry 0
  EXPECT_EQ(value_at<double>(bytes, 16 + 8 * 13), column_entry(b, 1, 3));  // vector 1, entry 3
  EXPECT_EQ(value_at<double>(bytes, 336), 0.5);             // krylov_norm(0)
  EXPECT_EQ(value_at<double>(bytes, 336 + 24), 3.5);        // krylov_norm(3)
  EXPECT_EQ(value_at<double>(bytes, 368), -1.0);            // hist_prev1
  EXPECT_EQ(value_at<double>(bytes, 448 + 72), -109.0);     // hist_prev2, last entry
  EXPECT_EQ(value_at<std::int32_t>(bytes, 528), 1);         // nconv
  EXPECT_EQ(value_at<double>(bytes, 532), -1.0);            // conv_re(0)
  EXPECT_EQ(value_at<double>(bytes, 564 + 8), -0.125);      // conv_im(1)
  EXPECT_EQ(value_at<double>(bytes, 596 + 24), 4e-3);       // conv_resid(3)
  EXPECT_EQ(krylov_restart_bytes(1000, 40), 20 + 8 * 41 * 1004 + 16 * 1000);

  // Written again: the other message; read back: everything as saved.
  EXPECT_EQ(save(stem, b), "     Overwriting \"" + stem + "krylov_restart.dat\" with current solution.\n");
  const load_result r = load(stem, 10, 3);
  EXPECT_TRUE(r.loaded);
  EXPECT_EQ(r.output, "     Reading saved state of Krylov subspace from file \"" + stem + "krylov_restart.dat\".\n");
  EXPECT_TRUE(same(r.b, b));

  // A missing file: silent, nothing changes.
  const load_result none = load((dir.path / "other_").string(), 10, 3);
  EXPECT_FALSE(none.loaded);
  EXPECT_EQ(none.output, "");
  EXPECT_TRUE(same(none.b, fresh(10, 3)));
}

// Another Krylov dimension: a larger one takes the saved basis whole; into a smaller one go
// the locked columns in front and the newest vectors of the block that fit, in order.
TEST(KrylovRestartFile, AnotherKrylovDimensionKeepsTheNewestVectors) {
  scratch_dir dir("krylov_kdim");
  const std::string stem = (dir.path / "s_").string();
  const double big = std::numeric_limits<double>::max();
  struct kdim_case {
    const char* name;
    std::int32_t saved_kdim, newest, nconv;
    bool locked_front;
    std::int32_t kdim;
    std::int32_t want_newest;
    std::vector<std::int32_t> from;  // saved column of each kept column; -1 zero
  };
  const kdim_case cases[] = {
      {"5 -> 3, full", 5, 5, 0, false, 3, 3, {2, 3, 4, 5}},
      {"5 -> 3, newest 1", 5, 1, 0, false, 3, 1, {0, 1, -1, -1}},
      {"5 -> 3, newest 4", 5, 4, 0, false, 3, 3, {1, 2, 3, 4}},
      {"3 -> 5", 3, 3, 0, false, 5, 3, {0, 1, 2, 3, -1, -1}},
      {"3 -> 5, newest 2", 3, 2, 0, false, 5, 2, {0, 1, 2, 3, -1, -1}},
      {"deflated 8 -> 5, 2 locked", 8, 6, 2, true, 5, 3, {0, 1, 5, 6, 7, 8}},
      {"deflated 8 -> 5, 2 locked, block of 2", 8, 1, 2, true, 5, 1, {0, 1, 2, 3, -1, -1}},
      {"deflated 4 -> 6, 1 locked", 4, 3, 1, true, 6, 3, {0, 1, 2, 3, 4, -1, -1}},
  };
  for (const kdim_case& c : cases) {
    const krylov_basis saved = filled(4, c.saved_kdim, c.newest, c.nconv);
    save(stem, saved);
    const load_result r = load(stem, 4, c.kdim, c.locked_front);
    ASSERT_TRUE(r.loaded) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(" Warning: Saved Krylov subspace length = " + std::to_string(c.saved_kdim) +
                            "; current simulation has " + std::to_string(c.kdim) + "\n"),
              std::string::npos)
        << c.name;
    EXPECT_EQ(r.b.newest, c.want_newest) << c.name;
    EXPECT_EQ(r.b.iteration, 17) << c.name;
    EXPECT_EQ(r.b.nconv, c.nconv) << c.name;
    EXPECT_EQ(r.b.kdim, c.kdim) << c.name;
    for (std::int32_t j = 0; j <= c.kdim; ++j) {
      const std::int32_t src = c.from[static_cast<std::size_t>(j)];
      for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(column_entry(r.b, j, i), src < 0 ? 0.0 : column_entry(saved, src, i)) << c.name << " column " << j;
      EXPECT_EQ(r.b.krylov_norm[static_cast<std::size_t>(j)],
                src < 0 ? 0.0 : saved.krylov_norm[static_cast<std::size_t>(src)])
          << c.name << " norm " << j;
      // The converged values stay at their places; beyond the saved ones the caller's remain.
      const bool kept = j <= c.saved_kdim;
      const auto u = static_cast<std::size_t>(j);
      EXPECT_EQ(r.b.conv_re[u], kept ? saved.conv_re[u] : 0.0) << c.name;
      EXPECT_EQ(r.b.conv_im[u], kept ? saved.conv_im[u] : 0.0) << c.name;
      EXPECT_EQ(r.b.conv_resid[u], kept ? saved.conv_resid[u] : big) << c.name;
    }
    EXPECT_EQ(r.b.hist_prev1, saved.hist_prev1) << c.name;
    EXPECT_EQ(r.b.hist_prev2, saved.hist_prev2) << c.name;
    // The next save writes the current dimension.
    save(stem, r.b);
    EXPECT_EQ(fs::file_size(stem + "krylov_restart.dat"),
              static_cast<std::uintmax_t>(krylov_restart_bytes(4, c.kdim)) + CHECKSUM_TRAILER_BYTES)
        << c.name;
  }
}

// The items after hist_prev2 are optional, each taken only when the file holds it whole.
TEST(KrylovRestartFile, TrailingItemsAreOptional) {
  scratch_dir dir("krylov_optional");
  const std::string stem = (dir.path / "s_").string(), name = stem + "krylov_restart.dat";
  const krylov_basis saved = filled(5, 2, 2, 2);
  const std::int64_t through_history = krylov_restart_bytes(5, 2) - 4 - 3 * 3 * 8;
  struct cut_case {
    std::int64_t bytes;
    bool nconv, re, im;
  };
  const cut_case cases[] = {{through_history, false, false, false},
                            {through_history + 3, false, false, false},
                            {through_history + 4, true, false, false},
                            {through_history + 4 + 24, true, true, false},
                            {through_history + 4 + 24 + 23, true, true, false},
                            {through_history + 4 + 48 + 16, true, true, true}};
  for (const cut_case& c : cases) {
    save(stem, saved);
    fs::resize_file(name, static_cast<std::uintmax_t>(c.bytes));
    const load_result r = load(stem, 5, 2);
    ASSERT_TRUE(r.loaded) << c.bytes << "\n" << r.output;
    const krylov_basis caller = fresh(5, 2);
    EXPECT_EQ(r.b.krylov_vec, saved.krylov_vec);
    EXPECT_EQ(r.b.hist_prev2, saved.hist_prev2);
    EXPECT_EQ(r.b.nconv, c.nconv ? 2 : 0) << c.bytes;
    EXPECT_EQ(r.b.conv_re, c.re ? saved.conv_re : caller.conv_re) << c.bytes;
    EXPECT_EQ(r.b.conv_im, c.im ? saved.conv_im : caller.conv_im) << c.bytes;
    EXPECT_EQ(r.b.conv_resid, caller.conv_resid) << c.bytes;
  }
}

// A file that does not fit loads nothing, so the field starts afresh: another vector length,
// counts outside the saved basis, too few bytes, no regular file.
TEST(KrylovRestartFile, FilesThatDoNotFitLoadNothing) {
  scratch_dir dir("krylov_bad");
  const std::string stem = (dir.path / "s_").string(), name = stem + "krylov_restart.dat";
  const std::string cannot = "            Unable to load saved state of Krylov subspace.\n";
  struct bad_case {
    const char* name;
    std::int32_t n, kdim, newest, nconv;
    bool locked_front;
    std::int64_t cut;  // bytes kept, -1 all
    std::int32_t load_kdim;
    std::string line;  // the line before the closing one
  };
  const std::string reading = "     Reading saved state of Krylov subspace from file \"" + name + "\".\n";
  const bad_case cases[] = {
      {"another n", 6, 3, 1, 0, false, -1, 3,
       " Error in Krylov subspace LOAD: Vector length n = 6 in saved file doesn't match current value 5\n"},
      {"newest past kdim", 5, 3, 4, 0, false, -1, 3,
       " Error in Krylov subspace LOAD: newest vector 4 in saved file lies outside its Krylov subspace 0..3\n"},
      {"negative newest", 5, 3, -1, 0, false, -1, 3,
       " Error in Krylov subspace LOAD: newest vector -1 in saved file lies outside its Krylov subspace 0..3\n"},
      {"negative kdim", 5, -1, 0, 0, false, 40, 3,
       " Error in Krylov subspace LOAD: newest vector 0 in saved file lies outside its Krylov subspace 0..-1\n"},
      {"locked and block past kdim", 5, 3, 2, 2, true, -1, 3,
       " Error in Krylov subspace LOAD: 2 converged eigenvectors and newest vector 2 in saved file do not fit its "
       "Krylov subspace 0..3\n"},
      {"negative locked count", 5, 3, 1, -1, true, -1, 3,
       " Error in Krylov subspace LOAD: -1 converged eigenvectors and newest vector 1 in saved file do not fit its "
       "Krylov subspace 0..3\n"},
      {"locked fill a smaller kdim", 5, 6, 1, 3, true, -1, 3,
       " Error in Krylov subspace LOAD: 3 converged eigenvectors in saved file leave no room in a Krylov subspace "
       "0..3\n"},
      {"no head", 5, 3, 1, 0, false, 10, 3,
       "     Error! File " + name + " is truncated: it holds 10 bytes, 16 expected.\n"},
      {"empty", 5, 3, 1, 0, false, 0, 3,
       "     Error! File " + name + " is truncated: it holds 0 bytes, 16 expected.\n"},
      {"cut in the vectors", 5, 3, 1, 0, false, 100, 3,
       "     Error! File " + name + " is truncated: it holds 100 bytes, 288 expected.\n"},
      {"cut in hist_prev2", 5, 3, 1, 0, false, 287, 3,
       "     Error! File " + name + " is truncated: it holds 287 bytes, 288 expected.\n"},
  };
  for (const bad_case& c : cases) {
    krylov_basis saved = filled(std::max(c.n, 1), std::max(c.kdim, 0), 0, 0);
    saved.state_len = c.n;
    saved.kdim = c.kdim;
    saved.newest = c.newest;
    saved.nconv = c.nconv;
    if (c.kdim < 0) {  // a head alone claims the impossible size
      saved.krylov_vec.assign(0, 0.0);
      saved.krylov_norm.clear();
      saved.conv_re.clear();
      saved.conv_im.clear();
      saved.conv_resid.clear();
      std::string bytes(static_cast<std::size_t>(c.cut), '\0');
      const std::int32_t head[4] = {1, c.n, c.kdim, c.newest};
      std::memcpy(bytes.data(), head, sizeof head);
      dir.write("s_krylov_restart.dat", bytes);
    } else {
      save(stem, saved);
      if (c.cut >= 0) fs::resize_file(name, static_cast<std::uintmax_t>(c.cut));
    }
    const load_result r = load(stem, 5, c.load_kdim, c.locked_front);
    EXPECT_FALSE(r.loaded) << c.name;
    EXPECT_TRUE(same(r.b, fresh(5, c.load_kdim))) << c.name;
    const std::string warning = c.kdim != c.load_kdim && c.n == 5 && c.cut != 10 && c.cut != 0
                                    ? " Warning: Saved Krylov subspace length = " + std::to_string(c.kdim) +
                                          "; current simulation has " + std::to_string(c.load_kdim) + "\n"
                                    : "";
    // A file cut short, or written by hand, ends without its checksum.
    const std::string note = c.cut >= 0 ? "     Note: File " + name +
                                              " carries no checksum (it is of an older layout); it is checked as before.\n"
                                        : "";
    EXPECT_EQ(r.output, reading + note + warning + c.line + cannot) << c.name;
  }

  // Damaged values: whatever the counts say, a value that is not finite, a vector in use
  // without the unit norm every stored vector has (a changed bit of weight shows so), a
  // negative norm or iteration, more converged values than the window holds.
  struct damaged_case {
    const char* name;
    void (*damage)(krylov_basis&);
    std::string line;
  };
  const damaged_case damaged[] = {
      {"NaN in hist_prev1", [](krylov_basis& b) { b.hist_prev1[2] = std::nan(""); },
       "     Error! File " + name + " holds a value that is not finite in \"hist_prev1\" (entry 3).\n"},
      {"infinite conv_im", [](krylov_basis& b) { b.conv_im[1] = -HUGE_VAL; },
       "     Error! File " + name + " holds a value that is not finite in \"conv_im\" (entry 2).\n"},
      {"vector 1 of norm 2", [](krylov_basis& b) { for (std::int32_t i = 0; i < 5; ++i) b.krylov_vec[uz(5 + i)] *= 2.0; },
       "     Error! File " + name + " holds Krylov vector 1 of 2-norm 2.00000000000, where every stored vector has 1.\n"},
      {"a high bit of one entry", [](krylov_basis& b) { b.krylov_vec[7] = std::ldexp(b.krylov_vec[7], 1); },
       "     Error! File " + name + " holds Krylov vector 1 of 2-norm "},
      {"negative norm", [](krylov_basis& b) { b.krylov_norm[0] = -0.5; },
       "     Error! File " + name + " holds the negative norm -0.50000000 of Krylov vector 0.\n"},
      {"negative iteration", [](krylov_basis& b) { b.iteration = -3; },
       " Error in Krylov subspace LOAD: iteration -3 in saved file lies outside 0..1073741824\n"},
      {"iteration at the end of 32 bits", [](krylov_basis& b) { b.iteration = 2147483647; },
       " Error in Krylov subspace LOAD: iteration 2147483647 in saved file lies outside 0..1073741824\n"},
      {"converged beyond the window", [](krylov_basis& b) { b.nconv = 4; },
       " Error in Krylov subspace LOAD: 4 converged eigenvalues and newest vector 1 in saved file do not fit its "
       "Krylov subspace 0..3\n"},
  };
  for (const damaged_case& c : damaged) {
    krylov_basis saved = filled(5, 3, 1, 0);
    c.damage(saved);
    save(stem, saved);
    const load_result r = load(stem, 5, 3);
    EXPECT_FALSE(r.loaded) << c.name;
    EXPECT_TRUE(same(r.b, fresh(5, 3))) << c.name;
    EXPECT_EQ(r.output.rfind(reading + c.line, 0), 0u) << c.name << "\n" << r.output;
    EXPECT_TRUE(r.output.ends_with(cannot)) << c.name;
  }
  // A vector beyond the newest is not in use: it does not count.
  krylov_basis unused = filled(5, 3, 1, 0);
  unused.krylov_vec[uz(3 * 5)] = 7.0;
  save(stem, unused);
  EXPECT_TRUE(load(stem, 5, 3).loaded);

  // A folder in the file's place: the open error.
  fs::remove(name);
  fs::create_directory(name);
  const load_result r = load(stem, 5, 3);
  EXPECT_FALSE(r.loaded);
  EXPECT_EQ(r.output, reading + "     Error! Error opening file " + name + ".\n" + cannot);
}

// A write that fails part-way ends the analysis and leaves the earlier file as it was; so does
// a file that cannot be created. Long names are kept whole.
TEST(KrylovRestartFile, FailedWritesAndLongNames) {
  scratch_dir dir("krylov_write");
  const std::string stem = (dir.path / "s_").string(), name = stem + "krylov_restart.dat";
  const krylov_basis first = filled(50, 4, 1, 0);
  save(stem, first);
  const std::string before = dir.read("s_krylov_restart.dat");
  krylov_basis second = first;
  second.iteration = 18;
  const piped_input piped;
  {
    stdout_capture cap;
    bool stopped = false;
    {
      file_size_limit limit(1000);
      try {
        SAVE_BARKLEY_KRYLOV(stem, second);
      } catch (const trelk_stopped& s) {
        stopped = true;
        EXPECT_EQ(s.status, TRELK_EXIT_FATAL);
      }
    }
    const std::string out = cap.take();
    EXPECT_TRUE(stopped);
    EXPECT_NE(out.find("     Error! Error writing file " + name + " (File too large).\n"), std::string::npos) << out;
  }
  EXPECT_EQ(dir.read("s_krylov_restart.dat"), before);

  // A file that cannot be created ends the analysis: without it every step would start afresh.
  const std::string missing = (dir.path / "no_such_folder" / "s_").string();
  {
    stdout_capture cap;
    bool stopped = false;
    try {
      SAVE_BARKLEY_KRYLOV(missing, first);
    } catch (const trelk_stopped& s) {
      stopped = true;
      EXPECT_EQ(s.status, TRELK_EXIT_FATAL);
    }
    const std::string out = cap.take();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(out.rfind("     Saving state of Krylov subspace to new file \"" + missing +
                            "krylov_restart.dat\".\n     Error! Error opening file " + missing +
                            "krylov_restart.dat.\n            Unable to save state of Krylov subspace.\n"
                            "     LSA stopped before its end; no result was written.\n",
                        0),
              0u)
        << out;
  }

  // A name far beyond 255 characters (each folder within the system's limit).
  fs::path deep = dir.path;
  for (int i = 0; i < 3; ++i) deep /= std::string(120, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string long_stem = (deep / std::string(100, 'x')).string() + "_";
  ASSERT_GT(long_stem.size(), 400u);
  save(long_stem, first);
  const load_result r = load(long_stem, 50, 4);
  EXPECT_TRUE(r.loaded) << r.output;
  EXPECT_TRUE(same(r.b, first));
}

}  // namespace trelk::test

// The Arnoldi restart file: its layout and size, a solve interrupted after every return that
// ends bit-identical to an uninterrupted one, files that do not fit the problem, and writes
// that fail.
#include <gtest/gtest.h>

#include "base/checksum.hpp"
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/msg_passing.hpp"
#include "stability/arpack_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

template <class T>
T value_at(const std::string& b, std::size_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Distinct values in every field of both records, for nev, ncv, n.
void fill_state(std::int32_t nev, std::int32_t ncv, std::int32_t n) {
  RESET_ALL_RECORDS();
  ALLOCATE_ARNOLDI_STATE(nev, ncv, n);
  auto& a = arnoldi_state;
  a.bmat = 'G';
  a.which = "SR";
  a.ldv = n;
  for (std::size_t i = 0; i < 11; ++i) a.iparam[i] = static_cast<std::int32_t>(100 + i);
  for (std::size_t i = 0; i < 14; ++i) a.ipntr[i] = static_cast<std::int32_t>(200 + i);
  a.ido = 1;
  a.lworkl = 3 * ncv * ncv + 6 * ncv;
  a.info = -3;
  a.ierr = 4;
  a.ishfts = 1;
  a.maxitr = 1000000;
  a.mode = 2;
  a.nconv = 5;
  a.tol = 1e-9;
  a.sigmar = 0.5;
  a.sigmai = -0.25;
  a.extracted = true;
  for (auto* x : {&a.d, &a.workev, &a.workl, &a.resid, &a.workd, &a.v})
    for (std::size_t i = 0; i < x->size(); ++i)
      (*x)[i] = 0.125 * static_cast<double>(i) + static_cast<double>(x->size());
  for (std::size_t i = 0; i < a.select.size(); ++i) a.select[i] = static_cast<std::int32_t>(i % 2);
  auto& s = arpack_saved_state;
  s.getv0_first = true;
  s.getv0_iseed = {11, 13, 17, 19};
  s.naitr_j = 3;
  s.naitr_ulp = 2e-16;
  s.napps_first = false;
  s.naupd_ritz = 9;
  s.naup2_wprime = {'S', 'M'};
  s.naup2_kp = {1, 2, 3, 4};
  s.naup2_iter = 7;
  s.naup2_kplusp = 5;
  s.naup2_eps23 = 1e-11;
  s.nrstrt = 6;
}

// Every saved field of both records as one byte image (the writer's own, written quietly).
std::string state_image(const scratch_dir& dir) {
  stdout_capture cap;
  SAVE_ARNOLDI((dir.path / "image_").string(), 0, 0);
  cap.take();
  return dir.read("image_arnoldi_restart.dat");
}

std::string quiet_load(const std::string& prefix, std::int32_t nev, std::int32_t ncv) {
  stdout_capture cap;
  LOAD_ARNOLDI(prefix, nev, ncv);
  return cap.take();
}

std::string quiet_save(const std::string& prefix, std::int32_t nev, std::int32_t ncv) {
  stdout_capture cap;
  SAVE_ARNOLDI(prefix, nev, ncv);
  return cap.take();
}

// The file with the I4 or R8 at byte `at` replaced.
std::string with_i4(std::string b, std::size_t at, std::int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
  return b;
}
std::string with_r8(std::string b, std::size_t at, double v) {
  std::memcpy(b.data() + at, &v, 8);
  return b;
}

}  // namespace

TEST(ArnoldiRestartFile, LayoutAndSize) {
  scratch_dir dir("arnoldi-layout");
  const std::string prefix = (dir.path / "lsa_").string() + "   ";  // trailing blanks are dropped
  const std::string name = (dir.path / "lsa_arnoldi_restart.dat").string();
  fill_state(2, 5, 10);
  EXPECT_EQ(quiet_save(prefix, 2, 5), "     Saving state of Arnoldi computation to new file \"" + name + "\".\n");
  const std::string b = unsealed(dir.read("lsa_arnoldi_restart.dat"));
  ASSERT_EQ(b.size(), 2339u);
  EXPECT_EQ(arnoldi_restart_bytes(2, 5, 10), 2339);
  EXPECT_EQ(arnoldi_restart_bytes(0, 0, 0), 591);
  EXPECT_EQ(b.substr(0, 10), "#!TRLAR002");
  EXPECT_EQ(value_at<std::int32_t>(b, 10), 2);
  EXPECT_EQ(value_at<std::int32_t>(b, 14), 5);
  EXPECT_EQ(b.substr(18, 3), "GSR");
  EXPECT_EQ(value_at<std::int32_t>(b, 21), 10);   // ldv
  EXPECT_EQ(value_at<std::int32_t>(b, 25), 100);  // iparam(1)
  EXPECT_EQ(value_at<std::int32_t>(b, 69), 200);  // ipntr(1)
  EXPECT_EQ(value_at<std::int32_t>(b, 125), 1);   // ido
  EXPECT_EQ(value_at<std::int32_t>(b, 129), 10);  // n
  EXPECT_EQ(value_at<std::int32_t>(b, 157), 5);   // nconv
  EXPECT_EQ(value_at<double>(b, 161), arnoldi_state.d[0]);
  EXPECT_EQ(value_at<double>(b, 1193), 1e-9);      // tol after d, workev, workl
  EXPECT_EQ(value_at<std::int32_t>(b, 1217), 0);   // select(1), false
  EXPECT_EQ(value_at<std::int32_t>(b, 1221), -1);  // select(2), true
  EXPECT_EQ(value_at<std::int32_t>(b, 1237), -1);  // extracted
  EXPECT_EQ(value_at<std::int32_t>(b, 1241), 0);   // rvec
  EXPECT_EQ(value_at<double>(b, 1565), arnoldi_state.v[0]);
  // arpack_saved_state from byte 1965: the DGETV0 group, then the others, the counters last.
  EXPECT_EQ(value_at<std::int32_t>(b, 1965), -1);  // getv0_first
  EXPECT_EQ(value_at<std::int32_t>(b, 1969), -1);  // getv0_inits, still true
  EXPECT_EQ(value_at<std::int32_t>(b, 1977), 11);  // getv0_iseed(1)
  EXPECT_EQ(value_at<std::int32_t>(b, 2335), 6);   // nrstrt

  // An empty problem: the fixed part alone.
  fill_state(0, 0, 0);
  quiet_save(prefix, 0, 0);
  EXPECT_EQ(fs::file_size(name), 591u + CHECKSUM_TRAILER_BYTES);
}

// Logicals are written -1 / 0 and read by their lowest bit.
TEST(ArnoldiRestartFile, LogicalsAreReadByTheirLowestBit) {
  scratch_dir dir("arnoldi-logicals");
  const std::string prefix = (dir.path / "p_").string(), name = prefix + "arnoldi_restart.dat";
  fill_state(2, 5, 10);
  quiet_save(prefix, 2, 5);
  std::string b = unsealed(dir.read("p_arnoldi_restart.dat"));
  const std::int32_t three = 3, two = 2;
  std::memcpy(&b[1241], &three, 4);  // rvec: odd, true
  std::memcpy(&b[1237], &two, 4);    // extracted: even, false
  std::memcpy(&b[1217], &three, 4);  // select(1)
  std::memcpy(&b[1969], &two, 4);    // getv0_inits
  dir.write("p_arnoldi_restart.dat", sealed(b));
  fill_state(2, 5, 10);
  quiet_load(prefix, 2, 5);
  EXPECT_TRUE(arnoldi_state.rvec);
  EXPECT_FALSE(arnoldi_state.extracted);
  EXPECT_EQ(arnoldi_state.select[0], 1);
  EXPECT_FALSE(arpack_saved_state.getv0_inits);
}

// A loaded file restores both records whole and reports the cycles left, in the singular for 1.
TEST(ArnoldiRestartFile, LoadRestoresEverything) {
  scratch_dir dir("arnoldi-load");
  const std::string prefix = (dir.path / "p_").string(), name = prefix + "arnoldi_restart.dat";
  for (const auto& [j, remaining] : {std::pair{3, "2 cycles"}, {4, "1 cycle"}, {5, "0 cycles"}}) {
    fill_state(2, 5, 10);
    arpack_saved_state.naitr_j = j;
    const std::string saved = state_image(dir);
    quiet_save(prefix, 2, 5);
    RESET_ALL_RECORDS();
    ALLOCATE_ARNOLDI_STATE(2, 5, 10);
    EXPECT_EQ(quiet_load(prefix, 2, 5), "     Reading saved state of Arnoldi computation from file \"" + name +
                                            "\".\n     Arnoldi iteration 7: " + remaining +
                                            " remaining. [Restart file \"" + name + "\"]\n");
    EXPECT_EQ(state_image(dir), saved);
  }
}

// Files that do not fit the current problem are reported line by line and change nothing.
TEST(ArnoldiRestartFile, FilesThatDoNotFitChangeNothing) {
  scratch_dir dir("arnoldi-bad");
  const std::string prefix = (dir.path / "p_").string(), name = prefix + "arnoldi_restart.dat";
  const std::string reading = "     Reading saved state of Arnoldi computation from file \"" + name + "\".\n";
  const std::string cannot = "            Unable to load saved state of Arnoldi computation.\n";
  const std::string incompatible = "     Error! Arnoldi restart file incompatible with current Trelk version.\n" + cannot;
  fill_state(4, 5, 10);
  quiet_save(prefix, 4, 5);
  // The cases change the data and end it with a checksum that holds, so that the other checks speak.
  const std::string good = unsealed(dir.read("p_arnoldi_restart.dat"));
  const struct {
    const char* what;
    std::int32_t nev, ncv, n;
    std::string bytes;  // the file; empty: no file
    std::string lines;
  } cases[] = {
      {"no file", 4, 5, 10, "", ""},
      {"nev 6 wanted", 6, 5, 10, good,
       " Error in LOAD_ARNOLDI: mismatch in \"Nev\" parameter. Saved value was 4; expected 6\n"
       " Error in LOAD_ARNOLDI: first dimension of saved \"d(:,:)\" was 5, expected 7\n"},
      {"ncv 6 wanted", 4, 6, 10, good,
       " Error in LOAD_ARNOLDI: mismatch in \"Ncv\" parameter. Saved value was 5; expected 6\n"
       " Error in LOAD_ARNOLDI: size of saved \"workev(:)\" was 15, expected 18\n"
       " Error in LOAD_ARNOLDI: size of saved \"workl(:)\" was 105, expected 144\n"
       " Error in LOAD_ARNOLDI: size of saved \"select(:)\" was 5, expected 6\n"
       " Error in LOAD_ARNOLDI: second dimension of saved \"v(:,:)\" was 5, expected 6\n"},
      {"n 12", 4, 5, 12, good,
       " Error in LOAD_ARNOLDI: matrix size in restart file (10) should have been n =12\n"
       " Error in LOAD_ARNOLDI: first dimension of saved \"v(:,:)\" was 10, expected 12\n"
       " Error in LOAD_ARNOLDI: size of saved \"resid(:)\" was 10, expected 12\n"
       " Error in LOAD_ARNOLDI: size of saved \"workd(:)\" was 30, expected 36\n"},
      {"another magic", 4, 5, 10, "#!TRELK002" + good.substr(10), incompatible},
      {"version 003", 4, 5, 10, "#!TRLAR003" + good.substr(10), incompatible},
      {"truncated", 4, 5, 10, good.substr(0, 2000),
       "     Error! File " + name + " is truncated: it holds 2000 bytes, " + std::to_string(good.size()) +
           " expected.\n" + cannot},
      {"truncated header", 4, 5, 10, good.substr(0, 100),
       "     Error! File " + name + " is truncated: it holds 100 bytes, 161 expected.\n" + cannot},
      {"one byte more", 4, 5, 10, good + "x",
       "     Error! File " + name + " holds " + std::to_string(good.size() + 1) + " bytes, " +
           std::to_string(good.size()) + " expected.\n" + cannot},
      // Counts as large as 32 bits hold: their sizes are formed without overflow.
      {"ncv 2^31 - 1", 4, 5, 10, with_i4(good, 14, 2147483647),
       " Error in LOAD_ARNOLDI: mismatch in \"Ncv\" parameter. Saved value was 2147483647; expected 5\n"
       " Error in LOAD_ARNOLDI: size of saved \"workev(:)\" was 6442450941, expected 15\n"
       " Error in LOAD_ARNOLDI: size of saved \"workl(:)\" was beyond 64-bit sizes (2147483647 x 6442450947), "
       "expected 105\n"
       " Error in LOAD_ARNOLDI: size of saved \"select(:)\" was 2147483647, expected 5\n"
       " Error in LOAD_ARNOLDI: second dimension of saved \"v(:,:)\" was 2147483647, expected 5\n"},
      {"nev 2^31 - 1", 4, 5, 10, with_i4(good, 10, 2147483647),
       " Error in LOAD_ARNOLDI: mismatch in \"Nev\" parameter. Saved value was 2147483647; expected 4\n"
       " Error in LOAD_ARNOLDI: first dimension of saved \"d(:,:)\" was 2147483648, expected 5\n"},
      {"n 2^31 - 1", 4, 5, 10, with_i4(good, 129, 2147483647),
       " Error in LOAD_ARNOLDI: matrix size in restart file (2147483647) should have been n =10\n"
       " Error in LOAD_ARNOLDI: first dimension of saved \"v(:,:)\" was 2147483647, expected 10\n"
       " Error in LOAD_ARNOLDI: size of saved \"resid(:)\" was 2147483647, expected 10\n"
       " Error in LOAD_ARNOLDI: size of saved \"workd(:)\" was 6442450941, expected 30\n"},
      // Values that are not finite, named by their record.
      {"NaN in workl", 4, 5, 10, with_r8(good, 401 + 16, std::nan("")),
       "     Error! File " + name + " holds a value that is not finite in \"workl(:)\" (entry 3).\n" + cannot},
      {"infinite tol", 4, 5, 10, with_r8(good, 1241, HUGE_VAL),
       "     Error! File " + name + " holds a value that is not finite in \"tol\".\n" + cannot},
      {"NaN in v", 4, 5, 10, with_r8(good, good.size() - 374 - 8, std::nan("")),
       "     Error! File " + name + " holds a value that is not finite in \"v(:,:)\" (entry 50).\n" + cannot},
      {"NaN in the saved state", 4, 5, 10, with_r8(good, good.size() - 16 - 8, std::nan("")),
       "     Error! File " + name + " holds a value that is not finite in \"naup2_eps23\".\n" + cannot},
  };
  for (const auto& c : cases) {
    fs::remove(name);
    if (!c.bytes.empty()) dir.write("p_arnoldi_restart.dat", sealed(c.bytes));
    fill_state(c.nev, c.ncv, c.n);
    arnoldi_state.ido = 0;  // the driver's fresh start
    const std::string before = state_image(dir);
    EXPECT_EQ(quiet_load(prefix, c.nev, c.ncv), c.bytes.empty() ? "" : reading + c.lines) << c.what;
    EXPECT_EQ(state_image(dir), before) << c.what;
    EXPECT_EQ(arnoldi_state.ido, 0) << c.what;
  }
  // A folder of that name cannot be read as a file.
  fs::remove(name);
  fs::create_directory(name);
  const std::string before = state_image(dir);
  EXPECT_EQ(quiet_load(prefix, 4, 5), reading + "     Error! Error opening file " + name + ".\n" + cannot);
  EXPECT_EQ(state_image(dir), before);
}

// A file that cannot be created ends the analysis; so does a write that fails part-way, which
// leaves the earlier file whole and loadable. Long names are used in full.
TEST(ArnoldiRestartFile, FailedWrites) {
  scratch_dir dir("arnoldi-write");
  const std::string missing = (dir.path / "no" / "such" / "p_").string();
  fill_state(2, 5, 10);
  const piped_input piped;
  {
    stdout_capture cap;
    bool stopped = false;
    try {
      SAVE_ARNOLDI(missing, 2, 5);
    } catch (const trelk_stopped& st) {
      stopped = st.status == TRELK_EXIT_FATAL;
    }
    const std::string out = cap.take();
    EXPECT_TRUE(stopped);
    // Without its state the analysis would start again at every step: it ends.
    EXPECT_EQ(out.rfind("     Saving state of Arnoldi computation to new file \"" + missing +
                            "arnoldi_restart.dat\".\n"
                            "     Error! Error opening file " +
                            missing +
                            "arnoldi_restart.dat.\n"
                            "            Unable to save state of Arnoldi computation.\n"
                            "     LSA stopped before its end; no result was written.\n",
                        0),
              0u)
        << out;
  }

  // Three folders of 100 characters: a name of more than 255 characters.
  const std::string folders = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
  const fs::path deep = dir.path / folders;
  fs::create_directories(deep);
  const std::string prefix = (deep / "p_").string(), name = prefix + "arnoldi_restart.dat";
  const std::string file = folders + "/p_arnoldi_restart.dat";
  ASSERT_GT(name.size(), 255u);
  quiet_save(prefix, 2, 5);
  const std::string old = dir.read(file);
  ASSERT_EQ(old.size(), 2339u + CHECKSUM_TRAILER_BYTES);
  EXPECT_EQ(quiet_save(prefix, 2, 5), "     Overwriting \"" + name + "\" with current solution.\n");

  arnoldi_state.resid[0] = 42.0;  // the new state differs from the saved one
  stdout_capture cap;
  bool stopped = false;
  {
    const file_size_limit limit(1000);
    try {
      SAVE_ARNOLDI(prefix, 2, 5);
    } catch (const trelk_stopped&) {
      stopped = true;
    }
  }
  const std::string out = cap.take();
  EXPECT_TRUE(stopped);
  EXPECT_NE(out.find("     Error! Error writing file " + name +
                     " (File too large).\n"
                     "            The file is not written; an earlier file of that name is unchanged.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(dir.read(file), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator{}), 1);  // no temporary left
  fill_state(2, 5, 10);
  quiet_load(prefix, 2, 5);
  EXPECT_NE(arnoldi_state.resid[0], 42.0);
  EXPECT_EQ(dir.read(file), old);
}

// A solve whose state is saved after every return, every record cleared and the state
// reloaded before the next call ends exactly as the uninterrupted solve.
TEST(ArnoldiRestartFile, InterruptedSolveEndsBitIdentical) {
  scratch_dir dir("arnoldi-resume");
  const std::string prefix = (dir.path / "resume_").string();
  std::vector<double> d;
  for (int k = 1; k <= 50; ++k) d.push_back(k);
  const dense diag = diagonal(d);
  const dense gauss = gaussian(50, 61);
  std::vector<double> mass(50);
  for (std::size_t i = 0; i < 50; ++i) mass[i] = 1.0 + 0.01 * static_cast<double>(i);
  const auto b_of = [&mass](const double* x, double* y) {
    for (std::size_t i = 0; i < mass.size(); ++i) y[i] = mass[i] * x[i];
  };
  const auto op_of_generalised = [&](const double* x, double* y) {
    apply(gauss, x, y);
    for (std::size_t i = 0; i < mass.size(); ++i) y[i] /= mass[i];
  };
  for (const bool generalised : {false, true}) {
    solve_setup s;
    s.n = 50;
    s.nev = 3;
    s.ncv = 10;
    s.random_start = generalised;
    if (generalised) {
      s.bmat = 'G';
      s.mode = 2;
      s.op = op_of_generalised;
      s.b = b_of;
    } else {
      s.op = [&diag](const double* x, double* y) { apply(diag, x, y); };
    }
    const solve_log plain = run_solve(s);
    const arnoldi_state_t uninterrupted = arnoldi_state;
    ASSERT_EQ(uninterrupted.info, 0);
    ASSERT_GE(uninterrupted.nconv, 3);

    std::int32_t reloads = 0;
    s.after_each_return = [&] {
      SAVE_ARNOLDI(prefix, s.nev, s.ncv);
      RESET_ALL_RECORDS();
      start_arnoldi_state(s);
      LOAD_ARNOLDI(prefix, s.nev, s.ncv);
      ++reloads;
    };
    const solve_log resumed = run_solve(s);
    fs::remove(arnoldi_restart_name(prefix));
    const auto& a = arnoldi_state;
    EXPECT_EQ(reloads, static_cast<std::int32_t>(plain.idos.size())) << generalised;
    EXPECT_EQ(resumed.idos, plain.idos) << generalised;
    EXPECT_EQ(a.info, uninterrupted.info);
    EXPECT_EQ(a.ierr, uninterrupted.ierr);
    EXPECT_EQ(a.iparam, uninterrupted.iparam);
    EXPECT_EQ(a.ipntr, uninterrupted.ipntr);
    for (auto member : {&arnoldi_state_t::d, &arnoldi_state_t::v, &arnoldi_state_t::workl, &arnoldi_state_t::resid,
                        &arnoldi_state_t::workd, &arnoldi_state_t::workev}) {
      const auto& x = a.*member;
      const auto& y = uninterrupted.*member;
      ASSERT_EQ(x.size(), y.size());
      EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0) << "generalised " << generalised;
    }
    EXPECT_NE(resumed.output.find("     Arnoldi iteration "), std::string::npos);
  }
}

}  // namespace trelk::test

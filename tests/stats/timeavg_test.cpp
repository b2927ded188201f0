// The timeavg command: the running mean of sinusoids sampled over a period, its weights and
// restart file, the mean written through the field vectors (which come back bit for bit), the
// options, and the refusal of files that are not this run's mean.
#include <gtest/gtest.h>

#include "base/checksum.hpp"

#include <cmath>
#include <cstdio>

#include "base/conventions.hpp"
#include "output/saveload.hpp"
#include "stats/stats_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
constexpr double PI = 3.141592653589793;

void small_rect(const std::string& statements = "", stats_switches sw = {}) {
  stats_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 4, statements, sw);
}

// Every level of every flow vector, to compare bit for bit.
std::vector<std::vector<double>> all_levels() {
  const flow_fields_t& F = flow_fields;
  std::vector<std::vector<double>> v;
  for (const auto* f : {&F.u, &F.v, &F.w, &F.s})
    for (const std::vector<double>& level : *f) v.push_back(level);
  v.push_back(F.p);
  v.push_back(F.e);
  return v;
}

// The names of the variables of a Tecplot file written by the command line in a fresh folder.
std::vector<std::string> names_written(const std::string& line) {
  scratch_dir dir("ta_names");
  run_commands(dir.path, line + " -prefix n_ -tecp\n");
  return read_tec_file(dir.path / "n_tecp.plt").names;
}

}  // namespace

// M = 4 equal phases of a + b sin(theta): the mean is a to rounding. The weights of the k-th
// call are (k-1)/k and 1/k, printed in fixed form down to 0.1 and in exponent form below.
TEST(Timeavg, RunningMeanOfSinusoidsOverAPeriod) {
  small_rect();
  const auto a = [](double x, double y, double) { return 1.0 + x * y; };
  const auto b = [](double x, double, double) { return 0.5 + x; };
  scratch_dir dir("ta_sine");
  const int M = 4;
  const char* const weights[M][2] = {{"0.00000000000000", "1.00000000000000"},
                                     {"0.500000000000000", "0.500000000000000"},
                                     {"0.666666666666667", "0.333333333333333"},
                                     {"0.750000000000000", "0.250000000000000"}};
  for (int k = 0; k < M; ++k) {
    const double th = 2.0 * PI * k / M + 0.3;
    set_flow([&](double x, double y, double z) { return a(x, y, z) + b(x, y, z) * std::sin(th); },
             [&](double x, double y, double z) { return -2.0 + b(x, y, z) * std::cos(th); });
    set_field(flow_fields.p, var_numbering.p, [&](double x, double, double) { return x * std::sin(th); });
    const std::string out = run_commands(dir.path, "timeavg\n");
    SCOPED_TRACE(out);
    EXPECT_TRUE(contains(out, std::string("     Scaling coefficient for current estimate of time-averaged fields:   ") +
                                  weights[k][0] + "\n"));
    EXPECT_TRUE(contains(out, std::string("     Scaling coefficient for field to be added to time-average estimate: ") +
                                  weights[k][1] + "\n"));
    EXPECT_TRUE(contains(out, k == 0 ? "     Saving time-averaged data to new file \"timeavg_restart.dat\".\n"
                                     : "     Overwriting \"timeavg_restart.dat\" with updated time-averaged data.\n"));
  }
  // The file: the count, then u, v and p in their global numberings.
  const std::vector<unsigned char> bytes = file_bytes(dir.path / "timeavg_restart.dat");
  const auto nu = flow_fields.u[0].size(), nv = flow_fields.v[0].size(), np = flow_fields.p.size();
  ASSERT_EQ(bytes.size(), 4 + 8 * (nu + nv + np) + CHECKSUM_TRAILER_BYTES);
  std::int32_t count = 0;
  std::memcpy(&count, bytes.data(), 4);
  EXPECT_EQ(count, M);
  std::vector<double> u(nu), v(nv), p(np);
  std::memcpy(u.data(), bytes.data() + 4, 8 * nu);
  std::memcpy(v.data(), bytes.data() + 4 + 8 * nu, 8 * nv);
  std::memcpy(p.data(), bytes.data() + 4 + 8 * (nu + nv), 8 * np);
  double worst = 0.0;
  for (std::size_t i = 0; i < geometry.node_x.size(); ++i) {
    const double x = geometry.node_x[i], y = geometry.node_y[i];
    worst = std::max(worst, std::fabs(u[uz(var_numbering.u.gmap[i] - 1)] - a(x, y, 0.0)));
    worst = std::max(worst, std::fabs(v[uz(var_numbering.v.gmap[i] - 1)] + 2.0));
    worst = std::max(worst, std::fabs(p[uz(var_numbering.p.gmap[i] - 1)]));
  }
  std::printf("mean of %d phases: largest error %.2e\n", M, worst);
  EXPECT_LT(worst, 1e-15);

  // From the eleventh sample on the weight of the new field is below 0.1.
  for (int k = M; k < 10; ++k) run_commands(dir.path, "timeavg\n");
  const std::string eleventh = run_commands(dir.path, "timeavg\n");
  EXPECT_TRUE(contains(eleventh, "     Scaling coefficient for current estimate of time-averaged fields:   "
                                 "0.909090909090909\n     Scaling coefficient for field to be added to time-average "
                                 "estimate: 0.909090909090909E-01\n"))
      << eleventh;
}

// The mean, written as a restart file and a Tecplot file of the chosen variables, is what the
// files hold; w (three dimensions, or the w switch) and the scalar are averaged and written like
// u; every level of every flow vector is the same bit for bit afterwards.
TEST(Timeavg, MeanIsWrittenThroughTheFieldVectorsAndTheFieldsComeBack) {
  struct out_case {
    const char* what;
    int dim;
    bool wvel;
  };
  for (const out_case& c : {out_case{"2-D with w and scalar", 2, true}, out_case{"3-D with scalar", 3, false}}) {
    SCOPED_TRACE(c.what);
    const std::string scalar = "btag 1 s 1 '1'\n";
    if (c.dim == 2)
      small_rect(scalar, {.wvel = c.wvel});
    else
      stats_setup(mesh_box(2, 1, 1, {0.0, 2.0, 0.0, 1.0, 0.0, 1.0}, {1, 2, 3, 4, 5, 6}), 3, scalar);
    scratch_dir dir("ta_out");
    const auto f1 = [](double x, double y, double z) { return x - y + z; };
    const auto f2 = [](double x, double y, double z) { return 3.0 * x * y + z * z; };
    set_flow(f1, f2, f2, f1);
    run_commands(dir.path, "timeavg\n");
    set_flow(f2, f1, f1, f2);
    for (std::size_t l = 1; l < 4; ++l) flow_fields.u[l].assign(flow_fields.u[0].size(), 7.0 + double(l));
    const std::vector<std::vector<double>> before = all_levels();
    const std::string out = run_commands(dir.path, "timeavg -save -tecp -vars vel\n");
    EXPECT_TRUE(contains(out, "     Copying current-time flow field vectors into temporary storage\n"
                              "     Copying time-average estimates into flow field vectors for file output\n"
                              "     Writing time-averaged flow field to Trelk restart file \"timeavg_save.dat\"\n"))
        << out;
    EXPECT_TRUE(contains(out, "     Finished writing time-averaged flow field to Tecplot file\n"
                              "     Copying current-time flow field vectors back from temporary storage\n"));
    EXPECT_TRUE(all_levels() == before);

    // The Tecplot file: the means (f1 + f2) / 2 of u, w and the scalar at the element nodes.
    const tec_read_file t = read_tec_file(dir.path / "timeavg_tecp.plt");
    std::vector<double> mean = at_nodes([&](double x, double y, double z) { return 0.5 * (f1(x, y, z) + f2(x, y, z)); });
    EXPECT_LT(max_error(t.var("U"), mean), 1e-6);
    EXPECT_LT(max_error(t.var("W"), mean), 1e-6);
    EXPECT_LT(max_error(t.var("scalar"), mean), 1e-6);
    // The restart file: the means at the current level, the run's own older levels.
    std::int32_t status = 0;
    ASSERT_TRUE(TRY_LOAD_NEW((dir.path / "timeavg_save.dat").string(), 0, 1.0, true, false, status));
    double e = 0.0;
    for (std::size_t i = 0; i < geometry.node_x.size(); ++i) {
      e = std::max(e, std::fabs(flow_fields.u[0][uz(var_numbering.u.gmap[i] - 1)] - mean[i]));
      e = std::max(e, std::fabs(flow_fields.w[0][uz(var_numbering.w.gmap[i] - 1)] - mean[i]));
      e = std::max(e, std::fabs(flow_fields.s[0][uz(var_numbering.s.gmap[i] - 1)] - mean[i]));
    }
    EXPECT_LT(e, 1e-14);
    EXPECT_EQ(flow_fields.u[1], before[1]);
  }
}

// Options by their second letter; the variable list ends at the next option; the user formula
// keeps its flag across a later list; the error-indicator method stays set.
TEST(Timeavg, OptionsAndVariableLists) {
  small_rect();
  set_linear_flow();
  using names = std::vector<std::string>;
  EXPECT_EQ(names_written("timeavg"), (names{"X", "Y", "U", "V", "P", "vort_z"}));
  EXPECT_EQ(names_written("timeavg -vars vel ddx"), (names{"X", "Y", "U", "V", "du/dx", "du/dy", "dv/dx", "dv/dy"}));
  EXPECT_EQ(names_written("timeavg -vars pressure psi"), (names{"X", "Y", "P", "strfn"}));
  EXPECT_EQ(names_written("timeavg -vars ps"), (names{"X", "Y"}));
  EXPECT_EQ(names_written("timeavg -vars strfn2"), (names{"X", "Y", "strfn"}));
  EXPECT_EQ(names_written("timeavg -u x*2 -vars vel"), (names{"X", "Y", "U", "V", "user_specified"}));
  EXPECT_EQ(names_written("timeavg -vars vel -U x"), (names{"X", "Y", "U", "V", "user_specified"}));
  EXPECT_EQ(tec_out_state.err_ind_method, 0);
  names_written("timeavg -vars err2 vel");
  EXPECT_EQ(tec_out_state.err_ind_method, 2);

  scratch_dir dir("ta_options");
  std::string out = run_commands(dir.path, "timeavg\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
  EXPECT_TRUE(fs::exists(dir.path / "timeavg_restart.dat"));
  out = run_commands(dir.path, "timeavg -prefix run2_ -Save -tecp -u 'x+y'\n");
  EXPECT_TRUE(contains(out, "     Output filename prefix = run2_\n"
                            "     Input parameter: \"isSave\"        = .TRUE. (a Trelk restart file to be written)\n"
                            "     Input parameter: \"isTecp\"        = .TRUE. (a Tecplot file to be written)\n"
                            "     Input parameter: \"usrfn\"         = x+y\n"))
      << out;
  for (const char* f : {"run2_restart.dat", "run2_save.dat", "run2_tecp.plt"}) EXPECT_TRUE(fs::exists(dir.path / f)) << f;
  const std::string long_prefix(90, 'q');
  out = run_commands(dir.path, "timeavg -p " + long_prefix + "\n");
  EXPECT_TRUE(fs::exists(dir.path / (std::string(80, 'q') + "restart.dat")));
  out = run_commands(dir.path, "timeavg -save -prefix\n");
  EXPECT_TRUE(contains(out, "     WARNING: option \"-prefix\" needs a value after it; the option is ignored.\n")) << out;
  EXPECT_TRUE(contains(out, "Overwriting \"timeavg_restart.dat\""));
  EXPECT_TRUE(fs::exists(dir.path / "timeavg_save.dat"));

  stepping_state.solution_initialized = false;
  const std::vector<unsigned char> kept = file_bytes(dir.path / "timeavg_restart.dat");
  EXPECT_TRUE(contains(run_commands(dir.path, "timeavg -save\n"),
                       "     Error: Solution not initialized (use \"INIT\"). \"TIMEAVG\" command not executed...\n"));
  EXPECT_EQ(file_bytes(dir.path / "timeavg_restart.dat"), kept);
}

// A file that is not this run's mean (another mesh, the other command's statistics, a count
// that cannot be) is refused: nothing is updated or written and the file stays as it was. A
// save that fails is reported and the output of the mean still runs.
TEST(Timeavg, FilesThatDoNotFitAreRefusedAndFailedSavesReported) {
  small_rect();
  set_linear_flow();
  scratch_dir dir("ta_refused");
  run_commands(dir.path, "timeavgrs -prefix timeavg_\n");
  const fs::path file = dir.path / "timeavg_restart.dat";
  const std::vector<unsigned char> rs = file_bytes(file);
  const std::size_t want = 4 + 8 * (flow_fields.u[0].size() + flow_fields.v[0].size() + flow_fields.p.size());
  std::string out = run_commands(dir.path, "timeavg -save -tecp\n");
  EXPECT_TRUE(contains(out, "     Loading time-averaging data from existing restart file \"timeavg_restart.dat\".\n"
                            "     Error! File timeavg_restart.dat holds " +
                                std::to_string(rs.size() - CHECKSUM_TRAILER_BYTES) + " bytes; the fields of this run need " +
                                std::to_string(want) + ".\n"))
      << out;
  EXPECT_TRUE(contains(out, "            Unable to load restart file.\n"));
  EXPECT_FALSE(contains(out, "Scaling coefficient"));
  EXPECT_EQ(file_bytes(file), rs);
  EXPECT_FALSE(fs::exists(dir.path / "timeavg_save.dat"));
  EXPECT_FALSE(fs::exists(dir.path / "timeavg_tecp.plt"));

  std::vector<unsigned char> bad(want, 0);
  std::memset(bad.data(), 0xff, 4);  // a count of -1
  put_bytes(file, bad);
  out = run_commands(dir.path, "timeavg\n");
  EXPECT_TRUE(contains(out, "     Error! File timeavg_restart.dat holds an invalid sample count (-1).\n"
                            "            Unable to load restart file.\n"))
      << out;
  EXPECT_EQ(file_bytes(file), bad);

  // A mean larger than the files may grow: its save fails, the output still runs.
  stats_setup(mesh_rect(4, 4, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), 8);
  fs::remove(file);
  run_commands(dir.path, "timeavg\n");
  const std::vector<unsigned char> good = file_bytes(file);
  ASSERT_GT(good.size(), 15000u);
  {
    file_size_limit limit(10000);
    out = run_commands(dir.path, "timeavg -tecp -vars vel\n");
  }
  EXPECT_TRUE(contains(out, "     Error! Error writing file timeavg_restart.dat (File too large).\n"
                            "            Unable to save data to file.\n"))
      << out;
  EXPECT_TRUE(contains(out, "     Writing time-averaged flow field to Tecplot file \"timeavg_tecp.plt\"\n"));
  // The Tecplot file is larger than the limit too: its failure is told, not a finished write.
  EXPECT_TRUE(contains(out, "     Error! Writing Tecplot file \"timeavg_tecp.plt\" failed: File too large.\n"
                            "     No Tecplot file of the time-averaged flow field written; the time averages are kept.\n"))
      << out;
  EXPECT_FALSE(contains(out, "Finished writing time-averaged flow field to Tecplot file"));
  EXPECT_FALSE(fs::exists(dir.path / "timeavg_tecp.plt"));
  EXPECT_TRUE(contains(out, "     Copying current-time flow field vectors back from temporary storage\n"));
  EXPECT_EQ(file_bytes(file), good);
}

}  // namespace trelk::test

namespace trelk::test {

// The restart files of both statistics commands in the table of damaged files: one value of
// the running mean of u changed is found by the checksum, and the call is refused with the
// file as it was (the accumulated statistics are the user's, never replaced by a fresh
// mean); the undamaged file and its older layout (no trailer, with a note) take one sample
// more, to the same file.
TEST(StatsRestartChecksum, OneChangedValueIsFoundInEachRestartFile) {
  small_rect();
  set_linear_flow();
  scratch_dir dir("stats_sum");
  struct stats_kind {
    std::string command, file;
    std::size_t at;  // in the mean of u, after the count (and the opening of the flags)
  };
  const stats_kind kinds[] = {{"timeavg", "timeavg_restart.dat", 4 + 8 * 5},
                              {"timeavgrs", "timeavgRS_restart.dat", 132 + 8 * 3}};
  for (const stats_kind& s : kinds) {
    const std::string path = (dir.path / s.file).string();
    run_commands(dir.path, s.command + "\n");
    const std::string good = dir.read(s.file);
    // The state: the file after the call, without its trailer.
    const auto load = [&](std::string& state) {
      const std::string out = run_commands(dir.path, s.command + "\n");
      std::fputs(out.c_str(), stdout);
      state = fs::exists(path) ? unsealed(dir.read(s.file)) : "";
      std::int32_t count = 0;
      std::memcpy(&count, state.data(), state.size() >= 4 ? 4 : 0);
      return count == 2;
    };
    std::string bad = good;
    const double huge = 1e14;
    std::memcpy(bad.data() + s.at, &huge, 8);
    CHECK_STATE_FILE_KIND({.what = s.command,
                           .name = path,
                           .good = good,
                           .at = s.at,
                           .load = load,
                           .damaged_line = "     Error! File " + s.file +
                                           " is damaged: its checksum does not match its contents; nothing of it is "
                                           "used.\n            Unable to load restart file.\n",
                           .note = "     Note: File " + s.file + " carries no checksum (it is of an older layout)",
                           .refuses_call = true,
                           .refused_state = unsealed(bad)});
    fs::remove(path);
  }
}

}  // namespace trelk::test

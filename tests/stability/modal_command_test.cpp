// The pod and dmd commands: options and bounds, refusals, and whole runs of the Taylor-Green
// example (exact decay e^(-2t/Re), Re = 10) through the executable: POD energies and time
// coefficients, the DMD growth rate and its time-step convergence, resumed acquisitions and
// damaged acquisition files; a frozen flow, whose snapshots are all the same, on every SVD
// back-end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_session.hpp"
#include "base/checksum.hpp"
#include "base/run_outcome.hpp"
#include "output/tec_fixture.hpp"
#include "particles/ptcl_tracking.hpp"
#include "stability/modal/modal_decomp.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// The rows of a table file after its header line, as numbers.
std::vector<std::vector<double>> table_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::vector<std::string> lines = split_lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<double> r;
    for (const std::string& w : words(lines[i])) r.push_back(std::stod(w));
    rows.push_back(r);
  }
  return rows;
}

// The time-coefficient file read from its layout: the times and the k rows of coefficients.
struct time_coeffs {
  std::vector<std::string> names;
  std::vector<double> t;
  std::vector<std::vector<double>> V;
};
time_coeffs read_time_coeffs(const std::string& bytes) {
  std::size_t at = 0;
  const auto i4 = [&] {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  };
  const auto r4 = [&] {
    float v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  };
  const auto r8 = [&] {
    double v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    at += 8;
    return v;
  };
  const auto text = [&] {
    std::string s;
    for (std::int32_t c = i4(); c != 0; c = i4()) s.push_back(static_cast<char>(c));
    return s;
  };
  time_coeffs r;
  EXPECT_EQ(bytes.substr(0, 8), "#!TDV112");
  at = 8;
  EXPECT_EQ(i4(), 1);
  EXPECT_EQ(i4(), 0);
  EXPECT_EQ(text(), "Trelk POD time coefficients");
  const std::int32_t nv = i4();
  for (std::int32_t i = 0; i < nv; ++i) r.names.push_back(text());
  EXPECT_EQ(r4(), 299.0f);
  EXPECT_EQ(text(), "Data");
  EXPECT_EQ(i4(), -1);
  EXPECT_EQ(i4(), -2);
  EXPECT_EQ(r8(), 0.0);
  for (const std::int32_t v : {-1, 0, 0, 0, 0}) EXPECT_EQ(i4(), v);
  const std::int32_t n = i4();
  EXPECT_EQ(i4(), 1);
  EXPECT_EQ(i4(), 1);
  EXPECT_EQ(i4(), 0);
  EXPECT_EQ(r4(), 357.0f);
  EXPECT_EQ(r4(), 299.0f);
  for (std::int32_t i = 0; i < nv; ++i) EXPECT_EQ(i4(), 2);
  for (const std::int32_t v : {0, 0, -1}) EXPECT_EQ(i4(), v);
  std::vector<std::pair<double, double>> range;
  for (std::int32_t i = 0; i < nv; ++i) {
    const double lo = r8();
    range.emplace_back(lo, r8());
  }
  for (std::int32_t j = 0; j < n; ++j) r.t.push_back(r8());
  r.V.resize(static_cast<std::size_t>(nv - 1));
  for (auto& row : r.V)
    for (std::int32_t j = 0; j < n; ++j) row.push_back(r8());
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(range[0].first, r.t.front());
  EXPECT_EQ(range[0].second, r.t.back());
  for (std::size_t i = 0; i < r.V.size(); ++i) {
    EXPECT_EQ(range[i + 1].first, *std::min_element(r.V[i].begin(), r.V[i].end()));
    EXPECT_EQ(range[i + 1].second, *std::max_element(r.V[i].begin(), r.V[i].end()));
  }
  return r;
}

// The Taylor-Green example in a scratch folder, with its time step replaced by dt.
void write_taylor_green(const scratch_dir& dir, const std::string& dt = "0.01") {
  const std::filesystem::path ex = std::filesystem::path(TRELK_SOURCE_DIR) / "examples" / "taylor-green";
  std::ifstream m(ex / "taylor-green.msh"), c(ex / "trelk.cfg");
  std::stringstream ms, cs;
  ms << m.rdbuf();
  cs << c.rdbuf();
  std::string cfg = cs.str();
  const std::size_t at = cfg.find("gvar_dt 0.01");
  cfg.replace(at, 12, "gvar_dt " + dt);
  dir.write("taylor-green.msh", ms.str());
  dir.write("trelk.cfg", cfg);
}

// The scalar cos(k(x - Ut)) e^(-D k^2 t) carried by the uniform flow U = 1 (k = 1, D = 0.05)
// on the mesh of the Taylor-Green example.
void write_advected_scalar(const scratch_dir& dir) {
  write_taylor_green(dir);
  std::string cfg = dir.read("trelk.cfg");
  cfg = cfg.substr(0, cfg.find("gvar_init_field"));
  cfg +=
      "gvar_init_field 1 0 0 0\ngvar_scalar_diff 0.05\ngvar_init_scalar_field 'cos(x-t)*exp(-0.05*t)'\n"
      "btag 2 s 4\nbtag 4 s 4\nbtag 1 s 2 0\nbtag 3 s 2 0\n";
  dir.write("trelk.cfg", cfg);
}

// "pod" of n frames 5 steps apart at rank 4 in a new run.
run_result pod_run(const scratch_dir& dir, int n) {
  return run_trelk(dir.path, "init\npod -Nframes " + std::to_string(n) + " -Nsteps 5 -rank 4\n");
}

}  // namespace

// Options, defaults and bounds of one command line each.
TEST(PodDmdCommand, OptionsAndBounds) {
  reset_program_state();
  stepping_state.solution_initialized = true;
  run_settings.dt = 0.01;
  struct expect {
    std::vector<std::string> line;
    std::string prefix;
    std::int32_t nsteps, nframes, rank, nev, svd, pp, qq, block;
    bool save, tecp, debug, ooc, rescale;
  };
  const expect cases[] = {
      {{"dmd"}, "dmd_", 1000, 100, 99, 99, 0, 0, 0, 128, false, false, false, false, false},
      {{"pod"}, "pod_", 1000, 100, 100, 100, 0, 0, 0, 128, false, false, false, false, false},
      {{"Pod", "-Nframes", "1", "-Nsteps", "0", "-blocksize", "0", "-pp", "-3"}, "Pod_", 1000, 100, 100, 100, 0, 0,
       0, 1, false, false, false, false, false},
      {{"dmd", "-Nframes", "50", "-rank", "60"}, "dmd_", 1000, 50, 49, 49, 0, 0, 0, 128, false, false, false, false,
       false},
      {{"pod", "-Nf", "50", "-ra", "10", "-Nev", "20"}, "pod_", 1000, 50, 10, 10, 0, 0, 0, 128, false, false, false,
       false, false},
      {{"pod", "-Nsteps", "2*50", "-prefix", "run1_", "-qq", "3", "-pp", "12.5"}, "run1_", 100, 100, 100, 100, 0, 13,
       3, 128, false, false, false, false, false},
      // The most power iterations; an oversampling beyond the frames is held to them (the sketch
      // has min(n, k + p) columns), so that k + p stays in range.
      {{"dmd", "-Nframes", "40", "-ooc", "-qq", "100", "-pp", "2147483647"}, "dmd_", 1000, 40, 39, 39, 0, 40, 100, 128,
       false, false, false, true, false},
      {{"pod", "-svd", "std", "-save", "-d", "-ooc", "-rescale"}, "pod_", 1000, 100, 100, 100, 6, 0, 0, 128, true,
       false, true, true, true},
      {{"pod", "-svd", "-tecp", "x", "-svd", "rand"}, "pod_", 1000, 100, 100, 100, 1, 0, 0, 128, false, true, false,
       false, false},
      {{"pod", "-svd", "xyz", "-svd", "q"}, "pod_", 1000, 100, 100, 100, 0, 0, 0, 128, false, false, false, false,
       false},
      // A value option last on the line keeps its default; a failing formula too.
      {{"pod", "-Nsteps", "bad(", "-Nframes"}, "pod_", 1000, 100, 100, 100, 0, 0, 0, 128, false, false, false, false,
       false},
  };
  for (const expect& c : cases) {
    SCOPED_TRACE(c.line[0] + " " + (c.line.size() > 1 ? c.line[1] : ""));
    args_t a;
    stdout_capture cap;
    ASSERT_TRUE(READ_DMD_POD_COMMAND(line_of(c.line), a));
    const std::string out = cap.take();
    EXPECT_EQ(a.prefix, c.prefix);
    EXPECT_EQ(a.nsteps, c.nsteps);
    EXPECT_EQ(a.nframes, c.nframes);
    EXPECT_EQ(a.reduced_rank, c.rank);
    EXPECT_EQ(a.nev, c.nev);
    EXPECT_EQ(a.svd_method, c.svd);
    EXPECT_EQ(a.oversample, c.pp);
    EXPECT_EQ(a.power_iters, c.qq);
    EXPECT_EQ(a.blocksize_mb, c.block);
    EXPECT_EQ(a.save_modes, c.save);
    EXPECT_EQ(a.tecp_modes, c.tecp);
    EXPECT_EQ(a.debug, c.debug);
    EXPECT_EQ(a.ooc, c.ooc);
    EXPECT_EQ(a.rescale, c.rescale);
    EXPECT_DOUBLE_EQ(a.frame_dt, c.nsteps * 0.01);
    EXPECT_EQ(out.find("needs a value") != std::string::npos, c.line.back() == "-Nframes") << out;
  }
  // Variable lists: "-u" keeps its flag through "-vars", err2 sets the writer's selector.
  args_t a;
  ASSERT_TRUE(READ_DMD_POD_COMMAND(line_of({"pod", "-u", "X*Y", "-vars", "vel", "lambda2", "err2", "-tecp"}), a));
  tec_var_selection want{};
  want[TEC_VEL] = want[TEC_LAMBDA2] = want[TEC_USER] = want[TEC_ERR] = true;
  EXPECT_EQ(a.tec_vars, want);
  EXPECT_EQ(a.user_fn, "x*y");
  EXPECT_TRUE(a.tecp_modes);
  EXPECT_EQ(tec_out_state.err_ind_method, 2);
  ASSERT_TRUE(READ_DMD_POD_COMMAND(line_of({"dmd", "-vars"}), a));
  EXPECT_EQ(a.tec_vars, tec_var_selection{});
  reset_program_state();
}

// The three refusals, in their order, leave the record as it was; each counts the command as
// not carried out.
TEST(PodDmdCommand, Refusals) {
  struct refusal {
    bool init, pert, track;
    std::string line;
  };
  const refusal cases[] = {
      {false, true, true, "     Error: Solution not initialized (use \"INIT\"). \"POD\" not initiated...\n"},
      {true, true, true,
       "     Error: \"POD\" cannot be used with active linearised perturbation field. See \"HELP POD\" for correct "
       "usage...\n"},
      {true, false, true, "     Error: \"POD\" is not compatible with the particle transport capability...\n"},
  };
  for (const refusal& c : cases) {
    reset_program_state();
    stepping_state.solution_initialized = c.init;
    pert_settings.isPert = c.pert;
    ptcl_tracking_state.tracking_active = c.track;
    args_t a;
    a.nframes = 7;
    stdout_capture cap;
    EXPECT_FALSE(READ_DMD_POD_COMMAND(line_of({"pod", "-Nframes", "30"}), a));
    EXPECT_EQ(cap.take(), c.line);
    EXPECT_EQ(a.nframes, 7);
    EXPECT_EQ(run_outcome.Nnot_carried_out, 1);
  }
  reset_program_state();
}

// More power iterations than the randomised SVD takes refuse the command before anything
// starts, with the bound, whichever SVD is asked for, and so does a prefix that is no file
// name (the command must not run with the default prefix); the record is left as it was and
// the command counted as not carried out.
TEST(PodDmdCommand, PowerIterationsBeyondTheBoundAreRefused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"pod", "-ooc", "-qq", "2147483647"}, "     Error: \"-qq 2147483647\": the randomised SVD takes at most 100 power "
                                            "iterations (each reads the snapshots twice; 1 to 3 suffice in practice). "
                                            "\"POD\" not initiated...\n"},
      {{"dmd", "-svd", "rand", "-qq", "101"}, "     Error: \"-qq 101\": the randomised SVD takes at most 100 power "
                                             "iterations (each reads the snapshots twice; 1 to 3 suffice in practice). "
                                             "\"DMD\" not initiated...\n"},
      {{"pod", "-prefix", "-x", "-Nframes", "30"},
       "     Error: the file name \"-x\" begins with \"-\" (an option where none is taken) - \"POD\" not actioned.\n"},
  };
  for (const auto& [line, message] : cases) {
    reset_program_state();
    stepping_state.solution_initialized = true;
    run_settings.dt = 0.01;
    args_t a;
    a.nframes = 7;
    stdout_capture cap;
    EXPECT_FALSE(READ_DMD_POD_COMMAND(line_of(line), a));
    EXPECT_EQ(cap.take(), message);
    EXPECT_EQ(a.nframes, 7);
    EXPECT_EQ(a.power_iters, 0);
    EXPECT_EQ(run_outcome.Nnot_carried_out, 1);
  }
  reset_program_state();
}

// POD of the decaying vortex: one mode, sigma_2/sigma_1 < 1e-7, coefficients e^(-2t/Re) at the
// times 0, 0.1, ...; DMD at rank 1: sigma_r = -2/Re to the scheme's error, which falls about
// eight-fold when dt halves.
TEST(PodDmdRun, TaylorGreenDecay) {
  scratch_dir dir("pod_tg");
  write_taylor_green(dir);
  run_result r = run_trelk(dir.path, "init\npod -Nframes 6 -Nsteps 10 -rank 3\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Trelk will now terminate as all POD modes have been output"), std::string::npos);
  const auto rows = table_rows(dir.read("pod_eigenvalues.dat"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_LT(rows[1][1] / rows[0][1], 1e-7);
  EXPECT_NEAR(rows[0][2], 1.0, 1e-13);
  const time_coeffs tc = read_time_coeffs(dir.read("pod_time_coeffs.plt"));
  EXPECT_EQ(tc.names, (std::vector<std::string>{"t", "V1", "V2", "V3"}));
  ASSERT_EQ(tc.t.size(), 6u);
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_NEAR(tc.t[j], 0.1 * static_cast<double>(j), 1e-12);
    EXPECT_NEAR(tc.V[0][j] / tc.V[0][0], std::exp(-0.2 * tc.t[j]), 1e-7) << j;
  }
  double err[2] = {0.0, 0.0};
  const char* dts[2] = {"0.01", "0.005"};
  for (int i = 0; i < 2; ++i) {
    scratch_dir d("dmd_tg");
    write_taylor_green(d, dts[i]);
    r = run_trelk(d.path, std::string("init\ndmd -Nframes 5 -rank 1 -Nsteps ") + (i == 0 ? "10" : "20") + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto e = table_rows(d.read("dmd_eigenvalues.dat"));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0][2], 0.0);
    EXPECT_NEAR(e[0][4], std::log(e[0][3]) / 0.1, 1e-12);
    err[i] = std::abs(e[0][4] + 0.2);
  }
  EXPECT_LT(err[0], 1e-7);
  EXPECT_GT(err[0] / err[1], 6.0);
  EXPECT_LT(err[0] / err[1], 16.0);
  // The debugging check of the eigen-pairs: one row per mode, |At w| = |lambda w| with a round-off
  // residual, then the row of their Frobenius norms.
  r = run_trelk(dir.path, "init\ndmd -Nframes 5 -Nsteps 10 -rank 2 -d\n");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<std::string> lines = split_lines(r.output);
  const auto head = std::find(lines.begin(), lines.end(),
                              "      Mode                 [A][v_i]            lambda_i[v_i]   [A][v_i]-lambda_i[v_i]");
  ASSERT_TRUE(head != lines.end());
  double sums[3] = {0.0, 0.0, 0.0};
  for (int i = 1; i <= 2; ++i) {
    const std::vector<std::string> w = words(*(head + i));
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], std::to_string(i));
    EXPECT_NEAR(std::stod(w[1]), std::stod(w[2]), 1e-14);
    EXPECT_LT(std::stod(w[3]), 1e-14);
    for (int c = 0; c < 3; ++c) sums[c] += std::pow(std::stod(w[static_cast<std::size_t>(c + 1)]), 2);
  }
  const std::vector<std::string> total = words(*(head + 3));
  ASSERT_EQ(total.size(), 4u);
  EXPECT_EQ(total[0], "Total");
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(std::stod(total[static_cast<std::size_t>(c + 1)]), std::sqrt(sums[c]), 1e-14);
  // Every checkpoint of the debugging run, in order, and the norms table: the eigenvectors of a
  // real eigenvalue come from the solver with norm 1.
  auto at = lines.begin();
  for (int c = 4; c <= 10; ++c) {
    at = std::find(at, lines.end(), " ***** checkpoint " + std::to_string(c));
    EXPECT_TRUE(at != lines.end()) << c;
  }
  const auto norms = std::find(lines.begin(), lines.end(), "      Mode            eigenval_norm            dmd_mode_norm");
  ASSERT_TRUE(norms != lines.end());
  EXPECT_EQ(*(norms - 1), "   *** NORMS OF DMD EIGENVECTORS AND MODES ***");
  for (int i = 1; i <= 2; ++i) {
    const std::vector<std::string> w = words(*(norms + i));
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], std::to_string(i));
    EXPECT_NEAR(std::stod(w[1]), 1.0, 1e-14);
    EXPECT_GT(std::stod(w[2]), 0.0);
  }
  // More POD columns than the snapshot length (2112 here) stop the run before any is stored.
  r = run_trelk(dir.path, "init\npod -Nframes 2113\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("     Error! Number of POD snapshots must be smaller than the data vector size (here = "
                          "2113)."),
            std::string::npos);
}

// The channel example at N = 4, stepped 5 times and frozen: all 100 snapshots are the same x
// (read from the snapshot file). LAPACK's selective SVD corrupted the heap on such a set
// (status 134 or 139, or negative values). Acquired once, then decomposed again from the
// resumed files by every back-end and out of core. POD: sigma_1 = sqrt(100) |x|, sigma_2 and
// sigma_3 zero to rounding, all the energy in mode 1, equal time coefficients. DMD (99
// columns): the warning of the numerical rank 1, whose two dropped directions give no row, and
// the one mode, of eigenvalue 1 and amplitude |x|.
TEST(PodDmdRun, FrozenFlowOnEveryBackEnd) {
  const std::filesystem::path ex = std::filesystem::path(TRELK_SOURCE_DIR) / "examples" / "channel";
  const auto read_all = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::int64_t m = 182;
  const int frames = 100;
  const std::string methods[] = {"", " -svd r", " -svd a", " -svd b", " -svd p", " -svd x", " -svd s", " -ooc"};
  for (const std::string command : {"pod", "dmd"}) {
    scratch_dir dir("frozen_" + command);
    std::string cfg = read_all(ex / "trelk.cfg");
    cfg.replace(cfg.find("gvar_n 7"), 8, "gvar_n 4");
    dir.write("trelk.cfg", cfg);
    dir.write("channel.msh", read_all(ex / "channel.msh"));
    const std::string line = command + " -Nsteps 1 -Nframes " + std::to_string(frames) + " -rank 3";
    const run_result first = run_trelk(dir.path, "init\nstep 5\nfreeze\n" + line + "\n");
    ASSERT_EQ(first.status, 0) << first.output;
    // The snapshots, all equal, and |x|.
    const std::string data = dir.read(command + "_data.dat");
    ASSERT_EQ(data.size(), static_cast<std::size_t>(8 * m * frames));
    std::vector<double> x(static_cast<std::size_t>(m));
    std::memcpy(x.data(), data.data(), static_cast<std::size_t>(8 * m));
    for (int j = 1; j < frames; ++j)
      ASSERT_EQ(std::memcmp(data.data(), data.data() + 8 * m * j, static_cast<std::size_t>(8 * m)), 0) << j;
    double xx = 0.0;
    for (const double v : x) xx += v * v;
    const double norm = std::sqrt(xx);
    ASSERT_GT(norm, 1.0);
    for (const std::string& method : methods) {
      SCOPED_TRACE(line + method);
      const run_result r = method.empty() ? first : run_trelk(dir.path, "init\n" + line + method + "\n");
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output.find("Error!"), std::string::npos) << r.output;
      // strtod, not stod: a rate of the most negative double, rounded to 15 digits beyond its
      // range, reads as -infinity instead of throwing.
      std::vector<std::vector<double>> rows;
      const std::vector<std::string> table = split_lines(dir.read(command + "_eigenvalues.dat"));
      for (std::size_t i = 1; i < table.size(); ++i) {
        if (table[i].empty()) continue;
        std::vector<double> row;
        for (const std::string& w : words(table[i])) row.push_back(std::strtod(w.c_str(), nullptr));
        rows.push_back(row);
      }
      ASSERT_EQ(rows.size(), command == "pod" ? 3u : 1u);
      if (command == "pod") {
        const double s1 = std::sqrt(static_cast<double>(frames)) * norm;
        EXPECT_NEAR(rows[0][1], s1, 1e-13 * s1);
        EXPECT_NEAR(rows[0][2], 1.0, 1e-14);
        for (int i = 1; i < 3; ++i) {
          EXPECT_GE(rows[i][1], 0.0);
          EXPECT_LE(rows[i][1], 1e-13 * s1);
          EXPECT_LE(rows[i][2], 1e-26);
        }
        const time_coeffs tc = read_time_coeffs(dir.read("pod_time_coeffs.plt"));
        ASSERT_EQ(tc.t.size(), static_cast<std::size_t>(frames));
        for (int j = 0; j < frames; ++j)
          EXPECT_NEAR(tc.V[0][static_cast<std::size_t>(j)], tc.V[0][0], 1e-13 * std::abs(tc.V[0][0])) << j;
        std::printf("pod%-8s: sigma_1 %.15g (sqrt(100) |x| = %.15g), sigma_2 %.1e, sigma_3 %.1e\n", method.c_str(),
                    rows[0][1], s1, rows[1][1], rows[2][1]);
      } else {
        EXPECT_NE(r.output.find("     WARNING: singular values 2 to 3 lie at the rounding level of the first "
                                "(numerical rank 1 of 3): 2 directions dropped, 1 mode evaluated."),
                  std::string::npos)
            << r.output;
        // Columns: mode, eig_r, eig_i, |eig|, sigma_r, sigma_i, ampl_r, ampl_i, |ampl|.
        EXPECT_NEAR(rows[0][1], 1.0, 1e-12);
        EXPECT_EQ(rows[0][2], 0.0);
        EXPECT_NEAR(rows[0][8], norm, 1e-12 * norm);
        std::printf("dmd%-8s: lambda_1 %.15g, |b_1| %.15g (|x| = %.15g)\n", method.c_str(), rows[0][1], rows[0][8],
                    norm);
      }
    }
  }
}

// Mode files: restart and Tecplot files of the first nev modes only, rescaled DMD modes with
// -rescale, each announced.
TEST(PodDmdRun, ModeFiles) {
  struct files_case {
    std::string command;
    std::vector<std::string> written, absent, lines;
  };
  const files_case cases[] = {
      {"pod -Nframes 4 -Nsteps 5 -rank 3 -Nev 2 -save -tecp",
       {"pod_save0001.dat", "pod_save0002.dat", "pod_tecp0001.plt", "pod_tecp0002.plt"},
       {"pod_save0003.dat", "pod_tecp0003.plt"},
       {"     Saving POD mode 2 to restart file \"pod_save0002.dat\"...",
        "     Saving POD mode 1 to Tecplot file \"pod_tecp0001.plt\"..."}},
      {"dmd -Nframes 4 -Nsteps 5 -rank 1 -tecp -rescale",
       {"dmd_tecp0001.plt", "dmd_tecp_rescaled0001.plt"},
       {"dmd_save0001.dat"},
       {"     Saving DMD mode 1 to Tecplot file \"dmd_tecp_rescaled0001.plt\"..."}},
  };
  for (const files_case& c : cases) {
    SCOPED_TRACE(c.command);
    scratch_dir dir("modal_files");
    write_taylor_green(dir);
    const run_result r = run_trelk(dir.path, "init\n" + c.command + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& f : c.written) EXPECT_TRUE(std::filesystem::exists(dir.path / f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(std::filesystem::exists(dir.path / f)) << f;
    for (const std::string& l : c.lines) EXPECT_NE(r.output.find(l + "\n"), std::string::npos) << l;
  }
}

// A passive scalar cos(k(x - Ut)) e^(-D k^2 t) carried by the uniform flow U = 1 (k = 1,
// D = 0.05): DMD at rank 3 finds the steady flow (lambda = 1) and the pair sigma_r = -D k^2,
// sigma_i = +-kU.
TEST(PodDmdRun, AdvectedDiffusedScalar) {
  scratch_dir dir("dmd_scalar");
  write_advected_scalar(dir);
  const run_result r = run_trelk(dir.path, "init\ndmd -Nframes 8 -Nsteps 10 -rank 3\n");
  ASSERT_EQ(r.status, 0) << r.output;
  const auto e = table_rows(dir.read("dmd_eigenvalues.dat"));
  ASSERT_EQ(e.size(), 3u);
  int pair = 0, steady = 0;
  for (const auto& row : e) {
    if (std::abs(row[2]) < 1e-9) {
      EXPECT_NEAR(row[4], 0.0, 1e-9);
      ++steady;
    } else {
      EXPECT_NEAR(row[4], -0.05, 1e-5);
      EXPECT_NEAR(std::abs(row[5]), 1.0, 1e-5);
      pair += row[5] > 0.0 ? 1 : -1;
    }
  }
  EXPECT_EQ(steady, 1);
  EXPECT_EQ(pair, 0);
}

// An acquisition stopped after 5 frames and resumed to 10 in a new run stores the snapshots of a
// direct 10-frame run to round-off (the steps after the restore rebuild the stepper's own
// history) and the same decomposition; a 12-frame acquisition read with -Nframes 10 gives the
// times of snapshots 1 to 10; damaged files stop or refuse with their messages.
TEST(PodDmdRun, ResumeAndDamagedFiles) {
  const std::string files[] = {"pod_data.dat", "pod_restart.dat", "pod_eigenvalues.dat", "pod_time_coeffs.plt"};
  scratch_dir direct("pod_direct"), resumed("pod_resumed"), longer("pod_longer");
  write_taylor_green(direct);
  ASSERT_EQ(pod_run(direct, 10).status, 0);
  // Each pair of runs: the first acquisition, then the second run that reads its files.
  struct follow_up {
    const scratch_dir& dir;
    int first;
    std::string line;
  };
  const follow_up pairs[] = {
      {resumed, 5,
       "     Loading POD restart file \"pod_restart.dat\" (vector length 2112, number of saved snapshots 5)."},
      {longer, 12,
       "              Current setup requests fewer POD snapshots (10) than are contained in restart file (12)."}};
  for (const follow_up& f : pairs) {
    write_taylor_green(f.dir);
    ASSERT_EQ(pod_run(f.dir, f.first).status, 0);
    const run_result again = pod_run(f.dir, 10);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find(f.line), std::string::npos) << again.output;
  }
  const auto doubles = [](const std::string& bytes) {
    std::vector<double> v(bytes.size() / 8);
    std::memcpy(v.data(), bytes.data(), v.size() * 8);
    return v;
  };
  const std::vector<double> a = doubles(direct.read(files[0])), b = doubles(resumed.read(files[0]));
  ASSERT_EQ(a.size(), 10u * 2112u);
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-14) << i;
  EXPECT_EQ(direct.read(files[1]).size(), resumed.read(files[1]).size());
  const time_coeffs ta = read_time_coeffs(direct.read(files[3])), tb = read_time_coeffs(resumed.read(files[3]));
  EXPECT_EQ(ta.t, tb.t);
  for (std::size_t j = 0; j < 10; ++j) EXPECT_NEAR(ta.V[0][j], tb.V[0][j], 1e-13);
  const auto ea = table_rows(direct.read(files[2])), eb = table_rows(resumed.read(files[2]));
  ASSERT_EQ(ea.size(), eb.size());
  EXPECT_NEAR(ea[0][1], eb[0][1], 1e-12 * ea[0][1]);

  // 12 frames stored, 10 asked for: the times of snapshots 1 to 10.
  const time_coeffs tc = read_time_coeffs(longer.read("pod_time_coeffs.plt"));
  ASSERT_EQ(tc.t.size(), 10u);
  for (std::size_t j = 0; j < 10; ++j) EXPECT_NEAR(tc.t[j], 0.05 * static_cast<double>(j), 1e-12);

  // A snapshot file cut short, and a restart file cut short, stop the analysis at its first
  // frame, naming the files, with nothing stored and the files as they were.
  const std::int64_t m = 2112;
  std::filesystem::resize_file(longer.path / "pod_data.dat", static_cast<std::uintmax_t>(8 * m * 9));
  const run_result cut = pod_run(longer, 10);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.output.find("     Error! Snapshot file \"pod_data.dat\" holds 9 snapshots of length 2112, but "
                            "restart file \"pod_restart.dat\" counts 10.\n"
                            "            Remove both files to start a new acquisition.\n"
                            "     POD stopped before its end; no result was written.\n"),
            std::string::npos)
      << cut.output;
  std::filesystem::resize_file(longer.path / "pod_restart.dat", static_cast<std::uintmax_t>(16 + 32 * m - 8));
  const std::string data_before = longer.read("pod_data.dat"), restart_before = longer.read("pod_restart.dat");
  const run_result refused = run_trelk(longer.path, "init\nstep 1\npod -Nframes 10 -Nsteps 1 -rank 4\nstep 1\n",
                                       run_options{.timeout_seconds = 60});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("            File holds 67592 bytes and a count of 10 snapshots; the current setup "
                                "needs 67608 bytes and a count of at least 1.\n"
                                "            Exiting POD routine...\n"
                                "     POD stopped before its end; no result was written.\n"),
            std::string::npos)
      << refused.output.substr(0, 4000);
  EXPECT_EQ(refused.output.find("Storing POD snapshot"), std::string::npos);
  EXPECT_TRUE(longer.read("pod_data.dat") == data_before);
  EXPECT_TRUE(longer.read("pod_restart.dat") == restart_before);
}

namespace {

// The data of a restart file with its CRC of the stored snapshots (its last eight bytes) set
// to that of the snapshots of data, so that the acquisition's other checks speak.
std::string with_snapshots_crc(std::string restart, const std::string& data) {
  std::int32_t head[2] = {0, 0};
  if (restart.size() < 16) return restart;
  std::memcpy(head, restart.data(), sizeof head);
  const std::size_t stored = std::min(data.size(), 8 * static_cast<std::size_t>(std::max(0, head[0])) *
                                                       static_cast<std::size_t>(std::max(0, head[1])));
  const std::uint64_t crc = CRC64(0, data.data(), stored);
  std::memcpy(restart.data() + restart.size() - 8, &crc, 8);
  return restart;
}

// A copy of a file with the 8-byte value at byte offset `at` replaced.
// A restart file ends with its checksum, set again after the change so that the reader's
// other checks speak; the snapshot file has none, its CRC in the restart file is set again.
void put_double(const scratch_dir& dir, const std::string& name, std::size_t at, double x) {
  const bool summed = name.ends_with("restart.dat");
  std::string bytes = summed ? unsealed(dir.read(name)) : dir.read(name);
  ASSERT_LE(at + 8, bytes.size());
  std::memcpy(bytes.data() + at, &x, 8);
  dir.write(name, summed ? sealed(bytes) : bytes);
  if (summed) return;
  const std::string restart = name.substr(0, name.size() - 8) + "restart.dat";
  dir.write(restart, sealed(with_snapshots_crc(unsealed(dir.read(restart)), bytes)));
}

}  // namespace

// One value changed in the restart file or in a stored snapshot is found when the acquisition
// is taken up, with the snapshots checked against the CRC the restart file keeps: the
// acquisition starts afresh as without its files, which stay as they were until the fresh
// snapshot 1 replaces them (the runs here go in copies). The undamaged files resume; the
// older layouts, without the trailer or without the CRC of the snapshots, resume with a note.
TEST(PodDmdRun, OneChangedValueIsFoundInEachAcquisitionFile) {
  const std::int64_t m = 2112;
  scratch_dir base("modal_checksum");
  write_taylor_green(base);
  // The derivative and gradient methods fixed, not taken by timing at init: the eigenvalue
  // tables of two fresh runs are compared bit for bit, and a loaded machine may make another
  // method the fastest for one of them.
  const std::string methods = "derivtype 3\ngradtype 2\n";
  ASSERT_EQ(run_trelk(base.path, methods + "init\npod -Nframes 3 -Nsteps 1\n").status, 0);
  const std::string restart = (base.path / "pod_restart.dat").string(), data = (base.path / "pod_data.dat").string();
  const std::string restart_data = unsealed(base.read("pod_restart.dat"));
  ASSERT_EQ(restart_data.size(), static_cast<std::size_t>(16 + 32 * m + 8));
  const std::string without_crc = restart_data.substr(0, restart_data.size() - 8);
  // The run goes in a copy of the case, so that the files of the table stay as they are put.
  // How each run ended goes to `ends`: its status, and with status 1 its last line.
  std::vector<std::string> ends;
  const auto resume_with = [&](const std::string& command) {
    return [&base, &methods, &ends, command](std::string& state) {
      scratch_dir run("modal_checksum_run");
      std::filesystem::copy(base.path, run.path, std::filesystem::copy_options::recursive);
      const run_result r =
          run_trelk(run.path, methods + "init\n" + command + "\n", run_options{.timeout_seconds = 60});
      std::fputs(r.output.c_str(), stdout);
      std::string end = std::to_string(r.status);
      const std::size_t last = r.output.find("     Trelk ends with status 1: ");
      if (last != std::string::npos) end.append(" ").append(r.output, last, r.output.find('\n', last) - last);
      ends.push_back(end);
      state = run.read("pod_eigenvalues.dat");
      // Later calls read the file the run itself wrote; a fresh acquisition stores snapshot 1.
      return r.output.find(" restart file \"pod_restart.dat\" (vector length") != std::string::npos &&
             r.output.find(" snapshot 1 of ") == std::string::npos;
    };
  };
  const std::string snapshots_damaged =
      "     Error! Snapshot file \"pod_data.dat\" is damaged: its snapshots do not match the checksum in restart "
      "file \"pod_restart.dat\"; nothing of them is used.\n            Unable to load restart file. The POD "
      "acquisition starts afresh.\n";
  const state_file_kind kinds[] = {
      {.what = "restart file, level 1",
       .name = restart,
       .good = base.read("pod_restart.dat"),
       .at = static_cast<std::size_t>(16 + 8 * (m + 5)),
       .load = resume_with("pod -Nframes 4 -Nsteps 1"),
       .files = {restart, data},
       .older = without_crc,
       .damaged_line = "     Error! File pod_restart.dat is damaged: its checksum does not match its contents; nothing "
                       "of it is used.\n            Unable to load restart file. The POD acquisition starts afresh.\n",
       .note = "     Note: File pod_restart.dat carries no checksum (it is of an older layout); it is checked as "
               "before.\n"},
      {.what = "snapshot file, snapshot 2",
       .name = data,
       .good = base.read("pod_data.dat"),
       .at = static_cast<std::size_t>(8 * (m + 40)),
       .load = resume_with("pod -Nframes 4 -Nsteps 1"),
       .files = {restart, data},
       .older_name = restart,
       .older = sealed(without_crc),
       .damaged_line = snapshots_damaged,
       .note = "     Note: Restart file \"pod_restart.dat\" carries no checksum of the snapshots (it is of an older "
               "layout); they are checked as before.\n"},
      {.what = "snapshot file, snapshot 3, DMD out of core",
       .name = data,
       .good = base.read("pod_data.dat"),
       .at = static_cast<std::size_t>(8 * (2 * m + 17)),
       .load = resume_with("dmd -Nframes 4 -Nsteps 1 -prefix pod_ -ooc"),
       .files = {restart, data},
       .older_name = restart,
       .older = sealed(without_crc),
       .damaged_line = std::string(snapshots_damaged).replace(snapshots_damaged.find("POD"), 3, "DMD"),
       .note = "     Note: Restart file \"pod_restart.dat\" carries no checksum of the snapshots"},
  };
  for (const state_file_kind& k : kinds) CHECK_STATE_FILE_KIND(k);
  // Each kind runs without its files, with them whole, with one value changed, and in the
  // older layout: only the damaged file makes the run's status 1, naming the command whose
  // files were not taken up.
  const auto damaged_end = [](const std::string& command) {
    return "1      Trelk ends with status 1: 1 command was not carried out: line 4 \"" + command +
           "\" (file not read).";
  };
  std::vector<std::string> expected;
  for (const char* command :
       {"pod -Nframes 4 -Nsteps 1", "pod -Nframes 4 -Nsteps 1", "dmd -Nframes 4 -Nsteps 1 -prefix pod_ -ooc"})
    expected.insert(expected.end(), {"0", "0", damaged_end(command), "0"});
  EXPECT_EQ(ends, expected);
}

// The files of the acquisition that cannot be written or read back, or that hold values no
// flow holds, stop the analysis at once with their lines (never the steps and the calls again
// for ever): status 1 from a pipe, the next command never read, the files as they were and no
// result file written. The snapshot file goes through the writer's rules: a symbolic link is
// followed and kept, a device is written into (the decomposition then cannot read it back). A
// result file that cannot be written ends the decomposition with the fatal status.
TEST(PodDmdRun, FilesThatCannotBeUsedStopTheAnalysis) {
  const std::int64_t m = 2112;
  const std::string stopped_pod = "     POD stopped before its end; no result was written.\n";
  const std::string stopped_dmd = "     DMD stopped before its end; no result was written.\n";
  struct file_case {
    std::string name;
    std::function<void(const scratch_dir&)> arrange;  // after a finished 3-frame acquisition when `after`
    bool after;
    std::string command;
    std::string says;
  };
  const std::vector<file_case> cases = {
      {"snapshot file a folder",
       [](const scratch_dir& d) { std::filesystem::create_directories(d.path / "pod_data.dat" / "x"); }, false,
       "pod -Nframes 3 -Nsteps 1",
       "     Error! Error opening file pod_data.dat.\n            Unable to open data file.\n" + stopped_pod},
      {"restart file into a missing folder",
       [](const scratch_dir& d) { std::filesystem::create_symlink("nowhere/r.dat", d.path / "pod_restart.dat"); },
       false, "pod -Nframes 3 -Nsteps 1",
       "     Error! Error opening file pod_restart.dat.\n            Unable to open restart file.\n" + stopped_pod},
      {"restart file a fifo",
       [](const scratch_dir& d) { ASSERT_EQ(mkfifo((d.path / "pod_restart.dat").c_str(), 0600), 0); }, false,
       "pod -Nframes 3 -Nsteps 1",
       "     Error! Restart file \"pod_restart.dat\" is not a regular file.\n            Unable to load restart file.\n" +
           stopped_pod},
      {"restart time not a number", [](const scratch_dir& d) { put_double(d, "pod_restart.dat", 8, std::nan("")); },
       true, "pod -Nframes 4 -Nsteps 1",
       "     Error! Restart file \"pod_restart.dat\" holds a time that is not a finite number.\n"
       "            Unable to load restart file.\n" +
           stopped_pod},
      {"restart level not finite",
       [=](const scratch_dir& d) {
         put_double(d, "pod_restart.dat", 16 + 8 * static_cast<std::size_t>(2 * m + 40), HUGE_VAL);
       },
       true, "pod -Nframes 4 -Nsteps 1",
       "     Error! Restart file \"pod_restart.dat\" holds a value that is not a finite number (time level 2, entry 41 "
       "of 2112).\n            Unable to load restart file.\n" +
           stopped_pod},
      {"snapshot not finite, in core",
       [=](const scratch_dir& d) { put_double(d, "pod_data.dat", 8 * static_cast<std::size_t>(m + 4), std::nan("")); },
       true, "pod -Nframes 3 -Nsteps 1",
       "     Error! Snapshot 2 of file \"pod_data.dat\" holds a value that is not a finite number (entry 5 of 2112).\n"
       "            The snapshots cannot be decomposed.\n" +
           stopped_pod},
      {"snapshot not finite, out of core",
       [=](const scratch_dir& d) {
         std::filesystem::rename(d.path / "pod_data.dat", d.path / "dmd_data.dat");
         std::filesystem::rename(d.path / "pod_restart.dat", d.path / "dmd_restart.dat");
         put_double(d, "dmd_data.dat", 8 * static_cast<std::size_t>(2 * m + 17), std::nan(""));
       },
       true, "dmd -Nframes 3 -Nsteps 1 -ooc",
       "     Error! Snapshot 3 of file \"dmd_data.dat\" holds a value that is not a finite number (entry 18 of 2112).\n"
       "            The snapshots cannot be decomposed.\n" +
           stopped_dmd},
      {"snapshot file a link to a device",
       [](const scratch_dir& d) { std::filesystem::create_symlink("/dev/null", d.path / "pod_data.dat"); }, false,
       "pod -Nframes 3 -Nsteps 1",
       "     Error! Snapshot file \"pod_data.dat\" is not a regular file: its snapshots cannot be read back.\n"
       "            Unable to open data file.\n" +
           stopped_pod},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir("modal_files_stop");
    write_taylor_green(dir);
    if (c.after) {
      ASSERT_EQ(run_trelk(dir.path, "init\npod -Nframes 3 -Nsteps 1\n").status, 0);
    }
    for (const char* f : {"pod_eigenvalues.dat", "pod_time_coeffs.plt"}) std::filesystem::remove(dir.path / f);
    c.arrange(dir);
    std::map<std::string, std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
      if (e.is_regular_file()) before[e.path().filename().string()] = dir.read(e.path().filename().string());
    const run_result r = run_trelk(dir.path, "init\n" + c.command + "\nstep 1\n", run_options{.timeout_seconds = 60});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.says), std::string::npos)
        << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_EQ(r.output.find("Enter command: >  step 1"), std::string::npos);
    // Nothing written as a result; the stored files as they were, except the snapshots and
    // restart file a fresh acquisition wrote before its stop.
    for (const char* f : {"pod_eigenvalues.dat", "pod_time_coeffs.plt", "dmd_eigenvalues.dat"})
      EXPECT_FALSE(std::filesystem::exists(dir.path / f)) << f;
    if (c.after) {
      for (const auto& [name, bytes] : before) EXPECT_TRUE(dir.read(name) == bytes) << name;
    }
  }
  // The link and the device stay what they were.
  scratch_dir dir("modal_links");
  write_taylor_green(dir);
  std::filesystem::create_directory(dir.path / "store");
  std::filesystem::create_symlink("store/snapshots.bin", dir.path / "pod_data.dat");
  const run_result r = run_trelk(dir.path, "init\npod -Nframes 3 -Nsteps 1\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "pod_data.dat"));
  EXPECT_EQ(std::filesystem::file_size(dir.path / "store" / "snapshots.bin"), static_cast<std::uintmax_t>(8 * m * 3));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // A result file that cannot be written (a folder of the table's name): the decomposition
  // writes the rest and the run ends with the fatal status and a line that says so.
  scratch_dir table("modal_table");
  write_taylor_green(table);
  std::filesystem::create_directories(table.path / "pod_eigenvalues.dat" / "kept");
  const run_result t = run_trelk(table.path, "init\npod -Nframes 3 -Nsteps 1\n");
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.output.find("Error: could not write to file pod_eigenvalues.dat\n"), std::string::npos) << t.output;
  EXPECT_NE(t.output.find("     Error! Not every POD output file could be written (see the lines above).\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(table.path / "pod_time_coeffs.plt"));
}

// The out-of-core runs on the advected scalar (8 frames): with l = n they give the in-core
// singular values, time coefficients (up to sign) and DMD eigenvalues and |b|; the POD table
// is pod_sqr_singular_vals.dat with the energies shared over all l values, so at k = 1, l = 4
// the one energy is 1 less the share of the three further values of the k = l = 4 run (same
// sketch: a fresh stream); a fresh run on the same snapshots repeats its files bit for bit; a
// cut snapshot file stops the acquisition and nothing is written.
TEST(PodDmdRun, OutOfCore) {
  const std::string pod = "init\npod -Nframes 8 -Nsteps 10 ";
  struct pod_case {
    std::string tag, options;
  };
  const pod_case cases[] = {
      {"in", "-rank 4"}, {"exact", "-rank 4 -pp 4 -ooc"}, {"k1", "-rank 1 -pp 3 -ooc"}, {"k4", "-rank 4 -ooc"}};
  std::vector<std::vector<std::vector<double>>> tables;
  std::vector<time_coeffs> coeffs;
  std::vector<std::unique_ptr<scratch_dir>> dirs;
  for (const pod_case& c : cases) {
    SCOPED_TRACE(c.options);
    dirs.push_back(std::make_unique<scratch_dir>("pod_ooc_" + c.tag));
    const scratch_dir& d = *dirs.back();
    write_advected_scalar(d);
    const run_result r = run_trelk(d.path, pod + c.options + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const bool ooc = c.options.find("-ooc") != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(d.path / "pod_eigenvalues.dat"), !ooc);
    EXPECT_EQ(std::filesystem::exists(d.path / "pod_sqr_singular_vals.dat"), ooc);
    EXPECT_EQ(r.output.find("   -----------   Performing out-of-core proper orthogonal decomposition (POD) using 8 "
                            "snapshots of length 3168   -----------") != std::string::npos,
              ooc);
    tables.push_back(table_rows(d.read(ooc ? "pod_sqr_singular_vals.dat" : "pod_eigenvalues.dat")));
    coeffs.push_back(read_time_coeffs(d.read("pod_time_coeffs.plt")));
  }
  const auto& in = tables[0];
  const auto& exact = tables[1];
  ASSERT_EQ(in.size(), 4u);
  ASSERT_EQ(exact.size(), 4u);
  // Three values carry the flow (about 111, 14 and 1.2); the fourth is at the scheme's rounding
  // (1.5e-8), so its vector is not compared.
  double total = 0.0;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(exact[i][1], in[i][1], 1e-12 * in[0][1]) << i;
    total += exact[i][2];
    if (i == 3) continue;
    for (std::size_t j = 0; j < 8; ++j)
      EXPECT_NEAR(std::abs(coeffs[1].V[i][j]), std::abs(coeffs[0].V[i][j]), 1e-12) << i;
  }
  EXPECT_NEAR(total, 1.0, 1e-14);  // the values past the fourth are at rounding
  const auto& k1 = tables[2];
  const auto& k4 = tables[3];
  ASSERT_EQ(k1.size(), 1u);
  ASSERT_EQ(k4.size(), 4u);
  EXPECT_EQ(k1[0][1], k4[0][1]);
  EXPECT_NEAR(k1[0][2], 1.0 - (k4[1][2] + k4[2][2] + k4[3][2]), 1e-14);
  // From the snapshot file alone: sigma_1^2 is the largest eigenvalue of X^T X (8 x 8, power
  // iteration), and with l = 4 the sketch holds every value that counts (the fifth is at
  // rounding), so the one energy is sigma_1^2 / |X|_F^2.
  {
    const std::string bytes = dirs[2]->read("pod_data.dat");
    const std::size_t m = 3168, n = 8;
    ASSERT_EQ(bytes.size(), 8 * m * n);
    std::vector<double> X(m * n);
    std::memcpy(X.data(), bytes.data(), bytes.size());
    std::vector<double> G(n * n, 0.0);
    double frobenius = 0.0;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < n; ++b)
        for (std::size_t i = 0; i < m; ++i) G[a + b * n] += X[i + a * m] * X[i + b * m];
    for (std::size_t a = 0; a < n; ++a) frobenius += G[a + a * n];
    std::vector<double> v(n, 1.0), w(n);
    double lambda = 0.0;
    for (int it = 0; it < 100; ++it) {
      double norm = 0.0;
      for (std::size_t a = 0; a < n; ++a) {
        w[a] = 0.0;
        for (std::size_t b = 0; b < n; ++b) w[a] += G[a + b * n] * v[b];
        norm += w[a] * w[a];
      }
      lambda = 0.0;
      for (std::size_t a = 0; a < n; ++a) lambda += v[a] * w[a];
      for (std::size_t a = 0; a < n; ++a) v[a] = w[a] / std::sqrt(norm);
    }
    std::printf("     sigma_1 %.15g (table %.15g), energy %.15g (table %.15g)\n", std::sqrt(lambda), k1[0][1],
                lambda / frobenius, k1[0][2]);
    EXPECT_NEAR(k1[0][1], std::sqrt(lambda), 1e-12 * std::sqrt(lambda));
    EXPECT_NEAR(k1[0][2], lambda / frobenius, 1e-12);
  }
  EXPECT_NEAR(k4[0][2] + k4[1][2] + k4[2][2] + k4[3][2], 1.0, 1e-14);
  // A fresh run on the stored acquisition (the flow steps of two runs may differ in the last
  // bit) repeats the files bit for bit, with a target of 1 MB (41 snapshots: one block again).
  {
    const scratch_dir& d = *dirs[2];
    const std::string table = d.read("pod_sqr_singular_vals.dat"), tc = d.read("pod_time_coeffs.plt");
    const run_result r = run_trelk(d.path, pod + "-rank 1 -pp 3 -ooc -blocksize 1\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("number of saved snapshots 8"), std::string::npos);
    EXPECT_TRUE(d.read("pod_sqr_singular_vals.dat") == table);
    EXPECT_TRUE(d.read("pod_time_coeffs.plt") == tc);
  }

  // DMD at rank 3 with l = n = 7: the in-core eigenvalues and |b|.
  std::vector<std::vector<double>> dmd[2];
  for (int i = 0; i < 2; ++i) {
    scratch_dir d("dmd_ooc");
    write_advected_scalar(d);
    const run_result r = run_trelk(
        d.path, std::string("init\ndmd -Nframes 8 -Nsteps 10 -rank 3") + (i == 1 ? " -pp 4 -ooc\n" : "\n"));
    ASSERT_EQ(r.status, 0) << r.output;
    dmd[i] = table_rows(d.read("dmd_eigenvalues.dat"));
    ASSERT_EQ(dmd[i].size(), 3u);
  }
  for (const auto& row : dmd[1]) {
    double d = 1.0;
    for (const auto& ref : dmd[0])
      if (std::abs(row[8] - ref[8]) < 1e-10 * ref[8]) d = std::min(d, std::hypot(row[1] - ref[1], row[2] - ref[2]));
    EXPECT_LT(d, 1e-12);
  }

  // A snapshot file cut short: the acquisition stops the run before any decomposition.
  const scratch_dir& cut = *dirs[3];
  for (const char* f : {"pod_sqr_singular_vals.dat", "pod_time_coeffs.plt"}) std::filesystem::remove(cut.path / f);
  std::filesystem::resize_file(cut.path / "pod_data.dat", 8u * 3168u * 7u);
  const run_result r = run_trelk(cut.path, pod + "-rank 4 -ooc\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("     Error! Snapshot file \"pod_data.dat\" holds 7 snapshots of length 3168"),
            std::string::npos)
      << r.output;
  for (const char* f : {"pod_sqr_singular_vals.dat", "pod_time_coeffs.plt"})
    EXPECT_FALSE(std::filesystem::exists(cut.path / f)) << f;
}

// A frame of steps the stepper refuses (a perturbation field in a run with Coriolis forcing,
// which only a driver called past its command's refusals can meet) stops the acquisition after
// the stepper's line: snapshot 1 stored, nothing decomposed, no second call.
TEST(PodDmdRun, RefusedStepsStopTheAcquisition) {
  scratch_dir dir("modal_refused");
  write_taylor_green(dir);
  reset_program_state();
  ASSERT_FALSE(run_setup(dir, dir.read("trelk.cfg"), "taylor-green.msh", dir.read("taylor-green.msh")).stopped);
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  tec_prepare();
  stepping_state.solution_initialized = true;
  args_t a;
  ASSERT_TRUE(READ_DMD_POD_COMMAND(line_of({"pod", "-Nframes", "3", "-Nsteps", "2"}), a));
  pert_settings.isPert = true;
  pert_settings.Npert_fields = 1;
  pert_settings.pert_wavenumber = {0.0};
  field_distribution.last_field = 1;
  model_switches.isCoriolis = true;
  int status = -1;
  std::string out;
  {
    stdout_capture cap;
    try {
      DRIVER_DMD(a);
    } catch (const trelk_stopped& s) {
      status = s.status;
    }
    out = cap.take();
  }
  std::filesystem::current_path(here);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("     Error! The linearised steps have no Coriolis force: perturbation field 1 of a run with "
                     "Coriolis forcing cannot be stepped. No time integration performed...\n"
                     "     POD stopped before its end; no result was written.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Storing POD snapshot 2"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(dir.path / "pod_data.dat"), 8u * 2112u);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "pod_eigenvalues.dat"));
  reset_program_state();
}

namespace {

unsigned env_or(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// The last line that is not blank: the memory report of a regular or a fatal end.
bool ends_with_the_memory_report(const std::string& output) {
  const std::vector<std::string> lines = split_lines(output);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find_first_not_of(' ') != std::string::npos) return it->rfind("     Peak memory usage:", 0) == 0;
  return false;
}

}  // namespace

// Mutated acquisition restart and snapshot files of a finished three-frame acquisition (bytes
// flipped, values no flow holds at whole values, the counts changed, the file cut short or
// lengthened), read by a resumed acquisition of four frames or by the decomposition of the
// three stored ones, in core and out of core, POD and DMD: no run ends by a signal, hangs or
// leaves a sanitizer report; each ends with status 0 or 1 and its memory report; a run stopped
// before it stored anything leaves both files as they were, and a run that ends regularly has
// written its table. TRELK_FUZZ_RUNS sets the number of runs, TRELK_FUZZ_SEED the first seed.
TEST(PodDmdRun, MutatedAcquisitionFilesThroughTheProgram) {
  const std::int64_t m = 2112;
  scratch_dir base("modal_fuzz_base");
  write_taylor_green(base);
  ASSERT_EQ(run_trelk(base.path, "init\npod -Nframes 3 -Nsteps 1\n").status, 0);
  // The restart file's data; the mutated copies end with a checksum that holds, and a mutated
  // snapshot file has its CRC in the restart file set again.
  const std::string restart = unsealed(base.read("pod_restart.dat")), data = base.read("pod_data.dat");
  ASSERT_EQ(restart.size(), static_cast<std::size_t>(16 + 32 * m + 8));
  ASSERT_EQ(data.size(), static_cast<std::size_t>(8 * m * 3));
  const char* const commands[] = {"pod -Nframes 4 -Nsteps 1", "pod -Nframes 3 -Nsteps 1",
                                  "pod -Nframes 3 -Nsteps 1 -ooc", "dmd -Nframes 3 -Nsteps 1 -prefix pod_ -ooc",
                                  "dmd -Nframes 4 -Nsteps 1 -prefix pod_"};
  const double specials[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, 0.0, 5e-324};
  const std::int32_t counts[] = {0, -1, 1, 2, 4, 2147483647, -2147483647 - 1, 2111, 2113};
  const unsigned runs = env_or("TRELK_FUZZ_RUNS", 12), first_seed = env_or("TRELK_FUZZ_SEED", 20250117);
  int regular = 0, stopped = 0;
  for (unsigned r = 0; r < runs; ++r) {
    std::mt19937 gen(first_seed + r);
    const auto pick = [&](std::size_t k) { return static_cast<std::size_t>(gen() % k); };
    const bool restart_file = pick(2) == 0;
    std::string bytes = restart_file ? restart : data;
    for (std::size_t k = 1 + pick(2); k > 0; --k) {
      switch (pick(5)) {
        case 0:
          for (std::size_t b = 1 + pick(8); b > 0 && !bytes.empty(); --b)
            bytes[pick(bytes.size())] ^= static_cast<char>(1 + pick(255));
          break;
        case 1:
          if (bytes.size() >= 16) {
            const double x = specials[pick(std::size(specials))];
            std::memcpy(bytes.data() + 8 * pick(bytes.size() / 8), &x, 8);
          }
          break;
        case 2:
          if (bytes.size() >= 8) {
            const std::int32_t c = counts[pick(std::size(counts))];
            std::memcpy(bytes.data() + 4 * pick(2), &c, 4);
          }
          break;
        case 3: bytes.resize(pick(bytes.size() + 1)); break;
        default: bytes += std::string(8 * (1 + pick(4)), static_cast<char>(pick(256))); break;
      }
    }
    scratch_dir dir("modal_fuzz");
    write_taylor_green(dir);
    dir.write("pod_restart.dat", sealed(restart_file ? bytes : with_snapshots_crc(restart, bytes)));
    dir.write("pod_data.dat", restart_file ? data : bytes);
    const std::string before_restart = dir.read("pod_restart.dat"), before_data = dir.read("pod_data.dat");
    const std::string command = commands[pick(std::size(commands))];
    const run_result res = run_trelk(dir.path, "init\n" + command + "\n",
                                     {.as_file = pick(2) == 0, .timeout_seconds = 300});
    const std::string where = "seed " + std::to_string(first_seed + r) + " (" +
                              (restart_file ? "restart" : "snapshot") + " file, " + command + ")\n" +
                              res.output.substr(res.output.size() > 3000 ? res.output.size() - 3000 : 0);
    EXPECT_FALSE(res.timed_out) << where;
    EXPECT_EQ(res.signal, 0) << where;
    EXPECT_FALSE(has_sanitizer_report(res.output)) << where;
    EXPECT_TRUE(res.status == 0 || res.status == 1) << res.status << "\n" << where;
    EXPECT_TRUE(ends_with_the_memory_report(res.output)) << where;
    const std::string label = command.substr(0, 3) == "pod" ? "POD" : "DMD";
    if (res.status == 0) {
      ++regular;
      EXPECT_TRUE(std::filesystem::exists(dir.path / (command.find("-ooc") != std::string::npos && label == "POD"
                                                          ? "pod_sqr_singular_vals.dat"
                                                          : "pod_eigenvalues.dat")))
          << where;
    } else {
      ++stopped;
      if (res.output.find("Storing " + label + " snapshot") == std::string::npos) {
        EXPECT_TRUE(dir.read("pod_restart.dat") == before_restart) << where;
        EXPECT_TRUE(dir.read("pod_data.dat") == before_data) << where;
      }
    }
  }
  std::printf("  %u runs on mutated acquisition files (seeds %u...): %d ended regularly, %d stopped\n", runs,
              first_seed, regular, stopped);
  EXPECT_EQ(regular + stopped, static_cast<int>(runs));
}

}  // namespace trelk::test

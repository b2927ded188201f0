// The Arnoldi eigen-solver step on a mock integration by known matrices: the vector of every
// kind of field and the nodes it touches, the multipliers and rates it finds with their table
// and eigenvector files, the three ways a first call takes up a restart file, runs resumed
// in a new process, the optimal-growth hand-over of an svd analysis and the fatal codes.
#include <gtest/gtest.h>

#include "base/checksum.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "operators/elliptic_ops.hpp"
#include "stability/arnoldi/arnoldi_internal.hpp"
#include "stability/arnoldi_fixture.hpp"
#include "stability/growth/optimal_growth.hpp"
#include "stability/stability_analyses.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// 0.9, 0.8 e^(+-0.3 i), 0.5, then real values of modulus below 0.2 up to order n.
std::vector<cplx> spectrum_of_order(std::int32_t n) {
  std::vector<cplx> v = {0.9, std::polar(0.8, 0.3), 0.5};
  for (std::int32_t i = 5; i <= n; ++i) v.emplace_back(0.19 * std::cos(1.0 + 0.7 * i));
  return v;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The operator of field 1 of the prepared run: S D S^-1 of the order of its vector.
struct mock_operator {
  dense A{1};
  std::int32_t n = 0;
  mock_operator() {
    n = static_cast<std::int32_t>(arnoldi_layout(1).n);
    A = similar_to(spectrum_of_order(n), n, 7);
  }
  std::function<const dense&(std::int32_t)> ops() const {
    return [this](std::int32_t) -> const dense& { return A; };
  }
};

std::vector<double> packed(std::int32_t k) {
  const krylov_layout L = arnoldi_layout(k);
  std::vector<double> x(static_cast<std::size_t>(L.n));
  PACK_KRYLOV_LEVEL(L, 0, x.data());
  return x;
}

}  // namespace

// The vector of field k holds, in the table's order, the level-0 values at the free boundary
// nodes and the interiors of each part the field's wavenumber and switches call for; unpacking
// it writes those nodes and nothing else (prescribed nodes, older levels, the pressure and the
// parts left out keep their values).
TEST(ArnoldiStep, VectorOfEveryKindOfField) {
  scratch_dir dir("arnoldi_layout");
  struct kind {
    double m;
    bool wvel, scalar;
    std::vector<int> parts;  // 0 u_re, 1 v_re, 2 w_im, 3 s_re, 4 u_im, 5 v_im, 6 w_re, 7 s_im
  };
  const kind kinds[] = {
      {0.0, false, false, {0, 1}},          {1.0, false, false, {0, 1, 2}},
      {0.0, false, true, {0, 1, 3}},        {1.0, false, true, {0, 1, 2, 3}},
      {0.0, true, false, {0, 1, 6}},        {1.0, true, false, {0, 1, 2, 4, 5, 6}},
      {0.0, true, true, {0, 1, 3, 6}},      {1.0, true, true, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const kind& c : kinds) {
    const std::string what = "m " + std::to_string(c.m) + (c.wvel ? " w" : "") + (c.scalar ? " s" : "");
    const prepared_run r = prepare_arnoldi_mock(dir, {c.m}, c.wvel, c.scalar);
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    pert_state_t& ps = pert_state;
    std::array<pert_array, 4>* const all[] = {&ps.up, &ps.vp, &ps.wp_imag, &ps.sp,
                                              &ps.up_imag, &ps.vp_imag, &ps.wp, &ps.sp_imag};
    const std::int32_t vars[] = {VAR_U, VAR_V, VAR_W, VAR_S, VAR_U, VAR_V, VAR_W, VAR_S};
    const var_map* maps[] = {&var_numbering.u, &var_numbering.v, &var_numbering.w, &var_numbering.s,
                             &var_numbering.u, &var_numbering.v, &var_numbering.w, &var_numbering.s};
    // Every stored entry of every level, the pressure included, gets its own value.
    double next = 1.0;
    const auto fill = [&](pert_array& a) {
      if (a.val.empty()) return;
      for (double& v : pert_column(a, 1)) v = next++;
    };
    for (auto* p : all)
      for (pert_array& a : *p) fill(a);
    fill(ps.pp);
    fill(ps.pp_imag);
    const pert_state_t before = ps;

    // The non-Dirichlet rows of each part present, in ascending order, from the numbering.
    std::vector<std::pair<int, std::int64_t>> rows;
    for (const int p : c.parts) {
      const var_map& vm = *maps[p];
      const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(vars[p], 1)];
      for (std::int64_t g = 0; g < nfree; ++g) rows.emplace_back(p, g);
      for (std::int64_t g = vm.nbg; g < vm.Nglobal; ++g) rows.emplace_back(p, g);
    }
    const std::vector<double> x = packed(1);
    ASSERT_EQ(x.size(), rows.size()) << what;
    for (std::size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(x[i], pert_column((*all[rows[i].first])[0], 1)[uz(rows[i].second)]) << what << " entry " << i;

    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = -1.0 - static_cast<double>(i);
    const krylov_layout L = arnoldi_layout(1);
    UNPACK_KRYLOV_LEVEL(L, y.data(), 0);
    EXPECT_EQ(packed(1), y) << what;
    // Exactly the rows of the vector changed.
    std::size_t changed = 0;
    const pert_state_t& after = ps;
    const auto arrays_of = [](const pert_state_t& s) {
      return std::vector<const pert_array*>{&s.up[0], &s.vp[0], &s.wp_imag[0], &s.sp[0], &s.up_imag[0], &s.vp_imag[0],
                                            &s.wp[0], &s.sp_imag[0]};
    };
    const std::vector<const pert_array*> a0 = arrays_of(after), b0 = arrays_of(before);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto p = static_cast<std::size_t>(rows[i].first);
      EXPECT_EQ(a0[p]->val[uz(rows[i].second)], y[i]) << what;
    }
    for (std::size_t p = 0; p < 8; ++p)
      for (std::size_t j = 0; j < a0[p]->val.size(); ++j)
        if (a0[p]->val[j] != b0[p]->val[j]) ++changed;
    EXPECT_EQ(changed, rows.size()) << what;
    for (auto [now, then] : {std::pair{&after.up, &before.up}, std::pair{&after.vp, &before.vp},
                             std::pair{&after.wp, &before.wp}, std::pair{&after.sp, &before.sp},
                             std::pair{&after.up_imag, &before.up_imag}, std::pair{&after.vp_imag, &before.vp_imag},
                             std::pair{&after.wp_imag, &before.wp_imag}, std::pair{&after.sp_imag, &before.sp_imag}})
      for (std::size_t level = 1; level < 4; ++level) EXPECT_EQ((*now)[level].val, (*then)[level].val) << what;
    EXPECT_EQ(after.pp.val, before.pp.val) << what;
    EXPECT_EQ(after.pp_imag.val, before.pp_imag.val) << what;
  }
}

// A = S D S^-1 with the leading multipliers 0.9, 0.8 e^(+-0.3 i) and 0.5: nev 2 gives the
// first three to 1e-10, the pair kept together by one value more, in the table with sigma = ln|mu| / T and omega = arg mu / T
// for T = 2 and without the rates for the arnoldi command's T = -1; every Ritz vector goes to
// a restart and a Tecplot file, and the field keeps the last one as its own history.
TEST(ArnoldiStep, MultipliersOfAKnownOperator) {
  scratch_dir dir("arnoldi_known");
  for (const double T : {2.0, -1.0}) {
    const prepared_run r = prepare_arnoldi_mock(dir, {0.0});
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    const mock_operator op;
    const std::string prefix = (dir.path / (T > 0 ? "a_" : "b_")).string();
    const mock_run run = run_arnoldi_mock({.nev = 2, .ncv = 12, .tol = -12, .T = T, .prefix = prefix}, op.ops(), 200);
    ASSERT_TRUE(run.last.stopped) << run.output;
    EXPECT_EQ(run.last.status, TRELK_EXIT_REGULAR);
    EXPECT_TRUE(contains(run.output, "     ==========   Trelk will now terminate as all stability modes have been output   =========="));
    std::string header;
    const std::vector<table_row> rows = read_arnoldi_table(prefix + "field0001_eigenvalues.dat", &header);
    EXPECT_EQ(header, "   eig_num                  mu_real                  mu_imag                     |mu|"
                      "                    sigma                    omega");
    EXPECT_EQ(header.size(), 135u);
    ASSERT_EQ(rows.size(), 3u) << run.output;
    std::vector<cplx> mu;
    for (const table_row& row : rows) {
      ASSERT_EQ(row.values.size(), T > 0 ? 5u : 3u);
      mu.emplace_back(row.values[0], row.values[1]);
      const double modulus = std::abs(mu.back());
      EXPECT_NEAR(row.values[2], modulus, 1e-14);
      if (T > 0) {
        EXPECT_NEAR(row.values[3], std::log(modulus) / T, 1e-13);
        EXPECT_NEAR(row.values[4], std::atan2(mu.back().imag(), mu.back().real()) / T, 1e-13);
      }
    }
    const std::vector<cplx> exact = {0.9, std::polar(0.8, 0.3), std::polar(0.8, -0.3)};
    for (const cplx& e : exact) {
      double nearest = 1.0;
      for (const cplx& m : mu) nearest = std::min(nearest, std::abs(m - e));
      EXPECT_LT(nearest, 1e-10) << e;
    }
    if (T > 0) {
      // The row of 0.9 holds sigma = ln(0.9) / 2 = -0.0526802578289131 (computed apart).
      const auto real_row = std::find_if(rows.begin(), rows.end(), [](const table_row& row) {
        return std::fabs(row.values[0] - 0.9) < 1e-9 && row.values[1] == 0.0;
      });
      ASSERT_NE(real_row, rows.end());
      EXPECT_NEAR(real_row->values[3], -0.0526802578289131, 1e-12);
      EXPECT_TRUE(contains(run.output, "     The number of Ritz values was increased to 3")) << run.output;
      // 0.8 e^(-0.3 i): 0.8 cos 0.3, 0.8 sin 0.3, ln 0.8 / 2 and -0.3 / 2.
      EXPECT_TRUE(contains(run.output, "     Eigenvalue 3 = 0.76426919 - i0.23641617, magnitude = 0.80000000, growth "
                                       "rate = -0.11157178, angular freq. = -0.15000000\n"))
          << run.output;
    } else {
      EXPECT_TRUE(contains(run.output, "     Eigenvalue 2 = 0.76426919 + i0.23641617, magnitude = 0.80000000\n"));
      EXPECT_FALSE(contains(run.output, ", growth rate = "));
    }
    for (const char* line : {"     Size of the matrix is ", "     The number of Ritz values requested was 2\n",
                             "     The number of Arnoldi vectors generated (NCV) is 12\n",
                             "     Portion of the spectrum: Returning eigenvalues with LARGEST MAGNITUDE\n",
                             "     The number of converged Ritz values is 3\n",
                             "     The convergence criterion was 0.10000000E-11\n"})
      EXPECT_TRUE(contains(run.output, line)) << line << run.output;
    for (const char* name : {"save_eig0001.dat", "save_eig0003.dat", "tecp_eig0001.plt", "tecp_eig0003.plt"})
      EXPECT_TRUE(fs::exists(prefix + "field0001_" + name)) << name;
    EXPECT_FALSE(fs::exists(prefix + "field0001_save_eig0004.dat"));
    // The last Ritz vector is the field's history; the out-of-phase w' and the pressure are 0.
    for (std::size_t level = 1; level <= 2; ++level) {
      EXPECT_EQ(pert_state.up[level].val, pert_state.up[0].val);
      EXPECT_EQ(pert_state.vp[level].val, pert_state.vp[0].val);
    }
    EXPECT_EQ(max_abs_of(pert_column(pert_state.wp_imag[0], 1)), 0.0);
    EXPECT_EQ(max_abs_of(pert_column(pert_state.pp, 1)), 0.0);
    EXPECT_GT(max_abs_of(pert_column(pert_state.up[0], 1)), 0.0);
  }
}

// With eight values asked for (0.9, the pair 0.8 e^(+-0.3 i), 0.5 and four of the tail near
// 0.19) DNEUPD gives the tail as 0.189942 before 0.189994: the report and the table come
// largest modulus first, the pair together with its positive imaginary part first.
TEST(ArnoldiStep, ModesComeLargestModulusFirst) {
  scratch_dir dir("arnoldi_order");
  const prepared_run r = prepare_arnoldi_mock(dir, {0.0});
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  const mock_operator op;
  const std::string prefix = (dir.path / "o_").string();
  const mock_run run = run_arnoldi_mock({.nev = 8, .ncv = 24, .tol = -12, .T = 2.0, .prefix = prefix}, op.ops(), 400);
  ASSERT_TRUE(run.last.stopped) << run.output;
  const std::vector<table_row> rows = read_arnoldi_table(prefix + "field0001_eigenvalues.dat");
  ASSERT_EQ(rows.size(), 8u) << run.output;
  // The eight of largest modulus of the operator's spectrum, largest first.
  std::vector<cplx> spectrum = spectrum_of_order(op.n);
  spectrum.insert(spectrum.begin() + 2, std::conj(spectrum[1]));
  std::stable_sort(spectrum.begin(), spectrum.end(), [](cplx a, cplx b) { return std::abs(a) > std::abs(b); });
  std::size_t at = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NEAR(rows[i].values[0], spectrum[i].real(), 1e-10) << "row " << i << run.output;
    EXPECT_NEAR(rows[i].values[1], spectrum[i].imag(), 1e-10) << "row " << i;
    // The report's line of the row.
    const std::string line = "     Eigenvalue " + std::to_string(i + 1) + " = ";
    const std::size_t found = run.output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
    const double printed = std::stod(run.output.substr(run.output.find("magnitude = ", found) + 12));
    EXPECT_NEAR(printed, std::abs(spectrum[i]), 1e-8) << line;
  }
}

// The values of an eigenvalue table and whether they agree with another's to tol.
bool same_values(const std::string& table, const std::string& other, double tol) {
  const std::vector<table_row> a = read_arnoldi_table(table), b = read_arnoldi_table(other);
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a[i].values.size(); ++j)
      if (!(std::fabs(a[i].values[j] - b[i].values[j]) <= tol)) return false;
  return true;
}

// The first call of an analysis and a restart file: none (the field, normalised, is the
// first vector to integrate); a pending request (issued again from the file without a DNAUPD
// step: the file is unchanged and the field holds the vector it asked for, whatever the
// field held); a converged iteration (begun in an earlier run, so a new iteration from its
// Ritz vectors confirms it before anything is written, and gives the same modes).
TEST(ArnoldiStep, FirstCallsTakeUpTheRestartFile) {
  scratch_dir dir("arnoldi_first");
  const std::string prefix = (dir.path / "f_").string();
  const std::string restart = prefix + "field0001_arnoldi_restart.dat", table = prefix + "field0001_eigenvalues.dat";
  const arnoldi_args args{.nev = 2, .ncv = 12, .tol = -12, .T = 2.0, .prefix = prefix};

  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}, false, false, 3).stopped);
  const mock_operator op;
  const std::vector<double> start = packed(1);
  const solver_result first = arnoldi_step(args);
  ASSERT_FALSE(first.stopped) << first.output;
  EXPECT_TRUE(contains(first.output, "     Saving state of Arnoldi computation to new file")) << first.output;
  double norm = 0.0;
  for (const double v : start) norm += v * v;
  norm = std::sqrt(norm);
  const std::vector<double> v1 = packed(1);
  for (std::size_t i = 0; i < start.size(); ++i) ASSERT_NEAR(v1[i], start[i] / norm, 1e-15);
  mock_apply(op.ops());
  ASSERT_FALSE(arnoldi_step(args).stopped);
  const std::vector<double> pending = packed(1);
  const std::string saved = file_text(restart);

  // A new process: other random fields, the first call.
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}, false, false, 11).stopped);
  ASSERT_NE(packed(1), pending);
  const solver_result again = arnoldi_step(args);
  ASSERT_FALSE(again.stopped) << again.output;
  EXPECT_EQ(packed(1), pending);
  EXPECT_EQ(file_text(restart), saved);
  EXPECT_TRUE(contains(again.output, "     Reading saved state of Arnoldi computation from file")) << again.output;
  EXPECT_TRUE(contains(again.output, "     Resuming the Arnoldi iteration of field 1 from \"" + restart +
                                         "\" at restart iteration "))
      << again.output;
  EXPECT_FALSE(contains(again.output, "Overwriting"));
  const mock_run done = run_arnoldi_mock(args, op.ops(), 200);
  ASSERT_TRUE(done.last.stopped) << done.output;
  // The taken-up iteration converged: a new one confirmed it before the modes were written.
  const std::string confirming = "     The iteration of field 1 taken up from \"" + restart +
                                 "\" has converged; a new iteration from its eigenvectors confirms them with this "
                                 "run's integrations.";
  EXPECT_TRUE(contains(done.output, confirming)) << done.output;
  EXPECT_LT(done.output.find(confirming), done.output.find("     Writing eigenvalues to file"));
  const std::string modes = (dir.path / "modes.dat").string();
  fs::copy_file(table, modes);

  // A converged file taken up by a new process writes nothing until its modes are confirmed.
  fs::remove(table);
  fs::remove(prefix + "field0001_save_eig0003.dat");
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}, false, false, 5).stopped);
  const solver_result r = arnoldi_step(args);
  EXPECT_FALSE(r.stopped) << r.output;
  EXPECT_TRUE(contains(r.output, confirming)) << r.output;
  EXPECT_FALSE(fs::exists(table));
  mock_apply(op.ops());
  const mock_run confirmed = run_arnoldi_mock(args, op.ops(), 200);
  ASSERT_TRUE(confirmed.last.stopped) << confirmed.output;
  EXPECT_EQ(confirmed.last.status, TRELK_EXIT_REGULAR);
  EXPECT_TRUE(same_values(table, modes, 1e-10)) << file_text(table) << file_text(modes);
  EXPECT_TRUE(fs::exists(prefix + "field0001_save_eig0003.dat"));
}

// A file left by another analysis: of another operator (a base flow of another Reynolds
// number), converged, it is confirmed by a new iteration, which finds this operator's values;
// of another tolerance it cannot belong to this analysis and is not taken up: the line says so,
// the field starts afresh and the file is replaced by a whole one of this analysis.
TEST(ArnoldiStep, AFileOfAnotherAnalysis) {
  scratch_dir dir("arnoldi_other");
  const std::string prefix = (dir.path / "o_").string(), stem = prefix + "field0001_";
  const std::string restart = stem + "arnoldi_restart.dat", table = stem + "eigenvalues.dat";
  const arnoldi_args args{.nev = 1, .ncv = 8, .tol = -10, .T = 2.0, .prefix = prefix};
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
  const std::int32_t n = static_cast<std::int32_t>(arnoldi_layout(1).n);
  std::vector<cplx> other = spectrum_of_order(n), own = other;
  other[0] = 0.95;
  const dense A_other = similar_to(other, n, 7), A_own = similar_to(own, n, 7);
  ASSERT_TRUE(run_arnoldi_mock(args, [&](std::int32_t) -> const dense& { return A_other; }, 200).last.stopped);
  ASSERT_NEAR(read_arnoldi_table(table).at(0).values[0], 0.95, 1e-9);

  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}, false, false, 5).stopped);
  const mock_run run = run_arnoldi_mock(args, [&](std::int32_t) -> const dense& { return A_own; }, 200);
  ASSERT_TRUE(run.last.stopped) << run.output;
  EXPECT_TRUE(contains(run.output, "     The iteration of field 1 taken up from \"" + restart + "\" has converged"));
  const std::vector<table_row> rows = read_arnoldi_table(table);
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR(rows[0].values[0], 0.9, 1e-9);

  // Another tolerance: not taken up.
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}, false, false, 6).stopped);
  const solver_result r = arnoldi_step({.nev = 1, .ncv = 8, .tol = -9, .T = 2.0, .prefix = prefix});
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_TRUE(contains(r.output, " Error in LOAD_ARNOLDI: mismatch in \"tol\" parameter. Saved value was "
                                 "0.10000000E-09; expected 0.10000000E-08\n"
                                 "            The Arnoldi iteration of field 1 starts afresh.\n"))
      << r.output;
  EXPECT_FALSE(contains(r.output, "taken up from"));
  EXPECT_EQ(fs::file_size(restart), static_cast<std::uintmax_t>(arnoldi_restart_bytes(1, 8, n)) + CHECKSUM_TRAILER_BYTES);
  RESET_ALL_RECORDS();
  ALLOCATE_ARNOLDI_STATE(1, 8, n);
  stdout_capture quiet;
  ASSERT_TRUE(LOAD_ARNOLDI(stem, 1, 8));
  quiet.take();
  EXPECT_EQ(arnoldi_state.tol, 1e-9);
  EXPECT_EQ(arpack_saved_state.naup2_iter, 0);
}

// A run ended after any call and taken up in a new process, whose first call re-issues the
// pending request, ends with the same eigenvalue table; two fields keep their own restart
// files.
TEST(ArnoldiStep, ResumedRunsEndWithTheSameModes) {
  scratch_dir dir("arnoldi_resume");
  const auto run = [&](const std::string& tag, std::int32_t stop_after) {
    const std::string prefix = (dir.path / tag).string();
    const arnoldi_args args{.nev = 2, .ncv = 10, .tol = -12, .T = 2.0, .prefix = prefix};
    EXPECT_FALSE(prepare_arnoldi_mock(dir, {0.0, 0.0}).stopped);
    const mock_operator op;
    const dense B = similar_to(spectrum_of_order(op.n), op.n, 9);
    const auto ops = [&](std::int32_t k) -> const dense& { return k == 1 ? op.A : B; };
    if (stop_after > 0) {
      const mock_run part = run_arnoldi_mock(args, ops, stop_after);
      EXPECT_FALSE(part.last.stopped);
      EXPECT_FALSE(prepare_arnoldi_mock(dir, {0.0, 0.0}, false, false, 99).stopped);
    }
    const mock_run rest = run_arnoldi_mock(args, ops, 300);
    EXPECT_TRUE(rest.last.stopped) << rest.output;
    EXPECT_EQ(rest.last.status, TRELK_EXIT_REGULAR);
    for (const char* k : {"field0001_", "field0002_"})
      for (const char* name : {"save_eig0001.dat", "save_eig0003.dat", "arnoldi_restart.dat"})
        EXPECT_TRUE(fs::exists(prefix + k + name)) << tag << k << name;
    return prefix;
  };
  const std::string whole = run("whole_", 0);
  for (const std::int32_t stop : {1, 2, 9}) {
    const std::string resumed = run("stop" + std::to_string(stop) + "_", stop);
    for (const char* k : {"field0001_", "field0002_"})
      EXPECT_TRUE(same_values(resumed + k + "eigenvalues.dat", whole + k + "eigenvalues.dat", 1e-10))
          << "stopped after call " << stop << " " << k;
  }
}

// In an svd analysis a converged field hands its Ritz values and the real columns of its Ritz
// vectors to the optimal-growth computation and writes no eigenmode file.
TEST(ArnoldiStep, SvdAnalysisHandsTheBasisOn) {
  scratch_dir dir("arnoldi_svd");
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
  const mock_operator op;
  static std::vector<cplx> got_values, got_vectors;
  static std::int32_t got_k = 0, got_n = 0;
  static std::string got_prefix;
  COMPUTE_SVD = [](std::int32_t k, std::int32_t nconv, std::int32_t n, const std::string& prefix,
                   std::span<const cplx> vectors, std::span<const cplx> values) {
    got_k = k;
    got_n = n;
    got_prefix = prefix;
    got_vectors.assign(vectors.begin(), vectors.end());
    got_values.assign(values.begin(), values.end());
    EXPECT_EQ(static_cast<std::size_t>(nconv), values.size());
  };
  svd_settings.isSVD = true;
  const std::string prefix = (dir.path / "svd_").string();
  const mock_run run = run_arnoldi_mock({.nev = 2, .ncv = 12, .tol = -12, .T = 2.0, .prefix = prefix}, op.ops(), 200);
  COMPUTE_SVD = OPTIMAL_GROWTH_OF_FIELD;
  ASSERT_TRUE(run.last.stopped) << run.output;
  EXPECT_EQ(got_k, 1);
  EXPECT_EQ(got_n, op.n);
  EXPECT_EQ(got_prefix, prefix + "field0001_");
  ASSERT_EQ(got_values.size(), 3u);
  EXPECT_EQ(got_vectors.size(), 3u * static_cast<std::size_t>(op.n));
  for (const cplx& e : {cplx(0.9), std::polar(0.8, 0.3), std::polar(0.8, -0.3)}) {
    double nearest = 1.0;
    for (const cplx& m : got_values) nearest = std::min(nearest, std::abs(m - e));
    EXPECT_LT(nearest, 1e-10) << e;
  }
  // A real Ritz value's column is its eigenvector: A x = mu x.
  for (std::size_t i = 0; i < got_values.size(); ++i) {
    if (got_values[i].imag() != 0.0) continue;
    std::vector<double> x(uz(op.n)), y(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
      x[j] = got_vectors[i * x.size() + j].real();
      EXPECT_EQ(got_vectors[i * x.size() + j].imag(), 0.0);
    }
    apply(op.A, x.data(), y.data());
    double r = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) r = std::max(r, std::fabs(y[j] - got_values[i].real() * x[j]));
    EXPECT_LT(r, 1e-9) << got_values[i];
  }
  for (const char* name : {"eigenvalues.dat", "save_eig0001.dat", "tecp_eig0001.plt"})
    EXPECT_FALSE(fs::exists(prefix + "field0001_" + name)) << name;
}

// Sizes DNAUPD refuses end the run with its report and an error status before any restart
// file is written.
TEST(ArnoldiStep, RefusedSizesEndTheRun) {
  scratch_dir dir("arnoldi_fatal");
  struct refused {
    std::int32_t nev, ncv;
    const char* line;
  };
  const refused cases[] = {
      {0, 6, "     ARPACK dnaupd() info = -2: NEV (number of eigenvalues being sought) must be positive.\n"},
      {3, 4, "     ARPACK dnaupd() info = -3: NCV-NEV >= 2 and less than or equal to N.\n"},
      {3, 100000, "     ARPACK dnaupd() info = -3: NCV-NEV >= 2 and less than or equal to N.\n"},
  };
  for (const refused& c : cases) {
    ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
    const std::string prefix = (dir.path / "x_").string();
    const solver_result r = arnoldi_step({.nev = c.nev, .ncv = c.ncv, .tol = -7, .T = 1.0, .prefix = prefix});
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, TRELK_EXIT_FATAL);
    EXPECT_TRUE(contains(r.output, c.line)) << r.output;
    EXPECT_TRUE(contains(r.output, "Trelk terminating due to error from ARPACK routine \"dnaupd()\""));
    EXPECT_FALSE(fs::exists(prefix + "field0001_arnoldi_restart.dat"));
  }
}

// An extraction whose status is not 0 reports it, warns and writes its output all the same:
// a converged state whose tolerance is made far tighter than the one it converged to makes
// DNEUPD count fewer converged values than DNAUPD did (-15). Taken up by a new process, such a
// state cannot give the vectors of a confirming iteration, which starts from the field.
TEST(ArnoldiStep, ExtractionStatusWarnsAndGoesOn) {
  scratch_dir dir("arnoldi_dneupd");
  const std::string prefix = (dir.path / "w_").string(), stem = prefix + "field0001_";
  const std::string restart = stem + "arnoldi_restart.dat", table = stem + "eigenvalues.dat";
  const arnoldi_args args{.nev = 2, .ncv = 12, .tol = -12, .T = 2.0, .prefix = prefix};
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
  const mock_operator op;
  ASSERT_TRUE(run_arnoldi_mock(args, op.ops(), 200).last.stopped);
  // The file's tolerance 1e-12 becomes 1e-30.
  std::string bytes = unsealed(file_text(restart));
  const double from = 1e-12, to = std::pow(10.0, -30.0);
  const std::string pattern(reinterpret_cast<const char*>(&from), 8), replacement(reinterpret_cast<const char*>(&to), 8);
  std::size_t count = 0;
  for (std::size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 8), ++count)
    bytes.replace(at, 8, replacement);
  ASSERT_GE(count, 1u);
  dir.write(fs::path(restart).filename().string(), sealed(bytes));
  fs::remove(table);

  // The extraction itself, on the loaded state.
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
  const krylov_layout L = arnoldi_layout(1);
  ALLOCATE_ARNOLDI_STATE(args.nev, args.ncv, static_cast<std::int32_t>(L.n));
  const arnoldi_call c{.nev = args.nev, .ncv = args.ncv, .tol_exp = -30, .T = args.T, .prefix = prefix};
  bool loaded = false;
  const solver_result r = captured_run([&] {
    loaded = LOAD_ARNOLDI(stem, args.nev, args.ncv);
    if (loaded) EXTRACT_ARNOLDI_MODES(c, L, stem);
  });
  ASSERT_TRUE(loaded) << r.output;
  EXPECT_FALSE(r.stopped);
  EXPECT_TRUE(contains(r.output, "     ARPACK dneupd() ierr = -15:\n         DNEUPD got a different count of the number of "
                                 "converged\n"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "\n\n     WARNING: Output may be incorrect as a result of this error - attempting to "
                                 "proceed anyway.\n     -------------------------------\n"));
  EXPECT_TRUE(fs::exists(table));

  // A new process takes the state up at the tolerance it holds.
  ASSERT_FALSE(prepare_arnoldi_mock(dir, {0.0}).stopped);
  const solver_result taken = arnoldi_step({.nev = 2, .ncv = 12, .tol = -30, .T = 2.0, .prefix = prefix});
  EXPECT_FALSE(taken.stopped) << taken.output;
  EXPECT_TRUE(contains(taken.output, "     ARPACK dneupd() ierr = -15:\n")) << taken.output;
  EXPECT_TRUE(contains(taken.output, "            The new iteration starts from the field as it stands.\n"));
}

}  // namespace trelk::test

// The pert_ke_evol command: its refusals and options, the screen table and the three files of
// the budget, and the budget of exact Stokes modes (dissipation = -2 sigma KE, KE falling as
// exp(-2 sigma t) between calls) and of a shear (production -<u'v'> for U = y).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "command/commands.hpp"
#include "support/command_text.hpp"
#include "timeint/linpert_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// Reference values: scripts/stokes_eigenvalues.py
constexpr double PI2_4 = 2.4674011002723396547;  // channel, cos(pi y/2)
// End of reference values.
constexpr double J01 = 2.4048255576957727686;    // first zero of J0
constexpr double J01_SQ = 5.7831859629467845212;

std::string pert_ke_evol(const std::string& args) {
  stdout_capture cap;
  DO_PERT_KE_EVOL(make_line("pert_ke_evol " + args));
  return cap.take();
}

// The periodic channel (or pipe) at rest with fields of wavenumbers m, nu = 1.
void prepare_rest(const scratch_dir& dir, bool pipe, bool wvel, const std::vector<double>& m,
                  const std::string& extra = "") {
  const std::string cfg = pipe ? pipe_cfg(8, 1.0, 0.002, extra) : channel_cfg(8, 1.0, 0.002, extra);
  const prepared_run r = prepare_pert(dir, cfg, mesh_rect(2, 3, 0.0, 1.0, pipe ? 0.0 : -1.0, 1.0, {1, 2, 3, 4}), m, {},
                                      [&] {
                                        model_switches.isFrozenVel = true;
                                        model_switches.isWvel = wvel;
                                        model_switches.isCylindrical = pipe;
                                      });
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  stepping_state.solution_initialized = true;
}

// Runs the test in another folder, and returns to the one it left however it ends.
struct working_folder {
  fs::path back = fs::current_path();
  explicit working_folder(const fs::path& p) { fs::current_path(p); }
  ~working_folder() { fs::current_path(back); }
  working_folder(const working_folder&) = delete;
  working_folder& operator=(const working_folder&) = delete;
};

// The rows of a file as columns of 25 characters.
std::vector<std::vector<std::string>> columns_of(const fs::path& file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split_lines(text)) {
    std::vector<std::string> c;
    for (std::size_t at = 0; at < line.size(); at += 25) c.push_back(line.substr(at, 25));
    rows.push_back(c);
  }
  return rows;
}

// The last row of the totals file by column name (without the "tot_").
std::map<std::string, double> totals(const fs::path& file) {
  const auto rows = columns_of(file);
  std::map<std::string, double> out;
  for (std::size_t c = 0; c < rows.front().size(); ++c) {
    std::string name = trim(rows.front()[c]);
    if (name.rfind("tot_", 0) == 0) name = name.substr(4);
    out[name] = std::stod(rows.back()[c]);
  }
  return out;
}

}  // namespace

// The refusals, each alone on the screen and writing nothing; the field option rounds to the
// nearest field and falls back to field 1 with a warning; an option the command does not have
// is skipped by itself and an option without its value is ignored with a warning.
TEST(PertKeEvol, RefusalsAndOptions) {
  scratch_dir dir("pkerefuse");
  const working_folder in(dir.path);
  prepare_rest(dir, false, false, {0.0, 1.0, 2.0});
  stepping_state.solution_initialized = false;
  EXPECT_EQ(pert_ke_evol(""), "     Error: Solution not initialized (use \"INIT\"). PERT_KE_EVOL not executed...\n");
  stepping_state.solution_initialized = true;
  pert_settings.Npert_fields = 0;
  EXPECT_EQ(pert_ke_evol(""),
            "     Error: PERT_KE_EVOL requires an active linearised perturbation field (call \"PERT\")...\n");
  pert_settings.Npert_fields = 3;
  mesh_data.Ndimension = 3;
  EXPECT_EQ(pert_ke_evol(""), "     Error: PERT_KE_EVOL can only be employed in a 2D simulation...\n");
  mesh_data.Ndimension = 2;
  EXPECT_FALSE(fs::exists(dir.path / "pert_KE_evol_pert_KE_evol_terms_min.dat"));

  const std::string warn =
      "     Warning: \"-k\" option accepts values between 1 and the number of active linearised perturbation fields "
      "(here 3).\n              Defaulting to perturbation field 1.\n";
  const auto head = [](const std::string& prefix, int k) {
    return "     Calculating the out-of-plane averaged perturbation kinetic energy evolution terms:\n"
           "       * File prefix: \"" +
           prefix + "\"\n       * KE evolution contributions calculated for perturbation field number " +
           std::to_string(k) + "\n";
  };
  struct option_case {
    std::string args, start;
  };
  const option_case cases[] = {
      {"-k 0", warn + head("pert_KE_evol", 1)},
      {"-k -1", warn + head("pert_KE_evol", 1)},
      {"-K 4", warn + head("pert_KE_evol", 1)},
      {"-k 2.6", "     WARNING: \"2.6\" is not a whole number; it is rounded to 3.\n" + head("pert_KE_evol", 3)},
      {"-x 7 -k 2",
       "     WARNING: \"-x\" is not an option of \"PERT_KE_EVOL\"; it is ignored.\n"
       "     WARNING: \"7\" is an extra argument of \"PERT_KE_EVOL\"; it is ignored.\n" +
           head("pert_KE_evol", 2)},
      {"-field 2 -k 1+1 -k 3",
       "     WARNING: \"-field\" is not an option of \"PERT_KE_EVOL\"; it is ignored.\n"
       "     WARNING: \"2\" is an extra argument of \"PERT_KE_EVOL\"; it is ignored.\n" +
           head("pert_KE_evol", 3)},
      {"-p Run1 -omega 0.5", head("Run1", 1)},
      {"-k 2 -p",
       "     WARNING: option \"-p\" needs a value after it; the option is ignored.\n" + head("pert_KE_evol", 2)},
  };
  for (const option_case& c : cases) {
    const std::string out = pert_ke_evol(c.args);
    EXPECT_EQ(out.substr(0, c.start.size()), c.start) << c.args << "\n" << out;
  }
  // A value that is not a formula refuses the command.
  const std::string bad = pert_ke_evol("-k (");
  EXPECT_EQ(bad.find("Calculating"), std::string::npos) << bad;

  // The file names: the prefix, an underscore unless it ends in one, the suffix.
  for (const char* name : {"pert_KE_evol_pert_KE_evol_terms_min.dat", "pert_KE_evol_pert_KE_evol_terms_max.dat",
                           "pert_KE_evol_pert_KE_evol_terms_tot.dat", "Run1_pert_KE_evol_terms_tot.dat"})
    EXPECT_TRUE(fs::exists(dir.path / name)) << name;
  pert_ke_evol("-p run1");
  pert_ke_evol("-p run1_");
  EXPECT_EQ(columns_of(dir.path / "run1_pert_KE_evol_terms_max.dat").size(), 3u);  // header and two rows
}

// Cartesian without w and buoyancy: seven terms and k' on the screen and nine columns in each
// file, the integrals weighted by the mass alone; a second call appends a row. Axisymmetric with
// w and buoyancy: all fifteen terms, sixteen columns.
TEST(PertKeEvol, TableAndFiles) {
  scratch_dir dir("pketable");
  const std::string p = (dir.path / "c").string();
  prepare_rest(dir, false, false, {1.0});
  const std::string out = pert_ke_evol("-p " + p);
  const std::vector<std::string> lines = split_lines(out);
  ASSERT_EQ(lines.size(), 3u + 6u + 7u + 3u) << out;  // announcement, table frame, terms, files
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "       Out-of-plane-averaged perturbation kinetic energy evolution terms:");
  EXPECT_EQ(lines[5], "       Term:                                Min:                   Max:     Volume_integrated:");
  const char* rows[] = {"Econv_u1dkpd1",     "Econv_u2dkpd2",     "Econv_up1up1dU1d1", "Econv_up1up2dU1d2",
                        "Econv_up1up2dU2d1", "Econv_up2up2dU2d2", "Econv_sijsij"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(lines[6 + i].substr(0, 25), pad_right(std::string("       ") + rows[i] + ":", 25));
    EXPECT_EQ(lines[6 + i].size(), 100u);
  }
  EXPECT_EQ(lines[13], "");
  EXPECT_EQ(lines[14].substr(0, 25), "       Tot. kin. energy: ");
  EXPECT_EQ(lines[15], "");
  const char* words[] = {"minimum", "maximum", "total"};
  const char* kinds[] = {"min", "max", "tot"};
  for (std::size_t f = 0; f < 3; ++f) {
    const std::string name = p + "_pert_KE_evol_terms_" + kinds[f] + ".dat";
    EXPECT_EQ(lines[16 + f], std::string("     Writing ") + words[f] +
                                 " values of perturbation kinetic energy evolution terms to new file \"" + name + "\"");
    const auto cols = columns_of(name);
    ASSERT_EQ(cols.size(), 2u);
    ASSERT_EQ(cols[0].size(), 9u);
    EXPECT_EQ(cols[0][0], pad_left("t", 25));
    EXPECT_EQ(cols[0][1], pad_left(std::string(kinds[f]) + "_KE", 25));
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(cols[0][2 + i], pad_left(std::string(kinds[f]) + "_" + rows[i], 25));
    // The row holds the screen's numbers.
    EXPECT_EQ(cols[1][1], lines[14].substr(25 + 25 * f, 25));
    EXPECT_EQ(cols[1][8], lines[12].substr(25 + 25 * f, 25));
  }
  // KE integrated with the mass alone: sum of B <u', u'>/2.
  double ke = 0.0;
  const field_values v = values_of(1);
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t j = 0; j < v.c[c].size(); ++j) ke += 0.5 * elliptic_ops.elem_mass[j] * std::norm(v.c[c][j]);
  EXPECT_NEAR(totals(p + "_pert_KE_evol_terms_tot.dat")["KE"], ke, 1e-13 * ke);

  const std::string again = pert_ke_evol("-p " + p);
  EXPECT_NE(again.find("     Writing total values of perturbation kinetic energy evolution terms to existing file \"" +
                       p + "_pert_KE_evol_terms_tot.dat\""),
            std::string::npos);
  EXPECT_EQ(columns_of(p + "_pert_KE_evol_terms_min.dat").size(), 3u);
  // A file that cannot be written is reported; the other two are written all the same.
  const std::string b = (dir.path / "b").string();
  fs::create_directory(b + "_pert_KE_evol_terms_min.dat");
  const std::string blocked = pert_ke_evol("-p " + b);
  EXPECT_NE(blocked.find("     Error: could not write to file \"" + b + "_pert_KE_evol_terms_min.dat\".\n"),
            std::string::npos)
      << blocked;
  EXPECT_EQ(blocked.find("Writing minimum"), std::string::npos) << blocked;
  for (const char* kind : {"max", "tot"}) {
    const auto written = columns_of(b + "_pert_KE_evol_terms_" + kind + ".dat");
    ASSERT_EQ(written.size(), 2u) << kind;
    EXPECT_EQ(written[1][1], lines[14].substr(kind[0] == 'm' ? 50 : 75, 25)) << kind;
  }

  prepare_rest(dir, true, true, {1.0}, "btag 3 s 1 0\nbtag 2 s 4\nbtag 4 s 4\n");
  model_switches.isBuoyancy = true;
  model_switches.buoy_coeff = 0.5;
  const std::string q = (dir.path / "pipe_").string();
  const std::vector<std::string> pipe_lines = split_lines(pert_ke_evol("-p " + q + " -o 0.3"));
  EXPECT_EQ(pipe_lines.size(), 3u + 6u + 14u + 3u);
  const auto cols = columns_of(q + "pert_KE_evol_terms_max.dat");
  ASSERT_EQ(cols[0].size(), 16u);
  const char* order[] = {"KE",
                         "APEconv",
                         "Econv_up1up1dTd1",
                         "Econv_up1up2dTd2",
                         "Econv_u1dkpd1",
                         "Econv_u2dkpd2",
                         "Econv_u3up2up3",
                         "Econv_u2up3up3",
                         "Econv_up1up1dU1d1",
                         "Econv_up1up2dU1d2",
                         "Econv_up1up2dU2d1",
                         "Econv_up1up3dU3d1",
                         "Econv_up2up2dU2d2",
                         "Econv_up2up3dU3d2",
                         "Econv_sijsij"};
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(cols[0][1 + i], pad_left(std::string("max_") + order[i], 25));
}

// Exact Stokes modes set by formula, nu = 1: the integrated dissipation is -2 sigma times the
// integrated k' (channel at m = 0 and m = 2, the pipe at m = 0 with its 2 pi r weights), and
// between two calls k' falls as exp(-2 sigma T). About the shear U = y the production term is
// -<u'v'> integrated: -16/15 for u' = v' = 1 - y^2 on the unit-length channel.
TEST(PertKeEvol, BudgetOfStokesModesAndShear) {
  scratch_dir dir("pkestokes");
  struct mode_case {
    const char* tag;
    bool pipe;
    double m, sigma;
    amp_fn u;
  };
  const mode_case cases[] = {
      {"channel0", false, 0.0, PI2_4, [](double, double y) { return cplx(std::cos(std::numbers::pi * y / 2)); }},
      {"channel2", false, 2.0, PI2_4 + 4.0, [](double, double y) { return cplx(std::cos(std::numbers::pi * y / 2)); }},
      {"pipe0", true, 0.0, J01_SQ, [](double, double r) { return cplx(std::cyl_bessel_j(0.0, J01 * r)); }},
  };
  const amp_fn zero = [](double, double) { return cplx(0.0); };
  for (const mode_case& c : cases) {
    prepare_rest(dir, c.pipe, false, {c.m});
    set_part(1, 0, c.u);
    set_part(1, 1, zero);
    set_part(1, 2, zero);
    const std::string p = (dir.path / c.tag).string(), tot = p + "_pert_KE_evol_terms_tot.dat";
    std::vector<double> ke;
    for (int call = 0; call < 3; ++call) {
      if (call > 0) quiet_steps(250);
      pert_ke_evol("-p " + p);
      std::map<std::string, double> t = totals(tot);
      ke.push_back(t["KE"]);
      if (call > 0) continue;
      const double ratio = t["Econv_sijsij"] / t["KE"];
      std::printf("  %-9s tot Econv_sijsij / tot KE = %.12f, -2 sigma = %.12f\n", c.tag, ratio, -2 * c.sigma);
      EXPECT_NEAR(ratio, -2.0 * c.sigma, 1e-8 * c.sigma) << c.tag;
    }
    // Between the second and the third call, past the start of the history.
    const double decay = ke[2] / ke[1], exact = std::exp(-2.0 * c.sigma * 0.5);
    std::printf("  %-9s KE(t + 0.5)/KE(t) = %.12f, exp(-2 sigma 0.5) = %.12f\n", c.tag, decay, exact);
    // Within the time error of the third-order scheme: the rate's (sigma dt)^3/4, times 2 sigma T.
    EXPECT_NEAR(decay, exact, 2.0 * c.sigma * 0.5 * std::pow(c.sigma * 0.002, 3) * exact) << c.tag;
    EXPECT_EQ(columns_of(tot).size(), 4u);
  }

  // The shear: frozen U = y, the production of u'v'.
  prepare_rest(dir, false, false, {0.0}, "gvar_init_field 'y' 0\n");
  set_part(1, 0, [](double, double y) { return cplx(1 - y * y); });
  set_part(1, 1, [](double, double y) { return cplx(1 - y * y); });
  const std::string p = (dir.path / "shear").string();
  pert_ke_evol("-p " + p);
  const double production = totals(p + "_pert_KE_evol_terms_tot.dat")["Econv_up1up2dU1d2"];
  std::printf("  shear: tot Econv_up1up2dU1d2 = %.15f, -16/15 = %.15f\n", production, -16.0 / 15.0);
  EXPECT_NEAR(production, -16.0 / 15.0, 1e-13);
}

}  // namespace trelk::test

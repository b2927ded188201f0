// The arnoldi, lsa, svd and tg commands in whole runs: their refusals in order, arnoldi's
// positional values, and the settings each analysis starts with as its box shows them (the
// defaults, the silent replacements, the option letters), and the commands of the analyses
// that are not carried out, which end the run with status 1 naming them. The mesh is 3 x 3
// elements with no-slip walls and N = 3: the Arnoldi vector has 50 entries. A folder in the
// place of the analysis's restart file ends it at its first save, after its box.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct StabilityCommands : ::testing::Test {
  scratch_dir dir{"stability_cmds"};
  void SetUp() override {
    dir.write("box.msh", mesh_rect(3, 3, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
    dir.write("trelk.cfg",
              "mesh_file box.msh\ngvar_n 3\ngvar_dt 0.001\nbtag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\n"
              "btag 4 vel 1 0 0 0\n");
  }
};

// The folder that stands where the analysis's first restart file goes.
void block_restart_file(const scratch_dir& dir, const std::string& prefix, const char* kind) {
  std::filesystem::create_directories(dir.path / (prefix + "field0001_" + kind + "_restart.dat"));
}

}  // namespace

// Before init only the not-initialised lines; then the missing perturbation fields (arnoldi
// too: without them its step would end the run announcing that all modes were output); tg
// and lsa -adjoint without a frozen base; arnoldi with too few values; arnoldi with nev 3 and ncv 4 and with a
// tolerance finer than double precision, refused before any array is sized; lsa with more
// Arnoldi vectors than the vector has entries. The run goes on to its end, with status 1 and
// the count of the refused commands, the first five named.
TEST_F(StabilityCommands, RefusalsInOrderAndArnoldisValues) {
  const run_result r = run_trelk(dir.path,
                                 "lsa\ntg -arpack\narnoldi 1 6 x_\ninit\nlsa\nsvd\ntg\narnoldi 1 6 x_\npert 0\n"
                                 "init\ntg\nlsa -adjoint\nfreeze\narnoldi 1 6\narnoldi 3 4 Ab\narnoldi 1 6 Ab -16\n"
                                 "lsa -arpack -ncv 60\nlsa -tol -16\ntg -tol -300\n");
  EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
  EXPECT_EQ(r.status, 1) << r.output;
  const std::vector<std::string> lines = {
      "     Error: Solution not initialized (use \"INIT\"). LSA solver not initiated...\n",
      "     Error: Solution not initialized (use \"INIT\"). Transient growth solver not initiated...\n",
      "     Error: Solution not initialized (use \"INIT\"). Arnoldi eigenvalue routine not called...\n",
      "     Error: No perturbation fields are active (use \"PERT\"). LSA solver not initiated...\n",
      "     Error: No perturbation fields are active (use \"PERT\"). SVD solver not initiated...\n",
      "     Error: No perturbation fields are active (use \"PERT\"). Transient growth solver not initiated...\n",
      "     Error: No perturbation fields are active (use \"PERT\"). Arnoldi eigenvalue routine not called...\n",
      "     Error! FREEZE, RECONLOAD or analytic base flow must be used with TG - no transient growth calculations "
      "performed.\n",
      "     Error! Backward steps need a base flow that is frozen (\"FREEZE\", its scalar too), reconstructed "
      "(\"RECONLOAD\") or analytic: this one would be advanced forwards while the time runs back. LSA solver not "
      "initiated...\n",
      "     Error: Insufficient parameters for \"ARNOLDI\". See \"HELP ARNOLDI\" for details.\n",
      "     Error: the Arnoldi solver needs from nev + 2 = 5 to 50 Arnoldi vectors (ncv; 50 is the length of the "
      "Arnoldi vector of field 1), and 4 were given. Arnoldi eigenvalue routine not called...\n",
      "     Error: a convergence tolerance of 1e-16 is finer than double precision resolves; the tolerance exponent "
      "must be -15 or above. Arnoldi eigenvalue routine not called...\n",
      "     Error: the Arnoldi solver needs from nev + 2 = 3 to 50 Arnoldi vectors (ncv; 50 is the length of the "
      "Arnoldi vector of field 1), and 60 were given. LSA solver not initiated...\n",
      "     Error: a convergence tolerance of 1e-16 is finer than double precision resolves; the tolerance exponent "
      "must be -15 or above. LSA solver not initiated...\n",
      "     Error: a convergence tolerance of 1e-300 is finer than double precision resolves; the tolerance exponent "
      "must be -15 or above. Transient growth solver not initiated...\n",
      "     Trelk ends with status 1: 15 commands were not carried out: line 1 \"lsa\" (refused), line 2 \"tg "
      "-arpack\" (refused), line 3 \"arnoldi 1 6 x_\" (refused), line 5 \"lsa\" (refused), line 6 \"svd\" (refused), "
      "and 10 more.\n",
  };
  std::size_t at = 0;
  for (const std::string& l : lines) {
    const std::size_t found = r.output.find(l, at);
    ASSERT_NE(found, std::string::npos) << l << "\n--- after ---\n" << r.output.substr(at);
    at = found + l.size();
  }
  EXPECT_FALSE(has(r.output, "Performing an Arnoldi iteration")) << r.output;
  EXPECT_FALSE(has(r.output, "Saving state")) << r.output;
  EXPECT_FALSE(has(r.output, "Linear operator eigenmode solver")) << r.output;
}

// lsa -adjoint integrates backwards in time. About the flow of a lid-driven box, which the
// equations advance, it is refused before anything changes: the flow and the time stay as they
// were and the commands after it run. About the same flow frozen it runs, the time going back
// by T = 0.005 per integration and the base flow unchanged, until the 50 Arnoldi vectors span
// the whole space of the field and the analysis ends with its results.
TEST_F(StabilityCommands, AdjointOnlyAboutABaseFlowThatRunsBackwards) {
  dir.write("trelk.cfg",
            "mesh_file box.msh\ngvar_n 3\ngvar_dt 0.001\nbtag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 3 vel 1 1 0 0\n"
            "btag 4 vel 1 0 0 0\n");
  const run_result r = run_trelk(dir.path,
                                 "pert 0\ninit\nstep 2\nint -u u\nlsa -adjoint -Nsteps 5\nint -u u\nstep\n"
                                 "freeze\nlsa -adjoint -arpack -ncv 50 -Nsteps 5\n");
  EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
  // The refused analysis is named where the run ends, after the analysis that ran.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r.output, "\n     Trelk ends with status 1: 1 command was not carried out: line 5 \"lsa -adjoint "
                            "-Nsteps 5\" (refused).\n"))
      << r.output;
  const std::string refusal =
      "   Enter command: >  lsa -adjoint -Nsteps 5\n     Error! Backward steps need a base flow that is frozen "
      "(\"FREEZE\", its scalar too), reconstructed (\"RECONLOAD\") or analytic: this one would be advanced forwards "
      "while the time runs back. LSA solver not initiated...\n \n   Enter command: >  int -u u\n";
  const std::size_t refused = r.output.find(refusal);
  ASSERT_NE(refused, std::string::npos) << r.output;
  const std::size_t box = r.output.find("Linear operator eigenmode solver");
  EXPECT_GT(box, refused) << r.output;
  EXPECT_EQ(r.output.find("Linear operator eigenmode solver", box + 1), std::string::npos) << r.output;
  // The steps before and after the refusal, then the adjoint's integrations back from 0.003.
  std::vector<std::string> reports;
  for (std::size_t at = r.output.find("\n   t = "); at != std::string::npos; at = r.output.find("\n   t = ", at + 1)) {
    const std::string line = r.output.substr(at + 1, r.output.find('\n', at + 1) - at - 1);
    reports.push_back(line.substr(0, line.rfind(';')));  // up to the change of the perturbation
  }
  ASSERT_EQ(reports.size(), 52u) << r.output;
  EXPECT_EQ(reports[0].substr(0, 14), "   t = 0.2E-02");
  EXPECT_EQ(reports[1].substr(0, 14), "   t = 0.3E-02");
  EXPECT_EQ(reports[2], "   t = -0.2E-02, max change (base vel; pert vel) = 0.0000000");
  EXPECT_EQ(reports[51], "   t = -0.247, max change (base vel; pert vel) = 0.0000000");
  const std::vector<std::string> table = split_lines(dir.read("integral.dat"));
  ASSERT_EQ(table.size(), 3u) << dir.read("integral.dat");
  EXPECT_EQ(table[1].substr(0, 25), "  0.200000000000000E-0002");
  EXPECT_EQ(table[2], table[1]);
  EXPECT_NE(table[1].substr(25).find_first_not_of(" 0."), std::string::npos) << table[1];
  EXPECT_TRUE(std::filesystem::exists(dir.path / "lsa_field0001_eigenvalues.dat")) << r.output;
}

// The settings box of each analysis for a table of option lines: defaults, replacements
// (nev below 2, ncv 0 or below nev + 2, tol 0 or above, Nsteps 0 or below), formulas as
// values, the letters (lsa's -ad and -ar, an incomplete -a passed over; every -a... in tg;
// a value past the last token ignored with a warning), and a prefix as typed.
TEST_F(StabilityCommands, SettingsOfEachAnalysis) {
  struct option_case {
    std::string command;
    std::vector<std::string> present, absent;
  };
  const std::string arpack = "     * Using ARPACK's Implicitly restarted Arnoldi method\n";
  const std::string adjoint = "                 *** Using the adjoint linearised equations. ***\n";
  const option_case cases[] = {
      {"lsa -arpack",
       {"Linear operator eigenmode solver", arpack, "     * Output filename prefix: \"lsa_\"\n",
        "     * Number of steps = 1000\n", "     * Current time step = 0.1E-02 ",
        "     * Linear stability analysis time interval = 1 ", "     * Number of leading eigenvalues sought = 1\n",
        "     * Maximum size of Krylov subspace / number of Arnoldi basis vectors = 6\n",
        "     * Convergence tolerance = 1e-7\n"},
       {adjoint}},
      {"lsa -ar -nev 5 -tol 3 -Nsteps -5 -d -m",
       {arpack, "sought = 5\n", "Arnoldi basis vectors = 7\n", "tolerance = 1e-7\n", "Number of steps = 1000\n"},
       {adjoint}},
      {"lsa -a -ad -arp -nev 3 -ncv 0 -tol -9.4 -Nsteps 2*250 -prefix MyRun_",
       {arpack, adjoint, "prefix: \"MyRun_\"\n", "sought = 3\n", "Arnoldi basis vectors = 6\n", "tolerance = 1e-9\n",
        "Number of steps = 500\n", "time interval = 0.5 "},
       {}},
      // A non-positive ncv becomes 6 without the raise to nev + 2, which the Arnoldi solver
      // cannot take: the command is refused before its driver starts.
      {"lsa -ar -nev 5 -ncv 0",
       {"     Error: the Arnoldi solver needs from nev + 2 = 7 to 50 Arnoldi vectors (ncv; 50 is the length of the "
        "Arnoldi vector of field 1), and 6 were given. LSA solver not initiated...\n"},
       {"Linear operator eigenmode solver"}},
      // The Krylov route's sequence is sized before it starts: the largest count cannot
      // overflow nev + 2, and a sequence beyond the memory is refused.
      {"lsa -nev 2147483647",
       {"     Error: a Krylov sequence of 2147483648 vectors (kdim = 2147483647) needs about ",
        " MB of memory of this machine. LSA solver not initiated...\n"},
       {"Linear operator eigenmode solver"}},
      {"lsa -a dummy -ar -nev 0 -ncv 20 -prefix",
       {arpack, "sought = 1\n", "Arnoldi basis vectors = 20\n", "prefix: \"lsa_\"\n",
        "     WARNING: option \"-prefix\" needs a value after it; the option is ignored.\n"},
       {adjoint}},
      {"tg -adjoint -nev 4 -ncv 5 -Nsteps 20",
       {"Transient growth eigenmode solver", arpack, "     * Output filename prefix: \"tg_\"\n",
        "     * Transient growth time horizon \"tau\" = 0.2E-01 ", "sought = 4\n",
        "     * Maximum number of Arnoldi basis vectors = 6\n", "     * The convergence tolerance is 1e-7.\n"},
       {adjoint}},
  };
  for (const option_case& c : cases) {
    const bool tg = c.command.rfind("tg", 0) == 0;
    const std::string prefix = has(c.command, "MyRun_") ? "MyRun_" : tg ? "tg_" : "lsa_";
    block_restart_file(dir, prefix, "arnoldi");
    // tg and lsa -adjoint integrate backwards, which needs a frozen base flow.
    const bool backwards = tg || std::find(c.present.begin(), c.present.end(), adjoint) != c.present.end();
    const run_result r = run_trelk(dir.path,
                                   "pert 0\ninit\n" + std::string(backwards ? "freeze\n" : "") + c.command + "\n");
    EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
    // A refused command and an analysis stopped at its first save both end the run with
    // status 1, the last lines naming the command and why: the folder in the restart file's
    // place is first a file that cannot be read.
    const bool refused = has(r.output, "solver not initiated...");
    EXPECT_EQ(r.status, 1) << c.command << r.output;
    const std::size_t end = r.output.find("     Trelk ends with status 1: 1 command was not carried out: line " +
                                          std::string(backwards ? "4" : "3") + " \"" + c.command.substr(0, 20));
    EXPECT_NE(end, std::string::npos) << c.command << r.output;
    if (end != std::string::npos) {
      const std::string last = r.output.substr(end, r.output.find('\n', end) - end);
      const std::string why = refused ? " (refused)." : " (file not read).";
      EXPECT_EQ(last.substr(last.size() - std::min(last.size(), why.size())), why) << c.command << r.output;
    }
    for (const std::string& p : c.present) EXPECT_TRUE(has(r.output, p)) << c.command << ": " << p << r.output;
    for (const std::string& p : c.absent) EXPECT_FALSE(has(r.output, p)) << c.command << ": " << p;
    EXPECT_EQ(has(r.output, std::string(tg ? "     TG" : "     LSA") +
                                " stopped before its end; no result was written.\n"),
              !refused)
        << c.command << r.output;
  }
}

// Commands of the analyses that do not do what they were asked while the run goes on, each in
// a run of its own: an analysis that takes up a damaged restart file starts afresh and ends
// with its results, a matrix picture that cannot be written leaves the growth computed, a
// disturbance without energy ends vartg at the prompt, a prefix that is no file name refuses
// dmd before it stores anything. Each run ends with status 1 and names the command and why.
TEST_F(StabilityCommands, CommandsNotCarriedOutEndTheRunWithStatusOne) {
  struct outcome_case {
    std::string name;
    std::function<void(const scratch_dir&)> arrange;
    std::string script;
    std::string says, last;
    std::string then;  // what follows: the results, the next command, or no snapshot stored
  };
  const std::string results = "have been output   ==========\n";
  const outcome_case cases[] = {
      {"a damaged Krylov restart file",
       [](const scratch_dir& d) { d.write("k_field0001_krylov_restart.dat", "not a restart file"); },
       "pert 0\ninit\nlsa -Nsteps 10 -tol -2 -prefix k_\n",
       "            Unable to load saved state of Krylov subspace.\n",
       "line 3 \"lsa -Nsteps 10 -tol -2 -prefix k_\" (file not read).", results},
      {"a damaged Arnoldi restart file",
       [](const scratch_dir& d) { d.write("a_field0001_arnoldi_restart.dat", "not a restart file"); },
       "pert 0\ninit\nlsa -arpack -Nsteps 10 -tol -2 -prefix a_\n",
       "            Unable to load saved state of Arnoldi computation.\n",
       "line 3 \"lsa -arpack -Nsteps 10 -tol -2 -prefix a_\" (file not read).", results},
      {"a matrix picture of svd",
       [](const scratch_dir& d) { std::filesystem::create_directories(d.path / "s_field0001_vizmat_svd_M.tiff"); },
       "pert 0\ninit\nsvd -Nsteps 10 -tol -2 -prefix s_ -vizmat\n",
       "  Error: could not write the matrix picture \"s_field0001_vizmat_svd_M.tiff\".\n",
       "line 3 \"svd -Nsteps 10 -tol -2 -prefix s_ -vizmat\" (file not written).", results},
      {"vartg without a disturbance", [](const scratch_dir&) {}, "init\nbase\nvartg -Nsteps 5\ntic\n",
       "     Error: The disturbance field has no kinetic energy and cannot be normalised to E_0. VARTG analysis "
       "ended...\n",
       "line 3 \"vartg -Nsteps 5\" (failed).", "   Enter command: >  tic\n"},
      {"dmd with a prefix that is no file name", [](const scratch_dir&) {},
       "init\ndmd -Nsteps 2 -Nframes 3 -prefix -x\n",
       "     Error: the file name \"-x\" begins with \"-\" (an option where none is taken) - \"DMD\" not actioned.\n",
       "line 2 \"dmd -Nsteps 2 -Nframes 3 -prefix -x\" (refused).", ""},
  };
  for (const outcome_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir run("stability_outcome");
    std::filesystem::copy(dir.path, run.path, std::filesystem::copy_options::recursive);
    c.arrange(run);
    const run_result r = run_trelk(run.path, c.script, run_options{.timeout_seconds = 120});
    EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    EXPECT_TRUE(has(r.output, "     Trelk ends with status 1: 1 command was not carried out: " + c.last + "\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "stopped before its end")) << r.output;
    if (c.then.empty())
      EXPECT_FALSE(has(r.output, "Storing DMD snapshot")) << r.output;
    else
      EXPECT_TRUE(has(r.output, c.then)) << r.output;
  }
}

}  // namespace trelk::test

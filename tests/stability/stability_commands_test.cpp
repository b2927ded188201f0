// The arnoldi, lsa, svd and tg commands in whole runs: their refusals in order, arnoldi's
// positional values, and the settings each analysis starts with as its box shows them (the
// defaults, the silent replacements, the option letters). The mesh is one element with no-slip
// walls and N = 3: the Arnoldi vector has 2 entries, fewer than any basis the solver can take,
// so an analysis with the Arnoldi solver ends at its first step with the solver's refusal.
#include <gtest/gtest.h>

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
    dir.write("box.msh", mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
    dir.write("trelk.cfg",
              "mesh_file box.msh\ngvar_n 3\ngvar_dt 0.001\nbtag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\n"
              "btag 4 vel 1 0 0 0\n");
  }
};

const std::string refused_sizes =
    "     ARPACK dnaupd() info = -3: NCV-NEV >= 2 and less than or equal to N.\n\n"
    "     ==========   Trelk terminating due to error from ARPACK routine \"dnaupd()\"   ==========\n";

}  // namespace

// Before init only the not-initialised lines; then the missing perturbation fields (arnoldi
// too: without them its step would end the run announcing that all modes were output); tg
// without a frozen base; arnoldi with too few values; then arnoldi's one step with nev 3 and
// ncv 4 passed on unchanged, which the solver refuses, ending the run with an error status.
TEST_F(StabilityCommands, RefusalsInOrderAndArnoldisValues) {
  const run_result r = run_trelk(dir.path,
                                 "lsa\ntg -arpack\narnoldi 1 6 x_\ninit\nlsa\nsvd\ntg\narnoldi 1 6 x_\npert 0\n"
                                 "init\ntg\nfreeze\narnoldi 1 6\narnoldi 3 4 Ab\n");
  EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
  EXPECT_NE(r.status, 0) << r.output;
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
      "     Error: Insufficient parameters for \"ARNOLDI\". See \"HELP ARNOLDI\" for details.\n",
      "     Performing an Arnoldi iteration to find 3 eigenvalues with 4 Arnoldi vectors per iteration.\n"
      "       The convergence tolerance is 1e-7.\n",
      "     ----------   Arnoldi processing for perturbation field 1   ----------\n" + refused_sizes,
  };
  std::size_t at = 0;
  for (const std::string& l : lines) {
    const std::size_t found = r.output.find(l, at);
    ASSERT_NE(found, std::string::npos) << l << "\n--- after ---\n" << r.output.substr(at);
    at = found + l.size();
  }
  EXPECT_FALSE(has(r.output, "Ab_field0001") && has(r.output, "Saving state")) << r.output;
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
      {"lsa -a -ad -arp -nev 5 -ncv 0 -tol -9.4 -Nsteps 2*250 -prefix MyRun_",
       {arpack, adjoint, "prefix: \"MyRun_\"\n", "sought = 5\n", "Arnoldi basis vectors = 6\n", "tolerance = 1e-9\n",
        "Number of steps = 500\n", "time interval = 0.5 "},
       {}},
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
    const std::string freeze = c.command.rfind("tg", 0) == 0 ? "freeze\n" : "";
    const run_result r = run_trelk(dir.path, "pert 0\ninit\n" + freeze + c.command + "\n");
    EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
    EXPECT_NE(r.status, 0) << c.command << r.output;
    for (const std::string& p : c.present) EXPECT_TRUE(has(r.output, p)) << c.command << ": " << p << r.output;
    for (const std::string& p : c.absent) EXPECT_FALSE(has(r.output, p)) << c.command << ": " << p;
    EXPECT_TRUE(has(r.output, refused_sizes)) << c.command << r.output;
  }
}

}  // namespace trelk::test

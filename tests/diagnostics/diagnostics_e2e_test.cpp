// The diagnostic commands in a whole run: before the solver is initialised each refuses with
// its own line and writes no table; after some steps of a starting channel flow the residual
// and term files are written, and the MHD and Boussinesq diagnostics refuse a run without
// either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "output/tec_reader.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

TEST(DiagnosticsRun, EveryCommandRefusesBeforeInit) {
  scratch_dir dir("diag_e2e");
  // The four ids go round as bottom, right, top, left: boundary 4 at x = 0 carries the inflow
  // profile, boundary 2 at x = 2 the pressure condition, and 1 and 3 are the walls.
  dir.write("chan.msh", mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}));
  dir.write("trelk.cfg", "mesh_file chan.msh\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 'y*(1-y)'\nbtag 2 p 1\n");
  // The script has no init line. A refused command does not stop the run, and the next line is
  // still read.
  const run_result r = run_trelk(dir.path,
                                 "sample -x 1 0.5\nline -p1 0 0 -p2 1 1\nforces 1\nint -u 1\nl2\nresid\nflowrate\n"
                                 "moments -b 1\ncheck\n");
  // None of the nine was carried out: the run ends with status 1 and names the first five.
  EXPECT_EQ(r.status, 1);
  // One unbroken block of text, so a missing refusal, a changed order or an additional line
  // between two commands fails the match. The summary names five commands and counts the rest: 9 -
  // 5 = 4 more.
  const std::string expected =
      "   Enter command: >  sample -x 1 0.5\n"
      "     Error: Solution not initialized (use \"INIT\"). No interpolated flow quantities calculated...\n"
      "   Enter command: >  line -p1 0 0 -p2 1 1\n"
      "     Error: Solution not initialized (use \"INIT\"). LINE command not executed...\n"
      "   Enter command: >  forces 1\n"
      "     Error: Solution not initialized (use \"INIT\"). \"FORCES\" command not executed...\n"
      "   Enter command: >  int -u 1\n"
      "     Error: Solution not initialized (use \"INIT\"). \"INT\" command not executed...\n"
      "   Enter command: >  l2\n"
      "     Computation not initialized (use \"INIT\"). L2 norm not computed.\n"
      "   Enter command: >  resid\n"
      "     Computation not initialized (use \"INIT\"). Residual integral not computed.\n"
      "   Enter command: >  flowrate\n"
      "     Error: Solution not initialized (use \"INIT\"). \"FLOWRATE\" command not executed...\n"
      "   Enter command: >  moments -b 1\n"
      "     Error: Solution not initialized (use \"INIT\"). Body moment not calculated.\n"
      "   Enter command: >  check\n"
      "     Error: Solution not initialized (use \"INIT\"). \"CHECK\" command not executed...\n"
      "   Enter command: > \n"
      "     Trelk ends with status 1: 9 commands were not carried out: line 1 \"sample -x 1 0.5\" (refused), line 2 "
      "\"line -p1 0 0 -p2 1 1\" (refused), line 3 \"forces 1\" (refused), line 4 \"int -u 1\" (refused), line 5 "
      "\"l2\" (refused), and 4 more.\n";
  // The blank line before each prompt aside.
  std::string out;
  // The separators are lines of exactly one space. They are dropped and the line ends put back, so
  // that the output can be searched for the block as a whole.
  for (const std::string& l : split_lines(r.output))
    if (l != " ") out += l + "\n";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  // Eight tables for nine commands: no file is looked for on behalf of check.
  for (const char* table : {"sample.dat", "line.dat", "forces.dat", "integral.dat", "l2_norm.dat", "residual.dat",
                            "flowrate.dat", "moments.dat"})
    EXPECT_FALSE(std::filesystem::exists(dir.path / table)) << table;
}

TEST(DiagnosticsRun, ResidualAndTermFilesOfAStartingFlow) {
  scratch_dir dir("diag_e2e_files");
  dir.write("chan.msh", mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}));
  dir.write("trelk.cfg", "mesh_file chan.msh\ngvar_n 5\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 'y*(1-y)'\n"
                         "btag 2 p 1\n");
  const run_result r = run_trelk(dir.path, "init\nstep 5\ntecpresid\nterms -p run_\ncurrent\nenergies\n");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("     Trelk ends with status 1: 2 commands were not carried out: line 5 \"current\" "
                          "(refused), line 6 \"energies\" (refused).\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("     Warning: Quasi-static MHD solver not active - \"CURRENT\" command not exected.\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("     Error: ENERGIES can only be employed in a Boussinesq simulation...\n"), std::string::npos)
      << r.output;
  const tec_read_file resid = read_tec_file(dir.path / "tecpresid.plt");
  EXPECT_EQ(resid.names, (std::vector<std::string>{"X", "Y", "U", "V", "P", "vort_z"}));
  float umax = 0.0f, pmax = 0.0f;
  // P is read with the index of U, so the two columns must have the same length.
  for (std::size_t i = 0; i < resid.var("U").size(); ++i) {
    umax = std::max(umax, std::fabs(resid.var("U")[i]));
    pmax = std::max(pmax, std::fabs(resid.var("P")[i]));
  }
  EXPECT_GT(umax, 0.0f);  // the flow is still starting
  // Compared without a tolerance: the P column of the residual file has to be zero at every node.
  EXPECT_EQ(pmax, 0.0f);
  // The prefix given with -p goes in front of both names, run_tecp.plt and run_maxvals.dat.
  const tec_read_file terms = read_tec_file(dir.path / "run_tecp.plt");
  EXPECT_EQ(terms.names.size(), 7u);
  // Nodes on the common edge of the two elements count once: with 5 per direction, (2 * 4 + 1) * 5
  // = 45, where separate elements would give 2 * 25 = 50.
  EXPECT_EQ(terms.zones.at(0).nodes, 45);
  EXPECT_TRUE(std::filesystem::exists(dir.path / "run_maxvals.dat"));
}

// The check after init prints its report; mhd switching the potential on afterwards leaves
// the solver to be initialised again, and check says so rather than reading a potential
// that does not exist.
TEST(DiagnosticsRun, CheckAfterInitAndAfterMhd) {
  scratch_dir dir("check_e2e");
  dir.write("chan.msh", mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}));
  dir.write("trelk.cfg",
            "mesh_file chan.msh\ngvar_n 4\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 'y*(1-y)'\nbtag 2 p 1\n");
  const run_result r = run_trelk(dir.path, "init\ncheck extra words\nmhd -a 1\ncheck\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("     Trelk ends with status 1: 1 command was not carried out: line 4 \"check\" (refused).\n"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
  const std::vector<std::string> lines = split_lines(r.output);
  // Index of the first line equal to the given text, or lines.size() if there is none. A missing
  // line therefore looks like one past the end, which the upper bounds below rule out.
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const auto heading = at("   ########## INTEGRITY CHECK OF TRELK SOLVER ##########");
  // Fatal, because the report lines are indexed from the heading.
  ASSERT_LT(heading, static_cast<std::ptrdiff_t>(lines.size())) << r.output;
  EXPECT_EQ(lines[static_cast<std::size_t>(heading) + 2], "   Coordinate system:          Cartesian  ");
  // Two check commands but one heading: the refused one must not start the report.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[static_cast<std::size_t>(heading)]), 1);
  // Only the padded label is compared; what follows it on the line is left open.
  EXPECT_EQ(lines[static_cast<std::size_t>(heading) + 8].substr(0, 38), "   Continuity                         ");
  const auto refusal = at("     Error: Solution not initialized (use \"INIT\"). \"CHECK\" command not executed...");
  EXPECT_GT(refusal, at("   Enter command: >  mhd -a 1")) << r.output;
  // Without this bound a refusal that was not printed would pass the comparison above, its index
  // being lines.size().
  EXPECT_LT(refusal, static_cast<std::ptrdiff_t>(lines.size())) << r.output;
}

}  // namespace trelk::test

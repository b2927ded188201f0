// The scalar-flux, Nusselt, energy-budget, extrema, sheet, boundary, turning-point, circular
// and mesh-point commands in a whole run of a heated channel: before init each refuses with
// its line (meshpts needs no init), after init and a few steps each writes its table.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

TEST(DiagnosticCommandsRun, BeforeAndAfterInit) {
  scratch_dir dir("diag_cmds_e2e");
  write_channel(dir, true);
  const std::string commands =
      "flux\nfluxloc\nnu_horiz_2d -x 0.5 1.5 -y 0 1\nnu_xsect_2d -b 1\nke_evol\nminmax -u\n"
      "sheet -p1 0 0 -p2 0 1 -p3 1 1 -p4 1 0\nbndrysamp -b 1\ngetminmax\ncircf -u u -r 0.5\n";
  const run_result r = run_trelk(dir.path,
                                 commands + "meshpts\ninit\nstep 20\n" + commands + "wvel\ninit\nnu_xsect_2d -b 1\n");
  // The ten refused before init, and after it the circle outside the mesh (line 23) and the
  // Nusselt number without w (line 17).
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("     Trelk ends with status 1: 12 commands were not carried out: line 1 \"flux\" (refused), "
                          "line 2 \"fluxloc\" (refused), line 3 \"nu_horiz_2d -x 0.5 1.5 -y 0 1\" (refused), line 4 "
                          "\"nu_xsect_2d -b 1\" (refused), line 5 \"ke_evol\" (refused), and 7 more.\n"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(has_sanitizer_report(r.output)) << r.output;
  const std::size_t at_init = r.output.find("Enter command: >  init");
  ASSERT_NE(at_init, std::string::npos);
  const std::string before = r.output.substr(0, at_init);
  for (const char* line :
       {"     Error: Solution not initialized (use \"INIT\"). \"FLUX\" command not executed...\n",
        "     Error: Solution not initialized (use \"INIT\"). \"FLUXLOC\" command not executed...\n",
        "     Error: Solution not initialized (use \"INIT\"). NUSSELT command not executed...\n",
        "     Error: Solution not initialized (use \"INIT\"). KE_EVOL not executed...\n",
        "     Error: Solution not initialized (use \"INIT\"). MINMAX command not executed.\n",
        "     Error: Solution not initialized (use \"INIT\"). SHEET command not executed...\n",
        "     Error: Solution not initialized (use \"INIT\"). \"BNDRYSAMP\" command not executed...\n",
        "     Error: Solution not initialized (use \"INIT\"). \"GETMINMAX\" command not executed...\n",
        "     Error: Solution not initialized (use \"INIT\"). \"CIRCF\" command not executed...\n",
        "     Writing mesh points to file \"meshpts.dat\".\n"})
    EXPECT_NE(before.find(line), std::string::npos) << line << before;
  const std::string after = r.output.substr(at_init);
  EXPECT_NE(after.find("integrand evaluations: Nu = "), std::string::npos) << after;
  EXPECT_NE(after.find("Kinetic energy evolution equation - domain integrals of terms:"), std::string::npos);
  EXPECT_NE(after.find("lies outside the mesh: the disc of radius 0.5"), std::string::npos) << after;
  EXPECT_NE(after.find("     Error: NUSSELT command requires the third velocity component"), std::string::npos);
  EXPECT_NE(after.find("Computed 2D cross-section Nusselt number on boundary 1, Nu = "), std::string::npos) << after;
  for (const char* table : {"flux_scalar.dat", "fluxloc_scalar.dat", "nu_horiz_2d.dat", "nu_xsect_2d.dat",
                            "KE_evol_terms.dat", "minmax.dat", "sheet.dat", "bndrysamp.dat", "meshpts.dat"})
    EXPECT_TRUE(std::filesystem::exists(dir.path / table)) << table;
  EXPECT_FALSE(std::filesystem::exists(dir.path / "circf.dat"));
}

// A token where a command takes a file name and no option: one that begins with "-" is a
// mistyped option, refused with its line; no file is written and the next command runs. The
// boundary number of forces is not checked: one that no side carries gives a row of zeros.
TEST(DiagnosticCommandsRun, OptionWhereAFileNameIsTaken) {
  scratch_dir dir("file_name_args");
  write_channel(dir);
  struct wrong_line {
    const char* line;
    const char* message;
  };
  const wrong_line lines[] = {
      {"flowrate -x", "     Error: the file name \"-x\" begins with \"-\" (an option where none is taken) - "
                      "\"FLOWRATE\" not actioned.\n"},
      {"forces 1 -f", "     Error: the file name \"-f\" begins with \"-\" (an option where none is taken) - "
                      "\"FORCES\" not actioned.\n"},
      {"stab -File", "     Error: the file name \"-File\" begins with \"-\" (an option where none is taken) - "
                     "\"STAB\" not actioned.\n"},
      {"track sample -1", "     Error: the file name \"-1\" begins with \"-\" (an option where none is taken) - "
                          "\"TRACK\" not actioned.\n"},
      {"track saveold -o", "     Error: the file name \"-o\" begins with \"-\" (an option where none is taken) - "
                           "\"TRACK\" not actioned.\n"},
  };
  std::string script = "pert 1\ninit\n";
  for (const wrong_line& w : lines) script += std::string(w.line) + "\n";
  const auto files = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> before = files();
  const run_result r = run_trelk(dir.path, script + "forces 99 f99.dat\nflowrate\n");
  ASSERT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("     Trelk ends with status 1: 5 commands were not carried out: line 3 \"flowrate -x\" "
                          "(refused), line 4 \"forces 1 -f\" (refused), line 5 \"stab -File\" (refused), line 6 "
                          "\"track sample -1\" (refused), line 7 \"track saveold -o\" (refused).\n"),
            std::string::npos)
      << r.output;
  for (const wrong_line& w : lines) {
    const std::size_t at = r.output.find(std::string("Enter command: >  ") + w.line + "\n");
    ASSERT_NE(at, std::string::npos) << w.line;
    const std::size_t next = r.output.find("Enter command: >", at + 1);
    EXPECT_EQ(r.output.substr(at, next - at), std::string("Enter command: >  ") + w.line + "\n" + w.message + " \n   ")
        << w.line;
  }
  std::set<std::string> after = files();
  EXPECT_EQ(after.erase("f99.dat") + after.erase("flowrate.dat"), 2u);
  EXPECT_EQ(after, before);
  // Boundary 99 is carried by no side: the time, then six zero forces.
  const std::vector<std::string> rows = split_lines(dir.read("f99.dat"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], std::string("  0.00000000000000000E+00") + [] {
    std::string zeros;
    for (int i = 0; i < 6; ++i) zeros += "  0.00000000000000000E+00";
    return zeros;
  }());
}

// A run from a pipe whose command did not do what it was asked ends with status 1 and names
// it: a mesh-point table into a folder that does not exist, a sample of the one point it was
// given outside the mesh. A line that leaves the mesh marks its points outside in its table:
// it was carried out.
TEST(DiagnosticCommandsRun, ACommandNotCarriedOutEndsTheRunWithStatusOne) {
  struct run_case {
    const char* command;
    const char* named;  // empty for a command that was carried out
  };
  const run_case cases[] = {
      {"meshpts -f nodir/mesh.dat", "line 2 \"meshpts -f nodir/mesh.dat\" (file not written)"},
      {"sample -x 2.5 0.5", "line 2 \"sample -x 2.5 0.5\" (refused)"},
      {"line -p1 1.5 0.5 -p2 2.5 0.5 -n 3", ""},
  };
  for (const run_case& c : cases) {
    scratch_dir dir("not_carried_out");
    write_channel(dir);
    const run_result r = run_trelk(dir.path, "init\n" + std::string(c.command) + "\n");
    const bool carried_out = *c.named == '\0';
    EXPECT_EQ(r.status, carried_out ? 0 : 1) << c.command << "\n" << r.output;
    if (carried_out)
      EXPECT_EQ(r.output.find("Trelk ends with status"), std::string::npos) << c.command << "\n" << r.output;
    else
      EXPECT_NE(r.output.find("     Trelk ends with status 1: 1 command was not carried out: " + std::string(c.named) +
                              ".\n"),
                std::string::npos)
          << c.command << "\n"
          << r.output;
  }
}

}  // namespace trelk::test

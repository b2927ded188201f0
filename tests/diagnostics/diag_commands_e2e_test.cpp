// The scalar-flux, Nusselt, energy-budget, extrema, sheet, boundary, turning-point, circular
// and mesh-point commands in a whole run of a heated channel: before init each refuses with
// its line (meshpts needs no init), after init and a few steps each writes its table.
#include <gtest/gtest.h>

#include <filesystem>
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
  EXPECT_EQ(r.status, 0) << r.output;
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

}  // namespace trelk::test

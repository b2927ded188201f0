// Start-up: the environment report as a user sees it, and the floating-point mode.
#include "app/main.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

int count_of(const std::string& out, const std::string& piece) {
  int n = 0;
  for (std::size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + piece.size())) ++n;
  return n;
}

bool has_line(const std::string& out, const std::string& line) {
  for (const auto& l : test::split_lines(out))
    if (l == line) return true;
  return false;
}

TEST(Startup, ReportsWhereInputComesFromAndEndsCleanly) {
  test::scratch_dir dir("startup");
  dir.write("sq.msh", test::mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 1, 1, 1}));
  dir.write("trelk.cfg", "mesh_file sq.msh\nbtag 1 vel 1\n");
  const auto piped = test::run_trelk(dir.path, "exit\n");
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(has_line(piped.output, "   Detecting output destination --> disk file")) << piped.output;
  EXPECT_TRUE(has_line(piped.output, "   Detecting input destination --> file / pipe")) << piped.output;
  EXPECT_TRUE(has_line(piped.output, "     Process ID 0 (1 of 1) is active with 1 thread!"));
  const auto from_file = test::run_trelk(dir.path, "exit\n", true);
  EXPECT_TRUE(has_line(from_file.output, "   Detecting input  destination --> disk file")) << from_file.output;
  // The memory report is the last output.
  const auto lines = test::split_lines(from_file.output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 1].rfind("     Peak memory usage:    ", 0), 0u);
}

// The statements of trelk.cfg on the small channel (walls 1 and 3, the inflow 4, the outflow 2,
// in lines 1 to 6) that are not taken, each for a reason of its own, as line 7: each counts,
// is named before the welcome box (by its line, or by its keyword or its values where a line of
// the summary names those), and a run from a pipe or a file ends with status 1, naming it in its
// last line. One with a formula in error is not applied at all, and init is refused naming it,
// which ends such a run there. A clean statement ends with status 0 and no such line.
TEST(Startup, EveryCfgStatementNotTakenCountsAndIsNamed) {
  const std::string carried = "     ***** WARNING: Not carried out in \"trelk.cfg\", so they had no effect: line 7 ";
  const std::string fewer = "     ***** WARNING: Fewer values than their statements need in \"trelk.cfg\": ";
  const std::string unknown = "     ***** WARNING: Not recognised in \"trelk.cfg\", so their lines had no effect: ";
  const struct {
    std::string statement;
    std::string warning;  // where it stands; empty: none
    std::string summary;  // its line of the summary; empty: none
    const char* why;      // in the run's last line; nullptr: carried out
    bool in_error;        // not applied, init refused
  } cases[] = {
      {"gvar_rkv 10", "", "", nullptr, false},
      {"btag 5 vel 1 '4*y*(1-y)' 0",
       "\"btag\" statement ignored - mesh file does not contain a boundary with ID = 5 *****",
       carried + "\"btag 5 vel 1 '4*y*(1-y)' 0\". *****", "refused", false},
      {"btag 4 vell 1 '4*y*(1-y)' 0", "Variable name \"vell\" not recognised in \"btag\" statement",
       carried + "\"btag 4 vell 1 '4*y*(1-y)' 0\". *****", "refused", false},
      {"btag 1 vel 7 0 0", "Boundary type 7 not recognised in \"btag\" statement",
       carried + "\"btag 1 vel 7 0 0\". *****", "refused", false},
      {"btag 1", "Insufficient parameters supplied to \"btag\" command", fewer + "\"btag\" (line 7). *****", "refused",
       false},
      {"gvar_rkv '1/0'", "\"gvar_rkv\" formula could not be evaluated; the value stays 100. *****",
       carried + "\"gvar_rkv '1/0'\". *****", "refused", false},
      {"gvar_rkv -1", "\"gvar_rkv\" must be positive; the value stays 100. *****", carried + "\"gvar_rkv -1\". *****",
       "refused", false},
      {"gvar_rkv -5", "\"gvar_rkv\" must be positive; the value stays 100. *****", carried + "\"gvar_rkv -5\". *****",
       "refused", false},
      {"gvar_n 0", "\"gvar_n\" needs at least 2 nodes per element edge; N stays 5. *****",
       carried + "\"gvar_n 0\". *****", "refused", false},
      {"gvar_kink 3 1", "\"gvar_kink\" element 3, vertex 1 is not in the mesh", carried + "\"gvar_kink 3 1\". *****",
       "refused", false},
      {"gvar_usrvar x 5", "\"gvar_usrvar\" name \"x\" is a variable of the formulas. No action taken. *****",
       carried + "\"gvar_usrvar x 5\". *****", "refused", false},
      {"gvar_rvk 10", "\"gvar_rvk\" command is not recognised.", unknown + "\"gvar_rvk\". *****", "not recognised",
       false},
      {"( the outflow x = 2), Re = 10. )",
       "No keyword in line 7 of trelk.cfg \"( the outflow x = 2), Re = 10. )\": a comment in brackets ends at its "
       "matching \")\", and the rest of the line was read as items. *****",
       carried + "\"( the outflow x = 2), Re = 10. )\". *****", "not recognised", false},
      {"gvar_rkv '10+'", "\"gvar_rkv\" statement not applied: its formula is in error; the value stays 100.",
       carried + "\"gvar_rkv '10+'\". *****", "refused", true},
      {"btag 4 vel 1 '4*y*(1-y)' '0.3+'", "\"btag\" statement not applied: its formula is in error.",
       carried + "\"btag 4 vel 1 '4*y*(1-y)' '0.3+'\". *****", "refused", true},
      {"gvar_init_field '0.3+' '0.1)'", "\"gvar_init_field\" statement not applied: its formula is in error.",
       carried + "\"gvar_init_field '0.3+' '0.1)'\". *****", "refused", true},
      {"gvar_usrvar aa '2+'", "\"gvar_usrvar\" statement not applied: its formula is in error.",
       carried + "\"gvar_usrvar aa '2+'\". *****", "refused", true},
  };
  bool as_file = false;
  for (const auto& c : cases) {
    test::scratch_dir dir("startup-cfg");
    test::write_channel(dir);
    dir.write("trelk.cfg", dir.read("trelk.cfg") + c.statement + "\n");
    as_file = !as_file;
    const test::run_result r = test::run_trelk(dir.path, "init\nstep 2\n", as_file);
    const std::vector<std::string> lines = test::split_lines(r.output);
    ASSERT_GE(lines.size(), 3u) << c.statement;
    const auto box = std::find(lines.begin(), lines.end(),
                               "     .-----------------------------------------------------------------------.");
    ASSERT_NE(box, lines.end()) << r.output;
    const auto before_box = [&](const std::string& line) { return std::find(lines.begin(), box, line) != box; };
    const std::string last = lines[lines.size() - 3];
    if (c.why == nullptr) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("Trelk ends with status"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("\n   t = 0.199999995529652E-01, max change"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.statement << "\n" << r.output;
    EXPECT_EQ(count_of(r.output, c.warning), 1) << c.statement << "\n" << r.output;
    EXPECT_TRUE(before_box(c.summary)) << c.statement << "\n" << r.output;
    const std::string named = "line 7 of trelk.cfg \"" + c.statement + "\" (" + c.why + ")";
    if (!c.in_error) {
      EXPECT_EQ(last, "     Trelk ends with status 1: 1 command was not carried out: " + named + ".") << r.output;
      EXPECT_NE(r.output.find("\n   t = "), std::string::npos) << c.statement << "\n" << r.output;
      continue;
    }
    EXPECT_EQ(last, "     Trelk ends with status 1: 2 commands were not carried out: " + named +
                        ", line 1 \"init\" (refused).")
        << r.output;
    EXPECT_NE(
        r.output.find("   Enter command: >  init\n     Error! \"INIT\" refused: line 7 of trelk.cfg \"" + c.statement +
                      "\" was not applied, its formula in error; correct \"trelk.cfg\" and start Trelk again.\n"
                      "     Trelk terminating: the solver could not be initialised.\n"),
        std::string::npos)
        << r.output;
  }
  // At a terminal init is refused in the same words, and the user goes on; stokes and endo,
  // which set the flow up themselves, are refused as init is.
  test::scratch_dir dir("startup-cfg-terminal");
  test::write_channel(dir);
  dir.write("trelk.cfg", dir.read("trelk.cfg") + "gvar_init_field '0.3+' '0.1)'\n");
  const test::run_result t =
      test::run_trelk_at_terminal(dir.path, {"stokes", "endo -m 0", "init", "step 2", "exit"}, 120);
  EXPECT_EQ(t.status, 0) << t.output;
  for (const char* word : {"STOKES", "ENDO", "INIT"})
    EXPECT_EQ(count_of(t.output, std::string("     Error! \"") + word + "\" refused: line 7 of trelk.cfg"), 1)
        << t.output;
  EXPECT_EQ(t.output.find("Stokes"), std::string::npos) << t.output;
  EXPECT_EQ(t.output.find("Initialization completed"), std::string::npos) << t.output;
  EXPECT_NE(t.output.find("cannot be executed until solution initialized"), std::string::npos) << t.output;
  EXPECT_EQ(t.output.find("Trelk ends with status"), std::string::npos) << t.output;
}

TEST(Startup, InstructionSetLine) {
  EXPECT_EQ(instruction_set_line(0, 0, 0), "   Detected instruction sets:");
  EXPECT_EQ(instruction_set_line((1u << 25) | (1u << 26), (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 28),
                                 (1u << 5) | (1u << 16)),
            "   Detected instruction sets: SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AVX AVX2 AVX-512F");
  EXPECT_EQ(instruction_set_line(1u << 26, 0, 1u << 5), "   Detected instruction sets: SSE2 AVX2");
}

TEST(Startup, FlushToZeroMakesSubnormalsZero) {
  volatile double tiny = DBL_MIN;
  volatile double half = 0.5;
  EXPECT_NE(tiny * half, 0.0);
  set_flush_to_zero();
  EXPECT_EQ(tiny * half, 0.0);
#if defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() & ~(0x8000u | 0x0040u));
#endif
}

}  // namespace
}  // namespace trelk

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/reset_records.hpp"
#include "app/startup.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "mesh/config.hpp"
#include "mesh/mesh.hpp"
#include "state/run_settings.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {

// Boundary ids 1 bottom, 2 right, 3 top, 5 left.
setup_run with_cfg(const std::string& statements) {
  scratch_dir dir("cfg");
  return run_setup(dir, "mesh_file m.msh\n" + statements, "m.msh", mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 5}));
}

bool has(const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; }

int count_of(const std::string& out, const std::string& piece) {
  int n = 0;
  for (std::size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + piece.size())) ++n;
  return n;
}

double eval(std::int32_t fn, double t = 0, double x = 0, double y = 0) {
  double v = 0.0;
  const std::vector<double> vals = {t, x, y, 0, 0, 100, 0};
  S_EVALUATEFN_REAL(fn, vals, v);
  return v;
}

}  // namespace

TEST(ThisId, DigitsAndTypes) {
  const std::int32_t code = 4321;  // w periodic, v outlet, u Neumann, p Dirichlet
  EXPECT_TRUE(THIS_ID("p", "dirichlet", code));
  EXPECT_TRUE(THIS_ID("u", "NEUMANN", code));
  EXPECT_TRUE(THIS_ID("vel", "neumann", code));
  EXPECT_TRUE(THIS_ID("velocity", "neumann", code));
  EXPECT_TRUE(THIS_ID("v", "outlet", code));
  EXPECT_TRUE(THIS_ID("W ", "periodic", code));
  EXPECT_FALSE(THIS_ID("s", "dirichlet", code));
  EXPECT_FALSE(THIS_ID("q", "dirichlet", code));
  EXPECT_FALSE(THIS_ID("p", "wall", code));
  EXPECT_FALSE(THIS_ID("pressure", "dirichlet", code));
  EXPECT_TRUE(THIS_ID("x", "dirichlet", 1000000));
}

TEST(Btag, CodesFormulasAndReportLines) {
  const setup_run r = with_cfg(
      "btag 5 vel 1 'x*cos(t)' '2.0' '3.0'\n"
      "btag 3 vel 2 1.0\n"
      "btag 1 vel 1\nbtag 1 w 2 'y'\n"
      "btag 2 u 1\nbtag 2 p 3\nbtag 2 e 3\n");
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_EQ(bc_table.bc_code[5], 1110);
  EXPECT_EQ(bc_table.bc_code[3], 2220);
  EXPECT_EQ(bc_table.bc_code[1], 2110);
  EXPECT_EQ(bc_table.bc_code[2], 300013);  // e outlet: stored, not reported
  EXPECT_EQ(bc_table.bc_text_u[5], "x*cos(t)");
  EXPECT_NEAR(eval(bc_table.bc_fn_u[5], 0.0, 2.0), 2.0, 1e-15);
  EXPECT_NEAR(eval(bc_table.bc_fn_w[5]), 3.0, 1e-15);
  EXPECT_NEAR(eval(bc_table.bc_fn_w[1], 0, 0, 0.25), 0.25, 1e-15);
  EXPECT_EQ(bc_table.bc_text_u[2], "0");
  EXPECT_TRUE(model_switches.isMHD);
  EXPECT_TRUE(has(r.output, "     Bndry 5: Dirichlet u,v,(w)-velocity, fns = x*cos(t) 2 3\n")) << r.output;
  EXPECT_TRUE(has(r.output, "     Bndry 3: Neumann u,v,(w)-velocity, fns = 1 0 0\n"));
  EXPECT_TRUE(has(r.output, "     Bndry 1: Neumann w-velocity, fn = y\n"));
  EXPECT_TRUE(has(r.output, "     Bndry 2: Outlet boundary specified for pressure field\n"));
  for (const char* id : {"1", "2", "3", "5"})
    EXPECT_FALSE(has(r.output, std::string("No boundary condition specified for boundary number ") + id + "."));
  EXPECT_TRUE(has(r.output, "No boundary condition specified for boundary number 4."));  // not in the mesh
}

TEST(Btag, RefusedStatementsChangeNothing) {
  const setup_run r = with_cfg(
      "btag 1 vel\nbtag 9 u 1\nbtag 0 u 1\nbtag 2 q 1\nbtag 2 u 7\nbtag 2 s -1\n");
  ASSERT_FALSE(r.stopped) << r.output;
  for (const std::int32_t c : bc_table.bc_code) EXPECT_EQ(c, 0);
  EXPECT_FALSE(model_switches.isScalar);
  EXPECT_TRUE(has(r.output, "     ***** WARNING: Insufficient parameters supplied to \"btag\" command in Trelk configuration file. No action taken. *****\n"));
  EXPECT_TRUE(has(r.output, "\"btag\" statement ignored - mesh file does not contain a boundary with ID = 9 *****\n"));
  EXPECT_TRUE(has(r.output, "\"btag\" statement ignored - mesh file does not contain a boundary with ID = 0 *****\n"));
  EXPECT_TRUE(has(r.output, "     ***** WARNING: Variable name \"q\" not recognised in \"btag\" statement in Trelk configuration file. *****\n"));
  EXPECT_TRUE(has(r.output, "     ***** WARNING: Boundary type 7 not recognised"));
  EXPECT_TRUE(has(r.output, "     ***** WARNING: Boundary type -1 not recognised"));
  // Every boundary is noted, in ascending order, before the sizes line.
  const std::size_t n1 = r.output.find("boundary number 1. *****"), n5 = r.output.find("boundary number 5. *****");
  EXPECT_LT(n1, n5);
  EXPECT_LT(n5, r.output.find("nodes per element"));
  EXPECT_TRUE(has(r.output, "                 axis condition (if on axis in a cylindrical-coordinate\n"));
}

TEST(CfgNumeric, RunSettingsAndTheirLines) {
  setup_run r = with_cfg("");
  EXPECT_EQ(run_settings.dt, 0.009999999776482582);
  EXPECT_TRUE(has(r.output, "     25 nodes per element (9 inner, 16 boundary).\n"));
  r = with_cfg("GVAR_RKV 200\ngvar_dt 0.1/rkv\ngvar_n 3\ngvar_n 1\n");
  EXPECT_EQ(run_settings.RKV, 200.0);
  EXPECT_EQ(run_settings.dt, 0.0005);
  EXPECT_EQ(mesh_data.Nqdpts, 3);
  EXPECT_EQ(mesh_data.Nqdpts_sq, 9);
  EXPECT_TRUE(has(r.output, "     Parsed function \"200\" for reciprocal kinematic viscosity.\n     Reciprocal kinematic viscosity RKV = 200\n")) << r.output;
  EXPECT_TRUE(has(r.output, "     Time step dt = 0.5E-03\n"));
  EXPECT_TRUE(has(r.output, "     Element nodes per side N = 3\n"));
  EXPECT_TRUE(has(r.output, "\"gvar_n\" needs at least 2 nodes per element edge; N stays 3."));
  EXPECT_TRUE(has(r.output, "     9 nodes per element (1 inner, 8 boundary).\n"));
  // rkv is 0 while gvar_rkv itself is evaluated: 2*rkv gives 0, no viscosity a fluid has,
  // and is refused like every value not above 0.
  r = with_cfg("gvar_dt 0.1/rkv\ngvar_rkv 2*rkv\n");
  EXPECT_EQ(run_settings.dt, 0.001);
  EXPECT_EQ(run_settings.RKV, 100.0);
  EXPECT_TRUE(has(r.output, "     ***** WARNING: \"gvar_rkv\" must be positive; the value stays 100. *****\n")) << r.output;
  r = with_cfg("gvar_rkv 50\ngvar_rkv -3\ngvar_rkv 'sqrt(-1)'\n");
  EXPECT_EQ(run_settings.RKV, 50.0);
  EXPECT_TRUE(has(r.output, "     ***** WARNING: \"gvar_rkv\" must be positive; the value stays 50. *****\n"));
  // A formula that fails keeps the value and warns.
  r = with_cfg("gvar_dt 0.02\ngvar_dt\ngvar_dt 'sin('\ngvar_rkv 1/0\n");
  EXPECT_EQ(run_settings.dt, 0.02);
  EXPECT_EQ(run_settings.RKV, 100.0);
  EXPECT_TRUE(has(r.output, "     ***** WARNING: \"gvar_dt\" formula could not be evaluated; the value stays 0.2E-01. *****\n")) << r.output;
  EXPECT_TRUE(has(r.output, "     ***** WARNING: \"gvar_rkv\" formula could not be evaluated; the value stays 100. *****\n"));
  // No scalar diffusion, or a negative one, would leave init an operator it cannot build.
  r = with_cfg("gvar_scalar_diff 0.5\ngvar_scalar_diff 0\ngvar_scalar_diff -2\n");
  EXPECT_EQ(model_switches.scalar_diff, 0.5);
  EXPECT_EQ(count_of(r.output, "     ***** WARNING: \"gvar_scalar_diff\" must be positive; the value stays 0.5. *****\n"), 2)
      << r.output;
  r = with_cfg("gvar_scalar_diff 0.5\ngvar_mhd_coeff\ngvar_scalar_uvel_forcing 2e-3\ngvar_scalar_vvel_forcing 3\n");
  EXPECT_TRUE(model_switches.isScalar);
  EXPECT_EQ(model_switches.scalar_diff, 0.5);
  EXPECT_FALSE(model_switches.isMHD);
  EXPECT_TRUE(model_switches.isScalarUvelForcing);
  EXPECT_EQ(model_switches.scalar_uvel_coeff, 2e-3);
  EXPECT_EQ(model_switches.scalar_vvel_coeff, 3.0);
  EXPECT_TRUE(has(r.output, "     Scalar diffusion coefficient = 0.5000000000\n")) << r.output;
  EXPECT_TRUE(has(r.output, "     Insufficient parameters for the MHD prefactor - see \"HELP GVAR_MHD_COEFF\".\n"));
}

TEST(CfgNumeric, ElementSizesBeyondTheBuildEndTheRun) {
  // A slip in gvar_n: nodes per element, nodes in all, or entries of the derivative operators
  // beyond the 32-bit numbering; each stops the run with its count, before any allocation.
  struct n_case {
    const char* n;
    int nx;  // elements along x of a one-element-high strip
    const char* line;
  };
  const n_case cases[] = {
      {"100000", 2, "     ***** ERROR! Elements of N = 100000 nodes per edge have 10000000000 nodes, more than this build can number. *****\n"},
      {"2147483647", 2, "     ***** ERROR! Elements of N = 2147483647 nodes per edge have 0.4612E+19 nodes, more than this build can number. *****\n"},
      {"2000", 2, "     ***** ERROR! Elements of N = 2000 nodes per edge need 8000000000 entries in each derivative operator, more than this build can number. *****\n"},
      {"1290", 1300, "     ***** ERROR! 1300 elements of 1664100 nodes are more than this build can number. *****\n"},
  };
  for (const n_case& c : cases) {
    scratch_dir dir("cfg-n");
    const setup_run r = run_setup(dir, std::string("mesh_file m.msh\ngvar_n ") + c.n + "\n", "m.msh",
                                  mesh_rect(c.nx, 1, 0, 1, 0, 1, {1, 2, 3, 4}));
    EXPECT_TRUE(r.stopped) << c.n;
    EXPECT_EQ(r.status, TRELK_EXIT_FATAL);
    EXPECT_TRUE(has(r.output, std::string(c.line) + "     *****        \"gvar_n\" statement refused - Trelk terminating. *****\n"))
        << r.output;
    EXPECT_EQ(mesh_data.Nqdpts, 5) << c.n;
  }
  // Within the numbering, but more memory than the machine has for the derivative operators
  // (two of N^3 entries of 12 bytes): only tried where that is so.
  if (2.0 * 1290.0 * 1290.0 * 1290.0 * 12.0 > static_cast<double>(PHYSICAL_MEMORY_BYTES())) {
    scratch_dir dir("cfg-n");
    const setup_run r = run_setup(dir, "mesh_file m.msh\ngvar_n 1290\n", "m.msh", mesh_rect(2, 1, 0, 1, 0, 1, {1, 2, 3, 4}));
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(has(r.output, "     ***** ERROR! Elements of N = 1290 nodes per edge need 49134 MB for the derivative operators, more than the "))
        << r.output;
  }
}

TEST(CfgUserVariables, ExpandedAndSubstitutedMostRecentFirst) {
  const setup_run r = with_cfg("gvar_dt b\ngvar_usrvar a 2\ngvar_usrvar b a*3\ngvar_rkv b+1\ngvar_usrvar c\n");
  EXPECT_EQ(usrvar_table.Nusrvar, 2);
  EXPECT_EQ(usrvar_table.usrvar_value[1], "6");
  EXPECT_EQ(run_settings.RKV, 7.0);
  EXPECT_TRUE(has(r.output, "     User-specified variable \"b = 6\" created.\n")) << r.output;
  EXPECT_TRUE(has(r.output, "     Insufficient parameters for creation of a user-defined variable - see \"HELP GVAR_USRVAR\".\n"));
  // b was not defined yet: the first formula names an unknown variable and keeps dt.
  EXPECT_EQ(run_settings.dt, 0.009999999776482582);
}

// A user variable named after a variable of the formulas, or after one defined already, would
// change every later formula that names it: such a statement is refused and the later formulas
// read x, dudx and the first a as they stand.
TEST(CfgUserVariables, NamesOfFormulaVariablesAndRepeatsAreRefused) {
  const setup_run r = with_cfg("gvar_usrvar x 5\ngvar_usrvar dudx 2\ngvar_usrvar rkv 3\ngvar_usrvar a 2\n"
                               "gvar_usrvar a 3\ngvar_usrvar s 1\ngvar_usrvar dsdz 1\ngvar_usrvar xa 4\n"
                               "gvar_rkv a*xa\n");
  EXPECT_EQ(usrvar_table.Nusrvar, 2);
  EXPECT_EQ(usrvar_table.usrvar_name, (std::vector<std::string>{"a", "xa"}));
  EXPECT_EQ(usrvar_table.usrvar_value[0], "2");
  EXPECT_EQ(run_settings.RKV, 8.0);
  for (const char* name : {"x", "dudx", "rkv", "s", "dsdz"})
    EXPECT_TRUE(has(r.output, std::string("     ***** WARNING: \"gvar_usrvar\" name \"") + name +
                                  "\" is a variable of the formulas. No action taken. *****\n"))
        << name << r.output;
  EXPECT_TRUE(has(r.output, "     ***** WARNING: \"gvar_usrvar\" name \"a\" is a user-specified variable already. No "
                            "action taken. *****\n"))
      << r.output;
}

// A formula too long once the user variables are in is not applied, as one in error: the
// statements keep what they had, and init is refused naming the first.
TEST(CfgUserVariables, FormulaTooLongAfterSubstitutionIsRefused) {
  std::string big = "x";
  while (big.size() < 900) big += "+x";
  const std::string ten = "'a+a+a+a+a+a+a+a+a+a'";
  const setup_run r = with_cfg("gvar_usrvar a " + big + "\ngvar_dt " + ten + "\nbtag 1 u 1 " + ten + "\ngvar_forcing_fu " + ten + "\n");
  EXPECT_EQ(run_settings.dt, 0.009999999776482582);
  EXPECT_EQ(bc_table.bc_code[1], 0);
  EXPECT_EQ(cfg_functions.forcing_kind_fu, 0);
  EXPECT_TRUE(has(r.output,
                  "     ***** WARNING: \"gvar_dt\" statement not applied: its formula is too long; the value "
                  "stays 0.999999977648258E-02. \"INIT\" is refused until it is corrected. *****\n"))
      << r.output;
  for (const char* keyword : {"btag", "gvar_forcing_fu"})
    EXPECT_TRUE(has(r.output, std::string("     ***** WARNING: \"") + keyword +
                                  "\" statement not applied: its formula is too long. \"INIT\" is refused until it is "
                                  "corrected. *****\n"))
        << keyword;
  EXPECT_EQ(cfg_not_applied.where,
            (std::vector<std::string>{"line 3 of trelk.cfg", "line 4 of trelk.cfg", "line 5 of trelk.cfg"}));
  EXPECT_EQ(CFG_INIT_REFUSAL(), "     Error! \"INIT\" refused: line 3 of trelk.cfg \"gvar_dt " + ten +
                                    "\" was not applied, its formula in error (and 2 more statements); correct "
                                    "\"trelk.cfg\" and start Trelk again.");
}

TEST(CfgFormulas, FlagsHandlesAndForcingKinds) {
  const setup_run r = with_cfg(
      "gvar_init_field 1.0\ngvar_init_scalar_field\ngvar_analytic_u\ngvar_analytic_s\ngvar_analytic_v 'SIN(X)'\n"
      "gvar_forcing_fu 1.0\ngvar_forcing_fv x+y\ngvar_forcing_fw 'sin(t)'\ngvar_forcing_fs t+x\n"
      "gvar_forcing_gu rkv\ngvar_forcing_gv sr\ngvar_forcing_gw 'rand(1)'\ngvar_forcing_gs\n");
  const cfg_functions_t& c = cfg_functions;
  EXPECT_TRUE(c.has_init_field);
  EXPECT_NEAR(eval(c.init_fn_u), 1.0, 0);
  EXPECT_GT(c.init_fn_p, 0);
  EXPECT_FALSE(c.has_init_scalar);
  EXPECT_TRUE(c.has_analytic);
  EXPECT_FALSE(c.has_analytic_u);
  EXPECT_TRUE(c.has_analytic_v);
  EXPECT_GT(c.analytic_fn_u, 0);
  EXPECT_EQ((std::vector<int>{c.forcing_kind_fu, c.forcing_kind_fv, c.forcing_kind_fw, c.forcing_kind_fs,
                              c.forcing_kind_gu, c.forcing_kind_gv, c.forcing_kind_gw, c.forcing_kind_gs}),
            (std::vector<int>{1, 2, 3, 4, 1, 4, 4, 0}));
  for (const char* line :
       {"     Parsed function \"1\" for initial u-velocity field.\n     Parsed function \"0\" for initial v-velocity field.\n"
        "     Parsed function \"0\" for initial w-velocity field.\n     Parsed function \"0\" for initial p-velocity field.\n",
        "\n     ***** WARNING: Insufficient parameters for initial scalar field function. *****\n\n",
        "     ***** WARNING: Missing expression for u-velocity. *****\n           Field will be assumed to have a zero value.\n\n"
        "     Parsed function \"0\" for analytic u-velocity field expression.\n",
        "\n           Field will be assumed to have a zero value.\n\n     Parsed function \"0\" for analytic scalar field expression.\n",
        "     Parsed function \"sin(x)\" for analytic v-velocity field expression.\n",
        "     Forcing term: Parsed function \"x+y\" for v-momentum equation.\n",
        "     Linear forcing term: Parsed function \"rkv\" for u-momentum equation.\n",
        "     ***** WARNING: Insufficient parameters for s-momentum linear forcing term. *****\n"
        "                    A function must be supplied after the\n                     \"gvar_forcing_gs\" statement.\n"})
    EXPECT_TRUE(has(r.output, line)) << line << "\n----\n" << r.output;
}

// A formula with two operands in a row or an empty argument draws the compiler's box in every
// statement, also where the simplifier would have made it whole: 2(0.1) was the time step
// 20.1, and 3(h) with h = 2 the number 32. A number keeps its value; a user variable so
// written is not created.
TEST(CfgFormulas, OperandsOutOfPlaceDrawTheBox) {
  const setup_run r = with_cfg(
      "btag 5 vel 1 '4*y(1-y)' 0\ngvar_init_field '2x' 'y(1-y)'\ngvar_usrvar h 2\ngvar_usrvar k '3(h)'\n"
      "gvar_dt '2(0.1)'\ngvar_rkv 'max(,2)'\n");
  ASSERT_FALSE(r.stopped) << r.output;
  for (const char* error :
       {"Two operands without an operator between them: 4*y(1-y)", "Two operands without an operator between them: 2x",
        "Two operands without an operator between them: y(1-y)",
        "Two operands without an operator between them: 3((2))",
        "Two operands without an operator between them: 2(0.1)", "Empty argument of: max("})
    EXPECT_EQ(count_of(r.output, std::string("#  \"") + error + "\".\n"), 1) << error << "\n" << r.output;
  // None of them is applied; the user variable k is not created.
  EXPECT_EQ(usrvar_table.usrvar_name, std::vector<std::string>{"h"});
  EXPECT_EQ(bc_table.bc_code[5], 0);
  EXPECT_FALSE(cfg_functions.has_init_field);
  EXPECT_EQ(run_settings.dt, 0.009999999776482582);
  EXPECT_EQ(run_settings.RKV, 100.0);
  EXPECT_EQ(cfg_not_applied.text.size(), 5u);
}

TEST(CfgStatements, DispatchWarningsAndGeometryStatements) {
  const setup_run r = with_cfg(
      "gvar_re 100\nmesh_files x\nmesh_shift m.msh 1\nmesh_file other.msh\n"
      "gvar_circular 0 0\ngvar_circular 1 2 0.001\ngvar_circular 1 2\ngvar_circular 1\n"
      "gvar_curve 3\ngvar_curve 3\ngvar_curve 5\ngvar_curve\n"
      "gvar_kink 2 3\ngvar_kink 1 4\ngvar_kink 7 1\ngvar_kink 1 5\ngvar_kink 1\n"
      "gvar_rkv 100 (inverse viscosity)\n");
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_TRUE(has(r.output, "     ***** WARNING: \"gvar_re\" command is not recognised. Type \"HELP\" on Trelk command line for assistance. *****\n"));
  EXPECT_TRUE(has(r.output, "     ***** WARNING: Command \"mesh_files\" in Trelk configuration file not recognized. *****\n"));
  EXPECT_FALSE(has(r.output, "\"mesh_shift\""));
  EXPECT_EQ(mesh_settings.circ_centre, (std::array<double, 2>{1, 2}));
  EXPECT_EQ(mesh_settings.circ_tol, 1e-5);
  EXPECT_TRUE(has(r.output, "     Fitting circular arcs to element edges a constant radial distance from (1, 2) with tolerance 0.1E-02\n"));
  EXPECT_TRUE(has(r.output, "    ***** WARNING: \"gvar_circular\" requires x- and y-coordinates to be supplied. *****\n"));
  EXPECT_EQ(mesh_settings.curve_ids, (std::vector<std::int32_t>{3, 3, 5}));
  EXPECT_EQ(mesh_settings.Ncurve_ids, 3);
  EXPECT_TRUE(has(r.output, "     Applying automatic curvature to boundaries with ID 5\n"));
  EXPECT_TRUE(has(r.output, "    ***** WARNING: \"gvar_curve\" requires a boundary ID number. No action taken. *****\n"));
  EXPECT_EQ(mesh_settings.Nkinks, 2);
  EXPECT_EQ(mesh_settings.kink_elem, (std::vector<std::int32_t>{2, 1}));
  EXPECT_TRUE(has(r.output, "     Kink 2 at element 1, vertex 4.\n"));
  EXPECT_TRUE(has(r.output, "\"gvar_kink\" element 7, vertex 1 is not in the mesh"));
  EXPECT_TRUE(has(r.output, "\"gvar_kink\" element 1, vertex 5 is not in the mesh"));
  EXPECT_TRUE(has(r.output, "    WARNING: \"gvar_kink\" requires an element and vertex number. No action taken. *****\n"));
  EXPECT_EQ(run_settings.RKV, 100.0);
  EXPECT_EQ(mesh_settings.mesh_file_name, "m.msh");
}

// A keyword that no statement takes leaves its default in force, and its warning stands among
// many lines: the words are named again, each once, in the last line of the start-up report,
// a command word marked as one.
TEST(CfgStatements, UnrecognisedKeywordsRepeatedAtTheEndOfTheReport) {
  const std::string command = " (a command of the prompt, not a statement of \"trelk.cfg\")";
  const struct {
    const char* statements;
    std::string words;  // of the summary line; empty: no summary
  } cases[] = {
      {"gvar_rvk 10\n", "\"gvar_rvk\""},
      {"buoyancy -g 0 -1 -a 1\n", "\"buoyancy\"" + command},
      {"GVAR_RE 1\nmesh_files x\ngvar_re 2\nbtag 1 vel 1\nstep 5\n", "\"gvar_re\", \"mesh_files\", \"step\"" + command},
      {"gvar_rkv 10\nbtag 1 vel 1\nmesh_shift m.msh\n", ""},
  };
  for (const auto& c : cases) {
    const setup_run r = with_cfg(c.statements);
    ASSERT_FALSE(r.stopped) << r.output;
    EXPECT_EQ(run_settings.RKV, c.words.empty() ? 10.0 : 100.0) << c.statements;
    std::vector<std::string> lines = split_lines(r.output);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_FALSE(lines.empty());
    const std::string summary = "     ***** WARNING: Not recognised in \"trelk.cfg\", so their lines had no effect: " +
                                c.words + ". *****";
    EXPECT_EQ(count_of(r.output, "Not recognised in"), c.words.empty() ? 0 : 1) << c.statements;
    if (!c.words.empty()) {
      EXPECT_EQ(lines.back(), summary) << r.output;
    }
  }
}

// A trelk.cfg line longer than one record was cut there, and what was left still parsed: a
// 1200-column initial field kept 164 of its 200 terms, a two-formula btag 64 of the 100 of its
// second. It now ends the start-up with the reason; joined from records by the continuation
// mark it keeps every term.
TEST(CfgFile, ALineLongerThanOneRecordStopsTheStartUpUncut) {
  const auto terms = [](int n) {
    std::string t = "1.000";
    for (int k = 1; k < n; ++k) t += "+1.000";
    return "'" + t + "'";
  };
  const std::string init = "gvar_init_field " + terms(200);
  const std::string btag = "btag 4 vel 1 " + terms(100) + " " + terms(100);
  for (const std::string& line : {init, btag}) {
    const setup_run r = with_cfg("gvar_n 3\n" + line + "\n");
    EXPECT_TRUE(r.stopped) << line.substr(0, 20);
    EXPECT_TRUE(has(r.output, "   ***** Line of " + std::to_string(line.size()) +
                                  " characters: a line holds at most 1000; end it with \"+++\" and go on in the next "
                                  "(2000 in all) *****\n         Input line 3 of trelk.cfg\n"))
        << r.output;
    EXPECT_FALSE(cfg_functions.has_init_field);
    EXPECT_EQ(bc_table.bc_code[4], 0);
  }
  const setup_run r = with_cfg(init.substr(0, 700) + "+++\n" + init.substr(700) + "\n" + btag.substr(0, 700) + "+++\n" +
                               btag.substr(700) + "\n");
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_TRUE(cfg_functions.has_init_field);
  EXPECT_EQ(eval(cfg_functions.init_fn_u), 200.0);
  EXPECT_EQ(eval(bc_table.bc_fn_u[4]), 100.0);
  EXPECT_EQ(eval(bc_table.bc_fn_v[4]), 100.0);
}

// A statement with more values than it takes dropped the rest in silence (a second time step,
// a decimal comma, a fifth initial field). The statement acts on the values it takes, a
// warning where it stands names the statement, its count and what is ignored, and the
// summary at the end of the report names it again with its line.
TEST(CfgStatements, ValuesBeyondThoseAStatementTakesAreWarnedOf) {
  const model_switches_t& sw = model_switches;
  const mesh_settings_t& ms = mesh_settings;
  const struct {
    const char* line;
    std::string warning;  // without its frame; empty: the line takes every value
    std::function<bool()> took;
  } cases[] = {
      {"gvar_dt 0.005 0.02", "\"gvar_dt\" takes 1 value; \"0.02\" is ignored.",
       [] { return run_settings.dt == 0.005; }},
      {"gvar_rkv 12,5", "\"gvar_rkv\" takes 1 value; \"5\" is ignored.", [] { return run_settings.RKV == 12.0; }},
      {"gvar_n 7 9", "\"gvar_n\" takes 1 value; \"9\" is ignored.", [] { return mesh_data.Nqdpts == 7; }},
      {"gvar_usrvar h 1 2", "\"gvar_usrvar\" takes 2 values; \"2\" is ignored.",
       [] { return usrvar_table.usrvar_value == std::vector<std::string>{"1"}; }},
      {"gvar_init_field 0.3 0.1 0 0 9", "\"gvar_init_field\" takes at most 4 values; \"9\" is ignored.",
       [] { return eval(cfg_functions.init_fn_u) == 0.3 && eval(cfg_functions.init_fn_v) == 0.1; }},
      {"btag 1 vel 1 0.5 0 0 7", "\"btag\" with \"vel\" and type 1 takes at most 6 values; \"7\" is ignored.",
       [] { return bc_table.bc_code[1] == 1110 && eval(bc_table.bc_fn_u[1]) == 0.5; }},
      {"btag 1 p 1 0.5 9", "\"btag\" with \"p\" and type 1 takes at most 4 values; \"9\" is ignored.",
       [] { return bc_table.bc_code[1] == 1 && eval(bc_table.bc_fn_p[1]) == 0.5; }},
      {"btag 2 vel 3 0", "\"btag\" with \"vel\" and type 3 takes 3 values; \"0\" is ignored.",
       [] { return bc_table.bc_code[2] == 3330; }},
      {"btag 3 S 3 '1' x", "\"btag\" with \"s\" and type 3 takes 3 values; \"1\" and \"x\" are ignored.",
       [&] { return bc_table.bc_code[3] == 30000 && sw.isScalar; }},
      {"gvar_circular 1 2 0.001 7", "\"gvar_circular\" takes at most 3 values; \"7\" is ignored.",
       [&] {
         return ms.circ_centre == std::array<double, 2>{1, 2} && ms.circ_tol == 0.001;
       }},
      {"gvar_curve 3 4", "\"gvar_curve\" takes 1 value; \"4\" is ignored.",
       [&] { return ms.curve_ids == std::vector<std::int32_t>{3}; }},
      {"gvar_kink 2 3 4", "\"gvar_kink\" takes 2 values; \"4\" is ignored.",
       [&] { return ms.kink_elem == std::vector<std::int32_t>{2} && ms.kink_vtx == std::vector<std::int32_t>{3}; }},
      {"gvar_forcing_gw 'y' 'x'", "\"gvar_forcing_gw\" takes 1 value; \"x\" is ignored.",
       [] { return eval(cfg_functions.forcing_fn_gw, 0, 5, 2) == 2.0 && cfg_functions.forcing_kind_gw == 2; }},
      {"GVAR_SCALAR_DIFF 0.5 0.25 2", "\"gvar_scalar_diff\" takes 1 value; \"0.25\" and \"2\" are ignored.",
       [&] { return sw.scalar_diff == 0.5; }},
      {"gvar_dt 0.005 1 2 3", "\"gvar_dt\" takes 1 value; \"1\", \"2\" and \"3\" are ignored.",
       [] { return run_settings.dt == 0.005; }},
      // Every value taken: no warning.
      {"gvar_init_field 0.3 0.1 0 0", "", [] { return eval(cfg_functions.init_fn_u) == 0.3; }},
      {"btag 1 vel 1 0.5,,0", "", [] { return eval(bc_table.bc_fn_u[1]) == 0.5; }},
      {"gvar_circular 1 2", "", [&] { return ms.circ_tol == 1e-5; }},
  };
  for (const auto& c : cases) {
    const setup_run r = with_cfg(std::string("gvar_rkv 10\n") + c.line + "\n");
    ASSERT_FALSE(r.stopped) << r.output;
    EXPECT_TRUE(c.took()) << c.line << "\n" << r.output;
    if (c.warning.empty()) {
      EXPECT_FALSE(has(r.output, "WARNING")) << c.line << "\n" << r.output;
      continue;
    }
    EXPECT_EQ(count_of(r.output, "\n     ***** WARNING: " + c.warning + " *****\n\n"), 1) << c.line << "\n" << r.output;
    std::string word = std::string(c.line).substr(0, std::string(c.line).find(' '));
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char ch) { return std::tolower(ch); });
    std::vector<std::string> lines = split_lines(r.output);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "     ***** WARNING: More values than their statements take in \"trelk.cfg\", the rest ignored: \"" +
                  word + "\" (line 3). *****")
        << r.output;
  }
}

// Statements that lack the values they need were warned of where they stand only: they are
// named again at the end of the report, with their lines (and an included file's name), after
// the values ignored and before the unrecognised words, which stay last.
TEST(CfgStatements, ValueCountsRepeatedAtTheEndOfTheReport) {
  scratch_dir dir("cfg");
  dir.write("inc.cfg", "gvar_kink 1\ngvar_dt 0.5 2\n");
  const setup_run r = run_setup(
      dir, "mesh_file m.msh -1 2\ngvar_init_field\nbtag 1 vel\n#include inc.cfg\ngvar_usrvar h\ngvar_n\ngvar_re 3\n",
      "m.msh", mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 5}));
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_EQ(run_settings.dt, 0.5);
  EXPECT_EQ(mesh_settings.band_option, -1);
  EXPECT_EQ(count_of(r.output, "     ***** WARNING: \"mesh_file\" takes at most 2 values; \"2\" is ignored. *****\n"),
            1)
      << r.output;
  for (const char* own :
       {"Insufficient parameters for initial velocity field functions.", "Insufficient parameters supplied to \"btag\"",
        "\"gvar_kink\" requires an element and vertex",
        "Insufficient parameters for creation of a user-defined variable", "\"gvar_n\" needs at least 2"})
    EXPECT_EQ(count_of(r.output, own), 1) << own;
  std::vector<std::string> lines = split_lines(r.output);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 4, lines.end()),
      (std::vector<std::string>{
          "",
          "     ***** WARNING: More values than their statements take in \"trelk.cfg\", the rest ignored: "
          "\"mesh_file\" (line 1), \"gvar_dt\" (line 2 of inc.cfg). *****",
          "     ***** WARNING: Fewer values than their statements need in \"trelk.cfg\": \"gvar_init_field\" (line 2), "
          "\"btag\" (line 3), \"gvar_kink\" (line 1 of inc.cfg), \"gvar_usrvar\" (line 5), \"gvar_n\" (line 6). *****",
          "     ***** WARNING: Not recognised in \"trelk.cfg\", so their lines had no effect: \"gvar_re\". *****"}))
      << r.output;
}

TEST(CfgFile, MissingPiecesStopTheRun) {
  scratch_dir dir("cfg-missing");
  setup_run r = run_setup(dir, "gvar_n 3\n");
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(has(r.output, "     ***** ERROR! No \"mesh_file\" statement in Trelk configuration file. *****\n"));
  r = run_setup(dir, "mesh_file Nowhere.msh\n");
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(has(r.output, "     ***** ERROR! Mesh file \"Nowhere.msh\" not found. *****\n     *****        Trelk terminating. *****\n"));
  // A folder or a device is no mesh file: refused when named, never read.
  std::filesystem::create_directory(dir.path / "adir");
  for (const char* name : {"adir", "/dev/zero"}) {
    r = run_setup(dir, std::string("mesh_file ") + name + "\n");
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(has(r.output, std::string("     ***** ERROR! Mesh file \"") + name +
                                  "\" could not be opened (not a readable regular file). *****\n"))
        << r.output;
  }
  std::filesystem::remove(dir.path / "trelk.cfg");
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  RESET_ALL_RECORDS();
  {
    stdout_capture cap;
    EXPECT_THROW(GET_CFG_INFO(), trelk_stopped);
    EXPECT_TRUE(has(cap.take(), "  Configuration file \"trelk.cfg\" not found - Trelk terminating.\n"));
  }
  std::filesystem::current_path(here);
  r = run_setup(dir, "mesh_file m.msh\n#note\n", "m.msh", mesh_rect(1, 1, 0, 1, 0, 1, {1, 1, 1, 1}));
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(has(r.output, "Unrecognized directive"));
}

// The configuration file is read by the line reader: a bracket against an item is a comment,
// warned of once although the mesh pass reads the lines before the mesh statement as well; a
// formula whose operator has no operand before it keeps the value.
TEST(CfgFile, CommentsAgainstItemsAreWarnedOfOnce) {
  scratch_dir dir("cfg-comments");
  const setup_run r = run_setup(dir,
                                "gvar_dt 8*atan(1)\nmesh_file m.msh(the mesh)\ngvar_rkv 10 (Reynolds number)\n"
                                "gvar_usrvar q (1)2\ngvar_rkv '*2'\n",
                                "m.msh", mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 5}));
  ASSERT_FALSE(r.stopped) << r.output;
  const auto warning = [](const std::string& stretch) {
    return "     WARNING: the bracket in \"" + stretch + "\" was read as a comment; a formula with brackets must be quoted.\n";
  };
  EXPECT_EQ(count_of(r.output, "WARNING: the bracket"), 3) << r.output;
  EXPECT_LT(r.output.find(warning("m.msh(the mesh)")), r.output.find("Processing mesh file"));
  EXPECT_TRUE(has(r.output, warning("8*atan(1)") + "\n     ###########  ERROR!")) << r.output;
  EXPECT_TRUE(has(r.output,
                  "     ***** WARNING: \"gvar_dt\" statement not applied: its formula is in error; the value "
                  "stays 0.999999977648258E-02. \"INIT\" is refused until it is corrected. *****\n"))
      << r.output;
  EXPECT_TRUE(has(r.output, warning("(1)2") + "     User-specified variable \"q = 2\" created.\n"));
  EXPECT_TRUE(has(r.output, "#  \"Operator without an operand before it: *2\".\n"));
  EXPECT_EQ(run_settings.dt, 0.009999999776482582);
  EXPECT_EQ(run_settings.RKV, 10.0);
}

// A mesh statement inside an included file: the mesh is read from the mesh file, and the
// statements after the include are carried out in pass 2.
TEST(CfgFile, MeshStatementInAnIncludedFile) {
  scratch_dir dir("cfg-include");
  dir.write("mesh.inc", "gvar_n 4\nmesh_file m.msh\ngvar_rkv 50\n");
  const setup_run r = run_setup(dir, "#INCLUDE mesh.inc\ngvar_dt 0.5\n", "m.msh", mesh_rect(2, 2, 0, 1, 0, 1, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_EQ(mesh_data.Nelem, 4);
  EXPECT_EQ(mesh_data.Nqdpts, 4);
  EXPECT_EQ(run_settings.RKV, 50.0);
  EXPECT_EQ(run_settings.dt, 0.5);
}

}  // namespace trelk::test

namespace trelk::test {

// A statement whose formula draws the language's box is taken whole or not at all: a boundary
// condition or initial field as far as it compiled (v = 0.3 on the inflow from '0.3+', u = 0.3
// from an initial field whose v formula ends in ")") is not the flow written. Nothing of it is
// applied, it is said to be created or parsed nowhere, and it stands in the record that
// refuses init.
TEST(CfgStatements, AStatementWithAFormulaInErrorIsNotApplied) {
  const model_switches_t& sw = model_switches;
  const cfg_functions_t& cf = cfg_functions;
  const struct {
    const char* line;
    const char* keyword;
    std::function<bool()> unchanged;
  } cases[] = {
      {"btag 5 vel 1 '4*y*(1-y)' '0.3+'", "btag", [] { return bc_table.bc_code[5] == 0; }},
      {"btag 1 s 1 '1+'", "btag", [&] { return bc_table.bc_code[1] == 0 && !sw.isScalar; }},
      {"btag 2 e 2 '*3'", "btag", [&] { return bc_table.bc_code[2] == 0 && !sw.isMHD; }},
      {"gvar_init_field '0.3+' '0.1)'", "gvar_init_field", [&] { return !cf.has_init_field && cf.init_fn_u == 0; }},
      {"gvar_init_scalar_field 'sin('", "gvar_init_scalar_field", [&] { return !cf.has_init_scalar; }},
      {"gvar_analytic_u '2+'", "gvar_analytic_u", [&] { return !cf.has_analytic && cf.analytic_fn_u == 0; }},
      {"gvar_forcing_fu '1+'", "gvar_forcing_fu", [&] { return cf.forcing_kind_fu == 0 && cf.forcing_fn_fu == 0; }},
      {"gvar_forcing_gs 'x y'", "gvar_forcing_gs", [&] { return cf.forcing_kind_gs == 0; }},
      {"gvar_usrvar aa '2+'", "gvar_usrvar",
       [] { return usrvar_table.Nusrvar == 0 && usrvar_table.usrvar_name.empty(); }},
      {"gvar_dt '0.5+'", "gvar_dt", [] { return run_settings.dt == 0.009999999776482582; }},
      {"gvar_rkv '10+'", "gvar_rkv", [] { return run_settings.RKV == 100.0; }},
      {"gvar_scalar_diff '2*'", "gvar_scalar_diff", [&] { return sw.scalar_diff == 1.0 && !sw.isScalar; }},
      {"gvar_mhd_coeff 'max(,2)'", "gvar_mhd_coeff", [&] { return sw.mhd_coeff == 0.0 && !sw.isMHD; }},
      {"gvar_circular '1+' 2", "gvar_circular", [] { return !mesh_settings.circ_active; }},
  };
  for (const auto& c : cases) {
    const setup_run r = with_cfg(std::string(c.line) + "\n");
    ASSERT_FALSE(r.stopped) << r.output;
    EXPECT_TRUE(c.unchanged()) << c.line << "\n" << r.output;
    EXPECT_GE(count_of(r.output, "ERROR! Function parser returned the following error:"), 1) << c.line;
    const std::string after = std::string(c.keyword) == "gvar_dt"            ? "; the value stays 0.999999977648258E-02"
                              : std::string(c.keyword) == "gvar_rkv"         ? "; the value stays 100"
                              : std::string(c.keyword) == "gvar_scalar_diff" ? "; the value stays 1"
                              : std::string(c.keyword) == "gvar_mhd_coeff"   ? "; the value stays 0"
                                                                             : "";
    EXPECT_EQ(count_of(r.output, std::string("\n     ***** WARNING: \"") + c.keyword +
                                     "\" statement not applied: its formula is in error" + after +
                                     ". \"INIT\" is refused until it is corrected. *****\n\n"),
              1)
        << c.line << "\n"
        << r.output;
    for (const char* said : {"Bndry 5:", "Bndry 1:", "Bndry 2:", " created.", "Parsed function", "Fitting circular"})
      EXPECT_FALSE(has(r.output, said)) << c.line << ": " << said << "\n" << r.output;
    EXPECT_EQ(cfg_not_applied.where, std::vector<std::string>{"line 2 of trelk.cfg"}) << c.line;
    EXPECT_EQ(cfg_not_applied.text, std::vector<std::string>{c.line});
    EXPECT_EQ(CFG_INIT_REFUSAL(), std::string("     Error! \"INIT\" refused: line 2 of trelk.cfg \"") + c.line +
                                      "\" was not applied, its formula in error; correct \"trelk.cfg\" and start Trelk "
                                      "again.");
  }
  // Refused for a reason of their own, or taken: none stands against init.
  const setup_run r = with_cfg(
      "btag 9 u 1 '1+'\nbtag 2 q 1 '1+'\ngvar_rkv -1\ngvar_n 0\ngvar_usrvar x 1\ngvar_dt 0.02\n");
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_FALSE(has(r.output, "ERROR! Function parser")) << r.output;
  EXPECT_TRUE(cfg_not_applied.where.empty());
  EXPECT_EQ(CFG_INIT_REFUSAL(), "");
}

// A formula in force that an operation refuses at some of its nodes says so once, as the
// formulas of the commands do, with the nodes where it applies: the elemental nodes of the
// boundary's sides for a condition, all of them for a field, at the time of start-up; the
// stand-in (the argument of the square root, 0 for a quotient by 0) stays the value. On the
// two unit squares of with_cfg at N = 5 the nodes of a side sit at the Gauss-Lobatto points
// 0, (1 - sqrt(3/7))/2 = 0.1727, 0.5, 0.8273 and 1 of it.
TEST(CfgFormulas, StandInsAtSomeNodesAreWarnedOfOnce) {
  const struct {
    const char* statement;
    std::string warning;  // empty: none
  } cases[] = {
      // The left side: y < 0.3 at two of its five nodes.
      {"btag 5 vel 1 'sqrt(y-0.3)' 0", "\"sqrt(y-0.3)\" could not be evaluated at 2 of 5 points (\"sqrt(x), x<0\")"},
      // The bottom, two sides of five: x < 1.3 at all of the first and x = 1, 1.1727 of the second.
      {"btag 1 u 2 'sqrt(x-1.3)'", "\"sqrt(x-1.3)\" could not be evaluated at 7 of 10 points (\"sqrt(x), x<0\")"},
      {"btag 5 vel 1 '1/(x-x)' 0", "\"1/(x-x)\" could not be evaluated at 5 of 5 points (\"x/y, y=0\")"},
      {"gvar_forcing_fu 'sqrt(y-5)'", "\"sqrt(y-5)\" could not be evaluated at 50 of 50 points (\"sqrt(x), x<0\")"},
      // Evaluated at t = 0, where init starts.
      {"gvar_init_field 1 'sqrt(t-1)'", "\"sqrt(t-1)\" could not be evaluated at 50 of 50 points (\"sqrt(x), x<0\")"},
      // Two columns of five nodes of the second square, and the whole first.
      {"gvar_analytic_v 'log(x-1.3)'", "\"log(x-1.3)\" could not be evaluated at 35 of 50 points (\"log(x), x<=0\")"},
      {"btag 3 s 1 'sqrt(2-y)'", ""},
      // Replaced by a later statement, or no longer a condition with a value: not in force.
      {"btag 5 vel 1 'sqrt(y-0.3)' 0\nbtag 5 vel 1 1 0", ""},
      {"btag 2 vel 2 'sqrt(-1)'\nbtag 2 vel 3", ""},
      {"gvar_forcing_fv 'sqrt(-1)'\ngvar_forcing_fv 2", ""},
  };
  for (const auto& c : cases) {
    const setup_run r = with_cfg(std::string(c.statement) + "\n");
    ASSERT_FALSE(r.stopped) << r.output;
    EXPECT_EQ(count_of(r.output, "could not be evaluated at"), c.warning.empty() ? 0 : 1) << c.statement << "\n"
                                                                                          << r.output;
    if (!c.warning.empty()) {
      EXPECT_TRUE(has(r.output, "\n     WARNING: the function " + c.warning + "; a stand-in value was taken there.\n"))
          << c.statement << "\n"
          << r.output;
    }
    EXPECT_EQ(run_outcome.Nnot_carried_out, 0) << c.statement;
  }
  // The handle in force keeps the stand-in and no tally: the steps pay nothing for the warning.
  with_cfg("btag 5 vel 1 'sqrt(y-0.5)' 0\n");
  EXPECT_EQ(eval(bc_table.bc_fn_u[5], 0, 0, 0.25), -0.25);
  ASSERT_NE(find_fn_slot(bc_table.bc_fn_u[5]), nullptr);
  EXPECT_FALSE(find_fn_slot(bc_table.bc_fn_u[5])->tally);
}

}  // namespace trelk::test

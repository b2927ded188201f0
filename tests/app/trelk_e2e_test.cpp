// The program as a user runs it: command scripts piped or redirected into trelk in a scratch
// folder, compared line by line with what it must print. Lines that vary between runs (the
// compiler, the build date, the processor, memory figures, timings) are masked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_session.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

// The output after the welcome box of the command loop, without the blank lines before the
// prompts, with memory figures and timings masked.
std::vector<std::string> after_welcome(const std::string& output) {
  std::vector<std::string> out;
  bool started = false;
  for (const std::string& l : test::split_lines(output)) {
    if (!started) {
      started = (l.rfind("   `---", 0) == 0);
      continue;
    }
    if (l == " ") continue;
    std::string line = l;
    for (const char* mask : {"Current memory usage: ", "Peak memory usage:    ", "Stopwatch time elapsed in seconds = "}) {
      const std::size_t at = line.find(mask);
      if (at != std::string::npos) line = line.substr(0, at + std::string(mask).size()) + "<masked>";
    }
    out.push_back(line);
  }
  return out;
}

// The transcript cut at the echoed lines: each command and the lines up to the next prompt.
std::vector<std::pair<std::string, std::vector<std::string>>> replies_of(const std::string& output) {
  const std::string prompt = "   Enter command: > ";
  std::vector<std::pair<std::string, std::vector<std::string>>> replies;
  for (const std::string& line : after_welcome(output)) {
    if (line.rfind(prompt, 0) == 0)
      replies.push_back({line.substr(prompt.size()), {}});
    else if (!replies.empty())
      replies.back().second.push_back(line);
  }
  return replies;
}

const std::vector<std::string> end_of_input = {"   Enter command: > ", "     Current memory usage: <masked>",
                                               "     Peak memory usage:    <masked>"};

std::vector<std::string> with_end(const std::string& text) {
  std::vector<std::string> lines = test::split_lines(text);
  lines.insert(lines.end(), end_of_input.begin(), end_of_input.end());
  return lines;
}

struct Trelk : ::testing::Test {
  test::scratch_dir dir{"e2e"};
  void SetUp() override { test::write_channel(dir); }
};

TEST_F(Trelk, MacroFilesNestedLoopsAndTheEndOfInput) {
  dir.write("setup.mac", "advect di\nloop 2\ntiming\nendl\n");
  const std::string script =
      "LOOP 2.5\nmacro setup.mac\nloop 1+1\ndiff\nEndL\nendl\nfoo\nendl\ntrack sample\nmacro missing.mac\n";
  const std::string pass = R"~( macro setup.mac
 advect di
     Advection term using divergence form.
 loop 2
 timing
     Timing of time integration switched ON.
   #
   # Input stream level 4, loop iterations remaining: 1
   #
 timing
     Timing of time integration switched OFF.
 loop 1+1
 diff
     Diffusion substep switched OFF.
   #
   # Input stream level 3, loop iterations remaining: 1
   #
 diff
     Diffusion substep switched ON.
)~";
  const std::string expected =
      "   Enter command: >  LOOP 2.5\n     WARNING: \"2.5\" is not a whole number; it is rounded to 3.\n" + pass +
      "   #\n   # Input stream level 2, loop iterations remaining: 2\n   #\n" + pass +
      "   #\n   # Input stream level 2, loop iterations remaining: 1\n   #\n" + pass +
      R"~(   Enter command: >  foo
     Command not recognized: Type "HELP" for assistance.
   Enter command: >  endl
     Command not recognized: Type "HELP" for assistance.
   Enter command: >  track sample
     Sample velocity field at particle locations...
     Particle tracking not initialized (use "track seed" or "track load") - no action taken.
   Enter command: >  macro missing.mac
  Error! Macro file "missing.mac" not found. Please try again.)~";
  // Piped and redirected from a file alike: the end of input ends the run, with the status
  // and the names of the four commands that were not carried out.
  std::vector<std::string> ending = with_end(expected);
  ending.insert(ending.end() - 2,
                "     Trelk ends with status 1: 4 commands were not carried out: line 7 \"foo\" (not recognised), line 8 "
                "\"endl\" (not recognised), line 9 \"track sample\" (refused), line 10 \"macro missing.mac\" (file not "
                "read).");
  for (const bool as_file : {false, true}) {
    const auto r = test::run_trelk(dir.path, script, as_file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_welcome(r.output), ending) << (as_file ? "file" : "pipe");
  }
}

TEST_F(Trelk, StartupReportAndPromptLine) {
  const auto r = test::run_trelk(dir.path, "diff\nquit\nstop\n");
  EXPECT_EQ(r.status, 0);
  const auto lines = test::split_lines(r.output);
  const auto has = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
  EXPECT_TRUE(has("   Detecting input destination --> file / pipe"));
  EXPECT_TRUE(has("     .-----------------------------------------------------------------------."));
  EXPECT_TRUE(has("    /        A list of commands is generated by the command \"help\".         /"));
  EXPECT_TRUE(has("   /  Type \"help <command name>\" for a description of a specific command.  /"));
  // The prompt follows a line holding one blank; the piped command completes its line.
  const auto at = std::find(lines.begin(), lines.end(), "   Enter command: >  diff");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at - 1), " ");
  EXPECT_EQ(after_welcome(r.output), test::split_lines(R"~(   Enter command: >  diff
     Diffusion substep switched OFF.
   Enter command: >  quit
     Current memory usage: <masked>
     Peak memory usage:    <masked>)~"));
}

// What the run-setting, model-switch and physics commands print, in one run of trelk on the
// channel without a scalar: each line typed and the lines of its reply. The commands follow
// each other, so a toggle answers with its other state the second time. The settings they leave,
// and the replies compared there, are checked in setting_commands_test.cpp.
const struct {
  const char* typed;  // echoed without its quotes
  const char* reply;
  const char* box = nullptr;  // the expression language's error, boxed before the reply
} command_replies[] = {
    {"advect", "     Advection term switched off."},
    {"advect", "     Advection term switched on."},
    {"advect al", "     Advection term will alternate between convective and divergence forms each time step."},
    {"advect co", "     Advection term using convective (non-conservative) form."},
    {"advect di", "     Advection term using divergence form."},
    {"derivtype 7",
     "     Derivative evaluation method to be chosen by the speed test at INIT (7 is not one of the methods 1-6)."},
    {"derivtype", "     Error: missing parameter method number - \"DERIVTYPE\" not actioned."},
    {"gradtype 0",
     "     Gradient derivative evaluation method to be chosen by the speed test at INIT (0 is not one of the methods "
     "1-3)."},
    {"diff", "     Diffusion substep switched OFF."},
    {"diff", "     Diffusion substep switched ON."},
    {"pres", "     Pressure substep switched OFF."},
    {"pres", "     Pressure substep switched ON."},
    {"pbc",
     "     High-order pressure boundary condition OFF.\n\n"
     "       ***** Warning: Computations may reduce to 1st-order accuracy in time. *****\n\n"},
    {"pbc",
     "     High-order pressure boundary condition ON:\n       Computations should be 3rd-order accurate in time."},
    {"timing", "     Timing of time integration switched ON."},
    {"timing", "     Timing of time integration switched OFF."},
    {"vismat", "     Images of Laplace and Helmholtz Schur complement matrices will be created when INIT is called."},
    {"vismat", "     No matrix visualization images will be created."},
    {"ompflags 1 0",
     "     OpenMP parallelisation of static condensation routine:\n"
     "       Pre-CHOLMOD/UMFPACK loop execution will be PARALLEL.\n"
     "       Post-CHOLMOD/UMFPACK loop execution will be SEQUENTIAL.\n"
     "       This build of Trelk runs both loops sequentially: the flags are recorded, and have no effect."},
    {"ompflags 0 0",
     "     OpenMP parallelisation of static condensation routine:\n"
     "       Pre-CHOLMOD/UMFPACK loop execution will be SEQUENTIAL.\n"
     "       Post-CHOLMOD/UMFPACK loop execution will be SEQUENTIAL."},
    {"ompflags 1", "     Error: missing parameter post-solve flag - \"OMPFLAGS\" not actioned."},
    {"order -v 0 -p 7 -s 2.5",
     "     WARNING: \"2.5\" is not a whole number; it is rounded to 3.\n"
     "     The velocity field will be computed to order 1.\n"
     "     The pressure boundary condition will be computed to order 3.\n"
     "     The scalar field will be computed to order 3."},
    {"order -v 1/0", "     Error: \"1/0\" is not a valid value - \"ORDER\" not actioned.", "x/y, y=0"},
    {"overint",
     "     Over-integration of advection/convection terms activated for de-aliasing.\n"
     "       Element quadrature points:                5 x 5 points.\n"
     "       Advection/convection operator evaluation:  8 x 8 interpolation points."},
    {"overint -n 12",
     "     Over-integration of advection/convection terms activated for de-aliasing.\n"
     "       Element quadrature points:                5 x 5 points.\n"
     "       Advection/convection operator evaluation:  12 x 12 interpolation points."},
    {"overint -n 3",
     "     Over-integration of advection/convection terms switched off: 3 points per direction are not more than\n"
     "       the 5 element quadrature points set using \"gvar_N\" in the \"trelk.cfg\" file."},
    {"poisson 2",
     "     Poisson solve strategy: Add extra row setting sum of solution vector entries to zero.\n"
     "                             This requires a symmetric matrix CHOLMOD/UMFPACK solve."},
    {"poisson 3",
     "     Poisson solve strategy: Add small entries to diagonal to remove singularity.\n"
     "                             This requires a symmetric matrix CHOLMOD/UMFPACK solve."},
    {"poisson 1",
     "     Poisson solve strategy: Add extra row setting last entry of solution vector to zero.\n"
     "                             This requires a symmetric structure / unsymmetric matrix CHOLMOD/UMFPACK solve."},
    {"poisson 0",
     "     Warning: Unsupported Poisson solver strategy ID number 0 supplied.\n"
     "              Reverting to default solve strategy."},
    {"stopcrit", "     Time steps will cease if \"max_du\" falls below 0.1000000E-11"},
    {"stopcrit 1e-6*rkv", "     Time steps will cease if \"max_du\" falls below 0.1000000E-03"},
    {"stopcrit -1", "     A negative stopping criterion has been specified - time stepping will not be cessated."},
    {"tol 1e-8", "     Laplace/Helmholtz tolerance is 0.100000E-07"},
    {"tol", "     No tolerance specified: the default Laplace/Helmholtz tolerance 1e-10 is used."},
    {"axi", "     Using cylindrical coordinate system."},
    {"axi", "     Using Cartesian coordinate system."},
    {"wvel", "     \"w\"-velocity field activated."},
    {"wvel", "     \"w\"-velocity field de-activated."},
    {"axirotate", "     Error: Insufficient parameters for \"AXIROTATE\" - type \"HELP AXIROTATE\" for correct usage."},
    {"axirotate 2.5",
     "     Computations in cylindrical coordinates will now be computed in a rotating reference frame.\n"
     "       Angular velocity of rotating frame = 2.5000\n"
     "     \"w\"-velocity field activated (no need to now call \"WVEL\")."},
    {"axirotate 1",
     "     Computations in cylindrical coordinates will now be computed in a rotating reference frame.\n"
     "       Angular velocity of rotating frame = 1.0000"},
    {"wvel", "     Warning: AXIROTATE is active - WVEL is required and will remain active. WVEL not actioned."},
    {"scalar diff", "     Insufficient parameters for \"SCALAR\" command - type \"HELP SCALAR\" for correct usage."},
    {"scalar diffusion 0.5", "     Option not recognised - for correct usage type \"HELP SCALAR\"."},
    {"scalar diff 0.01",
     "     Old scalar diffusion coefficient = 1                          \n"
     "     New scalar diffusion coefficient = 0.1E-01                    \n"
     "     Warning: Scalar field not active - this parameter change will have no effect.\n"
     "              To activate a scalar field, define scalar boundaries in \"TRELK.CFG\"."},
    {"fixscalar 3", "     Error: Scalar field not active (see \"HELP\"). FIXSCALAR not activated..."},
    {"freeze v",
     "     Base flow velocity field now frozen.\n"
     "     Base flow scalar field is not frozen - base flow scalar field will evolve."},
    {"freeze", "     Base flow velocity field now frozen.\n     Base flow scalar field now frozen."},
    {"nonlinear", "     Nonlinear term switched ON (requires \"PERT\")."},
    {"nonlinear", "     Nonlinear term switched OFF (requires \"PERT\")."},
    {"onlyw", "     \"ONLYW\" switched ON. Only the w-velocity component will be computed (2D/axi solvers only)."},
    {"onlyw", "     \"ONLYW\" switched OFF. All velocity components will be computed."},
    {"ceiling -u 1 -s 0.5",
     "     Function evaluation: ceiling on u-velocity = 1.00000000000000\n"
     "     Function evaluation: ceiling on scalar = 0.500000000000000"},
    {"floor -v -1 -w",
     "     WARNING: option \"-w\" needs a value after it; the option is ignored.\n"
     "     Function evaluation: floor on v-velocity = -1.00000000000000"},
    {"fmlf -a 0.25",
     "     FMLF - Fundamental Mode Linear Friction (SE-F3D Cartesian simulations only):\n"
     "       * Linear friction term prefactor = 0.250000000000\n"
     "       * The term being added to the momentum equation for the fundamental mode takes the form:\n"
     "           x-momentum: -(0.250000000000)u\n"
     "           y-momentum: -(0.250000000000)v"},
    {"fourier",
     "     Error: the number of Fourier modes is missing: use \"FOURIER -k <Nmodes>\" - \"FOURIER\" not actioned."},
    {"buoyancy -g 3 4 -a 2 -c -2 -d 0",
     "     Error! Scalar (temperature) field not active. Buoyancy term not activated.\n"
     "     Function evaluation: x-component of the gravity direction vector = 3.00000000000000\n"
     "     Function evaluation: y-component of the gravity direction vector = 4.00000000000000\n"
     "     Function evaluation: Boussinesq buoyancy coefficient = 2.00000000000000\n"
     "     Function evaluation: Boussinesq Froude number (ratio of inertia to gravity) - advection term = "
     "-2.00000000000000\n"
     "     Warning: a negative Froude number has been specified. Centrifugal buoyancy term not activated.\n"
     "     Function evaluation: Boussinesq Froude number (ratio of inertia to gravity) - scalar convection term = "
     "0.00000000000000\n"
     "       Gravity vector = <0.60000, 0.80000, 0.0000>\n"
     "       Buoyancy coefficient = 2.0000\n"
     "       Froude number for centrifugal buoyancy effects = 0.0000\n"
     "       Scalar diffusion (e.g. thermal diffusivity) coefficient = 0.10000E-01"},
    {"coriolis -o 1e-16 -b 2",
     "     Function evaluation: angular speed (clockwise positive) = 0.100000000000000E-15\n"
     "     Function evaluation: gemetry curvature parameter = 2.00000000000000\n"
     "       Rotational speed   = 0.10000E-15\n"
     "       Geometry curvature = 2.0000"},
    {"coriolis -o 'sqrt(-1)'", "     Error: \"sqrt(-1)\" is not a valid value - \"CORIOLIS\" not actioned.",
     "sqrt(x), x<0"},
    {"mhd",
     "       Magnetic field unit vector components:\n"
     "           b_x = 0.0000\n           b_y = 1.0000\n           b_z = 0.0000\n"
     "       Lorentz term prefactor = 0.0000"},
    {"mhd -b 0 0 2 -a 3",
     "     Function evaluation: x-component of the vector = 0.00000000000000\n"
     "     Function evaluation: y-component of the vector = 0.00000000000000\n"
     "     Function evaluation: z-component of the vector = 2.00000000000000\n"
     "     Function evaluation: Lorentz term prefactor = 3.00000000000000\n"
     "       Magnetic field unit vector components:\n"
     "           b_x = 0.0000\n           b_y = 0.0000\n           b_z = 1.0000\n"
     "       Lorentz term prefactor = 3.0000"},
    {"mhd -b 1 2", "     Error: missing parameter bz after \"-b\" - \"MHD\" not actioned."},
    {"forceflow -b 4 -q 1.5",
     "     Function evaluation: target flowrate = 1.50000000000000\n"
     "     Forced flowrate:\n"
     "       * Desired flowrate = 1.500000\n"
     "       * Flowrate forced through boundary number 4"},
    {"forceflow -b 5",
     "     Error: Illegal boundary number \"5\" specified: the boundaries of this mesh are 1 to 4.\n"
     "            (\"-b 0\" switches the forcing off.) \"FORCEFLOW\" not actioned."},
    {"forceflow -b 0", "     Forced flowrate:\n       * FORCEFLOW switched off (\"-b 0\"): no flowrate is forced."},
    {"spreadscalar3", "     Error: SPREADSCALAR requires a scalar field to be active. SPREADSCALAR not executed..."},
};

TEST_F(Trelk, RunSettingModelSwitchAndPhysicsCommands) {
  std::string script;
  for (const auto& c : command_replies) script += std::string(c.typed) + "\n";
  const auto r = test::run_trelk(dir.path, script);
  EXPECT_EQ(r.status, 1);
  const auto replies = replies_of(r.output);
  ASSERT_EQ(replies.size(), std::size(command_replies) + 1) << r.output;  // and the prompt at the end of input
  for (std::size_t i = 0; i < std::size(command_replies); ++i) {
    std::string typed = command_replies[i].typed;
    std::erase(typed, '\'');
    const char* box = command_replies[i].box;
    EXPECT_EQ(replies[i].first, " " + typed);
    EXPECT_EQ(replies[i].second, test::split_lines((box ? test::error_box(box) : "") + command_replies[i].reply)) << typed;
  }
  EXPECT_EQ(replies.back().first, "");
  // Fourteen of them were not carried out: derivtype, ompflags 1, order -v 1/0, axirotate, the
  // wvel under the rotating frame, scalar diff, scalar diffusion 0.5, fixscalar 3, fourier,
  // buoyancy, coriolis -o 'sqrt(-1)', mhd -b 1 2, forceflow -b 5 and spreadscalar3. Warnings do
  // not count, nor the lines that do what their help says in other words than the ones typed:
  // derivtype 7 and gradtype 0 (the speed test chooses), overint -n 3 (switches it off), tol and
  // poisson 0 (the defaults) and forceflow -b 0 (switches the forcing off).
  EXPECT_EQ(replies.back().second,
            (std::vector<std::string>{
                "     Trelk ends with status 1: 14 commands were not carried out: line 7 \"derivtype\" (refused), "
                "line 21 \"ompflags 1\" (refused), line 23 \"order -v 1/0\" (refused), line 40 \"axirotate\" "
                "(refused), line 43 \"wvel\" (refused), and 9 more.",
                end_of_input[1], end_of_input[2]}));
}

// A formula whose operator has no operand before it is refused with the compiler's box and
// changes nothing: no row in the table, no step taken; the run names each such command at its
// end. An unquoted bracket against an item keeps its reading as a comment and is warned of
// after the echo; one after a blank is not.
TEST_F(Trelk, AFormulaWithoutALeftOperandIsRefusedAndChangesNothing) {
  const auto r = test::run_trelk(dir.path,
                                 "init\nint -u '^2'\nint -u '*3'\nint -u (u+v)^2\nstep (2+3)*10\nint -u 'max(1,^2)'\n"
                                 "step 10 (ten steps)\nint -u 'u'\n");
  EXPECT_EQ(r.status, 1);
  const auto replies = replies_of(r.output);
  ASSERT_EQ(replies.size(), 9u) << r.output;
  const auto refused_int = [](const std::string& fn) {
    return test::error_box("Operator without an operand before it: " + fn.substr(fn.find_first_of("*^"))) +
           "     Error: function \"" + fn + "\" could not be parsed. No integral written to \"integral.dat\".";
  };
  const auto warned = [](const std::string& stretch) {
    return "     WARNING: the bracket in \"" + stretch + "\" was read as a comment; a formula with brackets must be quoted.\n";
  };
  const std::pair<std::string, std::string> refused[] = {
      {" int -u ^2", refused_int("^2")},
      {" int -u *3", refused_int("*3")},
      {" int -u ^2", warned("(u+v)^2") + refused_int("^2")},
      {" step *10", warned("(2+3)*10") + test::error_box("Operator without an operand before it: *10") +
                        "     Error: \"*10\" is not a valid value - \"STEP\" not actioned."},
      {" int -u max(1,^2)", test::error_box("Operator without an operand before it: ^2") +
                                "     Error: function \"max(1,^2)\" could not be parsed. No integral written to "
                                "\"integral.dat\"."},
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(replies[i + 1].first, refused[i].first);
    EXPECT_EQ(replies[i + 1].second, test::split_lines(refused[i].second)) << refused[i].first;
  }
  // Ten steps of dt = 0.01 in single precision from t = 0, then the first row of the table:
  // none came before.
  EXPECT_EQ(replies[6].first, " step 10");
  for (const std::string& line : replies[6].second) EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
  EXPECT_NE(std::find_if(replies[6].second.begin(), replies[6].second.end(),
                         [](const std::string& l) { return l.rfind("   t = 0.999999977648258E-01, max change (vel) = ", 0) == 0; }),
            replies[6].second.end());
  ASSERT_FALSE(replies[7].second.empty());
  EXPECT_EQ(replies[7].second.back().rfind("     Writing integral to new file \"integral.dat\", integral = ", 0), 0u)
      << replies[7].second.back();
  const std::vector<std::string> table = test::split_lines(dir.read("integral.dat"));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_DOUBLE_EQ(std::stod(table[1]), 0.0999999977648258);
  // The five refused lines, as echoed, and not the init, step and integral around them.
  EXPECT_EQ(replies[8].second,
            (std::vector<std::string>{
                "     Trelk ends with status 1: 5 commands were not carried out: line 2 \"int -u ^2\" (refused), "
                "line 3 \"int -u *3\" (refused), line 4 \"int -u ^2\" (refused), line 5 \"step *10\" (refused), "
                "line 6 \"int -u max(1,^2)\" (refused).",
                end_of_input[1], end_of_input[2]}));
}

// The channel example's case: 4 x 2 elements over [0, 4] x [0, 1], N = 7.
void write_channel_example(const test::scratch_dir& dir) {
  const std::filesystem::path ex = std::filesystem::path(TRELK_SOURCE_DIR) / "examples" / "channel";
  for (const char* name : {"trelk.cfg", "channel.msh"}) {
    std::ifstream f(ex / name, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    dir.write(name, text.str());
  }
}

// Two operands in a row, an empty argument or a comma outside a function are refused with the
// compiler's box, whatever command the formula is given to, and the command changes nothing:
// no row in the table, no line file, no step; the commands after it run.
TEST_F(Trelk, FormulasWithOperandsOutOfPlaceAreRefusedAndChangeNothing) {
  write_channel_example(dir);
  const std::string line_head =
      "     Extracting data along a line:\n       * Data to be written to file \"line.dat\"\n"
      "       * Number of data points along line to be interpolated = 3\n"
      "       * Coordinate for start of line = (2.0000, 0.0000)\n       * Coordinate for end of line = (2.0000, 1.0000)\n"
      "       * \"-u\" option specified: Only user-defined function will be included in output.\n";
  const auto refused_int = [](const std::string& fn, const std::string& error) {
    return test::error_box(error) + "     Error: function \"" + fn + "\" could not be parsed. No integral written to " +
           "\"integral.dat\".";
  };
  const auto refused_line = [&](const std::string& fn, const std::string& error) {
    return line_head + "         Supplied function: \"" + fn + "\".\n" + test::error_box(error) +
           "     Error: the function \"" + fn + "\" could not be compiled. LINE command not executed...";
  };
  const std::pair<std::string, std::string> refused[] = {
      {"int -u '2x'", refused_int("2x", "Two operands without an operator between them: 2x")},
      {"int -u 'xy'", refused_int("xy", "Two operands without an operator between them: xy")},
      {"int -u '2(x+1)'", refused_int("2(x+1)", "Two operands without an operator between them: 2(x+1)")},
      {"int -u 'if(x>5,1,)'", refused_int("if(x>5,1,)", "Empty argument of: if(")},
      {"int -u 'u,v'", refused_int("u,v", "Comma outside a function: u,v")},
      {"line -p1 2 0 -p2 2 1 -n 3 -u 'x2'", refused_line("x2", "Two operands without an operator between them: x2")},
      {"line -p1 2 0 -p2 2 1 -n 3 -u 'max(,u)'", refused_line("max(,u)", "Empty argument of: max(")},
      {"step 2x", test::error_box("Two operands without an operator between them: 2x") +
                      "     Error: \"2x\" is not a valid value - \"STEP\" not actioned."},
  };
  std::string script = "init\n";
  for (const auto& [typed, reply] : refused) script += typed + "\n";
  script += "int -u '2*x'\n";
  const auto r = test::run_trelk(dir.path, script);
  const auto replies = replies_of(r.output);
  ASSERT_EQ(replies.size(), std::size(refused) + 3) << r.output;
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    std::string typed = refused[i].first;
    std::erase(typed, '\'');
    EXPECT_EQ(replies[i + 1].first, " " + typed);
    EXPECT_EQ(replies[i + 1].second, test::split_lines(refused[i].second)) << typed;
  }
  // The one row of the table, at t = 0: the step was not taken; 16 is the integral of 2x.
  EXPECT_EQ(replies[std::size(refused) + 1].second.back(),
            "     Writing integral to new file \"integral.dat\", integral = 16");
  EXPECT_EQ(test::split_lines(dir.read("integral.dat")),
            (std::vector<std::string>{"                        t                 integral",
                                      "   0.00000000000000         16.0000000000000      "}));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "line.dat"));
}

// A formula that fails at some points is computed with the stand-in values there (the
// argument itself for sqrt and log), and its command says so once, with the count of points
// and the first refusal's message; sr, 0 in the formulas of the diagnostics, draws one
// warning. Warnings only: the run ends with status 0.
TEST_F(Trelk, AFormulaThatFailsAtSomePointsSaysSoOnce) {
  write_channel_example(dir);
  const auto r = test::run_trelk(dir.path,
                                 "init\nint -u 'sqrt(x-1)'\nint -u 'sqrt(x-1)+log(x-1)'\n"
                                 "line -p1 2 0 -p2 2 1 -n 3 -u 'sqrt(y-0.5)'\nint -u 'sr+2*x'\ntecp -u 'sr' -f t.plt\n");
  EXPECT_EQ(r.status, 0);
  const auto replies = replies_of(r.output);
  ASSERT_EQ(replies.size(), 7u) << r.output;
  // Reference values: scripts/formula_stand_in_reference.py
  const double integrals[] = {2.96262688337447, 2.88295540418699};
  const double samples[] = {-0.5, 0.0, 0.707106781186548};
  // End of reference values.
  // Reference values: scripts/formula_stand_in_reference.py counts
  const int refused_at[] = {84, 112, 1}, evaluated[] = {392, 392, 3};
  // End of reference values.
  const auto failed = [&](const std::string& fn, std::size_t k) {
    return "     WARNING: the function \"" + fn + "\" could not be evaluated at " + std::to_string(refused_at[k]) +
           " of " + std::to_string(evaluated[k]) + " points (\"sqrt(x), x<0\"); a stand-in value was taken there.";
  };
  const char* const integrated[] = {"sqrt(x-1)", "sqrt(x-1)+log(x-1)"};
  for (std::size_t k = 0; k < 2; ++k) {
    const std::vector<std::string>& reply = replies[k + 1].second;
    ASSERT_EQ(reply.size(), 3u) << integrated[k];
    EXPECT_EQ(reply[0], "     Parsed function \"" + std::string(integrated[k]) + "\" for integration.");
    const std::string written = "     Writing integral to " + std::string(k == 0 ? "new" : "existing") +
                                " file \"integral.dat\", integral = ";
    ASSERT_EQ(reply[1].rfind(written, 0), 0u) << reply[1];
    EXPECT_NEAR(std::stod(reply[1].substr(written.size())), integrals[k], 1e-14);
    EXPECT_EQ(reply[2], failed(integrated[k], k));
  }
  // The warning, then the file written.
  ASSERT_GE(replies[3].second.size(), 2u);
  EXPECT_EQ(*(replies[3].second.end() - 2), failed("sqrt(y-0.5)", 2));
  EXPECT_EQ(replies[3].second.back(), "     Writing line data to new file \"line.dat\".");
  const std::vector<std::string> line = test::split_lines(dir.read("line.dat"));
  ASSERT_EQ(line.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(std::stod(line[i + 1].substr(75)), samples[i], 1e-15) << line[i + 1];
  EXPECT_EQ(replies[4].second,
            test::split_lines("     WARNING: \"sr\" is 0 in the functions of this command; \"tecp\" writes the strain "
                              "rate (its variable \"sr\").\n"
                              "     Parsed function \"sr+2*x\" for integration.\n"
                              "     Writing integral to existing file \"integral.dat\", integral = 16"));
  // tecp gives sr its value: no warning.
  EXPECT_EQ(replies[5].second,
            test::split_lines("     Creating Tecplot data file:\n       Parsed function \"sr\" for plotting.\n"
                              "     Writing Tecplot flow field data to file \"t.plt\"...\n"
                              "       Included variables:  vel p vort user-specified"));
}

TEST_F(Trelk, ScalarCommandsWithAScalarField) {
  test::write_channel(dir, true);
  const auto r = test::run_trelk(dir.path, "buoyancy -g 0 -1 -a 2\nfixscalar 0.5\nspreadscalar -r 2 -p 0.5\nspreadscalar2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_welcome(r.output), with_end(R"~(   Enter command: >  buoyancy -g 0 -1 -a 2
     Activating Boussinesq buoyancy term...
     Function evaluation: x-component of the gravity direction vector = 0.00000000000000
     Function evaluation: y-component of the gravity direction vector = -1.00000000000000
     Function evaluation: Boussinesq buoyancy coefficient = 2.00000000000000
       Gravity vector = <0.0000, -1.0000, 0.0000>
       Buoyancy coefficient = 2.0000
       Froude number for centrifugal buoyancy effects = 0.0000
       Scalar diffusion (e.g. thermal diffusivity) coefficient = 1.0000
   Enter command: >  fixscalar 0.5
     Fixed scalar domain integral value = 0.5000000
   Enter command: >  spreadscalar -r 2 -p 0.5
    SPREADSCALAR:
      * New range of scalar field = 2.00000000000
      * Rescaling pivoting around value = 0.500000000000
   Enter command: >  spreadscalar2
    SPREADSCALAR:
      * Negative value supplied to "-r" option - SPREADSCALAR deactivated.)~"));
}

// trelk in dir with its standard input on a pipe that this process holds open and its
// standard output in a file; until_output says when to send sig.
struct signalled_run {
  int status = -1;  // exit status, -1 when it did not exit
  std::string output;
};

std::string file_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts trelk in dir with its standard input on a pipe and its standard output in the file
// out; returns its process and the pipe's end to write to (the read end is closed here).
pid_t start_logged(const std::filesystem::path& dir, const std::filesystem::path& out, int& to_stdin) {
  std::error_code ec;
  std::filesystem::remove(out, ec);  // no output of an earlier run is taken for this one's
  int in[2] = {-1, -1};
  if (::pipe(in) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(in[1]);
    // As a run started in the foreground has them, whatever this process inherited.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (::chdir(dir.c_str()) == 0) ::execl(TRELK_EXE, TRELK_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  to_stdin = in[1];
  return pid;
}

template <class F>
signalled_run run_and_signal(const std::filesystem::path& dir, const std::string& commands, int sig, F until_output) {
  const std::filesystem::path out = dir / ".signal_output";
  int to_stdin = -1;
  const pid_t pid = start_logged(dir, out, to_stdin);
  if (pid < 0) return {};
  if (::write(to_stdin, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size())) ADD_FAILURE();
  signalled_run r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(test::sanitized_build ? 600 : 120);
  int wstatus = 0;
  bool sent = false, ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (!sent && until_output(file_text(out))) {
      ::kill(pid, sig);
      sent = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
    ADD_FAILURE() << "the run did not end";
  }
  EXPECT_TRUE(sent) << "the run ended before the signal";
  ::close(to_stdin);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.output = file_text(out);
  return r;
}

std::size_t reports_in(const std::string& text) {
  std::size_t n = 0;
  for (const std::string& l : test::split_lines(text)) n += l.rfind("   t = ", 0) == 0 ? 1 : 0;
  return n;
}

// A piped run stepping in a loop of step commands, stopped by SIGTERM or SIGINT: it ends after
// the step it is in, with the report of every step command before written out, then the stop
// line and the memory report, and the status 128 + the signal. Waiting for its next line, it
// ends at once, through the same end.
TEST_F(Trelk, StopSignalEndsAPipedRunWithItsLog) {
  for (const auto& [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
    const signalled_run r = run_and_signal(dir.path, "init\nloop 100000000\nstep 5\nendl\n", sig,
                                           [](const std::string& o) { return reports_in(o) >= 20; });
    EXPECT_EQ(r.status, 128 + sig) << name << "\n" << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
    // Each step command of 5 steps of the channel's dt = 0.01 (held in single precision)
    // reports t = 5 k dt, k = 1, 2, ...: none is missing.
    const double dt = static_cast<double>(0.01f);
    std::vector<std::string> lines = after_welcome(r.output);
    std::size_t k = 0;
    for (const std::string& l : lines)
      if (l.rfind("   t = ", 0) == 0) {
        ++k;
        EXPECT_NEAR(std::strtod(l.c_str() + 7, nullptr), 5.0 * dt * static_cast<double>(k), 1e-12 * static_cast<double>(k))
            << l;
      }
    EXPECT_GE(k, 20u);
    const std::vector<std::string> end = {"", std::string("     Trelk terminating: stopped by signal ") + name + ".",
                                          "     Current memory usage: <masked>", "     Peak memory usage:    <masked>"};
    ASSERT_GE(lines.size(), end.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), end) << name;
    EXPECT_EQ(r.output.back(), '\n');
  }
  // Inside one long step command, whose echo is still in the output buffer: after the step it is in.
  const signalled_run one = run_and_signal(dir.path, "init\nstep 100000000\n", SIGTERM, [](const std::string& o) {
    if (o.find("Initialization completed") == std::string::npos) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  });
  EXPECT_EQ(one.status, 128 + SIGTERM) << one.output;
  const std::vector<std::string> end = {"   Enter command: >  step 100000000", "", "",
                                        "     Trelk terminating: stopped by signal SIGTERM.",
                                        "     Current memory usage: <masked>", "     Peak memory usage:    <masked>"};
  const std::vector<std::string> lines = after_welcome(one.output);
  ASSERT_GE(lines.size(), end.size()) << one.output;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()), end) << one.output;
  // At the prompt, with nothing more to read and the pipe still open: at once, the same way,
  // the rows a sample buffer holds written to their table and the command not carried out
  // named, the status still the signal's.
  const signalled_run w = run_and_signal(
      dir.path, "stpe 10\ninit\nsample -x 1 0.25 -b 1 10 -f rows.dat\n", SIGTERM, [](const std::string& o) {
        return o.find("Initialization completed") != std::string::npos && o.size() >= 20 &&
               o.compare(o.size() - 20, 20, "   Enter command: > ") == 0;
      });
  EXPECT_EQ(w.status, 128 + SIGTERM) << w.output;
  const std::vector<std::string> waiting_end = {
      "   Enter command: > ", "     Trelk terminating: stopped by signal SIGTERM.",
      "     Trelk ends with status 143: 1 command was not carried out: line 1 \"stpe 10\" (not recognised).",
      "     Current memory usage: <masked>", "     Peak memory usage:    <masked>"};
  const std::vector<std::string> waited = after_welcome(w.output);
  ASSERT_GE(waited.size(), waiting_end.size()) << w.output;
  EXPECT_EQ(std::vector<std::string>(waited.end() - 5, waited.end()), waiting_end) << w.output;
  EXPECT_EQ(test::split_lines(dir.read("rows.dat")).size(), 2u);
  // In a long step after a command that was not carried out: the signal's status, not the
  // fatal one, with the outcome line.
  const signalled_run s = run_and_signal(dir.path, "stpe 10\ninit\nstep 100000000\n", SIGTERM, [](const std::string& o) {
    if (o.find("Initialization completed") == std::string::npos) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  });
  EXPECT_EQ(s.status, 128 + SIGTERM) << s.output;
  const std::vector<std::string> stepped = after_welcome(s.output);
  ASSERT_GE(stepped.size(), 4u) << s.output;
  EXPECT_EQ(std::vector<std::string>(stepped.end() - 4, stepped.end()),
            (std::vector<std::string>{
                "     Trelk terminating: stopped by signal SIGTERM.",
                "     Trelk ends with status 143: 1 command was not carried out: line 1 \"stpe 10\" (not recognised).",
                "     Current memory usage: <masked>", "     Peak memory usage:    <masked>"}))
      << s.output;
}

// A run logged to a file while one long step command runs, particles tracked every third step
// so that a report ends each third step: stopped at any moment, the log ends with the report of
// the last three steps, as tail -f shows it. A block-buffered log would end where the buffer was
// last full, mid-line; the flush after each command would show nothing until the command ends.
TEST_F(Trelk, ALoggedRunShowsEveryStepReportAsItEnds) {
  const std::filesystem::path out = dir.path / ".log";
  int to_stdin = -1;
  const pid_t pid = start_logged(dir.path, out, to_stdin);
  ASSERT_GT(pid, 0);
  const std::string step = "step 100000000";
  const std::string commands = "track steps 3\ntrack seed 0.5\ninit\n" + step + "\n";
  EXPECT_EQ(::write(to_stdin, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  const double dt = static_cast<double>(0.01f);  // the channel's, held in single precision
  std::size_t seen = 0;
  for (int look = 0; look < 3; ++look) {
    // Lets the run go on until the log holds more reports, then stops it where it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(test::sanitized_build ? 600 : 120);
    bool ended = false;
    while (reports_in(file_text(out)) < seen + 5 && std::chrono::steady_clock::now() < deadline) {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (ended) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(ended) << file_text(out);
    ::kill(pid, SIGSTOP);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(wstatus));
    const std::string log = file_text(out);
    const std::vector<std::string> lines = test::split_lines(log);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(log.back(), '\n') << log.substr(log.size() > 500 ? log.size() - 500 : 0);
    // Inside the one step command: no prompt after its echo.
    const std::string echo = "   Enter command: >  " + step + "\n";
    const std::size_t at = log.find(echo);
    ASSERT_NE(at, std::string::npos) << log.substr(log.size() > 500 ? log.size() - 500 : 0);
    EXPECT_EQ(log.find("Enter command", at + echo.size()), std::string::npos);
    // The last line is the k-th report: t = 3 k dt.
    const std::size_t k = reports_in(log);
    EXPECT_GE(k, seen + 5);
    ASSERT_EQ(lines.back().rfind("   t = ", 0), 0u) << log.substr(log.size() > 500 ? log.size() - 500 : 0);
    EXPECT_NEAR(std::strtod(lines.back().c_str() + 7, nullptr), 3.0 * dt * static_cast<double>(k),
                1e-12 * static_cast<double>(k));
    seen = k;
    ::kill(pid, SIGCONT);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(to_stdin);
}

// The channel of the examples (4 x 1 in 4 x 2 elements, a parabolic inflow of flow rate 2/3,
// no-slip walls, an outflow at p = 0) with the lower half of its inflow side given the id 0 of a
// shared side: the start-up names that side, and the run goes on with the side left without a
// condition. Only the upper half of the inflow is then prescribed (-1/3), and the flow that
// enters through the unmarked half leaves through the outflow besides. Marked, the rates are
// -2/3 and, the flow being divergence-free, 2/3.
TEST_F(Trelk, UnmarkedEdgeSideNamedAtStartUpAndLeftWithoutCondition) {
  const std::string cfg =
      "mesh_file ch.msh\ngvar_n 7\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
      "btag 4 vel 1 '4*y*(1-y)' 0\nbtag 2 vel 3\nbtag 2 p 1 0\n";
  const std::string mesh = test::mesh_rect(4, 2, 0.0, 4.0, 0.0, 1.0, {1, 2, 3, 4});
  const std::string warning =
      "     ***** WARNING: Element 1, side 4 lies on the edge of the mesh and has boundary id 0: it gets no "
      "boundary condition. *****";
  for (const bool marked : {true, false}) {
    test::scratch_dir run("e2e-unmarked");
    run.write("trelk.cfg", cfg);
    run.write("ch.msh", marked ? mesh : test::with_side_id(mesh, 1, 4, 0));
    const auto r = test::run_trelk(run.path, "init\nstep 20\nflowrate f.dat\n");
    EXPECT_EQ(r.status, 0) << r.output;
    const auto lines = test::split_lines(r.output);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), marked ? 0 : 1) << r.output;
    // The time and the rates out through boundaries 1 to 4.
    const auto rows = test::split_lines(run.read("f.dat"));
    ASSERT_EQ(rows.size(), 2u) << r.output;
    std::istringstream in(rows[1]);
    double t = 0.0, q[4] = {};
    in >> t >> q[0] >> q[1] >> q[2] >> q[3];
    EXPECT_NEAR(t, 0.2, 1e-12);
    EXPECT_NEAR(q[0], 0.0, 1e-14);
    EXPECT_NEAR(q[2], 0.0, 1e-14);
    EXPECT_NEAR(q[3], marked ? -2.0 / 3.0 : -1.0 / 3.0, 1e-12);
    // Unmarked, what enters through the lower half.
    EXPECT_TRUE(marked ? std::fabs(q[1] - 2.0 / 3.0) < 1e-4 : q[1] + q[3] > 0.2) << q[1];
  }
}

// A mistyped keyword and a command put in trelk.cfg: each draws its warning where it stands,
// and both are named again in the last line before the welcome box, where the prompt begins.
// Neither was carried out: a run from a pipe names them in its last line and ends with status 1.
TEST_F(Trelk, UnrecognisedConfigurationWordsRepeatedBeforeTheFirstPrompt) {
  dir.write("trelk.cfg", dir.read("trelk.cfg") + "gvar_rvk 10\nbuoyancy -g 0 -1 -a 1\n");
  const auto r = test::run_trelk(dir.path, "exit\n");
  EXPECT_EQ(r.status, 1);
  const auto lines = test::split_lines(r.output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "     Trelk ends with status 1: 2 commands were not carried out: line 7 of trelk.cfg \"gvar_rvk 10\" (not "
            "recognised), line 8 of trelk.cfg \"buoyancy -g 0 -1 -a 1\" (not recognised).");
  const auto box = std::find(lines.begin(), lines.end(),
                             "     .-----------------------------------------------------------------------.");
  ASSERT_NE(box, lines.end());
  ASSERT_GE(box - lines.begin(), 2);
  EXPECT_EQ(*(box - 1), "");
  EXPECT_EQ(*(box - 2),
            "     ***** WARNING: Not recognised in \"trelk.cfg\", so their lines had no effect: \"gvar_rvk\", "
            "\"buoyancy\" (a command of the prompt, not a statement of \"trelk.cfg\"). *****");
  EXPECT_NE(std::find(lines.begin(), box,
                      "     ***** WARNING: \"gvar_rvk\" command is not recognised. Type \"HELP\" on Trelk command "
                      "line for assistance. *****"),
            box);
}

// A second time step on the gvar_dt line and an initial field without its formula: each is
// warned of where it stands and named again in the lines before the welcome box; the run goes
// on with the value taken (two steps of 0.005 reach t = 0.01). The initial field was not
// carried out: the run ends with status 1, naming it; the value ignored alone counts nothing.
TEST_F(Trelk, ValueCountWarningsOfTheConfigurationRepeatedBeforeTheFirstPrompt) {
  dir.write("trelk.cfg", dir.read("trelk.cfg") + "gvar_dt 0.005 0.02\ngvar_init_field\n");
  const auto r = test::run_trelk(dir.path, "init\nstep 2\n");
  EXPECT_EQ(r.status, 1) << r.output;
  const auto lines = test::split_lines(r.output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "     Trelk ends with status 1: 1 command was not carried out: line 8 of trelk.cfg \"gvar_init_field\" "
            "(refused).");
  const auto box = std::find(lines.begin(), lines.end(),
                             "     .-----------------------------------------------------------------------.");
  ASSERT_NE(box, lines.end());
  ASSERT_GE(box - lines.begin(), 4);
  EXPECT_EQ(
      std::vector<std::string>(box - 4, box),
      (std::vector<std::string>{
          "",
          "     ***** WARNING: More values than their statements take in \"trelk.cfg\", the rest ignored: "
          "\"gvar_dt\" (line 7). *****",
          "     ***** WARNING: Fewer values than their statements need in \"trelk.cfg\": \"gvar_init_field\" (line 8). *****",
          ""}));
  EXPECT_NE(std::find(lines.begin(), box, "     ***** WARNING: \"gvar_dt\" takes 1 value; \"0.02\" is ignored. *****"),
            box);
  EXPECT_NE(std::find(lines.begin(), box, "     Time step dt = 0.5E-02"), box);
  EXPECT_NE(std::find_if(box, lines.end(),
                         [](const std::string& l) { return l.rfind("   t = 0.1E-01, max change", 0) == 0; }),
            lines.end())
      << r.output;
}

// A line the reader cannot take in trelk.cfg (an unclosed quote on line 7) or in the mesh
// file (line 2) ends the start-up through the one way out: the report names the line of that
// file, the outcome line names it again, and the status is 1; the command loop never starts.
TEST_F(Trelk, ALineTheReaderCannotTakeAtStartUpIsNamedByItsFile) {
  const std::string cfg = dir.read("trelk.cfg"), mesh = dir.read("chan.msh");
  const std::vector<std::string> mesh_lines = test::split_lines(mesh);
  ASSERT_GE(mesh_lines.size(), 3u);
  std::string bad_mesh = mesh_lines[0] + "\n" + mesh_lines[1] + " 'x\n";
  for (std::size_t k = 2; k < mesh_lines.size(); ++k) bad_mesh += mesh_lines[k] + "\n";
  const struct {
    std::string cfg, mesh, place, text;
  } cases[] = {
      {cfg + "gvar_init_field 'x+1\n", mesh, "line 7 of trelk.cfg", "gvar_init_field 'x+1"},
      {cfg, bad_mesh, "line 2 of chan.msh", mesh_lines[1] + " 'x"},
  };
  for (const auto& c : cases) {
    dir.write("trelk.cfg", c.cfg);
    dir.write("chan.msh", c.mesh);
    const auto r = test::run_trelk(dir.path, "init\n");
    EXPECT_EQ(r.status, 1) << r.output;
    const auto lines = test::split_lines(r.output);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 9, lines.end() - 6),
              (std::vector<std::string>{"", "   ***** Closing quote missing *****", "         Input " + c.place}))
        << r.output;
    EXPECT_EQ(lines[lines.size() - 3], "     Trelk ends with status 1: 1 command was not carried out: " + c.place +
                                           " \"" + c.text + "\" (line not read).")
        << r.output;
    EXPECT_TRUE(after_welcome(r.output).empty());
  }
}

TEST_F(Trelk, NoConfigurationFileEndsTheRunAtStartUp) {
  test::scratch_dir empty("e2e-nocfg");
  const auto r = test::run_trelk(empty.path, "diff\n");
  EXPECT_NE(r.status, 0);
  const auto lines = test::split_lines(r.output);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  Configuration file \"trelk.cfg\" not found - Trelk terminating."),
            lines.end());
  EXPECT_TRUE(after_welcome(r.output).empty());  // the command loop never started
}

}  // namespace
}  // namespace trelk

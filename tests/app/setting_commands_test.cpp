// Run-setting, model-switch and physics-parameter commands: their messages, the settings
// they leave, their refusals, and that a refused command changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/physics_commands.hpp"
#include "base/run_outcome.hpp"
#include "cli_session.hpp"
#include "mesh/geometry.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

using test::lines_of;

// The last line of a run in which the commands it names were not carried out.
std::string status_1(const std::string& named) { return "     Trelk ends with status 1: " + named + "."; }
// ... of a run whose only such command is its first line, refused.
std::string first_line_refused(const std::string& words) {
  return status_1("1 command was not carried out: line 1 \"" + words + "\" (refused)");
}

// The transcript of a script, run from a pipe as a run of its own (the settings stay), without
// the end of input: the last prompt, then `outcome`, the line that names the commands not
// carried out (none when it is empty: the run ends with status 0, else with 1), and the memory
// report.
std::vector<std::string> transcript(const std::string& script, const std::string& outcome = "") {
  run_outcome = run_outcome_t{};
  const test::session_result run = test::run_session(script);
  std::vector<std::string> lines = run.lines;
  const std::size_t end = outcome.empty() ? 3 : 4;
  EXPECT_EQ(run.status, outcome.empty() ? 0 : 1) << script;
  if (lines.size() < end) {
    ADD_FAILURE() << script;
    return lines;
  }
  EXPECT_EQ(lines[lines.size() - end], "   Enter command: > ") << script;
  if (!outcome.empty()) {
    EXPECT_EQ(lines[lines.size() - 3], outcome) << script;
  }
  lines.resize(lines.size() - end);
  return lines;
}

struct SettingCommands : ::testing::Test {
  void SetUp() override { test::reset_program_state(); }
  void TearDown() override { test::reset_program_state(); }
};

// The messages of these commands are checked on whole runs of trelk; here, the settings.
TEST_F(SettingCommands, Advect) {
  transcript("advect\n");
  EXPECT_FALSE(run_settings.isAdvection);
  transcript("advect di\n");  // switches advection on again
  EXPECT_TRUE(run_settings.isAdvection);
  EXPECT_EQ(run_settings.advect_form, 2);
  transcript("advect al\n");  // keeps the form in force
  EXPECT_TRUE(run_settings.isAdvectAlternating);
  EXPECT_EQ(run_settings.advect_form, 2);
  // Any other word is refused and changes nothing (not even the alternation or the switch).
  EXPECT_EQ(transcript("advect xyz\n", first_line_refused("advect xyz")),
            lines_of("   Enter command: >  advect xyz\n"
                     "     Error: \"xyz\" is not a form of the advection term (al, co or di). Advection settings not "
                     "changed."));
  EXPECT_TRUE(run_settings.isAdvectAlternating);
  EXPECT_EQ(run_settings.advect_form, 2);
  // off, and a refused word does not switch it on
  transcript("advect\nadvect x\n", status_1(R"(1 command was not carried out: line 2 "advect x" (refused))"));
  EXPECT_FALSE(run_settings.isAdvection);
  transcript("advect di\n");
  EXPECT_FALSE(run_settings.isAdvectAlternating);
  transcript("advect co\nadvect\nadvect\n");
  EXPECT_TRUE(run_settings.isAdvection);
  EXPECT_EQ(run_settings.advect_form, 1);
}

TEST_F(SettingCommands, ForcedDerivativeMethods) {
  transcript("derivtype 4\ngradtype 3\n");
  EXPECT_EQ(run_settings.forced_deriv_eval_type, 4);
  EXPECT_EQ(run_settings.forced_deriv_eval_type_z, 4);
  EXPECT_EQ(run_settings.forced_grad_eval_type_z, 3);
  // A missing or failing value changes nothing; an out-of-range one returns to the automatic choice.
  EXPECT_EQ(transcript("gradtype 1/0\n", first_line_refused("gradtype 1/0")),
            lines_of("   Enter command: >  gradtype 1/0\n" + test::error_box("x/y, y=0") +
                     R"(     Error: "1/0" is not a valid value - "GRADTYPE" not actioned.)"));
  transcript("derivtype\n", first_line_refused("derivtype"));
  EXPECT_EQ(run_settings.forced_deriv_eval_type, 4);
  EXPECT_EQ(run_settings.forced_grad_eval_type, 3);
  // Another number returns the choice to the speed test, as the help says: carried out.
  EXPECT_EQ(transcript("derivtype 7\ngradtype 4\n"),
            lines_of("   Enter command: >  derivtype 7\n"
                     "     Derivative evaluation method to be chosen by the speed test at INIT (7 is not one of the "
                     "methods 1-6).\n"
                     "   Enter command: >  gradtype 4\n"
                     "     Gradient derivative evaluation method to be chosen by the speed test at INIT (4 is not one "
                     "of the methods 1-3)."));
  EXPECT_EQ(run_settings.forced_deriv_eval_type_z, 0);
  EXPECT_EQ(run_settings.forced_grad_eval_type, 0);
}

TEST_F(SettingCommands, Switches) {
  transcript("diff\ndiff\npres\ntiming\npbc\npbc\nvismat\nvismat\nvismat\n");
  EXPECT_TRUE(run_settings.isDiffusion);
  EXPECT_FALSE(run_settings.isPressure);
  EXPECT_TRUE(run_settings.isTiming);
  EXPECT_TRUE(run_settings.isHighOrderPBC);
  EXPECT_TRUE(run_settings.isVismat);
}

TEST_F(SettingCommands, Order) {
  struct order_case {
    const char* options;
    std::int32_t vel, pbc, scalar;
  };
  const order_case cases[] = {{"-v 0", 1, 2, 3},      {"-v 7", 3, 2, 3},       {"-p -2", 3, 0, 3},
                              {"-s 2 -s 1", 3, 2, 1}, {"-x 3", 3, 2, 3},       {"3", 3, 2, 3},
                              {"-v 2.5", 3, 2, 3},    {"-Velocity 2.4 -p", 2, 2, 3}};
  for (const order_case& c : cases) {
    run_settings = run_settings_t{};
    transcript(std::string("order ") + c.options + "\n");
    EXPECT_EQ(run_settings.vel_order, c.vel) << c.options;
    EXPECT_EQ(run_settings.pbc_order, c.pbc) << c.options;
    EXPECT_EQ(run_settings.scalar_order, c.scalar) << c.options;
  }
  // A failing value anywhere refuses the whole command, the options before it included.
  const auto refused = transcript("order -v 1 -p 'sqrt(-1)'\n", first_line_refused("order -v 1 -p sqrt(-1)"));
  EXPECT_EQ(refused.back(), "     Error: \"sqrt(-1)\" is not a valid value - \"ORDER\" not actioned.");
  EXPECT_EQ(refused.size(), 12u);  // the command, the error box and the error
  EXPECT_EQ(run_settings.vel_order, 2);
}

TEST_F(SettingCommands, OverintPoissonStopcritTolOmpflags) {
  transcript("overint -n 12\n");
  EXPECT_TRUE(run_settings.isOverint);
  EXPECT_EQ(run_settings.Noverint, 12);
  mesh_data.Nqdpts = 7;
  transcript("overint\n");
  EXPECT_EQ(run_settings.Noverint, 11);  // ceiling(1.5 N)
  // No more points than N switch it off, for the rest of the command: the one way to do so.
  EXPECT_EQ(transcript("overint -n 7 -n 20\n"), lines_of(R"(   Enter command: >  overint -n 7 -n 20
     Over-integration of advection/convection terms switched off: 7 points per direction are not more than
       the 7 element quadrature points set using "gvar_N" in the "trelk.cfg" file.)"));
  EXPECT_FALSE(run_settings.isOverint);
  EXPECT_EQ(run_settings.Noverint, 20);
  // Beyond what the dense Q^2 x Q^2 matrices allow, asked for or by the default 1.5 N: refused,
  // and nothing changes.
  EXPECT_EQ(transcript("overint -n 1000\n", first_line_refused("overint -n 1000")),
            lines_of(R"(   Enter command: >  overint -n 1000
     Error: 1000 over-integration points per direction are more than this build handles (at most 100). "OVERINT" not actioned.)"));
  EXPECT_EQ(run_settings.Noverint, 20);
  mesh_data.Nqdpts = 90;
  EXPECT_EQ(
      transcript("overint -n 2147483647\noverint\n",
                 status_1(R"(2 commands were not carried out: line 1 "overint -n 2147483647" (refused), )"
                          R"(line 2 "overint" (refused))"))[3],
      "     Error: 135 over-integration points per direction (1.5 N) are more than this build handles (at most 100). "
      "\"OVERINT\" not actioned.");
  EXPECT_FALSE(run_settings.isOverint);
  EXPECT_EQ(run_settings.Noverint, 20);
  mesh_data.Nqdpts = 7;
  transcript("poisson 2\npoisson 3\n");
  EXPECT_EQ(run_settings.poisson_strategy, 3);
  transcript("poisson 9\n");
  EXPECT_EQ(run_settings.poisson_strategy, 1);
  transcript("stopcrit 1e-6*rkv\ntol 1e-8\n");
  EXPECT_DOUBLE_EQ(run_settings.stopcrit, 1e-4);
  EXPECT_EQ(run_settings.tol, 1e-8);
  transcript("stopcrit\ntol\n");
  EXPECT_EQ(run_settings.stopcrit, 1e-12);
  EXPECT_EQ(run_settings.tol, static_cast<double>(1e-10f));
  transcript("ompflags 1 0\n");
  EXPECT_TRUE(run_settings.isOmpParallelPre);
  EXPECT_FALSE(run_settings.isOmpParallelPost);
  transcript("ompflags 0\n", first_line_refused("ompflags 0"));  // the second value is missing
  EXPECT_TRUE(run_settings.isOmpParallelPre);
  // After init the solver holds the matrices of its setting: overint refuses and leaves it.
  transcript("overint\n");
  ASSERT_TRUE(run_settings.isOverint);
  stepping_state.solution_initialized = true;
  EXPECT_EQ(transcript("overint -n 9\n", first_line_refused("overint -n 9")).back(),
            "     Error: \"OVERINT\" must be called before \"INIT\"...");
  EXPECT_TRUE(run_settings.isOverint);
  EXPECT_EQ(run_settings.Noverint, 11);
}

TEST_F(SettingCommands, RefusedAfterInitAndInThreeDimensions) {
  run_settings.isOverint = true;
  stepping_state.solution_initialized = true;
  EXPECT_EQ(transcript("order -v 1\noverint\npoisson 2\ntol 1e-3\ntol\nvismat\n",
                       status_1(R"(6 commands were not carried out: line 1 "order -v 1" (refused), line 2 "overint" )"
                                R"((refused), line 3 "poisson 2" (refused), line 4 "tol 1e-3" (refused), line 5 "tol" )"
                                R"((refused), and 1 more)")),
            lines_of(R"(   Enter command: >  order -v 1
     Error! Order cannot be changed after initialization: "ORDER" command ignored.
   Enter command: >  overint
     Error: "OVERINT" must be called before "INIT"...
   Enter command: >  poisson 2
     Error: Poisson solver type cannot be changed after initialisation ("INIT").
   Enter command: >  tol 1e-3
     Error: "TOL" must be called before "INIT". Command not actioned...
   Enter command: >  tol
     Error: "TOL" must be called before "INIT". Command not actioned...
   Enter command: >  vismat
     Error: "VISMAT" can only be invoked prior to a call to INIT. No action taken.)"));
  const run_settings_t defaults{};
  EXPECT_EQ(run_settings.vel_order, defaults.vel_order);
  EXPECT_EQ(run_settings.poisson_strategy, defaults.poisson_strategy);
  EXPECT_EQ(run_settings.tol, defaults.tol);
  EXPECT_FALSE(run_settings.isVismat);
  EXPECT_TRUE(run_settings.isOverint);  // refused after init: the solver keeps its over-integration
  test::reset_program_state();
  mesh_data.Ndimension = 3;
  // Each of them warns or errs and changes nothing, so none is carried out: wvel among them,
  // w being computed there always.
  EXPECT_EQ(
      transcript("overint\naxi\nwvel\naxirotate 1\ncoriolis -o 1\nelecvtx\nelecvtxgrid\nforceflow -b 1\n",
                 status_1(R"(8 commands were not carried out: line 1 "overint" (refused), line 2 "axi" (refused), )"
                          R"(line 3 "wvel" (refused), line 4 "axirotate 1" (refused), line 5 "coriolis -o 1" )"
                          R"((refused), and 3 more)")),
      lines_of(R"(   Enter command: >  overint
     Error: "OVERINT" command can only be employed in a 2D simulation...
   Enter command: >  axi
     Warning: Cylindrical coordinates only available for 2D/quadrilaterial meshes.
   Enter command: >  wvel
     Warning: WVEL can only be invoked for 2D computations (hexahedral meshes always compute w). WVEL not actioned.
   Enter command: >  axirotate 1
     Error: "AXIROTATE" only works for two-dimensional computations. No action taken.
   Enter command: >  coriolis -o 1
     Error: "CORIOLIS" currently only works in 2D Cartesian simulations.
   Enter command: >  elecvtx
     Error: ELECVTX can only be employed in a 2D simulation...
   Enter command: >  elecvtxgrid
     Error: ELECVTX can only be employed in a 2D simulation...
   Enter command: >  forceflow -b 1
     Error: 3D hexahedral simulation detected.
            "FORCEFLOW" can only be used for 2D or SE-F3D simulations. Flowrate forcing not activated...)"));
  const model_switches_t none{};
  EXPECT_EQ(model_switches.isCylindrical, none.isCylindrical);
  EXPECT_EQ(model_switches.isWvel, none.isWvel);
  EXPECT_EQ(model_switches.isAxirotate, none.isAxirotate);
  EXPECT_EQ(model_switches.isCoriolis, none.isCoriolis);
  EXPECT_EQ(model_switches.isElecvtx || model_switches.isElecvtxGrid || model_switches.isForceflow, false);
}

TEST_F(SettingCommands, Stopwatch) {
  const auto lines = transcript("toc\ntic\ntoc\ntoc\n", first_line_refused("toc"));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "     Error: Stopwatch not started. Call \"TIC\" to start the stopwatch before calling \"TOC\".");
  EXPECT_EQ(lines[3], "     Stopwatch timer has started. Call \"TOC\" to obtain elapsed time since \"TIC\" was called.");
  EXPECT_EQ(lines[5].rfind("     Stopwatch time elapsed in seconds = ", 0), 0u);
  EXPECT_TRUE(stopwatch.stopwatch_running);
  EXPECT_GE(stopwatch.stopwatch_elapsed, 0.0);
}

TEST_F(SettingCommands, CoordinatesAndW) {
  stepping_state.solution_initialized = true;
  transcript("axi\n");
  EXPECT_TRUE(model_switches.isCylindrical);
  EXPECT_FALSE(stepping_state.solution_initialized);
  stepping_state.solution_initialized = true;
  transcript("wvel\n");
  EXPECT_TRUE(model_switches.isWvel);
  EXPECT_FALSE(stepping_state.solution_initialized);
  transcript("wvel\naxirotate\n", status_1(R"(1 command was not carried out: line 2 "axirotate" (refused))"));
  EXPECT_FALSE(model_switches.isWvel);
  EXPECT_FALSE(model_switches.isAxirotate);
  stepping_state.solution_initialized = true;
  transcript("axirotate 2.5\n");  // switches w on, so init must run again
  EXPECT_TRUE(model_switches.isWvel);
  EXPECT_FALSE(stepping_state.solution_initialized);
  // The radius is y: a mesh reaching below the axis is refused, and nothing changes.
  // Back to Cartesian coordinates; w stays on under the rotating frame, which wvel cannot leave.
  transcript("axirotate 0\nwvel\naxi\n", status_1(R"(1 command was not carried out: line 2 "wvel" (refused))"));
  EXPECT_TRUE(model_switches.isWvel);
  geometry.node_y = {0.0, 0.5, -1e-12, 1.0};  // within the axis tolerance
  transcript("axi\naxi\n");
  EXPECT_FALSE(model_switches.isCylindrical);
  geometry.node_y.push_back(-0.25);
  stepping_state.solution_initialized = true;
  EXPECT_EQ(transcript("axi\n", first_line_refused("axi")), lines_of(R"(   Enter command: >  axi
     Error: Cylindrical coordinates need the whole mesh at y >= 0 (y is the radius), but a node lies at y = -0.25. AXI not actioned.)"));
  EXPECT_FALSE(model_switches.isCylindrical);
  EXPECT_TRUE(stepping_state.solution_initialized);
  geometry.node_y.clear();
  // With w on already the initialised state stays; wvel cannot switch w off under rotation,
  // and is refused.
  stepping_state.solution_initialized = true;
  transcript("axirotate 1\nwvel\n", status_1(R"(1 command was not carried out: line 2 "wvel" (refused))"));
  EXPECT_TRUE(stepping_state.solution_initialized);
  EXPECT_TRUE(model_switches.isWvel);
  EXPECT_EQ(model_switches.axirotate_omega, 1.0);
}

TEST_F(SettingCommands, ScalarCommands) {
  stepping_state.solution_initialized = true;
  transcript("scalar diff\nscalar diffusion 0.01\n",
             status_1(R"(2 commands were not carried out: line 1 "scalar diff" (refused), )"
                      R"(line 2 "scalar diffusion 0.01" (refused))"));
  EXPECT_TRUE(stepping_state.solution_initialized);
  EXPECT_EQ(model_switches.scalar_diff, 1.0);
  transcript("scalar DIFF 0.01\n");
  EXPECT_FALSE(stepping_state.solution_initialized);
  EXPECT_EQ(model_switches.scalar_diff, 0.01);
  model_switches.isScalar = true;
  stepping_state.solution_initialized = true;
  EXPECT_EQ(transcript("scalar diff 1/3\nscalar diff 'sqrt(-1)'\nfixscalar 3\nfixscalar 3\nfixscalar\n",
                       status_1(R"~(1 command was not carried out: line 2 "scalar diff sqrt(-1)" (refused))~")),
            lines_of(R"(   Enter command: >  scalar diff 1/3
     Old scalar diffusion coefficient = 0.1E-01                    
     New scalar diffusion coefficient = 0.333333333333333          
   Enter command: >  scalar diff sqrt(-1)
)" + test::error_box("sqrt(x), x<0") +
                     R"~(     Error: "sqrt(-1)" is not a valid value - "SCALAR" not actioned.
   Enter command: >  fixscalar 3
     Fixed scalar domain integral value = 3.000000
   Enter command: >  fixscalar 3
     Fixing of the scalar domain integral switched off.
   Enter command: >  fixscalar
     Fixed scalar domain integral value = 0.000000)~"));
  EXPECT_NEAR(model_switches.scalar_diff, 1.0 / 3.0, 1e-15);  // the failed scalar diff changed nothing
  // Without diffusion, or with a negative one, init could not build the scalar's operator.
  stepping_state.solution_initialized = true;
  for (const char* value : {"0", "-0.5", "1-1"}) {
    EXPECT_EQ(
        transcript(std::string("scalar diff ") + value + "\n", first_line_refused(std::string("scalar diff ") + value))
            .back(),
        "     Error! The scalar diffusion coefficient must be positive: coefficient not changed.")
        << value;
    EXPECT_NEAR(model_switches.scalar_diff, 1.0 / 3.0, 1e-15) << value;
    EXPECT_TRUE(stepping_state.solution_initialized) << value;
  }
  EXPECT_TRUE(model_switches.isFixscalar);
  EXPECT_EQ(model_switches.fixscalar_value, 0.0);
}

TEST_F(SettingCommands, FrozenFields) {
  transcript("freeze s\nfreeze x\n");
  EXPECT_TRUE(model_switches.isFrozenScalar);
  EXPECT_FALSE(model_switches.isFrozenVel);
  transcript("freeze\n");
  EXPECT_TRUE(model_switches.isFrozenVel);
  pert_settings.Npert_fields = 2;
  EXPECT_EQ(transcript("freezek 0 2\nfreezek 3\n"), lines_of(R"(   Enter command: >  freezek 0 2
     FREEZEK: Field number 0 is frozen (no time integration).
     FREEZEK: Field number 2 is frozen (no time integration).
   Enter command: >  freezek 3
     FREEZEK: There is no field number 3 (the fields are numbered 0 to 2): it is not frozen.)"));
  EXPECT_FALSE(field_is_frozen(0));
  transcript("freezek 0 2\n");
  EXPECT_TRUE(field_is_frozen(0));
  EXPECT_FALSE(field_is_frozen(1));
  EXPECT_TRUE(field_is_frozen(2));
  // A field beyond the entries, or below the base flow, is not frozen.
  EXPECT_FALSE(field_is_frozen(3));
  EXPECT_FALSE(field_is_frozen(7));
  EXPECT_FALSE(field_is_frozen(-1));
  transcript("freezek 1 1/0\n", first_line_refused("freezek 1 1/0"));  // the earlier state stays
  EXPECT_TRUE(field_is_frozen(2));
  transcript("freezek\n");
  EXPECT_FALSE(field_is_frozen(0));
  EXPECT_FALSE(field_is_frozen(2));
}

TEST_F(SettingCommands, TogglesClampsFrictionAndFourier) {
  transcript("nonlinear\nonlyw\nonlyw\nznf\nceiling -u 1 -s 0.5\nfloor -x 1\nfloor -w -2 -v\nfmlf -a 0.25\nfourier\n",
             status_1(R"(1 command was not carried out: line 9 "fourier" (refused))"));
  const model_switches_t& m = model_switches;
  EXPECT_TRUE(m.isNonlinear);
  EXPECT_FALSE(m.isOnlyW);
  EXPECT_TRUE(m.isZNF);
  EXPECT_TRUE(m.isCeiling[CLAMP_U] && m.isCeiling[CLAMP_S] && !m.isCeiling[CLAMP_V]);
  EXPECT_EQ(m.ceiling_val[CLAMP_S], 0.5);
  EXPECT_TRUE(m.isFloor[CLAMP_W] && !m.isFloor[CLAMP_V]);
  EXPECT_EQ(m.floor_val[CLAMP_W], -2.0);
  EXPECT_TRUE(m.isFMLF);
  EXPECT_EQ(m.fmlf_coeff, 0.25);
  EXPECT_FALSE(m.isFourier3D);
  transcript("fmlf\n");
  EXPECT_EQ(m.fmlf_coeff, 0.0);
  // A failing clamp value sets no clamp of the command.
  transcript("ceiling -v 3 -w 1/0\n", first_line_refused("ceiling -v 3 -w 1/0"));
  EXPECT_FALSE(m.isCeiling[CLAMP_V]);
}

TEST_F(SettingCommands, Buoyancy) {
  model_switches.isScalar = true;
  EXPECT_EQ(transcript("buoyancy -g 3 4 -a 2 -c -2\n"), lines_of(R"(   Enter command: >  buoyancy -g 3 4 -a 2 -c -2
     Activating Boussinesq buoyancy term...
     Function evaluation: x-component of the gravity direction vector = 3.00000000000000
     Function evaluation: y-component of the gravity direction vector = 4.00000000000000
     Function evaluation: Boussinesq buoyancy coefficient = 2.00000000000000
     Function evaluation: Boussinesq Froude number (ratio of inertia to gravity) - advection term = -2.00000000000000
     Warning: a negative Froude number has been specified. Centrifugal buoyancy term not activated.
       Gravity vector = <0.60000, 0.80000, 0.0000>
       Buoyancy coefficient = 2.0000
       Froude number for centrifugal buoyancy effects = 0.0000
       Scalar diffusion (e.g. thermal diffusivity) coefficient = 1.0000)"));
  const model_switches_t& m = model_switches;
  EXPECT_TRUE(m.isBuoyancy);
  EXPECT_FALSE(m.isCentrifugalAdvection);
  EXPECT_DOUBLE_EQ(m.gravity[1], 0.8);
  struct gravity_case {
    const char* options;
    std::array<double, 3> g;
  };
  const gravity_case cases[] = {{"-g 0 -1", {0, -1, 0}}, {"-g 0 0", {0, 0, 0}}, {"", {1, 0, 0}}};
  for (const auto& c : cases) {
    transcript(std::string("buoyancy ") + c.options + "\n");
    EXPECT_EQ(m.gravity, c.g) << c.options;
    EXPECT_EQ(m.buoy_coeff, 0.0);
  }
  transcript("buoyancy -c 0\nbuoyancy\n");  // a zero Froude number switches the term on for good
  EXPECT_TRUE(m.isCentrifugalAdvection);
  EXPECT_EQ(m.froude_adv, 0.0);
  // Values missing after -g, or a failing formula: nothing changes, nothing is reported.
  transcript("buoyancy -a 5\n");
  EXPECT_EQ(transcript("buoyancy -g 1\nbuoyancy -a 1 -d 'sqrt(-1)'\n",
                       status_1(R"(2 commands were not carried out: line 1 "buoyancy -g 1" (refused), )"
                                R"~(line 2 "buoyancy -a 1 -d sqrt(-1)" (refused))~"))
                .front(),
            "   Enter command: >  buoyancy -g 1");
  EXPECT_EQ(transcript("buoyancy -g 1\n", first_line_refused("buoyancy -g 1"))[1],
            "     Error: missing parameter gy after \"-g\" - \"BUOYANCY\" not actioned.");
  EXPECT_EQ(m.buoy_coeff, 5.0);
  EXPECT_FALSE(m.isCentrifugalConvection);
  // Without a scalar the term stays off, and the parameters are recorded all the same.
  model_switches.isScalar = false;
  const auto off = transcript("buoyancy -a 3\n", first_line_refused("buoyancy -a 3"));
  EXPECT_EQ(off[1], "     Error! Scalar (temperature) field not active. Buoyancy term not activated.");
  EXPECT_EQ(off.size(), 7u);
  EXPECT_FALSE(m.isBuoyancy);
  EXPECT_EQ(m.buoy_coeff, 3.0);
}

TEST_F(SettingCommands, CoriolisAndMhd) {
  transcript("coriolis -o 1e-16 -b 2\n");
  EXPECT_FALSE(model_switches.isCoriolis);
  EXPECT_EQ(model_switches.coriolis_curvature, 2.0);
  transcript("coriolis -o 0.5\n");
  EXPECT_TRUE(model_switches.isCoriolis);
  transcript("coriolis\n");
  EXPECT_FALSE(model_switches.isCoriolis);
  EXPECT_EQ(model_switches.coriolis_curvature, 0.0);

  model_switches.isCylindrical = true;
  EXPECT_EQ(transcript("mhd\n"), lines_of(R"(   Enter command: >  mhd
       Magnetic field unit vector components:
           b_z     = 1.0000
           b_r     = 0.0000
           b_theta = 0.0000
       Lorentz term prefactor = 0.0000)"));
  EXPECT_TRUE(model_switches.isMHD);
  model_switches.isCylindrical = false;
  transcript("mhd -b 0 0 2 -a 3\n");
  EXPECT_EQ(model_switches.mhd_b, (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(model_switches.mhd_coeff, 3.0);
  EXPECT_EQ(transcript("mhd -b 1\n", first_line_refused("mhd -b 1"))[1],
            "     Error: missing parameters by bz after \"-b\" - \"MHD\" not actioned.");
  EXPECT_EQ(model_switches.mhd_coeff, 3.0);
  transcript("mhd -b 0 0 0\n");
  EXPECT_EQ(model_switches.mhd_b, (std::array<double, 3>{0, 0, 0}));
  transcript("mhd\n");
  EXPECT_EQ(model_switches.mhd_b, (std::array<double, 3>{0, 1, 0}));
  // The electric potential is built at init: switching the force on needs init again, a new
  // field direction or prefactor does not.
  stepping_state.solution_initialized = true;
  transcript("mhd -a 2\n");
  EXPECT_TRUE(stepping_state.solution_initialized);
  model_switches.isMHD = false;
  transcript("mhd -a 2\n");
  EXPECT_FALSE(stepping_state.solution_initialized);
}

TEST_F(SettingCommands, ElectricallyDrivenVortices) {
  EXPECT_EQ(model_switches.elecvtx_params.ev_frequency, 0.0);  // nothing set until a command
  // The count is rounded, the option of the other command and its value passed over, each said.
  EXPECT_EQ(transcript("elecvtxgrid -n 3.6 -g 9\n"),
            (std::vector<std::string>{"   Enter command: >  elecvtxgrid -n 3.6 -g 9",
                                      "     WARNING: \"3.6\" is not a whole number; it is rounded to 4.",
                                      "     WARNING: \"-g\" is not an option of \"ELECVTXGRID\"; it is ignored.",
                                      "     WARNING: \"9\" is an extra argument of \"ELECVTXGRID\"; it is ignored."}));
  const elecvtx_params_t& p = model_switches.elecvtx_params;
  EXPECT_EQ(p.ev_nvtx, 4);
  EXPECT_EQ(p.ev_gy, 0.0);  // not an option of the grid
  EXPECT_EQ(p.ev_ly, 2.0);
  transcript("elecvtx -o 1 2 -a 3 -f 4 -l 5 -h 6 -g 7 -p 8 -d 9 -n 10\n");
  EXPECT_TRUE(model_switches.isElecvtx && model_switches.isElecvtxGrid);
  EXPECT_EQ((std::array<double, 9>{p.ev_x0, p.ev_y0, p.ev_amplitude, p.ev_frequency, p.ev_lx, p.ev_ly, p.ev_gy,
                                   p.ev_prefactor, p.ev_size}),
            (std::array<double, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(p.ev_nvtx, 4);  // not an option of the single vortex
  EXPECT_EQ(transcript("elecvtx -o 1\n", first_line_refused("elecvtx -o 1"))[1],
            "     Error: missing parameter y after \"-o\" - \"ELECVTX\" not actioned.");
  transcript("elecvtx -a 1 -f 'sqrt(-1)'\n", first_line_refused("elecvtx -a 1 -f sqrt(-1)"));
  EXPECT_EQ(p.ev_amplitude, 3.0);
  // n^2 kernels at every node: beyond 1e9 evaluations the grid is refused, nothing changes.
  mesh_data.Nelemental = 10000;
  for (const char* n : {"1000", "2147483647"})
    EXPECT_EQ(transcript(std::string("elecvtxgrid -a 5 -n ") + n + "\n",
                         first_line_refused(std::string("elecvtxgrid -a 5 -n ") + n))[1],
              std::string("     Error: a grid of ") + n + " x " + n +
                  " vortices is more than this build computes over the 10000 mesh nodes (at most 316 per side). "
                  "ELECVTXGRID not actioned.");
  EXPECT_EQ(p.ev_nvtx, 4);
  EXPECT_EQ(p.ev_amplitude, 3.0);
  transcript("elecvtxgrid -n 316\n");
  EXPECT_EQ(p.ev_nvtx, 316);
}

struct ForceflowTest : SettingCommands {
  test::scratch_dir dir{"forceflow"};
  std::filesystem::path saved = std::filesystem::current_path();
  // A channel whose inflow and outflow sides (4 and 2) face along x and whose walls do not.
  void SetUp() override {
    SettingCommands::SetUp();
    ASSERT_FALSE(test::run_setup(dir, "mesh_file m.msh\n", "m.msh", test::mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4})).stopped);
    std::filesystem::current_path(dir.path);
  }
  void TearDown() override {
    std::filesystem::current_path(saved);
    SettingCommands::TearDown();
  }
};

TEST_F(ForceflowTest, BoundaryTargetAndReport) {
  transcript("forceflow -b 4 -q 1.5\n");
  EXPECT_TRUE(model_switches.isForceflow);
  EXPECT_EQ(model_switches.forceflow_bndry, 4);
  EXPECT_EQ(model_switches.forceflow_target, 1.5);
  // A number outside the mesh's is refused, whatever follows it, and changes nothing.
  EXPECT_EQ(transcript("forceflow -b 5 -b 2\n", first_line_refused("forceflow -b 5 -b 2")),
            lines_of(R"(   Enter command: >  forceflow -b 5 -b 2
     Error: Illegal boundary number "5" specified: the boundaries of this mesh are 1 to 4.
            ("-b 0" switches the forcing off.) "FORCEFLOW" not actioned.)"));
  EXPECT_TRUE(model_switches.isForceflow);
  EXPECT_EQ(model_switches.forceflow_bndry, 4);
  // "-b 0" switches it off; a later valid boundary is taken, but not the forcing.
  EXPECT_EQ(transcript("forceflow -b 0 -b 2\n"), lines_of(R"(   Enter command: >  forceflow -b 0 -b 2
     Forced flowrate:
       * FORCEFLOW switched off ("-b 0"): no flowrate is forced.)"));
  EXPECT_FALSE(model_switches.isForceflow);
  EXPECT_EQ(model_switches.forceflow_bndry, 2);
  // No boundary, or one without area normal to x, would give an infinite forcing: refused.
  EXPECT_EQ(transcript("forceflow\n", first_line_refused("forceflow"))[1],
            "     Error! No boundary given for the forced flowrate (use \"-b\"). Flowrate forcing not activated...");
  EXPECT_EQ(transcript("forceflow -b 3 -q 1\n", first_line_refused("forceflow -b 3 -q 1")).back(),
            "     Error! Boundary 3 has no area normal to the x direction: no flowrate can be forced through it. "
            "Flowrate forcing not activated...");
  EXPECT_FALSE(model_switches.isForceflow);
  EXPECT_EQ(model_switches.forceflow_bndry, 2);
  transcript("forceflow -b 0\n");
  EXPECT_FALSE(model_switches.isForceflow);
  // Refused: the earlier state stays.
  transcript("forceflow -b 3 -q 'sqrt(-1)'\n", first_line_refused("forceflow -b 3 -q sqrt(-1)"));
  EXPECT_FALSE(model_switches.isForceflow);
  EXPECT_EQ(model_switches.forceflow_bndry, -1);
}

TEST_F(ForceflowTest, ForcingHistoryFile) {
  transcript("forceflow -b 2 -q 3\n");
  EXPECT_EQ(transcript("forceflow -o Hist.dat\n", first_line_refused("forceflow -o Hist.dat")),
            lines_of(R"(   Enter command: >  forceflow -o Hist.dat
     Error: Solution not initialized (use "INIT"). No "FORCEFLOW" forcing output written to file.)"));
  EXPECT_FALSE(std::filesystem::exists("Hist.dat"));
  EXPECT_EQ(model_switches.forceflow_file, "forceflow.dat");  // refused: the name of the earlier call stays
  stepping_state.solution_initialized = true;
  stepping_state.t = 0.5;
  model_switches.forceflow_forcing = -2.25;
  EXPECT_EQ(transcript("forceflow -o Hist.dat\n").size(), 1u);
  stepping_state.t = 1.0;
  transcript("forceflow -o Hist.dat\n");
  EXPECT_EQ(dir.read("Hist.dat"),
            "                        t                  Forcing\n"
            "  0.500000000000000        -2.25000000000000      \n"
            "   1.00000000000000        -2.25000000000000      \n");
  // The file request keeps the boundary and target of the earlier call, and the forcing on.
  EXPECT_EQ(model_switches.forceflow_bndry, 2);
  EXPECT_EQ(model_switches.forceflow_target, 3.0);
  EXPECT_EQ(model_switches.forceflow_file, "Hist.dat");
  EXPECT_TRUE(model_switches.isForceflow);
  // Nor does it switch a forcing that was switched off on again, nor off with a "-b" of its own.
  transcript("forceflow -b 0\nforceflow -o Hist.dat\n");
  EXPECT_FALSE(model_switches.isForceflow);
  transcript("forceflow -b 2 -q 3\nforceflow -o Hist.dat -b 0\n");
  EXPECT_TRUE(model_switches.isForceflow);
  EXPECT_EQ(model_switches.forceflow_bndry, 2);
}

// Each command that does what its help says is carried out, and says what it did; only one
// that changes nothing is counted. Every case starts from the settings of start-up (N = 5 on
// the channel of four boundaries, 2 and 4 facing along x) and leaves the state given.
TEST_F(ForceflowTest, CountsOnlyWhatWasNotDoneAndSaysWhatItDid) {
  ASSERT_EQ(mesh_data.Nqdpts, 5);
  ASSERT_EQ(mesh_data.Nbid, 4);
  const run_settings_t settings = run_settings;
  const model_switches_t switches = model_switches;
  struct done_case {
    const char* script;
    bool hexahedral;
    const char* named;         // what the last line names as not carried out; empty: status 0
    const char* says;          // the last line of the reply
    std::int32_t deriv, grad;  // the methods forced (1 before the script)
    bool overint;
    std::int32_t Noverint;
    bool wvel, forceflow;
    std::int32_t bndry;
  };
  const char* const speed_test_grad =
      "     Gradient derivative evaluation method to be chosen by the speed test at INIT (0 is not one of the methods 1-3).";
  const char* const switched_off = "       * FORCEFLOW switched off (\"-b 0\"): no flowrate is forced.";
  const char* const forcing_on = "       * Flowrate forced through boundary number 4";
  const char* const bad_boundary = "            (\"-b 0\" switches the forcing off.) \"FORCEFLOW\" not actioned.";
  const char* const overint_off =
      "       the 5 element quadrature points set using \"gvar_N\" in the \"trelk.cfg\" file.";
  const done_case cases[] = {
      // The speed test chooses again, for 0 and for any number that is no method.
      {"gradtype 2\ngradtype 0\n", false, "", speed_test_grad, 1, 0, false, 0, false, false, -1},
      {"derivtype 3\nderivtype 0\n", false, "",
       "     Derivative evaluation method to be chosen by the speed test at INIT (0 is not one of the methods 1-6).", 0,
       1, false, 0, false, false, -1},
      {"derivtype 4\nderivtype 9\n", false, "",
       "     Derivative evaluation method to be chosen by the speed test at INIT (9 is not one of the methods 1-6).", 0,
       1, false, 0, false, false, -1},
      {"gradtype 3\ngradtype -1\n", false, "",
       "     Gradient derivative evaluation method to be chosen by the speed test at INIT (-1 is not one of the methods "
       "1-3).",
       1, 0, false, 0, false, false, -1},
      {"derivtype 5\ngradtype 3\n", false, "", "   Enter command: >  gradtype 3", 5, 3, false, 0, false, false, -1},
      {"derivtype 5\nderivtype\n", false, R"(1 command was not carried out: line 2 "derivtype" (refused))",
       "     Error: missing parameter method number - \"DERIVTYPE\" not actioned.", 5, 1, false, 0, false, false, -1},
      // No more points than N switches over-integration off, with the default count of the
      // command, or the count of a later "-n".
      {"overint -n 12\noverint -n 3\n", false, "", overint_off, 1, 1, false, 8, false, false, -1},
      {"overint -n 5 -n 12\n", false, "", overint_off, 1, 1, false, 12, false, false, -1},
      {"overint -n 3\noverint -n 12\n", false, "",
       "       Advection/convection operator evaluation:  12 x 12 interpolation points.", 1, 1, true, 12, false, false,
       -1},
      {"overint -n 9\noverint -n 1000\n", false, R"(1 command was not carried out: line 2 "overint -n 1000" (refused))",
       "     Error: 1000 over-integration points per direction are more than this build handles (at most 100). "
       "\"OVERINT\" not actioned.",
       1, 1, true, 9, false, false, -1},
      // wvel switches w, unless the rotating frame needs it or the mesh is hexahedral.
      {"wvel\n", false, "", "     \"w\"-velocity field activated.", 1, 1, false, 0, true, false, -1},
      {"wvel\nwvel\n", false, "", "     \"w\"-velocity field de-activated.", 1, 1, false, 0, false, false, -1},
      {"axirotate 1\nwvel\n", false, R"(1 command was not carried out: line 2 "wvel" (refused))",
       "     Warning: AXIROTATE is active - WVEL is required and will remain active. WVEL not actioned.", 1, 1, false,
       0, true, false, -1},
      {"wvel\n", true, R"(1 command was not carried out: line 1 "wvel" (refused))",
       "     Warning: WVEL can only be invoked for 2D computations (hexahedral meshes always compute w). WVEL not "
       "actioned.",
       1, 1, false, 0, false, false, -1},
      // "-b 0" switches the forcing off; any other number outside the mesh changes nothing.
      {"forceflow -b 4 -q 1.5\nforceflow -b 0\n", false, "", switched_off, 1, 1, false, 0, false, false, -1},
      {"forceflow -b 4 -q 1.5\nforceflow -b 9\n", false,
       R"(1 command was not carried out: line 2 "forceflow -b 9" (refused))", bad_boundary, 1, 1, false, 0, false, true,
       4},
      {"forceflow -b 4 -q 1.5\nforceflow -q 2 -b -1\n", false,
       R"(1 command was not carried out: line 2 "forceflow -q 2 -b -1" (refused))", bad_boundary, 1, 1, false, 0, false,
       true, 4},
      {"forceflow -b 0 -b 4\n", false, "", switched_off, 1, 1, false, 0, false, false, 4},
      {"forceflow -b 9 -b 4 -q 1\n", false,
       R"(1 command was not carried out: line 1 "forceflow -b 9 -b 4 -q 1" (refused))", bad_boundary, 1, 1, false, 0,
       false, false, -1},
      {"forceflow -b 0\nforceflow -b 4 -q 1\n", false, "", forcing_on, 1, 1, false, 0, false, true, 4},
      // All in one run: the last line names exactly the two that changed nothing.
      {"gradtype 0\nderivtype 0\noverint -n 12\noverint -n 3\naxirotate 1\nwvel\nforceflow -b 4 -q 1\nforceflow -b 9\n"
       "forceflow -b 0\n",
       false, R"(2 commands were not carried out: line 6 "wvel" (refused), line 8 "forceflow -b 9" (refused))",
       switched_off, 0, 0, false, 8, true, false, -1},
  };
  for (const done_case& c : cases) {
    run_settings = settings;
    model_switches = switches;
    stepping_state.solution_initialized = false;
    run_settings.forced_deriv_eval_type = run_settings.forced_deriv_eval_type_z = 1;
    run_settings.forced_grad_eval_type = run_settings.forced_grad_eval_type_z = 1;
    if (c.hexahedral) mesh_data.Ndimension = 3;
    const std::string named = c.named;
    const auto lines = transcript(c.script, named.empty() ? "" : status_1(named));
    mesh_data.Ndimension = 2;
    ASSERT_FALSE(lines.empty()) << c.script;
    EXPECT_EQ(lines.back(), c.says) << c.script;
    EXPECT_EQ(run_settings.forced_deriv_eval_type, c.deriv) << c.script;
    EXPECT_EQ(run_settings.forced_deriv_eval_type_z, c.deriv) << c.script;
    EXPECT_EQ(run_settings.forced_grad_eval_type, c.grad) << c.script;
    EXPECT_EQ(run_settings.forced_grad_eval_type_z, c.grad) << c.script;
    EXPECT_EQ(run_settings.isOverint, c.overint) << c.script;
    EXPECT_EQ(run_settings.Noverint, c.Noverint) << c.script;
    EXPECT_EQ(model_switches.isWvel, c.wvel) << c.script;
    EXPECT_EQ(model_switches.isForceflow, c.forceflow) << c.script;
    EXPECT_EQ(model_switches.forceflow_bndry, c.bndry) << c.script;
  }
}

TEST_F(SettingCommands, Spreadscalar) {
  EXPECT_EQ(transcript("spreadscalar -r 2\n", first_line_refused("spreadscalar -r 2")),
            lines_of(R"(   Enter command: >  spreadscalar -r 2
     Error: SPREADSCALAR requires a scalar field to be active. SPREADSCALAR not executed...)"));
  model_switches.isScalar = true;
  EXPECT_EQ(transcript("spreadscalar -r 2 -p 0.5\nspreadscalar3\n"), lines_of(R"(   Enter command: >  spreadscalar -r 2 -p 0.5
    SPREADSCALAR:
      * New range of scalar field = 2.00000000000
      * Rescaling pivoting around value = 0.500000000000
   Enter command: >  spreadscalar3
    SPREADSCALAR:
      * Negative value supplied to "-r" option - SPREADSCALAR deactivated.)"));
  EXPECT_FALSE(model_switches.isSpreadscalar);
  transcript("spreadscalar2 -r 1\n");
  EXPECT_TRUE(model_switches.isSpreadscalar);
  EXPECT_EQ(model_switches.spread_range, 1.0);
  EXPECT_EQ(model_switches.spread_pivot, 0.0);
}

TEST_F(SettingCommands, FailedNumericArgumentsChangeNothing) {
  struct failure {
    const char* value;
    const char* error;  // the language's error, in the box; empty: no box
    const char* echoed;  // the command as the run names it
  };
  const failure cases[] = {{"2+", "Premature end of function", "stopcrit 2+"},
                           {"'log(0)'", "log(x), x<=0", "stopcrit log(0)"},
                           {"1e300*1e300", "Result is not a finite number", "stopcrit 1e300*1e300"},
                           {"nosuch", "Unknown text: nosuch", "stopcrit nosuch"}};
  for (const failure& c : cases) {
    const auto lines = transcript(std::string("stopcrit ") + c.value + "\n", first_line_refused(c.echoed));
    ASSERT_EQ(lines.size(), 12u) << c.value;
    EXPECT_EQ(lines[4], std::string("     #  \"") + c.error + "\".") << c.value;
    EXPECT_EQ(lines[11].rfind("     Error: ", 0), 0u);
    EXPECT_EQ(run_settings.stopcrit, -1.0) << c.value;
  }
  // An integer argument must round into the 32-bit range.
  EXPECT_EQ(transcript("poisson 3e9\n", first_line_refused("poisson 3e9"))[1],
            "     Error: \"3e9\" = 0.3000000E+10 is not an integer in range - \"POISSON\" not actioned.");
  EXPECT_EQ(run_settings.poisson_strategy, 1);
}

TEST_F(SettingCommands, FormulasUseUserVariablesTimeAndViscosity) {
  usrvar_table.usrvar_name = {"re", "half"};
  usrvar_table.usrvar_value = {"250", "(re)/2"};
  usrvar_table.usrvar_fn_id = {0, 0};
  usrvar_table.Nusrvar = 2;
  stepping_state.t = 2.0;
  transcript("fixscalar\ntol half*t\nstopcrit rkv/re\n", first_line_refused("fixscalar"));  // no scalar field
  EXPECT_EQ(run_settings.tol, 250.0);
  EXPECT_DOUBLE_EQ(run_settings.stopcrit, 0.4);
}

}  // namespace
}  // namespace trelk

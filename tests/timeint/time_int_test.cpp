#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "app/cli_session.hpp"
#include "particles/ptcl_tracking.hpp"
#include "timeint/pert_vectors.hpp"
#include "timeint/scalar_routines.hpp"
#include "timeint/timestep_2d.hpp"

#include "mesh/flow_fields.hpp"
#include "operators/op_fixture.hpp"
#include "output/restart_layout.hpp"
#include "state/stepping_state.hpp"

namespace trelk::test {

namespace {

std::string head(int N) { return "mesh_file m.msh\ngvar_n " + std::to_string(N) + "\n"; }

std::size_t position(const std::string& text, const std::string& piece) {
  const std::size_t p = text.find(piece);
  EXPECT_NE(p, std::string::npos) << piece << " missing in\n" << text;
  return p;
}

}  // namespace

// The sequence in its order with its messages; a non-positive time step is repaired before
// anything is built with it; t restarts at zero unless the base flow was loaded.
TEST(SolverPreparation, SequenceOrderAndTimeStepRepair) {
  scratch_dir dir("sequence");
  const std::string cfg = head(4) + "btag 1 vel 1\nbtag 2 vel 1\nbtag 3 vel 1\nbtag 4 vel 2\nbtag 2 p 1\nbtag 3 p 3\n";
  for (const double bad : {0.0, -1.0, std::nan("")}) {
    const prepared_run r = prepare(dir, cfg, mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}), [&] {
      run_settings.dt = bad;
      stepping_state.t = 4.0;
    });
    ASSERT_FALSE(r.stopped) << r.output;
    EXPECT_EQ(run_settings.dt, 0.005);
    EXPECT_EQ(stepping_state.t, 0.0);
    const std::string& o = r.output;
    const std::size_t a = position(o, "\n   Initializing solver for time integration:\n     Invalid time step reset to dt = 0.005\n");
    const std::size_t b = position(o, "     Elemental mass matrices built.");
    const std::size_t c = position(o, "     Matrix factorisation phase complete.");
    const std::size_t d = position(o, "     Number of generic mesh boundary nodes = 24\n");
    const std::size_t e = position(o, "     Number of high-order Neumann pressure boundary condition nodes = 20\n");
    const std::size_t f = position(o, "     Number of prescribed Neumann u-velocity boundary condition nodes = 4\n");
    const std::size_t g = position(o, "     Interior flow field initialized to zero and Dirichlet boundaries imposed...");
    EXPECT_TRUE(a < b && b < c && c < d && d < e && e < f && f < g);
    EXPECT_FALSE(contains(o, "pressure boundary condition nodes = 0"));
    EXPECT_FALSE(contains(o, "scalar boundary"));
    // The operators were built with the repaired step: the u Helmholtz system factorised.
    EXPECT_TRUE(contains(o, "CHOLMOD symm. pos.-def.")) << o;
  }
  // A loaded base flow keeps t.
  base_flow_loaded = true;
  stepping_state.t = 2.5;
  const prepared_run again = reinit();
  EXPECT_TRUE(contains(again.output, "     Using loaded global velocity vectors...\n"));
  EXPECT_EQ(stepping_state.t, 2.5);
  EXPECT_FALSE(contains(again.output, "Invalid time step"));
  EXPECT_FALSE(flow_fields.u[0].empty());
}

// One element with Neumann u on sides 1 and 2: 2N entries, the shared corner listed once per
// side with that side's weight; the weights of a side sum to its length.
TEST(BoundaryNodeSets, NeumannSidesCornersAndWeights) {
  scratch_dir dir("bcsets");
  const int N = 5;
  const map2 quad = [](double u, double v) { return std::array<double, 2>{2.0 * u + 0.3 * v, 0.5 + v * (1.0 + u)}; };
  const std::string cfg = head(N) + "btag 1 u 2\nbtag 2 u 2\nbtag 3 u 1\nbtag 4 u 1\nbtag 1 v 1\nbtag 2 v 1\n" +
                          "btag 3 v 1\nbtag 4 v 1\nbtag 1 p 1\nbtag 2 p 2\nbtag 3 p 3\n";
  prepared_run r = prepare(dir, cfg, mesh_2d(1, 1, quad, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  ASSERT_EQ(nbc_u.nnodes, 2 * N);
  const tensor_node_map& map = numbering.elem_num_map;
  // Side 1 runs (1, 1) .. (1, N), side 2 (1, N) .. (N, N).
  EXPECT_EQ(nbc_u.node_el[uz(N - 1)], map(1, N));
  EXPECT_EQ(nbc_u.node_el[uz(N)], map(1, N));
  EXPECT_EQ(nbc_u.node_el[0], map(1, 1));
  EXPECT_EQ(nbc_u.node_el[uz(2 * N - 1)], map(N, N));
  double side1 = 0.0, side2 = 0.0;
  for (int k = 0; k < N; ++k) {
    side1 += nbc_u.weight[uz(k)];
    side2 += nbc_u.weight[uz(N + k)];
    EXPECT_EQ(nbc_u.bnd_id[uz(k)], 1);
    EXPECT_EQ(nbc_u.bnd_id[uz(N + k)], 2);
    EXPECT_EQ(nbc_u.node_g[uz(k)], var_numbering.u.gmap[uz(nbc_u.node_el[uz(k)] - 1)]);
    EXPECT_EQ(nbc_u.node_p[uz(k)], var_numbering.p.gmap[uz(nbc_u.node_el[uz(k)] - 1)]);
  }
  EXPECT_NEAR(side1, 2.0, 1e-13);                     // (0, 0.5) to (2, 0.5)
  EXPECT_NEAR(side2, std::hypot(0.3, 2.0), 1e-13);    // (2, 0.5) to (2.3, 2.5)
  EXPECT_NE(nbc_u.weight[uz(N - 1)], nbc_u.weight[uz(N)]);
  // The corners where the Neumann sides meet the Dirichlet sides carry Dirichlet numbers.
  EXPECT_GT(nbc_u.node_g[0], var_numbering.u.nfree);
  EXPECT_GT(nbc_u.node_g[uz(2 * N - 1)], var_numbering.u.nfree);
  EXPECT_EQ(nbc_v.nnodes, 0);
  EXPECT_TRUE(nbc_v.weight.empty());
  EXPECT_EQ(nbc_p.nnodes, N);
  // High-order pressure sides: outlet (side 3) and no pressure condition (side 4), not the
  // Dirichlet and Neumann sides 1 and 2.
  EXPECT_EQ(nbc_p_ho.nnodes, 2 * N);
  double len4 = 0.0;
  for (int k = 0; k < N; ++k) {
    len4 += std::hypot(nbc_p_ho.wnrm_x[uz(N + k)], nbc_p_ho.wnrm_y[uz(N + k)]);
    EXPECT_LT(nbc_p_ho.wnrm_x[uz(N + k)], 0.0);  // side 4 faces -x
    EXPECT_GT(nbc_p_ho.wnrm_y[uz(k)], 0.0);      // side 3 faces +y
    EXPECT_EQ(nbc_p_ho.node_u[uz(k)], var_numbering.u.gmap[uz(nbc_p_ho.node_el[uz(k)] - 1)]);
  }
  EXPECT_NEAR(len4, std::hypot(0.3, 1.0), 1e-13);  // (0, 0.5) to (0.3, 1.5)
  // The viscous terms of the condition are formed on pbc_elem_list only: every node of the set
  // lies in one of its elements.
  for (const std::int64_t el : nbc_p_ho.node_el) {
    const auto e = static_cast<std::int32_t>((el - 1) / mesh_data.npe + 1);
    EXPECT_NE(std::find(numbering.pbc_elem_list.begin(), numbering.pbc_elem_list.end(), e),
              numbering.pbc_elem_list.end())
        << "element " << e;
  }
  EXPECT_EQ(nbc_x.nnodes, 4 * N);
  EXPECT_TRUE(nbc_x.weight.empty());
  EXPECT_TRUE(nbc_x.bnd_id.empty());

  // A second preparation rebuilds the sets, it does not append; an axisymmetric one gives the
  // same weights.
  const std::vector<double> w = nbc_u.weight;
  r = reinit();
  EXPECT_EQ(nbc_u.nnodes, 2 * N);
  EXPECT_EQ(nbc_u.weight, w);
  model_switches.isCylindrical = true;
  r = reinit();
  EXPECT_EQ(nbc_u.weight, w);
}

// Two neighbouring elements whose Neumann sides meet: the shared node is listed once per
// element; the scalar and potential sets exist only with their variables.
TEST(BoundaryNodeSets, NeighboursAndOptionalSets) {
  scratch_dir dir("bcsets2");
  const std::string cfg = head(4) + "btag 1 vel 2\nbtag 2 vel 1\nbtag 3 vel 1\nbtag 4 vel 1\nbtag 1 s 2\nbtag 3 s 1\n";
  const prepared_run r = prepare(dir, cfg, mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  EXPECT_EQ(nbc_u.nnodes, 8);
  EXPECT_EQ(nbc_u.node_g[3], nbc_u.node_g[4]);  // the vertex at x = 1, from both elements
  EXPECT_NE(nbc_u.node_el[3], nbc_u.node_el[4]);
  EXPECT_EQ(nbc_s.nnodes, 8);
  EXPECT_EQ(nbc_s.node_g[0], var_numbering.s.gmap[uz(nbc_s.node_el[0] - 1)]);
  EXPECT_TRUE(contains(r.output, "     Number of prescribed Neumann scalar boundary condition nodes = 8\n"));
  EXPECT_TRUE(contains(r.output, "     Number of prescribed Neumann w-velocity boundary condition nodes = 8\n"));
  EXPECT_FALSE(contains(r.output, "electric potential boundary"));
  EXPECT_EQ(nbc_e.nnodes, 0);
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// A periodic channel driven by a forcing term, initialised through the commands.
const std::string channel_cfg = "mesh_file m.msh\ngvar_n 4\ngvar_rkv 1\ngvar_dt 0.25\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
                                "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\ngvar_forcing_fu 2\n";

void start_channel(const scratch_dir& dir, const std::string& extra = "") {
  isKeyboardInput = false;  // commands are echoed, as from a pipe
  ASSERT_FALSE(run_setup(dir, channel_cfg + extra, "m.msh", mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4})).stopped);
}

// The program itself on the channel, in dir, with the commands on a pipe.
run_result run_channel(const scratch_dir& dir, const std::string& commands) {
  dir.write("trelk.cfg", channel_cfg);
  dir.write("m.msh", mesh_rect(3, 2, 0, 3, 0, 1, {1, 2, 3, 4}));
  return run_trelk(dir.path, commands);
}

std::vector<std::string> session(const std::string& script) { return run_session(script).lines; }

// The lines that begin with the report of a stepping call.
std::vector<std::string> reports(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind("   t = ", 0) == 0) out.push_back(l.substr(0, l.find(',')));
  return out;
}

}  // namespace

// init builds the solver whatever follows the word, reports its time last, and starts again
// from the configured fields at t = 0 when given again. The step refused before the first init
// is named where the input ends.
TEST(InitCommand, BuildsTheSolverAndStartsAgain) {
  scratch_dir dir("initcmd");
  start_channel(dir);
  std::vector<std::string> lines = session("step\ninit more words\n");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "     Error! \"STEP\" command cannot be executed until solution initialized (use \"INIT\" command).");
  const auto done = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("   Initialization completed in ", 0) == 0; });
  ASSERT_NE(done, lines.end());
  EXPECT_EQ(done->substr(done->size() - 9), " seconds.");
  EXPECT_EQ(*(done - 1), "     Forcing term \"F_u\": Pre-evaluated constant.");
  EXPECT_TRUE(stepping_state.solution_initialized);

  session("step 2\n");
  EXPECT_EQ(stepping_state.t, 0.5);
  // Injectors rebuild the particle storage (its empty line) before the timing line.
  ptcl_tracking_state.injection_active = true;
  lines = session("init\n");
  EXPECT_EQ(stepping_state.t, 0.0);
  EXPECT_EQ(max_abs_diff(flow_fields.u[0], std::vector<double>(flow_fields.u[0].size(), 0.0)), 0.0);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[lines.size() - 6], "");
  EXPECT_EQ(lines[lines.size() - 5].rfind("   Initialization completed in ", 0), 0u);
  EXPECT_EQ(lines[lines.size() - 4], "   Enter command: > ");
  EXPECT_EQ(lines[lines.size() - 3],
            "     Trelk ends with status 1: 1 command was not carried out: line 1 \"step\" (refused).");
}

const std::string backward_refusal =
    "     Error! Backward steps need a base flow that is frozen (\"FREEZE\", its scalar too), reconstructed "
    "(\"RECONLOAD\") or analytic: this one would be advanced forwards while the time runs back. No time "
    "integration performed...";

// The count is a formula rounded half away from zero; its sign gives the direction, and a
// flow that is integrated takes no backward step.
TEST(StepCommand, CountsAndDirections) {
  scratch_dir dir("stepcmd");
  start_channel(dir);
  const std::vector<std::string> lines =
      session("init\nstep\nstep 0\nstep 0.4\nstep 0.5\nstep 2.5\nstep -0.5\nstep 'sqrt(-1)'\nstep 4-2\n");
  EXPECT_EQ(reports(lines), (std::vector<std::string>{"   t = 0.25", "   t = 0.5", "   t = 1.25", "   t = 1.75"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "     Error: Zero time steps specified. No time integration performed..."),
            2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), backward_refusal), 1);
  EXPECT_EQ(stepping_state.t, 1.75);
  EXPECT_TRUE(stepping_state.keep_stepping);
  EXPECT_EQ(stepping_state.steps_since_track, 0);
}

// Backward steps about a base flow that the equations do not advance (frozen with its scalar,
// reconstructed, analytic outside the Fourier modes) take the time back by one step per count;
// about one they would advance, the count is refused and the flow, its levels, the time, the step count and the
// stepping flag stay as they were; the next command steps. After base the stepper refuses.
// The end of the input names a refused step, whichever refused it.
TEST(StepCommand, BackwardStepsOnlyAboutAFlowThatIsNotIntegrated) {
  const std::string stored =
      "     Error! Backward steps about a stored base flow need the forward checkpoints of the variational "
      "transient-growth analysis, which are not held. No time integration performed...";
  const std::string scalar = "btag 1 s 1 0\nbtag 3 s 1 1\nbtag 2 s 4\nbtag 4 s 4\n";
  struct row {
    const char* name;
    std::string cfg, after_init;
    const std::string* refusal;  // nullptr: one step backwards
    std::string before_init = "";
  };
  const std::vector<row> rows = {
      {"integrated", "", "", &backward_refusal},
      {"integrated with a scalar", scalar, "", &backward_refusal},
      {"frozen velocity, integrated scalar", scalar, "freeze vel\n", &backward_refusal},
      {"stored base flow", "", "base\n", &stored},
      // The Fourier modes integrate the flow whatever formulas the configuration gives.
      {"analytic in a Fourier run", "gvar_analytic_u 't*y*(1-y)'\n", "", &backward_refusal, "fourier -k 2\n"},
      {"frozen", "", "freeze\n", nullptr},
      {"frozen with its scalar", scalar, "freeze\n", nullptr},
      {"reconstructed", "", "reconstore -n 1 -f {dir}/r.dat\nreconload -f {dir}/r.dat\n", nullptr},
      {"analytic", "gvar_analytic_u 't*y*(1-y)'\n", "", nullptr},
  };
  for (const row& c : rows) {
    scratch_dir dir("stepback");
    start_channel(dir, c.cfg);
    std::string after = c.after_init;  // the commands' files in the scratch folder
    for (std::size_t at; (at = after.find("{dir}")) != std::string::npos;) after.replace(at, 5, dir.path.string());
    session(c.before_init + "init\nstep 2\n" + after);
    ASSERT_EQ(stepping_state.t, 0.5) << c.name;
    const std::int64_t steps = stepping_state.step_count;
    const flow_fields_t before = flow_fields;
    stepping_state.keep_stepping = false;  // as a stopping criterion met leaves it
    const std::vector<std::string> lines = session("step -0.5\n");
    const bool named = std::find(lines.begin(), lines.end(),
                                 "     Trelk ends with status 1: 1 command was not carried out: line 1 \"step -0.5\" "
                                 "(refused).") != lines.end();
    EXPECT_EQ(named, c.refusal != nullptr) << c.name;
    if (c.refusal == nullptr) {
      EXPECT_EQ(reports(lines), std::vector<std::string>{"   t = 0.25"}) << c.name;
      EXPECT_EQ(stepping_state.t, 0.25) << c.name;
      EXPECT_EQ(stepping_state.step_count, steps + 1) << c.name;
      continue;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), *c.refusal), lines.end()) << c.name;
    EXPECT_TRUE(reports(lines).empty()) << c.name;
    EXPECT_EQ(stepping_state.t, 0.5) << c.name;
    EXPECT_EQ(stepping_state.step_count, steps) << c.name;
    EXPECT_FALSE(stepping_state.keep_stepping) << c.name;
    const flow_fields_t& f = flow_fields;
    EXPECT_TRUE(f.u == before.u && f.v == before.v && f.s == before.s && f.p == before.p) << c.name;
    EXPECT_EQ(reports(session("step\n")), std::vector<std::string>{"   t = 0.75"}) << c.name;
  }
  // The analytic flow is its formula at the time it went back to.
  const std::vector<double>& u = flow_fields.u[0];
  EXPECT_NEAR(*std::max_element(u.begin(), u.end()), 0.25 * 0.25, 1e-15);
  // A count that is no formula is refused alike, the flag a stopping criterion cleared kept.
  stepping_state.keep_stepping = false;
  EXPECT_TRUE(reports(session("step 'sqrt(*2)'\n")).empty());
  EXPECT_FALSE(stepping_state.keep_stepping);
  EXPECT_EQ(stepping_state.t, 0.25);
}

// With particles tracked every P computation steps, a command's steps come in blocks with a
// particle step after each full block; the count carries over to the next command.
TEST(StepCommand, BlocksBetweenParticleSteps) {
  scratch_dir dir("stepblocks");
  start_channel(dir);
  session("init\n");
  ptcl_tracking_state.tracking_active = true;
  ptcl_tracking_state.steps_per_track = 10;
  stepping_state.steps_since_track = 4;
  EXPECT_EQ(reports(session("step 25\n")), (std::vector<std::string>{"   t = 1.5", "   t = 4", "   t = 6.25"}));
  EXPECT_EQ(stepping_state.steps_since_track, 9);
  stepping_state.steps_since_track = 0;
  session("step 10\n");
  EXPECT_EQ(stepping_state.steps_since_track, 10);
  // The particle step falls due first, then one step: no empty block reports the time again,
  // nor is a step refused earlier (its flag still set) taken for one of this command.
  stepping_state.step_refused = true;
  const std::vector<std::string> lines = session("step 1\n");
  EXPECT_EQ(reports(lines), (std::vector<std::string>{"   t = 9"}));
  EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("Trelk ends with status") != std::string::npos; }),
            lines.end());
  EXPECT_EQ(stepping_state.steps_since_track, 1);
}

// The dispatcher takes no step once the stopping criterion was met; perturbation fields that
// cannot be stepped with the run's switches are refused with one line; a hexahedral mesh is
// stepped.
TEST(StepCommand, DispatcherAndRefusals) {
  scratch_dir dir("dispatch");
  start_channel(dir);
  session("init\n");
  stepping_state.keep_stepping = false;
  {
    stdout_capture cap;
    EXECUTE_TIMESTEPPING(3, true);
    EXPECT_EQ(cap.take(), "");
  }
  EXPECT_EQ(stepping_state.t, 0.0);

  pert_settings.isPert = true;
  pert_settings.Npert_fields = 1;
  pert_settings.pert_wavenumber = {0.0};
  field_distribution.last_field = 1;
  model_switches.isCoriolis = true;
  stepping_state.keep_stepping = true;
  {
    stdout_capture cap;
    EXECUTE_TIMESTEPPING(3, true);
    EXPECT_EQ(cap.take(), "     Error! The linearised steps have no Coriolis force: perturbation field 1 of a run with "
                          "Coriolis forcing cannot be stepped. No time integration performed...\n");
  }
  model_switches.isCoriolis = false;
  EXPECT_EQ(stepping_state.t, 0.0);
  EXPECT_FALSE(stepping_state.keep_stepping);
  // A converged field is not stepped: the base flow goes on, the report names both.
  pert_state.kfirst = pert_state.klast = 1;
  pert_state.pert_skip = {true};
  stepping_state.keep_stepping = true;
  {
    stdout_capture cap;
    EXECUTE_TIMESTEPPING(1, true);
    EXPECT_EQ(cap.take().rfind("   t = 0.25, max change (base vel; pert vel) = ", 0), 0u);
  }
  pert_settings = pert_settings_t{};
  pert_state = pert_state_t{};

  // A hexahedral mesh goes to its own loop.
  const prepared_run r = prepare(dir, "mesh_file m.msh\ngvar_n 3\ngvar_dt 0.25\nbtag 1 vel 1\n",
                                 mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1}));
  ASSERT_FALSE(r.stopped) << r.output;
  stepping_state.keep_stepping = true;
  stdout_capture cap;
  EXECUTE_TIMESTEPPING(2, true);
  EXPECT_EQ(cap.take(), "   t = 0.5, max change (vel) = 0.0000000\n");
  EXPECT_TRUE(stepping_state.keep_stepping);
}

// A forced flow rate through a wall has no area normal to x: init switches it off.
TEST(InitCommand, RefusesAForcedFlowRateWithoutArea) {
  scratch_dir dir("initff");
  start_channel(dir);
  model_switches.isForceflow = true;
  model_switches.forceflow_bndry = 3;
  const std::vector<std::string> lines = session("init\n");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "     Error! Boundary 3 has no area normal to the x direction: no flowrate can be forced through "
                      "it. Flowrate forcing switched off."),
            lines.end());
  EXPECT_FALSE(model_switches.isForceflow);
}

}  // namespace trelk::test

namespace trelk::test {

// The program as a user runs it: init, steps with and without timing, and a stopping
// criterion that ends the stepping of a loop of step commands.
TEST(StepCommand, WholeRunOfTrelk) {
  scratch_dir dir("steprun");
  const run_result r = run_channel(dir, "init\nstep 3\ntiming\nstep 1\nstopcrit 0.01\nloop 5\nstep\nendl\n");
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> tail;
  bool started = false;
  for (const std::string& l : split_lines(r.output)) {
    started = started || l.rfind("   Initialization completed in ", 0) == 0;
    if (started && l != " " && l.find("Input stream level") == std::string::npos && l != "   #") tail.push_back(l);
  }
  // Timings and the largest changes are masked; the rest is what the user reads.
  for (std::string& l : tail) {
    if (l.rfind("   Initialization completed in ", 0) == 0) l = "   Initialization completed in <s> seconds.";
    const std::size_t eq = l.find(") = ");
    if (l.rfind("   t = ", 0) == 0 && eq != std::string::npos) l = l.substr(0, eq + 4) + "<du>";
    const std::size_t sec = l.find(" sec (");
    if (l.rfind("    - ", 0) == 0 && sec != std::string::npos) l = l.substr(0, 30) + "<s>";
  }
  const std::vector<std::string> expected = {
      "   Initialization completed in <s> seconds.",
      "   Enter command: >  step 3",
      "",
      "   t = 0.75, max change (vel) = <du>",
      "   Enter command: >  timing",
      "     Timing of time integration switched ON.",
      "   Enter command: >  step 1",
      "",
      "   t = 1, max change (vel) = <du>",
      "",
      "   Timing data - time integration stages:",
      "    - Advection:              <s>",
      "    - Pressure:               <s>",
      "    - Diffusion:              <s>",
      "   Timing data - Poisson & Helmholtz static condensation operations:",
      "    - Global RHS assembly:    <s>",
      "    - Global matrix solve:    <s>",
      "    - Element interior solves:<s>"};
  ASSERT_GE(tail.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  // The loop's steps continue until the change falls below 0.01, then the loop stops.
  const auto stops = std::count(tail.begin(), tail.end(), "   ***** Stopping criterion reached - time stepping cessated. *****");
  EXPECT_EQ(stops, 1);
  const auto steps = std::count_if(tail.begin(), tail.end(), [](const std::string& l) { return l.rfind("   t = ", 0) == 0; });
  EXPECT_LT(steps, 2 + 5);
}

// The program as a user runs it: a backward step of a flow that is integrated is refused, the
// flow and the time of the tables after it are those before it, and the run goes on to its
// end, where the status 1 and its last lines tell of the refused step.
TEST(StepCommand, RefusedBackwardStepInAWholeRun) {
  scratch_dir dir("stepbackrun");
  const run_result r = run_channel(dir, "init\nstep 2\nint -u u\nstep -5\nint -u u\nstep\nexit\n");
  EXPECT_EQ(r.status, 1) << r.output;
  const std::vector<std::string> lines = split_lines(r.output);
  EXPECT_NE(std::find(lines.begin(), lines.end(), backward_refusal), lines.end()) << r.output;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "     Trelk ends with status 1: 1 command was not carried out: line 4 \"step -5\" (refused)."),
            lines.end())
      << r.output;
  EXPECT_EQ(reports(lines), (std::vector<std::string>{"   t = 0.5", "   t = 0.75"}));
  const std::vector<std::string> table = split_lines(dir.read("integral.dat"));
  ASSERT_EQ(table.size(), 3u) << dir.read("integral.dat");
  EXPECT_EQ(table[1].substr(0, 20), "  0.500000000000000 ");
  EXPECT_EQ(table[2], table[1]);
}
}  // namespace trelk::test

namespace trelk::test {

// Every refusal of init ends a run from a file or a pipe with the fatal status after its
// message, before the next command; at the keyboard the prompt returns.
TEST(InitCommand, RefusedInitEndsAFileOrPipeRun) {
  scratch_dir dir("initrefused");
  struct refusal {
    std::string name, cfg, mesh, commands, line, named;
  };
  const std::string terminating = "     Trelk terminating: the solver could not be initialised.\n";
  const std::vector<refusal> cases = {
      {"swirl fields with v and w of different types",
       "mesh_file m.msh\ngvar_n 3\nbtag 3 vel 1 0 0 0\nbtag 3 w 2 0\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n",
       mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}), "axi\npert 1\ninit\n",
       "     Error! Boundary 3 gives v and w different condition types, which the v' -/+ w' solves of perturbation "
       "fields with an azimuthal wavenumber cannot share. Solver not initialized.\n",
       "line 3 \"init\""},
      {"a base flow stored before the Fourier mode",
       "mesh_file m.msh\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 4 vel 1 'y*(1-y)'\nbtag 2 p 1\nbtag 2 vel 3\n",
       mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), "init\nbase\nfourier -k 2\ninit\n",
       "     Error: A base flow was stored (\"BASE\") before the spectral-element-Fourier mode was set up; the Fourier "
       "step cannot use it. Solver not initialized.\n",
       "line 4 \"init\""},
  };
  for (const refusal& c : cases) {
    dir.write("trelk.cfg", c.cfg);
    dir.write("m.msh", c.mesh);
    for (const bool as_file : {false, true}) {
      const run_result r = run_trelk(dir.path, c.commands + "step 2\nsave -f after.dat\n", as_file);
      EXPECT_EQ(r.status, 1) << c.name << (as_file ? " (file)" : " (pipe)") << "\n" << r.output;
      const std::size_t at = r.output.find(c.line + terminating);
      ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.output;
      // Nothing after it but the line that names it and the memory report.
      const std::string rest = r.output.substr(at + c.line.size() + terminating.size());
      EXPECT_EQ(rest.find("Enter command"), std::string::npos) << c.name << "\n" << rest;
      const std::string named = "     Trelk ends with status 1: 1 command was not carried out: " + c.named +
                                " (refused).\n";
      EXPECT_EQ(rest.rfind(named + "     Current memory usage: ", 0), 0u) << c.name << "\n" << rest;
      EXPECT_FALSE(std::filesystem::exists(dir.path / "after.dat")) << c.name;
    }
    std::vector<std::string> typed;
    for (const std::string& l : split_lines(c.commands + "step 2\nquit\n")) typed.push_back(l);
    const run_result t = run_trelk_at_terminal(dir.path, typed, 120);
    EXPECT_EQ(t.status, 0) << c.name << "\n" << t.output;
    EXPECT_NE(t.output.find(c.line), std::string::npos) << c.name << "\n" << t.output;
    EXPECT_EQ(t.output.find(terminating), std::string::npos) << c.name;
    EXPECT_NE(t.output.find("     Error! \"STEP\" command cannot be executed until solution initialized"), std::string::npos)
        << c.name << "\n" << t.output;
  }
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// The largest deviation of level 0 of a field at its free nodes from f.
double free_node_error(const std::vector<double>& level0, const var_map& vm, const field_fn& f) {
  double worst = 0.0;
  for (std::int32_t g = 1; g <= vm.Nglobal; ++g) {
    if (g > vm.nfree && g <= vm.nbg) continue;
    const auto e = uz(vm.gmap_inv[uz(g - 1)] - 1);
    worst = std::max(worst, std::fabs(level0[uz(g - 1)] - f(geometry.node_x[e], geometry.node_y[e], 0.0)));
  }
  return worst;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

const std::string walls = "btag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\n";

}  // namespace

// Init says where the initial fields came from, and that holds: the formulas' fields named,
// zero otherwise, the scalar on a line of its own.
TEST(InitialFieldsReport, SaysWhatWasSet) {
  scratch_dir dir("initsays");
  struct report_case {
    std::string name, cfg;
    bool wvel;
    std::vector<std::string> lines;
    field_fn u, s;  // the free-node values of u and s, s null without a scalar
  };
  const field_fn zero = [](double, double, double) { return 0.0; };
  const field_fn y_of = [](double, double y, double) { return y * (1 - y); };
  const field_fn x_of = [](double x, double, double) { return x; };
  const std::string zero_line = "     Interior flow field initialized to zero and Dirichlet boundaries imposed...\n";
  const std::vector<report_case> cases = {
      {"no formulas", "", false, {zero_line}, zero, nullptr},
      {"velocity formulas", "gvar_init_field 'y*(1-y)' 0\n", false,
       {"     Flow field (u, v, p) initialized from the initial-condition formulas and Dirichlet boundaries "
        "imposed...\n"},
       y_of, nullptr},
      {"velocity formulas with w", "gvar_init_field 'y*(1-y)' 0 0\n", true,
       {"     Flow field (u, v, w, p) initialized from the initial-condition formulas and Dirichlet boundaries "
        "imposed...\n"},
       y_of, nullptr},
      {"scalar formula only", "btag 1 s 1 0\ngvar_init_scalar_field 'x'\n", false,
       {zero_line, "     Scalar field initialized from its initial-condition formula.\n"}, zero, x_of},
      {"scalar without formula", "btag 1 s 1 0\ngvar_init_field 'y*(1-y)' 0\n", false,
       {"     Flow field (u, v, p) initialized from the initial-condition formulas and Dirichlet boundaries "
        "imposed...\n     Scalar field initialized to zero.\n"},
       y_of, zero},
  };
  for (const report_case& c : cases) {
    const prepared_run r = prepare(dir, head(4) + walls + "btag 3 vel 1 0 0 0\n" + c.cfg,
                                   mesh_rect(2, 2, 0, 1, 0, 1, {1, 2, 3, 4}), [&] { model_switches.isWvel = c.wvel; });
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    for (const std::string& l : c.lines) EXPECT_TRUE(contains(r.output, l)) << c.name << "\n" << r.output;
    EXPECT_EQ(contains(r.output, "Scalar field initialized"), c.s != nullptr) << c.name;
    EXPECT_EQ(free_node_error(flow_fields.u[0], var_numbering.u, c.u), 0.0) << c.name;
    if (c.s) {
      EXPECT_LT(free_node_error(flow_fields.s[0], var_numbering.s, c.s), 1e-15) << c.name;
    }
  }
}

// A two-dimensional run without w drops the w of the initial field formula and of the
// boundary conditions; init says so once, naming what, unless every such w is zero where it
// would be used, or w is on.
TEST(InitialFieldsReport, WarnsOfUnusedSwirl) {
  scratch_dir dir("initswirl");
  const std::string lead = "     Warning: The w-velocity is not active (\"WVEL\" is off): the w of ";
  const std::string tail = " is dropped.\n              Give \"WVEL\" before \"INIT\" to include it.\n";
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"btag 3 vel 1 0 0 0\ngvar_init_field 0 0 'x*y'\n", false, "the initial field formula"},
      {"btag 3 vel 1 0 0 'x'\n", false, "the conditions of boundary 3"},
      {"btag 3 vel 1 0 0 1\nbtag 4 w 2 0.5\n", false, "the conditions of boundaries 3 and 4"},
      {"btag 3 vel 1 0 0 1\ngvar_init_field 0 0 0.1\n", false,
       "the initial field formula and of the conditions of boundary 3"},
      // Zero where used: a wall value that vanishes on its wall, a w formula of zero.
      {"btag 3 vel 1 0 0 '1-y'\ngvar_init_field 'y' 0 '0*x'\n", false, ""},
      {"btag 3 vel 1 0 0 1\ngvar_init_field 0 0 'x*y'\n", true, ""},
  };
  for (const auto& [cfg, wvel, what] : cases) {
    const prepared_run r = prepare(dir, head(3) + walls + cfg, mesh_rect(2, 2, 0, 1, 0, 1, {1, 2, 3, 4}),
                                   [&] { model_switches.isWvel = wvel; });
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    if (what.empty())
      EXPECT_FALSE(contains(r.output, "w-velocity is not active")) << cfg << r.output;
    else
      EXPECT_EQ(count_of(r.output, lead + what + tail), 1u) << cfg << r.output;
  }
}

// A node on two Dirichlet boundaries of different values holds the value of the last Dirichlet
// side through it (elements in order, each element's sides B1 to B4, B1 to B6): on the lid of
// a cavity the top-left corner holds the wall's u = 0 (B4 after the lid's B3), the top-right
// the lid's u = 1 (B3 after the wall's B2). Init warns once per pair, and the field holds
// what it says; a lid that vanishes at its ends gives no warning.
TEST(InitialFieldsReport, WarnsWhereTwoDirichletBoundariesDisagree) {
  scratch_dir dir("initcorner");
  const std::string hint =
      "              (A node on two Dirichlet boundaries takes the value of the last of its Dirichlet sides: see "
      "\"HELP CONFIG\".)\n";
  for (const std::string lid : {"1", "'4*x*(1-x)'"}) {
    const prepared_run r = prepare(dir, head(4) + "btag 1 vel 1 0 0\nbtag 2 vel 1 0 0\nbtag 4 vel 1 0 0\nbtag 3 vel 1 " + lid + " 0\n",
                                   mesh_rect(2, 2, 0, 1, 0, 1, {1, 2, 3, 4}));
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    if (lid != "1") {
      EXPECT_FALSE(contains(r.output, "lies on Dirichlet boundaries")) << r.output;
      continue;
    }
    EXPECT_TRUE(contains(r.output,
                         "     Warning: The node at (1, 1) lies on Dirichlet boundaries 2 and 3 of u, which give it u = 0 "
                         "and u = 1; it holds u = 1, the value of boundary 3.\n"
                         "     Warning: The node at (0, 1) lies on Dirichlet boundaries 3 and 4 of u, which give it u = 1 "
                         "and u = 0; it holds u = 0, the value of boundary 4.\n" +
                             hint))
        << r.output;
    EXPECT_EQ(count_of(r.output, "lies on Dirichlet boundaries"), 2u);
    // The corners of the lid in the field.
    const var_map& vu = var_numbering.u;
    for (std::int32_t g = 1; g <= vu.Nglobal; ++g) {
      const auto e = uz(vu.gmap_inv[uz(g - 1)] - 1);
      const double x = geometry.node_x[e], y = geometry.node_y[e];
      if (y == 1.0 && (x == 0.0 || x == 1.0)) {
        EXPECT_EQ(flow_fields.u[0][uz(g - 1)], x) << x;
      }
    }
  }
  // A hexahedron with a lid of u = 1 on its top face (B6), after the four side faces: each of
  // the four top edges holds u = 1 at its N nodes, with one warning per pair of faces.
  const prepared_run r = prepare(dir, head(3) + "btag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 3 vel 1 0 0 0\n"
                                               "btag 4 vel 1 0 0 0\nbtag 5 vel 1 0 0 0\nbtag 6 vel 1 1 0 0\n",
                                 mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}));
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  EXPECT_EQ(count_of(r.output, "lies on Dirichlet boundaries"), 4u) << r.output;
  for (const char face : {'2', '3', '4', '5'})
    EXPECT_EQ(count_of(r.output, std::string(" lies on Dirichlet boundaries ") + face +
                                     " and 6 of u, which give it u = 0 and u = 1; it holds u = 1, the value of "
                                     "boundary 6.\n"),
              1u)
        << face << "\n" << r.output;
  EXPECT_EQ(count_of(r.output, hint), 1u);
}

// Two formulas that agree at a corner up to their rounding give no warning; a difference beyond
// it does, and the two values it names read differently. At (1, 1) the right wall gives
// u = 2y = 2 and the lid u = (2 + d) x; the other corners agree exactly.
TEST(InitialFieldsReport, CornerValuesThatDifferByRoundingAreOneValue) {
  scratch_dir dir("initround");
  struct rounding_case {
    const char* d;
    const char* lid;  // the lid's value at the corner as printed; empty: no warning
  };
  const rounding_case cases[] = {{"+3e-12", ""}, {"-3e-12", ""}, {"+3e-9", "2.000000003"}, {"-2e-6", "1.999998"},
                                 {"+1", "3"}};
  for (const rounding_case& c : cases) {
    const prepared_run r = prepare(dir,
                                   head(4) + "btag 1 vel 1 0 0\nbtag 2 vel 1 '2*y' 0\nbtag 4 vel 1 0 0\nbtag 3 vel 1 '(2" +
                                       c.d + ")*x' 0\n",
                                   mesh_rect(2, 2, 0, 1, 0, 1, {1, 2, 3, 4}));
    ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
    const std::string lid = c.lid;
    if (lid.empty()) {
      EXPECT_FALSE(contains(r.output, "lies on Dirichlet boundaries")) << c.d << "\n" << r.output;
      continue;
    }
    EXPECT_EQ(count_of(r.output, "lies on Dirichlet boundaries"), 1u) << c.d << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "     Warning: The node at (1, 1) lies on Dirichlet boundaries 2 and 3 of u, which give "
                                   "it u = 2 and u = " +
                                       lid + "; it holds u = " + lid + ", the value of boundary 3.\n"))
        << c.d << "\n" << r.output;
  }
}

}  // namespace trelk::test

namespace trelk::test {

// The pressure's high-order condition needs the normal velocity prescribed on its side: init
// warns, once, naming the boundaries where a velocity component along the side's normal is
// not Dirichlet, off the axis of axisymmetric runs, and advises a Dirichlet pressure at an
// outflow and the periodic pressure at sides of periodic velocity. A Dirichlet or Neumann
// pressure, a slip wall (normal component Dirichlet), a side whose normal component is given
// and a periodic pair with its periodic pressure give none; the steady Stokes solver gives none.
TEST(InitialFieldsReport, WarnsOfTheHighOrderPressureConditionAtAnOpenSide) {
  scratch_dir dir("initopen");
  const std::string lead = "     Warning: The pressure of ";
  const std::string tail =
      " takes the high-order condition, but the normal velocity\n"
      "              is not prescribed there: the condition is then inexact at orders 1 and 2 and unstable at\n"
      "              order 3. Give ";
  const auto outflow = [](int id) {
    return "an outflow a Dirichlet pressure (e.g. \"btag " + std::to_string(id) + " p 1 0\"): see \"HELP CONFIG\".\n";
  };
  const std::string square = mesh_rect(2, 2, 0, 1, 0, 1, {1, 2, 3, 4});
  const std::string walls13 = "btag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n", inflow = "btag 4 vel 1 'y*(1-y)' 0\n";
  struct open_case {
    const char* name;
    std::string cfg, mesh, commands;  // commands: axi, or the steady solver
    std::string named;                // the boundaries the warning names, empty for none
    std::string advice = {};          // what it advises
  };
  const std::vector<open_case> cases = {
      {"outflow, no pressure condition", walls13 + inflow + "btag 2 vel 3\n", square, "", "boundary 2", outflow(2)},
      {"outflow, outlet pressure", walls13 + inflow + "btag 2 vel 3\nbtag 2 p 3\n", square, "", "boundary 2",
       outflow(2)},
      {"outflow, Dirichlet pressure", walls13 + inflow + "btag 2 vel 3\nbtag 2 p 1 0\n", square, "", ""},
      {"outflow, Neumann pressure", walls13 + inflow + "btag 2 vel 3\nbtag 2 p 2 0\n", square, "", ""},
      {"normal component free", walls13 + inflow + "btag 2 u 2 0\nbtag 2 v 1 0\n", square, "", "boundary 2",
       outflow(2)},
      {"slip walls", "btag 1 u 2 0\nbtag 1 v 1 0\nbtag 3 u 2 0\nbtag 3 v 1 0\nbtag 2 vel 1 0 0\n" + inflow, square, "",
       ""},
      {"no velocity conditions", "btag 1 vel 1 0 0\n" + inflow, square, "", "boundaries 2 and 3", outflow(2)},
      {"periodic pair", walls13 + "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n", square, "", ""},
      // A periodic velocity leaves the pressure of its sides open without a periodic pressure.
      {"periodic pair, no pressure condition", walls13 + "btag 2 vel 4\nbtag 4 vel 4\n", square, "",
       "boundaries 2 and 4",
       "periodic sides the periodic pressure too (\"btag 2 p 4\" and \"btag 4 p 4\"): see\n"
       "              \"HELP CONFIG\".\n"},
      {"periodic pair and an open side", "btag 1 vel 1 0 0\nbtag 2 vel 4\nbtag 4 vel 4\n", square, "",
       "boundaries 2, 3 and 4",
       "an outflow a Dirichlet pressure (e.g. \"btag 3 p 1 0\") and periodic sides the\n"
       "              periodic pressure too (\"btag 2 p 4\" and \"btag 4 p 4\"): see \"HELP CONFIG\".\n"},
      // The pipe's axis (boundary 1) carries the condition with r = 0: never named.
      {"pipe, Dirichlet outflow pressure", "btag 3 vel 1 0 0\n" + inflow + "btag 2 vel 3\nbtag 2 p 1 0\n", square,
       "axi", ""},
      {"pipe, open outflow", "btag 3 vel 1 0 0\n" + inflow + "btag 2 vel 3\n", square, "axi", "boundary 2", outflow(2)},
      // Quarter annulus: the straight sides have their normal component given (v on the side
      // at angle 0, u on the side at angle pi/2); the outer arc's normal has both components
      // and gives u alone.
      {"curved side", "gvar_circular 0 0\nbtag 1 u 2 0\nbtag 1 v 1 0\nbtag 3 u 1 0\nbtag 4 vel 1 0 0\nbtag 2 u 1 0\n",
       mesh_annulus(2, 2, 1.0, 2.0, 0.0, std::numbers::pi / 2, {1, 2, 3, 4}), "", "boundary 2", outflow(2)},
      {"curved side, velocity given",
       "gvar_circular 0 0\nbtag 1 u 2 0\nbtag 1 v 1 0\nbtag 3 u 1 0\nbtag 4 vel 1 0 0\n"
       "btag 2 vel 1 0 0\n",
       mesh_annulus(2, 2, 1.0, 2.0, 0.0, std::numbers::pi / 2, {1, 2, 3, 4}), "", ""},
      {"box, open face",
       "btag 1 vel 1 0 0 0\nbtag 2 vel 1 0 0 0\nbtag 4 vel 1 0 0 0\nbtag 5 vel 1 1 0 0\n"
       "btag 6 vel 1 0 0 0\nbtag 3 w 1 0\n",
       mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}), "", "boundary 3", outflow(3)},
      {"steady Stokes solver", walls13 + inflow + "btag 2 vel 3\n", square, "stokes", ""},
  };
  for (const open_case& c : cases) {
    const prepared_run r = prepare(dir, head(4) + c.cfg, c.mesh, [&] {
      model_switches.isCylindrical = c.commands == "axi";
      isSteadyStokes = c.commands == "stokes";
    });
    isSteadyStokes = false;
    ASSERT_FALSE(r.stopped) << c.name << "\n" << r.setup.output << r.output;
    EXPECT_TRUE(contains(r.output, "Number of high-order Neumann pressure boundary condition nodes")) << c.name;
    EXPECT_EQ(open_pressure_ids.empty(), c.named.empty()) << c.name;  // for a divergence to name
    if (c.named.empty()) {
      EXPECT_FALSE(contains(r.output, "takes the high-order condition")) << c.name << "\n" << r.output;
      continue;
    }
    EXPECT_EQ(count_of(r.output, lead + c.named + tail + c.advice), 1u) << c.name << "\n" << r.output;
    EXPECT_EQ(count_of(r.output, "takes the high-order condition"), 1u) << c.name;
  }
}

}  // namespace trelk::test

namespace trelk::test {

// What that warning says, in a channel at rest (walls at y = 0, 1 and at the inflow x = 0,
// the outflow x = 2 of zero-gradient velocity) stirred by a disturbance of 1e-12: with the
// high-order pressure condition at the outflow, the third-order scheme lets the disturbance
// grow by a factor per step that hardly depends on dt. The half-plane's modes bound it: their
// largest root, at nu k^2 dt = 0.01, and their roots at 0.1 and 1e-4, the ends of a window of
// nu k^2 dt that the wavenumbers along the outflow span at both dt, above which the factor
// lies; the corners of the channel add a little (up to 0.07 allowed). At second order, and
// with the outflow's pressure given, it decays.
TEST(InitialFieldsReport, TheOpenSideOfTheWarningIsUnstableAtOrderThree) {
  scratch_dir dir("opengrowth");
  // Reference values: scripts/open_boundary_modes.py
  const double largest_root = 1.1328, root_at_tenth = 1.0843, root_at_1e4 = 1.0879;
  // End of reference values.
  const double low = std::min(root_at_tenth, root_at_1e4), high = largest_root + 0.07;
  struct growth_case {
    const char* name;
    std::string pressure;  // of the outflow
    int order;
    double dt, low, high;  // the bounds of the factor per step
  };
  const growth_case cases[] = {
      {"order 3, dt = 2e-3", "", 3, 2e-3, low, high},
      {"order 3, dt = 5e-4", "", 3, 5e-4, low, high},
      {"order 2, dt = 5e-4", "", 2, 5e-4, 0.0, 1.0},
      {"order 3, dt = 5e-4, Dirichlet pressure", "btag 2 p 1 0\n", 3, 5e-4, 0.0, 1.0},
  };
  for (const growth_case& c : cases) {
    const std::string cfg = "mesh_file m.msh\ngvar_n 8\ngvar_rkv 10\ngvar_dt " + num17(c.dt) +
                            "\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 4 vel 1 0 0\nbtag 2 vel 3\n" + c.pressure +
                            "gvar_init_field '1e-12*x*x*y*(1-y)*cos(3*y)' '1e-12*x*sin(2*y)*y*(1-y)' 0 0\n";
    const prepared_run r = prepare(dir, cfg, mesh_rect(3, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}),
                                   [&] { run_settings.vel_order = c.order; });
    ASSERT_FALSE(r.stopped) << c.name << "\n" << r.setup.output << r.output;
    const auto amplitude = [] {
      double a = 0.0;
      for (const std::vector<double>* f : {&flow_fields.u[0], &flow_fields.v[0]})
        for (const double x : *f) a = std::max(a, std::fabs(x));
      return a;
    };
    const auto steps = [](int n) {
      stepping_state.solution_initialized = stepping_state.keep_stepping = true;
      stdout_capture quiet;
      TIME_STEP_2D(n, true);
    };
    steps(75);
    const double a75 = amplitude();
    steps(75);
    const double factor = std::pow(amplitude() / a75, 1.0 / 75.0);
    std::printf("  %-40s factor per step %.4f (amplitude %.2e after 150 steps)\n", c.name, factor, amplitude());
    EXPECT_GT(a75, 0.0) << c.name;
    EXPECT_GT(factor, c.low) << c.name;
    EXPECT_LT(factor, c.high) << c.name;
  }
}

}  // namespace trelk::test

namespace trelk::test {

namespace {

// A box with a sliding lid, and with the scalar a box heated from the left: the flow and the
// scalar both change from the first step.
std::string heated_box(bool scalar) {
  std::string cfg = "mesh_file m.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.005\nbtag 1 vel 1 0 0\nbtag 2 vel 1 0 0\n"
                    "btag 3 vel 1 'x*(1-x)' 0\nbtag 4 vel 1 0 0\n";
  if (scalar) cfg += "btag 4 s 1 1\nbtag 2 s 1 0\nbtag 1 s 2 0\nbtag 3 s 2 0\n";
  return cfg;
}

}  // namespace

// Init sets t and the fields afresh unless a flow was loaded; when the fields it drops were
// stepped since the last init it says so in one line, naming what it sets back, and never
// on a first init, after an init without steps, or when it keeps the loaded flow.
TEST(InitCommand, SaysWhenItDropsASteppedFlow) {
  scratch_dir dir("initdrops");
  dir.write("m.msh", mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
  const std::string channel = "mesh_file m.msh\ngvar_n 4\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0 0 0\n"
                              "btag 3 vel 1 0 0 0\nbtag 4 vel 1 'y*(1-y)' 0 0\nbtag 2 vel 3\nbtag 2 p 1 0\n";
  const std::string keep =
      ".\n           To keep a flow, SAVE it before INIT and before any change that needs INIT, and LOAD it after "
      "INIT.\n";
  struct drop_case {
    std::string name, cfg, commands, line;  // line empty: no such line
    int times;
  };
  const std::vector<drop_case> cases = {
      {"first init", heated_box(true), "init\n", "", 0},
      {"init again without steps", heated_box(true), "init\ninit\nscalar diff 2\ninit\n", "", 0},
      {"scalar diff after steps", heated_box(true), "init\nstep 4\nscalar diff 0.5\ninit\ninit\n",
       "     Note: the flow stepped to t = 0.2E-01 is not kept: INIT starts again from the initial fields at t = 0" + keep,
       1},
      {"wvel after steps", heated_box(false), "init\nstep 2\nwvel\ninit\n",
       "     Note: the flow stepped to t = 0.1E-01 is not kept: INIT starts again from the initial fields at t = 0" + keep,
       1},
      // The loaded flow is kept, stepped or not: only the init before the load drops one.
      {"a loaded flow", heated_box(true), "init\nstep 4\nsave -f k.dat\ninit\nload -f k.dat\nstep 2\ninit\n",
       "     Note: the flow stepped to t = 0.2E-01 is not kept: INIT starts again from the initial fields at t = 0" + keep,
       1},
      // The file of the run without the scalar holds no scalar: init starts the scalar again,
      // once for the steps since the last init.
      {"a loaded flow without its scalar", heated_box(true), "load -f v.dat\ninit\nstep 3\ninit\ninit\n",
       "     Note: the flow stepped to t = 0.35E-01 is not kept: INIT sets the scalar back to its initial field" + keep,
       1},
      // Without initial formulas the Fourier modes keep what they hold; t starts again.
      {"Fourier modes", channel, "fourier -k 2 -span 3\ninit\nstep 2\ninit\n",
       "     Note: the flow stepped to t = 0.2E-01 is not kept: INIT sets t back to 0, the velocity kept" + keep, 1},
  };
  dir.write("trelk.cfg", heated_box(false));
  ASSERT_EQ(run_trelk(dir.path, "init\nstep 4\nsave -f v.dat\n").status, 0);
  for (const drop_case& c : cases) {
    dir.write("trelk.cfg", c.cfg);
    const run_result r = run_trelk(dir.path, c.commands);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
    EXPECT_EQ(count_of(r.output, "     Note: the flow stepped to t = "), static_cast<std::size_t>(c.times))
        << c.name << "\n" << r.output;
    if (!c.line.empty()) {
      EXPECT_EQ(count_of(r.output, c.line), 1u) << c.name << "\n" << r.output;
    }
  }
}

// save, init and load give back the flow a change that needs init would drop: t, every
// field and the history of the steps, so that the run goes on as if init had not been called;
// the init between them does drop the flow.
TEST(InitCommand, SaveInitAndLoadKeepTheFlow) {
  scratch_dir dir("initkeeps");
  dir.write("m.msh", mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
  dir.write("trelk.cfg", heated_box(true));
  const std::string measure = "int -u 'u^2+v^2+3*s^2+p^2' -f ";
  const run_result through = run_trelk(dir.path, "buoyancy -g 0 -1 -a 100\ninit\nstep 40\n" + measure + "a.dat\nstep 5\n" +
                                                     measure + "d.dat\n");
  ASSERT_EQ(through.status, 0) << through.output;
  const std::string a = dir.read("a.dat"), d = dir.read("d.dat");
  const run_result kept = run_trelk(dir.path, "buoyancy -g 0 -1 -a 100\ninit\nstep 40\nsave -f k.dat\ninit\n" + measure +
                                                  "b.dat\nload -f k.dat\n" + measure + "c.dat\nstep 5\n" + measure +
                                                  "e.dat\n");
  ASSERT_EQ(kept.status, 0) << kept.output;
  const std::vector<std::string> row_a = split_lines(a), row_b = split_lines(dir.read("b.dat"));
  ASSERT_EQ(row_a.size(), 2u);
  ASSERT_EQ(row_b.size(), 2u);
  EXPECT_EQ(row_a[1].substr(0, 25), "  0.200000000000000      ");
  EXPECT_EQ(row_b[1].substr(0, 25), "   0.00000000000000      ");  // init started again
  EXPECT_NE(row_b[1].substr(25), row_a[1].substr(25));
  EXPECT_EQ(dir.read("c.dat"), a);  // t and the flow to every printed digit
  EXPECT_EQ(dir.read("e.dat"), d);  // and the steps after it
}

namespace {

// The bytes of each record of a restart file: a parameter by its id (from -1 down), a field by
// its variable, type, level and mode.
using record_key = std::array<std::int32_t, 4>;
std::map<record_key, std::string> restart_records(const std::string& bytes) {
  std::map<record_key, std::string> out;
  std::size_t at = RESTART_MAGIC.size();
  const auto i32 = [&] {
    std::int32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  };
  const std::int32_t count = i32();
  for (std::int32_t r = 0; r < count && at < bytes.size(); ++r) {
    if (i32() == RESTART_KIND_PARAMETER) {
      const std::int32_t id = i32();
      const std::size_t n = id <= RESTART_PARAM_RKV ? 8 : 4;
      out[{-1 - id, 0, 0, 0}] = bytes.substr(at, n);
      at += n;
      continue;
    }
    const std::int32_t which = i32(), type = i32(), level = i32(), mode = i32(), n = i32();
    const std::size_t size = static_cast<std::size_t>(n) * (type == RESTART_COMPLEX ? 16 : 8);
    out[{which, type, level, mode}] = bytes.substr(at, size);
    at += size;
  }
  return out;
}

// Whether every field record of variable `var` is the same in both files.
bool same_variable(const std::map<record_key, std::string>& a, const std::map<record_key, std::string>& b,
                   std::int32_t var) {
  std::size_t records = 0;
  for (const auto& [key, value] : a) {
    if (key[0] != var) continue;
    ++records;
    const auto other = b.find(key);
    if (other == b.end() || other->second != value) return false;
  }
  return records > 0;
}

}  // namespace

// A flow is kept across a change that needs init by a save before the change and a load after
// the init: after each of the four changes the loaded flow is the saved one bit for bit, t and
// dt too, and stepped on, what the change leaves alone (the velocity and pressure beside a
// passive scalar; the whole base flow beside a perturbation field) is bit for bit that of a run
// without the change. A save between the change and the init is refused, saying that the
// stepped flow is lost and how a flow is kept. A load of another dt than the solver's leaves it
// uninitialised too; a save then is refused, saying that init keeps the loaded flow, as it does.
TEST(InitCommand, ASaveBeforeAChangeAndALoadAfterInitKeepTheFlow) {
  scratch_dir dir("initchange");
  dir.write("m.msh", mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}));
  dir.write("trelk.cfg",
            "mesh_file m.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
            "btag 4 vel 1 'y*(1-y)' 0\nbtag 2 vel 3\nbtag 2 p 1 0\nbtag 1 s 1 0\nbtag 3 s 1 1\n");
  // One derivative and gradient method in every run, so that the runs may agree bit for bit.
  const std::string start = "derivtype 6\ngradtype 2\ninit\nstep 20\n";
  const run_result through = run_trelk(dir.path, start + "save -f a.dat\nstep 5\nsave -f b.dat\n");
  ASSERT_EQ(through.status, 0) << through.output;
  const auto saved = restart_records(dir.read("a.dat")), stepped = restart_records(dir.read("b.dat"));
  ASSERT_EQ(saved.size(), 6u + 3 + 3 + 1 + 3);  // parameters, u, v, p, s

  const std::string refused = "     Error: Solution not initialized (use \"INIT\"). SAVE not executed...\n";
  const std::string lost =
      refused +
      "            The flow stepped to t = 0.2 can no longer be saved: INIT starts again from the initial fields at t = "
      "0.\n"
      "            To keep a flow across a change that needs INIT (such as \"scalar diff\", \"wvel\", \"axi\" or\n"
      "            \"pert\"), SAVE it before the change and LOAD it after INIT.\n";
  const std::string kept =
      refused + "            A flow was loaded, so INIT keeps the flow as it stands (t = 0.2): SAVE it after INIT.\n";
  struct change_case {
    const char* name;
    std::string commands;                          // after the save, to the load (and the init it needs)
    std::string refusal;                           // of the save among them
    std::vector<std::int32_t> unchanged, changed;  // variables after 5 more steps
  };
  constexpr std::int32_t U = RESTART_VAR_U, V = RESTART_VAR_V, P = RESTART_VAR_P, S = RESTART_VAR_S;
  const std::vector<change_case> cases = {
      {"wvel", "wvel\nsave -f x.dat\ninit\nload -f k.dat\n", lost, {U, V, P, S}, {}},
      {"axi", "axi\nsave -f x.dat\ninit\nload -f k.dat\n", lost, {}, {U, V, P, S}},
      {"pert 1", "pert 1\nsave -f x.dat\ninit\nload -f k.dat\n", lost, {U, V, P, S}, {}},
      {"scalar diff 2", "scalar diff 2\nsave -f x.dat\ninit\nload -f k.dat\n", lost, {U, V, P}, {S}},
      {"a load of another dt",
       "set dt 0.005\nscalar diff 2\ninit\nload -f k.dat\nsave -f x.dat\ninit\n",
       kept,
       {U, V, P},
       {S}},
  };
  for (const change_case& c : cases) {
    std::filesystem::remove(dir.path / "x.dat");
    const run_result r = run_trelk(dir.path,
                                   start + "save -f k.dat\n" + c.commands + "save -f c.dat\nstep 5\nsave -f e.dat\n");
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;  // the refused save wrote no file
    EXPECT_EQ(count_of(r.output, c.refusal), 1u) << c.name << "\n" << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "x.dat")) << c.name;
    // The loaded flow: every record of the saved file, bit for bit; w, switched on, at rest.
    const auto loaded = restart_records(dir.read("c.dat"));
    for (const auto& [key, value] : saved) {
      const auto at = loaded.find(key);
      EXPECT_TRUE(at != loaded.end() && at->second == value) << c.name << ": record " << key[0] << " " << key[2];
    }
    EXPECT_EQ(loaded.size(), saved.size() + (c.commands.rfind("wvel", 0) == 0 ? 3 : 0)) << c.name;
    for (const auto& [key, value] : loaded) {
      if (saved.count(key) == 0) {
        EXPECT_EQ(value, std::string(value.size(), '\0')) << c.name << ": w level " << key[2];
      }
    }
    const auto after = restart_records(dir.read("e.dat"));
    for (const std::int32_t var : c.unchanged) EXPECT_TRUE(same_variable(stepped, after, var)) << c.name << " " << var;
    for (const std::int32_t var : c.changed) EXPECT_FALSE(same_variable(stepped, after, var)) << c.name << " " << var;
  }
}

}  // namespace trelk::test

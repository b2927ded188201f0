// Command lines and files that random runs of the program found to crash it, hang it, take
// memory without bound or report a failure as success, run through the real executable: each
// now gets its message (or runs right), and the run goes on with nothing lost or changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The lines of a run that hold piece.
std::vector<std::string> lines_with(const std::string& output, const std::string& piece) {
  std::vector<std::string> out;
  for (const std::string& l : test::split_lines(output))
    if (has(l, piece)) out.push_back(l);
  return out;
}

const int run_seconds = test::sanitized_build ? 600 : 120;

// A run that must end regularly: no signal, no sanitizer report, within the time; status 0,
// or, with the commands it did not carry out (as its last lines name them), status 1.
test::run_result regular_run(const fs::path& dir, const std::string& input, const std::string& not_carried_out = "") {
  const test::run_result r = test::run_trelk(dir, input, {.timeout_seconds = run_seconds});
  EXPECT_FALSE(r.timed_out) << input;
  EXPECT_EQ(r.signal, 0) << input << r.output;
  EXPECT_EQ(r.status, not_carried_out.empty() ? 0 : 1) << input << r.output;
  EXPECT_FALSE(test::has_sanitizer_report(r.output)) << r.output;
  if (!not_carried_out.empty()) {
    EXPECT_TRUE(has(r.output, "\n     Trelk ends with status 1: " + not_carried_out + "\n     Current memory usage: "))
        << input << r.output;
  }
  return r;
}

// The pipe r in [0, 1], x in [0, 3]: the axis at id 1, a wall at id 3, periodic in x.
void write_pipe(const test::scratch_dir& dir) {
  dir.write("m.msh", test::mesh_rect(3, 2, 0.0, 3.0, 0.0, 1.0, {1, 2, 3, 4}));
  dir.write("trelk.cfg",
            "mesh_file m.msh\ngvar_n 5\ngvar_rkv 50\ngvar_dt 0.01\ngvar_init_field 'y*(1-y)' 0 0\nbtag 3 vel 1 0 0 0\n"
            "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n");
}

// w switched on after base: init gives the stored base flow a zero w, and the disturbance
// steps exactly as about a base flow stored with w on and zero.
TEST(FuzzFindings, SwirlSwitchedOnAfterBase) {
  test::scratch_dir dir("ff_swirl");
  write_pipe(dir);
  const test::run_result late = regular_run(dir.path, "axi\ninit\nbase\naxirotate 2\ninit\nstep 5\n");
  EXPECT_TRUE(has(late.output, "     Warning: The stored base flow has no w-velocity: it is taken as zero.\n"));
  const test::run_result early = regular_run(dir.path, "axi\naxirotate 2\ninit\nbase\ninit\nstep 5\n");
  EXPECT_FALSE(has(early.output, "has no w-velocity"));
  const std::vector<std::string> a = lines_with(late.output, "max change"), b = lines_with(early.output, "max change");
  ASSERT_EQ(a.size(), 1u) << late.output;
  EXPECT_EQ(a, b);

  // The Fourier step takes its base flow on its planes, which a base stored before has not:
  // init is refused, and a piped run ends there as failed.
  test::write_channel(dir);
  const test::run_result f = test::run_trelk(dir.path, "init\nbase\nfourier -k 2\ninit\nstep 2\n",
                                             {.timeout_seconds = run_seconds});
  EXPECT_EQ(f.status, 1) << f.output;
  EXPECT_TRUE(has(f.output, "     Error: A base flow was stored (\"BASE\") before the spectral-element-Fourier mode was "
                            "set up; the Fourier step cannot use it. Solver not initialized.\n"
                            "     Trelk terminating: the solver could not be initialised.\n"))
      << f.output;
  EXPECT_TRUE(lines_with(f.output, "max change").empty());
}

// Counts at the end of the integers: a field number that no loop may count to, perturbation
// fields beyond memory, a line of more points than memory holds. The three are refused and
// named at the end; the commands between them are carried out.
TEST(FuzzFindings, CountsBeyondWhatTheRunHolds) {
  test::scratch_dir dir("ff_counts");
  test::write_channel(dir);
  const test::run_result r = regular_run(
      dir.path,
      "init\nrand -k 2147483647\nrand -k 0 -l 0.01\nline -p1 0.1 0.5 -p2 1.9 0.5 -n 1e9\n"
      "line -p1 0.1 0.5 -p2 1.9 0.5 -n 5\npert2 -n 2147483647\npert2 -n 2 -fst 0 -lst 1\n",
      "3 commands were not carried out: line 2 \"rand -k 2147483647\" (refused), line 4 \"line -p1 0.1 0.5 -p2 1.9 0.5 "
      "-n 1e9\" (refused), line 6 \"pert2 -n 2147483647\" (refused).");
  EXPECT_TRUE(has(r.output, "     Warning: Specified field number 2147483647 is greater than the number of linearized "
                            "perturbation fields in the simulation.\n"
                            "              No random perturbation has been added to the velocity field.\n"))
      << r.output;
  EXPECT_TRUE(has(r.output, "     Error: 2147483647 perturbation fields need about "));
  EXPECT_TRUE(has(r.output, " MB of memory of this machine. \"PERT2\" command ignored.\n"));
  EXPECT_TRUE(has(r.output, "                       2       1.0000000000000000       6.2831853071795862\n"));
  EXPECT_TRUE(has(r.output, "     Error: 1000000000 points along a line need about "));
  EXPECT_TRUE(has(r.output, " MB of memory of this machine. LINE command not executed...\n"));
  // Only the line of 5 points is written: the header and its rows.
  EXPECT_EQ(test::split_lines(dir.read("line.dat")).size(), 6u);
}

// A restart file cut after its parameter records, its count cut to them, with a degree of
// -2^31: refused, and neither t nor dt is taken. Piped, the load that loaded nothing ends the
// run; at a terminal the run goes on, and set shows t and dt as they were.
TEST(FuzzFindings, RestartFileOfParametersOnly) {
  test::scratch_dir dir("ff_restart");
  test::write_channel(dir);
  std::string f = "#!TRELK002";
  const auto i32 = [&](std::int32_t v) { f.append(reinterpret_cast<const char*>(&v), 4); };
  const auto f64 = [&](double v) { f.append(reinterpret_cast<const char*>(&v), 8); };
  i32(6);
  const double t_dt_rkv[3] = {9.0, 0.5, 100.0};
  for (std::int32_t id = 0; id < 3; ++id) {
    i32(0);
    i32(id);
    f64(t_dt_rkv[id]);
  }
  for (const std::int32_t id : {3, 4, 5}) {
    i32(0);
    i32(id);
    i32(id == 3 ? 2 : id == 4 ? -2147483647 - 1 : 1);
  }
  dir.write("cut.dat", f);
  const std::string refused = "     Error! The restart file names a mesh of 2 elements of -2147483648 nodes per edge, "
                              "which cannot be. File load aborted.\n";
  const test::run_result r = regular_run(dir.path, "load -f cut.dat\nset t 1\nset dt 0.02\n",
                                         "1 command was not carried out: line 1 \"load -f cut.dat\" (file not read).");
  EXPECT_TRUE(has(r.output, refused + "     Trelk terminating: no restart file was loaded, and the commands after LOAD "
                                      "would act on another flow.\n"))
      << r.output;
  EXPECT_FALSE(has(r.output, "   Enter command: >  set")) << r.output;
  const test::run_result t =
      test::run_trelk_at_terminal(dir.path, {"load -f cut.dat", "set t 1", "set dt 0.02", "exit"}, run_seconds);
  EXPECT_FALSE(t.timed_out);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_FALSE(test::has_sanitizer_report(t.output)) << t.output;
  EXPECT_TRUE(has(t.output, refused)) << t.output;
  EXPECT_TRUE(has(t.output, "     Old time t = 0 ")) << t.output;
  EXPECT_TRUE(has(t.output, "     Old time step dt = 0.999999977648258E-02 ")) << t.output;
}

// Integrals asked for a tolerance they cannot reach stop at their bound of evaluations with a
// message, write no table and are named at the end; the next request is answered.
TEST(FuzzFindings, NusseltIntegralsBounded) {
  test::scratch_dir dir("ff_nusselt");
  test::write_channel(dir, true);
  const test::run_result r = regular_run(
      dir.path, "init\nstep 3\nnu_horiz_2d -x 0.2 1.8 -y 0 1 -tol 0 -scheme 1 -n\nnu_horiz_2d -x 0.2 1.8 -y 0 1\n",
      "1 command was not carried out: line 3 \"nu_horiz_2d -x 0.2 1.8 -y 0 1 -tol 0 -scheme 1 -n\" (failed).");
  EXPECT_TRUE(has(r.output, "     Error: the integrals did not reach the tolerance 0 within 2097152 integrand "
                            "evaluations (use a larger \"-tol\" or a smaller \"-m\"). NU_HORIZ_2D command not "
                            "executed...\n"))
      << r.output;
  EXPECT_EQ(lines_with(r.output, "integrand evaluations: Nu = ").size(), 1u);
  EXPECT_EQ(test::split_lines(dir.read("nu_horiz_2d.dat")).size(), 2u);  // the header and one row
  EXPECT_FALSE(fs::exists(dir.path / "nu_x_data.dat"));
}

// A constant forcing term that reads RKV follows set rkv: stepped after set rkv 20 the flow
// is that of a run started with RKV 20.
TEST(FuzzFindings, ConstantForcingFollowsSetRkv) {
  test::scratch_dir dir("ff_forcing");
  test::write_channel(dir);
  const std::string cfg = dir.read("trelk.cfg") + "gvar_forcing_fu '2/rkv'\ngvar_forcing_gv '-rkv/100'\n";
  dir.write("trelk.cfg", cfg + "gvar_rkv 40\n");
  const test::run_result changed = regular_run(dir.path, "init\nset rkv 20\nstep 4\n");
  EXPECT_TRUE(has(changed.output, "     Forcing terms prepared again for the new viscosity:\n"
                                  "     Forcing term \"F_u\": Pre-evaluated constant.\n"))
      << changed.output;
  dir.write("trelk.cfg", cfg + "gvar_rkv 20\n");
  const test::run_result started = regular_run(dir.path, "init\nstep 4\n");
  const std::vector<std::string> a = lines_with(changed.output, "max change");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a, lines_with(started.output, "max change"));
}

// A vertex so far out that the squares of the element's lengths overflow: the mesh check
// names the element, rather than the solver stopping at a zero pivot.
TEST(FuzzFindings, VertexBeyondTheSquaresOfLengths) {
  test::scratch_dir dir("ff_vertex");
  test::write_channel(dir);
  std::string mesh = dir.read("chan.msh");
  const std::string corner = test::num17(2.0) + " " + test::num17(1.0) + " 6\n";
  const std::size_t at = mesh.find(corner);
  ASSERT_NE(at, std::string::npos) << mesh;
  dir.write("chan.msh", mesh.replace(at, corner.size(), "1e200 1 6\n"));
  const test::run_result r = test::run_trelk(dir.path, "init\nstep 1\n", {.timeout_seconds = 120});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(has(r.output, "     ***** ERROR! The size of element 2 is not a finite positive number (are the vertex "
                            "coordinates right?) *****\n"))
      << r.output;
  EXPECT_FALSE(has(r.output, "pivot"));
  EXPECT_FALSE(has(r.output, "Enter command"));  // the check is made before the commands
}

}  // namespace
}  // namespace trelk

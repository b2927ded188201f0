#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli_session.hpp"
#include "base/run_outcome.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/stepping_state.hpp"
#include "support/meshgen.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk::test {

namespace {

void start_case(const scratch_dir& dir, bool three_d = false) {
  isKeyboardInput = false;  // commands are echoed, as from a pipe
  const std::string mesh = three_d ? mesh_box(1, 1, 1, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1})
                                   : mesh_rect(2, 2, 0, 1, 0, 1, {1, 2, 3, 4});
  ASSERT_FALSE(run_setup(dir, "mesh_file m.msh\ngvar_n 3\nbtag 1 vel 1\n", "m.msh", mesh).stopped);
}

std::vector<std::string> session(const std::string& script) { return run_session(script).lines; }

// The lines of a session without the prompts and the memory report at its end.
std::vector<std::string> replies(const std::string& script) {
  std::vector<std::string> out;
  for (const std::string& l : session(script))
    if (l.rfind("   Enter command: >", 0) != 0 && l.find(" memory usage: ") == std::string::npos) out.push_back(l);
  return out;
}

// What a refused line says, then the last line of its session, which ends a run from a pipe
// with status 1 and names it: the line's count starts afresh.
std::vector<std::string> refused_replies(const std::string& line) {
  run_outcome = run_outcome_t{};
  return replies(line + "\n");
}
std::vector<std::string> with_refusal_named(std::vector<std::string> says, std::string line) {
  std::erase(line, '\'');  // named by its words, as echoed: without their quotes
  says.push_back("     Trelk ends with status 1: 1 command was not carried out: line 1 \"" + line + "\" (refused).");
  return says;
}

const std::string HEADER = "     Perturbation field:              Wavenumber:              Wavelength:";

std::vector<std::string> distribution(int nfields) {
  const std::string range = std::to_string(nfields) + " fields across the index range [0..." +
                            std::to_string(nfields - 1) + "]";
  return {"     MPI field distribution across processors:", "       * Total: " + range,
          "       * Processor 0: " + range};
}

std::vector<std::string> table(const std::vector<std::string>& rows) {
  std::vector<std::string> out = {HEADER};
  out.insert(out.end(), rows.begin(), rows.end());
  const std::vector<std::string> d = distribution(static_cast<int>(rows.size()) + 1);
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

}  // namespace

// pert: magnitudes of the values, a leading minus declaring an adjoint field; the table shows
// 17 digits and "Infinity" for a wavelength of exactly zero wavenumber, a finite one for 1e-12.
TEST(PertCommand, DeclaresFieldsWithTheirTable) {
  scratch_dir dir("pertcmd");
  start_case(dir);
  EXPECT_EQ(replies("pert 0 -1 1 0-2 1e-12\n"),
            table({"                       1       0.0000000000000000                 Infinity",
                   "                       2       1.0000000000000000       6.2831853071795862",
                   "                       3       1.0000000000000000       6.2831853071795862",
                   "                       4       2.0000000000000000       3.1415926535897931",
                   "                       5  0.99999999999999998E-12       6283185307179.5859"}));
  const pert_settings_t& ps = pert_settings;
  EXPECT_TRUE(ps.isPert);
  EXPECT_EQ(ps.Npert_fields, 5);
  EXPECT_EQ(ps.pert_wavenumber, (std::vector<double>{0.0, 1.0, 1.0, 2.0, 1e-12}));
  EXPECT_EQ(ps.pert_forward, (std::vector<bool>{true, false, true, true, true}));
  EXPECT_TRUE(ps.eigen_first_step);
  EXPECT_EQ(field_distribution.last_field, 5);
  EXPECT_EQ(pert_state.klast, 5);
  EXPECT_EQ(pert_state.up[0].val.size(), 5u * static_cast<std::size_t>(pert_state.up[0].n));
}

// pert2: even and geometric sequences, ascending or descending; option letters, repeated
// options, stray tokens and options without their value.
TEST(PertCommand, Pert2Sequences) {
  scratch_dir dir("pert2cmd");
  start_case(dir);
  EXPECT_EQ(replies("pert2 -fst 1.0 -lst 16.0 -n 5 -log\n"),
            table({"                       1       1.0000000000000000       6.2831853071795862",
                   "                       2       2.0000000000000000       3.1415926535897931",
                   "                       3       4.0000000000000000       1.5707963267948966",
                   "                       4       7.9999999999999982      0.78539816339744850",
                   "                       5       15.999999999999998      0.39269908169872420"}));
  EXPECT_EQ(replies("pert2 -fst 0.0 -lst 5.0 -n 3\n"),
            table({"                       1       0.0000000000000000                 Infinity",
                   "                       2       2.5000000000000000       2.5132741228718345",
                   "                       3       5.0000000000000000       1.2566370614359172"}));
  EXPECT_EQ(replies("pert2 -first 4 -LST 2 -num 3\n"),
            table({"                       1       4.0000000000000000       1.5707963267948966",
                   "                       2       3.0000000000000000       2.0943951023931953",
                   "                       3       2.0000000000000000       3.1415926535897931"}));
  EXPECT_EQ(pert_settings.pert_forward, (std::vector<bool>{true, true, true}));
  const std::string zero = "                       1       0.0000000000000000                 Infinity";
  std::vector<std::string> rounded = table(
      {zero, "                       2       0.0000000000000000                 Infinity",
       "                       3       0.0000000000000000                 Infinity"});
  rounded.insert(rounded.begin(), "     WARNING: \"2.5\" is not a whole number; it is rounded to 3.");
  EXPECT_EQ(replies("pert2 -n 2.5\n"), rounded);
  EXPECT_EQ(replies("pert2 -n 1 -fst 2 -n 2 -n 1\n"),
            table({"                       1       2.0000000000000000       3.1415926535897931"}));
  std::vector<std::string> expected = {"     Warning: Option \"-x\" supplied to \"PERT2: command not recognised.",
                                       "     WARNING: \"1\" is an extra argument of \"PERT2\"; it is ignored.",
                                       "     Warning: Option \"-l\" supplied to \"PERT2: command not recognised."};
  std::vector<std::string> t = table(
      {zero, "                       2       0.0000000000000000                 Infinity"});
  expected.insert(expected.end(), t.begin(), t.end());
  EXPECT_EQ(replies("pert2 -x 1 -n 2 -l\n"), expected);
  // An option at the end of the line has no value: it is ignored with a warning.
  expected = {"     Warning: Option \"-fst\" supplied to \"PERT2\" has no value: option ignored."};
  t = table({zero});
  expected.insert(expected.end(), t.begin(), t.end());
  EXPECT_EQ(replies("pert2 -n 1 -fst\n"), expected);
}

// Every refusal changes nothing: the declared fields, their vectors and the initialised
// solver stay; a successful command after init asks for init again.
TEST(PertCommand, RefusalsChangeNothing) {
  scratch_dir dir("pertrefuse");
  start_case(dir);
  session("pert 1 2\ninit\n");
  ASSERT_TRUE(stepping_state.solution_initialized);
  const std::vector<double> fields = pert_settings.pert_wavenumber;
  const std::vector<double> up = pert_state.up[0].val;
  pert_settings.eigen_first_step = false;
  struct refusal {
    const char* line;
    std::vector<std::string> says;
  };
  const refusal refusals[] = {
      {"pert",
       {"     Error: No spanwise/azimuthal perturbation field wavenumbers specified. No fields established (see "
        "\"HELP PERT\")."}},
      {"pert2",
       {"     Error: No spanwise/azimuthal perturbation field wavenumbers specified. No fields established (see "
        "\"HELP PERT\")."}},
      {"pert2 3",
       {"     WARNING: \"3\" is an extra argument of \"PERT2\"; it is ignored.",
        "     Error: Number of perturbation fields must be a positive integer (>0). \"PERT2\" command ignored."}},
      {"pert2 -n 0.4 -fst 1",
       {"     WARNING: \"0.4\" is not a whole number; it is rounded to 0.",
        "     Error: Number of perturbation fields must be a positive integer (>0). \"PERT2\" command "
        "ignored."}},
      {"pert2 -n 2 -lst -1", {"     Error: Perturbation field wavenumbers must be >= 0. \"PERT2\" command ignored."}},
      {"pert2 -fst 1 -n 3 -log",
       {"     Error: \"-log\" option cannot be used with a zero wavenumber (as log(0) = infty). "
        "\"PERT2\" command ignored."}},
      // A value that is not a number refuses the command (after the formula's own report).
      {"pert 1 'sqrt(-1)'", {}},
      {"pert2 -n 2 -fst 'sqrt(-1)'", {}},
  };
  for (const refusal& r : refusals) {
    const std::vector<std::string> said = refused_replies(r.line);
    if (!r.says.empty()) {
      EXPECT_EQ(said, with_refusal_named(r.says, r.line)) << r.line;
    } else {
      ASSERT_GE(said.size(), 2u) << r.line;
      EXPECT_EQ(said.back(), with_refusal_named({}, r.line)[0]) << r.line;
      EXPECT_EQ(said[said.size() - 2].rfind("     Error: \"sqrt(-1)\" is not a valid value - \"PERT", 0), 0u)
          << said[said.size() - 2];
    }
    EXPECT_EQ(pert_settings.pert_wavenumber, fields) << r.line;
    EXPECT_EQ(pert_state.up[0].val, up) << r.line;
    EXPECT_TRUE(stepping_state.solution_initialized) << r.line;
    EXPECT_FALSE(pert_settings.eigen_first_step) << r.line;
  }
  // More fields than the memory of the machine holds: refused before anything is made.
  const std::vector<std::string> said = refused_replies("pert2 -n 2147483647 -fst 0 -lst 1");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], with_refusal_named({}, "pert2 -n 2147483647 -fst 0 -lst 1")[0]);
  EXPECT_EQ(said[0].rfind("     Error: 2147483647 perturbation fields need about ", 0), 0u) << said[0];
  EXPECT_TRUE(said[0].ends_with(" MB of memory of this machine. \"PERT2\" command ignored.")) << said[0];
  EXPECT_EQ(pert_settings.pert_wavenumber, fields);
  EXPECT_EQ(pert_state.up[0].val, up);
  EXPECT_TRUE(stepping_state.solution_initialized);
  EXPECT_EQ(replies("pert 3")[0],
            "     Warning: Solution must be re-initialized (use \"INIT\") prior to time stepping.");
  EXPECT_FALSE(stepping_state.solution_initialized);
  EXPECT_TRUE(pert_settings.eigen_first_step);

  scratch_dir dir3("pert3d");
  start_case(dir3, true);
  for (const char* line : {"pert 1", "pert2 -n 2"})
    EXPECT_EQ(refused_replies(line),
              with_refusal_named(
                  {"     Error: Perturbation fields cannot be established in three-dimensional computations."}, line));
  EXPECT_FALSE(pert_settings.isPert);
}

}  // namespace trelk::test

// The tecp command through the interpreter: the mesh before init, the fields after, every
// option letter and the variable list's prefix rules; and one whole run of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "output/tec_fixture.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using names = std::vector<std::string>;

void setup_small(bool initialized) {
  tec_setup(mesh_rect(2, 1, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}), 3);
  stepping_state.solution_initialized = initialized;
}

}  // namespace

TEST(TecCommand, MeshBeforeInitFieldsAfter) {
  setup_small(false);
  scratch_dir dir("tecp");
  std::string out = run_commands(dir.path, "tecp\ntecp -f Grid.PLT -k 2 -v vel -r 30\n");
  EXPECT_EQ(read_tec_file(dir.path / "tec_mesh.plt").title, "Trelk 2D mesh");
  EXPECT_EQ(read_tec_file(dir.path / "Grid.PLT").names, names({"X", "Y", "Jacobian"}));
  EXPECT_TRUE(contains(out, "     Function evaluation: clockwise rotation angle (in degrees) for the Tecplot output = 30.0000000000000\n"))
      << out;

  stepping_state.solution_initialized = true;
  out = run_commands(dir.path, "tecp\ntecp -F Out.plt -v vel\n");
  EXPECT_TRUE(contains(out, "     Writing Tecplot flow field data to file \"tec_out.plt\"...\n")) << out;
  EXPECT_EQ(read_tec_file(dir.path / "tec_out.plt").names, names({"X", "Y", "U", "V", "P", "vort_z"}));
  EXPECT_EQ(read_tec_file(dir.path / "Out.plt").names, names({"X", "Y", "U", "V"}));
}

struct command_case {
  const char* line;
  const char* file;  // written by the line
  names expected;
};

TEST(TecCommand, OptionsAndVariableLists) {
  setup_small(true);
  const command_case cases[] = {
      {"tecp -v -f a.plt", "a.plt", {"X", "Y"}},
      {"tecp -u u+v -v p -f b.plt", "b.plt", {"X", "Y", "P", "user_specified"}},
      {"tecp -v p -u u+v -f c.plt", "c.plt", {"X", "Y", "P", "user_specified"}},
      {"tecp -vars vel -k 0 -s -f d.plt", "d_0001.plt", {"X", "Y", "U", "V"}},
      {"tecp -v vel -v p -f e.plt", "e.plt", {"X", "Y", "P"}},
      {"tecp -n 10 -f g.plt -v", "g.plt", {"X", "Y"}},
      {"tecp -nozero -f h.plt -v", "h.plt", {"X", "Y"}},
      {"tecp -NO 4 -f i.plt -v", "i.plt", {"X", "Y"}},
      {"tecp -x -f j.plt -c -m 3 -v", "j.plt", {"X", "Y"}},
      {"tecp extra -f k.plt -v velocity pressure", "k.plt", {"X", "Y", "U", "V", "P"}},
      {"tecp -f l.plt -v ddx lambda2 -b -e", "l.plt", {"X", "Y", "du/dx", "du/dy", "dv/dx", "dv/dy", "lambda_2"}},
  };
  for (const command_case& c : cases) {
    scratch_dir dir("tecp_opts");
    const std::string out = run_commands(dir.path, std::string(c.line) + "\n");
    ASSERT_TRUE(fs::exists(dir.path / c.file)) << c.line << "\n" << out;
    EXPECT_EQ(read_tec_file(dir.path / c.file).names, c.expected) << c.line;
  }
  // The file name is taken as typed and cut to 80 characters.
  scratch_dir dir("tecp_long");
  const std::string long_name(100, 'n');
  run_commands(dir.path, "tecp -f " + long_name + "\n");
  EXPECT_TRUE(fs::exists(dir.path / long_name.substr(0, 80)));
}

// Field numbers are rounded halves away from zero and checked by the writer; a value that
// does not evaluate, or is missing, refuses the command and writes nothing.
TEST(TecCommand, FieldNumbersAndRefusals) {
  setup_small(true);
  scratch_dir dir("tecp_refuse");
  std::string out = run_commands(dir.path, "tecp -k 1.5\n");
  EXPECT_TRUE(contains(out, "for Tecplot output (2)\n            is greater than number of active fields (0).")) << out;
  out = run_commands(dir.path, "tecp -k -0.5\n");
  EXPECT_TRUE(contains(out, "for Tecplot output (-1)\n            is invalid.")) << out;
  out = run_commands(dir.path, "tecp -k 2*\ntecp -f\ntecp -r\ntecp -u\n");
  for (const char* why : {"Error: \"2*\" is not a valid value - \"TECP\" not actioned.",
                          "Error: missing parameter file name after \"-f\" - \"TECP\" not actioned.",
                          "Error: parameter 2 missing - \"TECP\" not actioned.",
                          "Error: missing parameter expression after \"-u\" - \"TECP\" not actioned."})
    EXPECT_TRUE(contains(out, why)) << why << "\n" << out;
  EXPECT_TRUE(fs::is_empty(dir.path));
  // A refused line leaves the error-indicator method as it was.
  out = run_commands(dir.path, "tecp -v err3 -k 2*\n");
  EXPECT_EQ(tec_out_state.err_ind_method, 0);
}

// The error-indicator method lasts: err3 once, then err alone uses method 3 again.
TEST(TecCommand, ErrorIndicatorMethodLasts) {
  setup_small(true);
  scratch_dir dir("tecp_err");
  std::string out = run_commands(dir.path, "tecp -v err3\n");
  EXPECT_TRUE(contains(out, "damping lower-resolution modes")) << out;
  out = run_commands(dir.path, "tecp -v err -f e.plt\n");
  EXPECT_TRUE(contains(out, "damping lower-resolution modes")) << out;
  EXPECT_EQ(tec_out_state.err_ind_method, 3);
  EXPECT_EQ(read_tec_file(dir.path / "e.plt").names, names({"X", "Y", "err_u", "err_v"}));
}

struct list_case {
  std::vector<std::string> words;
  std::vector<tec_var> on;
  int method;
};

// Each name is tested against every prefix rule on its own.
TEST(TecCommand, VariableListPrefixRules) {
  const list_case cases[] = {
      {{"velocity", "pressure"}, {TEC_VEL, TEC_P}, 0},
      {{"p"}, {TEC_P}, 0},
      {{"ps"}, {}, 0},
      {{"psi"}, {TEC_STRFN}, 0},
      {{"psi2"}, {TEC_STRFN, TEC_STRFN2}, 0},
      {{"STRFN2"}, {TEC_STRFN, TEC_STRFN2}, 0},
      {{"err2"}, {TEC_ERR}, 2},
      {{"err1", "err3"}, {TEC_ERR}, 3},
      {{"errors"}, {TEC_ERR}, 0},
      {{"Vorticity", "ddx", "sr", "lambda2", "lambda"}, {TEC_VORT, TEC_DDX, TEC_SR, TEC_LAMBDA2}, 0},
      {{"jx", "dissipation", "eta", "xyz"}, {TEC_J, TEC_DISSIP, TEC_ETA}, 0},
  };
  for (const list_case& c : cases) {
    std::vector<std::string> tokens = {"tecp", "-v"};
    tokens.insert(tokens.end(), c.words.begin(), c.words.end());
    tokens.emplace_back("-k");
    tec_var_selection vars = TEC_DEFAULT_VARS;
    vars[TEC_USER] = true;  // kept
    std::int32_t method = 0;
    const command_line_t cl = line_of(tokens);
    EXPECT_EQ(read_tec_variable_list(cl, 3, vars, method), cl.Ntokens) << c.words[0];
    tec_var_selection want{};
    want[TEC_USER] = true;
    for (const tec_var v : c.on) want[static_cast<std::size_t>(v)] = true;
    EXPECT_EQ(vars, want) << c.words[0];
    EXPECT_EQ(method, c.method) << c.words[0];
  }
}

// A name in a folder that is not there, or whose folder part is a file, is refused naming the
// folder: no "ioerr_" name is tried and nothing is written. A file that is there and cannot be
// replaced (a folder of that name) goes to the "ioerr_" name beside it. The mesh writer before
// init and the field writer after alike.
TEST(TecCommand, MissingFolderIsNamedAndNothingWritten) {
  struct folder_case {
    const char* name;
    std::string lines;    // after the first line of the writer
    const char* written;  // the one new file, if any
  };
  const std::string failed = "           File write failed!\n";
  const folder_case cases[] = {
      {"nodir/flow.plt",
       "  Warning: File \"nodir/flow.plt\" cannot be written: the folder \"nodir\" does not exist.\n" + failed, nullptr},
      {"nodir/deeper/flow.plt",
       "  Warning: File \"nodir/deeper/flow.plt\" cannot be written: the folder \"nodir/deeper\" does not exist.\n" +
           failed,
       nullptr},
      {"note.txt/flow.plt",
       "  Warning: File \"note.txt/flow.plt\" cannot be written: \"note.txt\" is not a folder.\n" + failed, nullptr},
      {"sub/busy.plt",
       "  Warning: File \"sub/busy.plt\" cannot be replaced.\n"
       "           Attempting to use filename \"sub/ioerr_busy.plt\"...\n",
       "sub/ioerr_busy.plt"},
  };
  for (const bool initialized : {false, true}) {
    setup_small(initialized);
    for (const folder_case& c : cases) {
      scratch_dir dir("tecp_folder");
      dir.write("note.txt", "a file\n");
      fs::create_directories(dir.path / "sub" / "busy.plt");
      const std::string out = run_commands(dir.path, "tecp -f " + std::string(c.name) + "\n");
      EXPECT_TRUE(contains(out, "     Creating Tecplot data file:\n" + c.lines)) << c.name << "\n" << out;
      EXPECT_FALSE(contains(out, c.written ? "failed" : "ioerr_")) << c.name << "\n" << out;
      std::set<std::string> files;
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path))
        files.insert(fs::relative(e.path(), dir.path).string());
      std::set<std::string> expected = {"note.txt", "sub", "sub/busy.plt"};
      if (c.written) expected.insert(c.written);
      EXPECT_EQ(files, expected) << c.name << " initialized " << initialized;
      if (c.written) {
        EXPECT_EQ(read_tec_file(dir.path / c.written).title, initialized ? "Trelk 2D flow field data" : "Trelk 2D mesh");
      }
    }
  }
}

// The program itself: tecp before init writes the mesh file.
TEST(TecCommand, WholeRunWritesTheMesh) {
  scratch_dir dir("tecp_run");
  dir.write("trelk.cfg", "mesh_file m.msh\ngvar_n 4\n");
  dir.write("m.msh", mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
  const run_result r = run_trelk(dir.path, "tecp -f grid.plt\nexit\n");
  EXPECT_TRUE(contains(r.output, "     Writing Tecplot mesh data to file \"grid.plt\"...\n     ...done!\n")) << r.output;
  const tec_read_file f = read_tec_file(dir.path / "grid.plt");
  EXPECT_EQ(f.zones[0].nodes, 4 * 16);
  EXPECT_EQ(f.zones[0].cells, 4 * 9);
}

}  // namespace trelk::test

namespace trelk::test {

// A Tecplot file that the program was asked for and did not write under its name (a missing
// folder, a folder where the file should be, a device that takes no bytes) is a command not
// carried out: the run goes on, keeps the "ioerr_" file it could write, and ends with status 1,
// naming the command; a run whose files were all written ends with 0.
TEST(TecCommand, AFileNotWrittenEndsThePipedRunWithStatus1) {
  struct row {
    std::string commands, says, named;  // named: the command the last lines name, at line 2
    std::vector<std::string> written;
  };
  const std::vector<row> rows = {
      {"tecp -f grid.plt\ninit\ntecp -f flow.plt\ntecpresid\n", "", "", {"grid.plt", "flow.plt", "tecpresid.plt"}},
      {"tecp\ntecp -f nodir/grid.plt\n",
       "  Warning: File \"nodir/grid.plt\" cannot be written: the folder \"nodir\" does not exist.\n"
       "           File write failed!\n",
       "tecp -f nodir/grid.plt",
       {"tec_mesh.plt"}},
      {"init\ntecp -f adir\n", "  Warning: File \"adir\" cannot be replaced.\n", "tecp -f adir", {"ioerr_adir"}},
      {"init\ntecp -f /dev/full\n", "     Error! Writing Tecplot file \"/dev/full\" failed: ", "tecp -f /dev/full", {}},
      {"init\ntecpresid -f nodir/r.plt\n", "           File write failed!\n", "tecpresid -f nodir/r.plt", {}},
      {"init\nterms -p adir/\n",
       "     Warning: File \"adir/tecp.plt\" cannot be replaced.\n",
       "terms -p adir/",
       {"adir/ioerr_tecp.plt", "adir/maxvals.dat"}},
  };
  for (const row& c : rows) {
    scratch_dir dir("tecp_unwritten");
    dir.write("trelk.cfg", "mesh_file m.msh\ngvar_n 4\n");
    dir.write("m.msh", mesh_rect(2, 2, 0.0, 1.0, 0.0, 1.0, {1, 2, 3, 4}));
    fs::create_directories(dir.path / "adir" / "tecp.plt");
    const run_result r = run_trelk(dir.path, c.commands + "exit\n");
    EXPECT_EQ(r.status, c.named.empty() ? 0 : 1) << c.commands << r.output;
    EXPECT_TRUE(contains(r.output, c.says)) << c.commands << r.output;
    EXPECT_TRUE(contains(r.output, "   Enter command: >  exit\n")) << c.commands;  // the run went on
    EXPECT_EQ(contains(r.output, "\n     Trelk ends with status 1: 1 command was not carried out: line 2 \"" + c.named +
                                     "\" (file not written).\n     Current memory usage:"),
              !c.named.empty())
        << c.commands << r.output;
    for (const std::string& f : c.written) EXPECT_TRUE(fs::is_regular_file(dir.path / f)) << c.commands << f;
  }
}

}  // namespace trelk::test

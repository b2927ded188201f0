// The README held to the program: its list of topics names the commands of the interpreter's
// table; its two-element mesh and configuration, run as they stand, give plane Poiseuille flow;
// the statements it names are those the configuration reader takes, and the words it names as
// none are warned of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_words.hpp"
#include "help/help.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

namespace fs = std::filesystem;

std::string readme() {
  std::ifstream in(fs::path(TRELK_SOURCE_DIR) / "README.md", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of the first fenced block after the marker.
std::string block_after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  if (at == std::string::npos) return {};
  const std::size_t open = text.find("```\n", at);
  const std::size_t close = text.find("```", open + 4);
  return text.substr(open + 4, close - open - 4);
}

// The backquoted words of the README list item that begins with the marker.
std::vector<std::string> words_after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  if (at == std::string::npos) return {};
  const std::size_t end = std::min(text.find("\n-", at + 1), text.find("\n\n", at + 1));
  std::vector<std::string> words;
  for (std::size_t a = text.find('`', at + marker.size()); a < end; a = text.find('`', a + 1)) {
    const std::size_t b = text.find('`', a + 1);
    words.push_back(text.substr(a + 1, b - a - 1));
    a = b;
  }
  return words;
}

// Column k (zero-based) of the last line of a table.
double last_row_column(const std::string& table, std::size_t k) {
  const std::vector<std::string> lines = test::split_lines(table);
  std::istringstream row(lines.empty() ? "" : lines.back());
  std::vector<double> values;
  for (double v; row >> v;) values.push_back(v);
  return k < values.size() ? values[k] : NAN;
}

TEST(Readme, ItsTopicsOfCommandsAreTheCommands) {
  const std::string text = readme();
  const std::set<std::string> commands = test::command_words();
  ASSERT_EQ(commands.size(), 109u);
  const std::vector<std::string> listed = words_after(text, "- the commands:");
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), commands);
  EXPECT_EQ(listed.size(), commands.size());
  const std::vector<std::string> none = words_after(text, "- words that are not commands or statements of this program");
  EXPECT_EQ(none.size(), 10u);
  for (const std::string& w : none) {
    EXPECT_EQ(commands.count(w), 0u) << w;
    EXPECT_NE(FIND_HELP_TOPIC(w), nullptr) << w;
  }
}

TEST(Readme, TheTwoElementCaseGivesPlanePoiseuilleFlow) {
  const std::string text = readme();
  test::scratch_dir dir("readme_case");
  dir.write("chan.msh", block_after(text, "as `chan.msh`:"));
  dir.write("trelk.cfg", block_after(text, "and its `trelk.cfg`:"));
  const test::run_result r = test::run_trelk(dir.path, "init\nstep 1000\nflowrate\nsample -x 1.5 0.5\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("NOTE"), std::string::npos) << r.output;
  // t, then the outward flow rates through boundaries 1 to 4: walls, outflow, wall, inflow.
  const std::string rates = dir.read("flowrate.dat");
  EXPECT_NEAR(last_row_column(rates, 0), 10.0, 1e-12);  // 1000 steps of its dt, "to t = 10"
  EXPECT_NEAR(last_row_column(rates, 1), 0.0, 1e-13);
  EXPECT_NEAR(last_row_column(rates, 2), 2.0 / 3.0, 1e-13);
  EXPECT_NEAR(last_row_column(rates, 3), 0.0, 1e-13);
  EXPECT_NEAR(last_row_column(rates, 4), -2.0 / 3.0, 1e-13);
  // t, x, y, z, u, ..., p: u = 4 y (1 - y) = 1 on the centre line, p = 8 (2 - x) / Re.
  const std::string point = dir.read("sample.dat");
  EXPECT_NEAR(last_row_column(point, 4), 1.0, 1e-13);
  EXPECT_NEAR(last_row_column(point, 17), 0.4, 1e-12);
}

// What the section on the files of a case says of the pressure and the axis, on its channel:
// without the outflow's Dirichlet pressure, or with periodic sides without the periodic
// pressure, init warns and names the condition to give, and with the statements it names it
// does not; in the axisymmetric form x is axial and y radial about the axis y = 0, so the
// channel is a pipe of radius 1 whose profile 1 - y^2 carries the flow rate pi/2 and the
// pressure gradient -4/Re of Hagen-Poiseuille flow, and the mesh moved below the axis is refused.
TEST(Readme, ThePressureConditionsAndTheAxisOfACase) {
  const std::string text = readme();
  test::scratch_dir dir("readme_pressure");
  dir.write("chan.msh", block_after(text, "as `chan.msh`:"));
  const std::string cfg = block_after(text, "and its `trelk.cfg`:");
  const std::size_t outflow_p = cfg.find("btag 2 p 1 0\n");
  ASSERT_NE(outflow_p, std::string::npos);
  const std::string walls = "mesh_file chan.msh\ngvar_n 5\ngvar_rkv 10\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n";
  const std::string warning = "Warning: The pressure of ";
  struct pressure_case {
    std::string cfg, advice;  // advice empty: no warning
  };
  const std::vector<pressure_case> cases = {
      {cfg, ""},
      {cfg.substr(0, outflow_p) + cfg.substr(outflow_p + 13),
       "Give an outflow a Dirichlet pressure (e.g. \"btag 2 p 1 0\")"},
      {walls + "btag 2 vel 4\nbtag 4 vel 4\n",
       "Give periodic sides the periodic pressure too (\"btag 2 p 4\" and \"btag 4 p 4\")"},
      {walls + "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n", ""},
  };
  for (const pressure_case& c : cases) {
    dir.write("trelk.cfg", c.cfg);
    const test::run_result r = test::run_trelk(dir.path, "init\n");
    EXPECT_EQ(r.status, 0) << c.cfg << r.output;
    EXPECT_EQ(r.output.find(warning) != std::string::npos, !c.advice.empty()) << c.cfg << r.output;
    if (!c.advice.empty()) {
      EXPECT_NE(r.output.find(c.advice), std::string::npos) << c.cfg << r.output;
    }
  }

  dir.write("trelk.cfg",
            "mesh_file chan.msh\ngvar_n 5\ngvar_rkv 10\nbtag 3 vel 1 0 0\nbtag 4 vel 1 '1-y^2' 0\n"
            "btag 2 vel 3\nbtag 2 p 1 0\n");
  const test::run_result pipe = test::run_trelk(dir.path, "axi\ninit\nstep 1000\nflowrate\nsample -x 0.5 0.5\n");
  ASSERT_EQ(pipe.status, 0) << pipe.output;
  EXPECT_EQ(pipe.output.find(warning), std::string::npos) << pipe.output;
  const double pi = std::acos(-1.0);
  const std::string rates = dir.read("flowrate.dat");
  EXPECT_NEAR(last_row_column(rates, 2), pi / 2.0, 1e-12);   // the outflow
  EXPECT_NEAR(last_row_column(rates, 4), -pi / 2.0, 1e-12);  // the inflow
  const std::string point = dir.read("sample.dat");
  EXPECT_NEAR(last_row_column(point, 4), 0.75, 1e-12);               // u = 1 - r^2 at r = 0.5
  EXPECT_NEAR(last_row_column(point, 17), 4.0 * 1.5 / 10.0, 1e-11);  // p = 4 (2 - x) / Re

  dir.write("trelk.cfg", "mesh_shift chan.msh 0 -0.5\n");
  const test::run_result below = test::run_trelk(dir.path, "axi\n");
  EXPECT_NE(below.output.find("Error: Cylindrical coordinates need the whole mesh at y >= 0 (y is the radius), but a "
                              "node lies at y = -0.5. AXI not actioned."),
            std::string::npos)
      << below.output;
}

// What the section on the files of a case says of the mass an open side loses, on its planar
// stagnation flow: the outflow at three dt (two under the sanitizers, at N = 7) against an
// independent spectral-element code with the same splitting (the figures it gave), the loss
// against 2 sqrt(dt / gamma0), the fall of the tangential velocity along the side times the
// width of the layer (the ratio 0.9974 to 0.9997 measured at N = 7 to 13), the integral of the
// divergence equal to the sum of the rates, and the note of flowrate, once a run. A channel
// whose plug-like inflow develops over its length 2 at Re = 100 sums to 2e-6 of its rate (N = 9;
// 6e-6 at N = 7), and flowrate notes nothing.
TEST(Readme, AnOpenSideWhereTheFlowIsNotParallelLosesMass) {
  const bool s = test::sanitized_build;
  const std::string text = readme();
  for (const std::string quoted :
       {"`btag 3 vel 1 x -2`", "`btag 4 u 1 0`", "`btag 2 vel 3`, `btag 2 p 1 0`", "3.85246, 3.89569 and 3.92626",
        "3.85331, 3.89596, 3.92633", "0.1477, 0.1044 and 0.0739", "−0.147541", "beyond 1e-4 of the"})
    EXPECT_NE(text.find(quoted), std::string::npos) << quoted;
  struct stagnation_case {
    double dt, trelk, independent;
  };
  std::vector<stagnation_case> cases = {{0.01, 3.85246, 3.85331}, {0.005, 3.89569, 3.89596}};
  if (!s) cases.push_back({0.0025, 3.92626, 3.92633});
  test::scratch_dir dir("readme_open_side");
  dir.write("box.msh", test::mesh_rect(4, 4, 0.0, 2.0, 0.0, 2.0, {1, 2, 3, 4}));
  const double gamma0 = 11.0 / 6.0;
  const std::string note = "     Note: the flow rates sum to ";
  for (const stagnation_case& c : cases) {
    dir.write("trelk.cfg", std::string("mesh_file box.msh\ngvar_n ") + (s ? "7" : "9") + "\ngvar_rkv 1\ngvar_dt " +
                               test::num17(c.dt) +
                               "\nbtag 1 vel 1 0 0\nbtag 3 vel 1 x -2\nbtag 4 u 1 0\nbtag 2 vel 3\nbtag 2 p 1 0\n");
    std::filesystem::remove(dir.path / "flowrate.dat");
    std::filesystem::remove(dir.path / "integral.dat");
    // To t = 2: steady to 1e-10.
    const test::run_result r = test::run_trelk(dir.path, "init\nstep " + std::to_string(std::lround(2.0 / c.dt)) +
                                                             "\nflowrate\nint -u 'dudx+dvdy'\nflowrate\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string rates = dir.read("flowrate.dat");
    const double out = last_row_column(rates, 2), in = last_row_column(rates, 3);
    const double net = last_row_column(rates, 1) + out + in + last_row_column(rates, 4);
    const double loss = 2.0 * std::sqrt(c.dt / gamma0);
    EXPECT_NEAR(in, -4.0, 1e-12);
    EXPECT_NEAR(out, c.independent, 1e-3) << c.dt;
    if (!s) {
      EXPECT_NEAR(out, c.trelk, 5e-6) << c.dt;
    }
    EXPECT_NEAR((4.0 - out) / loss, 1.0, 3e-3) << c.dt;
    EXPECT_NEAR(last_row_column(dir.read("integral.dat"), 1), net, 1e-9) << c.dt;
    // Once a run, with the net, its share of the inflow and the outflow named.
    const std::size_t at = r.output.find(note);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(note, at + 1), std::string::npos);
    EXPECT_NEAR(std::stod(r.output.substr(at + note.size())), net, 1e-6);
    EXPECT_NE(r.output.find(" % of the largest (4): more enters than leaves.\n           The likely cause is the open "
                            "normal velocity of boundary 2: ",
                            at),
              std::string::npos)
        << r.output.substr(at, 800);
    std::printf("   dt = %-6g outflow %.6f (independent code %.5f), loss / 2 sqrt(dt / gamma0) = %.5f\n", c.dt, out,
                c.independent, (4.0 - out) / loss);
  }

  dir.write("chan.msh", test::mesh_rect(4, 2, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4}));
  dir.write("trelk.cfg", std::string("mesh_file chan.msh\ngvar_n ") + (s ? "7" : "9") +
                             "\ngvar_rkv 100\ngvar_dt 0.01\nbtag 1 vel 1 0 0\nbtag 3 vel 1 0 0\n"
                             "btag 4 vel 1 '1.25*(1-(2*y-1)^4)' 0\nbtag 2 vel 3\nbtag 2 p 1 0\n");
  std::filesystem::remove(dir.path / "flowrate.dat");
  const test::run_result r = test::run_trelk(dir.path, "init\nloop 5\nstep 100\nflowrate\nendl\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find(note), std::string::npos) << r.output;
  const std::string rates = dir.read("flowrate.dat");
  const double net = last_row_column(rates, 2) + last_row_column(rates, 4);
  EXPECT_NEAR(last_row_column(rates, 4), -1.0, 1e-12);
  EXPECT_GT(std::fabs(net), 1e-7);
  EXPECT_LT(std::fabs(net), 1e-5);
  std::printf("   developing channel: the rates sum to %.2e\n", net);
}

// The user variables of its example print what it says they print: the formula of a variable
// stands in the later formulas, simplified, not a value of it.
TEST(Readme, UserVariablesPutTheirFormulaInPlace) {
  const std::string text = readme();
  const std::string marker = "- User variables, everywhere after their line:";
  const std::string block = block_after(text, marker);
  ASSERT_NE(block.find("gvar_usrvar inflow 'sin(pi*y/h)'"), std::string::npos) << block;
  const std::size_t from = text.find("\nprints `", text.find(marker));
  ASSERT_NE(from, std::string::npos);
  std::vector<std::string> prints;
  for (std::size_t a = text.find('`', from), end = text.find("\n\n", from); a < end; a = text.find('`', a + 1)) {
    const std::size_t b = text.find('`', a + 1);
    prints.push_back(text.substr(a + 1, b - a - 1));
    a = b;
  }
  ASSERT_EQ(prints.size(), 3u);
  EXPECT_NE(prints[1].find("inflow = sin("), std::string::npos) << prints[1];

  test::scratch_dir dir("readme_usrvar");
  dir.write("chan.msh", block_after(text, "as `chan.msh`:"));
  dir.write("trelk.cfg", "mesh_file chan.msh\n" + block);
  const test::run_result r = test::run_trelk(dir.path, "");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const std::string& line : prints)
    EXPECT_NE(r.output.find("     " + line + "\n"), std::string::npos) << line << "\n" << r.output;
}

// Every statement the README names is taken without a warning; each word it names as no
// statement, and a command written into the file, is warned of by name and counts as not
// carried out.
TEST(Readme, TheStatementsItNamesAreThoseTheReaderTakes) {
  const std::string text = readme();
  const std::vector<std::string> statements = words_after(text, "- the statements of `trelk.cfg`:");
  ASSERT_EQ(statements.size(), 25u);
  std::vector<std::string> none;
  for (const std::string& w : words_after(text, "- words that are not commands or statements of this program"))
    if (w.rfind("gvar_", 0) == 0) none.push_back(w);
  none.push_back("gvar_verbose");
  EXPECT_EQ(none.size(), 5u);

  test::scratch_dir dir("readme_statements");
  dir.write("chan.msh", block_after(text, "as `chan.msh`:"));
  std::string cfg = "mesh_file chan.msh\n";
  for (const std::string& w : statements) {
    // Each statement its values: gvar_usrvar a name and a value, gvar_kink element 2 and
    // vertex 1, gvar_circular the point (2, 1), the others one number.
    cfg += w + (w == "gvar_usrvar" ? " aa 2\n" : w == "gvar_kink" || w == "gvar_circular" ? " 2 1\n" : " 2\n");
  }
  dir.write("trelk.cfg", cfg);
  const test::run_result taken = test::run_trelk(dir.path, "");
  EXPECT_EQ(taken.status, 0) << taken.output;
  EXPECT_EQ(taken.output.find("not recogni"), std::string::npos) << taken.output;
  EXPECT_EQ(taken.output.find("values than their statements"), std::string::npos) << taken.output;

  cfg = "mesh_file chan.msh\nbuoyancy -a 1\n";
  for (const std::string& w : none) cfg += w + " 1\n";
  dir.write("trelk.cfg", cfg);
  const test::run_result warned = test::run_trelk(dir.path, "");
  EXPECT_EQ(warned.status, 1) << warned.output;
  EXPECT_NE(warned.output.find("Trelk ends with status 1: " + std::to_string(none.size() + 1) +
                               " commands were not carried out: line 2 of trelk.cfg \"buoyancy -a 1\" (not recognised)"),
            std::string::npos)
      << warned.output;
  EXPECT_NE(warned.output.find("WARNING: Command \"buoyancy\" in Trelk configuration file not recognized."),
            std::string::npos)
      << warned.output;
  for (const std::string& w : none)
    EXPECT_NE(warned.output.find("WARNING: \"" + w + "\" command is not recognised."), std::string::npos) << w;
}

}  // namespace
}  // namespace trelk
